/*
 * Pins the JSON form of a server record in both directions: which texts are accepted, the exact
 * error for others, and the exact text written back. Known keys are strictly typed, and a missing
 * one takes its default unless it is id, name or host; unknown keys are kept and written after the
 * known ones. server_from_json_text sees repeated keys, whereas server_from_json_value gets a
 * value in which they are already merged.
 */
#include "core/store/server.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"

namespace quarn::store {
namespace {

std::string read_error(std::string_view text) {
  auto server = server_from_json_text(text);
  // Success becomes a fixed word, so a table can hold accepted and refused texts in one column.
  return server ? "(read)" : server.error();
}

TEST(ServerRecord, MinimalObjectTakesTheDefaultsAndWritesEveryOwnKey) {
  auto server = server_from_json_text(R"({"id":"s1","name":"Web","host":"10.0.0.1"})");
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(server->port, 22);
  EXPECT_EQ(server->username, "root");
  EXPECT_EQ(server->auth_method, AuthMethod::PrivateKey);
  EXPECT_EQ(server->group, "Production");
  EXPECT_EQ(server->status, ConnectionStatus::Disconnected);
  EXPECT_FALSE(server->color_hex || server->key_path || server->jump_host);

  // Empty texts and lists are written out, but an unset colorHex, keyPath or jumpHost leaves no
  // key. The keys follow the record's own order, not the alphabet, and a zero in a floating-point
  // field is written as 0.0, unlike a whole number such as cpuCores.
  EXPECT_EQ(server_to_text(*server, json::Layout::Pretty),
            R"({
  "id": "s1",
  "name": "Web",
  "host": "10.0.0.1",
  "port": 22,
  "username": "root",
  "authMethod": "SSH Private Key",
  "group": "Production",
  "osName": "",
  "kernelVersion": "",
  "arch": "",
  "status": "Disconnected",
  "isFavorite": false,
  "lastConnected": 0.0,
  "tags": [],
  "metrics": {
    "cpuUsagePercent": 0.0,
    "cpuCores": 0,
    "memoryUsedGB": 0.0,
    "memoryTotalGB": 0.0,
    "swapUsedGB": 0.0,
    "swapTotalGB": 0.0,
    "uptimeString": "",
    "loadAverage1m": 0.0,
    "loadAverage5m": 0.0,
    "loadAverage15m": 0.0,
    "activeSessions": 0,
    "mounts": [],
    "cpuHistory": [],
    "memoryHistory": []
  }
})");
}

TEST(ServerRecord, FullRecordSurvivesARoundTrip) {
  // The text is valid but not in the writer's form, so it changes on the way back: 7.5e8 becomes
  // 750000000.0, and the unknown keys zeta and alpha, like the members of inode, come out sorted.
  // Unknown keys are kept inside metrics and mounts as well.
  const std::string text =
      R"({"id":"a","name":"n","host":"h","port":2222,"username":"deploy","authMethod":"SSH Agent",)"
      R"("group":"Staging","osName":"Debian","kernelVersion":"6.1","arch":"x86_64",)"
      R"("status":"Connecting...","isFavorite":true,"lastConnected":7.5e8,"tags":["x","y"],)"
      R"("colorHex":"#fff","keyPath":"~/.ssh/id","jumpHost":"u@j:22","metrics":{)"
      R"("cpuUsagePercent":12.5,"cpuCores":-1,"memoryUsedGB":1.0,"memoryTotalGB":2.0,)"
      R"("swapUsedGB":0.0,"swapTotalGB":0.0,"uptimeString":"1 day","loadAverage1m":0.1,)"
      R"("loadAverage5m":0.2,"loadAverage15m":0.3,"activeSessions":2,"mounts":[{)"
      R"("mountPoint":"/","device":null,"fileSystem":"ext4","totalGB":10.0,"usedGB":4.0,)"
      R"("freeGB":6.0,"inode":{"b":1,"a":2}}],"cpuHistory":[1.0,2.5],"memoryHistory":[],)"
      R"("gpu":1},"zeta":1,"alpha":1.0})";
  auto server = server_from_json_text(text);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(server->auth_method, AuthMethod::Agent);
  EXPECT_EQ(server->status, ConnectionStatus::Connecting);
  EXPECT_EQ(server->metrics.cpu_cores, -1);
  const std::string expected =
      R"({"id":"a","name":"n","host":"h","port":2222,"username":"deploy","authMethod":"SSH Agent",)"
      R"("group":"Staging","osName":"Debian","kernelVersion":"6.1","arch":"x86_64",)"
      R"("status":"Connecting...","isFavorite":true,"lastConnected":750000000.0,"tags":["x","y"],)"
      R"("colorHex":"#fff","keyPath":"~/.ssh/id","jumpHost":"u@j:22","metrics":{)"
      R"("cpuUsagePercent":12.5,"cpuCores":-1,"memoryUsedGB":1.0,"memoryTotalGB":2.0,)"
      R"("swapUsedGB":0.0,"swapTotalGB":0.0,"uptimeString":"1 day","loadAverage1m":0.1,)"
      R"("loadAverage5m":0.2,"loadAverage15m":0.3,"activeSessions":2,"mounts":[{)"
      R"("mountPoint":"/","device":null,"fileSystem":"ext4","totalGB":10.0,"usedGB":4.0,)"
      R"("freeGB":6.0,"inode":{"a":2,"b":1}}],"cpuHistory":[1.0,2.5],"memoryHistory":[],)"
      R"("gpu":1},"alpha":1.0,"zeta":1})";
  EXPECT_EQ(server_to_text(*server, json::Layout::Compact), expected);
}

TEST(ServerRecord, NullOptionalsAreLeftOutAndMissingDeviceIsWrittenAsNull) {
  // colorHex, keyPath and jumpHost read null as absent and drop the key. A mount's device goes the
  // other way: it is missing here and is written as null.
  auto server = server_from_json_text(
      R"({"id":"i","name":"n","host":"h","colorHex":null,"keyPath":null,"jumpHost":null,
          "metrics":{"mounts":[{"mountPoint":"/"}]}})");
  ASSERT_TRUE(server.has_value()) << server.error();
  const auto text = server_to_text(*server, json::Layout::Compact);
  EXPECT_EQ(text.find("colorHex"), std::string::npos);
  EXPECT_EQ(text.find("keyPath"), std::string::npos);
  EXPECT_EQ(text.find("jumpHost"), std::string::npos);
  EXPECT_NE(text.find(R"({"mountPoint":"/","device":null,"fileSystem":"",)"), std::string::npos);
}

TEST(ServerRecord, ReadingRules) {
  struct Case {
    const char* members;  // added after "id", "name" and "host"
    const char* error;    // "(read)" when the record is accepted
  };
  // Ranges are those of the fields' types: 65536 is one above the largest u16 and
  // 9223372036854775808 one above the largest i64. A whole number is accepted for the
  // floating-point lastConnected, but 22.0 is not accepted for a port. Port 0 reads here, since
  // validate_server is what refuses it. Variant names must match to the last character, though an
  // object with the name as its key and null as its value is read too. A repeated known key is an
  // error, also inside metrics, while a repeated unknown x is not.
  const Case cases[] = {
      {R"("port":65535)", "(read)"},
      {R"("port":0)", "(read)"},
      {R"("port":65536)", "invalid value: integer `65536`, expected u16"},
      {R"("port":-1)", "invalid value: integer `-1`, expected u16"},
      {R"("port":22.0)", "invalid type: floating point `22.0`, expected u16"},
      {R"("port":"22")", "invalid type: string \"22\", expected u16"},
      {R"("port":null)", "invalid type: null, expected u16"},
      {R"("authMethod":"SSH Agent")", "(read)"},
      {R"("authMethod":"ssh agent")",
       "unknown variant `ssh agent`, expected one of `Password`, `SSH Private Key`, `SSH Agent`"},
      {R"("authMethod":"SSH Agent ")",
       "unknown variant `SSH Agent `, expected one of `Password`, `SSH Private Key`, `SSH Agent`"},
      {R"("authMethod":{"Password":null})", "(read)"},
      {R"("status":"Connecting")",
       "unknown variant `Connecting`, expected one of `Connected`, `Connecting...`, "
       "`Disconnected`, `Error`"},
      {R"("username":null)", "invalid type: null, expected a string"},
      {R"("lastConnected":5)", "(read)"},
      {R"("tags":["a",null])", "invalid type: null, expected a string"},
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("metrics":null)", "invalid type: null, expected struct SystemMetrics"},
      {R"("metrics":{})", "(read)"},
      {R"("metrics":{"cpuCores":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("metrics":{"cpuCores":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"("metrics":{"mounts":[null]})", "invalid type: null, expected struct DiskMount"},
      {R"("metrics":{"mounts":[{"totalGB":null}]})", "invalid type: null, expected f64"},
      {R"("port":1,"port":2)", "duplicate field `port`"},
      {R"("metrics":{"cpuCores":1,"cpuCores":2})", "duplicate field `cpuCores`"},
      {R"("x":1,"x":2)", "(read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(std::string(R"({"id":"i","name":"n","host":"h",)") + c.members + "}"),
              c.error)
        << c.members;
  }
}

TEST(ServerRecord, RequiredKeysAreNamedInOrder) {
  // id and name are both missing here, and the first in the record's order is reported.
  EXPECT_EQ(read_error(R"({"host":"h"})"), "missing field `id`");
  EXPECT_EQ(read_error(R"({"id":"i","host":"h"})"), "missing field `name`");
  EXPECT_EQ(read_error(R"({"id":"i","name":"n"})"), "missing field `host`");
  EXPECT_EQ(read_error(R"({"Id":"i","name":"n","host":"h"})"), "missing field `id`");
  EXPECT_EQ(read_error(R"("server")"), "invalid type: string \"server\", expected struct Server");
  EXPECT_EQ(read_error(R"(null)"), "invalid type: null, expected struct Server");
}

TEST(ServerRecord, ExtraKeysKeepTheirLaterValueAndTheirNumberKind) {
  // Unknown keys are sorted by byte, which puts the capital Id before alpha; it is an extra key
  // beside id. The later alpha replaces the first without the error a known key would give, and
  // 1.0 does not turn into 1.
  auto server =
      server_from_json_text(R"({"id":"i","name":"n","host":"h","zeta":[1,-1,1.0],"alpha":1,
                                "alpha":{"b":1,"a":2},"Id":"x"})");
  ASSERT_TRUE(server.has_value()) << server.error();
  const auto text = server_to_text(*server, json::Layout::Compact);
  EXPECT_TRUE(text.ends_with(R"("memoryHistory":[]},"Id":"x","alpha":{"a":2,"b":1},)"
                             R"("zeta":[1,-1,1.0]})"))
      << text;
}

TEST(ServerRecord, ParsedValueLetsTheLastRepeatedOwnKeyWin) {
  // Parsing to a json::Value keeps the later port and forgets the first, so the record reader has
  // no repetition to refuse. The same members read as text give a duplicate field error.
  const json::Value value = json::Value::parse(R"({"id":"i","name":"n","host":"h","port":1,
                                                   "port":2})");
  auto server = server_from_json_value(value);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(server->port, 2);
}

TEST(ServerRecord, NestingLimitCountsFromTheOutermostObject) {
  // The object is level one and the arrays add depth - 1 more, so nested(127) is 127 levels deep
  // and one more is refused. depth must be at least 1, because a negative count would turn into a
  // huge string length.
  auto nested = [](int depth) {
    return R"({"id":"i","name":"n","host":"h","x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(server_from_json_text(nested(127)).has_value());
  EXPECT_FALSE(server_from_json_text(nested(128)).has_value());
}

}  // namespace
}  // namespace quarn::store
