/*
 * Builds what a call to the model service needs: the JSON body, the headers and the message
 * objects that make up the history. No state is kept here, so each body is put together anew from
 * the system prompt and the whole message list that the caller holds. The body also carries the
 * answer schema, which ties the reply to an explanation plus a list of commands.
 */
#include "core/modules/assistant/model_request.hpp"

#include "core/json/writer.hpp"

#include <algorithm>

namespace quarn::assistant {

namespace {

json::Value described(std::string_view type, std::string_view description) {
  return json::Value{{"type", type}, {"description", description}};
}

}  // namespace

// Both objects name all their properties in "required" and refuse additional ones, so a property
// added to one of them has to be added to its "required" list as well to be mandatory.
json::Value answer_schema() {
  json::Value command = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"command", "purpose", "changesSystem"}},
      {"properties",
       {{"command", described("string", "One shell command line for this server.")},
        {"purpose", described("string", "What it does, in a few words.")},
        {"changesSystem",
         described("boolean", "True if it modifies files, packages, services or settings.")}}}};
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"explanation", "commands"}},
      {"properties",
       {{"explanation", described("string", "Markdown. What is happening and what to do, briefly.")},
        {"commands", {{"type", "array"}, {"items", std::move(command)}}}}}};
}

json::Value request_body(const std::string& system, const std::vector<json::Value>& messages) {
  json::Value body = json::Value::object();
  body["model"] = model_id;
  body["max_tokens"] = max_tokens;
  body["system"] = system;
  // Set as an array before the loop, so an empty history is still written as a list.
  body["messages"] = json::Value::array();
  for (const auto& message : messages) body["messages"].push_back(message);
  body["thinking"] = {{"type", "adaptive"}};
  body["output_config"] = {
      {"effort", "medium"},
      {"format", {{"type", "json_schema"}, {"schema", answer_schema()}}}};
  body["fallbacks"] = "default";
  return body;
}

std::string request_body_text(const std::string& system, const std::vector<json::Value>& messages) {
  return json::write(request_body(system, messages), json::Layout::Compact);
}

std::vector<std::pair<std::string, std::string>> request_headers(const std::string& api_key) {
  return {{"content-type", "application/json"},
          {"x-api-key", api_key},
          {"anthropic-version", "2023-06-01"},
          {"anthropic-beta", "server-side-fallback-2026-07-01"}};
}

bool is_valid_header_value(std::string_view value) {
  // An empty value passes, since none_of holds for an empty range. CR and LF are among the refused
  // bytes because they would end the header line early.
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
    // the cast keeps such text acceptable.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

json::Value user_message(std::string text) {
  return json::Value{{"role", "user"}, {"content", std::move(text)}};
}

json::Value assistant_message(json::Value content) {
  return json::Value{{"role", "assistant"}, {"content", std::move(content)}};
}

}  // namespace quarn::assistant
