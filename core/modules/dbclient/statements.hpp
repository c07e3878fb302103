#pragma once
// Where statements of a SQL text end, how they begin and what they may do, by each engine's
// quoting and comment rules. Keywords are looked for in the normalized form only, so a keyword in
// a literal or a comment never counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/dbclient/connection.hpp"

namespace quarn::dbclient {

struct SqlStatement {
  std::string text;        // as written, without its ";", trimmed
  std::string normalized;  // comments removed, quoted sections as '', trimmed, upper case
  bool operator==(const SqlStatement&) const = default;
};

std::vector<SqlStatement> split_sql_statements(std::string_view text, DbEngine engine);
bool sql_touches_schema(std::string_view text, DbEngine engine);
bool statements_splittable(const std::vector<SqlStatement>& statements);
// False when the text holds a credential: a password, an IDENTIFIED BY, requirepass, AUTH or AUTH2
// with its arguments, ACL SETUSER.
bool statement_without_secret(std::string_view text);
std::vector<std::string_view> statement_words(std::string_view text);
std::optional<std::string> statement_dangers(const std::vector<SqlStatement>& statements);

}  // namespace quarn::dbclient
