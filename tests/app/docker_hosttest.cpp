// The Docker commands on the isolated test host, through the dispatcher as the page calls them:
// the engine status and sudo verdicts of every login, the docker group and the service, running
// containers (from a local registry, so that a missing image is really pulled), inspection, logs
// read and followed, actions, rename, removal and stats. Docker goes in from here, not from the
// image, and the host is returned to the image at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/testhost_session.hpp"
#include "tests/support/cpu_load.hpp"

// A namespace of this file's own: its helpers share names with other host tests' helpers.
namespace quarn::docker_host {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

// Compared whole with EXPECT_EQ wherever a login without sudo asks for something that needs it:
// listing, removal, the service and the install. The wording is therefore part of what is tested,
// and a change to the program's sentence has to be made here too.
constexpr const char* sudo_sentence =
    "This login is not allowed to use sudo (or no sudo password is saved for the server), so this "
    "action cannot run.";
// The name starts with a registry on the guest's own loopback, so a pull goes through a real
// registry without leaving the guest. It carries no tag, which Docker reads as latest. The set-up
// script in container_updates spells the same name out in shell, so the two must change together.
constexpr const char* box = "127.0.0.1:5000/quarn/box";

// A script of the Docker tests' shared set-up (tests/testhost/).
std::string testhost_script(const std::string& name) {
  // The script is read afresh from the source tree on every call. Callers look for the script's
  // closing word in the output (DOCKER-READY, PUSHED, COMPOSE-READY), and that is where a script
  // that did not run to its end shows up.
  std::ifstream in(test::require_env("QUARN_SOURCE_DIR") + "/tests/testhost/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Debian 12's Podman 4.3.1 with vfs storage, no network namespace and runc: crun raises the
// memlock limit for its device filter, which the guest may not do.
constexpr const char* podman_setup = R"SH(set -e
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq podman runc busybox-static >/dev/null 2>&1
mkdir -p /etc/containers
printf '[storage]\ndriver = "vfs"\nrunroot = "/run/containers/storage"\ngraphroot = "/var/lib/containers/storage"\n' >/etc/containers/storage.conf
printf '[containers]\nnetns = "none"\npids_limit = 0\n[engine]\nruntime = "runc"\n' >/etc/containers/containers.conf
root=$(mktemp -d)
mkdir -p "$root/bin" "$root/tmp" "$root/etc"
cp /bin/busybox "$root/bin/busybox"
for c in sh sleep echo; do ln -s busybox "$root/bin/$c"; done
tar -C "$root" -c . | podman import -q -c 'CMD ["/bin/sh","-c","while true; do echo tick; sleep 2; done"]' - localhost/quarn/box:latest >/dev/null
podman run -d --name pod-ticker localhost/quarn/box >/dev/null
podman run -d --name pod-done localhost/quarn/box sh -c 'exit 3' >/dev/null
rm -rf "$root"
echo PODMAN-READY)SH";

// A stand-in for Docker's own apt repository, served on 127.0.0.1:8000 inside the guest: Debian's
// docker.io repacked as docker-ce 5:99.0.0 (without the conflicts that would forbid it), empty
// packages for the rest of the set, an index clear-signed with a key made for this run, and the
// public key where the install script fetches it. Everything is made in the guest.
constexpr const char* repository_setup = R"SH(set -e
trap 'exit 1' HUP INT TERM
mkdir -p /etc/docker
printf '{"ip-forward": false, "iptables": false}\n' >/etc/docker/daemon.json
echo 'Acquire::http::Proxy::127.0.0.1 "DIRECT";' >/etc/apt/apt.conf.d/02quarn-local-repo
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev gnupg >/dev/null 2>&1
repo=/srv/quarn-repo/linux/debian
mkdir -p "$repo/pool" "$repo/dists/bookworm/stable/binary-amd64" /srv/quarn-work
cd /srv/quarn-work
apt-get download docker.io >/dev/null 2>&1
dpkg-deb -R docker.io_*.deb engine
sed -i -e '/^Conflicts:/d' -e '/^Replaces:/d' -e '/^Breaks:/d' -e 's/^Package: .*/Package: docker-ce/' engine/DEBIAN/control
for p in docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin docker-ce-rootless-extras; do
  mkdir -p "empty/$p/DEBIAN"
  printf 'Package: %s\nVersion: 5:99.0.0-1~debian.12~bookworm\nArchitecture: all\nMaintainer: Quarn tests <tests@quarn.invalid>\nDescription: stand-in\n' "$p" >"empty/$p/DEBIAN/control"
  dpkg-deb -b "empty/$p" "$repo/pool/${p}_99.0.0_all.deb" >/dev/null
done
export GNUPGHOME=/srv/quarn-work/gnupg
mkdir -m 700 -p "$GNUPGHOME"
gpg --batch -q --pinentry-mode loopback --passphrase '' --quick-gen-key 'Quarn stand-in <repo@quarn.invalid>' rsa2048 sign never
gpg --batch -q --armor --export >"$repo/gpg"
cat >/usr/local/sbin/quarn-publish <<'PUBLISH'
#!/bin/sh
# quarn-publish VERSION: the engine package of that version, and a signed index of the pool.
set -e
repo=/srv/quarn-repo/linux/debian
export GNUPGHOME=/srv/quarn-work/gnupg
cd /srv/quarn-work
sed -i "s/^Version: .*/Version: $1/" engine/DEBIAN/control
dpkg-deb -b engine "$repo/pool/docker-ce_$(echo "$1" | tr ':~' '__')_amd64.deb" >/dev/null
cd "$repo"
dpkg-scanpackages --multiversion pool 2>/dev/null >dists/bookworm/stable/binary-amd64/Packages
cd dists/bookworm
{
  echo "Origin: Quarn stand-in"; echo "Suite: bookworm"; echo "Codename: bookworm"
  echo "Architectures: amd64 all"; echo "Components: stable"; echo "Date: $(LC_ALL=C date -Ru)"
  echo "SHA256:"
  f=stable/binary-amd64/Packages
  echo " $(sha256sum $f | cut -d' ' -f1) $(stat -c %s $f) $f"
} >Release
rm -f InRelease
gpg --batch -q --pinentry-mode loopback --passphrase '' --clearsign -o InRelease Release
PUBLISH
chmod 755 /usr/local/sbin/quarn-publish
quarn-publish 5:99.0.0-1~debian.12~bookworm
systemd-run -q --unit quarn-repo python3 -m http.server 8000 --bind 127.0.0.1 --directory /srv/quarn-repo
i=0; until curl -fsS http://127.0.0.1:8000/linux/debian/gpg >/dev/null 2>&1; do i=$((i+1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done
echo REPO-READY)SH";

// The id is what the commands receive as their "id" argument; the user is the account on the host
// behind it. The two may differ, as with "sudo" and quarn-sudo.
store::Server login(const std::string& id, const std::string& user) {
  return test::testhost_server(id, user);
}

// The result points into the list that was passed in, so the list must be a named variable that
// outlives the pointer; state_of keeps a local copy for this reason. It is null when no entry has
// the name. Every entry must have a "name" key, because reading a missing key of a const json is
// undefined.
const json* find_named(const json& list, const std::string& name) {
  for (const auto& c : list)
    if (c["name"] == name) return &c;
  return nullptr;
}

// The output lines of a task, from the task list.
std::vector<std::string> task_lines(test::HostHarness& h, const std::string& task_id) {
  // The whole task list is fetched and the lines are copied out, since the list lives no longer
  // than the loop. An unknown id gives the same empty result as a task that printed nothing, so
  // read the lines after the task has ended.
  for (const auto& t : h.ok("tasks_list", json::object()))
    if (t["id"] == task_id) return t["logs"].get<std::vector<std::string>>();
  return {};
}

// The same lifetime rule as find_named: the pointer leads into the list. A temporary list will do
// only where the result is tested within the same expression, as in the check that the old image
// is gone. The key has to exist in every item that is looked at.
const json* find_by(const json& list, const char* key, const std::string& value) {
  for (const auto& item : list)
    if (item[key] == value) return &item;
  return nullptr;
}


// Images, networks, volumes, disk usage and clean-up, on the engine that the container test
// leaves behind (the stopped container "clock" made from quarn/box, the volumes data and keepme).
void images_networks_volumes_and_clean_up(std::unique_ptr<test::HostHarness>& h) {
  host_run(std::string("docker run -d --name old ") + box + " >/dev/null 2>&1");
  ASSERT_NE(host_run(testhost_script("docker_push_changed_box.sh")).find("PUSHED"), std::string::npos);
  {
    SCOPED_TRACE("images: the untagged image in use, a tag that is the listing's marker, pull, removal");
    host_run(std::string("docker tag ") + box + ":latest quarn/box:QUARN_USED");
    json images = h->ok("docker_images", {{"id", "root"}});
    // Three rows from two images: the untagged one that "old" runs, the new latest, and the same
    // new image a second time under quarn/box:QUARN_USED. The odd tag must come out as an ordinary
    // reference although the listing uses that word itself.
    ASSERT_EQ(images.size(), 3u) << images.dump();
    ASSERT_TRUE(find_by(images, "reference", "quarn/box:QUARN_USED")) << images.dump();
    // This removes a tag and no image, because latest still names the same one. The pointers taken
    // below lead into the listing fetched before, which this command does not change.
    host_run("docker rmi quarn/box:QUARN_USED >/dev/null");
    const json* old = find_by(images, "tag", "<none>");
    ASSERT_TRUE(old) << images.dump();
    EXPECT_EQ((*old)["containerCount"], nullptr);
    EXPECT_EQ((*old)["inUse"], true);
    // An image without a tag has no name to be addressed by, so its reference falls back to the
    // image id. The removals further down pass exactly this value.
    EXPECT_EQ((*old)["reference"], (*old)["imageId"]);
    const json* latest = find_by(images, "tag", "latest");
    ASSERT_TRUE(latest);
    // No container has been made from the changed image yet: "old" was started before the push.
    EXPECT_EQ((*latest)["inUse"], false);
    EXPECT_EQ(h->error("docker_pull", {{"id", "root"}, {"image", "   "}}), "Enter an image name, for example postgres:17.");
    // A leading dash would read as an option on a command line, and a space would split the name
    // into two words. The third name holds a no-break space (U+00A0), which a check for ASCII
    // blanks alone would let through.
    for (const char* bad : {"-x", "quarn/box latest", "a\u00a0b"})
      EXPECT_EQ(h->error("docker_pull", {{"id", "root"}, {"image", bad}}),
                "The image name is not valid.")
          << bad;
    // Without removing the tag first, the image inspection below would succeed even if the pull
    // had done nothing. The blanks around the name in the request have to be trimmed, or the check
    // just tested would refuse it.
    host_run(std::string("docker rmi ") + box + ":latest >/dev/null");
    json pull = h->ok("docker_pull", {{"id", "root"}, {"image", std::string("  ") + box + "  "}});
    EXPECT_EQ(h->task_end(pull.get<std::string>()), "completed");
    EXPECT_NE(host_run(std::string("docker image inspect -f '{{.Id}}' ") + box).find("sha256:"), std::string::npos);
    const std::string old_ref = (*old)["reference"];
    // The engine refuses even a forced removal while a container runs the image; once it is
    // stopped, only the forced one goes through.
    EXPECT_NE(h->error("docker_image_remove", {{"id", "root"}, {"reference", old_ref}, {"force", true}})
                  .find("image is being used by running container"),
              std::string::npos);
    host_run("docker kill old >/dev/null");
    EXPECT_NE(h->error("docker_image_remove", {{"id", "root"}, {"reference", old_ref}, {"force", false}})
                  .find("(must be forced)"),
              std::string::npos);
    EXPECT_EQ(h->ok("docker_image_remove", {{"id", "root"}, {"reference", old_ref}, {"force", true}}), nullptr);
    EXPECT_FALSE(find_by(h->ok("docker_images", {{"id", "root"}}), "imageId", old_ref));
    // A dangling image that no container uses, pruned with its size.
    host_run(std::string("c=$(docker create ") + box +
             " sh -c 'dd if=/dev/zero of=/blob bs=1k count=300 2>/dev/null'); docker start -a $c; docker commit $c; docker rm $c");
    // The container writes 300 blocks of 1024 bytes, that is 307200 bytes, and the commit turns
    // them into an image without a tag. The container is removed before the prune so that nothing
    // holds the image. The test checks the unit of the answer and leaves the exact figure open.
    const std::string reclaimed = h->ok("docker_prune_images", {{"id", "root"}});
    EXPECT_TRUE(reclaimed.ends_with(" kB")) << reclaimed;
  }
  {
    SCOPED_TRACE("networks");
    const char* name_message = "Network names may only contain letters, digits, '_', '.' and '-'.";
    const std::tuple<const char*, const char*, const char*, const char*> refusals[] = {
        {"-net", "bridge", "", name_message},
        {"app net", "bridge", "", name_message},
        {"app", "Bridge", "", "Choose a network driver."},
        {"app", "bridge", "172.28.0.0", "The subnet must be in CIDR form, for example 172.28.0.0/16."},
        {"app", "bridge", "172.28.0.0/256", "The subnet must be in CIDR form, for example 172.28.0.0/16."},
    };
    for (const auto& [name, driver, subnet, message] : refusals)
      EXPECT_EQ(h->error("docker_network_create", {{"id", "root"}, {"name", name}, {"driver", driver}, {"subnet", subnet}}),
                message);
    // A fresh engine has exactly bridge, host and none, so a count of three proves that no refused
    // request created a network.
    EXPECT_EQ(trimmed(host_run("docker network ls -q | wc -l")), "3");
    EXPECT_EQ(h->ok("docker_network_create",
                    {{"id", "root"}, {"name", " app-net "}, {"driver", "bridge"}, {"subnet", " 172.28.0.0/16 "}}),
              nullptr);
    // web2 is started before api, yet the listing below must name api first: the containers of a
    // network are expected in name order, as are the networks themselves. That fixed order is what
    // lets the test address app-net as networks[0].
    host_run(std::string("docker run -d --name web2 --network app-net ") + box + " >/dev/null 2>&1");
    host_run(std::string("docker run -d --name api --network app-net ") + box + " >/dev/null 2>&1");
    json networks = h->ok("docker_networks", {{"id", "root"}});
    std::vector<std::string> names;
    for (const auto& n : networks) names.push_back(n["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"app-net", "bridge", "host", "none"}));
    EXPECT_EQ(networks[0]["subnets"], json({"172.28.0.0/16"}));
    EXPECT_EQ(networks[0]["containers"], json({"api", "web2"}));
    EXPECT_EQ(networks[0]["isBuiltin"], false);
    EXPECT_EQ(networks[1]["isBuiltin"], true);
    // Copied out of the listing because the id is used twice: while the two containers are
    // attached, when the engine refuses the removal, and again after they are gone.
    const std::string net_id = networks[0]["id"];
    EXPECT_NE(h->error("docker_network_remove", {{"id", "root"}, {"network", net_id}}).find("active endpoints"),
              std::string::npos);
    host_run("docker rm -f api web2 >/dev/null");
    EXPECT_EQ(h->ok("docker_network_remove", {{"id", "root"}, {"network", net_id}}), nullptr);
    EXPECT_EQ(h->ok("docker_networks", {{"id", "root"}}).size(), 3u);
  }
  {
    SCOPED_TRACE("volumes");
    EXPECT_EQ(h->error("docker_volume_create", {{"id", "root"}, {"name", "my data"}}),
              "Volume names may only contain letters, digits, '_', '.' and '-'.");
    // The volume data already exists, left by the container "web". Docker's volume create accepts
    // an existing name, so this has to succeed just as the new "spare" does. The blanks around the
    // name are trimmed first.
    EXPECT_EQ(h->ok("docker_volume_create", {{"id", "root"}, {"name", "  data  "}}), nullptr);
    EXPECT_EQ(h->ok("docker_volume_create", {{"id", "root"}, {"name", "spare"}}), nullptr);
    host_run(std::string("docker run --rm -v data:/d ") + box + " sh -c 'dd if=/dev/zero of=/d/f bs=1k count=200 2>/dev/null'");
    // This container is never started, yet it holds the volume: the usage below counts one
    // container for data, and the engine refuses to remove it. The --rm container that wrote the
    // file is already gone and does not count.
    host_run(std::string("docker create --name holder -v data:/d ") + box + " >/dev/null");
    json volumes = h->ok("docker_volumes", {{"id", "root"}});
    ASSERT_TRUE(find_by(volumes, "name", "data")) << volumes.dump();
    EXPECT_EQ((*find_by(volumes, "name", "data"))["mountpoint"], "/var/lib/docker/volumes/data/_data");
    json usage = h->ok("docker_volume_usage", {{"id", "root"}});
    // The file is 200 blocks of 1024 bytes, so 204800 bytes, which Docker prints in decimal units
    // as 204.8kB. The pair is the number of containers and the size.
    EXPECT_EQ(usage["data"], json({1, "204.8kB"})) << usage.dump();
    EXPECT_EQ(usage["spare"][0], 0);
    EXPECT_NE(h->error("docker_volume_remove", {{"id", "root"}, {"name", "data"}}).find("in use"), std::string::npos);
    EXPECT_EQ(h->ok("docker_volume_remove", {{"id", "root"}, {"name", "spare"}}), nullptr);
    host_run("docker rm holder >/dev/null");
    // data can be pruned now that holder is gone, and its 204.8 kB come back as 205 kB. The empty
    // listing that follows shows that named volumes go too, among them keepme from the container
    // test.
    EXPECT_EQ(h->ok("docker_prune_volumes", {{"id", "root"}}), "205 kB");
    EXPECT_EQ(h->ok("docker_volumes", {{"id", "root"}}), json::array());
  }
  {
    SCOPED_TRACE("disk usage and clean-up");
    // Two containers are left at this point, the exited "clock" and the killed "old", whose image
    // was force-removed from under it. Neither runs, hence total 2 and active 0. Both figures are
    // text, not numbers.
    json rows = h->ok("docker_disk_usage", {{"id", "root"}});
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    EXPECT_EQ(rows[0]["kind"], "Images");
    EXPECT_EQ(rows[1]["kind"], "Containers");
    EXPECT_EQ(rows[1]["total"], "2");
    EXPECT_EQ(rows[1]["active"], "0");
    json none = {{"stoppedContainers", false}, {"danglingImages", false}, {"allUnusedImages", false},
                 {"buildCache", false}, {"unusedNetworks", false}, {"unusedVolumes", false}};
    EXPECT_EQ(h->error("docker_prune", {{"id", "root"}, {"choices", none}}), "Choose what to clean up.");
    json defaults = none;
    defaults["stoppedContainers"] = defaults["danglingImages"] = defaults["buildCache"] = true;
    // Created but never started; the step for stopped containers has to take such a container as
    // well. It wrote nothing, so it adds nothing to the amount reclaimed.
    host_run(std::string("docker create --name leftover ") + box + " >/dev/null");
    const std::string task = h->ok("docker_prune", {{"id", "root"}, {"choices", defaults}});
    EXPECT_EQ(h->task_end(task), "completed");
    const auto lines = task_lines(*h, task);
    EXPECT_NE(std::ranges::find(lines, "==> Removing stopped containers"), lines.end());
    // The total is worked out from the task's own output lines, which are handed back to the
    // command as its argument; the engine is not asked again.
    EXPECT_EQ(h->ok("docker_reclaimed", {{"lines", lines}}), "0 B");
    EXPECT_EQ(trimmed(host_run("docker ps -aq --filter name=leftover")), "");
    // An earlier step that fails ends the clean-up as failed, though the later steps ran.
    host_run(R"SH(cat >/usr/local/bin/docker <<'END'
#!/bin/sh
[ "$1 $2" = "container prune" ] && { echo refused >&2; exit 1; }
exec /usr/bin/docker "$@"
END
chmod 755 /usr/local/bin/docker)SH");
    // The wrapper in /usr/local/bin is found before /usr/bin/docker. It fails "container prune"
    // and hands every other call to the real client. The build cache heading belongs to a later
    // step, so finding it in a failed task shows that the run went on after the refusal and still
    // remembered it.
    const std::string failing = h->ok("docker_prune", {{"id", "root"}, {"choices", defaults}});
    EXPECT_EQ(h->task_end(failing), "failed");
    const auto failed_lines = task_lines(*h, failing);
    EXPECT_NE(std::ranges::find(failed_lines, "==> Removing build cache"), failed_lines.end());
    host_run("rm -f /usr/local/bin/docker");
  }
}

// How an update run ended: the task's status and its result word.
using Outcome = std::pair<std::string, std::string>;

// The last result word of a run's output.
std::string result_word(const std::vector<std::string>& lines) {
  // Searched from the end, so that a later word wins over an earlier one. The marker with its
  // blank is 13 characters long: "QUARN_RESULT restored" gives "restored". It may stand anywhere
  // in the line. A run that stopped before it printed a result gives an empty word, which the test
  // with the occupied parking name expects.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (auto at = line->find("QUARN_RESULT "); at != std::string::npos) return trimmed(line->substr(at + 13));
  return "";
}

// Docker's name filter matches parts of names, so without the anchors "rich" would also find
// "rich-quarn-old" and return two ids. Stopped containers are included, and the id is the full
// one, comparable with what inspect prints. An empty result means that no container has the name,
// which is how the tests prove that a parked one is gone.
std::string host_id_of(const std::string& name) {
  return trimmed(host_run("docker ps -aq --no-trunc --filter name=^" + name + "$"));
}

// What a recreate has to carry over, from the engine's own inspection: published ports, binds
// and volumes by name, tmpfs and mount specs, environment and labels (the old and the new image
// have the same defaults), restart policy, networks with addresses and aliases (less the
// container's id), log settings and the command.
json recreate_fingerprint(const std::string& name) {
  const json o = json::parse(host_run("docker inspect " + name))[0];
  const std::string id = o["Id"];
  json mounts = json::array();
  // A volume is identified by its name and a bind by its host path. The anonymous volume at /anon
  // has a generated name, so equal fingerprints mean that the very same volume was attached again
  // and not a new empty one. The entries are sorted because the engine may list them in varying
  // order.
  for (const auto& m : o["Mounts"])
    mounts.push_back(json{m["Type"], m["Type"] == "volume" ? m["Name"] : m["Source"], m["Destination"], m["RW"]});
  std::sort(mounts.begin(), mounts.end());
  json networks = json::object();
  for (const auto& [key, n] : o["NetworkSettings"]["Networks"].items()) {
    json aliases = json::array();
    // The engine adds the start of the container's id as an alias of its own. It differs after
    // every recreate and would make two otherwise equal fingerprints differ, so any alias that the
    // full id begins with is left out.
    for (const auto& a : n["Aliases"])
      if (!id.starts_with(a.get<std::string>())) aliases.push_back(a);
    std::sort(aliases.begin(), aliases.end());
    // Both the address that was asked for and the one in use are kept: a container that came back
    // with the right address by chance, but without the fixed setting, would still differ.
    networks[key] = {{"ipam", n["IPAMConfig"]}, {"address", n["IPAddress"]}, {"aliases", aliases}};
  }
  const json& hc = o["HostConfig"];
  // The variables, not their order: after a recreate the engine was seen listing the same two
  // in the other order.
  json env = o["Config"]["Env"];
  if (env.is_array()) std::sort(env.begin(), env.end());
  return {{"ports", hc["PortBindings"]}, {"mounts", mounts}, {"tmpfs", hc["Tmpfs"]}, {"mountSpecs", hc["Mounts"]},
          {"env", env}, {"labels", o["Config"]["Labels"]}, {"restart", hc["RestartPolicy"]},
          {"networks", networks}, {"log", hc["LogConfig"]}, {"cmd", o["Config"]["Cmd"]}, {"state", o["State"]["Status"]}};
}

// Container updates against the local registry, after the clean-up (quarn/box is on the engine):
// the plan of each kind, a run on an unchanged image, a pull that leaves a container alone, the
// two rollbacks, a cancelled run, and a recreate checked against the old container's inspection.
void container_updates(std::unique_ptr<test::HostHarness>& h) {
  const std::string b(box);
  // "rich" gathers the settings a recreate must carry over, and the file in /data later proves
  // that the volume survived. Its two networks have subnets of their own because Docker accepts a
  // fixed address only there. The others are one case each: slow, lazy and sluggish differ in stop
  // timeout, temp has --rm, idle is never started, and byid is made from an image id.
  host_run(R"SH(set -e
box=127.0.0.1:5000/quarn/box
docker network create --subnet 172.31.0.0/16 upnet >/dev/null
docker network create --subnet 172.32.0.0/16 side >/dev/null
mkdir -p /srv/rich
docker create --name rich --restart on-failure:3 --network upnet --ip 172.31.0.10 --network-alias richy \
  -p 127.0.0.1:8081:80/tcp -p '[::1]:8082:80/tcp' -p 8083:81/udp \
  -v /srv/rich:/srv/rich:ro -v richdata:/data -v /anon --mount type=volume,source=richmount,target=/mnt/m \
  --tmpfs /run/t:size=1m -e MODE=prod -e 'GREETING=hello world' --label tier=web --label 'note=a b' \
  --log-opt max-size=1m --log-opt max-file=2 $box httpd -f -p 80 >/dev/null
docker network connect --ip 172.32.0.20 --alias sidey side rich
docker start rich >/dev/null
docker exec rich sh -c 'echo kept >/data/f'
docker run -d --name slow --stop-timeout 2 $box >/dev/null
docker run -d --name lazy --stop-timeout 8 $box >/dev/null
docker run -d --name sluggish --stop-timeout 30 $box >/dev/null
docker run -d --rm --name temp $box >/dev/null
docker create --name idle $box >/dev/null
docker create --name byid "$(docker image inspect -f '{{.Id}}' $box)" >/dev/null)SH");
  auto plan = [&](const std::string& container) {
    return h->ok("docker_update_plan", {{"id", "root"}, {"container", container}});
  };
  // Returns the task's id without waiting, so that the cancellation tests can act while the run is
  // under way; run below is the form that waits.
  auto start = [&](const std::string& container, const std::string& name, const json& p) {
    return h->ok("docker_update_run", {{"id", "root"}, {"container", container}, {"name", name}, {"plan", p}}).get<std::string>();
  };
  // The task's end and its result word.
  auto run = [&](const std::string& container, const std::string& name, const json& p) {
    const std::string task = start(container, name, p);
    // The end is awaited before the lines are fetched, because the result word can come as late as
    // the last line.
    const std::string end = h->task_end(task);
    return std::pair{end, result_word(task_lines(*h, task))};
  };
  const std::string rich = host_id_of("rich");
  // Recorded before the changed box is pushed. It is the yardstick for "still on the old image"
  // later on, and also the id that byid is pinned to.
  const std::string old_image = trimmed(host_run("docker inspect -f '{{.Image}}' rich"));
  // Planned once and reused for every run on "rich" until the recreate. That holds because each
  // earlier run must leave the same container in place. After the recreate there is a new
  // container, and the test asks for a new plan.
  json rich_plan = plan(rich);
  {
    SCOPED_TRACE("plans of a plain, a --rm and an image-id container");
    ASSERT_EQ(rich_plan["kind"], "recreate") << rich_plan.dump();
    EXPECT_EQ(rich_plan["plan"]["name"], "rich");
    EXPECT_EQ(rich_plan["plan"]["image"], b);
    // The second network is joined by a separate command. These are the words of "docker network
    // connect" in their order: options, network, container. The alias that the engine made from
    // the container's id is not among them, as it would tie the new container to the old one's id.
    EXPECT_EQ(rich_plan["plan"]["connects"], json::parse(R"([["--ip","172.32.0.20","--alias","sidey","side","rich"]])"));
    // The engine deletes a --rm container as soon as it stops, so there would be no old container
    // to go back to. The plan therefore limits itself to the pull and gives the reason.
    EXPECT_EQ(plan("temp"), json({{"kind", "pullOnly"}, {"image", b}, {"reason", "it was started with --rm"}}));
    const json pinned = plan("byid");
    EXPECT_EQ(pinned, json({{"kind", "pinned"}, {"image", old_image}}));
    // Counted before and after the refused run: the refusal has to come before a task is created,
    // not as a task that fails.
    const std::size_t tasks = h->ok("tasks_list", json::object()).size();
    EXPECT_EQ(h->error("docker_update_run", {{"id", "root"}, {"container", "byid"}, {"name", "byid"}, {"plan", pinned}}),
              "This container uses a fixed image id or digest; there is nothing newer to pull.");
    EXPECT_EQ(h->ok("tasks_list", json::object()).size(), tasks);
    EXPECT_NE(h->error("docker_update_plan", {{"id", "root"}, {"container", "nothing-here"}}).find("No such"), std::string::npos);
    EXPECT_TRUE(h->error("docker_update_run", {{"id", "root"}, {"container", rich}, {"name", "rich"}, {"plan", {{"kind", "pullOnly"}, {"image", b}}}})
                    .starts_with("invalid args `plan` for command `docker_update_run`: missing field `reason`"));
  }
  {
    SCOPED_TRACE("nothing newer");
    // The registry still holds the image that the containers run. This case has to come before the
    // push below, after which no container made from the old image is up to date any more.
    EXPECT_EQ(run(rich, "rich", rich_plan), Outcome("completed", "up-to-date"));
    EXPECT_EQ(host_id_of("rich"), rich);
  }
  ASSERT_NE(host_run(testhost_script("docker_push_changed_box.sh")).find("PUSHED"), std::string::npos);
  {
    SCOPED_TRACE("a pull that leaves the container alone");
    EXPECT_EQ(run(host_id_of("temp"), "temp", plan("temp")), Outcome("completed", "pulled"));
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.Image}}' temp")), old_image);
    // The tag now names the new image on this engine while the containers still run the old one.
    // The later runs must recreate all the same, so the decision has to rest on the container's
    // own image and not on whether the pull brought anything.
    EXPECT_NE(trimmed(host_run("docker image inspect -f '{{.Id}}' " + b)), old_image);
  }
  {
    SCOPED_TRACE("a create the engine refuses puts the old container back");
    // With no words for the create there is no image to create from, and the engine refuses. By
    // then the old container has been set aside, so the run must give it back its name and start
    // it: same id, running, and nothing left under the parking name.
    json broken = rich_plan;
    broken["plan"]["createWords"] = json::array();
    EXPECT_EQ(run(rich, "rich", broken), Outcome("failed", "restored"));
    EXPECT_EQ(host_id_of("rich"), rich);
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Running}}' rich")), "true");
    EXPECT_EQ(host_id_of("rich-quarn-old"), "");
  }
  {
    SCOPED_TRACE("a container left under the parking name stops the run before anything changes");
    host_run("docker create --name rich-quarn-old " + b + " >/dev/null");
    // No result word is expected, because the run ends before it has anything to undo. The stray
    // container is removed afterwards, or it would stop the real recreate of "rich" in the same
    // way.
    EXPECT_EQ(run(rich, "rich", rich_plan), Outcome("failed", ""));
    EXPECT_EQ(host_id_of("rich"), rich);
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Running}}' rich")), "true");
    host_run("docker rm rich-quarn-old >/dev/null");
  }
  {
    SCOPED_TRACE("a cancelled run puts the old container back");
    const std::string slow = host_id_of("slow");
    // This docker, found before the real one, answers "stop" by leaving a marker file and sleeping
    // for 600 s; the engine never hears of the stop. Every other call passes through, so the
    // restore can rename and start as usual. The marker tells the test when the run has reached
    // the stop.
    host_run(R"SH(cat >/usr/local/bin/docker <<'END'
#!/bin/sh
[ "$1" = stop ] && { touch /tmp/quarn-stopping; sleep 600; exit 1; }
exec /usr/bin/docker "$@"
END
chmod 755 /usr/local/bin/docker)SH");
    const std::string task = start(slow, "slow", plan(slow));
    // Cancelled once the stop runs (as a real stop that takes its time would), not between two
    // commands of the script, where the shell would only act on the signal after the stop.
    ASSERT_TRUE(test::wait_until([&] { return trimmed(host_run("test -e /tmp/quarn-stopping && echo yes || true")) == "yes"; },
                                 std::chrono::seconds(90)))
        << json(task_lines(*h, task)).dump();
    {
      // On a busy machine the task still ends within 10 s of the cancel, and only once the
      // restore has run (the stand-in stop outlasts any wait, so only the restore can bring the
      // name back).
      test::CpuLoad load;
      h->ok("task_cancel", {{"id", task}});
      EXPECT_EQ(h->task_exit(task, std::chrono::seconds(10)), -2) << json(task_lines(*h, task)).dump();
      EXPECT_EQ(host_id_of("slow"), slow) << host_run("docker ps -a --format '{{.Names}} {{.State}}'")
                                          << json(task_lines(*h, task)).dump();
      EXPECT_EQ(host_id_of("slow-quarn-old"), "");
    }
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Running}}' slow")), "true");
    // Both files have to go: the next case needs the engine's real stop, which this wrapper would
    // swallow.
    host_run("rm -f /usr/local/bin/docker /tmp/quarn-stopping");
  }
  {
    SCOPED_TRACE("a run cancelled while the engine stops the container: the restore waits for the stop's end");
    // The box's shell, the container's first process, ignores TERM: the engine's stop takes the
    // container's whole stop timeout, then kills. 30 s outlasts the cancel's grace time, after
    // which the restore itself is killed, while the engine goes on with its restart.
    for (const auto& [name, seconds] : {std::pair{"lazy", 8}, std::pair{"sluggish", 30}}) {
      SCOPED_TRACE(name);
      const std::string id = host_id_of(name);
      // Taken from the host's clock, like the --until value below, so a difference between the two
      // machines does not matter. It keeps earlier events out, and --until makes the events
      // command return at once instead of following.
      const std::string since = trimmed(host_run("date +%s"));
      const std::string task = start(id, name, plan(id));
      // Cancelled once the engine has sent the stop signal (its kill event): the stop is under
      // way in the engine, whatever becomes of the client.
      ASSERT_TRUE(test::wait_until([&] {
        return !trimmed(host_run("docker events --since " + since + " --until $(date +%s) --filter container=" + id +
                                 " --filter event=kill --format '{{.Action}}'")).empty();
      }, std::chrono::seconds(90))) << json(task_lines(*h, task)).dump();
      h->ok("task_cancel", {{"id", task}});
      EXPECT_EQ(h->task_exit(task, std::chrono::seconds(40)), -2) << json(task_lines(*h, task)).dump();
      // The stop has ended (it set the time the process finished), and the old container runs
      // again under its name.
      auto state = [&] { return trimmed(host_run(std::string("docker inspect -f '{{.State.FinishedAt}} {{.State.Running}}' ") + name)); };
      // FinishedAt is the year 1 until a container has ended for the first time, which these two
      // never did before. The order of the two waits matters: the container also counts as running
      // before the stop takes effect, so looking at Running alone would pass too early.
      EXPECT_TRUE(test::wait_until([&] { return !state().starts_with("0001-"); }, std::chrono::seconds(seconds + 20))) << state();
      EXPECT_TRUE(test::wait_until([&] { return state().ends_with(" true"); }, std::chrono::seconds(15)))
          << state() << json(task_lines(*h, task)).dump();
      EXPECT_EQ(host_id_of(name), id);
      EXPECT_EQ(host_id_of(std::string(name) + "-quarn-old"), "");
    }
  }
  {
    SCOPED_TRACE("recreated from the new image with the same settings");
    // Taken just before the run, since the container was stopped and started by the restores above
    // and the comparison is with its present state.
    const json before = recreate_fingerprint("rich");
    EXPECT_EQ(run(rich, "rich", rich_plan), Outcome("completed", "recreated"));
    const std::string fresh = host_id_of("rich");
    EXPECT_NE(fresh, rich);
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(recreate_fingerprint("rich"), before);
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.Image}}' rich")), trimmed(host_run("docker image inspect -f '{{.Id}}' " + b)));
    EXPECT_EQ(trimmed(host_run("docker exec rich cat /data/f")), "kept");
    // Looked up by id, not by name: the old container must be removed, not merely renamed.
    EXPECT_EQ(trimmed(host_run("docker ps -aq --filter id=" + rich)), "");
    EXPECT_EQ(host_id_of("rich-quarn-old"), "");
    EXPECT_EQ(run(fresh, "rich", plan(fresh)), Outcome("completed", "up-to-date"));
  }
  {
    SCOPED_TRACE("a stopped container is created again but not started");
    const std::string idle = host_id_of("idle");
    EXPECT_EQ(run(idle, "idle", plan(idle)), Outcome("completed", "recreated"));
    EXPECT_NE(host_id_of("idle"), idle);
    // The state "created" shows that the new container was never started; one that was started and
    // then stopped would read "exited".
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Status}}' idle")), "created");
  }
}


// Compose projects through the v1 stand-in, on the engine of the status test (quarn-nopw is in
// the docker group by now).
void compose_projects(std::unique_ptr<test::HostHarness>& h) {
  ASSERT_NE(host_run(testhost_script("docker_compose_setup.sh")).find("COMPOSE-READY"), std::string::npos);
  EXPECT_EQ(h->ok("docker_status", {{"id", "root"}})["engine"]["composeVersion"], "1.29.2");
  // The version picks the form of Compose that is used and has to match what the status reported.
  // Version 1 joins the parts of a container's name with underscores, hence shop_web_1 below.
  auto list = [&](const char* id = "root") { return h->ok("docker_compose_list", {{"id", id}, {"composeVersion", "1.29.2"}}); };
  EXPECT_EQ(list(), json::array());
  const std::string path = "/srv/shop/compose.yaml";
  // The texts build on each other. This one ends inside the web service with a line break, so a
  // line with four blanks added to it becomes another setting of that service: a valid one in the
  // second text, an unknown one in the third.
  const std::string first = std::string("services:\n  web:\n    image: ") + box + "\n";
  const std::string second = first + "    restart: unless-stopped\n";
  const std::string bogus = first + "    bogus: 1\n";
  EXPECT_EQ(h->error("docker_compose_validate", {{"id", "root"}, {"path", path}, {"text", bogus}}),
            "The Compose file 'compose.yaml' is invalid because: Unsupported config option for services.web: 'bogus'");
  EXPECT_EQ(h->ok("docker_compose_validate", {{"id", "root"}, {"path", path}, {"text", first}}), nullptr);
  auto save = [&](const char* id, const std::string& file, const std::string& project, const std::string& text) {
    return h->call("docker_compose_save", {{"id", id}, {"path", file}, {"project", project}, {"text", text}});
  };
  {
    SCOPED_TRACE("a full /tmp: the check stops, with nothing left there, and so does a save");
    // Longer than a page: the first is valid, the second too but only its first page; the first
    // page of either (a long comment line) is a valid file of its own.
    const std::string long_valid = first + "# " + std::string(6000, 'x') + "\n";
    // The comment line does not end the web service, so the last line is an unknown option and the
    // whole text is invalid. A page of 4096 bytes ends among the 6000 x's, and a copy cut there
    // would pass the check. The full folder therefore has to be noticed by itself.
    const std::string cut_valid = long_valid + "    bogus: 1\n";
    const std::string full = "The file was not checked: the server's temporary folder /tmp is full.";
    // One free page, then no free inode.
    const std::pair<const char*, const char*> fillings[] = {
        {"space", "dd if=/dev/zero of=/tmp/fill bs=4096 count=15 2>/dev/null"},
        {"inodes", "i=0; while touch /tmp/f$i 2>/dev/null; do i=$((i+1)); done"},
    };
    for (const auto& [what, fill] : fillings) {
      SCOPED_TRACE(what);
      // Mounted anew for each filling, so the second starts from an empty folder and the real /tmp
      // is only covered, not touched. The listing taken next is the reference for "nothing left
      // there".
      host_run(std::string("mount -t tmpfs -o size=64k,nr_inodes=16 quarn-full /tmp && ") + fill);
      const std::string before = host_run("ls -A /tmp");
      // Directly and through sudo, which gets its password on the same standard input.
      for (const char* id : {"root", "sudo"})
        EXPECT_EQ(h->error("docker_compose_validate", {{"id", id}, {"path", path}, {"text", cut_valid}}), full) << id;
      EXPECT_EQ(h->error("docker_compose_save", {{"id", "root"}, {"path", path}, {"project", "shop"}, {"text", long_valid}}), full);
      EXPECT_EQ(host_run("ls -A /tmp"), before);
      // The echo turns success into text that can be compared. The unmount has to succeed before
      // the next round and before the checks that look into the real /tmp.
      EXPECT_EQ(trimmed(host_run("umount /tmp && echo unmounted")), "unmounted");
    }
    EXPECT_EQ(trimmed(host_run("test -e /srv/shop || echo none")), "none");
  }
  {
    SCOPED_TRACE("a new project in a missing folder");
    auto reply = save("root", path, "shop", first);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(h->task_end(reply.value.get<std::string>()), "completed");
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Status}}' shop_web_1")), "running");
    // There was no earlier text to keep, so the first save makes no backup.
    EXPECT_EQ(trimmed(host_run("ls /var/backups/quarn/compose | wc -l")), "0");
    EXPECT_EQ(list(), json::parse(R"x([{"name":"shop","status":"running(1)","configFiles":["/srv/shop/compose.yaml"]}])x"));
    EXPECT_EQ(h->ok("docker_compose_read", {{"id", "root"}, {"path", path}}), first);
  }
  {
    SCOPED_TRACE("saving over the file backs the old text up; a rejected text changes nothing");
    auto reply = save("root", path, "shop", second);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(h->task_end(reply.value.get<std::string>()), "completed");
    // The pattern must match exactly one file for this to hold: two backups would be printed one
    // after the other and differ from the first text.
    EXPECT_EQ(host_run("cat /var/backups/quarn/compose/shop-*.yaml"), first);
    EXPECT_EQ(trimmed(host_run("stat -c %a /var/backups/quarn/compose")), "700");
    EXPECT_EQ(host_run("cat /srv/shop/compose.yaml"), second);
    EXPECT_FALSE(save("root", path, "shop", bogus).ok);
    EXPECT_EQ(host_run("cat /srv/shop/compose.yaml"), second);
    // The backup's file name begins with the project name, so a name with slashes would lead out
    // of the backup folder. The command below checks this in three lines: still one backup, no
    // file called owned in /tmp, and no /srv/evil.
    for (const char* bad : {"../../../tmp/owned", "Shop", "-x"})
      EXPECT_EQ(h->error("docker_compose_save", {{"id", "root"}, {"path", "/srv/evil/compose.yaml"}, {"project", bad}, {"text", first}}),
                "Project names use lowercase letters, digits, '-' and '_', and start with a letter or digit.");
    EXPECT_EQ(h->error("docker_compose_save", {{"id", "root"}, {"path", "srv/x.yaml"}, {"project", "x"}, {"text", first}}),
              "The compose file path must be absolute.");
    EXPECT_EQ(trimmed(host_run("ls /var/backups/quarn/compose | wc -l; ls /tmp | grep -c owned; test -e /srv/evil || echo none")),
              "1\n0\nnone");
  }
  {
    SCOPED_TRACE("a root-only file is read through sudo where sudo is allowed");
    // The file now belongs to root alone. nopw is in the docker group and reaches the engine
    // without sudo, yet the file still has to be read through sudo. For nosudo the plain error of
    // cat comes back.
    host_run("chmod 600 /srv/shop/compose.yaml");
    EXPECT_EQ(h->ok("docker_compose_read", {{"id", "nopw"}, {"path", path}}), second);
    EXPECT_EQ(h->error("docker_compose_read", {{"id", "nosudo"}, {"path", path}}),
              "cat: /srv/shop/compose.yaml: Permission denied");
  }
  {
    SCOPED_TRACE("a login that gives sudo its password on standard input saves the text whole");
    // Password and text share one input here. Comparing the whole file shows that sudo took
    // exactly its own line and that the password did not end up in the file. The accent in the
    // first line checks that UTF-8 passes unchanged. Mode and owner must stay as they were, with
    // no temporary file beside it.
    const std::string third = "# écrit par quarn-sudo\n" + second;
    auto reply = save("sudo", path, "shop", third);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(h->task_end(reply.value.get<std::string>()), "completed");
    EXPECT_EQ(host_run("cat /srv/shop/compose.yaml"), third);
    EXPECT_EQ(trimmed(host_run("stat -c '%a %U' /srv/shop/compose.yaml; ls -A /srv/shop")), "600 root\ncompose.yaml");
  }
  {
    SCOPED_TRACE("a failed backup copy stops the save before the write");
    host_run("usermod -aG docker quarn-nosudo && mkdir -p /home/quarn-nosudo/app && printf 'old\\n' >/home/quarn-nosudo/app/compose.yaml "
             "&& chown -R quarn-nosudo: /home/quarn-nosudo/app");
    // Group membership is fixed when a login starts. The session is dropped so that the next
    // command logs in again and gets the docker group just granted, which the useSudo check
    // confirms.
    runtime::block_on(ssh::session_manager_drop(*h->harness.services.app_state->sessions, "nosudo"));
    EXPECT_EQ(h->ok("docker_status", {{"id", "nosudo"}})["engine"]["useSudo"], false);
    // The login owns the Compose file and could overwrite it, but it cannot write to the backup
    // folder, whose mode is 700. The save must stop at the failed copy, so the old text is still
    // there.
    EXPECT_NE(save("nosudo", "/home/quarn-nosudo/app/compose.yaml", "mine", first).value.get<std::string>().find("Permission denied"),
              std::string::npos);
    EXPECT_EQ(host_run("cat /home/quarn-nosudo/app/compose.yaml"), "old\n");
  }
  {
    SCOPED_TRACE("the six verbs run as tasks");
    const json project = {{"name", "shop"}, {"configFiles", {path}}};
    // The order counts: start needs the containers that stop left behind, down removes them, and
    // up at the end makes them again, so the project runs for the cases that follow.
    for (const char* verb : {"stop", "start", "restart", "pull", "down", "up"}) {
      const std::string task = h->ok("docker_compose_action", {{"id", "root"}, {"project", project}, {"verb", verb}});
      EXPECT_EQ(h->task_end(task), "completed") << verb;
    }
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Status}}' shop_web_1")), "running");
    EXPECT_TRUE(h->error("docker_compose_action", {{"id", "root"}, {"project", project}, {"verb", "kill"}})
                    .starts_with("invalid args `verb` for command `docker_compose_action`: unknown variant `kill`"));
  }
  {
    SCOPED_TRACE("a Compose service is planned from its labels alone and updated through Compose");
    const std::string web = trimmed(host_run("docker inspect -f '{{.Id}}' shop_web_1"));
    // This wrapper writes down the arguments of each docker call before passing it on. The log
    // must hold a single inspect of the container, which proves that the plan came from the labels
    // without asking Compose or the registry.
    host_run(R"SH(cat >/usr/local/bin/docker <<'END'
#!/bin/sh
echo "$*" >>/tmp/docker-calls
exec /usr/bin/docker "$@"
END
chmod 755 /usr/local/bin/docker)SH");
    const json plan = h->ok("docker_update_plan", {{"id", "root"}, {"container", web}});
    EXPECT_EQ(trimmed(host_run("cat /tmp/docker-calls; rm -f /usr/local/bin/docker /tmp/docker-calls")), "inspect -- " + web);
    EXPECT_EQ(plan, json({{"kind", "compose"}, {"project", "shop"}, {"workingDir", "/srv/shop"},
                          {"configFiles", {path}}, {"service", "web"}}));
    const std::string task = h->ok("docker_update_run", {{"id", "root"}, {"container", web}, {"name", "shop_web_1"}, {"plan", plan}});
    EXPECT_EQ(h->task_end(task), "completed");
    EXPECT_EQ(result_word(task_lines(*h, task)), "compose");
    EXPECT_EQ(trimmed(host_run("docker inspect -f '{{.State.Status}}' shop_web_1")), "running");
  }
  {
    SCOPED_TRACE("a service label that holds an escaped result line is printed as it is");
    // The label holds a backslash and an n as two characters, not a line break. If the update
    // script printed it through something that interprets escapes, a line of its own starting with
    // QUARN_RESULT would appear, and result_word would report "compose" for a run that failed.
    host_run(std::string("docker create --name forged --label com.docker.compose.project=shop "
                         "--label com.docker.compose.project.config_files=/srv/shop/compose.yaml "
                         "--label com.docker.compose.project.working_dir=/srv/shop "
                         "--label 'com.docker.compose.service=web\\nQUARN_RESULT compose' ") +
             box + " >/dev/null");
    const json plan = h->ok("docker_update_plan", {{"id", "root"}, {"container", host_id_of("forged")}});
    ASSERT_EQ(plan["service"], "web\\nQUARN_RESULT compose") << plan.dump();
    const std::string task = h->ok("docker_update_run", {{"id", "root"}, {"container", host_id_of("forged")}, {"name", "forged"}, {"plan", plan}});
    EXPECT_EQ(h->task_end(task), "failed");
    const auto lines = task_lines(*h, task);
    EXPECT_NE(std::ranges::find(lines, "==> Pulling the image for web\\nQUARN_RESULT compose"), lines.end()) << json(lines).dump();
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("QUARN_RESULT")) << json(lines).dump();
    host_run("docker rm forged >/dev/null");
  }
}

// The fixture gives each test a reset host and four logins that differ in what sudo lets them do.
// The longer free functions above receive its harness and build on the containers, volumes and
// group membership left by the test that calls them, so they do not work in another order.
class DockerHost : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_testhost(true);
    // Of the four logins only "sudo" gets a saved sudo password. "nopw" needs none, and "nosudo"
    // has to be refused.
    auto store = std::make_shared<secrets::MemoryStore>();
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "sudo",
                                         test::require_env("QUARN_TESTHOST_PASSWORD")));
    h = std::make_unique<test::HostHarness>(std::vector<store::Server>{
        login("root", "root"), login("nopw", test::require_env("QUARN_TESTHOST_NOPASSWD_USER")),
        login("sudo", "quarn-sudo"), login("nosudo", test::require_env("QUARN_TESTHOST_NOSUDO_USER"))});
    // Replaced before the first command connects, so that all sessions of the test look up
    // passwords in the store filled above.
    h->harness.services.app_state->sessions = std::make_shared<ssh::SessionManager>(store, 20);
  }
  // GoogleTest calls this even after a failed ASSERT, so the next test does not inherit Docker,
  // Podman or a changed login.
  void TearDown() override { test::reset_testhost(); }

  void install_docker() {
    ASSERT_NE(host_run(testhost_script("docker_host_setup.sh")).find("DOCKER-READY"), std::string::npos);
  }
  json containers(const std::string& id = "root") { return h->ok("docker_containers", {{"id", id}}); }
  // An empty result means that there is no such container, which the removal check uses. The list
  // is held in a local because the found entry points into it.
  std::string state_of(const std::string& name) {
    const json list = containers();
    const json* c = find_named(list, name);
    return c ? (*c)["state"].get<std::string>() : "";
  }

  std::unique_ptr<test::HostHarness> h;
};

// The first status has to be asked before Docker is installed. The group step leaves nopw in the
// docker group and the service step leaves the engine running; compose_projects, called last,
// relies on both.
TEST_F(DockerHost, StatusVerdictsGroupAndService) {
  json bare = h->ok("docker_status", {{"id", "root"}});
  EXPECT_EQ(bare["engine"]["installed"], false);
  EXPECT_EQ(bare["engine"]["isPodman"], false);
  EXPECT_EQ(bare["canRoot"], true);
  EXPECT_EQ(bare["engine"]["initSystem"], "systemd");
  EXPECT_EQ(bare["engine"]["packageManager"], "apt-get");
  install_docker();

  json root = h->ok("docker_status", {{"id", "root"}});
  EXPECT_EQ(root["engine"]["installed"], true);
  EXPECT_EQ(root["engine"]["isRoot"], true);
  EXPECT_EQ(root["engine"]["useSudo"], false);
  EXPECT_EQ(root["engine"]["active"], true);
  EXPECT_TRUE(root["engine"]["serverVersion"].get<std::string>().starts_with("20.10"))
      << root.dump();
  // One of these logins has sudo without a password, the other gives the saved one. Neither can
  // reach the engine directly, and both must end with the same verdict.
  for (const char* id : {"nopw", "sudo"}) {
    json s = h->ok("docker_status", {{"id", id}});
    EXPECT_EQ(s["canRoot"], true) << id;
    EXPECT_EQ(s["engine"]["direct"], false) << id;
    EXPECT_EQ(s["engine"]["useSudo"], true) << id;
    // The version probe ran through sudo.
    EXPECT_EQ(s["engine"]["serverVersion"], root["engine"]["serverVersion"]) << id;
  }
  // useSudo says that Docker would need sudo here, not that sudo works; canRoot answers that. The
  // version stays unknown because its probe needed sudo as well.
  json nosudo = h->ok("docker_status", {{"id", "nosudo"}});
  EXPECT_EQ(nosudo["canRoot"], false);
  EXPECT_EQ(nosudo["engine"]["useSudo"], true);
  EXPECT_EQ(nosudo["engine"]["serverVersion"], "");

  {
    SCOPED_TRACE("a login without sudo is refused and nothing runs");
    host_run("docker create --name keep " + std::string(box));
    EXPECT_EQ(h->error("docker_containers", {{"id", "nosudo"}}), sudo_sentence);
    EXPECT_EQ(h->error("docker_container_remove",
                       {{"id", "nosudo"}, {"container", "keep"}, {"force", true}, {"volumes", false}}),
              sudo_sentence);
    // Asked of the engine itself: the forced removal was refused before it reached Docker.
    EXPECT_EQ(trimmed(host_run("docker ps -a --filter name=keep --format '{{.Names}}'")), "keep");
    // The shell line is still offered, through sudo.
    EXPECT_TRUE(h->ok("docker_shell_command", {{"id", "nosudo"}, {"container", "keep"}, {"podman", false}})
                    .get<std::string>()
                    .starts_with("sudo docker exec -it -- 'keep' sh -c "));
  }
  {
    SCOPED_TRACE("docker group");
    json reply = h->ok("docker_add_to_group", {{"id", "nopw"}});
    EXPECT_TRUE(reply.get<std::string>().starts_with(
        test::require_env("QUARN_TESTHOST_NOPASSWD_USER") + " was added to the docker group."));
    // The account is in the group now, but the open session still has the groups of its login, so
    // sudo remains in use. Dropping the session forces a new login, and from then on Docker
    // answers directly.
    json later = h->ok("docker_status", {{"id", "nopw"}});
    EXPECT_EQ(later["engine"]["userInDockerGroup"], true);
    EXPECT_EQ(later["engine"]["sessionInDockerGroup"], false);
    EXPECT_EQ(later["engine"]["useSudo"], true);
    runtime::block_on(ssh::session_manager_drop(*h->harness.services.app_state->sessions, "nopw"));
    json fresh = h->ok("docker_status", {{"id", "nopw"}});
    EXPECT_EQ(fresh["engine"]["direct"], true);
    EXPECT_EQ(fresh["engine"]["useSudo"], false);
    // Now without sudo: the listing works directly.
    EXPECT_TRUE(containers("nopw").is_array());
  }
  {
    SCOPED_TRACE("service");
    auto service = [&](const char* action) {
      return h->ok("docker_service", {{"id", "root"}, {"init", "systemd"}, {"action", action}});
    };
    // Asks systemd itself instead of trusting the command's sentence. systemctl exits with an
    // error for "inactive" and "disabled"; the "|| true" covers that, as the printed word is what
    // counts.
    auto is = [&](const char* what) {
      return trimmed(host_run(std::string("systemctl ") + what + " docker 2>/dev/null || true"));
    };
    EXPECT_EQ(service("stop"), "Docker service stopped.");
    EXPECT_EQ(is("is-active"), "inactive");
    EXPECT_EQ(h->ok("docker_status", {{"id", "root"}})["engine"]["active"], false);
    EXPECT_EQ(service("start"), "Docker service started.");
    EXPECT_EQ(is("is-active"), "active");
    EXPECT_EQ(service("disable"), "Docker will no longer start on boot.");
    EXPECT_EQ(is("is-enabled"), "disabled");
    EXPECT_EQ(service("enable"), "Docker will start on boot.");
    EXPECT_EQ(is("is-enabled"), "enabled");
    EXPECT_EQ(service("restart"), "Docker service restarted.");
    EXPECT_EQ(is("is-active"), "active");
    EXPECT_EQ(h->error("docker_service", {{"id", "nosudo"}, {"init", "systemd"}, {"action", "start"}}),
              sudo_sentence);
    EXPECT_TRUE(h->error("docker_service", {{"id", "root"}, {"init", "systemd"}, {"action", "reload"}})
                    .starts_with("invalid args `action` for command `docker_service`: unknown variant"));
  }
  {
    SCOPED_TRACE("engine update check");
    json none = h->ok("docker_engine_update", {{"id", "root"},
                                              {"packageManager", "apt-get"},
                                              {"serverVersion", root["engine"]["serverVersion"]},
                                              {"refreshIndex", true}});
    EXPECT_TRUE(none.is_null()) << none.dump();
    // The same package manager twice, differing in refreshIndex: without a refresh an unsupported
    // one quietly gives null, while an explicit request to refresh gets the sentence.
    EXPECT_TRUE(h->ok("docker_engine_update", {{"id", "root"}, {"packageManager", "apk"},
                                               {"serverVersion", ""}, {"refreshIndex", false}})
                    .is_null());
    EXPECT_EQ(h->error("docker_engine_update", {{"id", "root"}, {"packageManager", "apk"},
                                                {"serverVersion", ""}, {"refreshIndex", true}}),
              "Update checks are available on apt, dnf and yum based systems.");
    // The package manager names a program run as root: anything else is refused first.
    EXPECT_EQ(h->error("docker_engine_upgrade",
                       {{"id", "root"},
                        {"packageManager", "touch /tmp/quarn-owned;"},
                        {"update", {{"package", "docker-ce"}, {"installed", "1"}, {"candidate", "2"}}}}),
              "Update checks are available on apt, dnf and yum based systems.");
    EXPECT_EQ(trimmed(host_run("test -e /tmp/quarn-owned && echo yes || echo no")), "no");
  }
  compose_projects(h);
}

// One story from start to end: "web" and "ticker" are run, inspected and acted on, ticker is
// renamed to "clock", and web is removed. What remains, the stopped clock and the volumes data and
// keepme, is what the image and volume checks start from.
TEST_F(DockerHost, ContainersRunInspectLogsActionsAndRemoval) {
  install_docker();
  EXPECT_EQ(containers(), json::array());
  {
    SCOPED_TRACE("run: pulled first, then started directly");
    // The engine does not have the image yet, so the answer is a task that pulls before it starts.
    // The second run finds the image and reports "started" with no task. The port gives no
    // protocol and must come out as TCP, which the listing shows as 8080->80/tcp.
    json first = h->ok("docker_run",
                       {{"id", "root"},
                        {"spec",
                         {{"image", std::string(" ") + box + " "},
                          {"name", "web"},
                          {"restart", "on-failure"},
                          {"ports", {{{"host", "8080"}, {"container", "80"}, {"proto", ""}}}},
                          {"env", {{{"key", "GREETING"}, {"value", "x y"}}}},
                          {"volumes",
                           {{{"source", "data"}, {"target", "/data"}},
                            {{"source", "/tmp"}, {"target", "/host"}, {"readOnly", true}}}},
                          {"command", "httpd -f -p 80"}}}});
    ASSERT_EQ(first["kind"], "task") << first.dump();
    EXPECT_EQ(h->task_end(first["taskId"]), "completed");
    json second = h->ok("docker_run", {{"id", "root"}, {"spec", {{"image", box}, {"name", "ticker"}}}});
    EXPECT_EQ(second, json({{"kind", "started"}}));
  }
  {
    SCOPED_TRACE("each check refuses before anything runs");
    // Each spec is wrong in one place and is paired with its exact message. In the ports, env and
    // volumes entries the outermost braces make an array and the next pair its single object;
    // dropping a pair would send a different shape and test something else.
    const std::pair<json, const char*> refusals[] = {
        {{{"image", " "}}, "Enter an image, for example nginx:alpine."},
        {{{"image", "a b"}}, "The image name is not valid."},
        {{{"image", box}, {"name", "-x"}}, "Container names may only contain letters, digits, '_', '.' and '-'."},
        {{{"image", box}, {"restart", "sometimes"}}, "Choose a restart policy."},
        {{{"image", box}, {"ports", {{{"container", "http"}}}}}, "Container port \"http\" is not a port number."},
        {{{"image", box}, {"ports", {{{"container", "80"}, {"proto", "sctp"}}}}}, "Choose TCP or UDP."},
        {{{"image", box}, {"ports", {{{"host", "host:80"}, {"container", "80"}}}}},
         "Host address \"host\" is not valid. Use 8080 or 127.0.0.1:8080."},
        {{{"image", box}, {"ports", {{{"host", "1.2.3.4:0"}, {"container", "80"}}}}},
         "Host port \"1.2.3.4:0\" is not a port number."},
        {{{"image", box}, {"env", {{{"key", "A B"}, {"value", "1"}}}}}, "Environment variable name \"A B\" is not valid."},
        {{{"image", box}, {"volumes", {{{"source", "/srv"}, {"target", "rel"}}}}},
         "Volume target \"rel\" must be an absolute path in the container."},
        {{{"image", box}, {"volumes", {{{"source", ""}, {"target", "/d"}}}}}, "Enter a host path or a volume name for /d."},
        {{{"image", box}, {"volumes", {{{"source", "x y"}, {"target", "/d"}}}}},
         "Volume source \"x y\" must be an absolute host path or a volume name."},
        {{{"image", box}, {"volumes", {{{"source", "/a:b"}, {"target", "/d"}}}}}, "Volume source \"/a:b\" may not contain ':'."},
        {{{"image", box}, {"command", "sh -c 'x"}}, "The command has an unclosed quote."},
    };
    for (const auto& [spec, sentence] : refusals)
      EXPECT_EQ(h->error("docker_run", {{"id", "root"}, {"spec", spec}}), sentence) << spec.dump();
    // Still just web and ticker: no refused spec left a container behind.
    EXPECT_EQ(containers().size(), 2u);
  }
  json list = containers();
  const json* web = find_named(list, "web");
  ASSERT_TRUE(web);
  EXPECT_EQ((*web)["state"], "running");
  EXPECT_EQ((*web)["ports"], "8080->80/tcp");
  EXPECT_EQ((*web)["composeProject"], nullptr);
  // Copied, since it is needed long after this listing. The id has its full 64 characters; the
  // stats further down use a shortened one.
  const std::string web_id = (*web)["id"];
  EXPECT_EQ(web_id.size(), 64u);
  {
    SCOPED_TRACE("inspect");
    json a = h->ok("docker_inspect", {{"id", "root"}, {"container", web_id}});
    // Keys are sorted, so the text repeats while the container is unchanged. (Docker itself lists
    // the mounts of a container with several in varying order, so one without mounts is used.)
    EXPECT_EQ(h->ok("docker_inspect", {{"id", "root"}, {"container", "ticker"}})["raw"],
              h->ok("docker_inspect", {{"id", "root"}, {"container", "ticker"}})["raw"]);
    const json& d = a["detail"];
    EXPECT_EQ(d["image"], box);
    EXPECT_TRUE(d["imageId"].get<std::string>().starts_with("sha256:"));
    EXPECT_EQ(d["command"], "httpd -f -p 80");
    EXPECT_EQ(d["restartPolicy"], "on-failure");
    EXPECT_EQ(d["state"], "running");
    EXPECT_EQ(d["exitCode"], "0");
    EXPECT_FALSE(d["created"].get<std::string>().empty());
    EXPECT_FALSE(d["startedAt"].get<std::string>().empty());
    EXPECT_NE(std::ranges::find(d["env"], json("GREETING=x y")), d["env"].end());
    ASSERT_EQ(d["mounts"].size(), 2u);
    // Both mounts are told apart by kind and not by position, because Docker does not keep their
    // order.
    for (const auto& m : d["mounts"]) {
      if (m["kind"] == "volume") {
        EXPECT_EQ(m["source"], "data");
        EXPECT_EQ(m["readOnly"], false);
      } else {
        EXPECT_EQ(m["source"], "/tmp");
        EXPECT_EQ(m["destination"], "/host");
        EXPECT_EQ(m["readOnly"], true);
      }
    }
    ASSERT_EQ(d["ports"].size(), 1u);
    EXPECT_EQ(d["ports"][0][0], "80/tcp");
    // Only the start is compared: the same port may also be bound on IPv6, and that address would
    // follow in the same text.
    EXPECT_TRUE(d["ports"][0][1].get<std::string>().starts_with("0.0.0.0:8080")) << d["ports"];
    EXPECT_EQ(d["networks"][0][0], "bridge");
    EXPECT_TRUE(d["labels"].is_object());
    EXPECT_TRUE(h->error("docker_inspect", {{"id", "root"}, {"container", "nothing-here"}})
                    .find("No such") != std::string::npos);
  }
  {
    SCOPED_TRACE("logs, read and followed");
    ASSERT_TRUE(test::wait_until([&] {
      return h->ok("docker_logs", {{"id", "root"}, {"container", "ticker"}, {"tail", 5}, {"timestamps", false}})
                 .get<std::string>()
                 .starts_with("tick\n");
    }));
    std::string stamped =
        h->ok("docker_logs", {{"id", "root"}, {"container", "ticker"}, {"tail", 1}, {"timestamps", true}});
    // With timestamps a line starts with its date, so the check looks for the century and for the
    // text at the end.
    EXPECT_TRUE(stamped.starts_with("20") && stamped.ends_with(" tick\n")) << stamped;
    // An unknown container: the engine's error is the log itself.
    std::string unknown =
        h->ok("docker_logs", {{"id", "root"}, {"container", "nothing-here"}, {"tail", 5}, {"timestamps", false}});
    EXPECT_NE(unknown.find("No such container"), std::string::npos) << unknown;
    // Names the channel that the stream's messages are collected under; the waits below read them
    // back with the same number.
    const std::uint64_t channel = 71;
    json stream = h->ok("docker_logs_follow", {{"id", "root"},
                                               {"container", "ticker"},
                                               {"timestamps", false},
                                               {"onEvent", {{"$channel", channel}}}});
    EXPECT_TRUE(test::wait_until([&] {
      for (const auto& m : h->messages(channel))
        if (m["event"] == "lines" && !m["data"].empty() && m["data"][0] == "tick") return true;
      return false;
    })) << json(h->messages(channel));
    // The stop takes effect later, so the test waits for the exit message to be the last one on
    // the channel, then for the process on the host to be gone. The [0] in the pgrep pattern
    // matches a plain 0, while the shell that carries the pattern holds the brackets and so does
    // not find itself.
    h->ok("stream_stop", {{"id", stream}});
    EXPECT_TRUE(test::wait_until([&] {
      auto all = h->messages(channel);
      return !all.empty() && all.back()["event"] == "exit";
    }));
    EXPECT_TRUE(test::wait_until(
        [&] { return trimmed(host_run("pgrep -f 'docker logs --tail [0] -f' || true")).empty(); },
        std::chrono::seconds(10)));
  }
  {
    SCOPED_TRACE("actions");
    // The sequence ends with kill on purpose: the rename works on a stopped container, and the
    // stats after it must list web alone.
    auto act = [&](const char* action) {
      return h->ok("docker_container_action", {{"id", "root"}, {"container", "ticker"}, {"action", action}});
    };
    EXPECT_EQ(act("pause"), "paused");
    EXPECT_EQ(state_of("ticker"), "paused");
    EXPECT_EQ(act("unpause"), "resumed");
    EXPECT_EQ(act("stop"), "stopped");
    EXPECT_EQ(state_of("ticker"), "exited");
    EXPECT_EQ(act("start"), "started");
    EXPECT_EQ(act("restart"), "restarted");
    EXPECT_EQ(state_of("ticker"), "running");
    EXPECT_EQ(act("kill"), "killed");
    EXPECT_EQ(state_of("ticker"), "exited");
  }
  {
    SCOPED_TRACE("rename");
    EXPECT_EQ(h->ok("docker_container_rename", {{"id", "root"}, {"container", "ticker"}, {"name", " clock "}}),
              nullptr);
    EXPECT_EQ(state_of("clock"), "exited");
    EXPECT_EQ(h->error("docker_container_rename", {{"id", "root"}, {"container", "clock"}, {"name", ".x"}}),
              "Names may only contain letters, digits, '_', '.' and '-', and must start with a letter or digit.");
  }
  {
    SCOPED_TRACE("stats");
    json stats = h->ok("docker_stats", {{"id", "root"}});
    ASSERT_EQ(stats.size(), 1u) << stats.dump();
    // Stats are keyed by the short id, so the key has to be the beginning of the full id from the
    // listing.
    EXPECT_TRUE(web_id.starts_with(stats.begin().key()));
    EXPECT_TRUE(stats.begin().value().contains("cpuValue"));
  }
  {
    SCOPED_TRACE("removal");
    EXPECT_FALSE(h->error("docker_container_remove",
                          {{"id", "root"}, {"container", "web"}, {"force", false}, {"volumes", false}})
                     .empty());
    EXPECT_EQ(state_of("web"), "running");
    EXPECT_EQ(h->ok("docker_container_remove", {{"id", "root"}, {"container", "web"}, {"force", true}, {"volumes", false}}),
              nullptr);
    EXPECT_EQ(state_of("web"), "");
    host_run(std::string("docker create --name vols -v /anon -v keepme:/named ") + box);
    // The generated name of the anonymous volume can be read only while the container exists.
    // After the removal with volumes, that one must be gone, while keepme, which was given a name,
    // and data stay.
    const std::string anon = trimmed(host_run(
        "docker inspect -f '{{range .Mounts}}{{if eq .Destination \"/anon\"}}{{.Name}}{{end}}{{end}}' vols"));
    ASSERT_EQ(anon.size(), 64u) << anon;
    EXPECT_EQ(h->ok("docker_container_remove", {{"id", "root"}, {"container", "vols"}, {"force", false}, {"volumes", true}}),
              nullptr);
    const std::string volumes = host_run("docker volume ls -q");
    EXPECT_EQ(volumes.find(anon), std::string::npos) << volumes;
    EXPECT_NE(volumes.find("keepme"), std::string::npos) << volumes;
    EXPECT_NE(volumes.find("data"), std::string::npos) << volumes;
  }
  images_networks_volumes_and_clean_up(h);
  // Comes last because the clean-up prunes stopped containers, and this function creates one of
  // its own, idle, that has to survive until its turn.
  container_updates(h);
}

TEST_F(DockerHost, PodmanStandsInForDocker) {
  ASSERT_NE(host_run(podman_setup).find("PODMAN-READY"), std::string::npos);
  // A login with sudo manages the root instance, even though its rootless one answers directly.
  json status = h->ok("docker_status", {{"id", "nopw"}});
  EXPECT_EQ(status["engine"]["installed"], true);
  EXPECT_EQ(status["engine"]["isPodman"], true);
  EXPECT_EQ(status["engine"]["direct"], true);
  EXPECT_EQ(status["engine"]["useSudo"], true);
  EXPECT_TRUE(status["engine"]["serverVersion"].get<std::string>().starts_with("4.3"));
  // Podman has no daemon: the same program is client and engine, so both versions have to agree.
  EXPECT_EQ(status["engine"]["serverVersion"], status["engine"]["clientVersion"]);
  // Podman 4.3 prints the listing as one JSON array.
  json list = containers("nopw");
  const json* ticker = find_named(list, "pod-ticker");
  ASSERT_TRUE(ticker) << list.dump();
  EXPECT_EQ((*ticker)["state"], "running");
  const json* done = find_named(list, "pod-done");
  ASSERT_TRUE(done) << list.dump();
  EXPECT_EQ((*done)["state"], "exited");
  // The container was set up to end with "exit 3", and the code has to survive into the status
  // text.
  EXPECT_TRUE((*done)["status"].get<std::string>().starts_with("Exited (3)")) << (*done)["status"];
  // Podman prints a stats record of its own, keyed by the short id: the same figures.
  json stats = h->ok("docker_stats", {{"id", "nopw"}});
  const std::string short_id = (*ticker)["id"].get<std::string>().substr(0, 12);
  ASSERT_TRUE(stats.contains(short_id)) << stats.dump();
  EXPECT_TRUE(stats[short_id]["cpu"].get<std::string>().ends_with("%")) << stats.dump();
  EXPECT_NE(stats[short_id]["memUsage"], "") << stats.dump();
  EXPECT_NE(stats[short_id]["pids"], "") << stats.dump();
  EXPECT_EQ(h->ok("docker_container_action", {{"id", "nopw"}, {"container", "pod-ticker"}, {"action", "stop"}}),
            "stopped");
  // Checked with podman on the host, where the set-up created the container: the command reached
  // that instance and not the login's own rootless one.
  EXPECT_EQ(trimmed(host_run("podman inspect -f '{{.State.Status}}' pod-ticker")), "exited");
  EXPECT_TRUE(h->ok("docker_shell_command", {{"id", "nopw"}, {"container", "pod-ticker"}, {"podman", true}})
                  .get<std::string>()
                  .starts_with("sudo podman exec -it -- 'pod-ticker' "));
  EXPECT_EQ(h->error("docker_compose_list", {{"id", "nopw"}, {"composeVersion", ""}}),
            "The Docker Compose plugin is not installed on this server (package docker-compose-plugin).");
  // Podman's own image and network records read as Docker's.
  json images = h->ok("docker_images", {{"id", "nopw"}});
  ASSERT_EQ(images.size(), 1u) << images.dump();
  EXPECT_EQ(images[0]["reference"], "localhost/quarn/box:latest");
  EXPECT_EQ(images[0]["inUse"], true);
  json networks = h->ok("docker_networks", {{"id", "nopw"}});
  ASSERT_EQ(networks.size(), 1u) << networks.dump();
  EXPECT_EQ(networks[0]["name"], "podman");
  EXPECT_EQ(networks[0]["isBuiltin"], true);
  EXPECT_EQ(h->ok("docker_volume_create", {{"id", "nopw"}, {"name", "pdata"}}), nullptr);
  EXPECT_EQ(h->ok("docker_volumes", {{"id", "nopw"}})[0]["name"], "pdata");
  EXPECT_EQ(h->ok("docker_prune_volumes", {{"id", "nopw"}}), "0 B");
}

TEST_F(DockerHost, InstallFromTheRepositoryAndUpdate) {
  // Publishes version 99.0.0 and waits until the server answers. The script unpacks Debian's
  // docker.io package but does not install it, so the status further down still has to say that
  // Docker is missing. The address set next points the install at this repository until the end of
  // the test.
  ASSERT_NE(host_run(repository_setup).find("REPO-READY"), std::string::npos);
  ::setenv("QUARN_DOCKER_REPO_URL", "http://127.0.0.1:8000", 1);
  // apt's words are translated for this login; the check reads them under the C locale.
  host_run("sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && locale-gen >/dev/null 2>&1 && "
           "echo LANG=de_DE.UTF-8 >/etc/default/locale");
  EXPECT_EQ(h->ok("docker_status", {{"id", "nopw"}})["engine"]["installed"], false);
  EXPECT_EQ(h->error("docker_install", {{"id", "nosudo"}}), sudo_sentence);
  json task = h->ok("docker_install", {{"id", "nopw"}});
  const std::string install_end = h->task_end(task.get<std::string>());
  EXPECT_EQ(install_end, "completed");
  json status = h->ok("docker_status", {{"id", "root"}});
  EXPECT_EQ(status["engine"]["installed"], true);
  EXPECT_EQ(status["engine"]["active"], true);
  EXPECT_EQ(status["engine"]["enabled"], true);
  EXPECT_EQ(trimmed(host_run("dpkg-query -W -f '${Version}' docker-ce")), "5:99.0.0-1~debian.12~bookworm");
  EXPECT_NE(host_run("cat /etc/apt/sources.list.d/docker.list").find("http://127.0.0.1:8000/linux/debian bookworm stable"),
            std::string::npos);

  // The index lists every version in the pool, so 99.0.0 stays available beside the new one.
  // Nothing is upgraded by this; the host does not know of the new version until its package index
  // is refreshed.
  host_run("quarn-publish 5:99.0.1-1~debian.12~bookworm");
  auto check = [&](const char* id, bool refresh) {
    return h->ok("docker_engine_update", {{"id", id},
                                          {"packageManager", "apt-get"},
                                          {"serverVersion", status["engine"]["serverVersion"]},
                                          {"refreshIndex", refresh}});
  };
  const json expected = {{"package", "docker-ce"},
                         {"installed", "5:99.0.0-1~debian.12~bookworm"},
                         {"candidate", "5:99.0.1-1~debian.12~bookworm"}};
  // The refresh is needed here, as the index on the host is older than the new version. The check
  // without a refresh further down must then find the same update in the index that this call
  // fetched.
  EXPECT_EQ(check("nopw", true), expected);
  // Shows that apt really answers this login in German. Without it, the check above could pass
  // simply because nothing was translated.
  EXPECT_NE(host_run("LANG=de_DE.UTF-8 apt-cache policy docker-ce", "quarn-nopw").find("Installationskandidat"),
            std::string::npos);
  EXPECT_EQ(check("nopw", false), expected);
  // The upgrade receives the same object that the check returned, so the versions shown are the
  // ones acted on. Afterwards the check must have nothing more to offer.
  json upgrade = h->ok("docker_engine_upgrade", {{"id", "root"}, {"packageManager", "apt-get"}, {"update", expected}});
  EXPECT_EQ(h->task_end(upgrade.get<std::string>()), "completed");
  EXPECT_EQ(trimmed(host_run("dpkg-query -W -f '${Version}' docker-ce")), "5:99.0.1-1~debian.12~bookworm");
  EXPECT_TRUE(check("root", false).is_null());
  ::unsetenv("QUARN_DOCKER_REPO_URL");
}

}  // namespace
}  // namespace quarn::docker_host
