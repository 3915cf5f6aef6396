// The validity-time decoder: the first byte is the element's tag, the rest its content. Each
// result is checked against a second, plain reading of the accepted forms: the decoder must
// accept exactly the texts that reading accepts, with the same instant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "x509/time.h"

namespace {

// Days from 1970-01-01 to the date on the proleptic Gregorian calendar (the civil-from-days
// inverse of H. Hinnant's "chrono-compatible low-level date algorithms").
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned monthLength(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads n decimal digits at pos; nothing when any is not one.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// The instant of an accepted text: one of the six forms, every field in range, a zone of Z or
// a non-zero offset with minutes below 60.
std::optional<std::int64_t> expectedTime(std::uint8_t tag, std::string_view s) {
  const bool utc = tag == 0x17;
  if (!utc && tag != 0x18) return std::nullopt;
  const std::size_t yearLen = utc ? 2 : 4;
  const std::size_t zoneLen = !s.empty() && s.back() == 'Z' ? 1 : 5;
  if (s.size() < zoneLen) return std::nullopt;
  const std::size_t fields = s.size() - zoneLen;
  const bool seconds = fields == yearLen + 10;
  if (!seconds && (!utc || fields != yearLen + 8)) return std::nullopt;
  auto year = digits(s, 0, yearLen), month = digits(s, yearLen, 2), day = digits(s, yearLen + 2, 2),
       hour = digits(s, yearLen + 4, 2), minute = digits(s, yearLen + 6, 2);
  auto second = seconds ? digits(s, yearLen + 8, 2) : std::optional<unsigned>(0);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::int64_t offset = 0;
  if (zoneLen == 5) {
    const char sign = s[fields];
    auto oh = digits(s, fields + 1, 2), om = digits(s, fields + 3, 2);
    if ((sign != '+' && sign != '-') || !oh || !om || *om > 59 || (*oh == 0 && *om == 0)) {
      return std::nullopt;
    }
    offset = (sign == '+' ? 1 : -1) * (std::int64_t{*oh} * 3600 + *om * 60);
  }
  const std::int64_t y = utc ? (*year < 50 ? 2000 + *year : 1900 + *year) : *year;
  if (*month < 1 || *month > 12 || *day < 1 || *day > monthLength(y, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return daysFromCivil(y, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto decoded = vx::x509::decodeTime(data[0], vx::ByteView(data + 1, size - 1));
  const auto expected =
      expectedTime(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (decoded.ok() != expected.has_value()) __builtin_trap();
  if (decoded && *decoded != *expected) __builtin_trap();
  if (!decoded && decoded.error().text.empty()) __builtin_trap();
  return 0;
}
