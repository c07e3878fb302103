/*
 * Carries out toggling, deleting and creating sites on a server, as coroutines. Each operation
 * reads what it needs, obtains the web server detection, builds a script and hands it to
 * run_apply_script, whose result becomes the answer. Caddy sites are edited as text within their
 * file, OpenLiteSpeed sites through the main configuration and its digest, and nginx and Apache
 * sites by a change with its undo. Hosts come in by reference and must live until the task ends,
 * while sites are taken by value and kept by the coroutine.
 */
#include "core/modules/webservers/site_ops.hpp"

#include <chrono>
#include <optional>

#include "core/modules/webservers/caddy_sites.hpp"
#include "core/modules/webservers/file_read.hpp"
#include "core/modules/webservers/site_changes.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

using std::chrono::seconds;
using Answer = std::expected<ApplyResult, std::string>;

// Rewrites one Caddy site block as the file stands now on the server, then saves the file the
// safe way, putting the previous Caddyfile back when the test fails.
// Kept alive by the caller: found.
runtime::Task<Answer> caddy_block_change(std::expected<WebHost, std::string>& found, Site site,
                                         BlockEdit edit) {
  // Checked before the host, so a site without a block header gets this answer even when the host
  // lookup failed.
  if (!site.block_header) co_return std::unexpected(std::string("Not a Caddy site block."));
  if (!found) co_return std::unexpected(found.error());
  WebHost& host = *found;
  auto run = run_web_script(host.sessions, host.server, cat_file_command(site.path), std::nullopt,
                            seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  if (output->exit_code != 0)
    co_return std::unexpected(
        ssh::fill("Could not read {}: {}", site.path, ssh::exec_output_error_text(*output)));
  // A file whose bytes are not all UTF-8 would come back changed after the rewrite.
  auto text = read_file_answer(site.path, *output);
  if (!text) co_return std::unexpected(text.error());
  // The block is found by its header and index in the text just read, not in the text the list was
  // made from. When it is gone, nothing has been written yet.
  auto edited = edit_caddy_block(*text, *site.block_header, site.block_index, edit);
  if (!edited)
    co_return std::unexpected(ssh::fill(
        "The block \"{}\" was not found in {} any more. Refresh the list and try again.",
        *site.block_header, site.path));
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  const auto service = engine_service(*detection, WebEngine::caddy);
  // The script needs the size of the edited text, so it is built before the next statement moves
  // that text away as the script's input.
  std::string script = write_and_apply_script(site.path, service, true, false, "", edited->size());
  auto apply = run_apply_script(host.sessions, host.server, std::move(script), std::move(*edited));
  co_return co_await std::move(apply);
}

// Kept alive by the caller: host.
runtime::Task<Answer> change_site(WebHost& host, WebEngine engine,
                                  std::optional<SiteChange> change) {
  // The change was already worked out by the caller. An empty one is reported only after
  // detection, so a detection error takes precedence over the "can't be enabled" message.
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  if (!change) co_return std::unexpected(std::string(cannot_toggle_message));
  const auto service = engine_service(*detection, engine);
  // The change and undo travel inside the script itself, so there is no input to send.
  auto apply = run_apply_script(host.sessions, host.server,
                                change_and_apply_script(service, change->change, change->undo),
                                std::nullopt);
  co_return co_await std::move(apply);
}

// Kept alive by the caller: host.
runtime::Task<Answer> delete_ols_site(WebHost& host, Site site) {
  // Text and digest come from the same read. The new text is made from the one, and the script
  // compares the other with the file on the server, so an edit made in between stops the deletion
  // instead of being overwritten.
  auto reading = read_ols_main_config(host);
  auto config = co_await std::move(reading);
  if (!config) co_return std::unexpected(config.error());
  const std::string text = ols_text_without_site(config->text, site.name);
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  // The delete script is built only for a plain folder name, because the name becomes part of a
  // path that is removed. Any other name runs a script that just prints the refusal, so the caller
  // gets its answer by the same route.
  std::string script =
      is_plain_folder_name(site.name)
          ? ols_delete_script(engine_service(*detection, WebEngine::ols), site.name,
                              config->digest, text)
          : refusal_script(ssh::fill(
                "Refusing to delete a virtual host named {}: not a plain folder name.", site.name));
  auto apply = run_apply_script(host.sessions, host.server, std::move(script), std::nullopt);
  co_return co_await std::move(apply);
}

}  // namespace

// Used for both deleting and creating OpenLiteSpeed sites. A failure to run the script is returned
// here; what the script itself reported is judged by ols_main_config_answer.
runtime::Task<std::expected<OlsMainConfig, std::string>> read_ols_main_config(WebHost& host) {
  auto run = run_web_script(host.sessions, host.server, ols_main_config_script(), std::nullopt,
                            seconds(30));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  co_return ols_main_config_answer(*output);
}

// Kept alive by the caller: found.
runtime::Task<Answer> toggle_site(std::expected<WebHost, std::string>& found, Site site,
                                  bool enable) {
  // Caddy has no file per site to link or rename, so its block is rewritten instead. The host is
  // passed on unchecked because caddy_block_change checks it.
  if (site.engine == WebEngine::caddy) {
    auto changing = caddy_block_change(found, std::move(site),
                                       enable ? BlockEdit::enable : BlockEdit::disable);
    co_return co_await std::move(changing);
  }
  if (!found) co_return std::unexpected(found.error());
  // For an OpenLiteSpeed site toggle_change gives nothing, and change_site turns that into the
  // message that the site can't be switched.
  auto changing = change_site(*found, site.engine, toggle_change(site, enable));
  co_return co_await std::move(changing);
}

// Kept alive by the caller: found.
runtime::Task<Answer> delete_site(std::expected<WebHost, std::string>& found, Site site) {
  if (site.engine == WebEngine::caddy) {
    auto changing = caddy_block_change(found, std::move(site), BlockEdit::remove);
    co_return co_await std::move(changing);
  }
  if (!found) co_return std::unexpected(found.error());
  // OpenLiteSpeed needs its own path since a virtual host is spread over a block, listener map
  // lines and a folder, while delete_change removes a single file.
  if (site.engine == WebEngine::ols) {
    auto deleting = delete_ols_site(*found, std::move(site));
    co_return co_await std::move(deleting);
  }
  // delete_change always returns a change, so the empty case in change_site cannot arise from
  // here.
  auto changing = change_site(*found, site.engine, delete_change(site));
  co_return co_await std::move(changing);
}

// Kept alive by the caller: found.
runtime::Task<std::expected<CreatedSite, std::string>> create_site(
    std::expected<WebHost, std::string>& found, NewSite site) {
  // The request is checked before the host is touched, so bad input is refused without contacting
  // the server.
  if (auto refused = new_site_error(site)) co_return std::unexpected(std::move(*refused));
  if (!found) co_return std::unexpected(found.error());
  WebHost& host = *found;
  auto cached = cached_web_detection(host);
  auto detection = co_await std::move(cached);
  if (!detection) co_return std::unexpected(detection.error());
  // A request that names no engine is treated as one for nginx.
  const auto engine = site.engine.value_or(WebEngine::nginx);
  const auto service = engine_service(*detection, engine);
  if (engine != WebEngine::ols) {
    // The configuration text goes along as the script's input, apart from the script. These
    // engines have no listener to choose, so the note in the answer stays empty.
    auto apply = run_apply_script(host.sessions, host.server, create_site_script(site, *detection),
                                  new_site_config_text(site, *detection));
    auto result = co_await std::move(apply);
    if (!result) co_return std::unexpected(result.error());
    co_return CreatedSite{std::move(*result), ""};
  }
  auto reading = read_ols_main_config(host);
  auto config = co_await std::move(reading);
  if (!config) co_return std::unexpected(config.error());
  // The virtual host's name is derived from the domains, and the same name serves for the
  // duplicate check, the new configuration and the script.
  const std::string name = site_name_from_domains(site.domains);
  const auto lines = ols_config_lines(config->text);
  // Stops before anything is written when the configuration just read already has a site of that
  // name.
  if (auto exists = ols_site_exists_error(lines, name))
    co_return std::unexpected(std::move(*exists));
  const auto choice = choose_ols_listener(lines, *detection);
  const std::string main_config = ols_main_config_with_site(lines, site, name, choice);
  // The digest passed here belongs to the configuration that main_config was built from, so both
  // must come from the one read above.
  auto apply = run_apply_script(host.sessions, host.server,
                                ols_create_script(site, name, service, config->digest, main_config),
                                std::nullopt);
  auto result = co_await std::move(apply);
  if (!result) co_return std::unexpected(result.error());
  // The note from choosing a listener is handed back with the result, so the caller can show it.
  co_return CreatedSite{std::move(*result), choice.note};
}

}  // namespace quarn::webservers
