#pragma once
// The self-update: the feed's manifest ("latest.json") names the newest version and, per
// platform, its package and minisign signature. A package is verified against the built-in key
// before anything else touches it, then handed to the system's installer.
#include "app/update/minisign.hpp"

#include "core/json/value.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarn::update {

struct UpdateSettings {
  std::string endpoint;    // the manifest's https address
  std::string public_key;  // minisign public key (base64 of its key file)
  std::string current_version;
};

// The build's settings, with QUARN_UPDATE_URL and QUARN_UPDATE_PUBKEY taking precedence.
UpdateSettings update_settings_from_build();

struct Offer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
  // Why this program cannot take the update (it was not installed from its package), when so.
  std::optional<std::string> refusal;
};

// The page's view of an offer: version, currentVersion, date, body, then notInstallable with the
// refusal when the update cannot be installed over this program.
json::Document offer_json(const Offer& offer);

// The newer version the manifest offers for this platform, or none.
std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text,
                                                               std::string_view current_version);

// True when `candidate` is a later semantic version than `current` ("v" prefix allowed).
bool is_newer_version(std::string_view candidate, std::string_view current);

// Installs a verified package; the default runs
// "pkexec env DEBIAN_FRONTEND=noninteractive apt-get install -y FILE" with no input, and a failure
// quotes the installer's last error lines.
using Installer = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
std::expected<void, std::string> install_with_apt(const std::filesystem::path& package);

// The sentence that refuses an update to a program the package did not install (`make install`
// under /usr/local, a build folder): the package would install beside it, and the next start would
// run the old program again. None when `executable` is the file the package "quarn" installed, as
// dpkg's list of its files in `dpkg_info` says.
std::optional<std::string> not_from_package_refusal(const std::filesystem::path& executable,
                                                    const std::filesystem::path& dpkg_info);
// That sentence for the program that runs.
std::optional<std::string> own_install_refusal();
// The program's own installer: refuses with that sentence, else installs with apt.
std::expected<void, std::string> install_over_package(const std::filesystem::path& package);
// Why an update cannot be installed here at all, asked at each check; none when it can.
using InstallRefusal = std::function<std::optional<std::string>()>;

// The user's sentence when a signature's trusted comment does not name the offered version.
std::optional<std::string> signed_version_refusal(std::string_view trusted_comment,
                                                  std::string_view offered);

// The progress messages of a download: {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
using ProgressSink = std::function<void(const json::Document& message)>;

class Updater {
 public:
  Updater(UpdateSettings settings, Installer installer, InstallRefusal refusal = {});
  ~Updater();

  // Blocking: asks the feed, within 30 seconds. The offer is kept for download_and_install.
  std::expected<std::optional<Offer>, std::string> check();
  // Blocking: downloads the kept offer's package and verifies it; the package is kept for
  // install (a later download replaces it). An offer that carries a refusal downloads nothing.
  std::expected<void, std::string> download(const ProgressSink& progress);
  // Blocking: installs the package of the last download, once.
  std::expected<void, std::string> install();
  // Both in turn.
  std::expected<void, std::string> download_and_install(const ProgressSink& progress);
  const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
  Installer installer_;
  InstallRefusal refusal_;
  std::mutex mutex_;
  std::optional<Offer> offer_;
  struct Downloaded;
  std::shared_ptr<Downloaded> downloaded_;
};

}  // namespace quarn::update
