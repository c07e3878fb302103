/*
 * Checks pasted public keys on the desktop and builds the shell script that appends them on the
 * server. The desktop check compares each key's type word with the type stored inside its base64
 * data. The script is two scripts in one: an outer part that prepares and checks as root, and an
 * inner part, quoted as a single argument, that edits the file as the account itself.
 */
#include "core/modules/users/key_lines.hpp"

#include <sodium.h>

#include <array>

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

namespace {

constexpr std::array<std::string_view, 8> kKeyTypes = {
    "ssh-rsa",
    "ssh-dss",
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com"};

// The four {} take the prefix, the quoted account, the asu function and the quoted inner script.
// Standard input goes to a temporary file because it is read twice, by the ssh-keygen check and by
// the inner script. One bad line ends the run before authorized_keys is touched. The redirect
// after asu is opened by the outer shell, so the account needs no right to read that file.
constexpr std::string_view kAppendOuter = R"sh({}u={}; {}
h=$(getent passwd "$u" | cut -d: -f6); g=$(id -gn "$u") || exit 1
if [ -z "$h" ] || [ ! -d "$h" ]; then printf '%s\n' "The home folder of $u ($h) does not exist." >&2; exit 1; fi
t=$(mktemp) || exit 1
cat > "$t"
while IFS= read -r line || [ -n "$line" ]; do
  [ -z "$line" ] && continue
  if ! printf '%s\n' "$line" | ssh-keygen -lf - >/dev/null 2>&1; then
    printf '%s\n' "Not a valid public key: $(printf '%s' "$line" | cut -c1-70)" >&2; rm -f "$t"; exit 1
  fi
done < "$t"
if [ ! -e "$h/.ssh" ] && [ "$(stat -c %u "$h")" != "$(id -u "$u")" ]; then
  install -d -m 700 -o "$u" -g "$g" "$h/.ssh" || { rm -f "$t"; exit 1; }
fi
QUARN_KH=$h; export QUARN_KH
asu {} < "$t"; rc=$?; rm -f "$t"; exit $rc
)sh";

// The keys are added to a copy, which is written over the file in place once whole: a line cut
// by a full disk never reaches authorized_keys.
constexpr std::string_view kAppendInner = R"sh(umask 077; d="$QUARN_KH/.ssh"; f="$d/authorized_keys"
mkdir -p "$d" && chmod 700 "$d" && touch "$f" || exit 1
t=$(mktemp) || exit 1
cat -- "$f" > "$t" || { rm -f "$t"; exit 1; }
if [ -s "$t" ] && [ -n "$(tail -c 1 "$t")" ]; then echo >> "$t" || { rm -f "$t"; exit 1; }; fi
added=0
while IFS= read -r line || [ -n "$line" ]; do
  [ -z "$line" ] && continue
  if ! grep -qxF -- "$line" "$t"; then printf '%s\n' "$line" >> "$t" || { rm -f "$t"; exit 1; }; added=$((added+1)); fi
done
[ $added = 0 ] || qn_copy "$t" "$f" || { rm -f "$t"; exit 1; }
rm -f "$t"
chmod 600 "$f"
printf '%s\n' "QUARN_KEYS_ADDED $added")sh";

// A key blob starts with a four-byte big-endian length and the type name: for "ssh-ed25519" the
// bytes 0 0 0 11, then its 11 letters. Data must follow the name, so 15 decoded bytes are still
// too few for that type. With no end pointer given, sodium also refuses text that is only partly
// base64.
bool blob_carries_type(std::string_view blob, std::string_view type) {
  if (blob.size() < 40) return false;
  std::string bytes(blob.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), blob.data(),
                        blob.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  if (length <= 4 + type.size()) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t declared = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                 (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
  return declared == type.size() && std::string_view(bytes).substr(4, type.size()) == type;
}

// Words before the type are passed over, since authorized_keys options may stand there. The first
// known type decides: if the next word is missing or does not fit, the line is refused without
// looking further.
bool is_key_line(std::string_view line) {
  const auto words = split_words(line, ' ');
  for (size_t i = 0; i < words.size(); ++i) {
    bool is_type = false;
    for (auto type : kKeyTypes) is_type = is_type || words[i] == type;
    if (!is_type) continue;
    return i + 1 < words.size() && blob_carries_type(words[i + 1], words[i]);
  }
  return false;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> parse_authorized_key_lines(
    std::string_view pasted) {
  auto lines = split_keep(pasted, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = text::trim_unicode(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    // Tested before the key check, so that a pasted private key gets its own message.
    if (trimmed.find("PRIVATE KEY") != std::string_view::npos)
      return std::unexpected(
          std::string("That is a PRIVATE key. Paste the public key (the .pub file) instead."));
    if (!is_key_line(trimmed))
      return std::unexpected(text::fill(
          "Line {} is not a public key. It should look like \u201Cssh-ed25519 AAAA\u2026 "
          "comment\u201D.",
          i + 1));
    kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::unexpected(std::string("Paste at least one public key."));
  return kept;
}

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: a'b becomes 'a'\''b'.
std::string quote_inner_script(std::string_view inner) {
  std::string out = "'";
  for (char c : inner) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

// The helper functions go inside the quoted part because asu starts a new shell, which does not
// know functions defined in the outer one.
std::string build_append_keys_script(std::string_view account) {
  return text::fill(kAppendOuter, kScriptPrefix, text::shell_single_quote(account), kRunAsFunction,
                   quote_inner_script(ssh::whole_write_functions() + std::string(kAppendInner)));
}

}  // namespace quarn::users
