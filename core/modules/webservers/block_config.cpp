/*
 * Turns configuration text into a tree of directives in two passes, and searches that tree. The
 * tokenizer deals with quotes, comments and the differences between the two syntaxes, so the tree
 * builder can treat a newline and ";" alike. Malformed text is not reported: blocks left open are
 * closed at the end. The search functions return pointers into the tree they are given, so it must
 * stay alive and unchanged while they are in use.
 */
#include "core/modules/webservers/block_config.hpp"

namespace quarn::webservers {

namespace {

// A token is a word, or one of the structure texts "\n", ";", "{", "}". A quoted structure
// character is a one-character word that acts as structure all the same.
std::vector<std::string> tokens_of(std::string_view text, BlockSyntax syntax) {
  const bool lines = syntax == BlockSyntax::line;
  std::vector<std::string> tokens;
  std::string word;
  char quote = 0;
  bool escaped = false;
  bool comment = false;
  int variables = 0;
  // An empty word is dropped, so `""` adds no token. Quotes do not end a word: `a"b c"` is the
  // single word "ab c".
  auto end_word = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comment) {
      if (c == '\n') {
        comment = false;
        if (lines) tokens.emplace_back("\n");
      }
      continue;
    }
    if (quote) {
      if (escaped) {
        word += c;
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    switch (c) {
      case '\t': case '\r': case ' ':
        end_word();
        break;
      case '\n':
        end_word();
        if (lines) tokens.emplace_back("\n");
        break;
      case '\'': case '"':
        quote = c;
        break;
      case '#':
        // Inside a word the character is ordinary text: "a#b" stays one word.
        if (word.empty()) comment = true;
        else word += c;
        break;
      case ';':
        if (lines) {
          word += c;
        } else {
          end_word();
          tokens.emplace_back(";");
        }
        break;
      case '{':
        if (!lines) {
          // In "${host}" the brace belongs to a variable. `variables` counts those still open, so
          // that the matching "}" goes back into the word instead of closing a block.
          if (!word.empty() && word.back() == '$') {
            word += c;
            ++variables;
          } else {
            end_word();
            tokens.emplace_back("{");
          }
        } else if (i + 1 == text.size() || text[i + 1] == '\t' || text[i + 1] == '\n' ||
                   text[i + 1] == '\r' || text[i + 1] == ' ') {
          // Only a brace followed by a blank or the end of the text opens a block in line mode.
          // "a{2}" stays one word: its "{" comes before a digit, and its "}" finds a word already
          // begun.
          end_word();
          tokens.emplace_back("{");
        } else {
          word += c;
        }
        break;
      case '}':
        if (!lines) {
          if (variables > 0) {
            word += c;
            --variables;
          } else {
            end_word();
            tokens.emplace_back("}");
          }
        } else if (word.empty()) {
          tokens.emplace_back("}");
        } else {
          word += c;
        }
        break;
      default:
        word += c;
    }
  }
  end_word();
  return tokens;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void collect_deep(const ConfigDirective& directive, std::string_view name,
                  std::vector<const ConfigDirective*>& out) {
  // A child without words cannot match, yet its own children are still searched.
  for (const auto& child : directive.children) {
    if (!child.words.empty() && same_name(child.words[0], name)) out.push_back(&child);
    collect_deep(child, name, out);
  }
}

}  // namespace

std::vector<ConfigDirective> parse_block_config(std::string_view text, BlockSyntax syntax) {
  // `stack[0]` is a nameless root that is never closed; the last element is the innermost open
  // block.
  std::vector<ConfigDirective> stack(1);
  std::vector<std::string> pending;
  auto flush = [&] {
    if (!pending.empty()) stack.back().children.push_back({std::move(pending), {}});
    pending.clear();
  };
  auto close = [&] {
    ConfigDirective block = std::move(stack.back());
    stack.pop_back();
    stack.back().children.push_back(std::move(block));
  };
  for (auto& token : tokens_of(text, syntax)) {
    if (token == "\n" || token == ";") {
      flush();
    } else if (token == "{") {
      ConfigDirective block;
      // The words waiting before the brace name the block: "server { listen 80; }" gives "server"
      // with one child, "listen" "80".
      block.words = std::move(pending);
      pending.clear();
      stack.push_back(std::move(block));
    } else if (token == "}") {
      // The last directive of a block needs no separator of its own; it must be stored before the
      // block closes, or it would land in the parent.
      flush();
      // A stray "}" at the top level is skipped, which keeps the root on the stack.
      if (stack.size() > 1) close();
    } else {
      pending.push_back(std::move(token));
    }
  }
  flush();
  while (stack.size() > 1) close();
  return std::move(stack[0].children);
}

std::vector<const ConfigDirective*> find_directives(const std::vector<ConfigDirective>& list,
                                                    std::string_view name) {
  std::vector<const ConfigDirective*> out;
  for (const auto& directive : list)
    if (!directive.words.empty() && same_name(directive.words[0], name)) out.push_back(&directive);
  return out;
}

std::vector<const ConfigDirective*> find_directives_deep(const ConfigDirective& directive,
                                                         std::string_view name) {
  std::vector<const ConfigDirective*> out;
  collect_deep(directive, name, out);
  return out;
}

}  // namespace quarn::webservers
