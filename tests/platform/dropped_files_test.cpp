/*
 * Checks how a dropped list of URIs becomes local paths: entries that are comments, remote or
 * malformed are left out without spoiling the rest.
 */
#include "platform/dropped_files.hpp"

#include <gtest/gtest.h>

namespace quarn::platform {
namespace {

using Paths = std::vector<std::string>;

TEST(DroppedFiles, KeepsOnlyLocalFilesDecoded) {
  struct Case {
    const char* list;
    Paths paths;
  };
  // The query and fragment are cut off before decoding, so "%23%3F" survives as "#?" in the name.
  // Incomplete escapes and "%00" drop the entry.
  const Case cases[] = {
      {"file:///home/me/a.txt\r\nfile:///home/me/My%20Photos/\r\n",
       {"/home/me/a.txt", "/home/me/My Photos/"}},
      {"# comment\nfile:///tmp/x\n\n", {"/tmp/x"}},
      {"FILE://LocalHost/etc/hosts", {"/etc/hosts"}},
      {"file:/tmp/short", {"/tmp/short"}},
      {"file:///tmp/%C3%A9t%C3%A9%23%3F?query#frag", {"/tmp/été#?"}},
      {"file:///tmp/x'y%22z; rm -rf", {"/tmp/x'y\"z; rm -rf"}},
      {"file://otherhost/etc/passwd\nfile://localhost.evil/x\nhttps://example.org/f\nsmb://h/s", {}},
      {"file:///tmp/bad%2\nfile:///tmp/nul%00x\nfile:///tmp/%zz\nfile:relative\nfile://", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_paths_from_uri_list(c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace quarn::platform
