#pragma once
// Message filling: the one way messages and script texts get their values.
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::text {

namespace detail {
template <class T>
std::string fill_arg(const T& value) {
  if constexpr (std::is_arithmetic_v<T>)
    return std::to_string(value);
  else
    return std::string(std::string_view(value));
}
}  // namespace detail

// The message pattern with each "{}" replaced by the next argument, in order (the standard
// library of this compiler has no std::format yet).
template <class... A>
std::string fill(std::string_view pattern, const A&... args) {
  std::string values[] = {detail::fill_arg(args)..., std::string()};
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next < sizeof...(A)) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace quarn::text
