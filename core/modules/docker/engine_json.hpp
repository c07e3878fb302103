#pragma once
// Reading what the engine prints: one JSON object per line, and the lenient value readers that
// fold the shapes of Docker's and Podman's output into texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/text/lines.hpp"

namespace quarn::docker {

using text::split_lines;

// The objects of a "--format '{{json .}}'" listing, in order; other lines are skipped. When no
// line holds an object and the whole trimmed output is one JSON array (as Podman 4.3 prints its
// listings), its object elements are answered instead.
std::vector<json::Value> parse_json_lines(std::string_view text);

// The text of a value: "" for absent or null, words for booleans, the decimal form of numbers,
// strings as they are, array elements joined by "," (empty ones dropped), object members as
// "key=value" joined by "," in key order.
std::string json_text(const json::Value* value);
// The member of `object` named `key`, or null when it is absent (or `object` is no object).
const json::Value* member(const json::Value& object, std::string_view key);
std::string json_text(const json::Value& object, std::string_view key);
// The member of `object` named `key` when it is an object; an empty object otherwise, so that a
// section that is missing or of another type reads as empty.
const json::Value& object_at(const json::Value& object, std::string_view key);
std::string first_json_text(const json::Value& object, std::string_view first,
                            std::string_view second);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_count(std::string_view text);

// "5 minutes ago" for a time given as Unix seconds or an RFC 3339 text, measured from `now`
// (Unix seconds); "" for anything else or a time not after 1970.
std::string relative_time_ago(const json::Value* value, std::int64_t now);

// Unix seconds of an RFC 3339 time stamp ("Z" or a numeric offset, fractions allowed).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The value of `key` in a "k=v,k=v" labels text: the first piece that starts with "key="; none
// when there is no such piece or its value is empty.
std::optional<std::string> compose_label_value(std::string_view labels, std::string_view key);

}  // namespace quarn::docker
