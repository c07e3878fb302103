// The readers of the data folder's own files on any bytes (a file another version, a crash or the
// user left there): db-connections.json, tunnels.json, snippets.json, activity.json,
// alert-rules.json and a server's metric samples. None may crash, and what one of them accepts
// is written back in a form it reads again whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/activity/entry.hpp"
#include "core/json/writer.hpp"
#include "core/modules/dbclient/store.hpp"
#include "core/modules/fleet/alerts.hpp"
#include "core/modules/fleet/history.hpp"
#include "core/modules/tunnels/tunnels_file.hpp"
#include "core/store/snippets.hpp"
#include "tests/fuzz/scratch.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path path = quarn::fuzz::scratch_folder("data-files") / "data";
  return path;
}

// The file alone in a fresh scratch folder (the readers copy an unreadable file aside beside it).
fs::path placed(std::string_view name, std::string_view text) {
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
  fs::create_directories(scratch(), ignored);
  const fs::path file = scratch() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto connections = dbclient::load_db_connections(placed("db-connections.json", text));
  const std::string connections_text = dbclient::db_connections_text(connections);
  if (dbclient::load_db_connections(placed("db-connections.json", connections_text)).size() !=
      connections.size())
    std::abort();

  if (auto tunnels = tunnels::tunnels_from_text(text)) {
    auto again = tunnels::tunnels_from_text(tunnels::tunnels_to_text(*tunnels));
    if (!again || again->size() != tunnels->size()) std::abort();
  }
  (void)tunnels::load_tunnels_file(placed("tunnels.json", text));

  const auto snippets = store::load_snippets(placed("snippets.json", text));
  if (store::load_snippets(placed("snippets.json", store::snippets_to_text(snippets))).size() !=
      snippets.size())
    std::abort();

  if (auto entries = activity::entries_from_text(text)) {
    auto again = activity::entries_from_text(
        json::write(activity::entries_to_json(*entries), json::Layout::Compact));
    if (!again || again->size() != entries->size()) std::abort();
  }

  if (auto rules = fleet::parse_alert_rules_file(text)) {
    auto again = fleet::parse_alert_rules_file(fleet::alert_rules_file_text(*rules));
    if (!again || again->size() != rules->size()) std::abort();
  }

  fleet::FleetHistory history;
  history.metrics_folder = scratch();
  placed("s.json", text);
  const auto points = fleet::load_minute_history(history, "s", 0);
  fleet::FleetHistory reread;
  reread.metrics_folder = scratch();
  placed("s.json", store::metrics_samples_to_json(points));
  if (fleet::load_minute_history(reread, "s", 0).size() != points.size()) std::abort();
  (void)fleet::history_range(points, {}, 3600, 0);
  return 0;
}
