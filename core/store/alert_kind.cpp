/*
 * Turns an AlertKind into its JSON text and back through one table whose positions are the enum's
 * values.
 */
#include "core/store/alert_kind.hpp"

#include <array>

#include "core/json/fields.hpp"

namespace quarn::store {

namespace {

// Same order as the enumerators of AlertKind, because both directions cast between position and
// enumerator: "failedUnits" at 3 is FailedUnits.
constexpr std::array<std::string_view, 5> alert_kind_texts{"cpu", "memory", "disk", "failedUnits",
                                                           "unreachable"};

}  // namespace

std::string_view alert_kind_text(AlertKind kind) {
  return alert_kind_texts[static_cast<std::size_t>(kind)];
}

std::expected<void, std::string> decode(const json::Document& value, AlertKind& out) {
  auto index = json::decode_variant(value, alert_kind_texts, "AlertKind");
  if (!index) return std::unexpected(index.error());
  out = static_cast<AlertKind>(*index);
  return {};
}

}  // namespace quarn::store
