#pragma once
// Trusting a server's new host key: the server's old lines leave the application's trust file
// and the scanned line takes their place.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::servers {

inline constexpr std::string_view foreign_host_key =
    "This host key does not belong to this server.";

enum class Entries { all, damaged };

// The trust file's text without `host_field` (written out or hashed) in any host list (of every entry, or only of those
// whose key does not decode): comments, empty lines and lines without a blank stay as they are;
// a line left with no host goes. Ends with a line feed unless empty.
std::string known_hosts_without(std::string_view text, std::string_view host_field,
                                Entries entries = Entries::all);

// Refuses (with foreign_host_key) any line but one "<host_field> <type> <base64 key>" whose key
// decodes to a key of that type: the page sends the line, and a line of another host, or with a
// second line hidden in it, must not reach the trust file.
std::expected<void, std::string> check_trusted_line(std::string_view line,
                                                    std::string_view host_field);

// Rewrites `file` without the host field, then appends `line`, both under the trust file's lock
// so that a key learned meanwhile by a connection is not lost. The error is the file system's.
std::expected<void, std::string> trust_host_key(const std::filesystem::path& file,
                                                std::string_view host_field, std::string_view line);

// Takes the host field out of the entries whose key does not decode, under the trust file's
// lock; the server's sound entries stay. The error is the file system's.
std::expected<void, std::string> forget_damaged_host_keys(const std::filesystem::path& file,
                                                          std::string_view host_field);

}  // namespace quarn::servers
