#pragma once
// The Redis browser: the INFO report in sections, pages of keys from SCAN with each key's type,
// time to live and size, one key's content from one fixed batch that covers every type, and the
// writes of the value editor. Each operation is one or two redis-cli runs of 30 s at most.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/dbclient/redis/runner.hpp"

namespace quarn::dbclient {

struct RedisInfoSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
  bool operator==(const RedisInfoSection&) const = default;
};

struct RedisKeyEntry {
  std::string name;
  std::string type = "?";
  std::int64_t ttl = -1;
  std::optional<std::int64_t> bytes;
  bool binary_name = false;
  bool operator==(const RedisKeyEntry&) const = default;
};

struct RedisScanPage {
  std::vector<RedisKeyEntry> keys;
  std::string next;
};

struct RedisKeyValue {
  std::string type = "none";
  std::int64_t ttl = -1;
  std::int64_t length = 0;
  std::optional<std::string> string;
  bool binary = false;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> items;
  bool operator==(const RedisKeyValue&) const = default;
};

json::Document redis_info_to_json(const std::vector<RedisInfoSection>& sections);
json::Document redis_scan_page_to_json(const RedisScanPage& page);
json::Document redis_key_value_to_json(const RedisKeyValue& value);

runtime::Task<std::expected<std::vector<RedisInfoSection>, std::string>> redis_info(const DbTarget& target,
                                                                                    std::uint32_t dbn);
runtime::Task<std::expected<RedisScanPage, std::string>> redis_scan(const DbTarget& target, std::string cursor,
                                                                    std::string pattern, std::uint32_t dbn);
runtime::Task<std::expected<RedisKeyValue, std::string>> redis_value(const DbTarget& target, std::string key,
                                                                     std::uint32_t dbn);
// Keeps the key's expiry (KEEPTTL; a server too old for it gets SET and EXPIRE with `ttl`).
runtime::Task<std::expected<void, std::string>> redis_set_string(const DbTarget& target, std::string key,
                                                                 std::string value, std::int64_t ttl,
                                                                 std::uint32_t dbn);

// The pure steps, for their tests.
std::vector<RedisInfoSection> parse_redis_info(std::string_view report);
std::expected<std::vector<RedisInfoSection>, std::string> redis_info_from_replies(
    const std::vector<RedisReply>& replies);
RedisCommand redis_scan_command(std::string cursor, std::string_view pattern);
struct RedisScanStep {
  std::string next;
  std::vector<RedisReply> names;
};
std::expected<RedisScanStep, std::string> redis_scan_step(const std::vector<RedisReply>& replies);
std::vector<RedisCommand> redis_scan_detail_batch(const std::vector<RedisReply>& names);
std::vector<RedisKeyEntry> redis_scan_entries(const std::vector<RedisReply>& names,
                                              const std::vector<RedisReply>& details);
std::vector<RedisCommand> redis_value_batch(const std::string& key);
std::expected<RedisKeyValue, std::string> redis_key_value(const std::vector<RedisReply>& replies);
// After SET ... KEEPTTL failed with `error`: the batch to run instead, or none when the failure
// stands.
std::optional<std::vector<RedisCommand>> redis_set_string_fallback(std::string_view error, const std::string& key,
                                                                   const std::string& value, std::int64_t ttl);

}  // namespace quarn::dbclient
