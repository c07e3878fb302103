#pragma once
// Reading what an SFTP server sends (internal to the SFTP client): whole packets cut from the
// channel's bytes, and the bodies of the answers. Plain functions on bytes, so that whatever a
// hostile server may answer can be tried without a network. No length or count read here makes
// anything read past its packet or reserve memory ahead of the bytes that are there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/sftp_client.hpp"

namespace quarn::ssh::sftp {

inline constexpr uint8_t kSftpVersionType = 2;
// The VERSION answer has no request id; it is handed on under this one, which requests never use.
inline constexpr uint32_t kVersionId = 0;

// Cuts whole packets from the channel's byte stream.
class PacketReader {
 public:
  void append(std::string_view bytes);
  // The next whole packet (its type and what follows), valid until the next append; none until
  // one is whole, and none at all once a packet longer than `ceiling` (plus slack for its
  // header) was announced: the stream cannot be read on.
  std::optional<std::string_view> next(size_t ceiling);
  bool oversized() const { return oversized_; }

 private:
  std::string buffer_;
  size_t pos_ = 0;
  bool oversized_ = false;
};

struct Answer {
  uint8_t type = 0;
  uint32_t id = kVersionId;
  std::string_view body;  // after the request id
};
// None for an empty packet or one too short for its id.
std::optional<Answer> split_answer(std::string_view packet);

struct Version {
  bool limits_v1 = false;
  std::vector<std::string> extensions;  // the known ones, in the server's order
};
std::optional<Version> read_version(std::string_view body);
std::optional<SftpLimits> read_limits(std::string_view body);
std::optional<std::string> read_handle(std::string_view body);
// The data of a DATA answer, in place.
std::optional<std::string_view> data_of(std::string_view body);
std::optional<SftpAttrs> read_attrs(std::string_view body);
// The entries of a NAME answer (their long forms skipped).
std::optional<std::vector<SftpName>> read_names(std::string_view body);
// The first name of a NAME answer; none when it has none or is malformed.
std::optional<std::string> read_first_name(std::string_view body);

struct Status {
  uint32_t code = 0;
  std::string message;
  bool malformed = false;  // not even a code
};
Status read_status(std::string_view body);

}  // namespace quarn::ssh::sftp
