/*
 * Wraps the session manager's calls for the quick actions and holds the small text readers their
 * parsers share. The root check is layered: quick_session reduces the answer to yes or no, and
 * quick_session_root turns a no into the refusal text. The readers keep no state and report
 * malformed numbers as an empty optional.
 */
#include "core/modules/quick/frame.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/ssh/exec.hpp"
#include "core/ssh/login_privilege.hpp"

namespace quarn::quick {

runtime::Task<ssh::ExecOutput> quick_run(ssh::SessionManager& sessions, store::Server server,
                                         std::string script, std::chrono::seconds limit,
                                         bool as_root, std::optional<std::string> stdin_bytes) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(stdin_bytes), limit, as_root);
  co_return co_await std::move(run);
}

runtime::Task<bool> quick_session(ssh::SessionManager& sessions, store::Server server) {
  auto asking = ssh::session_manager_can_sudo(sessions, std::move(server));
  const auto can_sudo = co_await std::move(asking);
  // A failed question counts as "no", so callers cannot tell a lost connection from a login
  // without root.
  co_return can_sudo.value_or(false);
}

std::string needs_root_text(store::AuthMethod login) {
  return "This needs administrator rights. " + ssh::sudo_advice(login);
}

runtime::Task<std::optional<std::string>> quick_session_root(ssh::SessionManager& sessions,
                                                            store::Server server) {
  // Read before the server is moved into the question below; the refusal text still needs it.
  const store::AuthMethod login = server.auth_method;
  auto asking = quick_session(sessions, std::move(server));
  // The sense is inverted: an empty answer means go ahead, and a value is the reason to stop.
  if (co_await std::move(asking)) co_return std::nullopt;
  co_return needs_root_text(login);
}

std::vector<std::vector<std::string>> quick_marker_lines(std::string_view text,
                                                         std::size_t min_fields) {
  std::vector<std::vector<std::string>> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A last line without a line feed keeps its carriage return.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      const size_t bar = line.find('|', start);
      // With no further bar, the count npos - start still exceeds what is left, so substr takes
      // the rest. Empty fields stay: "BAN|sshd|" gives three, the last one empty.
      fields.emplace_back(line.substr(start, bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // A line without a bar has one field, so at the default of 2 blank lines and ordinary output
    // drop out.
    if (fields.size() >= min_fields) out.push_back(std::move(fields));
  }
  return out;
}

// The result points into the given text, which must outlive it.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    // After trailing blanks nothing is left to take, and this test keeps an empty word out.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<double> read_double(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes no "+", so it is removed by hand; a second sign is refused here, or "+-5"
    // would read as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading must reach the end of the text, so "12abc" gives none. "inf" and "nan" do pass, and a
  // caller that needs a finite number has to test for it.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_i64(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits sets the error and gives none; it is not clamped.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Requiring a digit after the optional "+" refuses "-5", "++5" and an empty text alike.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With a max of 65535, "70000" parses but is refused here.
  if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace quarn::quick
