/*
 * Lists a remote folder by building a shell script and parsing what it prints. listing_script
 * fills in the path; parse_listing reads the first NUL-ended piece of the output, "G" or "B", and
 * hands the pieces to the parser for that format. Script and parsers must agree on the number and
 * order of fields, so they can only be changed together. Both parsers copy text into the entries,
 * so the result does not depend on the output buffer.
 */
#include "core/modules/files/listing.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/writer.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::files {

namespace {

// Tries `find -printf` on / to see whether it is supported. If so, it prints ten NUL-ended fields
// per item; if not, stat prints fields ended by "/", a character no file name can hold, and a
// second find prints name, target and state for each link. The last two `{}` belong to find's own
// -exec and must reach the server unchanged.
constexpr std::string_view kScript =
    R"sh(d={}; if [ ! -d "$d" ]; then if [ -e "$d" ]; then printf '%s\n' "Not a folder: $d" >&2; else printf '%s\n' "Cannot open $d: it does not exist or permission is denied" >&2; fi; exit 2; fi; if find / -maxdepth 0 -printf '' 2>/dev/null; then printf 'G\0'; find {} -mindepth 1 -maxdepth 1 -printf '%y\0%Y\0%s\0%T@\0%m\0%M\0%u\0%g\0%f\0%l\0'; else printf 'B\0'; cd -- "$d" || exit 2; find . -mindepth 1 -maxdepth 1 -exec stat -c '%s/%Y/%a/%A/%U/%G/%F/%n/' {} + || exit 1; printf '\0'; find . -mindepth 1 -maxdepth 1 -type l -exec sh -c 'for f; do printf "%s\0%s\0" "$f" "$(readlink -- "$f")"; if [ -d "$f" ]; then printf "d\0"; elif [ -e "$f" ]; then printf "f\0"; else printf "x\0"; fi; done' sh {} +; fi)sh";

constexpr std::string_view kUnreadable = "The server returned a listing Quarn could not read.";

// Keeps empty pieces and always returns at least one, so text that ends in the separator gives a
// last empty piece. The views point into the given text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

double parse_double(std::string_view text) {
  // from_chars reads "." whatever the locale; a value that is not finite is written as null later.
  if (text.empty()) return 0;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole piece must be a number: "12x" gives 0, as does a value out of range.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// Takes both find's type letter and the first character of a mode string such as "-rw-r--r--",
// which is why "f" and "-" both mean a file.
FileKind kind_from_letter(std::string_view piece) {
  if (piece.size() != 1) return FileKind::other;
  switch (piece[0]) {
    case 'f':
    case '-':
      return FileKind::file;
    case 'd':
      return FileKind::dir;
    case 'l':
      return FileKind::link;
    default:
      return FileKind::other;
  }
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<FileEntry> parse_gnu(const std::vector<std::string_view>& pieces) {
  std::vector<FileEntry> entries;
  // Starts after the marker and takes only full groups of ten. One item gives 12 pieces: the
  // marker, ten fields and the empty piece after the last NUL, which the bound leaves out.
  for (size_t i = 1; i + 10 <= pieces.size(); i += 10) {
    const auto* g = &pieces[i];
    if (g[8].empty()) continue;
    FileEntry e;
    e.name = std::string(g[8]);
    e.kind = kind_from_letter(g[0]);
    e.size = parse_decimal_i64(g[2]).value_or(0);
    e.mtime = parse_double(g[3]);
    e.octal = std::string(g[4]);
    e.perms = std::string(g[5]);
    e.user = std::string(g[6]);
    e.group = std::string(g[7]);
    if (e.kind == FileKind::link) {
      e.link_target = std::string(g[9]);
      e.target_is_dir = g[1] == "d";
      // `%Y` gives the type of a link's target, or L for a loop, N for a missing target and ? for
      // another error.
      e.target_broken = g[1] == "L" || g[1] == "N" || g[1] == "?";
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<FileEntry> parse_fallback(const std::vector<std::string_view>& pieces) {
  std::vector<FileEntry> entries;
  if (pieces.size() < 2) return entries;
  const auto stat_pieces = split(pieces[1], '/');
  // The name is printed as "./name", so its own slash adds a piece: seven fields, then "." at 7
  // and the name at 8, nine in all. An empty folder leaves nothing here and so gives no entries.
  for (size_t i = 0; i + 9 <= stat_pieces.size(); i += 9) {
    const auto* g = &stat_pieces[i];
    if (g[8].empty()) continue;
    FileEntry e;
    e.name = std::string(g[8]);
    e.kind = g[3].empty() ? FileKind::other : kind_from_letter(g[3].substr(0, 1));
    // stat ends each record with a newline, which lands in front of the next record's size and has
    // to be trimmed.
    e.size = parse_decimal_i64(trim_ascii(g[0])).value_or(0);
    e.mtime = parse_double(g[1]);
    e.octal = std::string(g[2]);
    e.perms = std::string(g[3]);
    e.user = std::string(g[4]);
    e.group = std::string(g[5]);
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return entries;
  // Links come in groups of three from a separate find run, so they are matched to entries by
  // name, not by position. The "./" is removed because the split above already took it off the
  // entry names.
  for (size_t i = 2; i + 3 <= pieces.size(); i += 3) {
    std::string_view name = pieces[i];
    if (name.starts_with("./")) name.remove_prefix(2);
    for (auto& e : entries) {
      if (e.name != name) continue;
      e.link_target = std::string(pieces[i + 1]);
      e.target_is_dir = pieces[i + 2] == "d";
      e.target_broken = pieces[i + 2] == "x";
      break;
    }
  }
  return entries;
}

}  // namespace

std::string_view file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::file:
      return "file";
    case FileKind::dir:
      return "dir";
    case FileKind::link:
      return "link";
    case FileKind::other:
      break;
  }
  return "other";
}

json::Document to_json(const FileEntry& e) {
  json::Document j = json::Document::object();
  j["name"] = e.name;
  j["kind"] = file_kind_text(e.kind);
  j["targetIsDir"] = e.target_is_dir;
  j["targetBroken"] = e.target_broken;
  j["size"] = e.size;
  j["mtime"] = std::isfinite(e.mtime) ? json::Document(e.mtime) : json::Document(nullptr);
  j["octal"] = e.octal;
  j["perms"] = e.perms;
  j["user"] = e.user;
  j["group"] = e.group;
  j["linkTarget"] = e.link_target ? json::Document(*e.link_target) : json::Document(nullptr);
  return j;
}

// The slash matters when path is a link to a folder: find does not enter a link given as its
// starting point, but "/srv/www/" resolves to the folder itself. The path as given is used for the
// tests and messages.
std::string listing_script(std::string_view path) {
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return text::fill(kScript, text::shell_single_quote(path), text::shell_single_quote(dir));
}

std::expected<std::vector<FileEntry>, std::string> parse_listing(std::string_view output) {
  if (output.empty()) return std::unexpected(std::string(kUnreadable));
  const auto pieces = split(output, '\0');
  if (pieces[0] == "G") return parse_gnu(pieces);
  if (pieces[0] == "B") return parse_fallback(pieces);
  return std::unexpected(std::string(kUnreadable));
}

// Accepts one optional sign and then digits only, so "+5" gives 5, while "-", "+-5" and " 5" give
// nothing. The plus is dropped because from_chars does not accept it. A number too large for 64
// bits also gives nothing, which the parsers above turn into size 0.
std::optional<int64_t> parse_decimal_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace quarn::files
