#pragma once
// Pasted public keys: the desktop's check of each line, and the script that appends them to an
// account's authorized_keys as that account, without duplicates.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::users {

// The pasted key lines (trimmed, otherwise as typed), or the first problem's message.
std::expected<std::vector<std::string>, std::string> parse_authorized_key_lines(
    std::string_view pasted);

// The shell function "asu" that runs its argument as the account in "$u".
inline constexpr std::string_view kRunAsFunction =
    R"sh(asu() { if [ "$(id -u)" = "$(id -u "$u")" ]; then sh -c "$1"; elif command -v runuser >/dev/null 2>&1; then runuser -u "$u" -- sh -c "$1"; else su -s /bin/sh "$u" -c "$1"; fi; }; )sh";

// Runs as root; reads the key lines on standard input and prints "QUARN_KEYS_ADDED <n>".
std::string build_append_keys_script(std::string_view account);

// The inner script in single quotes, for passing to asu.
std::string quote_inner_script(std::string_view inner);

}  // namespace quarn::users
