// The four site readers over a dump of 1,000 site files built from the configurations captured on
// the test host (Debian's default nginx site, Apache's two default sites, Caddy's default
// Caddyfile) and an OpenLiteSpeed layout of 250 virtual hosts: what `web_sites` spends on the
// desktop once the dumps have arrived.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "core/modules/webservers/site_listing.hpp"

namespace {

using namespace quarn::webservers;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUARN_FIXTURES_DIR).append("/webservers/").append(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One list of files per reader, since a call to `read_engine_sites` takes the files of a single
// engine.
struct Dumps {
  std::vector<SiteConfigFile> nginx, apache, caddy, ols;
};

// Builds 250 sites for each engine, in the shape that engine keeps them: 250 separate files for
// nginx and for Apache, one Caddyfile holding 250 copies of the fixture, and for OpenLiteSpeed one
// main file plus 250 virtual host files.
Dumps dumps() {
  Dumps d;
  const std::string nginx = fixture("nginx_default");
  const std::string plain = fixture("apache_000-default.conf");
  const std::string tls = fixture("apache_default-ssl.conf");
  const std::string caddy = fixture("Caddyfile");
  std::string caddyfile;
  std::string main;
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    d.nginx.push_back({"/etc/nginx/sites-available/site" + n, i % 2 == 0, "available", nginx});
    // Odd numbers get the TLS fixture and even ones the plain one, so 125 of each.
    d.apache.push_back({"/etc/apache2/sites-available/site" + n + ".conf", true, "available", i % 2 ? tls : plain});
    caddyfile += caddy;
    main += "listener L" + n + " {\n  address *:" + std::to_string(8000 + i) + "\n  map V" + n + " v" + n +
            ".example, www.v" + n + ".example\n}\nvirtualhost V" + n + " {\n  vhRoot V" + n +
            "/\n  configFile $SERVER_ROOT/conf/vhosts/$VH_NAME/vhconf.conf\n}\n";
    d.ols.push_back({"/usr/local/lsws/conf/vhosts/V" + n + "/vhconf.conf", true, "vhost",
                     "docRoot $VH_ROOT/html/\nerrorlog $VH_ROOT/logs/error.log {\n  useServer 0\n}\n"});
  }
  d.caddy.push_back({"/etc/caddy/Caddyfile", true, "caddy", caddyfile});
  // Inserted after the loop because the main text is complete only then, and at the front so that
  // it precedes the virtual host files it refers to.
  d.ols.insert(d.ols.begin(), {"/usr/local/lsws/conf/httpd_config.conf", true, "main", main});
  return d;
}

void BM_ReadersOver1000SiteFiles(benchmark::State& state) {
  // Built once outside the timed loop, so that reading fixtures and joining text do not count.
  const Dumps d = dumps();
  const EngineService apache{"apache2", WebEngine::apache, PackageFamily::apt_get};
  for (auto _ : state) {
    std::size_t sites = read_engine_sites(WebEngine::nginx, d.nginx, apache).size();
    sites += read_engine_sites(WebEngine::apache, d.apache, apache).size();
    sites += read_engine_sites(WebEngine::caddy, d.caddy, apache).size();
    sites += read_engine_sites(WebEngine::ols, d.ols, apache).size();
    // 4 engines times 250 sites. A reader that stops recognising its input would otherwise look
    // like a faster one; only the sum is compared, so change this number along with the loop count
    // in `dumps`.
    if (sites != 1000) state.SkipWithError("not 1,000 sites");
    benchmark::DoNotOptimize(sites);
  }
}
BENCHMARK(BM_ReadersOver1000SiteFiles)->Unit(benchmark::kMillisecond);

}  // namespace

QUARN_BENCH_MAIN();
