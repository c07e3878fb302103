// The record reader on any text: it never crashes, and what it reads keeps its shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = quarn::text::read_records(text, "R", "pbb");
  for (const auto& row : read.rows)
    if (row.size() != 3) std::abort();
  if (auto one = quarn::text::decode_base64(text); one && one->size() > size) std::abort();
  return 0;
}
