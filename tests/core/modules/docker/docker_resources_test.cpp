// Images, networks, volumes, disk usage and clean-up: the readers on output captured from
// Docker 20.10 and Podman 4.3.1 on the test host, the size texts, and the checks and command
// lines made before anything runs.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/modules/docker/images.hpp"
#include "core/modules/docker/networks.hpp"
#include "core/modules/docker/sizes.hpp"
#include "core/modules/docker/volumes.hpp"
#include "tests/support/shell_syntax.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::docker {
namespace {

using json::Value;
// Passed to the image readers as the present time, so that nothing they derive from it changes
// with the day the tests run. It lies 69 seconds after the creation time of the first image in the
// Podman capture.
constexpr std::int64_t capture_now = 1797603300;

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// Only the byte counts are compared here, so an edit that lengthens or shortens either script has
// to change its number as well.
TEST(DockerImages, ListingScriptIsTheFixedText) {
  EXPECT_EQ(image_list_script().size(), 152u);
  EXPECT_EQ(network_list_script().size(), 104u);
}

TEST(DockerImages, CapturedDockerListingWithADanglingImageInUse) {
  // The image ids in use follow the image records in the same text, and the reader joins the two
  // by id.
  auto images = read_image_listing(test::read_fixture("docker/docker20_images.txt"), capture_now);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 3u);
  const auto& latest = (*images)[0];
  EXPECT_EQ(latest.reference, "127.0.0.1:5000/quarn/box:latest");
  EXPECT_EQ(latest.size, "1.98MB");
  EXPECT_EQ(latest.created_since, "11 seconds ago");
  // An absent count is kept apart from 0: Docker gave no figure here, so `in_use` rests on the set
  // of used ids.
  EXPECT_EQ(latest.container_count, std::nullopt);
  EXPECT_TRUE(latest.in_use);
  EXPECT_EQ((*images)[1].reference, "quarn/spare:1.0");
  // The old image, untagged by a newer push, still runs a container: "N/A" count, in the used set.
  const auto& old = (*images)[2];
  EXPECT_EQ(old.tag, "<none>");
  EXPECT_EQ(old.reference, old.image_id);
  EXPECT_TRUE(old.image_id.starts_with("sha256:bfccf4b2"));
  EXPECT_TRUE(old.in_use);
  // The first 30 bytes are enough to show that `imageId` is written first and that the id keeps
  // its "sha256:" prefix.
  EXPECT_EQ(compact(to_json(std::vector<ImageSummary>{old})).substr(0, 30), R"([{"imageId":"sha256:bfccf4b290)");
}

// An image tagged with the listing's own marker is one more image: only the whole line that the
// script writes ends the image records.
TEST(DockerImages, ATagThatIsTheMarkerIsAnImage) {
  auto images = read_image_listing(test::read_fixture("docker/docker20_images_tagged_marker.txt"), capture_now);
  ASSERT_TRUE(images);
  // The reader must go past the tagged record to reach the untagged image at index 3, and must
  // still find that image's id among those in use.
  ASSERT_EQ(images->size(), 4u);
  EXPECT_EQ((*images)[0].reference, "quarn/box:QUARN_USED");
  EXPECT_EQ((*images)[3].tag, "<none>");
  EXPECT_TRUE((*images)[3].in_use);
}

TEST(DockerImages, CapturedPodmanListingNamesEachRecord) {
  auto images = read_image_listing(test::read_fixture("docker/podman43_images.txt"), capture_now);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].reference, "localhost/quarn/box:latest");
  EXPECT_EQ((*images)[1].reference, "localhost/quarn/spare:2");
  EXPECT_EQ((*images)[0].size, "2.0 MB");
  // Podman gives a container count where Docker has none; a count above 0 marks an image as used
  // even when its id is not in the used set, as the second row of ObjectRules shows.
  EXPECT_EQ((*images)[0].container_count, 3);
  EXPECT_TRUE((*images)[0].in_use);
  EXPECT_EQ((*images)[0].created_at, "2026-12-18T14:13:51Z");
}

// An image is in use when the used set holds its exact id or its count is above 0. A count of -1
// is kept as read but does not mean use, and "SHA256:A" does not match "sha256:a".
TEST(DockerImages, ObjectRules) {
  struct Case {
    const char* object;
    const char* used;
    std::optional<std::int64_t> count;
    bool in_use;
    const char* size;
    const char* reference;
  };
  // Counts may be numbers or strings. "N/A", a bare "+", a leading space and a value one past the
  // 64-bit maximum read as absent, not as 0. The id may be spelled `ID` or `Id`. A numeric size
  // goes through the size text, so 250000000 becomes "250 MB", while the text "250MB" stays as it
  // came.
  const Case cases[] = {
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":"N/A"})", "sha256:a", std::nullopt, true, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":2})", "", 2, true, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":0})", "sha256:b", 0, false, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":"-1"})", "SHA256:A", -1, false, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":"+"})", "", std::nullopt, false, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":"9223372036854775808"})", "", std::nullopt, false, "", "r:t"},
      {R"({"ID":"sha256:a","Repository":"r","Tag":"t","Containers":" 2"})", "", std::nullopt, false, "", "r:t"},
      {R"({"Id":"sha256:a","Size":250000000,"Repository":"<none>","Tag":"<none>"})", "", std::nullopt, false, "250 MB", "sha256:a"},
      {R"({"ID":"sha256:a","Size":"250MB","repository":"nginx","tag":"<none>"})", "", std::nullopt, false, "250MB", "sha256:a"},
  };
  for (const auto& c : cases) {
    UsedImages used;
    // An empty column stands for an empty set; inserting it would add an empty id instead.
    if (*c.used) used.insert(c.used);
    auto image = image_from_json(Value::parse(c.object), used, capture_now);
    ASSERT_TRUE(image) << c.object;
    EXPECT_EQ(image->container_count, c.count) << c.object;
    EXPECT_EQ(image->in_use, c.in_use) << c.object;
    EXPECT_EQ(image->size, c.size) << c.object;
    EXPECT_EQ(image->reference, c.reference) << c.object;
  }
  // Without an id there is nothing to remove or to match against the used set, so the object gives
  // no image.
  EXPECT_FALSE(image_from_json(Value::parse(R"({"Repository":"r"})"), {}, capture_now));
  // The lowest value has a magnitude one greater than the highest, so both ends are checked:
  // reading the digits as a positive number and negating afterwards would overflow on it.
  EXPECT_EQ(parse_signed_count("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_signed_count("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
}

TEST(DockerImages, FailedListingAndCommandLines) {
  // Output with no records and no marker line is a failure, which keeps a stopped daemon from
  // looking like a host without images.
  EXPECT_FALSE(read_image_listing("Cannot connect to the Docker daemon\n", capture_now));
  // Here the marker is present with no ids after it: the listing is complete and the image is
  // simply unused.
  auto none = read_image_listing("{\"ID\":\"sha256:a\",\"Repository\":\"r\",\"Tag\":\"t\"}\nQUARN_USED\n", capture_now);
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)[0].in_use);
  EXPECT_EQ(image_remove_command("nginx:latest", true), "docker rmi -f 'nginx:latest'");
  EXPECT_EQ(image_remove_command("nginx:latest", false), "docker rmi 'nginx:latest'");
}

TEST(DockerNetworks, CapturedDockerListing) {
  auto list = read_network_listing(test::read_fixture("docker/docker20_networks.txt"));
  std::vector<std::string> names;
  for (const auto& n : list) names.push_back(n.name);
  // Byte order: "Zeta" before the lower-case names.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "app-net", "bridge", "host", "none"}));
  EXPECT_TRUE(list[0].is_internal);
  EXPECT_FALSE(list[0].is_builtin);
  EXPECT_EQ(list[1].subnets, std::vector<std::string>{"172.28.0.0/16"});
  EXPECT_EQ(list[1].containers, (std::vector<std::string>{"api", "old-web"}));
  // Joined with && so that each of the three has to be marked; after the byte-order sort they
  // follow the two user networks.
  EXPECT_TRUE(list[2].is_builtin && list[3].is_builtin && list[4].is_builtin);
  EXPECT_TRUE(list[4].subnets.empty());
}

TEST(DockerNetworks, CapturedPodmanListing) {
  auto list = read_network_listing(test::read_fixture("docker/podman43_networks.txt"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "pnet");
  EXPECT_EQ(list[0].subnets, std::vector<std::string>{"10.89.7.0/24"});
  EXPECT_TRUE(list[1].is_builtin);
}

TEST(DockerNetworks, ObjectRules) {
  // A null `Config` means no subnets, and a container entry that is not an object, here 3, is
  // skipped. The names come out as "api", "web" although "web" is written first.
  auto n = network_from_json(Value::parse(
      R"({"Id":"x","Name":"n","IPAM":{"Config":null},"Containers":{"b":{"Name":"web"},"a":{"Name":"api"},"c":3}})"));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->subnets.empty());
  EXPECT_EQ(n->containers, (std::vector<std::string>{"api", "web"}));
  // The network reader wants `Id` spelled exactly so; a lower-case `id` gives no network.
  EXPECT_FALSE(network_from_json(Value::parse(R"({"id":"x","Name":"n"})")));
}

// The name is checked first, then the driver, then the subnet, and the first failure gives the
// message: "app net" with "Bridge" and "x" is wrong three times and reports the name. Driver names
// are case-sensitive.
TEST(DockerNetworks, CreationChecksInOrder) {
  struct Case {
    const char* name;
    const char* driver;
    const char* subnet;
    const char* answer;
    bool ok;
  };
  const char* name_message = "Network names may only contain letters, digits, '_', '.' and '-'.";
  const char* cidr = "The subnet must be in CIDR form, for example 172.28.0.0/16.";
  // Name and subnet are trimmed before the checks. The prefix length may carry a plus sign, which
  // is passed on unchanged, but it needs a digit, and "0016" is refused although its value is 16.
  // An address part must stand before the slash.
  const Case cases[] = {
      {" app-net ", "bridge", "", "docker network create --driver 'bridge' 'app-net'", true},
      {"app-net", "bridge", " 172.28.0.0/16 ", "docker network create --driver 'bridge' --subnet '172.28.0.0/16' 'app-net'", true},
      {"-net", "bridge", "", name_message, false},
      {"app net", "Bridge", "x", name_message, false},
      {"app", "Bridge", "", "Choose a network driver.", false},
      {"app", "bridge", "172.28.0.0", cidr, false},
      {"app", "bridge", "172.28.0.0/+16", "docker network create --driver 'bridge' --subnet '172.28.0.0/+16' 'app'", true},
      {"app", "ipvlan", "fd00::/64", "docker network create --driver 'ipvlan' --subnet 'fd00::/64' 'app'", true},
      {"app", "bridge", "172.28.0.0/256", cidr, false},
      {"app", "bridge", "/16", cidr, false},
      {"app", "bridge", "10.0.0.0/1x", cidr, false},
      {"app", "bridge", "10.0.0.0/", cidr, false},
      {"app", "bridge", "10.0.0.0/+", cidr, false},
      {"app", "bridge", "10.0.0.0/0016", cidr, false},
  };
  for (const auto& c : cases) {
    auto line = network_create_command(c.name, c.driver, c.subnet);
    EXPECT_EQ(line.has_value(), c.ok) << c.name << c.subnet;
    // One column holds both outcomes, the command when `ok` is true and the message when it is
    // false.
    EXPECT_EQ(line ? *line : line.error(), c.answer) << c.name << c.subnet;
  }
  // Removal quotes the name without checking it, so a network whose name the creation check would
  // refuse can still be removed.
  EXPECT_EQ(network_remove_command("my net"), "docker network rm 'my net'");
}

TEST(DockerVolumes, CapturedListingsAndUsage) {
  auto docker = read_volume_listing(test::read_fixture("docker/docker20_volumes.txt"));
  ASSERT_EQ(docker.size(), 3u);
  EXPECT_EQ(docker[0].name, "data");
  EXPECT_EQ(docker[0].mountpoint, "/var/lib/docker/volumes/data/_data");
  // The plain volume listing carries no usage figures, so both stay absent; they come from the
  // separate disk usage output, keyed by volume name.
  EXPECT_EQ(docker[0].links, std::nullopt);
  EXPECT_EQ(docker[0].size, std::nullopt);
  auto usage = read_volume_usage(test::read_fixture("docker/docker20_system_df_volumes.txt"));
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_EQ(usage.at("data").links, 1);
  // A count of 0 is a real answer, that no container uses the volume, unlike the absent count in
  // the listing.
  EXPECT_EQ(usage.at("unused-vol").links, 0);
  EXPECT_EQ(usage.at("unused-vol").size, "0B");
  // Each entry is written as a pair of links and size under the volume's name, so the order of the
  // two values carries their meaning.
  EXPECT_EQ(compact(to_json(std::map<std::string, VolumeUse>{{"data", usage.at("data")}})),
            R"({"data":[1,"0B"]})");
  auto podman = read_volume_listing(test::read_fixture("docker/podman43_volumes.txt"));
  ASSERT_EQ(podman.size(), 1u);
  EXPECT_EQ(podman[0].name, "pdata");
  // Podman 4.3 ignores the format of "system df -v" and prints its tables: no figures.
  EXPECT_TRUE(read_volume_usage(test::read_fixture("docker/podman43_system_df_volumes.txt")).empty());
}

TEST(DockerVolumes, ValueRules) {
  // The record with the empty name is dropped, so index 0 is "a". Links may be a number or text:
  // 3, "3" and "+2" are read, " 3" is not. A size of "N/A" counts as absent.
  auto list = read_volume_listing(
      "{\"Name\":\"\"}\n{\"Name\":\"a\",\"Links\":3}\n{\"Name\":\"b\",\"Links\":\"3\",\"Size\":\"N/A\"}\n"
      "{\"Name\":\"c\",\"Links\":\" 3\",\"Size\":\"1kB\"}\n{\"Name\":\"d\",\"Links\":\"+2\"}\n");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].links, 3);
  EXPECT_EQ(list[1].links, 3);
  EXPECT_EQ(list[1].size, std::nullopt);
  EXPECT_EQ(list[2].links, std::nullopt);
  EXPECT_EQ(list[2].size, "1kB");
  EXPECT_EQ(list[3].links, 2);
  // The usage output is read as one JSON value, so a warning line in front of it leaves no figures
  // at all.
  EXPECT_TRUE(read_volume_usage("WARNING: x\n[{\"Name\":\"a\",\"Links\":1}]").empty());
  // When a name appears twice the later entry wins, and an element that is not an object is passed
  // over.
  auto twice = read_volume_usage(R"([{"Name":"a","Links":1},"x",{"Name":"a","Links":"2","Size":"5B"}])");
  EXPECT_EQ(twice.at("a").links, 2);
  EXPECT_EQ(twice.at("a").size, "5B");
  EXPECT_EQ(volume_create_command("  data  ").value(), "docker volume create 'data'");
  const char* message = "Volume names may only contain letters, digits, '_', '.' and '-'.";
  for (const char* bad : {"", "my data", "it's"}) EXPECT_EQ(volume_create_command(bad).error(), message) << bad;
  // Creation trims the name but removal must not: trimming would aim the command at a different
  // volume.
  EXPECT_EQ(volume_remove_command("  data"), "docker volume rm '  data'");
  // The shell has no escape inside single quotes, so the quote is closed, an escaped one is added,
  // and quoting starts again.
  EXPECT_EQ(volume_remove_command("it's"), "docker volume rm 'it'\\''s'");
}

TEST(DockerSizes, SizeTexts) {
  // Units are steps of 1000. Below 1000 the fraction is cut, so 999.9 gives "999 B". From there
  // one decimal is shown below 100 of a unit and none from 100 on: 99949 gives "99.9 kB", 100000
  // gives "100 kB". The unit is picked before rounding, hence "1000 kB" for 999999, and TB is the
  // largest, hence "5000 TB". NaN reads as zero.
  const std::pair<double, const char*> cases[] = {
      {0, "0 B"},          {-0.0, "0 B"},         {512, "512 B"},       {999, "999 B"},
      {999.9, "999 B"},    {1000, "1.0 kB"},      {1500, "1.5 kB"},     {99949, "99.9 kB"},
      {100000, "100 kB"},  {123456, "123 kB"},    {999999, "1000 kB"},  {187e6, "187 MB"},
      {12.4e9, "12.4 GB"}, {5e15, "5000 TB"},     {NAN, "0 B"},         {-5, "-5 B"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(DockerSizes, ReclaimedLines) {
  auto sum = [](std::vector<std::string_view> lines) { return reclaimed_bytes(lines); };
  // Lines without the phrase are skipped and the rest are added up: 1.5e9 + 512e6 is 2.012e9,
  // shown as "2.0 GB" below.
  EXPECT_DOUBLE_EQ(sum({"Total reclaimed space: 1.5GB", "x", "Total reclaimed space: 512MB"}), 1.5e9 + 512e6);
  EXPECT_EQ(size_text(sum({"Total reclaimed space: 1.5GB", "Total reclaimed space: 512MB"})), "2.0 GB");
  EXPECT_EQ(size_text(sum({"Total reclaimed space: 0B"})), "0 B");
  EXPECT_EQ(size_text(sum({})), "0 B");
  // The sum of no lines is negative zero. It compares equal to 0, so only the sign bit shows it,
  // and the size text must print it without a minus.
  EXPECT_TRUE(std::signbit(sum({})));
  // Units with an "i" are powers of 1024, while the size text uses powers of 1000: 1.5 GiB is
  // 1610612736 bytes, shown as "1.6 GB".
  EXPECT_DOUBLE_EQ(sum({"Total reclaimed space: 1.5 GiB"}), 1.5 * 1073741824.0);
  EXPECT_EQ(size_text(sum({"Total reclaimed space: 1.5 GiB"})), "1.6 GB");
  // An unknown unit, a malformed or missing number and a phrase in the wrong case each add 0
  // rather than fail the sum.
  for (const char* bad : {"Total reclaimed space: 12XB", "Total reclaimed space: 1..2MB",
                          "Total reclaimed space: .MB", "Total reclaimed space: MB",
                          "total reclaimed space: 5MB"})
    EXPECT_EQ(sum({bad}), 0) << bad;
  // The phrase may follow other text on its line, and the unit is read in either case with spaces
  // around it.
  EXPECT_DOUBLE_EQ(sum({"==> Total reclaimed space: 7 tb "}), 7e12);
  // Captured prune output of every step.
  EXPECT_EQ(size_text(sum(split_lines(test::read_fixture("docker/docker20_prune.txt")))), "205 kB");
  EXPECT_EQ(size_text(sum(split_lines(test::read_fixture("docker/docker20_prune_images.txt")))), "307 kB");
}

TEST(DockerSizes, DiskUsageRows) {
  auto rows = read_disk_usage(test::read_fixture("docker/docker20_system_df.txt"));
  ASSERT_EQ(rows.size(), 4u);
  // The figures stay as the text Docker printed. The raw string has the delimiter x because the
  // expected text holds `)"`, which would end a plain one.
  EXPECT_EQ(compact(to_json(std::vector<DiskUsageRow>{rows[0]})),
            R"x([{"kind":"Images","total":"2","active":"2","size":"1.982MB","reclaimable":"1.982MB (99%)"}])x");
  EXPECT_EQ(rows[3].kind, "Build Cache");
  // Every object gives a row, even the empty one, and missing members become empty strings, so the
  // row count matches the record count.
  auto partial = read_disk_usage("{\"Type\":\"Images\"}\n{\"Type\":\"x\",\"Reclaimable\":\"1B\"}\n{}\n{\"Type\":\"y\"}\n");
  ASSERT_EQ(partial.size(), 4u);
  EXPECT_EQ(partial[0].reclaimable, "");
  EXPECT_EQ(read_disk_usage(test::read_fixture("docker/podman43_system_df.txt")).size(), 3u);
}

// The arguments are positional and of one type, so a swapped pair still compiles. The first four
// are stopped containers, dangling images, all unused images and build cache, as the scripts below
// show.
PruneChoices choices(bool a, bool b, bool c, bool d, bool e, bool f) { return {a, b, c, d, e, f}; }

TEST(DockerPrune, ScriptsOfTheChoices) {
  // With nothing chosen there is no script, rather than one that does nothing and reports success.
  EXPECT_FALSE(prune_script(choices(false, false, false, false, false, false)));
  // A failed step sets `rc` and the script goes on, so later steps still run and the exit status
  // still tells of the failure.
  EXPECT_EQ(*prune_script(choices(true, true, false, true, false, false)),
            "rc=0\n"
            "echo '==> Removing stopped containers'\ndocker container prune -f || rc=1\n"
            "echo '==> Removing dangling images'\ndocker image prune -f || rc=1\n"
            "echo '==> Removing build cache'\ndocker builder prune -f || rc=1\n"
            "exit $rc");
  // Removing all unused images covers the dangling ones too, so choosing both gives one image
  // step.
  EXPECT_EQ(*prune_script(choices(false, true, true, false, false, false)),
            "rc=0\necho '==> Removing all unused images'\ndocker image prune -a -f || rc=1\nexit $rc");
  const std::string all = *prune_script(choices(true, true, true, true, true, true));
  // One line sets `rc`, then five steps take two lines each; the closing exit has no newline,
  // which makes 11.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 11);
  EXPECT_EQ(all.find("dangling"), std::string::npos);
  // If `docker volume prune` refuses `-a`, its message is discarded and the plain form is tried;
  // `rc` is set only if that fails too.
  EXPECT_NE(all.find("docker volume prune -a -f 2>/dev/null || docker volume prune -f || rc=1\nexit $rc"),
            std::string::npos);
  for (const auto& script : {all, *prune_script(choices(true, false, false, false, false, false))})
    EXPECT_TRUE(test::shell_syntax_ok(script)) << script;
}

TEST(DockerPrune, ChoicesReader) {
  auto read = [](const char* text) { return prune_choices_from_json(json::to_document(Value::parse(text))); };
  // A key that is no choice, here `extra`, is ignored.
  auto ok = read(R"({"stoppedContainers":true,"danglingImages":false,"allUnusedImages":false,)"
                 R"("buildCache":true,"unusedNetworks":false,"unusedVolumes":true,"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->unused_volumes);
  // Each choice must be given: a missing one is an error naming the first that is absent, not a
  // silent false.
  EXPECT_EQ(read(R"({"stoppedContainers":true})").error(), "missing field `danglingImages`");
  EXPECT_EQ(read(R"({"stoppedContainers":"yes","danglingImages":false,"allUnusedImages":false,)"
                 R"("buildCache":true,"unusedNetworks":false,"unusedVolumes":true})")
                .error(),
            "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace quarn::docker
