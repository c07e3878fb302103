#include "core/modules/certificates/certificates.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

#include "core/text/base64_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/record_text.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::certificates {

namespace {

// Cuts at each "|" until one field short of the limit, so the last field takes the rest, bars
// included: with a limit of 3, "USE|on|/a|b" gives "USE", "on" and "/a|b". There is at least one
// field, even for an empty line, which is why callers read f[0] unchecked. The views point into
// the line's text and must not outlive it.
std::vector<std::string_view> split_fields(std::string_view line, std::size_t max_fields = SIZE_MAX) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    const auto bar = line.find('|');
    if (bar == std::string_view::npos) break;
    fields.push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  fields.push_back(line);
  return fields;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One to `max` digits, as a number.
std::optional<int> small_number(std::string_view text, std::size_t max) {
  // The length limit, 2 or 4 at the callers here, also keeps the sum below from overflowing.
  if (text.empty() || text.size() > max || !std::all_of(text.begin(), text.end(), ascii_digit)) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Days from 1 January 1970 to a Gregorian date; the date must already be checked. 5 March 2025
// gives era 5, yoe 25, doy 4 and doe 9135, and 730485 + 9135 - 719468 = 20152.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last, where
  // it shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered first: January of year 0 becomes
  // y = -1, which must fall in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
unsigned days_in_month(int year, unsigned month) {
  static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The DNS names among a certificate's subject alternative names, each as the certificate holds
// it. OpenSSL's text form prints each name raw and joins them with ", ", so that a name holding
// ", DNS:", a blank or a line break would read there as names of its own: they are read from the
// certificate itself.
std::vector<std::string> dns_names(std::string_view der_base64) {
  std::vector<std::string> names;
  const auto der = text::decode_base64(der_base64);
  if (!der || der->empty()) return names;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
  const std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &bytes, static_cast<long>(der->size())),
                                                         &X509_free);
  if (!cert) return names;
  const std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> general(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
      &GENERAL_NAMES_free);
  if (!general) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general.get(), i);
    if (name->type != GEN_DNS || ASN1_STRING_length(name->d.dNSName) <= 0) continue;
    names.push_back(text::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                                           static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)))));
  }
  return names;
}

// The path, issuer and name come in base64: a name may hold "|", a backslash or a line break of
// its own; the certificate itself in base64 of its DER form.
Certificate certificate_of(const std::vector<std::string_view>& encoded) {
  const std::string file = text::base64_text(encoded[1]), issuer = text::base64_text(encoded[4]),
                    common_name = text::base64_text(encoded[5]);
  const std::vector<std::string_view> f = {encoded[0], file, encoded[2], encoded[3], issuer, common_name};
  Certificate cert;
  cert.path = std::string(f[1]);
  cert.source = std::string(f[2]);
  cert.expires = read_certificate_date(f[3]);
  cert.issuer = std::string(f[4]);
  cert.domains = dns_names(encoded[6]);
  if (cert.domains.empty()) cert.domains.emplace_back(f[5]);
  const std::string_view path = f[1];
  if (path.find("/letsencrypt/") != std::string_view::npos) {
    // The folder that holds the file: the lineage under /etc/letsencrypt/archive.
    const auto last = path.rfind('/');
    const auto before = last == 0 ? std::string_view::npos : path.rfind('/', last - 1);
    cert.name = std::string(before == std::string_view::npos ? path.substr(0, last) : path.substr(before + 1, last - before - 1));
  } else if (!f[5].empty()) {
    cert.name = std::string(f[5]);
  } else {
    const auto last = path.rfind('/');
    cert.name = std::string(last == std::string_view::npos ? path : path.substr(last + 1));
  }
  cert.lets_encrypt = f[2] == "Let's Encrypt";
  return cert;
}

}  // namespace

std::string_view cert_list_script() {
  static constexpr std::string_view script = R"SH(
export LC_ALL=C
command -v openssl >/dev/null 2>&1 || { echo "ERR|openssl is not installed"; exit 0; }
command -v certbot >/dev/null 2>&1 && echo "CERTBOT|1"
if systemctl is-enabled certbot.timer >/dev/null 2>&1 || systemctl is-enabled snap.certbot.renew.timer >/dev/null 2>&1; then
  echo "RENEW|systemd timer"
elif [ -f /etc/cron.d/certbot ] || crontab -l 2>/dev/null | grep -q certbot; then
  echo "RENEW|cron"
fi
seen=""
b() { printf '%s' "$1" | base64 | tr -d '\n'; }
emit() {
  p=$1; src=$2; user=$3
  case "$p" in */letsencrypt/archive/*/fullchain*.pem) p=$(printf '%s\n' "$p" | sed 's#/fullchain\([0-9]*\.pem\)$#/cert\1#') ;; esac
  [ -r "$p" ] || return 0
  case " $seen " in *" $p "*) printf 'USE|%s|%s\n' "$(b "$p")" "$user"; return 0 ;; esac
  seen="$seen $p"
  end=$(openssl x509 -in "$p" -noout -enddate 2>/dev/null | cut -d= -f2)
  [ -n "$end" ] || return 0
  iss=$(openssl x509 -in "$p" -noout -issuer -nameopt multiline 2>/dev/null | sed -n 's/^ *organizationName *= *//p' | head -1)
  cn=$(openssl x509 -in "$p" -noout -subject -nameopt multiline 2>/dev/null | sed -n 's/^ *commonName *= *//p' | head -1)
  der=$(openssl x509 -in "$p" -outform DER 2>/dev/null | base64 | tr -d '\n')
  printf 'CERT|%s|%s|%s|%s|%s|%s\n' "$(b "$p")" "$src" "$end" "$(b "$iss")" "$(b "$cn")" "$der"
  [ -z "$user" ] || printf 'USE|%s|%s\n' "$(b "$p")" "$user"
}
for d in /etc/letsencrypt/live/*/; do
  [ -f "$d/cert.pem" ] && emit "$(readlink -f "$d/cert.pem")" "Let's Encrypt" ""
done
# The path is the rest of the directive, quoted when it holds a blank.
grep -rhsE '^[[:space:]]*ssl_certificate[[:space:]]+' /etc/nginx 2>/dev/null | sed -E 's/^[[:space:]]*[^[:space:]]+[[:space:]]+//; s/[[:space:]]*;.*$//; s/^"(.*)"$/\1/' | sort -u | while IFS= read -r p; do
  emit "$(readlink -f "$p" 2>/dev/null || printf '%s\n' "$p")" "nginx" "nginx"
done
grep -rhsiE '^[[:space:]]*SSLCertificateFile[[:space:]]+' /etc/apache2 /etc/httpd 2>/dev/null | sed -E 's/^[[:space:]]*[^[:space:]]+[[:space:]]+//; s/[[:space:]]+$//; s/^"(.*)"$/\1/' | sort -u | while IFS= read -r p; do
  emit "$(readlink -f "$p" 2>/dev/null || printf '%s\n' "$p")" "Apache" "Apache"
done
for p in /var/lib/caddy/.local/share/caddy/certificates/*/*/*.crt; do
  [ -f "$p" ] && emit "$p" "Caddy" "Caddy"
done
echo "END|1"
)SH";
  return script;
}

// Splits at runs of blanks, since OpenSSL pads a one-digit day with a second blank, and checks
// each part before computing. "Mar  5 12:00:00 2025 GMT" is day 20152, so 20152 * 86400 + 43200 =
// 1741176000. A missing "GMT" is accepted, and the time is read as UTC either way.
std::optional<std::int64_t> read_certificate_date(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t i = 0;
  while ((i = text.find_first_not_of(blanks, i)) != std::string_view::npos) {
    const auto end = text.find_first_of(blanks, i);
    words.push_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  if (!words.empty() && words.back() == "GMT") words.pop_back();
  if (words.size() != 4) return std::nullopt;
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month_at = std::find(months.begin(), months.end(), words[0]);
  if (month_at == months.end()) return std::nullopt;
  const auto month = static_cast<unsigned>(month_at - months.begin() + 1);
  const auto day = small_number(words[1], 2);
  const auto year = small_number(words[3], 4);
  const std::string_view time = words[2];
  if (!day || !year || time.size() < 5) return std::nullopt;
  const auto colon1 = time.find(':');
  const auto colon2 = colon1 == std::string_view::npos ? colon1 : time.find(':', colon1 + 1);
  // A missing first colon also leaves colon2 at npos, so this one test covers both.
  if (colon2 == std::string_view::npos) return std::nullopt;
  const auto hours = small_number(time.substr(0, colon1), 2);
  const auto minutes = small_number(time.substr(colon1 + 1, colon2 - colon1 - 1), 2);
  const auto seconds = small_number(time.substr(colon2 + 1), 2);
  if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
  // Turns down dates such as 29 February 2025; the month is already known to be 1 to 12 here.
  if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, month)) return std::nullopt;
  return days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
}

CertificateList parse_certificate_list(std::string_view output) {
  CertificateList list;
  // Whole by the script's own last line, never by text inside another line.
  for (const auto line : text::split_lines(output))
    if (text::read_record(line, "END", "p") == std::optional<std::vector<std::string>>({"1"}) || line.starts_with("ERR|"))
      list.complete = true;
  std::map<std::string, Certificate> by_path;
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> users;
  for (const auto line : text::split_lines(output)) {
    const auto f = split_fields(line);
    if (f[0] == "CERTBOT") {
      list.has_certbot = true;
    } else if (f[0] == "RENEW") {
      list.renewal = f.size() > 1 ? std::string(f[1]) : std::string();
    } else if (f[0] == "ERR") {
      list.error = line.size() > 4 ? std::string(line.substr(4)) : std::string();
    } else if (f[0] == "USE") {
      if (f.size() >= 3 && !f[2].empty()) users[text::base64_text(f[1])].emplace(f[2]);
    } else if (f[0] == "CERT") {
      if (f.size() < 7) continue;
      auto cert = certificate_of(f);
      order.push_back(cert.path);
      by_path.insert_or_assign(cert.path, std::move(cert));
    }
  }
  for (const auto& path : order) {
    auto found = by_path.find(path);
    if (found == by_path.end()) continue;
    Certificate cert = std::move(found->second);
    by_path.erase(found);
    if (auto named = users.find(path); named != users.end()) cert.used_by.assign(named->second.begin(), named->second.end());
    list.certs.push_back(std::move(cert));
  }
  return list;
}

bool is_valid_cert_name(std::string_view name) {
  // A lineage is a folder of /etc/letsencrypt/live: any name a folder can have, as the listing
  // shows it. Every command quotes it; a control character is refused (the usage search takes the
  // name as one line of text).
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7F;
  });
}

std::string cert_usage_script(std::string_view name) {
  const std::string needle = text::shell_single_quote(text::fill("/live/{}/", name));
  // Each file that names the lineage, as find hands it over (any name), resolved to the file it is
  // and printed as a record: its state, then its path in base64.
  const std::string each = std::string(text::kRecordShell) +
                           "r=$(readlink -f -- \"$1\"; printf x); r=${r%??}\n"
                           "state=on\n"
                           "case \"$r\" in */sites-available/*)\n"
                           "  state=off\n"
                           "  for l in \"${r%/sites-available/*}\"/sites-enabled/*; do [ \"$l\" -ef \"$r\" ] && state=on; done ;;\n"
                           "esac\n"
                           "qr_rec USE \"$state\" \"$(qr_b64 \"$r\")\"\n";
  return "export LC_ALL=C\n"
         "for d in /etc/nginx /etc/apache2 /etc/httpd /etc/postfix /etc/dovecot; do\n"
         "  [ -d \"$d\" ] && find -L \"$d\" -type f -exec grep -qsF -- " + needle + " {} \\; -exec sh -c " +
         text::shell_single_quote(each) + " sh {} \\; 2>/dev/null\n"
         "done\n"
         "echo \"END|1\"\n";
}

std::vector<CertificateUse> parse_certificate_uses(std::string_view output) {
  std::map<std::string, bool> files;
  for (auto& row : text::read_text_records(output, "USE", "pb").rows)
    if (row[0] == "on" || row[0] == "off") files.try_emplace(std::move(row[1]), row[0] == "on");
  std::vector<CertificateUse> uses;
  for (auto& [file, active] : files) uses.push_back({file, active});
  return uses;
}

std::string renew_command(const std::optional<std::string>& name) {
  // Started without a terminal, certbot renew first sleeps up to eight minutes unless told not to.
  const std::string certbot =
      name ? text::fill("certbot renew --non-interactive --no-random-sleep-on-renew --cert-name={} --force-renewal",
                        text::shell_single_quote(*name))
           : std::string("certbot renew --non-interactive --no-random-sleep-on-renew");
  // The running web servers load the new files, through systemd or OpenRC (its init scripts with
  // the system's own PATH); one that is running and refuses the reload fails the renewal's answer.
  return text::fill(
      "export LC_ALL=C; {} || exit $?\n"
      "for u in nginx apache2 httpd; do\n"
      "  if [ -d /run/systemd/system ]; then systemctl is-active --quiet \"$u\" 2>/dev/null || continue; "
      "systemctl reload \"$u\" 2>&1\n"
      "  elif command -v rc-service >/dev/null 2>&1; then [ -e \"/etc/init.d/$u\" ] || continue; "
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service \"$u\" status >/dev/null 2>&1 || continue; "
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service \"$u\" reload 2>&1\n"
      "  else continue; fi || { printf '%s\\n' \"The certificates were renewed, but $u could not be reloaded.\"; exit 1; }\n"
      "done",
      certbot);
}

std::string delete_command(std::string_view name) {
  return text::fill("export LC_ALL=C; certbot delete --non-interactive --cert-name={}", text::shell_single_quote(name));
}

json::Document certificate_list_to_json(const CertificateList& list) {
  json::Document certs = json::Document::array();
  for (const auto& c : list.certs) {
    json::Document out = json::Document::object();
    out["path"] = c.path;
    out["name"] = c.name;
    // An unreadable date becomes null, not 0, which would read as 1970. Both branches are spelled
    // as Document because a number and nullptr share no type.
    out["expires"] = c.expires ? json::Document(*c.expires) : json::Document(nullptr);
    out["issuer"] = c.issuer;
    out["domains"] = c.domains;
    out["source"] = c.source;
    out["usedBy"] = c.used_by;
    out["letsEncrypt"] = c.lets_encrypt;
    certs.push_back(std::move(out));
  }
  json::Document out = json::Document::object();
  out["certs"] = std::move(certs);
  out["renewal"] = list.renewal;
  out["hasCertbot"] = list.has_certbot;
  // Null means no ERR line came; an empty string means one came without a message.
  out["error"] = list.error ? json::Document(*list.error) : json::Document(nullptr);
  out["complete"] = list.complete;
  return out;
}

// Keeps the order of the uses; the result is an array even when there are none.
json::Document certificate_uses_to_json(const std::vector<CertificateUse>& uses) {
  json::Document out = json::Document::array();
  for (const auto& use : uses) {
    json::Document item = json::Document::object();
    item["file"] = use.file;
    item["active"] = use.active;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quarn::certificates
