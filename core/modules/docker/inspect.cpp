/*
 * Turns the output of one inspect run into a flat record, and that record into JSON, and builds
 * the command lines for inspecting a container and reading its logs. The reader moves the first
 * array element into the record's raw field and fills the other fields from there, so the record
 * owns everything it describes. Fields with an unexpected JSON type are skipped or fall back to a
 * default; only an unusable top level makes the read fail. The JSON form carries the flat fields
 * and the untouched object side by side.
 */
#include "core/modules/docker/inspect.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

// The retry count is added only to "on-failure" and only from 1 up: a count of 3 gives
// "on-failure:3", a count of 0 gives plain "on-failure". A policy without a name reads as "no".
std::string restart_policy(const json::Value& policy) {
  const std::string name = json_text(policy, "Name");
  const json::Value* count = member(policy, "MaximumRetryCount");
  std::int64_t n = 0;
  // Unsigned is tested first because the library also reports unsigned numbers as integers. Such a
  // count is reduced to 0 or 1, enough for the test below and free of signed overflow; the text
  // itself comes from dump().
  if (count != nullptr && count->is_number_unsigned())
    n = count->get<std::uint64_t>() > 0 ? 1 : 0;
  else if (count != nullptr && count->is_number_integer())
    n = count->get<std::int64_t>();
  // Here count cannot be null, since n only leaves 0 when a number was found.
  if (name == "on-failure" && n >= 1) return "on-failure:" + count->dump();
  if (name.empty()) return "no";
  return name;
}

std::string binding_text(const json::Value& binding) {
  const std::string ip = json_text(binding, "HostIp");
  const std::string port = json_text(binding, "HostPort");
  if (ip.empty()) return port;
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + port;
  return ip + ":" + port;
}

}  // namespace

std::string inspect_command_line(std::string_view container) {
  // The "--" ends the options, so a name beginning with a dash is still read as a container.
  return "docker inspect -- " + text::shell_single_quote(container);
}

std::optional<ContainerInspect> read_container_inspect(std::string_view output) {
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // next check turns into an empty result.
  json::Value array = json::Value::parse(text::trim_unicode(output), nullptr, false);
  if (array.is_discarded() || !array.is_array() || array.empty() || !array[0].is_object())
    return std::nullopt;
  ContainerInspect r;
  r.raw = std::move(array[0]);
  // Read from r.raw from here on, because array[0] has been moved from. The references below point
  // into r.raw, so it must not change while they are in use.
  const json::Value& o = r.raw;
  const json::Value& config = object_at(o, "Config");
  const json::Value& host_config = object_at(o, "HostConfig");
  const json::Value& state = object_at(o, "State");
  const json::Value& network_settings = object_at(o, "NetworkSettings");

  r.image = json_text(config, "Image");
  r.image_id = json_text(o, "Image");
  std::vector<std::string> words{json_text(o, "Path")};
  if (const json::Value* args = member(o, "Args"); args != nullptr && args->is_array())
    for (const auto& a : *args)
      if (a.is_string()) words.push_back(a.get<std::string>());
  // The words are joined for display, without quoting: "sh", "-c", "a b" become "sh -c a b". Empty
  // words are dropped and leave no double space.
  for (const auto& w : words) {
    if (w.empty()) continue;
    if (!r.command.empty()) r.command += ' ';
    r.command += w;
  }
  r.created = json_text(o, "Created");
  r.started_at = json_text(state, "StartedAt");
  r.restart_policy = restart_policy(object_at(host_config, "RestartPolicy"));
  r.state = json_text(state, "Status");
  r.exit_code = json_text(state, "ExitCode");
  if (const json::Value* env = member(config, "Env"); env != nullptr && env->is_array())
    for (const auto& e : *env)
      if (e.is_string()) r.env.push_back(e.get<std::string>());
  if (const json::Value* mounts = member(o, "Mounts"); mounts != nullptr && mounts->is_array()) {
    for (const auto& m : *mounts) {
      if (!m.is_object()) continue;
      InspectMount mount;
      mount.kind = json_text(m, "Type");
      const std::string name = json_text(m, "Name");
      // A named volume is shown by its name; other mounts, and volumes without a name, show their
      // source path.
      mount.source = mount.kind == "volume" && !name.empty() ? name : json_text(m, "Source");
      mount.destination = json_text(m, "Destination");
      const json::Value* rw = member(m, "RW");
      // Only an explicit false marks the mount read-only; a missing or non-boolean RW leaves it
      // writable.
      mount.read_only = rw != nullptr && rw->is_boolean() && !rw->get<bool>();
      r.mounts.push_back(std::move(mount));
    }
  }
  const json::Value* ports = member(network_settings, "Ports");
  // With no ports in the network settings, the bindings configured on the host side are shown
  // instead.
  if (ports == nullptr || !ports->is_object() || ports->empty())
    ports = member(host_config, "PortBindings");
  if (ports != nullptr && ports->is_object()) {
    for (const auto& [key, value] : ports->items()) {
      std::vector<std::string> bindings;
      if (value.is_array())
        for (const auto& b : value) {
          if (!b.is_object()) continue;
          std::string text = binding_text(b);
          if (std::find(bindings.begin(), bindings.end(), text) == bindings.end())
            bindings.push_back(std::move(text));
        }
      std::string joined;
      for (const auto& b : bindings) {
        if (!joined.empty()) joined += ", ";
        joined += b;
      }
      // A port whose value is null or an empty array is still listed, with empty text, so exposed
      // but unpublished ports remain visible.
      r.ports.emplace_back(key, std::move(joined));
    }
  }
  if (const json::Value* nets = member(network_settings, "Networks");
      nets != nullptr && nets->is_object())
    for (const auto& [key, value] : nets->items())
      r.networks.emplace_back(key, value.is_object() ? json_text(value, "IPAddress") : "");
  if (const json::Value* labels = member(config, "Labels"); labels != nullptr && labels->is_object())
    for (const auto& [key, value] : labels->items()) r.labels[key] = json_text(&value);
  return r;
}

json::Document to_json(const ContainerInspect& r) {
  json::Document detail = json::Document::object();
  detail["image"] = r.image;
  detail["imageId"] = r.image_id;
  detail["command"] = r.command;
  detail["created"] = r.created;
  detail["startedAt"] = r.started_at;
  detail["restartPolicy"] = r.restart_policy;
  detail["state"] = r.state;
  detail["exitCode"] = r.exit_code;
  detail["env"] = r.env;
  json::Document mounts = json::Document::array();
  for (const auto& m : r.mounts) {
    json::Document mount = json::Document::object();
    mount["kind"] = m.kind;
    mount["source"] = m.source;
    mount["destination"] = m.destination;
    mount["readOnly"] = m.read_only;
    mounts.push_back(std::move(mount));
  }
  detail["mounts"] = std::move(mounts);
  // Pairs become two-element arrays instead of object members, which keeps the list order.
  auto pairs = [](const std::vector<std::pair<std::string, std::string>>& list) {
    json::Document out = json::Document::array();
    for (const auto& [a, b] : list) out.push_back(json::Document::array({a, b}));
    return out;
  };
  detail["ports"] = pairs(r.ports);
  detail["networks"] = pairs(r.networks);
  json::Document labels = json::Document::object();
  for (const auto& [k, v] : r.labels) labels[k] = v;
  detail["labels"] = std::move(labels);
  json::Document out = json::Document::object();
  out["detail"] = std::move(detail);
  out["raw"] = json::write(r.raw, json::Layout::Pretty);
  return out;
}

std::string logs_command_line(std::string_view container, std::uint32_t lines, bool follow,
                              bool timestamps) {
  // With a count of 0 and follow set, only lines written from then on appear.
  std::string line = "docker logs --tail " + std::to_string(lines);
  if (follow) line += " -f";
  if (timestamps) line += " -t";
  line += " -- ";
  line += text::shell_single_quote(container);
  // The engine replays the container's standard error on its own standard error; merging the two
  // puts both kinds of log line into one output.
  line += " 2>&1";
  return line;
}

}  // namespace quarn::docker
