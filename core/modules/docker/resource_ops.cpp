/*
 * Runs the engine's image, network and volume commands as coroutines and turns their output into
 * rows, size text or plain success. The short operations await one command under a time limit,
 * while pulling and the combined clean-up hand a script to start_engine_task and answer with what
 * that returns. Failures travel as text in std::expected and pass through unchanged. Functions
 * that take an expected host look at their input first and dereference the host only after testing
 * it. Every host is a reference, so it has to outlive the awaited task, not just the call that
 * creates it.
 */
#include "core/modules/docker/resource_ops.hpp"

#include <chrono>

#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::docker {

using namespace std::chrono_literals;

namespace {

// A command whose only answer is that the engine accepted it.
// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> run_accepted(DockerHost& host, std::string command,
                                                             std::chrono::seconds limit) {
  // The command string is moved into the inner task, so a caller may pass a temporary, while the
  // host is only referred to. The limit comes from the caller: 30s for creating, 60s for removing
  // a network or volume, 90s for removing an image.
  auto running = engine_exec_ok(host, std::move(command), limit, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return std::expected<void, std::string>{};
}

// A prune whose answer is the size text of the space it reclaimed.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> run_reclaiming(DockerHost& host,
                                                                      std::string command) {
  auto running = engine_exec_ok(host, std::move(command), 180s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // Every output line is scanned, so the prune command may print what it deleted before its total.
  // With no total among the lines the sum is zero and the answer is "0 B", not an error.
  co_return size_text(reclaimed_bytes(split_lines(*out)));
}

}  // namespace

runtime::Task<std::expected<std::vector<ImageSummary>, std::string>> list_images(DockerHost& host) {
  // This uses engine_exec where the other listings use engine_exec_ok, because the whole result is
  // needed below: its standard output for the reader and the complete output for the error text.
  auto running = engine_exec(host, std::string(image_list_script()), 45s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  // The current time is passed in, so the reader itself does not have to ask for a clock.
  auto images = read_image_listing(out->stdout_text, clock_seconds());
  // When the reader finds no listing, the message is made from what the command printed, since
  // that says more than a parse failure would.
  if (!images) co_return std::unexpected(ssh::exec_output_error_text(*out));
  co_return std::move(*images);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> pull_image(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start, std::string image) {
  // Only checked.reference is used from here on, in both the task title and the command line, so
  // the two name the same image. The raw text serves the check alone.
  const auto checked = check_image_reference(image);
  if (checked.outcome == ImageCheck::empty)
    co_return std::unexpected(std::string("Enter an image name, for example postgres:17."));
  if (checked.outcome == ImageCheck::invalid)
    co_return std::unexpected(std::string("The image name is not valid."));
  // The host is tested after the name, so an empty name gets its hint even when there is no
  // server. The test must stay ahead of the dereference in the next statement.
  if (!found) co_return std::unexpected(found.error());
  auto starting = start_engine_task(*found, std::move(start), "Pull " + checked.reference,
                                    pull_command_line(checked.reference), false);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<void, std::string>> remove_image(DockerHost& host,
                                                             std::string reference, bool force) {
  // The force flag only changes the command text; the waiting and the error path are those of
  // every run_accepted caller.
  auto running = run_accepted(host, image_remove_command(reference, force), 90s);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::string, std::string>> prune_images(DockerHost& host) {
  // Waits for the prune to finish and answers its size, unlike prune_unused, which starts a task.
  // run_reclaiming allows it 180 seconds.
  auto running = run_reclaiming(host, std::string(prune_images_command));
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::string, std::string>> prune_volumes(DockerHost& host) {
  auto running = run_reclaiming(host, std::string(prune_volumes_command));
  co_return co_await std::move(running);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<std::string, std::string>> prune_unused(
    std::expected<DockerHost, std::string>& found, tasks::StartTask start, PruneChoices choices) {
  // No script means that no choice was ticked, which is reported before a missing server. The
  // script is built once and moved into the task below.
  auto script = prune_script(choices);
  if (!script) co_return std::unexpected(std::string("Choose what to clean up."));
  if (!found) co_return std::unexpected(found.error());
  auto starting = start_engine_task(*found, std::move(start), "Clean up unused Docker data",
                                    std::move(*script), false);
  co_return co_await std::move(starting);
}

runtime::Task<std::expected<std::vector<NetworkSummary>, std::string>> list_networks(
    DockerHost& host) {
  auto running = engine_exec_ok(host, std::string(network_list_script()), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return read_network_listing(*out);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<void, std::string>> create_network(
    std::expected<DockerHost, std::string>& found, std::string name, std::string driver,
    std::string subnet) {
  // The command builder also does the checking: it answers either a command line or the sentence
  // to show, so no unchecked name, driver or subnet gets as far as the host.
  auto line = network_create_command(name, driver, subnet);
  if (!line) co_return std::unexpected(line.error());
  if (!found) co_return std::unexpected(found.error());
  auto running = run_accepted(*found, std::move(*line), 30s);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<void, std::string>> remove_network(DockerHost& host,
                                                               std::string network) {
  auto running = run_accepted(host, network_remove_command(network), 60s);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::vector<VolumeSummary>, std::string>> list_volumes(
    DockerHost& host) {
  auto running = engine_exec_ok(host, std::string(volume_list_command), 30s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return read_volume_listing(*out);
}

runtime::Task<std::expected<std::map<std::string, VolumeUse>, std::string>> volume_usage(
    DockerHost& host) {
  // Usage is asked for apart from list_volumes and may take 120 seconds instead of 30, so a caller
  // that only needs the list does not have to wait for it.
  auto running = engine_exec_ok(host, std::string(volume_usage_command), 120s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return read_volume_usage(*out);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<void, std::string>> create_volume(
    std::expected<DockerHost, std::string>& found, std::string name) {
  // As in create_network, the builder's refusal comes first and the host is tested second.
  auto line = volume_create_command(name);
  if (!line) co_return std::unexpected(line.error());
  if (!found) co_return std::unexpected(found.error());
  auto running = run_accepted(*found, std::move(*line), 30s);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<void, std::string>> remove_volume(DockerHost& host, std::string name) {
  auto running = run_accepted(host, volume_remove_command(name), 60s);
  co_return co_await std::move(running);
}

runtime::Task<std::expected<std::vector<DiskUsageRow>, std::string>> disk_usage(DockerHost& host) {
  auto running = engine_exec_ok(host, std::string(disk_usage_command), 120s, false);
  auto out = co_await std::move(running);
  if (!out) co_return std::unexpected(out.error());
  co_return read_disk_usage(*out);
}

}  // namespace quarn::docker
