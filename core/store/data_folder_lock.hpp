#pragma once
// The data folder is private to its user and held by one process at a time: two processes that
// each save the library would each overwrite the other's servers.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quarn::store {

// Holds the data folder until it is destroyed (the lock goes with the process, however it ends,
// and is not inherited by the programs it starts).
class DataFolderLock {
 public:
  DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  ~DataFolderLock();

 private:
  friend std::expected<std::optional<DataFolderLock>, std::string> lock_data_folder(
      const std::filesystem::path& folder);
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// Creates the folder when it is missing, makes it 0700 (also when it was made wider), and takes
// its lock, the file "quarn.lock" in it. A folder that another process holds is refused with a
// sentence that names it. A folder that cannot hold the lock (it cannot be made, a file is in its
// place, it cannot be written) gives no lock and no error: the program still starts, reads what
// it can, and each save there fails with its own sentence.
std::expected<std::optional<DataFolderLock>, std::string> lock_data_folder(
    const std::filesystem::path& folder);

// Creates the folder with its parents when it is missing; the folder itself is made 0700.
void make_private_folder(const std::filesystem::path& folder);

}  // namespace quarn::store
