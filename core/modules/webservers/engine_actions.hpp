#pragma once
// Acting on an installed engine directly: its configuration test, its service (start, stop,
// restart and reload guarded by the test, enable and disable on boot), and handing the web ports
// from one engine to another; each answered as one result with a sentence and the output.
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/modules/processes/services.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::webservers {

struct WebActionResult {
  bool ok = false;
  std::string summary;
  std::string text;
};

// How messages name the engine's configuration test.
std::string_view engine_test_label(WebEngine engine, PackageFamily family);
// "started", …, "enabled on boot", "disabled on boot".
std::string_view web_action_word(processes::ServiceAction action);

std::string web_test_script(const EngineService& service);
std::string web_service_script(const EngineService& service, processes::ServiceAction action);
std::string web_take_over_script(const EngineService& from, const EngineService& to);

// The test's output as shown and cached: stdout, else stderr, trimmed and rendered.
std::string web_test_output(const ssh::ExecOutput& output);
WebActionResult web_test_result(WebEngine engine, PackageFamily family, const ssh::ExecOutput& output);
WebActionResult action_result_from_output(const ssh::ExecOutput& output, std::string_view success);

json::Document web_action_result_to_json(const WebActionResult& result);

}  // namespace quarn::webservers
