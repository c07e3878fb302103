// The checks of what the user types into the Docker forms, and the run command line built from
// the run form.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/run_spec.hpp"

namespace quarn::docker {
namespace {

using Words = std::vector<std::string>;

// Splits much as a shell does but expands nothing: $HOME stays as typed. The result is nullopt for
// an open quote or a trailing backslash, and an empty list when there are no words.
TEST(DockerChecks, SplitCommandWords) {
  struct Case {
    const char* text;
    std::optional<Words> words;
  };
  // Quoted and bare pieces without a blank between them form one word, so ab"c d"e is "abc de".
  // Inside double quotes a backslash only escapes a quote, a dollar sign, a backtick or another
  // backslash; before n it stays. Inside single quotes it is plain text. An empty pair of quotes
  // is a word of its own, and a carriage return does not separate words.
  const Case cases[] = {
      {"sh -c \"echo $HOME\"", Words{"sh", "-c", "echo $HOME"}},
      {"a\\ b", Words{"a b"}},
      {"'a b'", Words{"a b"}},
      {"ab\"c d\"e", Words{"abc de"}},
      {"\"\\n\"", Words{"\\n"}},
      {"\"it's\"", Words{"it's"}},
      {"\"a\\\"b\\$c\\\\d\\`e\"", Words{"a\"b$c\\d`e"}},
      {"''", Words{""}},
      {"x '' y", Words{"x", "", "y"}},
      {"'a\\b'", Words{"a\\b"}},
      {"a\rb", Words{"a\rb"}},
      {"\\\xc3\xa9t\xc3\xa9", Words{"\xc3\xa9t\xc3\xa9"}},
      {"  \t\n", Words{}},
      {"", Words{}},
      {"echo 'open", std::nullopt},
      {"echo \"open", std::nullopt},
      {"trailing\\", std::nullopt},
      {"\"ends in \\", std::nullopt},
  };
  // Comparing the optionals keeps "no words" apart from "cannot be split".
  for (const auto& c : cases) EXPECT_EQ(split_command_words(c.text), c.words) << c.text;
}

TEST(DockerChecks, NamesPortsAddressesImages) {
  for (const char* good : {"web_1.prod-a", "9lives", "A"}) EXPECT_TRUE(is_valid_object_name(good)) << good;
  // The literal is split before the last b because b is a hex digit and would otherwise be read as
  // part of the \xa9 escape.
  for (const char* bad : {"_web", "-web", ".web", "web app", "w\xc3\xa9""b", ""})
    EXPECT_FALSE(is_valid_object_name(bad)) << bad;

  EXPECT_EQ(parse_port_number("65535"), 65535);
  // Leading zeros are accepted and the number is read as decimal.
  EXPECT_EQ(parse_port_number("00022"), 22);
  // Only digits from 1 to 65535 pass. The twenty-digit number is refused and does not wrap round
  // to some valid port.
  for (const char* bad : {"65536", "0", "+80", " 80", "8o", "", "99999999999999999999"})
    EXPECT_FALSE(parse_port_number(bad)) << bad;

  for (const char* good : {"127.0.0.1", "300.1.1.1", "01.2.3.4"}) EXPECT_TRUE(is_ipv4_form(good)) << good;
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1234.1.1.1", ""})
    EXPECT_FALSE(is_ipv4_form(bad)) << bad;

  auto ok = check_image_reference(" nginx:alpine ");
  EXPECT_EQ(ok.outcome, ImageCheck::ok);
  // Callers should go on with `reference`, which has the outer blanks removed, and not with the
  // text they passed in.
  EXPECT_EQ(ok.reference, "nginx:alpine");
  EXPECT_EQ(check_image_reference("   ").outcome, ImageCheck::empty);
  // A leading dash would make docker read the image as an option. The non-breaking space counts as
  // a blank too.
  for (const char* bad : {"--rm", "nginx alpine", "nginx\u00a0alpine"})
    EXPECT_EQ(check_image_reference(bad).outcome, ImageCheck::invalid) << bad;
  EXPECT_EQ(pull_command_line("nginx:1.27"), "docker pull 'nginx:1.27'");
}

RunSpec spec_of(const char* text) {
  auto doc = json::read_document(text);
  // ASSERT cannot be used in a function that returns a value, so a failed check goes on; the text
  // must therefore be readable JSON, as the next line dereferences it.
  EXPECT_TRUE(doc) << text;
  auto spec = run_spec_from_json(*doc);
  EXPECT_TRUE(spec) << spec.error();
  // A spec that was refused has already failed the test; the empty one only lets the caller
  // continue.
  return spec.value_or(RunSpec{});
}

TEST(DockerRun, EachCheckRefusesWithItsSentence) {
  struct Case {
    const char* spec;
    const char* sentence;
  };
  const Case cases[] = {
      {R"({"image":"  "})", "Enter an image, for example nginx:alpine."},
      {R"({})", "Enter an image, for example nginx:alpine."},
      {R"({"image":"ng inx"})", "The image name is not valid."},
      {R"({"image":"-x"})", "The image name is not valid."},
      {R"({"image":"a","name":"_x"})",
       "Container names may only contain letters, digits, '_', '.' and '-'."},
      {R"({"image":"a","restart":" always"})", "Choose a restart policy."},
      {R"({"image":"a","ports":[{"host":"8080","container":""}]})",
       "Container port \"\" is not a port number."},
      {R"({"image":"a","ports":[{"container":"80","proto":"sctp"}]})", "Choose TCP or UDP."},
      {R"({"image":"a","ports":[{"host":"example.com:80","container":"80"}]})",
       "Host address \"example.com\" is not valid. Use 8080 or 127.0.0.1:8080."},
      {R"({"image":"a","ports":[{"host":"[]:80","container":"80"}]})",
       "Host address \"[]\" is not valid. Use 8080 or 127.0.0.1:8080."},
      {R"({"image":"a","ports":[{"host":" 127.0.0.1:99999","container":"80"}]})",
       "Host port \" 127.0.0.1:99999\" is not a port number."},
      {R"({"image":"a","env":[{"key":"","value":"v"}]})", "Environment variable name \"\" is not valid."},
      {R"({"image":"a","env":[{"key":"1A","value":""}]})", "Environment variable name \"1A\" is not valid."},
      {R"({"image":"a","volumes":[{"source":"/srv","target":"data"}]})",
       "Volume target \"data\" must be an absolute path in the container."},
      {R"({"image":"a","volumes":[{"source":"/srv","target":"/a:b"}]})",
       "Volume target \"/a:b\" must be an absolute path in the container."},
      {R"({"image":"a","volumes":[{"source":" ","target":" /data "}]})",
       "Enter a host path or a volume name for /data."},
      {R"({"image":"a","volumes":[{"source":"my vol","target":"/data"}]})",
       "Volume source \"my vol\" must be an absolute host path or a volume name."},
      {R"({"image":"a","volumes":[{"source":"/srv:x","target":"/data"}]})",
       "Volume source \"/srv:x\" may not contain ':'."},
      {R"({"image":"a","command":"echo 'open"})", "The command has an unclosed quote."},
  };
  for (const auto& c : cases) {
    auto plan = plan_run(spec_of(c.spec));
    // ASSERT, since error() on the next line needs a plan that was refused.
    ASSERT_FALSE(plan) << c.spec;
    EXPECT_EQ(plan.error(), c.sentence) << c.spec;
  }
}

TEST(DockerRun, CommandLineInFixedOrder) {
  // Rows that are left empty are skipped, as with the last port and the last variable, but a
  // variable with a name and no value is kept as EMPTY=. An empty protocol means tcp, and an empty
  // host leaves the container port alone: 80/tcp.
  auto plan = plan_run(spec_of(
      R"({"image":" nginx:alpine ","name":" web ","restart":"unless-stopped",)"
      R"("ports":[{"host":"","container":"80","proto":""},{"host":"8443","container":"443","proto":"tcp"},)"
      R"({"host":"[::1]:53","container":"53","proto":"udp"},{"host":"","container":"","proto":"tcp"}],)"
      R"("env":[{"key":"A","value":"x y"},{"key":"EMPTY","value":""},{"key":"","value":""}],)"
      R"("volumes":[{"source":"data","target":"/data","readOnly":true},{"source":"/srv","target":"/srv"}],)"
      R"("command":"sh -c \"echo it's\""})"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->image, "nginx:alpine");
  EXPECT_EQ(plan->title, "Run web");
  // The image has to follow the options, because docker takes the words after it as the
  // container's command. Each word is quoted separately, so the apostrophe in "echo it's" closes
  // the quotes, is escaped and opens them again.
  EXPECT_EQ(plan->command_line,
            "docker 'run' '-d' '--name' 'web' '--restart' 'unless-stopped' '-p' '80/tcp' "
            "'-p' '8443:443/tcp' '-p' '[::1]:53:53/udp' '-e' 'A=x y' '-e' 'EMPTY=' "
            "'-v' 'data:/data:ro' '-v' '/srv:/srv' 'nginx:alpine' 'sh' '-c' 'echo it'\\''s'");
  auto bare = plan_run(spec_of(R"({"image":"busybox","restart":"no"})"));
  // The policy "no" adds no --restart option.
  EXPECT_EQ(bare->command_line, "docker 'run' '-d' 'busybox'");
  // Without a name the title falls back to the image.
  EXPECT_EQ(bare->title, "Run busybox");
  EXPECT_EQ(image_present_command("busybox"), "docker image inspect 'busybox' >/dev/null 2>&1");
}

TEST(DockerRun, PullScriptQuotesTheImage) {
  RunPlan plan{"reg.example/$(id)\"x", "Run x", "docker 'run' '-d' 'x'"};
  // The echo line drops the double quote from the image while the pull keeps it, quoted for the
  // shell. A failed pull exits, so the container is not started.
  EXPECT_EQ(pull_and_run_script(plan),
            "echo '==> Pulling reg.example/$(id)x'\n"
            "docker pull 'reg.example/$(id)\"x' || exit 1\n"
            "echo '==> Starting the container'\n"
            "docker 'run' '-d' 'x'");
}

TEST(DockerRun, SpecReaderRefusesWrongTypes) {
  auto doc = json::read_document(R"({"image":5})");
  auto spec = run_spec_from_json(*doc);
  ASSERT_FALSE(spec);
  // The reader does not convert between types: 5 is not taken as "5", nor "yes" as true below.
  EXPECT_EQ(spec.error(), "invalid type: integer `5`, expected a string");
  auto rows = json::read_document(R"({"image":"a","volumes":[{"readOnly":"yes"}]})");
  EXPECT_FALSE(run_spec_from_json(*rows));
}

}  // namespace
}  // namespace quarn::docker
