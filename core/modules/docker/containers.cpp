/*
 * Turns the engine's JSON lines into ContainerSummary records and those records into JSON for the
 * caller. read_container_list passes each parsed object to container_from_json, which evens out
 * the differences between Docker's and Podman's records: key spelling, state words, a missing
 * status, a command as array or text. clean_ports and compose_label do the parts that need more
 * than one lookup. No state is kept between calls; the clock comes in as `now`, so the same output
 * and time give the same list.
 */
#include "core/modules/docker/containers.hpp"

#include <algorithm>

#include "core/modules/docker/engine_json.hpp"

namespace quarn::docker {

namespace {

// Continues after the inserted text, so a replacement that holds `from` is not replaced again.
// `from` must not be empty: an empty one is found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

void strip_prefix(std::string_view& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

std::string clean_ports(std::string_view ports) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // `<=` lets a text that ends in ", " give one last empty piece, which the check below drops;
  // substr at exactly size() is still valid.
  while (start <= ports.size()) {
    std::size_t end = ports.find(", ", start);
    std::string_view piece =
        ports.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    strip_prefix(piece, "0.0.0.0:");
    strip_prefix(piece, "[::]:");
    strip_prefix(piece, ":::");
    if (!piece.empty() && std::find(kept.begin(), kept.end(), piece) == kept.end())
      kept.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  std::string out;
  for (auto piece : kept) {
    if (!out.empty()) out += ", ";
    out += piece;
  }
  return out;
}

namespace {

// A Compose label of the container: beside its record when the listing asked for it by name, in
// its labels object (Podman), or else in Docker's joined text, which is all an old capture holds.
std::optional<std::string> compose_label(const json::Value& listed, const json::Value& o,
                                         std::string_view field, std::string_view key) {
  // An empty text beside the record already answers that the label is not set, so the labels are
  // not searched after it.
  if (const json::Value* beside = member(listed, field); beside != nullptr && beside->is_string()) {
    if (beside->get<std::string>().empty()) return std::nullopt;
    return beside->get<std::string>();
  }
  const json::Value* labels = member(o, "Labels");
  if (labels != nullptr && labels->is_object()) {
    const json::Value* value = member(*labels, key);
    if (value == nullptr || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    return value->get<std::string>();
  }
  return compose_label_value(json_text(labels), key);
}

}  // namespace

// `listed` may wrap the record under "Container"; `o` is the record itself in both forms. Most
// fields are read from `o`, but the Compose labels need `listed` too, since they stand outside the
// record.
std::optional<ContainerSummary> container_from_json(const json::Value& listed, std::int64_t now) {
  const json::Value* inner = member(listed, "Container");
  const json::Value& o = inner != nullptr && inner->is_object() ? *inner : listed;
  ContainerSummary c;
  c.id = first_json_text(o, "ID", "Id");
  if (c.id.empty()) return std::nullopt;
  c.state = json_text(o, "State");
  // Gives both engines' stopped containers one state word, "exited". It runs before the status is
  // built from the state.
  replace_all(c.state, "stopped", "exited");
  c.status = json_text(o, "Status");
  // A record without a status text gets one in Docker's wording: "3 hours ago" becomes "Up 3
  // hours", and exit code 0 gives "Exited (0) 5 minutes ago".
  if (c.status.empty()) {
    if (c.state == "running") {
      std::string since = relative_time_ago(member(o, "StartedAt"), now);
      while (since.ends_with(" ago")) since.resize(since.size() - 4);
      c.status = "Up " + since;
    } else {
      c.status = "Exited (" + json_text(o, "ExitCode") + ") " +
                 relative_time_ago(member(o, "ExitedAt"), now);
    }
  }
  const json::Value* command = member(o, "Command");
  if (command != nullptr && command->is_array()) {
    for (std::size_t i = 0; i < command->size(); ++i) {
      if (i > 0) c.command += ' ';
      c.command += json_text(&(*command)[i]);
    }
  } else {
    c.command = json_text(command);
  }
  // Takes the double quotes off both ends and leaves inner ones: for "\"sh\"" first is 1 and the
  // last kept position 2, so two characters remain. A text that is empty or all quotes has no
  // first position and becomes empty.
  const std::size_t first = c.command.find_first_not_of('"');
  if (first == std::string::npos) {
    c.command.clear();
  } else {
    c.command = c.command.substr(first, c.command.find_last_not_of('"') - first + 1);
  }
  c.running_for = json_text(o, "RunningFor");
  c.name = json_text(o, "Names");
  c.image = json_text(o, "Image");
  c.ports = clean_ports(json_text(o, "Ports"));
  c.created_at = first_json_text(o, "CreatedAt", "Created");
  if (c.running_for.empty()) c.running_for = relative_time_ago(member(o, "Created"), now);
  c.size = json_text(o, "Size");
  c.mounts = json_text(o, "Mounts");
  c.networks = json_text(o, "Networks");
  c.compose_project = compose_label(listed, o, "ComposeProject", "com.docker.compose.project");
  c.compose_service = compose_label(listed, o, "ComposeService", "com.docker.compose.service");
  return c;
}

// An object without an id is left out and the rest of the listing still stands.
std::vector<ContainerSummary> read_container_list(std::string_view output, std::int64_t now) {
  std::vector<ContainerSummary> list;
  for (const auto& object : parse_json_lines(output))
    if (auto c = container_from_json(object, now)) list.push_back(std::move(*c));
  return list;
}

json::Document to_json(const ContainerSummary& c) {
  json::Document out = json::Document::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["image"] = c.image;
  out["command"] = c.command;
  out["state"] = c.state;
  out["status"] = c.status;
  out["ports"] = c.ports;
  out["createdAt"] = c.created_at;
  out["runningFor"] = c.running_for;
  out["size"] = c.size;
  out["mounts"] = c.mounts;
  out["networks"] = c.networks;
  // The key is written even without a label, with null as its value, so a reader can tell "no
  // project" from a project's name.
  out["composeProject"] = c.compose_project ? json::Document(*c.compose_project) : nullptr;
  out["composeService"] = c.compose_service ? json::Document(*c.compose_service) : nullptr;
  return out;
}

json::Document to_json(const std::vector<ContainerSummary>& containers) {
  json::Document out = json::Document::array();
  for (const auto& c : containers) out.push_back(to_json(c));
  return out;
}

}  // namespace quarn::docker
