// The quarn program as the end-to-end test runs it: the lock's account check is replaced by
// verdicts the test gives in QUARN_E2E_VERDICTS ("cancelled,verified": the first prompt is
// cancelled, the second verified; every prompt after the list is cancelled). PAM would need this
// machine's account password. QUARN_E2E_ROUTE names a developer start-up route for the page.
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include "app/window/run_window.hpp"

namespace {

using quarn::platform::Verdict;

class ListedVerdicts : public quarn::platform::UserVerifier {
 public:
  explicit ListedVerdicts(const char* list) {
    std::istringstream in(list ? list : "");
    for (std::string word; std::getline(in, word, ',');)
      verdicts_.push_back(word == "verified" ? Verdict::verified : Verdict::cancelled);
  }
  Verdict verify(std::string_view, std::string_view) override {
    std::lock_guard guard(mutex_);
    if (verdicts_.empty()) return Verdict::cancelled;
    Verdict next = verdicts_.front();
    verdicts_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::deque<Verdict> verdicts_;
};

}  // namespace

int main(int argc, char** argv) {
  quarn::app::StartOptions options;
  options.verifier = std::make_shared<ListedVerdicts>(std::getenv("QUARN_E2E_VERDICTS"));
  if (const char* route = std::getenv("QUARN_E2E_ROUTE")) options.startup_route = route;
  return quarn::app::run_window(argc, argv, std::move(options));
}
