// The Docker operations that take a name, a choice or a plan check it before they look at the
// library's answer for the server: a bad argument gets its own sentence even when the server is
// gone, a good one gets the missing server's sentence, and no task is started either way.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/modules/docker/resource_ops.hpp"
#include "core/modules/docker/update_ops.hpp"
#include "core/modules/docker/update_run.hpp"
#include "tests/support/expected.hpp"

namespace quarn::docker {
namespace {

// Each table row holds a closure that calls one operation with the same failed host lookup and
// returns its error text, which a loop compares with the expected sentence. Since the host is an
// error in every row, that text shows which check answered first. The rows share one counter,
// raised by the task starter and read once after the loop.
constexpr const char* kGone = "This server is no longer in the library.";

using test::task_error;

TEST(DockerOperations, ArgumentsAreCheckedBeforeTheMissingServer) {
  std::expected<DockerHost, std::string> gone = std::unexpected(std::string(kGone));
  int started = 0;
  // Captures the counter by reference, and both are locals of the test, so they outlive every row
  // that runs.
  tasks::StartTask start = [&](std::string, std::string, std::string,
                               bool) -> runtime::Task<std::expected<std::string, std::string>> {
    ++started;
    co_return std::string("task");
  };
  // The two choices differ by one flag, so that flag alone moves the answer from "Choose what to
  // clean up." to kGone.
  PruneChoices nothing;
  PruneChoices images;
  images.dangling_images = true;
  struct Case {
    const char* what;
    // Deferred so that the call happens inside the loop, where a mismatch can be reported with the
    // row's label.
    std::function<std::string()> run;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an empty image", [&] { return task_error(pull_image(gone, start, "  ")); },
       "Enter an image name, for example postgres:17."},
      {"an image name with a space", [&] { return task_error(pull_image(gone, start, "a b")); },
       "The image name is not valid."},
      {"a good image", [&] { return task_error(pull_image(gone, start, "postgres:17")); }, kGone},
      {"a network name with a slash",
       [&] { return task_error(create_network(gone, "a/b", "bridge", "")); },
       "Network names may only contain letters, digits, '_', '.' and '-'."},
      {"an unknown network driver", [&] { return task_error(create_network(gone, "net", "host", "")); },
       "Choose a network driver."},
      {"a good network", [&] { return task_error(create_network(gone, "net", "bridge", "10.9.0.0/16")); },
       kGone},
      {"a volume name with a slash", [&] { return task_error(create_volume(gone, "a/b")); },
       "Volume names may only contain letters, digits, '_', '.' and '-'."},
      {"a good volume", [&] { return task_error(create_volume(gone, "data")); }, kGone},
      {"a clean-up of nothing", [&] { return task_error(prune_unused(gone, start, nothing)); },
       "Choose what to clean up."},
      {"a clean-up of images", [&] { return task_error(prune_unused(gone, start, images)); }, kGone},
      {"a pinned update",
       [&] {
         return task_error(start_container_update(gone, start, "c1", "web",
                                                UpdatePlan{update::Pinned{"sha256:0"}}));
       },
       std::string(pinned_update_refused)},
      {"a pull-only update",
       [&] {
         // Same container as the pinned row, so only the kind of plan decides whether the host is
         // reached.
         return task_error(start_container_update(gone, start, "c1", "web",
                                                UpdatePlan{update::PullOnly{"nginx", "why"}}));
       },
       kGone},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.error) << c.what;
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace quarn::docker
