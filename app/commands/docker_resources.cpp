/*
 * Serves images, networks, volumes, disk usage and clean-up. The server commands read their
 * arguments, resolve the host, await one operation and reply; those that list or measure convert
 * the result to JSON, and the others hand the whole result to reply_of. Pulling and the general
 * prune receive a task starter, while the image and volume prunes are awaited in place. The last
 * handler needs no server and computes its reply from the text lines it is given.
 */
#include "app/commands/docker_resources.hpp"

#include "app/commands/docker_frame.hpp"
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/resource_ops.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> docker_images(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = docker::list_images(*host);
  auto images = co_await std::move(listing);
  if (!images) co_return std::unexpected(images.error());
  co_return docker::to_json(*images);
}

// Runs the pull through a task starter, so the reply concerns the started task and not a finished
// image.
runtime::Task<ipc::CommandReply> docker_pull(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto image = args.text("image");
  if (!image) co_return std::unexpected(image.error());
  auto host = docker_host(app_state(call), *id);
  // The host is handed over unchecked, error included, and pull_image receives it together with
  // the image name. A failed lookup thus reaches the reply through reply_of.
  auto starting = docker::pull_image(host, task_starter(call.app, *id), std::move(*image));
  auto task = co_await std::move(starting);
  // reply_of takes the expected whole, so success and failure need no separate branches here.
  co_return ipc::reply_of(task);
}

// The reference is taken as the caller wrote it and moved on. The lookup is checked first, so an
// unknown server fails before remove_image is called.
runtime::Task<ipc::CommandReply> docker_image_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto reference = args.text("reference");
  if (!reference) co_return std::unexpected(reference.error());
  auto force = args.boolean("force");
  if (!force) co_return std::unexpected(force.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto removing = docker::remove_image(*host, std::move(*reference), *force);
  auto removed = co_await std::move(removing);
  co_return ipc::reply_of(removed);
}

// No starter is involved: the command stays pending until the prune has ended, and the reply holds
// its result. Use docker_prune for the variant that runs as a task.
runtime::Task<ipc::CommandReply> docker_prune_images(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto pruning = docker::prune_images(*host);
  auto reclaimed = co_await std::move(pruning);
  co_return ipc::reply_of(reclaimed);
}

runtime::Task<ipc::CommandReply> docker_networks(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = docker::list_networks(*host);
  auto networks = co_await std::move(listing);
  if (!networks) co_return std::unexpected(networks.error());
  co_return docker::to_json(*networks);
}

// Name, driver and subnet must all be readable texts. An empty one passes this handler, so any
// meaning or refusal of an empty value belongs to create_network.
runtime::Task<ipc::CommandReply> docker_network_create(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto driver = args.text("driver");
  if (!driver) co_return std::unexpected(driver.error());
  auto subnet = args.text("subnet");
  if (!subnet) co_return std::unexpected(subnet.error());
  auto host = docker_host(app_state(call), *id);
  // The three texts are moved and the host goes in with its possible error, as in docker_pull.
  auto creating =
      docker::create_network(host, std::move(*name), std::move(*driver), std::move(*subnet));
  auto created = co_await std::move(creating);
  co_return ipc::reply_of(created);
}

runtime::Task<ipc::CommandReply> docker_network_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto network = args.text("network");
  if (!network) co_return std::unexpected(network.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto removing = docker::remove_network(*host, std::move(*network));
  auto removed = co_await std::move(removing);
  co_return ipc::reply_of(removed);
}

runtime::Task<ipc::CommandReply> docker_volumes(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto listing = docker::list_volumes(*host);
  auto volumes = co_await std::move(listing);
  if (!volumes) co_return std::unexpected(volumes.error());
  co_return docker::to_json(*volumes);
}

// Measuring is a command of its own, so the list from docker_volumes does not have to wait for it.
runtime::Task<ipc::CommandReply> docker_volume_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto measuring = docker::volume_usage(*host);
  auto usage = co_await std::move(measuring);
  if (!usage) co_return std::unexpected(usage.error());
  co_return docker::to_json(*usage);
}

// Follows the create pattern of docker_network_create: the lookup result is passed unchecked and
// its error returns with the operation's result.
runtime::Task<ipc::CommandReply> docker_volume_create(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto host = docker_host(app_state(call), *id);
  auto creating = docker::create_volume(host, std::move(*name));
  auto created = co_await std::move(creating);
  co_return ipc::reply_of(created);
}

// Unlike creating, removing returns a lookup error at once and calls the operation with a resolved
// host.
runtime::Task<ipc::CommandReply> docker_volume_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto removing = docker::remove_volume(*host, std::move(*name));
  auto removed = co_await std::move(removing);
  co_return ipc::reply_of(removed);
}

// The choices arrive as one record and are parsed before the lookup, so malformed choices start no
// clean-up.
runtime::Task<ipc::CommandReply> docker_prune(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto choices = args.record<docker::PruneChoices>("choices", [](const json::Document& v) {
    return docker::prune_choices_from_json(v);
  });
  if (!choices) co_return std::unexpected(choices.error());
  auto host = docker_host(app_state(call), *id);
  // Both the unchecked host and the starter go in; the reply is about the task, whereas
  // docker_prune_images and docker_prune_volumes reply when their work is done.
  auto starting = docker::prune_unused(host, task_starter(call.app, *id), std::move(*choices));
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

// Replies with the usage rows as JSON, measured anew on each call since nothing is remembered
// here.
runtime::Task<ipc::CommandReply> docker_disk_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto measuring = docker::disk_usage(*host);
  auto rows = co_await std::move(measuring);
  if (!rows) co_return std::unexpected(rows.error());
  co_return docker::to_json(*rows);
}

runtime::Task<ipc::CommandReply> docker_prune_volumes(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto host = docker_host(app_state(call), *id);
  if (!host) co_return std::unexpected(host.error());
  auto pruning = docker::prune_volumes(*host);
  auto reclaimed = co_await std::move(pruning);
  co_return ipc::reply_of(reclaimed);
}

// Plain function and not a coroutine, because it touches no server: it adds nothing to the app
// state and works from the lines in the call alone. They are reduced to a byte count, which
// size_text then turns into the reply's text.
ipc::CommandReply docker_reclaimed(ipc::Call& call) {
  auto lines = text_list_arg(call.args(), "lines");
  if (!lines) return std::unexpected(lines.error());
  // The views point into the strings owned by lines, so lines must outlive this call; the
  // temporary vector itself lasts until the full expression ends. Returning or storing the views
  // would leave them dangling.
  return docker::size_text(
      docker::reclaimed_bytes(std::vector<std::string_view>(lines->begin(), lines->end())));
}

}  // namespace quarn::app
