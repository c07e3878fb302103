/*
 * Writes, removes, lists and explains sudo rules. The script builders return shell text for the
 * server, and the path and name checks are separate functions that the builders do not call, so a
 * caller has to run them first. Listing output is split into sections, then into files, and each
 * line gets a kind and a readable sentence. Managed files are recognised by the "quarn-" prefix of
 * their name, which the path builder, the removal check and the listing must all agree on.
 */
#include "core/modules/users/sudo_rules.hpp"

#include <re2/re2.h>

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

namespace {

// Expects f to be set and the rule text on standard input. The temporary file sits in the target
// folder, so mv is a plain rename, and its dotted name makes sudo skip it there. visudo checks the
// new file alone before the move, and the whole configuration after it, since a file can be valid
// by itself and still clash with others. If the second check fails, the backup is moved back, or
// the new file is deleted when there was none before.
constexpr std::string_view kInstallBody = R"sh(d=$(dirname "$f")
[ -d "$d" ] || { printf '%s\n' "$d does not exist on this server." >&2; exit 1; }
t=$(mktemp "$d/.quarn-tmp.XXXXXX") || exit 1
cat > "$t"
chown 0:0 "$t"; chmod 440 "$t"
if ! out=$(visudo -cf "$t" 2>&1); then rm -f "$t"; printf '%s\n' "$out" >&2; echo "The rule was rejected by visudo. Nothing was installed." >&2; exit 1; fi
b=""
if [ -f "$f" ]; then b=$(mktemp "$d/.quarn-bak.XXXXXX") && cp -p "$f" "$b"; fi
mv -f "$t" "$f"
if ! out=$(visudo -c 2>&1); then
  if [ -n "$b" ]; then mv -f "$b" "$f"; else rm -f "$f"; fi
  printf '%s\n' "$out" >&2; echo "The sudo configuration did not validate with the new file, so it was removed again." >&2; exit 1
fi
[ -n "$b" ] && rm -f "$b"
echo QUARN_SUDOERS_OK
)sh";

// Each "##FILE" line carries the path, mode and owner, followed by the file's lines. Blank lines
// and comments are filtered out, but "#include" lines survive because the second grep spares a "#"
// followed by "i".
constexpr std::string_view kListingBody = R"sh(
echo "@@FILES"
for f in /etc/sudoers /etc/sudoers.d/*; do [ -f "$f" ] || continue
  printf '%s\n' "##FILE $f $(stat -c '%a %U:%G' "$f" 2>/dev/null)"
  grep -vE '^[[:space:]]*(#[[:space:]]|#$|$)' "$f" 2>/dev/null | grep -vE '^[[:space:]]*#[^i]'
done
echo "@@VISUDO"; visudo -c 2>&1
echo "@@END"
)sh";

constexpr std::string_view kSudoersDir = "/etc/sudoers.d/";

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Turns "%wheel ALL=(ALL:ALL) NOPASSWD: ALL" into: Members of group “wheel” may run any command as
// any user, without entering a password. A line that does not fit the pattern is returned
// unchanged.
std::string rule_sentence(std::string_view line) {
  static const RE2 pattern(
      R"(^(\S+)\s+(\S+?)\s*=\s*(?:\(([^)]*)\)\s*)?((?:[A-Z_]+:\s*)*)(.*)$)");
  std::string who, host, tags, commands;
  std::optional<std::string> run_as;
  const re2::StringPiece input(line.data(), line.size());
  re2::StringPiece g3;
  if (!RE2::FullMatch(input, pattern, &who, &host, &g3, &tags, &commands))
    return std::string(line);
  // A group that took no part in the match has a null data pointer, which tells a missing run-as
  // list from an empty "()".
  if (g3.data() != nullptr) run_as = std::string(g3);
  std::string out;
  if (who == "ALL")
    out = "Everyone";
  else if (who.starts_with('%'))
    out = text::fill("Members of group \u201C{}\u201D", who.substr(1));
  else
    out = text::fill("User \u201C{}\u201D", who);
  const auto cmds = text::trim_unicode(commands);
  out += cmds == "ALL" ? std::string(" may run any command") : text::fill(" may run {}", cmds);
  // sudo runs a command as root when a rule has no run-as list.
  if (!run_as || run_as->empty()) {
    out += " as root";
  } else {
    // Only the user part before the colon is described; the group part after it is left out.
    const std::string user = run_as->substr(0, run_as->find(':'));
    if (user == "root")
      out += " as root";
    else if (user == "ALL")
      out += " as any user";
    else
      out += " as " + user;
  }
  if (tags.find("NOPASSWD") != std::string::npos) out += ", without entering a password";
  if (host != "ALL") out += text::fill(" (only on host {})", host);
  return out;
}

}  // namespace

// Accepts a letter or underscore, then letters, digits, "_", "." or "-", and one optional "$" at
// the end. Empty names fail, as do spaces, commas and "%", which have their own meaning in a
// sudoers line.
bool sudoers_name_is_safe(std::string_view account) {
  static const RE2 pattern(R"(^[A-Za-z_][A-Za-z0-9_.-]*\$?$)");
  return RE2::FullMatch(re2::StringPiece(account.data(), account.size()), pattern);
}

// Replaces every other character with "_", so "web.admin" gives "/etc/sudoers.d/quarn-web_admin".
// The dot has to go because sudo skips files in that folder whose name contains one.
std::string sudoers_file_path(std::string_view account) {
  std::string name;
  for (char32_t c : text::code_points(account))
    name += (ascii_alnum(c) || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  return "/etc/sudoers.d/quarn-" + name;
}

// The account goes in as written, so it should have passed sudoers_name_is_safe before; a space or
// comma would change what the rule means.
std::string sudoers_rule_line(std::string_view account) {
  return text::fill("{} ALL=(ALL:ALL) NOPASSWD: ALL\n", account);
}

// The assignment of f must come before the body, whose first command already uses it. The path is
// shell-quoted; the rule itself is not part of the script.
std::string sudoers_install_script(std::string_view path) {
  return text::fill("{}f={}; \n", kScriptPrefix, text::shell_single_quote(path)) +
         std::string(kInstallBody);
}

// When the file is already gone, the script prints a message to standard error and exits with 1
// before reaching the marker.
std::string sudoers_remove_script(std::string_view path) {
  return text::fill(
      "{}f={}; [ -f \"$f\" ] || { printf '%s\\n' \"$f does not exist.\" >&2; exit 1; }\nrm -f \"$f\" && "
      "visudo -c >/dev/null 2>&1; echo QUARN_SUDOERS_REMOVED",
      kScriptPrefix, text::shell_single_quote(path));
}

// Returns the refusal text, or nullopt when the path may be removed. "/etc/sudoers.d/quarn-deploy"
// passes; "/etc/sudoers.d/local" does not, as its name lacks the prefix.
std::optional<std::string> check_removable_rule_path(std::string_view path) {
  const std::string refusal = "Only rules created by Quarn can be removed here.";
  if (path.size() < 15 || !path.starts_with(kSudoersDir)) return refusal;
  // The file must sit in the folder itself: "/etc/sudoers.d/../../tmp/quarn-x" would pass a
  // prefix test and then delete a file elsewhere as root.
  const auto name = path.substr(kSudoersDir.size());
  if (name.find('/') != std::string_view::npos) return refusal;
  if (name.size() < 6 || !name.starts_with("quarn-")) return refusal;
  return std::nullopt;
}

std::string build_sudoers_listing_script() {
  return std::string(kScriptPrefix) + std::string(kListingBody);
}

// The order matters: settings, includes and aliases are tested first, because whatever remains is
// read as a rule. "Defaults env_reset" gives "Setting: env_reset".
SudoersLine classify_sudoers_line(std::string_view t) {
  static const RE2 alias(R"(^(User|Runas|Host|Cmnd|Cmd)_Alias\s)");
  if (t.size() >= 8 && t.starts_with("Defaults"))
    return {std::string(t), "Setting: " + std::string(text::trim_unicode(t.substr(8))), "setting"};
  // The prefix also covers the includedir forms, so "@includedir /etc/sudoers.d" reads "Also reads
  // /etc/sudoers.d".
  if (t.size() >= 8 && (t.starts_with("@include") || t.starts_with("#include"))) {
    const auto pieces = split_keep(t, ' ');
    const std::string_view second = pieces.size() > 1 ? pieces[1] : std::string_view();
    return {std::string(t), text::fill("Also reads {}", second), "include"};
  }
  if (RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), alias))
    return {std::string(t), "Alias definition", "alias"};
  return {std::string(t), rule_sentence(t), "rule"};
}

SudoersListing list_sudoers(std::string_view output) {
  const auto sections = split_script_sections(output);
  SudoersListing listing;
  // Set before the early return, so a listing without files still tells whether the script ran to
  // its end.
  listing.complete = sections.contains("END");
  if (const auto* check = find_section(sections, "VISUDO"))
    listing.check = std::string(text::trim_unicode(*check));
  const auto* files = find_section(sections, "FILES");
  if (!files) return listing;
  for (auto line : split_keep(*files, '\n')) {
    if (line.starts_with("##FILE ")) {
      const auto words = split_keep(line.substr(7), ' ');
      if (words.empty() || words[0].empty()) continue;
      SudoersFile file;
      file.path = std::string(words[0]);
      const size_t slash = file.path.rfind('/');
      file.name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
      if (words.size() > 1) file.mode = std::string(words[1]);
      if (words.size() > 2) file.owner = std::string(words[2]);
      // sudo skips names in this folder that contain a dot or end in "~". Such a file is still
      // listed with its rules, but flagged as having no effect.
      file.ignored_by_sudo =
          file.path.starts_with(kSudoersDir) && !file.name.empty() &&
          (file.name.find('.') != std::string::npos || file.name.ends_with('~'));
      file.managed_by_quarn = file.name.starts_with("quarn-");
      listing.files.push_back(std::move(file));
      continue;
    }
    const auto trimmed = text::trim_unicode(line);
    // Lines ahead of the first "##FILE" have no file to belong to, and calling back() on an empty
    // vector would be undefined.
    if (trimmed.empty() || listing.files.empty()) continue;
    listing.files.back().rules.push_back(classify_sudoers_line(trimmed));
  }
  return listing;
}

// Writes both the raw line and its readable form, so the original stays visible beside the
// explanation.
json::Document to_json(const SudoersListing& listing) {
  json::Document files = json::Document::array();
  for (const auto& f : listing.files) {
    json::Document rules = json::Document::array();
    for (const auto& r : f.rules) {
      json::Document line = json::Document::object();
      line["raw"] = r.raw;
      line["readable"] = r.readable;
      line["kind"] = r.kind;
      rules.push_back(std::move(line));
    }
    json::Document file = json::Document::object();
    file["path"] = f.path;
    file["name"] = f.name;
    file["mode"] = f.mode;
    file["owner"] = f.owner;
    file["rules"] = std::move(rules);
    file["ignoredBySudo"] = f.ignored_by_sudo;
    file["managedByQuarn"] = f.managed_by_quarn;
    files.push_back(std::move(file));
  }
  json::Document j = json::Document::object();
  j["files"] = std::move(files);
  j["check"] = listing.check;
  j["complete"] = listing.complete;
  return j;
}

}  // namespace quarn::users
