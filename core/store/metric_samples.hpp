#pragma once
// Metric samples: the fixed records of eight numbers in which the fleet keeps its history,
// t (Unix seconds), cpu, mem, disk, rx, tx, read, write. Any value may be non-finite.
#include <array>
#include <span>
#include <string>

namespace quarn::store {

using MetricSample = std::array<double, 8>;

// Compact JSON, an array of eight-number arrays, each value rounded to one decimal (halves away
// from zero) and a non-finite one written as null.
std::string metrics_samples_to_json(std::span<const MetricSample> samples);

// One sample for a run of one or more: the first sample's time rounded down to the minute, and
// the mean of each value slot.
MetricSample average_samples(std::span<const MetricSample> run);

}  // namespace quarn::store
