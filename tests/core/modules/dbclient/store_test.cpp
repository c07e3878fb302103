// The saved connections file and the query history file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/modules/dbclient/store.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture for each test, so no test sees the files of another one.
struct Files : ::testing::Test {
  test::TempDir dir;
  fs::path connections() const { return fs::path(dir.path()) / "db-connections.json"; }
  fs::path history() const { return fs::path(dir.path()) / "db-client-history.json"; }
  // A failed ASSERT in a helper leaves the helper alone, so the test would report the failure and
  // still run on.
  void write(const fs::path& file, std::string_view text) { ASSERT_TRUE(store::write_file_plain(file, text)); }
  // Gives the contents of the files set aside, found by prefix because the rest of the name
  // varies. Directory order is unspecified, so callers must not rely on the order of the list.
  std::vector<std::string> aside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("db-connections.unreadable-"))
        names.push_back(store::read_file(entry.path()).value_or(""));
    return names;
  }
};

TEST_F(Files, ConnectionsLoadWithFixesAndSkipBadElements) {
  // A missing file is an empty list, and loading must not create it.
  EXPECT_TRUE(load_db_connections(connections()).empty());
  EXPECT_FALSE(fs::exists(connections()));
  // The first element has an empty name and port 0 to be filled in, and the second has no id. The
  // third is skipped for a port one above the 16-bit maximum of 65535. The fourth repeats the id
  // of the first and is loaded all the same.
  const std::string text =
      R"([{"id":"a","serverId":"s","engine":"postgres","name":"","port":0,"zz":1,"aa":{"k":[1]}},)"
      R"({"serverId":"s","engine":"sqlite"},{"serverId":"s","engine":"mysql","port":65536},)"
      R"({"id":"a","serverId":"t","engine":"redis","user":"u"}])";
  write(connections(), text);
  auto list = load_db_connections(connections());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "PostgreSQL");
  EXPECT_EQ(list[0].port, 5432);
  // SQLite is a file without a port, so 0 is its proper value and not a gap to fill.
  EXPECT_EQ(list[1].port, 0);
  EXPECT_EQ(list[1].name, "SQLite");
  // A missing id is generated; 36 characters is the length of a UUID with its hyphens.
  EXPECT_EQ(list[1].id.size(), 36u);
  EXPECT_EQ(list[2].port, 6379);
  // The skipped element keeps the file as it was beside it.
  EXPECT_EQ(aside(), std::vector<std::string>{text});

  // Members the program does not know survive loading and saving. They follow the known ones in
  // name order, so "aa" comes before "zz" although the file had them the other way round.
  ASSERT_TRUE(save_db_connections(connections(), {list[0]}));
  EXPECT_EQ(store::read_file(connections()).value(),
            "[\n  {\n    \"id\": \"a\",\n    \"serverId\": \"s\",\n    \"engine\": \"postgres\",\n    \"name\": "
            "\"PostgreSQL\",\n    \"host\": \"127.0.0.1\",\n    \"port\": 5432,\n    \"user\": \"\",\n    \"database\": "
            "\"\",\n    \"filePath\": \"\",\n    \"localAdmin\": false,\n    \"aa\": {\n      \"k\": [\n        1\n      "
            "]\n    },\n    \"zz\": 1\n  }\n]");
  // Saving an empty list still writes a valid array, which the loader reads back as empty.
  ASSERT_TRUE(save_db_connections(connections(), {}));
  EXPECT_EQ(store::read_file(connections()).value(), "[]");
}

TEST_F(Files, UnreadableConnectionFilesGiveEmptyListsAndAreKeptAside) {
  // In turn: an object where an array is due, a byte order mark before the array, text after the
  // array, and a byte that is not valid UTF-8.
  const std::vector<std::string> lost = {"{\"a\":1}", "\xEF\xBB\xBF[]", "[{\"serverId\":1}] x", "[\"\xff\"]"};
  for (std::string_view text : {"[]", "  \n"}) {
    write(connections(), text);
    EXPECT_TRUE(load_db_connections(connections()).empty()) << text;
  }
  // "[]" and blanks are no loss: nothing is kept of them.
  EXPECT_TRUE(aside().empty());
  for (const auto& text : lost) {
    write(connections(), text);
    EXPECT_TRUE(load_db_connections(connections()).empty()) << text;
  }
  // The other four are kept; those of one second share its name, so the last one of each second
  // stands, and the last of all is there whatever the clock did meanwhile.
  const auto kept = aside();
  ASSERT_FALSE(kept.empty());
  // What is kept must be the whole original text, not a repaired or shortened one.
  for (const auto& text : kept) EXPECT_NE(std::find(lost.begin(), lost.end(), text), lost.end()) << text;
  EXPECT_NE(std::find(kept.begin(), kept.end(), lost.back()), kept.end());
}

TEST_F(Files, HistoryReadsWholeOrNothingAndKeepsSecretsOutOfTheFile) {
  // When a key is repeated the later list replaces the earlier one; the two are not merged.
  write(history(), R"({"b":["x"],"a":["1","2"],"a":["3"]})");
  auto loaded = load_db_client_history(history());
  EXPECT_EQ(loaded, (QueryHistory{{"a", {"3"}}, {"b", {"x"}}}));
  // One wrong element discards the whole file: the number 2 also costs the valid "1" beside it.
  for (std::string_view bad : {"[]", "", R"({"a":["1",2]})", R"({"a":[]} x)"}) {
    write(history(), bad);
    EXPECT_TRUE(load_db_client_history(history()).empty()) << bad;
  }
  // Statements with a secret are left out, and a key whose list is empty, from the start or after
  // that, is left out with it. So "a" and "c" vanish and "b" keeps one statement.
  QueryHistory h{{"b", {"SELECT 1", "CREATE USER u IDENTIFIED BY 'p'"}}, {"a", {"AUTH u p"}}, {"c", {}}};
  EXPECT_EQ(db_client_history_text(h), R"({"b":["SELECT 1"]})");
  EXPECT_EQ(db_client_history_text({}), "{}");
  // The file must get the filtered text as well, since the map in memory still holds the secrets.
  ASSERT_TRUE(save_db_client_history(history(), h));
  EXPECT_EQ(store::read_file(history()).value(), R"({"b":["SELECT 1"]})");
}

TEST(DbcHistory, RecordingTrimsMovesToFrontAndKeepsAHundred) {
  std::vector<std::string> list;
  // The first entry is stored trimmed, which is why adding the bare text again finds it and moves
  // it to the front instead of repeating it. The blank entry at the end is ignored.
  add_to_history(list, "  SELECT 1\n");
  add_to_history(list, "SELECT 2");
  add_to_history(list, "SELECT 1");
  add_to_history(list, " \t\n");
  EXPECT_EQ(list, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
  // The list starts over the limit, so one addition has to cut more than one entry: "new" and q0
  // to q98 make 100, and q99 to q149 go.
  std::vector<std::string> full(150, "");
  for (int i = 0; i < 150; ++i) full[i] = "q" + std::to_string(i);
  add_to_history(full, "new");
  EXPECT_EQ(full.size(), 100u);
  EXPECT_EQ(full.front(), "new");
  EXPECT_EQ(full.back(), "q98");
}

}  // namespace
}  // namespace quarn::dbclient
