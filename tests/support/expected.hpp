#pragma once
// The error text of a failed result, or "" when it succeeded (std::expected::error_or is not in
// this standard library yet).
#include <expected>
#include <string>

#include "core/runtime/runtime.hpp"

namespace quarn::test {

template <class T>
std::string error_or_empty(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// The same for a task, run to its end here.
template <class T>
std::string task_error(runtime::Task<std::expected<T, std::string>> task) {
  return error_or_empty(runtime::block_on(std::move(task)));
}

}  // namespace quarn::test
