#pragma once
// The runtime scan: every Node.js, Go, Bun and PHP binary on a server with its version, origin
// and folders, the system and login defaults, the login user's nvm and facts about the host, read
// by one script.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

// Package versions of the community PHP archive's builds carry this text.
inline constexpr std::string_view PHP_ARCHIVE_MARKER = "deb.sury.org";
inline constexpr std::string_view PHP_ARCHIVE_DEBIAN_HOST = "packages.sury.org";

struct ScanHost {
  std::string machine;
  std::string user;
  std::string home;
  std::string os_id;
  std::string codename;
  std::string os_name;
  std::string package_manager = "none";
  bool musl = false;
  bool avx2 = false;
  std::vector<std::string> tools;
};

struct InstallOrigin {
  std::string kind;
  std::string label;
  std::optional<std::string> package;
};

struct RuntimeInstall {
  std::string id;
  std::string runtime;
  std::string path;
  std::string real_path;
  std::string version;
  InstallOrigin origin;
  std::string bin_dir;
  std::string prefix;
};

struct DefaultBinary {
  std::string path;
  std::string real_path;
};

struct NvmInfo {
  std::string dir;
  std::string version;
  std::string default_version;
};

struct RuntimeScan {
  ScanHost host;
  std::vector<RuntimeInstall> installs;
  std::map<std::string, DefaultBinary> system_default;
  std::map<std::string, DefaultBinary> login_default;
  std::optional<NvmInfo> nvm;
  bool complete = false;
  bool can_sudo = false;
  std::map<std::string, std::string> arch;
};

// The probe with @SYS@ and @ROOT@ filled in, as "sh -c '...'".
std::string runtime_scan_command();
extern const std::string_view kRuntimeScanScript;

RuntimeScan parse_runtime_scan(std::string_view stdout_text);
std::map<std::string, std::string> vendor_arch_names(std::string_view machine, bool musl,
                                                     bool avx2);
// The text before the last "/"; "/" for "/x"; empty without a "/".
std::string parent_path(std::string_view path);

json::Document to_json(const RuntimeScan& scan);

}  // namespace quarn::runtimes
