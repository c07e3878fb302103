/*
 * Finds the PM2 programs and PM2 owners on a server and builds the shell commands that run PM2 as
 * a chosen owner. The discovery script's output goes through parse_pm2_discovery into one
 * Pm2Discovery, which the choosing functions and the JSON reply then read without changing it.
 * pm2_context_for joins an owner with a program into a Pm2Context, and the command builders turn
 * that context and some arguments into shell text. Nothing here runs a command; callers do that
 * with the returned strings.
 */
#include "core/modules/pm2/discovery.hpp"

#include <limits>

#include "core/modules/quick/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/record_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::pm2 {

// A system-wide program counts only when the file, its folder and the folder it was found in
// all belong to root and none is writable by every user (it runs as any owner, root included);
// an nvm program belongs to the user whose home holds it. Paths and names come in base64: a
// login names its own nvm folders, and a name holding a line break once read as a system-wide
// program of its choosing. Needs the record functions (text::kRecordShell) before it.
constexpr std::string_view kPm2DiscoveryScript = R"SH(
export LC_ALL=C
ver() {
  r=$(readlink -f "$1") || return 0
  sed -n 's/^[[:space:]]*"version"[[:space:]]*:[[:space:]]*"\([^"]*\)".*$/\1/p' "$(dirname "$(dirname "$r")")/package.json" 2>/dev/null | head -n1
}
sys() {
  [ -x "$1" ] && [ ! -d "$1" ] || return 0
  r=$(readlink -f "$1") || return 0
  o=$(stat -c %u -- "$r" "$(dirname "$r")" "$(dirname "$1")" 2>/dev/null) || return 0
  [ "$(printf '%s\n' "$o" | sort -u | tr -d '\n')" = 0 ] || return 0
  for m in $(stat -L -c %a -- "$r" "$(dirname "$r")" "$(dirname "$1")" 2>/dev/null); do
    case $m in *[2367]) return 0 ;; esac
  done
  qr_rec BIN '' "$(qr_b64 "$1")" "$(qr_b64 "$(ver "$1")")"
}
p=$(command -v pm2 2>/dev/null) && sys "$p"
for f in /usr/local/bin/pm2 /usr/bin/pm2 /usr/local/lib/node_modules/pm2/bin/pm2 /opt/*/bin/pm2 /opt/quarn/runtimes/node/*/bin/pm2; do sys "$f"; done
for f in /root/.nvm/versions/node/*/bin/pm2 /home/*/.nvm/versions/node/*/bin/pm2; do
  [ -x "$f" ] && [ ! -d "$f" ] || continue
  u=$(stat -c %U -- "${f%%/.nvm/*}" 2>/dev/null) || continue
  qr_rec BIN "$(qr_b64 "$u")" "$(qr_b64 "$f")" "$(qr_b64 "$(ver "$f")")"
done
if command -v node >/dev/null 2>&1 || ls /root/.nvm/versions/node/*/bin/node /home/*/.nvm/versions/node/*/bin/node >/dev/null 2>&1; then qr_rec NODE 1; fi
for d in /root/.pm2 /home/*/.pm2; do
  [ -d "$d" ] || continue
  u=$(stat -c %U -- "$d" 2>/dev/null) || continue
  n=$(ls "$d/pids" 2>/dev/null | wc -l | tr -d ' ')
  qr_rec OWNER "$(qr_b64 "$u")" "$(qr_b64 "${d%/.pm2}")" "$n"
done
u=${SUDO_USER:-}
[ -n "$u" ] || u=$(id -un)
h=$(getent passwd "$u" | cut -d: -f6)
[ -n "$h" ] || h=${HOME:-}
qr_rec ME "$(qr_b64 "$u")" "$(qr_b64 "$h")"
qr_rec END 1
)SH";

// The record functions have to come first, since the script writes its results through qr_rec and
// qr_b64.
std::string pm2_discovery_script() {
  return std::string(text::kRecordShell) + std::string(kPm2DiscoveryScript);
}

namespace {

// The pointer leads into discovery.owners and holds only while that list is alive and unchanged.
// Null means no such owner.
const Pm2Owner* find_owner(const Pm2Discovery& discovery, std::string_view owner) {
  for (const auto& o : discovery.owners)
    if (o.user == owner) return &o;
  return nullptr;
}

}  // namespace

Pm2Discovery parse_pm2_discovery(std::string_view stdout_text, std::string_view login) {
  Pm2Discovery d;
  auto bins = text::read_text_records(stdout_text, "BIN", "bbb");
  auto owners = text::read_text_records(stdout_text, "OWNER", "bbp");
  auto mes = text::read_text_records(stdout_text, "ME", "bb");
  // Complete needs the closing END record as well as no refused record among programs, owners and
  // ME. The lists are filled either way, so a caller must look at this flag before taking an
  // absent entry as a fact.
  d.complete = !text::read_text_records(stdout_text, "END", "p").rows.empty() && !bins.refused &&
               !owners.refused && !mes.refused;
  // The login is only the fallback. The script's ME record replaces it and, under sudo, names the
  // user who called sudo.
  d.me = std::string(login);
  std::string me_home;
  if (!mes.rows.empty()) {
    d.me = mes.rows.back()[0];
    me_home = mes.rows.back()[1];
  }
  for (auto& f : bins.rows) {
    bool seen = false;
    // The script can report one program twice, for example /usr/bin/pm2 found by command -v and
    // again by its fixed path. The first record of a user and path stays.
    for (const auto& b : d.binaries) seen = seen || (b.user == f[0] && b.path == f[1]);
    if (!seen) d.binaries.push_back({f[0], f[1], f[2]});
  }
  d.has_node = !text::read_text_records(stdout_text, "NODE", "p").rows.empty();
  for (auto& f : owners.rows) {
    // The bound is the largest 32-bit value, so the cast below loses nothing; a count that cannot
    // be read becomes 0.
    const auto count = quick::read_unsigned(f[2], std::numeric_limits<std::uint32_t>::max());
    d.owners.push_back({f[0], f[1], static_cast<std::uint32_t>(count.value_or(0))});
  }
  // A user without a PM2 folder still gets an entry, with 0 processes, so after parsing the list
  // holds at least one owner and includes me. The home is empty when no ME record came.
  if (!find_owner(d, d.me)) d.owners.insert(d.owners.begin(), Pm2Owner{d.me, me_home, 0});
  return d;
}

// The owner's own program goes before a system-wide one, which is marked by an empty user. Within
// a group the first listed wins.
std::optional<Pm2Binary> pm2_pick_binary(const Pm2Discovery& discovery, std::string_view owner) {
  for (const auto& b : discovery.binaries)
    if (b.user == owner) return b;
  for (const auto& b : discovery.binaries)
    if (b.user.empty()) return b;
  for (const auto& b : discovery.binaries)
    if (b.user == "root") return b;
  return std::nullopt;
}

// The user in each result is the owner it was picked for, not the user the program belongs to. An
// owner without a program is left out.
std::vector<Pm2Binary> pm2_binaries_for(const Pm2Discovery& discovery) {
  std::vector<Pm2Binary> out;
  for (const auto& o : discovery.owners)
    if (auto b = pm2_pick_binary(discovery, o.user)) out.push_back({o.user, b->path, b->version});
  return out;
}

std::string pm2_default_owner(const Pm2Discovery& discovery) {
  // Guards front() below, which needs a list that is not empty.
  if (discovery.owners.empty()) return discovery.me;
  const Pm2Owner* best = &discovery.owners.front();
  for (const auto& o : discovery.owners)
    if (o.processes >= best->processes) best = &o;
  return best->user;
}

bool pm2_lists_owner(const Pm2Discovery& discovery, std::string_view owner) {
  return find_owner(discovery, owner) != nullptr;
}

// Fails with a message to show when the owner is unknown or has no program to run. Only a context
// from here carries a home and a path that were found on the server.
std::expected<Pm2Context, std::string> pm2_context_for(const Pm2Discovery& discovery,
                                                       std::string_view owner,
                                                       std::string_view login) {
  const Pm2Owner* found = find_owner(discovery, owner);
  if (!found) return std::unexpected(text::fill("{} has no PM2 folder on this server.", owner));
  auto program = pm2_pick_binary(discovery, owner);
  if (!program)
    return std::unexpected(text::fill(
        "No PM2 that {} can safely use (only their own or a system-wide one).", owner));
  // as_other compares with the login that runs the command, not with discovery.me, as it decides
  // whether su is needed.
  return Pm2Context{std::string(owner), found->home, program->path, owner != login};
}

// "/usr/bin/pm2" gives "/usr/bin", and a bare "pm2" gives ".".
std::string parent_dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash));
}

namespace {

// Quoted twice on purpose: the home for the inner shell, then the whole command as the single
// argument of -c. Naming /bin/sh lets it work for an account whose login shell is nologin. su asks
// for a password unless root runs it. A failed cd is silent, and the command still runs.
std::string su_form(const Pm2Context& context, const std::string& base) {
  const std::string prefix = text::fill(
      "export HOME={} PM2_HOME={}; cd {} 2>/dev/null; ", text::shell_single_quote(context.home),
      text::shell_single_quote(context.home + "/.pm2"), text::shell_single_quote(context.home));
  return text::fill("su -s /bin/sh {} -c {}", text::shell_single_quote(context.user),
                    text::shell_single_quote(prefix + base));
}

// Putting the program's folder first makes "pm2" resolve to the picked one, and lets an nvm
// install find the node beside it. args goes in as shell text, so a caller must quote the values
// it places there.
std::string base_command(const Pm2Context& context, std::string_view args) {
  return text::fill("export PATH={}:$PATH; pm2 {}",
                    text::shell_single_quote(parent_dir(context.path)), args);
}

}  // namespace

std::string pm2_command(const Pm2Context& context, std::string_view args) {
  std::string base = base_command(context, args);
  return context.as_other ? su_form(context, base) : base;
}

// Uses su whatever as_other says, so the command runs as the owner even from a root shell.
std::string pm2_command_as_owner(const Pm2Context& context, std::string_view args) {
  return su_form(context, base_command(context, args));
}

// "binaries" lists what was found as objects, while "binariesFor" gives the pick for each owner as
// an array of user, path and version. can_sudo is passed through as the caller determined it.
json::Document discover_reply_json(const Pm2Discovery& discovery, bool can_sudo) {
  json::Document out = json::Document::object();
  out["owners"] = json::Document::array();
  for (const auto& o : discovery.owners) {
    json::Document owner = json::Document::object();
    owner["user"] = o.user;
    owner["home"] = o.home;
    owner["processes"] = o.processes;
    out["owners"].push_back(std::move(owner));
  }
  out["binaries"] = json::Document::array();
  for (const auto& b : discovery.binaries) {
    json::Document binary = json::Document::object();
    binary["user"] = b.user;
    binary["path"] = b.path;
    binary["version"] = b.version;
    out["binaries"].push_back(std::move(binary));
  }
  out["hasNode"] = discovery.has_node;
  out["me"] = discovery.me;
  out["complete"] = discovery.complete;
  out["canSudo"] = can_sudo;
  out["defaultOwner"] = pm2_default_owner(discovery);
  out["binariesFor"] = json::Document::array();
  for (const auto& b : pm2_binaries_for(discovery))
    out["binariesFor"].push_back(json::Document::array({b.user, b.path, b.version}));
  return out;
}

}  // namespace quarn::pm2
