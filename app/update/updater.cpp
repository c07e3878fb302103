/*
 * Runs the self-update in three stages that hand over through two slots of `Updater`, both guarded
 * by `mutex_`. `check` turns the feed's text into an `Offer` and keeps it; `download` works from a
 * copy of that offer, and only a package that passed the signature and version checks reaches the
 * second slot; `install` empties that slot and gives the file to the installer callback. The mutex
 * is held only to read or write the slots, so network transfers and the installer run without it.
 * Failures travel as sentences in `std::expected`, and the free functions hold the decisions that
 * need no `Updater`.
 */
#include "app/update/updater.hpp"

#include "app/update/https.hpp"
#include "app/update/installer_output.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <tuple>

extern char** environ;

namespace quarn::update {

namespace {

// Bounds the fetch of the feed's text alone; the package download is given no such limit.
constexpr auto check_time_limit = std::chrono::seconds(30);

// The result is the key looked up under "platforms" in the manifest, so these spellings must match
// the feed's. On another architecture the lookup of "linux-unknown" normally finds nothing, and
// the user's sentence then names that key.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool prerelease = false;
};

// Needs all three numbers: "v1.4.0" and "1.4.0-rc1" are read, "1.4" is refused at the missing
// second dot. `from_chars` into an unsigned type takes no sign or leading space and reports a
// number too large for 64 bits as an error, so these give none as well.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{}) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end && *p != '-' && *p != '+') return std::nullopt;
  v.prerelease = p != end && *p == '-';
  return v;
}

// A file name for the download taken from the address, kept to plain characters.
std::string package_file_name(std::string_view url) {
  auto slash = url.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // The query and fragment go before the suffix test: "quarn_1.4.0_amd64.deb?x=1" becomes
  // "quarn_1.4.0_amd64.deb". Without either, `find_first_of` answers npos and `substr` keeps the
  // whole name.
  name = name.substr(0, name.find_first_of("?#"));
  bool plain = !name.empty() && name.front() != '.' &&
               name.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~-") ==
                   std::string_view::npos;
  // A name that is empty, starts with a dot, holds another character such as "%" or lacks the
  // suffix gives way to the fixed one. The result is thus a single path component inside the
  // private folder.
  return plain && name.ends_with(".deb") ? std::string(name) : "quarn-update.deb";
}

// A folder only this user can enter, removed with what it holds when the install is over.
struct PrivateDir {
  std::filesystem::path path;
  ~PrivateDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

std::expected<std::filesystem::path, std::string> make_private_dir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quarn-update-XXXXXX").string();
  // `mkdtemp` writes the chosen name over the X's in place, so `pattern` holds the real path only
  // after it succeeds.
  if (!mkdtemp(pattern.data()))
    return std::unexpected("The update could not be saved for installing.");
  return std::filesystem::path(pattern);
}

}  // namespace

std::optional<std::string> signed_version_refusal(std::string_view trusted_comment,
                                                  std::string_view offered) {
  // A single leading "v" is dropped on both sides and the rest compared as text, not as numbers:
  // "v1.4.0" matches "1.4.0", but "1.4.0+2" does not.
  if (offered.starts_with('v')) offered.remove_prefix(1);
  auto version = signed_version(trusted_comment);
  if (version && version->starts_with('v')) version->erase(0, 1);
  if (!version)
    return "The update's signature does not name the version it is for, so it was not installed.";
  if (*version != offered)
    return "The update's signature is for version " + *version + ", not for " +
           std::string(offered) + " as the update feed says, so it was not installed.";
  return std::nullopt;
}

UpdateSettings update_settings_from_build() {
  UpdateSettings settings{QUARN_UPDATE_URL_DEFAULT, QUARN_UPDATE_PUBKEY_DEFAULT, QUARN_VERSION};
  // A variable that is set but empty counts as unset, so the built-in value stays.
  if (const char* url = std::getenv("QUARN_UPDATE_URL"); url && *url) settings.endpoint = url;
  if (const char* key = std::getenv("QUARN_UPDATE_PUBKEY"); key && *key) settings.public_key = key;
  return settings;
}

json::Document offer_json(const Offer& offer) {
  json::Document out = {{"version", offer.version},
                        {"currentVersion", offer.current_version},
                        {"date", offer.date},
                        {"body", offer.body}};
  // The key is absent, not null, when the update can be installed.
  if (offer.refusal) out["notInstallable"] = *offer.refusal;
  return out;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  // Tuples compare from left to right, so 1.10.0 is above 1.9.9. The last element is true for a
  // release: 1.4.0-rc1 gives (1,4,0,false), which is below (1,4,0,true) of 1.4.0.
  auto key = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch, !v.prerelease); };
  return key(*a) > key(*b);
}

std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text,
                                                               std::string_view current_version) {
  constexpr std::string_view unreadable = "The update feed's answer could not be read.";
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next test.
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    return std::unexpected(std::string(unreadable));
  std::string version = manifest["version"];
  if (!parse_version(version)) return std::unexpected(std::string(unreadable));
  // Decided before the platform is looked at: a program that is up to date gets "no offer", not an
  // error, even when the feed has no package for its system.
  if (!is_newer_version(version, current_version)) return std::optional<Offer>{};
  // A field that is missing or not a string reads as empty. That is accepted for the date and
  // notes; an empty address is refused below, and an empty signature stays in the offer until
  // `download` refuses it.
  auto text_of = [&](const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() ||
      !platforms->contains(platform_key()) || !(*platforms)[platform_key()].is_object())
    return std::unexpected("The update " + version + " has no package for this system (" +
                           platform_key() + ").");
  const auto& package = (*platforms)[platform_key()];
  Offer offer{version,
              std::string(current_version),
              text_of(manifest, "pub_date"),
              text_of(manifest, "notes"),
              text_of(package, "url"),
              text_of(package, "signature")};
  if (offer.url.empty()) return std::unexpected(std::string(unreadable));
  if (!offer.url.starts_with("https://"))
    return std::unexpected("The update feed names the package of " + version + " at " +
                           offer.url + ", but a package's address must use https.");
  return offer;
}

namespace {

// What the installer printed, of which the last part is kept: apt's reasons come at the end.
constexpr std::size_t kept_installer_output = 64 * 1024;

// The receiver has two duties: `read_tail` closes `output`, and `pid` must be waited for, or the
// ended child stays a zombie.
struct Spawned {
  pid_t pid = 0;
  int output = -1;  // the read end of the child's standard output and error
};

// The child reads nothing (debconf would otherwise ask on the caller's terminal) and writes into
// a pipe of ours: the caller's standard output may be a stream of answers (quarn-ipc).
std::optional<Spawned> spawn_captured(const char* const* argv) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copies that dup2 makes on 1
  // and 2 do not inherit the flag and stay open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  Spawned spawned;
  // `posix_spawnp` returns the error number itself and looks `argv[0]` up in PATH.
  const int failed = posix_spawnp(&spawned.pid, argv[0], &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  // The parent's write end must be closed next, on success as on failure: while it is open, the
  // reader would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  spawned.output = pipe_fds[0];
  return spawned;
}

std::string read_tail(int fd) {
  std::string kept;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    kept.append(buffer, static_cast<std::size_t>(n));
    // Trimming waits until more than 128 KiB are held and then cuts to the last 64 KiB, so the
    // bytes are not moved on every read. The result can therefore be up to 128 KiB long, and may
    // begin in the middle of a line.
    if (kept.size() > 2 * kept_installer_output) kept.erase(0, kept.size() - kept_installer_output);
  }
  ::close(fd);
  return kept;
}

}  // namespace

std::expected<void, std::string> install_with_apt(const std::filesystem::path& package) {
  // apt-get takes a path with a slash as a package file, and installs what a new release of
  // the package depends on along with it (dpkg -i would leave it unpacked and unconfigured).
  // pkexec gives the program a clean environment, so the front end goes through env.
  std::string file = std::filesystem::absolute(package).string();
  const char* argv[] = {"pkexec", "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install",
                        "-y", file.c_str(), nullptr};
  auto spawned = spawn_captured(argv);
  if (!spawned) return std::unexpected("The system installer (pkexec) could not be started.");
  // Reading to the end comes before waiting: a child that fills the pipe blocks until someone
  // reads, and waiting first would then hang both sides.
  const std::string output = read_tail(spawned->output);
  int status = 0;
  while (waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // pkexec answers 126 when the user dismissed the authorisation dialog. Its other refusals (127:
  // no authentication agent, not authorised) are told with pkexec's own words, as apt's are.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
    return std::unexpected(
        "The update was not installed: the administrator password was not given.");
  // An installer ended by a signal has no exit status and is shown as -1.
  std::string sentence = "The system installer failed (exit status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  const std::string reason = installer_reason(output);
  return std::unexpected(reason.empty() ? sentence + "." : sentence + ":\n" + reason);
}

std::optional<std::string> not_from_package_refusal(const std::filesystem::path& executable,
                                                    const std::filesystem::path& dpkg_info) {
  constexpr std::string_view installed_path = "/usr/bin/quarn";
  bool listed = false;
  if (executable == installed_path) {
    std::ifstream files(dpkg_info / "quarn.list");
    // Needs a line equal to the whole path. If the list is missing or unreadable, no line is read
    // and the update is refused.
    for (std::string line; !listed && std::getline(files, line);) listed = line == installed_path;
  }
  if (listed) return std::nullopt;
  return "This Quarn was not installed from its package (it runs from " + executable.string() +
         "), so the update would be installed beside it and not replace it. Update it the way "
         "it was installed.";
}

std::optional<std::string> own_install_refusal() {
  std::error_code error;
  // If the link cannot be read, the path is empty, matches nothing and leads to a refusal.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return not_from_package_refusal(executable, "/var/lib/dpkg/info");
}

std::expected<void, std::string> install_over_package(const std::filesystem::path& package) {
  // Asked again here, independently of any refusal stored in the offer at check time.
  if (auto refused = own_install_refusal()) return std::unexpected(*refused);
  return install_with_apt(package);
}

std::expected<std::optional<Offer>, std::string> Updater::check() {
  if (!settings_.endpoint.starts_with("https://"))
    return std::unexpected("The update feed address must use https.");
  auto text = fetch_text(settings_.endpoint, check_time_limit);
  if (!text) return std::unexpected(text.error());
  // An error returns before the slot is written, so a failed check leaves the earlier offer in
  // place, while a check that finds nothing newer clears it.
  auto offer = read_manifest(*text, settings_.current_version);
  if (!offer) return offer;
  // The callback is optional and is called before the lock is taken.
  if (*offer && refusal_) (*offer)->refusal = refusal_();
  std::lock_guard guard(mutex_);
  offer_ = *offer;
  return offer;
}

// The verified package of a download, waiting for its install; its folder goes with it.
struct Updater::Downloaded {
  PrivateDir dir;
  std::filesystem::path package;
};

Updater::Updater(UpdateSettings settings, Installer installer, InstallRefusal refusal)
    : settings_(std::move(settings)),
      installer_(std::move(installer)),
      refusal_(std::move(refusal)) {}

Updater::~Updater() = default;

std::expected<void, std::string> Updater::download(const ProgressSink& progress) {
  std::optional<Offer> offer;
  {
    std::lock_guard guard(mutex_);
    offer = offer_;
  }
  if (!offer) return std::unexpected("There is no update to install. Check for updates first.");
  // Nothing is downloaded for an install that would be refused.
  if (offer->refusal) return std::unexpected(*offer->refusal);
  auto key = parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  if (offer->signature.empty()) return std::unexpected(std::string(missing_signature_text));

  auto dir_path = make_private_dir();
  if (!dir_path) return std::unexpected(dir_path.error());
  auto downloaded = std::make_shared<Downloaded>();
  // Set as soon as the folder exists, so that each early return below removes it with the partial
  // file.
  downloaded->dir.path = *dir_path;
  downloaded->package = *dir_path / package_file_name(offer->url);
  DownloadProgress events{
      [&](std::optional<std::uint64_t> length) {
        progress({{"event", "Started"},
                  {"data", {{"contentLength", length ? json::Document(*length) : json::Document(nullptr)}}}});
      },
      [&](std::size_t chunk) {
        progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
      }};
  if (auto fetched = download_file(offer->url, downloaded->package, events); !fetched)
    return std::unexpected(fetched.error());
  // Tells only that the transfer is over; verification follows and can still fail.
  progress({{"event", "Finished"}});
  auto verified = verify_file(*key, downloaded->package, offer->signature);
  if (!verified) return std::unexpected(verified.error());
  // The trusted comment is signed: a feed that serves an older signed package under a newer
  // version's name is caught here.
  if (auto refused = signed_version_refusal(*verified, offer->version)) return std::unexpected(*refused);
  std::lock_guard guard(mutex_);
  // Replacing an earlier package drops its folder. After a failure above, that earlier package is
  // still kept.
  downloaded_ = std::move(downloaded);
  return {};
}

std::expected<void, std::string> Updater::install() {
  std::shared_ptr<Downloaded> downloaded;
  {
    std::lock_guard guard(mutex_);
    // Moving empties the slot, so a second call finds nothing, even after a failed install. The
    // local pointer keeps the folder alive until the installer returns.
    downloaded = std::move(downloaded_);
  }
  if (!downloaded) return std::unexpected("There is no downloaded update to install.");
  return installer_(downloaded->package);
}

std::expected<void, std::string> Updater::download_and_install(const ProgressSink& progress) {
  if (auto fetched = download(progress); !fetched) return fetched;
  return install();
}

}  // namespace quarn::update
