/*
 * Uploads and downloads a list of items over one SSH session, and sums file sizes for both sides.
 * Items go one after another with one shared handle, and the first failure ends the run, leaving
 * earlier items where they arrived. A privileged upload is first sent by the login into a fresh
 * folder under /tmp, from which a root script moves it to its target. A download first asks
 * whether the login can read the path; if not, and sudo is allowed, root makes a copy owned by the
 * login, which is fetched and then removed. Both routes turn staging paths in messages back into
 * the user's own.
 */
#include "core/modules/files/transfer_items.hpp"

#include "core/modules/files/file_ops.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/sftp_session.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::files {

using namespace std::chrono_literals;
using runtime::Task;
using text::shell_single_quote;

namespace {

// The shell's own -r for each entry, since BusyBox's find has no readability test; a folder find cannot
// enter is named on its error output, which counts as well.
constexpr std::string_view kReadableCheck =
    R"sh(p={}; if [ -d "$p" ]; then [ -r "$p" ] && [ -x "$p" ] && [ -z "$(find "$p" ! -type l -exec sh -c 'for f do [ -r "$f" ] || { printf "%s
" "$f"; exit 1; }; done' sh {} + 2>&1 | head -n 1)" ]; else [ -r "$p" ]; fi)sh";

}  // namespace

// The template holds two {}: the first takes the quoted path, the second is find's own placeholder
// and has to survive the fill. Exit code 0 means readable: for a folder, find's output and errors
// are caught together, and one line of either makes the test fail. Links inside the folder are
// left out of the test.
std::string readable_check_script(std::string_view path) {
  return text::fill(kReadableCheck, shell_single_quote(path));
}

namespace {

// Kept alive by the caller: client.
Task<uint64_t> remote_tree_size(ssh::FileClient& client, std::string dir) {
  auto opening = client.opendir(dir);
  auto handle = co_await std::move(opening);
  // A folder that cannot be opened adds nothing, and the walk goes on with its siblings.
  if (!handle) co_return 0;
  std::vector<ssh::SftpName> entries;
  while (true) {
    auto listing = client.readdir(*handle);
    auto batch = co_await std::move(listing);
    // An error ends the listing just as its end does, so the entries read so far still count.
    if (!batch || batch->empty()) break;
    for (auto& e : *batch) entries.push_back(std::move(e));
  }
  // Released before the walk goes down, so a deep tree does not keep one open handle per level.
  client.release(*handle);
  uint64_t total = 0;
  for (const auto& e : entries) {
    // Without this the walk would enter the same folder again, or climb to its parent, without
    // end.
    if (e.name == "." || e.name == "..") continue;
    if (e.attrs.is_dir()) {
      auto walking = remote_tree_size(client, join_remote_path(dir, e.name));
      total += co_await std::move(walking);
    } else {
      total += e.attrs.size.value_or(0);
    }
  }
  co_return total;
}

// Kept alive by the caller: session.
Task<void> remove_as_login(ssh::Session& session, std::string folder) {
  // The result is dropped: this runs after something else has failed, and that first error is the
  // one to report.
  auto removing = ssh::ssh_exec_collect(session, "rm -rf -- " + shell_single_quote(folder),
                                        std::nullopt, 20s, false);
  co_await std::move(removing);
}

// Kept alive by the caller: session.
Task<std::expected<void, std::string>> sudo_upload_one(ssh::Session& session,
                                                       std::shared_ptr<TransferHandle> handle,
                                                       std::filesystem::path path,
                                                       std::string remote_dir) {
  // Made by the login itself, without root, so that the SFTP upload, which runs as the login, can
  // write into it.
  auto making =
      ssh::ssh_exec_collect(session, "mktemp -d /tmp/.quarn-up-XXXXXX", std::nullopt, 20s, false);
  auto made = co_await std::move(making);
  if (made.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(made));
  const std::string staging(text::trim_unicode(made.stdout_text));
  const auto name = local_file_name(path);
  // A name that is not valid UTF-8 changes in the lossy conversion and is refused here, since it
  // would no longer name the same file in the target path and script. The staging folder exists by
  // now, so it is removed first.
  if (!name || text::lossy_utf8_text(*name) != *name) {
    auto removing = remove_as_login(session, staging);
    co_await std::move(removing);
    co_return std::unexpected(std::string("Not a file name"));
  }
  const std::string target = join_remote_path(remote_dir, *name);
  auto uploading = sftp_upload_file(session, path, staging, handle);
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) {
    auto removing = remove_as_login(session, staging);
    co_await std::move(removing);
    // For "a.conf" going to "/etc", an error that starts with "/tmp/.quarn-up-x1y2z3/a.conf" is
    // told as starting with "/etc/a.conf".
    co_return std::unexpected(
        with_path_prefix(uploaded.error(), join_remote_path(staging, *name), target));
  }
  // No removal follows here, because the script deletes the staging folder itself, both when it
  // refuses the target and after the copy.
  auto installing = ssh::ssh_exec_collect(session, sudo_install_script(staging, target),
                                          std::nullopt, 600s, true);
  auto installed = co_await std::move(installing);
  if (installed.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(installed));
  co_return std::expected<void, std::string>{};
}

// Kept alive by the caller: session, user.
Task<std::expected<void, std::string>> download_one(ssh::Session& session,
                                                    std::shared_ptr<TransferHandle> handle,
                                                    const std::string& user, std::string path,
                                                    std::filesystem::path local_dir, bool sudo) {
  // A view into `path`, which is this coroutine's own copy and so outlives each wait below.
  // "/srv/www/" becomes "/srv/www", which gives the name "www"; "/" becomes empty.
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string name(
      trimmed.substr(trimmed.rfind('/') == std::string_view::npos ? 0 : trimmed.rfind('/') + 1));
  // Refused before anything runs on the server, so "/" is never staged as root.
  if (!is_safe_local_name(name))
    co_return std::unexpected("\u201c" + name + "\u201d cannot be used as a local file name.");
  auto checking = ssh::ssh_exec_collect(
      session, readable_check_script(path), std::nullopt, 20s, false);
  auto check = co_await std::move(checking);
  // Without sudo a failed check does not stop the download: it is tried anyway, and its own error
  // is what the caller gets.
  if (check.exit_code == 0 || !sudo) {
    auto downloading = sftp_download_file(session, path, local_dir, handle);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return std::unexpected(downloaded.error());
    co_return std::expected<void, std::string>{};
  }
  auto staging_run =
      ssh::ssh_exec_collect(session, sudo_stage_script(path, name, user), std::nullopt, 600s, true);
  auto staged = co_await std::move(staging_run);
  if (staged.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(staged));
  // The script prints nothing but the folder's path on success, so its output is the path.
  const std::string staging(text::trim_unicode(staged.stdout_text));
  const std::string staged_item = join_remote_path(staging, name);
  auto downloading = sftp_download_file(session, staged_item, local_dir, handle);
  auto downloaded = co_await std::move(downloading);
  // What the user hears about names their own path, never the staging copy.
  const std::string own(trimmed);
  // Done whether or not the download succeeded, and before the next item adds skipped paths of its
  // own.
  handle->rename_skipped(staged_item, own);
  // The path comes from a command's output and is about to be deleted as root, so it must have the
  // form the stage script gives it. The removal comes before the download's result is judged, so a
  // failed download leaves no copy behind either.
  if (staging.starts_with("/tmp/.quarn-dl-")) {
    auto removing = ssh::ssh_exec_collect(session, "rm -rf -- " + shell_single_quote(staging),
                                          std::nullopt, 20s, true);
    co_await std::move(removing);
  }
  if (!downloaded)
    co_return std::unexpected(with_path_prefix(downloaded.error(), staged_item, own));
  co_return std::expected<void, std::string>{};
}

}  // namespace

// The staging folder holds one item, found by three patterns: plain names, dot names, and names
// that start with two dots. It is given to root before the copy, because cp -a keeps owners. A
// folder whose target folder exists is copied as its contents ("/."), since cp would otherwise put
// it inside as conf/conf. `rc` starts at 1, so an empty staging folder is a failure, and the
// copy's own exit code outlives the clean-up.
std::string sudo_install_script(std::string_view staging, std::string_view target) {
  return text::fill(
      R"sh(s={}; t={}; if [ -L "$t" ]; then printf '%s\n' "$t is a symbolic link; not writing through it" >&2; rm -rf -- "$s"; exit 1; fi; rc=1; for f in "$s"/* "$s"/.[!.]* "$s"/..?*; do if [ -e "$f" ] || [ -L "$f" ]; then chown -R root:root "$f"; if [ -d "$f" ] && [ ! -L "$f" ] && [ -d "$t" ]; then cp -a -- "$f"/. "$t"/; else cp -a -- "$f" "$t"; fi; rc=$?; break; fi; done; rm -rf -- "$s"; exit $rc)sh",
      shell_single_quote(staging), shell_single_quote(target));
}

// cp -a keeps the original owner and modes, which the login could not read, so the copy is handed
// to `user` and then opened to its owner; the capital X adds execute only to folders and to files
// that already have it. If a step fails, the folder is removed and that step's exit code returned.
std::string sudo_stage_script(std::string_view path, std::string_view name, std::string_view user) {
  return text::fill(
      R"sh(d=$(mktemp -d /tmp/.quarn-dl-XXXXXX) || exit 1; if cp -a -- {} "$d"/{} && chown -R {} "$d" && chmod -R u+rwX "$d"; then printf %s "$d"; else rc=$?; rm -rf -- "$d"; exit $rc; fi)sh",
      shell_single_quote(path), shell_single_quote(name), shell_single_quote(user));
}

uint64_t local_total_size(const std::filesystem::path& path) {
  std::error_code ec;
  // Does not follow links, so a link counts as 0 and a link back to a parent folder cannot make
  // the walk endless.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return 0;
  if (status.type() == std::filesystem::file_type::regular) {
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (status.type() != std::filesystem::file_type::directory) return 0;
  uint64_t total = 0;
  std::filesystem::directory_iterator it(path, ec);
  // Stepped by hand because a range-for would throw on a read error; here the error ends the loop
  // and the sum so far is returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    total += local_total_size(it->path());
  return total;
}

// Kept alive by the caller: session.
Task<uint64_t> remote_total_size(ssh::Session& session, std::string path) {
  auto opening = ssh::sftp_open_session(session);
  auto client = co_await std::move(opening);
  // A failure to connect or to stat gives 0, the same as an empty file, so 0 does not prove that
  // there is nothing to copy.
  if (!client) co_return 0;
  auto stating = (*client)->stat(path);
  auto attrs = co_await std::move(stating);
  if (!attrs) co_return 0;
  if (!attrs->is_dir()) co_return attrs->size.value_or(0);
  auto walking = remote_tree_size(**client, path);
  co_return co_await std::move(walking);
}

// Kept alive by the caller: session.
Task<std::expected<void, std::string>> upload_items(ssh::Session& session,
                                                    std::shared_ptr<TransferHandle> handle,
                                                    std::vector<std::filesystem::path> local_paths,
                                                    std::string remote_dir, bool sudo) {
  // Checked once, before the first item, so a refusal leaves nothing copied.
  if (auto refused = refuse_replaced_name(remote_dir)) co_return std::unexpected(*refused);
  for (const auto& path : local_paths) {
    if (sudo) {
      auto uploading = sudo_upload_one(session, handle, path, remote_dir);
      auto uploaded = co_await std::move(uploading);
      if (!uploaded) co_return uploaded;
    } else {
      auto uploading = sftp_upload_file(session, path, remote_dir, handle);
      auto uploaded = co_await std::move(uploading);
      if (!uploaded) co_return std::unexpected(uploaded.error());
    }
  }
  co_return std::expected<void, std::string>{};
}

// Kept alive by the caller: session.
Task<std::expected<void, std::string>> download_items(ssh::Session& session,
                                                      std::shared_ptr<TransferHandle> handle,
                                                      std::string login_user,
                                                      std::vector<std::string> remote_paths,
                                                      std::filesystem::path local_dir, bool sudo) {
  // A loop of its own, so that a refused third path is found before the first two have been
  // downloaded.
  for (const auto& path : remote_paths)
    if (auto refused = refuse_replaced_name(path)) co_return std::unexpected(*refused);
  for (const auto& path : remote_paths) {
    auto downloading = download_one(session, handle, login_user, path, local_dir, sudo);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return downloaded;
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::files
