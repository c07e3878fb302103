#pragma once
// The quarn: links of the program's start and those later starts hand over. The page asks for
// the current links once it listens for later ones; a link handed over before that ask is kept
// for it, since an event sent before the page listens (or before it has even loaded) is lost.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quarn::app {

class DeepLinkQueue {
 public:
  explicit DeepLinkQueue(std::vector<std::string> start_links) : links_(std::move(start_links)) {}

  // The start links and those kept since; from now on the page listens for later ones.
  std::vector<std::string> current() {
    std::lock_guard guard(mutex_);
    listening_ = true;
    return links_;
  }

  // True when the page listens and the links are to be sent to it; false when they were kept
  // for its first ask.
  bool hand_over(const std::vector<std::string>& links) {
    std::lock_guard guard(mutex_);
    if (listening_) return true;
    links_.insert(links_.end(), links.begin(), links.end());
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> links_;
  bool listening_ = false;
};

}  // namespace quarn::app
