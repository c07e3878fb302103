#pragma once
// What an alert rule watches, written and read as its exact JSON text.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::store {

enum class AlertKind { Cpu, Memory, Disk, FailedUnits, Unreachable };

// "cpu", "memory", "disk", "failedUnits", "unreachable".
std::string_view alert_kind_text(AlertKind kind);

std::expected<void, std::string> decode(const json::Document& value, AlertKind& out);

}  // namespace quarn::store
