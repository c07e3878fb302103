#!/bin/sh
# A changed quarn/box (imported afresh, so not a child of the old one) pushed under the same tag
# to the Docker tests' registry, run as root after docker_host_setup.sh: the next pull brings a
# new image id, and the image a container was made from loses its tag while the container runs it.
set -e
root=$(mktemp -d)
mkdir -p "$root/bin" "$root/tmp" "$root/etc"
cp /bin/busybox "$root/bin/busybox"
for c in sh ls cat echo sleep httpd env ps dd; do ln -s busybox "$root/bin/$c"; done
date +%s%N >"$root/etc/version"
tar -C "$root" -c . | docker import -c 'CMD ["/bin/sh","-c","while true; do echo tick; sleep 2; done"]' - 127.0.0.1:5000/quarn/box:latest >/dev/null
rm -rf "$root"
docker push -q 127.0.0.1:5000/quarn/box:latest >/dev/null
echo PUSHED
