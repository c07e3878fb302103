// Switching sites on and off and deleting them: the site as the list sent it, the engine's own
// way of enabling (links, Apache's site tools, a renamed file, a marked Caddy block) and the
// change made through the backup, test, reload and rollback script.
#include "app/commands/library_state.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/app_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/webservers/caddy_sites.hpp"
#include "core/modules/webservers/create_site.hpp"
#include "core/modules/webservers/file_read.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

namespace {

using std::chrono::seconds;
using Answer = std::expected<webservers::ApplyResult, std::string>;

std::expected<webservers::Site, std::string> site_arg(ipc::Call& call) {
  return call.args().record<webservers::Site>(
      "site", [](const json::Document& v) { return webservers::read_site(v); });
}

ipc::CommandReply reply_of(const Answer& answer) {
  if (!answer) return std::unexpected(answer.error());
  return webservers::apply_result_to_json(*answer);
}

// Rewrites one Caddy site block as the file stands now on the server, then saves the file the
// safe way, putting the previous Caddyfile back when the test fails.
runtime::Task<Answer> caddy_block_change(AppState& state, std::string id, webservers::Site site,
                                         webservers::BlockEdit edit) {
  if (!site.block_header) co_return std::unexpected(std::string("Not a Caddy site block."));
  auto run = run_web_script(state, id, webservers::cat_file_command(site.path), std::nullopt, seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  if (output->exit_code != 0)
    co_return std::unexpected(ssh::fill("Could not read {}: {}", site.path, ssh::exec_output_error_text(*output)));
  // A file whose bytes are not all UTF-8 would come back changed after the rewrite.
  auto text = webservers::read_file_answer(site.path, *output);
  if (!text) co_return std::unexpected(text.error());
  auto edited = webservers::edit_caddy_block(*text, *site.block_header, site.block_index, edit);
  if (!edited)
    co_return std::unexpected(ssh::fill("The block \"{}\" was not found in {} any more. Refresh the list and try again.",
                                        *site.block_header, site.path));
  auto cached = cached_web_detection(state, id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = webservers::engine_service(*detection, webservers::WebEngine::caddy);
  std::string script = webservers::write_and_apply_script(site.path, service, true, false, "", edited->size());
  auto apply = run_apply_script(state, std::move(id), std::move(script), std::move(*edited));
  co_return co_await std::move(apply);
}

runtime::Task<Answer> change_site(AppState& state, std::string id, webservers::WebEngine engine,
                                  std::optional<webservers::SiteChange> change) {
  auto cached = cached_web_detection(state, id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  if (!change) co_return std::unexpected(std::string(webservers::cannot_toggle_message));
  const auto service = webservers::engine_service(*detection, engine);
  auto apply = run_apply_script(state, std::move(id),
                                webservers::change_and_apply_script(service, change->change, change->undo), std::nullopt);
  co_return co_await std::move(apply);
}

runtime::Task<Answer> delete_ols_site(AppState& state, std::string id, webservers::Site site) {
  auto reading = read_ols_main_config(state, id);
  auto config = co_await std::move(reading);
  if (!config) co_return std::unexpected(config.error());
  const std::string text = webservers::ols_text_without_site(config->text, site.name);
  auto cached = cached_web_detection(state, id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  std::string script =
      webservers::is_plain_folder_name(site.name)
          ? webservers::ols_delete_script(webservers::engine_service(*detection, webservers::WebEngine::ols),
                                            site.name, config->digest, text)
          : webservers::refusal_script(
                ssh::fill("Refusing to delete a virtual host named {}: not a plain folder name.", site.name));
  auto apply = run_apply_script(state, std::move(id), std::move(script), std::nullopt);
  co_return co_await std::move(apply);
}

}  // namespace

runtime::Task<std::expected<webservers::OlsMainConfig, std::string>> read_ols_main_config(AppState& state,
                                                                                           std::string id) {
  auto run = run_web_script(state, std::move(id), webservers::ols_main_config_script(), std::nullopt, seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return webservers::ols_main_config_answer(*output);
}

runtime::Task<ipc::CommandReply> web_site_toggle(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = site_arg(call);
  if (!site) co_return std::unexpected(site.error());
  auto enable = call.args().boolean("enable");
  if (!enable) co_return std::unexpected(enable.error());
  AppState& state = app_state(call);
  if (site->engine == webservers::WebEngine::caddy) {
    auto changing = caddy_block_change(state, *id, std::move(*site),
                                       *enable ? webservers::BlockEdit::enable : webservers::BlockEdit::disable);
    auto answer = co_await std::move(changing);
    co_return reply_of(answer);
  }
  auto changing = change_site(state, *id, site->engine, webservers::toggle_change(*site, *enable));
  auto answer = co_await std::move(changing);
  co_return reply_of(answer);
}

runtime::Task<ipc::CommandReply> web_site_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = site_arg(call);
  if (!site) co_return std::unexpected(site.error());
  AppState& state = app_state(call);
  if (site->engine == webservers::WebEngine::caddy) {
    auto changing = caddy_block_change(state, *id, std::move(*site), webservers::BlockEdit::remove);
    auto answer = co_await std::move(changing);
    co_return reply_of(answer);
  }
  if (site->engine == webservers::WebEngine::ols) {
    auto deleting = delete_ols_site(state, *id, std::move(*site));
    auto answer = co_await std::move(deleting);
    co_return reply_of(answer);
  }
  auto changing = change_site(state, *id, site->engine, webservers::delete_change(*site));
  auto answer = co_await std::move(changing);
  co_return reply_of(answer);
}

runtime::Task<ipc::CommandReply> web_create_site(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto site = call.args().record<webservers::NewSite>(
      "site", [](const json::Document& v) { return webservers::read_new_site(v); });
  if (!site) co_return std::unexpected(site.error());
  if (auto refused = webservers::new_site_error(*site)) co_return std::unexpected(std::move(*refused));
  AppState& state = app_state(call);
  auto cached = cached_web_detection(state, *id);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto engine = site->engine.value_or(webservers::WebEngine::nginx);
  const auto service = webservers::engine_service(*detection, engine);
  if (engine != webservers::WebEngine::ols) {
    auto apply = run_apply_script(state, *id, webservers::create_site_script(*site, *detection),
                                  webservers::new_site_config_text(*site, *detection));
    auto result = co_await std::move(apply);
    if (!result) co_return std::unexpected(result.error());
    co_return webservers::create_site_result_to_json(webservers::apply_result_to_json(*result), "");
  }
  auto reading = read_ols_main_config(state, *id);
  auto config = co_await std::move(reading);
  if (!config) co_return std::unexpected(config.error());
  const std::string name = webservers::site_name_from_domains(site->domains);
  const auto lines = webservers::ols_config_lines(config->text);
  if (auto exists = webservers::ols_site_exists_error(lines, name)) co_return std::unexpected(std::move(*exists));
  const auto choice = webservers::choose_ols_listener(lines, *detection);
  const std::string main_config = webservers::ols_main_config_with_site(lines, *site, name, choice);
  auto apply = run_apply_script(state, *id,
                                webservers::ols_create_script(*site, name, service, config->digest, main_config),
                                std::nullopt);
  auto result = co_await std::move(apply);
  if (!result) co_return std::unexpected(result.error());
  co_return webservers::create_site_result_to_json(webservers::apply_result_to_json(*result), choice.note);
}

}  // namespace quarn::app
