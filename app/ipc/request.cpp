#include "app/ipc/request.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"

#include <array>

namespace quarn::ipc {

std::expected<Request, RequestRefusal> read_request(std::string_view line) {
  auto document = json::read_document(line);
  if (!document) return std::unexpected(RequestRefusal{std::nullopt, document.error()});
  if (!document->is_object())
    return std::unexpected(RequestRefusal{std::nullopt, "a request is a JSON object"});

  // The envelope's own keys, each at most once; other keys are ignored, as before.
  constexpr std::array<std::string_view, 3> keys{"id", "cmd", "args"};
  std::array<json::Document*, 3> found{};
  std::optional<std::string_view> repeated;
  for (auto& [key, value] : document->get_ref<json::Document::object_t&>()) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (key != keys[k]) continue;
      if (found[k] && !repeated) repeated = keys[k];
      found[k] = &value;
    }
  }
  json::Document* id = found[0];
  if (!id || !id->is_number_unsigned() || repeated == "id")
    return std::unexpected(RequestRefusal{
        std::nullopt, repeated == "id" ? json::duplicate_field("id") : "no numeric id"});
  Request request;
  request.id = id->get<std::uint64_t>();
  if (repeated) return std::unexpected(RequestRefusal{request.id, json::duplicate_field(*repeated)});
  if (found[1] && found[1]->is_string()) request.command = std::move(found[1]->get_ref<std::string&>());
  if (found[2]) request.arguments = std::move(*found[2]);
  return request;
}

}  // namespace quarn::ipc
