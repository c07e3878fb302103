/*
 * Collects messages for the page in a queue and runs them in the web view as one script per batch.
 * Replies, events and channel messages are put into text by the bridge and end in send(), which
 * schedules flush() on the main loop. The mutex covers the queue and the source id but not
 * `view_`.
 */
#include "platform/gtk/web_front_end.hpp"

#include "core/json/text.hpp"
#include "platform/page_script.hpp"

namespace quarn::platform {

WebFrontEnd::~WebFrontEnd() {
  std::lock_guard lock(mutex_);
  if (flush_source_ != 0) g_source_remove(flush_source_);
}

void WebFrontEnd::attach(WebKitWebView* view) {
  view_ = view;
}

void WebFrontEnd::detach() {
  view_ = nullptr;
}

void WebFrontEnd::reply(std::uint64_t request_id, bool ok, const nlohmann::ordered_json& value) {
  if (auto message = bridge_.reply(request_id, ok, value)) send(std::move(*message));
}

void WebFrontEnd::reply_text(std::uint64_t request_id, const json::Text& value) {
  if (auto message = bridge_.reply_text(request_id, value.text)) send(std::move(*message));
}

void WebFrontEnd::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  send(PageBridge::event(event, payload));
}

// True means the message was queued, not that the page got it: flush() drops it when no view is
// attached.
bool WebFrontEnd::channel_send(std::uint64_t channel, const nlohmann::ordered_json& message) {
  auto text = bridge_.channel(channel, message);
  if (!text) return false;
  send(std::move(*text));
  return true;
}

bool WebFrontEnd::channel_send_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes) {
  auto text = bridge_.channel_bytes(channel, bytes);
  if (!text) return false;
  send(std::move(*text));
  return true;
}

void WebFrontEnd::send(std::string message) {
  // Held until the source id is stored, so a flush starting at once on the main thread cannot
  // reset the id before it is set.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(message));
  // One pending flush carries everything queued until it runs: a burst of terminal output costs
  // one script evaluation, not one per message.
  if (flush_source_ == 0) flush_source_ = g_idle_add(&WebFrontEnd::flush_cb, this);
}

gboolean WebFrontEnd::flush_cb(gpointer self) {
  static_cast<WebFrontEnd*>(self)->flush();
  return G_SOURCE_REMOVE;
}

void WebFrontEnd::flush() {
  std::vector<std::string> messages;
  {
    // Emptying the queue and clearing the id under one lock means a message either joins this
    // batch or schedules the next flush. The script then runs without blocking senders.
    std::lock_guard lock(mutex_);
    messages.swap(queue_);
    flush_source_ = 0;
  }
  if (view_ == nullptr) return;
  const std::string script = page_script(messages);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quarn::platform
