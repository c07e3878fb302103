#pragma once
// Writing JSON text: the one serialiser of every file and record of the system.
#include <string>

#include "core/json/value.hpp"

namespace quarn::json {

// Pretty: two-space indent, one member or element per line, ": " after a key, no trailing
// newline. Compact: no white space at all.
enum class Layout { Pretty, Compact };

std::string write(const Document& value, Layout layout);
std::string write(const Value& value, Layout layout);

// The shortest decimal text that reads back as the same double, always with a fraction or an
// exponent (13 -> "13.0", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7"); "null" when not finite.
std::string format_double(double value);

}  // namespace quarn::json
