/*
 * Gives the runtimes code its shared text tools: names of the kinds, pattern checks, version
 * order, and the building of commands and reading of their output. The pattern checks accept or
 * refuse a whole text and change nothing. Version tags cut out of a release list come back in the
 * order found, and version_less supplies the numeric order for them.
 */
#include "core/modules/runtimes/frame.hpp"

#include "core/text/record.hpp"

#include <re2/re2.h>

#include <charconv>
#include <vector>

#include "core/ssh/script_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

// These spellings must stay the ones parse_runtime_kind accepts, so that a name can be read back.
// The return after the switch is reached only by a value outside the enum.
std::string_view kind_name(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::node: return "node";
    case RuntimeKind::go: return "go";
    case RuntimeKind::bun: return "bun";
  }
  return "node";
}

std::string_view kind_display_name(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::node: return "Node.js";
    case RuntimeKind::go: return "Go";
    case RuntimeKind::bun: return "Bun";
  }
  return "Node.js";
}

// The match is exact and minds the case: "Node" is refused.
std::expected<RuntimeKind, std::string> parse_runtime_kind(std::string_view text) {
  if (text == "node") return RuntimeKind::node;
  if (text == "go") return RuntimeKind::go;
  if (text == "bun") return RuntimeKind::bun;
  return std::unexpected("unknown variant `" + std::string(text) +
                         "`, expected one of `node`, `go`, `bun`");
}

namespace {

// FullMatch ties the pattern to both ends, so a trailing newline is refused too.
bool full(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// Each find moves input past its match, so the order and any duplicates are kept. The pattern
// needs one capture group.
std::vector<std::string> captures(std::string_view text, const RE2& pattern) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size());
  std::string found;
  while (RE2::FindAndConsume(&input, pattern, &found)) out.push_back(found);
  return out;
}

}  // namespace

// The static pattern is compiled once, on the first call.
#define QUARN_PATTERN(fn, re)                    \
  bool fn(std::string_view text) {               \
    static const RE2 pattern(re);                \
    return full(text, pattern);                  \
  }
// Two to four numeric parts: "1.22" passes, "20" and "v1.22" do not. Among the others, only the
// cron user may end in "$", and the ini time zone may be empty.
QUARN_PATTERN(matches_version, R"(^[0-9]+(\.[0-9]+){1,3}$)")
QUARN_PATTERN(matches_php_line, R"(^[0-9]+\.[0-9]+$)")
QUARN_PATTERN(matches_package_name, R"(^[a-z0-9][a-z0-9.+_-]*$)")
QUARN_PATTERN(matches_safe_path, R"(^/[A-Za-z0-9._/+-]+$)")
QUARN_PATTERN(matches_service_unit, R"(^[A-Za-z0-9@._:-]+\.service$)")
QUARN_PATTERN(matches_cron_user, R"(^[a-z_][a-z0-9_.-]*\$?$)")
QUARN_PATTERN(matches_unix_user, R"(^[a-z_][a-z0-9_.-]*$)")
QUARN_PATTERN(matches_ini_size, R"(^(-1|[0-9]+[KMGkmg]?)$)")
QUARN_PATTERN(matches_ini_integer, R"(^[0-9]+$)")
QUARN_PATTERN(matches_ini_timezone, R"(^[A-Za-z0-9_+/-]*$)")
#undef QUARN_PATTERN

bool is_safe_path(std::string_view text) {
  // The pattern allows dots, so "/usr/../etc" would pass it; the second test refuses that.
  return matches_safe_path(text) && text.find("..") == std::string_view::npos;
}

std::vector<std::string> go_tags(std::string_view text) {
  // The closing quote must follow the digits directly, so "go1.22.1" in quotes gives 1.22.1 while
  // "go1.23rc1" gives nothing.
  static const RE2 pattern(R"re(go([0-9][0-9.]*)")re");
  return captures(text, pattern);
}

std::vector<std::string> bun_tags(std::string_view text) {
  static const RE2 pattern(R"re(bun-v([0-9][0-9.]*)")re");
  return captures(text, pattern);
}

namespace {

std::uint64_t version_part(std::string_view part) {
  // std::from_chars takes no plus sign, so one is removed first.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A part that is not wholly a number, such as "3rc1", or that overflows counts as 0.
  if (error != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
  std::vector<std::uint64_t> out;
  while (true) {
    const size_t dot = text.find('.');
    out.push_back(version_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

// Compares by number, so 1.9 comes before 1.10. Missing parts count as 0, which makes 1.22 and
// 1.22.0 equal.
bool version_less(std::string_view a, std::string_view b) {
  const auto x = version_parts(a), y = version_parts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

// Takes the last line that is not blank. As stderr is placed after stdout, stdout speaks only when
// stderr is blank.
std::string runtimes_error_text(const ssh::ExecOutput& output) {
  const std::string both = text::lossy_utf8_text(output.stdout_text) + "\n" +
                           text::lossy_utf8_text(output.stderr_text);
  std::string_view rest = both;
  while (!rest.empty()) {
    const size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = text::trim_unicode(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return ssh::exec_output_error_text(output);
}

// The last field keeps any further bars: "a|b|c|d" with at_most 3 gives "a", "b" and "c|d". The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view line, size_t at_most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < at_most) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) break;
    out.push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  out.push_back(line);
  return out;
}

// The search goes on behind the inserted value, so a value that contains the placeholder is not
// filled again. The placeholder must not be empty, or the loop would not end.
std::string fill_placeholder(std::string text, std::string_view placeholder,
                             std::string_view value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

std::string sh_command(std::string_view script) {
  return "sh -c " + text::shell_single_quote(script);
}

// Without an END record that says "ok" the output counts as unfinished.
bool ran_to_end(std::string_view text) {
  for (const auto& row : text::read_records(text, "END", "p").rows)
    if (row[0] == "ok") return true;
  return false;
}

}  // namespace quarn::runtimes
