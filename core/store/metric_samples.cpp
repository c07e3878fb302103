/*
 * Turns metric samples into compact JSON text and folds a run of them into one averaged sample.
 */
#include "core/store/metric_samples.hpp"

#include <cmath>

#include "core/json/writer.hpp"

namespace quarn::store {

std::string metrics_samples_to_json(std::span<const MetricSample> samples) {
  std::string out = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (std::size_t slot = 0; slot < samples[i].size(); ++slot) {
      if (slot > 0) out += ',';
      // 12.34 is scaled to 123.4, rounded to 123 and written as 12.3.
      out += json::format_double(std::round(samples[i][slot] * 10) / 10);
    }
    out += ']';
  }
  out += ']';
  return out;
}

MetricSample average_samples(std::span<const MetricSample> run) {
  MetricSample result{};
  // The run must not be empty, because front() needs a first sample; time 125 becomes 120.
  result[0] = std::floor(run.front()[0] / 60) * 60;
  for (std::size_t slot = 1; slot < result.size(); ++slot) {
    double sum = 0;
    for (const auto& sample : run) sum += sample[slot];
    result[slot] = sum / static_cast<double>(run.size());
  }
  return result;
}

}  // namespace quarn::store
