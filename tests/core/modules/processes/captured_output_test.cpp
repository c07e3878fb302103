// The readers on output captured from the test host's own ps, ss, systemctl and /proc (systemd,
// nginx on port 80, MariaDB, PostgreSQL and Redis on loopback, cgroup v1 files of several lines).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/modules/processes/ports.hpp"
#include "core/modules/processes/process_detail.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/modules/processes/services.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::processes {
namespace {

// In this capture the shell that ran the listing has pid 289. It must be missing from the
// processes, and so must its children, or the page would show the listing's own commands.
TEST(CapturedProcesses, RootListing) {
  // The parser fills this sample beside its result; the ticks are kept by pid.
  CpuSample sample;
  auto list = parse_process_listing(test::read_fixture("processes/listing_testhost_root.txt"), sample);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->me, "root");
  EXPECT_EQ(list->cpu_count, 8);
  EXPECT_EQ(list->load.size(), 3u);
  for (const auto& p : list->procs) {
    EXPECT_NE(p.pid, 289) << "the listing's shell";
    EXPECT_NE(p.ppid, 289) << p.args;
    EXPECT_FALSE(p.name.empty()) << p.pid;
    EXPECT_FALSE(p.start_ticks.empty()) << p.pid;
  }
  // The SSH session's processes above the shell, and the sshd under pid 1.
  EXPECT_EQ(list->protected_pids, (std::vector<std::int64_t>{60, 276}));
  // The search gives an iterator, so the ASSERT on end() has to come before the fields are read.
  auto nginx = std::ranges::find_if(list->procs, [](const ProcessInfo& p) { return p.pid == 64; });
  ASSERT_NE(nginx, list->procs.end());
  EXPECT_EQ(nginx->name, "nginx");
  EXPECT_EQ(nginx->user, "www-data");
  // The sample is wider than the list: pid 289 is dropped from procs but keeps its ticks.
  EXPECT_TRUE(sample.ticks.contains(289)) << "the listing's own shell stays sampled";
}

TEST(CapturedProcesses, ServicesPortsAndDetail) {
  auto services = parse_service_listing(test::read_fixture("processes/services_testhost.txt"));
  ASSERT_TRUE(services);
  // The result points into services->services, so services must outlive it and a missing unit
  // shows as end().
  auto find = [&](std::string_view unit) {
    return std::ranges::find_if(services->services,
                                [&](const ServiceInfo& s) { return s.unit == unit; });
  };
  auto nginx = find("nginx.service");
  ASSERT_NE(nginx, services->services.end());
  EXPECT_EQ(nginx->active, "active");
  EXPECT_EQ(nginx->sub, "running");
  EXPECT_EQ(nginx->enabled, "enabled");
  EXPECT_GT(nginx->main_pid, 1);
  auto apache = find("apache2.service");
  ASSERT_NE(apache, services->services.end());
  EXPECT_EQ(apache->active, "inactive");
  EXPECT_EQ(apache->enabled, "disabled");
  // A loaded unit that has not run (its timer starts it) is listed as loaded, with its description.
  auto apt = find("apt-daily.service");
  ASSERT_NE(apt, services->services.end());
  EXPECT_EQ(apt->load, "loaded");
  EXPECT_EQ(apt->active, "inactive");
  EXPECT_EQ(apt->description, "Daily apt download activities");
  EXPECT_EQ(apt->enabled, "static");
  // The order ignores case, so the projection compares lower-case copies of the unit names. The
  // cast to unsigned char is needed because std::tolower is undefined for negative char values.
  EXPECT_TRUE(std::ranges::is_sorted(services->services, {}, [](const ServiceInfo& s) {
    std::string l = s.unit;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }));

  // The second argument comes back as the reply's limited flag: false for this listing taken as
  // root, true for the one without sudo below.
  auto ports = parse_ports_listing(test::read_fixture("processes/ports_testhost_root.txt"), false);
  ASSERT_TRUE(ports);
  auto port = [&](std::string_view id) {
    return std::ranges::find_if(ports->ports, [&](const ListeningPort& p) { return p.id == id; });
  };
  // An id is the protocol, a bar and the address with its port, with IPv6 addresses in brackets.
  auto web = port("tcp|0.0.0.0:80");
  ASSERT_NE(web, ports->ports.end());
  EXPECT_EQ(web->exposure, "everywhere");
  EXPECT_EQ(web->unit, "nginx.service");
  // Processes that share a listening socket are all owners of one entry; they do not make sixteen
  // entries.
  EXPECT_EQ(web->owners.size(), 16u);
  auto maria = port("tcp|127.0.0.1:3306");
  ASSERT_NE(maria, ports->ports.end());
  EXPECT_EQ(maria->exposure, "localhost");
  EXPECT_EQ(maria->unit, "mariadb.service");
  EXPECT_EQ(port("tcp|127.0.0.1:5432")->unit, "postgresql@15-main.service");
  EXPECT_EQ(port("tcp|[::]:80")->ipv6, true);

  // Without sudo the sockets are still listed, but nothing links them to processes. The unit is
  // taken from an owner's cgroup, so it stays empty as well.
  auto limited = parse_ports_listing(test::read_fixture("processes/ports_testhost_nosudo.txt"), true);
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->limited);
  for (const auto& p : limited->ports) {
    EXPECT_TRUE(p.owners.empty()) << p.id;
    EXPECT_EQ(p.unit, "") << p.id;
  }

  // The detail writes its ports for reading: the protocol in capitals and IPv6 without brackets,
  // so the id "tcp|[::]:80" appears here as "TCP :::80".
  auto detail = parse_process_detail(test::read_fixture("processes/detail_nginx_worker_root.txt"));
  EXPECT_EQ(detail.unit, "nginx.service");
  EXPECT_EQ(detail.exe, "/usr/sbin/nginx");
  EXPECT_EQ(detail.parent, "nginx (PID 52)");
  EXPECT_EQ(detail.vm_rss, "2736 kB");
  EXPECT_EQ(detail.ports, (std::vector<std::string>{"TCP 0.0.0.0:80", "TCP :::80"}));
  // The same kind of process seen without sudo. Values that cannot be read become empty strings
  // and do not fail the reader, while the cgroup is still readable and gives the unit.
  auto seen = parse_process_detail(test::read_fixture("processes/detail_nginx_worker_nosudo.txt"));
  EXPECT_EQ(seen.exe, "") << "another user's executable is hidden from this login";
  EXPECT_EQ(seen.open_files, "");
  EXPECT_EQ(seen.unit, "nginx.service");
}

}  // namespace
}  // namespace quarn::processes
