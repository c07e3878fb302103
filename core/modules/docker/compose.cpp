/*
 * Builds the shell commands for Docker Compose projects and reads what goes in and comes out of
 * them. Listings arrive as JSON text and become ComposeProject values; requests arrive as a
 * ComposeProjectInput and a verb and become one docker command line. For an edited file there are
 * separate scripts to check the text, back up the present file, write the new one and start the
 * project. The functions only return text or values and run nothing themselves, so paths and
 * project names are quoted here, where they enter a command.
 */
#include "core/modules/docker/compose.hpp"

#include <algorithm>
#include <array>

#include "core/json/fields.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

using text::shell_single_quote;

// Splits at a comma only when a slash follows, since a file name may hold a comma itself:
// "/srv/a,b.yml,/srv/c.yml" gives "/srv/a,b.yml" and "/srv/c.yml". The next search starts one past
// the comma, on the slash. Leading text that is not an absolute path is dropped.
std::vector<std::string> compose_file_list(std::string_view joined) {
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start < joined.size()) {
    std::size_t end = joined.find(",/", start);
    if (end == std::string_view::npos) end = joined.size();
    if (joined[start] == '/') files.emplace_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

std::optional<ComposeProject> compose_project_from_json(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  ComposeProject p;
  p.name = json_text(element, "Name");
  if (p.name.empty()) return std::nullopt;
  p.status = json_text(element, "Status");
  p.config_files = compose_file_list(json_text(element, "ConfigFiles"));
  return p;
}

// None means the output is no JSON array; an empty list means that there are no projects. The
// parser is told not to throw, so bad text comes back as a discarded value. An element that is no
// object or has no name is skipped without losing the others.
std::optional<std::vector<ComposeProject>> read_compose_listing(std::string_view output) {
  const json::Value value = json::Value::parse(text::trim_unicode(output), nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<ComposeProject> projects;
  for (const auto& element : value)
    if (auto p = compose_project_from_json(element)) projects.push_back(std::move(*p));
  return projects;
}

json::Document to_json(const std::vector<ComposeProject>& projects) {
  json::Document out = json::Document::array();
  for (const auto& p : projects) {
    json::Document o = json::Document::object();
    o["name"] = p.name;
    o["status"] = p.status;
    o["configFiles"] = p.config_files;
    out.push_back(std::move(o));
  }
  return out;
}

// "/srv/web/c.yaml" gives "/srv/web", "/c.yaml" gives "/" rather than an empty text, and a bare
// "c.yaml" gives an empty text, which compose_check_script replaces with "/" for the project
// directory.
std::string parent_directory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The engine must read the whole text or nothing: a copy cut short by a full temporary folder
// (a write error, or fewer bytes than sent, as from a link that dropped) can be a valid file of
// its own, and "valid" would then be said of a text the engine never saw. Such a copy stops the
// check with a sentence of its own, its folder removed; only the reason of the tool's message is
// kept, since the rest names the temporary file. Whatever is left of standard input is read
// away, so that the text's sender sees the script's answer and not a refused write.
std::string compose_check_script(std::string_view path, std::size_t bytes) {
  const std::string dir = parent_directory(path);
  // In the copy step 2>&1 stands before the redirection to the file, so cat's error message lands
  // in e while the data goes to the file. The arithmetic around wc strips the blanks that some
  // versions print before the number. A semicolon, not "&&", follows cd: the project's folder may
  // not exist yet, and the check still runs. The docker command comes last, so its exit status is
  // the script's.
  return text::fill(
      R"sh(export LC_ALL=C
trap 'exit 1' HUP INT TERM
qn_unwritten() {
  cat >/dev/null 2>&1
  case $2 in
    *'No space left on device'*) printf '%s\n' "The file was not checked: the server's temporary folder $1 is full." ;;
    '') printf '%s\n' "The file was not checked: its copy in $1 is not whole." ;;
    *) printf '%s\n' "The file was not checked: it could not be copied to the server's temporary folder $1 (${2##*: })." ;;
  esac >&2
  exit 1
}
t=$(mktemp -d 2>&1) || qn_unwritten "${TMPDIR:-/tmp}" "$t"
trap 'rm -rf -- "$t"' EXIT
e=$(cat 2>&1 >"$t/quarn-compose.yaml") || qn_unwritten "${t%/*}" "$e"
[ $(( $(wc -c <"$t/quarn-compose.yaml") )) -eq {} ] || qn_unwritten "${t%/*}" ""
cd {} 2>/dev/null; docker compose -f "$t/quarn-compose.yaml" --project-directory {} config -q)sh",
      bytes, shell_single_quote(dir), shell_single_quote(dir.empty() ? "/" : dir));
}

// Replaces the temporary path wherever it occurs in the word, keeping what surrounds it: with the
// file name "app.yaml", "'/tmp/x/quarn-compose.yaml':" becomes "'app.yaml':". The search text runs
// from the first character that is no quote to the end of the temporary name. Words without that
// name come back unchanged.
std::string rewrite_compose_error_word(std::string_view word, std::string_view file_name) {
  constexpr std::string_view temp_name = "quarn-compose.yaml";
  if (word.find("/quarn-compose.yaml") == std::string_view::npos) return std::string(word);
  // The quotes that open the word ("'/tmp/…/quarn-compose.yaml'") stay around the file name, as the
  // closing ones do.
  const std::size_t end = word.find(temp_name) + temp_name.size();
  const std::size_t start = std::min(word.find_first_not_of("'\"`"), end);
  const std::string_view head = word.substr(start, end - start);
  std::string out;
  std::size_t at = 0;
  while (at < word.size()) {
    const std::size_t found = word.find(head, at);
    if (found == std::string_view::npos) {
      out += word.substr(at);
      break;
    }
    out += word.substr(at, found - at);
    out += file_name;
    at = found + head.size();
  }
  return out;
}

// Gives the tool's message as a single line: it is split at white space, line breaks included, and
// joined again with one blank between words. The user then reads the name of their own file, the
// last part of path.
std::string compose_error_text(std::string_view message, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file_name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out;
  for (const std::string_view word : text::split_unicode_words(message)) {
    if (!out.empty()) out += ' ';
    out += rewrite_compose_error_word(word, file_name);
  }
  return out;
}

// "web-1" passes; "Web", "-web" and the empty name do not. A name that passes holds no slash,
// blank or quote and cannot be taken for an option.
bool is_compose_project_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!lower_or_digit && (i == 0 || (c != '-' && c != '_'))) return false;
  }
  return true;
}

// cp and cmp share one failure branch, so a copy that was written but differs from the file also
// stops the save. With no file at path there is nothing to copy and the script succeeds, having
// made both folders. The project and the time in seconds form the name, as in
// "web-1700000000.yaml".
std::string compose_backup_script(std::string_view path, std::string_view project,
                                  std::int64_t seconds) {
  const std::string quoted = shell_single_quote(path);
  const std::string copy =
      "/var/backups/quarn/compose/" + shell_single_quote(std::string(project) + "-" + std::to_string(seconds) + ".yaml");
  // On a full disk cp leaves an empty or short copy: it goes, and the save stops.
  return text::fill(
      "mkdir -p {} && mkdir -p -m 700 /var/backups/quarn/compose && { if [ -f {} ]; then cp -p {} {} && cmp -s -- {} {} || "
      "{ rm -f -- {}; printf 'Could not back up %s; nothing was changed.\\n' {} >&2; exit 1; }; fi; }",
      shell_single_quote(parent_directory(path)), quoted, quoted, copy, quoted, copy, copy, quoted);
}

// qn_put runs only after qn_take has succeeded with the expected byte count, and a failure of
// either ends the script with status 1.
std::string compose_write_script(std::string_view path, std::size_t bytes) {
  return text::fill("f={}; {}qn_take \"$f\" {} && qn_put || exit 1", shell_single_quote(path),
                    ssh::whole_write_functions(), bytes);
}

std::string compose_up_script(std::string_view path, std::string_view project) {
  return "cd " + shell_single_quote(parent_directory(path)) + " && docker compose -p " +
         shell_single_quote(project) + " -f " + shell_single_quote(path) +
         " up -d --remove-orphans";
}

// The files keep their order, which matters to Compose: a later file overrides the settings of an
// earlier one.
std::string compose_base_args(std::string_view project, const std::vector<std::string>& files) {
  std::string out = "compose -p " + shell_single_quote(project);
  for (const auto& f : files) out += " -f " + shell_single_quote(f);
  return out;
}

// Takes an object with both keys or an array of exactly two values, the name first and the files
// second. Errors come back as text; the name is not checked against is_compose_project_name here.
std::expected<ComposeProjectInput, std::string> compose_project_input_from_json(
    const json::Document& value) {
  ComposeProjectInput input;
  if (value.is_array()) {
    if (value.size() != 2)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 2");
    if (auto done = json::decode(value[0], input.name); !done) return std::unexpected(done.error());
    if (auto done = json::decode(value[1], input.config_files); !done)
      return std::unexpected(done.error());
    return input;
  }
  auto read = json::RecordReader("struct ComposeProjectInput")
                  .required("name", input.name)
                  .required("configFiles", input.config_files)
                  .read(value, nullptr);
  if (!read) return std::unexpected(read.error());
  return input;
}

namespace {
// The order must be that of ComposeVerb's values: reading casts a word's index to the enum, and
// compose_verb_word uses the enum as an index. A verb added to one alone would run the wrong
// command or read past the end.
constexpr std::array<std::string_view, 6> verb_words = {"up", "down", "restart", "pull", "stop", "start"};
}

std::expected<ComposeVerb, std::string> compose_verb_from_json(const json::Document& value) {
  auto index = json::decode_variant(value, verb_words, "ComposeVerb");
  if (!index) return std::unexpected(index.error());
  return static_cast<ComposeVerb>(*index);
}

std::string_view compose_verb_word(ComposeVerb verb) { return verb_words[static_cast<std::size_t>(verb)]; }

std::string compose_action_title(ComposeVerb verb, std::string_view project) {
  return "Compose " + std::string(compose_verb_word(verb)) + ": " + std::string(project);
}

// Only up gets an extra argument: without "-d" it would stay attached to the containers' output
// and the command would not return while they run.
std::string compose_action_command(const ComposeProjectInput& project, ComposeVerb verb) {
  return "docker " + compose_base_args(project.name, project.config_files) + " " +
         (verb == ComposeVerb::up ? std::string("up -d") : std::string(compose_verb_word(verb)));
}

}  // namespace quarn::docker
