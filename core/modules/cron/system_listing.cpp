/*
 * Turns the output of one shell script into a picture of the machine's scheduled work. The script
 * prints a line-based listing with @@ markers; the parser first gathers crontab files, folder
 * words, scripts, the anacron table and timers, and then works out what runs each periodic folder.
 * That second step needs the complete set of crontab files, so it can't move into the line loop.
 * Script and parser share the markers, their word order and the timers coming last, so a change to
 * one needs the same in the other.
 */
#include "core/modules/cron/system_listing.hpp"

#include <algorithm>
#include <map>

#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

// The views point into `text`, which must outlive them. A line break at the end gives no extra
// empty line, while empty lines in between are kept, as the timer blocks need them: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// At most four tokens cut at spaces: the fourth is the rest of the line.
std::vector<std::string_view> four_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty() && out.size() < 3) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) break;
    size_t end = line.find(' ');
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
    // Takes off a single space, so a path in the fourth token keeps the spaces of its own:
    // "@@SCRIPT daily x /etc/cron.daily/my job" ends with "/etc/cron.daily/my job".
    if (!line.empty()) line.remove_prefix(1);
  }
  if (!line.empty() && out.size() == 3) out.push_back(line);
  return out;
}

std::vector<std::string_view> blank_fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// One character outside the set is enough: "backup.sh" is ignored for its dot, "backup-db" is not.
// An empty name counts as not ignored, as all_of holds for no characters.
bool ignored_by_run_parts(std::string_view name) {
  return !std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Takes the text between "{" and the next ";". systemctl writes a trigger as "{ OnCalendar=*-*-*
// 06:00:00 ; next_elapse=… }", which gives "OnCalendar=*-*-* 06:00:00"; several pieces are joined
// with ", ".
std::string schedule_piece_list(const std::vector<std::string>& values) {
  std::vector<std::string> pieces;
  for (const auto& value : values) {
    size_t at = 0;
    while ((at = value.find('{', at)) != std::string::npos) {
      size_t end = value.find(';', at + 1);
      std::string_view piece =
          std::string_view(value).substr(at + 1, end == std::string::npos ? std::string::npos
                                                                           : end - at - 1);
      std::string trimmed(text::trim_unicode(piece));
      if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
      at = end == std::string::npos ? value.size() : end + 1;
    }
  }
  std::string out;
  for (const auto& piece : pieces) out += (out.empty() ? "" : ", ") + piece;
  return out;
}

// The properties of one timer while its lines are being read. Triggers have lists of their own, as
// a timer can have several, while `values` holds one text per key.
struct TimerBlock {
  std::map<std::string, std::string> values;
  std::vector<std::string> calendar;
  std::vector<std::string> monotonic;
};

std::optional<SystemTimer> timer_from_block(const TimerBlock& block) {
  auto get = [&](const char* key) {
    auto found = block.values.find(key);
    return found == block.values.end() ? std::string() : found->second;
  };
  SystemTimer timer;
  timer.unit = get("Id");
  // Also drops the empty block that an extra blank line or the end of the output closes, so it
  // makes no nameless timer.
  if (!timer.unit.ends_with(".timer")) return std::nullopt;
  timer.description = get("Description");
  timer.activates = get("Unit");
  timer.active = get("ActiveState");
  timer.enabled = get("UnitFileState");
  timer.next = get("NextElapseUSecRealtime");
  timer.last = get("LastTriggerUSec");
  std::vector<std::string> triggers = block.calendar;
  triggers.insert(triggers.end(), block.monotonic.begin(), block.monotonic.end());
  timer.schedule = schedule_piece_list(triggers);
  return timer;
}

// The anacron note of the last table line that names the folder.
std::optional<std::string> anacron_note(std::string_view table, std::string_view folder) {
  std::optional<std::string> note;
  for (auto line : split_lines(table)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = blank_fields(line);
    // An anacron job has a period, a delay, a name and a command; settings such as SHELL=/bin/sh
    // have fewer fields and are passed over.
    if (fields.size() < 4 || fields[0].starts_with('#')) continue;
    if (line.find(folder) == std::string_view::npos) continue;
    std::string period;
    if (fields[0].starts_with('@'))
      period = std::string(fields[0].substr(1));
    else if (fields[0] == "1")
      period = "every day";
    else
      period = "every " + std::string(fields[0]) + " days";
    note = "Run by anacron " + period + ", " + std::string(fields[1]) +
           " minutes after anacron starts";
  }
  return note;
}

}  // namespace

// The timers come last because the parser reads everything after @@TIMERS as properties. base64
// may wrap its output, so tr joins it to keep a record on one line. Command substitution cuts line
// breaks at the end, hence the "." added and then taken off for nl. Template units ("@.timer") are
// left out, and systemctl show needs a non-empty list, as without names it would describe the
// manager itself. The final `true` makes the exit status 0.
std::string_view system_cron_listing_script() {
  // A name holding a line break is written in base64 (@@FILE64, @@SCRIPT64): as written, its
  // second line would read as a line of the listing's own. A file's name with a space is too, as
  // its content is the word after the name.
  return R"sh(nl=$(printf '\n.'); nl=${nl%.}; b() { printf '%s' "$1" | base64 | tr -d '\n'; }; [ -d /etc/cron.d ] && echo "@@CROND yes"; for f in /etc/crontab /etc/cron.d/*; do [ -f "$f" ] || continue; case "${f##*/}" in *.dpkg-*|*~|*.rpmsave|*.rpmnew|*.rpmorig|*.bak) continue;; esac; case "$f" in *"$nl"*|*" "*) printf '@@FILE64 %s %s\n' "$(b "$f")" "$(base64 < "$f" | tr -d '\n')";; *) printf '@@FILE %s %s\n' "$f" "$(base64 < "$f" | tr -d '\n')";; esac; done; for d in hourly daily weekly monthly; do [ -d /etc/cron.$d ] && printf '@@DIR %s\n' "$d"; for f in /etc/cron.$d/*; do [ -f "$f" ] || continue; x=$([ -x "$f" ] && echo x || echo -); case "$f" in *"$nl"*) printf '@@SCRIPT64 %s %s %s\n' "$d" "$x" "$(b "$f")";; *) printf '@@SCRIPT %s %s %s\n' "$d" "$x" "$f";; esac; done; done; if [ -x /usr/sbin/anacron ] || [ -x /usr/bin/anacron ]; then printf '@@ANACRON %s\n' "$(base64 < /etc/anacrontab 2>/dev/null | tr -d '\n')"; fi; if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then t=$({ systemctl list-unit-files --type=timer --no-legend --no-pager 2>/dev/null; systemctl list-units --type=timer --all --no-legend --no-pager --plain 2>/dev/null; } | awk '{print $1}' | grep '\.timer$' | grep -v '@\.timer$' | sort -u); echo @@TIMERS; [ -n "$t" ] && systemctl show $t -p Id -p Description -p Unit -p ActiveState -p UnitFileState -p NextElapseUSecRealtime -p LastTriggerUSec -p TimersCalendar -p TimersMonotonic --no-pager 2>/dev/null; fi; true)sh";
}

SystemCronListing parse_system_cron_listing(std::string_view output) {
  SystemCronListing listing;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, PeriodicScript>> scripts;
  std::optional<std::string> anacron;
  bool timer_mode = false;
  TimerBlock block;
  // Adds the block when it names a timer and starts a fresh one, so no property of one timer
  // carries over to the next.
  auto close_block = [&] {
    if (auto timer = timer_from_block(block)) listing.timers.push_back(std::move(*timer));
    block = TimerBlock{};
  };
  for (auto line : split_lines(output)) {
    if (timer_mode) {
      if (line.empty()) {
        close_block();
        continue;
      }
      auto equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key(line.substr(0, equals));
      std::string value(line.substr(equals + 1));
      // One line per trigger: every one of them counts.
      if (key == "TimersCalendar")
        block.calendar.push_back(std::move(value));
      else if (key == "TimersMonotonic")
        block.monotonic.push_back(std::move(value));
      else
        block.values.try_emplace(std::move(key), std::move(value));
      continue;
    }
    auto tokens = four_tokens(line);
    if (tokens.empty()) continue;
    const auto marker = tokens[0];
    if (marker == "@@CROND") {
      listing.cron_d = true;
    } else if (marker == "@@DIR" && tokens.size() >= 2) {
      words.emplace_back(tokens[1]);
    } else if ((marker == "@@FILE" || marker == "@@FILE64") && tokens.size() >= 2) {
      std::string path = marker == "@@FILE" ? std::string(tokens[1]) : listing_base64_text(tokens[1]);
      if (path.empty()) continue;
      // The fourth token is the rest of the line: the content is the third word only.
      std::string_view content = tokens.size() >= 3 ? tokens[2] : std::string_view();
      listing.files.push_back({std::move(path), listing_base64_text(content)});
    } else if ((marker == "@@SCRIPT" || marker == "@@SCRIPT64") && tokens.size() >= 4) {
      PeriodicScript script;
      script.path = marker == "@@SCRIPT" ? std::string(tokens[3]) : listing_base64_text(tokens[3]);
      if (script.path.empty()) continue;
      auto slash = script.path.rfind('/');
      script.name = slash == std::string::npos ? script.path : script.path.substr(slash + 1);
      script.executable = tokens[2] == "x";
      script.ignored_name = ignored_by_run_parts(script.name);
      scripts.emplace_back(std::string(tokens[1]), std::move(script));
    } else if (marker == "@@ANACRON") {
      // An empty table still sets `anacron`: anacron is installed, though no line can name a
      // folder.
      anacron = tokens.size() >= 2 ? listing_base64_text(tokens[1]) : "";
    } else if (marker == "@@TIMERS") {
      timer_mode = true;
    }
  }
  // split_lines gives no empty line for a line break at the end, so the last timer's block can
  // still be open here.
  if (timer_mode) close_block();
  std::ranges::stable_sort(listing.timers, {}, &SystemTimer::unit);

  std::vector<CronJob> system_jobs;
  for (const auto& file : listing.files) {
    auto jobs = crontab_jobs(crontab_parse(file.text, true));
    system_jobs.insert(system_jobs.end(), jobs.begin(), jobs.end());
  }
  for (const auto& word : words) {
    PeriodicFolder folder;
    folder.folder = "/etc/cron." + word;
    // The first enabled job whose command names the folder counts as its runner, in the order of
    // the listing, where /etc/crontab comes before /etc/cron.d.
    const auto runner = std::ranges::find_if(system_jobs, [&](const CronJob& job) {
      return job.enabled && job.command.find(folder.folder) != std::string::npos;
    });
    const bool has_runner = runner != system_jobs.end();
    std::optional<std::string> note;
    // A crontab line such as "test -x /usr/sbin/anacron || run-parts /etc/cron.daily" runs nothing
    // when anacron is installed, so a runner that mentions anacron gives way to anacron's table.
    // With a runner that doesn't mention it, the table is not asked.
    if (anacron && (!has_runner || runner->command.find("anacron") != std::string::npos))
      note = anacron_note(*anacron, folder.folder);
    // When the table doesn't name the folder, the crontab line is used after all. `expression` is
    // set in that case alone.
    if (note) {
      folder.note = *note;
    } else if (has_runner) {
      folder.expression = runner->expression;
      auto schedule = parse_schedule(runner->expression);
      // An expression that parse_schedule can't read is shown as written, and a job without a user
      // counts as root's.
      folder.note = (schedule ? describe_schedule(*schedule) : runner->expression) + " as " +
                    runner->user.value_or("root") + " (from /etc/crontab or /etc/cron.d)";
    } else {
      folder.note =
          "No schedule found in /etc/crontab, /etc/cron.d or anacron: these scripts are not run "
          "automatically";
    }
    for (auto& [period, script] : scripts)
      if (period == word) folder.scripts.push_back(script);
    listing.periodic.push_back(std::move(folder));
  }
  return listing;
}

json::Document periodic_script_to_json(const PeriodicScript& script) {
  json::Document out = json::Document::object();
  out["path"] = script.path;
  out["name"] = script.name;
  out["executable"] = script.executable;
  out["ignoredName"] = script.ignored_name;
  return out;
}

// Times and states stay the text systemctl printed; a property it left out is an empty string, not
// null.
json::Document system_timer_to_json(const SystemTimer& t) {
  json::Document out = json::Document::object();
  out["unit"] = t.unit;
  out["description"] = t.description;
  out["activates"] = t.activates;
  out["active"] = t.active;
  out["enabled"] = t.enabled;
  out["next"] = t.next;
  out["last"] = t.last;
  out["schedule"] = t.schedule;
  return out;
}

}  // namespace quarn::cron
