#pragma once
// "tunnels.json" in the data directory. A file that cannot be read loads as an empty list, but is
// never lost: it is copied aside as "tunnels.unreadable-{unix seconds}.json" when it is loaded,
// and while even that copy could not be made, saves refuse rather than overwrite it.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/modules/tunnels/tunnel.hpp"

namespace quarn::tunnels {

struct LoadedTunnels {
  std::vector<Tunnel> tunnels;
  bool keep_file = false;  // unreadable and not copied aside: saving would lose it
};

LoadedTunnels load_tunnels_file(const std::filesystem::path& file);

// Replaces the file whole (temporary file and rename). Errors: "Could not save tunnels: {}".
std::expected<void, std::string> save_tunnels_file(const std::filesystem::path& file,
                                                   const std::vector<Tunnel>& tunnels);

inline constexpr std::string_view kept_file_refusal =
    "The tunnels file could not be read, so it was not overwritten.";

}  // namespace quarn::tunnels
