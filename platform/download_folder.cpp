/*
 * Asks GLib for the XDG download directory and turns an unset or empty answer into no value.
 */
#include "platform/download_folder.hpp"

#include <glib.h>

namespace quarn::platform {

std::optional<std::filesystem::path> user_download_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace quarn::platform
