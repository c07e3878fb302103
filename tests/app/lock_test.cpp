/*
 * Drives the app lock inside a Harness: being away long enough locks it, lock_now locks it on
 * demand, and lock_unlock asks a verifier before it opens. The away time comes from a Clock the
 * tests move by hand, while the delayed focus check runs on real time, so tests sleep for it.
 * Results are read from services.lock and from the replies and app-lock events the front end
 * recorded. Two further tests cover the account in the PAM prompt and the length of its message.
 */
#include "app/lock/lock.hpp"
#include "platform/pam_verifier.hpp"
#include "app_harness.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

struct Clock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
};

store::AppSettings lock_on(std::int64_t minutes) {
  store::AppSettings settings;
  settings.require_unlock = true;
  settings.lock_after_minutes = minutes;
  return settings;
}

// Loses the focus to another program, waits out the 300 ms check, then comes back `away` later.
void away_and_back(Harness& h, Clock& clock, std::chrono::milliseconds away) {
  // The shell must already report itself inactive when the check runs, or the loss counts as a
  // move within the app.
  h.shell.active = false;
  app::lock_focus_lost(h.context);
  // Real time, twice the 300 ms the check waits. The fake clock stands still meanwhile, so the
  // time away is exactly `away`.
  std::this_thread::sleep_for(600ms);
  clock.now += away;
  app::lock_focus_gained(h.context);
}

TEST(Lock, AwayTimeRule) {
  struct Case {
    bool require_unlock;
    std::int64_t minutes;
    std::chrono::milliseconds away;
    bool locks;
  };
  // Zero minutes still leaves a short grace: 2900 ms does not lock, 3000 ms does. One minute locks
  // at 60000 ms but not at 59900 ms, -5 minutes acts like 0, and without require_unlock even an
  // hour away does not lock.
  const Case cases[] = {
      {true, 0, 3000ms, true},  {true, 0, 2900ms, false}, {true, 1, 59900ms, false},
      {true, 1, 60000ms, true}, {true, -5, 3000ms, true}, {false, 0, 3600000ms, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    store::AppSettings settings = lock_on(c.minutes);
    settings.require_unlock = c.require_unlock;
    Harness h(dir.path(), settings);
    Clock clock;
    h.services.lock.now = [&clock] { return clock.now; };
    away_and_back(h, clock, c.away);
    EXPECT_EQ(h.services.lock.locked.load(), c.locks) << c.minutes << " min, " << c.away.count();
    EXPECT_EQ(h.front_end.events_named("app-lock").size(), c.locks ? 1u : 0u);
    EXPECT_FALSE(h.services.lock.background_since) << "a return forgets the away time";
  }
}

TEST(Lock, FocusMovingWithinTheAppNeverLocks) {
  TempDir dir;
  Harness h(dir.path(), lock_on(0));
  Clock clock;
  h.services.lock.now = [&clock] { return clock.now; };
  h.shell.active = true;  // another window of ours took the focus
  app::lock_focus_lost(h.context);
  std::this_thread::sleep_for(600ms);
  clock.now += 1h;
  app::lock_focus_gained(h.context);
  EXPECT_FALSE(h.services.lock.locked);

  // Back within 300 ms: the check has not run yet when the focus returns.
  h.shell.active = false;
  // shell.active stays false through the sleep below, so a check left pending by the quick return
  // would find the app inactive; the lock must stay open all the same.
  app::lock_focus_lost(h.context);
  app::lock_focus_gained(h.context);
  clock.now += 1h;
  std::this_thread::sleep_for(600ms);
  h.shell.active = true;
  EXPECT_FALSE(h.services.lock.locked);
}

TEST(Lock, AlreadyLockedSendsNoSecondEvent) {
  TempDir dir;
  Harness h(dir.path(), lock_on(0));
  Clock clock;
  h.services.lock.now = [&clock] { return clock.now; };
  ASSERT_TRUE(h.dispatch(1, "lock_now"));
  // Ten seconds is past the 3 s grace, so this return would lock an open app; here it must add no
  // event to the one from lock_now.
  away_and_back(h, clock, 10s);
  EXPECT_TRUE(h.services.lock.locked);
  EXPECT_EQ(h.front_end.events_named("app-lock").size(), 1u);
}

TEST(Lock, LockNowOnlyWhenWanted) {
  TempDir dir;
  Harness off(dir.path());
  ASSERT_TRUE(off.dispatch(1, "lock_now"));
  // Read without waiting, so lock_now has to reply before dispatch returns.
  EXPECT_EQ(off.front_end.replies.at(0).value, nullptr);
  EXPECT_FALSE(off.services.lock.locked);
  EXPECT_TRUE(off.front_end.events.empty());

  Harness on(dir.path(), lock_on(15));
  ASSERT_TRUE(on.dispatch(1, "lock_now"));
  EXPECT_TRUE(on.services.lock.locked);
  ASSERT_EQ(on.front_end.events_named("app-lock").size(), 1u);
  EXPECT_EQ(on.front_end.events_named("app-lock")[0].payload, true);
}

TEST(Lock, UnlockVerdicts) {
  TempDir dir;
  {
    Harness h(dir.path(), lock_on(15));
    ASSERT_TRUE(h.dispatch(1, "lock_unlock"));
    EXPECT_EQ(h.front_end.wait_reply(1)->value, true);
    EXPECT_TRUE(h.verifier.messages.empty()) << "unlocked: no prompt";
  }
  // A cancel answers false without a word; a wrong password and a check that failed are told
  // apart, naming the account.
  const std::pair<platform::Verdict, nlohmann::json> cases[] = {
      {platform::Verdict::cancelled, false},
      {platform::Verdict::wrong_credentials,
       "Wrong password for the account tester. Quarn stays locked."},
      {platform::Verdict::failed,
       "The password of the account tester could not be checked: the system's sign-in check "
       "failed."},
  };
  for (const auto& [verdict, answer] : cases) {
    Harness h(dir.path(), lock_on(15));
    h.services.lock.locked = true;
    h.verifier.verdict = verdict;
    ASSERT_TRUE(h.dispatch(1, "lock_unlock"));
    const auto reply = h.front_end.wait_reply(1);
    // A cancel is a successful reply with the value false; the two texts arrive as error replies.
    EXPECT_EQ(reply->ok, answer.is_boolean());
    EXPECT_EQ(reply->value, answer);
    EXPECT_TRUE(h.services.lock.locked);
    EXPECT_EQ(h.verifier.messages, std::vector<std::string>{"Confirm it's you to unlock Quarn."});
    // Must be cleared after each verdict, since a set flag makes the next request answer false
    // without a prompt.
    EXPECT_FALSE(h.services.lock.verifying);
  }
}

// The password prompt says whose password it wants: the account PAM then checks.
TEST(Lock, PasswordPromptNamesTheAccount) {
  RecordingShell shell;
  platform::PamVerifier verifier(shell);
  EXPECT_EQ(verifier.verify("Quarn", "Confirm it's you to unlock Quarn."),
            platform::Verdict::cancelled);
  ASSERT_FALSE(platform::current_user_name().empty());
  EXPECT_EQ(shell.password_accounts, std::vector<std::string>{platform::current_user_name()});
}

TEST(Lock, OnePromptAtATime) {
  TempDir dir;
  Harness h(dir.path(), lock_on(15));
  h.services.lock.locked = true;
  std::promise<void> release;
  std::shared_future<void> opened = release.get_future().share();
  // Holds the first check open until release is set, so the second request is sure to arrive
  // during it.
  h.verifier.gate = [opened] { opened.wait(); };
  ASSERT_TRUE(h.dispatch(1, "lock_unlock"));
  while (!h.services.lock.verifying) std::this_thread::sleep_for(1ms);
  // A different command from the first: both share the one prompt, and the later request is
  // refused at once rather than queued.
  ASSERT_TRUE(h.dispatch(2, "lock_authenticate", {{"reason", "turn off the Quarn lock"}}));
  EXPECT_EQ(h.front_end.wait_reply(2)->value, false);
  release.set_value();
  EXPECT_EQ(h.front_end.wait_reply(1)->value, true);
  EXPECT_EQ(h.verifier.messages.size(), 1u);
  EXPECT_EQ(h.front_end.events_named("app-lock").size(), 1u);
  EXPECT_EQ(h.front_end.events_named("app-lock")[0].payload, false);
}

TEST(Lock, VerificationMessageIsCutOnACharacterBoundary) {
  EXPECT_EQ(app::verification_message("export your saved passwords and SSH keys"),
            "Confirm it's you to export your saved passwords and SSH keys.");
  std::string purpose;
  for (int i = 0; i < 600; ++i) purpose += "é";  // two bytes each
  // "Confirm it's you to " is 20 bytes: the characters then fill exactly 1024 bytes.
  std::string even = app::verification_message(purpose);
  // 20 + 502 * 2 = 1024, so 502 of the 600 characters fit and the closing full stop is cut off
  // too.
  EXPECT_EQ(even.size(), 1024u);
  EXPECT_TRUE(even.ends_with("é"));
  // One byte more in front: byte 1024 would be the first half of a character.
  std::string odd = app::verification_message("x" + purpose);
  // 21 + 501 * 2 = 1023; one more character would need 1025 bytes.
  EXPECT_EQ(odd.size(), 1023u);
  EXPECT_TRUE(odd.ends_with("é"));
}

}  // namespace
}  // namespace quarn::test
