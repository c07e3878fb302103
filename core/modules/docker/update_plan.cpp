#include "core/modules/docker/update_plan.hpp"

#include <array>

#include "core/json/field_list.hpp"
#include "core/json/fields.hpp"
#include "core/modules/docker/compose.hpp"
#include "core/modules/docker/recreate.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

// The nested plan, found by the field readers.
json::Status decode(const json::Document& value, RecreatePlan& out);

namespace {

// Indexed by UpdatePlan::index() when writing and by the switch cases when reading, so this order,
// variant_names, the cases and the variant's alternatives must change together. Recreate, for
// example, is index 1 in all four.
constexpr std::array<std::string_view, 4> kinds = {"compose", "recreate", "pullOnly", "pinned"};
constexpr std::array<std::string_view, 4> variant_names = {"Compose", "Recreate", "PullOnly",
                                                           "Pinned"};

// Hands out a reference, either into the map or to a static empty string, so the map must outlive
// the result. A missing label and an empty one look the same to the caller.
const std::string& label(const std::map<std::string, std::string>& labels, const std::string& key) {
  static const std::string none;
  auto found = labels.find(key);
  return found == labels.end() ? none : found->second;
}

}  // namespace

json::Status decode(const json::Document& value, RecreatePlan& out) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected(json::invalid_type(value, "struct RecreatePlan"));
  // Fields are read into a local plan and moved out only on success, so a failed read leaves the
  // caller's object as it was.
  RecreatePlan plan;
  json::FieldList fields;
  fields.required("name", plan.name)
      .required("image", plan.image)
      .required("createWords", plan.create_words)
      .required("connects", plan.connects);
  if (auto done = fields.read(value, "struct RecreatePlan"); !done) return done;
  out = std::move(plan);
  return {};
}

json::Document to_json(const RecreatePlan& plan) {
  json::Document out = json::Document::object();
  out["name"] = plan.name;
  out["image"] = plan.image;
  out["createWords"] = plan.create_words;
  out["connects"] = json::Document::array();
  for (const auto& words : plan.connects) out["connects"].push_back(words);
  return out;
}

json::Document to_json(const UpdatePlan& plan) {
  json::Document out = json::Document::object();
  // The tag comes from the variant's index, not from the branches below, which only add the fields
  // of the alternative held.
  out["kind"] = kinds[plan.index()];
  if (const auto* p = std::get_if<update::Compose>(&plan)) {
    out["project"] = p->project;
    out["workingDir"] = p->working_dir;
    out["configFiles"] = p->config_files;
    out["service"] = p->service;
  } else if (const auto* p = std::get_if<update::Recreate>(&plan)) {
    out["plan"] = to_json(p->plan);
  } else if (const auto* p = std::get_if<update::PullOnly>(&plan)) {
    out["image"] = p->image;
    out["reason"] = p->reason;
  } else if (const auto* p = std::get_if<update::Pinned>(&plan)) {
    out["image"] = p->image;
  }
  return out;
}

// Works in two steps: find and check the kind, then let a field list for that kind read the same
// value again. Each failure comes back as an error text, and no partly filled plan is returned.
std::expected<UpdatePlan, std::string> update_plan_from_json(const json::Document& value) {
  const json::Document* kind = nullptr;
  if (value.is_object()) {
    // The whole object is walked instead of looking the key up, so that a second "kind" is refused
    // rather than one of them silently winning.
    for (const auto& [key, member] : value.items()) {
      if (key != "kind") continue;
      if (kind != nullptr) return std::unexpected(json::duplicate_field("kind"));
      kind = &member;
    }
  } else if (value.is_array()) {
    // An empty array leaves kind null and so ends in the same missing-field error as an object
    // without the key.
    if (!value.empty()) kind = &value[0];
  } else {
    return std::unexpected(json::invalid_type(value, "internally tagged enum UpdatePlan"));
  }
  if (kind == nullptr) return std::unexpected(json::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));
  const auto& name = kind->get_ref<const std::string&>();
  std::size_t which = 0;
  while (which < kinds.size() && kinds[which] != name) ++which;
  if (which == kinds.size()) return std::unexpected(json::unknown_variant(name, kinds));
  const std::string type_name = "struct variant UpdatePlan::" + std::string(variant_names[which]);

  switch (which) {
    case 0: {
      update::Compose c;
      json::FieldList fields;
      fields.required("project", c.project)
          .required("workingDir", c.working_dir)
          .required("configFiles", c.config_files)
          .required("service", c.service);
      // In the array form the kind takes position 0 and the fields start at position 1, the number
      // passed here and in the other cases.
      if (auto done = fields.read(value, type_name, 1); !done) return std::unexpected(done.error());
      return c;
    }
    case 1: {
      update::Recreate r;
      json::FieldList fields;
      fields.required("plan", r.plan);
      if (auto done = fields.read(value, type_name, 1); !done) return std::unexpected(done.error());
      return r;
    }
    case 2: {
      update::PullOnly p;
      json::FieldList fields;
      fields.required("image", p.image).required("reason", p.reason);
      if (auto done = fields.read(value, type_name, 1); !done) return std::unexpected(done.error());
      return p;
    }
    default: {
      update::Pinned p;
      json::FieldList fields;
      fields.required("image", p.image);
      if (auto done = fields.read(value, type_name, 1); !done) return std::unexpected(done.error());
      return p;
    }
  }
}

std::optional<UpdatePlan> compose_update_plan(const std::map<std::string, std::string>& labels) {
  const std::string& project = label(labels, "com.docker.compose.project");
  const std::string& service = label(labels, "com.docker.compose.service");
  if (project.empty() || service.empty()) return std::nullopt;
  update::Compose plan{
      project, label(labels, "com.docker.compose.project.working_dir"), {}, service};
  plan.config_files = compose_file_list(label(labels, "com.docker.compose.project.config_files"));
  return plan;
}

UpdatePlan container_update_plan(const ContainerInspect& inspect, const json::Value* image_config) {
  // The image configuration lets the container's own options be told from image defaults, so a
  // recreate plan is made only when it was read and the container names its image id.
  if (image_config != nullptr && !inspect.image_id.empty())
    return recreate_plan_from_inspect(inspect.raw, *image_config);
  const std::string& reference = inspect.image;
  // An empty reference or a bare "sha256:" id names nothing that could be pulled in a newer
  // version, so it is pinned. A reference such as "nginx:latest" can still be pulled, but the
  // container is not recreated.
  if (reference.empty() || reference.starts_with("sha256:")) return update::Pinned{reference};
  return update::PullOnly{reference, std::string(image_gone_reason)};
}

std::string image_config_command(std::string_view image_id) {
  // The "--" ends the options, so the quoted id after it is taken as an argument whatever it
  // begins with.
  return "docker image inspect --format '{{json .Config}}' -- " +
         text::shell_single_quote(image_id);
}

std::optional<json::Value> read_image_config(std::string_view output) {
  // With exceptions turned off, broken JSON yields a discarded value. That, and valid JSON such as
  // null or an array, gives no configuration.
  json::Value value = json::Value::parse(text::trim_unicode(output), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace quarn::docker
