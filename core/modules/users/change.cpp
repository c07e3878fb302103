/*
 * Turns a requested change to users, groups, keys, sessions or sudo rules into shell commands,
 * without running them. change_from_json picks the variant by its kind and fills it;
 * build_change_plan then visits it with Planner, which checks it against a directory snapshot and
 * the login the connection uses. The result is a sentence saying why it is refused, or a
 * ChangePlan with commands, a message and, where needed, stdin text and a marker. The script
 * builders quote the names and values they are given before placing them in a command.
 */
#include "core/modules/users/change.hpp"

#include <array>

#include "core/json/field_list.hpp"
#include "core/json/fields.hpp"
#include "core/modules/users/key_lines.hpp"
#include "core/modules/users/name_rules.hpp"
#include "core/modules/users/sections.hpp"
#include "core/modules/users/sudo_rules.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

using text::shell_single_quote;

namespace {

// keyCount is an unsigned 32-bit count; found by the field readers through ADL.
struct Count32 {
  std::uint32_t value = 0;
};

// Tells a wrong value from a wrong type: 4294967295 is accepted, 4294967296 and -1 are invalid
// values for a u32, and 1.5 or "3" is an invalid type. The range is checked on the 64-bit number,
// before the narrowing cast could wrap it.
json::Status decode(const json::Document& value, Count32& out) {
  std::uint64_t wide = 0;
  if (value.is_number_unsigned()) {
    wide = value.get<std::uint64_t>();
    if (wide > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(value, "u32"));
    out.value = static_cast<std::uint32_t>(wide);
    return {};
  }
  if (value.is_number_integer()) return std::unexpected(json::invalid_value(value, "u32"));
  return std::unexpected(json::invalid_type(value, "u32"));
}

// The position of a kind is its case number in change_from_json and its index in kVariantNames, so
// the two tables and the switch must change together. For example, "removeKey" is 10 in both
// tables and is handled by case 10.
constexpr std::array<std::string_view, 17> kKinds = {
    "setFullName", "setShell",    "setPassword", "addToGroup",  "removeFromGroup", "makeAdmin",
    "removeAdmin", "keyOnly",     "account",     "addKeys",     "removeKey",       "delete",
    "createGroup", "deleteGroup", "endSession",  "addNopasswd", "removeNopasswd"};

constexpr std::array<std::string_view, 17> kVariantNames = {
    "SetFullName", "SetShell",    "SetPassword", "AddToGroup",  "RemoveFromGroup", "MakeAdmin",
    "RemoveAdmin", "KeyOnly",     "Account",     "AddKeys",     "RemoveKey",       "Delete",
    "CreateGroup", "DeleteGroup", "EndSession",  "AddNopasswd", "RemoveNopasswd"};

// The field list was given references to the members of `variant`, so read() fills that object in
// place. It must therefore still exist here, and it is moved into the Change only after the read
// succeeded. `which` serves just to name the variant in error texts.
template <class T>
std::expected<Change, std::string> finish(const json::Document& value, json::FieldList& fields,
                                          size_t which, T& variant) {
  const std::string type_name = "struct variant Change::" + std::string(kVariantNames[which]);
  // An array-form change starts with its kind.
  if (auto done = fields.read(value, type_name, 1); !done) return std::unexpected(done.error());
  return Change(std::move(variant));
}

// An empty own_login matches no account, so the checks that protect the connection's own account
// do not apply when the login is unknown.
bool is_own(const UserAccount& account, std::string_view own_login) {
  return !own_login.empty() && account.name == own_login;
}

// Leaves stdin_text and marker at their defaults; planners that need them set them on the returned
// plan.
ChangePlan one_command(std::string command, std::string message) {
  ChangePlan plan;
  plan.commands.push_back(std::move(command));
  plan.message = std::move(message);
  return plan;
}

// The first {} of the pattern takes kScriptPrefix and the second takes `a`, which the caller must
// already have quoted.
std::string prefixed(std::string_view pattern, std::string_view a) {
  return text::fill(pattern, kScriptPrefix, a);
}

// The key line arrives on stdin and becomes a pattern file, so it is not part of the command. grep
// -vxF keeps the lines that are not exactly equal to it, reading it as plain text and not as an
// expression. grep exits with 1 when no line is left, which is a normal result here; a higher
// status is an error. Equal line counts mean nothing matched: 3 before and 3 after reports the key
// as gone, while 3 and 2 goes on to the copy. The marker is printed only after qn_copy succeeded.
constexpr std::string_view kRemoveKeyInner = R"sh(umask 077; f="$QUARN_KH/.ssh/authorized_keys"
[ -f "$f" ] || { printf '%s\n' "$f does not exist." >&2; exit 1; }
p=$(mktemp) || exit 1; t=$(mktemp) || { rm -f "$p"; exit 1; }
cat > "$p"
[ -s "$p" ] || { echo "No key given." >&2; rm -f "$p" "$t"; exit 1; }
before=$(grep -c '' "$f")
grep -vxF -f "$p" "$f" > "$t"; [ $? -le 1 ] || { rm -f "$p" "$t"; exit 1; }
after=$(grep -c '' "$t")
if [ "$before" = "$after" ]; then rm -f "$p" "$t"; printf '%s\n' "That key is no longer in $f." >&2; exit 1; fi
qn_copy "$t" "$f" || { rm -f "$p" "$t"; exit 1; }
rm -f "$p" "$t"
echo "QUARN_KEY_REMOVED")sh";

}  // namespace

// Accepts an object with a "kind" member or an array whose first element is the kind. The kind is
// resolved first, because it decides which fields the rest of the value must have.
std::expected<Change, std::string> change_from_json(const json::Document& value) {
  const json::Document* kind = nullptr;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Walking the members instead of looking the key up lets a second "kind" be reported as a
      // duplicate.
      if (key != "kind") continue;
      if (kind) return std::unexpected(json::duplicate_field("kind"));
      kind = &member;
    }
    if (!kind) return std::unexpected(json::missing_field("kind"));
  } else if (value.is_array() && !value.empty()) {
    kind = &value[0];
  } else {
    return std::unexpected(json::invalid_type(value, "internally tagged enum Change"));
  }
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));
  const auto& name = kind->get_ref<const std::string&>();
  // The table size stands for "not found", since valid indexes end at 16.
  size_t which = kKinds.size();
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == name) which = i;
  if (which == kKinds.size()) return std::unexpected(json::unknown_variant(name, kKinds));

  json::FieldList f;
  // Each case declares its variant, registers the members under their JSON names and lets finish
  // read them. Unknown kinds were refused above, so the default branch is reached only by index
  // 16, "removeNopasswd".
  switch (which) {
    case 0: {
      change::SetFullName c;
      f.required("user", c.user).required("fullName", c.full_name);
      return finish(value, f, which, c);
    }
    case 1: {
      change::SetShell c;
      f.required("user", c.user).required("shell", c.shell);
      return finish(value, f, which, c);
    }
    case 2: {
      change::SetPassword c;
      f.required("user", c.user).required("password", c.password);
      return finish(value, f, which, c);
    }
    case 3: {
      change::AddToGroup c;
      f.required("user", c.user).required("group", c.group);
      return finish(value, f, which, c);
    }
    case 4: {
      change::RemoveFromGroup c;
      f.required("user", c.user).required("group", c.group);
      return finish(value, f, which, c);
    }
    case 5: {
      change::MakeAdmin c;
      f.required("user", c.user);
      return finish(value, f, which, c);
    }
    case 6: {
      change::RemoveAdmin c;
      f.required("user", c.user);
      return finish(value, f, which, c);
    }
    case 7: {
      change::KeyOnly c;
      f.required("user", c.user).required("on", c.on);
      return finish(value, f, which, c);
    }
    case 8: {
      change::Account c;
      f.required("user", c.user).required("enabled", c.enabled);
      return finish(value, f, which, c);
    }
    case 9: {
      change::AddKeys c;
      f.required("user", c.user).required("pasted", c.pasted);
      return finish(value, f, which, c);
    }
    case 10: {
      change::RemoveKey c;
      Count32 count;
      f.required("user", c.user).required("raw", c.raw).required("keyCount", count);
      // keyCount is read into a separate Count32 to get the u32 range check. finish has by then
      // moved `c` into the result, so the count must be stored in the returned variant; setting it
      // on `c` would be lost.
      auto read = finish(value, f, which, c);
      if (read) std::get<change::RemoveKey>(*read).key_count = count.value;
      return read;
    }
    case 11: {
      change::Delete c;
      f.required("user", c.user)
          .required("removeHome", c.remove_home)
          .required("killProcesses", c.kill_processes);
      return finish(value, f, which, c);
    }
    case 12: {
      change::CreateGroup c;
      f.required("name", c.name);
      return finish(value, f, which, c);
    }
    case 13: {
      change::DeleteGroup c;
      f.required("name", c.name);
      return finish(value, f, which, c);
    }
    case 14: {
      change::EndSession c;
      f.required("sessionId", c.session_id).required("tty", c.tty).field("leader", c.leader);
      return finish(value, f, which, c);
    }
    case 15: {
      change::AddNopasswd c;
      f.required("user", c.user);
      return finish(value, f, which, c);
    }
    default: {
      change::RemoveNopasswd c;
      f.required("path", c.path);
      return finish(value, f, which, c);
    }
  }
}

// Answers a copy of the account, or the sentence shown when the name is not in the list. Planners
// call it first, so a change based on an outdated view stops before a script is built.
std::expected<UserAccount, std::string> find_account(const std::vector<UserAccount>& users,
                                                     std::string_view name) {
  if (const auto* account = account_by_name(users, name)) return *account;
  return std::unexpected(text::fill("\u201C{}\u201D no longer exists on the server.", name));
}

// The pointer refers into `users` and is valid only while that vector is alive and unchanged; null
// means no account has the name.
const UserAccount* account_by_name(const std::vector<UserAccount>& users, std::string_view name) {
  for (const auto& account : users)
    if (account.name == name) return &account;
  return nullptr;
}

// Tells whether admin rights would remain after leaving `group`. With admin_groups {sudo, wheel},
// leaving sudo answers true. With {sudo} alone it is true only if an admin_via entry mentions
// "sudoers".
bool has_other_admin_source(const UserAccount& account, std::string_view group) {
  for (const auto& g : account.admin_groups)
    if (g != group) return true;
  for (const auto& via : account.admin_via)
    if (via.find("sudoers") != std::string::npos) return true;
  return false;
}

std::string usermod_comment_script(std::string_view full_name, std::string_view user) {
  return text::fill("{}usermod -c {} {}", kScriptPrefix, shell_single_quote(full_name),
              shell_single_quote(user));
}

std::string usermod_shell_script(std::string_view shell, std::string_view user) {
  return text::fill("{}usermod -s {} {}", kScriptPrefix, shell_single_quote(shell),
              shell_single_quote(user));
}

// Systems without gpasswd, such as those with BusyBox tools, get addgroup instead. Both take the
// user before the group, so the quoted pair is filled in twice in the same order.
std::string group_add_member_script(std::string_view user, std::string_view group) {
  const auto u = shell_single_quote(user), g = shell_single_quote(group);
  return text::fill(
      "{}if command -v gpasswd >/dev/null 2>&1; then gpasswd -a {} {}; else addgroup {} {}; fi",
      kScriptPrefix, u, g, u, g);
}

std::string group_remove_member_script(std::string_view user, std::string_view group) {
  const auto u = shell_single_quote(user), g = shell_single_quote(group);
  return text::fill(
      "{}if command -v gpasswd >/dev/null 2>&1; then gpasswd -d {} {}; else delgroup {} {}; fi",
      kScriptPrefix, u, g, u, g);
}

// Locks the password, not the account. The KeyOnly planner uses it only after checking that the
// account has an authorized key; disabling an account goes through account_expire_script instead.
std::string password_lock_script(std::string_view user) {
  return prefixed("{}passwd -l {}", shell_single_quote(user));
}

std::string password_unlock_script(std::string_view user) {
  return prefixed("{}passwd -u {}", shell_single_quote(user));
}

// The 1 is a day count from 1 January 1970, so the account counts as long expired. Unlike a locked
// password, expiry concerns the account itself and not one way of logging in.
std::string account_expire_script(std::string_view user) {
  return prefixed("{}usermod -e 1 {}", shell_single_quote(user));
}

// The quoted empty argument clears the expiry date. It has to stay in the command, or usermod
// would take the user name as the date.
std::string account_unexpire_script(std::string_view user) {
  return prefixed("{}usermod -e '' {}", shell_single_quote(user));
}

std::string group_create_script(std::string_view group) {
  const auto g = shell_single_quote(group);
  return text::fill("{}if command -v groupadd >/dev/null 2>&1; then groupadd {}; else addgroup {}; fi",
              kScriptPrefix, g, g);
}

std::string group_delete_script(std::string_view group) {
  const auto g = shell_single_quote(group);
  return text::fill("{}if command -v groupdel >/dev/null 2>&1; then groupdel {}; else delgroup {}; fi",
              kScriptPrefix, g, g);
}

namespace {

// `quarn_uid_pids UID`: the processes that UID owns, by the owner of each /proc/PID (BusyBox's ps
// has no -u, and its user column cuts names to 8 characters). The symbolic links of /proc (self)
// end in a number as well: only folders count.
constexpr std::string_view kUidPids =
    "quarn_uid_pids() { ls -ln /proc 2>/dev/null | awk -v u=\"$1\" "
    "'$1 ~ /^d/ && $3 == u && $NF ~ /^[0-9]+$/ { print $NF }'; }; ";

}  // namespace

// The name is resolved to a UID on the server first, and an unknown user ends the script with
// status 1 instead of printing a count of 0. The helper function must be defined ahead of its
// call, hence kUidPids right after the prefix.
std::string process_count_script(std::string_view user) {
  return text::fill("{}{}u=$(id -u -- {}) || exit 1; quarn_uid_pids \"$u\" | wc -l", kScriptPrefix,
                    kUidPids, shell_single_quote(user));
}

// Builds an optional kill loop followed by the removal. The loop ends when the UID owns no process
// or after 100 rounds, which is about 10 seconds of pauses, or 100 where sleep takes no fractions.
// $p is left unquoted so that the shell splits it into separate PIDs. If the UID cannot be looked
// up, the loop is skipped and the removal command still runs and reports its own result.
std::string user_delete_script(std::string_view user, bool remove_home, bool kill_processes) {
  const auto u = shell_single_quote(user);
  std::string script(kScriptPrefix);
  // Killed again on each round: a process may fork while the first ones go.
  if (kill_processes)
    script += text::fill(
        "{}if n=$(id -u -- {} 2>/dev/null); then i=0; while p=$(quarn_uid_pids \"$n\") && "
        "[ -n \"$p\" ] && [ $i -lt 100 ]; do kill -KILL $p 2>/dev/null; i=$((i+1)); "
        "sleep 0.1 2>/dev/null || sleep 1; done; fi; ",
        kUidPids, u);
  // The two tools spell the home option differently, so each branch gets its own: "-r " for
  // userdel and "--remove-home " for deluser. The trailing space belongs to the option text, which
  // is empty when the home folder is kept.
  script += text::fill("if command -v userdel >/dev/null 2>&1; then userdel {}{}; else deluser {}{}; fi",
                 remove_home ? "-r " : "", u, remove_home ? "--remove-home " : "", u);
  return script;
}

// Gives one script per group, in the order of `groups`; an empty list gives no scripts.
std::vector<std::string> group_removal_scripts(std::string_view user,
                                               const std::vector<std::string>& groups) {
  std::vector<std::string> scripts;
  for (const auto& g : groups) scripts.push_back(group_remove_member_script(user, g));
  return scripts;
}

// The outer script finds the home folder in field 6 of the passwd entry and stops if there is
// none. It exports the path as QUARN_KH because the inner script, run through asu, reads it from
// the environment. The inner text is quoted as a whole, with the whole-write functions placed
// before the code that calls qn_copy. The key itself must be supplied on stdin.
std::string key_removal_script(std::string_view user) {
  return text::fill(
      "{}u={}; {}h=$(getent passwd \"$u\" | cut -d: -f6); [ -n \"$h\" ] || exit 1; QUARN_KH=$h; "
      "export QUARN_KH; asu {}\n",
      kScriptPrefix, shell_single_quote(user), kRunAsFunction,
      quote_inner_script(ssh::whole_write_functions() + std::string(kRemoveKeyInner)));
}

// Builds up to three pieces: signals to the terminal's processes, ending the session by its id or
// leader, and the marker. With tty "pts/0", no session id and leader 1234, the script hangs up and
// then kills what runs on pts/0, sends HUP to 1234 and echoes the marker. With a session id, the
// leader is not used.
std::string end_session_script(std::string_view session_id, std::string_view tty,
                               std::optional<std::int64_t> leader) {
  std::vector<std::string> pieces;
  if (!tty.empty()) {
    const auto t = shell_single_quote(tty);
    pieces.push_back(text::fill("pkill -HUP -t {} 2>/dev/null; pkill -KILL -t {} 2>/dev/null", t, t));
  }
  if (!session_id.empty())
    pieces.push_back(text::fill(
        "if command -v loginctl >/dev/null 2>&1; then loginctl terminate-session {} 2>/dev/null; fi",
        shell_single_quote(session_id)));
  else if (leader && *leader >= 2)
    pieces.push_back(text::fill("kill -HUP {} 2>/dev/null", *leader));
  pieces.emplace_back("echo QUARN_SESSION_ENDED");
  return std::string(kScriptPrefix) + join(pieces, "; ");
}

// MakeAdmin and RemoveAdmin are not counted, because they work through group membership and leave
// the sudoers files alone.
bool changes_sudo_rules(const Change& change) {
  return std::holds_alternative<change::AddNopasswd>(change) ||
         std::holds_alternative<change::RemoveNopasswd>(change);
}

// Turns the script's output into the final sentence. The marker with its space is 17 characters,
// so the number starts at offset 17: "QUARN_KEYS_ADDED 1" gives "1 key added" and a 2 gives "2
// keys added". The first marker line decides; a count of 0 falls through to the "already present"
// sentence.
std::string keys_added_sentence(std::string_view output, std::string_view user) {
  for (auto line : split_keep(output, '\n')) {
    if (line.size() < 17 || !line.starts_with("QUARN_KEYS_ADDED ")) continue;
    const auto count = read_u32(text::trim_unicode(line.substr(17)));
    if (count && *count >= 1) return text::fill("{} key{} added for {}", *count, *count == 1 ? "" : "s", user);
    break;
  }
  return text::fill("Key already present: nothing was changed for {}.", user);
}

namespace {

// Has one call operator per kind of change, and std::visit does not compile if an alternative
// lacks one. All of them return Result, whose error is a sentence for the user. The planner
// borrows the directory and the login, so both must outlive it. Checks come before the script
// builders, and a refused change yields no commands.
struct Planner {
  const UserDirectory& dir;
  std::string_view own;

  using Result = std::expected<ChangePlan, std::string>;

  bool group_exists(std::string_view name) const {
    for (const auto& g : dir.groups)
      if (g.name == name) return true;
    return false;
  }

  Result operator()(const change::SetFullName& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    if (auto bad = check_full_name(c.full_name)) return std::unexpected(*bad);
    return one_command(usermod_comment_script(c.full_name, a->name),
                       text::fill("Full name updated: {}", a->name));
  }

  Result operator()(const change::SetShell& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // The shell must be an absolute path without spaces, so "bash" is refused and "/bin/bash"
    // passes.
    if (c.shell.empty() || c.shell[0] != '/' || c.shell.find(' ') != std::string::npos)
      return std::unexpected(std::string("Choose a shell."));
    // Matching the end of the path covers "/sbin/nologin" and "/usr/sbin/nologin" alike, as well
    // as "/bin/false". Other accounts may be given such a shell.
    if (is_own(*a, own) && (c.shell.ends_with("nologin") || c.shell.ends_with("/false")))
      return std::unexpected(text::fill(
          "\u201C{}\u201D is the account this connection uses. A shell that refuses logins "
          "would lock you out.",
          a->name));
    return one_command(usermod_shell_script(c.shell, a->name),
                       text::fill("Shell changed: {} \u2192 {}", a->name, c.shell));
  }

  Result operator()(const change::SetPassword& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    if (c.password.empty()) return std::unexpected(std::string("Enter a password."));
    // chpasswd reads one "name:password" entry per line, so a line break would end this password
    // early and start another entry.
    if (c.password.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("A password cannot contain a line break."));
    auto plan = one_command(std::string(kChpasswdCommand), text::fill("Password set: {}", a->name));
    // Sent on stdin, the password stays out of the command text. A colon in it does no harm, as
    // the entry is split at the first one.
    plan.stdin_text = a->name + ":" + c.password + "\n";
    return plan;
  }

  Result operator()(const change::AddToGroup& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    if (!group_exists(c.group))
      return std::unexpected(text::fill("Group \u201C{}\u201D does not exist.", c.group));
    return one_command(group_add_member_script(a->name, c.group),
                       text::fill("Added {} to group {}", a->name, c.group));
  }

  Result operator()(const change::RemoveFromGroup& c) const {
    // gpasswd and delgroup would read a group name beginning with "-" as an option: only groups
    // the server has are passed on.
    if (!group_exists(c.group))
      return std::unexpected(text::fill("Group \u201C{}\u201D does not exist.", c.group));
    // A user who is not in the directory is no error here, unlike in the other membership changes:
    // the two account checks are skipped and the removal is still planned.
    if (const auto* a = account_by_name(dir.users, c.user)) {
      if (c.group == a->primary_group)
        return std::unexpected(text::fill(
            "\u201C{}\u201D is the primary group of {} and cannot be removed here.", c.group,
            c.user));
      // Refuses only if the group is the connection account's last source of admin rights. In both
      // sudo and wheel, it may leave one of them, but not the one that then remains.
      if (is_own(*a, own) && contains(dir.admin_groups, c.group) &&
          !has_other_admin_source(*a, c.group))
        return std::unexpected(text::fill(
            "\u201C{}\u201D is the account this connection uses, and group \u201C{}\u201D is "
            "what gives it admin rights. Removing it would leave Quarn without sudo.",
            c.user, c.group));
    }
    return one_command(group_remove_member_script(c.user, c.group),
                       text::fill("Removed {} from group {}", c.user, c.group));
  }

  Result operator()(const change::MakeAdmin& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    if (dir.admin_groups.empty())
      return std::unexpected(
          std::string("This server has no sudo, wheel or admin group that sudo recognises."));
    // The first entry is the one granted, so the order of dir.admin_groups decides which group a
    // new admin joins.
    const auto& group = dir.admin_groups.front();
    return one_command(group_add_member_script(a->name, group),
                       text::fill("Admin rights granted: {} was added to group {}", a->name, group));
  }

  Result operator()(const change::RemoveAdmin& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    if (a->uid == 0) return std::unexpected(std::string("root always has full rights."));
    if (is_own(*a, own))
      return std::unexpected(text::fill(
          "\u201C{}\u201D is the account this connection uses. Removing its admin rights would "
          "leave Quarn unable to manage this server.",
          a->name));
    if (a->admin_groups.empty())
      return std::unexpected(text::fill(
          "The admin rights of {} come from a sudoers rule, not from a group. Review it under "
          "\u201CSudo rules\u201D.",
          a->name));
    // Membership of a primary group comes from the passwd entry, so leaving the other groups would
    // not end the rights. One such group therefore refuses the whole change before a command is
    // planned.
    if (contains(a->admin_groups, a->primary_group))
      return std::unexpected(text::fill(
          "Group \u201C{}\u201D is the primary group of {}, so the membership cannot be removed. "
          "Change the sudoers rule for that group instead.",
          a->primary_group, a->name));
    ChangePlan plan;
    // The plan holds one command for each admin group, since staying in a single one would keep
    // the rights.
    plan.commands = group_removal_scripts(a->name, a->admin_groups);
    plan.message = text::fill("Admin rights removed: {} left group {}", a->name, join(a->admin_groups, ", "));
    return plan;
  }

  Result operator()(const change::KeyOnly& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // Unlocking cannot shut anyone out, so it is answered before the key check. Locking needs at
    // least one authorized key, whoever the account belongs to; only the sentence differs for the
    // connection's own.
    if (!c.on)
      return one_command(password_unlock_script(a->name),
                         text::fill("Password login allowed again: {}", a->name));
    if (a->key_count == 0)
      return std::unexpected(
          is_own(*a, own)
              ? text::fill("\u201C{}\u201D is the account this connection uses and it has no authorized "
                     "SSH key. Locking its password would lock you out. Add a key first.",
                     a->name)
              : text::fill("{} has no authorized SSH key, so locking the password would leave no way "
                     "to log in. Add a key first, or disable the account instead.",
                     a->name));
    return one_command(password_lock_script(a->name),
                       text::fill("Key-only login enabled: {} password locked", a->name));
  }

  Result operator()(const change::Account& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // Enabling returns before the root and own-account checks, which guard only against disabling.
    if (c.enabled)
      return one_command(account_unexpire_script(a->name), text::fill("Account enabled: {}", a->name));
    if (a->uid == 0)
      return std::unexpected(std::string("The root account cannot be disabled from here."));
    if (is_own(*a, own))
      return std::unexpected(text::fill(
          "\u201C{}\u201D is the account this connection uses. Disabling it would lock you out.",
          a->name));
    return one_command(account_expire_script(a->name),
                       text::fill("Account disabled: {} can no longer log in", a->name));
  }

  Result operator()(const change::AddKeys& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    auto lines = parse_authorized_key_lines(c.pasted);
    if (!lines) return std::unexpected(lines.error());
    auto plan = one_command(build_append_keys_script(a->name), text::fill("SSH keys updated for {}", a->name));
    // The parsed lines, not the raw paste, are sent on stdin, each ended by a line break. The
    // marker is the word keys_added_sentence looks for when it reads the count.
    plan.stdin_text = join(*lines, "\n") + "\n";
    plan.marker = "QUARN_KEYS_ADDED";
    return plan;
  }

  Result operator()(const change::RemoveKey& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // An empty pattern would drop every blank line of the file, and a line break would make two
    // patterns and remove two keys past the last-key guard.
    if (c.raw.empty()) return std::unexpected(std::string("Choose a key to remove."));
    if (c.raw.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("A key line cannot contain a line break."));
    // Applies when the request's key count is 0 or 1 and the password state is neither set nor
    // empty. With 2 keys, or with a password in one of those states, the removal goes ahead.
    if (is_own(*a, own) && c.key_count < 2 && a->password != PasswordState::set &&
        a->password != PasswordState::empty)
      return std::unexpected(text::fill(
          "This is the last authorized key of \u201C{}\u201D, the account this connection uses, "
          "and the account has no usable password. Removing it would lock you out. Add another "
          "key or set a password first.",
          a->name));
    auto plan = one_command(key_removal_script(a->name), text::fill("SSH key removed: {}", a->name));
    // Becomes the single line of the pattern file that key_removal_script matches against whole
    // lines.
    plan.stdin_text = c.raw + "\n";
    plan.marker = "QUARN_KEY_REMOVED";
    return plan;
  }

  Result operator()(const change::Delete& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // Both tests are needed: another name may share UID 0, and the name root is protected whatever
    // its UID.
    if (a->uid == 0 || a->name == "root")
      return std::unexpected(std::string("The root account cannot be deleted."));
    if (is_own(*a, own))
      return std::unexpected(text::fill(
          "\u201C{}\u201D is the account this connection uses. It cannot delete itself.", a->name));
    return one_command(user_delete_script(a->name, c.remove_home, c.kill_processes),
                       c.remove_home ? text::fill("{} and its home folder were removed", a->name)
                                     : text::fill("{} was removed; the home folder was kept", a->name));
  }

  Result operator()(const change::CreateGroup& c) const {
    std::vector<std::string> names;
    // The existing group names go to the name check together with the word "group", which tells it
    // what is being named.
    for (const auto& g : dir.groups) names.push_back(g.name);
    if (auto bad = check_account_name(c.name, names, "group")) return std::unexpected(*bad);
    return one_command(group_create_script(c.name), text::fill("Group created: {}", c.name));
  }

  Result operator()(const change::DeleteGroup& c) const {
    const UserGroup* group = nullptr;
    // Keeps the first group with this name; the pointer refers into dir.groups.
    for (const auto& g : dir.groups)
      if (!group && g.name == c.name) group = &g;
    if (!group) return std::unexpected(std::string("This group no longer exists."));
    if (!group->primary_of.empty())
      return std::unexpected(text::fill(
          "\u201C{}\u201D is the primary group of {}. Delete or reassign that user first.",
          group->name, join(group->primary_of, ", ")));
    if (contains(dir.admin_groups, group->name))
      return std::unexpected(
          text::fill("\u201C{}\u201D is the group that grants admin rights on this server.", group->name));
    return one_command(group_delete_script(c.name), text::fill("Group deleted: {}", c.name));
  }

  Result operator()(const change::EndSession& c) const {
    // Nothing is looked up in the directory, because a session is identified by its id, terminal
    // or leader and not by an account.
    auto plan = one_command(end_session_script(c.session_id, c.tty, c.leader),
                            c.tty.empty() ? std::string("Session ended")
                                          : text::fill("Session ended on {}", c.tty));
    plan.marker = "QUARN_SESSION_ENDED";
    return plan;
  }

  Result operator()(const change::AddNopasswd& c) const {
    auto a = find_account(dir.users, c.user);
    if (!a) return std::unexpected(a.error());
    // Must precede the next steps, since the name goes into both the file path and the rule line.
    if (!sudoers_name_is_safe(a->name))
      return std::unexpected(
          std::string("This user name cannot be written to a sudoers file safely."));
    const auto path = sudoers_file_path(a->name);
    auto plan = one_command(sudoers_install_script(path),
                            text::fill("Passwordless sudo enabled: {}: {}", a->name, path));
    plan.stdin_text = sudoers_rule_line(a->name);
    plan.marker = "QUARN_SUDOERS_OK";
    return plan;
  }

  Result operator()(const change::RemoveNopasswd& c) const {
    if (auto bad = check_removable_rule_path(c.path)) return std::unexpected(*bad);
    // Refuses when the path is the connection account's own rule file and neither an admin group
    // nor UID 0 would keep its rights. An account that is also in sudo may have its file removed.
    if (const auto* a = account_by_name(dir.users, own); a && !own.empty()) {
      if (sudoers_file_path(a->name) == c.path && a->admin_groups.empty() && a->uid != 0)
        return std::unexpected(text::fill(
            "This file is the only thing that gives \u201C{}\u201D, the account this connection "
            "uses, its sudo rights. Removing it would leave Quarn unable to manage this server.",
            a->name));
    }
    auto plan = one_command(sudoers_remove_script(c.path), text::fill("Sudo rule removed: {}", c.path));
    plan.marker = "QUARN_SUDOERS_REMOVED";
    return plan;
  }
};

}  // namespace

std::expected<ChangePlan, std::string> build_change_plan(const Change& change,
                                                         const UserDirectory& directory,
                                                         std::string_view own_login) {
  // The temporary Planner lives until the visit returns, so borrowing both arguments is enough.
  return std::visit(Planner{directory, own_login}, change);
}

}  // namespace quarn::users
