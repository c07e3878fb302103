/*
 * Turns a JSON object into one Op, or into an error text. op_from_json finds the "kind" tag
 * itself, registers that variant's fields on a RecordReader, and read_as then fills the struct in
 * one read. The decode overloads let the reader parse a nested firewalld item and its kind.
 */
#include "core/modules/firewall/op.hpp"

#include "core/json/fields.hpp"
#include "core/modules/firewall/rule_input.hpp"

namespace quarn::firewall {

namespace {

// The reader writes through the fields registered by the caller, so op must be the same object
// they belong to. It is moved into the variant only after the read has succeeded.
template <class T>
std::expected<Op, std::string> read_as(const json::Document& value, json::RecordReader& reader,
                                       T& op) {
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return Op(std::move(op));
}

}  // namespace

// out is assigned only on success; a failed decode leaves it as it was.
json::Status decode(const json::Document& value, FirewalldItem& out) {
  auto item = firewalld_item_from_json(value);
  if (!item) return std::unexpected(item.error());
  out = std::move(*item);
  return {};
}

json::Status decode(const json::Document& value, FirewalldItem::Kind& out) {
  // The order matters: index 0 becomes service and the other one port.
  static constexpr std::string_view names[] = {"service", "port"};
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum FirewalldItemKind"));
  auto index = json::decode_variant(value, names, "FirewalldItemKind");
  if (!index) return std::unexpected(index.error());
  out = *index == 0 ? FirewalldItem::Kind::service : FirewalldItem::Kind::port;
  return {};
}

std::expected<FirewalldItem, std::string> firewalld_item_from_json(const json::Document& value) {
  FirewalldItem item;
  json::RecordReader reader("struct FirewalldItem");
  reader.required("kind", item.kind).required("value", item.value);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return item;
}

std::expected<Op, std::string> op_from_json(const json::Document& value) {
  // A name's position is its case number in the switch below: "setLogging" is entry 4 and case 4.
  // Inserting a name in the middle shifts the cases after it.
  static constexpr std::string_view names[] = {
      "enableUfw",     "disableUfw",        "reloadUfw",       "resetUfw",
      "setLogging",    "setDefaults",       "addRules",        "allowSsh",
      "allowPort",     "editComment",       "delete",          "allowSshFirst",
      "firewalldAllowSsh", "firewalldEnable", "firewalldDisable", "firewalldReload",
      "firewalldAdd",  "firewalldRemove"};
  if (!value.is_object())
    return std::unexpected(json::invalid_type(value, "internally tagged enum Op"));
  const json::Document* tag = nullptr;
  // Walks all members instead of looking the key up, so a second "kind" is refused rather than one
  // of the two being picked.
  for (const auto& [key, member] : value.items()) {
    if (key != "kind") continue;
    if (tag) return std::unexpected(json::duplicate_field("kind"));
    tag = &member;
  }
  if (!tag) return std::unexpected(json::missing_field("kind"));
  if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "a variant name"));
  const auto& name = tag->get_ref<const std::string&>();
  // The table's size stands for "not found", as it is one past the last valid index.
  size_t which = std::size(names);
  for (size_t i = 0; i < std::size(names); ++i)
    if (names[i] == name) which = i;
  if (which == std::size(names)) return std::unexpected(json::unknown_variant(name, names));

  json::RecordReader reader("struct variant Op");
  // The tag is registered as a field of the record too; its value was already used above, so this
  // copy is dropped.
  std::string ignored_kind;
  reader.required("kind", ignored_kind);
  switch (which) {
    case 0: { op::EnableUfw op; return read_as(value, reader, op); }
    case 1: { op::DisableUfw op; return read_as(value, reader, op); }
    case 2: { op::ReloadUfw op; return read_as(value, reader, op); }
    case 3: { op::ResetUfw op; return read_as(value, reader, op); }
    case 4: {
      op::SetLogging op;
      reader.required("level", op.level);
      return read_as(value, reader, op);
    }
    case 5: {
      op::SetDefaults op;
      reader.required("incoming", op.incoming)
          .required("outgoing", op.outgoing)
          .required("routed", op.routed);
      return read_as(value, reader, op);
    }
    case 6: {
      op::AddRules op;
      // title is registered with field() rather than required(): it is an optional and starts out
      // as nullopt.
      reader.required("rules", op.rules).required("prepend", op.prepend).field("title", op.title);
      return read_as(value, reader, op);
    }
    case 7: { op::AllowSsh op; return read_as(value, reader, op); }
    case 8: {
      op::AllowPort op;
      reader.required("port", op.port).required("label", op.label);
      return read_as(value, reader, op);
    }
    case 9: {
      op::EditComment op;
      reader.required("rule", op.rule).required("comment", op.comment);
      return read_as(value, reader, op);
    }
    case 10: {
      op::Delete op;
      reader.required("rules", op.rules);
      return read_as(value, reader, op);
    }
    case 11: { op::AllowSshFirst op; return read_as(value, reader, op); }
    case 12: { op::FirewalldAllowSsh op; return read_as(value, reader, op); }
    case 13: { op::FirewalldEnable op; return read_as(value, reader, op); }
    case 14: { op::FirewalldDisable op; return read_as(value, reader, op); }
    case 15: { op::FirewalldReload op; return read_as(value, reader, op); }
    case 16: {
      op::FirewalldAdd op;
      reader.required("zone", op.zone).required("item", op.item);
      return read_as(value, reader, op);
    }
    // Only index 17, "firewalldRemove", gets here, since unknown names have returned above. A new
    // name added at the end needs a case of its own, or it would be read as a removal.
    default: {
      op::FirewalldRemove op;
      reader.required("zone", op.zone).required("item", op.item);
      return read_as(value, reader, op);
    }
  }
}

}  // namespace quarn::firewall
