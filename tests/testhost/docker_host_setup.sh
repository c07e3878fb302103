#!/bin/sh
# The Docker set-up that the Docker host and window tests share, run as root on a test host as
# first booted: Docker 20.10 from Debian, its registry on 127.0.0.1:5000 (which Docker trusts
# over HTTP), and the image quarn/box (a busybox root) pushed there and removed locally, so that
# running it pulls it. The guest has no writable /proc/sys, so Docker leaves forwarding and
# iptables alone.
set -e
mkdir -p /etc/docker
printf '{"ip-forward": false, "iptables": false}\n' >/etc/docker/daemon.json
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends docker.io docker-registry busybox-static >/dev/null 2>&1
sed -i '/^auth:/,/^[^ ]/{/^auth:/d;/^  /d}' /etc/docker/registry/config.yml
sed -i 's/^\(\s*addr:\).*/\1 127.0.0.1:5000/' /etc/docker/registry/config.yml
systemctl restart docker-registry
root=$(mktemp -d)
mkdir -p "$root/bin" "$root/tmp" "$root/etc"
cp /bin/busybox "$root/bin/busybox"
for c in sh ls cat echo sleep httpd env ps; do ln -s busybox "$root/bin/$c"; done
tar -C "$root" -c . | docker import -c 'CMD ["/bin/sh","-c","while true; do echo tick; sleep 2; done"]' - 127.0.0.1:5000/quarn/box:latest >/dev/null
i=0; until curl -fsS http://127.0.0.1:5000/v2/ >/dev/null 2>&1; do i=$((i+1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done
docker push -q 127.0.0.1:5000/quarn/box:latest >/dev/null
docker rmi -f 127.0.0.1:5000/quarn/box:latest >/dev/null
rm -rf "$root"
echo DOCKER-READY
