/*
 * Parses JSON text into a Document that keeps repeated keys, and converts between that tree and
 * the sorted Value. read_document hands the parser a DocumentBuilder, whose callbacks attach each
 * value straight to the growing tree; a callback that returns false ends the parse, and the
 * builder's error text becomes the result. read_value runs the same parse before it converts, so
 * it refuses the same texts.
 */
#include "core/json/strict_reader.hpp"

#include <utility>
#include <vector>

namespace quarn::json {

namespace {

// Builds a Document from the parser's events. Members are appended to the object's underlying
// vector directly, so that a repeated key is kept rather than merged.
class DocumentBuilder final : public nlohmann::json_sax<Document> {
 public:
  Document& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return add(nullptr); }

  bool start_object(std::size_t) override { return open(Document::object()); }
  bool start_array(std::size_t) override { return open(Document::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    // The ordered map's own insertion looks the key up first and would not add a second
    // occurrence; its base vector has no such check. The null holds the place until the value's
    // event fills it through slot_.
    auto& members = static_cast<std::vector<std::pair<const std::string, Document>>&>(
        stack_.back()->get_ref<Document::object_t&>());
    members.emplace_back(std::move(key), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string_view message = error.what();
    if (auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    error_ = message;
    // The parser quotes the token it stopped in, which may be a password or megabytes of text;
    // the line and column say where.
    if (auto quote = error_.find("; last read: '"); quote != std::string::npos) {
      // Searched from the end, because the quoted token may itself contain this text. The erase
      // takes the closing quote mark too and leaves "; expected ..."; without such a clause,
      // everything from "; last read" on goes.
      auto after = error_.rfind("'; expected ");
      error_.erase(quote, after == std::string::npos || after < quote ? std::string::npos
                                                                        : after + 1 - quote);
    }
    return false;
  }

 private:
  // Puts a value at the root, at the end of the open array, or in the member whose key came last.
  // The returned address holds while that value is open: its parent gets no new element until it
  // closes, so the parent's vector cannot reallocate.
  Document* place(Document value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Document& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Document::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add(Document value) {
    place(std::move(value));
    return true;
  }

  bool open(Document container) {
    // Checked before the push: with 127 containers open the next is refused, so level 127 still
    // reads and level 128 fails.
    if (stack_.size() >= max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Document root_;
  std::vector<Document*> stack_;
  Document* slot_ = nullptr;
  std::string error_;
};

}  // namespace

std::expected<Document, std::string> read_document(std::string_view text) {
  // The parser would skip a byte-order mark silently; the files of the system never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("expected value at line 1 column 1");
  }
  DocumentBuilder builder;
  if (!Document::sax_parse(text.begin(), text.end(), &builder)) {
    return std::unexpected(builder.error());
  }
  return std::move(builder.root());
}

std::expected<Value, std::string> read_value(std::string_view text) {
  auto document = read_document(text);
  if (!document) return std::unexpected(document.error());
  return to_value(*document);
}

Value to_value(const Document& document) {
  if (document.is_object()) {
    Value object = Value::object();
    for (const auto& [key, member] : document.items()) {
      // Assignment lets the later occurrence of a key win; building the map from the whole member
      // range would keep the first.
      object[key] = to_value(member);
    }
    return object;
  }
  if (document.is_array()) {
    Value array = Value::array();
    for (const auto& element : document) {
      array.push_back(to_value(element));
    }
    return array;
  }
  return Value(document);
}

Document to_document(const Value& value) {
  return Document(value);
}

}  // namespace quarn::json
