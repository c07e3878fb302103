/*
 * Reads ufw's numbered listing line by line into records. One pattern cuts a line into number,
 * destination, action, direction and a remainder. The remainder then loses its comment and after
 * that its log flags, and what is left is the source. That order matters, since the flags are
 * looked for at the very end of the text.
 */
#include "core/modules/firewall/ufw_numbered.hpp"

#include <re2/re2.h>

#include "core/modules/firewall/text_parts.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

std::vector<NumberedRule> parse_ufw_numbered(std::string_view text) {
  // The destination may hold spaces, so it is matched lazily up to the first action word in
  // capitals. "[ 1] 22/tcp ALLOW IN Anywhere # office" gives 1, 22/tcp, ALLOW, IN and "Anywhere #
  // office".
  static const RE2 line_pattern(
      R"(^\[\s*(\d+)\]\s+(.*?)\s+(ALLOW|DENY|REJECT|LIMIT)(?:[ \t]+(IN|OUT|FWD))?(?:\s+(.*))?$)");
  static const RE2 comment_pattern(R"(\s+#\s?)");
  // "out" is matched so that it leaves the source text; it sets no log value.
  static const RE2 log_pattern(
      R"(\s*\(((?:log-all|log|out)(?:,\s*(?:log-all|log|out))*)\)\s*$)");
  std::vector<NumberedRule> rules;
  for (std::string_view raw : split_at(text, '\n')) {
    const std::string_view line = text::trim_unicode(raw);
    if (line.empty() || !line.starts_with('[')) continue;
    re2::StringPiece groups[6];
    if (!line_pattern.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                            RE2::UNANCHORED, groups, 6))
      continue;
    auto number = parse_unsigned(std::string_view(groups[1].data(), groups[1].size()), 0xFFFFFFFFULL);
    if (!number) continue;
    NumberedRule rule;
    rule.number = static_cast<std::uint32_t>(*number);
    const std::string_view act(groups[3].data(), groups[3].size());
    rule.action = act == "ALLOW"  ? RuleAction::allow
                  : act == "DENY" ? RuleAction::deny
                  : act == "REJECT" ? RuleAction::reject
                                    : RuleAction::limit;
    // An unmatched group has null data; a line without a direction word then counts as incoming.
    const std::string_view dir = groups[4].data() ? std::string_view(groups[4].data(), groups[4].size())
                                                  : std::string_view();
    rule.direction = dir == "OUT" ? RuleDirection::out
                     : dir == "FWD" ? RuleDirection::fwd
                                    : RuleDirection::in;
    std::string_view rest =
        groups[5].data() ? std::string_view(groups[5].data(), groups[5].size()) : std::string_view();
    re2::StringPiece comment_match;
    if (comment_pattern.Match(re2::StringPiece(rest.data(), rest.size()), 0, rest.size(),
                              RE2::UNANCHORED, &comment_match, 1)) {
      // The first match starts the comment, so later "#" characters stay inside it.
      const size_t at = static_cast<size_t>(comment_match.data() - rest.data());
      rule.comment = std::string(text::trim_unicode(rest.substr(at + comment_match.size())));
      rest = rest.substr(0, at);
    } else if (rest.starts_with("# ")) {
      rule.comment = std::string(rest.substr(2));
      rest = {};
    }
    re2::StringPiece log_groups[2];
    if (log_pattern.Match(re2::StringPiece(rest.data(), rest.size()), 0, rest.size(),
                          RE2::UNANCHORED, log_groups, 2)) {
      const std::string_view flags(log_groups[1].data(), log_groups[1].size());
      // Tested first because "log-all" also contains "log".
      if (flags.find("log-all") != std::string_view::npos)
        rule.log = "log-all";
      else if (flags.find("log") != std::string_view::npos)
        rule.log = "log";
      rest = rest.substr(0, static_cast<size_t>(log_groups[0].data() - rest.data()));
    }
    rule.to = std::string(text::trim_unicode(std::string_view(groups[2].data(), groups[2].size())));
    rule.from = std::string(text::trim_unicode(rest));
    rules.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace quarn::firewall
