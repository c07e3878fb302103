/*
 * Answers the page's plugin calls through one table of names and handlers, handed out by
 * shell_facilities(). A handler takes its arguments from the call's JSON with small checking
 * helpers, does its work, and replies with a JSON value or, through fail(), with an error text.
 * Event listeners and pictures live in the app's shared shell_resources: one mutex guards both
 * maps, and both draw their ids from one counter, so an id given out here names a listener or a
 * picture but not both. The updater calls are coroutines that wait for blocking work; the other
 * handlers answer at once.
 */
#include "app/commands/shell_facilities.hpp"

#include "app/blocking.hpp"
#include "app/state/services.hpp"
#include "app/update/updater.hpp"
#include "core/json/strict_reader.hpp"
#include "core/store/data_dir.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarn::app {
namespace {

using ipc::Call;
using ipc::CommandReply;
using ipc::Json;
namespace fs = std::filesystem;

// Errors travel as JSON just as results do, so the text is wrapped before it becomes the reply's
// error.
CommandReply fail(std::string text) {
  return std::unexpected(Json(std::move(text)));
}

// Finds an argument without copying it: the pointer leads into call.arguments and is good only
// while those stay unchanged. Null means the arguments are no object or lack the key. A key
// holding JSON null still gives a pointer, so callers test the type as well.
const json::Document* member(const Call& call, const char* key) {
  if (!call.arguments.is_object() || !call.arguments.contains(key)) return nullptr;
  return &call.arguments[key];
}

// ---- app

CommandReply app_name(Call&) { return "Quarn"; }
CommandReply app_identifier(Call&) { return "com.quarn.app"; }
// The program is delivered as a Debian package.
CommandReply app_bundle_type(Call&) { return "deb"; }
// The window shell is part of the program itself, so its version is the program's.
CommandReply app_shell_version(Call& call) { return call.app.updater.settings().current_version; }
CommandReply app_supports_multiple_windows(Call&) { return false; }
CommandReply app_listener(Call&) {
  return fail("App listeners serve Android's back button, which has no meaning on Linux.");
}

// ---- event

bool valid_event_name(std::string_view name) {
  // Refused here because the loop below would let an empty name pass.
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

// Shared first step of the event calls: "page:ready/2" passes, while "page ready" fails for its
// space and is quoted in the error.
std::expected<std::string, std::string> event_name(const Call& call) {
  const json::Document* event = member(call, "event");
  if (!event || !event->is_string())
    return std::unexpected(std::string("The call names no event."));
  std::string name = event->get<std::string>();
  if (!valid_event_name(name))
    return std::unexpected("Event names may hold only letters, digits, \"-\", \"/\", \":\" and "
                           "\"_\": " + name);
  return name;
}

// Stores the name and hands the new id to the page, which needs it for event_unlisten. The lock
// covers the counter as well as the insertion, so two calls at once cannot draw the same id.
CommandReply event_listen(Call& call) {
  auto name = event_name(call);
  if (!name) return fail(name.error());
  auto& resources = call.app.services.shell_resources;
  std::lock_guard guard(resources.mutex);
  const std::uint64_t id = resources.next_id++;
  resources.listeners.emplace(id, *name);
  return id;
}

// Every event reaches the page's bridge, which hands it to its own listeners; forgetting an id
// that is not (or no longer) registered is no failure.
CommandReply event_unlisten(Call& call) {
  // The name is checked for its form only; the id alone picks the entry to remove.
  auto name = event_name(call);
  if (!name) return fail(name.error());
  const json::Document* id = member(call, "eventId");
  if (!id || !id->is_number_unsigned()) return fail("The call names no listener (eventId).");
  auto& resources = call.app.services.shell_resources;
  std::lock_guard guard(resources.mutex);
  resources.listeners.erase(id->get<std::uint64_t>());
  return nullptr;
}

// As a JSON value: members in key order, a key written twice once, with its later value.
Json payload_of(const Call& call) {
  // An absent payload is sent as JSON null, so the event carries a value either way.
  const json::Document* payload = member(call, "payload");
  return payload ? json::to_document(json::to_value(*payload)) : Json(nullptr);
}

CommandReply event_emit(Call& call) {
  auto name = event_name(call);
  if (!name) return fail(name.error());
  call.app.front_end.emit(*name, payload_of(call));
  return nullptr;
}

// The one window and web view are both labelled "main": an event for any other target has no
// receiver and is dropped.
CommandReply event_emit_to(Call& call) {
  auto name = event_name(call);
  if (!name) return fail(name.error());
  // A target is either plain text, taken as a label, or an object with a text "kind".
  // {"kind":"Any"} and {"kind":"Window","label":"main"} reach the page;
  // {"kind":"Window","label":"other"} is dropped, yet answered with null like a delivered event. A
  // number, or an object without a kind, is an error.
  const json::Document* target = member(call, "target");
  bool to_main = false;
  if (target && target->is_string()) {
    to_main = target->get<std::string>() == "main";
  } else if (target && target->is_object() && target->contains("kind") &&
             (*target)["kind"].is_string()) {
    const std::string kind = (*target)["kind"].get<std::string>();
    const bool labelled = target->contains("label") && (*target)["label"].is_string();
    to_main = kind == "Any" || (labelled && (*target)["label"].get<std::string>() == "main");
  } else {
    return fail("The call names no target for the event.");
  }
  if (to_main) call.app.front_end.emit(*name, payload_of(call));
  return nullptr;
}

// ---- path

std::expected<std::string, std::string> path_arg(const Call& call, const char* key = "path") {
  const json::Document* path = member(call, key);
  if (!path || !path->is_string()) return std::unexpected(std::string("The call names no path."));
  return path->get<std::string>();
}

// One entry that is not text fails the whole call; an empty array is accepted and gives an empty
// list.
std::expected<std::vector<std::string>, std::string> paths_arg(const Call& call) {
  const json::Document* paths = member(call, "paths");
  if (!paths || !paths->is_array()) return std::unexpected(std::string("The call names no paths."));
  std::vector<std::string> out;
  for (const auto& p : *paths) {
    if (!p.is_string()) return std::unexpected(std::string("Every path must be text."));
    out.push_back(p.get<std::string>());
  }
  return out;
}

// "a/./b/../c/" becomes "a/c"; an empty result is ".".
std::string normal_text(const fs::path& path) {
  // lexically_normal works on the text alone: it does not touch the disk or follow symbolic links.
  // It keeps a trailing slash, as in "a/c/", which the loop below removes; stopping at one
  // character leaves the root "/" whole.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

CommandReply path_basename(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  // Normalising first lets "a/b.txt/" yield "b.txt", where the trailing slash would otherwise give
  // an empty file name. The root, "." and ".." have no name to return.
  std::string name = fs::path(normal_text(*path)).filename().string();
  if (name.empty() || name == "." || name == "..") return fail("The path has no file name: " + *path);
  const json::Document* ext = member(call, "ext");
  if (ext && ext->is_string()) {
    // The suffix may come with or without its dot: "b.txt" with "txt" or ".txt" gives "b". It must
    // be shorter than the name, so ".txt" with "txt" stays ".txt" instead of becoming empty. A
    // suffix that does not match leaves the name as it is.
    std::string suffix = ext->get<std::string>();
    if (!suffix.empty() && suffix.front() != '.') suffix.insert(0, ".");
    if (name.size() > suffix.size() && name.ends_with(suffix))
      name.resize(name.size() - suffix.size());
  }
  return name;
}

CommandReply path_dirname(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  // "a/b/" gives "a", and "/a" gives "/". A bare "a" has no parent part and fails; the root needs
  // its own test because its parent_path is the root again.
  fs::path normal = normal_text(*path);
  if (normal == "/" || !normal.has_parent_path()) return fail("The path has no parent folder: " + *path);
  return normal.parent_path().string();
}

CommandReply path_extname(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  // extension() keeps the dot, which substr(1) drops: "a.tar.gz" gives "gz". ".bashrc" counts as
  // having no extension and "name." yields just ".", so both fail the size test.
  std::string extension = fs::path(*path).extension().string();
  if (extension.size() < 2) return fail("The path has no extension: " + *path);
  return extension.substr(1);
}

CommandReply path_is_absolute(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  return fs::path(*path).is_absolute();
}

CommandReply path_join(Call& call) {
  auto paths = paths_arg(call);
  if (!paths) return fail(paths.error());
  fs::path joined;
  // An absolute part discards what was joined before it: "a", "/b", "c" gives "/b/c". An empty
  // list gives ".".
  for (const auto& p : *paths) joined /= p;
  return normal_text(joined);
}

CommandReply path_normalize(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  return normal_text(*path);
}

CommandReply path_resolve(Call& call) {
  auto paths = paths_arg(call);
  if (!paths) return fail(paths.error());
  std::error_code ec;
  // Starting from the working folder makes relative parts absolute: in "/home/u", the parts "a"
  // and "../b" give "/home/u/b". An absolute part replaces the start, as in path_join.
  fs::path resolved = fs::current_path(ec);
  for (const auto& p : *paths) resolved /= p;
  return normal_text(resolved);
}

std::optional<fs::path> env_dir(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as not set, so callers use their default instead of a
  // path that depends on the working folder.
  if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
  return std::nullopt;
}

// A folder of the user's user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""), else the
// fallback below the home folder.
fs::path user_dir(const fs::path& home, const fs::path& config, const std::string& key,
                  const char* fallback) {
  // A missing file yields no lines, and the fallback applies.
  std::ifstream in(config / "user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    // Only lines of the exact form KEY="value" count; comments, indented lines and lines with text
    // after the closing quote are passed over.
    if (!line.starts_with(key + "=\"") || !line.ends_with('"')) continue;
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    // Position 6 skips the slash after $HOME too, because joining an absolute "/Downloads" would
    // discard home. A bare "$HOME" has 5 characters, so position 5 gives empty text and the result
    // is the home folder itself.
    if (value.starts_with("$HOME")) return home / value.substr(value.size() > 5 ? 6 : 5);
    // A relative value is passed over, and a later line with the same key may still serve.
    if (fs::path(value).is_absolute()) return value;
  }
  return fallback ? home / fallback : home;
}

// The folders by the numbers the shell's page library uses, or by name.
constexpr std::array<std::string_view, 24> kDirectoryNames = {
    "",          "Audio",    "Cache",     "Config",       "Data",     "LocalData",
    "Document",  "Download", "Picture",   "Public",       "Video",    "Resource",
    "Temp",      "AppConfig", "AppData",  "AppLocalData", "AppCache", "AppLog",
    "Desktop",   "Executable", "Font",    "Home",         "Runtime",  "Template"};

// Turns a folder name into a path, reading the environment anew at each call. The home folder is
// found first because the defaults below build on it, so without it even a name that does not use
// it, such as "Temp", fails. Names are matched exactly, including case.
std::expected<fs::path, std::string> base_directory(std::string_view which) {
  auto home = store::home_dir(store::current_data_dir_environment());
  if (!home) return std::unexpected(std::string("The home folder could not be found."));
  const fs::path config = env_dir("XDG_CONFIG_HOME").value_or(*home / ".config");
  const fs::path data = env_dir("XDG_DATA_HOME").value_or(*home / ".local/share");
  const fs::path cache = env_dir("XDG_CACHE_HOME").value_or(*home / ".cache");
  if (which == "Home") return *home;
  if (which == "Config") return config;
  if (which == "Data" || which == "LocalData") return data;
  if (which == "Cache") return cache;
  if (which == "Font") return data / "fonts";
  if (which == "Executable") return env_dir("XDG_BIN_HOME").value_or(*home / ".local/bin");
  if (which == "Temp") {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    // The standard call fails when the folder it picks is not there; /tmp then takes its place.
    return ec ? fs::path("/tmp") : temp;
  }
  if (which == "Runtime") {
    // Unlike the config, data and cache folders, this one has no default below home, so an unset
    // variable is an error.
    if (auto runtime = env_dir("XDG_RUNTIME_DIR")) return *runtime;
    return std::unexpected(std::string("This session has no runtime folder (XDG_RUNTIME_DIR)."));
  }
  // Quarn keeps its settings, data and logs together in its data folder.
  if (which == "AppConfig" || which == "AppData" || which == "AppLocalData") return store::data_dir();
  if (which == "AppLog") return store::data_dir() / "logs";
  if (which == "AppCache") return cache / "Quarn";
  if (which == "Resource")
    return std::unexpected(
        std::string("Quarn's resources are built into the program; there is no resource folder."));
  // Each row holds the folder's name, the key sought in user-dirs.dirs, and the folder below home
  // used when the file has no usable entry.
  const std::pair<std::string_view, std::pair<const char*, const char*>> user_dirs[] = {
      {"Audio", {"XDG_MUSIC_DIR", "Music"}},         {"Document", {"XDG_DOCUMENTS_DIR", "Documents"}},
      {"Download", {"XDG_DOWNLOAD_DIR", "Downloads"}}, {"Picture", {"XDG_PICTURES_DIR", "Pictures"}},
      {"Public", {"XDG_PUBLICSHARE_DIR", "Public"}},   {"Video", {"XDG_VIDEOS_DIR", "Videos"}},
      {"Desktop", {"XDG_DESKTOP_DIR", "Desktop"}},     {"Template", {"XDG_TEMPLATES_DIR", "Templates"}}};
  for (const auto& [name, entry] : user_dirs)
    if (which == name) return user_dir(*home, config, entry.first, entry.second);
  return std::unexpected("There is no folder called " + std::string(which) + ".");
}

CommandReply path_resolve_directory(Call& call) {
  const json::Document* directory = member(call, "directory");
  std::string which;
  // A number is an index into kDirectoryNames, so the order there is part of what the page relies
  // on: 7 means "Download". The bound keeps larger numbers from reading past the array. Text is
  // taken as the name itself.
  if (directory && directory->is_number_unsigned() &&
      directory->get<std::uint64_t>() < kDirectoryNames.size())
    which = kDirectoryNames[directory->get<std::size_t>()];
  else if (directory && directory->is_string())
    which = directory->get<std::string>();
  // Empty covers a missing argument, a number out of range, and 0, whose slot in the table is
  // blank. An unknown name passes here and fails in base_directory.
  if (which.empty()) return fail("The call names no known folder.");
  auto base = base_directory(which);
  if (!base) return fail(base.error());
  const json::Document* path = member(call, "path");
  if (path && path->is_string() && !path->get<std::string>().empty()) {
    fs::path rest = path->get<std::string>();
    // Joining an absolute path would drop the base and answer with a path unrelated to the folder
    // asked for.
    if (rest.is_absolute()) return fail("The path inside a folder must be relative.");
    return normal_text(*base / rest);
  }
  return normal_text(*base);
}

// ---- image and resources

std::expected<std::uint64_t, std::string> rid_arg(const Call& call) {
  const json::Document* rid = member(call, "rid");
  if (!rid || !rid->is_number_unsigned()) return std::unexpected(std::string("The call names no resource (rid)."));
  return rid->get<std::uint64_t>();
}

// Gathers a JSON array of numbers into a byte string, so [137, 80] becomes two bytes. The key is
// named in the error because callers use different ones; an empty array gives an empty string.
std::expected<std::string, std::string> bytes_arg(const Call& call, const char* key) {
  const json::Document* bytes = member(call, key);
  if (!bytes || !bytes->is_array()) return std::unexpected("The call holds no bytes (" + std::string(key) + ").");
  std::string out;
  out.reserve(bytes->size());
  for (const auto& b : *bytes) {
    // One bad entry fails the whole call: 256, -1 and 1.5 are refused rather than cut down to a
    // byte.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return std::unexpected(std::string("Bytes must be whole numbers from 0 to 255."));
    out += static_cast<char>(b.get<std::uint64_t>());
  }
  return out;
}

// Takes the picture over and returns the id by which image_rgba, image_size and resources_close
// find it. Among these commands only resources_close removes it again. The function takes the
// resources lock itself, so callers must not already hold it.
CommandReply keep_image(Call& call, platform::RgbaImage image) {
  auto& resources = call.app.services.shell_resources;
  std::lock_guard guard(resources.mutex);
  const std::uint64_t id = resources.next_id++;
  resources.images.emplace(id, std::move(image));
  return id;
}

CommandReply image_new(Call& call) {
  auto rgba = bytes_arg(call, "rgba");
  if (!rgba) return fail(rgba.error());
  const json::Document* width = member(call, "width");
  const json::Document* height = member(call, "height");
  if (!width || !height || !width->is_number_unsigned() || !height->is_number_unsigned())
    return fail("A picture needs a whole width and height.");
  platform::RgbaImage image{std::vector<std::uint8_t>(rgba->begin(), rgba->end()),
                            static_cast<std::uint32_t>(width->get<std::uint64_t>()),
                            static_cast<std::uint32_t>(height->get<std::uint64_t>())};
  // Four bytes per pixel: a 2 × 1 picture has to bring 8.
  if (std::uint64_t(image.width) * image.height * 4 != image.pixels.size())
    return fail("The picture's bytes do not match its size: width × height × 4 are needed.");
  return keep_image(call, std::move(image));
}

// Common end of image_from_bytes and image_from_path. Bytes that cannot be decoded store nothing
// and use up no id.
CommandReply decode_and_keep(Call& call, const std::string& bytes) {
  auto image = call.app.shell.decode_image(bytes);
  if (!image) return fail("These bytes are not a picture Quarn can read.");
  return keep_image(call, std::move(*image));
}

CommandReply image_from_bytes(Call& call) {
  auto bytes = bytes_arg(call, "bytes");
  if (!bytes) return fail(bytes.error());
  return decode_and_keep(call, *bytes);
}

CommandReply image_from_path(Call& call) {
  auto path = path_arg(call);
  if (!path) return fail(path.error());
  constexpr std::uintmax_t kLargest = 64u << 20;
  std::error_code ec;
  // The size is checked before reading, so an oversized file is refused without being loaded. 64u
  // << 20 is 67,108,864 bytes, and a file of exactly that size still passes.
  const auto size = fs::file_size(*path, ec);
  if (ec) return fail("Could not read " + *path + ": " + ec.message());
  if (size > kLargest) return fail("The picture " + *path + " is larger than 64 MiB.");
  std::ifstream in(*path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A file can report a size and still not open, for example without read permission; the stream
  // is then in a failed state.
  if (!in) return fail("Could not read " + *path + ".");
  return decode_and_keep(call, bytes.str());
}

// Looks up the picture named by rid and runs answer on it with the lock held, so resources_close
// cannot remove it meanwhile. answer gets a reference into the map: it must not keep it, nor call
// keep_image, which would ask for the same lock again.
template <class Answer>
CommandReply with_image(Call& call, Answer answer) {
  auto rid = rid_arg(call);
  if (!rid) return fail(rid.error());
  auto& resources = call.app.services.shell_resources;
  std::lock_guard guard(resources.mutex);
  auto found = resources.images.find(*rid);
  if (found == resources.images.end()) return fail("There is no picture " + std::to_string(*rid) + ".");
  return answer(found->second);
}

CommandReply image_rgba(Call& call) {
  return with_image(call, [](const platform::RgbaImage& image) -> CommandReply {
    // The pixels go out as an array of numbers from 0 to 255, the same form image_new takes as
    // "rgba".
    Json bytes = Json::array();
    for (std::uint8_t b : image.pixels) bytes.push_back(b);
    return bytes;
  });
}

CommandReply image_size(Call& call) {
  return with_image(call, [](const platform::RgbaImage& image) -> CommandReply {
    return Json{{"width", image.width}, {"height", image.height}};
  });
}

CommandReply resources_close(Call& call) {
  auto rid = rid_arg(call);
  if (!rid) return fail(rid.error());
  auto& resources = call.app.services.shell_resources;
  std::lock_guard guard(resources.mutex);
  // The listeners are tried only when no picture had the id; the shared counter keeps one id from
  // standing for both. Closing the same id twice is an error, unlike a repeated event_unlisten.
  if (resources.images.erase(*rid) == 0 && resources.listeners.erase(*rid) == 0)
    return fail("There is no resource " + std::to_string(*rid) + ".");
  return nullptr;
}

// ---- menu and tray

CommandReply menu_operation(Call&) {
  return fail("Quarn builds its window and context menus itself on Linux; the page cannot "
              "create or change them.");
}

CommandReply macos_menu(Call&) {
  return fail("The application and help menus of the macOS menu bar have no meaning on Linux.");
}

CommandReply tray_operation(Call&) {
  return fail("Quarn keeps its own tray icon on Linux (Settings: show Quarn in the tray); the "
              "page cannot create or change tray icons.");
}

CommandReply macos_tray(Call&) {
  return fail("Template tray icons are a macOS feature and have no meaning on Linux.");
}

CommandReply tray_left_click(Call&) {
  return fail("The Linux tray always opens the icon's menu on a click; this cannot be changed.");
}

// ---- updater

runtime::Task<CommandReply> updater_download(Call& call) {
  // Messages from the download go to the page through this channel, while the reply itself waits
  // for the end. Without a channel the download is not started.
  auto channel = call.args().channel("onEvent");
  if (!channel) co_return fail(channel.error());
  update::Updater& updater = call.app.updater;
  using Result = std::expected<void, std::string>;
  // The work holds its own copy of the sender, but only a reference to the updater, which must
  // outlive it. The inner callback refers to the copy inside the work, so download may use it only
  // while it runs.
  ipc::ChannelSender sender = *channel;
  auto fetch = [&updater, sender] {
    return updater.download([&sender](const json::Document& message) { sender.send(message); });
  };
  Result failed = std::unexpected("The update could not start.");
  auto result_waiting = run_blocking(std::move(fetch), std::move(failed));
  // The coroutine is suspended here until the work is done; an error text becomes the reply's
  // error, and success becomes null.
  Result result = co_await std::move(result_waiting);
  if (!result) co_return fail(result.error());
  co_return nullptr;
}

runtime::Task<CommandReply> updater_install(Call& call) {
  // Same course as updater_download but without a channel: this handler tells the page nothing
  // until the install has ended, and it reads none of the call's arguments.
  update::Updater& updater = call.app.updater;
  using Result = std::expected<void, std::string>;
  auto install = [&updater] { return updater.install(); };
  Result failed = std::unexpected("The update could not start.");
  auto result_waiting = run_blocking(std::move(install), std::move(failed));
  Result result = co_await std::move(result_waiting);
  if (!result) co_return fail(result.error());
  co_return nullptr;
}

using ipc::Mode;
// Pairs the names the page calls with their handlers, in name order. The 61 must match the number
// of rows: too many fail to compile, too few leave blank commands at the end. Async rows set the
// third field to nullptr and put their coroutine in the fourth.
constexpr std::array<ipc::Command, 61> operations{{
    {"plugin:app|bundle_type", Mode::sync, &app_bundle_type},
    {"plugin:app|identifier", Mode::sync, &app_identifier},
    {"plugin:app|name", Mode::sync, &app_name},
    {"plugin:app|register_listener", Mode::sync, &app_listener},
    {"plugin:app|remove_listener", Mode::sync, &app_listener},
    {"plugin:app|shell_version", Mode::sync, &app_shell_version},
    {"plugin:app|supports_multiple_windows", Mode::sync, &app_supports_multiple_windows},
    {"plugin:event|emit", Mode::sync, &event_emit},
    {"plugin:event|emit_to", Mode::sync, &event_emit_to},
    {"plugin:event|listen", Mode::sync, &event_listen},
    {"plugin:event|unlisten", Mode::sync, &event_unlisten},
    {"plugin:image|from_bytes", Mode::sync, &image_from_bytes},
    {"plugin:image|from_path", Mode::sync, &image_from_path},
    {"plugin:image|new", Mode::sync, &image_new},
    {"plugin:image|rgba", Mode::sync, &image_rgba},
    {"plugin:image|size", Mode::sync, &image_size},
    {"plugin:menu|append", Mode::sync, &menu_operation},
    {"plugin:menu|create_default", Mode::sync, &menu_operation},
    {"plugin:menu|get", Mode::sync, &menu_operation},
    {"plugin:menu|insert", Mode::sync, &menu_operation},
    {"plugin:menu|is_checked", Mode::sync, &menu_operation},
    {"plugin:menu|is_enabled", Mode::sync, &menu_operation},
    {"plugin:menu|items", Mode::sync, &menu_operation},
    {"plugin:menu|new", Mode::sync, &menu_operation},
    {"plugin:menu|popup", Mode::sync, &menu_operation},
    {"plugin:menu|prepend", Mode::sync, &menu_operation},
    {"plugin:menu|remove", Mode::sync, &menu_operation},
    {"plugin:menu|remove_at", Mode::sync, &menu_operation},
    {"plugin:menu|set_accelerator", Mode::sync, &menu_operation},
    {"plugin:menu|set_as_app_menu", Mode::sync, &macos_menu},
    {"plugin:menu|set_as_help_menu_for_nsapp", Mode::sync, &macos_menu},
    {"plugin:menu|set_as_window_menu", Mode::sync, &menu_operation},
    {"plugin:menu|set_as_windows_menu_for_nsapp", Mode::sync, &macos_menu},
    {"plugin:menu|set_checked", Mode::sync, &menu_operation},
    {"plugin:menu|set_enabled", Mode::sync, &menu_operation},
    {"plugin:menu|set_icon", Mode::sync, &menu_operation},
    {"plugin:menu|set_text", Mode::sync, &menu_operation},
    {"plugin:menu|text", Mode::sync, &menu_operation},
    {"plugin:path|basename", Mode::sync, &path_basename},
    {"plugin:path|dirname", Mode::sync, &path_dirname},
    {"plugin:path|extname", Mode::sync, &path_extname},
    {"plugin:path|is_absolute", Mode::sync, &path_is_absolute},
    {"plugin:path|join", Mode::sync, &path_join},
    {"plugin:path|normalize", Mode::sync, &path_normalize},
    {"plugin:path|resolve", Mode::sync, &path_resolve},
    {"plugin:path|resolve_directory", Mode::sync, &path_resolve_directory},
    {"plugin:resources|close", Mode::sync, &resources_close},
    {"plugin:tray|get_by_id", Mode::sync, &tray_operation},
    {"plugin:tray|new", Mode::sync, &tray_operation},
    {"plugin:tray|remove_by_id", Mode::sync, &tray_operation},
    {"plugin:tray|set_icon", Mode::sync, &tray_operation},
    {"plugin:tray|set_icon_as_template", Mode::sync, &macos_tray},
    {"plugin:tray|set_icon_with_as_template", Mode::sync, &macos_tray},
    {"plugin:tray|set_menu", Mode::sync, &tray_operation},
    {"plugin:tray|set_show_menu_on_left_click", Mode::sync, &tray_left_click},
    {"plugin:tray|set_temp_dir_path", Mode::sync, &tray_operation},
    {"plugin:tray|set_title", Mode::sync, &tray_operation},
    {"plugin:tray|set_tooltip", Mode::sync, &tray_operation},
    {"plugin:tray|set_visible", Mode::sync, &tray_operation},
    {"plugin:updater|download", Mode::async, nullptr, &updater_download},
    {"plugin:updater|install", Mode::async, nullptr, &updater_install},
}};

}  // namespace

// The span points into the constexpr table, which lasts as long as the program, so callers may
// keep it.
std::span<const ipc::Command> shell_facilities() {
  return operations;
}

}  // namespace quarn::app
