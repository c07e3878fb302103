/*
 * Converts tunnel records between JSON and the Tunnel struct, and derives their label and field
 * checks. Reading a list goes from text to a strict JSON document and then through
 * tunnel_from_json for its items; writing goes back through tunnel_to_json. The kind travels as
 * text, and one table serves both directions. The functions share no mutable state.
 */
#include "core/modules/tunnels/tunnel.hpp"

#include <array>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"

namespace quarn::tunnels {

namespace {

// Indexed by the numeric value of TunnelKind, so the order must match the enum: index 2 is "SOCKS"
// and TunnelKind::SOCKS. Reordering either one alone would change the kind of saved tunnels.
constexpr std::array<std::string_view, 3> kind_texts = {"Local", "Remote", "SOCKS"};

// Besides Unicode spaces this catches U+0000 to U+001F, and U+007F to U+009F.
bool has_space_or_control(std::string_view text) {
  for (char32_t cp : text::code_points(text))
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || text::is_unicode_space(cp)) return true;
  return false;
}

}  // namespace

std::expected<void, std::string> decode(const json::Document& value, TunnelKind& out) {
  auto index = json::decode_variant(value, kind_texts, "TunnelKind");
  if (!index) return std::unexpected(index.error());
  out = static_cast<TunnelKind>(*index);
  return {};
}

std::string_view tunnel_kind_text(TunnelKind kind) {
  return kind_texts[static_cast<std::size_t>(kind)];
}

std::expected<Tunnel, std::string> tunnel_from_json(const json::Document& value) {
  Tunnel t;
  if (value.is_array()) {
    if (value.size() != 9)
      return std::unexpected(json::invalid_value(value, "struct Tunnel with 9 elements"));
    // The initializers run from left to right and do not stop at a failure, so the loop below
    // reports the first error in record order.
    json::Status steps[] = {
        json::decode(value[0], t.id),          json::decode(value[1], t.name),
        json::decode(value[2], t.server_id),   decode(value[3], t.kind),
        json::decode(value[4], t.local_port),  json::decode(value[5], t.target_host),
        json::decode(value[6], t.target_port), json::decode(value[7], t.remote_port),
        json::decode(value[8], t.auto_start)};
    for (auto& step : steps)
      if (!step) return std::unexpected(step.error());
    return t;
  }
  json::RecordReader reader("struct Tunnel");
  reader.required("id", t.id)
      .required("name", t.name)
      .required("serverId", t.server_id)
      .required("kind", t.kind)
      .required("localPort", t.local_port)
      .required("targetHost", t.target_host)
      .required("targetPort", t.target_port)
      .required("remotePort", t.remote_port)
      .required("autoStart", t.auto_start);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return t;
}

json::Document tunnel_to_json(const Tunnel& t) {
  json::Document object = json::Document::object();
  object["id"] = t.id;
  object["name"] = t.name;
  object["serverId"] = t.server_id;
  object["kind"] = std::string(tunnel_kind_text(t.kind));
  object["localPort"] = t.local_port;
  object["targetHost"] = t.target_host;
  object["targetPort"] = t.target_port;
  object["remotePort"] = t.remote_port;
  object["autoStart"] = t.auto_start;
  return object;
}

std::optional<std::vector<Tunnel>> tunnels_from_text(std::string_view text) {
  // Blank text has to be caught before the JSON reader, because a failed read means an unreadable
  // file to the caller.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::vector<Tunnel>{};
  auto document = json::read_document(text);
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<Tunnel> list;
  for (const auto& item : *document) {
    auto tunnel = tunnel_from_json(item);
    // One bad record rejects the whole list; skipping it would let the next save drop it from the
    // file.
    if (!tunnel) return std::nullopt;
    list.push_back(std::move(*tunnel));
  }
  return list;
}

std::string tunnels_to_text(const std::vector<Tunnel>& tunnels) {
  json::Document list = json::Document::array();
  for (const auto& t : tunnels) list.push_back(tunnel_to_json(t));
  return json::write(list, json::Layout::Pretty);
}

std::string forward_label(const Tunnel& t) {
  switch (t.kind) {
    case TunnelKind::Local:
      return "localhost:" + std::to_string(t.local_port) + " → " + t.target_host + ":" +
             std::to_string(t.target_port);
    case TunnelKind::Remote:
      return "server:" + std::to_string(t.remote_port) + " → " + t.target_host + ":" +
             std::to_string(t.target_port);
    case TunnelKind::SOCKS:
      break;
  }
  return "SOCKS5 localhost:" + std::to_string(t.local_port);
}

std::optional<std::string> tunnel_field_problem(const Tunnel& t) {
  if (text::trim_unicode(t.name).empty()) return "Give the tunnel a name.";
  const bool has_target = t.kind != TunnelKind::SOCKS;
  if (has_target && (t.target_host.empty() || has_space_or_control(t.target_host)))
    return "Enter the host to reach.";
  // A Remote tunnel needs remote_port and the other kinds need local_port. SOCKS has no fixed
  // target, so a SOCKS tunnel with local_port 1080 and target_port 0 passes.
  const bool listens_here = t.kind != TunnelKind::Remote;
  if ((listens_here && t.local_port == 0) || (t.kind == TunnelKind::Remote && t.remote_port == 0) ||
      (has_target && t.target_port == 0))
    return "Ports are 1–65535.";
  return std::nullopt;
}

}  // namespace quarn::tunnels
