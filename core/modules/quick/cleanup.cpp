/*
 * Measures what disk space a server could free and writes the shell script that frees it. The scan
 * script prints "KIND|value" lines, which parse_cleanup_scan gathers into a CleanupScan.
 * cleanup_script then combines that scan with the user's selection: the package manager, the
 * presence of orphans and the age limit come from the scan and are not probed again. The scan must
 * therefore come from the same server the script will run on.
 */
#include "core/modules/quick/cleanup.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/fields.hpp"
#include "core/modules/quick/frame.hpp"

namespace quarn::quick {

namespace {

// The sizes of the files found come from stat: BusyBox's find has no -printf.
constexpr std::string_view kScanScript = R"sh(export LC_ALL=C
sz() { du -sk "$@" 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s * 1024 }'; }
printf '%s\n' "ROOT|$(id -u)"
if command -v apt-get >/dev/null 2>&1; then
  printf '%s\n' "CACHE|apt|$(sz /var/cache/apt/archives)"
  apt-get -s -o Debug::NoLocking=true autoremove 2>/dev/null | awk '$1 == "Remv" { print $2 }' | while read -r p; do
    k=$(dpkg-query -W -f='${Installed-Size}' "$p" 2>/dev/null | head -n 1)
    printf '%s\n' "ORPHAN|$p|$(( ${k:-0} * 1024 ))"
  done
elif command -v dnf >/dev/null 2>&1; then
  printf '%s\n' "CACHE|dnf|$(sz /var/cache/dnf /var/cache/libdnf5)"
  dnf -q repoquery --unneeded --qf '%{name} %{installsize}\n' 2>/dev/null | awk 'NF == 2 { print "ORPHAN|" $1 "|" $2 }'
elif command -v yum >/dev/null 2>&1; then
  printf '%s\n' "CACHE|yum|$(sz /var/cache/yum)"
elif command -v apk >/dev/null 2>&1; then
  printf '%s\n' "CACHE|apk|$(sz /var/cache/apk)"
fi
if command -v journalctl >/dev/null 2>&1; then printf '%s\n' "JOURNAL|$(sz /var/log/journal /run/log/journal)"; fi
find /var/log -type f \( -name '*.gz' -o -name '*.xz' -o -name '*.bz2' -o -name '*.[0-9]' -o -name '*.old' \) -not -path '/var/log/journal/*' -exec stat -c %s -- {} + 2>/dev/null | awk '{ s += $1; n++ } END { printf "ROTATED|%.0f|%d\n", s, n }'
find /tmp /var/tmp -xdev -mindepth 1 -type f -mtime +"$DAYS" -not -path '*/systemd-private-*' -exec stat -c %s -- {} + 2>/dev/null | awk '{ s += $1; n++ } END { printf "TMP|%.0f|%d\n", s, n }'
C=0
for d in /root/.cache /home/*/.cache; do if [ -d "$d" ]; then C=$(( C + $(sz "$d") )); fi; done
printf '%s\n' "UCACHE|$C"
if command -v docker >/dev/null 2>&1; then docker system df --format '{{.Type}}|{{.Size}}|{{.Reclaimable}}' 2>/dev/null | sed 's/^/DOCKER|/'; fi
printf '%s\n' "DFREE|$(( $(df -Pk / | awk 'NR == 2 { print $4 }') * 1024 ))"
echo "END|1"
)sh";

// Matches by prefix, so "linux-image-amd64" and "kernel-core" both count. The result is a flag for
// display; cleanup_script does not treat these packages differently.
bool kernel_package(std::string_view name) {
  for (std::string_view prefix : {"linux-image", "linux-headers", "linux-modules", "kernel"})
    if (name.starts_with(prefix)) return true;
  return false;
}

// JSON has no way to write NaN or infinity, so such a figure becomes null.
json::Document number(double value) {
  return std::isfinite(value) ? json::Document(value) : json::Document(nullptr);
}

// "size:N" or "days:N" with N an unsigned 32-bit number, optionally with "+".
std::optional<std::pair<std::string, std::uint32_t>> journal_limit(std::string_view limit) {
  // The shortest valid limit has six characters, as in "days:7". Testing the length first also
  // keeps the index 4 in range.
  if (limit.size() < 6 || limit[4] != ':') return std::nullopt;
  const auto unit = limit.substr(0, 4);
  if (unit != "size" && unit != "days") return std::nullopt;
  auto digits = limit.substr(5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // "size:500" gives {"size", 500} and "days:+7" gives {"days", 7}. One plus sign at most has been
  // removed by now, so "size:+", "size:++5", "size:-5" and "size:5x" are all refused here.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto value = read_unsigned(digits, UINT32_MAX);
  if (!value) return std::nullopt;
  return std::pair{std::string(unit), static_cast<std::uint32_t>(*value)};
}

}  // namespace

std::string cleanup_scan_script(std::uint32_t days) {
  // The DAYS line has to come first, because the script's find on the temporary directories reads
  // it. A limit of 5000 is written as DAYS=3650.
  return "DAYS=" + std::to_string(std::min(days, kMaxTmpDays)) + "\n" + std::string(kScanScript);
}

// Does not fail: a kind that is missing from the output keeps its default, and an unreadable
// number counts as 0. `days` must be the value given to cleanup_scan_script; it is capped the same
// way, so tmp_days names the limit the scan really used.
CleanupScan parse_cleanup_scan(std::string_view output, std::uint32_t days) {
  CleanupScan scan;
  scan.tmp_days = std::min(days, kMaxTmpDays);
  // "END|1" is the last line the script prints, so finding it means the output was not cut short.
  // The figures read so far are kept either way.
  scan.complete = output.find("END|1") != std::string_view::npos;
  auto size = [](const std::string& text) { return read_double(text).value_or(0); };
  auto count = [](const std::string& text) { return read_unsigned(text, UINT64_MAX).value_or(0); };
  // ORPHAN and DOCKER lines each add a row, while a repeated line of another kind replaces the
  // earlier figure. The first two fields are read without a length check, so quick_marker_lines
  // has to deliver at least two per line.
  for (const auto& line : quick_marker_lines(output)) {
    const auto& kind = line[0];
    const size_t n = line.size();
    if (kind == "ROOT") {
      scan.scanned_as_root = trim(line[1]) == "0";
    } else if (kind == "CACHE" && n >= 3) {
      scan.cache_manager = line[1];
      scan.cache_size = size(line[2]);
    } else if (kind == "ORPHAN" && n >= 3) {
      scan.orphans.push_back({line[1], size(line[2]), kernel_package(line[1])});
    } else if (kind == "JOURNAL") {
      // Stays empty when the server has no journalctl and thus prints no JOURNAL line, or when the
      // number does not read; the other sizes fall back to 0.
      scan.journal_size = read_double(line[1]);
    } else if (kind == "ROTATED" && n >= 3) {
      scan.rotated_size = size(line[1]);
      scan.rotated_count = count(line[2]);
    } else if (kind == "TMP" && n >= 3) {
      scan.tmp_size = size(line[1]);
      scan.tmp_count = count(line[2]);
    } else if (kind == "UCACHE") {
      scan.user_cache_size = size(line[1]);
    } else if (kind == "DOCKER" && n >= 4) {
      scan.docker.push_back({line[1], line[2], line[3]});
    } else if (kind == "DFREE") {
      scan.free_bytes = size(line[1]);
    }
  }
  for (const auto& o : scan.orphans) scan.orphan_size += o.size;
  // The journal, the user caches and Docker are reported but not counted here. Orphans of 300 and
  // 200 bytes, a cache of 100, rotated logs of 50 and temporary files of 10 give 660.
  scan.estimate = scan.orphan_size + scan.cache_size + scan.rotated_size + scan.tmp_size;
  return scan;
}

// journalLimit is taken as plain text here; its form is checked only when cleanup_script needs it.
std::expected<CleanupSelection, std::string> cleanup_selection_from_json(const json::Document& value) {
  CleanupSelection s;
  json::RecordReader reader("struct CleanupSelection");
  reader.required("cache", s.cache)
      .required("orphans", s.orphans)
      .required("journal", s.journal)
      .required("journalLimit", s.journal_limit)
      .required("rotated", s.rotated)
      .required("tmp", s.tmp)
      .required("userCaches", s.user_caches);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return s;
}

// Writes the chosen steps in a fixed order between two readings of the free space on "/". If one
// step fails with 100 and a later one with 1, the script still runs to its end and exits with 100.
// With nothing selected it only measures.
std::expected<std::string, std::string> cleanup_script(const CleanupSelection& s,
                                                       const CleanupScan& r) {
  // Each deleting step records the first failure; the script still reports what it freed and
  // then exits with that failure, so the task does not end "completed" over failed steps.
  std::vector<std::string> lines = {
      "export LC_ALL=C DEBIAN_FRONTEND=noninteractive",
      "F=0; failed() { [ \"$F\" -ne 0 ] || F=$1; }",
      "B=$(df -Pk / | awk 'NR==2{print $4}')",
  };
  if (s.cache) {
    lines.emplace_back("echo '== Package cache'");
    if (r.cache_manager == "apt") lines.emplace_back("apt-get clean || failed $?");
    else if (r.cache_manager == "dnf") lines.emplace_back("dnf clean all || failed $?");
    else if (r.cache_manager == "yum") lines.emplace_back("yum clean all || failed $?");
    else if (r.cache_manager == "apk")
      lines.emplace_back("find /var/cache/apk -mindepth 1 -maxdepth 1 -exec rm -rf -- {} + || failed $?");
  }
  // The scan lists orphans for apt and dnf only, so the other managers do not get here. The list
  // merely decides whether the step runs; autoremove works out the packages afresh when the script
  // runs.
  if (s.orphans && !r.orphans.empty()) {
    lines.emplace_back("echo '== Packages nothing depends on (includes old kernels)'");
    if (r.cache_manager == "apt") lines.emplace_back("apt-get -y autoremove --purge || failed $?");
    else if (r.cache_manager == "dnf") lines.emplace_back("dnf -y autoremove || failed $?");
  }
  if (s.journal) {
    // Only the parsed number enters the script, never the user's text: "size:500" becomes
    // --vacuum-size=500M and "days:14" becomes --vacuum-time=14d.
    const auto limit = journal_limit(s.journal_limit);
    if (!limit) return std::unexpected("Invalid journal limit.");
    const std::string option = limit->first == "size"
                                   ? "--vacuum-size=" + std::to_string(limit->second) + "M"
                                   : "--vacuum-time=" + std::to_string(limit->second) + "d";
    lines.emplace_back("echo '== System journal'");
    // Vacuuming removes archived journal files only, so the active ones are rotated into the
    // archive first.
    lines.emplace_back("journalctl --rotate >/dev/null 2>&1; journalctl " + option +
                       " 2>&1 || failed $?");
  }
  if (s.rotated) {
    lines.emplace_back("echo '== Rotated logs in /var/log'");
    // The name patterns are those of the scan's ROTATED line. Change both together, or the size
    // shown no longer describes what is deleted.
    lines.emplace_back(
        "find /var/log -type f \\( -name '*.gz' -o -name '*.xz' -o -name '*.bz2' -o -name '*.[0-9]' "
        "-o -name '*.old' \\) -not -path '/var/log/journal/*' -print -exec rm -f -- {} + || failed $?");
  }
  if (s.tmp) {
    // The age limit comes from the scan, so the files deleted follow the same rule as the files
    // measured.
    const auto d = std::to_string(r.tmp_days);
    lines.emplace_back("echo '== Temporary files older than " + d + " days'");
    lines.emplace_back("find /tmp /var/tmp -xdev -mindepth 1 -type f -mtime +" + d +
                       " -not -path '*/systemd-private-*' -print -exec rm -f -- {} + || failed $?");
    // Removes old empty directories after the files. Its errors are hidden and not passed to
    // `failed`, so a directory that cannot be removed does not fail the task.
    lines.emplace_back("find /tmp /var/tmp -xdev -depth -mindepth 1 -type d -empty -mtime +" + d +
                       " -not -path '*/systemd-private-*' -exec rmdir -- {} + 2>/dev/null");
  }
  if (s.user_caches) {
    lines.emplace_back("echo '== User caches'");
    // A cache that still holds something afterwards is a failed step, not a completed one.
    lines.emplace_back(
        "for d in /root/.cache /home/*/.cache; do if [ -d \"$d\" ]; then find \"$d\" -mindepth 1 "
        "-maxdepth 1 -exec rm -rf -- {} + 2>&1; if [ -n \"$(find \"$d\" -mindepth 1 2>/dev/null | "
        "head -n 1)\" ]; then printf '%s\\n' \"$d could not be emptied.\"; failed 1; fi; fi; done");
  }
  // `sync` comes before the second reading so that pending writes are settled when the space is
  // measured.
  lines.emplace_back("sync; A=$(df -Pk / | awk 'NR==2{print $4}')");
  // df -Pk counts in units of 1024 bytes: free space going from 1000 to 1500 reports 512000. The
  // figure is negative if other programs wrote more in the meantime than was freed.
  lines.emplace_back("echo \"QUARN_FREED|$(( (A - B) * 1024 ))\"");
  lines.emplace_back("exit $F");
  std::string script;
  for (const auto& line : lines) script += line + "\n";
  // Drops the line feed after the last line; the fixed lines above mean the script is not empty.
  script.pop_back();
  return script;
}

json::Document to_json(const CleanupScan& s) {
  json::Document j = json::Document::object();
  j["cacheManager"] = s.cache_manager;
  j["cacheSize"] = number(s.cache_size);
  json::Document orphans = json::Document::array();
  for (const auto& o : s.orphans) {
    json::Document p = json::Document::object();
    p["name"] = o.name;
    p["size"] = number(o.size);
    p["isKernel"] = o.is_kernel;
    orphans.push_back(std::move(p));
  }
  j["orphans"] = std::move(orphans);
  j["orphanSize"] = number(s.orphan_size);
  j["journalSize"] = s.journal_size ? number(*s.journal_size) : json::Document(nullptr);
  j["rotatedSize"] = number(s.rotated_size);
  j["rotatedCount"] = s.rotated_count;
  j["tmpSize"] = number(s.tmp_size);
  j["tmpCount"] = s.tmp_count;
  j["tmpDays"] = s.tmp_days;
  j["userCacheSize"] = number(s.user_cache_size);
  json::Document docker = json::Document::array();
  // Each row is an array of type, size and reclaimable space, as the text Docker printed.
  for (const auto& row : s.docker) docker.push_back(row);
  j["docker"] = std::move(docker);
  j["freeBytes"] = number(s.free_bytes);
  j["scannedAsRoot"] = s.scanned_as_root;
  j["estimate"] = number(s.estimate);
  j["complete"] = s.complete;
  return j;
}

}  // namespace quarn::quick
