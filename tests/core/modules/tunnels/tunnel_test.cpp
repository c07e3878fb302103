/*
 * Follows tunnel records from JSON text through labels and edit checks to the file on disk. One
 * valid record is the common start: a helper swaps a fragment of it and another parses the result,
 * so most refused texts differ from a valid one in a single place. The list tests then work on
 * whole texts. The last test loads and saves in a temporary folder, where a file that does not
 * parse must be copied aside before a save may replace it.
 */
#include "core/modules/tunnels/tunnel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/modules/tunnels/tunnels_file.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::tunnels {
namespace {

constexpr std::string_view good =
    R"({"id":"a","name":"db","serverId":"s1","kind":"Local","localPort":15432,)"
    R"("targetHost":"127.0.0.1","targetPort":5432,"remotePort":0,"autoStart":true})";

// Replaces the first match only, and `from` must occur in the record: otherwise find gives npos
// and replace throws std::out_of_range. Searching for "5432" would hit the tail of localPort's
// 15432, not targetPort.
std::string with(std::string_view from, std::string_view to) {
  std::string text(good);
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::expected<Tunnel, std::string> read(std::string_view text) {
  auto document = json::read_document(text);
  // A syntax error and a refused record leave by the same string error, so the tests need not know
  // which step failed.
  if (!document) return std::unexpected(document.error());
  return tunnel_from_json(*document);
}

TEST(TunnelTest, RecordsReadFromObjectsAndNineValueArrays) {
  auto object = read(good);
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (Tunnel{"a", "db", "s1", TunnelKind::Local, 15432, "127.0.0.1", 5432, 0, true}));
  // An array gives the nine values by position, without names. The kind may also be an object
  // whose single key is the variant and whose value is null.
  auto array = read(R"(["a","db","s1",{"SOCKS":null},1080,"",0,0,false])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->kind, TunnelKind::SOCKS);
  // A field the record does not know is skipped, even when its value is a nested array.
  EXPECT_EQ(read(with(R"("autoStart":true)", R"("autoStart":true,"extra":[1])"))->name, "db");
  // The reader lets port 0 through. Refusing it is left to tunnel_field_problem, which looks only
  // at the ports the kind uses.
  EXPECT_EQ(read(with(R"("localPort":15432)", R"("localPort":0)"))->local_port, 0);

  // Each pair is a text and a piece of the error it must cause. 70000 is above 65535, the largest
  // u16, and 1e3 is refused although it equals the whole number 1000.
  const std::pair<std::string, std::string> refused[] = {
      {with(R"(,"autoStart":true)", ""), "missing field `autoStart`"},
      {with(R"("id":"a")", R"("id":"a","id":"b")"), "duplicate field `id`"},
      {with(R"("Local")", R"("local")"), "unknown variant `local`"},
      {with("15432", "70000"), "u16"},
      {with("15432", "80.5"), "u16"},
      {with("15432", "1e3"), "u16"},
      {with(R"("s1")", "null"), "expected a string"},
      {R"(["a","db"])", "struct Tunnel with 9 elements"},
      {R"("a")", "struct Tunnel"},
  };
  for (const auto& [text, part] : refused) {
    auto tunnel = read(text);
    // Must stop the test here, because error() may not be called on an expected that holds a
    // value.
    ASSERT_FALSE(tunnel) << text;
    EXPECT_NE(tunnel.error().find(part), std::string::npos) << tunnel.error() << " / " << part;
  }
}

TEST(TunnelTest, TheFileIsWholeOrNothing) {
  const std::string one = "[" + std::string(good) + "]";
  EXPECT_EQ(tunnels_from_text(one)->size(), 1u);
  EXPECT_EQ(tunnels_from_text(std::string(good) + "," + std::string(good)), std::nullopt);
  // Blank text means an empty list, which differs from nullopt, the answer for text that cannot be
  // used.
  for (std::string blank : {"", "  \n", "\n[]\n"}) EXPECT_EQ(tunnels_from_text(blank)->size(), 0u);
  // In the first text a valid record stands beside one without autoStart, and the valid one must
  // not be returned alone.
  for (std::string bad : {"[" + std::string(good) + "," + with(R"(,"autoStart":true)", "") + "]",
                          one + " x", std::string("{}"), std::string("[")})
    EXPECT_EQ(tunnels_from_text(bad), std::nullopt) << bad;
  auto twice = tunnels_from_text("[" + std::string(good) + "," + std::string(good) + "]");
  EXPECT_EQ(twice->size(), 2u);  // ids are not checked for uniqueness
}

TEST(TunnelTest, FileLayoutKeepsRecordOrderAndWritesUtf8) {
  EXPECT_EQ(tunnels_to_text({}), "[]");
  // The name holds a non-ASCII letter, which must stay as it is, and quotes, which must be
  // escaped.
  Tunnel t{"a", "café \"x\"", "s", TunnelKind::Remote, 0, "h", 3000, 8080, false};
  // Two equal records show the separator between entries. The text ends at the closing bracket,
  // without a line break.
  EXPECT_EQ(tunnels_to_text({t, t}),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"café \\\"x\\\"\",\n    \"serverId\": \"s\",\n"
            "    \"kind\": \"Remote\",\n    \"localPort\": 0,\n    \"targetHost\": \"h\",\n"
            "    \"targetPort\": 3000,\n    \"remotePort\": 8080,\n    \"autoStart\": false\n  },\n"
            "  {\n    \"id\": \"a\",\n    \"name\": \"café \\\"x\\\"\",\n    \"serverId\": \"s\",\n"
            "    \"kind\": \"Remote\",\n    \"localPort\": 0,\n    \"targetHost\": \"h\",\n"
            "    \"targetPort\": 3000,\n    \"remotePort\": 8080,\n    \"autoStart\": false\n  }\n]");
  EXPECT_EQ(tunnels_from_text(tunnels_to_text({t}))->front(), t);
}

TEST(TunnelTest, LabelsByKind) {
  // All three ports differ, so a label built from the wrong one fails.
  Tunnel t{"a", "db", "s", TunnelKind::Local, 15432, "127.0.0.1", 5432, 8080, false};
  EXPECT_EQ(forward_label(t), "localhost:15432 → 127.0.0.1:5432");
  t.kind = TunnelKind::Remote;
  EXPECT_EQ(forward_label(t), "server:8080 → 127.0.0.1:5432");
  t.kind = TunnelKind::SOCKS;
  EXPECT_EQ(forward_label(t), "SOCKS5 localhost:15432");
}

// Only the first problem is reported, so the order of the checks shows: with both name and host
// empty, the name is the one asked for.
TEST(TunnelTest, EditChecksInOrder) {
  // The empty id and remote port 0 are deliberate parts of a valid Local tunnel, as neither is
  // checked for that kind. The "remote port 0" case needs only a change of kind.
  const Tunnel base{"", "db", "s", TunnelKind::Local, 15432, "127.0.0.1", 5432, 0, false};
  struct Case {
    const char* what;
    Tunnel tunnel;
    std::optional<std::string> problem;
  };
  // Works on a fresh copy of the base, so no case sees the change of another.
  auto edit = [&](auto change) {
    Tunnel t = base;
    change(t);
    return t;
  };
  const Case cases[] = {
      {"valid", base, std::nullopt},
      {"blank name", edit([](Tunnel& t) { t.name = "   "; }), "Give the tunnel a name."},
      {"spaced name", edit([](Tunnel& t) { t.name = " db "; }), std::nullopt},
      {"name first", edit([](Tunnel& t) { t.name = "", t.target_host = ""; }),
       "Give the tunnel a name."},
      {"empty host", edit([](Tunnel& t) { t.target_host = ""; }), "Enter the host to reach."},
      {"inner space", edit([](Tunnel& t) { t.target_host = "a b"; }), "Enter the host to reach."},
      {"leading space", edit([](Tunnel& t) { t.target_host = " a"; }), "Enter the host to reach."},
      {"control", edit([](Tunnel& t) { t.target_host = "a\x7f"; }), "Enter the host to reach."},
      {"socks without host",
       edit([](Tunnel& t) { t.kind = TunnelKind::SOCKS, t.target_host = "", t.target_port = 0; }),
       std::nullopt},
      {"local port 0", edit([](Tunnel& t) { t.local_port = 0; }), "Ports are 1–65535."},
      {"remote ignores local port",
       edit([](Tunnel& t) { t.kind = TunnelKind::Remote, t.local_port = 0, t.remote_port = 8080; }),
       std::nullopt},
      {"remote port 0", edit([](Tunnel& t) { t.kind = TunnelKind::Remote; }), "Ports are 1–65535."},
      {"target port 0", edit([](Tunnel& t) { t.target_port = 0; }), "Ports are 1–65535."},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnel_field_problem(c.tunnel), c.problem) << c.what;
}

TEST(TunnelsFileTest, AnUnreadableFileIsCopiedAsideAndNeverOverwrittenUnseen) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() + "/tunnels.json";
  // With no file there is nothing to lose, so the list is empty and saving stays allowed.
  auto missing = load_tunnels_file(file);
  EXPECT_TRUE(missing.tunnels.empty());
  EXPECT_FALSE(missing.keep_file);

  // Well-formed JSON, but the id is a number, so the record is refused and the whole file with it.
  std::ofstream(file) << "[{\"id\":1}]";
  auto broken = load_tunnels_file(file);
  EXPECT_TRUE(broken.tunnels.empty());
  EXPECT_FALSE(broken.keep_file);
  int copies = 0;
  // The middle part of the copy's name is not fixed here, so the folder is searched by prefix and
  // ending.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("tunnels.unreadable-") && name.ends_with(".json")) {
      ++copies;
      EXPECT_EQ(store::read_file(entry.path()).value_or(""), "[{\"id\":1}]");
    }
  }
  EXPECT_EQ(copies, 1);

  // A file that cannot be read at all cannot be copied either: it must be kept.
  const std::filesystem::path folder = dir.path() + "/as-folder/tunnels.json";
  // A folder under the file's name makes reading fail even for root, which removing read
  // permission would not.
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(load_tunnels_file(folder).keep_file);

  const Tunnel t{"a", "db", "s", TunnelKind::Local, 1, "h", 2, 0, false};
  // Replaces the broken file from above, which is allowed because its content lives on in the
  // copy.
  ASSERT_TRUE(save_tunnels_file(file, {t}));
  EXPECT_EQ(load_tunnels_file(file).tunnels, std::vector<Tunnel>{t});
  EXPECT_TRUE(test::error_or_empty(save_tunnels_file(folder, {})).starts_with(
      "Could not save tunnels: "));
}

}  // namespace
}  // namespace quarn::tunnels
