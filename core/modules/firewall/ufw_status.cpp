/*
 * Reads ufw's state out of the probe's text sections into one FirewallStatus. The status and
 * verbose listings are scanned as a single run of lines, and the key=value defaults are consulted
 * only when those lines gave no incoming policy. A policy word that is not recognised leaves its
 * field as it was. The two application parsers each work on their own section and share nothing
 * with the policy scan.
 */
#include "core/modules/firewall/ufw_status.hpp"

#include <optional>

#include "core/modules/firewall/text_parts.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

namespace {

std::optional<UfwPolicy> listing_policy(std::string_view word) {
  if (word == "allow") return UfwPolicy::allow;
  if (word == "deny") return UfwPolicy::deny;
  if (word == "reject") return UfwPolicy::reject;
  if (word == "disabled") return UfwPolicy::disabled;
  return std::nullopt;
}

// The defaults use firewall target names rather than the listing's words, so "DROP" becomes deny.
// Case is folded first, which lets "drop" match as well.
std::optional<UfwPolicy> config_policy(std::string_view value) {
  std::string upper(value);
  // The unsigned char cast matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ACCEPT") return UfwPolicy::allow;
  if (upper == "DROP") return UfwPolicy::deny;
  if (upper == "REJECT") return UfwPolicy::reject;
  return std::nullopt;
}

// Blanks and quotes come off both ends in any mix, so a value written as "DROP" in quotes with a
// trailing space yields the bare word. Characters in the middle stay.
std::string_view strip_quotes(std::string_view value) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!value.empty() && strip(value.front())) value.remove_prefix(1);
  while (!value.empty() && strip(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace

std::vector<std::string> parse_ufw_apps(std::string_view body) {
  std::vector<std::string> apps;
  for (std::string_view line : split_at(body, '\n')) {
    // Names are the lines indented by two spaces; an unindented heading above them is dropped
    // here.
    if (line.size() < 2 || !line.starts_with("  ")) continue;
    auto name = text::trim_unicode(line);
    if (!name.empty()) apps.emplace_back(name);
  }
  return apps;
}

std::vector<AppProfile> parse_ufw_app_info(std::string_view body) {
  std::vector<AppProfile> profiles;
  bool in_ports = false;
  for (std::string_view line : split_at(body, '\n')) {
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.empty()) continue;
    const bool indented = line.front() == ' ' || line.front() == '\t';
    // in_ports is set only once a profile exists, so back() has an element to append to. Blank
    // lines are skipped earlier and do not end a port block.
    if (in_ports && indented) {
      profiles.back().ports.emplace_back(trimmed);
      continue;
    }
    // Any unindented line closes the block, and a port heading opens it again below.
    in_ports = false;
    if (trimmed.starts_with("Profile:")) {
      profiles.push_back({std::string(text::trim_unicode(trimmed.substr(8))), {}});
    } else if (!profiles.empty() && (trimmed == "Port:" || trimmed == "Ports:")) {
      in_ports = true;
    }
  }
  return profiles;
}

void read_ufw_status(const SectionMap& sections, FirewallStatus& status) {
  UfwStatus ufw;
  const std::string_view numbered = section_body(sections, "UFW_STATUS");
  std::vector<std::string_view> lines = split_at(numbered, '\n');
  // Verbose lines come after the numbered ones, so where both carry the same heading the verbose
  // value wins.
  for (auto line : split_at(section_body(sections, "UFW_VERBOSE"), '\n')) lines.push_back(line);
  for (std::string_view raw : lines) {
    const std::string_view line = text::trim_unicode(raw);
    if (line.size() < 7) continue;
    if (line.starts_with("Status:")) {
      // "inactive" contains "active", so the first search alone would report a stopped firewall as
      // running.
      ufw.active = line.find("active") != std::string_view::npos &&
                   line.find("inactive") == std::string_view::npos;
    } else if (line.starts_with("Logging:")) {
      ufw.logging = std::string(text::trim_unicode(line.substr(8)));
    } else if (line.starts_with("Default:")) {
      // For "deny (incoming), allow (outgoing)" the pieces split at the comma; words[0] is "deny"
      // and words[1] is "(incoming)", which is why the direction is searched for and not compared.
      for (std::string_view piece : split_words(line.substr(8), ',')) {
        auto words = split_space(piece);
        if (words.size() < 2) continue;
        auto policy = listing_policy(words[0]);
        if (!policy) continue;
        if (words[1].find("incoming") != std::string_view::npos) {
          ufw.incoming = *policy;
          ufw.policies_known = true;
        }
        if (words[1].find("outgoing") != std::string_view::npos) ufw.outgoing = *policy;
        if (words[1].find("routed") != std::string_view::npos) ufw.routed = *policy;
      }
    }
  }
  // Only the incoming policy counts as known. An inactive ufw lists no defaults, so the configured
  // ones stand in.
  if (!ufw.policies_known) {
    for (std::string_view line : split_at(section_body(sections, "UFW_DEFAULTS"), '\n')) {
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = text::trim_unicode(line.substr(0, eq));
      const std::string_view value = strip_quotes(line.substr(eq + 1));
      if (key == "LOGLEVEL") {
        // A level from the listing takes precedence. Otherwise "low" is shown as "on (low)", in
        // the listing's style.
        if (ufw.logging == "unknown")
          ufw.logging = value == "off" ? std::string("off") : "on (" + std::string(value) + ")";
      } else if (key == "DEFAULT_INPUT_POLICY") {
        if (auto policy = config_policy(value)) {
          ufw.incoming = *policy;
          ufw.policies_known = true;
        }
      } else if (key == "DEFAULT_OUTPUT_POLICY") {
        if (auto policy = config_policy(value)) ufw.outgoing = *policy;
      } else if (key == "DEFAULT_FORWARD_POLICY") {
        if (auto policy = config_policy(value)) ufw.routed = *policy;
      }
    }
  }
  status.status = ufw;
  // Without a "Status:" heading the section's whole text is kept as the error message.
  if (numbered.find("Status:") == std::string_view::npos)
    status.ufw_error = std::string(text::trim_unicode(numbered));
  status.apps = parse_ufw_apps(section_body(sections, "UFW_APPS"));
  status.app_ports = parse_ufw_app_info(section_body(sections, "UFW_APPINFO"));
}

}  // namespace quarn::firewall
