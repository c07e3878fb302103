/*
 * Covers the two halves of reading a file over a shell: the cat command and the judgement of its
 * output, which yields either the text or an error message. Accepted text comes back byte for
 * byte, trailing newlines included.
 */
#include "core/modules/webservers/file_read.hpp"

#include <gtest/gtest.h>

namespace quarn::webservers {
namespace {

TEST(WebFileRead, CommandAndAnswers) {
  EXPECT_EQ(cat_file_command("/etc/nginx/sites-available/it's"), "cat -- '/etc/nginx/sites-available/it'\\''s'");
  // After -- cat takes no more options, so a name that begins with a dash is still a file.
  EXPECT_EQ(cat_file_command("-x"), "cat -- '-x'");
  struct Case {
    ssh::ExecOutput output;
    std::expected<std::string, std::string> answer;
  };
  const std::string path = "/etc/nginx/nginx.conf";
  const std::string latin = path + " is not UTF-8 text, so it cannot be edited here.";
  // The fourth field, when false, says that stdout was not valid UTF-8; it alone separates the two
  // U+FFFD rows. The NUL row needs the explicit length 3, or the string would end after "a". On
  // failure partial output is dropped and stderr is the answer, without its final newline.
  const std::vector<Case> cases = {
      {{"server {}\n\n\n", "", 0}, "server {}\n\n\n"},
      {{"no newline", "", 0}, "no newline"},
      {{"", "", 0}, ""},
      {{"caf\xC3\xA9 \xE2\x82\xAC\n", "", 0}, "caf\xC3\xA9 \xE2\x82\xAC\n"},
      // U+FFFD written in the file is text; bytes that were not UTF-8 arrive as U+FFFD too.
      {{"caf\xEF\xBF\xBD\n", "", 0}, "caf\xEF\xBF\xBD\n"},
      {{"caf\xEF\xBF\xBD\n", "", 0, false}, std::unexpected(latin)},
      {{std::string("a\0b", 3), "", 0}, std::unexpected(latin)},
      {{"", "cat: /etc/x: No such file or directory\n", 1}, std::unexpected("cat: /etc/x: No such file or directory")},
      {{"partial", "Timed out after 30s", -1}, std::unexpected("Timed out after 30s")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file_answer(path, c.output), c.answer) << c.output.stdout_text;
}

}  // namespace
}  // namespace quarn::webservers
