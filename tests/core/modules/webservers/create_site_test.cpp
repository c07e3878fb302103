/*
 * Checks what a new site request may hold and which files and shell text it turns into. A NewSite
 * is read from JSON, checked for errors, then turned into a configuration path and text, and last
 * into a shell script for the chosen engine. OpenLiteSpeed takes a longer way: a listener is
 * chosen first, then the main configuration, the virtual host file and the script are built around
 * it. Most results are compared as exact text, so a changed space or line end fails a test. Whole
 * scripts are only parsed by dash, while the document root fragment really runs, inside a
 * temporary folder.
 */
#include "core/modules/webservers/create_site.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/regex_match.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

// The braces fill NewSite by position, so this order must match its members. Root, socket and
// target are all strings, and swapping two of them would still compile. The defaults fit a static
// site; proxy cases pass an empty root and socket just to reach the target.
NewSite new_site(std::optional<WebEngine> engine, std::vector<std::string> domains, NewSiteKind type,
                 std::string root = "/var/www/shop", std::string socket = "", std::string target = "") {
  return {engine, std::move(domains), type, std::move(root), std::move(socket), std::move(target)};
}

// The two entries in sites_available lead to the sites-available paths for nginx and Apache, and
// has_ipv6 adds the listen [::]:80 line. Tests that use a plain WebDetection get neither, which is
// how the other layout is covered.
WebDetection debian() {
  WebDetection detection;
  detection.family = PackageFamily::apt_get;
  detection.has_ipv6 = true;
  detection.web_user = "www-data";
  detection.sites_available = {WebEngine::nginx, WebEngine::apache};
  return detection;
}

// The third pattern has an open group and must count as no match instead of throwing. The last one
// has no anchors, so finding "a" inside the text is enough, and the byte 0xff, which is not valid
// UTF-8, must not spoil the match.
TEST(RegexIsMatch, WholeTextWithAnchors) {
  EXPECT_TRUE(text::regex_is_match("shop.example", "^[a-z.]+$"));
  // Some regex engines let $ match just before a final line end. If this one did, a domain such as
  // "shop.example\n" would pass the check and carry a line break into a configuration file; the
  // validation table below holds that same case.
  EXPECT_FALSE(text::regex_is_match("shop.example\n", "^[a-z.]+$")) << "no line end before $";
  EXPECT_FALSE(text::regex_is_match("x", "^(unclosed$")) << "a broken pattern matches nothing";
  EXPECT_TRUE(text::regex_is_match("a\xff", "a")) << "any bytes";
}

TEST(NewSiteRecord, ReadWithDefaults) {
  // Unknown keys such as "extra" are skipped, and a missing engine stays empty instead of becoming
  // nginx at this point. The later functions are the ones that treat an empty engine as nginx.
  auto site = read_new_site(json::Document::parse(R"({"domains":["a.example"],"extra":1})"));
  ASSERT_TRUE(site) << site.error();
  EXPECT_FALSE(site->engine);
  EXPECT_EQ(site->type, NewSiteKind::static_files);
  // A null engine is accepted, but the first case of the table below shows that a null root is
  // refused. Only the optional field may be null.
  site = read_new_site(json::Document::parse(R"({"engine":null,"type":"proxy","proxyTarget":"127.0.0.1:3000"})"));
  ASSERT_TRUE(site) << site.error();
  EXPECT_EQ(std::tuple(site->type, site->proxy_target), std::tuple(NewSiteKind::proxy, std::string("127.0.0.1:3000")));
  site = read_new_site(json::Document::parse(R"({"engine":"ols"})"));
  ASSERT_TRUE(site && site->engine == WebEngine::ols);
  // Each refused record is paired with its whole error text. The message quotes the value it met
  // and lists the accepted variants in order, so adding an engine or a site type changes these
  // strings too.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"root":null})", "invalid type: null, expected a string"},
           {R"({"type":"cgi"})", "unknown variant `cgi`, expected one of `static`, `php`, `proxy`"},
           {R"({"engine":"iis"})", "unknown variant `iis`, expected one of `nginx`, `apache`, `caddy`, `ols`"},
           {R"("shop")", "invalid type: string \"shop\", expected struct NewSite"},
       }) {
    auto refused = read_new_site(json::Document::parse(text));
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), error);
  }
}

TEST(NewSiteRecord, Names) {
  for (const auto& [domains, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "site"},
           {{"shop.example", "www.shop.example"}, "shop.example"},
           {{"*.shop.example"}, "wildcard.shop.example"},
           {{":8080"}, "_8080"},
           {{"http://a.test:8101"}, "a.test_8101"},
           {{"https://"}, "site"},
           {{"_"}, "site"},
           {{"ünï/cödé"}, "ünï_cödé"},
       })
    EXPECT_EQ(site_name_from_domains(domains), name);
}

TEST(NewSiteRecord, Validation) {
  // Keeps the domain and root valid, so the socket alone decides the result of the PHP cases. The
  // engine matters as well: OpenLiteSpeed is accepted without a socket, Caddy and the default
  // engine are not.
  const auto php = [](std::optional<WebEngine> engine, std::string socket) {
    return new_site(engine, {"a.example"}, NewSiteKind::php, "/var/www/a", std::move(socket));
  };
  struct Case {
    NewSite site;
    // Empty means that the site is accepted.
    std::optional<std::string> error;
  };
  // An empty engine follows the plain domain rules, so ":8080" is refused there but is a valid
  // Caddy address. With several domains the message names the bad one, not the first. Proxy sites
  // skip the root check, which is why "/etc" passes with a proxy and fails for static files.
  // "/var" is refused while "/var/www" below it is allowed. "/srv/../etc" has only permitted
  // characters and still fails, because ".." would lead out of the chosen folder.
  for (const auto& c : std::vector<Case>{
           {new_site(std::nullopt, {}, NewSiteKind::static_files), "Enter at least one domain."},
           {new_site(std::nullopt, {"shop.example", "-bad.example"}, NewSiteKind::static_files),
            "\"-bad.example\" is not a valid domain name."},
           {new_site(std::nullopt, {":8080"}, NewSiteKind::static_files), "\":8080\" is not a valid domain name."},
           {new_site(WebEngine::ols, {"shop.example\n"}, NewSiteKind::static_files), "\"shop.example\n\" is not a valid domain name."},
           {new_site(WebEngine::caddy, {":8080"}, NewSiteKind::static_files), std::nullopt},
           {new_site(WebEngine::caddy, {"http://*.a.test:80"}, NewSiteKind::static_files), std::nullopt},
           {new_site(WebEngine::caddy, {"a.test", ""}, NewSiteKind::static_files), "\"\" is not a valid Caddy site address."},
           {new_site(WebEngine::caddy, {"a.test {"}, NewSiteKind::static_files), "\"a.test {\" is not a valid Caddy site address."},
           {new_site(std::nullopt, {"*.shop.example"}, NewSiteKind::static_files), std::nullopt},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::proxy, "", "", "127.0.0.1"),
            "The proxy target must look like 127.0.0.1:3000 or http://host:port."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::proxy, "/etc", "", "127.0.0.1:3000"), std::nullopt},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::proxy, "", "", "[::1]:8080"), std::nullopt},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::proxy, "", "", "http://app:8080; rm -rf /"),
            "The proxy target must look like 127.0.0.1:3000 or http://host:port."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/var"), "Choose a dedicated directory for the document root."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/etc"), "Choose a dedicated directory for the document root."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/home"), "Choose a dedicated directory for the document root."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/var/www"), std::nullopt},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/srv/site"), std::nullopt},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/srv/../etc"),
            "The document root must be an absolute path using letters, digits, dot, dash, underscore and slash."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "srv/site"),
            "The document root must be an absolute path using letters, digits, dot, dash, underscore and slash."},
           {new_site(std::nullopt, {"a.example"}, NewSiteKind::static_files, "/srv/my site"),
            "The document root must be an absolute path using letters, digits, dot, dash, underscore and slash."},
           {php(std::nullopt, ""), "Select a PHP-FPM socket."},
           {php(WebEngine::caddy, ""), "Select a PHP-FPM socket."},
           {php(WebEngine::apache, "/run/php/php8.2-fpm.sock"), std::nullopt},
           {php(WebEngine::ols, ""), std::nullopt},
       })
    EXPECT_EQ(new_site_error(c.site), c.error) << c.site.domains.size();
}

TEST(NewSiteFiles, PathsByEngineAndLayout) {
  // Neither detection lists any sites_available entry, so nginx and Apache must fall back to their
  // conf.d folders.
  WebDetection rpm;
  rpm.family = PackageFamily::dnf;
  WebDetection alpine;
  alpine.family = PackageFamily::apk;
  // A wildcard domain is used on purpose of the path: a raw "*" in a file name would be expanded
  // by a shell, so each path must show the cleaned name.
  const auto at = [](std::optional<WebEngine> engine, const WebDetection& d) {
    return new_site_config_path(new_site(engine, {"*.shop.example"}, NewSiteKind::static_files), d);
  };
  // No engine is given here, and the path is the nginx one.
  EXPECT_EQ(at(std::nullopt, debian()), "/etc/nginx/sites-available/wildcard.shop.example.conf");
  EXPECT_EQ(at(WebEngine::nginx, rpm), "/etc/nginx/conf.d/wildcard.shop.example.conf");
  EXPECT_EQ(at(WebEngine::apache, debian()), "/etc/apache2/sites-available/wildcard.shop.example.conf");
  EXPECT_EQ(at(WebEngine::apache, rpm), "/etc/httpd/conf.d/wildcard.shop.example.conf");
  // The package family alone separates this from the line above it: apk keeps Apache under
  // /etc/apache2, dnf under /etc/httpd, and both use conf.d.
  EXPECT_EQ(at(WebEngine::apache, alpine), "/etc/apache2/conf.d/wildcard.shop.example.conf");
  // Caddy sites share one file, so the site name does not appear in the path. Writing a Caddy site
  // therefore has to add to existing text, not create or replace a file of its own.
  EXPECT_EQ(at(WebEngine::caddy, rpm), "/etc/caddy/Caddyfile");
}

TEST(NewSiteFiles, ConfigurationTexts) {
  WebDetection rpm;
  rpm.family = PackageFamily::yum;
  // The full nginx text for PHP. Inside the \.php$ location, try_files $uri =404 makes nginx
  // answer 404 for a script that does not exist, so such a request never reaches PHP-FPM. Both
  // domains go into server_name, but only the first one names the log files.
  EXPECT_EQ(new_site_config_text(new_site(std::nullopt, {"shop.example", "www.shop.example"}, NewSiteKind::php,
                                          "/var/www/shop", "/run/php/php8.2-fpm.sock"),
                                 debian()),
            "server {\n    listen 80;\n    listen [::]:80;\n    server_name shop.example www.shop.example;\n\n"
            "    access_log /var/log/nginx/shop.example.access.log;\n    error_log /var/log/nginx/shop.example.error.log;\n\n"
            "    root /var/www/shop;\n    index index.php index.html;\n\n    location / {\n"
            "        try_files $uri $uri/ /index.php?$query_string;\n    }\n\n    location ~ \\.php$ {\n"
            "        try_files $uri =404;\n        include fastcgi_params;\n"
            "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
            "        fastcgi_pass unix:/run/php/php8.2-fpm.sock;\n    }\n}\n");
  const std::string nginx_proxy =
      new_site_config_text(new_site(WebEngine::nginx, {"a.example"}, NewSiteKind::proxy, "", "", "127.0.0.1:3000"), rpm);
  // This detection has has_ipv6 unset, so server_name must follow the IPv4 listen line directly. A
  // listen [::]:80 line on a host without IPv6 can keep nginx from starting.
  EXPECT_TRUE(nginx_proxy.starts_with("server {\n    listen 80;\n    server_name a.example;\n")) << nginx_proxy;
  EXPECT_NE(nginx_proxy.find("        proxy_pass http://127.0.0.1:3000;\n"), std::string::npos);
  EXPECT_NE(nginx_proxy.find("        proxy_set_header Connection \"upgrade\";\n    }\n}\n"), std::string::npos);
  // The first domain becomes ServerName and the other two share one ServerAlias line.
  // ${APACHE_LOG_DIR} is a variable that Debian's Apache setup defines, so it may appear only for
  // that layout; the dnf and yum text below uses /var/log/httpd instead.
  EXPECT_EQ(new_site_config_text(new_site(WebEngine::apache, {"a.example", "b.example", "c.example"}, NewSiteKind::php,
                                          "/srv/a", "/run/php/fpm.sock"),
                                 debian()),
            "<VirtualHost *:80>\n    ServerName a.example\n    ServerAlias b.example c.example\n\n"
            "    DocumentRoot /srv/a\n    <Directory /srv/a>\n        Options -Indexes +FollowSymLinks\n"
            "        AllowOverride All\n        Require all granted\n    </Directory>\n"
            "    DirectoryIndex index.php index.html\n    <FilesMatch \\.php$>\n"
            "        SetHandler \"proxy:unix:/run/php/fpm.sock|fcgi://localhost\"\n    </FilesMatch>\n\n"
            "    ErrorLog ${APACHE_LOG_DIR}/a.example.error.log\n    CustomLog ${APACHE_LOG_DIR}/a.example.access.log combined\n"
            "</VirtualHost>\n");
  // With a single domain the ServerAlias line is left out altogether. The target already has its
  // scheme, so none is added, but a closing slash is: ProxyPass maps "/" and both sides should end
  // alike, or "/a" would be joined to the port as "8080a".
  EXPECT_EQ(new_site_config_text(new_site(WebEngine::apache, {"a.example"}, NewSiteKind::proxy, "", "", "http://app:8080"), rpm),
            "<VirtualHost *:80>\n    ServerName a.example\n\n    ProxyPreserveHost On\n    ProxyPass / http://app:8080/\n"
            "    ProxyPassReverse / http://app:8080/\n\n    ErrorLog /var/log/httpd/a.example.error.log\n"
            "    CustomLog /var/log/httpd/a.example.access.log combined\n</VirtualHost>\n");
  // The text starts with an empty line because it is appended to a Caddyfile that may already hold
  // other sites. The double slash in unix//run/php/fpm.sock is right: "unix/" is Caddy's network
  // prefix and the absolute socket path follows it.
  EXPECT_EQ(new_site_config_text(new_site(WebEngine::caddy, {"a.test", ":8080"}, NewSiteKind::php, "/srv/a", "/run/php/fpm.sock"),
                                 rpm),
            "\na.test, :8080 {\n\troot * /srv/a\n\tphp_fastcgi unix//run/php/fpm.sock\n\tfile_server\n}\n");
  EXPECT_EQ(new_site_config_text(new_site(WebEngine::caddy, {":8080"}, NewSiteKind::proxy, "", "", "127.0.0.1:3000"), rpm),
            "\n:8080 {\n\treverse_proxy 127.0.0.1:3000\n}\n");
}

TEST(NewSiteFiles, DocumentRootRunsInAShell) {
  // The fragment against a folder of this machine's temporary area, as the user running the test.
  test::TempDir dir;
  // Runs the fragment in sh and returns what it printed. The added "echo done" shows that the
  // fragment ran to its end and did not exit early, as the full script continues after it. Each
  // call overwrites the same s.sh and out files, but the folder tree stays, so later calls see
  // what earlier ones made.
  const auto run = [&](const NewSite& site, std::string_view user) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // sh reads the file.
    std::ofstream(dir.path() + "/s.sh") << document_root_script(site, user) << "echo done\n";
    const std::string out = dir.path() + "/out";
    EXPECT_EQ(std::system(("sh " + dir.path() + "/s.sh > " + out).c_str()), 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string root = dir.path() + "/www/shop";
  // The unknown user must not make the run fail. The fragment asks id first and skips chown when
  // the user does not exist, so the folder and page are still made and the exit code is 0.
  EXPECT_EQ(run(new_site(std::nullopt, {"shop.example"}, NewSiteKind::static_files, root), "no-such-user-here"),
            "@@NOTE|Created " + root + "/index.html\n@@NOTE|Created document root " + root + "\ndone\n");
  std::ifstream page(root + "/index.html");
  const std::string html(std::istreambuf_iterator<char>(page), {});
  EXPECT_NE(html.find("<title>shop.example</title>"), std::string::npos);
  EXPECT_NE(html.find("Upload your site to <code>" + root + "</code> to replace it."), std::string::npos);
  // Depends on the run above having left index.html behind. The site type is now PHP, yet no
  // index.php may appear beside the existing page, and no note is printed, so only "done" remains.
  EXPECT_EQ(run(new_site(std::nullopt, {"shop.example"}, NewSiteKind::php, root), ""), "done\n")
      << "a folder with files gets no placeholder";
  // A full disk: base64 loses its output and still exits 0, or mkdir -p stops half-way after it
  // made the first missing folder. The short page and the folders this run made go; the folder
  // that was there before stays.
  const std::string full_root = dir.path() + "/full/new/site";
  // The path is looked up before PATH is changed. The fake mkdir has to call the real one by its
  // full path, or it would find itself again and loop.
  const std::string real_mkdir = test::system_tool("mkdir");
  struct Full {
    // The command to replace, the body of its fake shell script, and the whole standard output
    // expected from the fragment.
    std::string tool, stand_in, said;
  };
  // The fake base64 swallows its input and exits 0, so the fragment can notice the loss only by
  // checking what was written. The fake mkdir expects the folder as its third argument, after two
  // option words. For ".../full/new/site" it makes ".../full/new" and then fails, leaving a
  // half-made tree for the fragment to remove. A change in how the fragment calls mkdir has to be
  // repeated here.
  for (const auto& c : std::vector<Full>{
           {"base64", "cat >/dev/null\n", "Could not write " + full_root + "/index.html; nothing was changed.\n"},
           {"mkdir",
            real_mkdir + " -- \"${3%/*}\"\necho \"mkdir: cannot create directory '$3': No space left on device\" >&2; "
                         "exit 1\n",
            "Could not create " + full_root + "\n"}}) {
    SCOPED_TRACE(c.tool);
    std::filesystem::create_directories(dir.path() + "/full");
    // One folder for each tool, so that the fake base64 of the first case is not also found during
    // the mkdir case.
    const std::string bin = dir.path() + "/bin-" + c.tool;
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/" + c.tool) << "#!/bin/sh\n" << c.stand_in;
    // The shell runs a command found through PATH only if it is executable, and a newly written
    // file is not.
    std::filesystem::permissions(bin + "/" + c.tool, std::filesystem::perms::owner_all);
    std::ofstream(dir.path() + "/s.sh")
        << document_root_script(new_site(std::nullopt, {"a"}, NewSiteKind::static_files, full_root), "") << "echo done\n";
    // The fake tool's folder goes first in PATH for this one command only. The fragment has to
    // exit with an error of its own, so the trailing "echo done" is not reached and "done" is
    // absent from the expected output.
    EXPECT_NE(std::system(("PATH=" + bin + ":$PATH sh " + dir.path() + "/s.sh > " + dir.path() + "/out 2>/dev/null").c_str()), 0);
    std::ifstream full_out(dir.path() + "/out");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(full_out), {}), c.said);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/full/new"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/full"));
  }
  // A proxy site has no document root, so even with a root and a web user given the fragment is
  // empty.
  EXPECT_EQ(document_root_script(new_site(std::nullopt, {"a"}, NewSiteKind::proxy, root), "www-data"), "");
  // A single quote cannot stand inside single quotes in sh, so it is written as '\'': close, an
  // escaped quote, open again. The path /srv/it's thus becomes '/srv/it'\''s'.
  const std::string php = document_root_script(new_site(WebEngine::caddy, {":8080"}, NewSiteKind::php, "/srv/it's"), "www-data");
  EXPECT_NE(php.find("root='/srv/it'\\''s'; made=0\n"), std::string::npos);
  // The colon after the user name, with no group behind it, makes chown also set the group to that
  // user's login group.
  EXPECT_NE(php.find("if id 'www-data' >/dev/null 2>&1; then chown -R 'www-data': \"$root\"; fi;"), std::string::npos);
  EXPECT_NE(php.find("\"$root/index.php\""), std::string::npos);
  std::string decoded;
  // The 11 skips the text printf %s ' up to and including its quote. Base64 never contains a
  // single quote, so the next quote ends the encoded page. Sending the page encoded keeps its own
  // quotes and dollar signs away from the shell.
  const auto b64_at = php.find("printf %s '") + 11;
  ASSERT_TRUE(ssh::base64_decode(php.substr(b64_at, php.find('\'', b64_at) - b64_at), decoded));
  // The page prints the Host header sent by the visitor, so it has to pass through
  // htmlspecialchars before it lands in HTML.
  EXPECT_NE(decoded.find("htmlspecialchars($_SERVER['HTTP_HOST'] ?? 'Your site');"), std::string::npos) << decoded;
}

TEST(NewSiteFiles, ScriptsPerEngine) {
  WebDetection rpm;
  rpm.family = PackageFamily::dnf;
  struct Case {
    NewSite site;
    WebDetection detection;
    // Pieces that must occur somewhere in the script. Their order is not checked.
    std::vector<std::string> parts;
  };
  // The nginx case also tests for an existing link with -L, because -e is false for a link whose
  // target is gone. Apache on Debian needs different modules for PHP and for a proxy, and enables
  // the site with a2ensite. Apache on dnf has no enable step, so "true" takes the place of both
  // a2ensite and a2dissite. After a failed apply these scripts remove the new files and print
  // @@ROLLBACK|1 but still exit 0, so a caller has to read that line and not rely on the exit
  // code.
  for (const auto& c : std::vector<Case>{
           {new_site(std::nullopt, {"shop.example"}, NewSiteKind::static_files), debian(),
            {"f='/etc/nginx/sites-available/shop.example.conf'; qn_act=reload\n",
             "if [ -e '/etc/nginx/sites-enabled/shop.example.conf' ] || [ -L '/etc/nginx/sites-enabled/shop.example.conf' ]; then",
             "mkdir -p /etc/nginx/sites-enabled && ln -sfn '/etc/nginx/sites-available/shop.example.conf' "
             "'/etc/nginx/sites-enabled/shop.example.conf' || { rm -f -- \"$f\"; echo \"Could not enable the site.\"; exit 4; }\n",
             "qn_apply reload; rc=$?\n",
             "if [ $rc -ne 0 ]; then rm -f -- '/etc/nginx/sites-enabled/shop.example.conf'; rm -f -- \"$f\"; echo \"@@ROLLBACK|1\"; fi\nexit 0\n"}},
           {new_site(WebEngine::apache, {"shop.example"}, NewSiteKind::php, "/var/www/shop", "/run/php/fpm.sock"), debian(),
            {"for m in proxy proxy_fcgi setenvif; do\n",
             "a2ensite -q 'shop.example' || { rm -f -- \"$f\";", "qn_apply \"$qn_act\"; rc=$?\n",
             "if [ $rc -ne 0 ]; then a2dissite -q 'shop.example'; rm -f -- \"$f\";"}},
           {new_site(WebEngine::apache, {"shop.example"}, NewSiteKind::proxy, "", "", "127.0.0.1:3000"), debian(),
            {"for m in proxy proxy_http; do\n"}},
           {new_site(WebEngine::apache, {"shop.example"}, NewSiteKind::static_files), rpm,
            {"f='/etc/httpd/conf.d/shop.example.conf'", "true || { rm -f", "qn_apply reload; rc=$?\n",
             "if [ $rc -ne 0 ]; then true; rm -f -- \"$f\";"}},
           {new_site(WebEngine::caddy, {":8080"}, NewSiteKind::static_files, "/srv/c"), rpm,
            {"f='/etc/caddy/Caddyfile'; qn_bk=\"\"; existed=0\nroot='/srv/c'; made=0\n", " + && qn_put;",
             "if [ 1 = 1 ] && [ $rc -ne 0 ]; then"}},
       }) {
    const std::string script = create_site_script(c.site, c.detection);
    const auto service = engine_service(c.detection, c.site.engine.value_or(WebEngine::nginx));
    // The helper functions must come first, since the rest of the script calls qn_take and
    // qn_apply, and a shell function has to be defined before it is used.
    EXPECT_TRUE(script.starts_with(std::string(web_script_prelude()) + apply_shell_functions(service)));
    for (const auto& part : c.parts) EXPECT_NE(script.find(part), std::string::npos) << part << "\n" << script;
    // The write keeps only a text of the length the command sends.
    EXPECT_NE(script.find("qn_take \"$f\" " + std::to_string(new_site_config_text(c.site, c.detection).size()) + " "),
              std::string::npos);
    test::TempDir dir;
    std::ofstream(dir.path() + "/s.sh") << script;
    // dash -n reads the script for syntax errors without running it; a real run would change /etc
    // on the test machine. The test needs dash to be installed.
    EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  }
  // A static Apache site needs no extra modules, so the whole loop must be missing, not just
  // empty.
  EXPECT_EQ(create_site_script(new_site(WebEngine::apache, {"a.example"}, NewSiteKind::static_files), debian())
                .find("for m in"),
            std::string::npos);
}

TEST(NewSiteOls, ListenerChoice) {
  // An empty owner still records port 80 as in use, by a process that could not be named. That is
  // different from a detection without any port entry, which means the port is free.
  const auto with_port_80 = [](std::optional<WebEngine> owner) {
    WebDetection d;
    ListeningPort p;
    p.port = 80;
    p.engine = owner;
    d.ports.push_back(p);
    return d;
  };
  // Secure also listens on port 80 but has secure set to 1, so it cannot serve plain HTTP and is
  // passed over. Web wins over Alt although it comes later, because port 80 is preferred to the
  // order in the file.
  const std::vector<std::string> two = {"listener Secure {", "  address *:80", "  secure 1", "}",
                                        "listener Alt {",    "  address *:8088", "}",
                                        "listener Web {",    "  address *:80", "}"};
  struct Case {
    std::vector<std::string> lines;
    WebDetection detection;
    std::string name;
    std::uint16_t port;
    bool is_new;
    std::string note;
  };
  // An existing plain listener on port 80 is used first. If another server, known or not, holds
  // port 80, any other plain listener will do, and the note names its port. If port 80 is free or
  // held by OpenLiteSpeed itself, a new listener on 80 is added instead. With port 80 taken and
  // nothing usable, the new one gets 8088. The last case has HTTP and http2 in use, so the name
  // becomes HTTP3: names are compared without regard to case.
  for (const auto& c : std::vector<Case>{
           {two, with_port_80(WebEngine::nginx), "Web", 80, false, ""},
           {{"listener Alt {", "  address *:8088", "}"}, with_port_80(WebEngine::nginx), "Alt", 8088, false,
            " It answers on port 8088 (listener Alt), because another web server uses port 80."},
           {{"listener Alt {", "  address *:8088", "}"}, with_port_80(std::nullopt), "Alt", 8088, false,
            " It answers on port 8088 (listener Alt), because another web server uses port 80."},
           {{"listener Alt {", "  address *:8088", "}"}, with_port_80(WebEngine::ols), "HTTP", 80, true,
            " A listener on port 80 was added."},
           {{"listener Alt {", "  address *:8088", "}"}, WebDetection{}, "HTTP", 80, true, " A listener on port 80 was added."},
           {{"serverName x"}, with_port_80(WebEngine::apache), "HTTP", 8088, true, " A listener on port 8088 was added."},
           {{"listener HTTP {", "  address *:443", "  secure 1", "}", "listener http2 {", "  address *:http", "}"},
            with_port_80(WebEngine::nginx), "HTTP3", 8088, true, " A listener on port 8088 was added."},
       }) {
    const auto choice = choose_ols_listener(c.lines, c.detection);
    EXPECT_EQ(std::tuple(choice.name, choice.port, choice.is_new, choice.note), std::tuple(c.name, c.port, c.is_new, c.note))
        << c.lines[0];
  }
}

TEST(NewSiteOls, MainConfigurationAndVirtualHost) {
  const std::string config = "serverName x\nlistener Default {\n  address *:80\n}\n\nvirtualhost Shop {\n}\n";
  const auto lines = ols_config_lines(config);
  // Seven lines, counting the empty one; the final line end does not add an eighth.
  EXPECT_EQ(lines.size(), 7u);
  // Virtual host names clash regardless of case, and the message repeats the name that was asked
  // for, not the one in the file. The next check shows that Shop2 does not clash, so whole names
  // are compared and not their beginnings.
  EXPECT_EQ(ols_site_exists_error(lines, "SHOP"), "A virtual host named SHOP already exists.");
  EXPECT_EQ(ols_site_exists_error(lines, "Shop2"), std::nullopt);
  const NewSite site = new_site(WebEngine::ols, {"new.example", "www.new.example"}, NewSiteKind::static_files, "/var/www/new");
  const std::string vhost =
      "\nvirtualHost new.example {\n    vhRoot                   /var/www/new\n"
      "    configFile               $SERVER_ROOT/conf/vhosts/new.example/vhconf.conf\n"
      "    allowSymbolLink          1\n    enableScript             1\n    restrained               1\n"
      "    setUIDMode               0\n}\n";
  // The map line goes just before the closing brace of the chosen listener, and every other line
  // is kept as it was. In it the virtual host name comes first, then all domains separated by
  // commas. The new virtualHost block is appended at the end.
  EXPECT_EQ(ols_main_config_with_site(lines, site, "new.example", choose_ols_listener(lines, WebDetection{})),
            "serverName x\nlistener Default {\n  address *:80\n    map                      new.example new.example, "
            "www.new.example\n}\n\nvirtualhost Shop {\n}\n" + vhost);
  const std::vector<std::string> only_8088 = {"listener Default {", "  address *:8088", "}"};
  // The detection shows port 80 as free, so the listener on 8088 is left untouched. A new HTTP
  // listener, already holding its map line, is placed between the old text and the virtual host.
  EXPECT_EQ(ols_main_config_with_site(only_8088, site, "new.example", choose_ols_listener(only_8088, WebDetection{})),
            "listener Default {\n  address *:8088\n}\n\nlistener HTTP {\n    address                  *:80\n"
            "    secure                   0\n    map                      new.example new.example, www.new.example\n}\n" + vhost);
  const NewSite proxy = new_site(WebEngine::ols, {"p.example"}, NewSiteKind::proxy, "", "", "http://127.0.0.1:3000");
  // A proxy has no document root, so vhRoot falls back to the folder that holds the virtual host's
  // own configuration.
  EXPECT_NE(ols_main_config_with_site({}, proxy, "p.example", choose_ols_listener({}, WebDetection{}))
                .find("    vhRoot                   /usr/local/lsws/conf/vhosts/p.example\n"),
            std::string::npos);
  const std::string vhconf = ols_vhost_config_text(proxy, "p.example");
  EXPECT_TRUE(vhconf.starts_with(
      "docRoot                   $VH_ROOT/\nenableGzip                1\n\nerrorlog $SERVER_ROOT/logs/p.example.error.log {\n"
      "  useServer               0\n  logLevel                ERROR\n  rollingSize             10M\n}\n\n"
      "accesslog $SERVER_ROOT/logs/p.example.access.log {\n  useServer               0\n  rollingSize             10M\n"
      "  keepDays                30\n}\n\nextprocessor p.example_backend {\n  type                    proxy\n"
      "  address                 127.0.0.1:3000\n"))
      << vhconf;
  // The handler must repeat the extprocessor name p.example_backend exactly, since that name is
  // the only link between the two blocks.
  EXPECT_TRUE(vhconf.ends_with("context / {\n  type                    proxy\n  handler                 p.example_backend\n"
                               "  addDefaultCharset       off\n}\n"));
  EXPECT_TRUE(ols_vhost_config_text(new_site(WebEngine::ols, {"a"}, NewSiteKind::php), "a")
                  .ends_with("index  {\n  useServer               0\n  indexFiles              index.php, index.html\n}\n\n"
                             "context / {\n  location                $DOC_ROOT/\n  allowBrowse             1\n  rewrite  {\n"
                             "    enable                1\n    autoLoadHtaccess      1\n  }\n}\n"));

  // The fourth argument is the value the script compares with the main file's current state before
  // it writes; the last one is the complete new main configuration.
  const std::string script = ols_create_script(site, "new.example", {"lshttpd", WebEngine::ols, PackageFamily::apt_get},
                                               std::string(64, 'c'), "new\n");
  // If the main file changed in the meantime, the script stops with exit 6 before writing, so
  // another person's edit is not lost. Both files travel as base64. The main configuration goes to
  // the path in qn_t first and not straight to its place. If the restart fails, the saved copy is
  // put back and the new virtual host folder is deleted, so the server does not keep a site it
  // could not load.
  for (const std::string& part : std::vector<std::string>{
           "m='/usr/local/lsws/conf/httpd_config.conf'; d='/usr/local/lsws/conf/vhosts/new.example'\n",
           "[ -f \"$m\" ] || { printf '%s\\n' \"$m was not found.\"; exit 6; }\n",
           "= '" + std::string(64, 'c') + "' ] || { printf '%s\\n' \"$m changed while the site was being prepared. Nothing was changed; try again.\"; exit 6; }\n",
           "root='/var/www/new'; made=0\n",
           "printf %s '" + ssh::base64_encode(ols_vhost_config_text(site, "new.example")) + "' | base64 -d > \"$d/vhconf.conf\"",
           "printf %s '" + ssh::base64_encode("new\n") + "' | base64 -d > \"$qn_t\"",
           "qn_apply restart; rc=$?\nif [ $rc -ne 0 ]; then cp -p -- \"$qn_bk\" \"$m\"; rm -rf -- \"$d\"; echo \"@@ROLLBACK|1\"; fi\nexit 0\n",
       })
    EXPECT_NE(script.find(part), std::string::npos) << part;
  EXPECT_EQ(script.find("chown -R 'www-data'"), std::string::npos) << "no web user for OpenLiteSpeed";
  test::TempDir dir;
  std::ofstream(dir.path() + "/s.sh") << script;
  EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  // The note is placed beside the result and not inside it, and keeps its leading space.
  EXPECT_EQ(json::write(create_site_result_to_json(json::Document::object(), " A listener on port 80 was added."),
                        json::Layout::Compact),
            R"({"result":{},"note":" A listener on port 80 was added."})");
}

}  // namespace
}  // namespace quarn::webservers
