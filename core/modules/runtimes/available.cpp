/*
 * Builds the commands that fetch the release lists of Node.js, Go and Bun, and turns their output
 * into versions and release lines to choose from. available_command and parse_available must be
 * given the same kind, because each list has its own format. The base addresses are read from the
 * environment on every call, so nothing is cached between the two steps.
 */
#include "core/modules/runtimes/available.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "core/json/strict_reader.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

// Quotes, blanks, "?", "@" and "%" are outside the allowed set, so a base can carry neither a
// query nor a user name.
bool is_override_url(std::string_view url) {
  static const RE2 pattern(R"(^https?://[A-Za-z0-9.:_/-]+$)");
  return RE2::FullMatch(re2::StringPiece(url.data(), url.size()), pattern);
}

// An override that fails the check is passed over silently in favour of the built-in base.
// Trailing slashes go because callers append paths that begin with "/".
std::string base_url(const char* variable, std::string_view built_in) {
  const char* custom = std::getenv(variable);
  std::string url = custom && is_override_url(custom) ? custom : std::string(built_in);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string nodejs_base_url() { return base_url("QUARN_NODEJS_URL", "https://nodejs.org"); }
std::string go_base_url() { return base_url("QUARN_GO_URL", "https://go.dev"); }
std::string github_api_base_url() {
  return base_url("QUARN_GITHUB_API_URL", "https://api.github.com");
}
std::string npm_registry_url() {
  return base_url("QUARN_NPM_REGISTRY_URL", "https://registry.npmjs.org");
}

std::string url_host(std::string_view url) {
  // The scheme has to go first, since it holds the ":" and "/" that the next two cuts look for.
  // The last cut drops a port.
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  return std::string(url.substr(0, url.find(':')));
}

// With -f curl fails on an HTTP error instead of passing the error page on as a list. A value
// outside the enum gives an empty command.
std::string available_command(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::node:
      return "curl -fsSL --connect-timeout 15 --max-time 40 " +
             text::shell_single_quote(nodejs_base_url() + "/dist/index.json");
    case RuntimeKind::go:
      // The download goes into a variable first, because a pipe reports only its last command's
      // status and would hide a failed curl from "set -e". The pattern needs the closing quote
      // right after digits and dots, which leaves out names like "go1.22rc1".
      return sh_command(text::fill(
          "set -e; j=$(curl -fsSL --connect-timeout 15 --max-time 40 {}); printf '%s' \"$j\" | "
          "grep -o '\"version\": *\"go[0-9][0-9.]*\"' | sort -u",
          text::shell_single_quote(go_base_url() + "/dl/?mode=json&include=all")));
    case RuntimeKind::bun:
      // The npm registry is asked only when the first download fails. sed then rewrites
      // "version":"1.1.0" to bun-v1.1.0" with its closing quote, the form bun_tags looks for.
      return sh_command(text::fill(
          "\nset -e\n"
          "if j=$(curl -fsSL --connect-timeout 15 --max-time 40 {} 2>/dev/null); then\n"
          "  printf '%s' \"$j\" | grep -o '\"tag_name\": *\"bun-v[0-9][0-9.]*\"'\n"
          "else\n"
          "  j=$(curl -fsSL --connect-timeout 15 --max-time 60 -H 'Accept: "
          "application/vnd.npm.install-v1+json' {})\n"
          "  printf '%s' \"$j\" | grep -o '\"version\":\"[0-9][0-9.]*\"' | sed "
          "'s/\"version\":\"/bun-v/'\n"
          "fi\n",
          text::shell_single_quote(github_api_base_url() + "/repos/oven-sh/bun/releases?per_page=100"),
          text::shell_single_quote(npm_registry_url() + "/bun")));
  }
  return {};
}

namespace {

// A Node.js line is the major number, 20.11.1 giving "20"; for Go and Bun it is the first two
// parts, 1.22.3 giving "1.22". A version with just two parts is its own key.
std::string line_key(RuntimeKind kind, const std::string& version) {
  const size_t first = version.find('.');
  if (kind == RuntimeKind::node) return version.substr(0, first);
  const size_t second = version.find('.', first + 1);
  return version.substr(0, second);
}

}  // namespace

std::expected<AvailableVersions, std::string> parse_available(
    RuntimeKind kind, std::string_view stdout_text, const std::optional<std::string>& arch) {
  std::vector<std::string> candidates;
  std::map<std::string, std::string> lts;
  if (kind == RuntimeKind::node) {
    auto index = json::read_value(stdout_text);
    if (!index || !index->is_array())
      return std::unexpected(url_host(nodejs_base_url()) +
                             " returned a release list that could not be read.");
    for (const auto& release : *index) {
      // An entry of an unexpected shape is skipped, so one odd release does not cost the whole
      // list.
      if (!release.is_object()) continue;
      auto v = release.find("version");
      if (v == release.end() || !v->is_string()) continue;
      std::string version = v->get<std::string>();
      if (version.starts_with('v')) version.erase(0, 1);
      if (!matches_version(version)) continue;
      // A release is dropped only when its file list is there and lacks the build; one without a
      // list stays in.
      if (arch) {
        auto files = release.find("files");
        if (files != release.end() && files->is_array() &&
            std::find(files->begin(), files->end(), json::Value("linux-" + *arch)) == files->end())
          continue;
      }
      // The field is a string only for long-term releases. One such release marks its whole major
      // line.
      if (auto name = release.find("lts"); name != release.end() && name->is_string())
        lts[version.substr(0, version.find('.'))] = name->get<std::string>();
      candidates.push_back(std::move(version));
    }
  } else {
    candidates = kind == RuntimeKind::go ? go_tags(stdout_text) : bun_tags(stdout_text);
  }
  std::set<std::string> seen;
  AvailableVersions out;
  // The tag patterns also let through texts such as "1" or "1.22.", so the version check is needed
  // here for Go and Bun.
  for (auto& c : candidates)
    if (matches_version(c) && seen.insert(c).second) out.versions.push_back(std::move(c));
  // Sorting as text first fixes the order of versions that compare equal, such as "1.22" and
  // "1.22.0". The stable sort then puts the newest first without disturbing that order.
  std::sort(out.versions.begin(), out.versions.end());
  std::stable_sort(out.versions.begin(), out.versions.end(),
                   [](const std::string& a, const std::string& b) { return version_less(b, a); });
  if (out.versions.empty())
    return std::unexpected(text::fill("The {} release list came back empty.",
                                      kind_display_name(kind)));
  std::vector<std::string> keys;
  for (const auto& v : out.versions) {
    std::string key = line_key(kind, v);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  // Keys run from newest to oldest. For Node.js, a major without LTS is offered only when it is
  // the newest: with 21, 20, 19 and 18, where 20 and 18 are LTS, 19 is left out. Skipped majors do
  // not count towards the limit.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (kind == RuntimeKind::node) {
      if (out.lines.size() == 7) break;
      if (auto name = lts.find(key); name != lts.end())
        out.lines.emplace_back(key, text::fill("Node.js {} LTS ({})", key, name->second));
      else if (i == 0)
        out.lines.emplace_back(key, text::fill("Node.js {} Current", key));
    } else if (kind == RuntimeKind::go) {
      if (out.lines.size() == 5) break;
      out.lines.emplace_back(key, "Go " + key);
    } else {
      if (out.lines.size() == 6) break;
      out.lines.emplace_back(key, "Bun " + key);
    }
  }
  return out;
}

json::Document to_json(const AvailableVersions& available) {
  json::Document out = json::Document::object();
  out["versions"] = available.versions;
  json::Document lines = json::Document::array();
  for (const auto& [key, label] : available.lines) lines.push_back(json::Document::array({key, label}));
  out["lines"] = std::move(lines);
  return out;
}

}  // namespace quarn::runtimes
