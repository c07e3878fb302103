/*
 * Copies or moves items from one server to another by way of a local staging folder: download,
 * upload, then deletion of the originals if asked for. copy_between_servers runs these steps in
 * that order and stops at the first failure, so originals are deleted only after an upload that
 * reported success and skipped nothing. The same transfer handle goes through both halves and
 * gathers the skipped paths. The two check functions look only at path texts and are not called by
 * the copy itself, so they have to be run before it.
 */
#include "core/modules/files/copy_between.hpp"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/modules/files/transfer_items.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::files {

using namespace std::chrono_literals;

namespace {

// Gives "b" for "/a/b//" and an empty text for "/", as the trailing slashes go first.
std::string last_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Items from different folders meet in one staging folder under their last names, so "/a/x" and
// "/b/x/" would collide there; insert reports the second "x" as already present.
std::optional<std::string> check_move_names(const std::vector<std::string>& remote_paths) {
  std::set<std::string> seen;
  for (const auto& path : remote_paths)
    if (!seen.insert(last_name(path)).second)
      return "Two of the selected items have the same name, so they cannot be moved together.";
  return std::nullopt;
}

namespace {

// "/a/b//" becomes "/a/b"; a path of slashes only becomes "/".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> check_move_target(const std::vector<std::string>& remote_paths,
                                             std::string_view to_dir) {
  const auto target = without_trailing_slashes(to_dir);
  for (const auto& path : remote_paths) {
    // Both sides lose their trailing slashes first, so that "/a/b/" and "/a/b" compare as equal.
    const auto source = without_trailing_slashes(path);
    const auto slash = source.rfind('/');
    // The parent of "/a" is "/", not the empty text that cutting at the slash would give; a path
    // without a slash has an empty parent.
    const auto parent = slash == std::string_view::npos ? std::string_view{}
                        : slash == 0                    ? std::string_view("/")
                                                        : source.substr(0, slash);
    // The character after the common prefix must be a slash: with source "/a/b", the target
    // "/a/b/c" is inside but "/a/bc" is not. The root needs its own case because its name already
    // ends in the slash.
    const bool inside = source == "/" ? target.starts_with('/')
                                      : target.size() > source.size() &&
                                            target.starts_with(source) &&
                                            target[source.size()] == '/';
    if (target == parent || target == source || inside)
      return "An item cannot be moved into its own folder or into itself.";
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> make_copy_staging(
    const std::filesystem::path& parent) {
  std::error_code ec;
  // The error is not looked at here, because a parent that could not be made causes the mkdir
  // below to fail, and that failure is reported.
  std::filesystem::create_directories(parent, ec);
  uuid_t id;
  uuid_generate_random(id);
  // A UUID in text form has 36 characters, and uuid_unparse_lower adds the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  auto folder = parent / (std::string("quarn-copy-") + text);
  // mkdir fails when the name exists, so a folder planted there beforehand is never used.
  if (::mkdir(folder.c_str(), 0700) != 0)
    return std::unexpected("Could not make a temporary folder: " + os_error_text(errno));
  return folder;
}

std::expected<std::filesystem::path, std::string> make_copy_staging_in_temp() {
  std::error_code ec;
  auto parent = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected("Could not make a temporary folder: " + os_error_text(ec));
  return make_copy_staging(parent);
}

// Kept alive by the caller: from, to.
runtime::Task<std::expected<void, std::string>> copy_between_servers(
    ssh::Session& from, ssh::Session& to, CopyBetween request,
    std::shared_ptr<TransferHandle> handle, std::filesystem::path staging) {
  // The task is kept in a local and awaited on the next line, the pattern used for each remote
  // step here.
  auto downloading = download_items(from, handle, request.from_user, request.remote_paths, staging,
                                    request.from_sudo);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return downloaded;

  // What to upload is read from the staging folder rather than from the request, so the list holds
  // what the download really put there.
  std::error_code ec;
  std::vector<std::filesystem::path> items;
  std::filesystem::directory_iterator it(staging, ec);
  if (ec) co_return std::unexpected(os_error_text(ec));
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    items.push_back(it->path());
  // Byte order of UTF-8 names is their code-point order.
  std::ranges::sort(items, {}, [](const auto& p) { return p.filename().string(); });

  auto uploading = upload_items(to, handle, items, request.to_dir, request.to_sudo);
  auto uploaded = co_await std::move(uploading);
  // What the upload left out of the local copies is told by the source's own paths.
  for (const auto& path : request.remote_paths) {
    std::string_view own = path;
    while (own.size() > 1 && own.back() == '/') own.remove_suffix(1);
    // A skipped local path under staging/x is shown as the source path whose last name is x. This
    // relies on the last names being distinct, and it runs before the upload's result is checked
    // so that a failed upload also reports source paths.
    handle->rename_skipped((staging / last_name(path)).string(), own);
  }
  if (!uploaded) co_return uploaded;

  if (!request.remove_originals) co_return std::expected<void, std::string>{};
  const auto skipped = handle->skipped();
  // One skipped path keeps all the originals, since deleting a folder would also delete the parts
  // of it that were not copied. The result is an error text although the copy itself was made.
  if (!skipped.empty()) {
    std::string list;
    for (const auto& path : skipped) list += (list.empty() ? "" : ", ") + path;
    co_return std::unexpected("Copied, but the originals were kept: " + list);
  }
  // Each path is quoted as one shell word, and "--" keeps a path that begins with a dash from
  // being read as an option.
  std::string command = "rm -rf --";
  for (const auto& path : request.remote_paths) command += " " + text::shell_single_quote(path);
  auto removing =
      ssh::ssh_exec_collect(from, std::move(command), std::nullopt, 600s, request.from_sudo);
  auto removed = co_await std::move(removing);
  // The copies on the target stay in place when this fails, so the message says that the copying
  // was done.
  if (removed.exit_code != 0)
    co_return std::unexpected("Copied, but the originals could not be deleted: " +
                              ssh::exec_output_error_text(removed));
  co_return std::expected<void, std::string>{};
}

}  // namespace quarn::files
