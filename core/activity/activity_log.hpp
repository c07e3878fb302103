#pragma once
// The activity log: the desktop's own record of notable events, newest first, kept in memory and
// mirrored to "activity.json". The file is read once, on first use, and written whole by a
// short-lived thread that waits a moment first, so that a burst of entries costs one write.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/activity/entry.hpp"

namespace quarn::activity {

inline constexpr std::size_t max_entries = 5000;

class ActivityLog {
 public:
  // `file` is "activity.json" in the data directory; changes are saved `save_delay` after the
  // first change that found no save waiting.
  explicit ActivityLog(std::filesystem::path file,
                       std::chrono::milliseconds save_delay = std::chrono::seconds(2));

  // Adds one entry at the front (dropping the oldest beyond max_entries). Never waits for disk.
  void record_activity(std::string server, std::string title, std::string detail,
                       std::optional<std::string> command, ActivityKind kind);

  // A copy of the whole log, newest first.
  std::vector<Entry> activity_entries();

  // Empties the log; the file found at start is never read afterwards.
  void clear_activity();

  // Writes at once what a waiting save would write (the exit flush), so that the changes of the
  // last moments before exit are kept. Nothing happens when nothing is waiting.
  void flush();

  // The shared part, kept alive by every writer thread that is still waiting.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "activity.json" in the given data directory.
std::filesystem::path activity_file(const std::filesystem::path& data_dir);

}  // namespace quarn::activity
