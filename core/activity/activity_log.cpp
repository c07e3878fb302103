#include "core/activity/activity_log.hpp"

#include <ctime>
#include <mutex>
#include <thread>

#include "core/json/writer.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/id_text.hpp"

namespace quarn::activity {

struct ActivityLog::State {
  std::filesystem::path file;
  std::chrono::milliseconds save_delay;

  // The log lock: guards the four members below, only for in-memory work.
  std::mutex mutex;
  std::vector<Entry> entries;
  bool loaded = false;
  // A writer thread has been started and has not taken its copy yet.
  bool save_pending = false;
  // Changes that no writer has copied yet: what the exit flush still has to write.
  bool unsaved = false;

  // One file write at a time, taken before the copy: writers share the temporary file, and the
  // copy written last is then always the newest.
  std::mutex write_mutex;
};

namespace {

std::string utc_now_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// With the log lock held. A missing or malformed file gives an empty log; `loaded` is set before
// the read so that a failed read is never tried again.
void load_activity(ActivityLog::State& state) {
  if (state.loaded) return;
  state.loaded = true;
  auto bytes = store::read_file(state.file);
  if (!bytes) return;
  if (auto entries = entries_from_text(*bytes)) state.entries = std::move(*entries);
}

// With the write lock held: takes the copy that the write carries, or nothing when every change
// is already written.
std::optional<std::vector<Entry>> take_copy(ActivityLog::State& state) {
  std::lock_guard guard(state.mutex);
  if (!state.unsaved) return std::nullopt;
  state.unsaved = false;
  return state.entries;
}

// Outside the log lock. Failures are dropped: the entries stay in memory and the next change
// writes them again.
void write_copy(const ActivityLog::State& state, const std::vector<Entry>& entries) {
  (void)store::write_json_atomic(state.file,
                                 json::write(entries_to_json(entries), json::Layout::Compact));
}

void save_activity(const std::shared_ptr<ActivityLog::State>& state) {
  std::this_thread::sleep_for(state->save_delay);
  std::lock_guard write_guard(state->write_mutex);
  {
    // Cleared before the copy: a change after this point starts another writer.
    std::lock_guard guard(state->mutex);
    state->save_pending = false;
  }
  if (auto copy = take_copy(*state)) write_copy(*state, *copy);
}

// With the log lock held.
void schedule_activity_save(const std::shared_ptr<ActivityLog::State>& state) {
  state->unsaved = true;
  if (state->save_pending) return;
  state->save_pending = true;
  try {
    std::thread([state] { save_activity(state); }).detach();
  } catch (const std::system_error&) {
    // No thread: the next change tries again, and the exit flush writes what is left.
    state->save_pending = false;
  }
}

}  // namespace

std::filesystem::path activity_file(const std::filesystem::path& data_dir) {
  return data_dir / "activity.json";
}

ActivityLog::ActivityLog(std::filesystem::path file, std::chrono::milliseconds save_delay)
    : state_(std::make_shared<State>()) {
  state_->file = std::move(file);
  state_->save_delay = save_delay;
}

void ActivityLog::record_activity(std::string server, std::string title, std::string detail,
                                  std::optional<std::string> command, ActivityKind kind) {
  Entry entry{text::new_id_text(),
              utc_now_text(),
              std::move(server),
              std::move(title),
              std::move(detail),
              std::move(command),
              kind};
  std::lock_guard guard(state_->mutex);
  load_activity(*state_);
  state_->entries.insert(state_->entries.begin(), std::move(entry));
  if (state_->entries.size() > max_entries) state_->entries.resize(max_entries);
  schedule_activity_save(state_);
}

std::vector<Entry> ActivityLog::activity_entries() {
  std::lock_guard guard(state_->mutex);
  load_activity(*state_);
  return state_->entries;
}

void ActivityLog::clear_activity() {
  std::lock_guard guard(state_->mutex);
  state_->loaded = true;
  state_->entries.clear();
  schedule_activity_save(state_);
}

void ActivityLog::flush() {
  std::lock_guard write_guard(state_->write_mutex);
  if (auto copy = take_copy(*state_)) write_copy(*state_, *copy);
}

}  // namespace quarn::activity
