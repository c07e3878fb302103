#pragma once
// A fuzz target's scratch folder for the files its readers need: one per process
// ("quarn-fuzz-<name>-<pid>" in the temporary folder), made at first use and removed when the
// process exits, which is also how libFuzzer ends a run at its time limit or run count. The folder
// is an object of its own, so it is still there when it is removed (a file-scope clean-up that
// asked a function's static for the path ran after that static was gone).
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quarn::fuzz {

inline const std::filesystem::path& scratch_folder(const std::string& name) {
  struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("quarn-fuzz-" + name + "-" + std::to_string(getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder(name);
  return folder.path;
}

}  // namespace quarn::fuzz
