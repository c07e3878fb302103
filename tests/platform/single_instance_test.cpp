#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/support/test_env.hpp"

namespace quarn::platform {
namespace {

// Collects what the running instance is handed.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> received;

  SingleInstance::Handler handler() {
    return [this](std::vector<std::string> args) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(args));
      changed.notify_all();
    };
  }
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
    return received;
  }
};

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(first->get(), nullptr);
  Inbox inbox;
  (*first)->listen(inbox.handler());

  const std::vector<std::string> links = {"quarn://connect/1f0c", "", "quarn://page/tunnels?x=ä"};
  auto second = SingleInstance::claim(dir.path(), links);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->get(), nullptr);
  auto third = SingleInstance::claim(dir.path(), std::vector<std::string>{});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->get(), nullptr);

  EXPECT_EQ(inbox.wait_for(2), (std::vector<std::vector<std::string>>{links, {}}));
}

TEST(SingleInstance, StartsThatComeBeforeListeningAreKept) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value() && *first);
  auto early = std::async(std::launch::async, [&] {
    return SingleInstance::claim(dir.path(), std::vector<std::string>{"quarn://early"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Inbox inbox;
  (*first)->listen(inbox.handler());
  auto handed = early.get();
  ASSERT_TRUE(handed.has_value()) << handed.error().message;
  EXPECT_EQ(inbox.wait_for(1), (std::vector<std::vector<std::string>>{{"quarn://early"}}));
}

TEST(SingleInstance, AStartWhoseCommandLineIsNotTakenEnds) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value() && *first);
  Inbox inbox;
  (*first)->listen(inbox.handler());
  // Longer than the instance reads: it drops the request without an answer.
  auto refused = SingleInstance::claim(dir.path(), std::vector<std::string>{std::string(70 * 1024, 'x')});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The running Quarn did not take the request.");
  EXPECT_TRUE(refused.error().another_runs);
  auto next = SingleInstance::claim(dir.path(), std::vector<std::string>{"quarn://after"});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(inbox.wait_for(1), (std::vector<std::vector<std::string>>{{"quarn://after"}}));
}

TEST(SingleInstance, TheNextStartAfterTheInstanceEndedBecomesTheInstance) {
  test::TempDir dir;
  {
    auto first = SingleInstance::claim(dir.path(), {});
    ASSERT_TRUE(first.has_value() && *first);
    (*first)->listen([](auto) {});
  }
  auto next = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_NE(next->get(), nullptr);
}

TEST(SingleInstance, RefusesAFolderOthersCanWriteTo) {
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  auto claimed = SingleInstance::claim(dir.path(), {});
  ASSERT_FALSE(claimed.has_value());
  EXPECT_NE(claimed.error().message.find("is not a private folder"), std::string::npos);
  EXPECT_FALSE(claimed.error().another_runs) << "no other instance: this start may run";
}

TEST(SingleInstance, FolderComesFromTheRuntimeDirectory) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(instance_dir(), "/run/user/4242");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(instance_dir(), "/tmp/quarn-" + std::to_string(::getuid()));
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quarn::platform
