/*
 * Covers the token a launcher passes on so that a new window may take the focus: which texts count
 * as a token, which X time a startup id carries, and which of two environment variables supplies
 * the token. The last test ties these together, as a variable whose text is not a valid token is
 * treated like an unset one. It changes the real process environment, so a small guard class
 * restores it after each case.
 */
#include "platform/activation_token.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn::platform {
namespace {

TEST(ActivationToken, TakesPrintableTextOfBoundedLength) {
  // Both sides of the length limit are tried, max_activation_token and one more. The entry with a
  // zero byte passes its length, 4, because the string would otherwise end at "id" and be valid.
  const struct {
    std::string token;
    bool valid;
  } cases[] = {
      {"launcher-4711-host-quarn-0_TIME3172549", true},
      {"kwin-0bd1c0a8-3f1e-4cde-9f3b-8a4b5c6d7e8f", true},
      {"gnome shell/quarn/12-0-host_TIME5", true},  // a program name may hold a space
      {std::string(max_activation_token, 'x'), true},
      {std::string(max_activation_token + 1, 'x'), false},
      {"", false},
      {"id\n_TIME5", false},
      {"id\t", false},
      {std::string("id\0x", 4), false},
      {"\x1b]0;title\x07", false},
      {"id\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_activation_token(c.token), c.valid) << testing::PrintToString(c.token);
  }
}

TEST(ActivationToken, TimeOfAStartupId) {
  // 4294967295 is the largest 32-bit value and is accepted; one more gives no time instead of
  // wrapping round to 0. Digits are read up to the first other character, so "12x" gives 12.
  const struct {
    std::string id;
    std::optional<std::uint32_t> time;
  } cases[] = {
      {"some-id_TIME12345", 12345},
      {"launcher/quarn/4711-0-host_TIME4294967295", 4294967295u},
      {"_TIME77", 77},  // GTK's own form for a time alone
      {"a_TIME1-b_TIME2", 2},  // the last one counts
      {"id_TIME12x", 12},
      {"id_TIME4294967296", std::nullopt},  // beyond an X time
      {"id_TIME99999999999999999999999", std::nullopt},
      {"id_TIME0", std::nullopt},  // X's "current time"
      {"id_TIME", std::nullopt},
      {"id_TIME-5", std::nullopt},
      {"id_time5", std::nullopt},
      {"kwin-0bd1c0a8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

// Sets environment variables for one test and puts back what was there.
class Environment {
 public:
  // A null value removes the variable. Calls may be repeated for the same name, since each one
  // records what it found.
  void set(const char* name, const char* value) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name))
      saved_.emplace_back(name, std::string(old));
    else
      saved_.emplace_back(name, std::nullopt);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    // Undone from the last change to the first, so that a name set twice ends with its earliest
    // value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  // nullopt marks a variable that was not set, which differs from one set to empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ActivationToken, FromTheLaunchersEnvironment) {
  const struct {
    const char* xdg;
    const char* startup_id;
    std::string token;
  } cases[] = {
      {"wayland-token", "x11-id_TIME5", "wayland-token"},
      {nullptr, "x11-id_TIME5", "x11-id_TIME5"},
      {"", "x11-id_TIME5", "x11-id_TIME5"},
      {"bad\ntoken", "x11-id_TIME5", "x11-id_TIME5"},
      {"wayland-token", nullptr, "wayland-token"},
      {nullptr, "bad\x01", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Made inside the loop so that its destructor restores the variables before the next case.
    Environment environment;
    environment.set("XDG_ACTIVATION_TOKEN", c.xdg);
    environment.set("DESKTOP_STARTUP_ID", c.startup_id);
    EXPECT_EQ(launcher_activation_token(), c.token)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.startup_id ? c.startup_id : "(unset)");
  }
}

}  // namespace
}  // namespace quarn::platform
