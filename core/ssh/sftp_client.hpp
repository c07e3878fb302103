#pragma once
// A small SFTP version 3 client over one subsystem channel. Any number of tasks send requests on
// one client at once; a background reader pairs each answer with its request by id, so reads and
// writes of a file are kept many in flight. The server's limits@openssh.com are honoured.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"

namespace quarn::ssh {

using runtime::Task;

inline constexpr uint32_t kSftpOpenRead = 0x01;
inline constexpr uint32_t kSftpOpenWrite = 0x02;
inline constexpr uint32_t kSftpOpenCreate = 0x08;
inline constexpr uint32_t kSftpOpenTruncate = 0x10;

inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeDir = 0x4000;
inline constexpr uint32_t kFileTypeLink = 0xA000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;

struct SftpAttrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> permissions;
  bool is_dir() const { return permissions && (*permissions & kFileTypeMask) == kFileTypeDir; }
  bool is_link() const { return permissions && (*permissions & kFileTypeMask) == kFileTypeLink; }
  // A FIFO, socket or device: opening or reading one can wait or stream without end. Attributes
  // that carry no type are taken for a file.
  bool is_special() const {
    const uint32_t type = permissions ? *permissions & kFileTypeMask : kFileTypeRegular;
    return type != kFileTypeRegular && type != kFileTypeDir && type != kFileTypeLink;
  }
};

struct SftpName {
  std::string name;
  SftpAttrs attrs;
};

// What the server allows; 0 is unlimited.
struct SftpLimits {
  uint64_t packet_length = 0;
  uint64_t read_length = 0;
  uint64_t write_length = 0;
  uint64_t open_handles = 0;
};

template <class T>
using SftpResult = std::expected<T, std::string>;

struct SftpCore;
struct SftpWaiter;

// One request sent and not yet answered; await it with FileClient::answer.
using SftpPending = std::shared_ptr<SftpWaiter>;

class FileClient {
 public:
  // Runs INIT/VERSION and the limits exchange on a channel whose "sftp" subsystem was requested.
  static Task<SftpResult<std::shared_ptr<FileClient>>> start(Channel channel);

  explicit FileClient(std::shared_ptr<SftpCore> core);
  ~FileClient();
  FileClient(const FileClient&) = delete;
  FileClient& operator=(const FileClient&) = delete;

  const SftpLimits& limits() const;
  // The extensions of VERSION that the client knows, by name.
  const std::vector<std::string>& extensions() const;
  // Largest data of one READ or WRITE request under the server's limits; 0 when a write cannot
  // carry any data at all.
  size_t read_piece() const;
  size_t write_piece(size_t handle_length) const;

  Task<SftpResult<std::string>> realpath(std::string path);
  Task<SftpResult<SftpAttrs>> stat(std::string path);
  Task<SftpResult<void>> mkdir(std::string path);
  Task<SftpResult<std::string>> open(std::string path, uint32_t flags);
  Task<SftpResult<std::string>> opendir(std::string path);
  // The next batch of a folder listing; an empty batch at the end of the listing.
  Task<SftpResult<std::vector<SftpName>>> readdir(std::string handle);
  Task<SftpResult<void>> close(std::string handle);
  // Sends the close and lets the answer go unread.
  void release(std::string handle);

  // Pipelined data requests: send now, await the answer later in any order. A read's data is
  // written into `room` (an earlier answer's string, say), so its memory is used again.
  Task<SftpPending> send_read(const std::string& handle, uint64_t offset, uint32_t length,
                              std::string room = {});
  Task<SftpPending> send_write(const std::string& handle, uint64_t offset, std::string_view data);
  // A read's data (empty at the end of the file), or the failure.
  Task<SftpResult<std::string>> read_answer(SftpPending pending);
  Task<SftpResult<void>> status_answer(SftpPending pending);

  // True once the server has sent nothing, not a byte of an answer, for a whole `quiet` while
  // requests wait on it
  // (an sftp-server answers in order, so one open of a FIFO holds up every later request);
  // false when `done` is set first, or when a `||` cancels the wait.
  Task<bool> falls_silent(std::chrono::steady_clock::duration quiet,
                          std::shared_ptr<const std::atomic<bool>> done = nullptr);
  // Fails every waiting and later request with `why` and closes the channel.
  void abandon(std::string why);

 private:
  std::shared_ptr<SftpCore> core_;
};

// "Ok", "Eof", "No such file", ... for the status codes 0 to 8.
std::string sftp_status_name(uint32_t code);

}  // namespace quarn::ssh
