/*
 * Builds the script that reads a server's accounts, groups and sudo rights, and joins its output
 * into one directory. The records are first read into separate tables keyed by account name, user
 * id or group id; a single pass over the accounts then looks each one up and works out password
 * state, last login and admin rights from them. The id limits must be read before the accounts and
 * groups, and all the tables before that pass. Rows that do not have the expected fields are
 * skipped, and the directory counts as complete only when the end record arrived. The JSON
 * functions at the end turn the result into the page's data.
 */
#include "core/modules/users/overview.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/fill.hpp"
#include "core/text/record.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

namespace {

// Each tool's output goes out whole as one record, "SEC|NAME|base64": an account or group may be
// named with "@@" or anything else a line could start with, and no name can then pass for the
// start of another section or for the end.
constexpr std::string_view kOverviewBody = R"sh(
qr_sec() { qr_s=$(cat; printf .); qr_rec SEC "$1" "$(qr_b64 "${qr_s%.}")"; }
{ grep -E '^(UID_MIN|GID_MIN)[[:space:]]' /etc/login.defs 2>/dev/null; } | qr_sec DEFS
{ getent passwd; } | qr_sec PASSWD
{ getent group; } | qr_sec GROUP
{ (cat /etc/shadow 2>/dev/null || getent shadow 2>/dev/null) | awk -F: '{ p=$2; if (p=="") c="empty"; else if (p ~ /^[!*]+$/) c="none"; else if (substr(p,1,1)=="!") c="locked"; else c="set"; print $1 ":" c ":" $8 }'; } | qr_sec SHADOW
{ passwd -S -a 2>/dev/null || for u in $(getent passwd | cut -d: -f1); do passwd -S "$u" 2>/dev/null; done; } | qr_sec PASSWD_S
{ printf '%s\n' "$(( $(date +%s) / 86400 ))"; } | qr_sec TODAY
{ getent passwd | while IFS=: read -r u _ _ _ _ h _; do f="$h/.ssh/authorized_keys"; if [ -f "$f" ]; then printf '%s:%s\n' "$u" "$f"; fi; done | awk '{ i = index($0, ":"); f = substr($0, i + 1); n = 0; r = (getline l < f); if (r < 0) next; while (r > 0) { if (l ~ /^[[:space:]]*[^#[:space:]]/) n++; r = (getline l < f) } close(f); print substr($0, 1, i - 1) ":" n }'; } | qr_sec KEYS
{ for g in sudo wheel admin; do if getent group "$g" >/dev/null 2>&1 && grep -rqsE "^[[:space:]]*%$g[[:space:]]" /etc/sudoers /etc/sudoers.d 2>/dev/null; then printf '%s\n' "$g"; fi; done; } | qr_sec ADMIN_GROUPS
if command -v sudo >/dev/null 2>&1; then { if grep -qsE '^[[:space:]]*sudoers[[:space:]]*:' /etc/nsswitch.conf && ! grep -qsE '^[[:space:]]*sudoers[[:space:]]*:[[:space:]]*files[[:space:]]*(#.*)?$' /etc/nsswitch.conf; then echo "@@Q ALL"; fi; if grep -qsE '^[[:space:]]*Plugin[[:space:]]' /etc/sudo.conf; then echo "@@Q ALL"; fi; cat /etc/sudoers 2>/dev/null || echo "@@Q ALL"; for f in /etc/sudoers.d/*; do case ${f##*/} in *.*|*~) ;; *) if [ -f "$f" ]; then cat "$f" 2>/dev/null || echo "@@Q ALL"; echo; fi ;; esac; done; echo "@@Q GROUP"; getent group; echo "@@Q PASSWD"; getent passwd; } | awk '
/^@@Q / { w = substr($0, 5); if (w == "ALL") all = 1; else part = w; next }
part == "" {
  s = pending $0; pending = ""
  if (s ~ /\\$/) { pending = substr(s, 1, length(s) - 1) " "; next }
  n = split(s, t, /[[:space:],:=()!%#+"\\]+/); for (i = 1; i <= n; i++) if (t[i] != "") word[t[i]] = 1
  sub(/^[[:space:]]+/, "", s)
  if (s ~ /^[#@]include/) { if (s !~ /^[#@]includedir[[:space:]]+\/etc\/sudoers\.d\/?[[:space:]]*$/) all = 1; next }
  if (s == "" || (s ~ /^#/ && s !~ /^#[0-9]/) || s ~ /^Defaults/ || s ~ /^(Host|Runas|Cmnd|Cmd)_Alias[[:space:]]/) next
  gsub(/[[:space:]]*,[[:space:]]*/, ",", s)
  if (s ~ /^User_Alias[[:space:]]/) { sub(/^User_Alias[[:space:]]+/, "", s); n = split(s, t, /[[:space:],:=]+/) } else { sub(/[[:space:]].*/, "", s); n = split(s, t, /,/) }
  for (i = 1; i <= n; i++) { e = t[i]; sub(/^!+/, "", e); if (e == "ALL" || e ~ /^(\+|%:|%\+)/ || e ~ /["\\]/) all = 1 }
  next
}
part == "GROUP" { split($0, g, ":"); if (word[g[1]] || word[g[3]]) { hit[g[3]] = 1; n = split(g[4], m, ","); for (i = 1; i <= n; i++) member[m[i]] = 1 } next }
part == "PASSWD" { split($0, p, ":"); if (p[7] ~ /(nologin|false)$/) next; print ((all || word[p[1]] || word[p[3]] || member[p[1]] || hit[p[4]]) ? "?" : "##") p[1] }
' | while IFS= read -r line; do case $line in "?"*) u=${line#?}; printf '%s\n' "##$u"; sudo -l -U "$u" 2>/dev/null | sed -n '/may run the following/,$p' | sed 1d ;; *) printf '%s\n' "$line" ;; esac; done; fi | qr_sec SUDO
if command -v lastlog >/dev/null 2>&1; then lastlog 2>/dev/null; elif command -v lastlog2 >/dev/null 2>&1; then lastlog2 2>/dev/null; fi | qr_sec LASTLOG
{ grep -vE '^[[:space:]]*(#|$)' /etc/shells 2>/dev/null; } | qr_sec SHELLS
{ ls -ln /proc 2>/dev/null | awk '$1 ~ /^d/ && $NF ~ /^[0-9]+$/ { n[$3]++ } END { for (u in n) print n[u], u }'; } | qr_sec PROCS
qr_rec END 1
)sh";

// Copies each line into a string of its own, so the lists in the directory do not depend on the
// section text.
std::vector<std::string> trimmed_lines(const std::string* section) {
  std::vector<std::string> out;
  for (auto line : section_lines(section)) out.emplace_back(text::trim_unicode(line));
  return out;
}

// The words come from the script's awk step, which sorts the shadow field on the server so that no
// hash is sent. A field of only "!" and "*" is "none", a "!" before anything else is "locked", and
// an empty field is "empty". Any other word ends as unknown.
PasswordState state_from_class(std::string_view word) {
  if (word == "set") return PasswordState::set;
  if (word == "locked") return PasswordState::locked;
  if (word == "none") return PasswordState::none;
  if (word == "empty") return PasswordState::empty;
  return PasswordState::unknown;
}

// Matches by ending because the directory of these programs differs between systems. An empty
// shell field does not match, so such an account counts as able to log in.
bool ends_with_nologin(std::string_view shell) {
  return shell.ends_with("nologin") || shell.ends_with("/false");
}

// Starts from an array, so that an empty list goes out as an empty array.
json::Document text_list(const std::vector<std::string>& list) {
  json::Document out = json::Document::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

// Whole days since 1970, the unit of the shadow expiry field and of the script's TODAY record.
std::int64_t desktop_today() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() / 86400;
}

}  // namespace

std::string_view password_state_text(PasswordState state) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a state is added. These words are what the JSON carries.
  switch (state) {
    case PasswordState::set: return "set";
    case PasswordState::locked: return "locked";
    case PasswordState::none: return "none";
    case PasswordState::empty: return "empty";
    case PasswordState::unknown: break;
  }
  return "unknown";
}

std::string users_overview_script() {
  // The body calls qr_rec and qr_b64 without defining them, so the shared record functions have to
  // stand before it.
  return std::string(kScriptPrefix) + std::string(text::kRecordShell) + std::string(kOverviewBody);
}

// True only when the whole rule is a run-as part in brackets, any number of tags and then ALL.
// "(ALL : ALL) NOPASSWD: ALL" passes; "(ALL) /usr/bin/apt" and "(ALL) ALL, !/bin/su" do not,
// because the match must reach the end of the text.
bool sudo_rule_grants_all(std::string_view rule) {
  static const RE2 pattern(
      R"(^\([^)]*\)\s+(?:(?:NOPASSWD|PASSWD|SETENV|NOSETENV|EXEC|NOEXEC|LOG_INPUT|LOG_OUTPUT|MAIL|NOMAIL):\s*)*ALL$)");
  const auto trimmed = text::trim_unicode(rule);
  return RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), pattern);
}

// The primary group comes first and counts like the others, so an account whose primary group is
// an admin group is found too.
std::vector<std::string> user_all_groups(const UserAccount& account) {
  std::vector<std::string> out;
  if (!account.primary_group.empty()) out.push_back(account.primary_group);
  for (const auto& g : account.groups)
    if (!g.empty()) out.push_back(g);
  return out;
}

// Reads lastlog's table into one entry per account name; a later row for the same name replaces
// the earlier one.
std::map<std::string, LastLoginEntry> parse_lastlog(const std::string* section) {
  std::map<std::string, LastLoginEntry> out;
  for (auto line : section_lines(section)) {
    if (line.size() >= 8 && line.starts_with("Username")) continue;
    const auto fields = split_words(line, ' ');
    if (fields.empty()) continue;
    // Tested before the field count, because such a row has only about four words and would
    // otherwise be dropped as too short.
    if (line.find("**Never logged in**") != std::string_view::npos) {
      out.insert_or_assign(std::string(fields[0]), LastLoginEntry{"", "", true});
      continue;
    }
    const size_t n = fields.size();
    if (n < 7) continue;
    LastLoginEntry entry;
    // The columns for port and source can be empty, so the date is counted from the end of the
    // row. In "root pts/0 HOST Wed May 1 12:00:00 +0200 2024" there are nine words, the third is
    // the source and the result is "May 1 2024 12:00". With eight words or fewer the source is
    // missing and stays empty.
    if (n >= 9) entry.from = std::string(fields[2]);
    entry.last_login = std::string(fields[n - 5]) + " " + std::string(fields[n - 4]) + " " +
                       std::string(fields[n - 1]) + " " +
                       std::string(first_chars(fields[n - 3], 5));
    out.insert_or_assign(std::string(fields[0]), std::move(entry));
  }
  return out;
}

UserDirectory parse_users_overview(std::string_view output) {
  return parse_users_overview(output, desktop_today());
}

// fallback_today is used only when the server's own day cannot be read.
UserDirectory parse_users_overview(std::string_view output, std::int64_t fallback_today) {
  const auto sections = read_section_records(output);
  UserDirectory dir;
  dir.complete = sections.contains("END");

  // Read first because the limits decide below which accounts and groups are system ones. Without
  // a readable value the directory's initial limits stay.
  for (auto line : section_lines(find_section(sections, "DEFS"))) {
    const auto words = split_blanks(line);
    if (words.size() < 2) continue;
    const auto value = read_u32(words[1]);
    if (!value) continue;
    if (words[0] == "UID_MIN") dir.uid_min = *value;
    if (words[0] == "GID_MIN") dir.gid_min = *value;
  }
  dir.admin_groups = trimmed_lines(find_section(sections, "ADMIN_GROUPS"));
  dir.shells = trimmed_lines(find_section(sections, "SHELLS"));

  for (auto line : section_lines(find_section(sections, "PASSWD"))) {
    const auto f = split_keep(line, ':');
    if (f.size() < 7) continue;
    const auto uid = read_u32(f[2]);
    const auto gid = read_u32(f[3]);
    // An account without numeric ids is left out, since its id could not be joined with groups or
    // processes.
    if (!uid || !gid) continue;
    UserAccount a;
    a.name = std::string(f[0]);
    a.uid = *uid;
    a.gid = *gid;
    a.gecos = std::string(f[4]);
    // The full name is the part of the field before the first comma: "Web Admin,Room 3" gives "Web
    // Admin". Without a comma the whole field is taken.
    a.full_name = std::string(f[4].substr(0, f[4].find(',')));
    a.home = std::string(f[5]);
    a.shell = std::string(f[6]);
    a.can_log_in = !ends_with_nologin(a.shell);
    // With uid_min at 1000, 999 is a system account and 1000 is not; 65534 counts as one although
    // it lies above the limit.
    a.is_system = a.uid < dir.uid_min || a.uid == 65534;
    dir.users.push_back(std::move(a));
  }

  std::map<std::uint32_t, std::string> group_names;
  for (auto line : section_lines(find_section(sections, "GROUP"))) {
    const auto f = split_keep(line, ':');
    if (f.size() < 4) continue;
    const auto gid = read_u32(f[2]);
    if (!gid) continue;
    UserGroup g;
    g.name = std::string(f[0]);
    g.gid = *gid;
    for (auto m : split_keep(f[3], ','))
      if (!m.empty()) g.members.emplace_back(m);
    g.is_system = g.gid < dir.gid_min || g.gid == 65534;
    // When two groups share an id, the first one listed gives the name shown as primary group.
    // Both still appear in the group list.
    group_names.try_emplace(g.gid, g.name);
    dir.groups.push_back(std::move(g));
  }

  // Holds the password class and the expiry day as text; the day is turned into a number only when
  // the account is joined.
  std::map<std::string, std::pair<PasswordState, std::string>> shadow;
  for (auto line : section_lines(find_section(sections, "SHADOW"))) {
    const auto f = split_keep(line, ':');
    if (f.size() < 3) continue;
    shadow.insert_or_assign(std::string(f[0]),
                            std::pair{state_from_class(f[1]), std::string(f[2])});
  }
  // The second word of "passwd -S", which stands in for the password state of accounts without a
  // shadow row.
  std::map<std::string, std::string> status_words;
  for (auto line : section_lines(find_section(sections, "PASSWD_S"))) {
    const auto pieces = split_keep(line, ' ');
    if (pieces.size() < 2) continue;
    status_words.insert_or_assign(std::string(pieces[0]), std::string(pieces[1]));
  }
  std::int64_t today = fallback_today;
  if (const auto* text = find_section(sections, "TODAY"))
    if (auto value = read_i64(text::trim_unicode(*text))) today = *value;

  std::map<std::string, std::uint32_t> key_counts;
  for (auto line : section_lines(find_section(sections, "KEYS"))) {
    // Cut at the first colon, which is enough because an account name in passwd cannot contain
    // one.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (auto count = read_u32(text::trim_unicode(line.substr(colon + 1))))
      key_counts.insert_or_assign(std::string(line.substr(0, colon)), *count);
  }
  // By user id, from the owners in /proc: a name can stand for more than one account only by
  // its id, and BusyBox's ps cuts names to 8 characters.
  std::map<std::uint32_t, std::uint32_t> process_counts;
  for (auto line : section_lines(find_section(sections, "PROCS"))) {
    const auto pieces = split_words(line, ' ');
    if (pieces.size() != 2) continue;
    // The count stands before the id: "12 1000" records 12 processes for user id 1000.
    const auto count = read_u32(pieces[0]);
    const auto uid = read_u32(pieces[1]);
    if (count && uid) process_counts.insert_or_assign(*uid, *count);
  }
  // A line starting with "##" opens an account and the lines up to the next one are its rules. The
  // script also prints that line for accounts that no sudoers entry seems to concern, without
  // asking sudo about them, so an empty list does not show that sudo was asked.
  std::map<std::string, std::vector<std::string>> sudo_rules;
  {
    std::optional<std::string> current;
    for (auto line : section_lines(find_section(sections, "SUDO"))) {
      if (line.size() >= 2 && line.starts_with("##")) {
        current = std::string(line.substr(2));
        sudo_rules.insert_or_assign(*current, std::vector<std::string>{});
      } else if (current) {
        sudo_rules[*current].emplace_back(text::trim_unicode(line));
      }
    }
  }
  const auto last_logins = parse_lastlog(find_section(sections, "LASTLOG"));

  for (auto& a : dir.users) {
    auto gname = group_names.find(a.gid);
    // A group id that no group carries is shown as its number.
    a.primary_group = gname != group_names.end() ? gname->second : std::to_string(a.gid);
    // The primary group is left out here, so user_all_groups does not list it twice for an account
    // that is also a named member.
    for (const auto& g : dir.groups)
      if (g.name != a.primary_group && contains(g.members, a.name)) a.groups.push_back(g.name);
    std::sort(a.groups.begin(), a.groups.end());
    if (auto s = status_words.find(a.name); s != status_words.end()) a.passwd_status = s->second;
    if (auto s = shadow.find(a.name); s != shadow.end()) {
      a.password = s->second.first;
      const auto expiry = read_i64(s->second.second);
      // The account is disabled from the expiry day itself: with today at 19844, an expiry of
      // 19844 disables it and 19845 does not. An empty or zero field sets no expiry.
      a.account_disabled = expiry && *expiry > 0 && *expiry <= today;
    } else if (!a.passwd_status.empty()) {
      // Used only without a shadow row. The prefixes cover the short and long forms, "L" and "LK"
      // or "P" and "PS". The state "none" cannot come out of this branch.
      const std::string_view w = a.passwd_status;
      a.password = w.starts_with("L")    ? PasswordState::locked
                   : w.starts_with("NP") ? PasswordState::empty
                   : w.starts_with("P")  ? PasswordState::set
                                         : PasswordState::unknown;
    }
    if (auto k = key_counts.find(a.name); k != key_counts.end()) a.key_count = k->second;
    // Looked up by user id, so accounts that share an id show the same count.
    if (auto p = process_counts.find(a.uid); p != process_counts.end())
      a.process_count = p->second;
    if (auto l = last_logins.find(a.name); l != last_logins.end()) {
      a.last_login = l->second.last_login;
      a.last_login_from = l->second.from;
      a.never_logged_in = l->second.never;
    }
    for (const auto& g : user_all_groups(a))
      if (contains(dir.admin_groups, g)) a.admin_groups.push_back(g);
    if (auto r = sudo_rules.find(a.name); r != sudo_rules.end()) a.sudo_rules = r->second;
    bool grants_all = false;
    for (const auto& rule : a.sudo_rules) {
      if (!sudo_rule_grants_all(rule)) continue;
      grants_all = true;
      // Only a rule that grants everything sets this; NOPASSWD on a single command does not.
      if (rule.find("NOPASSWD:") != std::string::npos) a.nopasswd = true;
    }
    // The id decides and not the name, so a second account with id 0 is an admin as well. The rest
    // of the loop is skipped, which leaves this as the only reason given even when the account is
    // also in an admin group.
    if (a.uid == 0) {
      a.is_admin = true;
      a.admin_via = {"root account (UID 0)"};
      a.limited_sudo = false;
      continue;
    }
    for (const auto& g : a.admin_groups)
      a.admin_via.push_back(text::fill("member of group \u201C{}\u201D", g));
    if (grants_all) {
      // The personal rule is named as the reason only without an admin group, because sudo lists
      // the rules gained through a group in the same way.
      if (a.admin_groups.empty()) a.admin_via.emplace_back("a sudoers rule for this user");
      a.is_admin = true;
      a.limited_sudo = false;
    } else {
      a.is_admin = !a.admin_groups.empty();
      // Marks an account that has some sudo rule but neither a full one nor an admin group, for
      // example one allowed to run only /usr/bin/apt.
      a.limited_sudo = a.admin_groups.empty() && !a.sudo_rules.empty();
    }
  }
  // Filled after the accounts are read, by comparing ids. The member list of a group usually does
  // not name the accounts that have it as their primary group, so they are kept in a list of their
  // own.
  for (auto& g : dir.groups)
    for (const auto& a : dir.users)
      if (a.gid == g.gid) g.primary_of.push_back(a.name);
  return dir;
}

json::Document to_json(const UserAccount& a) {
  json::Document j = json::Document::object();
  j["name"] = a.name;
  j["uid"] = a.uid;
  j["gid"] = a.gid;
  j["gecos"] = a.gecos;
  j["fullName"] = a.full_name;
  j["home"] = a.home;
  j["shell"] = a.shell;
  j["canLogIn"] = a.can_log_in;
  j["primaryGroup"] = a.primary_group;
  j["groups"] = text_list(a.groups);
  // The state goes out as its word, next to the raw status word of "passwd -S", which is empty
  // when the server gave none for this account.
  j["password"] = password_state_text(a.password);
  j["passwdStatus"] = a.passwd_status;
  j["accountDisabled"] = a.account_disabled;
  j["keyCount"] = a.key_count;
  j["lastLogin"] = a.last_login;
  j["lastLoginFrom"] = a.last_login_from;
  j["neverLoggedIn"] = a.never_logged_in;
  j["isAdmin"] = a.is_admin;
  j["adminVia"] = text_list(a.admin_via);
  j["adminGroups"] = text_list(a.admin_groups);
  j["sudoRules"] = text_list(a.sudo_rules);
  j["limitedSudo"] = a.limited_sudo;
  j["nopasswd"] = a.nopasswd;
  j["processCount"] = a.process_count;
  j["isSystem"] = a.is_system;
  return j;
}

json::Document to_json(const UserGroup& g) {
  json::Document j = json::Document::object();
  j["name"] = g.name;
  j["gid"] = g.gid;
  j["members"] = text_list(g.members);
  j["primaryOf"] = text_list(g.primary_of);
  j["isSystem"] = g.is_system;
  return j;
}

// Carries the complete flag along, so that the reader can tell a cut-off listing from a server
// that really has few accounts.
json::Document to_json(const UserDirectory& d) {
  json::Document j = json::Document::object();
  json::Document users = json::Document::array();
  for (const auto& a : d.users) users.push_back(to_json(a));
  json::Document groups = json::Document::array();
  for (const auto& g : d.groups) groups.push_back(to_json(g));
  j["users"] = std::move(users);
  j["groups"] = std::move(groups);
  j["uidMin"] = d.uid_min;
  j["gidMin"] = d.gid_min;
  j["adminGroups"] = text_list(d.admin_groups);
  j["shells"] = text_list(d.shells);
  j["complete"] = d.complete;
  return j;
}

}  // namespace quarn::users
