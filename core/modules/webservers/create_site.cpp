/*
 * Turns a request for a new web site into a checked record, a configuration text and a shell
 * script that puts it in place on the server. A request is decoded first, then has to pass
 * new_site_error, because the later functions write its values into configuration text without
 * quoting. Nginx, Apache and Caddy share one path: a file path, a text and a script that know each
 * other through the same site name and text size. OpenLiteSpeed takes another: pick a listener,
 * rebuild the main configuration, then write it together with a virtual host folder. Both kinds of
 * script undo their configuration changes when applying them fails.
 */
#include "core/modules/webservers/create_site.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "core/json/fields.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/regex_match.hpp"

namespace quarn::webservers {

namespace {

using ssh::fill;
using ssh::shell_single_quote;

// The index of the matched name is cast straight to WebEngine, so these names must stay in
// enumerator order. The same holds for kind_names and NewSiteKind.
constexpr std::array<std::string_view, 4> engine_names = {"nginx", "apache", "caddy", "ols"};
constexpr std::array<std::string_view, 3> kind_names = {"static", "php", "proxy"};
constexpr std::string_view caddyfile = "/etc/caddy/Caddyfile";

// These wrappers hold a reference into the site and give each enum its own decode overload, so
// reading a field writes directly into the record.
struct EngineField {
  std::optional<WebEngine>& out;
};
struct KindField {
  NewSiteKind& out;
};

// A null engine is accepted and leaves the choice open; engine_of then settles on nginx.
json::Status decode(const json::Document& value, EngineField field) {
  if (value.is_null()) {
    field.out.reset();
    return {};
  }
  auto index = json::decode_variant(value, engine_names, "WebEngine");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<WebEngine>(*index);
  return {};
}

json::Status decode(const json::Document& value, KindField field) {
  auto index = json::decode_variant(value, kind_names, "NewSiteKind");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<NewSiteKind>(*index);
  return {};
}

// Starting at `from` lets Apache list its aliases: {a, b, c} from 1 gives "b c". A start past the
// end gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += separator;
    out += items[i];
  }
  return out;
}

// Covers letters and numbers of any script, so a character such as "é" is kept in a site name
// instead of becoming an underscore.
bool alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

WebEngine engine_of(const NewSite& site) { return site.engine.value_or(WebEngine::nginx); }

bool has_sites_available(const WebDetection& detection, WebEngine engine) {
  return detection.sites_available.contains(engine);
}

std::string upstream(const NewSite& site) {
  return site.proxy_target.find("://") != std::string::npos ? site.proxy_target : "http://" + site.proxy_target;
}

// The first result is a variable written literally into the file; Apache resolves it when it reads
// its configuration, not the shell.
std::string_view apache_log_folder(PackageFamily family) {
  switch (family) {
    case PackageFamily::apt_get: return "${APACHE_LOG_DIR}";
    case PackageFamily::dnf:
    case PackageFamily::yum: return "/var/log/httpd";
    default: return "/var/log/apache2";
  }
}

void add(std::string& text, std::string_view line) {
  text += line;
  text += '\n';
}

// Builds one server block on port 80. `name` appears in the log paths and is also the
// configuration file's name, which keeps the files of different sites apart.
std::string nginx_text(const NewSite& site, const WebDetection& detection, std::string_view name) {
  std::string t;
  add(t, "server {");
  add(t, "    listen 80;");
  // Nginx fails to start on an IPv6 listen line where the system has no IPv6, so the line depends
  // on detection.
  if (detection.has_ipv6) add(t, "    listen [::]:80;");
  add(t, fill("    server_name {};", joined(site.domains, " ")));
  add(t, "");
  add(t, fill("    access_log /var/log/nginx/{}.access.log;", name));
  add(t, fill("    error_log /var/log/nginx/{}.error.log;", name));
  add(t, "");
  switch (site.type) {
    case NewSiteKind::static_files:
      add(t, fill("    root {};", site.root));
      add(t, "    index index.html index.htm;");
      add(t, "");
      add(t, "    location / {");
      add(t, "        try_files $uri $uri/ =404;");
      add(t, "    }");
      break;
    case NewSiteKind::php:
      add(t, fill("    root {};", site.root));
      add(t, "    index index.php index.html;");
      add(t, "");
      add(t, "    location / {");
      add(t, "        try_files $uri $uri/ /index.php?$query_string;");
      add(t, "    }");
      add(t, "");
      add(t, "    location ~ \\.php$ {");
      // A request for a .php file that does not exist ends here with 404 instead of being handed
      // to PHP.
      add(t, "        try_files $uri =404;");
      add(t, "        include fastcgi_params;");
      add(t, "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;");
      add(t, fill("        fastcgi_pass unix:{};", site.php_socket));
      add(t, "    }");
      break;
    case NewSiteKind::proxy:
      add(t, "    location / {");
      add(t, fill("        proxy_pass {};", upstream(site)));
      // WebSocket connections need HTTP/1.1 and the Upgrade and Connection headers set below,
      // because nginx does not forward those two by itself.
      add(t, "        proxy_http_version 1.1;");
      add(t, "        proxy_set_header Host $host;");
      add(t, "        proxy_set_header X-Real-IP $remote_addr;");
      add(t, "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;");
      add(t, "        proxy_set_header X-Forwarded-Proto $scheme;");
      add(t, "        proxy_set_header Upgrade $http_upgrade;");
      add(t, "        proxy_set_header Connection \"upgrade\";");
      add(t, "    }");
      break;
  }
  add(t, "}");
  return t;
}

std::string apache_text(const NewSite& site, const WebDetection& detection, std::string_view name) {
  std::string t;
  add(t, "<VirtualHost *:80>");
  // Apache takes one ServerName, so the first domain goes here and the others become aliases.
  add(t, fill("    ServerName {}", site.domains.empty() ? std::string() : site.domains[0]));
  if (site.domains.size() >= 2) add(t, fill("    ServerAlias {}", joined(site.domains, " ", 1)));
  add(t, "");
  if (site.type == NewSiteKind::proxy) {
    add(t, "    ProxyPreserveHost On");
    add(t, fill("    ProxyPass / {}/", upstream(site)));
    add(t, fill("    ProxyPassReverse / {}/", upstream(site)));
  } else {
    add(t, fill("    DocumentRoot {}", site.root));
    add(t, fill("    <Directory {}>", site.root));
    add(t, "        Options -Indexes +FollowSymLinks");
    add(t, "        AllowOverride All");
    add(t, "        Require all granted");
    add(t, "    </Directory>");
    if (site.type == NewSiteKind::php) {
      add(t, "    DirectoryIndex index.php index.html");
      add(t, "    <FilesMatch \\.php$>");
      // The part before the bar is the socket; the URL after it tells Apache to speak FastCGI over
      // that socket.
      add(t, fill("        SetHandler \"proxy:unix:{}|fcgi://localhost\"", site.php_socket));
      add(t, "    </FilesMatch>");
    }
  }
  add(t, "");
  const std::string_view logs = apache_log_folder(detection.family);
  add(t, fill("    ErrorLog {}/{}.error.log", logs, name));
  add(t, fill("    CustomLog {}/{}.access.log combined", logs, name));
  add(t, "</VirtualHost>");
  return t;
}

// Caddy sites share one file, so this is a block to go among others, and the empty first line sets
// it apart from the text before it.
std::string caddy_text(const NewSite& site) {
  std::string t;
  add(t, "");
  add(t, fill("{} {", joined(site.domains, ", ")));
  switch (site.type) {
    case NewSiteKind::static_files:
      add(t, fill("\troot * {}", site.root));
      add(t, "\tfile_server");
      break;
    case NewSiteKind::php:
      add(t, fill("\troot * {}", site.root));
      // The socket path begins with a slash, so "/run/php.sock" becomes "unix//run/php.sock",
      // which is how Caddy writes an absolute socket path.
      add(t, fill("\tphp_fastcgi unix/{}", site.php_socket));
      add(t, "\tfile_server");
      break;
    case NewSiteKind::proxy:
      add(t, fill("\treverse_proxy {}", site.proxy_target));
      break;
  }
  add(t, "}");
  return t;
}

std::string page_title(const NewSite& site) {
  std::string title = site.domains.empty() ? std::string() : site.domains[0];
  if (title.starts_with("http://")) title.erase(0, 7);
  if (title.starts_with("https://")) title.erase(0, 8);
  if (title.empty() || title.front() == ':') title = "Your site";
  return title;
}

// The title and root go into HTML and a PHP string unescaped. That relies on new_site_error, whose
// patterns admit no quotes or angle brackets.
std::string placeholder_page(const NewSite& site) {
  const std::string title = page_title(site);
  std::string page;
  if (site.type == NewSiteKind::php) {
    add(page, "<?php");
    add(page, "// Placeholder created by Quarn. Replace it with your application.");
    add(page, fill("echo 'PHP ' . PHP_VERSION . ' is serving ' . htmlspecialchars($_SERVER['HTTP_HOST'] ?? '{}');", title));
    return page;
  }
  add(page, "<!doctype html>");
  add(page, "<html lang=\"en\">");
  add(page, fill("<head><meta charset=\"utf-8\"><title>{}</title>", title));
  add(page,
      "<style>body{font-family:system-ui,sans-serif;margin:15vh auto;max-width:34rem;padding:0 1rem;color:#222}"
      "code{background:#eee;padding:.1em .3em;border-radius:3px}</style></head>");
  add(page, fill("<body><h1>{} is ready</h1><p>This placeholder page was created by Quarn. Upload your site to "
                 "<code>{}</code> to replace it.</p></body>",
                 title, site.root));
  add(page, "</html>");
  return page;
}

}  // namespace

// Checks the shape of the request only; whether the values make sense is for new_site_error.
std::expected<NewSite, std::string> read_new_site(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct NewSite"));
  NewSite site;
  EngineField engine{site.engine};
  KindField kind{site.type};
  json::RecordReader reader("struct NewSite");
  reader.field("engine", engine)
      .field("domains", site.domains)
      .field("type", kind)
      .field("root", site.root)
      .field("phpSocket", site.php_socket)
      .field("proxyTarget", site.proxy_target);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return site;
}

std::string site_name_from_domains(const std::vector<std::string>& domains) {
  std::string name = domains.empty() ? std::string("site") : domains[0];
  name = replace_all(std::move(name), "*.", "wildcard.");
  name = replace_all(std::move(name), "http://", "");
  name = replace_all(std::move(name), "https://", "");
  icu::UnicodeString out;
  for (const char32_t c : text::code_points(name))
    out.append(alphanumeric(c) || c == '-' || c == '.' ? static_cast<UChar32>(c) : static_cast<UChar32>('_'));
  std::string result;
  out.toUTF8String(result);
  if (result.empty() || result == "_") return "site";
  return result;
}

// Returns the first problem found. An unset engine is held to the plain domain rules, which suits
// the nginx default.
std::optional<std::string> new_site_error(const NewSite& site) {
  if (site.domains.empty()) return "Enter at least one domain.";
  const bool caddy = site.engine == WebEngine::caddy;
  for (const auto& domain : site.domains) {
    if (caddy) {
      // Each part of the pattern is optional, so it would accept an empty address; hence the
      // separate test.
      if (domain.empty() ||
          !text::regex_is_match(domain, R"(^(https?://)?(\*\.)?[A-Za-z0-9.-]*(:[0-9]{1,5})?$)"))
        return fill("\"{}\" is not a valid Caddy site address.", domain);
    } else if (!text::regex_is_match(
                   domain, R"(^(\*\.)?[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$)")) {
      return fill("\"{}\" is not a valid domain name.", domain);
    }
  }
  if (site.type == NewSiteKind::proxy) {
    // The port is required, an IPv6 host needs brackets, as in "[::1]:3000", and nothing may
    // follow the port.
    if (!text::regex_is_match(site.proxy_target, R"(^(https?://)?(\[[0-9A-Fa-f:]+\]|[A-Za-z0-9.-]+):[0-9]{1,5}$)"))
      return "The proxy target must look like 127.0.0.1:3000 or http://host:port.";
    return std::nullopt;
  }
  // Dots and slashes are allowed one by one, so "/srv/../etc" fits the pattern and has to be
  // refused by the second test.
  if (!text::regex_is_match(site.root, "^/[A-Za-z0-9._/-]+$") || site.root.find("..") != std::string::npos)
    return "The document root must be an absolute path using letters, digits, dot, dash, underscore and slash.";
  // Whole paths are compared, so "/var" is refused while "/var/www/shop" is accepted.
  for (std::string_view system : {"/root", "/home", "/etc", "/usr", "/bin", "/var"})
    if (site.root == system) return "Choose a dedicated directory for the document root.";
  // The OpenLiteSpeed texts never use the socket, so none is asked for there.
  if (site.type == NewSiteKind::php && site.engine != WebEngine::ols &&
      !text::regex_is_match(site.php_socket, "^/[A-Za-z0-9._/-]+$"))
    return "Select a PHP-FPM socket.";
  return std::nullopt;
}

// Where a sites-available folder was detected, the file goes there and still has to be enabled;
// otherwise it goes to a conf.d folder. Caddy gives the same path for every site.
std::string new_site_config_path(const NewSite& site, const WebDetection& detection) {
  const WebEngine engine = engine_of(site);
  const std::string file = site_name_from_domains(site.domains) + ".conf";
  switch (engine) {
    case WebEngine::caddy: return std::string(caddyfile);
    case WebEngine::apache:
      if (has_sites_available(detection, engine)) return "/etc/apache2/sites-available/" + file;
      if (detection.family == PackageFamily::apk) return "/etc/apache2/conf.d/" + file;
      return "/etc/httpd/conf.d/" + file;
    default:
      if (has_sites_available(detection, WebEngine::nginx)) return "/etc/nginx/sites-available/" + file;
      return "/etc/nginx/conf.d/" + file;
  }
}

std::string new_site_config_text(const NewSite& site, const WebDetection& detection) {
  const std::string name = site_name_from_domains(site.domains);
  switch (engine_of(site)) {
    case WebEngine::apache: return apache_text(site, detection, name);
    case WebEngine::caddy: return caddy_text(site);
    default: return nginx_text(site, detection, name);
  }
}

// Returns a piece of shell for a larger script, empty for a proxy, which has no files. It makes
// the folder if needed and puts a placeholder page in an empty one; a folder with content keeps
// it. On failure it ends the whole script with status 6.
std::string document_root_script(const NewSite& site, std::string_view web_user) {
  if (site.type == NewSiteKind::proxy) return "";
  const std::string_view index = site.type == NewSiteKind::php ? "index.php" : "index.html";
  std::string owner;
  // With no user given the ownership is left alone. On the server, the id test skips the chown if
  // that account does not exist.
  if (!web_user.empty()) {
    const std::string user = shell_single_quote(web_user);
    owner = fill(" if id {} >/dev/null 2>&1; then chown -R {}: \"$root\"; fi;", user, user);
  }
  std::string t;
  // `made` says whether this run creates the folder and controls the clean-up. For "/srv/a/b" with
  // only "/srv" present, `top` ends as "/srv/a", so undoing removes "b", then "a", and stops.
  t += fill("root={}; made=0\n", shell_single_quote(site.root));
  // The folders this run makes (the root and any missing parents) go again when the root or the
  // page cannot be made: only empty ones, from the root up to the first that existed before. A
  // mkdir -p that failed half-way made only some of them: the ones it did not make are passed by.
  t += "top=$root; while [ ! -d \"$(dirname -- \"$top\")\" ]; do top=$(dirname -- \"$top\"); done\n"
       "qn_unmake() { d=$root; while [ \"$made\" = 1 ]; do { [ ! -e \"$d\" ] || rmdir -- \"$d\" 2>/dev/null; } && "
       "[ \"$d\" != \"$top\" ] || break; d=$(dirname -- \"$d\"); done; }\n";
  // The flag is set before mkdir, so that a mkdir that fails half-way is cleaned up too.
  t += "if [ ! -d \"$root\" ]; then made=1; mkdir -p -- \"$root\" || { qn_unmake; printf '%s\\n' \"Could not create $root\"; "
       "exit 6; }; fi\n";
  // A full disk can leave the page short while base64 still exits 0: only a page of its whole size counts.
  const std::string page = placeholder_page(site);
  // Hidden files count as content, so a folder holding only a dot file gets no page. On failure
  // the page is deleted before the folders, since rmdir removes only empty ones.
  t += fill(
      "if [ -z \"$(ls -A -- \"$root\" 2>/dev/null)\" ]; then p=\"$root/{}\"\n"
      "  if printf %s {} | base64 -d > \"$p\" && [ \"$(wc -c < \"$p\")\" -eq {} ]; then chmod 644 \"$p\"; "
      "printf '%s\\n' \"@@NOTE|Created $p\"\n"
      "  else rm -f -- \"$p\"; qn_unmake; printf '%s\\n' \"Could not write $p; nothing was changed.\"; exit 6; fi\nfi\n",
      index, shell_single_quote(ssh::base64_encode(page)), page.size());
  // Owner and mode change only for a folder made in this run. It comes after the page is written,
  // so the recursive chown reaches the page as well.
  t += fill("if [ \"$made\" = 1 ]; then chmod 755 \"$root\";{} printf '%s\\n' \"@@NOTE|Created document root $root\"; fi\n", owner);
  return t;
}

// The script carries the size of the configuration text, not the text itself, so whoever supplies
// the text must build it from the same site and detection.
std::string create_site_script(const NewSite& site, const WebDetection& detection) {
  const WebEngine engine = engine_of(site);
  const EngineService service = engine_service(detection, engine);
  const std::string path = new_site_config_path(site, detection);
  const std::string root = document_root_script(site, detection.web_user);
  const std::size_t text_bytes = new_site_config_text(site, detection).size();
  // The Caddyfile normally exists already, so the refusal further down would block every new site;
  // Caddy therefore leaves here with the shared write script.
  if (engine == WebEngine::caddy) return write_and_apply_script(path, service, true, true, root, text_bytes);

  // "true" is the shell command that does nothing. It keeps the enable and undo lines valid for
  // layouts where a file takes effect without being linked.
  std::string enable = "true";
  std::string disable = "true";
  std::string modules;
  std::string action = "reload";
  std::string link_check;
  if (engine == WebEngine::nginx && has_sites_available(detection, engine)) {
    const std::string link = shell_single_quote("/etc/nginx/sites-enabled/" + std::string(site_file_name(path)));
    enable = fill("mkdir -p /etc/nginx/sites-enabled && ln -sfn {} {}", shell_single_quote(path), link);
    disable = fill("rm -f -- {}", link);
    // An entry of that name in sites-enabled may be another site's own file: never replace it.
    link_check = fill(
        "if [ -e {} ] || [ -L {} ]; then echo \"A site configuration already exists at {}. Edit or delete it "
        "instead.\"; exit 6; fi\n",
        link, link, "/etc/nginx/sites-enabled/" + std::string(site_file_name(path)));
  } else if (engine == WebEngine::apache && has_sites_available(detection, engine)) {
    const std::string id = shell_single_quote(apache_site_id(site_file_name(path)));
    enable = fill("a2ensite -q {}", id);
    disable = fill("a2dissite -q {}", id);
    // PHP and proxy sites need proxy modules that may be off. Each is enabled only if a2query does
    // not report it, and doing so switches qn_act from reload to restart.
    if (site.type != NewSiteKind::static_files) {
      modules = fill(
          "for m in {}; do\n"
          "  if ! a2query -q -m \"$m\" >/dev/null 2>&1; then a2enmod -q \"$m\" >/dev/null && { qn_act=restart; printf '%s\\n' "
          "\"@@NOTE|Enabled Apache module $m\"; }; fi\n"
          "done\n",
          site.type == NewSiteKind::php ? "proxy proxy_fcgi setenvif" : "proxy proxy_http");
      // This is the shell variable, not a fixed word, because whether a module had to be enabled
      // is known only on the server.
      action = "\"$qn_act\"";
    }
  }
  std::string script(web_script_prelude());
  script += apply_shell_functions(service);
  script += ssh::whole_write_functions();
  script += fill("f={}; qn_act=reload\n", shell_single_quote(path));
  // Comes before any folder or file is made, so a refused request changes nothing and the later rm
  // of "$f" can only hit a file from this run.
  script += "if [ -e \"$f\" ]; then printf '%s\\n' \"A site configuration already exists at $f. Edit or delete it instead.\"; exit 6; fi\n";
  script += link_check;
  script += root;
  // A text cut short by a dropped link makes no file.
  script += fill("qn_take \"$f\" {} && qn_put || { printf '%s\\n' \"Could not write $f\"; exit 5; }\n", text_bytes);
  script += modules;
  // At this point nothing has been reloaded, so deleting the new file is enough to take back the
  // configuration.
  script += fill("{} || { rm -f -- \"$f\"; echo \"Could not enable the site.\"; exit 4; }\n", enable);
  script += fill("qn_apply {}; rc=$?\n", action);
  // Undoes the site in reverse order, first the link and then the file. The document root and its
  // page stay.
  script += fill("if [ $rc -ne 0 ]; then {}; rm -f -- \"$f\"; echo \"@@ROLLBACK|1\"; fi\n", disable);
  // The status is 0 even after a rollback: the printed marker, not the exit code, tells the caller
  // that applying failed.
  script += "exit 0\n";
  return script;
}

// Drops the empty last entry that a final newline leaves; ols_main_config_with_site puts the
// newline back.
std::vector<std::string> ols_config_lines(std::string_view text) {
  auto lines = split_config_lines(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Names that differ only in ASCII case count as the same host, so "Shop" blocks "shop".
std::optional<std::string> ols_site_exists_error(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& block : top_level_blocks(lines))
    if (block.keyword == "virtualhost" && ascii_lower(block.name) == ascii_lower(name))
      return fill("A virtual host named {} already exists.", name);
  return std::nullopt;
}

// Prefers a plain listener on port 80. If there is none and another server holds that port, the
// first plain listener on another port is used; otherwise a new listener is planned. The last
// field is a sentence for the user, empty in the ordinary case.
OlsListenerChoice choose_ols_listener(const std::vector<std::string>& lines, const WebDetection& detection) {
  const auto listeners = ols_listeners(lines);
  const bool taken = std::any_of(detection.ports.begin(), detection.ports.end(), [](const ListeningPort& p) {
    return p.port == 80 && p.engine != WebEngine::ols;
  });
  const OlsListener* first_plain = nullptr;
  for (const auto& listener : listeners) {
    // The map goes to plain HTTP, so secure listeners and those without a readable port are not
    // candidates.
    if (!listener.port || listener.secure) continue;
    if (!first_plain) first_plain = &listener;
    // The line index is where the map is inserted: with `end` at 15 it goes in at 14, and what
    // stood there moves down.
    if (*listener.port == 80) return {listener.name, 80, false, listener.end - 1, ""};
  }
  if (taken && first_plain)
    return {first_plain->name, *first_plain->port, false, first_plain->end - 1,
            fill(" It answers on port {} (listener {}), because another web server uses port 80.", *first_plain->port,
                 first_plain->name)};
  // With port 80 free, a new listener is added on it even if a plain one exists elsewhere, so the
  // site answers on the usual port.
  const std::uint16_t port = taken ? 8088 : 80;
  std::string name = "HTTP";
  // Looks for a free name without regard to case: with "HTTP" and "http2" present, the result is
  // "HTTP3". It ends because the list of listeners is finite.
  for (int n = 2;; ++n) {
    const std::string lower = lower_text(name);
    if (std::none_of(listeners.begin(), listeners.end(),
                     [&](const OlsListener& l) { return lower_text(l.name) == lower; }))
      break;
    name = "HTTP" + std::to_string(n);
  }
  return {name, port, true, std::nullopt, fill(" A listener on port {} was added.", port)};
}

// Returns the complete main configuration, not a fragment. `choice` must come from the same lines,
// as its line index is used directly.
std::string ols_main_config_with_site(std::vector<std::string> lines, const NewSite& site, std::string_view name,
                                      const OlsListenerChoice& choice) {
  const std::string map = fill("    map                      {} {}", name, joined(site.domains, ", "));
  // The map goes in before the host block is appended at the end, so the index still fits. Without
  // a usable index a whole listener is written, with the map inside it.
  if (choice.close_line && *choice.close_line <= lines.size()) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*choice.close_line), map);
  } else {
    lines.insert(lines.end(), {"", fill("listener {} {", choice.name), fill("    address                  *:{}", choice.port),
                               "    secure                   0", map, "}"});
  }
  // A proxy site has no document root, so its own configuration folder serves as the host's root.
  const std::string root = site.type == NewSiteKind::proxy
                               ? std::string(ols_server_root) + "/conf/vhosts/" + std::string(name)
                               : site.root;
  lines.insert(lines.end(), {"", fill("virtualHost {} {", name), fill("    vhRoot                   {}", root),
                             fill("    configFile               $SERVER_ROOT/conf/vhosts/{}/vhconf.conf", name),
                             "    allowSymbolLink          1", "    enableScript             1",
                             "    restrained               1", "    setUIDMode               0", "}"});
  return join_config_lines(lines) + "\n";
}

// docRoot is the virtual host root itself, because the main configuration already sets vhRoot to
// the site's document root.
std::string ols_vhost_config_text(const NewSite& site, std::string_view name) {
  std::string t;
  add(t, "docRoot                   $VH_ROOT/");
  add(t, "enableGzip                1");
  add(t, "");
  add(t, fill("errorlog $SERVER_ROOT/logs/{}.error.log {", name));
  add(t, "  useServer               0");
  add(t, "  logLevel                ERROR");
  add(t, "  rollingSize             10M");
  add(t, "}");
  add(t, "");
  add(t, fill("accesslog $SERVER_ROOT/logs/{}.access.log {", name));
  add(t, "  useServer               0");
  add(t, "  rollingSize             10M");
  add(t, "  keepDays                30");
  add(t, "}");
  add(t, "");
  switch (site.type) {
    case NewSiteKind::static_files:
    case NewSiteKind::php:
      add(t, "index  {");
      add(t, "  useServer               0");
      add(t, site.type == NewSiteKind::php ? "  indexFiles              index.php, index.html"
                                           : "  indexFiles              index.html, index.htm");
      add(t, "}");
      add(t, "");
      add(t, "context / {");
      add(t, "  location                $DOC_ROOT/");
      add(t, "  allowBrowse             1");
      if (site.type == NewSiteKind::php) {
        add(t, "  rewrite  {");
        add(t, "    enable                1");
        add(t, "    autoLoadHtaccess      1");
        add(t, "  }");
      }
      add(t, "}");
      break;
    case NewSiteKind::proxy:
      // The handler in the context below refers to this name, so the two must stay the same.
      add(t, fill("extprocessor {}_backend {", name));
      add(t, "  type                    proxy");
      add(t, fill("  address                 {}", replace_all(site.proxy_target, "http://", "")));
      add(t, "  maxConns                100");
      add(t, "  initTimeout             60");
      add(t, "  retryTimeout            0");
      add(t, "  respBuffer              0");
      add(t, "}");
      add(t, "");
      add(t, "context / {");
      add(t, "  type                    proxy");
      add(t, fill("  handler                 {}_backend", name));
      add(t, "  addDefaultCharset       off");
      add(t, "}");
      break;
  }
  return t;
}

// `main_config` is the full new text and `digest` the SHA-256 of the file it was built from. The
// script checks everything it can before its first change, then writes the host folder before the
// main file that refers to it.
std::string ols_create_script(const NewSite& site, std::string_view name, const EngineService& service,
                              std::string_view digest, std::string_view main_config) {
  std::string script(web_script_prelude());
  script += apply_shell_functions(service);
  script += "trap 'exit 1' HUP INT TERM\n";
  script += fill("m={}; d={}\n", shell_single_quote(ols_main_config_path),
                 shell_single_quote(std::string(ols_server_root) + "/conf/vhosts/" + std::string(name)));
  script += "[ -f \"$m\" ] || { printf '%s\\n' \"$m was not found.\"; exit 6; }\n";
  // Besides refusing a duplicate, this guarantees that the folder is this run's own, which matters
  // because later failures delete it with rm -rf.
  script +=
      "if [ -e \"$d\" ]; then printf '%s\\n' \"A virtual host folder already exists at $d. Edit or delete that site instead.\"; exit 6; fi\n";
  // The whole main file is about to be replaced, so an edit made since it was read would be lost;
  // a differing digest stops the run.
  script += fill(
      "[ \"$(sha256sum \"$m\" | cut -d' ' -f1)\" = {} ] || { printf '%s\\n' \"$m changed while the site was being prepared. Nothing "
      "was changed; try again.\"; exit 6; }\n",
      shell_single_quote(digest));
  // The empty user leaves a new document root with the owner it was created with.
  script += document_root_script(site, "");
  // The backup must exist before the main file is touched, as the rollback below copies it back
  // from "$qn_bk".
  script += "qn_backup \"$m\" || { printf '%s\\n' \"Could not back up $m; nothing was changed.\"; exit 4; }\n";
  // Base64 keeps the text's quotes, dollar signs and newlines away from the shell, so $SERVER_ROOT
  // reaches the file as written.
  script += fill(
      "mkdir -p -- \"$d\" && printf %s {} | base64 -d > \"$d/vhconf.conf\" || { rm -rf -- \"$d\"; echo \"Could not write "
      "$d/vhconf.conf\"; exit 5; }\n",
      shell_single_quote(ssh::base64_encode(ols_vhost_config_text(site, name))));
  script += "# Same owner, group and modes as the stock virtual hosts (lsadm, the server's group).\n";
  // Owner and group are copied from the folder that holds the main configuration, so no account
  // name is fixed here.
  script += "chown -R \"$(stat -c %u:%g -- \"$(dirname -- \"$m\")\")\" -- \"$d\" 2>/dev/null; chmod 750 \"$d\"; chmod 640 \"$d/vhconf.conf\"\n";
  script += ols_write_main_config(ssh::base64_encode(main_config), "Could not write $m", " rm -rf -- \"$d\";");
  script += "qn_apply restart; rc=$?\n";
  // Restores the main file before removing the folder it would otherwise still refer to. As in
  // create_site_script, the marker reports the failure and the status stays 0.
  script += "if [ $rc -ne 0 ]; then cp -p -- \"$qn_bk\" \"$m\"; rm -rf -- \"$d\"; echo \"@@ROLLBACK|1\"; fi\n";
  script += "exit 0\n";
  return script;
}

// The result is nested whole under its own key, so the note cannot clash with one of its fields.
json::Document create_site_result_to_json(const json::Document& result, std::string_view note) {
  json::Document out = json::Document::object();
  out["result"] = result;
  out["note"] = note;
  return out;
}

}  // namespace quarn::webservers
