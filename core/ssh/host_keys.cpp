/*
 * Decides whether the key a server shows is the one trusted for its host, and keeps trusted keys
 * as text lines in a file. A check builds the host field, takes the shared lock and scans the file
 * for entries whose patterns match. The key type inside the decoded blob, not the type column,
 * selects the entries to compare. An unknown key is appended under that same lock, while a pinned
 * check writes nothing. Neither the scan nor the append takes the lock itself, so a direct caller
 * of the append must hold it.
 */
#include "core/ssh/host_keys.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/store/data_dir.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

// The first SSH "string" of a blob, or nothing when the blob is too short for it.
bool read_ssh_string(std::string_view blob, std::string& out) {
  if (blob.size() < 4) return false;
  // The length is big-endian: 00 00 00 0B announces the 11 bytes of "ssh-ed25519". Without the
  // casts, a byte of 0x80 or more would be sign-extended where char is signed and spoil the higher
  // bits.
  uint32_t n = (static_cast<uint8_t>(blob[0]) << 24) | (static_cast<uint8_t>(blob[1]) << 16) |
               (static_cast<uint8_t>(blob[2]) << 8) | static_cast<uint8_t>(blob[3]);
  // Subtracting on the blob's side cannot wrap, as at least 4 bytes are known to be there; n + 4
  // could wrap in 32 bits and let a huge length through.
  if (n > blob.size() - 4) return false;
  out.assign(blob.substr(4, n));
  return true;
}

bool hashed_pattern_matches(std::string_view pattern, std::string_view host_field) {
  // |1|base64(salt)|base64(HMAC-SHA1(salt, host_field))
  if (!pattern.starts_with("|1|")) return false;
  auto rest = pattern.substr(3);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string salt, mac;
  if (!base64_decode(rest.substr(0, bar), salt) || !base64_decode(rest.substr(bar + 1), mac))
    return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(host_field.data()), host_field.size(), out, &len);
  // The size is compared first because std::equal reads as many bytes of `out` as `mac` holds; for
  // SHA-1 that has to be 20.
  return mac.size() == len && std::equal(mac.begin(), mac.end(), reinterpret_cast<char*>(out));
}

}  // namespace

bool host_pattern_matches(std::string_view pattern, std::string_view host_field) {
  return pattern == host_field || hashed_pattern_matches(pattern, host_field);
}

namespace {

bool patterns_match(std::string_view patterns, std::string_view host_field) {
  size_t start = 0;
  while (start <= patterns.size()) {
    auto comma = patterns.find(',', start);
    auto p = patterns.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (host_pattern_matches(p, host_field)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// Shared by the two functions below: one writes this phrase into the sentence, the other searches
// for it. Wording changed in only one of them would leave a jump host's error speaking of the
// server.
constexpr std::string_view for_this_server = "for this server";

std::string damaged_entry_text(const std::filesystem::path& file, std::size_t line) {
  return text::fill("The trust file {} holds a damaged entry {} on line {}.", file.string(),
                    for_this_server, line);
}

std::string damaged_jump_host_entry_text(std::string_view sentence, std::string_view host) {
  std::string told(sentence);
  if (auto at = told.find(for_this_server); at != std::string::npos)
    told.replace(at, for_this_server.size(), text::fill("for the jump host {}", host));
  return told;
}

// A blob too short for its type name gives an empty string, because the reader leaves `t`
// untouched when it fails.
std::string HostKey::type_name() const {
  std::string t;
  read_ssh_string(blob, t);
  return t;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 1 byte gives 4, 4 bytes give 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64_decode(std::string_view text, std::string& out) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return false;
  out.assign(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off the two
  // "=" leaves the single byte "A". Kept zeros would make equal keys compare as different.
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

std::filesystem::path known_hosts_file() {
  return store::data_dir() / "known_hosts";
}

// Entries are found by comparing this text, so writing and looking up must both build it here:
// "db1" on port 22 stays "db1", on port 2222 it becomes "[db1]:2222".
std::string known_hosts_host_field(std::string_view host, uint16_t port) {
  if (port == 22) return std::string(host);
  return text::fill("[{}]:{}", host, port);
}

std::mutex& known_hosts_lock() {
  static std::mutex lock;
  return lock;
}

// `why` is written only for unreadable and damaged; with the other verdicts it keeps what the
// caller had in it.
HostKeyVerdict lookup_host_key(const std::filesystem::path& file, std::string_view host_field,
                               const HostKey& key, std::string* why) {
  // Every connection stops at this file until it is mended, so the sentence says how.
  auto unreadable = [why, &file](int error) {
    if (why)
      *why = error == EISDIR
                 ? text::fill("The trust file {} is a folder. Move it away, and Quarn starts the "
                              "file anew (every server's key is then learned again).",
                              file.string())
                 : text::fill("The trust file {} cannot be read: {}. Give this user the right to "
                              "read it, or move it away to start it anew.",
                              file.string(), std::strerror(error));
    return HostKeyVerdict::unreadable;
  };
  // Read whole through the system calls, so that every failure (a folder in the file's place
  // among them) is told with the system's own words rather than taken for an empty file.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as one without entries, so that the first key can be learned; any other
  // failure to open is reported.
  if (fd < 0) return errno == ENOENT ? HostKeyVerdict::unknown : unreadable(errno);
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A folder can be opened read-only and fails only here, with EISDIR. The error is saved before
    // close, which may overwrite errno.
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const std::string type = key.type_name();
  // Matching entries are gathered before any is compared, so a damaged one further down still wins
  // over a known or changed key above it.
  std::vector<std::string> matching;
  std::istringstream in(text);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Checked ahead of the comment and host tests, so bad bytes in a comment or in another host's
    // line also stop the lookup.
    if (text::lossy_utf8_text(line) != line) {
      if (why)
        *why = text::fill("The trust file {} cannot be read: line {} is not UTF-8 text. Correct "
                          "or delete that line.",
                          file.string(), number);
      return HostKeyVerdict::unreadable;
    }
    if (!line.empty() && line.front() == '#') continue;
    // Fields are separated by single spaces.
    auto s1 = line.find(' ');
    // Lines with fewer than two spaces are passed over, among them the empty line that an append
    // to an empty file leaves at its top.
    if (s1 == std::string::npos) continue;
    auto s2 = line.find(' ', s1 + 1);
    if (s2 == std::string::npos) continue;
    auto s3 = line.find(' ', s2 + 1);
    std::string_view view(line);
    // The host is tested before the key is decoded, so a broken entry of another host does not
    // block this one.
    if (!patterns_match(view.substr(0, s1), host_field)) continue;
    std::string blob, blob_type;
    auto field3 =
        view.substr(s2 + 1, s3 == std::string::npos ? std::string_view::npos : s3 - s2 - 1);
    if (!base64_decode(field3, blob) || !read_ssh_string(blob, blob_type) || blob_type.empty()) {
      if (why) *why = damaged_entry_text(file, number);
      return HostKeyVerdict::damaged;
    }
    matching.push_back(std::move(blob));
  }
  bool known = false;
  for (const auto& blob : matching) {
    // An entry of another type neither confirms nor contradicts the key: a host known only by its
    // ED25519 key gives unknown for an RSA one.
    if (HostKey{blob}.type_name() != type) continue;
    if (blob != key.blob) return HostKeyVerdict::changed;
    known = true;
  }
  return known ? HostKeyVerdict::known : HostKeyVerdict::unknown;
}

// The caller holds known_hosts_lock(). Taking it here would deadlock under check_host_key, as
// std::mutex is not recursive.
void learn_host_key(const std::filesystem::path& file, std::string_view host_field,
                    const HostKey& key) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  bool ends_with_newline = false;
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      char c = 0;
      ends_with_newline = in.get(c) && c == '\n';
    }
  }
  // Private to its user, as the data folder's other files and ~/.ssh's are.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  std::string text;
  // A last line without its newline would otherwise run together with the new entry and spoil
  // both.
  if (!ends_with_newline) text += '\n';
  text += text::fill("{} {} {}\n", host_field, key.type_name(), base64_encode(key.blob));
  // The line goes in whole or not at all: a disk that fills part-way must not leave a cut line,
  // which every later connect would read as a damaged entry.
  struct stat before {};
  // The size before the write is what a failed append is cut back to; without it nothing could be
  // undone, so nothing is written.
  if (::fstat(fd, &before) != 0) {
    ::close(fd);
    return;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (!rest.empty()) (void)::ftruncate(fd, before.st_size);
  ::close(fd);
}

HostKeyVerdict check_host_key(const std::filesystem::path& file, std::string_view host,
                              uint16_t port, const HostKey& key, std::string* why) {
  const auto field = known_hosts_host_field(host, port);
  // Held over both lookup and append, so two first connections to one host cannot both find the
  // key unknown and add it twice.
  std::lock_guard lock(known_hosts_lock());
  auto verdict = lookup_host_key(file, field, key, why);
  if (verdict == HostKeyVerdict::unknown) learn_host_key(file, field, key);
  return verdict;
}

HostKeyVerdict check_pinned_host_key(const std::filesystem::path& file, const HostKeyPin& pin,
                                     const HostKey& key, std::string* why) {
  // Nothing is written here, but the lock keeps the lookup from reading a line another thread has
  // only partly appended.
  std::lock_guard lock(known_hosts_lock());
  const auto verdict = lookup_host_key(file, pin.host_field, key, why);
  return verdict == HostKeyVerdict::unknown ? HostKeyVerdict::changed : verdict;
}

std::string trusted_host_key_algorithms(const std::filesystem::path& file,
                                        std::string_view host_field) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> types;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto s1 = line.find(' ');
    if (s1 == std::string::npos) continue;
    const auto s2 = line.find(' ', s1 + 1);
    if (s2 == std::string::npos) continue;
    if (!patterns_match(std::string_view(line).substr(0, s1), host_field)) continue;
    std::string blob, type;
    const auto s3 = line.find(' ', s2 + 1);
    const auto field = std::string_view(line).substr(
        s2 + 1, s3 == std::string::npos ? std::string_view::npos : s3 - s2 - 1);
    // Undecodable entries are skipped without a word, as this only picks algorithms;
    // lookup_host_key is what reports them.
    if (!base64_decode(field, blob) || !read_ssh_string(blob, type) || type.empty()) continue;
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  std::string out;
  for (const auto& type : types) {
    // An RSA key is shown by any of its signature algorithms.
    const std::string algorithms = type == "ssh-rsa" ? "rsa-sha2-512,rsa-sha2-256,ssh-rsa" : type;
    // Types keep the file's order: an ED25519 entry before an RSA one gives
    // "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa".
    out += (out.empty() ? "" : ",") + algorithms;
  }
  return out;
}

std::string host_key_label(std::string_view type_name) {
  if (type_name == "ssh-rsa") return "RSA";
  if (type_name == "ssh-ed25519") return "ED25519";
  if (type_name.starts_with("ecdsa-sha2-")) return "ECDSA";
  return std::string(type_name);
}

ScannedHostKey scanned_host_key_from(std::string_view host, uint16_t port, const HostKey& key) {
  const auto type = key.type_name();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(), digest);
  // The 32 digest bytes encode to 44 characters, the last one "=", so 43 remain after the loop
  // below.
  std::string fp = base64_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  while (!fp.empty() && fp.back() == '=') fp.pop_back();
  // The digest as OpenSSH prints it, then the key type, so that the user can compare both with
  // what the server's administrator reads out.
  return {text::fill("SHA256:{} ({})", fp, host_key_label(type)),
          text::fill("{} {} {}", known_hosts_host_field(host, port), type, base64_encode(key.blob))};
}

}  // namespace quarn::ssh
