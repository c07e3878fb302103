/*
 * Lists images with one remote script and shapes the result for the page. The script prints the
 * image records, a marker line and then the image id of each container. read_image_listing cuts at
 * the marker and collects those ids first, because image_from_json needs them to tell which images
 * are in use. Names are filled into Podman's records before the summaries are built, so one reader
 * serves both engines.
 */
#include "core/modules/docker/images.hpp"

#include <map>

#include "core/modules/docker/engine_json.hpp"
#include "core/modules/docker/sizes.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

std::string_view image_list_script() {
  // A failed listing must exit before the marker is printed, or it would read as a server without
  // images. --no-trunc gives full ids to compare with those of the containers. The test on $ids
  // avoids calling inspect without arguments, which is an error, and $ids stays unquoted there to
  // split into one argument per container.
  return "docker images --no-trunc --format '{{json .}}' || exit 1\n"
         "echo QUARN_USED\n"
         "ids=$(docker ps -aq)\n"
         "[ -z \"$ids\" ] || docker inspect --format '{{.Image}}' $ids";
}

std::optional<ImageSummary> image_from_json(const json::Value& o, const UsedImages& used,
                                            std::int64_t now) {
  ImageSummary image;
  image.image_id = first_json_text(o, "ID", "Id");
  if (image.image_id.empty()) return std::nullopt;
  const json::Value* size = member(o, "Size");
  // A numeric size is formatted; a text is kept as the engine wrote it, and a missing one becomes
  // empty.
  image.size = size != nullptr && size->is_number() ? size_text(size->get<double>()) : json_text(size);
  image.repository = first_json_text(o, "Repository", "repository");
  image.tag = first_json_text(o, "Tag", "tag");
  image.created_since = json_text(o, "CreatedSince");
  if (image.created_since.empty()) image.created_since = relative_time_ago(member(o, "Created"), now);
  // A text such as "N/A" is no number and leaves the count unknown, which is kept apart from 0.
  image.container_count = parse_signed_count(json_text(o, "Containers"));
  // An image lacking a repository or tag can only be addressed by its id.
  image.reference = image.repository != "<none>" && image.tag != "<none>"
                        ? image.repository + ":" + image.tag
                        : image.image_id;
  // A positive count settles it; with a zero or unknown count, the ids gathered from the
  // containers decide.
  if (image.container_count && *image.container_count > 0) image.in_use = true;
  else image.in_use = !used.empty() && used.contains(image.image_id);
  image.created_at = first_json_text(o, "CreatedAt", "Created");
  return image;
}

namespace {

// Podman 4.3 prints its own records, without "Repository" and "Tag" but with every name of the
// image in "Names" and one record per name: the n-th record of an id stands for its n-th name.
void name_podman_records(std::vector<json::Value>& objects) {
  std::map<std::string, std::size_t> seen;
  for (auto& o : objects) {
    if (member(o, "Repository") != nullptr || member(o, "repository") != nullptr) continue;
    const json::Value* names = member(o, "Names");
    std::string name;
    if (names != nullptr && names->is_array()) {
      const std::size_t n = seen[first_json_text(o, "ID", "Id")]++;
      if (n < names->size() && (*names)[n].is_string()) name = (*names)[n].get<std::string>();
    }
    std::string repository = "<none>", tag = "<none>";
    const std::size_t slash = name.rfind('/');
    const std::size_t colon = name.rfind(':');
    // Only a colon after the last slash starts a tag, since an earlier one belongs to a registry
    // port: "localhost:5000/app" has no tag, while "localhost:5000/app:1.2" has tag "1.2".
    if (!name.empty() && colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
      repository = name.substr(0, colon);
      tag = name.substr(colon + 1);
    } else if (!name.empty()) {
      repository = name;
    }
    o["Repository"] = repository;
    o["Tag"] = tag;
  }
}

}  // namespace

std::optional<std::vector<ImageSummary>> read_image_listing(std::string_view output,
                                                            std::int64_t now) {
  // Docker writes each image as one JSON line: a tag or label holding the marker stays inside one.
  const auto cut = text::cut_at_line(output, "QUARN_USED");
  // No marker means that the listing failed or was cut short; an engine without images gives an
  // empty vector instead.
  if (!cut) return std::nullopt;
  UsedImages used;
  for (const std::string_view line : split_lines(cut->second)) {
    const std::string_view id = text::trim_unicode(line);
    if (!id.empty()) used.emplace(id);
  }
  std::vector<json::Value> objects = parse_json_lines(cut->first);
  // Must come before the loop below, which reads the names this step writes into the records.
  name_podman_records(objects);
  std::vector<ImageSummary> images;
  for (const auto& o : objects)
    if (auto image = image_from_json(o, used, now)) images.push_back(std::move(*image));
  return images;
}

std::string image_remove_command(std::string_view reference, bool force) {
  // Quoting keeps the reference one shell word, whatever characters it holds.
  return std::string("docker rmi") + (force ? " -f" : "") + " " + text::shell_single_quote(reference);
}

json::Document to_json(const std::vector<ImageSummary>& images) {
  json::Document out = json::Document::array();
  for (const auto& i : images) {
    json::Document o = json::Document::object();
    o["imageId"] = i.image_id;
    o["repository"] = i.repository;
    o["tag"] = i.tag;
    o["size"] = i.size;
    o["createdSince"] = i.created_since;
    o["createdAt"] = i.created_at;
    // An unknown count is sent as null, so the page can tell it from 0.
    o["containerCount"] = i.container_count ? json::Document(*i.container_count) : nullptr;
    o["reference"] = i.reference;
    o["inUse"] = i.in_use;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace quarn::docker
