#pragma once
// What the front end sends to save or test a server: the record (read as a Server) and the
// secrets typed into the form, and the checks a record must pass before it is used.
#include <expected>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/store/server.hpp"

namespace quarn::store {

// Absent and null both mean none; an empty text is a given (empty) secret.
struct SecretsInput {
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> sudo;
};

std::expected<void, std::string> decode(const json::Document& value, SecretsInput& out);
// Read as written: a key given twice is refused ("duplicate field `x`").
std::expected<SecretsInput, std::string> secrets_input_from_document(const json::Document& value);

// The message of the first rule that the record breaks: a name, a host and a user name that can
// be used, a jump host of the same kind when one is given, a port that is not 0.
std::expected<void, std::string> validate_server(const Server& server);

}  // namespace quarn::store
