#pragma once
// Replacing a file of the data directory in one step: the bytes go to a temporary file beside the
// target, which is flushed to disk and then renamed over the target, so that a crash or a full
// disk leaves either the old or the new content, never a mix.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::store {

// The target with the extension of its file name replaced ("servers.json" -> "servers.json.tmp"
// for "json.tmp"; "known_hosts" -> "known_hosts.tmp" for "tmp").
std::filesystem::path temporary_path(const std::filesystem::path& target,
                                     std::string_view extension);

// The error is the operating system's text of the first step that failed. On failure the target
// keeps its previous content and the temporary file is left in place (the next write reuses it).
std::expected<void, std::string> write_json_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes);
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes);

// For a file in a folder the user chose: the temporary file beside the target has a name of its
// own (the target's name and six random characters), so that no other file there is overwritten,
// and it is removed again when a step fails. A file that is there keeps its mode (a new one gets
// 0644), and a symbolic link to a file stays a link to the file that now holds the new content.
// A target that is a device, FIFO or socket (or a link to one) fails with "Not a regular file."
// and is left as it is.
std::expected<void, std::string> write_user_file_atomic(const std::filesystem::path& target,
                                                        std::string_view bytes);

// The check above on its own, for writers that fill a file of their own first (a download): a
// device, FIFO or socket (or a link to one) fails with "Not a regular file.". Checked before the
// work starts, so that nothing is fetched for a target that will be refused.
std::expected<void, std::string> check_user_file_target(const std::filesystem::path& target);

// Renames a file the caller wrote (on the target's file system) over a target in a folder the
// user chose, after the same check; the target itself is replaced, a link as well. On failure
// the target is as it was and `written` is left for the caller to remove.
std::expected<void, std::string> move_user_file_into_place(const std::filesystem::path& written,
                                                           const std::filesystem::path& target);

// The same as write_user_file_atomic, for a text that is written in pieces as it arrives (an
// export of any size): the pieces go to the temporary file beside the target, and only `commit`
// puts it in place. A writer that ends without a commit, or whose step failed, removes its
// temporary file.
class UserFileWriter {
 public:
  static std::expected<UserFileWriter, std::string> open(const std::filesystem::path& path);
  UserFileWriter(UserFileWriter&& other) noexcept;
  UserFileWriter& operator=(UserFileWriter&&) = delete;
  UserFileWriter(const UserFileWriter&) = delete;
  ~UserFileWriter();
  std::expected<void, std::string> append(std::string_view bytes);
  std::expected<void, std::string> commit();

 private:
  UserFileWriter(int fd, std::filesystem::path target, std::string temporary);
  void abandon();
  int fd_;
  std::filesystem::path target_;
  std::string temporary_;
};

// Writes the whole file in place (creating or truncating it), without the rename.
std::expected<void, std::string> write_file_plain(const std::filesystem::path& target,
                                                  std::string_view bytes);

// Reads a whole file; the error is the operating system's, with its error number for callers
// that need to tell a missing file apart.
struct ReadError {
  int code;
  std::string message;
};
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path);

}  // namespace quarn::store
