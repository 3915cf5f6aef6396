/*
 * Reads CLOCK_REALTIME into a WallTime of seconds and nanoseconds.
 */
#include "common/clock.h"

#include <time.h>

namespace vx {

WallTime wallClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

}  // namespace vx
