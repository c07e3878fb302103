/*
 * Works out how to create a container again from its inspect object and its image's configuration.
 * The outcome is one of three: the image is pinned, the image can only be pulled (with a reason),
 * or there is a full plan of argument words. Settings are walked in one pass that appends words as
 * it goes; the first setting that cannot be reproduced ends the pass, and the words gathered so
 * far are dropped. Many values equal to the image's own defaults are left out, so they come from
 * whatever image the new container is created from. Networks beyond the primary one become
 * separate connect argument lists.
 */
#include "core/modules/docker/recreate.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/modules/docker/engine_json.hpp"

namespace quarn::docker {

namespace {

// The object is static so that references bound to it stay valid after the call returns.
const json::Value& empty_object() {
  static const json::Value empty = json::Value::object();
  return empty;
}

// A missing key, a value that is not an array and an empty array all give an empty list; elements
// that are not strings are skipped.
std::vector<std::string> string_list(const json::Value& parent, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* found = member(parent, key);
  if (found == nullptr || !found->is_array()) return out;
  for (const auto& element : *found)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// A whole number within the signed 64-bit range; anything else counts as absent.
std::optional<std::int64_t> integer_at(const json::Value& parent, std::string_view key) {
  const json::Value* found = member(parent, key);
  if (found == nullptr) return std::nullopt;
  // Unsigned comes first because the library also calls unsigned numbers integers, and reading
  // 9223372036854775808 as signed would turn it negative. Here it counts as absent.
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// Tells whether a value differs from the empty value of its type: null, false, 0, "", [] and {}
// are unset, while -1 and "0" are set.
bool is_set(const json::Value* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_number_float()) return value->get<double>() != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return !value->empty();
  return false;
}

bool is_true(const json::Value& parent, std::string_view key) {
  const json::Value* found = member(parent, key);
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

// True for references with no newer version to fetch: a digest, or a bare image id of 12 to 64
// lower-case hex digits. "nginx:1.25" has other characters and is not pinned. An empty reference
// is grouped here too, as there is nothing to pull.
bool is_pinned_reference(std::string_view image) {
  if (image.empty() || image.starts_with("sha256:") ||
      image.find("@sha256:") != std::string_view::npos)
    return true;
  if (image.size() < 12 || image.size() > 64) return false;
  return std::ranges::all_of(
      image, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The host settings the words below reproduce, and those that make no difference to a new
// container.
constexpr std::array<std::string_view, 43> known_host_keys = {
    "Binds", "LogConfig", "NetworkMode", "PortBindings", "RestartPolicy", "AutoRemove", "CapAdd",
    "CapDrop", "Dns", "DnsOptions", "DnsSearch", "ExtraHosts", "GroupAdd", "Privileged",
    "PublishAllPorts", "ReadonlyRootfs", "SecurityOpt", "ShmSize", "Memory", "NanoCpus",
    "CpuShares", "MemoryReservation", "MemorySwap", "PidsLimit", "Init", "Tmpfs", "Sysctls",
    "Mounts", "Devices", "Ulimits", "PidMode", "IpcMode", "UTSMode", "Runtime", "CpusetCpus",
    "OomScoreAdj", "CgroupnsMode", "VolumeDriver",
    // ignored
    "Isolation", "ConsoleSize", "MaskedPaths", "ReadonlyPaths", "ContainerIDFile"};

// Converts billionths of a CPU into the decimal form the option takes: 1500000000 becomes "1.500".
std::string three_decimals(std::int64_t nanos) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(nanos) / 1e9);
  return buffer;
}

update::PullOnly pull_only(const std::string& image, std::string reason) {
  return update::PullOnly{image, std::move(reason)};
}

// Collects arguments one per element, an option and its value being two. Nothing is quoted, so
// values with spaces are kept exactly as they are.
class Words {
 public:
  void flag(std::string_view f) { words_.emplace_back(f); }
  void option(std::string_view f, std::string value) {
    words_.emplace_back(f);
    words_.push_back(std::move(value));
  }
  // Moves the list out, so it is called once, after the last option.
  std::vector<std::string> take() { return std::move(words_); }

 private:
  std::vector<std::string> words_;
};

}  // namespace

// Arguments that are not objects are read as empty ones. An unusable inspect value therefore has
// no image name and ends as pinned; an unusable image configuration has no defaults, so the
// container's values are written out in full.
UpdatePlan recreate_plan_from_inspect(const json::Value& inspect, const json::Value& image_config) {
  const json::Value& o = inspect.is_object() ? inspect : empty_object();
  const json::Value& image_defaults = image_config.is_object() ? image_config : empty_object();
  const json::Value& c = object_at(o, "Config");
  const json::Value& h = object_at(o, "HostConfig");
  const json::Value& networks = object_at(object_at(o, "NetworkSettings"), "Networks");

  const std::string id = json_text(o, "Id");
  std::string name = json_text(o, "Name");
  const std::size_t name_start = name.find_first_not_of('/');
  // The engine reports names with a leading slash, so "/web" becomes "web". A name of slashes
  // alone becomes empty and is refused at the end.
  name.erase(0, name_start == std::string::npos ? name.size() : name_start);
  const std::string image = json_text(c, "Image");

  // This test comes first, so a pinned image is reported as such even if the container also has
  // settings that could not be reproduced.
  if (is_pinned_reference(image)) return update::Pinned{image};
  if (is_true(h, "AutoRemove")) return pull_only(image, "it was started with --rm");
  // An unlisted setting is harmless while it is unset: a BlkioWeight of 0 passes, one of 300 ends
  // here with its name in the reason. A key added to the list must also get words below, or the
  // new container silently loses it.
  for (const auto& [key, value] : h.items())
    if (std::ranges::find(known_host_keys, key) == known_host_keys.end() && is_set(&value))
      return pull_only(image, "it uses the " + key + " setting");

  Words w;
  RecreatePlan plan;
  w.option("--name", name);

  const json::Value& restart = object_at(h, "RestartPolicy");
  // "no" is what a container gets without the option, so it is not written.
  if (const std::string policy = json_text(restart, "Name"); !policy.empty() && policy != "no") {
    const std::int64_t retries = integer_at(restart, "MaximumRetryCount").value_or(0);
    w.option("--restart", policy == "on-failure" && retries > 0
                              ? "on-failure:" + std::to_string(retries)
                              : policy);
  }

  std::string mode = json_text(h, "NetworkMode");
  if (mode.starts_with("container:"))
    return pull_only(image, "it shares the network of another container");
  // The attached network that the create words cover; the network loop below puts all others into
  // plan.connects.
  std::optional<std::string> primary;
  // The default network needs no option. "bridge" is taken as primary if attached, otherwise the
  // first key.
  if (mode.empty() || mode == "default") {
    mode.clear();
    if (networks.contains("bridge"))
      primary = "bridge";
    else if (!networks.empty())
      primary = networks.begin().key();
  } else if (networks.contains(mode)) {
    primary = mode;
    w.option("--network", mode);
  } else {
    // The mode may hold a network id, or the start of one, where the attached networks are keyed
    // by name. A match replaces the id with the name; without one the mode is passed on as it
    // stands and no network is primary.
    for (const auto& [key, entry] : networks.items())
      if (entry.is_object() && json_text(entry, "NetworkID").starts_with(mode)) {
        primary = key;
        break;
      }
    if (primary) mode = *primary;
    w.option("--network", mode);
  }

  const std::string hostname = json_text(c, "Hostname");
  // Docker uses the first 12 characters of the id as the default hostname; this is compared below
  // to tell a chosen hostname from a generated one.
  const std::string short_id = id.substr(0, 12);

  for (const auto& [key, value] : networks.items()) {
    const json::Value& entry = value.is_object() ? value : empty_object();
    if (is_set(member(entry, "Links"))) return pull_only(image, "it uses legacy container links");
    if (is_set(member(entry, "DriverOpts")))
      return pull_only(image, "it uses network driver options");
    const json::Value& ipam = object_at(entry, "IPAMConfig");
    if (is_set(member(ipam, "LinkLocalIPs")))
      return pull_only(image, "it uses link-local addresses");
    const std::string addr4 = json_text(ipam, "IPv4Address");
    const std::string addr6 = json_text(ipam, "IPv6Address");
    std::vector<std::string> aliases;
    for (auto& alias : string_list(entry, "Aliases"))
      if (alias != name && alias != hostname && !id.starts_with(alias))
        aliases.push_back(std::move(alias));
    if (primary && key == *primary) {
      if (!addr4.empty()) w.option("--ip", addr4);
      if (!addr6.empty()) w.option("--ip6", addr6);
      for (auto& alias : aliases) w.option("--network-alias", std::move(alias));
    } else {
      // The order matters: options, then the network, then the container. An extra network "back"
      // with alias "db" for container "web" gives "--alias", "db", "back", "web".
      std::vector<std::string> connect;
      if (!addr4.empty()) connect.insert(connect.end(), {"--ip", addr4});
      if (!addr6.empty()) connect.insert(connect.end(), {"--ip6", addr6});
      for (auto& alias : aliases) connect.insert(connect.end(), {"--alias", std::move(alias)});
      connect.push_back(key);
      connect.push_back(name);
      plan.connects.push_back(std::move(connect));
    }
  }

  const json::Value& bindings = object_at(h, "PortBindings");
  for (const auto& [port, list] : bindings.items()) {
    if (!list.is_array()) continue;
    for (const auto& binding : list) {
      if (!binding.is_object()) continue;
      std::string ip = json_text(binding, "HostIp");
      const std::string host_port = json_text(binding, "HostPort");
      if (ip.empty() && host_port.empty())
        w.option("-p", port);
      else if (ip.empty())
        w.option("-p", host_port + ":" + port);
      else {
        if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
        w.option("-p", ip + ":" + host_port + ":" + port);
      }
    }
  }
  if (is_true(h, "PublishAllPorts")) w.flag("-P");
  const json::Value& image_ports = object_at(image_defaults, "ExposedPorts");
  // Ports declared by the image or published above are already exposed, so only the remaining ones
  // need the option.
  for (const auto& [port, unused] : object_at(c, "ExposedPorts").items())
    if (!image_ports.contains(port) && !bindings.contains(port)) w.option("--expose", port);

  // Container paths that already have a mount option. Binds, mount specs and tmpfs entries must be
  // recorded before the loop over the actual mounts, which would otherwise mount the same path
  // twice.
  std::unordered_set<std::string> covered;
  for (auto& bind : string_list(h, "Binds")) {
    if (const std::size_t colon = bind.find(':'); colon != std::string::npos) {
      const std::size_t next = bind.find(':', colon + 1);
      // The path lies between the first and second colon: "data:/var/lib:ro" gives "/var/lib", and
      // without a second colon the rest is taken. It must be copied before bind is moved below.
      covered.insert(
          bind.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
    }
    w.option("-v", std::move(bind));
  }
  const json::Value* actual_mounts = member(o, "Mounts");
  if (actual_mounts != nullptr && !actual_mounts->is_array()) actual_mounts = nullptr;
  if (const json::Value* specs = member(h, "Mounts"); specs != nullptr && specs->is_array()) {
    for (const auto& spec : *specs) {
      if (!spec.is_object()) continue;
      const std::string type = json_text(spec, "Type");
      const std::string target = json_text(spec, "Target");
      std::string source = json_text(spec, "Source");
      // These options have no counterpart in the words built here, so a mount that sets one cannot
      // be reproduced.
      for (std::string_view option : {"BindOptions", "VolumeOptions", "TmpfsOptions",
                                      "ImageOptions", "ClusterOptions", "Consistency"})
        if (is_set(member(spec, option)))
          return pull_only(image, "a mount uses " + std::string(option));
      // A volume spec without a source got a generated name. It is looked up by destination among
      // the actual mounts, so that the new container gets the same data and not a fresh volume.
      if (type == "volume" && source.empty() && actual_mounts != nullptr)
        for (const auto& m : *actual_mounts)
          if (m.is_object() && json_text(m, "Destination") == target) {
            source = json_text(m, "Name");
            break;
          }
      // The --mount value is a comma-separated list in which quotes have meaning, so either
      // character inside a field would change how it is split.
      auto awkward = [](const std::string& s) {
        return s.find_first_of(",\"") != std::string::npos;
      };
      if (awkward(type) || awkward(source) || awkward(target))
        return pull_only(image, "a mount path contains a comma or a quote");
      std::string value = "type=" + type;
      if (!source.empty()) value += ",source=" + source;
      value += ",target=" + target;
      if (is_true(spec, "ReadOnly")) value += ",readonly";
      w.option("--mount", std::move(value));
      covered.insert(target);
    }
  }
  for (const auto& [path, options] : object_at(h, "Tmpfs").items()) {
    const std::string o_text = json_text(&options);
    w.option("--tmpfs", o_text.empty() ? path : path + ":" + o_text);
    covered.insert(path);
  }
  // Picks up volumes that no setting above mentions, such as those the image declares. Naming them
  // keeps their data: volume "abc" on "/data" with RW false gives "abc:/data:ro".
  if (actual_mounts != nullptr)
    for (const auto& m : *actual_mounts) {
      if (!m.is_object() || json_text(m, "Type") != "volume") continue;
      const std::string dest = json_text(m, "Destination");
      const std::string volume = json_text(m, "Name");
      if (covered.contains(dest) || volume.empty()) continue;
      const json::Value* rw = member(m, "RW");
      const bool read_only = rw != nullptr && rw->is_boolean() && !rw->get<bool>();
      w.option("-v", volume + ":" + dest + (read_only ? ":ro" : ""));
    }
  if (const std::string driver = json_text(h, "VolumeDriver"); !driver.empty())
    w.option("--volume-driver", driver);

  const std::vector<std::string> image_env_list = string_list(image_defaults, "Env");
  const std::unordered_set<std::string> image_env(image_env_list.begin(), image_env_list.end());
  // The whole "NAME=value" text is compared: with TZ=UTC in the image, a container's TZ=UTC is
  // left out and TZ=CET is written.
  for (auto& variable : string_list(c, "Env"))
    if (!image_env.contains(variable)) w.option("-e", std::move(variable));
  const json::Value& image_labels = object_at(image_defaults, "Labels");
  for (const auto& [key, value] : object_at(c, "Labels").items()) {
    auto found = image_labels.find(key);
    // A label is left out only if both key and value match the image's; an overridden value is
    // written.
    if (found != image_labels.end() && *found == value) continue;
    w.option("--label", key + "=" + json_text(&value));
  }

  // A generated hostname must not be carried over, as it belongs to the old id. With host
  // networking the hostname is left to the engine.
  if (!hostname.empty() && hostname != short_id && mode != "host") w.option("--hostname", hostname);
  if (const std::string d = json_text(c, "Domainname"); !d.empty()) w.option("--domainname", d);
  if (const std::string mac = json_text(c, "MacAddress"); !mac.empty())
    w.option("--mac-address", mac);
  for (const auto& [key, flag] :
       {std::pair{"User", "--user"}, {"WorkingDir", "-w"}, {"StopSignal", "--stop-signal"}}) {
    const std::string value = json_text(c, key);
    if (!value.empty() && value != json_text(image_defaults, key)) w.option(flag, value);
  }
  if (is_true(c, "Tty")) w.flag("-t");
  if (is_true(c, "OpenStdin")) w.flag("-i");
  // A timeout of 0 is written as well, since it differs from having none set; only an absent or
  // unreadable one is skipped.
  if (auto timeout = integer_at(c, "StopTimeout"))
    w.option("--stop-timeout", std::to_string(*timeout));
  if (const json::Value* check = member(c, "Healthcheck"); is_set(check)) {
    const json::Value* own = member(image_defaults, "Healthcheck");
    // A check identical to the image's is inherited and needs no words; a different one is not
    // translated and ends the pass.
    if (own == nullptr || *own != *check) return pull_only(image, "it has a custom health check");
  }

  const json::Value& log = object_at(h, "LogConfig");
  if (const std::string driver = json_text(log, "Type"); !driver.empty()) {
    w.option("--log-driver", driver);
    for (const auto& [key, value] : object_at(log, "Config").items())
      w.option("--log-opt", key + "=" + json_text(&value));
  }
  for (const auto& [key, flag] : {std::pair{"Privileged", "--privileged"},
                                  {"ReadonlyRootfs", "--read-only"},
                                  {"Init", "--init"}})
    if (is_true(h, key)) w.flag(flag);
  // These settings are lists, and each element gets its own option, in the original order.
  for (const auto& [key, flag] : {std::pair{"CapAdd", "--cap-add"},
                                  {"CapDrop", "--cap-drop"},
                                  {"Dns", "--dns"},
                                  {"DnsOptions", "--dns-option"},
                                  {"DnsSearch", "--dns-search"},
                                  {"ExtraHosts", "--add-host"},
                                  {"GroupAdd", "--group-add"},
                                  {"SecurityOpt", "--security-opt"}})
    for (auto& element : string_list(h, key)) w.option(flag, std::move(element));
  for (const auto& [key, value] : object_at(h, "Sysctls").items())
    w.option("--sysctl", key + "=" + json_text(&value));
  if (const json::Value* limits = member(h, "Ulimits"); limits != nullptr && limits->is_array())
    for (const auto& limit : *limits)
      if (limit.is_object())
        w.option("--ulimit", json_text(limit, "Name") + "=" +
                                 std::to_string(integer_at(limit, "Soft").value_or(0)) + ":" +
                                 std::to_string(integer_at(limit, "Hard").value_or(0)));
  if (const json::Value* devices = member(h, "Devices"); devices != nullptr && devices->is_array())
    for (const auto& device : *devices) {
      if (!device.is_object()) continue;
      // Builds host path, container path and optional permissions, for example
      // "/dev/fuse:/dev/fuse:rwm".
      std::string value =
          json_text(device, "PathOnHost") + ":" + json_text(device, "PathInContainer");
      if (const std::string permissions = json_text(device, "CgroupPermissions");
          !permissions.empty())
        value += ":" + permissions;
      w.option("--device", std::move(value));
    }

  const std::int64_t shm = integer_at(h, "ShmSize").value_or(0);
  // 67108864 bytes are 64 MiB, Docker's default size, so only another size is written.
  if (shm > 0 && shm != 67108864) w.option("--shm-size", std::to_string(shm));
  const std::int64_t memory = integer_at(h, "Memory").value_or(0);
  if (memory > 0) w.option("--memory", std::to_string(memory));
  if (const std::int64_t r = integer_at(h, "MemoryReservation").value_or(0); r > 0)
    w.option("--memory-reservation", std::to_string(r));
  // Tested against 0 and not for being positive, because -1 means unlimited swap and must be kept.
  // The engine accepts a swap limit only together with a memory limit.
  if (const std::int64_t swap = integer_at(h, "MemorySwap").value_or(0); swap != 0 && memory > 0)
    w.option("--memory-swap", std::to_string(swap));
  if (const std::int64_t cpus = integer_at(h, "NanoCpus").value_or(0); cpus > 0)
    w.option("--cpus", three_decimals(cpus));
  if (const std::int64_t shares = integer_at(h, "CpuShares").value_or(0); shares > 0)
    w.option("--cpu-shares", std::to_string(shares));
  if (const std::string set = json_text(h, "CpusetCpus"); !set.empty())
    w.option("--cpuset-cpus", set);
  // Zero and negative values mean no limit, which is also the result of leaving the option out.
  if (const std::int64_t pids = integer_at(h, "PidsLimit").value_or(0); pids > 0)
    w.option("--pids-limit", std::to_string(pids));
  // Negative scores are valid, so only 0 is skipped.
  if (const std::int64_t oom = integer_at(h, "OomScoreAdj").value_or(0); oom != 0)
    w.option("--oom-score-adj", std::to_string(oom));
  for (const auto& [key, flag] : {std::pair{"PidMode", "--pid"},
                                  {"IpcMode", "--ipc"},
                                  {"UTSMode", "--uts"},
                                  {"CgroupnsMode", "--cgroupns"}}) {
    const std::string value = json_text(h, key);
    if (value.empty()) continue;
    // Such a value ties the container to one particular other container. Ending this late costs
    // nothing, as the plan has not been handed out.
    if (value.starts_with("container:"))
      return pull_only(image, "it shares a namespace with another container");
    w.option(flag, value);
  }
  // "runc" is Docker's usual default runtime and needs no option.
  if (const std::string runtime = json_text(h, "Runtime"); !runtime.empty() && runtime != "runc")
    w.option("--runtime", runtime);

  const std::vector<std::string> entrypoint = string_list(c, "Entrypoint");
  const std::vector<std::string> cmd = string_list(c, "Cmd");
  std::vector<std::string> command_words;
  // The option takes a single word, so the rest of the entrypoint goes in front of the command:
  // entrypoint "/bin/sh", "-c" with command "run" gives --entrypoint /bin/sh and, after the image,
  // "-c", "run". The command is written even if it equals the image's, because overriding the
  // entrypoint discards the image's command. An empty entrypoint is passed as "", which clears the
  // image's.
  if (entrypoint != string_list(image_defaults, "Entrypoint")) {
    w.option("--entrypoint", entrypoint.empty() ? std::string() : entrypoint.front());
    if (!entrypoint.empty()) command_words.assign(entrypoint.begin() + 1, entrypoint.end());
    command_words.insert(command_words.end(), cmd.begin(), cmd.end());
  } else if (cmd != string_list(image_defaults, "Cmd")) {
    command_words = cmd;
  }

  // The words and connect lists built above already contain the name, so this check must stay
  // ahead of handing out the plan.
  if (name.empty()) return pull_only(image, "its name could not be read");
  // Options come first, then the image, then the command: Docker reads everything after the image
  // as the command, so an option placed later would be passed to the container.
  plan.create_words = w.take();
  plan.create_words.push_back(image);
  plan.create_words.insert(plan.create_words.end(), command_words.begin(), command_words.end());
  plan.name = name;
  plan.image = image;
  return update::Recreate{std::move(plan)};
}

}  // namespace quarn::docker
