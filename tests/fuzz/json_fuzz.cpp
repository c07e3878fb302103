// The strict JSON reader on any bytes: it answers a document or a sentence, and what it reads
// survives writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = quarn::json::read_document(text);
  if (!document) return 0;
  const std::string compact = quarn::json::write(*document, quarn::json::Layout::Compact);
  auto again = quarn::json::read_document(compact);
  if (!again) std::abort();
  if (quarn::json::write(*again, quarn::json::Layout::Compact) != compact) std::abort();
  auto value = quarn::json::read_value(text);
  if (!value) std::abort();
  (void)quarn::json::write(*value, quarn::json::Layout::Pretty);
  return 0;
}
