/*
 * Turns a JSON request for one file operation into a shell script for the server.
 * file_op_from_json picks the operation by its "op" tag and fills the matching struct;
 * plan_file_op then passes it through check_file_op and hands it to the script builder of its
 * type, returning the script with a time span. The builders validate nothing themselves, so the
 * check has to come first. They put paths and names in as quoted words, and those that make a new
 * item share one shell guard that stops when the target name is taken.
 */
#include "core/modules/files/file_ops.hpp"

#include <unicode/unistr.h>

#include "core/json/fields.hpp"
#include "core/text/fill.hpp"
#include "core/text/host_user.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::files {

using text::shell_single_quote;

namespace {

// Relies on the shell variables t (target path) and n (name for the message) being set before it.
// The -L test is needed beside -e because -e follows links: a symbolic link whose target is
// missing would otherwise count as a free name. The text ends in "; " so that the next command can
// follow directly.
constexpr std::string_view kGuard =
    R"sh(if [ -e "$t" ] || [ -L "$t" ]; then printf '%s\n' "An item named $n already exists here." >&2; exit 1; fi; )sh";

// The head must assign t and n, and the tail runs only when the guard has not exited. The result
// is still a template: the head's placeholders are filled before the tail's, so arguments follow
// that order.
std::string guarded(std::string_view head, std::string_view tail) {
  return std::string(head) + std::string(kGuard) + std::string(tail);
}

// The caller has already registered op's fields with the reader, so read writes straight into op,
// and only then is op moved into the variant. On an error op may be partly filled and is dropped.
template <class T>
std::expected<FileOp, std::string> read_as(const json::Document& value, json::RecordReader& reader,
                                           T& op) {
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return FileOp(std::move(op));
}

}  // namespace

// Found by the record reader through argument-dependent lookup.
json::Status decode(const json::Document& value, ArchiveFormat& out) {
  static constexpr std::string_view texts[] = {".tar.gz", ".zip"};
  auto index = json::decode_variant(value, texts, "ArchiveFormat");
  if (!index) return std::unexpected(index.error());
  // The index is a position in texts: 0 is ".tar.gz" and 1 is ".zip". Reordering the list would
  // swap the formats.
  out = *index == 0 ? ArchiveFormat::tar_gz : ArchiveFormat::zip;
  return {};
}

// Fails with the reader's message when the value is not an object, the tag is absent, not a string
// or unknown, or a field cannot be read. Whether the values make sense is left to check_file_op.
std::expected<FileOp, std::string> file_op_from_json(const json::Document& value) {
  if (!value.is_object())
    return std::unexpected(json::invalid_type(value, "internally tagged enum FileOp"));
  auto tag = value.find("op");
  if (tag == value.end()) return std::unexpected(json::missing_field("op"));
  static constexpr std::string_view names[] = {"newFile",  "newFolder", "rename", "duplicate",
                                               "move",     "delete",    "chmod",  "chown",
                                               "compress", "extract"};
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "a variant name"));
  const auto& name = tag->get_ref<const std::string&>();
  // The list's size stands for "not found", since valid positions run from 0 to 9.
  size_t which = std::size(names);
  for (size_t i = 0; i < std::size(names); ++i)
    if (names[i] == name) which = i;
  if (which == std::size(names)) return std::unexpected(json::unknown_variant(name, names));

  json::RecordReader reader("struct variant FileOp");
  // The case numbers are positions in names: "rename" is at 2 and so builds a Rename. Only 9,
  // "extract", reaches the default, so a name added to the list needs a case of its own or it
  // would be read as an Extract.
  switch (which) {
    case 0: {
      NewFile op;
      reader.required("dir", op.dir).required("name", op.name);
      return read_as(value, reader, op);
    }
    case 1: {
      NewFolder op;
      reader.required("dir", op.dir).required("name", op.name);
      return read_as(value, reader, op);
    }
    case 2: {
      Rename op;
      reader.required("dir", op.dir).required("from", op.from).required("to", op.to);
      return read_as(value, reader, op);
    }
    case 3: {
      Duplicate op;
      reader.required("dir", op.dir).required("from", op.from).required("to", op.to);
      return read_as(value, reader, op);
    }
    case 4: {
      Move op;
      reader.required("dir", op.dir).required("names", op.names).required("toDir", op.to_dir);
      return read_as(value, reader, op);
    }
    case 5: {
      Delete op;
      reader.required("paths", op.paths);
      return read_as(value, reader, op);
    }
    case 6: {
      Chmod op;
      reader.required("paths", op.paths)
          .required("octal", op.octal)
          .required("recursive", op.recursive);
      return read_as(value, reader, op);
    }
    case 7: {
      Chown op;
      reader.required("paths", op.paths)
          .required("user", op.user)
          .required("group", op.group)
          .required("recursive", op.recursive);
      return read_as(value, reader, op);
    }
    case 8: {
      Compress op;
      reader.required("dir", op.dir)
          .required("names", op.names)
          .required("archiveName", op.archive_name)
          .required("format", op.format);
      return read_as(value, reader, op);
    }
    default: {
      Extract op;
      reader.required("dir", op.dir).required("archiveName", op.archive_name);
      return read_as(value, reader, op);
    }
  }
}

// Avoids a double slash when the folder already ends in one: "/" and "etc" give "/etc", "/srv" and
// "a" give "/srv/a". An empty dir gives "/a".
std::string join_remote_path(std::string_view dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

// Returns the message to show, or nothing when the name can stand as a single path component. "."
// and ".." are refused because they name existing folders, and a slash because it would place the
// item in another folder.
std::optional<std::string> validate_item_name(std::string_view name) {
  if (name.empty()) return "Enter a name.";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" is not a valid name.";
  if (name.find('/') != std::string_view::npos) return "A name cannot contain \"/\".";
  if (name.find('\0') != std::string_view::npos) return "A name cannot contain a NUL character.";
  return std::nullopt;
}

// Searches for the three UTF-8 bytes of U+FFFD. A path holding that character no longer carries
// the bytes the server knows the item by, so a script built from it would address a different
// name.
std::optional<std::string> refuse_replaced_name(std::string_view path) {
  if (path.find("\xEF\xBF\xBD") == std::string_view::npos) return std::nullopt;
  // Only the head of a long path is quoted: the answer goes back to the page whole.
  std::string quoted = "\u201c" + std::string(path) + "\u201d";
  if (path.size() > json::quoted_head_bytes) {
    // Steps back over continuation bytes (10xxxxxx) so that the cut never splits a character. If a
    // three-byte character starts one byte before the limit, the byte at the limit is a
    // continuation byte, and the cut moves back one to leave that character out whole.
    size_t end = json::quoted_head_bytes;
    while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
    quoted = "\u201c" + std::string(path.substr(0, end)) + "\u2026\u201d (" +
             std::to_string(path.size()) + " bytes)";
  }
  return quoted + " holds a name that is not valid UTF-8 on the server (shown with \uFFFD), so "
         "Quarn cannot name it there. Rename it in a terminal first.";
}

// Goes by the name's ending alone, never the content, and ignores case: "Backup.TAR.GZ" is tgz. An
// empty result means the ending is not one that extract_script has a command for.
std::optional<ArchiveKind> archive_kind(std::string_view archive_name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(archive_name.data(), static_cast<int32_t>(archive_name.size())))
      .toLower()
      .toUTF8String(lower);
  const std::string_view n = lower;
  if (n.ends_with(".tar.gz") || n.ends_with(".tgz")) return ArchiveKind::tgz;
  if (n.ends_with(".tar.bz2") || n.ends_with(".tbz2")) return ArchiveKind::tbz;
  if (n.ends_with(".tar.xz") || n.ends_with(".txz")) return ArchiveKind::txz;
  if (n.ends_with(".tar")) return ArchiveKind::tar;
  if (n.ends_with(".zip")) return ArchiveKind::zip;
  return std::nullopt;
}

// For "/srv" and "a.txt" this sets t='/srv/a.txt' and n='a.txt', runs the guard, then creates an
// empty file by redirection. Without the guard the redirection would truncate an existing file.
std::string new_file_script(std::string_view dir, std::string_view name) {
  return text::fill(guarded("t={}; n={}; ", R"sh(: > "$t")sh"),
                   shell_single_quote(join_remote_path(dir, name)), shell_single_quote(name));
}

// Without -p, mkdir fails when the parent folder is missing instead of creating it.
std::string new_folder_script(std::string_view dir, std::string_view name) {
  return text::fill(guarded("t={}; n={}; ", R"sh(mkdir -- "$t")sh"),
                   shell_single_quote(join_remote_path(dir, name)), shell_single_quote(name));
}

// The guard matters here because mv would replace an existing file, or move the source inside an
// existing folder, instead of failing.
std::string rename_script(std::string_view dir, std::string_view from, std::string_view to) {
  return text::fill(guarded("s={}; t={}; n={}; ", R"sh(mv -- "$s" "$t")sh"),
                   shell_single_quote(join_remote_path(dir, from)),
                   shell_single_quote(join_remote_path(dir, to)), shell_single_quote(to));
}

// With -a, cp takes folders whole, copies links as links and keeps modes and times. An existing
// folder as target would receive the copy inside it, which the guard prevents.
std::string duplicate_script(std::string_view dir, std::string_view from, std::string_view to) {
  return text::fill(guarded("s={}; t={}; n={}; ", R"sh(cp -a -- "$s" "$t")sh"),
                   shell_single_quote(join_remote_path(dir, from)),
                   shell_single_quote(join_remote_path(dir, to)), shell_single_quote(to));
}

// Every name is checked against the destination before the single mv at the end, so one conflict
// stops the script while nothing has been moved yet. t and n are set anew for each name; d stays
// set for the messages and the mv.
std::string move_script(std::string_view dir, const std::vector<std::string>& names,
                        std::string_view to_dir) {
  std::string script = text::fill(
      R"sh(d={}; if [ ! -d "$d" ]; then printf '%s\n' "Destination folder does not exist: $d" >&2; exit 1; fi; )sh",
      shell_single_quote(to_dir));
  std::vector<std::string> sources;
  for (const auto& name : names) {
    script += text::fill(
        R"sh(t={}; n={}; if [ -e "$t" ] || [ -L "$t" ]; then printf '%s\n' "$n already exists in $d" >&2; exit 1; fi; )sh",
        shell_single_quote(join_remote_path(to_dir, name)), shell_single_quote(name));
    sources.push_back(join_remote_path(dir, name));
  }
  // The slash after "$d" makes mv treat the target as a folder, even with a single source.
  script += "mv -- " + text::shell_quote_words(sources) + " \"$d\"/";
  return script;
}

// Carries on past a failed path and reports the failure through rc at the end, so a status of 1
// can mean that some paths were deleted. The existence test is needed because rm -f is silent
// about a missing item, and -L lets links with a missing target be deleted too.
std::string delete_script(const std::vector<std::string>& paths) {
  return text::fill(
      R"sh(rc=0; for p in {}; do if [ -e "$p" ] || [ -L "$p" ]; then rm -rf -- "$p" || rc=1; else printf '%s\n' "$p was not found, so nothing was deleted there." >&2; rc=1; fi; done; exit $rc)sh",
      text::shell_quote_words(paths));
}

// Links are skipped because chmod on a link would change the item it points to; a skipped link
// still makes the exit status 1. octal goes into the command unquoted and must already have passed
// check_file_op: "644" with recursive gives chmod -R 644 -- "$p".
std::string chmod_script(const std::vector<std::string>& paths, std::string_view octal,
                         bool recursive) {
  return text::fill(
      R"sh(rc=0; for p in {}; do if [ -L "$p" ]; then printf '%s\n' "$p is a symbolic link; skipped" >&2; rc=1; else chmod {}{} -- "$p" || rc=1; fi; done; exit $rc)sh",
      text::shell_quote_words(paths), recursive ? "-R " : "", octal);
}

// With -h a link itself changes owner, not its target, so links need no skipping as in
// chmod_script. User and group are quoted together as one word, such as 'www-data:www-data'.
std::string chown_script(const std::vector<std::string>& paths, std::string_view user,
                         std::string_view group, bool recursive) {
  return text::fill("chown -h {}{} -- {}", recursive ? "-R " : "",
                   shell_single_quote(std::string(user) + ":" + std::string(group)),
                   text::shell_quote_words(paths));
}

// Changes into the folder first, so the archive stores paths relative to it. The guard comes
// before the packer because zip would add to an existing archive and tar would overwrite it.
std::string compress_script(std::string_view dir, const std::vector<std::string>& names,
                            std::string_view archive_name, bool zip) {
  std::vector<std::string> items;
  // The "./" prefix keeps a name such as "-r" from being read as an option, which matters for the
  // zip command, since it is given no "--".
  for (const auto& name : names) items.push_back("./" + name);
  // GNU tar reads backslash escapes in the names it is given ("a\\nb" as a line break) unless
  // told not to; BusyBox's tar takes names as they are and knows no such option.
  const std::string_view packer =
      zip ? R"sh(zip -r -q "$t" )sh"
          : R"sh(qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$t" $qu -- )sh";
  // The first two placeholders belong to the guard's head and the third to the cd. $qu stays
  // unquoted in the packer so that, when empty, it vanishes instead of becoming an empty argument.
  return text::fill(guarded("t={}; n={}; ", "cd -- {} || exit 1; "),
                   shell_single_quote(join_remote_path(dir, archive_name)),
                   shell_single_quote(archive_name), shell_single_quote(dir)) +
         std::string(packer) + text::shell_quote_words(items);
}

// There is no guard here: files already in the folder can be replaced by those in the archive, and
// unzip gets -o so that it does not stop to ask. The tar options leave owner and exact modes from
// the archive unapplied, so new files belong to the user who runs the command.
std::string extract_script(std::string_view dir, std::string_view archive_name, ArchiveKind kind) {
  const std::string archive = shell_single_quote(join_remote_path(dir, archive_name));
  const std::string qdir = shell_single_quote(dir);
  constexpr std::string_view tar = "tar --no-same-owner --no-same-permissions";
  std::string command;
  switch (kind) {
    case ArchiveKind::tgz:
      command = text::fill("{} -xzf {} -C {}", tar, archive, qdir);
      break;
    case ArchiveKind::tbz:
      command = text::fill("{} -xjf {} -C {}", tar, archive, qdir);
      break;
    case ArchiveKind::txz:
      command = text::fill("{} -xJf {} -C {}", tar, archive, qdir);
      break;
    case ArchiveKind::tar:
      command = text::fill("{} -xf {} -C {}", tar, archive, qdir);
      break;
    case ArchiveKind::zip:
      command = text::fill("unzip -o -q {} -d {}", archive, qdir);
      break;
  }
  // When the login is root but the folder belongs to someone else, the command runs as the
  // folder's owner, so the extracted files belong to that user. For su the whole command is quoted
  // a second time, because a second shell parses it; the else branch runs it as it is.
  return text::fill(
      R"sh(if [ "$(id -u)" = 0 ] && [ "$(stat -c %u {})" != 0 ]; then su -s /bin/sh "$(stat -c %U {})" -c {}; else {}; fi)sh",
      qdir, qdir, shell_single_quote(command), command);
}

namespace {

// Every path and name that the operation sends to the server.
std::vector<std::string_view> names_sent(const FileOp& op) {
  return std::visit(
      [](const auto& o) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(o)>;
        std::vector<std::string_view> sent;
        if constexpr (std::is_same_v<T, NewFile> || std::is_same_v<T, NewFolder>)
          sent = {o.dir, o.name};
        else if constexpr (std::is_same_v<T, Rename> || std::is_same_v<T, Duplicate>)
          sent = {o.dir, o.from, o.to};
        else if constexpr (std::is_same_v<T, Move>)
          sent = {o.dir, o.to_dir};
        else if constexpr (std::is_same_v<T, Compress>)
          sent = {o.dir, o.archive_name};
        else if constexpr (std::is_same_v<T, Extract>)
          sent = {o.dir, o.archive_name};
        // Chosen by member, not by type: Move and Compress add their names here, and Delete, Chmod
        // and Chown their paths on the next line. A new operation with either member is covered
        // without a change.
        if constexpr (requires { o.names; }) sent.insert(sent.end(), o.names.begin(), o.names.end());
        if constexpr (requires { o.paths; }) sent.insert(sent.end(), o.paths.begin(), o.paths.end());
        return sent;
      },
      op);
}

}  // namespace

// Returns the first refusal, or nothing when the operation may be planned. The
// replacement-character test runs first and covers all operations; the rules below depend on the
// type.
std::optional<std::string> check_file_op(const FileOp& op) {
  for (const auto name : names_sent(op))
    if (auto refused = refuse_replaced_name(name)) return refused;
  return std::visit(
      [](const auto& o) -> std::optional<std::string> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, NewFile> || std::is_same_v<T, NewFolder>) {
          return validate_item_name(o.name);
        } else if constexpr (std::is_same_v<T, Rename> || std::is_same_v<T, Duplicate>) {
          return validate_item_name(o.to);
        } else if constexpr (std::is_same_v<T, Delete>) {
          // Matches a path with nothing but slashes, such as "/" or "//", and the empty path too.
          // One match refuses the whole request, other paths included.
          for (const auto& path : o.paths)
            if (path.find_first_not_of('/') == std::string::npos) return "Refusing to delete /.";
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Chmod>) {
          // "644" and "0755" pass; "64" is too short and "888" has digits outside 0 to 7.
          // chmod_script counts on this, since it inserts the digits without quotes.
          const bool ok = (o.octal.size() == 3 || o.octal.size() == 4) &&
                          o.octal.find_first_not_of("01234567") == std::string::npos;
          if (!ok) return "Enter permissions as 3 or 4 octal digits, e.g. 644.";
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Chown>) {
          if (!text::is_valid_host_or_user(o.user) || !text::is_valid_host_or_user(o.group))
            return "Choose a user and a group.";
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Compress>) {
          return validate_item_name(o.archive_name);
        } else if constexpr (std::is_same_v<T, Extract>) {
          if (!archive_kind(o.archive_name)) return "This is not an archive Quarn can extract.";
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      op);
}

// A refusal from check_file_op comes back as the error, and no script is built.
std::expected<PlannedOp, std::string> plan_file_op(const FileOp& op) {
  if (auto refused = check_file_op(op)) return std::unexpected(*refused);
  using std::chrono::seconds;
  return std::visit(
      [](const auto& o) -> PlannedOp {
        using T = std::decay_t<decltype(o)>;
        // Delete, compress and extract carry 1800 seconds with their script, the others 60. The
        // last branch dereferences archive_kind without a test, which holds because check_file_op
        // has already refused an Extract whose name gives no kind.
        if constexpr (std::is_same_v<T, NewFile>)
          return {new_file_script(o.dir, o.name), seconds(60)};
        else if constexpr (std::is_same_v<T, NewFolder>)
          return {new_folder_script(o.dir, o.name), seconds(60)};
        else if constexpr (std::is_same_v<T, Rename>)
          return {rename_script(o.dir, o.from, o.to), seconds(60)};
        else if constexpr (std::is_same_v<T, Duplicate>)
          return {duplicate_script(o.dir, o.from, o.to), seconds(60)};
        else if constexpr (std::is_same_v<T, Move>)
          return {move_script(o.dir, o.names, o.to_dir), seconds(60)};
        else if constexpr (std::is_same_v<T, Delete>)
          return {delete_script(o.paths), seconds(1800)};
        else if constexpr (std::is_same_v<T, Chmod>)
          return {chmod_script(o.paths, o.octal, o.recursive), seconds(60)};
        else if constexpr (std::is_same_v<T, Chown>)
          return {chown_script(o.paths, o.user, o.group, o.recursive), seconds(60)};
        else if constexpr (std::is_same_v<T, Compress>)
          return {compress_script(o.dir, o.names, o.archive_name, o.format == ArchiveFormat::zip),
                  seconds(1800)};
        else
          return {extract_script(o.dir, o.archive_name, *archive_kind(o.archive_name)),
                  seconds(1800)};
      },
      op);
}

}  // namespace quarn::files
