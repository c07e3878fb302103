/*
 * Reads an edit from JSON and carries it out on the text of a crontab. crontab_apply_edit splits
 * the text, lets apply change whole lines and joins them again, so other lines keep their content;
 * a raw edit puts its own text in place of everything. Line numbers in an Edit count from zero and
 * refer to exactly the text passed along with it. crontab_suspect_lines compares an edited text
 * with the original and lists new lines that are neither job, assignment, comment nor blank.
 */
#include "core/modules/cron/crontab_edit.hpp"

#include <algorithm>
#include <array>

#include "core/json/fields.hpp"
#include "core/modules/cron/crontab.hpp"
#include "core/modules/cron/schedule.hpp"
#include "core/text/utf8.hpp"

namespace quarn::cron {

namespace {

// Both tables must keep the order of Edit::Op: edit_from_json casts a position in op_names to the
// enum and uses the enum as an index into variant_names.
constexpr std::array<std::string_view, 9> op_names{
    "setEnabled", "delete", "duplicate", "update", "add", "setEnv", "addEnv", "removeEnv", "raw"};
constexpr std::array<std::string_view, 9> variant_names{
    "SetEnabled", "Delete", "Duplicate", "Update", "Add", "SetEnv", "AddEnv", "RemoveEnv", "Raw"};

std::string job_text(bool system, std::string_view expression, const std::optional<std::string>& user,
                     std::string_view command) {
  std::string out = normalize_schedule_text(expression);
  // A user's own crontab has no user column, so a given user is left out there; a system crontab
  // needs one and falls back to root.
  if (system) {
    out += ' ';
    out += user.value_or("root");
  }
  out += ' ';
  out += command;
  return out;
}

// The last line gets a newline too, even if the text came without one, as some cron daemons ignore
// or refuse an unfinished last line. No lines give empty text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

void apply(Crontab& c, const Edit& e) {
  auto& lines = c.lines;
  const std::size_t n = lines.size();
  const bool in_range = e.line < n;
  // Clamped while still 64 bits wide, so that the cast can't turn a huge number into a valid
  // index. A number out of range becomes n, for which crontab_job_lines returns nothing.
  const std::size_t line = static_cast<std::size_t>(std::min<std::uint64_t>(e.line, n));
  switch (e.op) {
    case Edit::set_enabled: {
      if (!in_range) return;
      if (e.enabled) {
        if (is_disabled_job_line(lines[line], c.system))
          lines[line] = lines[line].substr(disabled_marker.size());
        return;
      }
      auto job = crontab_job_at(c, line);
      // Testing job->enabled keeps a job that is already off from getting a second marker.
      if (job && job->enabled) lines[line] = std::string(disabled_marker) + lines[line];
      return;
    }
    case Edit::remove: {
      auto block = crontab_job_lines(c, line);
      // Goes from the last line to the first, because erasing the label first would move the job
      // up by one and make its index wrong.
      for (auto it = block.rbegin(); it != block.rend(); ++it)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
      return;
    }
    case Edit::duplicate: {
      if (!in_range || !crontab_job_at(c, line)) return;
      std::vector<std::string> copy;
      if (auto label = crontab_label_of(c, line)) copy.push_back("# " + label->text + " (copy)");
      copy.push_back(lines[line]);
      // The copy goes right below the original, under a label such as "# Backup (copy)" if the
      // original has one. The job line is copied as it is, so a switched-off job gives a
      // switched-off copy.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line) + 1, copy.begin(), copy.end());
      return;
    }
    case Edit::update: {
      if (!in_range) return;
      auto job = crontab_job_at(c, line);
      if (!job) return;
      // If schedule, command and user are unchanged, the line isn't rewritten and keeps its own
      // spacing; a change of label alone leaves the job line as it was. Schedules are compared in
      // normalized form.
      const bool same = normalize_schedule_text(job->schedule) ==
                            normalize_schedule_text(e.expression) &&
                        job->command == e.command && (!c.system || job->user == e.user);
      if (!same) {
        std::string text = job_text(c.system, e.expression, e.user, e.command);
        lines[line] = job->enabled ? text : std::string(disabled_marker) + text;
      }
      // The label comes last, since inserting or erasing a line above the job shifts the job's
      // index.
      auto wanted = single_line_label(e.label);
      auto existing = crontab_label_of(c, line);
      if (!existing && wanted) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line), "# " + *wanted);
      } else if (existing && !wanted) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(existing->line));
      } else if (existing && wanted && existing->text != *wanted) {
        lines[existing->line] = "# " + *wanted;
      }
      return;
    }
    case Edit::add: {
      // Without the empty line, a comment at the end of the file would become the new job's label,
      // or run together with the label given here.
      if (!lines.empty() && crontab_is_text_comment(c, lines.size() - 1)) lines.emplace_back();
      if (auto label = single_line_label(e.label)) lines.push_back("# " + *label);
      lines.push_back(job_text(c.system, e.expression, e.user, e.command));
      return;
    }
    case Edit::set_env:
      if (in_range) lines[line] = format_env_line(e.name, e.value);
      return;
    case Edit::add_env: {
      const std::string text = format_env_line(e.name, e.value);
      // An assignment reaches only the jobs below it, so the new one has to stand above the first
      // job. It goes after the last assignment there, else before the first job, else to the end:
      // with MAILTO=x, a label and a job, it lands at index 1.
      std::size_t first_job = n;
      for (std::size_t i = 0; i < n; ++i)
        if (crontab_job_at(c, i)) {
          first_job = i;
          break;
        }
      std::optional<std::size_t> last_assignment;
      for (const auto& var : crontab_env_vars(c))
        if (var.line < first_job) last_assignment = var.line;
      std::size_t at = n;
      if (last_assignment) {
        at = *last_assignment + 1;
      } else if (first_job < n) {
        // Going in front of the label keeps the label directly above its job, where
        // crontab_label_of looks for it.
        auto label = crontab_label_of(c, first_job);
        at = label ? label->line : first_job;
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), text);
      return;
    }
    case Edit::remove_env:
      if (in_range && parse_env_assignment(lines[line]) && !crontab_job_at(c, line))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
      return;
    case Edit::raw:
      return;
  }
}

}  // namespace

// Only a carriage return right before a newline is dropped; one standing alone stays.
std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A label must stay on one line: text after a line break would lose its # and be read as a crontab
// line of its own. A label of nothing but whitespace counts as none, so an update with it removes
// the existing label.
std::optional<std::string> single_line_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  std::string flat = text::lossy_utf8_text(*label);
  std::ranges::replace(flat, '\n', ' ');
  std::ranges::replace(flat, '\r', ' ');
  std::string trimmed(text::trim_unicode(flat));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string format_env_line(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  // parse_env_assignment trims blanks and takes off a pair of quotes, so values that could lose
  // something that way are quoted. Spaces inside a value need no quotes.
  const bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
                     value.front() == '"' || value.front() == '\'';
  if (!quote) return out + std::string(value);
  // A value written as "x" with its quotes is wrapped in single ones, and reading it back takes
  // off only the outer pair.
  const char mark = value.find('"') != std::string_view::npos ? '\'' : '"';
  out += mark;
  out += value;
  out += mark;
  return out;
}

std::string crontab_apply_edit(std::string_view text, bool system, const Edit& edit) {
  // The raw text is the whole new crontab; it skips join_lines, so no final newline is added.
  if (edit.op == Edit::raw) return crlf_to_lf(edit.text);
  Crontab crontab = crontab_parse(text, system);
  apply(crontab, edit);
  return join_lines(crontab.lines);
}

std::vector<std::pair<std::size_t, std::string>> crontab_suspect_lines(std::string_view original,
                                                                       std::string_view text,
                                                                       bool system) {
  const Crontab before = crontab_parse(original, system);
  const std::string edited_text = crlf_to_lf(text);
  const Crontab edited = crontab_parse(edited_text, system);
  std::vector<std::pair<std::size_t, std::string>> out;
  for (auto index : crontab_unknown_lines(edited)) {
    const auto& line = edited.lines[index];
    // Lines are compared by content and not by position, so an unreadable line that was there
    // before isn't reported, even if it moved.
    if (std::ranges::find(before.lines, line) != before.lines.end()) continue;
    // Numbers count from 1 here, unlike the line in an Edit.
    out.emplace_back(index + 1, line);
  }
  return out;
}

std::expected<Edit, std::string> edit_from_json(const json::Document& value) {
  if (!value.is_object())
    return std::unexpected(json::invalid_type(value, "internally tagged enum Edit"));
  auto tag = value.find("op");
  if (tag == value.end()) return std::unexpected(json::missing_field("op"));
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
  const std::string op = tag->get<std::string>();
  auto found = std::ranges::find(op_names, op);
  if (found == op_names.end()) return std::unexpected(json::unknown_variant(op, op_names));
  Edit e;
  e.op = static_cast<Edit::Op>(found - op_names.begin());
  const std::string type_name = "struct variant Edit::" + std::string(variant_names[e.op]);
  json::RecordReader reader(type_name);
  std::string ignored;
  reader.field("op", ignored);
  // Each op binds just the fields its edit uses; the others keep their defaults. The user and
  // label aren't required, since job_text and single_line_label cope without them.
  switch (e.op) {
    case Edit::set_enabled:
      reader.required("line", e.line).required("enabled", e.enabled);
      break;
    case Edit::remove:
    case Edit::duplicate:
    case Edit::remove_env:
      reader.required("line", e.line);
      break;
    case Edit::update:
      reader.required("line", e.line)
          .required("expression", e.expression)
          .field("user", e.user)
          .required("command", e.command)
          .field("label", e.label);
      break;
    case Edit::add:
      reader.required("expression", e.expression)
          .field("user", e.user)
          .required("command", e.command)
          .field("label", e.label);
      break;
    case Edit::set_env:
      reader.required("line", e.line).required("name", e.name).required("value", e.value);
      break;
    case Edit::add_env:
      reader.required("name", e.name).required("value", e.value);
      break;
    case Edit::raw:
      reader.required("text", e.text);
      break;
  }
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return e;
}

}  // namespace quarn::cron
