// The log line reader, the sources reader and the rotation survey reader on any text: none may
// crash, and every entry must be writable as JSON. The stream line splitter (a followed log's
// lines) takes the bytes in two reads and never keeps more than a line's bound waiting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/modules/logs/log_entry.hpp"
#include "core/modules/logs/rotation.hpp"
#include "core/modules/processes/fields.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/stream_exec.hpp"
#include "core/text/lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::logs;
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<LogEntry> entries;
  for (auto line : quarn::text::split_lines(text)) {
    for (bool journal : {true, false})
      for (auto severity : {Severity::all, Severity::warnings, Severity::errors})
        if (auto e = parse_log_line(line, journal, severity)) entries.push_back(std::move(*e));
  }
  (void)serialize_log_entries(entries);
  (void)to_json(parse_log_sources(text)).dump();
  if (auto rotation = parse_rotation_survey(text)) (void)to_json(*rotation).dump();
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  quarn::ssh::UniqueFunction<void(std::string)> line = [](std::string handed) {
    if (handed.size() > quarn::ssh::kStreamLineLimit) __builtin_trap();
  };
  std::string pending;
  bool cutting = false;
  for (auto read : {raw.substr(0, size / 2), raw.substr(size / 2)}) {
    pending += read;
    quarn::ssh::split_stream_lines(pending, cutting, line);
    if (pending.size() > quarn::ssh::kStreamLineLimit) __builtin_trap();
  }
  return 0;
}
