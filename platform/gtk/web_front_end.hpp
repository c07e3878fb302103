#pragma once
// The back end's way to the page in the window: every reply, event and channel message becomes a
// call of window.__quarn_dispatch, run in the web view on the GTK main loop in the order sent.
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/front_end.hpp"
#include "platform/page_bridge.hpp"

namespace quarn::platform {

class WebFrontEnd final : public FrontEnd {
 public:
  explicit WebFrontEnd(PageBridge& bridge) : bridge_(bridge) {}
  ~WebFrontEnd() override;

  // Main thread. Messages go to `view` from now on; after detach() they are dropped.
  void attach(WebKitWebView* view);
  void detach();

  void reply(std::uint64_t request_id, bool ok, const nlohmann::ordered_json& value) override;
  void reply_text(std::uint64_t request_id, const json::Text& value) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool channel_send(std::uint64_t channel, const nlohmann::ordered_json& message) override;
  bool channel_send_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes) override;

  // Sends one page message as it is (already in the page's format).
  void send(std::string message);

 private:
  static gboolean flush_cb(gpointer self);
  void flush();

  PageBridge& bridge_;
  std::mutex mutex_;
  std::vector<std::string> queue_;
  guint flush_source_ = 0;
  WebKitWebView* view_ = nullptr;  // main thread only
};

}  // namespace quarn::platform
