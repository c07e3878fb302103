#include "core/modules/files/transfer_engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include "core/modules/files/file_ops.hpp"
#include "core/ssh/sftp_session.hpp"
#include "core/text/utf8.hpp"

namespace quarn::files {

using runtime::Task;
using ssh::FileClient;
using Status = std::expected<void, std::string>;

namespace {

constexpr size_t kChunk = 262144;
// Requests kept in flight per file and the data each carries: enough to keep a long fat pipe
// busy, small enough that answers come back steadily.
constexpr size_t kInFlight = 64;
constexpr size_t kPiece = 65536;
// A download from a server that states its read limit asks for that much in one READ (OpenSSH:
// 255 KiB), as OpenSSH's sftp does: each answer costs the server a read and a write and us a
// hand-over between threads whatever its size, so a quarter as many answers carry the same bytes.
// A server that states no limit may answer a large READ in part, and each part left would cost a
// round trip, so it is asked for pieces of the usual size. The bytes asked ahead stay those of 64
// pieces of 64 KiB.
constexpr size_t kReadAheadBytes = kInFlight * kPiece;

const std::string kCancelled = "Cancelled";

std::string remote_error(std::string_view path, std::string_view error) {
  return std::string(path) + ": " + std::string(error);
}

struct LocalReader {
  int fd;
  // Kept alive by the caller: buf.
  Task<std::expected<size_t, std::string>> read(char* buf, size_t cap) {
    while (true) {
      const ssize_t n = ::read(fd, buf, cap);
      if (n >= 0) co_return static_cast<size_t>(n);
      if (errno != EINTR) co_return std::unexpected(os_error_text(errno));
    }
  }
};

struct LocalWriter {
  LocalFile& file;
  // Kept alive by the caller: data.
  Task<Status> write(const char* data, size_t n) {
    co_return write_all(file.fd(), std::string_view(data, n));
  }
  // A write error that the file system defers shows up at the close.
  Task<Status> shutdown() { co_return file.close(); }
};

// Reads a remote file with many READ requests ahead of the caller.
struct RemoteReader {
  FileClient& client;
  const std::string& handle;
  uint32_t piece;
  size_t in_flight = std::clamp<size_t>(kReadAheadBytes / std::max<size_t>(piece, 1), 1, kInFlight);

  struct Ask {
    uint64_t offset;
    uint32_t length;
    ssh::SftpPending pending;
  };
  std::deque<Ask> asks;
  uint64_t next_offset = 0;
  bool end_seen = false;
  std::string leftover;
  size_t leftover_pos = 0;
  // The string of the answer read last, given to the next request to hold its answer.
  std::string room;

  Task<ssh::SftpPending> ask_for(uint64_t offset, uint32_t length) {
    auto sending = client.send_read(handle, offset, length, std::exchange(room, std::string()));
    co_return co_await std::move(sending);
  }

  // Kept alive by the caller: buf.
  Task<std::expected<size_t, std::string>> read(char* buf, size_t cap) {
    size_t filled = 0;
    while (filled < cap) {
      if (leftover_pos < leftover.size()) {
        const size_t n = std::min(cap - filled, leftover.size() - leftover_pos);
        std::memcpy(buf + filled, leftover.data() + leftover_pos, n);
        leftover_pos += n;
        filled += n;
        continue;
      }
      if (leftover.capacity() > 0) room = std::exchange(leftover, std::string());
      while (!end_seen && asks.size() < in_flight) {
        auto sending = ask_for(next_offset, piece);
        ssh::SftpPending pending = co_await std::move(sending);
        asks.push_back({next_offset, piece, std::move(pending)});
        next_offset += piece;
      }
      if (asks.empty()) break;
      Ask ask = std::move(asks.front());
      asks.pop_front();
      auto answering = client.read_answer(std::move(ask.pending));
      auto data = co_await std::move(answering);
      if (!data) co_return std::unexpected(data.error());
      if (data->empty()) {
        // Every later request lies past the end as well.
        end_seen = true;
        asks.clear();
        break;
      }
      if (data->size() < ask.length) {
        const uint64_t offset = ask.offset + data->size();
        const auto length = static_cast<uint32_t>(ask.length - data->size());
        auto sending = ask_for(offset, length);
        ssh::SftpPending pending = co_await std::move(sending);
        asks.push_front({offset, length, std::move(pending)});
      }
      leftover = std::move(*data);
      leftover_pos = 0;
    }
    co_return filled;
  }
};

// Writes a remote file with many WRITE requests in flight; a failed one fails a later write or
// the shutdown.
struct RemoteWriter {
  FileClient& client;
  const std::string& handle;
  size_t piece;
  std::deque<ssh::SftpPending> writes;
  uint64_t offset = 0;
  bool closed = false;

  Task<Status> settle_one() {
    auto answering = client.status_answer(std::move(writes.front()));
    writes.pop_front();
    co_return co_await std::move(answering);
  }

  // Kept alive by the caller: data.
  Task<Status> write(const char* data, size_t n) {
    if (piece == 0)
      co_return std::unexpected(
          std::string("configured SFTP packet limit is too small for a write"));
    while (n > 0) {
      while (writes.size() >= kInFlight) {
        auto settling = settle_one();
        auto settled = co_await std::move(settling);
        if (!settled) co_return settled;
      }
      const size_t len = std::min(n, piece);
      auto sending = client.send_write(handle, offset, std::string_view(data, len));
      writes.push_back(co_await std::move(sending));
      offset += len;
      data += len;
      n -= len;
    }
    co_return Status{};
  }

  Task<Status> shutdown() {
    std::optional<std::string> failure;
    while (!writes.empty()) {
      auto settling = settle_one();
      auto settled = co_await std::move(settling);
      if (!settled && !failure) failure = settled.error();
    }
    if (failure) co_return std::unexpected(*failure);
    closed = true;
    auto closing = client.close(handle);
    co_return co_await std::move(closing);
  }
};

// Kept alive by the caller: reader, writer, handle.
template <class Reader, class Writer>
Task<Status> copy_with_progress(Reader& reader, Writer& writer, TransferHandle& handle) {
  std::vector<char> buffer(kChunk);
  while (true) {
    if (handle.cancelled.load(std::memory_order_relaxed)) co_return std::unexpected(kCancelled);
    auto reading = reader.read(buffer.data(), buffer.size());
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected(got.error());
    if (*got == 0) break;
    auto writing = writer.write(buffer.data(), *got);
    auto written = co_await std::move(writing);
    if (!written) co_return written;
    const uint64_t total = handle.done.fetch_add(*got) + *got;
    if (handle.on_progress) handle.on_progress(total);
  }
  auto finishing = writer.shutdown();
  co_return co_await std::move(finishing);
}

bool valid_utf8(std::string_view text) {
  return text::lossy_utf8_text(text) == text;
}

// Kept alive by the caller: handle, client.
Task<Status> sftp_upload_task(std::filesystem::path local, std::string remote,
                              TransferHandle& handle, FileClient& client) {
  if (handle.cancelled) co_return std::unexpected(kCancelled);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(local, ec);
  if (ec) co_return std::unexpected(os_error_text(ec));

  if (status.type() == std::filesystem::file_type::directory) {
    auto stating = client.stat(remote);
    auto existing = co_await std::move(stating);
    if (!existing) {
      auto making = client.mkdir(remote);
      auto made = co_await std::move(making);
      if (!made) co_return std::unexpected(remote_error(remote, made.error()));
    }
    std::filesystem::directory_iterator it(local, ec);
    if (ec) co_return std::unexpected(os_error_text(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) co_return std::unexpected(os_error_text(ec));
      const std::string name = it->path().filename().string();
      // As in downloads, a folder's FIFOs, sockets and devices are skipped and one named on its
      // own is refused.
      std::error_code type_ec;
      const auto type = it->symlink_status(type_ec).type();
      const bool special = !type_ec && type != std::filesystem::file_type::regular &&
                           type != std::filesystem::file_type::directory &&
                           type != std::filesystem::file_type::symlink;
      if (!valid_utf8(name) || special) {
        handle.note_skipped(it->path().string());
        continue;
      }
      auto child = sftp_upload_task(it->path(), join_remote_path(remote, name), handle, client);
      auto copied = co_await std::move(child);
      if (!copied) co_return copied;
    }
    if (ec) co_return std::unexpected(os_error_text(ec));
    co_return Status{};
  }
  if (status.type() == std::filesystem::file_type::symlink) {
    handle.note_skipped(local.string());
    co_return Status{};
  }

  auto file = open_local_for_reading(local);
  if (!file) co_return std::unexpected(file.error());
  auto opening =
      client.open(remote, ssh::kSftpOpenWrite | ssh::kSftpOpenCreate | ssh::kSftpOpenTruncate);
  auto remote_handle = co_await std::move(opening);
  if (!remote_handle) co_return std::unexpected(remote_error(remote, remote_handle.error()));
  LocalReader reader{file->fd()};
  RemoteWriter writer{client, *remote_handle,
                      std::min(kPiece, client.write_piece(remote_handle->size()))};
  auto copying = copy_with_progress(reader, writer, handle);
  auto copied = co_await std::move(copying);
  if (!copied && !writer.closed) client.release(*remote_handle);
  co_return copied;
}

// Kept alive by the caller: handle, client.
Task<Status> sftp_download_task(std::string remote, std::filesystem::path local,
                                TransferHandle& handle, FileClient& client) {
  if (handle.cancelled) co_return std::unexpected(kCancelled);
  auto stating = client.stat(remote);
  auto attrs = co_await std::move(stating);
  if (!attrs) co_return std::unexpected(remote_error(remote, attrs.error()));
  // Folders list their special entries as skipped; one named on its own is refused.
  if (attrs->is_special())
    co_return std::unexpected(remote +
                              " is a FIFO, socket or device, not a file or folder, so it is not "
                              "copied.");

  if (attrs->is_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(local, ec);
    if (ec) co_return std::unexpected(os_error_text(ec));
    auto opening = client.opendir(remote);
    auto dir = co_await std::move(opening);
    if (!dir) co_return std::unexpected(remote_error(remote, dir.error()));
    std::vector<ssh::SftpName> entries;
    std::optional<std::string> failure;
    while (true) {
      auto listing = client.readdir(*dir);
      auto batch = co_await std::move(listing);
      if (!batch) {
        failure = remote_error(remote, batch.error());
        break;
      }
      if (batch->empty()) break;
      for (auto& entry : *batch) entries.push_back(std::move(entry));
    }
    client.release(*dir);
    if (failure) co_return std::unexpected(*failure);

    for (const auto& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string child = join_remote_path(remote, entry.name);
      if (!is_safe_local_name(entry.name) || entry.attrs.is_special()) {
        handle.note_skipped(child);
        continue;
      }
      if (entry.attrs.is_link()) {
        auto following = client.stat(child);
        auto target = co_await std::move(following);
        if (!target || target->is_dir() || target->is_special()) {
          handle.note_skipped(child);
          continue;
        }
      }
      auto copying = sftp_download_task(child, local / entry.name, handle, client);
      auto copied = co_await std::move(copying);
      if (!copied) co_return copied;
    }
    co_return Status{};
  }

  auto opening = client.open(remote, ssh::kSftpOpenRead);
  auto remote_handle = co_await std::move(opening);
  if (!remote_handle) co_return std::unexpected(remote_error(remote, remote_handle.error()));
  // read_piece() is below 256 KiB, so it fits a READ's length.
  const auto piece = static_cast<uint32_t>(client.limits().read_length ? client.read_piece()
                                                                      : std::min(kPiece, client.read_piece()));
  // Asked for no bytes, the server answers as at the end of the file: refused before the local
  // file is opened, which would empty one that is there.
  if (piece == 0) {
    client.release(*remote_handle);
    co_return std::unexpected(std::string("configured SFTP packet limit is too small for a read"));
  }
  auto file = open_local_for_writing(local);
  if (!file) {
    client.release(*remote_handle);
    co_return std::unexpected(file.error());
  }
  RemoteReader reader{client, *remote_handle, piece};
  LocalWriter writer{*file};
  auto copying = copy_with_progress(reader, writer, handle);
  auto copied = co_await std::move(copying);
  client.release(*remote_handle);
  co_return copied;
}

// For as long as one item is copied on `client`: a cancel ends the requests that wait on it
// when its server has stopped answering, which a check before the next chunk never sees.
class CancelWatch {
 public:
  CancelWatch(TransferHandle& handle, const std::shared_ptr<FileClient>& client)
      : handle_(handle) {
    handle_.on_cancel([weak = std::weak_ptr(client), ended = ended_] {
      auto watched = weak.lock();
      if (!watched) return;
      asio::co_spawn(
          runtime::io(),
          [watched, ended]() -> Task<void> {
            auto silence = watched->falls_silent(ssh::kSilentClient, ended);
            if (co_await std::move(silence)) watched->abandon(kCancelled);
          },
          asio::detached);
    });
  }
  ~CancelWatch() {
    *ended_ = true;
    handle_.on_cancel(nullptr);
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  TransferHandle& handle_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// A copy that a cancel ended answers so, whatever its requests failed with.
std::string failure_text(const TransferHandle& handle, std::string error) {
  return handle.cancelled ? kCancelled : std::move(error);
}

}  // namespace

void TransferHandle::cancel() {
  std::function<void()> action;
  {
    std::lock_guard guard(cancel_mutex_);
    cancelled = true;
    action = cancel_action_;
  }
  if (action) action();
}

void TransferHandle::on_cancel(std::function<void()> action) {
  {
    std::lock_guard guard(cancel_mutex_);
    cancel_action_ = action;
    if (!cancelled) return;
  }
  if (action) action();
}

void TransferHandle::note_skipped(std::string path) {
  std::lock_guard guard(skipped_mutex_);
  skipped_.push_back(std::move(path));
}

std::vector<std::string> TransferHandle::skipped() const {
  std::lock_guard guard(skipped_mutex_);
  return skipped_;
}

void TransferHandle::rename_skipped(std::string_view from, std::string_view to) {
  std::lock_guard guard(skipped_mutex_);
  for (auto& path : skipped_) path = with_path_prefix(std::move(path), from, to);
}

std::string with_path_prefix(std::string text, std::string_view from, std::string_view to) {
  if (from.empty() || !std::string_view(text).starts_with(from)) return text;
  // A staging folder holds the one item, so its path followed by a space is that item too.
  if (text.size() > from.size() && text[from.size()] != '/' && text[from.size()] != ':' &&
      text[from.size()] != ' ')
    return text;
  return std::string(to) + text.substr(from.size());
}

ProgressThrottle::ProgressThrottle(std::function<void(uint64_t)> send,
                                   std::chrono::milliseconds interval)
    : send_(std::move(send)), interval_(interval), last_(std::chrono::steady_clock::now()) {}

void ProgressThrottle::operator()(uint64_t total) {
  std::lock_guard guard(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const auto since = now > last_ ? now - last_ : std::chrono::steady_clock::duration::zero();
  if (since < interval_) return;
  last_ = now;
  send_(total);
}

bool is_safe_local_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool letter = name.size() >= 2 &&
                      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !(letter && name[1] == ':');
}

std::optional<std::string> local_file_name(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Kept alive by the caller: session.
Task<std::expected<std::string, std::string>> sftp_upload_file(
    ssh::Session& session, std::filesystem::path local_path, std::string remote_dir,
    std::shared_ptr<TransferHandle> handle) {
  auto opening = ssh::sftp_open_session(session);
  auto client = co_await std::move(opening);
  if (!client) co_return std::unexpected(client.error());
  const auto name = local_file_name(local_path);
  if (!name || !valid_utf8(*name)) co_return std::unexpected(std::string("Not a file name"));
  std::string target = join_remote_path(remote_dir, *name);
  CancelWatch watch(*handle, *client);
  auto copying = sftp_upload_task(local_path, target, *handle, **client);
  auto copied = co_await std::move(copying);
  if (!copied) co_return std::unexpected(failure_text(*handle, copied.error()));
  co_return target;
}

// Kept alive by the caller: session.
Task<std::expected<std::filesystem::path, std::string>> sftp_download_file(
    ssh::Session& session, std::string remote_path, std::filesystem::path local_dir,
    std::shared_ptr<TransferHandle> handle) {
  auto opening = ssh::sftp_open_session(session);
  auto client = co_await std::move(opening);
  if (!client) co_return std::unexpected(client.error());
  std::string_view name = remote_path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  if (!is_safe_local_name(name))
    co_return std::unexpected("\u201c" + std::string(name) +
                              "\u201d cannot be used as a local file name.");
  std::filesystem::path target = local_dir / std::string(name);
  CancelWatch watch(*handle, *client);
  auto copying = sftp_download_task(remote_path, target, *handle, **client);
  auto copied = co_await std::move(copying);
  if (!copied) co_return std::unexpected(failure_text(*handle, copied.error()));
  co_return target;
}

}  // namespace quarn::files
