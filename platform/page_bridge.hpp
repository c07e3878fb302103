#pragma once
// Bookkeeping between the page and the dispatcher. The page numbers its requests and channels
// itself and starts again from 1 when it is reloaded, so every request and channel gets an id of
// the process before it reaches the dispatcher; answers for a page that has since been replaced
// are dropped instead of resolving a newer page's call with the same number.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn::platform {

struct PageRequest {
  std::uint64_t page_id;
  std::string command;
  nlohmann::json request;  // {"id","cmd","args"} as the page sent it
};

// A request from the page, or none when the text is not one (it cannot be answered without an id).
std::optional<PageRequest> parse_page_request(std::string_view text);

class PageBridge {
 public:
  // The request as the dispatcher gets it: ids of this process for the call and its channels.
  std::string admit(PageRequest request);

  // The page messages (the argument of window.__quarn_dispatch), or none when the page that
  // made the call or channel is gone.
  // Values keep their members in written order (records come in their declared key order).
  std::optional<std::string> reply(std::uint64_t id, bool ok, const nlohmann::ordered_json& value);
  // The same for a successful answer that is JSON text already.
  std::optional<std::string> reply_text(std::uint64_t id, std::string_view value);
  std::optional<std::string> channel(std::uint64_t id, const nlohmann::ordered_json& message);
  std::optional<std::string> channel_bytes(std::uint64_t id, std::span<const std::uint8_t> bytes);
  // The answer to a call that never reached the dispatcher (refused by the access policy).
  static std::string direct_reply(std::uint64_t page_id, bool ok,
                                  const nlohmann::ordered_json& value);
  static std::string event(std::string_view name, const nlohmann::ordered_json& payload);

  // A new page was loaded: calls and channels of the old one are gone.
  void page_changed();

 private:
  struct PageRef {
    std::uint64_t generation;
    std::uint64_t page_id;
  };
  std::optional<std::uint64_t> current_page_id(std::unordered_map<std::uint64_t, PageRef>& map,
                                               std::uint64_t id, bool erase);
  void translate_channels(nlohmann::json& value);

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, PageRef> requests_;
  std::unordered_map<std::uint64_t, PageRef> channels_;
  std::unordered_map<std::uint64_t, std::uint64_t> channel_of_page_;  // page id -> ours, this page
};

}  // namespace quarn::platform
