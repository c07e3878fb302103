#pragma once
// What the users page accepts before anything reaches a server: new account and group names,
// full names, and generated initial passwords.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::users {

// The first rule the name breaks, or nothing. `kind` is "user" or "group".
std::optional<std::string> check_account_name(std::string_view name,
                                              const std::vector<std::string>& existing,
                                              std::string_view kind);

std::optional<std::string> check_full_name(std::string_view full_name);

std::string capitalize_first(std::string_view text);

// 20 characters of an alphabet without look-alikes, from the system's secure random source.
std::string generate_password();

inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_.+";

}  // namespace quarn::users
