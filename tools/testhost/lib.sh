# Shared names and helpers of the test host scripts (build-image, start, stop, snapshot, reset).
# Sourced, never run.

testhost_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The image cache outlives work trees and build folders, so that a fresh clone on the same machine
# reuses it.
cache_root=${QUARN_TESTHOST_CACHE:-/var/cache/quarn-testhost}
suite=bookworm

die() {
  echo "testhost: $*" >&2
  exit 1
}

say() {
  echo "testhost: $*" >&2
}

require_root() {
  [ "$(id -u)" -eq 0 ] || die "must run as root (namespaces, mounts and systemd-nspawn need it)"
}

# The Debian mirror this machine's own apt uses, so the test host fetches from the same registry.
# The proxy speaks plain HTTP to it; Debian's mirrors serve both.
debian_mirror() {
  local kind=$1 uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
    2>/dev/null | grep -v '^[[:space:]]*#' | grep -oE 'https?://[^[:space:]]+' |
    sed 's:/*$::' | grep -E "/${kind}\$" | head -n 1)
  uri=${uri:-http://deb.debian.org/$kind}
  echo "http://${uri#*://}"
}

# A TCP port nobody listens on at the given address.
free_port() {
  local addr=$1 port
  for _ in $(seq 1 200); do
    # apt-cacher-ng cannot bind ports above 32767.
    port=$((20000 + RANDOM % 12000))
    if ! ss -Htln "src $addr:$port" | grep -q . && ! ss -Htln "sport = :$port" | grep -q '\*:'; then
      echo "$port"
      return 0
    fi
  done
  die "no free port on $addr"
}

# Starts apt-cacher-ng on addr:port with its state in dir. It forwards only to Debian's registry
# (ForceManaged refuses every URL outside the two Remap lines) and shares one package cache
# between runs.
proxy_start() {
  local addr=$1 port=$2 dir=$3 main security
  main=$(debian_mirror debian)
  security=$(debian_mirror debian-security)
  mkdir -p "$dir/conf" "$dir/log" "$cache_root/apt-cacher-ng"
  cat >"$dir/conf/acng.conf" <<EOF
CacheDir: $cache_root/apt-cacher-ng
LogDir: $dir/log
SupportDir: /usr/lib/apt-cacher-ng
Port: $port
BindAddress: $addr
PidFile: $dir/acng.pid
SocketPath: $dir/acng.socket
ForeGround: 0
ForceManaged: 1
ExThreshold: 4
Remap-debrep: ${main#http://} /debian ; $main
Remap-secdeb: ${security#http://} /debian-security ; $security
EOF
  rm -f "$dir/acng.pid"
  apt-cacher-ng -c "$dir/conf" >"$dir/log/start.log" 2>&1 || die "apt-cacher-ng did not start: $(proxy_log "$dir")"
  # Ready once its pid file names a running daemon and the port takes a connection. On a loaded
  # machine with two cores its start has taken more than the 5 s once waited here; a daemon that
  # has ended is not waited for.
  local deadline=$((SECONDS + 90)) pid
  while [ $SECONDS -lt $deadline ]; do
    if [ -s "$dir/acng.pid" ]; then
      pid=$(cat "$dir/acng.pid")
      kill -0 "$pid" 2>/dev/null || die "apt-cacher-ng on $addr:$port ended at its start: $(proxy_log "$dir")"
      if (exec 3<>"/dev/tcp/$addr/$port") 2>/dev/null; then
        echo "http://$addr:$port" >"$dir/url"
        return 0
      fi
    elif ! pgrep -f -- "apt-cacher-ng -c $dir/conf" >/dev/null; then
      die "apt-cacher-ng on $addr:$port ended at its start: $(proxy_log "$dir")"
    fi
    sleep 0.1
  done
  die "apt-cacher-ng did not answer on $addr:$port within 90 s: $(proxy_log "$dir")"
}

# What apt-cacher-ng said of its start: its own output and the ends of its logs.
proxy_log() {
  local dir=$1 log
  for log in "$dir/log/start.log" "$dir/log/apt-cacher.err" "$dir/log/apt-cacher.log"; do
    [ -s "$log" ] && printf '\n--- %s\n%s' "$log" "$(tail -n 20 "$log")"
  done
  local devices
  devices=$("$testhost_dir/../check-devices" "at the package proxy's start" 2>&1) || printf '\n%s' "$devices"
  return 0
}

proxy_stop() {
  local dir=$1 pid
  [ -s "$dir/acng.pid" ] || return 0
  pid=$(cat "$dir/acng.pid")
  if kill -0 "$pid" 2>/dev/null && grep -q apt-cacher-ng "/proc/$pid/cmdline" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/acng.pid" "$dir/url"
}

# Runs a command inside root in a private mount and PID namespace with /proc, /sys and /dev/pts of
# its own, so whatever a package script mounts or leaves running dies with the command.
in_root() {
  local root=$1
  shift
  unshare --mount --pid --fork --kill-child sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mkdir -p "$root/dev/pts"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    exec chroot "$root" "$@"' in_root "$root" "$@"
}

# The hash that names an image: the package list and the scripts that make it.
image_stamp() {
  cat "$testhost_dir/packages.txt" "$testhost_dir/build-image" "$testhost_dir/image-setup" |
    sha256sum | cut -c1-16
}

# The package names of a list (packages.txt unless another is named).
image_packages() {
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${1:-$testhost_dir/packages.txt}"
}

# The hash that names the OpenRC image: the default image's and the files that turn it into this
# kind, so that it is made anew when either changes.
openrc_image_stamp() {
  { image_stamp; cat "$testhost_dir/packages-openrc.txt" "$testhost_dir/build-image-openrc" \
    "$testhost_dir/image-setup-openrc"; } | sha256sum | cut -c1-16
}

# The kind of test host that QUARN_TESTHOST_KIND asks for: "default" (Debian with systemd, the
# image of build-image) when it is unset, or "openrc" (build-image-openrc).
testhost_kind() {
  case ${QUARN_TESTHOST_KIND:-default} in
    default | openrc) echo "${QUARN_TESTHOST_KIND:-default}" ;;
    *) die "QUARN_TESTHOST_KIND must be default or openrc: $QUARN_TESTHOST_KIND" ;;
  esac
}

# Builds the image of a kind when it is missing or stale; prints its root folder.
kind_image() {
  case $1 in
    openrc) "$testhost_dir/build-image-openrc" ;;
    *) "$testhost_dir/build-image" ;;
  esac
}

# The root folder that the image of a kind has while its scripts stay as they are now.
kind_image_path() {
  case $1 in
    openrc) echo "$cache_root/images-openrc/$(openrc_image_stamp)/rootfs" ;;
    *) echo "$cache_root/images/$(image_stamp)/rootfs" ;;
  esac
}

# The test host pool: slot N of a fixture folder ENVDIR is a test host of its own whose fixture
# folder is ENVDIR/slot-N, so every script that takes a fixture folder works on one slot as it
# does on a single host.
slot_envdir() {
  echo "$1/slot-$2"
}

# Slot numbers are 1, 2, ...
check_slot() {
  [[ $1 =~ ^[1-9][0-9]*$ ]] || die "a slot is a number from 1: $1"
}

# How many test hosts run side by side: QUARN_TESTHOST_POOL, or one per 3 GiB of available memory,
# at most one more than the cores and at most 6, at least 1. A host test mostly waits on its guest
# (a boot, installs through the apt proxy, the timers it arms), so a slot needs memory rather than
# a core of its own: 2 cores run 3 slots. A test host at rest takes about 1 GiB; the margin is for
# what the tests install and for the rest of the suite running beside them.
pool_size() {
  local cores mem_kib k by_mem
  if [ -n "${QUARN_TESTHOST_POOL:-}" ]; then
    [[ $QUARN_TESTHOST_POOL =~ ^[1-9][0-9]?$ ]] || die "QUARN_TESTHOST_POOL must be a number from 1 to 99: $QUARN_TESTHOST_POOL"
    echo "$QUARN_TESTHOST_POOL"
    return 0
  fi
  cores=$(nproc)
  mem_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  k=$((cores + 1))
  by_mem=$((${mem_kib:-0} / (3 * 1024 * 1024)))
  [ "$by_mem" -lt "$k" ] && k=$by_mem
  [ "$k" -gt 6 ] && k=6
  [ "$k" -lt 1 ] && k=1
  echo "$k"
}
