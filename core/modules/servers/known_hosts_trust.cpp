/*
 * Edits the trust file as text: one host's entries are taken out and, when a new key is accepted,
 * its line is added at the end. known_hosts_without does the filtering in memory, and both writing
 * functions hold the same lock from the read to the atomic write. trust_host_key writes its line
 * as given, so check_trusted_line has to accept the line first.
 */
#include "core/modules/servers/known_hosts_trust.hpp"

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/ssh/host_keys.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::servers {

namespace {

// Keeps empty parts and returns at least one: "a,,b" gives "a", "" and "b". The parts are views,
// valid only as long as the text they point into.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The key field (after the host list) decodes to a key that names its type.
bool decodes(std::string_view fields) {
  const auto blank = fields.find(' ');
  if (blank == std::string_view::npos) return true;  // fewer than three fields: not an entry
  const auto end = fields.find(' ', blank + 1);
  ssh::HostKey key;
  return ssh::base64_decode(fields.substr(blank + 1, end == std::string_view::npos ? end : end - blank - 1),
                            key.blob) &&
         !key.type_name().empty();
}

}  // namespace

std::string known_hosts_without(std::string_view text, std::string_view host_field,
                                Entries entries) {
  if (text.empty()) return {};
  auto lines = split(text, '\n');
  if (text.empty() || text.back() == '\n') lines.pop_back();  // no line after the last feed
  std::string kept;
  for (auto line : lines) {
    // Kept lines end in a plain line feed, even when the file had CRLF endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto blank = line.find(' ');
    if (line.empty() || line.front() == '#' || blank == std::string_view::npos) {
      kept.append(line).push_back('\n');
      continue;
    }
    if (entries == Entries::damaged && decodes(line.substr(blank + 1))) {
      kept.append(line).push_back('\n');
      continue;
    }
    // Only the matching names go: removing "a" from "a,b ssh-ed25519 KEY" leaves "b ssh-ed25519
    // KEY", so other hosts sharing the entry keep their key.
    std::string hosts;
    for (auto name : split(line.substr(0, blank), ',')) {
      if (ssh::host_pattern_matches(name, host_field)) continue;
      if (!hosts.empty()) hosts.push_back(',');
      hosts.append(name);
    }
    if (hosts.empty()) continue;
    kept.append(hosts).append(line.substr(blank)).push_back('\n');
  }
  return kept;
}

std::expected<void, std::string> check_trusted_line(std::string_view line,
                                                    std::string_view host_field) {
  const std::unexpected<std::string> refused{std::string(foreign_host_key)};
  auto fields = split(line, ' ');
  if (fields.size() != 3 || fields[0] != host_field || fields[1].empty()) return refused;
  // Splitting at blanks does not notice a line feed or tab inside a field, so control characters
  // are refused here. Without the cast, bytes from 0x80 up would be negative where char is signed
  // and be refused too.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refused;
  }
  ssh::HostKey key;
  if (!ssh::base64_decode(fields[2], key.blob) || key.blob.empty() ||
      key.type_name() != fields[1]) {
    return refused;
  }
  return {};
}

std::expected<void, std::string> trust_host_key(const std::filesystem::path& file,
                                                std::string_view host_field,
                                                std::string_view line) {
  std::lock_guard guard(ssh::known_hosts_lock());
  // One read and one rename: the old entries go and the new line comes in the same write. A
  // file that exists but cannot be read is left as it is, never replaced by the one new line.
  auto read = store::read_file(file);
  // A missing file counts as empty, and the write below then creates it with the new line alone.
  if (!read && read.error().code != ENOENT) return std::unexpected(read.error().message);
  std::string text = known_hosts_without(read ? *read : std::string(), host_field);
  text.append(line).push_back('\n');
  return store::write_file_atomic(file, text);
}

std::expected<void, std::string> forget_damaged_host_keys(const std::filesystem::path& file,
                                                          std::string_view host_field) {
  std::lock_guard guard(ssh::known_hosts_lock());
  auto text = store::read_file(file);
  // Unlike in trust_host_key, a missing file is an error here.
  if (!text) return std::unexpected(text.error().message);
  return store::write_file_atomic(file, known_hosts_without(*text, host_field, Entries::damaged));
}

}  // namespace quarn::servers
