#pragma once
// One English sentence that says when a schedule runs.
#include <cstdint>
#include <string>
#include <vector>

#include "core/modules/cron/schedule.hpp"

namespace quarn::cron {

struct FieldShape {
  enum Kind { any, every_n, single, range, list };
  Kind kind = any;
  std::uint32_t n = 0;  // EveryN's step, Single's value
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

std::string describe_schedule(const CronSchedule& schedule);
FieldShape schedule_field_shape(const std::vector<std::string>& fields, int position,
                                const std::vector<std::uint32_t>& values);
std::string ordinal(std::uint64_t n);
std::string join_phrases(const std::vector<std::string>& items);
std::string number_list_phrase(const std::vector<std::uint32_t>& values, const std::string& field);

}  // namespace quarn::cron
