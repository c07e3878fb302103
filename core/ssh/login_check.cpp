#include "core/ssh/login_check.hpp"

#include <chrono>

#include "core/ssh/exec.hpp"
#include "core/ssh/session.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {

namespace {

constexpr std::string_view kBegin = "QUARN_LOGIN_BEGIN";
constexpr std::string_view kEnd = "QUARN_LOGIN_END";

// The first line of text that holds more than white space, cut at a character's boundary to a
// length a sentence can quote.
std::string first_words(std::string_view text) {
  std::string line = text::first_nonempty_line(text);
  if (line.size() <= 60) return line;
  std::size_t end = 59;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "…";
}

std::string banner_sentence(std::string_view text) {
  return text::fill(
      "This login prints text for every command (\"{}\"): listings and SFTP need a login whose start files "
      "print nothing when no terminal is open.",
      first_words(text));
}

std::string fixed_command_sentence(std::string_view text) {
  return text::fill(
      "This key runs a fixed command on the server (\"{}\"); Quarn needs a login that runs the commands it sends.",
      first_words(text));
}

}  // namespace

std::string login_check_script(std::string_view inner) {
  return text::fill("printf '%s\\n' {}\n{}\nprintf '%s\\n' {}", kBegin, inner, kEnd);
}

LoginCheck read_login_check(const ExecOutput& output) {
  const std::string_view out = output.stdout_text;
  auto begun = text::cut_at_line(out, kBegin);
  if (!begun) {
    // The login ran something else than the command: a fixed command, or a shell that took
    // none of it. A run that did not end by itself says nothing of the login.
    if (output.exit_code == -1 && !output.cut) return {};
    const std::string_view said = text::trim_unicode(out).empty() ? std::string_view(output.stderr_text) : out;
    if (text::trim_unicode(said).empty()) return {};
    return {fixed_command_sentence(said), {}};
  }
  auto ended = text::cut_at_last_line(begun->second, kEnd);
  if (!ended) return {};
  LoginCheck check{std::nullopt, std::string(ended->first)};
  if (!text::trim_unicode(begun->first).empty())
    check.problem = banner_sentence(begun->first);
  else if (!text::trim_unicode(ended->second).empty())
    check.problem = banner_sentence(ended->second);
  return check;
}

// Kept alive by the caller: session.
runtime::Task<LoginCheck> check_login(Session& session, std::string inner) {
  // A login found wanting stays so for the session: its runs are refused, and a refusal says
  // nothing new of the login.
  if (auto known = session_login_problem(session)) co_return LoginCheck{std::move(known), {}};
  auto running = ssh_exec_channel(session, login_check_script(inner), std::nullopt, std::chrono::seconds(20));
  const ExecOutput output = co_await std::move(running);
  LoginCheck check = read_login_check(output);
  {
    std::lock_guard lock(session.privilege_mutex);
    session.login_problem = check.problem;
  }
  co_return check;
}

std::optional<std::string> session_login_problem(Session& session) {
  std::lock_guard lock(session.privilege_mutex);
  return session.login_problem;
}

}  // namespace quarn::ssh
