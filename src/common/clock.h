// The wall clock, as the probe and the certificate check read it.
#pragma once

#include <cstdint>
#include <functional>

namespace vx {

// A calendar instant in UTC: seconds since 1970-01-01 00:00:00 (negative before) plus nanoseconds.
struct WallTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999
  friend bool operator==(const WallTime&, const WallTime&) = default;
};

// Reads the system's wall clock (CLOCK_REALTIME).
WallTime wallClock();

using Clock = std::function<WallTime()>;

}  // namespace vx
