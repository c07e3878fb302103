/*
 * Loads and saves the tunnel list, and tells the caller through keep_file whether a save would
 * destroy content that could not be read. Saving does not check that flag itself.
 */
#include "core/modules/tunnels/tunnels_file.hpp"

#include <cerrno>
#include <ctime>

#include "core/store/atomic_file.hpp"

namespace quarn::tunnels {

namespace {

bool copy_aside(const std::filesystem::path& file, std::string_view bytes) {
  const std::time_t now = std::time(nullptr);
  const long long seconds = now > 0 ? static_cast<long long>(now) : 0;
  const auto copy =
      file.parent_path() / ("tunnels.unreadable-" + std::to_string(seconds) + ".json");
  return store::write_file_atomic(copy, bytes).has_value();
}

}  // namespace

LoadedTunnels load_tunnels_file(const std::filesystem::path& file) {
  LoadedTunnels loaded;
  auto bytes = store::read_file(file);
  if (!bytes) {
    // A missing file leaves nothing to lose, so saving stays allowed; other read errors set the
    // flag.
    loaded.keep_file = bytes.error().code != ENOENT;
    return loaded;
  }
  if (auto list = tunnels_from_text(*bytes)) {
    loaded.tunnels = std::move(*list);
    return loaded;
  }
  // Once the raw bytes are copied aside, the original may be overwritten.
  loaded.keep_file = !copy_aside(file, *bytes);
  return loaded;
}

std::expected<void, std::string> save_tunnels_file(const std::filesystem::path& file,
                                                   const std::vector<Tunnel>& tunnels) {
  auto written = store::write_json_atomic(file, tunnels_to_text(tunnels));
  if (!written) return std::unexpected("Could not save tunnels: " + written.error());
  return {};
}

}  // namespace quarn::tunnels
