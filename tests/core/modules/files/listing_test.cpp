// The listing reader on answers captured from the loopback sshd, in both forms, and the
// capabilities reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/modules/files/capabilities.hpp"
#include "core/modules/files/listing.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::files {
namespace {

// One line per entry, so that both forms compare as wholes and a failure shows the difference.
std::vector<std::string> described(const std::vector<FileEntry>& entries) {
  // Lines keep the order in which the reader returned the entries, so comparing two results also
  // compares their order.
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(to_json(e).dump());
  return lines;
}

TEST(FilesListing, GnuAndFallbackFormsReadAlike) {
  auto gnu = parse_listing(test::read_fixture("files/listing_gnu.bin"));
  auto busybox = parse_listing(test::read_fixture("files/listing_busybox.bin"));
  ASSERT_TRUE(gnu) << gnu.error();
  ASSERT_TRUE(busybox) << busybox.error();
  // Once this holds, the checks below look only at the GNU result: whatever they find is true of
  // the fallback result too.
  EXPECT_EQ(described(*gnu), described(*busybox));

  ASSERT_EQ(gnu->size(), 6u);
  // Returns a copy of the entry. A missing name is recorded as a failure without ending the test,
  // and the blank entry returned in its place lets the remaining checks run.
  const auto by_name = [&](std::string_view name) {
    for (const auto& e : *gnu)
      if (e.name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return FileEntry{};
  };
  const auto quoted = by_name("it's a \"file\"");
  EXPECT_EQ(quoted.kind, FileKind::file);
  EXPECT_EQ(quoted.size, 5);
  EXPECT_EQ(quoted.mtime, 1700000000.0);
  EXPECT_EQ(quoted.octal, "644");
  EXPECT_EQ(quoted.perms, "-rw-r--r--");
  EXPECT_EQ(quoted.user, "quarn-key");
  EXPECT_FALSE(quoted.link_target);
  EXPECT_EQ(by_name("-dash").size, 1);
  EXPECT_EQ(by_name("sub").kind, FileKind::dir);

  // A link keeps the kind `link` whatever it points to; the state of its target shows only in the
  // two target flags.
  const auto dangling = by_name("dangling");
  EXPECT_EQ(dangling.kind, FileKind::link);
  EXPECT_TRUE(dangling.target_broken);
  EXPECT_FALSE(dangling.target_is_dir);
  EXPECT_EQ(dangling.link_target, "missing");

  const auto to_dir = by_name("to-sub");
  EXPECT_EQ(to_dir.kind, FileKind::link);
  EXPECT_TRUE(to_dir.target_is_dir);
  EXPECT_FALSE(to_dir.target_broken);
  EXPECT_EQ(to_dir.link_target, "sub");
}

TEST(FilesListing, EdgeAnswers) {
  using namespace std::string_literals;
  // Empty folders in both forms.
  EXPECT_TRUE(parse_listing("G\0"s)->empty());
  // The `s` suffix keeps the embedded NULs. The first ends the marker and the second closes the
  // empty block of stat lines, after which no link triples follow.
  EXPECT_TRUE(parse_listing("B\0\0"s)->empty());
  // A banner ahead of the marker, or nothing at all.
  for (auto bad : {""s, "Welcome\nG\0"s, "X\0"s}) {
    auto r = parse_listing(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The server returned a listing Quarn could not read.");
  }
  // An incomplete last group is left out; unreadable numbers become 0; a link triple that names
  // no entry changes nothing.
  auto gnu = parse_listing(
      "G\0f\0f\0x12\0nan?\0"
      "644\0-rw\0u\0g\0a\0\0f\0f\0"s);
  // One GNU entry takes ten NUL-ended fields, the last being the link target, empty here. The two
  // fields `f`, `f` after it start a second group that never fills, so one entry remains.
  ASSERT_TRUE(gnu);
  ASSERT_EQ(gnu->size(), 1u);
  // The size field reads `x12` and the time field `nan?`; neither is a number, yet the entry
  // itself is kept.
  EXPECT_EQ((*gnu)[0].size, 0);
  EXPECT_EQ((*gnu)[0].mtime, 0);
  auto fallback = parse_listing(
      "B\0"
      "3/5/644/-rw/u/g/regular file/./a/\n\0./zz\0t\0f\0"s);
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  // The triple names `./zz` while the only stat line is for `./a`, so its target `t` is attached
  // to nothing.
  EXPECT_FALSE((*fallback)[0].link_target);
  // The time is the second slash-separated field of the stat line, after the size 3.
  EXPECT_EQ((*fallback)[0].mtime, 5);
}

TEST(FilesListing, FractionalTimesReadWhateverTheLocale) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    double mtime;
  };
  // Both fractions are exact in binary, so the times can be compared with plain equality.
  for (const auto& c : std::vector<Case>{{"1700000000.25", 1700000000.25},
                                         {"0.5", 0.5},
                                         {"1700000000,25", 0},  // a decimal comma is not read
                                         {"1700000000.25x", 0}}) {
    // The literals are split after `\0` because a digit right behind it would join the octal
    // escape: `\0644` would be read as `\064` and a `4`.
    auto gnu = parse_listing("G\0f\0f\0" "1\0"s + c.text + "\0" "644\0-rw\0u\0g\0a\0\0"s);
    ASSERT_TRUE(gnu) << c.text;
    ASSERT_EQ(gnu->size(), 1u) << c.text;
    EXPECT_EQ((*gnu)[0].mtime, c.mtime) << c.text;
  }
}

TEST(FilesListing, ScriptHandsFindAFolderText) {
  // The folder text ends with one slash, so that a link to a folder lists its contents.
  EXPECT_NE(listing_script("/etc").find("find '/etc/' -mindepth"), std::string::npos);
  // The root already ends in a slash and gets no second one.
  EXPECT_NE(listing_script("/").find("find '/' -mindepth"), std::string::npos);
  EXPECT_NE(listing_script("").find("d=''; "), std::string::npos);
  // The quote in the name closes the quoted text, is added escaped, and reopens it. The variable
  // `d` holds the folder as given, without the added slash.
  EXPECT_NE(listing_script("/it's").find("d='/it'\\''s'"), std::string::npos);
}

TEST(FilesListing, DecimalReader) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> value;
  };
  // The digits 9223372036854775808 fit only with a minus sign, so the same magnitude is read in
  // one case and refused as overflow in the next.
  for (const auto& c : std::vector<Case>{{"0", 0},
                                         {"+12", 12},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"-", std::nullopt},
                                         {"", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1e3", std::nullopt}})
    EXPECT_EQ(parse_decimal_i64(c.text), c.value) << c.text;
}

TEST(FilesCapabilities, CapturedAnswer) {
  auto caps = parse_capabilities(test::read_fixture("files/capabilities.txt"));
  EXPECT_EQ(caps.home, "/home/quarn-key");
  EXPECT_EQ(caps.user, "quarn-key");
  EXPECT_EQ(caps.tools, (std::vector<std::string>{"zip", "unzip", "tar", "gzip", "bzip2", "xz"}));
  EXPECT_EQ(caps.package_manager, "apt-get");
  EXPECT_TRUE(std::ranges::is_sorted(caps.users));
  EXPECT_NE(std::ranges::find(caps.users, "root"), caps.users.end());
  EXPECT_NE(std::ranges::find(caps.groups, "sudo"), caps.groups.end());
}

TEST(FilesCapabilities, OddLines) {
  // A relative home falls back to the root, while the line without an equals sign and the unknown
  // key `X` are passed over. User names come out sorted with duplicates kept, and the empty `U=`
  // adds none.
  auto caps = parse_capabilities("HOME=relative\r\nUSER=\nnoequals\nU=b\nU=a\nU=b\nU=\nX=1\n");
  EXPECT_EQ(caps.home, "/");
  EXPECT_EQ(caps.user, "");
  EXPECT_EQ(caps.users, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_FALSE(caps.package_manager);
  EXPECT_EQ(
      to_json(caps).dump(),
      R"({"home":"/","user":"","tools":[],"packageManager":null,"users":["a","b","b"],"groups":[]})");
}

}  // namespace
}  // namespace quarn::files
