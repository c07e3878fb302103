// The service listing reader and the action output reader.
#include <gtest/gtest.h>

#include "core/modules/processes/services.hpp"

namespace quarn::processes {
namespace {

// Checks how a systemd listing becomes service rows and how an action on a service is run and read
// back. The listing joins three sections by unit name: @@UNITS gives the state, @@FILES the boot
// setting and @@SHOW the main pid and memory. A host without systemd gives a valid answer of
// another kind, and text with no marker is an error. service_action_command ends its output with
// an @@STATE line, which read_action_output takes out again.
TEST(ServiceListing, NotSystemd) {
  struct Case {
    const char* out;
    const char* init;
  };
  // When openrc is the second word, the first one goes in brackets, even when two blanks leave it
  // empty. No word at all gives unknown. The last case shows that the marker also counts after
  // @@UNITS.
  const Case cases[] = {{"@@NOSYSTEMD init openrc\n", "OpenRC (init)"},
                        {"@@NOSYSTEMD runit \n", "runit"},
                        {"@@NOSYSTEMD  openrc\n", "OpenRC ()"},
                        {"@@NOSYSTEMD\n", "unknown"},
                        {"@@UNITS\n@@NOSYSTEMD sh \n", "sh"}};
  for (const auto& c : cases) {
    auto r = parse_service_listing(c.out);
    ASSERT_TRUE(r) << c.out;
    EXPECT_EQ(to_json(*r).dump(), std::string(R"({"kind":"unsupported","init":")") + c.init + "\"}");
  }
  EXPECT_FALSE(parse_service_listing("ssh: connect failed"));
}

TEST(ServiceListing, MergesUnitsFilesAndProperties) {
  // Two unit lines begin with a marker symbol, which must be dropped or their columns would shift
  // by one. The lines for a socket and for short.service, which has too few columns, give no row.
  const std::string out =
      "@@UNITS\n"
      "zz.service loaded active running Last one\n"
      "\xE2\x97\x8F gone.service not-found inactive dead gone.service\n"
      "\xE2\x97\x8F broken.service loaded failed failed Broken   thing \n"
      "Zebra.service loaded active running\n"
      "apache2.service loaded inactive dead The Apache HTTP Server\n"
      "user@1000.service loaded active running User Manager\n"
      "masked.service masked inactive dead masked.service\n"
      "cron.socket loaded active listening not a service\n"
      "short.service loaded\n"
      "@@FILES\n"
      "apache2.service disabled enabled\n"
      "user@.service static -\n"
      "zz.service enabled enabled\n"
      "masked.service masked enabled\n"
      "other.service disabled enabled\n"
      "hidden.service masked enabled\n"
      "alias.service alias -\n"
      "tmpl@.service disabled enabled\n"
      "@@SHOW\n"
      "Id=zz.service\nMainPID=123\nMemoryCurrent=4096\n\n"
      "Id=apache2.service\nMainPID=0\nMemoryCurrent=[not set]\n\n"
      "MainPID=99\n\n"
      "Id=user@1000.service\nMainPID=x1\nMemoryCurrent=18446744073709551615\n";
  auto r = parse_service_listing(out);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->unsupported);
  std::vector<std::string> units;
  for (const auto& s : r->services) units.push_back(s.unit);
  // gone.service is left out as not found, and so are hidden, alias and tmpl@, which appear only
  // as unit files. other.service also has just a file but is installed and disabled, so it stays.
  // Case is ignored in the order: Zebra comes before zz.
  EXPECT_EQ(units, (std::vector<std::string>{"apache2.service", "broken.service", "masked.service",
                                             "other.service", "user@1000.service", "Zebra.service",
                                             "zz.service"}));
  const auto& apache = r->services[0];
  // A file line has two words after the name; the first is the setting in force, here disabled,
  // and the second is not used.
  EXPECT_EQ(apache.enabled, "disabled");
  EXPECT_EQ(apache.main_pid, 0);
  // The text [not set] gives no value, which is written as null and differs from 0 bytes.
  EXPECT_FALSE(apache.memory);
  EXPECT_EQ(apache.description, "The Apache HTTP Server");
  EXPECT_EQ(r->services[1].description, "Broken   thing");
  EXPECT_EQ(r->services[2].load, "masked");
  EXPECT_EQ(r->services[2].enabled, "masked");
  const auto& other = r->services[3];
  // No unit line exists for it, so these three states are filled in.
  EXPECT_EQ(other.load, "not loaded");
  EXPECT_EQ(other.active, "inactive");
  EXPECT_EQ(other.sub, "dead");
  EXPECT_EQ(other.enabled, "disabled");
  const auto& user = r->services[4];
  EXPECT_EQ(user.name, "user@1000");
  // The instance has no file line of its own and takes the setting of its template, user@.service.
  EXPECT_EQ(user.enabled, "static");
  EXPECT_EQ(user.main_pid, 0);
  // The largest unsigned 64-bit number doesn't fit a signed one, so memory is kept as a double.
  // The main pid x1 can't be read and becomes 0.
  EXPECT_EQ(user.memory, 18446744073709551615.0);
  EXPECT_EQ(r->services[5].description, "");
  EXPECT_EQ(r->services[5].enabled, "");
  // The block with MainPID=99 has no Id and must not overwrite the block before it.
  EXPECT_EQ(r->services[6].main_pid, 123);
  EXPECT_EQ(r->services[6].memory, 4096.0);
  EXPECT_EQ(to_json(r->services[0]).dump(),
            R"({"unit":"apache2.service","name":"apache2","load":"loaded","active":"inactive","sub":"dead","description":"The Apache HTTP Server","enabled":"disabled","mainPid":0,"memory":null})");
}

TEST(ServiceAction, CommandAndOutput) {
  // The exit code of the action is saved in rc first, because printf would replace it. The name is
  // quoted and stands after --, so it can't be split or taken for an option.
  EXPECT_EQ(service_action_command("my app", ServiceAction::restart),
            R"~(systemctl restart -- 'my app' 2>&1; rc=$?; printf '%s\n' "@@STATE $(systemctl is-active -- 'my app' 2>/dev/null) $(systemctl is-enabled -- 'my app' 2>/dev/null)"; exit $rc)~");
  EXPECT_FALSE(parse_service_action("Start"));
  EXPECT_EQ(service_action_word(*parse_service_action("disable")), "disabled at boot");
  // The last @@STATE line wins and its first word is the state. Marker lines are taken out of the
  // text, and the outer blanks are trimmed.
  auto out = read_action_output("  Warning: x\n@@STATE failed enabled\nmore\n@@STATE active \n");
  EXPECT_EQ(out.state, "active");
  EXPECT_EQ(out.text, "Warning: x\nmore");
  EXPECT_EQ(read_action_output("@@STATE\n").state, "");
  EXPECT_EQ(service_display_name("cron"), "cron");
  EXPECT_EQ(service_display_name("nginx.service"), "nginx");
}

}  // namespace
}  // namespace quarn::processes
