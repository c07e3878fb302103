#pragma once
// A small reader of brace-block configuration: nginx's syntax (block mode, ";" ends a
// directive) and OpenLiteSpeed's (line mode, a line ends a directive). Any text gives a tree.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::webservers {

enum class BlockSyntax { block, line };

struct ConfigDirective {
  std::vector<std::string> words;  // name and arguments, quotes removed; may be empty
  std::vector<ConfigDirective> children;
};

std::vector<ConfigDirective> parse_block_config(std::string_view text, BlockSyntax syntax);

// The members whose first word is `name` (ASCII letters compared without case), in order.
std::vector<const ConfigDirective*> find_directives(const std::vector<ConfigDirective>& list,
                                                    std::string_view name);
// Every directive below `directive` named `name`, depth first, a directive before its children.
std::vector<const ConfigDirective*> find_directives_deep(const ConfigDirective& directive,
                                                         std::string_view name);

}  // namespace quarn::webservers
