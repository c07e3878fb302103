/*
 * Turns the create form's JSON into a NewUser, checks it against the names the server already has,
 * and builds one shell script that creates the account. Control runs from new_user_from_json to
 * plan_create_user, which stops at the first refusal and calls build_create_user_script once the
 * checks have passed. Nothing is executed here: the caller gets the script, the parsed key lines
 * and the final group list.
 */
#include "core/modules/users/create_user.hpp"

#include "core/json/fields.hpp"
#include "core/modules/users/key_lines.hpp"
#include "core/modules/users/name_rules.hpp"
#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

using text::shell_single_quote;

std::expected<NewUser, std::string> new_user_from_json(const json::Document& value) {
  NewUser user;
  json::RecordReader reader("struct NewUser");
  reader.required("name", user.name)
      .field("fullName", user.full_name)
      .required("shell", user.shell)
      .required("createHome", user.create_home)
      .field("password", user.password)
      .field("keys", user.keys)
      .required("admin", user.admin)
      .field("groups", user.groups);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return user;
}

// Builds both command forms and lets the server choose at run time: useradd where it exists,
// otherwise adduser with BusyBox-style options. For ann with /bin/sh, a home and group docker,
// quoting left out, the forms are "useradd -m -s /bin/sh -G docker ann" and "adduser -D -s /bin/sh
// ann && addgroup ann docker".
std::string build_create_user_script(std::string_view name, std::string_view full_name,
                                     std::string_view shell, bool create_home,
                                     const std::vector<std::string>& groups) {
  const auto q_name = shell_single_quote(name);
  std::string useradd = text::fill("useradd {} -s {}", create_home ? "-m" : "-M", shell_single_quote(shell));
  if (!full_name.empty()) useradd += " -c " + shell_single_quote(full_name);
  if (!groups.empty()) useradd += " -G " + shell_single_quote(join(groups, ","));
  useradd += " " + q_name;
  // adduser makes the home directory by default, so only the negative case needs a flag, whereas
  // useradd is told either way.
  std::string adduser = text::fill("adduser -D{} -s {}", create_home ? "" : " -H", shell_single_quote(shell));
  if (!full_name.empty()) adduser += " -g " + shell_single_quote(full_name);
  adduser += " " + q_name;
  // This form adds one group per call, and && stops at the first failure so that the script's exit
  // status reports it.
  for (const auto& g : groups) adduser += text::fill(" && addgroup {} {}", q_name, shell_single_quote(g));
  return std::string(kScriptPrefix) + "if command -v useradd >/dev/null 2>&1; then " + useradd +
         "; else " + adduser + "; fi";
}

std::expected<CreatePlan, std::string> plan_create_user(const NewUser& user,
                                                        const std::vector<std::string>& existing,
                                                        const std::vector<std::string>& groups,
                                                        const std::vector<std::string>& admin_groups) {
  if (auto bad = check_account_name(user.name, existing, "user")) return std::unexpected(*bad);
  if (auto bad = check_full_name(user.full_name)) return std::unexpected(*bad);
  // chpasswd reads one user:password record per line, so a line break would end the record early.
  // The plan carries no password; setting it is left to the caller.
  if (user.password && user.password->find_first_of("\r\n") != std::string::npos)
    return std::unexpected(std::string("A password cannot contain a line break."));
  CreatePlan plan;
  // Blank key text is valid and leaves key_lines empty; other text must parse or the whole plan is
  // refused.
  if (!text::trim_unicode(user.keys).empty()) {
    auto lines = parse_authorized_key_lines(user.keys);
    if (!lines) return std::unexpected(lines.error());
    plan.key_lines = std::move(*lines);
  }
  // useradd -G and addgroup would take a name beginning with "-" as an option: only groups the
  // server has are passed on.
  for (const auto& g : user.groups)
    if (!contains(groups, g)) return std::unexpected(text::fill("Group \u201C{}\u201D does not exist.", g));
  plan.groups = user.groups;
  // Only the first admin group is added, and not twice: docker chosen with admin groups sudo and
  // wheel gives docker, sudo.
  if (user.admin && !admin_groups.empty() && !contains(plan.groups, admin_groups.front()))
    plan.groups.push_back(admin_groups.front());
  plan.script = build_create_user_script(user.name, user.full_name, user.shell, user.create_home,
                                         plan.groups);
  return plan;
}

}  // namespace quarn::users
