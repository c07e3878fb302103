// The Redis readers on arbitrary text: redis-cli's output cut at the markers (as standard output
// and as standard error, and with another database's SELECT reply first), each reply read and
// formatted again, and the browser's readings of the
// replies (INFO sections, a SCAN page, a key's content).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/modules/dbclient/redis/browser.hpp"
#include "core/modules/dbclient/redis/console.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dbc = quarn::dbclient;
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view marker = "QN0123456789abcdef0123456789abcdef";
  const auto output = dbc::read_redis_cli_output({text, "", 0}, 1, marker);
  (void)dbc::read_redis_cli_output({"", text, 1}, 3, marker);
  (void)dbc::without_select_reply(dbc::read_redis_cli_output({text, "", 0}, 2, marker), 1);
  const auto cut = dbc::read_redis_cli_output({text, "", 0}, 0, marker);
  std::vector<dbc::RedisReply> replies;
  for (const auto& piece : cut.texts) replies.push_back(dbc::parse_redis_reply(piece));
  replies.push_back(dbc::parse_redis_reply(text));
  for (const auto& reply : replies) {
    (void)dbc::parse_redis_reply(dbc::format_redis_reply(reply));
    (void)dbc::redis_reply_to_json(reply).dump();
    (void)dbc::redis_reply_int(reply);
  }
  (void)dbc::redis_batch_replies(output.texts, 1);
  (void)dbc::redis_info_from_replies(replies);
  if (auto step = dbc::redis_scan_step(replies)) {
    (void)dbc::redis_scan_detail_batch(step->names);
    (void)dbc::redis_scan_entries(step->names, replies);
  }
  replies.resize(12);
  (void)dbc::redis_key_value(replies);
  (void)dbc::redis_console_entry("X", output);
  (void)dbc::redis_command_guard(text);
  return 0;
}
