/*
 * Builds the shell probe that lists runtime binaries on a host, parses its output and turns the
 * result into JSON. parse_runtime_scan reads the host facts first, because naming an install's
 * origin needs the distribution id; BIN records that carry a version then become installs.
 * vendor_arch_names stands apart and maps a machine name to the names used for downloads. The
 * script's records and the parser's field letters describe one layout and have to change together.
 */
#include "core/modules/runtimes/scan.hpp"

#include <algorithm>
#include <set>

#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/text/record_text.hpp"

namespace quarn::runtimes {

// probe resolves links and skips a pair of runtime and real path already in SEEN, so two links to
// one file are reported once. Paths in /snap/bin stay unresolved, since those links lead to the
// snap launcher. The binary is run for its version only if the trusted function accepts the file
// and both folders; otherwise the path supplies it, as v20.11.0 from /x/v20.11.0/bin/node. Login
// defaults use the last line the login shell prints, past any profile text, and only an absolute
// path counts. END comes last, so output cut short lacks it.
const std::string_view kRuntimeScanScript = R"SH(SYS=@SYS@
export LC_ALL=C
printf '%s\n' "ARCH|$(uname -m)"
qr_rec USER "$(qr_b64 "$(id -un)")" "$(qr_b64 "$HOME")"
(. /etc/os-release 2>/dev/null; printf '%s\n' "OS|${ID:-}|${VERSION_CODENAME:-}|${PRETTY_NAME:-}")
pm=none
for t in apt-get dnf yum apk; do if command -v "$t" >/dev/null 2>&1; then pm=$t; break; fi; done
printf '%s\n' "PM|$pm"
if ls /lib/ld-musl-* >/dev/null 2>&1; then echo "LIBC|musl"; else echo "LIBC|glibc"; fi
grep -q avx2 /proc/cpuinfo 2>/dev/null && echo "AVX2|1"
for t in curl tar sha256sum unzip bash systemctl crontab; do command -v "$t" >/dev/null 2>&1 && printf '%s\n' "TOOL|$t"; done
owner() {
  if command -v dpkg-query >/dev/null 2>&1; then dpkg -S "$1" 2>/dev/null | head -n1 | cut -d: -f1
  elif command -v rpm >/dev/null 2>&1; then rpm -qf --qf '%{NAME}' "$1" 2>/dev/null
  elif command -v apk >/dev/null 2>&1; then apk info -W "$1" 2>/dev/null | sed -n 's/.* is owned by //p'
  fi
}
pkgver() {
  if command -v dpkg-query >/dev/null 2>&1; then dpkg-query -W -f='${Version}' "$1" 2>/dev/null
  elif command -v rpm >/dev/null 2>&1; then rpm -q --qf '%{VERSION}-%{RELEASE}' "$1" 2>/dev/null
  fi
}
@TRUSTED@
SEEN='
'
probe() {
  [ -x "$2" ] && [ ! -d "$2" ] || return 0
  case $2 in
    /snap/bin/*) rp=$2 ;;
    *) rp=$(readlink -f -- "$2" 2>/dev/null) || rp=$2; [ -n "$rp" ] || rp=$2 ;;
  esac
  case $SEEN in *"
$1|$rp
"*) return 0 ;; esac
  SEEN="$SEEN$1|$rp
"
  v=
  if trusted "$rp" "$(dirname -- "$rp")" "$(dirname -- "$2")"; then
    case $1 in
      node) v=$("$rp" -v 2>/dev/null | head -n1) ;;
      go) v=$("$rp" version 2>/dev/null | awk '{print $3; exit}') ;;
      bun) v=$("$rp" --version 2>/dev/null | head -n1) ;;
      php) v=$("$rp" -r 'echo PHP_VERSION;' 2>/dev/null | head -n1) ;;
    esac
  else
    v=$(printf '%s\n' "$rp" | sed -n 's|.*/v\{0,1\}\([0-9][0-9.]*\)/bin/[^/]*$|v\1|p')
  fi
  pkg=
  pv=
  case $rp in
    /opt/quarn/*|/home/*|/root/*|/snap/*) ;;
    *) pkg=$(owner "$rp"); [ -z "$pkg" ] || pv=$(pkgver "$pkg") ;;
  esac
  qr_rec BIN "$1" "$(qr_b64 "$2")" "$(qr_b64 "$rp")" "$(qr_b64 "$v")" "$(qr_b64 "$pkg")" "$(qr_b64 "$pv")"
}
R=@ROOT@
for p in "$R"/node/*/bin/node /usr/bin/node /usr/bin/nodejs /usr/local/bin/node /usr/local/lib/nodejs/*/bin/node /usr/local/n/versions/node/*/bin/node /usr/local/node*/bin/node /snap/bin/node "$HOME"/.nvm/versions/node/*/bin/node /home/*/.nvm/versions/node/*/bin/node; do probe node "$p"; done
for p in "$R"/go/*/bin/go /usr/local/go/bin/go /usr/local/bin/go /usr/bin/go /usr/lib/go-*/bin/go /usr/lib/golang/bin/go /snap/bin/go "$HOME"/sdk/go*/bin/go; do probe go "$p"; done
for p in "$R"/bun/*/bin/bun /usr/local/bin/bun /usr/bin/bun /snap/bin/bun "$HOME"/.bun/bin/bun; do probe bun "$p"; done
for p in /usr/bin/php[0-9]* /usr/bin/php /usr/local/bin/php /opt/remi/php*/root/usr/bin/php; do probe php "$p"; done
LSH=${SHELL:-/bin/sh}
[ -x "$LSH" ] || LSH=/bin/sh
for n in node go bun php; do
  d=$(PATH=$SYS command -v "$n" 2>/dev/null)
  if [ -n "$d" ]; then probe "$n" "$d"; qr_rec DEF "$n" system "$(qr_b64 "$d")" "$(qr_b64 "$(readlink -f -- "$d" 2>/dev/null)")"; fi
  d=$("$LSH" -lc "command -v $n" 2>/dev/null </dev/null | tail -n1)
  case $d in /*) probe "$n" "$d"; qr_rec DEF "$n" login "$(qr_b64 "$d")" "$(qr_b64 "$(readlink -f -- "$d" 2>/dev/null)")" ;; esac
done
if [ -s "$HOME/.nvm/nvm.sh" ]; then
  o=
  if command -v bash >/dev/null 2>&1; then
    o=$(bash -c '. "$HOME/.nvm/nvm.sh" --no-use >/dev/null 2>&1; nvm --version 2>/dev/null; nvm version default 2>/dev/null' </dev/null | tr '\n' '|')
  fi
  qr_rec NVM "$(qr_b64 "$HOME/.nvm")" "$(qr_b64 "$o")"
fi
echo "END|ok"
)SH";

std::string runtime_scan_command() {
  std::string script = std::string(text::kRecordShell) +
                       fill_placeholder(std::string(kRuntimeScanScript), "@TRUSTED@", kTrustedFunction);
  script = fill_placeholder(std::move(script), "@SYS@", SYSTEM_PATH);
  script = fill_placeholder(std::move(script), "@ROOT@", RUNTIMES_ROOT);
  return sh_command(script);
}

std::string parent_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // For "/x" the slash is at 0 and the cut below would give an empty text, which is the answer for
  // a path without a slash.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

namespace {

// Expects a path under /root/ or /home/, so there are six characters to skip:
// "/home/ann/sdk/go1.22.1/bin/go" gives "ann". An empty name becomes "user".
std::string owner_in(std::string_view real_path) {
  if (real_path.starts_with("/root/")) return "root";
  std::string_view rest = real_path.substr(6);  // after "/home/"
  const size_t slash = rest.find('/');
  std::string_view name = rest.substr(0, slash);
  return name.empty() ? "user" : std::string(name);
}

// The first match wins, so the order matters: a node from nvm usually lies in a home folder too
// and would be labelled a plain home install if the /home/ test came first.
InstallOrigin origin_of(const std::string& rp, const std::string& pkg, const std::string& pv,
                        const ScanHost& host) {
  if (rp.starts_with(std::string(RUNTIMES_ROOT) + "/")) return {"quarn", "Quarn-managed", {}};
  if (const size_t at = rp.find("/.nvm/versions/node/"); at != std::string::npos) {
    const std::string before = rp.substr(0, at);
    const std::string owner = before == "/root" ? "root" : before.substr(before.rfind('/') + 1);
    return {"nvm", "nvm (" + owner + ")", {}};
  }
  if (rp.starts_with("/snap/")) return {"snap", "snap", {}};
  // The probe asks no package manager about files below /opt/quarn, /home, /root and /snap, so pkg
  // is empty for them. A packaged file in /usr/local is caught here, before the /usr/local test.
  if (!pkg.empty()) {
    // The vendor shows in the package version and not in its name: "20.11.0-1nodesource1" selects
    // this branch.
    if (pv.find("nodesource") != std::string::npos)
      return {"nodeSource", "NodeSource package", pkg};
    if (pv.find(PHP_ARCHIVE_MARKER) != std::string::npos)
      return {"extraRepo",
              host.os_id == "ubuntu" ? "ondrej/php PPA" : std::string(PHP_ARCHIVE_DEBIAN_HOST),
              pkg};
    return {"package", "System package (" + pkg + ")", pkg};
  }
  if (rp.starts_with("/home/") || rp.starts_with("/root/")) {
    const std::string owner = owner_in(rp);
    if (rp.find("/.bun/") != std::string::npos) return {"userDir", "bun installer (" + owner + ")", {}};
    if (rp.find("/sdk/go") != std::string::npos)
      return {"userDir", "Go SDK download (" + owner + ")", {}};
    return {"userDir", "In home of " + owner, {}};
  }
  if (rp.starts_with("/usr/local/")) return {"usrLocal", "Manual in /usr/local", {}};
  return {"other", "Manual", {}};
}

}  // namespace

// Accepts a partial scan: the records that arrived are returned, and complete tells whether the
// script got to its end. can_sudo and arch are not read from the output and keep their defaults
// here.
RuntimeScan parse_runtime_scan(std::string_view stdout_text) {
  RuntimeScan scan;
  scan.complete = ran_to_end(stdout_text);
  std::set<std::string> tools;
  for (auto& f : quick::quick_marker_lines(stdout_text, 1)) {
    const std::string& k = f[0];
    const size_t n = f.size();
    if (k == "ARCH" && n >= 2) scan.host.machine = f[1];
    else if (k == "OS" && n >= 4)
      scan.host.os_id = f[1], scan.host.codename = f[2], scan.host.os_name = f[3];
    else if (k == "PM" && n >= 2) scan.host.package_manager = f[1];
    else if (k == "LIBC") scan.host.musl = n >= 2 && f[1] == "musl";
    else if (k == "AVX2") scan.host.avx2 = true;
    else if (k == "TOOL" && n >= 2) tools.insert(f[1]);
  }
  // Paths, versions and package names are base64 fields: any login names its own folders (a
  // node below ~/.nvm), and such a name is never a line or a field of the scan.
  for (auto& f : text::read_text_records(stdout_text, "USER", "bb").rows) scan.host.user = f[0], scan.host.home = f[1];
  // The letters follow the script's qr_rec call: "p" for the plain runtime name, then "b" for the
  // base64 path, real path, version, package and package version, which are b[0] to b[5] below.
  std::vector<std::vector<std::string>> bins = std::move(text::read_text_records(stdout_text, "BIN", "pbbbbb").rows);
  for (auto& f : text::read_text_records(stdout_text, "DEF", "ppbb").rows) {
    // readlink may print nothing; the path that was found then serves as the real path too.
    DefaultBinary d{f[2], f[3].empty() ? f[2] : f[3]};
    (f[1] == "system" ? scan.system_default : scan.login_default)[f[0]] = std::move(d);
  }
  for (auto& f : text::read_text_records(stdout_text, "NVM", "bb").rows) {
    // nvm's version and its default's, each followed by '|'.
    const auto parts = split_fields(f[1], 3);
    if (parts.size() < 2) continue;
    // "0.39.7|v20.11.0|" gives version 0.39.7 and default 20.11.0. A second part without "v", such
    // as the "N/A" nvm prints when no default is set, leaves the default empty.
    scan.nvm = NvmInfo{f[0], std::string(parts[0]), parts[1].starts_with('v') ? std::string(parts[1].substr(1)) : std::string()};
  }
  scan.host.tools.assign(tools.begin(), tools.end());
  for (const auto& b : bins) {
    const std::string& rt = b[0];
    std::string version = b[3];
    if (rt == "node" && version.starts_with('v')) version.erase(0, 1);
    if (rt == "go" && version.starts_with("go")) version.erase(0, 2);
    // A binary that gave no version, neither by running nor through its path, is left out. The
    // default maps above may still point at it, so a default need not have an entry in installs.
    if (version.empty()) continue;
    RuntimeInstall i;
    // The script's SEEN list keeps this pair unique, as in "node:/usr/bin/node"; of several links
    // to one file, path holds the one met first.
    i.id = rt + ":" + b[2];
    i.runtime = rt;
    i.path = b[1];
    i.real_path = b[2];
    i.version = std::move(version);
    i.origin = origin_of(b[2], b[4], b[5], scan.host);
    // Both folders come from the real path, not from the link that was found:
    // "/usr/local/go/bin/go" gives the folder "/usr/local/go/bin" and the prefix "/usr/local/go".
    i.bin_dir = parent_path(i.real_path);
    i.prefix = parent_path(i.bin_dir);
    scan.installs.push_back(std::move(i));
  }
  std::stable_sort(scan.installs.begin(), scan.installs.end(),
                   [](const RuntimeInstall& a, const RuntimeInstall& b) {
                     if (a.runtime != b.runtime) return a.runtime < b.runtime;
                     // Swapped arguments put the newest version first: 22.1.0 comes before
                     // 20.11.0.
                     if (version_less(b.version, a.version)) return true;
                     if (version_less(a.version, b.version)) return false;
                     return a.version == b.version && a.real_path < b.real_path;
                   });
  return scan;
}

// A runtime without a name for this machine is missing from the map, and an unknown machine gives
// an empty map. x86_64 with glibc and no AVX2 gives node x64, go amd64 and bun x64-baseline.
std::map<std::string, std::string> vendor_arch_names(std::string_view machine, bool musl,
                                                     bool avx2) {
  std::map<std::string, std::string> out;
  const std::string m(machine);
  if (m == "x86_64" || m == "amd64") {
    // Node's official Linux builds need glibc, so a musl host gets no node name.
    if (!musl) out["node"] = "x64";
    out["go"] = "amd64";
    out["bun"] = musl ? (avx2 ? "x64-musl" : "x64-musl-baseline") : (avx2 ? "x64" : "x64-baseline");
  } else if (m == "aarch64" || m == "arm64") {
    if (!musl) out["node"] = "arm64";
    out["go"] = "arm64";
    out["bun"] = musl ? "aarch64-musl" : "aarch64";
  } else if (m == "armv7l") {
    if (!musl) out["node"] = m;
    // Go's armv6l archive also runs on armv7, so both machines share the name.
    out["go"] = "armv6l";
  } else if (m == "armv6l") {
    out["go"] = "armv6l";
  } else if (m == "ppc64le" || m == "s390x") {
    if (!musl) out["node"] = m;
    out["go"] = m;
  } else if (m == "riscv64") {
    out["go"] = m;
  } else if (m == "i686" || m == "i386") {
    out["go"] = "386";
  }
  return out;
}

namespace {

json::Document defaults_json(const std::map<std::string, DefaultBinary>& defaults) {
  json::Document out = json::Document::object();
  for (const auto& [name, d] : defaults) {
    json::Document item = json::Document::object();
    item["path"] = d.path;
    item["realPath"] = d.real_path;
    out[name] = std::move(item);
  }
  return out;
}

}  // namespace

json::Document to_json(const RuntimeScan& scan) {
  json::Document host = json::Document::object();
  host["machine"] = scan.host.machine;
  host["user"] = scan.host.user;
  host["home"] = scan.host.home;
  host["osId"] = scan.host.os_id;
  host["codename"] = scan.host.codename;
  host["osName"] = scan.host.os_name;
  host["packageManager"] = scan.host.package_manager;
  host["musl"] = scan.host.musl;
  host["avx2"] = scan.host.avx2;
  host["tools"] = scan.host.tools;
  json::Document installs = json::Document::array();
  for (const auto& i : scan.installs) {
    json::Document item = json::Document::object();
    item["id"] = i.id;
    item["runtime"] = i.runtime;
    item["path"] = i.path;
    item["realPath"] = i.real_path;
    item["version"] = i.version;
    json::Document origin = json::Document::object();
    origin["kind"] = i.origin.kind;
    origin["label"] = i.origin.label;
    origin["package"] = i.origin.package ? json::Document(*i.origin.package) : json::Document(nullptr);
    item["origin"] = std::move(origin);
    item["binDir"] = i.bin_dir;
    item["prefix"] = i.prefix;
    installs.push_back(std::move(item));
  }
  json::Document out = json::Document::object();
  out["host"] = std::move(host);
  out["installs"] = std::move(installs);
  out["systemDefault"] = defaults_json(scan.system_default);
  out["loginDefault"] = defaults_json(scan.login_default);
  if (scan.nvm) {
    json::Document nvm = json::Document::object();
    nvm["dir"] = scan.nvm->dir;
    nvm["version"] = scan.nvm->version;
    nvm["defaultVersion"] = scan.nvm->default_version;
    out["nvm"] = std::move(nvm);
  } else {
    out["nvm"] = nullptr;
  }
  out["complete"] = scan.complete;
  out["canSudo"] = scan.can_sudo;
  json::Document arch = json::Document::object();
  for (const auto& [k, v] : scan.arch) arch[k] = v;
  out["arch"] = std::move(arch);
  return out;
}

}  // namespace quarn::runtimes
