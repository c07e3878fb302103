/*
 * Turns the browser's operations into batches of Redis commands and the replies back into records.
 * Each coroutine builds a batch, awaits its run and hands the replies to a plain function that
 * finds them by position, so the builder and the reader of a batch must agree on order and count.
 * A scan needs two runs, because the second batch is made from the names found by the first.
 * Writing a string may also take a second run, when the first is refused for its syntax.
 */
#include "core/modules/dbclient/redis/browser.hpp"

#include <algorithm>
#include <cctype>

#include "core/text/lines.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

using std::chrono::seconds;
// This limits one run, not one operation: a scan page with its two runs may take up to twice as
// long.
constexpr seconds browser_limit{30};

// Pairs are written as two-item arrays instead of an object, which keeps their order and any
// repeated names.
json::Document pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Document out = json::Document::array();
  for (const auto& [first, second] : pairs) out.push_back(json::Document::array({first, second}));
  return out;
}

// Null, error and array replies have no text and become "", so callers that must tell these apart
// look at the reply itself.
std::string text_or_empty(const RedisReply& reply) { return redis_reply_text(reply).value_or(""); }

std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<RedisReply>& replies) {
  std::vector<std::pair<std::string, std::string>> out;
  // Replies alternate between first and second, so [f, v, g] gives the pair (f, v) and drops the
  // unpaired g. Testing i + 1 rather than size() - 1 also keeps an empty list from wrapping
  // around.
  for (std::size_t i = 0; i + 1 < replies.size(); i += 2)
    out.emplace_back(text_or_empty(replies[i]), text_or_empty(replies[i + 1]));
  return out;
}

std::vector<std::string> texts_of(const std::vector<RedisReply>& replies) {
  std::vector<std::string> out;
  out.reserve(replies.size());
  for (const auto& reply : replies) out.push_back(text_or_empty(reply));
  return out;
}

// The result refers into `reply`, which must outlive it; a temporary reply would leave it
// dangling. The static empty list gives the other kinds something lasting to refer to.
const std::vector<RedisReply>& elements_or_none(const RedisReply& reply) {
  static const std::vector<RedisReply> none;
  return reply.kind == RedisReply::Kind::array ? reply.elements : none;
}

// The second item of a cursor reply (HSCAN, SSCAN): an array of exactly two items.
const std::vector<RedisReply>& cursor_elements(const RedisReply& reply) {
  static const std::vector<RedisReply> none;
  if (reply.kind != RedisReply::Kind::array || reply.elements.size() != 2) return none;
  return elements_or_none(reply.elements[1]);
}

}  // namespace

json::Document redis_info_to_json(const std::vector<RedisInfoSection>& sections) {
  json::Document out = json::Document::array();
  for (const auto& section : sections) {
    json::Document entry = json::Document::object();
    entry["name"] = section.name;
    entry["items"] = pairs_json(section.items);
    out.push_back(std::move(entry));
  }
  return out;
}

json::Document redis_scan_page_to_json(const RedisScanPage& page) {
  json::Document keys = json::Document::array();
  for (const auto& key : page.keys) {
    json::Document entry = json::Document::object();
    entry["name"] = key.name;
    entry["type"] = key.type;
    entry["ttl"] = key.ttl;
    // Null means that the size is not known, which is not the same as zero bytes.
    entry["bytes"] = key.bytes ? json::Document(*key.bytes) : json::Document(nullptr);
    entry["binaryName"] = key.binary_name;
    keys.push_back(std::move(entry));
  }
  json::Document out = json::Document::object();
  out["keys"] = std::move(keys);
  // The cursor stays text: SCAN cursors are unsigned 64-bit numbers, and a JSON reader that uses
  // doubles could round them.
  out["next"] = page.next;
  return out;
}

json::Document redis_key_value_to_json(const RedisKeyValue& value) {
  json::Document out = json::Document::object();
  out["type"] = value.type;
  out["ttl"] = value.ttl;
  out["length"] = value.length;
  // Null marks a key without string content, so an empty string value can still be told from
  // another type.
  out["string"] = value.string ? json::Document(*value.string) : json::Document(nullptr);
  out["binary"] = value.binary;
  out["pairs"] = pairs_json(value.pairs);
  out["items"] = value.items;
  return out;
}

std::vector<RedisInfoSection> parse_redis_info(std::string_view report) {
  std::vector<RedisInfoSection> sections;
  for (std::string_view line : text::split_lines(report)) {
    // Trimming also removes the carriage return that INFO puts at the end of its lines; it would
    // otherwise stick to each value.
    line = text::trim_unicode(line);
    // A header line opens a section and later items go to the last one opened: "# Memory" and then
    // "used_memory:1024" give the section Memory with one pair. Items before the first header have
    // no section and are dropped.
    if (line.starts_with("# ")) {
      sections.push_back({std::string(line.substr(2)), {}});
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && !sections.empty()) {
      // Only the first colon separates, so "a:b:c" is read as the name a and the value b:c.
      sections.back().items.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
  }
  return sections;
}

std::expected<std::vector<RedisInfoSection>, std::string> redis_info_from_replies(
    const std::vector<RedisReply>& replies) {
  // No reply at all gives an empty report, while an error reply is passed on as the failure.
  if (replies.empty()) return parse_redis_info("");
  if (replies.front().is_error()) return std::unexpected(replies.front().text);
  return parse_redis_info(text_or_empty(replies.front()));
}

RedisCommand redis_scan_command(std::string cursor, std::string_view pattern) {
  std::string match(text::trim_unicode(pattern));
  if (match.empty()) match = "*";
  // COUNT tells Redis how much to examine per call, not how many keys to return. A filter discards
  // most of what is examined on a large database, so it gets the larger step to avoid many
  // near-empty pages.
  std::string count = match == "*" ? "200" : "1000";
  return {"SCAN", std::move(cursor), "MATCH", std::move(match), "COUNT", std::move(count)};
}

std::expected<RedisScanStep, std::string> redis_scan_step(const std::vector<RedisReply>& replies) {
  if (!replies.empty() && replies.front().is_error()) return std::unexpected(replies.front().text);
  // Static because `items` is a reference: a temporary reply in the conditional below would be
  // gone before it is read.
  static const RedisReply nothing;
  const auto& items = elements_or_none(replies.empty() ? nothing : replies.front());
  // Without a readable cursor the scan could not go on, so that is an error. A second item that is
  // not an array merely counts as no names.
  if (items.size() < 2 || !redis_reply_text(items[0])) return std::unexpected(std::string("Unexpected reply to SCAN."));
  return RedisScanStep{*redis_reply_text(items[0]), elements_or_none(items[1])};
}

// Adds exactly three commands per name, in the order type, time to live, size. redis_scan_entries
// relies on this when it looks for the replies of name n at 3n, 3n + 1 and 3n + 2.
std::vector<RedisCommand> redis_scan_detail_batch(const std::vector<RedisReply>& names) {
  std::vector<RedisCommand> batch;
  batch.reserve(names.size() * 3);
  for (const auto& name : names) {
    if (name.is_binary_string()) {
      // Its lossy text would name another key; the three PINGs keep three replies per name.
      for (int i = 0; i < 3; ++i) batch.push_back({"PING"});
      continue;
    }
    const std::string key = text_or_empty(name);
    batch.push_back({"TYPE", key});
    batch.push_back({"TTL", key});
    batch.push_back({"MEMORY", "USAGE", key});
  }
  return batch;
}

std::vector<RedisKeyEntry> redis_scan_entries(const std::vector<RedisReply>& names,
                                              const std::vector<RedisReply>& details) {
  std::vector<RedisKeyEntry> entries;
  // A name is used only when all three of its replies are there: the second name (n = 1) needs
  // indexes 3 to 5, so at least six replies. A short list of details thus cuts the page at a whole
  // entry.
  for (std::size_t n = 0; n < names.size() && 3 * n + 2 < details.size(); ++n) {
    RedisKeyEntry entry;
    entry.name = text_or_empty(names[n]);
    entry.binary_name = names[n].is_binary_string();
    // A binary name has only PING replies, so its entry keeps the defaults: type "?", time to live
    // -1 and no size.
    if (!entry.binary_name) {
      entry.type = redis_reply_text(details[3 * n]).value_or("?");
      entry.ttl = redis_reply_int(details[3 * n + 1]).value_or(-1);
      // An error or null reply leaves the size empty, for example when the server lacks MEMORY
      // USAGE or the key has just gone.
      entry.bytes = redis_reply_int(details[3 * n + 2]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The type is not known beforehand, so the batch asks for every type at once and saves a second
// run. redis_key_value reads the replies by these positions, 0 to 11; a command added or moved
// here changes the indexes and the count there. LRANGE and ZRANGE include both ends, so 0 to 499
// is 500 entries, whereas COUNT is only a hint and may bring more.
std::vector<RedisCommand> redis_value_batch(const std::string& key) {
  return {{"TYPE", key},
          {"TTL", key},
          {"GET", key},
          {"STRLEN", key},
          {"HLEN", key},
          {"HSCAN", key, "0", "COUNT", "500"},
          {"LLEN", key},
          {"LRANGE", key, "0", "499"},
          {"SCARD", key},
          {"SSCAN", key, "0", "COUNT", "500"},
          {"ZCARD", key},
          {"ZRANGE", key, "0", "499", "WITHSCORES"}};
}

std::expected<RedisKeyValue, std::string> redis_key_value(const std::vector<RedisReply>& r) {
  if (r.size() != 12) return std::unexpected(std::string("Unexpected reply while reading the key."));
  // Only an error from TYPE fails the whole read, since the choice of the other replies depends on
  // it.
  if (r[0].is_error()) return std::unexpected(r[0].text);
  RedisKeyValue value;
  // For a key that does not exist TYPE answers "none"; no branch below matches, and the content
  // stays empty. Types without a branch, such as streams, likewise give just their name and time
  // to live.
  value.type = redis_reply_text(r[0]).value_or("none");
  value.ttl = redis_reply_int(r[1]).value_or(-1);
  // Only the replies of the key's own type are read: the others are type errors.
  if (value.type == "string") {
    value.string = redis_reply_text(r[2]);
    value.binary = r[2].is_binary_string();
    // The length comes from STRLEN and counts the stored bytes, so it can differ from the size of
    // the text when that was converted lossily.
    value.length = redis_reply_int(r[3]).value_or(0);
  } else if (value.type == "hash") {
    value.length = redis_reply_int(r[4]).value_or(0);
    // The cursor in the reply is not followed, so a large hash shows its first part while `length`
    // still gives the full count.
    value.pairs = pairs_of(cursor_elements(r[5]));
  } else if (value.type == "list") {
    value.length = redis_reply_int(r[6]).value_or(0);
    value.items = texts_of(elements_or_none(r[7]));
  } else if (value.type == "set") {
    value.length = redis_reply_int(r[8]).value_or(0);
    value.items = texts_of(cursor_elements(r[9]));
    // Sets have no order of their own; sorting by bytes gives the same list on each read of the
    // same members.
    std::ranges::sort(value.items);
  } else if (value.type == "zset") {
    value.length = redis_reply_int(r[10]).value_or(0);
    value.pairs = pairs_of(elements_or_none(r[11]));
  }
  return value;
}

std::optional<std::vector<RedisCommand>> redis_set_string_fallback(std::string_view error, const std::string& key,
                                                                   const std::string& value, std::int64_t ttl) {
  std::string lower(error);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 are where char is signed.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A server that does not know KEEPTTL answers with a syntax error. Other failures would meet a
  // plain SET as well, so they stand.
  if (lower.find("syntax") == std::string::npos) return std::nullopt;
  std::vector<RedisCommand> batch{{"SET", key, value}};
  // A plain SET clears the expiry, so it has to be set again afterwards, and in this order. Zero
  // or less means there is none to restore: TTL reports -1 for a key without expiry, and EXPIRE
  // with 0 would delete the key.
  if (ttl > 0) batch.push_back({"EXPIRE", key, std::to_string(ttl)});
  return batch;
}

// Kept alive by the caller: target.
runtime::Task<std::expected<std::vector<RedisInfoSection>, std::string>> redis_info(const DbTarget& target,
                                                                                    std::uint32_t dbn) {
  auto run = redis_run_commands(target, {{"INFO"}}, browser_limit, dbn);
  const auto replies = co_await std::move(run);
  if (!replies) co_return std::unexpected(replies.error());
  co_return redis_info_from_replies(*replies);
}

// Kept alive by the caller: target.
runtime::Task<std::expected<RedisScanPage, std::string>> redis_scan(const DbTarget& target, std::string cursor,
                                                                    std::string pattern, std::uint32_t dbn) {
  auto scan = redis_run_commands(target, {redis_scan_command(std::move(cursor), pattern)}, browser_limit, dbn);
  const auto replies = co_await std::move(scan);
  if (!replies) co_return std::unexpected(replies.error());
  auto step = redis_scan_step(*replies);
  if (!step) co_return std::unexpected(step.error());
  RedisScanPage page;
  page.next = step->next;
  // An empty page is normal when nothing matched in this step. `next` is already set, so the
  // caller can go on until the cursor returns to "0"; there are no names to ask details for.
  if (step->names.empty()) co_return page;
  // Keys may vanish between the two runs. Such a key is still listed, with the type "none" and a
  // time to live of -2 that Redis reports for it.
  auto detail = redis_run_commands(target, redis_scan_detail_batch(step->names), browser_limit, dbn);
  const auto details = co_await std::move(detail);
  if (!details) co_return std::unexpected(details.error());
  page.keys = redis_scan_entries(step->names, *details);
  co_return page;
}

// Kept alive by the caller: target.
runtime::Task<std::expected<RedisKeyValue, std::string>> redis_value(const DbTarget& target, std::string key,
                                                                     std::uint32_t dbn) {
  auto run = redis_run_commands(target, redis_value_batch(key), browser_limit, dbn);
  const auto replies = co_await std::move(run);
  if (!replies) co_return std::unexpected(replies.error());
  co_return redis_key_value(*replies);
}

// Kept alive by the caller: target.
runtime::Task<std::expected<void, std::string>> redis_set_string(const DbTarget& target, std::string key,
                                                                 std::string value, std::int64_t ttl,
                                                                 std::uint32_t dbn) {
  auto keep = redis_run_checked(target, {{"SET", key, value, "KEEPTTL"}}, dbn);
  const auto kept = co_await std::move(keep);
  if (kept) co_return kept;
  auto fallback = redis_set_string_fallback(kept.error(), key, value, ttl);
  // When no fallback applies, the first failure is returned, so the user sees the server's own
  // reason.
  if (!fallback) co_return kept;
  auto plain = redis_run_checked(target, std::move(*fallback), dbn);
  auto written = co_await std::move(plain);
  co_return written;
}

}  // namespace quarn::dbclient
