#pragma once
// The sending end of a channel that the page created and passed as an argument ({"$channel": N}).
#include "app/ipc/front_end.hpp"

#include <cstdint>
#include <span>

namespace quarn::ipc {

class ChannelSender {
 public:
  ChannelSender(FrontEnd& front_end, std::uint64_t id) : front_end_(&front_end), id_(id) {}

  std::uint64_t id() const { return id_; }
  // False once the page dropped the channel, so that producers stop.
  bool send(const Json& message) const { return front_end_->channel_send(id_, message); }
  bool send_bytes(std::span<const std::uint8_t> bytes) const {
    return front_end_->channel_send_bytes(id_, bytes);
  }

 private:
  FrontEnd* front_end_;
  std::uint64_t id_;
};

}  // namespace quarn::ipc
