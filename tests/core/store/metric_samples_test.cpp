/*
 * Checks the conversions of metric samples, rows of eight numbers that start with a time, and of
 * alert kinds. A run of samples is averaged into one row, and rows are written as compact JSON;
 * alert kinds are decoded from strict JSON documents and turned back into the same text.
 */
#include "core/store/metric_samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/json/strict_reader.hpp"
#include "core/store/alert_kind.hpp"

namespace quarn::store {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(MetricSamples, CompactJsonRoundsToOneDecimal) {
  EXPECT_EQ(metrics_samples_to_json({}), "[]");
  const std::vector<MetricSample> one{{120.34, 12.34, 56.75, 0, 1.25, -0.04, 1e-9, nan}};
  EXPECT_EQ(metrics_samples_to_json(one), "[[120.3,12.3,56.8,0.0,1.3,-0.0,0.0,null]]");
  // Halves round away from zero, so 2.25 gives 2.3 and -2.25 gives -2.3. 1e308 is finite, but ten
  // times it no longer fits a double, and it is written as null like the infinities.
  const std::vector<MetricSample> two{{600, 2.25, -2.25, inf, -inf, 1e308, 1e17, 99.95},
                                      {660, 0.05, 0.15, 1.45, 2.5, -0.05, 1e-5, 7}};
  EXPECT_EQ(metrics_samples_to_json(two),
            "[[600.0,2.3,-2.3,null,null,null,1e17,100.0],"
            "[660.0,0.1,0.2,1.5,2.5,-0.1,0.0,7.0]]");
}

TEST(MetricSamples, AverageOfARun) {
  const std::vector<MetricSample> run{
      {119.9, 10, 1, 0, 0, 0, 0, 1}, {150, 20, 2, 0, 0, 0, 0, nan}, {179, 30, 6, 0, 0, 0, 0, 1}};
  const auto average = average_samples(run);
  // The time is not averaged: the first one, 119.9, is rounded down to a multiple of 60, while the
  // mean of 149.6 would give 120. The other columns are means, and one NaN makes its column NaN.
  EXPECT_EQ(average[0], 60.0);
  EXPECT_EQ(average[1], 20.0);
  EXPECT_EQ(average[2], 3.0);
  EXPECT_EQ(average[3], 0.0);
  EXPECT_TRUE(std::isnan(average[7]));

  const std::vector<MetricSample> single{{59.5, 1, 2, 3, 4, 5, 6, 7}};
  EXPECT_EQ(average_samples(single), (MetricSample{0, 1, 2, 3, 4, 5, 6, 7}));
  const std::vector<MetricSample> negative{{-1, 1, 1, 1, 1, 1, 1, 1}};
  // Rounding goes towards minus infinity; cutting off the fraction of -1/60 would give 0.
  EXPECT_EQ(average_samples(negative)[0], -60.0);
}

TEST(AlertKind, ExactTextsOnly) {
  struct Case {
    const char* text;
    std::optional<AlertKind> kind;
  };
  const Case cases[] = {
      {R"("cpu")", AlertKind::Cpu},
      {R"("memory")", AlertKind::Memory},
      {R"("disk")", AlertKind::Disk},
      {R"("failedUnits")", AlertKind::FailedUnits},
      {R"("unreachable")", AlertKind::Unreachable},
      {R"("Cpu")", std::nullopt},
      {R"("failed_units")", std::nullopt},
      {R"(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    AlertKind kind{};
    auto done = decode(json::read_document(c.text).value(), kind);
    EXPECT_EQ(done.has_value(), c.kind.has_value()) << c.text;
    if (c.kind) {
      EXPECT_EQ(kind, *c.kind);
      EXPECT_EQ("\"" + std::string(alert_kind_text(kind)) + "\"", c.text);
    }
  }
  AlertKind kind{};
  EXPECT_EQ(decode(json::read_document(R"("Cpu")").value(), kind).error(),
            "unknown variant `Cpu`, expected one of `cpu`, `memory`, `disk`, `failedUnits`, "
            "`unreachable`");
}

}  // namespace
}  // namespace quarn::store
