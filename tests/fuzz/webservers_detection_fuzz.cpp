// The web-server detection reader on any script output, as the exec layer hands it on (valid
// UTF-8), the rendering of configuration test output on any text, and the reader of an apply
// script's answer (its markers and the engine's words in base64).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto detection = quarn::webservers::parse_web_detection(text))
    (void)quarn::json::write(quarn::webservers::web_detection_to_json(*detection),
                             quarn::json::Layout::Compact);
  (void)quarn::webservers::render_test_output(text);
  quarn::ssh::ExecOutput output;
  output.stdout_text = text;
  (void)quarn::json::write(quarn::webservers::apply_result_to_json(quarn::webservers::parse_apply_output(output)),
                           quarn::json::Layout::Compact);
  return 0;
}
