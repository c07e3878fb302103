#pragma once
// The certificates of a server: the list script and its reader, the certificate name rule, the
// usage script and its reader, and the certbot commands that renew and delete.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::certificates {

struct Certificate {
  std::string path;
  std::string name;
  std::optional<std::int64_t> expires;  // seconds since the epoch
  std::string issuer;
  std::vector<std::string> domains;
  std::string source;  // "Let's Encrypt", "nginx", "Apache" or "Caddy"
  std::vector<std::string> used_by;
  bool lets_encrypt = false;
};

struct CertificateList {
  std::vector<Certificate> certs;
  std::string renewal;  // "systemd timer", "cron" or ""
  bool has_certbot = false;
  std::optional<std::string> error;
  bool complete = false;  // the end marker or an error marker came
};

struct CertificateUse {
  std::string file;
  bool active = false;
};

// Prints "CERTBOT|1", "RENEW|how", "CERT|path|source|end|issuer|cn|certificate" (the certificate
// in base64 of its DER form, whose DNS names are the domains), "USE|path|user", "ERR|message" and
// "END|1".
std::string_view cert_list_script();
CertificateList parse_certificate_list(std::string_view output);

// OpenSSL's end date ("Mar  5 12:00:00 2025 GMT") as seconds since the epoch; none for anything
// else or a date that does not exist. Stricter than the site list's reader on purpose.
std::optional<std::int64_t> read_certificate_date(std::string_view text);

// A certbot lineage name: ASCII letters, digits, ".", "-" and "_", not empty.
bool is_valid_cert_name(std::string_view name);

// Prints "USE|file|on" or "USE|file|off" for each configuration file naming the lineage, then
// "END|1". The name must have passed is_valid_cert_name.
std::string cert_usage_script(std::string_view name);
std::vector<CertificateUse> parse_certificate_uses(std::string_view output);

// The renewal of one lineage (`name`) or of all due ones, then the web servers reloaded.
std::string renew_command(const std::optional<std::string>& name);
std::string delete_command(std::string_view name);

json::Document certificate_list_to_json(const CertificateList& list);
json::Document certificate_uses_to_json(const std::vector<CertificateUse>& uses);

}  // namespace quarn::certificates
