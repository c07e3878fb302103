#pragma once
// The error text of a failed result, or "" when it succeeded (std::expected::error_or is not in
// this standard library yet).
#include <expected>
#include <string>

namespace quarn::test {

template <class T>
std::string error_or_empty(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace quarn::test
