# Running test host: its namespace, overlay root, credentials, boot and halt. Sourced by start,
# stop, snapshot and reset after lib.sh, with envdir set to the fixture's folder.
#
# State of one run, in $envdir/testhost:
#   instance.env      names, addresses and kind of this run (read back by every script)
#   id_ed25519*       the login key of this run; password: the password of this run
#   ssh_host_*        the host key of this run; known_hosts: that key for the guest's address
#   layers/           a tmpfs: upper and work of the overlay, and one folder per snapshot
#   root/             the overlay (snapshots and image below, layers/upper on top): the guest's /
#   proxy/            the apt proxy of this run
#   nspawn.pid, console.log

state=$envdir/testhost

load_instance() {
  [ -f "$state/instance.env" ] || return 1
  # shellcheck disable=SC1091
  source "$state/instance.env"
  # A host started before there were kinds ran the default one.
  kind=${kind:-default}
  default_image=${default_image:-$image}
}

# Addresses in use by the test hosts of this machine, one file per /30 naming the state folder
# that holds it. A host keeps its /30 through resets, when its link is briefly gone, so a host
# starting meanwhile must not take it.
net_registry=/run/quarn-testhost
reservation() {
  echo "$net_registry/${host_ip%.1}.0"
}

# Whether 10.213.<octet>.0/30 is taken: by a link of this machine, or by a running host of another
# state folder that holds it through a reset.
octet_taken() {
  local octet=$1 file owner
  # Read whole first: grep -q ending the pipe early would fail it under pipefail.
  grep -qF " 10.213.$octet.1/" <<<"$(ip -o -4 addr show)" && return 0
  file=$net_registry/10.213.$octet.0
  [ -f "$file" ] || return 1
  owner=$(cat "$file")
  [ "$owner" != "$state" ] && [ -d "$owner" ] || return 1
  # A host that is starting holds its /30 before it writes instance.env.
  [ ! -f "$owner/instance.env" ] || grep -qx "host_ip=10.213.$octet.1" "$owner/instance.env"
}

# Names and a /30 of 10.213.0.0/16 derived from the fixture folder, so that two build folders on
# one machine, and the slots of one pool, run test hosts side by side. Choosing and reserving the
# /30 hold a machine-wide lock, as pool slots start at the same moment.
choose_instance() {
  local id octet tries=0 lock
  id=$(printf '%s' "$envdir" | sha256sum | cut -c1-6)
  octet=$((16#${id:0:2} % 250 + 1))
  mkdir -p "$net_registry"
  exec {lock}>"$net_registry/lock"
  flock "$lock"
  while octet_taken "$octet"; do
    octet=$((octet % 250 + 1))
    tries=$((tries + 1))
    [ $tries -lt 250 ] || { exec {lock}>&-; die "no free /30 left in 10.213.0.0/16"; }
  done
  machine=quarn-th-$id
  netns=$machine
  veth=qth-$id
  host_ip=10.213.$octet.1
  guest_ip=10.213.$octet.2
  echo "$state" >"$(reservation)"
  proxy_port=$(free_port "$host_ip")
  write_instance
  exec {lock}>&-
}

# kind and image: what runs now (a reset to the image may change them); default_image: the
# default kind's image as the host was started.
write_instance() {
  cat >"$state/instance.env.tmp" <<EOF
machine=$machine
netns=$netns
veth=$veth
host_ip=$host_ip
guest_ip=$guest_ip
proxy_port=$proxy_port
image=$image
kind=$kind
default_image=$default_image
EOF
  mv "$state/instance.env.tmp" "$state/instance.env"
}

release_address() {
  local file
  file=$(reservation)
  [ "$(cat "$file" 2>/dev/null)" = "$state" ] && rm -f "$file"
  return 0
}

make_credentials() {
  ssh-keygen -q -t ed25519 -N '' -C quarn-testhost-login -f "$state/id_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C quarn-testhost -f "$state/ssh_host_ed25519_key"
  (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' 'xy' >"$state/password")
  echo "$guest_ip $(cut -d' ' -f1,2 "$state/ssh_host_ed25519_key.pub")" >"$state/known_hosts"
}

# The guest's own network namespace; one veth pair is its only link, and its only route is the /30
# of that link, so it reaches this machine's veth address and nothing else.
make_network() {
  local other
  other=$(ip -o -4 addr show | grep -F " $host_ip/" | cut -d' ' -f2) || true
  [ -z "$other" ] || die "$host_ip is taken by link $other, set up while this host was down; stop it and start again"
  # Under the machine-wide lock: another slot's teardown may be unmounting /run/netns right now.
  local lock
  mkdir -p "$net_registry"
  exec {lock}>"$net_registry/lock"
  flock "$lock"
  # The lock is let go before a failure ends the script: the EXIT trap's teardown takes it again
  # through a descriptor of its own, and would wait on this one for ever, and every test host of
  # the machine with it.
  local added=0
  ip netns add "$netns" && added=1
  exec {lock}>&-
  [ "$added" = 1 ] || die "could not add the network namespace $netns"
  ip link add "$veth" type veth peer name "$veth-g"
  ip link set "$veth-g" netns "$netns"
  ip -n "$netns" link set "$veth-g" name host0
  ip addr add "$host_ip/30" dev "$veth"
  # Packets from the guest are never routed on, even where this machine forwards: a guest that
  # adds routes of its own still reaches no other host's guest.
  echo 0 >"/proc/sys/net/ipv4/conf/$veth/forwarding"
  ip link set "$veth" up
  ip -n "$netns" link set lo up
  ip -n "$netns" addr add "$guest_ip/30" dev host0
  ip -n "$netns" link set host0 up
}

remove_network() {
  local lock
  ip link del "$veth" 2>/dev/null || true
  # `ip netns add` turns /run/netns into a mount of its own; once no namespace is left in it, that
  # mount goes too. Slots of a pool come and go at the same moment, so the last one out decides
  # under the machine-wide lock, the one `make_network` takes to add its namespace.
  mkdir -p "$net_registry"
  exec {lock}>"$net_registry/lock"
  flock "$lock"
  ip netns del "$netns" 2>/dev/null || true
  if mountpoint -q /run/netns && [ -z "$(ls -A /run/netns)" ]; then
    umount /run/netns
  fi
  exec {lock}>&-
}

# Newest snapshot on top: overlayfs reads lowerdir from left to right.
lowerdirs() {
  local lower=$image n=1
  while [ -d "$state/layers/snap-$n" ]; do
    lower=$state/layers/snap-$n:$lower
    n=$((n + 1))
  done
  echo "$lower"
}

mount_root() {
  mkdir -p "$state/layers" "$state/root"
  mountpoint -q "$state/layers" || mount -t tmpfs -o size=8g,mode=0700 quarn-testhost "$state/layers"
  rm -rf "$state/layers/upper" "$state/layers/work"
  mkdir "$state/layers/upper" "$state/layers/work"
  mount -t overlay quarn-testhost -o "lowerdir=$(lowerdirs),upperdir=$state/layers/upper,workdir=$state/layers/work" \
    "$state/root"
}

unmount_root() {
  mountpoint -q "$state/root" 2>/dev/null && umount "$state/root"
  return 0
}

unmount_layers() {
  mountpoint -q "$state/layers" 2>/dev/null && umount "$state/layers"
  return 0
}

# Writes this run's keys, passwords and apt proxy into the overlay before boot, so that the image
# itself never holds them. Passwords reach chpasswd on standard input.
give_credentials() {
  local root=$state/root user password home
  password=$(cat "$state/password")
  install -m 0600 "$state/ssh_host_ed25519_key" "$root/etc/ssh/ssh_host_ed25519_key"
  install -m 0644 "$state/ssh_host_ed25519_key.pub" "$root/etc/ssh/ssh_host_ed25519_key.pub"
  for user in root quarn-key quarn-nopw quarn-sudo quarn-nosudo; do
    home=$(chroot "$root" getent passwd "$user" | cut -d: -f6)
    chroot "$root" install -d -m 0700 -o "$user" -g "$user" "$home/.ssh"
    install -m 0600 "$state/id_ed25519.pub" "$root$home/.ssh/authorized_keys"
    chroot "$root" chown "$user:$user" "$home/.ssh/authorized_keys"
  done
  for user in quarn-pw quarn-nopw quarn-sudo quarn-nosudo; do
    echo "$user:$password"
  done | chroot "$root" chpasswd
  echo "Acquire::http::Proxy \"$(cat "$state/proxy/url")\";" >"$root/etc/apt/apt.conf.d/01quarn-proxy"
}

# Each guest gets a cgroup of its own in the unified tree and in systemd's named tree, so that the
# guests of a pool do not share one; removed bottom-up at teardown.
cgroup_dirs() {
  local tree
  for tree in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd; do
    [ -d "$tree" ] && echo "$tree/$machine"
  done
  return 0
}

make_cgroups() {
  local dir
  remove_cgroups
  for dir in $(cgroup_dirs); do mkdir -p "$dir"; done
}

# A guest killed at halt may leave processes behind for a moment: they are killed and waited for,
# so that the groups can go and the next boot starts in empty ones.
remove_cgroups() {
  local dir unified=/sys/fs/cgroup/unified/$machine
  if [ -f "$unified/cgroup.kill" ]; then
    echo 1 >"$unified/cgroup.kill" 2>/dev/null || true
    for _ in $(seq 1 50); do
      grep -qx 'populated 0' "$unified/cgroup.events" 2>/dev/null && break
      sleep 0.1
    done
  fi
  for dir in $(cgroup_dirs); do
    [ -d "$dir" ] || continue
    find "$dir" -depth -mindepth 1 -type d -exec rmdir {} + 2>/dev/null || true
    rmdir "$dir" 2>/dev/null || true
  done
}

# With QUARN_TESTHOST_CONTAINERS=1 (set by the tests that run containers in the guest, for the
# reset that boots their host) containers can run inside the guest: a writable cgroup2 tree
# (these machines mount the v1 controllers, with cgroup2 only at /sys/fs/cgroup/unified, which the
# guest would get read-only) in groups of this guest's own, and the keyring and bpf calls that
# runc makes, which systemd-nspawn refuses by default. Other boots stay as they were: booting
# several slots at once this way was seen to lose one of them now and then.
# A reboot inside the guest ends systemd-nspawn with status 133; it is booted again then, as
# systemd-nspawn@.service does. SIGTERM (halt) is passed on and ends the loop.
# The OpenRC kind's init is sysvinit's, which takes SIGINT (its ctrlaltdel line, a power-off in that
# image) where systemd takes the signal that systemd-nspawn sends by default.
boot() {
  local containers=() cgroups=
  if [ "$kind" = openrc ]; then
    containers=(--kill-signal=SIGINT)
  elif [ "${QUARN_TESTHOST_CONTAINERS:-0}" = 1 ]; then
    make_cgroups
    cgroups=$(cgroup_dirs | tr '\n' ' ')
    containers=(--system-call-filter="@keyring bpf")
  fi
  # shellcheck disable=SC2016
  SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=$([ -n "$cgroups" ] && echo 1 || echo 0) QUARN_CGROUPS="$cgroups" setsid bash -c '
    [ "$SYSTEMD_NSPAWN_UNIFIED_HIERARCHY" = 1 ] || unset SYSTEMD_NSPAWN_UNIFIED_HIERARCHY
    for dir in $QUARN_CGROUPS; do echo $$ >"$dir/cgroup.procs"; done
    stop=0 child=
    trap '"'"'stop=1; [ -z "$child" ] || kill -TERM "$child" 2>/dev/null'"'"' TERM
    while :; do
      systemd-nspawn "$@" &
      child=$!
      while :; do
        wait "$child"
        rc=$?
        kill -0 "$child" 2>/dev/null || break
      done
      [ "$stop" = 0 ] && [ "$rc" = 133 ] || exit "$rc"
    done' nspawn-boot --quiet --boot --directory="$state/root" --machine="$machine" \
    --register=no --keep-unit --network-namespace-path="/run/netns/$netns" \
    --capability=CAP_NET_ADMIN --resolv-conf=off --timezone=off --link-journal=no \
    --console=read-only "${containers[@]}" >"$state/console.log" 2>&1 </dev/null &
  local pid=$! deadline=$((SECONDS + 60))
  echo "$pid" >"$state/nspawn.pid"
  # Until the forked shell has run setsid and bash, the pid's command line is still this
  # script's (or empty), and `nspawn_pid` would take a guest that is starting for one that
  # stopped; on a loaded machine that takes long enough to be seen.
  until nspawn_pid >/dev/null; do
    kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ] || break
    sleep 0.05
  done
}

nspawn_pid() {
  local pid
  [ -s "$state/nspawn.pid" ] || return 1
  pid=$(cat "$state/nspawn.pid")
  tr '\0\n' '  ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "systemd-nspawn.*--directory=$state/root" || return 1
  echo "$pid"
}

# The guest's init: process 1 of the guest's namespace, the child of systemd-nspawn, which is the
# child of the boot loop whose pid is recorded. While a boot sets up, that process is still
# systemd-nspawn's own code, in namespaces that are not yet the guest's: not the init yet.
guest_init_pid() {
  local loop nspawn child
  loop=$(nspawn_pid) || return 1
  for nspawn in $(pgrep -P "$loop" -x systemd-nspawn); do
    for child in $(pgrep -P "$nspawn"); do
      [ "$(awk '/^NSpid:/ {print $NF}' "/proc/$child/status" 2>/dev/null)" = 1 ] || continue
      [ "$(basename -- "$(readlink "/proc/$child/exe" 2>/dev/null)")" != systemd-nspawn ] || continue
      echo "$child"
      return 0
    done
  done
  return 1
}

guest_ssh() {
  ssh -i "$state/id_ed25519" -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes \
    -o UserKnownHostsFile="$state/known_hosts" -o ConnectTimeout=3 -o LogLevel=ERROR \
    "root@$guest_ip" "$@"
}

# Ready means sshd answers and systemd has finished booting: "running", or "degraded" when a unit
# failed (listed on standard error, since a feature's test may care).
wait_ready() {
  local deadline=$((SECONDS + 120)) status failed
  until guest_ssh true 2>/dev/null; do
    nspawn_pid >/dev/null || die "the guest stopped while booting: $(tail -n 30 "$state/console.log")"
    [ $SECONDS -lt $deadline ] || die "sshd of the guest did not answer in 120 s"
    sleep 0.3
  done
  if [ "$kind" = openrc ]; then
    wait_openrc_ready
    return
  fi
  status=$(guest_ssh 'timeout 90 systemctl is-system-running --wait' || true)
  case $status in
    running) ;;
    degraded)
      failed=$(guest_ssh 'systemctl --failed --no-legend --plain' | cut -d' ' -f1 | xargs)
      # Until systemd-user-sessions has run, /run/nologin turns away every login but root's, and
      # the tests sign in as the other users too: run it again once.
      case " $failed " in
        *" systemd-user-sessions.service "*)
          guest_ssh 'systemctl restart systemd-user-sessions.service && test ! -e /run/nologin' ||
            die "the guest still refuses logins other than root's (/run/nologin)" ;;
      esac
      # A unit that fails on a busy machine (seen once: systemd-tmpfiles-setup, and with it every
      # service whose /run folder it makes) leaves a guest that the next test cannot use: say
      # why it failed, then start the failed units again once, in one transaction so that their
      # order holds.
      case " $failed " in
        " ") ;;
        *)
          say "guest is degraded: $failed; starting them again"
          guest_ssh "journalctl -b --no-pager -n 5 -o cat $(printf -- ' -u %s' $failed)" >&2 || true
          guest_ssh "systemctl reset-failed && systemctl restart $failed" >&2 || true
          failed=$(guest_ssh 'systemctl --failed --no-legend --plain' | cut -d' ' -f1 | xargs) ;;
      esac
      [ -z "$failed" ] || say "guest is degraded: $failed" ;;
    *) die "guest did not finish booting (systemctl is-system-running: ${status:-no answer})" ;;
  esac
}

# OpenRC has reached its default runlevel when it names it and its run is over; a service that
# failed to start is listed on standard error, as for the default kind.
wait_openrc_ready() {
  local deadline=$((SECONDS + 90)) failed
  until guest_ssh '[ "$(cat /run/openrc/softlevel 2>/dev/null)" = default ] && ! pidof openrc >/dev/null' 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || die "OpenRC did not reach its default runlevel in 90 s"
    sleep 0.3
  done
  failed=$(guest_ssh 'ls /run/openrc/failed' | xargs)
  [ -z "$failed" ] || say "guest is degraded: $failed"
}

# An orderly shutdown (systemd-nspawn turns SIGTERM into the guest's poweroff), then force.
halt() {
  local pid init
  pid=$(nspawn_pid) || return 0
  kill -TERM "$pid"
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  say "guest did not power off in 30 s; killing it"
  # Killing the init of the guest's pid namespace ends every process in it.
  init=$(guest_init_pid) && kill -KILL "$init" 2>/dev/null
  # The boot loop leads its own process group (setsid): systemd-nspawn goes with it, or it would
  # keep the guest's tree busy.
  kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.1
  done
}

# Boots the guest on a fresh upper layer over the image and the snapshots. The network namespace
# is made anew as well: firewall rules, routes and addresses that the guest set live in it, not in
# its files, and must not outlive a reset.
bring_up() {
  make_network
  proxy_start "$host_ip" "$proxy_port" "$state/proxy"
  mount_root
  give_credentials
  boot
  wait_ready
}

take_down() {
  halt
  remove_cgroups
  unmount_root
  proxy_stop "$state/proxy"
  remove_network
}

teardown() {
  take_down
  unmount_layers
  release_address
}

# What a teardown failed to remove, one line each; nothing when all is gone.
leftovers() {
  local dir
  ip netns list | grep -qw "$netns" && echo "network namespace $netns"
  ip link show "$veth" >/dev/null 2>&1 && echo "link $veth"
  grep -F " $state/" /proc/self/mountinfo | cut -d' ' -f5
  nspawn_pid >/dev/null && echo "systemd-nspawn (pid $(nspawn_pid))"
  for dir in $(cgroup_dirs); do [ -d "$dir" ] && echo "cgroup $dir"; done
  pgrep -f "apt-cacher-ng -c $state/proxy/conf" | sed 's/^/apt-cacher-ng (pid /; s/$/)/'
  [ "$(cat "$(reservation)" 2>/dev/null)" = "$state" ] && echo "address reservation $(reservation)"
  return 0
}
