#pragma once
// Running Redis commands through redis-cli on the server: one client process for a whole batch of
// input lines, the connection's password as the first input line (exported to the client as
// REDISCLI_AUTH, never on a command line), and the reply of each line found by an echoed marker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/redis/reply.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::dbclient {

using RedisCommand = std::vector<std::string>;  // the command name first, then its arguments

struct RedisCliOutput {
  std::vector<std::string> texts;  // the reply text of each input line; empty when the run failed
  std::optional<std::string> error;
  double ms = 0;
};

// Never fails as such: every failure is in `error`.
runtime::Task<RedisCliOutput> redis_cli_exec(const DbTarget& target, std::vector<std::string> lines,
                                             std::chrono::seconds limit, std::uint32_t dbn);

// One reply per command, in order, or the failure text (also when the first reply says that
// authentication is missing or refused).
runtime::Task<std::expected<std::vector<RedisReply>, std::string>> redis_run_commands(
    const DbTarget& target, std::vector<RedisCommand> batch, std::chrono::seconds limit, std::uint32_t dbn);

// For the effect only: the first top-level error reply is the failure. 30 seconds.
runtime::Task<std::expected<void, std::string>> redis_run_checked(const DbTarget& target,
                                                                  std::vector<RedisCommand> batch, std::uint32_t dbn);

// The pure halves of a run, for their tests: the script, its standard input, the reading of the
// client's output, and the replies of a batch.
std::string redis_cli_command(const DbConnection& connection, std::uint32_t dbn);
std::string redis_cli_input(std::string_view password, const std::vector<std::string>& lines,
                            std::string_view marker);
RedisCliOutput read_redis_cli_output(const ssh::ExecOutput& output, std::size_t line_count, std::string_view marker);
// Another database than 0 is selected by the batch's first line as well: redis-cli skips the
// SELECT of -n once its AUTH was refused, which a server without a password does to a saved one
// while it goes on serving. That line's reply is no reply of the caller's: an error fails the run.
std::vector<std::string> redis_batch_lines(std::vector<std::string> lines, std::uint32_t dbn);
RedisCliOutput without_select_reply(RedisCliOutput output, std::uint32_t dbn);
std::expected<std::vector<RedisReply>, std::string> redis_batch_replies(const std::vector<std::string>& texts,
                                                                        std::size_t command_count);
// The text of the first error reply at the top level (errors inside arrays do not count).
std::optional<std::string> redis_first_error(const std::vector<RedisReply>& replies);

}  // namespace quarn::dbclient
