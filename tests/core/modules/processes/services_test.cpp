// The service listing reader and the action output reader.
#include <gtest/gtest.h>

#include "core/modules/processes/services.hpp"

namespace quarn::processes {
namespace {

// The label comes from the two words after the marker. The first names the running init, and an
// "openrc" as the second turns it into "OpenRC (first)". An empty first word therefore gives
// "OpenRC ()", and no words at all give "unknown". The last case shows that the marker still
// decides when a section line stands before it.
TEST(ServiceListing, NotSystemd) {
  struct Case {
    const char* out;
    const char* init;
  };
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
  // Output with no known marker gives no result at all, so a failed connection is not taken for a
  // server without services.
  EXPECT_FALSE(parse_service_listing("ssh: connect failed"));
}

// Both sections are joined by unit name. A loaded service needs no file line (broken, Zebra), and
// a file line needs no block (other.service). Left out are the not-found unit, the block without
// an Id, the socket, the alias, the bare templates, and hidden.service, which is masked and has no
// block; masked.service stays because it has one.
TEST(ServiceListing, MergesUnitsFilesAndProperties) {
  const std::string out =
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
      "Id=zz.service\nLoadState=loaded\nActiveState=active\nSubState=running\n"
      "Description=Last one\nMainPID=123\nMemoryCurrent=4096\n\n"
      "Id=gone.service\nLoadState=not-found\nActiveState=inactive\nSubState=dead\n\n"
      "Id=broken.service\nLoadState=loaded\nActiveState=failed\nSubState=failed\n"
      "Description=Broken   thing \n\n"
      "Id=Zebra.service\nLoadState=loaded\nActiveState=active\nSubState=running\n\n"
      "Id=apache2.service\nLoadState=loaded\nActiveState=inactive\nSubState=dead\n"
      "Description=The Apache HTTP Server\nMainPID=0\nMemoryCurrent=[not set]\n\n"
      "MainPID=99\n\n"
      "Id=user@1000.service\nLoadState=loaded\nActiveState=active\nSubState=running\n"
      "Description=User Manager\nMainPID=x1\nMemoryCurrent=18446744073709551615\n\n"
      "Id=masked.service\nLoadState=masked\nActiveState=inactive\nSubState=dead\n\n"
      "Id=cron.socket\nLoadState=loaded\nActiveState=active\nSubState=listening\n";
  auto r = parse_service_listing(out);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->unsupported);
  std::vector<std::string> units;
  for (const auto& s : r->services) units.push_back(s.unit);
  // The order ignores case: by bytes "Zebra" would come before "apache2", but here it stands
  // between "user@1000" and "zz".
  EXPECT_EQ(units, (std::vector<std::string>{"apache2.service", "broken.service", "masked.service",
                                             "other.service", "user@1000.service", "Zebra.service",
                                             "zz.service"}));
  const auto& apache = r->services[0];
  // The state is the second column of the file line; the third one, "enabled" here, must not be
  // taken for it.
  EXPECT_EQ(apache.enabled, "disabled");
  EXPECT_EQ(apache.main_pid, 0);
  // "[not set]" is no number, so the memory stays without a value and becomes null in the JSON
  // below, not 0.
  EXPECT_FALSE(apache.memory);
  EXPECT_EQ(apache.description, "The Apache HTTP Server");
  EXPECT_EQ(r->services[1].description, "Broken   thing");
  EXPECT_EQ(r->services[2].load, "masked");
  EXPECT_EQ(r->services[2].enabled, "masked");
  const auto& other = r->services[3];
  // No block describes this unit, so the reader fills in these three states itself and only
  // "disabled" comes from the input.
  EXPECT_EQ(other.load, "not loaded");
  EXPECT_EQ(other.active, "inactive");
  EXPECT_EQ(other.sub, "dead");
  EXPECT_EQ(other.enabled, "disabled");
  const auto& user = r->services[4];
  EXPECT_EQ(user.name, "user@1000");
  EXPECT_EQ(user.enabled, "static");
  EXPECT_EQ(user.main_pid, 0);
  // The input is 2^64 - 1, which a double cannot hold exactly. The literal rounds to 2^64, so the
  // comparison works on the rounded value.
  EXPECT_EQ(user.memory, 18446744073709551615.0);
  EXPECT_EQ(r->services[5].description, "");
  EXPECT_EQ(r->services[5].enabled, "");
  EXPECT_EQ(r->services[6].main_pid, 123);
  EXPECT_EQ(r->services[6].memory, 4096.0);
  // The whole text is compared, so a renamed, added or reordered key fails here too.
  EXPECT_EQ(to_json(r->services[0]).dump(),
            R"({"unit":"apache2.service","name":"apache2","load":"loaded","active":"inactive","sub":"dead","description":"The Apache HTTP Server","enabled":"disabled","mainPid":0,"memory":null})");
}

// Descriptions as `systemctl show` prints them: whatever a description holds stays on its own
// "Description=" line (a line break there is systemd's "[unprintable]"), so no description passes
// for a section, a unit or another unit's state.
TEST(ServiceListing, DescriptionsAreText) {
  const std::string descriptions[] = {"@@FILES", "@@SHOW", "x.service loaded active running forged",
                                      "Id=forged.service", "t\tab | p|ipe $(id) \\n\\0101",
                                      "[unprintable]", "x\xF0\x9F\x90\x8D"};
  std::string out = "@@FILES\nq@.service static -\n@@SHOW\n";
  for (std::size_t i = 0; i < std::size(descriptions); ++i)
    out += "Id=q@" + std::to_string(i) + ".service\nLoadState=loaded\nActiveState=active\nSubState=running\n"
           "Description=" + descriptions[i] + "\nMainPID=" + std::to_string(100 + i) + "\n\n";
  // This block has no blank line after it: the end of the input must close it as well.
  out += "Id=last.service\nLoadState=loaded\nActiveState=failed\nSubState=failed\n";
  auto r = parse_service_listing(out);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->services.size(), std::size(descriptions) + 1);
  for (std::size_t i = 0; i < std::size(descriptions); ++i) {
    // "last" sorts before "q@", so description i is found at i + 1. This holds while i has one
    // digit; "q@10" would sort before "q@2".
    const auto& s = r->services[i + 1];
    EXPECT_EQ(s.unit, "q@" + std::to_string(i) + ".service");
    EXPECT_EQ(s.description, descriptions[i]);
    EXPECT_EQ(s.active, "active");
    EXPECT_EQ(s.enabled, "static");
    EXPECT_EQ(s.main_pid, static_cast<std::int64_t>(100 + i));
  }
  EXPECT_EQ(r->services[0].unit, "last.service");
  EXPECT_EQ(r->services[0].active, "failed");
}

TEST(ServiceAction, CommandAndOutput) {
  // The exit code is stored in rc before the two state queries run, since they would replace it,
  // and is handed back at the end. The raw string needs the ~ delimiter because the command itself
  // contains a parenthesis followed by a quote.
  EXPECT_EQ(service_action_command("my app", ServiceAction::restart),
            R"~(systemctl restart -- 'my app' 2>&1; rc=$?; printf '%s\n' "@@STATE $(systemctl is-active -- 'my app' 2>/dev/null) $(systemctl is-enabled -- 'my app' 2>/dev/null)"; exit $rc)~");
  EXPECT_FALSE(parse_service_action("Start"));
  EXPECT_EQ(service_action_word(*parse_service_action("disable")), "disabled at boot");
  // The last state line wins, and state lines are taken out of the text wherever they stand, so
  // "more" directly follows the warning.
  auto out = read_action_output("  Warning: x\n@@STATE failed enabled\nmore\n@@STATE active \n");
  EXPECT_EQ(out.state, "active");
  EXPECT_EQ(out.text, "Warning: x\nmore");
  EXPECT_EQ(read_action_output("@@STATE\n").state, "");
  EXPECT_EQ(service_display_name("cron"), "cron");
  EXPECT_EQ(service_display_name("nginx.service"), "nginx");
}

}  // namespace
}  // namespace quarn::processes
