#include "core/modules/files/text_file.hpp"

#include <vector>

#include "core/modules/files/listing.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/record.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::files {

using text::shell_single_quote;

json::Document to_json(const FileContent& c) {
  json::Document j = json::Document::object();
  j["text"] = c.text ? json::Document(*c.text) : json::Document(nullptr);
  j["size"] = c.size;
  j["mtime"] = c.mtime;
  j["binary"] = c.binary;
  j["tooLarge"] = c.too_large;
  return j;
}

std::string file_stat_script(std::string_view path) {
  return text::fill(
      R"sh(p={}; if [ ! -f "$p" ]; then if [ -e "$p" ]; then echo 'Not a regular file.' >&2; else printf '%s\n' "Cannot open $p: it does not exist or permission is denied" >&2; fi; exit 3; fi; wc -c < "$p" && stat -c %Y "$p")sh",
      shell_single_quote(path));
}

std::optional<FileStat> parse_file_stat(std::string_view output) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = output.find('\n', start);
    pieces.push_back(text::trim_unicode(
        output.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  auto size = parse_decimal_i64(pieces[0]);
  // The modification time is the save's token: a stat without one is not read.
  if (!size || !parse_decimal_i64(pieces[1])) return std::nullopt;
  return FileStat{*size, std::string(pieces[1])};
}

std::expected<std::string, std::string> parse_saved(std::string_view output, uint64_t byte_count) {
  const text::Records saved = text::read_records(output, "QUARN_SAVED", "pp");
  const std::string unread = "The file may not have been saved: the server did not give its size and time after the write.";
  if (saved.rows.size() != 1 || saved.refused) return std::unexpected(unread);
  const auto size = parse_decimal_i64(saved.rows[0][0]);
  const auto& mtime = saved.rows[0][1];
  if (!size || !parse_decimal_i64(mtime)) return std::unexpected(unread);
  if (static_cast<uint64_t>(*size) != byte_count)
    return std::unexpected(text::fill("The file may not have been saved: it holds {} bytes after the write, not the {} that were sent.",
                                      *size, byte_count));
  return mtime;
}

std::string file_read_script(std::string_view path) {
  return text::fill("head -c {} -- {}", kMaxEditableBytes, shell_single_quote(path));
}

// The file is written in place from the checked copy, not renamed over: Files edits any file the
// login may write, and a new inode would lose its hard links, ACLs and labels, fail on a
// bind-mounted file and, for a login that is not root, hand a file of someone else to the login.
std::string file_write_script(std::string_view path, std::string_view mtime, uint64_t byte_count) {
  return text::fill(
      R"sh(p={}; {}qn_take "$p" {} || exit 1; if [ -e "$p" ] && [ "$(stat -c %Y "$p")" != {} ]; then echo 'The file changed on the server since you opened it.' >&2; exit 9; fi; qn_copy "$qn_wt" "$p" || exit 1; printf 'QUARN_SAVED|%s|%s\n' "$(wc -c < "$p" | tr -d ' ')" "$(stat -c %Y "$p")")sh",
      shell_single_quote(path), ssh::whole_write_functions(), byte_count, shell_single_quote(mtime));
}

FileContent file_content(ssh::ExecOutput output, const FileStat& stat) {
  FileContent content;
  content.size = stat.size;
  content.mtime = stat.mtime;
  if (!output.stdout_utf8 || output.stdout_text.find('\0') != std::string::npos)
    content.binary = true;
  else
    content.text = std::move(output.stdout_text);
  return content;
}

}  // namespace quarn::files
