#pragma once
// What a server has of the four web servers: the engines, package family, listening ports and
// the other facts of one detection run, read from the detection script's marker lines, and how
// a new run keeps the update candidates and test results of the one before it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::webservers {

// In this order, which is also the order of engines wherever they are listed.
enum class WebEngine { nginx, apache, caddy, ols };
enum class PackageFamily { apt_get, dnf, yum, apk, none };

inline constexpr WebEngine all_engines[] = {WebEngine::nginx, WebEngine::apache, WebEngine::caddy,
                                            WebEngine::ols};

std::string_view engine_text(WebEngine engine);
std::optional<WebEngine> engine_from_text(std::string_view text);
// "Nginx", "Apache", "Caddy", "OpenLiteSpeed".
std::string_view engine_title(WebEngine engine);
std::string_view family_text(PackageFamily family);

struct EngineStatus {
  WebEngine engine = WebEngine::nginx;
  bool installed = false;
  std::string version;
  std::string service;
  std::string active = "inactive";
  std::string enabled = "disabled";
  std::string package;
  std::string installed_version;
  std::string candidate_version;
  bool update_available = false;
  std::optional<std::int32_t> test_exit;
  std::string test_output;
};

struct ListeningPort {
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
  std::string process;
  std::string pid;
  std::optional<WebEngine> engine;
};

struct WebDetection {
  PackageFamily family = PackageFamily::none;
  bool is_root = false;
  bool has_ipv6 = false;
  bool has_ss = true;
  std::string web_user;
  std::vector<std::string> php_sockets;
  std::set<WebEngine> sites_available;
  std::map<WebEngine, EngineStatus> engines;
  std::vector<ListeningPort> ports;
};

// What a command needs to drive an engine's service.
struct EngineService {
  std::string service;
  WebEngine engine = WebEngine::nginx;
  PackageFamily family = PackageFamily::none;
};

EngineStatus engine_status_new(WebEngine engine);
EngineStatus engine_status_or_default(const std::map<WebEngine, EngineStatus>& engines,
                                      WebEngine engine);
// The detected unit, else the usual one: nginx, httpd (dnf, yum) or apache2, caddy, lshttpd.
EngineService engine_service(const WebDetection& detection, WebEngine engine);

// The detection script's output; nothing without its "G|done" line. Damaged lines inside a
// complete output are skipped one by one.
std::optional<WebDetection> parse_web_detection(std::string_view output);

// Trimmed standard base64 as text, invalid UTF-8 as U+FFFD; invalid base64 gives "".
std::string decode_test_output(std::string_view base64);
// Caddy's JSON log lines as "level: msg (error: …) (file: …) (server_name: …)"; other lines as
// they are.
std::string render_test_line(std::string_view line);
std::string render_test_output(std::string_view text);

// Carries what `previous` knew into `fresh`, engine by engine: on a quick run the candidate
// version (and the update flag while the installed version is the same), on any run the last
// test result when this run made none.
void keep_earlier_results(WebDetection& fresh, const WebDetection& previous, bool deep);

json::Document engine_status_to_json(const EngineStatus& status);
json::Document web_detection_to_json(const WebDetection& detection);

}  // namespace quarn::webservers
