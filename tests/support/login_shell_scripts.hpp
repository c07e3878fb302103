#pragma once
// Scripts that hold every character a login shell could read for its own (quotes, backslashes,
// line breaks, `!`, `$`, `%`, braces, globs, a here-document, a large text), with what sh prints for
// each: a script that reaches sh byte for byte prints exactly that under every login shell.
#include <string>
#include <vector>

namespace quarn::test {

struct ShellScript {
  const char* what;
  std::string script;
  std::string printed;
};

inline std::vector<ShellScript> login_shell_scripts() {
  const std::string big(100 * 1024, 'q');
  return {
      {"nested quotes", "printf '%s\\n' 'it'\\''s' \"a'b\"", "it's\na'b\n"},
      {"backslashes", "printf '%s|' 'a\\b' 'c\\\\d' '\\n' '\\'; printf '\\n'", "a\\b|c\\\\d|\\n|\\|\n"},
      {"line breaks", "printf 'one\\n'\n\nprintf 'two\\n'\n", "one\ntwo\n"},
      {"history and variables", "x='!$HOME!!'; y=\"$x\"; printf '%s %s\\n' \"$y\" '!1'", "!$HOME!! !1\n"},
      {"percent and braces", "printf '%s\\n' '%d %%' '{a,b}' '~' '*'", "%d %%\n{a,b}\n~\n*\n"},
      {"here-document", "cat <<'E'\n$x `y` \\\nE\n", "$x `y` \\\n"},
      {"large", "x='" + big + "'; printf '%s\\n' \"${#x}\"", "102400\n"},
  };
}

}  // namespace quarn::test
