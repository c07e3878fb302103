#pragma once
// The desktop user's download folder (the XDG download folder of user-dirs.dirs).
#include <filesystem>
#include <optional>

namespace quarn::platform {

// None when the user's settings name no download folder.
std::optional<std::filesystem::path> user_download_folder();

}  // namespace quarn::platform
