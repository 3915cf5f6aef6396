// The system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/result.h"

namespace vx {

// Fills the buffer from getrandom(2). Fails with "getrandom: " and the system's description of
// the error; callers add their own prefix.
Status systemRandom(std::span<std::uint8_t> out);

// A random source: the system's in production, a fixed one in tests and fuzzing.
using Random = std::function<Status(std::span<std::uint8_t>)>;

}  // namespace vx
