// The database client's commands that need no server, through the dispatcher over a temporary
// data folder: history, statement check, row statements, CSV plan and result text; and the
// account commands' answer when the server cannot be reached.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/store/atomic_file.hpp"
#include "tests/app/command_test.hpp"

namespace quarn {
namespace {

using nlohmann::json;

using DbcCommandsTest = test::CommandTest;

TEST_F(DbcCommandsTest, HistoryIsReadOnceAndClearedPerConnection) {
  ASSERT_TRUE(store::write_file_plain(dir.path() + "/db-client-history.json", R"({"a":["SELECT 1"],"b":["SELECT 2"]})"));
  EXPECT_EQ(call("dbc_history", {{"id", "a"}}).value(), json::array({"SELECT 1"}));
  EXPECT_EQ(call("dbc_history", {{"id", "none"}}).value(), json::array());
  EXPECT_EQ(call("dbc_history_clear", {{"id", "a"}}).value(), nullptr);
  EXPECT_EQ(call("dbc_history", {{"id", "a"}}).value(), json::array());
  EXPECT_EQ(store::read_file(dir.path() + "/db-client-history.json").value(), R"({"b":["SELECT 2"]})");
  EXPECT_FALSE(call("dbc_history", json::object()));
}

TEST_F(DbcCommandsTest, CheckRowSqlCsvPlanAndResultText) {
  auto check = call("dbc_check", {{"engine", "postgres"}, {"sql", "BEGIN; DELETE FROM t"}, {"keepSession", false}}).value();
  EXPECT_EQ(check["danger"], "DELETE without WHERE affects every row:\nDELETE FROM t");
  EXPECT_TRUE(check["uncommitted"].is_string());
  EXPECT_EQ(call("dbc_check", {{"engine", "postgres"}, {"sql", "SELECT 1"}, {"keepSession", true}}).value(),
            (json{{"danger", nullptr}, {"uncommitted", nullptr}}));
  EXPECT_FALSE(call("dbc_check", {{"engine", "oracle"}, {"sql", ""}, {"keepSession", true}}));

  const json table = {{"database", "d"}, {"name", "t"}};
  EXPECT_EQ(call("dbc_row_sql", {{"engine", "postgres"}, {"table", table},
                                 {"ops", json::array({{{"kind", "delete"}, {"key", json::array({json::array({"id", "int", "7"})})}}})}})
                .value(),
            json::array({"DELETE FROM \"public\".\"t\" WHERE \"id\" = E'7'"}));
  EXPECT_FALSE(call("dbc_row_sql", {{"engine", "postgres"}, {"table", table}, {"ops", json::array({{{"kind", "drop"}}})}}));

  const std::string csv = dir.path() + "/in.csv";
  ASSERT_TRUE(store::write_file_plain(csv, "id\n1\n"));
  const json structure = {{"columns", json::array({{{"name", "id"}, {"type", "integer"}, {"nullable", false}, {"key", "PRI"}, {"extra", ""}}})},
                          {"indexes", json::array()}, {"foreignKeys", json::array()}, {"ddl", ""}};
  auto plan = call("dbc_csv_plan", {{"engine", "sqlite"}, {"table", table}, {"structure", structure}, {"path", csv}}).value();
  EXPECT_EQ(plan["statements"], json::array({"INSERT INTO \"t\" (\"id\") VALUES (1)"}));
  EXPECT_EQ(plan["note"], "1 rows from in.csv into t. Columns: id. Empty unquoted fields are inserted as NULL.");
  EXPECT_EQ(call("dbc_csv_plan", {{"engine", "sqlite"}, {"table", table}, {"structure", structure}, {"path", csv + "x"}}).error(),
            "Could not read in.csvx.");

  EXPECT_EQ(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a", "b"}}, {"rows", json::array({json::array({nullptr, ""})})}, {"sql", false}})
                .value(),
            "a,b\r\n,\"\"\r\n");
  EXPECT_EQ(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a"}}, {"rows", json::array()}, {"sql", true}}).value(), "\n");
  EXPECT_FALSE(call("dbc_result_text", {{"engine", "mysql"}, {"columns", {"a"}}, {"rows", json::array({json::array({1})})}, {"sql", true}}));
}

// A port on this machine where nothing listens: a connection to it is refused at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The account commands all go through the connection's server, the statement preview too, which
// runs nothing: a server gone from the library or out of reach fails each of them alike.
TEST_F(DbcCommandsTest, AccountCommandsFailWhenTheServerCannotBeReached) {
  // The connections are on disk before the first command reads them (a server save does too).
  const json connections = json::array({
      {{"id", "gone"}, {"serverId", "not-in-the-library"}, {"engine", "mysql"}, {"name", "gone"}},
      {{"id", "down"}, {"serverId", "down-server"}, {"engine", "postgres"}, {"name", "down"}},
  });
  ASSERT_TRUE(store::write_file_plain(dir.path() + "/db-connections.json", connections.dump()));
  auto saved = call("server_save", {{"server", {{"id", "down-server"}, {"name", "down"}, {"host", "127.0.0.1"},
                                                {"port", closed_port()}, {"username", "deploy"}}},
                                    {"secrets", json::object()}});
  ASSERT_TRUE(saved) << saved.error();
  const json user = {{"name", "app"}, {"host", "localhost"}};
  const std::vector<std::pair<std::string, json>> commands = {
      {"dbc_users", json::object()},
      {"dbc_grants", {{"user", user}}},
      {"dbc_user_sql", {{"action", {{"kind", "grant"}, {"user", user}, {"database", "shop"}}}}},
      {"dbc_user_sql", {{"action", {{"kind", "create"}, {"name", "new"}, {"host", "%"}, {"password", "pw"}}}}},
      {"dbc_user_apply", {{"action", {{"kind", "drop"}, {"user", user}}}}},
  };
  for (const std::string connection : {"gone", "down"}) {
    std::optional<json> first;
    for (const auto& [command, args] : commands) {
      json with_id = args;
      with_id["id"] = connection;
      auto reply = call(command, with_id);
      ASSERT_FALSE(reply) << command << " on " << connection << ": " << reply->dump();
      if (connection == "gone") {
        EXPECT_EQ(reply.error(), "This server is no longer in the library.") << command;
      }
      // The refused connection's own message, the same for every command.
      if (!first) first = reply.error();
      EXPECT_EQ(reply.error(), *first) << command << " on " << connection;
    }
  }
}

}  // namespace
}  // namespace quarn
