#pragma once
// A record's fields bound in declared order, read from either of its two forms: an object (by key,
// through RecordReader, with its messages) or an array holding one element per field in order.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"

namespace quarn::json {

class FieldList {
 public:
  template <class T>
  FieldList& required(std::string_view key, T& member) {
    return bind(key, true, [&member](const Document& value) { return decode(value, member); });
  }
  // Optional in the object form; the array form has every field.
  template <class T>
  FieldList& field(std::string_view key, T& member) {
    return bind(key, false, [&member](const Document& value) { return decode(value, member); });
  }

  // `skip` leading array elements are not fields (the tag of an array-form variant).
  Status read(const Document& value, std::string_view type_name, std::size_t skip = 0) const;

  // Hands a binding to the record reader, which finds its decode by argument-dependent lookup.
  struct Forward {
    const std::function<Status(const Document&)>* decode = nullptr;
  };

 private:
  struct Binding {
    std::string_view key;
    bool required;
    std::function<Status(const Document&)> decode;
  };

  FieldList& bind(std::string_view key, bool required,
                  std::function<Status(const Document&)> decode);

  std::vector<Binding> bindings_;
};

Status decode(const Document& value, FieldList::Forward& out);

}  // namespace quarn::json
