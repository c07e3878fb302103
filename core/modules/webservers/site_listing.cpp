#include "core/modules/webservers/site_listing.hpp"

#include <algorithm>
#include <array>

#include "core/modules/webservers/apache_sites.hpp"
#include "core/modules/webservers/caddy_sites.hpp"
#include "core/modules/webservers/nginx_sites.hpp"
#include "core/modules/webservers/ols_sites.hpp"
#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/record_text.hpp"

namespace quarn::webservers {

namespace {

// One record per file: its path and content in base64, so that no name can end the record or pass
// for the end marker. Paths are compared with a trailing "x" kept on, so that "$(...)" strips no
// line break a name ends in.
constexpr std::string_view emit_line =
    "emit() { qr_rec @@F \"$(qr_b64 \"$1\")\" \"$2\" \"$3\" \"$(base64 < \"$1\" 2>/dev/null | tr -d '\\n')\"; }\n"
    "linked() { qn_r=$(readlink -f -- \"$1\"; printf x); for qn_x in \"$2\"/*; do [ -e \"$qn_x\" ] && "
    "[ \"$(readlink -f -- \"$qn_x\"; printf x)\" = \"$qn_r\" ] && return 0; done; return 1; }\n";

constexpr std::string_view nginx_dump = R"sh(d=/etc/nginx
if [ -d $d/sites-available ]; then
  for f in $d/sites-available/*; do
    [ -f "$f" ] || continue
    en=0; if linked "$f" $d/sites-enabled; then en=1; fi
    emit "$f" $en available
  done
fi
if [ -d $d/sites-enabled ]; then
  for f in $d/sites-enabled/*; do
    [ -f "$f" ] || continue
    case "$(readlink -f -- "$f")" in $d/sites-available/*) continue ;; esac
    emit "$f" 1 enabled-only
  done
fi
for f in $d/conf.d/*.conf; do [ -f "$f" ] && emit "$f" 1 conf.d; done
for f in $d/conf.d/*.conf.disabled; do [ -f "$f" ] && emit "$f" 0 conf.d; done
qr_rec @@END
)sh";

constexpr std::string_view apache_dump = R"sh(if [ -d /etc/apache2/sites-available ]; then
  d=/etc/apache2
  for f in $d/sites-available/*.conf; do
    [ -f "$f" ] || continue
    en=0; if linked "$f" $d/sites-enabled; then en=1; fi
    emit "$f" $en available
  done
else
  for d in /etc/httpd/conf.d /etc/apache2/conf.d; do
    [ -d "$d" ] || continue
    for f in $d/*.conf; do [ -f "$f" ] && emit "$f" 1 conf.d; done
    for f in $d/*.conf.disabled; do [ -f "$f" ] && emit "$f" 0 conf.d; done
  done
fi
qr_rec @@END
)sh";

constexpr std::string_view caddy_dump = R"sh([ -f /etc/caddy/Caddyfile ] && emit /etc/caddy/Caddyfile 1 caddy
qr_rec @@END
)sh";

constexpr std::string_view ols_dump = R"sh(r=/usr/local/lsws
[ -f $r/conf/httpd_config.conf ] && emit $r/conf/httpd_config.conf 1 main
for f in $r/conf/vhosts/*/vhconf.conf $r/conf/vhosts/*/vhost.conf; do [ -f "$f" ] && emit "$f" 1 vhost; done
qr_rec @@END
)sh";

// Accepts an optional sign and ASCII digits only. Empty text, a lone sign, blanks and numbers
// outside 64 bits give nothing.
std::optional<std::int64_t> signed_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Accumulated as a negative number, which reaches INT64_MIN.
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. From -922337203685477580 a
    // digit 8 just reaches INT64_MIN, while for 9 the limit becomes -922337203685477579 and the
    // number is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The positive counterpart of INT64_MIN does not fit, so negating it would overflow.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// Days from 1970-01-01 to the civil date (years beginning in March, 400-year eras).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count to the year before, which puts the leap day at the end of the year.
  y -= m <= 2;
  // Shifts negative years so the division rounds down: year -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, year of era 369 and day of year 306. That makes 135080
  // days in the era, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads dates such as "Jun  1 12:00:00 2025 GMT": month, day, time and year remain once "GMT" is
// dropped. Splitting on runs of blanks copes with the double space before a one-digit day.
std::optional<std::int64_t> read_date(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while ((i = text.find_first_not_of(ascii_blanks, i)) != std::string_view::npos) {
    const auto end = text.find_first_of(ascii_blanks, i);
    const auto word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (word != "GMT") words.push_back(word);
    if (end == std::string_view::npos) break;
    i = end;
  }
  if (words.size() != 4) return std::nullopt;
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(months.begin(), months.end(), words[0]);
  if (month == months.end()) return std::nullopt;
  const auto day = signed_integer(words[1]);
  const auto year = signed_integer(words[3]);
  if (!day || !year || *day < 1 || *day > 31) return std::nullopt;
  std::int64_t parts[3];
  std::size_t at = 0;
  int count = 0;
  // The time must yield exactly three integers; a fourth one makes the whole date invalid.
  while (auto value = next_integer_field(words[2], at)) {
    if (count == 3) return std::nullopt;
    parts[count++] = *value;
  }
  if (count != 3) return std::nullopt;
  const auto days = days_from_civil(*year, static_cast<unsigned>(month - months.begin() + 1),
                                    static_cast<unsigned>(*day));
  // "Jan 2 00:00:10 1970" gives one day and 10 seconds, so 86410.
  return days * 86400 + parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace

std::string site_listing_script(WebEngine engine) {
  std::string script(web_script_prelude());
  script += text::kRecordShell;
  script += emit_line;
  switch (engine) {
    case WebEngine::nginx: script += nginx_dump; break;
    case WebEngine::apache: script += apache_dump; break;
    case WebEngine::caddy: script += caddy_dump; break;
    case WebEngine::ols: script += ols_dump; break;
  }
  return script;
}

SiteDump parse_site_dump(std::string_view output) {
  SiteDump dump;
  auto files = text::read_text_records(output, "@@F", "bppb");
  for (auto& f : files.rows)
    dump.files.push_back(SiteConfigFile{std::move(f[0]), f[1] == "1", std::move(f[2]), std::move(f[3])});
  dump.complete = !files.refused && !text::read_records(output, "@@END", "").rows.empty();
  return dump;
}

std::vector<Site> read_engine_sites(WebEngine engine, const std::vector<SiteConfigFile>& files,
                                    const EngineService& service) {
  switch (engine) {
    case WebEngine::nginx: return parse_nginx_sites(files);
    case WebEngine::apache: return parse_apache_sites(files, service);
    case WebEngine::caddy: return parse_caddy_sites(files);
    case WebEngine::ols: return parse_ols_sites(files);
  }
  return {};
}

bool is_public_domain_name(std::string_view name) {
  if (name.find('.') == std::string_view::npos) return false;
  bool other_than_digits = false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '.') return false;
    if (!digit && c != '.') other_than_digits = true;
  }
  return other_than_digits;
}

std::optional<std::string> cert_key(const Site& site) {
  if (site.cert_path) return "file:" + *site.cert_path;
  if (site.engine == WebEngine::caddy && site.tls_automatic)
    for (const auto& domain : site.domains)
      if (is_public_domain_name(domain)) return "caddy:" + domain;
  return std::nullopt;
}

std::string cert_expiry_script(const std::vector<std::string>& keys) {
  std::string script(web_script_prelude());
  script += text::kRecordShell;
  script +=
      "one() { qn_d=; [ -n \"$2\" ] && [ -f \"$2\" ] && qn_d=$(openssl x509 -enddate -noout -in \"$2\" 2>/dev/null | "
      "cut -d= -f2 | tr -d '\\n'); qr_rec @@C \"$(qr_b64 \"$1\")\" \"$(qr_b64 \"$qn_d\")\"; }\n"
      "command -v openssl >/dev/null 2>&1 || exit 0\n";
  for (const auto& key : keys) {
    if (key.starts_with("file:")) {
      script += ssh::fill("one {} {}\n", ssh::shell_single_quote(key), ssh::shell_single_quote(key.substr(5)));
    } else if (key.starts_with("caddy:") && key.size() >= 6) {
      script += ssh::fill(
          "one {} \"$(find /var/lib/caddy/.local/share/caddy/certificates -type f -name {} 2>/dev/null | head -n 1)\"\n",
          ssh::shell_single_quote(key), ssh::shell_single_quote(key.substr(6) + ".crt"));
    }
  }
  return script;
}

// Fields that are not integers are passed over. After the last field, at is set one past the
// text's size, so the next call ends at once; for "12:" the empty field after the colon is still
// looked at.
std::optional<std::int64_t> next_integer_field(std::string_view text, std::size_t& at) {
  while (at <= text.size()) {
    const auto end = text.find(':', at);
    const auto field = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (auto value = signed_integer(field)) return value;
  }
  return std::nullopt;
}

std::map<std::string, std::int64_t> parse_cert_dates(std::string_view output) {
  std::map<std::string, std::int64_t> dates;
  for (const auto& row : text::read_text_records(output, "@@C", "bb").rows)
    if (auto value = read_date(row[1])) dates[row[0]] = *value;
  return dates;
}

json::Document listed_site_to_json(const Site& site) {
  json::Document out = site_to_json(site);
  // Header and index are part of the id because several blocks can share one file. An absent
  // header leaves its part empty.
  out["id"] = ssh::fill("{}|{}|{}|{}", engine_text(site.engine), site.path, site.block_header.value_or(""),
                        std::to_string(site.block_index));
  const auto key = cert_key(site);
  out["certKey"] = key ? json::Document(*key) : json::Document(nullptr);
  json::Document certbot = json::Document::array();
  for (const auto& domain : site.domains)
    if (is_public_domain_name(domain)) certbot.push_back(domain);
  out["certbotDomains"] = std::move(certbot);
  return out;
}

json::Document site_listing_to_json(const std::vector<Site>& sites, const std::vector<std::string>& errors,
                                    const std::map<std::string, std::int64_t>& cert_dates) {
  json::Document out = json::Document::object();
  json::Document list = json::Document::array();
  for (const auto& site : sites) list.push_back(listed_site_to_json(site));
  out["sites"] = std::move(list);
  // Errors do not replace the sites: both are returned, the errors joined by line breaks, or null
  // when there are none.
  if (errors.empty()) {
    out["error"] = nullptr;
  } else {
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "\n") + error;
    out["error"] = joined;
  }
  json::Document dates = json::Document::object();
  for (const auto& [key, value] : cert_dates) dates[key] = value;
  out["certDates"] = std::move(dates);
  return out;
}

}  // namespace quarn::webservers
