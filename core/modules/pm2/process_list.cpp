/*
 * Builds the script that lists one owner's PM2 apps and turns its output into records, then JSON.
 * The reply to pm2_list_script goes to parse_pm2_list, which cuts it at the marker, finds the
 * process array, reads its elements with pm2_read_process and folds them by name with pm2_group;
 * to_json renders both lists. Reading is lenient: a missing or mistyped field takes a default, and
 * only an element without a numeric pm_id is dropped. No state is kept between calls.
 */
#include "core/modules/pm2/process_list.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <tuple>

#include "core/modules/quick/frame.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::pm2 {

namespace {

// Takes null and non-objects so that lookups can be chained: when an element has no "pm2_env",
// every field looked up in it is null too and ends in its default. The pointer aims into the
// parsed document and is good only while that lives.
const json::Value* member(const json::Value* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// Casting a double outside the int64 range is undefined, so NaN becomes 0 and values out of range
// are clamped before the cast. The fraction is dropped towards zero: 3.9 gives 3, -3.9 gives -3.
// The fallback is for an absent value only.
std::int64_t whole(std::optional<double> value, std::int64_t fallback) {
  if (!value) return fallback;
  const double v = *value;
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one more than the largest int64, so the comparison
  // must include equality.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

// JSON has no NaN or infinity, yet json_number can yield them, since from_chars reads texts such
// as "nan" and "inf"; they are written as null.
json::Document number_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

std::optional<double> json_number(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::string_view digits = text;
  // from_chars takes a "-" but not a "+".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // With the "+" gone, from_chars would read "+-5" as -5, so a second sign is refused here.
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double out = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), out,
                      std::chars_format::general);
  // The end check refuses a number followed by anything else: "12%" stops at the "%". The error
  // check also covers values beyond the double range, such as "1e999".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::string json_text(const json::Value* value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return {};
}

std::optional<Pm2Process> pm2_read_process(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  const auto id = json_number(member(&element, "pm_id"));
  if (!id) return std::nullopt;
  const json::Value* env = member(&element, "pm2_env");
  const json::Value* monit = member(&element, "monit");
  Pm2Process p;
  p.pm_id = whole(id, 0);
  p.name = json_text(member(&element, "name"));
  if (p.name.empty()) p.name = json_text(member(env, "name"));
  p.status = json_text(member(env, "status"));
  p.pid = whole(json_number(member(&element, "pid")), 0);
  p.cpu = json_number(member(monit, "cpu")).value_or(0);
  p.memory = json_number(member(monit, "memory")).value_or(0);
  p.restarts = whole(json_number(member(env, "restart_time")), 0);
  p.unstable_restarts = whole(json_number(member(env, "unstable_restarts")), 0);
  // Left empty for an app that isn't online, even when PM2 still reports a pm_uptime.
  if (p.status == "online") p.uptime_since = json_number(member(env, "pm_uptime"));
  const json::Value* mode = member(env, "exec_mode");
  // Matched by prefix, so "cluster_mode" becomes "cluster"; any other value, or none, becomes
  // "fork".
  p.mode = mode && mode->is_string() && mode->get_ref<const std::string&>().starts_with("cluster")
               ? "cluster"
               : "fork";
  // A text that isn't a number, such as "max", counts as 1, the same as a missing field.
  p.instances = whole(json_number(member(env, "instances")), 1);
  p.script = json_text(member(env, "pm_exec_path"));
  p.cwd = json_text(member(env, "pm_cwd"));
  p.node_version = json_text(member(env, "node_version"));
  p.out_log = json_text(member(env, "pm_out_log_path"));
  p.err_log = json_text(member(env, "pm_err_log_path"));
  const json::Value* watch = member(env, "watch");
  p.watch = watch && watch->is_boolean() && watch->get<bool>();
  p.version = json_text(member(env, "version"));
  return p;
}

// Groups come out in the order their names first appear: apps a, b, a give the group a with two
// members, then b. The member pointers aim into the caller's vector, which stays unchanged
// meanwhile.
std::vector<Pm2Process> pm2_group(const std::vector<Pm2Process>& apps) {
  std::vector<std::string> names;
  std::vector<std::vector<const Pm2Process*>> members;
  for (const auto& app : apps) {
    size_t i = 0;
    while (i < names.size() && names[i] != app.name) ++i;
    if (i == names.size()) {
      names.push_back(app.name);
      members.emplace_back();
    }
    members[i].push_back(&app);
  }
  std::vector<Pm2Process> out;
  for (const auto& group : members) {
    // The group starts as a copy of its first member, so what isn't recomputed below (pm_id, pid,
    // script, logs, uptime) is that member's. A group of one passes through untouched, its own
    // instances value included.
    Pm2Process g = *group.front();
    if (group.size() > 1) {
      // The copy already holds the first member's figures and the loop adds them again, so they
      // must start from zero: 10 and 15 give a cpu of 25, not 35.
      g.cpu = g.memory = 0;
      g.restarts = 0;
      bool all_online = true, any_errored = false;
      const Pm2Process* first_other = nullptr;
      for (const auto* app : group) {
        g.cpu += app->cpu;
        g.memory += app->memory;
        g.restarts += app->restarts;
        if (app->status != "online") {
          all_online = false;
          if (!first_other) first_other = app;
        }
        any_errored = any_errored || app->status == "errored";
      }
      g.instances = static_cast<std::int64_t>(group.size());
      // One errored member marks the group; otherwise the first member that isn't online gives the
      // status. Online, stopped, errored reads "errored"; online, stopped, launching reads
      // "stopped". first_other is set whenever all_online is false.
      g.status = all_online ? "online" : any_errored ? "errored" : first_other->status;
    }
    out.push_back(std::move(g));
  }
  return out;
}

std::string pm2_list_script(const Pm2Context& context) {
  // jlist ends without a line feed: the marker gets a line of its own.
  return text::fill("{}\nprintf '\\nQUARN_SPLIT\\n'\nsystemctl is-enabled {} 2>/dev/null\n",
                    pm2_command(context, "jlist"),
                    text::shell_single_quote("pm2-" + context.user));
}

std::expected<Pm2ListReply, std::string> parse_pm2_list(const ssh::ExecOutput& output) {
  // The views jlist and boot point into this string, so it must outlive them.
  const std::string out = text::lossy_utf8_text(output.stdout_text);
  std::string_view jlist = out;
  std::string_view boot;
  // Names, arguments and environments may hold the marker too, inside jlist's one JSON line.
  if (auto cut = text::cut_at_last_line(jlist, "QUARN_SPLIT")) std::tie(jlist, boot) = *cut;
  Pm2ListReply reply;
  // Without a marker line boot stays empty, which reads as not enabled.
  reply.boot_enabled = quick::trim(boot) == "enabled";
  std::optional<json::Value> array;
  // Other text may precede the array and hold a "[" itself: in "[PM2] Spawning [{...}]" the first
  // bracket fails to parse and the search moves on to the next.
  for (size_t at = jlist.find('['); at != std::string_view::npos; at = jlist.find('[', at + 1)) {
    // One value from this "["; whatever follows the array is not read.
    std::istringstream stream{std::string(jlist.substr(at))};
    json::Value value;
    try {
      stream >> value;
    } catch (const nlohmann::json::exception&) {
      continue;
    }
    if (value.is_array()) {
      array = std::move(value);
      break;
    }
  }
  if (!array) {
    if (quick::trim(jlist).empty() && output.exit_code == 0) return reply;
    // What jlist printed may hold the apps' environments, secrets among them: only the error
    // output is shown.
    const std::string errors = text::lossy_utf8_text(output.stderr_text);
    const std::string_view error = text::trim_unicode(errors);
    if (error.empty())
      return std::unexpected(text::fill("pm2 jlist didn't return a process list (exit {}).", output.exit_code));
    return std::unexpected("pm2 jlist didn't return a process list: " + std::string(error));
  }
  for (const auto& element : *array)
    if (auto p = pm2_read_process(element)) reply.apps.push_back(std::move(*p));
  reply.grouped = pm2_group(reply.apps);
  return reply;
}

json::Document to_json(const Pm2Process& p) {
  json::Document out = json::Document::object();
  out["pmId"] = p.pm_id;
  out["name"] = p.name;
  out["status"] = p.status;
  out["pid"] = p.pid;
  out["cpu"] = number_json(p.cpu);
  out["memory"] = number_json(p.memory);
  out["restarts"] = p.restarts;
  out["unstableRestarts"] = p.unstable_restarts;
  // Null when the app isn't online, or when its start time was missing or not finite.
  out["uptimeSince"] = p.uptime_since ? number_json(*p.uptime_since) : json::Document(nullptr);
  out["mode"] = p.mode;
  out["instances"] = p.instances;
  out["script"] = p.script;
  out["cwd"] = p.cwd;
  out["nodeVersion"] = p.node_version;
  out["outLog"] = p.out_log;
  out["errLog"] = p.err_log;
  out["watch"] = p.watch;
  out["version"] = p.version;
  return out;
}

json::Document to_json(const Pm2ListReply& reply) {
  json::Document out = json::Document::object();
  out["apps"] = json::Document::array();
  for (const auto& p : reply.apps) out["apps"].push_back(to_json(p));
  out["grouped"] = json::Document::array();
  for (const auto& p : reply.grouped) out["grouped"].push_back(to_json(p));
  out["bootEnabled"] = reply.boot_enabled;
  return out;
}

}  // namespace quarn::pm2
