/*
 * Builds the shell scripts that create or resize /swapfile, remove it, and set vm.swappiness;
 * nothing is run here. The swap scripts are joined from a shared swap_on test and a body that
 * calls it, so the helper has to come first. swap_set_script does not check its size itself: call
 * swap_size_error beforehand.
 */
#include "core/modules/quick/swap.hpp"

#include <algorithm>

#include "core/ssh/whole_write.hpp"

namespace quarn::quick {

namespace {

// /proc/swaps, as BusyBox's swapon has no --show.
constexpr std::string_view kSwapOn =
    "swap_on() { awk 'NR > 1 && $1 == \"/swapfile\" { f = 1 } END { exit !f }' /proc/swaps "
    "2>/dev/null; }\n";

// The space check counts the existing file as reusable: for MB=2048, a current file of 1024 and
// 1400 free, NEED is 1024 and 376 would remain, below 512, so it stops before touching swap.
// swapoff precedes rm because the kernel may still hold pages in the file. Some filesystems give
// fallocate files that swapon rejects, so a refusal leads to a second try with dd writing real
// zeros.
constexpr std::string_view kSwapBody = R"sh(export LC_ALL=C
F=/swapfile
CUR=0
if [ -e "$F" ]; then CUR=$(( $(stat -c %s "$F") / 1048576 )); fi
AVAIL=$(( $(df -Pk / | awk 'NR == 2 { print $4 }') / 1024 ))
NEED=$(( MB - CUR ))
if [ $(( AVAIL - NEED )) -lt 512 ]; then
  printf '%s\n' "Not enough disk space: ${AVAIL} MB free on /, the swap file needs ${NEED} MB more and 512 MB must stay free."
  exit 1
fi
if swap_on; then
  echo "Turning off the current swap file..."
  if ! swapoff "$F"; then
    echo "Could not turn off the current swap file (not enough free memory?)."
    exit 1
  fi
fi
rm -f "$F"
printf '%s\n' "Creating ${MB} MB swap file..."
if ! fallocate -l "${MB}M" "$F" 2>/dev/null; then
  if ! dd if=/dev/zero of="$F" bs=1M count="$MB" status=none; then
    rm -f "$F"
    printf '%s\n' "Could not create $F."
    exit 1
  fi
fi
chmod 600 "$F"
if ! mkswap "$F" >/dev/null; then
  rm -f "$F"
  echo "mkswap failed."
  exit 1
fi
if ! E=$(swapon "$F" 2>&1); then
  rm -f "$F"
  if dd if=/dev/zero of="$F" bs=1M count="$MB" status=none && chmod 600 "$F" && mkswap "$F" >/dev/null; then
    E2=$(swapon "$F" 2>&1) && E="" || E=$E2
  fi
  if [ -n "$E" ]; then
    rm -f "$F"
    sed -i '\|^/swapfile[[:space:]]|d' /etc/fstab
    printf 'The server refused to enable the swap file: %s\n' "$E"
    echo "(Containers and some virtual servers do not allow swap. Nothing was left behind.)"
    exit 1
  fi
fi
if ! grep -qE '^/swapfile[[:space:]]' /etc/fstab; then
  T=$(mktemp) && cat /etc/fstab > "$T" && echo '/swapfile none swap sw 0 0' >> "$T" && qn_copy "$T" /etc/fstab || {
    rm -f "$T"; echo "The swap file is on, but /etc/fstab could not be updated, so it will be off after a reboot."; exit 1; }
  rm -f "$T"
fi
cat /proc/swaps
echo "Swap file is active."
)sh";

}  // namespace

std::optional<std::string> swap_size_error(std::uint32_t megabytes) {
  if (megabytes < kSwapMinMb || megabytes > kSwapMaxMb)
    return std::string("Choose a size between 256 MB and 64 GB.");
  return std::nullopt;
}

// The body reads MB and calls swap_on and qn_copy, so all of these are put ahead of it.
std::string swap_set_script(std::uint32_t megabytes) {
  return "MB=" + std::to_string(megabytes) + "\n" + ssh::whole_write_functions() +
         std::string(kSwapOn) + std::string(kSwapBody);
}

// The file is deleted only once the kernel no longer swaps to it.
constexpr std::string_view kSwapRemoveBody = R"sh(F=/swapfile
if [ ! -r /proc/swaps ]; then echo "Could not read /proc/swaps."; exit 1; fi
if swap_on; then
  if ! E=$(swapoff "$F" 2>&1); then printf 'Could not turn off swap: %s\n' "$E"; exit 1; fi
  if swap_on; then printf '%s\n' "Could not turn off swap: $F is still in use."; exit 1; fi
fi
rm -f "$F" && sed -i '\|^/swapfile[[:space:]]|d' /etc/fstab
)sh";

// swap_on also fails when /proc/swaps is unreadable, which would look like swap being off, so the
// body tests readability first. A missing swap file is no error, as rm -f accepts it.
std::string swap_remove_script() { return std::string(kSwapOn) + std::string(kSwapRemoveBody); }

// Values above 200 are lowered to 200, so 250 becomes 200. The running kernel is asked first: if
// sysctl refuses, the script exits before writing the file that would apply the value at boot.
std::string swappiness_script(std::uint32_t value) {
  const auto v = std::to_string(std::min<std::uint32_t>(value, 200));
  return "if ! E=$(sysctl -w vm.swappiness=" + v + " 2>&1); then printf '%s\\n' \"$E\"; exit 1; fi\n" +
         "printf 'vm.swappiness = %s\\n' " + v + " > /etc/sysctl.d/99-quarn-swappiness.conf\n";
}

}  // namespace quarn::quick
