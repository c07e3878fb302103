#pragma once
// Driving an engine's service unit: the action script with its state markers, the restart, the
// state check of the watch, and the reading of their output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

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

// One reading of the watch: active, failed or inactive, or undecided.
enum class WatchReading { active, stopped, undecided };
WatchReading read_watch(std::string_view output);

}  // namespace quarn::databases
