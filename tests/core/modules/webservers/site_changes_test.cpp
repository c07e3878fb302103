/*
 * Compares the shell text made for switching and deleting web server sites with exact expected
 * strings, then runs some of it under dash on files in a temporary folder. A switch or a deletion
 * comes as a pair of commands, change and undo, and the undo of a deletion relies on shell
 * variables ($qn_bk, $was) left by its change. The OpenLiteSpeed cases edit the text of one main
 * configuration instead. Reading a site back from JSON is checked first, error messages included.
 * No state passes from one test to the next.
 */
#include "core/modules/webservers/site_changes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json/writer.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::webservers {
namespace {

// The name stays "shop" unless given, even for a path ending in /default. The a2ensite 'default'
// expected further down can therefore only come from the path, not from the name.
Site site_at(WebEngine engine, std::string path, std::string group, std::string name = "shop") {
  return site_new(engine, std::move(path), std::move(group), std::move(name));
}

TEST(ReadSite, TheListsEntryAndTheArrayForm) {
  Site site = site_at(WebEngine::caddy, "/etc/caddy/Caddyfile", "caddy", ":8080");
  site.domains = {"a.example"};
  site.ports = {"8080"};
  site.kind = SiteKind::proxy;
  site.target = "127.0.0.1:3000";
  site.tls = true;
  site.access_log = "/var/log/caddy/a.log";
  site.block_header = ":8080";
  site.block_index = 2;
  // Results are compared through site_to_json, so a difference in any written field shows. The two
  // keys added next, id and certKey, belong to the list's entry and not to the site; reading has
  // to pass over them.
  json::Document entry = site_to_json(site);
  entry["id"] = "caddy|/etc/caddy/Caddyfile|:8080|2";
  entry["certKey"] = nullptr;
  auto read = read_site(entry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(site_to_json(*read), site_to_json(site));

  json::Document array = json::Document::array();
  const json::Document written = site_to_json(site);
  // The array form carries no names, only the values in the order site_to_json writes them. Writer
  // and reader must therefore agree on field order: moving a field in one of them alone breaks
  // this check.
  for (const auto& [key, value] : written.items()) array.push_back(value);
  read = read_site(array);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(site_to_json(*read), site_to_json(site));

  json::Document bare = site_to_json(site_at(WebEngine::nginx, "/etc/nginx/conf.d/a.conf", "conf.d"));
  // These four keys may be left out and are read as unset, whereas a missing blockIndex or
  // tlsAutomatic is refused by the cases below.
  for (const char* key : {"certPath", "accessLog", "errorLog", "blockHeader"}) bare.erase(key);
  // The kind may also be an object with the variant as its one key and null as its value, which
  // reads the same as the plain string "php".
  bare["kind"] = json::Document::parse(R"({"php": null})");
  read = read_site(bare);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, SiteKind::php);
  EXPECT_FALSE(read->block_header);

  // Each case spoils one thing in a good entry and gives the whole sentence expected back, so the
  // wording of the errors is fixed here too.
  struct Case {
    std::function<void(json::Document&)> damage;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {[](json::Document& d) { d.erase("blockIndex"); }, "missing field `blockIndex`"},
           {[](json::Document& d) { d.erase("tlsAutomatic"); }, "missing field `tlsAutomatic`"},
           {[](json::Document& d) { d["kind"] = "cgi"; },
            "unknown variant `cgi`, expected one of `static`, `php`, `proxy`, `other`"},
           {[](json::Document& d) { d["engine"] = "lighttpd"; },
            "unknown variant `lighttpd`, expected one of `nginx`, `apache`, `caddy`, `ols`"},
           {[](json::Document& d) { d = "shop"; }, "invalid type: string \"shop\", expected struct Site"},
           {[](json::Document& d) { d = json::Document::array({1, 2}); }, "invalid length 2, expected struct Site with 17 elements"},
           {[](json::Document& d) { d["blockIndex"] = -1; }, "invalid value: integer `-1`, expected u64"},
       }) {
    // A fresh entry for each case; otherwise the damage would add up and a later case could fail
    // for an earlier reason.
    json::Document damaged = site_to_json(site);
    c.damage(damaged);
    auto refused = read_site(damaged);
    // This has to stop the test, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(SiteChanges, EnableAndDisableByEngineAndGroup) {
  // Links are found by the file they resolve to, not by their name, so a link to shop under
  // another name goes as well. The -e test passes over the bare pattern left when the folder is
  // empty, and the closing true keeps the loop's status from failing the change.
  const std::string unlink_shop =
      "for x in /etc/nginx/sites-enabled/*; do if [ -e \"$x\" ] && [ \"$(readlink -f \"$x\")\" = \"$(readlink -f "
      "'/etc/nginx/sites-available/shop')\" ]; then rm -f -- \"$x\"; fi; done; true";
  // A conf.d file renamed only onto a free name.
  const auto moved = [](std::string from, std::string to) {
    // Both tests are needed: -e follows links and so misses a dangling one, which -L finds. If
    // either finds something, the sentence is printed and false keeps mv, which would overwrite
    // the target, from running.
    return "{ [ ! -e '" + to + "' ] && [ ! -L '" + to + "' ] || { qn_say \"A site configuration already exists at \"'" + to +
           "'\". Edit or delete it instead.\"; false; }; } && mv -- '" + from + "' '" + to + "'";
  };
  // An existing link may be replaced, but a real file of that name may not, and ln -f would remove
  // it; hence the test in front. With -n, ln replaces a link that points to a folder instead of
  // writing inside that folder.
  const std::string link_shop =
      "mkdir -p /etc/nginx/sites-enabled && { [ ! -e '/etc/nginx/sites-enabled/shop' ] || [ -L "
      "'/etc/nginx/sites-enabled/shop' ] || { qn_say \"A site configuration already exists at \"'/etc/nginx/sites-enabled/shop'\". "
      "Edit or delete it instead.\"; false; }; } && ln -sfn '/etc/nginx/sites-available/shop' '/etc/nginx/sites-enabled/shop'";
  struct Case {
    Site site;
    bool enable;
    // Empty where there is nothing to switch: a conf.d file already in the wanted state, a site
    // found only in sites-enabled, an OpenLiteSpeed host or a Caddy block.
    std::optional<std::pair<std::string, std::string>> change;
  };
  // For Apache the command takes the file's name without .conf: shop.conf gives 'shop', default
  // stays as it is, and .conf alone leaves ''. A quote in the name closes the quoting, is escaped
  // and opens it again, so it's becomes 'it'\''s'. In conf.d the state is the suffix itself, and
  // undo is the same rename backwards.
  for (const auto& c : std::vector<Case>{
           {site_at(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available"), true, std::pair{link_shop, unlink_shop}},
           {site_at(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available"), false, std::pair{unlink_shop, link_shop}},
           {site_at(WebEngine::apache, "/etc/apache2/sites-available/shop.conf", "available"), true,
            std::pair{"a2ensite -q 'shop'", "a2dissite -q 'shop'"}},
           {site_at(WebEngine::apache, "/etc/apache2/sites-available/.conf", "available"), false,
            std::pair{"a2dissite -q ''", "a2ensite -q ''"}},
           {site_at(WebEngine::apache, "/etc/apache2/sites-available/default", "available"), true,
            std::pair{"a2ensite -q 'default'", "a2dissite -q 'default'"}},
           {site_at(WebEngine::apache, "/etc/apache2/sites-available/it's.conf", "available"), true,
            std::pair{"a2ensite -q 'it'\\''s'", "a2dissite -q 'it'\\''s'"}},
           {site_at(WebEngine::apache, "/etc/httpd/conf.d/shop.conf", "conf.d"), false,
            std::pair{moved("/etc/httpd/conf.d/shop.conf", "/etc/httpd/conf.d/shop.conf.disabled"),
                      moved("/etc/httpd/conf.d/shop.conf.disabled", "/etc/httpd/conf.d/shop.conf")}},
           {site_at(WebEngine::nginx, "/etc/nginx/conf.d/shop.conf.disabled", "conf.d"), true,
            std::pair{moved("/etc/nginx/conf.d/shop.conf.disabled", "/etc/nginx/conf.d/shop.conf"),
                      moved("/etc/nginx/conf.d/shop.conf", "/etc/nginx/conf.d/shop.conf.disabled")}},
           {site_at(WebEngine::nginx, "/etc/nginx/conf.d/shop.conf", "conf.d"), true, std::nullopt},
           {site_at(WebEngine::nginx, "/etc/nginx/conf.d/shop.conf.disabled", "conf.d"), false, std::nullopt},
           {site_at(WebEngine::nginx, "/etc/nginx/sites-enabled/shop", "enabled-only"), false, std::nullopt},
           {site_at(WebEngine::ols, "/usr/local/lsws/conf/vhosts/shop/vhconf.conf", "ols"), false, std::nullopt},
           {site_at(WebEngine::caddy, "/etc/caddy/Caddyfile", "caddy"), true, std::nullopt},
       }) {
    const auto change = toggle_change(c.site, c.enable);
    // Stops the test on a mismatch, so that *c.change on the next line is reached only when both
    // sides hold a value.
    ASSERT_EQ(change.has_value(), c.change.has_value()) << c.site.path << " " << c.enable;
    if (change) { EXPECT_EQ(std::pair(change->change, change->undo), *c.change) << c.site.path; }
  }
}

// Enabling an nginx site, run with sites-enabled moved into a temporary folder: a link of the
// site's name is made or replaced, but a file of its own there is another site's configuration
// and stays as it was.
TEST(SiteChanges, EnablingNeverReplacesAFileInSitesEnabled) {
  enum class Before { nothing, other_link, own_file };
  struct Case {
    // Left empty for own_file, because the refusal names the temporary folder and can only be put
    // together once that folder exists.
    Before before;
    std::string output;
    std::string link;
  };
  for (const auto& c : std::vector<Case>{
           {Before::nothing, "exit 0\n", "/etc/nginx/sites-available/shop"},
           {Before::other_link, "exit 0\n", "/etc/nginx/sites-available/shop"},
           {Before::own_file, "", ""},
       }) {
    test::TempDir dir;
    const std::string enabled = dir.path() + "/sites-enabled";
    std::string change = toggle_change(site_at(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available"), true)->change;
    // Only sites-enabled is redirected; the link's target keeps its real path. The search goes on
    // behind the inserted text, so a replacement is never searched again.
    for (auto at = change.find("/etc/nginx/sites-enabled"); at != std::string::npos;
         at = change.find("/etc/nginx/sites-enabled", at + enabled.size()))
      change.replace(at, std::string_view("/etc/nginx/sites-enabled").size(), enabled);
    // Made ahead of the script, since two of the starting states need something in the folder; the
    // script's own mkdir -p then finds it there and does nothing.
    std::system(("mkdir -p " + enabled).c_str());
    if (c.before == Before::other_link) std::system(("ln -s /etc/nginx/sites-available/old " + enabled + "/shop").c_str());
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the shell starts.
    if (c.before == Before::own_file) std::ofstream(enabled + "/shop") << "server { listen 8099; }\n";
    // qn_say of the apply's head prints its sentence in base64; here as it reads.
    std::ofstream(dir.path() + "/change.sh") << "qn_say() { printf '%s\\n' \"$1\"; }\n" << change << "\necho \"exit $?\"\n";
    // The status of the change is read from the text: the script's last line prints "exit" and $?,
    // which is why the result of pclose isn't looked at.
    std::string out;
    if (FILE* pipe = popen(("dash " + dir.path() + "/change.sh").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    if (c.before == Before::own_file) {
      EXPECT_EQ(out, "A site configuration already exists at " + enabled + "/shop. Edit or delete it instead.\nexit 1\n");
      std::ifstream kept(enabled + "/shop");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "server { listen 8099; }\n");
    } else {
      EXPECT_EQ(out, c.output);
      // readlink adds no closing zero. The zeroed buffer, with one byte held back, makes the
      // result a proper string. The target need not exist on this machine, as only the link's own
      // text is read.
      char target[256] = {};
      ASSERT_GT(readlink((enabled + "/shop").c_str(), target, sizeof target - 1), 0);
      EXPECT_EQ(std::string(target), c.link);
    }
  }
}

// Switching a conf.d site, run on files in a temporary folder: the file is renamed, unless a file
// of the new name is there already (an older copy kept beside it), which both stay as they were.
TEST(SiteChanges, ConfDRenamesNeverOverwrite) {
  // The two flags give four cases: both directions of the rename, each with the new name free and
  // taken.
  struct Case {
    bool enable;
    bool taken;
  };
  for (const auto& c : std::vector<Case>{{false, false}, {false, true}, {true, false}, {true, true}}) {
    test::TempDir dir;
    const std::string live = dir.path() + "/shop.conf";
    const std::string off = live + ".disabled";
    // The file starts out in the state opposite to the one asked for. Enabling goes from
    // shop.conf.disabled to shop.conf, disabling the other way.
    const std::string& from = c.enable ? off : live;
    const std::string& to = c.enable ? live : off;
    std::ofstream(from) << "server { listen 8097; }\n";
    // The two ports tell the files apart afterwards: 8097 marks the one to be renamed, 8098 the
    // one already holding the new name.
    if (c.taken) std::ofstream(to) << "server { listen 8098; }\n";
    const auto change = toggle_change(site_at(WebEngine::nginx, from, "conf.d"), c.enable);
    ASSERT_TRUE(change);
    std::ofstream(dir.path() + "/change.sh") << "qn_say() { printf '%s\\n' \"$1\"; }\n" << change->change << "\necho \"exit $?\"\n";
    std::string out;
    if (FILE* pipe = popen(("dash " + dir.path() + "/change.sh").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    const auto text = [](const std::string& path) {
      std::ifstream in(path);
      // A file that can't be opened gives "(none)", so a file that is gone isn't mistaken for an
      // empty one.
      return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(none)");
    };
    if (c.taken) {
      EXPECT_EQ(out, "A site configuration already exists at " + to + ". Edit or delete it instead.\nexit 1\n");
      EXPECT_EQ(text(from), "server { listen 8097; }\n");
      EXPECT_EQ(text(to), "server { listen 8098; }\n");
    } else {
      EXPECT_EQ(out, "exit 0\n");
      // The old name must be gone and the new one hold the 8097 text, which a copy would not
      // satisfy.
      EXPECT_EQ(text(from), "(none)");
      EXPECT_EQ(text(to), "server { listen 8097; }\n");
    }
  }
}

// A refused change whose sentence names a file holding the apply's markers, run whole under dash:
// the name is the sentence's text, never a test that passed.
TEST(SiteChanges, ARefusalNamingMarkersIsNoSuccess) {
  test::TempDir dir;
  // The line breaks put @@TEST|ok and @@RELOAD|ok on lines of their own. Printed as it stands,
  // this name would look like output of the apply itself.
  const std::string live = dir.path() + "/shop\n@@TEST|ok\n@@RELOAD|ok\n.conf";
  std::ofstream(live) << "server { listen 8097; }\n";
  // With the new name taken, the rename is refused, and the refusal then has to print the name
  // with the markers in it.
  std::ofstream(live + ".disabled") << "server { listen 8098; }\n";
  const auto change = toggle_change(site_at(WebEngine::nginx, live, "conf.d"), false);
  ASSERT_TRUE(change);
  const EngineService nginx{"nginx", WebEngine::nginx, PackageFamily::apt_get};
  std::ofstream(dir.path() + "/s.sh") << change_and_apply_script(nginx, change->change, change->undo);
  std::string out;
  if (FILE* pipe = popen(("dash " + dir.path() + "/s.sh").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  // popen catches standard output only, so the empty error text and the status 4 are filled in by
  // hand.
  const auto result = parse_apply_output({out, "", 4});
  EXPECT_FALSE(result.transport_ok) << out;
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.reload, "");
  // The name comes back whole, line breaks and markers included, followed by the apply's own
  // closing sentence. Had a marker been taken for a record, reload would not be empty.
  EXPECT_EQ(result.output, "A site configuration already exists at " + live +
                               ".disabled. Edit or delete it instead.\nThe change could not be made; nothing was reloaded.");
}

// The backup comes first and "|| return 1" leaves before anything is removed, so this text has to
// run inside a shell function. The undo copies $qn_bk back, with cp -p keeping mode and times, and
// must run in the same shell to see the variables.
TEST(SiteChanges, DeletionsKeepABackupAndCanBeTakenBack) {
  struct Case {
    Site site;
    std::string change;
    std::string undo;
  };
  // Where a site is enabled by a link, was records whether one was found, and the undo enables the
  // site again only for was=1. The closing true keeps was=0 from counting as a failed undo. In
  // conf.d and for enabled-only sites the file is itself the switch, so no such note is kept.
  for (const auto& c : std::vector<Case>{
           {site_at(WebEngine::apache, "/etc/apache2/sites-available/shop.conf", "available"),
            "qn_backup '/etc/apache2/sites-available/shop.conf' || return 1\n"
            "was=0; if [ -e /etc/apache2/sites-enabled/'shop.conf' ]; then was=1; a2dissite -q 'shop'; fi\n"
            "rm -f -- '/etc/apache2/sites-available/shop.conf'",
            "cp -p -- \"$qn_bk\" '/etc/apache2/sites-available/shop.conf' && { [ \"$was\" = 1 ] && a2ensite -q 'shop'; true; }"},
           {site_at(WebEngine::nginx, "/etc/nginx/sites-available/shop", "available"),
            "qn_backup '/etc/nginx/sites-available/shop' || return 1\nwas=0\n"
            "for x in /etc/nginx/sites-enabled/*; do if [ -e \"$x\" ] && [ \"$(readlink -f \"$x\")\" = \"$(readlink -f "
            "'/etc/nginx/sites-available/shop')\" ]; then rm -f -- \"$x\"; was=1; fi; done\n"
            "rm -f -- '/etc/nginx/sites-available/shop'",
            "cp -p -- \"$qn_bk\" '/etc/nginx/sites-available/shop' && { [ \"$was\" = 1 ] && { [ ! -e "
            "'/etc/nginx/sites-enabled/shop' ] || [ -L '/etc/nginx/sites-enabled/shop' ] || { qn_say \"A site configuration "
            "already exists at \"'/etc/nginx/sites-enabled/shop'\". Edit or delete it instead.\"; false; }; } && ln -sfn "
            "'/etc/nginx/sites-available/shop' '/etc/nginx/sites-enabled/shop'; true; }"},
           {site_at(WebEngine::nginx, "/etc/nginx/conf.d/shop.conf", "conf.d"),
            "qn_backup '/etc/nginx/conf.d/shop.conf' || return 1\nrm -f -- '/etc/nginx/conf.d/shop.conf'",
            "cp -p -- \"$qn_bk\" '/etc/nginx/conf.d/shop.conf'"},
           {site_at(WebEngine::nginx, "/etc/nginx/sites-enabled/shop", "enabled-only"),
            "qn_backup '/etc/nginx/sites-enabled/shop' || return 1\nrm -f -- '/etc/nginx/sites-enabled/shop'",
            "cp -p -- \"$qn_bk\" '/etc/nginx/sites-enabled/shop'"},
       }) {
    // Unlike toggle_change, this gives a change directly rather than an optional one.
    const auto change = delete_change(c.site);
    EXPECT_EQ(change.change, c.change);
    EXPECT_EQ(change.undo, c.undo);
  }
}

TEST(SiteChanges, OlsVirtualHostRemoval) {
  // Names are matched without regard to case, but whole: Shop takes out shop and SHOP and leaves
  // Shop2. The nested context block means braces have to be counted, or removal would stop at the
  // first closing one. The map line outside a listener stays, and one of the two blank lines
  // around the removed block goes with it.
  const std::string text =
      "serverName x\n"
      "map SHOP outside.example\n"
      "listener Default {\n"
      "  address *:8088\n"
      "  map SHOP shop.example\n"
      "  map Shop2 shop2.example\n"
      "  Map shop www.shop.example\n"
      "}\n"
      "\n"
      "virtualhost shop {\n"
      "  vhRoot /var/www/shop\n"
      "  context / {\n"
      "  }\n"
      "}\n"
      "\n"
      "virtualhost Shop2 {\n"
      "}\n";
  EXPECT_EQ(ols_text_without_site(text, "Shop"),
            "serverName x\n"
            "map SHOP outside.example\n"
            "listener Default {\n"
            "  address *:8088\n"
            "  map Shop2 shop2.example\n"
            "}\n"
            "\n"
            "virtualhost Shop2 {\n"
            "}\n");
  // The last line has no line break here, and the block must still be recognised as closed.
  EXPECT_EQ(ols_text_without_site("virtualhost a {\n}", "A"), "");
  EXPECT_EQ(ols_text_without_site("listener L {\n map gone g\n}\n", "gone"), "listener L {\n}\n")
      << "map lines go even when no virtual host block is left";

  // The name becomes the last part of the folder that the delete script removes with rm -rf. An
  // empty name or "." would mean the folder of all hosts, and ".." the one above it. Only these
  // exact dot names are refused, so "..x" passes.
  for (const auto& [name, plain] : std::vector<std::pair<std::string, bool>>{
           {"Shop", true}, {"shop.example_1-2", true}, {"", false}, {".", false}, {"..", false}, {"../x", false},
           {"a b", false}, {"a/b", false}, {"ä", false}, {"..x", true}})
    EXPECT_EQ(is_plain_folder_name(name), plain) << name;
}

TEST(SiteChanges, OlsDeleteScript) {
  // The 64 characters have the length of a SHA-256 sum in hex. The script compares them with the
  // sum of the current file and stops if the configuration was changed since it was read.
  const std::string script = ols_delete_script({"lshttpd", WebEngine::ols, PackageFamily::none}, "Shop", std::string(64, 'f'), "new text\n");
  EXPECT_TRUE(script.starts_with(std::string(web_script_prelude()) +
                                 apply_shell_functions({"lshttpd", WebEngine::ols, PackageFamily::none})));
  // Each part is searched for from the start, so this proves presence and not order between parts.
  // The new text travels in base64, which spares it any shell quoting. The archive's name holds
  // the time and the shell's process id, so two runs don't share one.
  for (const std::string& part : std::vector<std::string>{
           "m='/usr/local/lsws/conf/httpd_config.conf'; d='/usr/local/lsws/conf/vhosts/Shop'\n",
           "[ \"$(sha256sum \"$m\" | cut -d' ' -f1)\" = '" + std::string(64, 'f') +
               "' ] || { printf '%s\\n' \"$m changed meanwhile. Nothing was changed; try again.\"; exit 6; }\n",
           "qn_backup \"$m\" || { printf '%s\\n' \"Could not back up $m; nothing was changed.\"; exit 4; }\n",
           "vt='/var/backups/quarn/webserver/vhost-Shop'.$(date +%Y%m%d-%H%M%S)-$$.tar.gz\n",
           "printf %s '" + ssh::base64_encode("new text\n") + "' | base64 -d > \"$qn_t\"",
           "rm -rf -- \"$d\"\nqn_apply restart; rc=$?\n",
       })
    EXPECT_NE(script.find(part), std::string::npos) << part;
  test::TempDir dir;
  std::ofstream(dir.path() + "/s.sh") << script;
  // With -n dash only parses the script. It must not be run here, as it names the real
  // configuration folders and holds an rm -rf.
  EXPECT_EQ(std::system(("dash -n " + dir.path() + "/s.sh").c_str()), 0) << script;
  EXPECT_EQ(refusal_script("Refusing to delete a virtual host named a b: not a plain folder name."),
            "echo 'Refusing to delete a virtual host named a b: not a plain folder name.'; exit 6\n");
  // Status 6 with a bare sentence and no markers is read as a refusal: the sentence, without its
  // line break, serves as both output and summary.
  const auto refused = parse_apply_output({"Refusing it.\n", "", 6});
  EXPECT_EQ(std::tuple(refused.transport_ok, refused.output, refused.summary),
            std::tuple(false, std::string("Refusing it."), std::string("Refusing it.")));
}

}  // namespace
}  // namespace quarn::webservers
