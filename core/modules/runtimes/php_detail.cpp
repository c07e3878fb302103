/*
 * Reads one PHP line with a single shell script and turns its output into a PhpDetail and then
 * JSON. The script prints one record per line, its tag before the first "|", and the parser picks
 * records by tag. Modules and the packages that own their .so files arrive as separate records, so
 * the parser gathers everything first and joins them by name after the last line.
 */
#include "core/modules/runtimes/php_detail.hpp"

#include <map>
#include <set>

#include "core/modules/runtimes/frame.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

// PHP runs with -n, which skips the ini files, so the BUILTIN records hold compiled-in modules and
// not those loaded by configuration. A failing probe does not stop the script; its records are
// just absent, and "END|ok" tells only that the end was reached.
const std::string_view kPhpDetailScript = R"SH(
export LC_ALL=C
X=@X@
ed=$("/usr/bin/php$X" -n -r 'echo ini_get("extension_dir");' 2>/dev/null)
printf '%s\n' "EXTDIR|$ed"
for s in cli fpm; do
  if [ -d "/etc/php/$X/$s" ]; then printf '%s\n' "SAPI|$s"; fi
done
for f in /etc/php/"$X"/mods-available/*.ini; do
  [ -f "$f" ] || continue
  n=$(basename "$f" .ini)
  if ls /etc/php/"$X"/cli/conf.d/*-"$n".ini >/dev/null 2>&1; then c=yes; else c=no; fi
  if ls /etc/php/"$X"/fpm/conf.d/*-"$n".ini >/dev/null 2>&1; then p=yes; else p=no; fi
  printf '%s\n' "MOD|$n|$c|$p"
done
if [ -n "$ed" ]; then dpkg -S "$ed"/*.so 2>/dev/null | sed 's/^/SO|/'; fi
"/usr/bin/php$X" -n -m 2>/dev/null | grep -v '^\[' | grep -v '^$' | sed 's/^/BUILTIN|/'
dpkg-query -W -f='${Package} ${db:Status-Status}\n' "php$X-*" 2>/dev/null | awk '$2=="installed"{print "INST|"$1}'
apt-cache search --names-only "^php$X-" 2>/dev/null | sed 's/^/PKG|/'
echo "END|ok"
)SH";

// Quoting happens twice and in this order: the line becomes a quoted word inside the script, then
// the whole script is quoted for sh -c.
std::string php_detail_command(std::string_view line) {
  return sh_command(
      fill_placeholder(std::string(kPhpDetailScript), "@X@", text::shell_single_quote(line)));
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

PhpDetail php_detail_parse(std::string_view line, std::string_view text) {
  PhpDetail d;
  d.line = std::string(line);
  d.complete = ran_to_end(text);
  struct Mod {
    std::string name, cli, fpm;
  };
  std::vector<Mod> mods;
  std::map<std::string, std::string> owners;
  std::vector<std::string> builtin;
  std::set<std::string> installed;
  for (const std::string_view l : text::split_lines(text)) {
    // Five fields at most, so anything after a MOD record's fourth field stays out of its fpm
    // flag. f[0] is read untested, so split_fields must give at least one field even for a blank
    // line.
    const auto f = split_fields(l, 5);
    const std::string_view kind = f[0];
    if (kind == "SAPI" && f.size() >= 2) {
      d.sapis.emplace_back(f[1]);
    } else if (kind == "MOD" && f.size() >= 4) {
      mods.push_back({std::string(f[1]), std::string(f[2]), std::string(f[3])});
    } else if (kind == "SO" && f.size() >= 2) {
      const std::string_view so = l.substr(3);
      // The separator is colon and space, since dpkg may write an architecture after a bare colon:
      // "SO|php8.3-gd: /usr/lib/php/20230831/gd.so" gives package "php8.3-gd" and, without folder
      // and suffix, file "gd".
      const size_t colon = so.find(": ");
      if (colon == std::string_view::npos) continue;
      std::string_view file = so.substr(colon + 2);
      if (const size_t slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
      if (file.ends_with(".so")) file.remove_suffix(3);
      owners[std::string(file)] = std::string(so.substr(0, colon));
    } else if (kind == "BUILTIN" && f.size() >= 2) {
      builtin.emplace_back(f[1]);
    } else if (kind == "INST" && f.size() >= 2) {
      installed.emplace(f[1]);
    } else if (kind == "PKG" && f.size() >= 2) {
      const std::string_view rest = l.substr(4);
      // Package names hold dashes without spaces, so the first " - " ends the name. A line without
      // one is kept with an empty description.
      const size_t dash = rest.find(" - ");
      if (dash == std::string_view::npos)
        d.packages.emplace_back(std::string(rest), "");
      else
        d.packages.emplace_back(std::string(rest.substr(0, dash)), std::string(rest.substr(dash + 3)));
    }
  }
  std::set<std::string> names;
  for (const auto& m : mods) {
    // The ini file's name must equal the .so name exactly; a module without an owner keeps an
    // empty package.
    const auto owner = owners.find(m.name);
    d.modules.push_back({m.name, owner == owners.end() ? "" : owner->second, m.cli == "yes",
                         m.fpm == "yes"});
    names.insert(m.name);
  }
  // PHP can print a name such as "PDO" where the ini file is pdo.ini, so the built-in name is
  // lowered before the lookup. A module that has an ini file is then listed once, as loadable.
  for (auto& b : builtin)
    if (!names.contains(lower(b))) d.builtin.push_back(std::move(b));
  d.installed.assign(installed.begin(), installed.end());
  return d;
}

json::Document to_json(const PhpDetail& d) {
  json::Document modules = json::Document::array();
  for (const auto& m : d.modules) {
    json::Document item = json::Document::object();
    item["name"] = m.name;
    item["package"] = m.package;
    item["cli"] = m.cli;
    item["fpm"] = m.fpm;
    modules.push_back(std::move(item));
  }
  json::Document packages = json::Document::array();
  // Packages become two-element arrays of name and description, unlike the modules, which are
  // objects.
  for (const auto& [name, description] : d.packages)
    packages.push_back(json::Document::array({name, description}));
  json::Document out = json::Document::object();
  out["line"] = d.line;
  out["sapis"] = d.sapis;
  out["modules"] = std::move(modules);
  out["builtin"] = d.builtin;
  out["installed"] = d.installed;
  out["packages"] = std::move(packages);
  out["complete"] = d.complete;
  return out;
}

}  // namespace quarn::runtimes
