// Decoding of certificate validity times (UTCTime and GeneralizedTime), strictly.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::x509 {

// Decodes one validity time: tag is the element's identifier octet (0x17 UTCTime, 0x18
// GeneralizedTime), content its bytes. Returns seconds since 1970-01-01 00:00:00 UTC on the
// proleptic Gregorian calendar (negative before 1970). Fails with the exact time texts.
Result<std::int64_t> decodeTime(std::uint8_t tag, ByteView content);

}  // namespace vx::x509
