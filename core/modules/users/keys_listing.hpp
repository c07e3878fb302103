#pragma once
// The lines of one account's authorized_keys, each with what ssh-keygen on the server reads in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

struct AuthorizedKeyLine {
  std::uint32_t line_number = 0;
  std::string bits, fingerprint, comment, type, raw;
  bool valid = false;
};

struct AuthorizedKeysListing {
  std::string file;
  std::vector<AuthorizedKeyLine> keys;
  bool complete = false;
};

std::string build_keys_script(std::string_view account);
AuthorizedKeysListing parse_keys_output(std::string_view output);
json::Document to_json(const AuthorizedKeysListing& listing);

}  // namespace quarn::users
