#include "core/modules/dbclient/redis/runner.hpp"

#include <algorithm>

#include "core/modules/databases/password_input.hpp"
#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/result.hpp"
#include "core/ssh/exec.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;

namespace {

// The lines of a text, trimmed, without empty lines and without a line equal to one kept before:
// redis-cli repeats a connection message for every command it was given.
std::string distinct_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (auto piece : text::split_at(text, '\n')) {
    const auto line = text::trim_unicode(piece);
    if (!line.empty() && std::ranges::find(kept, line) == kept.end()) kept.push_back(line);
  }
  return text::join(kept, "\n");
}

std::string without(std::string_view text, std::string_view cut) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(cut); at != std::string_view::npos; at = text.find(cut, start)) {
    out += text.substr(start, at - start);
    start = at + cut.size();
  }
  out += text.substr(start);
  return out;
}

}  // namespace

std::string redis_cli_command(const DbConnection& connection, std::uint32_t dbn) {
  std::string args =
      fill("--no-raw -h {} -p {} -n {}", text::shell_single_quote(connection.host), connection.port, dbn);
  if (!connection.user.empty()) args += fill(" --user {}", text::shell_single_quote(connection.user));
  // redis-cli reading its commands from standard input carries on in database 0 when the SELECT
  // of -n fails (a database past the server's count, an account without SELECT): a short run of
  // that SELECT first, judged by its reply (the last line), ends the script before any command is
  // read. What it prints on standard error is no verdict: a saved password that a server without
  // one refuses only draws a warning. An error reply is worded as redis-cli words a failed -n.
  const std::string select_check =
      dbn == 0 ? std::string()
               : fill("E=$(redis-cli {} SELECT {} 2>&1 </dev/null); [ \"$(printf '%s\\n' \"$E\" | tail -n 1)\" = OK ] || "
                      "{ printf '%s\\n' \"$E\" | sed '$s/^(error) /SELECT {} failed: /' >&2; exit 1; }; ",
                      args, dbn, dbn);
  return fill("command -v redis-cli >/dev/null 2>&1 || {}; {}LC_ALL=C; export LC_ALL; {}exec redis-cli {}",
              client_missing_snippet("redis-cli"), databases::password_stdin_part("REDISCLI_AUTH"), select_check,
              args);
}

std::string redis_cli_input(std::string_view password, const std::vector<std::string>& lines,
                            std::string_view marker) {
  std::string input = fill("{}\n", password);
  for (const auto& line : lines) input += fill("{}\nECHO {}\n", line, marker);
  return input;
}

RedisCliOutput read_redis_cli_output(const ssh::ExecOutput& output, std::size_t line_count, std::string_view marker) {
  const std::string quoted = fill("\"{}\"", marker);
  const std::string cut = quoted + "\n";
  const std::string_view out = output.stdout_text;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (auto at = out.find(cut); at != std::string_view::npos; at = out.find(cut, start)) {
    pieces.emplace_back(out.substr(start, at - start));
    start = at + cut.size();
  }

  RedisCliOutput result;
  // A reply counts once its marker has come back: a client that stopped early (no connection, no
  // authentication, which refuses the ECHO too) may have printed part of the batch's replies.
  if (output.exit_code == 0 && pieces.size() >= line_count) {
    pieces.resize(line_count);
    result.texts = std::move(pieces);
    return result;
  }
  std::string error = distinct_lines(output.stderr_text);
  if (error.empty()) error = distinct_lines(without(out, quoted));
  if (error.empty()) error = fill("redis-cli returned no reply (exit {}).", output.exit_code);
  result.error = std::move(error);
  return result;
}

std::vector<std::string> redis_batch_lines(std::vector<std::string> lines, std::uint32_t dbn) {
  if (dbn != 0) lines.insert(lines.begin(), fill("SELECT {}", dbn));
  return lines;
}

RedisCliOutput without_select_reply(RedisCliOutput output, std::uint32_t dbn) {
  if (dbn == 0 || output.error || output.texts.empty()) return output;
  const RedisReply selected = parse_redis_reply(output.texts.front());
  if (selected.is_error()) {
    output.texts.clear();
    output.error = fill("SELECT {} failed: {}", dbn, selected.text);
    return output;
  }
  output.texts.erase(output.texts.begin());
  return output;
}

// Kept alive by the caller: target.
runtime::Task<RedisCliOutput> redis_cli_exec(const DbTarget& target, std::vector<std::string> lines,
                                             std::chrono::seconds limit, std::uint32_t dbn) {
  RedisCliOutput result;
  if (auto refused = check_password_line(target.password)) {
    result.error = std::move(*refused);
    co_return result;
  }
  if (!target.session) {
    result.error = "Could not open a channel: no session";
    co_return result;
  }
  const std::string marker = new_run_id();
  const auto batch = redis_batch_lines(std::move(lines), dbn);
  const auto started = std::chrono::steady_clock::now();
  auto run = ssh::ssh_exec_collect(*target.session, redis_cli_command(target.connection, dbn),
                                   redis_cli_input(target.password, batch, marker), limit, false);
  const ssh::ExecOutput output = co_await std::move(run);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  result = without_select_reply(read_redis_cli_output(output, batch.size(), marker), dbn);
  result.ms = elapsed.count();
  co_return result;
}

std::expected<std::vector<RedisReply>, std::string> redis_batch_replies(const std::vector<std::string>& texts,
                                                                        std::size_t command_count) {
  std::vector<RedisReply> replies;
  replies.reserve(texts.size());
  for (const auto& text : texts) replies.push_back(parse_redis_reply(text));
  if (!replies.empty() && replies.front().is_error()) {
    const std::string& said = replies.front().text;
    if (said.starts_with("NOAUTH") || said.starts_with("WRONGPASS") ||
        (said.starts_with("NOPERM") && command_count == 1))
      return std::unexpected(said);
  }
  return replies;
}

std::optional<std::string> redis_first_error(const std::vector<RedisReply>& replies) {
  for (const auto& reply : replies)
    if (reply.is_error()) return reply.text;
  return std::nullopt;
}

// Kept alive by the caller: target.
runtime::Task<std::expected<std::vector<RedisReply>, std::string>> redis_run_commands(
    const DbTarget& target, std::vector<RedisCommand> batch, std::chrono::seconds limit, std::uint32_t dbn) {
  std::vector<std::string> lines;
  lines.reserve(batch.size());
  for (const auto& command : batch) lines.push_back(redis_command_line(command));
  auto run = redis_cli_exec(target, std::move(lines), limit, dbn);
  const RedisCliOutput output = co_await std::move(run);
  if (output.error) co_return std::unexpected(*output.error);
  co_return redis_batch_replies(output.texts, batch.size());
}

// Kept alive by the caller: target.
runtime::Task<std::expected<void, std::string>> redis_run_checked(const DbTarget& target,
                                                                  std::vector<RedisCommand> batch, std::uint32_t dbn) {
  auto run = redis_run_commands(target, std::move(batch), std::chrono::seconds(30), dbn);
  const auto replies = co_await std::move(run);
  if (!replies) co_return std::unexpected(replies.error());
  if (auto error = redis_first_error(*replies)) co_return std::unexpected(std::move(*error));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::dbclient
