/*
 * Builds the shell scripts that control a database service under systemd or OpenRC and interprets
 * what they print; it runs nothing itself. The scripts mix the tools' own words with marker lines
 * starting with QUARN_, which read_marker_value looks up and output_without_markers removes.
 * service_action_reached judges an action by its exit code and markers together. When it fails,
 * service_failure_text joins a timeout sentence, the script's words and the reasons
 * engine_log_reason finds in the log.
 */
#include "core/modules/databases/service.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/json/fields.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::databases {

namespace {

using text::fill;
using text::shell_single_quote;

// The order must follow EngineServiceAction, because decoding casts the index found here to the
// enum and the scripts index back by it. The words are also the verbs passed to systemctl and
// rc-service, so they cannot be reworded for display.
constexpr std::array<std::string_view, 5> words{"start", "stop", "restart", "enable", "disable"};

}  // namespace

std::expected<EngineServiceAction, std::string> decode_service_action(const json::Document& value) {
  auto index = json::decode_variant(value, words, "EngineServiceAction");
  if (!index) return std::unexpected(index.error());
  return static_cast<EngineServiceAction>(*index);
}

std::string_view service_action_label(EngineServiceAction action) {
  constexpr std::array<std::string_view, 5> labels{"Start", "Stop", "Restart", "Enable", "Disable"};
  return labels[static_cast<std::size_t>(action)];
}

std::string_view service_action_past(EngineServiceAction action) {
  constexpr std::array<std::string_view, 5> past{"started", "stopped", "restarted", "enabled on boot",
                                                 "disabled on boot"};
  return past[static_cast<std::size_t>(action)];
}

std::string engine_service_script(EngineServiceAction action, std::string_view unit,
                                  std::string_view boot_unit, std::string_view init) {
  const std::string u = shell_single_quote(unit);
  // The unit enabled at boot can have another name than the one that runs; an empty boot unit
  // means they are the same.
  const std::string b = shell_single_quote(boot_unit.empty() ? unit : boot_unit);
  const std::string_view word = words[static_cast<std::size_t>(action)];
  const bool boot = action == EngineServiceAction::enable || action == EngineServiceAction::disable;
  // Only "openrc" selects this branch; other values, an empty one included, get the systemctl
  // script.
  if (init == "openrc") {
    std::string command;
    // OpenRC handles boot entries with a separate tool, so enable and disable become add and del
    // on the default runlevel instead of an rc-service verb.
    if (action == EngineServiceAction::enable) command = fill("rc-update add {} default", b);
    else if (action == EngineServiceAction::disable) command = fill("rc-update del {} default", b);
    else command = fill("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} {}", u, word);
    // The exit code is saved at once because the status checks that follow overwrite $?. The
    // script ends with the saved code, so the caller sees the result of the action and not of the
    // last check.
    return fill(
        "{} 2>&1; rc=$?; if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} status >/dev/null 2>&1; then echo QUARN_ACTIVE=active; else "
        "echo QUARN_ACTIVE=inactive; fi; if rc-update show default 2>/dev/null | grep -qw {}; then echo "
        "QUARN_ENABLED=enabled; else echo QUARN_ENABLED=disabled; fi; exit $rc",
        command, u, b);
  }
  // The boot unit is used for enable, disable and the is-enabled query, the running unit for the
  // rest. The markers are printed even if the action failed, and the last 8 journal lines are
  // added only then.
  return fill(
      "systemctl {} {} 2>&1; rc=$?; printf '%s\\n' \"QUARN_ACTIVE=$(systemctl is-active {} 2>/dev/null)\"; printf '%s\\n' "
      "\"QUARN_ENABLED=$(systemctl is-enabled {} 2>/dev/null)\"; if [ $rc -ne 0 ]; then journalctl -u {} "
      "-n 8 --no-pager -o cat 2>/dev/null; fi; exit $rc",
      word, boot ? b : u, u, b, u);
}

std::string engine_restart_command(std::string_view unit, std::string_view init) {
  // The exit status is that of the restart itself, so the command can be chained after another
  // with &&, as the Redis restore does.
  return fill(init == "openrc" ? "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} restart 2>&1" : "systemctl restart {} 2>&1",
              shell_single_quote(unit));
}

std::string engine_state_check_script(std::string_view unit, std::string_view init) {
  const std::string u = shell_single_quote(unit);
  if (init == "openrc")
    return fill(
        "if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} status >/dev/null 2>&1; then echo QUARN_ACTIVE=active; else echo "
        "QUARN_ACTIVE=inactive; fi",
        u);
  // The journal is added only for a unit that is not active. The OpenRC form above prints the
  // marker alone.
  return fill(
      "printf '%s\\n' \"QUARN_ACTIVE=$(systemctl is-active {} 2>/dev/null)\"; if ! systemctl is-active --quiet {}; "
      "then journalctl -u {} -n 12 --no-pager -o cat 2>/dev/null; fi",
      u, u, u);
}

std::string read_marker_value(std::string_view output, std::string_view key) {
  // The "=" belongs to the prefix so that a longer key with the same beginning does not match. The
  // first matching line wins, and an empty result can mean either a missing marker or one without
  // a value.
  const std::string prefix = std::string(key) + "=";
  for (auto line : lines_of(output))
    if (line.starts_with(prefix)) return std::string(trim_space(line.substr(prefix.size())));
  return {};
}

std::string output_without_markers(std::string_view output) {
  std::string out;
  bool first = true;
  for (auto line : lines_of(output)) {
    if (line.starts_with("QUARN_")) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return std::string(trim_space(out));
}

std::string tail_chars(std::string_view text, std::size_t n) {
  // The length is compared in characters, not bytes, so text with multi-byte letters is not cut
  // too early.
  const std::u32string points = text::code_points(text);
  if (points.size() <= n) return std::string(text);
  // Walk back n code points from the end of the UTF-8 text.
  std::size_t at = text.size(), count = 0;
  while (at > 0 && count < n) {
    --at;
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" (61 C3 A9 62)
    // and n = 2, b counts one, A9 is passed over and C3 counts two, so the cut falls before é and
    // gives "éb".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++count;
  }
  return std::string(text.substr(at));
}

bool service_action_reached(EngineServiceAction action, std::string_view output, int exit_code) {
  if (exit_code != 0) return false;
  const bool active = read_marker_value(output, "QUARN_ACTIVE") == "active";
  // A prefix test, so that systemd's "enabled-runtime" counts as enabled too.
  const bool enabled = read_marker_value(output, "QUARN_ENABLED").starts_with("enabled");
  switch (action) {
    case EngineServiceAction::start:
    case EngineServiceAction::restart: return active;
    // The marker must be present: output cut off before it would otherwise read as stopped. Values
    // such as "failed" or "inactive" both count as stopped, and disable below follows the same
    // rule.
    case EngineServiceAction::stop: return !active && output.find("QUARN_ACTIVE=") != std::string_view::npos;
    case EngineServiceAction::enable: return enabled;
    case EngineServiceAction::disable:
      return !enabled && output.find("QUARN_ENABLED=") != std::string_view::npos;
  }
  return false;
}

std::string engine_log_tail_script(std::string_view log_file) {
  const std::string f = shell_single_quote(log_file);
  // At most 40 lines and, after that, 16384 bytes, so the first line may be cut in the middle. A
  // missing file gives no output and exit 0, and -- keeps a name starting with a dash from being
  // taken as an option.
  return fill("if [ -f {} ]; then tail -n 40 -- {} 2>/dev/null | tail -c 16384; fi", f, f);
}

namespace {

// A line of outside text as one line of a message: control characters as blanks, at most n
// characters.
std::string message_line(std::string_view line, std::size_t n) {
  std::string out(trim_space(line));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  const std::u32string points = text::code_points(out);
  if (points.size() <= n) return out;
  std::size_t at = 0, count = 0;
  while (at < out.size() && count < n) {
    // Steps over a lead byte and then its continuation bytes, so the cut falls between characters.
    // The ellipsis comes on top of n.
    ++at;
    while (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return out.substr(0, at) + "…";
}

// "592:M 28 Dec 2026 13:36:04.072 # Error trying to save the DB, can't exit.": the message of a
// warning line, or none for the other levels and for lines of another form.
std::optional<std::string_view> redis_warning(std::string_view line) {
  std::size_t at = 0;
  // Skips five blank-separated fields: in the example above "592:M", "28", "Dec", "2026" and
  // "13:36:04.072", which leaves at on the "#". The first field must contain a colon, which drops
  // most lines that are not in the log's usual form.
  for (int field = 0; field < 5; ++field) {
    const std::size_t blank = line.find(' ', at);
    if (blank == std::string_view::npos) return std::nullopt;
    if (field == 0 && line.substr(at, blank - at).find(':') == std::string_view::npos) return std::nullopt;
    at = blank + 1;
  }
  // Redis marks warnings with "#"; the other level marks end here.
  if (!line.substr(at).starts_with("# ")) return std::nullopt;
  return line.substr(at + 2);
}

}  // namespace

std::vector<std::string> engine_log_reason(DbServerEngine engine, std::string_view log_tail) {
  constexpr std::size_t most = 4;
  std::vector<std::string> picked;
  const auto lines = lines_of(log_tail);
  // From the end back: a failing stop repeats the same warnings once a second.
  for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < most; ++it) {
    std::string_view line = *it;
    if (engine == DbServerEngine::redis) {
      auto warning = redis_warning(line);
      if (!warning) continue;
      line = *warning;
    }
    std::string kept = message_line(line, 300);
    // Compared after cleaning and shortening, so lines that differ only beyond 300 characters are
    // kept once. A log of A, B, A, B picks B, then A, and skips the older pair.
    if (kept.empty() || std::find(picked.begin(), picked.end(), kept) != picked.end()) continue;
    picked.push_back(std::move(kept));
  }
  // The lines were gathered newest first, so they are turned round to read in the order of the
  // log.
  std::reverse(picked.begin(), picked.end());
  return picked;
}

std::string service_failure_text(DbServerEngine engine, EngineServiceAction action,
                                 const ServiceFailure& failure) {
  std::vector<std::string> parts;
  // Keeps the end of the output, where a script's final error usually stands.
  std::string said = tail_chars(failure.script_words, 600);
  if (failure.timed_out) {
    const std::string_view label = engine_label(engine);
    switch (action) {
      case EngineServiceAction::start:
      case EngineServiceAction::stop:
      case EngineServiceAction::restart:
        parts.push_back(fill("{} did not {} within {} s.", label, words[static_cast<std::size_t>(action)],
                             failure.limit_seconds));
        break;
      case EngineServiceAction::enable:
      case EngineServiceAction::disable:
        // The past form fits this sentence, as in "was not enabled on boot within 30 s.", while
        // the branch above needs the plain verb, as in "did not stop within 30 s."
        parts.push_back(fill("{} was not {} within {} s.", label, service_action_past(action),
                             failure.limit_seconds));
        break;
    }
    // An init script cut off while it waits has printed its header ("Stopping redis-server:"),
    // which says nothing the first sentence does not.
    if (said.find('\n') == std::string::npos && said.ends_with(':')) said.clear();
  }
  if (!said.empty()) parts.push_back(std::move(said));
  const auto reason = engine_log_reason(engine, failure.log_tail);
  if (!reason.empty())
    parts.push_back(fill("From its log {}:\n{}", failure.log_file, text::join(reason, "\n")));
  // Reached when there was no timeout, the script said nothing and the log gave no reason, so the
  // message is not left empty.
  if (parts.empty()) return "The service did not reach the expected state.";
  return text::join(parts, "\n");
}

WatchReading read_watch(std::string_view output) {
  const std::string value = read_marker_value(output, "QUARN_ACTIVE");
  if (value == "active") return WatchReading::active;
  if (value == "failed" || value == "inactive") return WatchReading::stopped;
  // Covers states on the way such as "activating" as well as a missing marker, so neither is taken
  // for a stopped service.
  return WatchReading::undecided;
}

}  // namespace quarn::databases
