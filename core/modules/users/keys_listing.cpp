/*
 * Builds the script that lists an account's authorized_keys and reads its output back. The script
 * prints the file's path, one tab-separated row per key line, and an end mark. The parser turns
 * the rows into entries and sets `complete` only when the end mark arrived, so cut output can be
 * told from a short file.
 */
#include "core/modules/users/keys_listing.hpp"

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::users {

namespace {

// The counter rises before blank and comment lines are skipped, so the numbers are those of the
// file itself. A line ssh-keygen cannot read is still printed, with INVALID as its answer. A
// missing file gives the path and the end mark without rows.
constexpr std::string_view kKeysBody = R"sh(h=$(getent passwd "$u" | cut -d: -f6); f="$h/.ssh/authorized_keys"
printf '%s\n' "@@FILE $f"
if [ -f "$f" ]; then
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n+1))
    case "$line" in ''|'#'*) continue;; esac
    fp=$(printf '%s\n' "$line" | ssh-keygen -lf - 2>/dev/null) || fp=INVALID
    printf '%s\t%s\t%s\n' "$n" "$fp" "$line"
  done < "$f"
fi
echo "@@END"
)sh";

}  // namespace

std::string build_keys_script(std::string_view account) {
  return text::fill("{}u={}; \n", kScriptPrefix, text::shell_single_quote(account)) +
         std::string(kKeysBody);
}

AuthorizedKeysListing parse_keys_output(std::string_view output) {
  AuthorizedKeysListing listing;
  for (auto line : split_keep(output, '\n')) {
    if (line.starts_with("@@FILE ")) {
      listing.file = std::string(line.substr(7));
      continue;
    }
    if (line.starts_with("@@END")) {
      listing.complete = true;
      continue;
    }
    // Only the first two tabs separate fields; later ones stay in the raw key line.
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const auto number = read_u32(line.substr(0, tab1));
    if (!number) continue;
    const auto answer = line.substr(tab1 + 1, tab2 - tab1 - 1);
    AuthorizedKeyLine key;
    key.line_number = *number;
    key.raw = std::string(line.substr(tab2 + 1));
    // The entry keeps its number and raw text, while `valid` stays false and the other fields
    // empty.
    if (answer == "INVALID") {
      listing.keys.push_back(std::move(key));
      continue;
    }
    const auto words = split_keep(answer, ' ');
    // The answer reads like "256 SHA256:abc me@laptop (ED25519)": size, fingerprint, comment and
    // type. The comment may hold spaces, so the type is taken from the end and everything between
    // the second and last word is joined again.
    if (words.size() <= 2) continue;
    key.bits = std::string(words[0]);
    key.fingerprint = std::string(words[1]);
    std::string_view type = words.back();
    while (!type.empty() && (type.front() == '(' || type.front() == ')')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == '(' || type.back() == ')')) type.remove_suffix(1);
    key.type = std::string(type);
    std::string comment;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
      if (i > 2) comment += ' ';
      comment += words[i];
    }
    // ssh-keygen writes "no comment" for a key that has none.
    key.comment = comment == "no comment" ? std::string() : comment;
    key.valid = true;
    listing.keys.push_back(std::move(key));
  }
  return listing;
}

json::Document to_json(const AuthorizedKeysListing& listing) {
  json::Document keys = json::Document::array();
  for (const auto& k : listing.keys) {
    json::Document j = json::Document::object();
    j["lineNumber"] = k.line_number;
    j["bits"] = k.bits;
    j["fingerprint"] = k.fingerprint;
    j["comment"] = k.comment;
    j["type"] = k.type;
    j["raw"] = k.raw;
    j["valid"] = k.valid;
    keys.push_back(std::move(j));
  }
  json::Document j = json::Document::object();
  j["file"] = listing.file;
  j["keys"] = std::move(keys);
  j["complete"] = listing.complete;
  return j;
}

}  // namespace quarn::users
