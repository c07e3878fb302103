/*
 * Holds the desktop's rules for new account and group names and full names, and makes initial
 * passwords. The checks answer the message of the first broken rule, or nothing when the text is
 * accepted. They only look at the values given, so duplicates are found against the caller's list.
 */
#include "core/modules/users/name_rules.hpp"

#include <re2/re2.h>
#include <sodium.h>
#include <unicode/unistr.h>

#include <array>

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

std::optional<std::string> check_account_name(std::string_view name,
                                              const std::vector<std::string>& existing,
                                              std::string_view kind) {
  if (name.empty()) return text::fill("Enter a {} name.", kind);
  if (text::code_points(name).size() > 32)
    return text::fill("{} names can be at most 32 characters.", capitalize_first(kind));
  // A single "$" may end the name: "backup$" passes, "9lives" and "Anna" do not.
  static const RE2 pattern(R"(^[a-z_][a-z0-9_-]*\$?$)");
  if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), pattern))
    return std::string(
        "Use lowercase letters, digits, \u201C_\u201D and \u201C-\u201D, starting with a letter "
        "or \u201C_\u201D.");
  for (const auto& other : existing)
    if (other == name) return text::fill("\u201C{}\u201D already exists.", name);
  return std::nullopt;
}

std::optional<std::string> check_full_name(std::string_view full_name) {
  const auto chars = text::code_points(full_name);
  // A colon separates the fields of a passwd line and a comma the parts of its GECOS field, so
  // either would cut the name short.
  for (char32_t c : chars)
    if (c == ':' || c == ',' || c == '=' || c == '\n')
      return std::string("The full name cannot contain \u201C:\u201D, \u201C,\u201D or \u201C=\u201D.");
  if (chars.size() > 120) return std::string("The full name is too long.");
  return std::nullopt;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  auto whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The first character may take two UTF-16 units; cutting by its real length keeps such a pair
  // whole.
  const int32_t first_len = U16_LENGTH(whole.char32At(0));
  icu::UnicodeString first = whole.tempSubString(0, first_len);
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  whole.tempSubString(first_len).toUTF8String(out);
  return out;
}

std::string generate_password() {
  // Idempotent; it picks the kernel's random source once.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string password;
  // A round offers 32 bytes for 20 places, so another is needed only when more than 12 are
  // skipped. The highest accepted byte, 243, gives index 60, the last of the 61 characters.
  while (password.size() < 20) {
    std::array<unsigned char, 32> buffer{};
    randombytes_buf(buffer.data(), buffer.size());
    for (unsigned char b : buffer) {
      // 244 = 4 * 61: skipping the bytes above keeps every character equally likely.
      if (b > 243 || password.size() >= 20) continue;
      password += kPasswordAlphabet[b % kPasswordAlphabet.size()];
    }
  }
  return password;
}

}  // namespace quarn::users
