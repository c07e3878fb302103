// The readers of rules and changes sent by the front end, on any JSON: none may crash, and every
// rule they accept can be validated, written as a command and described.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/strict_reader.hpp"
#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/rule_text.hpp"
#include "core/modules/firewall/ufw_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::firewall;
  auto document = quarn::json::read_document(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  auto use = [](const FirewallRule& rule) {
    const auto problem = validate_rule(rule);
    const std::string command = ufw_rule_command(rule, "prepend", {"comment", rule.comment});
    // A rule that passes validation never puts a bare shell character on the command line.
    if (!problem && command.find_first_of("\n;&|`") != std::string::npos &&
        command.find('\'') == std::string::npos)
      std::abort();
    (void)describe_rule(rule);
    (void)rule_to_json(rule).dump();
  };
  if (auto rule = rule_from_json(*document)) use(*rule);
  if (auto rules = rules_from_json(*document))
    for (const auto& rule : *rules) use(rule);
  if (auto op = op_from_json(*document)) {
    if (auto* add = std::get_if<op::AddRules>(&*op))
      for (const auto& rule : add->rules) use(rule);
  }
  (void)firewalld_item_from_json(*document);
  return 0;
}
