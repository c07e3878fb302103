#include "core/ssh/sftp_packets.hpp"

#include <algorithm>

namespace quarn::ssh::sftp {
namespace {

constexpr std::string_view kKnownExtensions[] = {"hardlink@openssh.com", "posix-rename@openssh.com",
                                                 "fsync@openssh.com", "statvfs@openssh.com",
                                                 "expand-path@openssh.com"};

struct Cursor {
  std::string_view rest;
  bool ok = true;

  uint32_t u32() {
    if (rest.size() < 4) return fail(), 0;
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    rest.remove_prefix(4);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  uint64_t u64() {
    const uint64_t high = u32();
    return high << 32 | u32();
  }
  std::string_view string() {
    const uint32_t n = u32();
    if (!ok || rest.size() < n) return fail(), std::string_view();
    auto s = rest.substr(0, n);
    rest.remove_prefix(n);
    return s;
  }
  SftpAttrs attrs() {
    SftpAttrs a;
    const uint32_t flags = u32();
    if (flags & 0x1) a.size = u64();
    if (flags & 0x2) u64();  // uid and gid
    if (flags & 0x4) a.permissions = u32();
    if (flags & 0x8) u64();  // access and modification times
    if (flags & 0x80000000u) {
      const uint32_t count = u32();
      for (uint32_t i = 0; ok && i < count; ++i) {
        string();
        string();
      }
    }
    return a;
  }
  void fail() {
    ok = false;
    rest = {};
  }
};

// Room for the header ahead of the largest data a packet may carry.
constexpr size_t kHeaderSlack = 1024;
// Read bytes are dropped from the front once this many have gathered.
constexpr size_t kCompactAt = 1u << 20;

}  // namespace

void PacketReader::append(std::string_view bytes) {
  if (pos_ > 0 && (pos_ == buffer_.size() || pos_ > kCompactAt)) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string_view> PacketReader::next(size_t ceiling) {
  if (oversized_ || buffer_.size() - pos_ < 4) return std::nullopt;
  Cursor c{std::string_view(buffer_).substr(pos_, 4)};
  const uint32_t length = c.u32();
  if (length > ceiling + kHeaderSlack) {
    oversized_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - pos_ - 4 < length) return std::nullopt;
  auto packet = std::string_view(buffer_).substr(pos_ + 4, length);
  pos_ += 4 + length;
  return packet;
}

std::optional<Answer> split_answer(std::string_view packet) {
  if (packet.empty()) return std::nullopt;
  Answer answer;
  answer.type = static_cast<uint8_t>(packet[0]);
  answer.body = packet.substr(1);
  if (answer.type != kSftpVersionType) {
    Cursor c{answer.body};
    answer.id = c.u32();
    if (!c.ok) return std::nullopt;
    answer.body = c.rest;
  }
  return answer;
}

std::optional<Version> read_version(std::string_view body) {
  Cursor c{body};
  c.u32();
  Version version;
  while (c.ok && !c.rest.empty()) {
    const std::string_view name = c.string();
    const std::string_view data = c.string();
    if (!c.ok) break;
    if (name == "limits@openssh.com") version.limits_v1 = data == "1";
    if (std::ranges::find(kKnownExtensions, name) != std::end(kKnownExtensions))
      version.extensions.emplace_back(name);
  }
  if (!c.ok) return std::nullopt;
  return version;
}

std::optional<SftpLimits> read_limits(std::string_view body) {
  Cursor c{body};
  SftpLimits limits;
  limits.packet_length = c.u64();
  limits.read_length = c.u64();
  limits.write_length = c.u64();
  limits.open_handles = c.u64();
  if (!c.ok) return std::nullopt;
  return limits;
}

std::optional<std::string> read_handle(std::string_view body) {
  Cursor c{body};
  auto handle = c.string();
  if (!c.ok) return std::nullopt;
  return std::string(handle);
}

std::optional<std::string_view> data_of(std::string_view body) {
  Cursor c{body};
  auto data = c.string();
  if (!c.ok) return std::nullopt;
  return data;
}

std::optional<SftpAttrs> read_attrs(std::string_view body) {
  Cursor c{body};
  SftpAttrs attrs = c.attrs();
  if (!c.ok) return std::nullopt;
  return attrs;
}

std::optional<std::vector<SftpName>> read_names(std::string_view body) {
  Cursor c{body};
  const uint32_t count = c.u32();
  std::vector<SftpName> names;
  for (uint32_t i = 0; c.ok && i < count; ++i) {
    SftpName entry;
    entry.name = std::string(c.string());
    c.string();  // the long form, as ls prints it
    entry.attrs = c.attrs();
    if (c.ok) names.push_back(std::move(entry));
  }
  if (!c.ok) return std::nullopt;
  return names;
}

std::optional<std::string> read_first_name(std::string_view body) {
  Cursor c{body};
  const uint32_t count = c.u32();
  const std::string_view name = c.string();
  if (!c.ok || count == 0) return std::nullopt;
  return std::string(name);
}

Status read_status(std::string_view body) {
  Cursor c{body};
  Status status;
  status.code = c.u32();
  const std::string_view message = c.string();
  status.malformed = !c.ok && message.empty() && status.code == 0;
  status.message = std::string(message);
  return status;
}

}  // namespace quarn::ssh::sftp
