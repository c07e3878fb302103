// The readers of engine output, on listings captured from Docker 20.10 and Podman 4.3.1 on the
// test host, and the edge cases of their value readers.
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/docker/containers.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/modules/docker/inspect.hpp"
#include "core/modules/docker/stats.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::docker {
namespace {

using json::Value;

// Comparing compact text pins the order of the members and the difference between null and an
// empty string, as well as the values.
std::string compact(const json::Document& value) {
  return json::write(value, json::Layout::Compact);
}

// 2026-12-18T10:25:10Z, a few seconds after the captures were made.
constexpr std::int64_t capture_now = 1797589510;

// The sizes catch an accidental edit anywhere in the two shell texts, even where no other check
// here would notice it. A deliberate edit has to change the numbers too.
TEST(EngineFrame, PreludeAndProbeAreTheFixedTexts) {
  EXPECT_EQ(engine_prelude().size(), 240u);
  EXPECT_EQ(engine_probe_script().size(), 1066u);
  EXPECT_TRUE(engine_prelude().ends_with("fi\n"));
  // The opening is "sh -c '" with 7 characters, the assignment with 19 and the line break, which
  // makes the 27 that are cut off here.
  EXPECT_EQ(wrap_engine_script("echo 'x'").substr(0, 27), "sh -c 'QUARN_ENGINE=docker\n");
  // The whole script sits in one single-quoted shell word, so a quote inside it closes the word,
  // adds an escaped quote and opens the word again. The last quote of the expected text closes the
  // outer word.
  EXPECT_TRUE(wrap_engine_script("echo 'x'").ends_with("fi\necho '\\''x'\\'''"));
}

TEST(EngineFrame, KeyValues) {
  // One sample line per rule: a carriage return at the end, a line without an equals sign, a
  // repeated key, spaces around a value and an empty key.
  auto values = parse_key_values("a = 1\r\nnoequals\nb=x=y\nb= 2 \n=empty");
  // The value is trimmed but the key is not: "a = 1" is found under "a" with its space. The
  // repeated key b keeps its last value, and an empty key is stored like any other.
  EXPECT_EQ(values.at("a "), "1");
  EXPECT_EQ(values.at("b"), "2");
  EXPECT_EQ(values.at(""), "empty");
  EXPECT_EQ(values.count("noequals"), 0u);
}

TEST(EngineFrame, CapturedProbes) {
  auto root = parse_docker_status(test::read_fixture("docker/probe_docker20_root.txt"), true);
  ASSERT_TRUE(root);
  // The full text fixes the names and the order of the members of the status object. Versions that
  // are not known appear as empty strings, not as null.
  EXPECT_EQ(compact(to_json(*root)),
            R"({"installed":true,"clientVersion":"20.10.24+dfsg1","serverVersion":"",)"
            R"("composeVersion":"","isPodman":false,"initSystem":"systemd","active":true,)"
            R"("enabled":true,"packageManager":"apt-get","isRoot":true,"direct":true,)"
            R"("sessionInDockerGroup":false,"userInDockerGroup":false,"useSudo":false})");
  // The verdict is the same for both values of the second argument, so passing false does not by
  // itself turn sudo off.
  const std::string nosudo = test::read_fixture("docker/probe_docker20_quarn-nosudo.txt");
  EXPECT_TRUE(parse_docker_status(nosudo, false)->use_sudo);
  EXPECT_TRUE(parse_docker_status(nosudo, true)->use_sudo);
  // Rootless Podman answers directly, yet a login with sudo manages the root instance.
  const std::string podman = test::read_fixture("docker/probe_podman43_quarn-nopw.txt");
  // Here the second argument does decide: the same probe gives sudo with true and none with false,
  // although the engine answers directly in both cases.
  auto with_sudo = parse_docker_status(podman, true);
  EXPECT_TRUE(with_sudo->is_podman);
  EXPECT_TRUE(with_sudo->direct);
  EXPECT_TRUE(with_sudo->use_sudo);
  EXPECT_FALSE(parse_docker_status(podman, false)->use_sudo);
  EXPECT_FALSE(with_sudo->active);
  EXPECT_FALSE(with_sudo->enabled);
}

// The rows vary the group lists, the uid and the engine. A group has to match as a whole word:
// "dockers" is not "docker". Uid 0 needs no sudo even when it is allowed. The row with U+3000
// between two group names expects the same verdict as the row with a plain space.
TEST(EngineFrame, StatusVerdicts) {
  struct Case {
    const char* output;
    bool sudo_allowed;
    bool use_sudo;
  };
  const Case cases[] = {
      {"installed=0\ndirect=0\nuid=1000\ngroups=users", true, true},
      {"installed=1\ndirect=0\nuid=1000\ngroups=users docker\ndbgroups=docker", false, false},
      {"installed=1\ndirect=0\nuid=1000\ngroups=dockers\ndbgroups=x docker", true, true},
      {"installed=1\ndirect=0\nuid=0\ngroups=root\nengine=podman", true, false},
      {"installed=1\ndirect=0\nuid=1000\ngroups=a\u3000docker\nengine=docker", false, false},
  };
  for (const auto& c : cases) {
    auto s = parse_docker_status(c.output, c.sudo_allowed);
    ASSERT_TRUE(s) << c.output;
    EXPECT_EQ(s->use_sudo, c.use_sudo) << c.output;
  }
  // The keys come in another order than in the rows above. The account database lists docker for
  // the user but the running session does not have it yet, so the two group flags differ and sudo
  // is still used. With no init system reported, the field reads "none".
  auto late = parse_docker_status("installed=1\ngroups=a\ndbgroups=a docker\nuid=5", true);
  EXPECT_FALSE(late->session_in_docker_group);
  EXPECT_TRUE(late->user_in_docker_group);
  EXPECT_TRUE(late->use_sudo);
  EXPECT_EQ(late->init_system, "none");
  // Output that holds none of the probe's keys, whether empty or an error text, gives no status at
  // all, so a caller must test the result before reading it.
  EXPECT_FALSE(parse_docker_status("", true));
  EXPECT_FALSE(parse_docker_status("Timed out after 25s", true));
  DockerStatus s;
  // The second probe fills in a status that already exists. A server version that is not empty
  // also marks the engine as active.
  apply_version_probe(s, "server=20.10.24+dfsg1\ncompose=\n");
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.server_version, "20.10.24+dfsg1");
}

TEST(JsonLines, KeepsOnlyWholeObjectLines) {
  // The lines with a and c are kept, since a carriage return or a space at the end does no harm.
  // The indented object, the array, the plain text and the object followed by "x" are dropped.
  auto objects = parse_json_lines("{\"a\":1}\r\n  {\"b\":2}\n[1]\nplain text\n{\"c\":3} \n{\"d\":4} x\n");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["a"], 1);
  EXPECT_EQ(objects[1]["c"], 3);
  EXPECT_TRUE(parse_json_lines("").empty());
  // Podman 4.3 prints the whole listing as one indented array.
  auto podman = parse_json_lines("[\n {\"Id\":\"x\"},\n 3,\n {\"Id\":\"y\"}\n]\n");
  // The number 3 between the two objects is skipped, so the second object has index 1.
  ASSERT_EQ(podman.size(), 2u);
  EXPECT_EQ(podman[1]["Id"], "y");
  // Object lines win over an array elsewhere.
  EXPECT_EQ(parse_json_lines("{\"a\":1}\n[{\"b\":2}]").size(), 1u);
}

TEST(JsonValues, TextsOfEveryShape) {
  auto v = Value::parse(R"({"n":null,"t":true,"i":42,"f":2.5,"s":"x y","a":["p","",3],)"
                        R"("o":{"z":"1","b":["c"]},"e":{}})");
  EXPECT_EQ(json_text(v, "missing"), "");
  EXPECT_EQ(json_text(v, "n"), "");
  EXPECT_EQ(json_text(v, "t"), "true");
  EXPECT_EQ(json_text(v, "i"), "42");
  EXPECT_EQ(json_text(v, "f"), "2.5");
  EXPECT_EQ(json_text(v, "s"), "x y");
  // An array is joined with commas and its empty texts are left out: "p", "" and 3 give "p,3". An
  // object becomes key=value pairs in key order, so b comes before z although z was written first.
  EXPECT_EQ(json_text(v, "a"), "p,3");
  EXPECT_EQ(json_text(v, "o"), "b=c,z=1");
  EXPECT_EQ(json_text(v, "e"), "");
  // A null gives an empty text, so the reading moves on to the next key. The line below has a text
  // under its first key and stops there.
  EXPECT_EQ(first_json_text(v, "n", "i"), "42");
  EXPECT_EQ(first_json_text(v, "s", "i"), "x y");
}

// Ages are cut down to whole units: 7300 seconds are 2 hours. A month counts as 30 days (2592000
// seconds) and a year as 365. A moment in the future gives 0 seconds, while zero, negative,
// boolean and malformed values give an empty text. Times with an offset are moved to UTC first.
// 1e300 does not fit a 64-bit integer, and casting it would be undefined behaviour, so it has to
// be handled before any cast.
TEST(JsonValues, RelativeTimeOnAFixedClock) {
  constexpr std::int64_t now = 1700000000;
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {now, "0 seconds ago"},
      {now + 500, "0 seconds ago"},
      {now - 59, "59 seconds ago"},
      {now - 60, "1 minute ago"},
      {now - 3600, "1 hour ago"},
      {now - 7300, "2 hours ago"},
      {now - 86400 * 3, "3 days ago"},
      {now - 2592000 * 3, "3 months ago"},
      {now - 31536000 * 2, "2 years ago"},
      {Value(static_cast<double>(now) - 90.9), "1 minute ago"},
      {Value("2023-11-14T22:13:20Z"), "0 seconds ago"},
      {Value("2023-11-14T23:13:20.123456789+01:00"), "0 seconds ago"},
      {Value("2023-11-14T21:13:20-01:00"), "0 seconds ago"},
      {Value("0001-01-01T00:00:00Z"), ""},
      {Value("1970-01-01T00:00:00Z"), ""},
      {Value("2023-11-14 22:13:20"), ""},
      {Value("2023-02-29T00:00:00Z"), ""},
      {Value(0), ""},
      {Value(-5), ""},
      {Value(true), ""},
      {Value(1e300), "0 seconds ago"},
  };
  // The value is passed by pointer so that an absent member can be given as null, which the line
  // below checks. The dump names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(relative_time_ago(&c.value, now), c.text) << c.value.dump();
  EXPECT_EQ(relative_time_ago(nullptr, now), "");
}

TEST(JsonValues, ComposeLabels) {
  EXPECT_EQ(compose_label_value("com.docker.compose.project=web,com.docker.compose.service=db",
                                "com.docker.compose.service"),
            "db");
  // The first label with the wanted name decides, even when its value is empty: the search does
  // not go on to the second one, which holds x.
  EXPECT_FALSE(compose_label_value("com.docker.compose.project=,com.docker.compose.project=x",
                                   "com.docker.compose.project"));
  EXPECT_FALSE(compose_label_value("", "com.docker.compose.project"));
  // In joined text a value ends at the next comma, so "x,y" reads as "x". A value that holds a
  // comma cannot be recovered from this form.
  EXPECT_EQ(compose_label_value("a=1,com.docker.compose.project=x,y", "com.docker.compose.project"),
            "x");
}

TEST(ContainerList, CapturedDockerListing) {
  auto list = read_container_list(test::read_fixture("docker/docker20_ps.txt"), capture_now);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "plain");
  EXPECT_EQ(list[0].state, "paused");
  // The double quotes that Docker prints around a command are removed, and the single quotes
  // inside it stay.
  EXPECT_EQ(list[0].command, "/bin/sh -c 'while true; do echo tick; sleep 2; done'");
  EXPECT_EQ(list[0].compose_project, std::nullopt);
  EXPECT_EQ(list[1].status, "Exited (3) 9 seconds ago");
  const auto& web = list[2];
  EXPECT_EQ(web.id.size(), 64u);
  EXPECT_EQ(web.ports, "8080->80/tcp, 127.0.0.1:9000->90/udp");
  EXPECT_EQ(web.mounts, "data,/tmp");
  EXPECT_EQ(web.compose_project, "shop");
  EXPECT_EQ(web.compose_service, "web");
  EXPECT_EQ(web.created_at, "2026-12-18 10:24:54 +0000 UTC");
  // The engine's own text is kept. Counted from capture_now, the age would be 16 seconds, not 13.
  EXPECT_EQ(web.running_for, "13 seconds ago");
  // The cut of 80 characters covers 7 before the id, the 64 of the id and 9 up to the colon after
  // "name", so the id is written in full.
  EXPECT_EQ(compact(to_json(list[0])).substr(0, 80),
            R"({"id":"469444307dbe1fa51228b2f7a834e0c250a3c4ba9b59806c4205eda53676c19e","name":)");
}

TEST(ContainerList, CapturedPodmanListing) {
  // 2026-12-18T10:30:25Z: the Podman capture was a few seconds old.
  auto list = read_container_list(test::read_fixture("docker/podman43_ps.txt"), 1797589825);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "web");
  EXPECT_EQ(list[0].state, "running");
  EXPECT_EQ(list[0].command, "/bin/sh -c while true; do echo tick; sleep 2; done");
  EXPECT_EQ(list[0].compose_project, "shop");
  EXPECT_EQ(list[1].state, "exited");
  EXPECT_TRUE(list[1].status.starts_with("Exited (3)")) << list[1].status;
}

TEST(ContainerList, ShapesOfBothEngines) {
  constexpr std::int64_t now = 1700000000;
  // A gtest ASSERT returns without a value, which a lambda with a result cannot do. A failed
  // reading is therefore reported by EXPECT and replaced by an empty summary, and the checks that
  // follow do not touch an empty optional.
  auto one = [&](const std::string& line) {
    auto c = container_from_json(Value::parse(line), now);
    EXPECT_TRUE(c) << line;
    return c.value_or(ContainerSummary{});
  };
  auto labelled = one(R"({"Id":"a","Labels":{"com.docker.compose.project":"web",)"
                      R"("com.docker.compose.service":"db"},"Names":["x","y"]})");
  EXPECT_EQ(labelled.compose_project, "web");
  EXPECT_EQ(labelled.compose_service, "db");
  EXPECT_EQ(labelled.name, "x,y");
  // Without a Status member the text is built from the state, the exit code and the end time: 7200
  // seconds give "2 hours ago". The state "stopped" is reported as "exited", so callers see one
  // word for both engines.
  auto stopped = one(R"({"ID":"b","State":"stopped","ExitCode":0,"ExitedAt":)" +
                     std::to_string(now - 7200) + "}");
  EXPECT_EQ(stopped.state, "exited");
  EXPECT_EQ(stopped.status, "Exited (0) 2 hours ago");
  // A running container's text drops the "ago": 90 seconds give "Up 1 minute". With no start time,
  // the next check expects "Up" and its space with nothing after it.
  auto running = one(R"({"ID":"c","State":"running","StartedAt":)" + std::to_string(now - 90) + "}");
  EXPECT_EQ(running.status, "Up 1 minute");
  EXPECT_EQ(one(R"({"ID":"c","State":"running"})").status, "Up ");
  EXPECT_EQ(one(R"({"ID":"d","Command":"\"nginx -g 'daemon off;'\""})").command,
            "nginx -g 'daemon off;'");
  // An empty argument keeps its place, which leaves two spaces. This differs from the general
  // reader of texts, which leaves empty elements out.
  EXPECT_EQ(one(R"({"ID":"d","Command":["a","","c"]})").command, "a  c");
  // The IPv4 and IPv6 wildcard entries become the same text once the address is removed, and the
  // duplicate is then dropped. The bracketed form of the IPv6 wildcard below is treated in the
  // same way.
  EXPECT_EQ(one(R"({"ID":"e","Ports":"0.0.0.0:443->443/tcp, :::443->443/tcp, 80/tcp"})").ports,
            "443->443/tcp, 80/tcp");
  EXPECT_EQ(one(R"({"ID":"e","Ports":"0.0.0.0:8080->80/tcp, [::]:8080->80/tcp"})").ports,
            "8080->80/tcp");
  // A numeric creation time gives the age by the clock, while created_at keeps the number as text
  // and is not turned into a date.
  auto created = one(R"({"ID":"f","Created":)" + std::to_string(now - 3 * 86400) + "}");
  EXPECT_EQ(created.running_for, "3 days ago");
  EXPECT_EQ(created.created_at, std::to_string(now - 3 * 86400));
  // A container without an id cannot be addressed later, so an empty id and a missing one both
  // give no summary.
  EXPECT_FALSE(container_from_json(Value::parse(R"({"ID":"","Names":"x"})"), now));
  EXPECT_FALSE(container_from_json(Value::parse(R"({"Names":"x"})"), now));
  // A record with nothing but an id shows the defaults. Plain texts are empty, the two Compose
  // members are null, and a state that is not "running" goes the "Exited" way with an empty code
  // and no age.
  EXPECT_EQ(compact(to_json(one(R"({"ID":"g"})"))),
            R"({"id":"g","name":"","image":"","command":"","state":"","status":"Exited () ",)"
            R"("ports":"","createdAt":"","runningFor":"","size":"","mounts":"","networks":"",)"
            R"("composeProject":null,"composeService":null})");
}

// Docker joins a container's labels with ',' and '=': the listing asks for the Compose labels by
// name, and a label's value that holds either (or a forged Compose label) is read whole.
TEST(ContainerList, ComposeLabelsWhole) {
  // Splitting this text at commas would find the forged project first and would cut the real one,
  // "sh,op=1", to "sh".
  const std::string joined = "note=x,com.docker.compose.project=forged,com.docker.compose.project=sh,op=1,"
                             "com.docker.compose.service=w=b";
  // The first two lines wrap the listing's object in Container and carry the Compose labels as
  // members of their own. The third is a plain object whose labels are an object already, so
  // nothing has to be split.
  const std::string docker =
      R"({"Container":{"ID":"a","Names":"one","Labels":")" + joined + R"("},"ComposeProject":"sh,op=1",)"
      R"("ComposeService":"w=b"})" "\n"
      R"({"Container":{"ID":"b","Names":"two","Labels":"note=com.docker.compose.project=forged"},)"
      R"("ComposeProject":"","ComposeService":""})" "\n"
      R"({"ID":"c","Names":"three","Labels":{"note":"x,com.docker.compose.project=forged",)"
      R"("com.docker.compose.project":"p,q=r","com.docker.compose.service":""}})" "\n";
  const auto list = read_container_list(docker, 1700000000);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "one");
  EXPECT_EQ(list[0].compose_project, "sh,op=1");
  EXPECT_EQ(list[0].compose_service, "w=b");
  // An empty answer means the label is not set. The reader must not fall back to the joined text,
  // where the note's value would pass for a project.
  EXPECT_EQ(list[1].compose_project, std::nullopt);
  EXPECT_EQ(list[1].compose_service, std::nullopt);
  EXPECT_EQ(list[2].compose_project, "p,q=r");
  EXPECT_EQ(list[2].compose_service, std::nullopt);
}

TEST(ContainerInspect, CapturedDockerInspect) {
  auto web = read_container_inspect(test::read_fixture("docker/docker20_inspect_web.json"));
  ASSERT_TRUE(web);
  EXPECT_EQ(web->image, "127.0.0.1:5000/quarn/box");
  EXPECT_TRUE(web->image_id.starts_with("sha256:"));
  EXPECT_EQ(web->command, "httpd -f -p 80");
  EXPECT_EQ(web->restart_policy, "on-failure:3");
  EXPECT_EQ(web->state, "running");
  EXPECT_EQ(web->exit_code, "0");
  ASSERT_EQ(web->ports.size(), 2u);
  // An IPv6 address is put in brackets so that its colons stay apart from the one before the port.
  EXPECT_EQ(web->ports[0], (std::pair<std::string, std::string>{"80/tcp", "0.0.0.0:8080, [::]:8080"}));
  EXPECT_EQ(web->ports[1], (std::pair<std::string, std::string>{"90/udp", "127.0.0.1:9000"}));
  ASSERT_EQ(web->mounts.size(), 2u);
  // The two mounts may come in either order, so they are told apart by kind. The count makes sure
  // that one is the volume and the other the bind.
  int volumes = 0;
  for (const auto& m : web->mounts) {
    if (m.kind == "volume") {
      ++volumes;
      EXPECT_EQ(m.source, "data");
      EXPECT_FALSE(m.read_only);
    } else {
      EXPECT_EQ(m.source, "/tmp");
      EXPECT_TRUE(m.read_only);
    }
  }
  EXPECT_EQ(volumes, 1);
  EXPECT_EQ(web->networks.size(), 1u);
  EXPECT_EQ(web->networks[0].first, "bridge");
  EXPECT_EQ(web->labels.at("com.docker.compose.project"), "shop");
  EXPECT_NE(std::find(web->env.begin(), web->env.end(), "A=1"), web->env.end());
  // The raw text is sorted at every level, so two reads of one container agree byte for byte.
  const std::string raw = to_json(*web)["raw"].get<std::string>();
  EXPECT_EQ(raw, to_json(*read_container_inspect(test::read_fixture("docker/docker20_inspect_web.json")))["raw"]);
  // The profile comes before the arguments in alphabetical order, which shows that the keys are
  // sorted.
  EXPECT_LT(raw.find("\"AppArmorProfile\""), raw.find("\"Args\""));
  EXPECT_TRUE(raw.starts_with("{\n  \"AppArmorProfile\""));

  auto stopped = read_container_inspect(test::read_fixture("docker/docker20_inspect_stopped.json"));
  EXPECT_EQ(stopped->state, "exited");
  EXPECT_EQ(stopped->exit_code, "3");
  EXPECT_EQ(stopped->restart_policy, "no");
  auto podman = read_container_inspect(test::read_fixture("docker/podman43_inspect_web.json"));
  ASSERT_TRUE(podman);
  EXPECT_EQ(podman->state, "running");
  EXPECT_EQ(podman->labels.at("com.docker.compose.service"), "web");
}

TEST(ContainerInspect, EdgeCases) {
  // The engine prints an array even for one container, so the helper adds the brackets. A failed
  // reading is reported with its input and continues with an empty result.
  auto read = [](const std::string& object) {
    auto r = read_container_inspect("[" + object + "]");
    EXPECT_TRUE(r) << object;
    return r.value_or(ContainerInspect{});
  };
  // The repeated IPv6 binding is written once, a port with null stays in the list without an
  // address, and an empty host address leaves just the port. The order is that of the text, so 443
  // comes before 80.
  auto ports = read(R"({"NetworkSettings":{"Ports":{"80/tcp":[{"HostIp":"0.0.0.0","HostPort":"8080"},)"
                    R"({"HostIp":"::","HostPort":"8080"},{"HostIp":"::","HostPort":"8080"}],)"
                    R"("443/tcp":null,"9000/tcp":[{"HostIp":"","HostPort":"9000"}]}}})");
  ASSERT_EQ(ports.ports.size(), 3u);
  EXPECT_EQ(ports.ports[0], (std::pair<std::string, std::string>{"443/tcp", ""}));
  EXPECT_EQ(ports.ports[1], (std::pair<std::string, std::string>{"80/tcp", "0.0.0.0:8080, [::]:8080"}));
  EXPECT_EQ(ports.ports[2].second, "9000");
  // With no ports in the network settings, as an empty object shows here, the configured bindings
  // are used instead.
  auto bindings = read(R"({"NetworkSettings":{"Ports":{}},"HostConfig":{"PortBindings":)"
                       R"({"5432/tcp":[{"HostIp":"","HostPort":"5433"}]}}})");
  EXPECT_EQ(bindings.ports.at(0).second, "5433");
  struct Policy {
    const char* json;
    const char* text;
  };
  // The count is added when it is a whole number above zero: 3 gives "on-failure:3", while 0 and
  // 2.5 give the bare name. An empty name reads as "no" whatever the count is.
  const Policy policies[] = {
      {R"({"Name":"on-failure","MaximumRetryCount":3})", "on-failure:3"},
      {R"({"Name":"on-failure","MaximumRetryCount":0})", "on-failure"},
      {R"({"Name":"on-failure","MaximumRetryCount":2.5})", "on-failure"},
      {R"({"Name":"","MaximumRetryCount":3})", "no"},
      {R"({"Name":"always"})", "always"},
  };
  for (const auto& p : policies)
    EXPECT_EQ(read(std::string(R"({"HostConfig":{"RestartPolicy":)") + p.json + "}}").restart_policy,
              p.text);
  EXPECT_EQ(read("{}").restart_policy, "no");
  // The path and its arguments are joined with spaces. The empty argument and the number are left
  // out, so this text is for display and cannot be run again as it stands.
  EXPECT_EQ(read(R"({"Path":"/docker-entrypoint.sh","Args":["nginx","","-g","daemon off;",5]})").command,
            "/docker-entrypoint.sh nginx -g daemon off;");
  // The entry that is not an object is skipped, which leaves three. A volume is shown by its name
  // and not by its path on the host. Read-only needs a real false in RW: the text "no" does not
  // count.
  auto mounts = read(R"({"Mounts":[{"Type":"volume","Name":"data","Source":"/var/lib/x","RW":true},)"
                     R"({"Type":"bind","Source":"/srv","Destination":"/s","RW":false},3,)"
                     R"({"Type":"bind","Source":"/a","RW":"no"}]})");
  ASSERT_EQ(mounts.mounts.size(), 3u);
  EXPECT_EQ(mounts.mounts[0].source, "data");
  EXPECT_TRUE(mounts.mounts[1].read_only);
  EXPECT_FALSE(mounts.mounts[2].read_only);
  // The output has to be one whole JSON array whose first element is an object. Space around it is
  // accepted, text after it is not, and elements after the first are ignored.
  EXPECT_FALSE(read_container_inspect("[]"));
  EXPECT_FALSE(read_container_inspect("{\"Id\":\"x\"}"));
  EXPECT_FALSE(read_container_inspect("[{}] trailing"));
  EXPECT_FALSE(read_container_inspect("[1]"));
  EXPECT_TRUE(read_container_inspect(" [{}, 1]\n"));
  EXPECT_EQ(to_json(read("{}"))["raw"], "{}");
}

TEST(ContainerLogs, CommandLines) {
  // The two flags stand for following the log and for timestamps, in that order. The "--" ends the
  // options, so a name that starts with a dash is not read as one, and the redirect brings both
  // output streams into one.
  EXPECT_EQ(logs_command_line("web", 200, false, true), "docker logs --tail 200 -t -- 'web' 2>&1");
  EXPECT_EQ(logs_command_line("web", 0, true, false), "docker logs --tail 0 -f -- 'web' 2>&1");
  EXPECT_EQ(logs_command_line("it's", 5, false, false), "docker logs --tail 5 -- 'it'\\''s' 2>&1");
}

TEST(ContainerStats, CapturedAndEdgeCases) {
  auto docker = read_container_stats(test::read_fixture("docker/docker20_stats.txt"));
  ASSERT_EQ(docker.size(), 2u);
  EXPECT_EQ(docker.at("a8711bfb6f92").net_io, "2.31kB / 656B");
  EXPECT_EQ(docker.at("a8711bfb6f92").pids, "0");
  // Podman 4.3.1 prints its own record ("id", "cpu_percent", ...) in one array: the same figures.
  auto podman = read_container_stats(test::read_fixture("docker/podman43_stats.txt"));
  ASSERT_EQ(podman.size(), 2u);
  const auto& web = podman.at("786711b91a0f");
  EXPECT_EQ(web.cpu, "2.39%");
  // The number is read from the same text that is shown, so the figure and its label cannot drift
  // apart.
  EXPECT_DOUBLE_EQ(web.cpu_value, 2.39);
  EXPECT_EQ(web.mem_usage, "0B / 25.27GB");
  EXPECT_EQ(web.mem_perc, "0.00%");
  EXPECT_EQ(web.net_io, "0B / 0B");
  EXPECT_EQ(web.block_io, "0B / 0B");
  EXPECT_EQ(web.pids, "0");
  // Through sudo, one container busy: the figure that the chart draws.
  auto busy = read_container_stats(test::read_fixture("docker/podman43_stats_sudo.txt"));
  ASSERT_EQ(busy.size(), 3u);
  EXPECT_EQ(busy.at("02d5b04cce12").cpu, "84.38%");
  EXPECT_DOUBLE_EQ(busy.at("02d5b04cce12").cpu_value, 84.38);
  EXPECT_DOUBLE_EQ(busy.at("43008576e7a1").cpu_value, 0.32);
  // The warning is skipped, and so is the record that has just a Name, since there is no id to
  // file it under. ID comes before Container as the key. "--" and an empty text count as 0, and
  // "3.5%%" still gives 3.5.
  auto stats = read_container_stats(
      "WARNING: no swap limit\n"
      R"({"ID":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Container":"0123456789ab",)"
      R"("CPUPerc":"12.50%","MemPerc":"--","PIDS":"4"})"
      "\n"
      R"({"Name":"orphan","CPUPerc":"1%"})"
      "\n"
      R"({"Container":"short","CPUPerc":"","MemPerc":"3.5%%"})");
  ASSERT_EQ(stats.size(), 2u);
  const auto& full = stats.at("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(full.cpu, "12.50%");
  EXPECT_DOUBLE_EQ(full.cpu_value, 12.5);
  EXPECT_DOUBLE_EQ(full.mem_value, 0);
  EXPECT_EQ(full.pids, "4");
  EXPECT_DOUBLE_EQ(stats.at("short").cpu_value, 0);
  EXPECT_DOUBLE_EQ(stats.at("short").mem_value, 3.5);
  // No containers still give an object, not null, so a reader can look up ids without a special
  // case.
  EXPECT_EQ(compact(to_json(read_container_stats(""))), "{}");
}

}  // namespace
}  // namespace quarn::docker
