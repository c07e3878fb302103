// The engine's install, group, service and update scripts and the update readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/modules/docker/engine.hpp"
#include "core/modules/docker/engine_admin.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::docker {
namespace {

// dnf/yum, OpenRC and Alpine have no test host: their scripts are at least read by sh.
void expect_parses_as_shell(const std::string& script) {
  // The name comes from the script's hash, so different scripts get separate files and checking
  // the same script again overwrites its old file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("quarn-docker-sh-" + std::to_string(std::hash<std::string>{}(script)) + ".sh");
  {
    // The inner block closes the stream before sh opens the file. Without it the text could still
    // sit in the buffer, and sh would check an empty or cut-off script.
    std::ofstream out(path);
    out << script;
  }
  // With -n, sh parses the script without running it, so no package is installed and no service is
  // stopped on the test machine.
  const std::string command = "sh -n '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  std::filesystem::remove(path);
}

TEST(DockerEngineAdmin, ScriptsAreShell) {
  expect_parses_as_shell(std::string(engine_prelude()) + std::string(engine_probe_script()));
  expect_parses_as_shell(std::string(engine_prelude()) + std::string(version_probe_script()));
  // The quote in the URL exercises the quoting: pasted in raw, it would open a string that never
  // closes, and sh -n would fail.
  const std::string install = install_script("https://repo.example/x'y");
  expect_parses_as_shell(install);
  EXPECT_TRUE(install.ends_with("docker --version\n"));
  // Inside single quotes a quote is written by closing the string, adding an escaped quote and
  // reopening it, so x'y becomes 'x'\''y'. The rest of the address is in double quotes, so $distro
  // still expands while nothing in the URL does.
  EXPECT_NE(install.find("curl -fsSL 'https://repo.example/x'\\''y'\"/linux/$distro/gpg\" -o "
                         "/etc/apt/keyrings/docker.asc"),
            std::string::npos);
  expect_parses_as_shell(add_to_group_script("o'brien x"));
  // Five actions by three init systems give fifteen commands. "none" is what parse_docker_status
  // reports when the probe names no init system.
  for (auto action : {EngineServiceAction::start, EngineServiceAction::stop,
                      EngineServiceAction::restart, EngineServiceAction::enable,
                      EngineServiceAction::disable})
    for (const char* init : {"systemd", "openrc", "none"})
      expect_parses_as_shell(service_command(init, action));
  expect_parses_as_shell(upgrade_script("apt-get", {"docker-ce", "1", "2"}));
  expect_parses_as_shell(upgrade_script("dnf", {"docker-ce", "1", "2"}));
  expect_parses_as_shell(dnf_check_command("yum"));
}

TEST(DockerEngineAdmin, RepositorySetting) {
  ::unsetenv("QUARN_DOCKER_REPO_URL");
  // The environment belongs to the whole process, so the variable is cleared before the default is
  // read and again at the end, or later tests would see the local address.
  EXPECT_EQ(docker_repository_url(), "https://download.docker.com");
  ::setenv("QUARN_DOCKER_REPO_URL", "http://127.0.0.1:8000/", 1);
  // The trailing slash is dropped because the install script appends paths such as
  // /linux/$distro/gpg that bring their own.
  EXPECT_EQ(docker_repository_url(), "http://127.0.0.1:8000");
  ::unsetenv("QUARN_DOCKER_REPO_URL");
}

TEST(DockerEngineAdmin, GroupAndServiceTexts) {
  // The group is created only if getent does not find it. The -a of usermod keeps the user's other
  // groups, addgroup serves systems without usermod, and -- stops a name that begins with a dash
  // from being read as an option.
  EXPECT_EQ(add_to_group_script("o'brien"),
            "getent group docker >/dev/null 2>&1 || groupadd docker 2>/dev/null || addgroup docker\n"
            "if command -v usermod >/dev/null 2>&1; then usermod -aG docker -- 'o'\\''brien'; else "
            "addgroup -- 'o'\\''brien' docker; fi");
  EXPECT_TRUE(added_to_group_reply("ann").starts_with("ann was added to the docker group. "));
  // An init system of "none" falls back to systemctl. The socket is stopped first, since a client
  // connecting to it would start the service again, and the semicolon lets the service stop even
  // where there is no socket unit.
  EXPECT_EQ(service_command("none", EngineServiceAction::stop),
            "systemctl stop docker.socket 2>/dev/null; systemctl stop docker.service");
  EXPECT_EQ(service_command("openrc", EngineServiceAction::disable), "rc-update del docker default");
  EXPECT_EQ(service_reply(EngineServiceAction::disable), "Docker will no longer start on boot.");
  auto bad = engine_service_action_from_json(json::Document("reload"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `reload`, expected one of `start`, `stop`, `restart`, `enable`, `disable`");
}

TEST(DockerEngineAdmin, AptPolicy) {
  // Docker's own package absent, Debian's installed and current.
  EXPECT_FALSE(read_apt_policy(test::read_fixture("docker/apt_policy_docker_io.txt")));
  // Read under a German locale the words are translated, which is why the command sets LC_ALL=C.
  EXPECT_FALSE(read_apt_policy(test::read_fixture("docker/apt_policy_docker_io_de.txt")));
  // Docker's own package with a newer candidate (the test host's stand-in repository).
  auto update = read_apt_policy(test::read_fixture("docker/apt_policy_docker_ce_update.txt"));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->package, "docker-ce");
  EXPECT_EQ(update->installed, "5:99.0.0-1~debian.12~bookworm");
  EXPECT_EQ(update->candidate, "5:99.0.1-1~debian.12~bookworm");
  EXPECT_EQ(apt_policy_command, "LC_ALL=C apt-cache policy docker-ce docker.io 2>/dev/null");
  // An empty update means there is nothing to offer; otherwise the texts are package, installed
  // version and candidate, in that order.
  struct Case {
    const char* output;
    std::optional<std::array<const char*, 3>> update;
  };
  // In turn: docker-ce is not installed, so docker.io is used; both have updates and docker-ce
  // wins, despite its CRLF line ends; both are current; docker-ce lacks a candidate and must not
  // borrow 2.0 from the docker.io section; the candidate is (none); the output is empty.
  const Case cases[] = {
      {"docker-ce:\n  Installed: (none)\n  Candidate: 5:25.0.1-1~debian.12~bookworm\n"
       "docker.io:\n  Installed: 20.10.24\n  Candidate: 20.10.25\n",
       std::array{"docker.io", "20.10.24", "20.10.25"}},
      {"docker-ce:\r\n  Installed: 5:99.0.0-1~debian.12~bookworm\r\n"
       "  Candidate: 5:99.0.1-1~debian.12~bookworm\r\ndocker.io:\n  Installed: 1\n  Candidate: 2\n",
       std::array{"docker-ce", "5:99.0.0-1~debian.12~bookworm", "5:99.0.1-1~debian.12~bookworm"}},
      {"docker-ce:\n  Installed: 1.0\n  Candidate: 1.0\ndocker.io:\n  Installed: 2\n  Candidate: 2\n",
       std::nullopt},
      {"docker-ce:\n  Installed: 1.0\ndocker.io:\n  Candidate: 2.0\n", std::nullopt},
      {"docker-ce:\n  Installed: 1.0\n  Candidate: (none)\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto update = read_apt_policy(c.output);
    ASSERT_EQ(update.has_value(), c.update.has_value()) << c.output;
    if (!update) continue;
    EXPECT_EQ(update->package, (*c.update)[0]);
    EXPECT_EQ(update->installed, (*c.update)[1]);
    EXPECT_EQ(update->candidate, (*c.update)[2]);
  }
}

TEST(DockerEngineAdmin, DnfCheck) {
  // check-update exits with 100 when updates exist and 0 when there are none. The echo replaces
  // that status with its own, so the number travels in the text for read_dnf_check.
  EXPECT_EQ(dnf_check_command("dnf"), "LC_ALL=C dnf -q check-update docker-ce 2>/dev/null; echo \"rc=$?\"");
  // The listing has no installed version, so the caller passes it in. The architecture suffix is
  // cut from the name, and the candidate keeps its epoch, 3:.
  auto found = read_dnf_check("\ndocker-ce.x86_64  3:26.1.0-1.el9  docker-ce-stable\nrc=100\n", "26.0.0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->package, "docker-ce");
  EXPECT_EQ(found->installed, "26.0.0");
  EXPECT_EQ(found->candidate, "3:26.1.0-1.el9");
  // Each of these lacks one requirement: a status of 100, a line for docker-ce, and a version
  // column.
  EXPECT_FALSE(read_dnf_check("docker-ce.x86_64 3:26.1.0-1.el9 stable\nrc=0\n", "x"));
  EXPECT_FALSE(read_dnf_check("kernel.x86_64 6.1 updates\nrc=100\n", "x"));
  EXPECT_FALSE(read_dnf_check("docker-ce.x86_64\nrc=100\n", "x"));
}

TEST(DockerEngineAdmin, UpgradeOnlyThroughKnownPackageManagers) {
  for (const char* pm : {"apt-get", "dnf", "yum"}) EXPECT_TRUE(is_update_package_manager(pm));
  // The match is exact and case-sensitive, because the name ends up in a shell script; a full path
  // or other capitals are refused too.
  for (const char* pm : {"apk", "", "rm -rf /", "/usr/bin/dnf", "APT-GET"})
    EXPECT_FALSE(is_update_package_manager(pm)) << pm;
  // --only-upgrade keeps apt from installing a package that is absent, and exit 1 stops the script
  // before its later steps when the update or the install fails.
  const std::string io = upgrade_script("apt-get", {"docker.io", "1", "2"});
  EXPECT_TRUE(io.starts_with("export DEBIAN_FRONTEND=noninteractive\napt-get update && apt-get "
                             "install -y --only-upgrade docker.io || exit 1\nif [ "));
  EXPECT_TRUE(io.ends_with("fi\ndocker version --format 'Docker Engine {{.Server.Version}}'"));
  EXPECT_NE(upgrade_script("apt-get", {"docker-ce", "1", "2"}).find("docker-ce-rootless-extras || exit 1"),
            std::string::npos);
  EXPECT_TRUE(upgrade_script("yum", {"docker-ce", "1", "2"}).starts_with("'yum' -y upgrade docker-ce "));
}

TEST(DockerEngineAdmin, EngineUpdateRecord) {
  // The object form takes its keys in any order and ignores unknown ones such as x. The array form
  // below goes by position: package, installed, candidate.
  auto object = engine_update_from_json(
      *json::read_document(R"({"candidate":"2","package":"docker-ce","installed":"1","x":3})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->candidate, "2");
  auto array = engine_update_from_json(*json::read_document(R"(["docker.io","1","2"])"));
  EXPECT_EQ(array->package, "docker.io");
  EXPECT_EQ(engine_update_from_json(*json::read_document(R"({"package":"a","installed":"1"})")).error(),
            "missing field `candidate`");
  EXPECT_EQ(engine_update_from_json(*json::read_document(
                R"({"package":"a","package":"b","installed":"1","candidate":"2"})"))
                .error(),
            "duplicate field `package`");
}

TEST(DockerContainerActions, CommandsAndReplies) {
  EXPECT_EQ(action_command(ContainerAction::unpause, "a b"), "docker unpause -- 'a b'");
  EXPECT_EQ(action_reply(ContainerAction::unpause), "resumed");
  EXPECT_EQ(action_reply(ContainerAction::kill), "killed");
  EXPECT_EQ(rename_command("old", "new"), "docker rename -- 'old' 'new'");
  EXPECT_EQ(remove_command("x", true, true), "docker rm -f -v -- 'x'");
  EXPECT_EQ(remove_command("x", false, false), "docker rm -- 'x'");
  // bash is used if the container has it, otherwise sh. Each exec replaces the outer sh, so
  // leaving the shell ends the session.
  EXPECT_EQ(shell_command_line(true, true, "web"),
            "sudo podman exec -it -- 'web' sh -c 'command -v bash >/dev/null 2>&1 && exec bash || "
            "exec sh'");
  EXPECT_TRUE(shell_command_line(false, false, "web").starts_with("docker exec -it -- 'web' "));
  // The variant is called unpause; "resumed" is only the word used in its reply.
  auto bad = container_action_from_json(json::Document("resume"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("unknown variant `resume`, expected one of `start`"));
}

}  // namespace
}  // namespace quarn::docker
