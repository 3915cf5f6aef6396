/*
 * Unit tests for hoursOf, which turns a signed nanosecond count into whole hours, and
 * nanosBetween, which subtracts two wall-clock times into nanoseconds, clamped to the int64 range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vornaxel.h"

namespace vx::probe {
namespace {

constexpr std::int64_t kNs = 1;
constexpr std::int64_t kMinute = 60'000'000'000;
constexpr std::int64_t kHour = 3'600'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Small values truncate toward zero (59 minutes gives 0, minus 61 minutes gives -1). The rows near
// 4096, 10000 and 2562047 hours pin the exact nanosecond where the result turns up to the whole
// hour. kMax is about 2562047.78 hours and gives 2562047; kMin mirrors it.
TEST(HoursOf, EdgeCases) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},
      {kHour + 59 * kMinute, 1},
      {59 * kMinute, 0},
      {kHour, 1},
      {kHour - kNs, 0},
      {-59 * kMinute, 0},
      {-61 * kMinute, -1},
      {24 * kHour - kNs, 23},
      {4096 * kHour - kNs, 4095},
      {4097 * kHour - kNs, 4097},
      {8760 * kHour - kNs, 8760},
      {10000 * kHour - 3 * kNs, 10000},
      {10000 * kHour - 4 * kNs, 9999},
      {2562047 * kHour - 838 * kNs, 2562047},
      {2562047 * kHour - 839 * kNs, 2562046},
      {-(4097 * kHour - kNs), -4097},
      {-(4096 * kHour - kNs), -4095},
      {-(2562047 * kHour - 838 * kNs), -2562047},
      {-(2562047 * kHour - 839 * kNs), -2562046},
      {kMax, 2562047},
      {kMin, -2562047},
  };
  for (const auto& [d, hours] : cases) EXPECT_EQ(hoursOf(d), hours) << d << " ns";
}

// Exact hours give themselves; one nanosecond short gives the hour below up to 4096 hours and
// the hour itself from 4097 on, mirrored below zero.
TEST(HoursOf, EveryWholeHourAndOneNanosecondShortOfIt) {
  // Walks all 2562047 whole hours that an int64 nanosecond count can hold, checking four values at
  // each.
  for (std::int64_t n = 1; n <= 2562047; ++n) {
    const std::int64_t shortOf = n <= 4096 ? n - 1 : n;
    ASSERT_EQ(hoursOf(n * kHour), n);
    ASSERT_EQ(hoursOf(-n * kHour), -n);
    ASSERT_EQ(hoursOf(n * kHour - 1), shortOf) << n;
    ASSERT_EQ(hoursOf(-n * kHour + 1), -shortOf) << n;
  }
}

TEST(NanosBetween, ExactInsideTheRangeClampedOutsideByWhichTimeIsLater) {
  // Rows are (to, from, expected). {9'223'372'036, 854'775'807} is exactly kMax nanoseconds; one
  // more nanosecond clamps to kMax, and the mirrored row clamps to kMin.
  const std::tuple<WallTime, WallTime, std::int64_t> cases[] = {
      {{10, 0}, {9, 999'999'999}, 1},
      {{9, 999'999'999}, {10, 0}, -1},
      {{-5, 500}, {5, 400}, -9'999'999'900},
      {{9'223'372'036, 854'775'807}, {0, 0}, kMax},
      {{9'223'372'036, 854'775'808}, {0, 0}, kMax},
      {{0, 0}, {9'223'372'036, 854'775'808}, kMin},
      {{0, 0}, {9'223'372'036, 854'775'809}, kMin},
      // The whole seconds alone overflow; the nanoseconds bring the difference back in range.
      {{9'223'372'037, 0}, {0, 999'999'999}, 9'223'372'036'000'000'001},
      {{0, 999'999'999}, {9'223'372'037, 0}, -9'223'372'036'000'000'001},
      {{kMax, 0}, {kMin, 0}, kMax},
      {{kMin, 0}, {kMax, 999'999'999}, kMin},
  };
  for (const auto& [to, from, d] : cases) {
    EXPECT_EQ(nanosBetween(to, from), d)
        << to.seconds << "." << to.nanos << " - " << from.seconds << "." << from.nanos;
  }
}

TEST(NanosBetween, CertificateDatesFromAClockReading) {
  const WallTime newYear2025{1'735'689'600, 0};
  const WallTime endOf2049{2'524'607'999, 0};
  const WallTime endOf9999{253'402'300'799, 0};
  // 788918399 seconds is 219143.99 hours, truncated to 219143. The later time is past kMax
  // nanoseconds, so it clamps and gives ±2562047, whatever nanoseconds the reading has.
  EXPECT_EQ(hoursOf(nanosBetween(endOf2049, newYear2025)), 219143);
  EXPECT_EQ(hoursOf(nanosBetween(endOf9999, newYear2025)), 2562047);
  EXPECT_EQ(hoursOf(nanosBetween(endOf9999, WallTime{1'735'689'600, 123'456'789})), 2562047);
  EXPECT_EQ(hoursOf(nanosBetween(newYear2025, endOf9999)), -2562047);
}

}  // namespace
}  // namespace vx::probe
