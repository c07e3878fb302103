#include "core/modules/dbclient/backend/psql_streaming.hpp"

#include <algorithm>
#include <vector>

#include "core/text/fill.hpp"

namespace quarn::dbclient {

namespace {

bool has_word(const std::vector<std::string_view>& words, std::initializer_list<std::string_view> wanted) {
  return std::ranges::any_of(words, [&](std::string_view w) { return std::ranges::find(wanted, w) != wanted.end(); });
}

}  // namespace

std::string psql_cursor_back() { return text::fill("\\set FETCH_COUNT {}\n", kPsqlFetchCount); }

std::string psql_streamed_statement(const SqlStatement& statement) {
  const auto words = statement_words(statement.normalized);
  if (words.empty()) return statement.text;
  const auto first = words.front();
  if (first == "SELECT" || first == "VALUES") {
    if (has_word(words, {"INTO"})) return "\\set FETCH_COUNT 0\n" + statement.text;
    return statement.text;
  }
  // A data-modifying WITH must stay at the top level, and no cursor takes it; INTO makes a table.
  if ((first == "WITH" || first == "TABLE") && !has_word(words, {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"}))
    return text::fill("SELECT * FROM (\n{}\n) AS qn_rows", statement.text);
  return statement.text;
}

std::string psql_streamed_script(std::string_view sql) {
  const auto statements = split_sql_statements(sql, DbEngine::postgres);
  std::string script;
  bool changed = false;
  for (const auto& statement : statements) {
    // A psql meta-command (a backslash outside quotes) ends where psql says, not at a ";".
    if (statement.normalized.find('\\') != std::string::npos) return std::string(sql) + "\n";
    const std::string streamed = psql_streamed_statement(statement);
    changed = changed || streamed != statement.text;
    script += streamed + "\n;\n";
    if (streamed.starts_with("\\set FETCH_COUNT 0")) script += psql_cursor_back();
  }
  return changed ? script : std::string(sql) + "\n";
}

}  // namespace quarn::dbclient
