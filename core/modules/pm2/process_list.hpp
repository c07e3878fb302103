#pragma once
// One owner's PM2 apps from "pm2 jlist", grouped by app name, with whether the owner's PM2 is
// started at boot.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/pm2/discovery.hpp"

namespace quarn::ssh {
struct ExecOutput;
}

namespace quarn::pm2 {

struct Pm2Process {
  std::int64_t pm_id = 0;
  std::string name;
  std::string status;
  std::int64_t pid = 0;
  double cpu = 0;
  double memory = 0;
  std::int64_t restarts = 0;
  std::int64_t unstable_restarts = 0;
  std::optional<double> uptime_since;
  std::string mode = "fork";
  std::int64_t instances = 1;
  std::string script;
  std::string cwd;
  std::string node_version;
  std::string out_log;
  std::string err_log;
  bool watch = false;
  std::string version;
};

struct Pm2ListReply {
  std::vector<Pm2Process> apps;
  std::vector<Pm2Process> grouped;
  bool boot_enabled = false;
};

// A JSON number, or a text that reads whole as a decimal float; nothing otherwise.
std::optional<double> json_number(const json::Value* value);
// A JSON text's content, a number's JSON text; empty otherwise.
std::string json_text(const json::Value* value);

std::optional<Pm2Process> pm2_read_process(const json::Value& element);
std::vector<Pm2Process> pm2_group(const std::vector<Pm2Process>& apps);

// The three-line script: jlist, the split marker, the boot unit's state.
std::string pm2_list_script(const Pm2Context& context);
std::expected<Pm2ListReply, std::string> parse_pm2_list(const ssh::ExecOutput& output);

json::Document to_json(const Pm2Process& process);
json::Document to_json(const Pm2ListReply& reply);

}  // namespace quarn::pm2
