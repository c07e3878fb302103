#pragma once
// One request of the page or of quarn-ipc: {"id":N,"cmd":"name","args":{...}}. It is read by the
// strict reader, as every outside text of the system is: a key given twice stays twice in the
// arguments (the argument and record readers refuse it with "duplicate field `x`"), nesting is
// limited, and integers stay apart from floats.
#include "core/json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::ipc {

struct Request {
  std::uint64_t id = 0;
  std::string command;
  json::Document arguments;  // null when the request carries none
};

// Why a request cannot run, with the id to answer that to: also for a line that is not JSON as
// written (cut off, text after it, a broken character) when its id can still be read. Without an
// id (none, not a whole number, or given twice) the request can only be dropped.
struct RequestRefusal {
  std::optional<std::uint64_t> id;
  std::string message;
};

std::expected<Request, RequestRefusal> read_request(std::string_view line);

}  // namespace quarn::ipc
