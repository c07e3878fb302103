#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/activation_token.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::platform {
namespace {

// Collects what the running instance is handed.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HandOver> received;

  SingleInstance::Handler handler() {
    return [this](HandOver hand_over) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(hand_over));
      changed.notify_all();
    };
  }
  std::vector<HandOver> wait_for(std::size_t count) {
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

  const HandOver links = {{"quarn://connect/1f0c", "", "quarn://page/tunnels?x=ä"},
                          "launcher-42-host-quarn-1_TIME12345"};
  auto second = SingleInstance::claim(dir.path(), links);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->get(), nullptr);
  auto third = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->get(), nullptr);

  EXPECT_EQ(inbox.wait_for(2), (std::vector<HandOver>{links, {}}));
}

TEST(SingleInstance, StartsThatComeBeforeListeningAreKept) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value() && *first);
  auto early = std::async(std::launch::async, [&] {
    return SingleInstance::claim(dir.path(), {{"quarn://early"}, ""});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Inbox inbox;
  (*first)->listen(inbox.handler());
  auto handed = early.get();
  ASSERT_TRUE(handed.has_value()) << handed.error().message;
  EXPECT_EQ(inbox.wait_for(1), (std::vector<HandOver>{{{"quarn://early"}, ""}}));
}

TEST(SingleInstance, AStartWhoseCommandLineIsNotTakenEnds) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value() && *first);
  Inbox inbox;
  (*first)->listen(inbox.handler());
  // Longer than the instance reads: it drops the request without an answer.
  auto refused = SingleInstance::claim(dir.path(), {{std::string(70 * 1024, 'x')}, ""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The running Quarn did not take the request.");
  EXPECT_TRUE(refused.error().another_runs);
  auto next = SingleInstance::claim(dir.path(), {{"quarn://after"}, ""});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(inbox.wait_for(1), (std::vector<HandOver>{{{"quarn://after"}, ""}}));
}

// A start that stopped waiting for the instance (stopped or hung for the whole wait) told its user
// the request was not taken: when the instance goes on, it must not act on it after all.
TEST(SingleInstance, AStartThatGaveUpIsNotActedOnLater) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), {});
  ASSERT_TRUE(first.has_value() && *first);
  // Nothing listens yet: the start waits in the queue until it gives up.
  auto gave_up = SingleInstance::claim(dir.path(), {{"quarn://gave-up"}, ""});
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(gave_up.error().message, "The running Quarn did not take the request.");
  Inbox inbox;
  (*first)->listen(inbox.handler());
  auto next = SingleInstance::claim(dir.path(), {{"quarn://after"}, ""});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(inbox.wait_for(1), (std::vector<HandOver>{{{"quarn://after"}, ""}}));
}

// The message as it crosses the socket, from this program's starts and from older ones (which send
// the arguments alone), and from a sender that is not well-behaved.
TEST(SingleInstance, HandOverMessages) {
  using namespace std::string_literals;
  const std::string long_token(max_activation_token + 1, 'a');
  const struct {
    std::string message;
    HandOver read;
  } cases[] = {
      {"quarn://connect/1\0--activation-token=id-7_TIME99\0"s, {{"quarn://connect/1"}, "id-7_TIME99"}},
      {"--activation-token=\0"s, {{}, ""}},
      // An older start: every element is an argument.
      {"quarn://connect/1\0--help\0"s, {{"quarn://connect/1", "--help"}, ""}},
      {""s, {{}, ""}},
      {"quarn://x"s, {{"quarn://x"}, ""}},
      // Only the last element is the token's; one before it is an argument like any other.
      {"--activation-token=a\0--activation-token=b\0"s, {{"--activation-token=a"}, "b"}},
      // Tokens that are not taken (control bytes, too long, not ASCII): the element is still not
      // an argument.
      {"quarn://x\0--activation-token=a\nb\0"s, {{"quarn://x"}, ""}},
      {"--activation-token=a\x1b[2Jb\0"s, {{}, ""}},
      {"--activation-token=" + long_token + "\0"s, {{}, ""}},
      {"--activation-token=t\xc3\xa4\0"s, {{}, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_hand_over(c.message), c.read) << testing::PrintToString(c.message);
  }

  // What this program sends reads back as it was, even a command line whose last argument looks
  // like the token's element; a token that is not valid is not sent.
  const HandOver sent[] = {
      {{"quarn://connect/1", "", "--activation-token=typed"}, "tok_TIME1"},
      {{"--activation-token=typed"}, ""},
      {{}, std::string(max_activation_token, 'z')},
  };
  for (const auto& hand_over : sent) {
    EXPECT_EQ(decode_hand_over(encode_hand_over(hand_over)), hand_over);
  }
  EXPECT_EQ(encode_hand_over({{"quarn://x"}, "bad\ntoken"}), "quarn://x\0--activation-token=\0"s);
  EXPECT_EQ(encode_hand_over({{"quarn://x"}, long_token}), "quarn://x\0--activation-token=\0"s);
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
