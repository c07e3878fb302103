#pragma once
// The swap file /swapfile (create, resize, remove) and vm.swappiness, now and for later boots.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::quick {

inline constexpr std::uint32_t kSwapMinMb = 256;
inline constexpr std::uint32_t kSwapMaxMb = 65536;

// "Choose a size between 256 MB and 64 GB." when the size is out of range.
std::optional<std::string> swap_size_error(std::uint32_t megabytes);

// The task script that makes /swapfile the given size (assumes a size in range).
std::string swap_set_script(std::uint32_t megabytes);

std::string swap_remove_script();

// Sets vm.swappiness (at most 200) and keeps it in /etc/sysctl.d.
std::string swappiness_script(std::uint32_t value);

}  // namespace quarn::quick
