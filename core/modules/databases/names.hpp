#pragma once
// The checks of what the user typed (user names, passwords, MySQL hosts, database names) and the
// quoting forms that turn names and passwords into statement text.
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

// Whether the text holds a control character (a line break among them).
bool has_control(std::string_view text);

// Each check answers the message of the first rule that fails, or none.
std::optional<std::string> check_db_user_name(std::string_view name, DbServerEngine engine);
std::optional<std::string> check_db_password(std::string_view password);
std::optional<std::string> check_db_host(std::string_view host);
std::optional<std::string> check_db_name(std::string_view name, DbServerEngine engine);

bool has_outer_white_space(std::string_view text);

// 'text' with backslashes and single quotes doubled (sessions run with an empty sql_mode).
std::string mysql_text_literal(std::string_view text);
// 'user'@'host'.
std::string mysql_user_account(std::string_view user, std::string_view host);
// `name` for a GRANT: "_" and "%" escaped so that they are no wildcards.
std::string mysql_grant_database(std::string_view name);
// `name` with backticks doubled.
std::string mysql_identifier(std::string_view name);
// "name" with double quotes doubled.
std::string pg_identifier(std::string_view name);
// 'text' with single quotes doubled (sessions run with standard_conforming_strings on).
std::string pg_text_literal(std::string_view text);

// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string percent_encode_url_part(std::string_view text);

}  // namespace quarn::databases
