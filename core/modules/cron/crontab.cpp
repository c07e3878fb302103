/*
 * Splits a crontab into lines and works out what each one is: a job, a switched-off job, an
 * assignment, a label, another comment or something unknown. parse_job_line decides what counts as
 * a job, crontab_job_at adds the disabled marker to that, and the label, environment and listing
 * queries build on these two. Nothing is stored about a line, so answers follow the text as it
 * stands. Indexes count from zero and go stale once a line above is inserted or removed.
 */
#include "core/modules/cron/crontab.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/modules/cron/schedule.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view short_trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Also takes off carriage returns, which short_trim leaves, so lines from a CRLF file are
// classified alike.
std::string_view line_trim(std::string_view text) {
  const auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  return text;
}

// The next token up to a blank; `text` moves past it.
std::string_view take_token(std::string_view& text) {
  // An empty token tells the caller that only blanks were left.
  text = skip_blanks(text);
  size_t end = 0;
  while (end < text.size() && !blank(text[end])) ++end;
  auto token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lowers the case and shrinks runs of blanks to one space, so that a header spaced as "m h  dom
// mon   dow" still matches the text crontab_label_of looks for.
std::string fold(std::string_view text) {
  std::string lower = ascii_lower(text);
  std::string out;
  std::string_view rest = lower;
  while (true) {
    auto token = take_token(rest);
    if (token.empty()) break;
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

}  // namespace

bool is_comment_line(std::string_view line) {
  auto rest = skip_blanks(line);
  return !rest.empty() && rest.front() == '#';
}

bool is_blank_line(std::string_view line) { return line_trim(line).empty(); }

// Tells comments with words from mere decoration such as a row of # or dashes. Letters of other
// scripts count too, through ICU; U+00AA is the first alphabetic character after ASCII.
bool contains_letter(std::string_view text) {
  for (char32_t c : text::code_points(text)) {
    if (c < 0x80) {
      if (ascii_letter(static_cast<char>(c))) return true;
    } else if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) {
      return true;
    }
  }
  return false;
}

// The marker alone isn't enough: if the rest doesn't parse as a job, the line is an ordinary
// comment.
bool is_disabled_job_line(std::string_view line, bool system) {
  return line.size() >= disabled_marker.size() && line.starts_with(disabled_marker) &&
         parse_job_line(line.substr(disabled_marker.size()), system).has_value();
}

Crontab crontab_parse(std::string_view text, bool system) {
  Crontab crontab;
  crontab.system = system;
  size_t start = 0;
  // The loop stops at the end of the text, so a final newline adds no empty line: "a\nb\n" and
  // "a\nb" both give two lines. Carriage returns stay in the lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      crontab.lines.emplace_back(text.substr(start));
      break;
    }
    crontab.lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return crontab;
}

std::optional<JobLine> parse_job_line(std::string_view text, bool system) {
  std::string_view rest = text;
  auto first = take_token(rest);
  if (first.empty() || first.front() == '#') return std::nullopt;
  JobLine job;
  // A word with @ is the whole schedule; otherwise five fields are needed, joined here by single
  // spaces whatever the line's own spacing.
  if (first.front() == '@') {
    job.schedule = std::string(first);
  } else {
    job.schedule = std::string(first);
    for (int i = 0; i < 4; ++i) {
      auto token = take_token(rest);
      if (token.empty()) return std::nullopt;
      job.schedule += ' ';
      job.schedule += token;
    }
  }
  // This check keeps an arbitrary line of six words from passing as a job.
  if (!parse_schedule(job.schedule)) return std::nullopt;
  // The flag changes the meaning of the same text: "0 5 * * * root /bin/x" has the user root and
  // the command /bin/x in a system crontab, but the command "root /bin/x" in a user's own.
  if (system) {
    auto user = take_token(rest);
    if (user.empty()) return std::nullopt;
    job.user = std::string(user);
  }
  rest = skip_blanks(rest);
  while (!rest.empty() && (blank(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  job.command = std::string(rest);
  return job;
}

// The index must be in range, as at() throws otherwise.
std::optional<JobLine> crontab_job_at(const Crontab& crontab, std::size_t index) {
  const std::string& line = crontab.lines.at(index);
  // The marker begins with #, so it has to be looked at before the comment test, which would turn
  // switched-off jobs away.
  if (line.size() >= disabled_marker.size() && line.starts_with(disabled_marker)) {
    if (auto job = parse_job_line(std::string_view(line).substr(disabled_marker.size()),
                                  crontab.system)) {
      job->enabled = false;
      return job;
    }
  }
  if (is_comment_line(line) || is_blank_line(line)) return std::nullopt;
  return parse_job_line(line, crontab.system);
}

// Splits at the first equals sign, so the value may hold more of them. The name needs a letter or
// underscore first, then letters, digits or underscores.
std::optional<std::pair<std::string, std::string>> parse_env_assignment(std::string_view text) {
  auto trimmed = line_trim(text);
  auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  auto name = short_trim(trimmed.substr(0, equals));
  auto value = short_trim(trimmed.substr(equals + 1));
  if (name.empty() || !(ascii_letter(name.front()) || name.front() == '_')) return std::nullopt;
  for (char c : name)
    if (!(ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  // One matching pair of quotes comes off: NAME="a b" gives a b. A lone quote mark stays, as a
  // pair needs two characters.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::pair{std::string(name), std::string(value)};
}

// A label is the comment directly above a job; an empty line between them breaks the tie. The
// caller makes sure that the index is a job, as this isn't checked here.
std::optional<Label> crontab_label_of(const Crontab& crontab, std::size_t index) {
  if (index == 0) return std::nullopt;
  const std::string& above = crontab.lines.at(index - 1);
  if (above.empty() || !is_comment_line(above)) return std::nullopt;
  if (is_disabled_job_line(above, crontab.system)) return std::nullopt;
  auto text = line_trim(above);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  text = short_trim(text);
  if (!contains_letter(text)) return std::nullopt;
  // A job that someone commented out by hand isn't a label, whichever of the two layouts it was
  // written in.
  if (parse_job_line(text, crontab.system) || parse_job_line(text, !crontab.system))
    return std::nullopt;
  // The column header found in many crontabs often stands right above the first job and mustn't
  // become its name.
  const std::string folded = fold(text);
  if (folded.starts_with("m h dom mon dow") ||
      folded.find("command to be executed") != std::string::npos)
    return std::nullopt;
  return Label{index - 1, std::string(text)};
}

bool crontab_is_text_comment(const Crontab& crontab, std::size_t index) {
  const std::string& line = crontab.lines.at(index);
  return !line.empty() && is_comment_line(line) && !is_disabled_job_line(line, crontab.system) &&
         contains_letter(line);
}

// Gives the lines to remove together with a job, in ascending order, which the remove edit relies
// on. If another text comment stands above the label, the label is the end of a longer note that
// may concern more than this job, so only the job's line is given. An index out of range or
// without a job gives none.
std::vector<std::size_t> crontab_job_lines(const Crontab& crontab, std::size_t index) {
  if (index >= crontab.lines.size() || !crontab_job_at(crontab, index)) return {};
  if (auto label = crontab_label_of(crontab, index)) {
    if (label->line == 0 || !crontab_is_text_comment(crontab, label->line - 1))
      return {label->line, index};
  }
  return {index};
}

std::vector<CrontabEnvVar> crontab_env_vars(const Crontab& crontab) {
  std::vector<CrontabEnvVar> vars;
  for (std::size_t i = 0; i < crontab.lines.size(); ++i) {
    const auto& line = crontab.lines[i];
    // The job test comes before parse_env_assignment here and in the other listings, so a job
    // whose command contains an equals sign stays a job.
    if (is_comment_line(line) || is_blank_line(line) || crontab_job_at(crontab, i)) continue;
    if (auto env = parse_env_assignment(line)) vars.push_back({i, env->first, env->second});
  }
  return vars;
}

std::vector<std::size_t> crontab_unknown_lines(const Crontab& crontab) {
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < crontab.lines.size(); ++i) {
    const auto& line = crontab.lines[i];
    if (is_blank_line(line) || is_comment_line(line) || crontab_job_at(crontab, i) ||
        parse_env_assignment(line))
      continue;
    unknown.push_back(i);
  }
  return unknown;
}

std::vector<CronJob> crontab_jobs(const Crontab& crontab) {
  std::vector<CronJob> jobs;
  std::vector<std::pair<std::string, std::string>> environment;
  for (std::size_t i = 0; i < crontab.lines.size(); ++i) {
    const auto& line = crontab.lines[i];
    if (auto job = crontab_job_at(crontab, i)) {
      auto schedule = parse_schedule(job->schedule);
      if (schedule) {
        CronJob entry;
        entry.line = i;
        entry.enabled = job->enabled;
        entry.expression = schedule->expression;
        entry.user = job->user;
        entry.command = job->command;
        if (auto label = crontab_label_of(crontab, i)) {
          entry.label = label->text;
          entry.label_line = label->line;
        }
        // Each job gets a copy of the assignments above it only. With A=1, a job, A=2 and another
        // job, the first has A=1 and the second A=2.
        entry.environment = environment;
        jobs.push_back(std::move(entry));
        continue;
      }
    }
    if (is_comment_line(line) || is_blank_line(line)) continue;
    if (auto env = parse_env_assignment(line)) {
      // A repeated name replaces its earlier value, so a job's environment holds each name once.
      std::erase_if(environment, [&](const auto& pair) { return pair.first == env->first; });
      environment.push_back(std::move(*env));
    }
  }
  return jobs;
}

}  // namespace quarn::cron
