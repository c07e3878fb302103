#pragma once
// The run form: its fields, their checks and the run command line built from them.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct RunPort {
  std::string host, container, proto;
};
struct RunEnv {
  std::string key, value;
};
struct RunVolume {
  std::string source, target;
  bool read_only = false;
};
struct RunSpec {
  std::string image, name;
  std::vector<RunPort> ports;
  std::vector<RunEnv> env;
  std::vector<RunVolume> volumes;
  std::string restart, command;
};

// Every key may be missing (empty text, empty list, false); a present key of the wrong type is
// refused with the reader's message.
std::expected<RunSpec, std::string> run_spec_from_json(const json::Document& value);

struct RunPlan {
  std::string image;         // trimmed
  std::string title;         // "Run " and the name, else the image
  std::string command_line;  // "docker run -d ..." with every argument quoted
};

// The first failing check's sentence, or the plan; nothing touches the server.
std::expected<RunPlan, std::string> plan_run(const RunSpec& spec);

// "docker image inspect 'image' >/dev/null 2>&1".
std::string image_present_command(std::string_view image);

// Pull, then run: the task script for an image the server does not have yet.
std::string pull_and_run_script(const RunPlan& plan);

}  // namespace quarn::docker
