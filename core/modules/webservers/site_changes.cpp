#include "core/modules/webservers/site_changes.hpp"

#include <algorithm>

#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/ols_config.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

using ssh::fill;
using ssh::shell_single_quote;

constexpr std::string_view nginx_enabled = "/etc/nginx/sites-enabled/";

// The link is named after the site's file, so /srv/a/blog gives sites-enabled/blog, quoted for the
// shell.
std::string nginx_link(std::string_view path) {
  return shell_single_quote(std::string(nginx_enabled) + std::string(site_file_name(path)));
}

// "ln -sfn" replaces whatever holds the link's name: only ever a link, never a site's own file
// that was put into sites-enabled directly. A sentence that names a file goes out through qn_say
// (base64), so that no file name can print a line of the apply's own markers.
std::string nginx_link_to(std::string_view path) {
  const std::string link = nginx_link(path);
  return fill(
      "{ [ ! -e {} ] || [ -L {} ] || { qn_say \"A site configuration already exists at \"{}\". Edit or delete it "
      "instead.\"; false; }; } && ln -sfn {} {}",
      link, link, link, shell_single_quote(path), link);
}

// A renamed file never lands on another one (a second copy kept beside it, live or disabled).
std::string move_unless_taken(std::string_view from, std::string_view to) {
  const std::string target = shell_single_quote(to);
  return fill(
      "{ [ ! -e {} ] && [ ! -L {} ] || { qn_say \"A site configuration already exists at \"{}\". Edit or delete it "
      "instead.\"; false; }; } && mv -- {} {}",
      target, target, target, shell_single_quote(from), target);
}

std::string nginx_enable(std::string_view path) { return "mkdir -p /etc/nginx/sites-enabled && " + nginx_link_to(path); }

// Every entry of sites-enabled that resolves to the same file, whatever its name.
std::string nginx_unlink(std::string_view path, bool note) {
  const std::string quoted = shell_single_quote(path);
  // Both sides go through readlink -f, so links with other names or relative targets match too.
  // The -e test skips dangling links and the bare pattern left when the folder is empty. With note
  // set, a removal is recorded in the shell variable was, which the undo of a deletion reads.
  return fill(
      "for x in /etc/nginx/sites-enabled/*; do if [ -e \"$x\" ] && [ \"$(readlink -f \"$x\")\" = \"$(readlink -f {})\" ]; "
      "then rm -f -- \"$x\";{} fi; done",
      quoted, note ? " was=1;" : "");
}

bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string_view site_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "blog.conf" becomes "blog", while "blog" stays as it is. The result is a view into the argument,
// so it must not outlive that text.
std::string_view apache_site_id(std::string_view file_name) {
  if (file_name.size() >= 5 && file_name.ends_with(".conf")) file_name.remove_suffix(5);
  return file_name;
}

std::optional<SiteChange> toggle_change(const Site& site, bool enable) {
  const bool nginx = site.engine == WebEngine::nginx;
  if (!nginx && site.engine != WebEngine::apache) return std::nullopt;
  if (site.group == "conf.d") {
    constexpr std::string_view suffix = ".disabled";
    const bool disabled = site.path.ends_with(suffix);
    // Nothing to do when the file is already in the asked state: enabling needs the ".disabled"
    // suffix present, disabling needs it absent.
    if (enable != disabled) return std::nullopt;
    // Disabling turns "a.conf" into "a.conf.disabled", and enabling cuts the suffix off again. The
    // undo is the same guarded move with the two names swapped.
    const std::string other =
        enable ? site.path.substr(0, site.path.size() - suffix.size()) : site.path + std::string(suffix);
    return SiteChange{move_unless_taken(site.path, other), move_unless_taken(other, site.path)};
  }
  if (site.group != "available") return std::nullopt;
  std::string on;
  std::string off;
  if (nginx) {
    on = nginx_enable(site.path);
    // The final "true" gives the step status 0 whatever the last command of the loop returned.
    off = nginx_unlink(site.path, false) + "; true";
  } else {
    const std::string id = shell_single_quote(apache_site_id(site_file_name(site.path)));
    on = fill("a2ensite -q {}", id);
    off = fill("a2dissite -q {}", id);
  }
  if (enable) return SiteChange{on, off};
  return SiteChange{off, on};
}

SiteChange delete_change(const Site& site) {
  const std::string path = shell_single_quote(site.path);
  // The backup comes first and a failure stops the change before anything is removed. It stops
  // with "return", so this text has to run inside a shell function.
  const std::string backup = fill("qn_backup {} || return 1\n", path);
  const std::string remove = fill("rm -f -- {}", path);
  // The variable was remembers whether the site was enabled, so the undo enables it again only in
  // that case. The closing "true" lets the undo succeed for a site that was disabled.
  if (site.group == "available" && site.engine == WebEngine::apache) {
    const std::string_view file = site_file_name(site.path);
    const std::string id = shell_single_quote(apache_site_id(file));
    return {backup +
                fill("was=0; if [ -e /etc/apache2/sites-enabled/{} ]; then was=1; a2dissite -q {}; fi\n",
                     shell_single_quote(file), id) +
                remove,
            fill("cp -p -- \"$qn_bk\" {} && { [ \"$was\" = 1 ] && a2ensite -q {}; true; }", path, id)};
  }
  if (site.group == "available" && site.engine == WebEngine::nginx) {
    // was must be set to 0 before the loop, which only ever sets it to 1.
    return {backup + "was=0\n" + nginx_unlink(site.path, true) + "\n" + remove,
            fill("cp -p -- \"$qn_bk\" {} && { [ \"$was\" = 1 ] && {}; true; }", path, nginx_link_to(site.path))};
  }
  return {backup + remove, fill("cp -p -- \"$qn_bk\" {}", path)};
}

// "." and ".." consist of plain characters but would point a folder removal at the vhosts folder
// itself or its parent, so they are refused along with the empty name.
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), plain_char);
}

std::string ols_text_without_site(std::string_view text, std::string_view name) {
  const std::string wanted = lower_text(name);
  std::vector<std::string> lines = split_config_lines(text);
  // Only the first matching block is removed. The loop must stop after the erase, since the
  // positions of the later blocks no longer fit the shortened lines.
  for (const auto& block : top_level_blocks(lines)) {
    if (block.keyword != "virtualhost" || lower_text(block.name) != wanted) continue;
    std::size_t from = block.first;
    if (from > 0 && text::trim_unicode(lines[from - 1]).empty()) --from;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(block.end, lines.size())));
    break;
  }
  // Listeners are looked up after the erase so their positions fit the current lines. Map lines
  // are marked first and dropped later, which keeps those positions valid during the loop.
  std::vector<bool> drop(lines.size(), false);
  for (const auto& listener : ols_listeners(lines)) {
    for (std::size_t i = listener.first; i < listener.end && i < lines.size(); ++i) {
      const auto words = config_words(lines[i]);
      if (words.size() < 2) continue;
      std::string key(words[0]);
      std::transform(key.begin(), key.end(), key.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      if (key == "map" && lower_text(words[1]) == wanted) drop[i] = true;
    }
  }
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(lines[i]));
  return join_config_lines(kept);
}

// The name goes into folder paths that are later removed with rm -rf, so callers must check it
// with is_plain_folder_name first.
std::string ols_delete_script(const EngineService& service, std::string_view name, std::string_view digest,
                              std::string_view new_text) {
  std::string script(web_script_prelude());
  script += apply_shell_functions(service);
  script += "trap 'exit 1' HUP INT TERM\n";
  script += fill("m={}; d={}\n", shell_single_quote(ols_main_config_path),
                 shell_single_quote(std::string(ols_server_root) + "/conf/vhosts/" + std::string(name)));
  // The digest belongs to the text that new_text was made from. If the file differs by now,
  // writing would lose someone else's edit, so the script stops with status 6.
  script += fill(
      "[ \"$(sha256sum \"$m\" | cut -d' ' -f1)\" = {} ] || { printf '%s\\n' \"$m changed meanwhile. Nothing was changed; try again.\"; exit 6; }\n",
      shell_single_quote(digest));
  script += "qn_backup \"$m\" || { printf '%s\\n' \"Could not back up $m; nothing was changed.\"; exit 4; }\n";
  // vt stays empty when there is no folder, which tells the rollback to unpack nothing. The
  // archive stores the folder under its base name, so unpacking in the parent puts it back in
  // place.
  script += fill(
      "vt=\"\"\n"
      "if [ -d \"$d\" ]; then\n"
      "  vt={}.$(date +%Y%m%d-%H%M%S)-$$.tar.gz\n"
      "  tar -czf \"$vt\" -C \"$(dirname \"$d\")\" \"$(basename \"$d\")\" || { rm -f -- \"$vt\"; printf '%s\\n' \"Could not back up $d; nothing was changed.\"; exit 4; }\n"
      "  printf '%s\\n' \"@@NOTE|Virtual host folder saved to $vt\"\n"
      "fi\n",
      shell_single_quote(std::string(web_backup_folder) + "/vhost-" + std::string(name)));
  script += ols_write_main_config(ssh::base64_encode(new_text), "Could not write $m");
  // The folder goes only after the new configuration is written. The script ends with status 0
  // even after a rollback, so the @@ROLLBACK line is what tells the two outcomes apart.
  script +=
      "rm -rf -- \"$d\"\n"
      "qn_apply restart; rc=$?\n"
      "if [ $rc -ne 0 ]; then\n"
      "  cp -p -- \"$qn_bk\" \"$m\"\n"
      "  if [ -n \"$vt\" ]; then tar -xzf \"$vt\" -C \"$(dirname \"$d\")\"; fi\n"
      "  echo \"@@ROLLBACK|1\"\n"
      "fi\n"
      "exit 0\n";
  return script;
}

// The script must have set $m and $qn_bk before these lines. The failure text lands inside double
// quotes, so "$m" in it is expanded by the shell. The temporary file lies in the same folder,
// which makes the final mv a plain rename and never leaves a half-written configuration.
std::string ols_write_main_config(std::string_view base64, std::string_view failure, std::string_view clean_up) {
  // Written beside the file with its owner and mode (as stat prints them: BusyBox's chown and chmod
  // have no --reference), then renamed over it.
  return fill(
      "qn_t=$(mktemp \"$m.quarn-XXXXXX\") && printf %s {} | base64 -d > \"$qn_t\" && chown \"$(stat -c %u:%g -- \"$m\")\" -- \"$qn_t\" "
      "&& chmod \"$(stat -c %a -- \"$m\")\" -- \"$qn_t\" && mv -f -- \"$qn_t\" \"$m\" || "
      "{ [ -z \"$qn_t\" ] || rm -f -- \"$qn_t\"; cp -p -- \"$qn_bk\" \"$m\";{} echo \"{}\"; exit 5; }\n",
      shell_single_quote(base64), clean_up, failure);
}

// Status 6 is also what the delete script uses when the configuration changed meanwhile.
std::string refusal_script(std::string_view message) {
  return fill("echo {}; exit 6\n", shell_single_quote(message));
}

}  // namespace quarn::webservers
