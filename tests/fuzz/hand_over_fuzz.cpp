// The single instance's reading of what a later start sends over its socket, on any bytes: another
// process of the same user wrote them. A token it takes is a valid one, and what it reads is sent
// again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/activation_token.hpp"
#include "platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::platform;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const HandOver read = decode_hand_over(message);
  if (!read.activation_token.empty() && !valid_activation_token(read.activation_token)) std::abort();
  if (decode_hand_over(encode_hand_over(read)) != read) std::abort();
  return 0;
}
