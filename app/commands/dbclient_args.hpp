#pragma once
// Reading the database client's records from a command's arguments.
#include <expected>
#include <string>
#include <string_view>

#include "app/ipc/command.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"

namespace quarn::app {

// Any type with a json::decode: the argument under `key`, or the IPC layer's argument error.
template <class T>
std::expected<T, std::string> dbc_arg(ipc::Call& call, std::string_view key) {
  return call.args().record<T>(key, [](const json::Document& v) -> std::expected<T, std::string> {
    T out{};
    using json::decode;
    if (auto done = decode(v, out); !done) return std::unexpected(done.error());
    return out;
  });
}

}  // namespace quarn::app
