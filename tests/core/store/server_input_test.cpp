/*
 * Exercises the two stages a server record passes through. Reading turns JSON into a value and
 * refuses wrong types, missing required keys and repeated known keys; validate_server then judges
 * the contents and returns one message. The validation cases start from a parsed json::Value, the
 * reading cases from a strict document, which still shows repeated keys.
 */
#include "core/store/server_input.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"

namespace quarn::store {
namespace {

Server read(const char* text) {
  auto server = server_from_json_value(json::Value::parse(text));
  EXPECT_TRUE(server.has_value()) << text;
  // A text that fails to read is recorded as a test failure, and the default Server lets the
  // remaining cases run.
  return server.value_or(Server{});
}

TEST(ServerInput, ValidationMessagesInRuleOrder) {
  struct Case {
    const char* text;
    const char* error;  // "" when the record passes
  };
  // The name is checked before the port, so an empty name with port 0 reports the name. Blanks
  // around a name or a jump host are tolerated, but a host must have none, not even a no-break
  // space. A leading dash is refused because a command line could take such a value for an option.
  // Port 0 fits the 16-bit type, so it is refused here and not while reading.
  const Case cases[] = {
      {R"({"id":"","name":"Web","host":"h"})", ""},
      {R"({"id":"","name":"  Web  ","host":"h"})", ""},
      {R"({"id":"","name":" \t\u3000","host":"h"})", "Give the server a name."},
      {R"({"id":"","name":"","host":"h","port":0})", "Give the server a name."},
      {R"({"id":"","name":"n","host":" h"})", "Enter a host name or IP address without spaces."},
      {R"({"id":"","name":"n","host":""})", "Enter a host name or IP address without spaces."},
      {R"({"id":"","name":"n","host":"-oProxyCommand=x"})",
       "Enter a host name or IP address without spaces."},
      {R"({"id":"","name":"n","host":"a\u00a0b"})",
       "Enter a host name or IP address without spaces."},
      {R"({"id":"","name":"n","host":"h","username":"-l"})", "Enter a user name without spaces."},
      {R"({"id":"","name":"n","host":"h","username":"ro ot"})",
       "Enter a user name without spaces."},
      {R"({"id":"","name":"n","host":"h","username":"root\n"})",
       "Enter a user name without spaces."},
      {R"({"id":"","name":"n","host":"h","jumpHost":"   "})", ""},
      {R"({"id":"","name":"n","host":"h","jumpHost":null})", ""},
      {R"({"id":"","name":"n","host":"h","jumpHost":"bastion"})", ""},
      {R"({"id":"","name":"n","host":"h","jumpHost":" u@bastion:2222 "})", ""},
      {R"({"id":"","name":"n","host":"h","jumpHost":"-bastion"})",
       "The jump host must look like user@host:port."},
      {R"({"id":"","name":"n","host":"h","jumpHost":"u@b c"})",
       "The jump host must look like user@host:port."},
      {R"({"id":"","name":"n","host":"h","port":0})", "Enter a port between 1 and 65535."},
      {R"({"id":"","name":"n","host":"h","port":65535})", ""},
  };
  for (const auto& c : cases) {
    auto result = validate_server(read(c.text));
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.text;
  }
}

TEST(ServerInput, SecretsAreOptionalTextsAndOtherKeysAreIgnored) {
  auto read = [](std::string_view text) {
    return secrets_input_from_document(json::read_document(text).value());
  };
  // An empty password stays a value of its own, while null and a missing key both mean no value.
  auto secrets = read(R"({"password":"","passphrase":null,"other":5})");
  ASSERT_TRUE(secrets.has_value()) << secrets.error();
  EXPECT_EQ(secrets->password, std::optional<std::string>(""));
  EXPECT_FALSE(secrets->passphrase.has_value());
  EXPECT_FALSE(secrets->sudo.has_value());

  EXPECT_TRUE(read("{}").has_value());
  EXPECT_EQ(read(R"({"sudo":1})").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(R"("pw")").error(), "invalid type: string \"pw\", expected struct SecretsInput");
  EXPECT_EQ(read(R"({"sudo":"a","sudo":"b"})").error(), "duplicate field `sudo`");
}

TEST(ServerInput, ArgumentReadingMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Keys are matched exactly, so Host is an unknown key and host is missing. An empty id is
  // accepted but an absent one is not, and null does not stand for a missing name or metrics: it
  // is a wrong type.
  const Case cases[] = {
      {R"({"name":"n","host":"h"})", "missing field `id`"},
      {R"({"id":"","name":"n","Host":"h"})", "missing field `host`"},
      {R"({"id":"","name":"n","host":"h","port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"id":"","name":"n","host":"h","port":2.5})",
       "invalid type: floating point `2.5`, expected u16"},
      {R"({"id":"","name":null,"host":"h"})", "invalid type: null, expected a string"},
      {R"({"id":"","name":"n","host":"h","authMethod":"password"})",
       "unknown variant `password`, expected one of `Password`, `SSH Private Key`, `SSH Agent`"},
      {R"({"id":"","name":"n","host":"h","metrics":null})",
       "invalid type: null, expected struct SystemMetrics"},
      {R"([])", "invalid type: sequence, expected struct Server"},
      {R"({"id":"","name":"n","host":"h","host":"other"})", "duplicate field `host`"},
  };
  for (const auto& c : cases) {
    auto server = server_from_document(json::read_document(c.text).value());
    EXPECT_EQ(server ? "(read)" : server.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quarn::store
