#pragma once
// The job editor's simple schedule choices: recognising one in an expression, and building the
// expression of one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::cron {

struct SimpleSchedule {
  enum Kind { every_minutes, hourly, daily, weekly, monthly, reboot, custom };
  Kind kind = custom;
  std::uint32_t n = 0;
  std::uint32_t minute = 0;
  std::uint32_t hour = 0;
  std::vector<std::uint32_t> days;
  std::uint32_t day = 0;
  std::string expression;
};

// The simple choice an expression is exactly, else custom.
SimpleSchedule detect_simple_schedule(std::string_view expression);
std::string simple_schedule_to_expression(const SimpleSchedule& schedule);

json::Document simple_schedule_to_json(const SimpleSchedule& schedule);
std::expected<SimpleSchedule, std::string> simple_schedule_from_json(const json::Document& value);

}  // namespace quarn::cron
