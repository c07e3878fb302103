#!/usr/bin/env bash
# The Files page in the real window under Xvfb against the loopback sshds (see files_window_e2e.py):
# two servers with key login added through the form, upload and download through the file
# choosers, the conflict question, a root-only file read with sudo, a folder copied to the other
# server. The test build of the window answers the file choosers from a file the test writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
export_loopback_env

work=$(mktemp -d)
source_home=$(getent passwd "$QUARN_TEST_NOPASSWD_USER" | cut -d: -f6)
target_home=$(getent passwd "$QUARN_TEST_KEY_USER" | cut -d: -f6)
tag=quarn-e2e-files-$$
cleanup() {
  rm -rf "$work" "${source_home:?}/$tag" "${target_home:?}/$tag"
}
trap cleanup EXIT
make_window_folders "$work" local downloads

# The source server's folder: a folder to copy; the target server's folder is empty. Made as the
# servers' own users, as they would be on real servers.
install -d -o "$QUARN_TEST_NOPASSWD_USER" -g "$QUARN_TEST_NOPASSWD_USER" "$source_home/$tag" "$source_home/$tag/folder"
printf 'inner text\n' | install -o "$QUARN_TEST_NOPASSWD_USER" -m 0644 /dev/stdin "$source_home/$tag/folder/inner.txt"
install -d -o "$QUARN_TEST_KEY_USER" -g "$QUARN_TEST_KEY_USER" "$target_home/$tag"
# A file only root can read, in a folder only root can open.
install -d -m 0700 "$work/root-only"
printf 'for root only %s\n' "$tag" | install -m 0600 /dev/stdin "$work/root-only/secret.txt"
# The file to upload: past the transfer engine's first progress step.
head -c 3000000 /dev/urandom > "$work/local/upload.bin"

export QUARN_E2E_CHOOSER="$work/chooser"
export E2E_WORK="$work" E2E_TAG="$tag" E2E_SOURCE_HOME="$source_home" E2E_TARGET_HOME="$target_home"

"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/files_window_e2e.py" "$binary"
