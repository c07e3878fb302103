#include "app/ipc/request.hpp"

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"

#include <array>
#include <charconv>

namespace quarn::ipc {

namespace {

// A scan of an unreadable line for its top-level "id": enough JSON to step over the members
// before it (strings with their escapes, nested values, plain words), none of the checks the
// reader makes. The line is answered for that id; one whose id is missing, given twice or
// unreadable itself is dropped.
class IdScan {
 public:
  explicit IdScan(std::string_view line) : line_(line) {}

  std::optional<std::uint64_t> find() {
    skip_blanks();
    if (!take('{')) return std::nullopt;
    std::optional<std::uint64_t> id;
    while (true) {
      skip_blanks();
      auto key = string_body();
      skip_blanks();
      if (!key || !take(':')) break;
      skip_blanks();
      if (*key == "id") {
        if (id) return std::nullopt;
        id = number();
        if (!id) return std::nullopt;
      } else if (!skip_value()) {
        break;
      }
      skip_blanks();
      if (!take(',')) break;
    }
    return id;
  }

 private:
  void skip_blanks() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' || line_[at_] == '\n' ||
                                  line_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }

  // The raw text between a string's quotes.
  std::optional<std::string_view> string_body() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] != '"') at_ += line_[at_] == '\\' ? 2 : 1;
    if (at_ >= line_.size()) return std::nullopt;
    return line_.substr(start, at_++ - start);
  }

  // A whole number that the line goes on after: digits cut off at its end may be a longer id.
  std::optional<std::uint64_t> number() {
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') ++at_;
    if (at_ == start || at_ >= line_.size() || (at_ - start > 1 && line_[start] == '0'))
      return std::nullopt;
    const char next = line_[at_];
    if (next != ',' && next != '}' && next != ' ' && next != '\t' && next != '\n' && next != '\r')
      return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(line_.data() + start, line_.data() + at_, value);
    if (error != std::errc()) return std::nullopt;
    return value;
  }

  bool skip_value() {
    if (at_ >= line_.size()) return false;
    if (line_[at_] == '"') return string_body().has_value();
    if (line_[at_] != '{' && line_[at_] != '[') {
      while (at_ < line_.size() && line_[at_] != ',' && line_[at_] != '}') ++at_;
      return at_ < line_.size();
    }
    std::size_t depth = 0;
    while (at_ < line_.size()) {
      const char c = line_[at_];
      if (c == '"') {
        if (!string_body()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  std::string_view line_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<Request, RequestRefusal> read_request(std::string_view line) {
  auto document = json::read_document(line);
  if (!document) return std::unexpected(RequestRefusal{IdScan(line).find(), document.error()});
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
  if (!found[1]) return std::unexpected(RequestRefusal{request.id, "the request names no command (`cmd`)"});
  if (!found[1]->is_string())
    return std::unexpected(RequestRefusal{
        request.id, "invalid type: " + json::describe(*found[1]) + ", expected a command name in `cmd`"});
  request.command = std::move(found[1]->get_ref<std::string&>());
  if (found[2]) request.arguments = std::move(*found[2]);
  return request;
}

}  // namespace quarn::ipc
