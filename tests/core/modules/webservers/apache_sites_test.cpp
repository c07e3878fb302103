#include "core/modules/webservers/apache_sites.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

EngineService apache_on(PackageFamily family) { return {"apache2", WebEngine::apache, family}; }

std::vector<Site> read(const std::string& text, PackageFamily family = PackageFamily::apt_get) {
  return parse_apache_sites({{"/etc/apache2/sites-available/shop.conf", true, "available", text}},
                            apache_on(family));
}

TEST(ApacheSites, Table) {
  struct Case {
    std::string text;
    PackageFamily family;
    std::string site;  // the JSON of the one site from "domains" to "errorLog"
  };
  const auto apt = PackageFamily::apt_get;
  const auto dnf = PackageFamily::dnf;
  const std::vector<Case> cases = {
      {"<VirtualHost *:80>\n  ServerName shop.example\n  ServerAlias www.shop.example\n</VirtualHost>\n"
       "<VirtualHost *:443>\n  ServerName shop.example\n  ServerAlias www.shop.example\n  SSLEngine On\n"
       "  SSLCertificateFile /etc/ssl/certs/shop.pem\n  DocumentRoot /var/www/shop\n</VirtualHost>\n",
       apt, R"("domains":["shop.example","www.shop.example"],"ports":["80","443"],"kind":"static","target":"/var/www/shop","root":"/var/www/shop","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/ssl/certs/shop.pem","accessLog":null,"errorLog":null)"},
      {"<virtualhost shop.example _default_>\n</virtualhost>", apt,
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"<VirtualHost [2001:db8::1] [2001:db8::2]:8443 *:*>\nServerName https://a.example:8443\nServerName b.example\n", apt,
       R"("domains":["b.example","a.example"],"ports":["8443"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"<VirtualHost *:80>\nDocumentRoot \"/srv/my site\"\n<FilesMatch \\.php$>\n  SetHandler \"proxy:unix:/run/php/php8.2-fpm.sock|fcgi://localhost\"\n</FilesMatch>\n</VirtualHost>", apt,
       R"j("domains":[],"ports":["80"],"kind":"php","target":"/srv/my site  (proxy:unix:/run/php/php8.2-fpm.sock|fcgi://localhost)","root":"/srv/my site","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)j"},
      {"<VirtualHost *:80>\nProxyPass /static !\nProxyPass / http://127.0.0.1:3000/\nSetHandler proxy:fcgi://x\nProxyPass /b http://b/\n</VirtualHost>", apt,
       R"("domains":[],"ports":["80"],"kind":"proxy","target":"http://127.0.0.1:3000/","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"<VirtualHost *:80>\nSetHandler Proxy:fcgi://x\nSetHandler proxy:fcgi://y\nProxyPass http://only-url\nProxyPassMatch ^/(.*)$ http://z/$1\n</VirtualHost>", apt,
       R"("domains":[],"ports":["80"],"kind":"proxy","target":"http://z/$1","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":null)"},
      {"<VirtualHost *:80>\nErrorLog ${APACHE_LOG_DIR}/shop-error.log\nCustomLog \"|/usr/bin/rotatelogs x\" combined\nCustomLog ${APACHE_LOG_DIR}/shop.log combined\nSSLEngine onn\nSSLCertificateFile certs/a.pem\n</VirtualHost>", apt,
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/apache2/certs/a.pem","accessLog":"/var/log/apache2/shop.log","errorLog":"/var/log/apache2/shop-error.log")"},
      {"<VirtualHost *:80>\nErrorLog ${APACHE_LOG_DIR}/shop-error.log\nTransferLog logs/access_log\nSSLCertificateFile certs/a.pem\n</VirtualHost>", dnf,
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":true,"tlsAutomatic":false,"certPath":"/etc/httpd/certs/a.pem","accessLog":"/etc/httpd/logs/access_log","errorLog":"/var/log/httpd/shop-error.log")"},
      {"<VirtualHost *:80>\nErrorLog syslog:local1\nErrorLog ${OTHER}/x.log\nErrorLog /var/log/e.log\n# DocumentRoot /commented\nDocumentRoot\n</VirtualHost>\nDocumentRoot /outside\n", apt,
       R"("domains":[],"ports":["80"],"kind":"other","target":"","root":"","enabled":true,"tls":false,"tlsAutomatic":false,"certPath":null,"accessLog":null,"errorLog":"/var/log/e.log")"},
  };
  for (const auto& c : cases) {
    const auto sites = read(c.text, c.family);
    ASSERT_EQ(sites.size(), 1u) << c.text;
    EXPECT_EQ(compact(site_to_json(sites[0])),
              R"({"engine":"apache","path":"/etc/apache2/sites-available/shop.conf","group":"available","name":"shop.conf",)" +
                  c.site + R"(,"blockHeader":null,"blockIndex":0})")
        << c.text;
  }
}

TEST(ApacheSites, FilesWithoutVirtualHostsYieldNothing) {
  EXPECT_TRUE(read("LoadModule ssl_module modules/mod_ssl.so\n<IfModule mod_ssl.c>\nListen 443\n</IfModule>\n").empty());
  EXPECT_TRUE(read("").empty());
  const auto disabled = parse_apache_sites({{"/etc/httpd/conf.d/old.conf.disabled", false, "conf.d", "<VirtualHost *:8080>"}},
                                           apache_on(PackageFamily::dnf));
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_FALSE(disabled[0].enabled);
  EXPECT_EQ(disabled[0].ports, std::vector<std::string>{"8080"});
}

TEST(ApacheSites, DebiansDefaultSites) {
  const auto sites = parse_apache_sites(
      {{"/etc/apache2/sites-available/000-default.conf", true, "available", test::read_fixture("webservers/apache_000-default.conf")},
       {"/etc/apache2/sites-available/default-ssl.conf", false, "available", test::read_fixture("webservers/apache_default-ssl.conf")}},
      apache_on(PackageFamily::apt_get));
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(compact(site_to_json(sites[0])),
            R"({"engine":"apache","path":"/etc/apache2/sites-available/000-default.conf","group":"available","name":"000-default.conf",)"
            R"("domains":[],"ports":["80"],"kind":"static","target":"/var/www/html","root":"/var/www/html","enabled":true,"tls":false,)"
            R"("tlsAutomatic":false,"certPath":null,"accessLog":"/var/log/apache2/access.log","errorLog":"/var/log/apache2/error.log",)"
            R"("blockHeader":null,"blockIndex":0})");
  EXPECT_EQ(compact(site_to_json(sites[1])),
            R"({"engine":"apache","path":"/etc/apache2/sites-available/default-ssl.conf","group":"available","name":"default-ssl.conf",)"
            R"("domains":[],"ports":["443"],"kind":"static","target":"/var/www/html","root":"/var/www/html","enabled":false,"tls":true,)"
            R"("tlsAutomatic":false,"certPath":"/etc/ssl/certs/ssl-cert-snakeoil.pem","accessLog":"/var/log/apache2/access.log","errorLog":"/var/log/apache2/error.log",)"
            R"("blockHeader":null,"blockIndex":0})");
}

}  // namespace
}  // namespace quarn::webservers
