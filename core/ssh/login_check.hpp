#pragma once
// Whether a login runs the commands it is sent and prints nothing of its own around them. A login
// whose start files print text for every shell (a banner echoed before the interactive guard of
// .bashrc), or whose key or sshd runs a fixed command, answers every command with that text: read
// as a reply, it would stand for the server's name, a listing or a file's details. Each new
// connection runs the check once; a login that fails it is named in a sentence, and its session
// refuses to run commands with that sentence (its terminals still open).
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::ssh {

struct Session;

// `inner` between the check's own markers.
std::string login_check_script(std::string_view inner);

struct LoginCheck {
  // The sentence for a login that cannot run the program's commands; none when it can, or when
  // the check itself could not tell (a time limit, a lost connection).
  std::optional<std::string> problem;
  // What `inner` printed, between the markers.
  std::string inner;
};

LoginCheck read_login_check(const ExecOutput& output);

// Runs the check with `inner` on the session and keeps its verdict on the session; a session
// already found wanting answers its sentence again without a run.
runtime::Task<LoginCheck> check_login(Session& session, std::string inner);

// The session's verdict: the sentence its runs are refused with, if any.
std::optional<std::string> session_login_problem(Session& session);

}  // namespace quarn::ssh
