/*
 * Checks how the OpenLiteSpeed configuration is split into blocks, how listeners are read from
 * them, and how the answer of the reading script is taken apart. Blocks and listeners are given as
 * line indexes, first included and end excluded, so they are valid only for the same list of lines
 * they were found in. The stock configuration file is run through these steps together, then
 * through deleting a site and choosing a listener for a new one. An answer with a block that is
 * never closed is refused, since its end would be unknown.
 */
#include "core/modules/webservers/ols_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/modules/webservers/create_site.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

TEST(OlsConfig, BlockOpeners) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> opener;
  };
  // An opener ends with a brace, with or without a space before it. The keyword is put in lower
  // case, also beyond ASCII, while the name keeps its case. The name is the first word after the
  // keyword: "extra" is dropped, and "rewrite {" has an empty name. Unicode spaces count as white
  // space. A brace alone, a comment and a line without a brace open nothing.
  for (const auto& c : std::vector<Case>{
           {"virtualhost Shop {", std::pair{"virtualhost", "Shop"}},
           {"   Listener Default{", std::pair{"listener", "Default"}},
           {"context / {", std::pair{"context", "/"}},
           {"{", std::nullopt},
           {"# old {", std::nullopt},
           {"rewrite {", std::pair{"rewrite", ""}},
           {"\u00a0VIRTUALHOST\u2003Ünï extra {\u3000", std::pair{"virtualhost", "Ünï"}},
           {"ÄRGER x {", std::pair{"ärger", "x"}},
           {"map Shop shop.example", std::nullopt},
           {"", std::nullopt},
       }) {
    const auto opener = parse_block_opener(c.line);
    // Stops on a mismatch, so that the expected value is never read when it is empty.
    ASSERT_EQ(opener.has_value(), c.opener.has_value()) << c.line;
    if (opener) { EXPECT_EQ(std::pair(opener->keyword, opener->name), *c.opener) << c.line; }
  }
}

TEST(OlsConfig, TopLevelBlocksSkipNestedOnesAndRunOpenBlocksToTheEnd) {
  // The brace at index 5 closes the nested context and not Shop, whose own brace is at index 6.
  // Its end is therefore 7, one past that line.
  const std::vector<std::string> lines = {"listener A {", "map Shop shop.example", "}",  "virtualhost Shop {",
                                          "context / {", "}",                     "}"};
  const auto blocks = top_level_blocks(lines);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::tuple(blocks[0].keyword, blocks[0].name, blocks[0].first, blocks[0].end),
            std::tuple(std::string("listener"), std::string("A"), std::size_t{0}, std::size_t{3}));
  EXPECT_EQ(std::tuple(blocks[1].keyword, blocks[1].name, blocks[1].first, blocks[1].end),
            std::tuple(std::string("virtualhost"), std::string("Shop"), std::size_t{3}, std::size_t{7}));

  // Depth is 1 from index 1, 2 at the listener on index 5, and back to 1 at the last brace. A is
  // still open there, so its end is the number of lines, 7.
  const std::vector<std::string> open = {"x 1", "virtualhost A {", "  #}", "  docRoot /a", "", "listener B {", "}"};
  const auto unclosed = top_level_blocks(open);
  ASSERT_EQ(unclosed.size(), 1u) << "a comment does not close, and the listener is nested in the open block";
  EXPECT_EQ(unclosed[0].first, 1u);
  EXPECT_EQ(unclosed[0].end, 7u);
}

TEST(OlsConfig, ListenerPortsAndSecureFlags) {
  struct Case {
    std::vector<std::string> body;
    std::optional<std::uint16_t> port;
    bool secure;
  };
  // The port is the number after the last colon, as "[::]:443" shows, and must fit 16 bits. The
  // last address line decides even if it cannot be read: *:80 followed by "nothing" leaves no
  // port, not 80. Keywords match in any case. Only "1" means secure, and a later "secure 0" takes
  // it back.
  for (const auto& c : std::vector<Case>{
           {{"address *:8088"}, 8088, false},
           {{"  address   [::]:443", "secure 1"}, 443, true},
           {{"Address *:+80", "SECURE 0"}, 80, false},
           {{"address *:http", "secure yes"}, std::nullopt, false},
           {{"address localhost"}, std::nullopt, false},
           {{"address *:65536"}, std::nullopt, false},
           {{"address *:"}, std::nullopt, false},
           {{"address *:80", "address *:8080"}, 8080, false},
           {{"address *:80", "address nothing"}, std::nullopt, false},
           {{"secure 1", "secure 0", "address"}, std::nullopt, false},
       }) {
    std::vector<std::string> lines = {"listener L {"};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    lines.push_back("}");
    const auto listeners = ols_listeners(lines);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].name, "L");
    // The messages name a case by its first body line, so a case needs at least one.
    EXPECT_EQ(listeners[0].port, c.port) << c.body[0];
    EXPECT_EQ(listeners[0].secure, c.secure) << c.body[0];
  }
  // An address line inside another kind of block does not make a listener.
  EXPECT_TRUE(ols_listeners({"virtualhost V {", "address *:80", "}"}).empty());
}

TEST(OlsConfig, StockLayout) {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR) + "/webservers/ols_httpd_config.conf");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // A fixture that could not be opened reads as empty text, and is caught here.
  ASSERT_FALSE(text.empty());
  // Rebuilds what the reading script prints: a digest of 64 characters, the marker line, then the
  // file.
  const auto answer = ols_main_config_answer({std::string(64, '0') + "\n@@CONTENT\n" + text, "", 0});
  ASSERT_TRUE(answer) << answer.error();
  const auto lines = split_config_lines(text);
  std::vector<std::string> keywords;
  for (const auto& block : top_level_blocks(lines)) keywords.push_back(block.keyword + " " + block.name);
  // A block without a name leaves a space after its keyword here, as in "tuning ". Nested blocks
  // must not appear in this list.
  EXPECT_EQ(keywords, (std::vector<std::string>{"errorlog $SERVER_ROOT/logs/error.log", "accesslog $SERVER_ROOT/logs/access.log",
                                                "expires ", "tuning ", "extprocessor lsphp", "scripthandler ", "module cache",
                                                "virtualhost Example", "listener Default", "listener SSL",
                                                "vhtemplate centralConfigLog"}));
  const auto listeners = ols_listeners(lines);
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(std::tuple(listeners[0].name, listeners[0].port, listeners[0].secure), std::tuple("Default", 8088, false));
  EXPECT_EQ(std::tuple(listeners[1].name, listeners[1].port, listeners[1].secure), std::tuple("SSL", 443, true));
  // The end is one past the closing brace, so the line before it is that brace.
  EXPECT_EQ(lines[listeners[0].end - 1], "}");

  // Deleting the stock virtual host takes its block and both listeners' map lines, nothing else.
  const std::string without = ols_text_without_site(text, "example");
  EXPECT_EQ(without.find("Example"), std::string::npos);
  // Counting the lines shows that nothing beyond the site went: 11 fewer in all, the map lines
  // among them.
  EXPECT_EQ(split_config_lines(text).size() - split_config_lines(without).size(), 11u);
  // A new site on the stock layout with port 80 free gets a listener of its own.
  const auto config_lines = ols_config_lines(text);
  // An empty detection reports no port in use. The stock listeners are on 8088 and on the secure
  // 443, so neither can serve plain HTTP on port 80.
  const auto choice = choose_ols_listener(config_lines, WebDetection{});
  EXPECT_EQ(std::tuple(choice.name, choice.port, choice.is_new), std::tuple(std::string("HTTP"), 80, true));
}

TEST(OlsConfig, MainConfigurationAnswer) {
  const std::string digest(64, 'a');
  // The second closing brace after the listener matches no opener. It is not an error, and it must
  // not upset the count for the virtualhost that follows.
  const std::string balanced = "serverName x\nlistener A {\n  address *:80\n}\n}\nvirtualhost Shop {\n}\n";
  auto read = ols_main_config_answer({digest + "\n@@CONTENT\n" + balanced, "", 0});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->digest, digest);
  EXPECT_EQ(read->text, balanced) << "the text as stored, a stray closing brace included";

  struct Case {
    ssh::ExecOutput output;
    std::string error;
  };
  // The error names the outermost open block, Shop, although the last opener in the text is the
  // context inside it. A block without a name is shown by its keyword alone. The third case has an
  // empty digest line and still reports the block. A failed command and a marker without its line
  // break both count as unreadable, the latter even with status 0.
  for (const auto& c : std::vector<Case>{
           {{digest + "\n@@CONTENT\nlistener A {\n}\nvirtualhost Shop {\n  context / {\n  }\n", "", 0},
            "/usr/local/lsws/conf/httpd_config.conf has a block that is never closed (virtualhost Shop). Fix it in "
            "the configuration editor first."},
           {{digest + "\n@@CONTENT\nmodule cache {\n", "", 0},
            "/usr/local/lsws/conf/httpd_config.conf has a block that is never closed (module cache). Fix it in the "
            "configuration editor first."},
           {{"\n@@CONTENT\ntuning {\n", "", 0},
            "/usr/local/lsws/conf/httpd_config.conf has a block that is never closed (tuning). Fix it in the "
            "configuration editor first."},
           {{"@@CONTENT\n", "cat: /usr/local/lsws/conf/httpd_config.conf: No such file or directory", 1},
            "Could not read /usr/local/lsws/conf/httpd_config.conf."},
           {{digest + "\n@@CONTENT", "", 0}, "Could not read /usr/local/lsws/conf/httpd_config.conf."},
       }) {
    auto answer = ols_main_config_answer(c.output);
    // The error is read next, so the test must stop if the answer was accepted.
    ASSERT_FALSE(answer) << c.output.stdout_text;
    EXPECT_EQ(answer.error(), c.error);
  }
  // The status of the whole script is that of cat, its last command, because the pipe hides a
  // failure of sha256sum. A file that does not exist thus gives the marker alone and status 1, as
  // in the fourth case above.
  EXPECT_EQ(ols_main_config_script(),
            "sha256sum '/usr/local/lsws/conf/httpd_config.conf' | cut -d' ' -f1; echo @@CONTENT; cat "
            "'/usr/local/lsws/conf/httpd_config.conf'");
}

}  // namespace
}  // namespace quarn::webservers
