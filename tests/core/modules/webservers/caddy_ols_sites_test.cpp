/*
 * Checks how Caddy and ols configuration text becomes Site records, and how a single Caddy block
 * is disabled, enabled or removed in place. Caddy blocks are addressed by their header and by an
 * index among blocks with the same header, and the edits return the whole new text, or nothing
 * when no block fits. For ols, the main file supplies listeners and virtual hosts, and each host
 * is joined with its own file through the path that its settings expand to. Most results are
 * compared as compact JSON, so key order matters.
 */
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/webservers/caddy_sites.hpp"
#include "core/modules/webservers/ols_sites.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// Wraps the text as one file; its path and the group "caddy" come back in each site's JSON.
std::vector<Site> caddy(const std::string& text) {
  return collect_caddy_sites({"/etc/caddy/Caddyfile", true, "caddy", text});
}

TEST(CaddyBlocks, BlocksCommentsAndMarkers) {
  // The global options block, the "(common)" snippet, the marker that does not start its line and
  // the block without a closing brace must all be left out, which leaves two blocks.
  const std::string text =
      "{\n  email ops@example.org\n}\n(common) {\n  encode gzip\n}\n"
      "shop.example {  # the shop\n  root * /srv/shop #x\n  redir /a /b#frag\n  handle {\n    file_server\n  }\n}\n"
      "#quarn-disabled# :8080 {\n#quarn-disabled#   respond \"hi\"\n#quarn-disabled# }\n"
      "  #quarn-disabled# ignored {\nstray }\n"
      "unclosed {\n  root /x\n";
  const auto blocks = parse_config_blocks(text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].header, "shop.example");
  // A # starts a comment only after white space, so "#x" is dropped while "/b#frag" stays whole.
  // Braces of nested blocks are kept as lines, but the brace that closes the block itself is not.
  EXPECT_EQ(blocks[0].lines, (std::vector<std::string>{"root * /srv/shop", "redir /a /b#frag", "handle {", "file_server", "}"}));
  // Positions are line numbers counted from zero, and the end is the line of the closing brace.
  // Six lines of options and snippet come first, so this block covers 6 to 12.
  EXPECT_EQ(blocks[0].start, 6u);
  EXPECT_EQ(blocks[0].end, 12u);
  EXPECT_FALSE(blocks[0].disabled);
  EXPECT_EQ(blocks[1].header, ":8080");
  EXPECT_TRUE(blocks[1].disabled);
  EXPECT_EQ(blocks[1].lines, std::vector<std::string>{"respond \"hi\""});
  EXPECT_EQ(blocks[1].start, 13u);
  EXPECT_EQ(blocks[1].end, 15u);
  // A closing line that opens the next block at once.
  const auto chained = parse_config_blocks("a.example {\n} b.example {\n}\n");
  ASSERT_EQ(chained.size(), 1u);
  EXPECT_EQ(chained[0].header, "a.example");
}

// Lines outside the chosen block must come through byte for byte, including the tab in the other
// :8080 block.
TEST(CaddyBlocks, EditsTouchOnlyTheirBlock) {
  const std::string text = "x.example {\n  respond 1\n}\n\n:8080 {\n\troot /a\n}\n\n:8080 {\n  respond 2\n}\n";
  // Index 1 means the second block headed :8080, not the second block of the file. Every line of
  // it gets the marker, the closing brace included.
  const auto disabled = edit_caddy_block(text, ":8080", 1, BlockEdit::disable);
  ASSERT_TRUE(disabled);
  EXPECT_EQ(*disabled,
            "x.example {\n  respond 1\n}\n\n:8080 {\n\troot /a\n}\n\n#quarn-disabled# :8080 {\n#quarn-disabled#   respond 2\n"
            "#quarn-disabled# }\n");
  const auto sites = caddy(*disabled);
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_TRUE(sites[1].enabled);
  EXPECT_FALSE(sites[2].enabled);
  // A disabled block still counts among those with its header, so the index used to disable it
  // also finds it again for enabling.
  EXPECT_EQ(sites[2].block_index, 1u);
  // Nothing is returned when the block is already in the wanted state, when the index is past the
  // last match, or when the header matches only in part, as ":808" does.
  EXPECT_FALSE(edit_caddy_block(*disabled, ":8080", 1, BlockEdit::disable));
  EXPECT_FALSE(edit_caddy_block(text, ":8080", 1, BlockEdit::enable));
  EXPECT_FALSE(edit_caddy_block(text, ":8080", 2, BlockEdit::remove));
  EXPECT_FALSE(edit_caddy_block(text, ":808", 0, BlockEdit::remove));
  EXPECT_EQ(edit_caddy_block(*disabled, ":8080", 1, BlockEdit::enable), text);
  // The marker is accepted without a space after it, as in text edited by hand, and a last line
  // without a newline stays without one.
  EXPECT_EQ(edit_caddy_block("#quarn-disabled#a {\n#quarn-disabled#}", "a", 0, BlockEdit::enable), "a {\n}");
  // Removing a block takes the blank line before it too, so one blank line and not two remains
  // between its neighbours. The first block has none before it, which is why the next result
  // starts with the blank line that followed it.
  EXPECT_EQ(edit_caddy_block(text, ":8080", 0, BlockEdit::remove), "x.example {\n  respond 1\n}\n\n:8080 {\n  respond 2\n}\n");
  EXPECT_EQ(edit_caddy_block(text, "x.example", 0, BlockEdit::remove),
            "\n:8080 {\n\troot /a\n}\n\n:8080 {\n  respond 2\n}\n");
}

TEST(CaddySites, Table) {
  struct Case {
    std::string text;
    std::string site;  // from "domains" to "errorLog"
  };
  // A host without scheme or port listens on 80 and 443 with automatic TLS, while a bare port such
  // as :8080 has no domain and no automatic TLS. Ports shared by several addresses are listed
  // once. With "tls off" the automatic flag stays true although tls is false.
  const std::vector<Case> cases = {
      {"shop.example, www.shop.example {\n  root * /srv/shop\n  file_server\n}",
       R"("domains":["shop.example","www.shop.example"],"ports":["80","443"],"kind":"static","target":"/srv/shop","root":"/srv/shop","enabled":true,"tls":true,"tlsAutomatic":true,"certPath":null,"accessLog":null,"errorLog":null)"},
      {":8080 {\n  reverse_proxy /api/* @m localhost:3000\n}",
       R"("domains":[],"ports":["8080"],"kind":"proxy","target":"localhost:3000","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"http://a.example https://b.example:8443 c.example:80 HTTP://d.example {\n}",
       R"("domains":["a.example","b.example","c.example","d.example"],"ports":["80","8443","443"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":true,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"[::1] {\n}\n", R"("domains":["[::1]"],"ports":["80","443"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":true,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"[::1]:9000/path {\n  tls internal\n}\n", R"("domains":["[::1]"],"ports":["9000"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"a.example {\n  tls off\n}\n", R"("domains":["a.example"],"ports":["80","443"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":true,"certPath":null,"accessLog":null,"errorLog":null)"},
      {":443 {\n  tls /etc/ssl/a.pem /etc/ssl/a.key\n  tls /etc/ssl/b.pem /etc/ssl/b.key\n  tls\n  log {\n    output file /var/log/caddy/a.log\n    output file /var/log/caddy/b.log\n  }\n}\n",
       R"("domains":[],"ports":["443"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/ssl/b.pem","accessLog":"/var/log/caddy/a.log","errorLog":null)"},
      {":80 {\n  root * /srv/app/public\n  php_fastcgi @php * unix//run/php/php8.2-fpm.sock\n  reverse_proxy @api 127.0.0.1:9000\n  root /srv/other\n}\n",
       R"("domains":[],"ports":["80"],"kind":"proxy","target":"127.0.0.1:9000","root":"/srv/app/public","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {":80 {\n  root * /srv/app\n  reverse_proxy @only\n  php_fastcgi unix//run/php/php8.2-fpm.sock\n  root {\n  }\n}\n",
       R"j("domains":[],"ports":["80"],"kind":"php","target":"/srv/app  (unix//run/php/php8.2-fpm.sock)","root":"/srv/app","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)j"},
  };
  for (const auto& c : cases) {
    const auto sites = caddy(c.text);
    ASSERT_EQ(sites.size(), 1u) << c.text;
    // The name and the block header of a Caddy site are the same text, so both expected values are
    // built from this one string.
    const std::string header = *sites[0].block_header;
    EXPECT_EQ(compact(site_to_json(sites[0])),
              R"({"engine":"caddy","path":"/etc/caddy/Caddyfile","group":"caddy","name":)" + json::write(json::Document(header), json::Layout::Compact) +
                  "," + c.site + R"(,"blockHeader":)" + json::write(json::Document(header), json::Layout::Compact) + R"(,"blockIndex":0})")
        << c.text;
  }
}

TEST(CaddySites, DebiansDefaultCaddyfile) {
  // The fixture is the stock file with its comments, so it also exercises the parser on text that
  // was not written for these tests.
  const auto sites = caddy(test::read_fixture("webservers/Caddyfile"));
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].name, ":80");
  EXPECT_EQ(sites[0].root, "/usr/share/caddy");
  EXPECT_EQ(sites[0].kind, SiteKind::static_files);
  EXPECT_FALSE(sites[0].tls);
}

// Listeners map host names to domains: Shop appears in two of them and Lonely in none. Keys in
// capitals such as VHROOT must be read like the others, and the last line, a virtualhost without a
// name, must not produce a site.
const std::string ols_main =
    "serverName lsws\n"
    "listener Default {\n  address *:8088\n  secure 0\n  map Example *\n}\n"
    "listener Web {\n  address *:80\n  map Shop shop.example, www.shop.example\n}\n"
    "listener SSL {\n  address *:443\n  secure 1\n  certFile $SERVER_ROOT/conf/cert/shop.crt\n  map Shop shop.example,api.shop.example\n}\n"
    "virtualhost Example {\n  vhRoot Example/\n  configFile $SERVER_ROOT/conf/vhosts/$VH_NAME/vhconf.conf\n}\n"
    "virtualhost Shop {\n  VHROOT /srv/shop/\n  CONFIGFILE $VH_ROOT/vhconf.conf\n}\n"
    "virtualhost Lonely {\n  vhRoot /srv/lonely\n}\n"
    "virtualhost\n";

TEST(OlsSites, ListenersVirtualHostsAndTheirFiles) {
  // Example's configFile expands to the second path, with $SERVER_ROOT as /usr/local/lsws and
  // $VH_NAME as Example. Shop's goes through $VH_ROOT to /srv/shop/vhconf.conf.
  const std::vector<SiteConfigFile> files = {
      {"/usr/local/lsws/conf/httpd_config.conf", true, "main", ols_main},
      {"/usr/local/lsws/conf/vhosts/Example/vhconf.conf", true, "vhost",
       "docRoot $VH_ROOT/html/\nerrorlog $VH_ROOT/logs/error.log {\n  useServer 0\n}\naccesslog $VH_ROOT/logs/access.log {\n}\n"},
      {"/srv/shop/vhconf.conf", true, "vhost", "DOCROOT $VH_ROOT//public\nvhssl {\n  certFile /etc/ssl/own.pem\n}\n"},
  };
  const auto sites = parse_ols_sites(files);
  ASSERT_EQ(sites.size(), 3u);
  // The relative vhRoot "Example/" is taken from the server root, and the trailing slash of
  // docRoot is kept.
  EXPECT_EQ(compact(site_to_json(sites[0])),
            R"({"engine":"ols","path":"/usr/local/lsws/conf/vhosts/Example/vhconf.conf","group":"ols","name":"Example",)"
            R"("domains":["*"],"ports":["8088"],"kind":"static","target":"/usr/local/lsws/Example/html/","root":"/usr/local/lsws/Example/html/",)"
            R"("enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":"/usr/local/lsws/Example/logs/access.log",)"
            R"("errorLog":"/usr/local/lsws/Example/logs/error.log","blockHeader":null,"blockIndex":0})");
  // Domains and ports are merged over both listeners in order, with shop.example listed once. The
  // host's own certificate goes before the listener's.
  EXPECT_EQ(compact(site_to_json(sites[1])),
            R"({"engine":"ols","path":"/srv/shop/vhconf.conf","group":"ols","name":"Shop",)"
            R"("domains":["shop.example","www.shop.example","api.shop.example"],"ports":["80","443"],"kind":"static","target":"/srv/shop/public","root":"/srv/shop/public",)"
            R"("enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/ssl/own.pem","accessLog":null,)"
            R"("errorLog":null,"blockHeader":null,"blockIndex":0})");
  // Without a configFile the path falls back to the usual place under conf/vhosts. With no text
  // for that path, the target is the vhRoot and the root stays empty, and a host that no listener
  // maps is not enabled.
  EXPECT_EQ(compact(site_to_json(sites[2])),
            R"({"engine":"ols","path":"/usr/local/lsws/conf/vhosts/Lonely/vhconf.conf","group":"ols","name":"Lonely",)"
            R"("domains":[],"ports":[],"kind":"other","target":"/srv/lonely","root":"",)"
            R"("enabled":false,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,)"
            R"("errorLog":null,"blockHeader":null,"blockIndex":0})");
  // The listener's certificate when the virtual host has none of its own.
  auto without_own = files;
  without_own[2].text = "docRoot /srv/shop/public\n";
  EXPECT_EQ(parse_ols_sites(without_own)[1].cert_path, "/usr/local/lsws/conf/cert/shop.crt");
  // Hosts are declared only in the main file, so the host files alone give no sites.
  EXPECT_TRUE(parse_ols_sites({files[1], files[2]}).empty());
  EXPECT_EQ(expand_ols_path("v", "", ""), "/usr/local/lsws/");
  // Variables are filled in first and repeated slashes collapsed afterwards: "/r//v///x" becomes
  // "/r/v/x".
  EXPECT_EQ(expand_ols_path("v", "/r/", "$VH_ROOT/$VH_NAME///x"), "/r/v/x");
}

}  // namespace
}  // namespace quarn::webservers
