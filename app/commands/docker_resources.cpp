#include "app/commands/docker_resources.hpp"

#include <chrono>

#include "app/commands/docker_frame.hpp"
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/modules/docker/images.hpp"
#include "core/modules/docker/networks.hpp"
#include "core/modules/docker/sizes.hpp"
#include "core/modules/docker/volumes.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// A command whose answer is null once the engine accepted it.
// Kept alive by the caller: call, id.
runtime::Task<ipc::CommandReply> run_for_null(ipc::Call& call, const std::string& id,
                                              std::string command, std::chrono::seconds limit) {
  auto running = docker_exec_ok(app_state(call), id, std::move(command), limit, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return nullptr;
}

// A prune whose answer is the size text of the space it reclaimed.
// Kept alive by the caller: call, id.
runtime::Task<ipc::CommandReply> run_for_reclaimed(ipc::Call& call, const std::string& id,
                                                   std::string command) {
  auto running = docker_exec_ok(app_state(call), id, std::move(command), 180s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::size_text(docker::reclaimed_bytes(docker::split_lines(*out)));
}

}  // namespace

runtime::Task<ipc::CommandReply> docker_images(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = docker_exec(app_state(call), *id, std::string(docker::image_list_script()), 45s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  auto images = docker::read_image_listing(out->stdout_text, docker_clock_seconds());
  if (!images) co_return std::unexpected(ssh::exec_output_error_text(*out));
  co_return docker::to_json(*images);
}

runtime::Task<ipc::CommandReply> docker_pull(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto image = args.text("image");
  if (!image) co_return std::unexpected(image.error());
  const auto checked = docker::check_image_reference(*image);
  if (checked.outcome == docker::ImageCheck::empty)
    co_return std::unexpected(std::string("Enter an image name, for example postgres:17."));
  if (checked.outcome == docker::ImageCheck::invalid)
    co_return std::unexpected(std::string("The image name is not valid."));
  auto starting = docker_start_task(call.app, *id, "Pull " + checked.reference,
                                    docker::pull_command_line(checked.reference), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_image_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto reference = args.text("reference");
  if (!reference) co_return std::unexpected(reference.error());
  auto force = args.boolean("force");
  if (!force) co_return std::unexpected(force.error());
  auto running = run_for_null(call, *id, docker::image_remove_command(*reference, *force), 90s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_prune_images(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = run_for_reclaimed(call, *id, std::string(docker::prune_images_command));
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_networks(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running =
      docker_exec_ok(app_state(call), *id, std::string(docker::network_list_script()), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_network_listing(*out));
}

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
  auto line = docker::network_create_command(*name, *driver, *subnet);
  if (!line) co_return std::unexpected(line.error());
  auto running = run_for_null(call, *id, std::move(*line), 30s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_network_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto network = args.text("network");
  if (!network) co_return std::unexpected(network.error());
  auto running = run_for_null(call, *id, docker::network_remove_command(*network), 60s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_volumes(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running =
      docker_exec_ok(app_state(call), *id, std::string(docker::volume_list_command), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_volume_listing(*out));
}

runtime::Task<ipc::CommandReply> docker_volume_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running =
      docker_exec_ok(app_state(call), *id, std::string(docker::volume_usage_command), 120s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_volume_usage(*out));
}

runtime::Task<ipc::CommandReply> docker_volume_create(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto line = docker::volume_create_command(*name);
  if (!line) co_return std::unexpected(line.error());
  auto running = run_for_null(call, *id, std::move(*line), 30s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_volume_remove(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  auto running = run_for_null(call, *id, docker::volume_remove_command(*name), 60s);
  co_return co_await std::move(running);
}

runtime::Task<ipc::CommandReply> docker_prune(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto choices = args.record<docker::PruneChoices>("choices", [](const json::Document& v) {
    return docker::prune_choices_from_json(v);
  });
  if (!choices) co_return std::unexpected(choices.error());
  auto script = docker::prune_script(*choices);
  if (!script) co_return std::unexpected(std::string("Choose what to clean up."));
  auto starting = docker_start_task(call.app, *id, "Clean up unused Docker data", std::move(*script), false);
  auto task = co_await std::move(starting);
  if (!task) co_return std::unexpected(task.error());
  co_return *task;
}

runtime::Task<ipc::CommandReply> docker_disk_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running =
      docker_exec_ok(app_state(call), *id, std::string(docker::disk_usage_command), 120s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return docker::to_json(docker::read_disk_usage(*out));
}

runtime::Task<ipc::CommandReply> docker_prune_volumes(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto running = run_for_reclaimed(call, *id, std::string(docker::prune_volumes_command));
  co_return co_await std::move(running);
}

ipc::CommandReply docker_reclaimed(ipc::Call& call) {
  auto lines = text_list_arg(call.args(), "lines");
  if (!lines) return std::unexpected(lines.error());
  return docker::size_text(
      docker::reclaimed_bytes(std::vector<std::string_view>(lines->begin(), lines->end())));
}

}  // namespace quarn::app
