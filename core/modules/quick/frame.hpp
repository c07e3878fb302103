#pragma once
// What every quick action shares: running a script on the server's pooled session, asking
// whether the login can act as root, refusing a change that needs root, and splitting the
// "kind|field|..." marker lines that the scripts print.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

// The refusal of a change that needs root when the login has none, with what this login can do.
std::string needs_root_text(store::AuthMethod login);

runtime::Task<ssh::ExecOutput> quick_run(ssh::SessionManager& sessions, store::Server server,
                                         std::string script, std::chrono::seconds limit,
                                         bool as_root,
                                         std::optional<std::string> stdin_bytes = std::nullopt);

// True when the login can run commands as root (root, sudo without or with the saved password);
// false also when no connection can be made (the next run reports why).
runtime::Task<bool> quick_session(ssh::SessionManager& sessions, store::Server server);

// Nothing when the login can act as root, else the refusal sentence.
runtime::Task<std::optional<std::string>> quick_session_root(ssh::SessionManager& sessions,
                                                            store::Server server);

// Lines cut at line feeds (a carriage return before one dropped), each split at every "|"; only
// lines with at least `min_fields` fields are kept, fields untrimmed.
std::vector<std::vector<std::string>> quick_marker_lines(std::string_view text,
                                                         std::size_t min_fields = 2);

// Number readers of the parsers: white space trimmed first; none when the whole text is not
// the number.
std::optional<double> read_double(std::string_view text);
std::optional<std::int64_t> read_i64(std::string_view text);
// Decimal digits with an optional "+", within the type's range.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);

std::string_view trim(std::string_view text);
std::vector<std::string> split_blanks(std::string_view text);

}  // namespace quarn::quick
