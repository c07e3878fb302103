/*
 * Reads a record whose fields were bound in order, from an array by position or from an object by
 * key. The array form is decoded directly; any other value goes to a `RecordReader`, which also
 * produces the error when the value is no object. Small forwarding objects let that reader call
 * the decoders stored here.
 */
#include "core/json/field_list.hpp"

#include "core/text/fill.hpp"

namespace quarn::json {

FieldList& FieldList::bind(std::string_view key, bool required,
                           std::function<Status(const Document&)> decode) {
  bindings_.push_back(Binding{key, required, std::move(decode)});
  return *this;
}

Status FieldList::read(const Document& value, std::string_view type_name, std::size_t skip) const {
  if (value.is_array()) {
    // With `skip` 1, an array of four elements has three to give and fits exactly three bindings;
    // optional fields count too.
    const std::size_t given = value.size() - skip;
    if (given != bindings_.size())
      return std::unexpected(text::fill("invalid length {}, expected {} with {} element{}", given,
                                        type_name, bindings_.size(),
                                        bindings_.size() == 1 ? "" : "s"));
    for (std::size_t i = 0; i < bindings_.size(); ++i)
      if (auto done = bindings_[i].decode(value[i + skip]); !done) return done;
    return {};
  }
  // Sized in full before the first registration, so that no element moves between being bound and
  // being read.
  std::vector<Forward> forwards(bindings_.size());
  RecordReader reader(type_name);
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    forwards[i].decode = &bindings_[i].decode;
    if (bindings_[i].required)
      reader.required(bindings_[i].key, forwards[i]);
    else
      reader.field(bindings_[i].key, forwards[i]);
  }
  return reader.read(value, nullptr);
}

// Unwraps the stored decoder; `read` sets the pointer before it registers the object.
Status decode(const Document& value, FieldList::Forward& out) {
  return (*out.decode)(value);
}

}  // namespace quarn::json
