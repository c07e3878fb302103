#pragma once
// The way back from the back end to the page. The window implements it over the web view (replies,
// events and channel messages go through one dispatcher function in the page); quarn-ipc
// implements it as JSON lines on standard output. Every member may be called from any thread.
#include "core/json/text.hpp"
#include "core/json/value.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::platform {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The answer to request `request_id`: `ok` with the result, or the error value (a message text,
  // or the tagged connection error) that rejects the call in the page.
  // Its objects keep their members in the order they were written, so a record arrives with its
  // keys in declared order (and extra keys in byte order), as the record writers of core/json put
  // them; a sorted map would reorder them on the way out.
  virtual void reply(std::uint64_t request_id, bool ok, const json::Document& value) = 0;
  // A successful answer that is JSON text already (a large query result): it goes into the
  // page's message as it stands, where the written document would have gone.
  virtual void reply_text(std::uint64_t request_id, const json::Text& value) = 0;

  // A named event to every page ("task-update", "quit-requested", ...).
  virtual void emit(std::string_view event, const json::Document& payload) = 0;

  // A message on a channel that the page created and passed as an argument ({"$channel": id}).
  // Messages on one channel arrive in order. Returns false once the channel is gone (the page was
  // reloaded or closed), so that producers stop.
  virtual bool channel_send(std::uint64_t channel, const json::Document& message) = 0;

  // The binary fast path (terminal output): the page receives a Uint8Array.
  virtual bool channel_send_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quarn::platform
