/*
 * Feeds configuration text to the block parser and to the nginx site reader built for the same
 * kind of text. The parser is checked alone by flattening its tree into a string, the reader by
 * the JSON of the sites it returns. The server blocks of one file are merged into a single site,
 * so the table expects one site per text, and a file without such a block yields none.
 */
#include "core/modules/webservers/nginx_sites.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/webservers/block_config.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// The default path and group are repeated in the JSON prefix that the Table test expects, so they
// have to change together.
SiteConfigFile file(std::string text, std::string path = "/etc/nginx/sites-available/shop",
                    bool enabled = true, std::string group = "available") {
  return {std::move(path), enabled, std::move(group), std::move(text)};
}

// Writes each directive as its words, each followed by a comma, with the children in braces: http
// { listen 80; } becomes [http,{[listen,80,]}]. Braces appear only when there are children, so an
// empty block looks like a plain directive.
std::string words_of(const std::vector<ConfigDirective>& list) {
  std::string out;
  for (const auto& d : list) {
    out += "[";
    for (const auto& w : d.words) out += w + ",";
    if (!d.children.empty()) out += "{" + words_of(d.children) + "}";
    out += "]";
  }
  return out;
}

TEST(BlockConfig, Tokens) {
  struct Case {
    std::string text;
    // In block syntax a directive runs on over line ends until a semicolon or brace. In line
    // syntax the line end closes it and a semicolon is an ordinary character, so a;b is one word
    // there and two directives here.
    BlockSyntax syntax;
    std::string tree;
  };
  // A # starts a comment only at the beginning of a word, so b#c survives and d on the next line
  // joins the same directive. Braces in ${a} belong to the word. Broken text still gives a tree: a
  // stray } is skipped, a { without a name makes a directive with children only, and open quotes
  // or blocks end with the text.
  const std::vector<Case> cases = {
      {"a b;c", BlockSyntax::block, "[a,b,][c,]"},
      {"http { server { listen 80; } }", BlockSyntax::block, "[http,{[server,{[listen,80,]}]}]"},
      {"set $x \"${a}b\"; y ${z}w;", BlockSyntax::block, "[set,$x,${a}b,][y,${z}w,]"},
      {"a b#c # comment ;\nd;", BlockSyntax::block, "[a,b#c,d,]"},
      {"a 'q;\\'x' \"\" b;", BlockSyntax::block, "[a,q;'x,b,]"},
      {"a ';' b c;", BlockSyntax::block, "[a,][b,c,]"},
      {"} a; { b; c", BlockSyntax::block, "[a,][{[b,][c,]}]"},
      {"a 'open; b", BlockSyntax::block, "[a,open; b,]"},
      {"virtualhost shop {\n  docRoot $VH_ROOT/html/\n  a;b\n}\nx {y}\n", BlockSyntax::line,
       "[virtualhost,shop,{[docRoot,$VH_ROOT/html/,][a;b,]}][x,{y},]"},
      {"a # c\nb {", BlockSyntax::line, "[a,][b,]"},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(parse_block_config(c.text, c.syntax)), c.tree) << c.text;
}

TEST(NginxSites, Table) {
  struct Case {
    std::string text;
    std::string site;  // the JSON of the one site from "ports" to "errorLog"
  };
  // Names and ports are collected over all server blocks in order of first appearance, without
  // repeats: 443 for IPv4 and again for IPv6 gives one "443". An address without a port, or a
  // block without listen, counts as port 80, and 4294967296 is dropped. The quic row has tls true
  // without a certificate, the certs/a.pem row without a TLS listen.
  const std::vector<Case> cases = {
      // A redirect block on 80 and a TLS block on 443 over IPv4 and IPv6.
      {"server { listen 80; server_name shop.example www.shop.example; return 301 https://$host$request_uri; }\n"
       "server { listen 443 ssl; listen [::]:443 ssl http2; server_name shop.example www.shop.example;\n"
       "  ssl_certificate /etc/letsencrypt/live/shop/fullchain.pem; root /var/www/shop; }",
       R"("domains":["shop.example","www.shop.example"],"ports":["80","443"],"kind":"static","target":"/var/www/shop","root":"/var/www/shop","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/letsencrypt/live/shop/fullchain.pem","accessLog":null,"errorLog":null)"},
      {"server { listen 10.0.0.1; listen 8080 default_server; listen unix:/run/a.sock; listen 443 quic; listen +81; listen 4294967296; }",
       R"("domains":[],"ports":["80","8080","unix:/run/a.sock","443","+81"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"server { listen 80; return 444; }",
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"server { root /srv/app/public; location ~ \\.php$ { fastcgi_pass unix:/run/php/php8.2-fpm.sock; } }",
       R"j("domains":[],"ports":["80"],"kind":"php","target":"/srv/app/public  (unix:/run/php/php8.2-fpm.sock)","root":"/srv/app/public","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)j"},
      {"server { root /srv/one; } server { location / { proxy_pass http://127.0.0.1:3000; } root /srv/two; }",
       R"("domains":[],"ports":["80"],"kind":"proxy","target":"http://127.0.0.1:3000","root":"/srv/one","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"server { server_name _; location / { root /srv/deep; } uwsgi_pass; grpc_pass grpc://b:9; }",
       R"("domains":["_"],"ports":["80"],"kind":"proxy","target":"grpc://b:9","root":"/srv/deep","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"server { access_log off; access_log /var/log/a.log; error_log syslog:server=x; } server { access_log off; }",
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"server { access_log logs/access.log main; error_log /var/log/$host.log; ssl_certificate certs/a.pem; }",
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/nginx/certs/a.pem","accessLog":"/usr/share/nginx/logs/access.log","errorLog":null)"},
      {"server { error_log /dev/null; access_log /var/log/nginx/shop.log; error_log /var/log/nginx/shop.err; }",
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":"/var/log/nginx/shop.log","errorLog":null)"},
      {"http { server { SERVER_NAME a.example; Listen 81; set $x \"${y}\"; root /srv/${y}; } }",
       R"("domains":["a.example"],"ports":["81"],"kind":"static","target":"/srv/${y}","root":"/srv/${y}","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
  };
  // The first log directive decides: access_log off followed by a path gives null, and so does
  // error_log /dev/null followed by a file. A log path with a variable gives null too. Relative
  // paths have two bases: certs/a.pem falls under /etc/nginx, logs/access.log under
  // /usr/share/nginx.
  for (const auto& c : cases) {
    const auto sites = parse_nginx_sites({file(c.text)});
    ASSERT_EQ(sites.size(), 1u) << c.text;
    EXPECT_EQ(compact(site_to_json(sites[0])),
              R"({"engine":"nginx","path":"/etc/nginx/sites-available/shop","group":"available","name":"shop",)" + c.site +
                  R"(,"blockHeader":null,"blockIndex":0})")
        << c.text;
  }
}

TEST(NginxSites, FilesWithoutServerBlocksAndTheFileFields) {
  // The entries inside upstream are also called server but open no block, so they must not count
  // as sites. The empty file gives none either, which leaves two sites from four files.
  const auto sites = parse_nginx_sites({
      file("upstream app { server 127.0.0.1:3000; server unix:/run/b.sock; }"),
      file("", "/etc/nginx/sites-available/empty"),
      file("server { listen 80; }", "/etc/nginx/conf.d/old.conf.disabled", false, "conf.d"),
      file("server {}", "bare", true, "enabled-only"),
  });
  ASSERT_EQ(sites.size(), 2u);
  // The name is the last part of the path with its endings kept. The enabled flag is the one
  // handed in with the file.
  EXPECT_EQ(sites[0].name, "old.conf.disabled");
  EXPECT_EQ(sites[0].group, "conf.d");
  EXPECT_FALSE(sites[0].enabled);
  EXPECT_EQ(sites[1].name, "bare");
  // Even an empty server block makes a site, with the default port 80.
  EXPECT_EQ(sites[1].ports, std::vector<std::string>{"80"});
}

TEST(NginxSites, DebiansDefaultSite) {
  const auto sites = parse_nginx_sites({file(test::read_fixture("webservers/nginx_default"),
                                             "/etc/nginx/sites-available/default")});
  ASSERT_EQ(sites.size(), 1u);
  // The JSON is written out whole because path and name differ from the table's prefix. The
  // catch-all name _ is kept as a domain.
  EXPECT_EQ(compact(site_to_json(sites[0])),
            R"({"engine":"nginx","path":"/etc/nginx/sites-available/default","group":"available","name":"default",)"
            R"("domains":["_"],"ports":["80"],"kind":"static","target":"/var/www/html","root":"/var/www/html",)"
            R"("enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null,)"
            R"("blockHeader":null,"blockIndex":0})");
}

}  // namespace
}  // namespace quarn::webservers
