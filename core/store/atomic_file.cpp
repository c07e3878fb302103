#include "core/store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarn::store {

namespace {

// The system's message with its number, as every "Could not save …" sentence shows it.
std::string system_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure of the close itself (a deferred write error) is seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // A regular file that takes nothing sets no error number to report.
    if (written == 0) return std::unexpected(std::string("The disk took no more bytes."));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& target,
                                            std::string_view bytes, bool flush) {
  // The data folder's files are private to their user, as ~/.ssh's are: the mode is set on a
  // temporary file that an earlier write left as well.
  FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected(system_error_text(errno));
  if (::fchmod(file.get(), 0600) != 0) return std::unexpected(system_error_text(errno));
  if (auto done = write_all(file.get(), bytes); !done) return done;
  if (flush && ::fsync(file.get()) != 0) return std::unexpected(system_error_text(errno));
  if (file.close() != 0) return std::unexpected(system_error_text(errno));
  return {};
}

// The rename is durable once the folder's entry is on disk. The new content is in place already,
// so a folder that cannot be flushed (some file systems refuse) is not a failure.
void flush_folder_of(const std::filesystem::path& target) {
  auto folder = target.parent_path();
  FileDescriptor directory(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view bytes, std::string_view extension) {
  const auto temporary = temporary_path(target, extension);
  // A write that failed half-way (a full disk) leaves no partial copy to take the space.
  if (auto done = write_file(temporary, bytes, true); !done) {
    ::unlink(temporary.c_str());
    return done;
  }
  // A failed rename keeps the complete temporary file: the new content is not lost.
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  flush_folder_of(target);
  return {};
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target,
                                     std::string_view extension) {
  auto path = target;
  path.replace_extension(std::string(".").append(extension));
  return path;
}

std::expected<void, std::string> write_json_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes) {
  return replace_file(target, bytes, "json.tmp");
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes) {
  return replace_file(target, bytes, "tmp");
}

std::expected<void, std::string> check_user_file_target(const std::filesystem::path& target) {
  // stat follows links, so a link to /dev/null is refused as /dev/null is. A folder is left to
  // the rename, which fails on it with the system's own error.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("Not a regular file."));
  return {};
}

std::expected<void, std::string> move_user_file_into_place(const std::filesystem::path& written,
                                                           const std::filesystem::path& target) {
  if (auto refused = check_user_file_target(target); !refused) return refused;
  if (std::rename(written.c_str(), target.c_str()) != 0)
    return std::unexpected(system_error_text(errno));
  flush_folder_of(target);
  return {};
}

std::expected<UserFileWriter, std::string> UserFileWriter::open(const std::filesystem::path& path) {
  // A file that is there keeps its mode, and a link to one keeps being a link: the new content
  // replaces the file it leads to. A device, FIFO or socket is never renamed over: as root, a
  // save to /dev/null would turn the machine's /dev/null into a plain file.
  if (auto refused = check_user_file_target(path); !refused) return std::unexpected(refused.error());
  std::filesystem::path target = path;
  mode_t mode = 0644;
  struct stat st {};
  const bool there = ::stat(path.c_str(), &st) == 0;
  if (there && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    std::error_code failed;
    target = std::filesystem::canonical(path, failed);
    if (failed) return std::unexpected(system_error_text(failed.value()));
  }
  std::string temporary = target.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  UserFileWriter writer(fd, std::move(target), std::move(temporary));
  if (::fchmod(fd, mode) != 0) return std::unexpected(system_error_text(errno));
  return writer;
}

UserFileWriter::UserFileWriter(int fd, std::filesystem::path target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

UserFileWriter::UserFileWriter(UserFileWriter&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.fd_ = -1;
  other.temporary_.clear();
}

UserFileWriter::~UserFileWriter() { abandon(); }

void UserFileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, std::string> UserFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("The file is closed."));
  auto written = write_all(fd_, bytes);
  if (!written) abandon();
  return written;
}

std::expected<void, std::string> UserFileWriter::commit() {
  if (fd_ < 0) return std::unexpected(std::string("The file is closed."));
  std::expected<void, std::string> done;
  if (::fsync(fd_) != 0) done = std::unexpected(system_error_text(errno));
  const int closing = ::close(fd_);
  fd_ = -1;
  if (done && closing != 0) done = std::unexpected(system_error_text(errno));
  if (done) done = move_user_file_into_place(temporary_, target_);
  if (!done) {
    abandon();
    return done;
  }
  temporary_.clear();
  return {};
}

std::expected<void, std::string> write_user_file_atomic(const std::filesystem::path& path,
                                                        std::string_view bytes) {
  auto writer = UserFileWriter::open(path);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->append(bytes); !written) return written;
  return writer->commit();
}

std::expected<void, std::string> write_file_plain(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  return write_file(target, bytes, false);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(ReadError{errno, system_error_text(errno)});
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{errno, system_error_text(errno)});
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace quarn::store
