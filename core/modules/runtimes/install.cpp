/*
 * Builds the shell commands that install an official Node.js, Go or Bun build, make one install
 * the system default, delete an install, or remove a packaged runtime; running them is left to the
 * caller. The script texts are templates with @NAME@ marks, which the runtime_*_script functions
 * fill from per-kind tables and from the version, architecture and folder they are given. Those
 * functions check nothing themselves: the *_command functions validate the input first and then
 * wrap the finished script with sh_command. After a switch of the default, set_default_answer
 * picks the line to show from the script's output.
 */
#include "core/modules/runtimes/install.hpp"

#include "core/modules/runtimes/available.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

std::string go_download_base_url() { return base_url("QUARN_GO_DL_URL", "https://dl.google.com"); }
std::string github_base_url() { return base_url("QUARN_GITHUB_URL", "https://github.com"); }

// @SYS@ is still a mark here, so whoever uses the prelude has to fill it. The two arguments of
// need differ where the package is not named after the tool: "need sha256sum coreutils" looks for
// sha256sum and installs coreutils. A failed apt-get update is ignored because the package may
// still install from the old index, while a failed install ends the script through set -e. curl's
// -f turns an HTTP error status into a failure, so an error page is not saved as if it were the
// archive.
const std::string_view INSTALL_PRELUDE = R"SH(set -eu
export PATH=@SYS@
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  printf '%s\n' "Installing $2 ($1 is required) ..."
  if command -v apt-get >/dev/null 2>&1; then apt-get update -qq || true; DEBIAN_FRONTEND=noninteractive apt-get install -y "$2"
  elif command -v dnf >/dev/null 2>&1; then dnf install -y "$2"
  elif command -v yum >/dev/null 2>&1; then yum install -y "$2"
  elif command -v apk >/dev/null 2>&1; then apk add --no-cache "$2"
  else printf '%s\n' "$1 is required but no supported package manager was found."; exit 1; fi
}
dl() { curl -fsSL --retry 3 --connect-timeout 20 -o "$2" "$1"; }

)SH";

namespace {

// The install folders must be root's alone: a folder another user can write to would let them
// swap the programs that root links into the system PATH. Made root-owned 0755 when missing.
constexpr std::string_view kRootFolders = R"SH(for r in /opt/quarn @ROOT@ @ROOT@/@BIN@; do
  if [ -e "$r" ] || [ -L "$r" ]; then
    if [ -L "$r" ] || [ -z "$(find "$r" -maxdepth 0 -type d -user 0 ! -perm /0022 2>/dev/null)" ]; then
      printf '%s\n' "$r is not a folder that only root can change; nothing was installed."; exit 1
    fi
  else
    mkdir "$r"; chown root:root "$r"; chmod 0755 "$r"
  fi
done
)SH";

// The staging folder goes with the temporary one on every exit: once renamed it is no longer
// there, and one left by a failed unpack would be listed by the scan as an install.
constexpr std::string_view kInstallBody = R"SH(V=@V@; A=@A@; D=@D@
# Official Node builds need libatomic, which minimal servers often lack.
fixatomic() {
  "$1" @ARG@ >/dev/null 2>&1 && return 0
  "$1" @ARG@ 2>&1 | grep -q libatomic || return 0
  echo "Installing libatomic (required by this build) ..."
  if command -v apt-get >/dev/null 2>&1; then apt-get update -qq || true; DEBIAN_FRONTEND=noninteractive apt-get install -y libatomic1
  elif command -v dnf >/dev/null 2>&1; then dnf install -y libatomic
  elif command -v yum >/dev/null 2>&1; then yum install -y libatomic
  elif command -v apk >/dev/null 2>&1; then apk add --no-cache libatomic; fi
}
if [ -x "$D/bin/@BIN@" ]; then
  printf '%s\n' "@TITLE@ $V is already installed in $D"
  fixatomic "$D/bin/@BIN@"
else
  need curl curl; need tar tar; need sha256sum coreutils
  T=$(mktemp -d /tmp/quarn-rt.XXXXXX); trap 'rm -rf "$T" "$D.partial"' EXIT; trap 'exit 1' HUP INT TERM
@FETCH@
  got=$(sha256sum "$T/$F" | awk '{print $1}')
  if [ -z "$want" ] || [ "$want" != "$got" ]; then printf '%s\n' "SHA-256 mismatch for $F: published ${want:-<none>}, downloaded $got"; exit 1; fi
  printf '%s\n' "SHA-256 verified: $got"
  rm -rf "$D.partial"
@UNPACK@
  chown -R root:root "$D.partial" 2>/dev/null || true
  fixatomic "$D.partial/bin/@BIN@"
  if ! out=$("$D.partial/bin/@BIN@" @ARG@ 2>&1); then
    echo "The downloaded @TITLE@ does not run on this server:"; printf '%s\n' "$out"
    rm -rf "$D.partial"; exit 1
  fi
  mv "$D.partial" "$D"
fi
if ! out=$("$D/bin/@BIN@" @ARG@ 2>&1); then
  printf '%s\n' "@TITLE@ in $D does not run on this server:"; printf '%s\n' "$out"; exit 1
fi
printf '%s\n' "Ready in $D: $out"

)SH";

// Root links only programs that root alone can change: every name's file, the file it resolves
// to and each folder above that up to "/" must belong to root and not be world-writable.
constexpr std::string_view kLinkScript = R"SH(set -eu
export PATH=@SYS@
D=@D@; B=@B@; V=@V@
[ -x "$D/@BIN@" ] || { printf '%s\n' "$D/@BIN@ does not exist."; exit 1; }
rootonly() {
  p=$(readlink -f -- "$1") || return 1
  while :; do
    [ -n "$(find "$p" -maxdepth 0 -user 0 ! -perm -0002 2>/dev/null)" ] || return 1
    [ "$p" = / ] && return 0
    p=$(dirname -- "$p")
  done
}
for n in @NAMES@; do
  if [ -e "$D/$n" ] || [ -L "$D/$n" ]; then
    { rootonly "$D/$n" && rootonly "$D"; } || { printf '%s\n' "$D is not owned by root, so it cannot be the system default."; exit 1; }
  fi
done
mkdir -p "$B"
for n in @NAMES@; do
  if [ -e "$B/$n" ] && [ ! -L "$B/$n" ]; then printf '%s\n' "$B/$n is a regular file that Quarn did not create. Move it away first."; exit 1; fi
done
for n in @NAMES@; do
  if [ -x "$D/$n" ]; then ln -sfn "$D/$n" "$B/$n"; printf '%s\n' "$B/$n -> $D/$n"
  elif [ -L "$B/$n" ]; then rm -f "$B/$n"; printf '%s\n' "Removed $B/$n (not shipped with this version)"; fi
done
hash -r 2>/dev/null || true
got=$(@VCMD@ 2>&1 | head -n1)
printf '%s\n' "@VCMD@ -> $got ($(command -v @BIN@))"
case " $got " in *" @EXPECT@ "*) printf '%s\n' "Default is now @TITLE@ $V";; *) echo "Verification failed: expected @EXPECT@"; exit 1;; esac
)SH";

// Hands the default back by removing the links, so that the PATH search goes on to the packaged
// program. The first output line is padded with spaces and searched for the whole version word:
// "go version go1.22.1 linux/amd64" matches go1.22.1 but not go1.22. The status of that pipeline
// is head's, so a missing command does not stop the script there but fails the comparison at the
// end.
constexpr std::string_view kUnlinkScript = R"SH(set -eu
export PATH=@SYS@
B=@B@
for n in @NAMES@; do
  if [ -L "$B/$n" ]; then rm -f "$B/$n"; printf '%s\n' "Removed $B/$n"
  elif [ -e "$B/$n" ]; then printf '%s\n' "$B/$n is a regular file that Quarn did not create. Move it away first."; exit 1; fi
done
hash -r 2>/dev/null || true
got=$(@VCMD@ 2>&1 | head -n1)
printf '%s\n' "@VCMD@ -> $got ($(command -v @BIN@ || echo 'not on PATH'))"
case " $got " in *" @EXPECT@ "*) echo "Default is now @TITLE@ @VERSION@";; *) echo "Verification failed: expected @EXPECT@"; exit 1;; esac
)SH";

// A default link is deleted only when its own target text lies below the folder being removed, so
// a default that points at another version stays. The slash after "$D" matters: with D ending in
// /1.2, a link into /1.2.3/bin does not match. Links go before the folder, so an interrupted run
// does not leave them pointing at nothing.
constexpr std::string_view kUninstallScript = R"SH(set -eu
D=@D@; B=@B@
[ -d "$D" ] || { printf '%s\n' "$D does not exist."; exit 1; }
for n in @NAMES@; do
  if [ -L "$B/$n" ]; then case "$(readlink "$B/$n")" in "$D"/*) rm -f "$B/$n"; printf '%s\n' "Removed default link $B/$n";; esac; fi
done
rm -rf "$D"
printf '%s\n' "Removed $D"
)SH";

// The kind's name doubles as the file name of its main program, in "bin/@BIN@" and in the version
// command. A new kind whose program is called something else needs its own case here.
std::string_view bin_name(RuntimeKind kind) { return kind_name(kind); }

// Go takes a subcommand where the other two take a flag. The output for this argument has to
// contain the word that expected_version_text builds, and the install script also uses it as the
// test run of a fresh download.
std::string_view version_arg(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::node: return "-v";
    case RuntimeKind::go: return "version";
    case RuntimeKind::bun: return "--version";
  }
  // Reached only by a value outside the enumerators; the same holds for the returns after the
  // other switches on the kind.
  return "-v";
}

// Gives for example "go version". The scripts insert it unquoted, so that the shell splits it into
// program and argument, and without a folder, so that the check runs whatever the PATH finds.
std::string version_command(RuntimeKind kind) {
  return std::string(bin_name(kind)) + " " + std::string(version_arg(kind));
}

// Gives for example "node npm npx corepack". The list stands unquoted after "for n in", so a name
// must not contain spaces or characters special to the shell.
std::string names_text(RuntimeKind kind) {
  std::string out;
  for (const auto name : runtime_binaries(kind)) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// The lines run inside kInstallBody, after V, A and T are set, and must leave the archive at
// "$T/$F" and its published digest in want. An empty want, as when the checksum list has no entry
// for the file, makes the body stop before unpacking. The base address is single-quoted and
// directly followed by a double-quoted part; the shell joins both into one word and still expands
// $V.
std::string fetch_lines(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::node:
      // Version 22.11.0 on x64 gives node-v22.11.0-linux-x64.tar.gz. One checksum list covers many
      // files, so awk takes the line whose second field is exactly this name.
      return "  F=\"node-v$V-linux-$A.tar.gz\"; U=" +
             text::shell_single_quote(nodejs_base_url()) + "\"/dist/v$V\"\n"
             "  printf '%s\\n' \"Downloading $U/$F\"\n"
             "  dl \"$U/$F\" \"$T/$F\"; dl \"$U/SHASUMS256.txt\" \"$T/sums\"\n"
             "  want=$(awk -v f=\"$F\" '$2==f{print $1}' \"$T/sums\")";
    case RuntimeKind::go:
      // Here a dot, not a dash, follows the version: go1.22.1.linux-amd64.tar.gz. The checksum
      // file belongs to this one archive and is read as a bare digest, so only spaces and line
      // ends are stripped.
      return "  F=\"go$V.linux-$A.tar.gz\"; U=" +
             text::shell_single_quote(go_download_base_url()) + "\"/go\"\n"
             "  printf '%s\\n' \"Downloading $U/$F\"\n"
             "  dl \"$U/$F\" \"$T/$F\"; dl \"$U/$F.sha256\" \"$T/sums\"\n"
             "  want=$(tr -d ' \\n\\r' < \"$T/sums\")";
    case RuntimeKind::bun:
      // unzip is requested here and not in the shared body because the other two archives are tar
      // files.
      return "  need unzip unzip\n"
             "  F=\"bun-linux-$A.zip\"; U=" +
             text::shell_single_quote(github_base_url()) +
             "\"/oven-sh/bun/releases/download/bun-v$V\"\n"
             "  printf '%s\\n' \"Downloading $U/$F\"\n"
             "  dl \"$U/$F\" \"$T/$F\"; dl \"$U/SHASUMS256.txt\" \"$T/sums\"\n"
             "  want=$(awk -v f=\"$F\" '$2==f{print $1}' \"$T/sums\")";
  }
  return {};
}

// Must fill "$D.partial" so that the main program ends up in its bin folder, since the body
// test-runs it there and then renames the whole folder to "$D".
std::string unpack_lines(RuntimeKind kind) {
  // The glob steps through the one folder inside the zip without having to know its name. bunx
  // links to the relative name "bun", so the link still works after the staging folder is renamed.
  if (kind == RuntimeKind::bun)
    return "  unzip -q -o \"$T/$F\" -d \"$T/x\"\n"
           "  mkdir -p \"$D.partial/bin\"\n"
           "  mv \"$T\"/x/*/bun \"$D.partial/bin/bun\"\n"
           "  chmod 755 \"$D.partial/bin/bun\"\n"
           "  ln -s bun \"$D.partial/bin/bunx\"";
  // Dropping the first path component turns node-v22.11.0-linux-x64/bin/node into bin/node.
  // --no-same-owner keeps the user ids recorded in the archive from being applied to the files.
  return "  mkdir -p \"$D.partial\"\n"
         "  tar -xzf \"$T/$F\" -C \"$D.partial\" --strip-components=1 --no-same-owner";
}

}  // namespace

std::string_view kind_title(RuntimeKind kind) { return kind_display_name(kind); }

// The link, unlink and uninstall scripts all walk these names, so a program missing here is
// neither linked nor cleaned up. A version need not ship them all: the link script drops an old
// link whose program the new install lacks. The lists are static, so the returned reference stays
// valid.
const std::vector<std::string_view>& runtime_binaries(RuntimeKind kind) {
  static const std::vector<std::string_view> node{"node", "npm", "npx", "corepack"};
  static const std::vector<std::string_view> go{"go", "gofmt"};
  static const std::vector<std::string_view> bun{"bun", "bunx"};
  switch (kind) {
    case RuntimeKind::node: return node;
    case RuntimeKind::go: return go;
    case RuntimeKind::bun: return bun;
  }
  return node;
}

// These are the vendors' own spellings, because the chosen one goes unchanged into the download's
// file name. The same processor is "x64" for Node and Bun but "amd64" for Go, and a 64-bit ARM is
// "arm64" for two of them and "aarch64" for Bun.
const std::vector<std::string_view>& accepted_arches(RuntimeKind kind) {
  static const std::vector<std::string_view> node{"x64", "arm64", "armv7l", "ppc64le", "s390x"};
  static const std::vector<std::string_view> go{"amd64",   "arm64",   "386", "armv6l",
                                                "ppc64le", "riscv64", "s390x"};
  static const std::vector<std::string_view> bun{"x64",         "x64-baseline", "x64-musl",
                                                 "x64-musl-baseline", "aarch64",
                                                 "aarch64-musl"};
  switch (kind) {
    case RuntimeKind::node: return node;
    case RuntimeKind::go: return go;
    case RuntimeKind::bun: return bun;
  }
  return node;
}

// The scripts look for this text as a whole word between spaces, so the prefix counts: a bare
// "1.22.1" would not be found in "go version go1.22.1 linux/amd64".
std::string expected_version_text(RuntimeKind kind, std::string_view version) {
  switch (kind) {
    case RuntimeKind::node: return "v" + std::string(version);
    case RuntimeKind::go: return "go" + std::string(version);
    case RuntimeKind::bun: return std::string(version);
  }
  return std::string(version);
}

// Install, default link and uninstall all derive the folder here, which keeps them in agreement.
// The version is joined on as it is, so it must have passed matches_version, and the result is
// unquoted.
std::string install_folder(RuntimeKind kind, std::string_view version) {
  return std::string(RUNTIMES_ROOT) + "/" + std::string(kind_name(kind)) + "/" +
         std::string(version);
}

std::string runtime_install_script(RuntimeKind kind, std::string_view version,
                                   std::string_view arch) {
  // The loop visits /opt/quarn, then the root, then the kind's folder. Parents have to come first
  // because mkdir without -p makes a single level.
  std::string folders = fill_placeholder(std::string(kRootFolders), "@ROOT@", RUNTIMES_ROOT);
  folders = fill_placeholder(std::move(folders), "@BIN@", bin_name(kind));
  std::string body = fill_placeholder(std::string(kInstallBody), "@FETCH@", fetch_lines(kind));
  body = fill_placeholder(std::move(body), "@UNPACK@", unpack_lines(kind));
  // Version, architecture and folder enter only as quoted assignments, and the rest of the script
  // uses "$V", "$A" and "$D". The marks filled bare below take their text from the fixed tables.
  body = fill_placeholder(std::move(body), "@V@", text::shell_single_quote(version));
  body = fill_placeholder(std::move(body), "@A@", text::shell_single_quote(arch));
  body = fill_placeholder(std::move(body), "@D@",
                          text::shell_single_quote(install_folder(kind, version)));
  body = fill_placeholder(std::move(body), "@ARG@", version_arg(kind));
  body = fill_placeholder(std::move(body), "@BIN@", bin_name(kind));
  body = fill_placeholder(std::move(body), "@TITLE@", kind_title(kind));
  // The prelude comes first because it switches on set -eu and defines need and dl. The folder
  // check precedes the body, so a refused folder stops the script before anything is downloaded.
  return fill_placeholder(std::string(INSTALL_PRELUDE), "@SYS@", SYSTEM_PATH) + folders + body;
}

// In this script D is the bin folder, not the install folder as in the install and uninstall
// scripts. The text sets its own shell options, PATH and variables, so it works both alone and
// appended to an install script.
std::string runtime_link_script(RuntimeKind kind, std::string_view bin_dir,
                                std::string_view version) {
  std::string s = fill_placeholder(std::string(kLinkScript), "@SYS@", SYSTEM_PATH);
  s = fill_placeholder(std::move(s), "@D@", text::shell_single_quote(bin_dir));
  s = fill_placeholder(std::move(s), "@B@", DEFAULT_LINK_DIR);
  s = fill_placeholder(std::move(s), "@V@", text::shell_single_quote(version));
  s = fill_placeholder(std::move(s), "@NAMES@", names_text(kind));
  s = fill_placeholder(std::move(s), "@VCMD@", version_command(kind));
  s = fill_placeholder(std::move(s), "@EXPECT@", expected_version_text(kind, version));
  s = fill_placeholder(std::move(s), "@BIN@", bin_name(kind));
  return fill_placeholder(std::move(s), "@TITLE@", kind_title(kind));
}

// The version is inserted bare into a message and a case pattern, both within double quotes, so it
// must have passed matches_version.
std::string runtime_unlink_script(RuntimeKind kind, std::string_view version) {
  std::string s = fill_placeholder(std::string(kUnlinkScript), "@SYS@", SYSTEM_PATH);
  s = fill_placeholder(std::move(s), "@B@", DEFAULT_LINK_DIR);
  s = fill_placeholder(std::move(s), "@NAMES@", names_text(kind));
  s = fill_placeholder(std::move(s), "@VCMD@", version_command(kind));
  s = fill_placeholder(std::move(s), "@EXPECT@", expected_version_text(kind, version));
  s = fill_placeholder(std::move(s), "@BIN@", bin_name(kind));
  s = fill_placeholder(std::move(s), "@TITLE@", kind_title(kind));
  return fill_placeholder(std::move(s), "@VERSION@", version);
}

std::string runtime_uninstall_script(RuntimeKind kind, std::string_view version) {
  std::string s = fill_placeholder(std::string(kUninstallScript), "@D@",
                                   text::shell_single_quote(install_folder(kind, version)));
  s = fill_placeholder(std::move(s), "@B@", DEFAULT_LINK_DIR);
  return fill_placeholder(std::move(s), "@NAMES@", names_text(kind));
}

std::expected<std::string, std::string> install_command(RuntimeKind kind, std::string_view version,
                                                        std::string_view arch, bool make_default) {
  if (!matches_version(version))
    return std::unexpected(text::fill("\u201c{}\u201d is not a valid version number.", version));
  // The match is exact and per kind: "amd64" is accepted for Go but refused for Node.
  bool known = false;
  for (const auto a : accepted_arches(kind)) known = known || a == arch;
  if (!known)
    return std::unexpected(
        text::fill("There is no official {} build for this server.", kind_title(kind)));
  std::string script = runtime_install_script(kind, version, arch);
  // The link part runs only after a successful install, since a failed step ends the shared
  // script. It gives D a new value, which the install part's exit trap then sees too; by that time
  // the staging folder has already been renamed.
  if (make_default)
    script += runtime_link_script(kind, install_folder(kind, version) + "/bin", version);
  return sh_command(script);
}

std::expected<std::string, std::string> set_default_command(RuntimeKind kind,
                                                            std::string_view path,
                                                            std::string_view bin_dir,
                                                            std::string_view version) {
  if (!matches_version(version) || !is_safe_path(bin_dir) || !is_safe_path(path))
    return std::unexpected("That install cannot be made the default.");
  // The program's folder decides the direction. /usr/bin/node belongs to the system, so the links
  // are removed to uncover it, while a program in another folder, such as one under RUNTIMES_ROOT,
  // gets links to bin_dir.
  const size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash);
  if (folder == "/bin" || folder == "/usr/bin" || folder == "/usr/sbin")
    return sh_command(runtime_unlink_script(kind, version));
  return sh_command(runtime_link_script(kind, bin_dir, version));
}

// Returns the first output line that begins with the command's name. For Node the link lines begin
// with a path, so the first hit is "node -v -> v22.11.0 (...)"; without a hit the answer is "Now
// 22.11.0".
std::string set_default_answer(RuntimeKind kind, std::string_view version,
                               std::string_view stdout_text) {
  const std::string_view command = kind_name(kind);
  while (!stdout_text.empty()) {
    const size_t nl = stdout_text.find('\n');
    std::string_view line = stdout_text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(command)) return std::string(line);
    // A last line without a newline has been examined by now. Going on would add 1 to npos, which
    // wraps to 0, removes nothing and repeats the loop forever.
    if (nl == std::string_view::npos) break;
    stdout_text.remove_prefix(nl + 1);
  }
  return "Now " + std::string(version);
}

// The version becomes the last part of a folder that the script deletes with rm -rf, so it has to
// be checked before the path is built.
std::expected<std::string, std::string> uninstall_command(RuntimeKind kind,
                                                          std::string_view version) {
  if (!matches_version(version)) return std::unexpected("Invalid version.");
  return sh_command(runtime_uninstall_script(kind, version));
}

// The manager's name goes bare into the command line, so it must be one of four fixed words; the
// package name is checked and quoted as well. The result is a plain command line, not wrapped by
// sh_command.
std::expected<std::string, std::string> remove_package_command(std::string_view package,
                                                               std::string_view manager) {
  if (!matches_package_name(package) ||
      (manager != "apt-get" && manager != "dnf" && manager != "yum" && manager != "apk"))
    return std::unexpected("That package cannot be removed from here.");
  const std::string quoted = text::shell_single_quote(package);
  // The noninteractive setting keeps package scripts from waiting for answers that nobody can
  // type.
  if (manager == "apt-get") return "DEBIAN_FRONTEND=noninteractive apt-get remove -y " + quoted;
  if (manager == "apk") return "apk del " + quoted;
  return std::string(manager) + " remove -y " + quoted;
}

}  // namespace quarn::runtimes
