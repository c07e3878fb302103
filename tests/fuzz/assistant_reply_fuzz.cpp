// The model service's reply body and the answer text inside it, on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/modules/assistant/answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json::Value body = assistant::read_body(text);
  for (long status : {200L, 500L, 401L}) {
    auto reply = assistant::read_reply(status, body);
    if (status != 200 && reply) std::abort();
    if (reply) {
      // What the page gets reads back as the same answer.
      auto again = assistant::read_answer_text(
          json::write(assistant::answer_json(reply->answer), json::Layout::Compact));
      if (!again || again->explanation != reply->answer.explanation ||
          again->commands.size() != reply->answer.commands.size())
        std::abort();
    }
  }
  auto answer = assistant::read_answer_text(text);
  if (!answer && answer.error() != assistant::unreadable_answer_text) std::abort();
  return 0;
}
