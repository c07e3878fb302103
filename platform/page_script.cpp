#include "platform/page_script.hpp"

#include "core/json/text.hpp"
#include "core/text/plain_run.hpp"
#include "core/text/utf8.hpp"

namespace quarn::platform {

bool append_script_string(std::string& script, std::string_view text) {
  if (!text::valid_utf8(text)) return false;
  static constexpr char hex[] = "0123456789abcdef";
  script.reserve(script.size() + text.size() + text.size() / 64 + 2);
  script += '\'';
  std::size_t plain_from = 0;
  std::size_t i = 0;
  const std::size_t size = text.size();
  const auto escape = [&](std::string_view escaped, std::size_t next) {
    script.append(text, plain_from, i - plain_from);
    script += escaped;
    plain_from = i = next;
  };
  while (i < size) {
    if (size - i >= 8 && text::plain_quoted_word(text.data() + i, '\'')) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // The two line terminators of scripts that JSON strings may hold as they are. In UTF-8 the
    // bytes E2 80 A8 and E2 80 A9 are only ever those two characters.
    if (c == 0xE2 && size - i >= 3 && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      escape(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", i + 3);
    } else if (c == '\'' || c == '\\') {
      const char escaped[] = {'\\', static_cast<char>(c)};
      escape(std::string_view(escaped, 2), i + 1);
    } else if (c < 0x20) {
      const char escaped[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
      escape(std::string_view(escaped, 4), i + 1);
    } else {
      ++i;
    }
  }
  script.append(text, plain_from, size - plain_from);
  script += '\'';
  return true;
}

std::string page_script(const std::vector<std::string>& messages) {
  std::size_t size = 0;
  for (const auto& message : messages) size += message.size() + message.size() / 64 + 80;
  std::string script;
  script.reserve(size);
  for (const auto& message : messages) {
    // JSON text is a valid script expression. A handler that throws must not stop the messages
    // after it; its error is thrown again on its own, where the page's error reporter sees it.
    script += "try{window.__quarn_dispatch(";
    // The page's engine reads a long JSON text through JSON.parse in well under the time it takes
    // to compile the same text as an object literal (a 100,000-row result: about half a second).
    // The text goes in single quotes, where JSON's own quotes need no escape: the engine then
    // reads the string as it is, where each escape sends it down a slower path.
    if (message.size() < 65536) {
      script += message;
    } else {
      script += "JSON.parse(";
      if (!append_script_string(script, message)) json::append_string(script, message);
      script += ")";
    }
    script += ")}catch(e){setTimeout(()=>{throw e})}\n";
  }
  return script;
}

}  // namespace quarn::platform
