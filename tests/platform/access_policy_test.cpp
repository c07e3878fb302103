/*
 * Checks two gates with tables of cases: admit_call, which weighs a command name together with the
 * page's origin and the calling window, and admit_opener_url, which looks at an address before it
 * is opened. Both answer with a value or with an error text, and the tests pin the exact wording
 * of the refusals. The list behind the plugin operations is checked as data too, for its size,
 * order and form, so adding or removing a grant means changing the counts here.
 */
#include "platform/access_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn::platform {
namespace {

// One call and the expected verdict. The refusal text is not stored, since it follows from the
// name alone.
struct CallCase {
  const char* name;
  const char* origin;
  const char* window;
  bool admitted;
};

TEST(AccessPolicy, AdmitsOnlyGrantedFacilityOperationsFromTheMainWindowOnLocalPages) {
  const CallCase cases[] = {
      {"plugin:window|start_dragging", "quarn://app", "main", true},
      {"plugin:window|is_maximized", "quarn://app", "main", true},
      {"plugin:window|internal_toggle_maximize", "quarn://app", "main", true},
      {"plugin:window|set_title", "quarn://app", "main", false},
      {"plugin:window|close", "quarn://app", "main", false},
      {"plugin:window|minimize", "quarn://app", "main", false},
      {"plugin:webview|create_webview", "quarn://app", "main", false},
      {"plugin:process|restart", "quarn://app", "main", true},
      {"plugin:process|exit", "quarn://app", "main", false},
      {"plugin:clipboard-manager|write_text", "quarn://app", "main", true},
      {"plugin:clipboard-manager|read_text", "quarn://app", "main", true},
      {"plugin:clipboard-manager|clear", "quarn://app", "main", true},
      {"plugin:clipboard-manager|write_image", "quarn://app", "main", false},
      {"plugin:notification|notify", "quarn://app", "main", false},
      {"plugin:notification|is_permission_granted", "quarn://app", "main", false},
      {"plugin:app|version", "quarn://app", "main", true},
      {"plugin:app|exit", "quarn://app", "main", false},
      {"plugin:deep-link|get_current", "quarn://app", "main", true},
      {"plugin:deep-link|register", "quarn://app", "main", false},
      {"plugin:opener|open_path", "quarn://app", "main", false},
      {"plugin:dialog|message", "quarn://app/index.html", "main", true},
      // Another window, even for an operation that "main" may call.
      {"plugin:window|is_maximized", "quarn://app", "other", false},
      {"plugin:app|version", "quarn://app", "main2", false},
      // Remote pages may call nothing at all.
      {"plugin:app|version", "https://example.com", "main", false},
      {"servers_list", "https://example.com", "main", false},
      {"servers_list", "quarn://application", "main", false},
      {"servers_list", "quarnx://app", "main", false},
      {"servers_list", "", "main", false},
      // Application commands from the app's pages pass whatever their name.
      {"servers_list", "quarn://app", "main", true},
      {"no_such_command", "quarn://app", "main", true},
      {"PLUGIN:app|version", "quarn://app", "main", true},
  };
  for (const auto& c : cases) {
    auto result = admit_call(c.name, c.origin, c.window);
    EXPECT_EQ(result.has_value(), c.admitted) << c.name << " from " << c.origin << " " << c.window;
    // A call admitted by mistake has already failed the line above; asking it for an error() it
    // does not hold would be undefined, hence the second condition.
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(AccessPolicy, GrantsExactly107OperationsInFifteenFacilities) {
  const auto& keys = allowed_operations();
  EXPECT_EQ(keys.size(), 107u);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Looking at neighbours finds every duplicate only because the list is sorted, and is_sorted
  // alone accepts equal neighbours.
  EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end());
  std::vector<std::string> facilities;
  for (const auto& key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto bar = key.find('|');
    // Has to stop the test here: without a bar, the length computed below would be meaningless.
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is 7 characters long, so "plugin:window|close" with its bar at 13 gives the 6
    // characters "window".
    facilities.push_back(key.substr(7, bar - 7));
  }
  std::ranges::sort(facilities);
  // unique drops repeats only where they are adjacent, and leaves the tail to be erased.
  auto [first, last] = std::ranges::unique(facilities);
  facilities.erase(first, last);
  EXPECT_EQ(facilities.size(), 15u);
  EXPECT_EQ(std::ranges::count_if(keys, [](auto& k) { return k.starts_with("plugin:window|"); }),
            29);
}

TEST(AccessPolicy, OpenerOpensOnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quarn.example/docs", true},
      {"http://10.0.0.1:8080/a/b?c=d", true},
      {"mailto:ops@example.com", true},
      {"tel:+491234", true},
      {"https://", true},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"quarn://connect/abc", false},
      {"", false},
  };
  for (auto [url, admitted] : cases) {
    EXPECT_EQ(admit_opener_url(url).has_value(), admitted) << url;
  }
  EXPECT_EQ(admit_opener_url("file:///tmp/x").error(), "Not allowed to open url file:///tmp/x");
  // Naming a program does not get a refused address through; it only extends the message.
  EXPECT_EQ(admit_opener_url("ftp://h", "firefox").error(),
            "Not allowed to open url ftp://h with firefox");
}

}  // namespace
}  // namespace quarn::platform
