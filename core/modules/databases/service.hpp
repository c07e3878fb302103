#pragma once
// Driving an engine's service unit: the action script with its state markers, the restart, the
// state check of the watch, and the reading of their output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

enum class EngineServiceAction { start, stop, restart, enable, disable };
std::expected<EngineServiceAction, std::string> decode_service_action(const json::Document& value);
// "Start", "Stop", ...; "started", "stopped", "restarted", "enabled on boot", "disabled on boot".
std::string_view service_action_label(EngineServiceAction action);
std::string_view service_action_past(EngineServiceAction action);

std::string engine_service_script(EngineServiceAction action, std::string_view unit,
                                  std::string_view boot_unit, std::string_view init);
std::string engine_restart_command(std::string_view unit, std::string_view init);
std::string engine_state_check_script(std::string_view unit, std::string_view init);

// The value of the first line "KEY=...", trimmed; empty when none.
std::string read_marker_value(std::string_view output, std::string_view key);
// The output without the "QUARN_" lines, trimmed.
std::string output_without_markers(std::string_view output);
// The last n characters (code points) of the text.
std::string tail_chars(std::string_view text, std::size_t n);

// What the action's output says: true when the action reached its state (start and restart
// still need the watch).
bool service_action_reached(EngineServiceAction action, std::string_view output, int exit_code);

// Why an action failed, for the sentence "<Action> failed: <why>". A run cut at its time limit
// says so first (what the init script printed then is kept only when it says more than its
// "Stopping …:" header); the engine's own log says what the init script does not (Redis that
// cannot save on a full disk refuses to exit, and its init script retries for ever).
struct ServiceFailure {
  bool timed_out = false;
  int limit_seconds = 0;
  std::string script_words;  // the action's output without markers, or the watch's
  std::string log_file;
  std::string log_tail;      // what engine_log_tail_script printed
};
std::string service_failure_text(DbServerEngine engine, EngineServiceAction action,
                                 const ServiceFailure& failure);
// The last lines of the engine's log, as root; prints nothing when it is not a plain file.
std::string engine_log_tail_script(std::string_view log_file);
// The lines of a log's tail that say why: Redis's warnings (its lines marked "#") without the
// process, role and time before them; of the other engines the last lines. Each line once, at
// most four, each at most 300 characters, control characters as blanks.
std::vector<std::string> engine_log_reason(DbServerEngine engine, std::string_view log_tail);

// One reading of the watch: active, failed or inactive, or undecided.
enum class WatchReading { active, stopped, undecided };
WatchReading read_watch(std::string_view output);

}  // namespace quarn::databases
