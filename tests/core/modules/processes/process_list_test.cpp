// The process listing reader: markers, sections, the listing's own processes, protected pids and
// CPU from the tick counters of two listings.
#include <gtest/gtest.h>

#include "core/modules/processes/fields.hpp"
#include "core/modules/processes/process_list.hpp"

namespace quarn::processes {
namespace {

// Builds a small listing whose uptime and tick counters can be varied, so that two calls look like
// two moments on one host. parse_process_listing returns the rows and rewrites the CpuSample
// passed in, and the next call measures processor use against that sample. The calls on one sample
// therefore have to run in time order. The last test checks the field splitter and number readers
// on their own.
std::string listing(double uptime, std::string_view ticks_1000, std::string_view ticks_2000,
                    std::string_view start_2000 = "500") {
  std::string out = "@@LOAD 0.50 0.40 0.30 2/100 999\n@@UP " + std::to_string(uptime) +
                    "\n@@TCK 100\n@@CPUS 4\n@@ME alice\n@@ANC 900 800 700\n@@PS\n";
  out += "    1     0 root  0.0  0.1  1000   1 Ss   5000 /sbin/init\n";
  out += "  700     1 root  0.0  0.1  2000   1 Ss   4000 sshd: /usr/sbin/sshd -D\n";
  out += "  800   700 root  0.0  0.1  2000   1 Ss   100 sshd: alice [priv]\n";
  out += "  900   800 alice 0.0  0.0   500   1 S    1 sh -c echo\n";
  // These two rows have the listing's shell as parent and must vanish with it.
  out += "  901   900 alice 0.0  0.0   500   1 R    0 ps -eo pid=\n";
  out += "  902   900 alice 0.0  0.0   500   1 S    0 cut -c1-600\n";
  out += " 1000     1 alice 12.5 1.5 40000   3 Sl   60 /usr/bin/python3 busy.py\n";
  // The thread count can't be read and there are no arguments; the row must still be kept.
  out += " 2000     1 alice 1.0 0.2   800 x S    60\n";
  out += "   x5     1 bob   0.0 0.0   800   1 S    60 bad pid\n";
  out += "   50     2 root  0.0 0.0     0   1 I    60\n";
  out += "@@COMM\n    1 systemd\n  700 sshd\n 1000 python3\n 2000 \n   50 kworker/0:1 events\n";
  out += "@@TICKS\n/proc/1/stat 10 1\n/proc/1000/stat " + std::string(ticks_1000) + " 400\n";
  out += "/proc/2000/stat " + std::string(ticks_2000) + " " + std::string(start_2000) + "\n";
  // Three counters besides 900 can be read, and the bad path is skipped, so the sample ends up
  // with four entries.
  out += "/proc/900/stat 1 890\n/proc/bad 1 1\n";
  return out;
}

TEST(ProcessListing, ReadsSectionsAndDropsItsOwnProcesses) {
  CpuSample sample;
  auto list = parse_process_listing(listing(100.0, "500", "20"), sample);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::int64_t> pids;
  for (const auto& p : list->procs) pids.push_back(p.pid);
  // The script's shell (900), its ps and cut (parent 900) and the bad pid line are gone.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{1, 700, 800, 1000, 2000, 50}));
  EXPECT_EQ(list->load, (std::vector<std::string>{"0.50", "0.40", "0.30"}));
  EXPECT_EQ(list->cpu_count, 4);
  EXPECT_EQ(list->me, "alice");
  // Ancestors after the first, and sshd under pid 1; never pid 1 itself.
  EXPECT_EQ(list->protected_pids, (std::vector<std::int64_t>{700, 800}));
  const auto& busy = list->procs[3];
  EXPECT_EQ(busy.name, "python3");
  EXPECT_EQ(busy.threads, 3);
  EXPECT_EQ(busy.rss_kb, 40000);
  EXPECT_EQ(busy.start_ticks, "400");
  EXPECT_DOUBLE_EQ(busy.cpu, 12.5) << "first listing: ps's own figure";
  const auto& empty_args = list->procs[4];
  EXPECT_EQ(empty_args.threads, 1) << "an unreadable thread count reads as 1";
  EXPECT_EQ(empty_args.name, "");
  // With no arguments the name is shown in brackets, and here the name is empty as well.
  EXPECT_EQ(empty_args.args, "[]");
  const auto& kthread = list->procs[5];
  // The row has parent 2 and no arguments, as kernel threads do. Its name comes from @@COMM with
  // the blank inside it kept, and the arguments are that name in square brackets.
  EXPECT_TRUE(kthread.is_kernel_thread);
  EXPECT_EQ(kthread.name, "kworker/0:1 events");
  EXPECT_EQ(kthread.args, "[kworker/0:1 events]");
  EXPECT_EQ(kthread.start_ticks, "");
  // In row order, with 3 for pid 1000 and the fallback 1 for pid 2000: 8 in all. Dropped rows
  // don't count.
  EXPECT_EQ(list->thread_total, 1 + 1 + 1 + 3 + 1 + 1);
  EXPECT_EQ(list->procs[1].name, "sshd");
  EXPECT_EQ(sample.uptime, 100.0);
  EXPECT_EQ(sample.ticks.size(), 4u) << "the listing's own shell stays in the sample";
}

TEST(ProcessListing, SecondListingMeasuresTicksOverTheInterval) {
  CpuSample sample;
  ASSERT_TRUE(parse_process_listing(listing(100.0, "500", "20"), sample));
  // Two seconds later: 1000 used 100 ticks (50%), 2000 is a new process with the same pid.
  auto second = parse_process_listing(listing(102.0, "600", "30", "777"), sample);
  ASSERT_TRUE(second);
  // 600 - 500 = 100 ticks, at 100 ticks a second 1 s of processor time; over 102 - 100 = 2 s that
  // is 50%. The figure isn't divided by the 4 processors.
  EXPECT_NEAR(second->procs[3].cpu, 50.0, 1e-9);
  // The start ticks changed from 500 to 777, so the old counter belongs to another process and a
  // difference would mean nothing.
  EXPECT_DOUBLE_EQ(second->procs[4].cpu, 1.0) << "another process on the pid keeps ps's figure";
  sample.ticks.erase(1000);
  // A process unknown to the sample gets all its ticks within the interval; a counter that went
  // back never gives a negative figure.
  auto third = parse_process_listing(listing(104.0, "100", "10", "777"), sample);
  ASSERT_TRUE(third);
  // With no earlier counter all 100 ticks count: 1 s over 104 - 102 = 2 s.
  EXPECT_NEAR(third->procs[3].cpu, 50.0, 1e-9);
  // The start ticks match this time, but 10 - 30 = -20 ticks is held at 0.
  EXPECT_EQ(third->procs[4].cpu, 0.0);
  // Within half a second: ps's figures again.
  auto quick = parse_process_listing(listing(104.2, "900", "10", "777"), sample);
  // Only 0.2 s have passed since the third listing, too short an interval for a steady figure.
  EXPECT_DOUBLE_EQ(quick->procs[3].cpu, 12.5);
}

TEST(ProcessListing, MissingUptimeAndTickRate) {
  // The sample starts at uptime 50, but this listing has no @@UP line and an unreadable tick rate.
  // The new uptime of 0 is still stored.
  CpuSample sample{{}, 50};
  std::string out = "@@TCK x\n@@PS\n 5 1 a 3.0 0 1 1 S 1 a\n@@TICKS\n/proc/5/stat 100 9\n";
  auto list = parse_process_listing(out, sample);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->procs[0].cpu, 3.0) << "no uptime: no usable interval";
  EXPECT_EQ(sample.uptime, 0.0);
  EXPECT_TRUE(list->protected_pids.empty());
  CpuSample untouched{{{1, {5, "x"}}}, 9};
  // Without @@PS the reading fails, and the uptime of 10 that was in the text must not reach the
  // sample: a failed call leaves it as the base for the next one.
  EXPECT_FALSE(parse_process_listing("@@UP 10\nno listing\n", untouched));
  EXPECT_EQ(untouched.uptime, 9.0);
  // The marker with no rows is a valid, empty list, unlike a missing marker.
  auto empty = parse_process_listing("@@PS\n", untouched);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->procs.empty());
  EXPECT_EQ(empty->thread_total, 0);
}

TEST(Fields, SplitLeadingFieldsAndNumbers) {
  // Any run of blanks or tabs parts the leading fields, but the rest keeps its inner and trailing
  // blanks, since command lines pass through here.
  auto f = split_leading_fields(" \ta  b\tc  rest of  it ", 3);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fields, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(f->rest, "rest of  it ");
  // Too few fields give no result; exactly enough give an empty rest.
  EXPECT_FALSE(split_leading_fields("a b", 3));
  auto exact = split_leading_fields("a b c", 3);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->rest, "");
  EXPECT_EQ(parse_i64("+12"), 12);
  // The smallest 64-bit value must survive, while 9223372036854775808, one above the largest, is
  // refused instead of wrapping.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "-", "+", "1.0", "9223372036854775808", " 1", "++1"})
    EXPECT_FALSE(parse_i64(bad)) << bad;
  EXPECT_EQ(parse_f64("+1.5e2"), 150.0);
  EXPECT_FALSE(parse_f64("[not set]"));
  EXPECT_FALSE(parse_f64("1,5"));
}

}  // namespace
}  // namespace quarn::processes
