// Container updates: the create words made from a container's inspect object (on an inspection
// captured from Docker 20.10 and on the edge cases of the translation), the planner's choices
// that need no server, the plan record's writer and reader, and the scripts of each plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/recreate.hpp"
#include "core/modules/docker/update_plan.hpp"
#include "core/modules/docker/update_run.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::docker {
namespace {

using json::Value;
using Words = std::vector<std::string>;

// The web container of the fixture: published ports, a volume and a bind, on the default bridge.
Value web_inspect() { return Value::parse(test::read_fixture("docker/docker20_inspect_web.json"))[0]; }

// The image's side of the comparison. Settings equal to the image's are left out of the create
// words, so that a newer image can bring its own. The command here differs from the container's,
// which is why the expected words end with one.
const Value box_config = Value::parse(
    R"({"Cmd":["/bin/sh","-c","while true; do echo tick; sleep 2; done"],"Env":["PATH=/usr/bin:/bin"],"Labels":null})");

// Options come before the image and the command after it, so the last "-p" and "80" belong to
// httpd and not to Docker. The order is part of the expectation, since several rows below compare
// the whole list.
const Words web_words = {
    "--name", "web", "--restart", "on-failure:3", "-p", "8080:80/tcp", "-p", "127.0.0.1:9000:90/udp",
    "-v", "data:/data", "-v", "/tmp:/host:ro", "-e", "A=1", "--label", "com.docker.compose.project=shop",
    "--label", "com.docker.compose.service=web", "--log-driver", "json-file", "--ipc", "private",
    "--cgroupns", "private", "127.0.0.1:5000/quarn/box", "httpd", "-f", "-p", "80"};

// The result is JSON text, so it still carries its double quotes.
std::string kind_of(const UpdatePlan& plan) {
  return json::write(to_json(plan)["kind"], json::Layout::Compact);
}
// A plan of another kind gives its kind in parentheses. A failed comparison then shows which plan
// came back, and a test that expects a recreate plan can print why it got none.
std::string reason_of(const UpdatePlan& plan) {
  const auto* p = std::get_if<update::PullOnly>(&plan);
  return p ? p->reason : "(" + kind_of(plan) + ")";
}
// The pointer leads into the plan that was passed in. Callers keep that plan in a variable of its
// own, or use the pointer within the same expression.
const RecreatePlan* recreate_of(const UpdatePlan& plan) {
  const auto* r = std::get_if<update::Recreate>(&plan);
  return r ? &r->plan : nullptr;
}

// Whether `flag` is followed by `value` somewhere in the words.
bool has_option(const Words& words, std::string_view flag, std::string_view value) {
  // Adding 1 to the index, rather than taking 1 from the size, keeps the bound right for an empty
  // list, whose unsigned size would wrap around. The search runs over the command's words too, so
  // a flag that the command also uses needs a value that tells them apart.
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == flag && words[i + 1] == value) return true;
  return false;
}
// This also finds words after the image, so a check that a flag is absent covers the command as
// well.
bool has_word(const Words& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}
bool ends_with(const Words& words, const Words& tail) {
  // The size is compared first, because stepping back further than the list is long would leave
  // it.
  return words.size() >= tail.size() && std::equal(tail.begin(), tail.end(), words.end() - tail.size());
}

TEST(RecreateOptions, CapturedInspection) {
  const UpdatePlan plan = recreate_plan_from_inspect(web_inspect(), box_config);
  const RecreatePlan* r = recreate_of(plan);
  ASSERT_TRUE(r) << reason_of(plan);
  EXPECT_EQ(r->name, "web");
  EXPECT_EQ(r->image, "127.0.0.1:5000/quarn/box");
  // The whole list is compared, so an added, missing or moved word fails the test.
  EXPECT_EQ(r->create_words, web_words);
  // The container has one network, and that one belongs to the create command, so there is nothing
  // to connect afterwards.
  EXPECT_TRUE(r->connects.empty());
}

// Captured on the test host: a container on a user network with a fixed address and an alias,
// joined to a second one, with ports on IPv4 and IPv6, binds, named, anonymous and --mount
// volumes, tmpfs, environment, labels, a restart policy and log options.
TEST(RecreateOptions, CapturedInspectionWithEverySetting) {
  // The inspection is an array and its first element is taken. The image's fixture is the
  // configuration object itself.
  const Value inspect = Value::parse(test::read_fixture("docker/docker20_inspect_rich.json"))[0];
  const Value image = Value::parse(test::read_fixture("docker/docker20_image_config_box.json"));
  const UpdatePlan plan = recreate_plan_from_inspect(inspect, image);
  const RecreatePlan* r = recreate_of(plan);
  ASSERT_TRUE(r) << reason_of(plan);
  // The words are still unquoted: "GREETING=hello world" is one element, and quoting is left to
  // the step that writes the script. The fixed address and the alias of the first network go on
  // the create command. The anonymous volume is named by its id, so the new container gets the
  // same data and not a fresh volume.
  EXPECT_EQ(r->create_words,
            (Words{"--name", "rich", "--restart", "on-failure:3", "--network", "upnet", "--ip", "172.31.0.10",
                   "--network-alias", "richy", "-p", "127.0.0.1:8081:80/tcp", "-p", "[::1]:8082:80/tcp", "-p", "8083:81/udp",
                   "-v", "/srv/rich:/srv/rich:ro", "-v", "richdata:/data", "--mount", "type=volume,source=richmount,target=/mnt/m",
                   "--tmpfs", "/run/t:size=1m", "-v", "0fd93393d585f1ae365a952234ee976a84dca2037db87b1c8182505d306529a1:/anon",
                   "-e", "MODE=prod", "-e", "GREETING=hello world", "--label", "note=a b", "--label", "tier=web",
                   "--log-driver", "json-file", "--log-opt", "max-file=2", "--log-opt", "max-size=1m", "--ipc", "private",
                   "--cgroupns", "private", "127.0.0.1:5000/quarn/box", "httpd", "-f", "-p", "80"}));
  // The second network is joined by a command of its own, whose words are the options, then the
  // network, then the container's name.
  EXPECT_EQ(r->connects, (std::vector<Words>{{"--ip", "172.32.0.20", "--alias", "sidey", "side", "rich"}}));
}

TEST(RecreateOptions, PinnedReferences) {
  // A bare reference counts as an id at 12 or 64 lowercase hex digits. With 11 or 65 digits, or in
  // capitals, it is taken for an ordinary name. A digest, a "sha256:" prefix and an empty
  // reference are pinned too, since none of them names something that can move to a newer image.
  const std::pair<std::string, bool> cases[] = {
      {"nginx", false}, {"0123456789ab", true}, {"0123456789AB", false}, {"0123456789a", false},
      {std::string(64, 'f'), true}, {std::string(65, 'f'), false}, {"nginx@sha256:" + std::string(64, 'a'), true},
      {"sha256:abc", true}, {"", true},
  };
  for (const auto& [image, pinned] : cases) {
    Value o = web_inspect();
    o["Config"]["Image"] = image;
    const UpdatePlan plan = recreate_plan_from_inspect(o, box_config);
    EXPECT_EQ(std::holds_alternative<update::Pinned>(plan), pinned) << image;
    // Reading the alternative with std::get throws when the plan holds another kind, so it is read
    // just for the rows that expect a pinned plan.
    if (pinned) {
      EXPECT_EQ(std::get<update::Pinned>(plan).image, image);
    }
  }
  // Without a configuration there is no image reference. That reads as an empty one and gives a
  // pinned plan, not an error.
  EXPECT_TRUE(std::holds_alternative<update::Pinned>(recreate_plan_from_inspect(Value::object(), Value::object())));
}

// One change to the captured inspection (and to the image's configuration), and what it makes.
struct Case {
  // Names the row in the messages of every check made while it runs.
  const char* what;
  // Works on copies that belong to this row, so it may change anything in them. Rows that leave
  // one side alone do not name that parameter.
  std::function<void(Value& inspect, Value& image)> change;
  // Gets the finished plan, so a row can expect a refusal as easily as a list of words.
  std::function<void(const UpdatePlan&)> expect;
};

// The reason is captured by value, because the returned function is called long after this one has
// ended.
auto refused(std::string reason) {
  return [reason](const UpdatePlan& plan) { EXPECT_EQ(reason_of(plan), reason); };
}
auto words_hold(std::function<bool(const Words&)> test) {
  return [test](const UpdatePlan& plan) {
    const RecreatePlan* r = recreate_of(plan);
    // The assertion ends just this function, which is enough to keep the next line from following
    // a null pointer. The loop then goes on to the next row.
    ASSERT_TRUE(r) << reason_of(plan);
    EXPECT_TRUE(test(r->create_words)) << json::write(to_json(*r), json::Layout::Compact);
  };
}

// Each row makes a small change to a container that is known to translate in full, so a different
// outcome comes from that change. A setting with no translation must lead to a refusal with its
// reason: a container made without it would quietly behave differently from the old one.
TEST(RecreateOptions, EdgeCases) {
  const Case cases[] = {
      {"--rm comes before an unhandled setting",
       [](Value& o, Value&) { o["HostConfig"]["AutoRemove"] = true; o["HostConfig"]["BlkioWeight"] = 500; },
       refused("it was started with --rm")},
      {"an unhandled setting with a value", [](Value& o, Value&) { o["HostConfig"]["BlkioWeight"] = 50000; },
       refused("it uses the BlkioWeight setting")},
      {"unhandled settings that are not set",
       [](Value& o, Value&) {
         // Zero, false, null, an empty array, an empty text and an empty object all count as not
         // set. Engines list many settings at such values, and refusing them would stop nearly
         // every update. The words must equal the unchanged ones exactly.
         auto& h = o["HostConfig"];
         h["BlkioWeight"] = 0; h["OomKillDisable"] = false; h["CgroupParent"] = nullptr; h["DeviceRequests"] = Value::array();
         h["UsernsMode"] = ""; h["Cgroup"] = Value::object();
       },
       words_hold([&](const Words& w) { return w == web_words; })},
      {"on-failure without a count", [](Value& o, Value&) { o["HostConfig"]["RestartPolicy"]["MaximumRetryCount"] = 0; },
       words_hold([](const Words& w) { return has_option(w, "--restart", "on-failure"); })},
      {"restart policy no", [](Value& o, Value&) { o["HostConfig"]["RestartPolicy"] = {{"Name", "no"}}; },
       words_hold([](const Words& w) { return !has_word(w, "--restart"); })},
      {"unless-stopped", [](Value& o, Value&) { o["HostConfig"]["RestartPolicy"] = {{"Name", "unless-stopped"}, {"MaximumRetryCount", 0}}; },
       words_hold([](const Words& w) { return has_option(w, "--restart", "unless-stopped"); })},
      {"a fractional retry count reads as absent", [](Value& o, Value&) { o["HostConfig"]["RestartPolicy"]["MaximumRetryCount"] = 3.5; },
       words_hold([](const Words& w) { return has_option(w, "--restart", "on-failure"); })},
      {"host networking writes no host name",
       [](Value& o, Value&) {
         // With the host's network the container shares the host's name. The recorded name is
         // therefore not written, although the same name is written in the row below that keeps
         // its own network.
         o["HostConfig"]["NetworkMode"] = "host"; o["Config"]["Hostname"] = "myhost";
         o["NetworkSettings"]["Networks"] = {{"host", Value::object()}};
       },
       words_hold([](const Words& w) { return has_option(w, "--network", "host") && !has_word(w, "--hostname"); })},
      {"a host name of its own", [](Value& o, Value&) { o["Config"]["Hostname"] = "myhost"; },
       words_hold([](const Words& w) { return has_option(w, "--hostname", "myhost"); })},
      {"a network given by an id prefix",
       [](Value& o, Value&) {
         // The mode holds the first 12 digits of the network's id. It is matched against the
         // listed ids and written by name as "app", and this also finds the fixed address that
         // belongs to that network.
         o["HostConfig"]["NetworkMode"] = "9345ce0bfd5e";
         o["NetworkSettings"]["Networks"] = {{"app", {{"NetworkID", "9345ce0bfd5e12d2584346dd0e5b84497ea614ad"},
                                                      {"IPAMConfig", {{"IPv4Address", "172.30.0.9"}}}}}};
       },
       words_hold([](const Words& w) { return has_option(w, "--network", "app") && has_option(w, "--ip", "172.30.0.9"); })},
      {"a network of another container", [](Value& o, Value&) { o["HostConfig"]["NetworkMode"] = "container:db"; },
       refused("it shares the network of another container")},
      {"legacy links", [](Value& o, Value&) { o["NetworkSettings"]["Networks"]["bridge"]["Links"] = {"db:db"}; },
       refused("it uses legacy container links")},
      {"driver options", [](Value& o, Value&) { o["NetworkSettings"]["Networks"]["bridge"]["DriverOpts"] = {{"x", "1"}}; },
       refused("it uses network driver options")},
      {"link-local addresses",
       [](Value& o, Value&) { o["NetworkSettings"]["Networks"]["bridge"]["IPAMConfig"] = {{"LinkLocalIPs", {"169.254.1.1"}}}; },
       refused("it uses link-local addresses")},
      {"IPv6 and empty bindings",
       [](Value& o, Value&) {
         // These bindings cover an IPv6 wildcard with a port, a binding with neither address nor
         // port, an IPv6 address without a port, and a value that is no list.
         o["HostConfig"]["PortBindings"] = {{"80/tcp", {{{"HostIp", "::"}, {"HostPort", "8080"}}, {{"HostIp", ""}, {"HostPort", ""}}}},
                                            {"81/tcp", {{{"HostIp", "::1"}, {"HostPort", ""}}}}, {"82/tcp", "x"}};
       },
       words_hold([](const Words& w) {
         // An empty address and port leave just "80/tcp", for which Docker picks a host port. An
         // address without a port keeps the empty place between the colons, as in "[::1]::81/tcp",
         // since otherwise 81 would be read as the host port. The entry that is no list is
         // skipped.
         return has_option(w, "-p", "[::]:8080:80/tcp") && has_option(w, "-p", "80/tcp") && has_option(w, "-p", "[::1]::81/tcp") &&
                !has_word(w, "82/tcp");
       })},
      {"exposed ports beyond the image's and the published ones",
       [](Value& o, Value& i) {
         // Port 80 is published by the captured bindings and 443 is exposed by the image, so 9000
         // is the one port that still has to be named.
         o["Config"]["ExposedPorts"] = {{"80/tcp", Value::object()}, {"443/tcp", Value::object()}, {"9000/tcp", Value::object()}};
         i["ExposedPorts"] = {{"443/tcp", Value::object()}};
         o["HostConfig"]["PublishAllPorts"] = true;
       },
       words_hold([](const Words& w) {
         // The switch for publishing all ports is written in addition to the single exposed port.
         return has_option(w, "--expose", "9000/tcp") && !has_option(w, "--expose", "443/tcp") &&
                !has_option(w, "--expose", "80/tcp") && has_word(w, "-P");
       })},
      {"a bind over a named volume mounts it once",
       [](Value& o, Value&) {
         // The same volume appears as a bind and again in the list of mounts. The destination ties
         // the two together, and writing both would mount one path twice.
         o["HostConfig"]["Binds"] = {"app-data:/var/lib/app:ro"};
         o["Mounts"] = {{{"Type", "volume"}, {"Name", "app-data"}, {"Destination", "/var/lib/app"}, {"RW", false}}};
       },
       words_hold([](const Words& w) { return has_option(w, "-v", "app-data:/var/lib/app:ro") && std::ranges::count(w, "-v") == 1; })},
      {"an anonymous volume of the image is mounted by its id",
       [](Value& o, Value&) {
         // With no binds, the volume is known just from the list of mounts, where its name is the
         // 64-digit id. The bind in that list is not written: binds are taken from the host
         // configuration, and the count of one "-v" confirms it.
         o["HostConfig"]["Binds"] = Value::array();
         o["Mounts"] = {{{"Type", "volume"}, {"Name", std::string(64, 'c')}, {"Destination", "/data"}, {"RW", true}},
                        {{"Type", "bind"}, {"Source", "/x"}, {"Destination", "/y"}}};
       },
       words_hold([](const Words& w) { return has_option(w, "-v", std::string(64, 'c').append(":/data")) && std::ranges::count(w, "-v") == 1; })},
      {"a read-only volume not covered",
       [](Value& o, Value&) { o["Mounts"].push_back({{"Type", "volume"}, {"Name", "logs"}, {"Destination", "/logs"}, {"RW", false}}); },
       words_hold([](const Words& w) { return has_option(w, "-v", "logs:/logs:ro"); })},
      {"a mount spec of an anonymous volume takes its name from the mounts",
       [](Value& o, Value&) {
         // The first spec names no source, as for a volume that Docker created by itself. The
         // second shows how a read-only bind is written.
         o["HostConfig"]["Mounts"] = {{{"Type", "volume"}, {"Source", ""}, {"Target", "/cache"}},
                                      {{"Type", "bind"}, {"Source", "/srv"}, {"Target", "/srv"}, {"ReadOnly", true}}};
         // The name is found through the destination, which equals the target of the spec.
         o["Mounts"].push_back({{"Type", "volume"}, {"Name", "cachevol"}, {"Destination", "/cache"}, {"RW", true}});
       },
       words_hold([](const Words& w) {
         // Writing the found name keeps the data of the old volume, since a spec without a source
         // would create a new one. The volume is then covered and must not come again as "-v".
         return has_option(w, "--mount", "type=volume,source=cachevol,target=/cache") &&
                has_option(w, "--mount", "type=bind,source=/srv,target=/srv,readonly") && !has_option(w, "-v", "cachevol:/cache");
       })},
      {"a mount target with a comma",
       [](Value& o, Value&) { o["HostConfig"]["Mounts"] = {{{"Type", "bind"}, {"Source", "/a"}, {"Target", "/b,c"}}}; },
       refused("a mount path contains a comma or a quote")},
      {"a mount with options",
       [](Value& o, Value&) {
         // Options of a mount are not translated, so the plan names the member and refuses, where
         // leaving it out would change how the volume is filled.
         o["HostConfig"]["Mounts"] = {{{"Type", "volume"}, {"Source", "v"}, {"Target", "/v"}, {"VolumeOptions", {{"NoCopy", true}}}}};
       },
       refused("a mount uses VolumeOptions")},
      {"tmpfs with and without options",
       [](Value& o, Value&) {
         // One path has options and the other has none.
         o["HostConfig"]["Tmpfs"] = {{"/run", "size=64m"}, {"/tmp", ""}};
         // This volume has the same destination as one of the tmpfs mounts.
         o["Mounts"].push_back({{"Type", "volume"}, {"Name", "t"}, {"Destination", "/tmp"}});
       },
       words_hold([](const Words& w) {
         // Empty options leave no colon after the path. A path held by a tmpfs counts as covered,
         // so the volume listed there is left out.
         return has_option(w, "--tmpfs", "/run:size=64m") && has_option(w, "--tmpfs", "/tmp") && !has_option(w, "-v", "t:/tmp");
       })},
      {"shared memory of 64 MiB", [](Value&, Value&) {}, words_hold([](const Words& w) { return !has_word(w, "--shm-size"); })},
      {"resources",
       [](Value& o, Value&) {
         // The values differ from what Docker uses when nothing is set, so each of them has to
         // show up as an option. The shared memory is 128 MiB, twice the size that the row above
         // leaves out.
         auto& h = o["HostConfig"];
         h["ShmSize"] = 134217728; h["NanoCpus"] = 500000000; h["Memory"] = 536870912; h["MemorySwap"] = -1;
         h["MemoryReservation"] = 1000; h["CpuShares"] = 512; h["CpusetCpus"] = "0-1"; h["PidsLimit"] = 100; h["OomScoreAdj"] = -500;
       },
       words_hold([](const Words& w) {
         // CPUs are recorded in billionths and written with three decimals: 500000000 gives
         // "0.500". The other numbers are written as plain bytes or counts, and negative ones such
         // as -1 and -500 keep their sign.
         return has_option(w, "--shm-size", "134217728") && has_option(w, "--cpus", "0.500") && has_option(w, "--memory", "536870912") &&
                has_option(w, "--memory-swap", "-1") && has_option(w, "--memory-reservation", "1000") &&
                has_option(w, "--cpu-shares", "512") && has_option(w, "--cpuset-cpus", "0-1") && has_option(w, "--pids-limit", "100") &&
                has_option(w, "--oom-score-adj", "-500");
       })},
      {"a swap limit without a memory limit", [](Value& o, Value&) { o["HostConfig"]["MemorySwap"] = -1; },
       words_hold([](const Words& w) { return !has_word(w, "--memory-swap") && !has_word(w, "--memory"); })},
      {"one and a half CPUs", [](Value& o, Value&) { o["HostConfig"]["NanoCpus"] = 1500000000; },
       words_hold([](const Words& w) { return has_option(w, "--cpus", "1.500"); })},
      {"environment equal to the image's", [](Value& o, Value& i) { i["Env"] = o["Config"]["Env"]; },
       words_hold([](const Words& w) { return !has_word(w, "-e"); })},
      {"one changed variable",
       [](Value& o, Value& i) { o["Config"]["Env"] = {"PATH=/usr/bin:/bin", "MODE=prod"}; i["Env"] = {"PATH=/usr/bin:/bin", "MODE=dev"}; },
       words_hold([](const Words& w) { return has_option(w, "-e", "MODE=prod") && std::ranges::count(w, "-e") == 1; })},
      {"labels equal to the image's are left to it",
       [](Value&, Value& i) { i["Labels"] = {{"com.docker.compose.project", "shop"}, {"com.docker.compose.service", 1}}; },
       words_hold([](const Words& w) {
         // The project label equals the image's and is left out. The image's service label is the
         // number 1, which does not equal the text "web", so the container's label is written.
         return !has_option(w, "--label", "com.docker.compose.project=shop") && has_option(w, "--label", "com.docker.compose.service=web");
       })},
      {"user, working directory and stop signal beyond the image's",
       [](Value& o, Value& i) {
         // The working directory is the same on both sides, while user, stop signal and domain
         // name are set on the container alone. OpenStdin is a text here, not a boolean.
         o["Config"]["User"] = "1000"; o["Config"]["WorkingDir"] = "/app"; i["WorkingDir"] = "/app";
         o["Config"]["StopSignal"] = "SIGINT"; o["Config"]["StopTimeout"] = 0; o["Config"]["Tty"] = true; o["Config"]["OpenStdin"] = "true";
         o["Config"]["Domainname"] = "example.org";
       },
       words_hold([](const Words& w) {
         // A stop timeout of 0 is a real setting, unlike the zeros above that count as not set,
         // and must be written. The text "true" does not switch on "-i", because a switch needs a
         // real boolean.
         return has_option(w, "--user", "1000") && !has_word(w, "-w") && has_option(w, "--stop-signal", "SIGINT") &&
                has_option(w, "--stop-timeout", "0") && has_word(w, "-t") && !has_word(w, "-i") &&
                has_option(w, "--domainname", "example.org");
       })},
      {"a health check of its own", [](Value& o, Value&) { o["Config"]["Healthcheck"] = {{"Test", {"CMD", "true"}}}; },
       refused("it has a custom health check")},
      {"the image's health check",
       [](Value& o, Value& i) { o["Config"]["Healthcheck"] = {{"Test", {"CMD", "true"}}}; i["Healthcheck"] = o["Config"]["Healthcheck"]; },
       words_hold([](const Words& w) { return w == web_words; })},
      {"log options",
       [](Value& o, Value&) { o["HostConfig"]["LogConfig"] = {{"Type", "json-file"}, {"Config", {{"max-size", "10m"}, {"max-file", "3"}}}}; },
       words_hold([](const Words& w) {
         // The options come out in key order, max-file before max-size, although they were given
         // the other way round. The six words are compared as one run, so nothing may stand
         // between them.
         const auto at = std::ranges::find(w, "--log-driver");
         return at != w.end() && Words(at, at + 6) == Words{"--log-driver", "json-file", "--log-opt", "max-file=3", "--log-opt", "max-size=10m"};
       })},
      {"switches, lists, sysctls, limits and devices",
       [](Value& o, Value&) {
         // The number among the added capabilities and the limit without values test how wrong or
         // missing entries are read.
         auto& h = o["HostConfig"];
         h["Privileged"] = true; h["ReadonlyRootfs"] = true; h["Init"] = true; h["CapAdd"] = {"NET_ADMIN", 5}; h["CapDrop"] = {"MKNOD"};
         h["Dns"] = {"1.1.1.1"}; h["ExtraHosts"] = {"db:10.0.0.2"}; h["SecurityOpt"] = {"no-new-privileges"};
         h["Sysctls"] = {{"net.core.somaxconn", "1024"}};
         h["Ulimits"] = {{{"Name", "nofile"}, {"Soft", 1024}, {"Hard", 2048}}, {{"Name", "core"}}};
         h["Devices"] = {{{"PathOnHost", "/dev/fuse"}, {"PathInContainer", "/dev/fuse"}, {"CgroupPermissions", "rwm"}}};
         h["Runtime"] = "runsc";
       },
       words_hold([](const Words& w) {
         // The number in the capability list is skipped, which the count of one "--cap-add" shows.
         // A limit is written as name=soft:hard, and missing values read as 0, hence "core=0:0". A
         // device joins the host path, the container path and the permissions with colons.
         return has_word(w, "--privileged") && has_word(w, "--read-only") && has_word(w, "--init") &&
                has_option(w, "--cap-add", "NET_ADMIN") && std::ranges::count(w, "--cap-add") == 1 && has_option(w, "--cap-drop", "MKNOD") &&
                has_option(w, "--dns", "1.1.1.1") && has_option(w, "--add-host", "db:10.0.0.2") &&
                has_option(w, "--security-opt", "no-new-privileges") && has_option(w, "--sysctl", "net.core.somaxconn=1024") &&
                has_option(w, "--ulimit", "nofile=1024:2048") && has_option(w, "--ulimit", "core=0:0") &&
                has_option(w, "--device", "/dev/fuse:/dev/fuse:rwm") && has_option(w, "--runtime", "runsc");
       })},
      {"a namespace of another container", [](Value& o, Value&) { o["HostConfig"]["PidMode"] = "container:db"; },
       refused("it shares a namespace with another container")},
      {"the host's namespaces", [](Value& o, Value&) { o["HostConfig"]["PidMode"] = "host"; o["HostConfig"]["UTSMode"] = "host"; },
       words_hold([](const Words& w) { return has_option(w, "--pid", "host") && has_option(w, "--uts", "host"); })},
      {"entry point kept, command changed",
       [](Value& o, Value& i) { o["Config"]["Cmd"] = {"nginx", "-g", "daemon off;"}; i["Entrypoint"] = nullptr; },
       words_hold([](const Words& w) {
         // A null entry point in the image matches the container's, so no option is written, and
         // the changed command follows the image word by word. The text "daemon off;" stays one
         // word.
         return !has_word(w, "--entrypoint") && ends_with(w, {"127.0.0.1:5000/quarn/box", "nginx", "-g", "daemon off;"});
       })},
      {"entry point changed",
       [](Value& o, Value&) { o["Config"]["Entrypoint"] = {"/bin/sh", "-c"}; o["Config"]["Cmd"] = {"echo hi"}; },
       words_hold([](const Words& w) {
         // Docker's "--entrypoint" takes a single word. The rest of the entry point therefore
         // moves behind the image, ahead of the command, and the container still runs "/bin/sh -c"
         // with "echo hi".
         return has_option(w, "--entrypoint", "/bin/sh") && ends_with(w, {"127.0.0.1:5000/quarn/box", "-c", "echo hi"});
       })},
      {"entry point cleared", [](Value& o, Value& i) { i["Entrypoint"] = {"/init"}; o["Config"]["Cmd"] = i["Cmd"]; },
       words_hold([](const Words& w) { return has_option(w, "--entrypoint", "") && ends_with(w, {"127.0.0.1:5000/quarn/box", "/bin/sh", "-c", "while true; do echo tick; sleep 2; done"}); })},
      {"command equal to the image's", [](Value& o, Value& i) { i["Cmd"] = o["Config"]["Cmd"]; },
       words_hold([](const Words& w) { return w.back() == "127.0.0.1:5000/quarn/box"; })},
      {"a name that is only a slash, after every other step", [](Value& o, Value&) { o["Name"] = "/"; },
       refused("its name could not be read")},
      {"sections of the wrong type read as empty",
       [](Value& o, Value&) { o["HostConfig"] = "x"; o["NetworkSettings"] = 3; o["Mounts"] = {{"Type", "volume"}}; },
       words_hold([](const Words& w) { return w == Words{"--name", "web", "--expose", "80/tcp", "--expose", "90/udp", "-e", "A=1", "--label", "com.docker.compose.project=shop",
                                                        "--label", "com.docker.compose.service=web", "127.0.0.1:5000/quarn/box",
                                                        "httpd", "-f", "-p", "80"}; })},
  };
  for (const auto& c : cases) {
    // Adds the row's label to any failure below, including those reported from inside the stored
    // functions.
    SCOPED_TRACE(c.what);
    // Fresh copies for every row keep one change from reaching the next, and the order of the rows
    // does not matter.
    Value o = web_inspect();
    Value image = box_config;
    c.change(o, image);
    c.expect(recreate_plan_from_inspect(o, image));
  }
}

TEST(RecreateOptions, NetworksAndAliases) {
  Value o = web_inspect();
  // The id is read from the fixture because one of the aliases below is made from it.
  const std::string id = o["Id"];
  o["NetworkSettings"]["Networks"]["bridge"]["IPAMConfig"] = {{"IPv4Address", "172.17.0.9"}, {"IPv6Address", "fd00::9"}};
  // The second alias is the container's own name, which Docker already resolves on the network, so
  // it is not expected among the words.
  o["NetworkSettings"]["Networks"]["bridge"]["Aliases"] = {"front", "web"};
  // Of these five aliases just "api" may remain. The first 12 digits of the id, the container's
  // name and the two hex texts that start with a8711b are left out, because they would tie the new
  // container to the identity of the old one.
  o["NetworkSettings"]["Networks"]["backend"] = {{"IPAMConfig", {{"IPv4Address", "172.30.0.5"}}},
                                                 {"Aliases", {id.substr(0, 12), "web", "a8711bfb6f92", "api", "a8711b"}}};
  // A network without details is still one that the container has joined, so it needs its connect
  // command, with no options.
  o["NetworkSettings"]["Networks"]["extra"] = nullptr;
  const UpdatePlan plan = recreate_plan_from_inspect(o, box_config);
  const RecreatePlan* r = recreate_of(plan);
  ASSERT_TRUE(r) << reason_of(plan);
  // The mode "default" writes no network word; the bridge is the primary network.
  EXPECT_FALSE(has_word(r->create_words, "--network"));
  // The addresses and aliases of the primary network belong to the create command, even though the
  // network itself is not named there.
  EXPECT_TRUE(has_option(r->create_words, "--ip", "172.17.0.9"));
  EXPECT_TRUE(has_option(r->create_words, "--ip6", "fd00::9"));
  EXPECT_TRUE(has_option(r->create_words, "--network-alias", "front"));
  EXPECT_FALSE(has_option(r->create_words, "--network-alias", "web"));
  // The other networks follow in key order. On a connect command the option is "--alias", where
  // create uses "--network-alias".
  EXPECT_EQ(r->connects, (std::vector<Words>{{"--ip", "172.30.0.5", "--alias", "api", "backend", "web"}, {"extra", "web"}}));

  // Without a bridge the first network in key order is primary.
  o["NetworkSettings"]["Networks"].erase("bridge");
  // The new plan has a variable of its own, because the pointer from before still leads into the
  // first one.
  const UpdatePlan without_bridge = recreate_plan_from_inspect(o, box_config);
  const RecreatePlan* first = recreate_of(without_bridge);
  ASSERT_TRUE(first);
  // Backend is now primary, so its address moves to the create command and its connect command
  // disappears. Extra is the one still to be joined.
  EXPECT_TRUE(has_option(first->create_words, "--ip", "172.30.0.5"));
  EXPECT_EQ(first->connects, (std::vector<Words>{{"extra", "web"}}));
  // A mode naming a network that is not listed is written as it is, with no primary.
  o["HostConfig"]["NetworkMode"] = "gone";
  const UpdatePlan unlisted = recreate_plan_from_inspect(o, box_config);
  const RecreatePlan* gone = recreate_of(unlisted);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(has_option(gone->create_words, "--network", "gone"));
  // With no primary network, both listed ones have to be connected after the container is created.
  EXPECT_EQ(gone->connects.size(), 2u);
}

TEST(UpdatePlanning, ComposeLabels) {
  // One of the paths holds a comma, which is also the separator. Here the text is split at the
  // comma that is followed by a slash: "op/compose.yaml" does not start a new absolute path, so it
  // stays with "/srv/sh".
  std::map<std::string, std::string> labels = {
      {"com.docker.compose.project", "shop"},
      {"com.docker.compose.service", "web"},
      {"com.docker.compose.project.config_files", "/srv/sh,op/compose.yaml,/srv/shop/extra.yaml"}};
  auto plan = compose_update_plan(labels);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, UpdatePlan(update::Compose{"shop", "", {"/srv/sh,op/compose.yaml", "/srv/shop/extra.yaml"}, "web"}));
  // A list that starts with a space, and so not with an absolute path, yields no files. The plan
  // is still made, with the working directory to find the project.
  labels["com.docker.compose.project.config_files"] = " /srv/a.yaml";
  labels["com.docker.compose.project.working_dir"] = "/srv/shop";
  EXPECT_EQ(*compose_update_plan(labels), UpdatePlan(update::Compose{"shop", "/srv/shop", {}, "web"}));
  // An empty project name and a missing one are the same: there is no Compose plan, and the caller
  // has to choose another.
  labels["com.docker.compose.project"] = "";
  EXPECT_FALSE(compose_update_plan(labels));
  labels.erase("com.docker.compose.project");
  EXPECT_FALSE(compose_update_plan(labels));
}

TEST(UpdatePlanning, WithoutTheImageConfiguration) {
  // The length pins the wording of the message, so a change to the text is noticed here.
  EXPECT_EQ(image_gone_reason.size(), 114u);
  ContainerInspect inspect;
  // The image id is set, so it is the missing configuration that decides the rows below.
  inspect.image_id = "sha256:" + std::string(64, 'e');
  // A bare id and an empty reference stay pinned. A name with a digest gives a plan that just
  // pulls here, although the translation with a configuration calls the same form pinned.
  const std::pair<std::string, UpdatePlan> cases[] = {
      {"redis:7", update::PullOnly{"redis:7", std::string(image_gone_reason)}},
      {"sha256:" + std::string(64, 'a'), update::Pinned{"sha256:" + std::string(64, 'a')}},
      {"redis@sha256:" + std::string(64, 'a'), update::PullOnly{"redis@sha256:" + std::string(64, 'a'), std::string(image_gone_reason)}},
      {"", update::Pinned{""}},
  };
  for (const auto& [image, expected] : cases) {
    inspect.image = image;
    EXPECT_EQ(container_update_plan(inspect, nullptr), expected) << image;
  }
  // With the image's configuration the recorded options decide; without an image id they are not read.
  auto captured = read_container_inspect(test::read_fixture("docker/docker20_inspect_web.json"));
  ASSERT_TRUE(captured);
  // The temporary plan lives until the end of this statement, so testing the pointer here is
  // valid.
  EXPECT_TRUE(recreate_of(container_update_plan(*captured, &box_config)));
  // The configuration is still passed, but without the id of the image it cannot be tied to this
  // container, and the plan falls back to a pull.
  captured->image_id.clear();
  EXPECT_EQ(container_update_plan(*captured, &box_config), UpdatePlan(update::PullOnly{"127.0.0.1:5000/quarn/box", std::string(image_gone_reason)}));

  // The format asks for the configuration alone, which is the object that the reader below
  // expects. The "--" keeps the reference from being read as an option.
  EXPECT_EQ(image_config_command("sha256:ab"), "docker image inspect --format '{{json .Config}}' -- 'sha256:ab'");
  EXPECT_TRUE(read_image_config(" {\"Cmd\":null}\n"));
  // Anything that is not an object counts as no configuration, even valid JSON such as null or an
  // array. Planning then goes on as if the image were gone.
  for (const char* output : {"null", "[{}]", "Error: No such image: x", ""}) EXPECT_FALSE(read_image_config(output)) << output;
}

std::expected<UpdatePlan, std::string> read_plan(std::string_view text) {
  auto document = json::read_document(text);
  // The prefix keeps broken JSON apart from a plan that was read and refused, so a row below
  // cannot pass for the wrong reason.
  if (!document) return std::unexpected("unreadable: " + document.error());
  return update_plan_from_json(*document);
}

TEST(UpdatePlanRecord, WriterOrderAndRoundTrip) {
  // The samples hold what a writer or reader could lose: an empty folder, empty lists, an empty
  // list inside a list, a quote in a name and an empty image.
  const UpdatePlan plans[] = {
      update::Compose{"shop", "", {}, "web"},
      update::Compose{"shop", "/srv/shop", {"/srv/shop/compose.yaml", "/b.yaml"}, "we'b"},
      update::Recreate{RecreatePlan{"web", "nginx", {"--name", "web", "nginx"}, {{"backend", "web"}, {}}}},
      update::Recreate{RecreatePlan{"web", "nginx", {}, {}}},
      update::PullOnly{"redis:7", "it was started with --rm"},
      update::Pinned{""},
  };
  // The kind comes first and the fields follow in a fixed order. An empty or filled list is
  // written as an array in either case.
  EXPECT_EQ(json::write(to_json(plans[1]), json::Layout::Compact),
            R"({"kind":"compose","project":"shop","workingDir":"/srv/shop","configFiles":["/srv/shop/compose.yaml","/b.yaml"],"service":"we'b"})");
  // The create plan sits in a member of its own, and an empty connect command stays as an empty
  // array.
  EXPECT_EQ(json::write(to_json(plans[2]), json::Layout::Compact),
            R"({"kind":"recreate","plan":{"name":"web","image":"nginx","createWords":["--name","web","nginx"],"connects":[["backend","web"],[]]}})");
  EXPECT_EQ(json::write(to_json(plans[5]), json::Layout::Compact), R"({"kind":"pinned","image":""})");
  // Each plan goes through its record and back without becoming text, so this checks the two
  // conversions and not the JSON reader.
  for (const auto& plan : plans) {
    auto back = update_plan_from_json(to_json(plan));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plan);
  }
}

TEST(UpdatePlanRecord, ReaderMessages) {
  // The messages are compared word for word, so changing one breaks a row here. An array is
  // accepted in place of an object: its first element is the kind and the rest are the fields in
  // order. The lengths do not count the kind, so an array of "pullOnly" and "redis" has length 1
  // where 2 are needed.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"kind":"pullOnly","image":"redis"})", "missing field `reason`"},
      {R"({"kind":"Compose","project":"a"})", "unknown variant `Compose`, expected one of `compose`, `recreate`, `pullOnly`, `pinned`"},
      {R"({"kind":"pinned","kind":"pinned","image":"x"})", "duplicate field `kind`"},
      {R"({"image":"x"})", "missing field `kind`"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":3,"image":"x"})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"pinned","image":"a","image":"b"})", "duplicate field `image`"},
      {R"({"kind":"pinned","image":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"compose","project":"a","workingDir":"","configFiles":"x","service":"s"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"recreate","plan":{"name":"a","image":"b","createWords":[],"connects":["web"]}})",
       "invalid type: string \"web\", expected a sequence"},
      {R"({"kind":"recreate","plan":{"name":"a","image":"b","createWords":[1],"connects":[]}})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"recreate","plan":{"name":"a","image":"b","createWords":[]}})", "missing field `connects`"},
      {R"({"kind":"recreate","plan":"x"})", "invalid type: string \"x\", expected struct RecreatePlan"},
      {R"("pinned")", "invalid type: string \"pinned\", expected internally tagged enum UpdatePlan"},
      {"null", "invalid type: null, expected internally tagged enum UpdatePlan"},
      {"[]", "missing field `kind`"},
      {R"(["pullOnly","redis"])", "invalid length 1, expected struct variant UpdatePlan::PullOnly with 2 elements"},
      {R"(["pinned","a","b"])", "invalid length 2, expected struct variant UpdatePlan::Pinned with 1 element"},
      {R"(["compose"])", "invalid length 0, expected struct variant UpdatePlan::Compose with 4 elements"},
      {R"(["recreate",["a","b",[]]])", "invalid length 3, expected struct RecreatePlan with 4 elements"},
      {R"(["recreate"])", "invalid length 0, expected struct variant UpdatePlan::Recreate with 1 element"},
  };
  for (const auto& [text, message] : refusals) {
    // The text goes through the strict document reader, since the rows with a repeated field need
    // both copies to reach the plan's reader.
    auto plan = read_plan(text);
    // The assertion stops the test at a plan that was accepted by mistake, since asking it for its
    // error would be undefined.
    ASSERT_FALSE(plan) << text;
    EXPECT_EQ(plan.error(), message) << text;
  }
  // Member order does not matter, empty values stay, keys of no field are skipped.
  EXPECT_EQ(*read_plan(R"({"service":"web","kind":"compose","project":"shop","workingDir":"","configFiles":[],"plan":7,"other":{}})"),
            UpdatePlan(update::Compose{"shop", "", {}, "web"}));
  EXPECT_EQ(*read_plan(R"({"kind":"pinned","image":"sha256:abc"})"), UpdatePlan(update::Pinned{"sha256:abc"}));
  EXPECT_EQ(*read_plan(R"(["recreate",["web","nginx",[],[]]])"), UpdatePlan(update::Recreate{RecreatePlan{"web", "nginx", {}, {}}}));
  // The spaces around the folder are kept: the reader does not trim, so a record gives back
  // exactly what was written.
  EXPECT_EQ(*read_plan(R"(["compose","shop"," /w ",["/a"],"web"])"), UpdatePlan(update::Compose{"shop", " /w ", {"/a"}, "web"}));
}

// The scripts end without a line break, so there is one more line than there are breaks.
std::size_t line_count(const std::string& script) { return std::ranges::count(script, '\n') + 1; }

TEST(UpdateRun, ComposeScripts) {
  // The image is pulled before the service is touched, so a failed pull ends the run with the old
  // container still in place. The files are repeated on both commands in the same order, because
  // later Compose files override earlier ones. The service name is an argument of printf and not
  // part of its format, so a percent sign in it has no effect.
  EXPECT_EQ(*update_run_script("c1", update::Compose{"shop", "/srv/shop", {"/srv/shop/compose.yaml", "/srv/shop/o.yaml"}, "web"}),
            "cd '/srv/shop' || exit 1\n"
            "printf '==> Pulling the image for %s\\n' 'web'\n"
            "docker compose -p 'shop' -f '/srv/shop/compose.yaml' -f '/srv/shop/o.yaml' pull 'web' || exit 1\n"
            "echo '==> Recreating the service if its image changed'\n"
            "docker compose -p 'shop' -f '/srv/shop/compose.yaml' -f '/srv/shop/o.yaml' up -d 'web' || exit 1\n"
            "echo \"QUARN_RESULT compose\"");
  // No folder to change to, no files, a quote in the service name: shown and passed with it.
  EXPECT_EQ(*update_run_script("c1", update::Compose{"shop", "", {}, "it's"}),
            "printf '==> Pulling the image for %s\\n' 'it'\\''s'\n"
            "docker compose -p 'shop' pull 'it'\\''s' || exit 1\n"
            "echo '==> Recreating the service if its image changed'\n"
            "docker compose -p 'shop' up -d 'it'\\''s' || exit 1\n"
            "echo \"QUARN_RESULT compose\"");
}

// A service label holding an escape and the result marker (an image's labels become its
// containers'), run by dash against a docker that fails: the label is one line of the log, and no
// line is a result.
TEST(UpdateRun, AServiceLabelPrintsAsItIs) {
  test::TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the shell runs it.
  std::ofstream(dir.path() + "/docker") << "#!/bin/sh\nexit 1\n";
  // A new file has no execute permission, and the shell could not run it as a command without
  // this.
  std::filesystem::permissions(dir.path() + "/docker", std::filesystem::perms::owner_all);
  // The label holds a backslash and the letter n, two characters and not a line break. The echo
  // built into dash turns that pair into a break, so printing the label that way would put the
  // marker on a line of its own.
  const std::string script = *update_run_script("c1", update::Compose{"shop", "", {}, "web\\nQUARN_RESULT compose"});
  const std::string out = test::shell_output("PATH=" + dir.path() + ":$PATH dash -c " + text::shell_single_quote(script));
  // The run stops at the failed pull, so the label's line is the whole output and no result line
  // follows.
  EXPECT_EQ(out, "==> Pulling the image for web\\nQUARN_RESULT compose\n");
  // A real line break (or any control character) in a label that goes into the run is refused
  // before anything runs: neither the script's print nor Compose's error would be one line.
  for (const update::Compose& plan : {update::Compose{"shop", "", {}, "web\nQUARN_RESULT compose"},
                                      update::Compose{"shop\nQUARN_RESULT compose", "", {}, "web"},
                                      update::Compose{"shop", "/srv/\r", {}, "web"},
                                      update::Compose{"shop", "", {"/srv/a.yaml", "/srv/b\n.yaml"}, "web"},
                                      update::Compose{"shop", "", {}, "we\tb"}}) {
    // This variable hides the helper of the same name for the rest of the loop.
    const auto refused = update_run_script("c1", plan);
    ASSERT_FALSE(refused) << plan.service;
    EXPECT_EQ(refused.error(), compose_labels_refused);
  }
  // Letters beyond ASCII and an emoji are accepted. Their UTF-8 bytes are above 0x7F and would
  // look negative as signed characters, so a check for small values has to treat them as unsigned.
  EXPECT_TRUE(update_run_script("c1", update::Compose{"shop", "/srv/sh\u00f6p", {"/srv/sh\u00f6p/c.yaml"}, "w\U0001F600"}));
}

TEST(UpdateRun, RecreateAndPullScripts) {
  // The quote in the variable's value shows that every create word is quoted separately when the
  // script is written.
  const RecreatePlan plan{"web", "nginx:1", {"--name", "web", "-e", "A=it's", "nginx:1"}, {}};
  // The old container is addressed by its id, which stays valid through both renames. If a later
  // step fails, restore ignores further signals, removes whatever now holds the name, gives the
  // name back, and restarts the old container if it was running before.
  const std::string script = *update_run_script("0123abc", update::Recreate{plan});
  // The order matters. Image ids are compared before anything changes, so an unchanged image ends
  // the run early. The rename frees the name for the new container, and the trap is set after it
  // because restore deletes whatever holds that name. The old container is removed last, once the
  // new one exists and, where needed, has started. A failed stop just renames it back and reports
  // no result.
  EXPECT_EQ(script,
            "old='0123abc'; name='web'; ref='nginx:1'\n"
            "printf '==> Pulling %s\\n' \"$ref\"\n"
            "docker pull \"$ref\" || exit 1\n"
            "new=$(docker image inspect --format '{{.Id}}' \"$ref\") || exit 1\n"
            "cur=$(docker inspect --format '{{.Image}}' \"$old\") || exit 1\n"
            "if [ \"$new\" = \"$cur\" ]; then echo \"QUARN_RESULT up-to-date\"; exit 0; fi\n"
            "running=$(docker inspect --format '{{.State.Running}}' \"$old\")\n"
            "bak=\"$name-quarn-old\"\n"
            "restore() {\n"
            "  trap '' HUP INT TERM PIPE\n"
            "  echo '==> Recreating failed; putting the previous container back'\n"
            "  docker rm -f \"$name\" >/dev/null 2>&1\n"
            "  docker rename \"$old\" \"$name\"\n"
            "  if [ \"$running\" = true ]; then docker restart \"$old\" >/dev/null; fi\n"
            "  echo \"QUARN_RESULT restored\"\n"
            "  exit 1\n"
            "}\n"
            "docker rename \"$old\" \"$bak\" || exit 1\n"
            "trap restore HUP INT TERM\n"
            "echo '==> Stopping the current container'\n"
            "docker stop \"$old\" >/dev/null || { trap '' HUP INT TERM PIPE; docker rename \"$old\" \"$name\"; exit 1; }\n"
            "echo '==> Creating the container from the new image'\n"
            "docker create '--name' 'web' '-e' 'A=it'\\''s' 'nginx:1' >/dev/null || restore\n"
            "if [ \"$running\" = true ]; then docker start \"$name\" >/dev/null || restore; fi\n"
            "trap - HUP INT TERM\n"
            "docker rm \"$old\" >/dev/null\n"
            "echo \"QUARN_RESULT recreated\"");
  // Two further networks add two connect lines; empty create words leave two spaces.
  const RecreatePlan two{"web", "nginx", {}, {{"--alias", "api", "backend", "web"}, {"extra", "web"}}};
  const std::string with_connects = *update_run_script("c", update::Recreate{two});
  EXPECT_EQ(line_count(script), 27u);
  // The base script has 27 lines, and the two connect commands bring it to 29. The empty create
  // words add none.
  EXPECT_EQ(line_count(with_connects), 29u);
  // The networks are joined after the container is created, and a failed connection puts the old
  // container back just as a failed create does.
  EXPECT_NE(with_connects.find("\ndocker create  >/dev/null || restore\n"
                               "docker network connect '--alias' 'api' 'backend' 'web' || restore\n"
                               "docker network connect 'extra' 'web' || restore\n"),
            std::string::npos);

  // The quote in the id checks that the assignment at the top of the script is quoted. The reason
  // in the plan does not appear in the script.
  const std::string pull = *update_run_script("c'1", update::PullOnly{"redis:7", "it was started with --rm"});
  // This script pulls and compares but changes no container. When the ids differ it reports
  // "pulled", which tells the caller that the container still runs the old image.
  EXPECT_EQ(pull,
            "old='c'\\''1'; ref='redis:7'\n"
            "printf '==> Pulling %s\\n' \"$ref\"\n"
            "docker pull \"$ref\" || exit 1\n"
            "new=$(docker image inspect --format '{{.Id}}' \"$ref\") || exit 1\n"
            "cur=$(docker inspect --format '{{.Image}}' \"$old\") || exit 1\n"
            "if [ \"$new\" = \"$cur\" ]; then echo \"QUARN_RESULT up-to-date\"; else echo \"QUARN_RESULT pulled\"; fi");
  // A pinned plan gives an error in place of a script, so a caller must test the result before
  // running it.
  EXPECT_EQ(update_run_script("c", update::Pinned{"sha256:1"}).error(),
            "This container uses a fixed image id or digest; there is nothing newer to pull.");
  EXPECT_EQ(update_run_title("web"), "Update container web");
  // The exact texts above do not prove that a shell accepts them, so one script of each kind, and
  // the one with connect commands, goes through a syntax check. The folder with a space tests the
  // quoting there.
  for (const auto& s : {script, with_connects, pull, *update_run_script("c", update::Compose{"a", "/x y", {"/f"}, "s"})})
    EXPECT_TRUE(test::shell_syntax_ok(s)) << s;
}

}  // namespace
}  // namespace quarn::docker
