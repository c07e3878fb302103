// The desktop's checks of file operations, the reading of the operation record and the quoting of
// the scripts.
#include <gtest/gtest.h>

#include "core/modules/files/file_ops.hpp"

namespace quarn::files {
namespace {

// Feeds file operations through their stages: JSON text is read into an operation, the operation
// is planned, and script builders turn paths into shell text. The helper below joins the first two
// stages into one string: empty when a plan was made, the planner's message when it refused, and a
// text starting with "unreadable: " when the record itself could not be read, so a reading failure
// can't pass for a planner's refusal. The later tests go to single stages directly. Scripts are
// compared as text and none is run.
std::string refusal(const std::string& op_json) {
  auto op = file_op_from_json(json::Document::parse(op_json));
  if (!op) return "unreadable: " + op.error();
  auto planned = plan_file_op(*op);
  return planned ? std::string() : planned.error();
}

TEST(FileOpChecks, Table) {
  struct Case {
    const char* op;
    std::string message;  // "" when the operation may run
  };
  const auto replaced = [](const std::string& name) {
    return "\u201c" + name +
           "\u201d holds a name that is not valid UTF-8 on the server (shown with \uFFFD), so "
           "Quarn cannot name it there. Rename it in a terminal first.";
  };
  // Only new names are checked for a slash: renaming from "a/b" passes while renaming to "c/d" is
  // refused. One bad entry refuses a whole delete, as the empty path beside "/srv/a" shows, and
  // "///" counts as the root, but an empty list passes. Modes need three or four ASCII digits from
  // 0 to 7, so "64", "64444", "648" and full-width digits all fail. Archive suffixes match in any
  // letter case, and a plain ".gz" or ".bz2" is refused because it is not a tar.
  const Case cases[] = {
      {R"({"op":"newFile","dir":"/srv","name":""})", "Enter a name."},
      {R"({"op":"newFolder","dir":"/srv","name":"."})", "\".\" is not a valid name."},
      {R"({"op":"newFile","dir":"/srv","name":".."})", "\"..\" is not a valid name."},
      {R"({"op":"newFile","dir":"/srv","name":"a/b"})", "A name cannot contain \"/\"."},
      {R"({"op":"newFile","dir":"/srv","name":"a\u0000b"})",
       "A name cannot contain a NUL character."},
      {R"({"op":"newFile","dir":"/srv","name":" -odd $name' "})", ""},
      {R"({"op":"rename","dir":"/srv","from":"a/b","to":"c"})", ""},
      {R"({"op":"rename","dir":"/srv","from":"a","to":"c/d"})", "A name cannot contain \"/\"."},
      {R"({"op":"duplicate","dir":"/srv","from":"a","to":""})", "Enter a name."},
      {R"({"op":"move","dir":"/srv","names":[],"toDir":""})", ""},
      {R"({"op":"delete","paths":["/srv/a",""]})", "Refusing to delete /."},
      {R"({"op":"delete","paths":["///"]})", "Refusing to delete /."},
      {R"({"op":"delete","paths":["/srv/a/"]})", ""},
      {R"({"op":"delete","paths":[]})", ""},
      // A name listed with U+FFFD stands for bytes that are not UTF-8: refused in every field.
      {R"({"op":"delete","paths":["/srv/a\uFFFDb"]})", replaced("/srv/a\uFFFDb")},
      {R"({"op":"rename","dir":"/srv","from":"x\uFFFD","to":"y"})", replaced("x\uFFFD")},
      {R"({"op":"rename","dir":"/srv","from":"x","to":"\uFFFD"})", replaced("\uFFFD")},
      {R"({"op":"move","dir":"/s\uFFFD","names":["a"],"toDir":"/t"})", replaced("/s\uFFFD")},
      {R"({"op":"move","dir":"/s","names":["a","\uFFFD"],"toDir":"/t"})", replaced("\uFFFD")},
      {R"({"op":"chmod","paths":["/\uFFFD"],"octal":"644","recursive":false})", replaced("/\uFFFD")},
      {R"({"op":"extract","dir":"/\uFFFD","archiveName":"a.zip"})", replaced("/\uFFFD")},
      {R"({"op":"chmod","paths":["/a"],"octal":"644","recursive":false})", ""},
      {R"({"op":"chmod","paths":["/a"],"octal":"1777","recursive":true})", ""},
      {R"({"op":"chmod","paths":["/a"],"octal":"64","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chmod","paths":["/a"],"octal":"64444","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chmod","paths":["/a"],"octal":"648","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chmod","paths":["/a"],"octal":"0x7","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chmod","paths":["/a"],"octal":"-644","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chmod","paths":["/a"],"octal":"６４４","recursive":false})",
       "Enter permissions as 3 or 4 octal digits, e.g. 644."},
      {R"({"op":"chown","paths":["/a"],"user":"www-data","group":"","recursive":false})",
       "Choose a user and a group."},
      {R"({"op":"chown","paths":["/a"],"user":"-x","group":"g","recursive":false})",
       "Choose a user and a group."},
      {R"({"op":"chown","paths":["/a"],"user":"a b","group":"g","recursive":false})",
       "Choose a user and a group."},
      {R"({"op":"chown","paths":["/a"],"user":"nobody","group":"nogroup","recursive":true})", ""},
      {R"({"op":"compress","dir":"/srv","names":["a/b"],"archiveName":"x.zip","format":".zip"})",
       ""},
      {R"({"op":"compress","dir":"/srv","names":["a"],"archiveName":"..","format":".tar.gz"})",
       "\"..\" is not a valid name."},
      {R"({"op":"extract","dir":"/srv","archiveName":"A.TAR.GZ"})", ""},
      {R"({"op":"extract","dir":"/srv","archiveName":"a.tbz2"})", ""},
      {R"({"op":"extract","dir":"/srv","archiveName":"a.Txz"})", ""},
      {R"({"op":"extract","dir":"/srv","archiveName":"a.gz"})",
       "This is not an archive Quarn can extract."},
      {R"({"op":"extract","dir":"/srv","archiveName":"a.bz2"})",
       "This is not an archive Quarn can extract."},
      {R"({"op":"extract","dir":"/srv","archiveName":"archive"})",
       "This is not an archive Quarn can extract."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.op), c.message) << c.op;
  // A long name is quoted by its head only, cut between whole characters.
  const std::string long_path = "/srv/" + std::string(34, 'a') + "\xC3\xA9\xC3\xA9" + std::string(1 << 20, 'b') + "\xEF\xBF\xBD";
  // The head kept is 39 bytes, 5 for "/srv/" and 34 letters; a 40th byte would be half of the
  // two-byte character that follows. The replacement character sits at the very end, after a
  // megabyte of text, so the search has to cover the whole name even though the message quotes
  // only its start. The size reported is in bytes, not characters.
  EXPECT_EQ(refuse_replaced_name(long_path).value_or(""),
            "\u201c/srv/" + std::string(34, 'a') + "\u2026\u201d (" + std::to_string(long_path.size()) +
                " bytes) holds a name that is not valid UTF-8 on the server (shown with \uFFFD), so "
                "Quarn cannot name it there. Rename it in a terminal first.");
}

TEST(FileOpRecord, Reading) {
  // The tag may stand anywhere and unknown keys are ignored.
  auto op = file_op_from_json(
      json::Document::parse(R"({"dir":"/d","extra":1,"name":"n","op":"newFolder"})"));
  // ASSERT stops the test here, because the next line dereferences the operation.
  ASSERT_TRUE(op);
  EXPECT_EQ(std::get<NewFolder>(*op).name, "n");
  // In order: no tag, an unknown tag, a missing field, a string where a list belongs, an unknown
  // format, and an array instead of an object.
  for (const char* bad :
       {R"({"dir":"/d","name":"n"})", R"({"op":"explode"})", R"({"op":"newFile","dir":"/d"})",
        R"({"op":"chmod","paths":"/a","octal":"644","recursive":false})",
        R"({"op":"compress","dir":"/d","names":[],"archiveName":"a","format":".rar"})", "[]"})
    EXPECT_FALSE(file_op_from_json(json::Document::parse(bad))) << bad;
}

TEST(FileOpScripts, QuotingAndJoins) {
  // A quote inside a single-quoted word is written by closing the word, adding an escaped quote
  // and reopening it, so it's.txt becomes 'it'\''s.txt'. The -L test is needed beside -e because
  // -e is false for a link whose target is gone, and mv would then overwrite that link.
  EXPECT_EQ(
      rename_script("/srv/site", "old name.txt", "it's.txt"),
      R"sh(s='/srv/site/old name.txt'; t='/srv/site/it'\''s.txt'; n='it'\''s.txt'; if [ -e "$t" ] || [ -L "$t" ]; then printf '%s\n' "An item named $n already exists here." >&2; exit 1; fi; mv -- "$s" "$t")sh");
  // When root extracts into a folder owned by someone else, tar runs as that owner through su. The
  // command is then quoted a second time, which turns each inner quote into '\''.
  EXPECT_EQ(
      extract_script("/srv/site", "site.tgz", ArchiveKind::tgz),
      R"sh(if [ "$(id -u)" = 0 ] && [ "$(stat -c %u '/srv/site')" != 0 ]; then su -s /bin/sh "$(stat -c %U '/srv/site')" -c 'tar --no-same-owner --no-same-permissions -xzf '\''/srv/site/site.tgz'\'' -C '\''/srv/site'\'''; else tar --no-same-owner --no-same-permissions -xzf '/srv/site/site.tgz' -C '/srv/site'; fi)sh");
  // The join gives exactly one slash between folder and name, and an empty folder acts as the
  // root.
  EXPECT_EQ(join_remote_path("/", "a"), "/a");
  EXPECT_EQ(join_remote_path("/srv/", "a"), "/srv/a");
  EXPECT_EQ(join_remote_path("", "a"), "/a");
  // Every target is tested before the single mv, so a clash on y stops the script while x is still
  // in place.
  EXPECT_EQ(
      move_script("/a", {"x", "y"}, "/b"),
      R"sh(d='/b'; if [ ! -d "$d" ]; then printf '%s\n' "Destination folder does not exist: $d" >&2; exit 1; fi; t='/b/x'; n='x'; if [ -e "$t" ] || [ -L "$t" ]; then printf '%s\n' "$n already exists in $d" >&2; exit 1; fi; t='/b/y'; n='y'; if [ -e "$t" ] || [ -L "$t" ]; then printf '%s\n' "$n already exists in $d" >&2; exit 1; fi; mv -- '/a/x' '/a/y' "$d"/)sh");
  // Compares only the tail from the cd onwards. The ./ prefix keeps a name such as -a from being
  // read as an option by zip.
  EXPECT_EQ(compress_script("/d", {"-a"}, "z.zip", true)
                .substr(compress_script("/d", {"-a"}, "z.zip", true).find("cd --")),
            R"sh(cd -- '/d' || exit 1; zip -r -q "$t" './-a')sh");
  EXPECT_EQ(chmod_script({"/a"}, "755", true).find("chmod -R 755 -- \"$p\"") != std::string::npos,
            true);
  // With -h a symbolic link changes owner itself instead of the file it points to. The path with a
  // space stays one argument.
  EXPECT_EQ(chown_script({"/a", "/b c"}, "u", "g", false), "chown -h 'u:g' -- '/a' '/b c'");
  EXPECT_NE(delete_script({"/a b"}).find("for p in '/a b'; do"), std::string::npos);
}

TEST(FileOpPlan, TimeLimits) {
  using std::chrono::seconds;
  // These samples must be ones the planner accepts, since the limit is read without checking for a
  // refusal. Deleting, extracting and compressing get thirty minutes; a move and even a recursive
  // chmod get one.
  EXPECT_EQ(plan_file_op(Delete{{"/a"}})->limit, seconds(1800));
  EXPECT_EQ(plan_file_op(Extract{"/d", "a.zip"})->limit, seconds(1800));
  EXPECT_EQ(plan_file_op(Compress{"/d", {"a"}, "a.zip", ArchiveFormat::zip})->limit, seconds(1800));
  EXPECT_EQ(plan_file_op(Chmod{{"/a"}, "644", true})->limit, seconds(60));
  EXPECT_EQ(plan_file_op(Move{"/a", {"x"}, "/b"})->limit, seconds(60));
}

}  // namespace
}  // namespace quarn::files
