/*
 * Runs load_servers and write_servers on a servers.json in a fresh temporary folder and checks
 * three results together: the servers returned, the file_unreadable flag, and the copies left
 * beside the file. Text that cannot be taken in whole still yields its readable servers, and its
 * exact bytes go into one copy while the library file stays as it was. The flag is kept for a path
 * whose bytes cannot be read at all. The writing tests close the loop by loading what was saved.
 */
#include "core/store/server_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so callers assert that there is exactly one copy before they use
// front().
std::vector<fs::path> copies_in(const fs::path& folder) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("servers.unreadable-") && name.ends_with(".json")) {
      copies.push_back(entry.path());
    }
  }
  return copies;
}

// Binary mode keeps carriage returns and zero bytes comparable. A file that does not open also
// gives "", so an empty result does not prove that the file exists.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The stored "Connected" matters: loading must still give Disconnected, the same as for server_b,
// which stores no status.
constexpr const char* server_a = R"({"id":"a","name":"A","host":"a.example","status":"Connected"})";
constexpr const char* server_b = R"({"id":"b","name":"B","host":"b.example"})";

TEST(LoadServers, ReadableServersStayAndUnreadableTextIsCopiedAside) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    bool copy;
  };
  const std::string a = server_a;
  const std::string b = server_b;
  // Blank text, or "[]" with blanks around it, is an empty library and needs no copy, but "[ ]"
  // gets one although it holds no servers either. One bad element costs only itself: a, then c
  // without a host, then b gives ids a and b plus a copy of the whole text.
  const Case cases[] = {
      {"", {}, false},
      {" \n\t\f\r ", {}, false},
      {"[]", {}, false},
      {"\n  []  \n", {}, false},
      {"[ ]", {}, true},
      {"[\n]", {}, true},
      {"not json", {}, true},
      {R"({"id":"a"})", {}, true},
      {"[" + a + "] x", {}, true},
      {"[" + a + "][]", {}, true},
      {"\xEF\xBB\xBF[" + a + "]", {}, true},
      {"[" + a + "," + b + "]", {"a", "b"}, false},
      {"[" + a + R"(,{"id":"c","name":"C"},)" + b + "]", {"a", "b"}, true},
      {"[" + a + ",5," + b + "]", {"a", "b"}, true},
      {"[" + a + R"(,"text",)" + b + "]", {"a", "b"}, true},
      // Elements are read as parsed values: a repeated key keeps its later value.
      {"[" + a + R"(,{"id":"c","name":"C","host":"h","port":1,"port":2}])", {"a", "c"}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "servers.json";
    ASSERT_TRUE(write_file_plain(file, c.text).has_value());

    const auto loaded = load_servers(file);

    std::vector<std::string> ids;
    for (const auto& server : loaded.servers) {
      ids.push_back(server.id);
      EXPECT_EQ(server.status, ConnectionStatus::Disconnected);
    }
    EXPECT_EQ(ids, c.ids) << c.text;
    // Holds even for "not json": its bytes were read, they just did not parse.
    EXPECT_FALSE(loaded.file_unreadable);
    const auto copies = copies_in(dir.path());
    ASSERT_EQ(copies.size(), c.copy ? 1u : 0u) << c.text;
    if (c.copy) { EXPECT_EQ(file_text(copies.front()), c.text); }
    EXPECT_EQ(file_text(file), c.text) << "start-up never rewrites the library";
  }
}

TEST(LoadServers, CopyKeepsTheBytesExactlyAndIsNamedForTheTime) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "servers.json";
  // The length is explicit because the zero byte would otherwise end the string after "[". Sixteen
  // takes the fifteen bytes written here plus the literal's own closing zero.
  const std::string bytes("[\x00\xff\xfe garbage \r\n", 16);
  ASSERT_TRUE(write_file_plain(file, bytes).has_value());

  const auto before = std::time(nullptr);
  const auto loaded = load_servers(file);
  const auto after = std::time(nullptr);

  EXPECT_TRUE(loaded.servers.empty());
  const auto copies = copies_in(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(file_text(copies.front()), bytes);
  const auto name = copies.front().filename().string();
  // stoll stops at the dot of ".json", so "servers.unreadable-1700000000.json" gives 1700000000.
  const auto seconds = std::stoll(name.substr(std::string("servers.unreadable-").size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(LoadServers, MissingFileIsAnEmptyLibraryAndBytesThatCannotBeReadAreFlagged) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "servers.json";

  const auto missing = load_servers(file);
  EXPECT_TRUE(missing.servers.empty());
  EXPECT_FALSE(missing.file_unreadable);

  // A folder in the file's place exists but has no bytes to read, which sets it apart from the
  // missing file above.
  fs::create_directory(file);
  const auto unreadable = load_servers(file);
  EXPECT_TRUE(unreadable.servers.empty());
  EXPECT_TRUE(unreadable.file_unreadable);
  EXPECT_TRUE(copies_in(dir.path()).empty());
}

TEST(WriteServers, PrettyArrayThatLoadsBack) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "servers.json";

  ASSERT_TRUE(write_servers(file, {}).has_value());
  EXPECT_EQ(file_text(file), "[]");

  auto a = server_from_json_text(server_a);
  auto b = server_from_json_text(server_b);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(write_servers(file, {*a, *b}).has_value());
  const auto text = file_text(file);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "servers.json.tmp"));

  const auto loaded = load_servers(file);
  ASSERT_EQ(loaded.servers.size(), 2u);
  EXPECT_EQ(loaded.servers[0].id, "a");
  EXPECT_EQ(loaded.servers[0].status, ConnectionStatus::Disconnected);
  EXPECT_EQ(loaded.servers[1].id, "b");
  EXPECT_TRUE(copies_in(dir.path()).empty());
}

TEST(WriteServers, FailureIsWorded) {
  test::TempDir dir;
  // The parent folder is never created, so the save fails with ENOENT, which is error 2 on Linux.
  const fs::path file = fs::path(dir.path()) / "missing-folder" / "servers.json";
  auto result = write_servers(file, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not save servers: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarn::store
