#include "platform/page_bridge.hpp"

#include <openssl/evp.h>

namespace quarn::platform {
namespace {

using nlohmann::json;
using Out = nlohmann::ordered_json;

// Text from the back end may carry bytes that are not UTF-8 (remote output); they are replaced
// rather than failing the whole message.
template <class Json>
std::string dump(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool is_channel_ref(const json& value) {
  return value.is_object() && value.size() == 1 && value.contains("$channel") &&
         value["$channel"].is_number_unsigned();
}

}  // namespace

std::optional<PageRequest> parse_page_request(std::string_view text) {
  json request = json::parse(text, nullptr, false);
  if (!request.is_object()) return std::nullopt;
  auto id = request.find("id");
  auto cmd = request.find("cmd");
  if (id == request.end() || !id->is_number_unsigned() || cmd == request.end() ||
      !cmd->is_string()) {
    return std::nullopt;
  }
  PageRequest parsed{id->get<std::uint64_t>(), cmd->get<std::string>(), std::move(request)};
  return parsed;
}

void PageBridge::translate_channels(json& value) {
  if (is_channel_ref(value)) {
    auto page_id = value["$channel"].get<std::uint64_t>();
    auto [known, fresh] = channel_of_page_.try_emplace(page_id, next_id_);
    if (fresh) channels_[next_id_++] = {generation_, page_id};
    value["$channel"] = known->second;
  } else if (value.is_structured()) {
    for (auto& item : value) translate_channels(item);
  }
}

std::string PageBridge::admit(PageRequest request) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  requests_[id] = {generation_, request.page_id};
  request.request["id"] = id;
  if (auto args = request.request.find("args"); args != request.request.end()) {
    translate_channels(*args);
  }
  return dump(request.request);
}

std::optional<std::uint64_t> PageBridge::current_page_id(
    std::unordered_map<std::uint64_t, PageRef>& map, std::uint64_t id, bool erase) {
  std::lock_guard lock(mutex_);
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  PageRef ref = it->second;
  if (erase) map.erase(it);
  if (ref.generation != generation_) return std::nullopt;
  return ref.page_id;
}

std::optional<std::string> PageBridge::reply(std::uint64_t id, bool ok, const Out& value) {
  auto page_id = current_page_id(requests_, id, true);
  if (!page_id) return std::nullopt;
  return direct_reply(*page_id, ok, value);
}

std::optional<std::string> PageBridge::reply_text(std::uint64_t id, std::string_view value) {
  auto page_id = current_page_id(requests_, id, true);
  if (!page_id) return std::nullopt;
  // The members in the order direct_reply writes them, the text where the value's would be.
  std::string message = R"({"kind":"reply","id":)" + std::to_string(*page_id) + R"(,"ok":true,"value":)";
  message.reserve(message.size() + value.size() + 1);
  message += value;
  message += '}';
  return message;
}

// Replies, channel messages and events are written around their value's own text: dumping them
// inside a new object would first copy the value whole (a library of thousands of servers, a
// large result).
std::optional<std::string> PageBridge::channel(std::uint64_t id, const Out& message) {
  auto page_id = current_page_id(channels_, id, false);
  if (!page_id) return std::nullopt;
  return R"({"kind":"channel","channel":)" + std::to_string(*page_id) + R"(,"message":)" +
         dump(message) + "}";
}

std::optional<std::string> PageBridge::channel_bytes(std::uint64_t id,
                                                     std::span<const std::uint8_t> bytes) {
  auto page_id = current_page_id(channels_, id, false);
  if (!page_id) return std::nullopt;
  // Built by hand: the base64 text needs no escaping, and large terminal output is not copied
  // through a JSON value.
  std::string message = R"({"kind":"bytes","channel":)" + std::to_string(*page_id) +
                        R"(,"data":")" + base64(bytes) + "\"}";
  return message;
}

std::string PageBridge::direct_reply(std::uint64_t page_id, bool ok, const Out& value) {
  return R"({"kind":"reply","id":)" + std::to_string(page_id) + R"(,"ok":)" +
         (ok ? "true" : "false") + R"(,"value":)" + dump(value) + "}";
}

std::string PageBridge::event(std::string_view name, const Out& payload) {
  return R"({"kind":"event","event":)" + dump(Out(name)) + R"(,"payload":)" + dump(payload) + "}";
}

void PageBridge::page_changed() {
  std::lock_guard lock(mutex_);
  ++generation_;
  requests_.clear();
  channels_.clear();
  channel_of_page_.clear();
}

}  // namespace quarn::platform
