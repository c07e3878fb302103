/*
 * Turns the service's reply into an Answer or into a message for the user, and writes an Answer
 * back out as JSON. read_body makes a Value of the raw body, and read_reply then checks the
 * status, a refusal and the content blocks in that order. The text of the first text block is
 * itself JSON, which read_answer_text parses again with the strict record reader.
 */
#include "core/modules/assistant/answer.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"

namespace quarn::assistant {

// Found by argument-dependent lookup when the vector of commands in an Answer is decoded, so it
// has to stay in the namespace of Command.
json::Status decode(const json::Document& value, Command& out) {
  return json::RecordReader("struct Command")
      .required("command", out.command)
      .required("purpose", out.purpose)
      .required("changesSystem", out.changes_system)
      .read(value, nullptr);
}

namespace {

// Gives null for a missing key and also for a value that is not an object, so lookups can be
// chained on a body of any shape. The pointer refers into `object` and is valid only as long as
// that is.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_at(const json::Value& body, std::string_view outer, std::string_view inner) {
  const json::Value* first = member(body, outer);
  const json::Value* second = first ? member(*first, inner) : nullptr;
  return second && second->is_string() ? second->get<std::string>() : std::string();
}

std::string status_message(long status, const json::Value& body) {
  if (status == 429) return "Rate limited by the Anthropic API. Try again in a minute.";
  if (status == 503 || status == 529)
    return "The Anthropic API is busy right now. Try again shortly.";
  if (key_rejected(status)) return std::string(rejected_key_text);
  // When the body has no such text, string_at gives an empty string and the message ends after the
  // colon.
  return "Anthropic API error " + std::to_string(status) + ": " +
         string_at(body, "error", "message");
}

}  // namespace

json::Document answer_json(const Answer& answer) {
  json::Document commands = json::Document::array();
  for (const auto& command : answer.commands) {
    json::Document item = json::Document::object();
    item["command"] = command.command;
    item["purpose"] = command.purpose;
    item["changesSystem"] = command.changes_system;
    commands.push_back(std::move(item));
  }
  json::Document out = json::Document::object();
  out["explanation"] = answer.explanation;
  out["commands"] = std::move(commands);
  return out;
}

std::expected<Answer, std::string> read_answer_text(std::string_view text) {
  auto document = json::read_document(text);
  // Parse errors and field errors both become the one fixed text, so the reader's details do not
  // reach the caller.
  if (!document) return std::unexpected(std::string(unreadable_answer_text));
  Answer answer;
  auto read = json::RecordReader("struct Answer")
                  .required("explanation", answer.explanation)
                  .required("commands", answer.commands)
                  .read(*document, nullptr);
  if (!read) return std::unexpected(std::string(unreadable_answer_text));
  return answer;
}

json::Value read_body(std::string_view body) {
  auto value = json::read_value(body);
  return value ? std::move(*value) : json::Value();
}

bool key_rejected(long status) {
  return status == 401 || status == 403;
}

std::expected<Answered, std::string> read_reply(long status, const json::Value& body) {
  if (status != 200) return std::unexpected(status_message(status, body));
  // A refusal comes with status 200, so it is looked for before the content. The is_string test
  // must come first, because get_ref throws on a value of another type.
  if (const json::Value* stop = member(body, "stop_reason");
      stop && stop->is_string() && stop->get_ref<const std::string&>() == "refusal") {
    std::string why = string_at(body, "stop_details", "explanation");
    return std::unexpected("Claude declined this request" + (why.empty() ? "." : ": " + why));
  }
  json::Value content = json::Value::array();
  if (const json::Value* given = member(body, "content"); given && given->is_array())
    content = *given;
  for (const auto& block : content) {
    const json::Value* type = member(block, "type");
    // Blocks of other types are passed over, but the first text block decides: if its text is
    // missing or unreadable the reply fails, and later blocks are not tried.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    const json::Value* text = member(block, "text");
    if (!text || !text->is_string()) break;
    auto answer = read_answer_text(text->get_ref<const std::string&>());
    if (!answer) return std::unexpected(answer.error());
    // `text` points into `content`, so the answer has to be parsed before the array is moved out.
    return Answered{std::move(*answer), std::move(content)};
  }
  return std::unexpected(std::string(unreadable_answer_text));
}

}  // namespace quarn::assistant
