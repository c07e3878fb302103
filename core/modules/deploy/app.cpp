/*
 * Turns deploy apps and deploy statuses into JSON and back, checks an app's fields before they go
 * into shell scripts, and derives the server paths that belong to an app id. Reading and checking
 * are separate steps: app_from_json looks at the record's shape, and validate_deploy_app then
 * applies the content rules in a fixed order. The path helpers insert the id without quoting or
 * checking it, so is_valid_app_id has to hold first. No changing state is shared; the patterns and
 * presets are built once and then only read.
 */
#include "core/modules/deploy/app.hpp"

#include <re2/re2.h>

#include "core/json/fields.hpp"
#include "core/text/id_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::deploy {

namespace {

// The pattern has to cover the whole text, so a valid start followed by a line break does not
// pass.
bool full_match(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool name_ok(std::string_view name) {
  // The limit counts code points of the untrimmed name: 80 two-byte letters pass although they
  // take 160 bytes, and blanks at the ends count too.
  return !text::trim_unicode(name).empty() && name.find('\n') == std::string_view::npos &&
         text::code_points(name).size() <= 80;
}

bool repo_ok(std::string_view repo) {
  // Git could take a leading '-' for an option.
  if (repo.empty() || repo.front() == '-') return false;
  for (char32_t c : text::code_points(repo))
    if (c < 32 || (c >= 127 && c <= 159) || text::is_unicode_space(c)) return false;
  return true;
}

bool branch_ok(std::string_view branch) {
  static const RE2 pattern(R"(^[A-Za-z0-9._/-]+$)");
  // The pattern needs at least one character, so front() is not reached for an empty branch. Git
  // reads ".." as a revision range: "release/1.2" passes, "a..b" does not.
  return full_match(branch, pattern) && branch.front() != '-' &&
         branch.find("..") == std::string_view::npos;
}

bool path_ok(std::string_view path) {
  static const RE2 pattern(R"(^/[A-Za-z0-9._/@+-]+$)");
  if (path == "/" || !full_match(path, pattern)) return false;
  std::size_t start = 0;
  // Segments are compared whole: "/srv/a..b" passes, while "/srv/.." splits into "", "srv" and
  // ".." and fails. No slash follows the last segment, so min turns npos into the size, and the
  // next start lies past the end and stops the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool user_ok(std::string_view user) {
  // The first character cannot be a digit, so a numeric user id such as 1000 is refused.
  static const RE2 pattern(R"(^[a-z_][a-z0-9_.-]*\$?$)");
  return full_match(user, pattern);
}

// A line that starts with QUARN_ could end one of the save script's here-documents or pass for
// the user script's "unchanged" word.
bool commands_ok(std::string_view commands) {
  std::size_t start = 0;
  while (start <= commands.size()) {
    const std::size_t end = std::min(commands.find('\n', start), commands.size());
    std::string_view line = commands.substr(start, end - start);
    // Blanks are dropped first, so an indented "QUARN_X" is refused too, while "echo QUARN_X"
    // passes. Empty commands count as one empty line and pass.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r' ||
                             line.front() == '\v' || line.front() == '\f'))
      line.remove_prefix(1);
    if (line.starts_with("QUARN_")) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::expected<App, std::string> app_from_json(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct App"));
  App app;
  json::RecordReader reader("struct App");
  reader.required("id", app.id)
      .required("name", app.name)
      .required("repo", app.repo)
      .required("branch", app.branch)
      .required("path", app.path)
      .required("user", app.user)
      .required("commands", app.commands)
      .required("autoDeploy", app.auto_deploy);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return app;
}

// The save script stores this text as the app's record. A further key that app_from_json requires
// would make records saved without it unreadable, and the listing would leave those apps out.
json::Document app_to_json(const App& app) {
  json::Document out = json::Document::object();
  out["id"] = app.id;
  out["name"] = app.name;
  out["repo"] = app.repo;
  out["branch"] = app.branch;
  out["path"] = app.path;
  out["user"] = app.user;
  out["commands"] = app.commands;
  out["autoDeploy"] = app.auto_deploy;
  return out;
}

std::expected<Status, std::string> status_from_json(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Status"));
  Status status;
  json::RecordReader reader("struct Status");
  reader.required("status", status.status)
      .required("started", status.started)
      .required("finished", status.finished)
      .required("commit", status.commit)
      .required("message", status.message)
      .required("error", status.error);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return status;
}

// The runner script prints the same six keys with printf, so a renamed key has to change there as
// well.
json::Document status_to_json(const Status& status) {
  json::Document out = json::Document::object();
  out["status"] = status.status;
  out["started"] = status.started;
  out["finished"] = status.finished;
  out["commit"] = status.commit;
  out["message"] = status.message;
  out["error"] = status.error;
  return out;
}

// A returned message means the app is refused. The script builders do not call this, so it has to
// pass before an app is handed to them.
std::optional<std::string> validate_deploy_app(const App& app) {
  if (!is_valid_app_id(app.id)) return std::string("Invalid app id.");
  if (!name_ok(app.name))
    return std::string("Give the app a name (one line, at most 80 characters).");
  if (!repo_ok(app.repo)) return std::string("Enter the repository URL (git@… or https://…).");
  if (!branch_ok(app.branch)) return std::string("Enter a branch name such as main.");
  if (!path_ok(app.path))
    return std::string("Enter the absolute folder to deploy into, such as /var/www/app.");
  if (!user_ok(app.user))
    return std::string("Enter the user that runs git and the commands, such as www-data.");
  if (!commands_ok(app.commands)) return std::string("A command line cannot start with QUARN_.");
  return std::nullopt;
}

// A dot is not allowed: the id "x.user" would give the runner "deploy-x.user.sh", which is the
// user script of "x". Nor is '|', which separates the listing's fields.
bool is_valid_app_id(std::string_view id) {
  static const RE2 pattern(R"(^[a-z0-9-]{1,36}$)");
  return full_match(id, pattern);
}

bool is_ssh_repo(std::string_view repo) {
  return repo.starts_with("git@") || repo.starts_with("ssh://");
}

std::string new_deploy_app_id() {
  // The first eight digits of the UUID come from its first four random bytes.
  return text::new_id_text().substr(0, 8);
}

// The user script runs these lines under "set -e", so a failing one stops those after it. Empty
// commands leave a deploy that only updates the checkout.
const std::array<std::pair<std::string_view, std::string_view>, 5>& deploy_presets() {
  static const std::array<std::pair<std::string_view, std::string_view>, 5> presets{{
      {"Laravel",
       "composer install --no-dev --optimize-autoloader\nphp artisan migrate --force\n"
       "php artisan config:cache\nphp artisan route:cache"},
      {"Node.js", "npm ci\nnpm run build --if-present"},
      {"Node.js + PM2",
       "npm ci\nnpm run build --if-present\npm2 startOrReload ecosystem.config.js "
       "--update-env\npm2 save"},
      {"Static site", ""},
      {"Docker Compose", "docker compose up -d --build --remove-orphans"},
  }};
  return presets;
}

// The listing script finds these files by fixed patterns and cuts the id out of their names, so a
// changed folder, prefix or suffix has to change there too.
std::string app_record_path(std::string_view id) {
  return "/etc/quarn/deploy/" + std::string(id) + ".json";
}
std::string app_key_path(std::string_view id) {
  return "/etc/quarn/deploy/" + std::string(id) + "_key";
}
std::string app_runner_path(std::string_view id) {
  return "/usr/local/lib/quarn/deploy-" + std::string(id) + ".sh";
}
std::string app_user_script_path(std::string_view id) {
  return "/usr/local/lib/quarn/deploy-" + std::string(id) + ".user.sh";
}
std::string app_state_folder(std::string_view id) {
  return "/var/lib/quarn/deploy/" + std::string(id);
}
// Beside the state folder, not in it: the folder's preparation deletes whatever it does not know.
std::string app_lock_path(std::string_view id) {
  return "/var/lib/quarn/deploy/" + std::string(id) + ".lock";
}
std::string app_cron_marker(std::string_view id) { return "# quarn-deploy:" + std::string(id); }

}  // namespace quarn::deploy
