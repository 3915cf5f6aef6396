#include "x509/time.h"

#include <array>
#include <cstdio>
#include <span>

#include "x509/der.h"
#include "x509/quote.h"

namespace vx::x509 {

namespace {

// The fields of a time text, each with the name under which a failure to read it is reported.
// The names combine into the layout of a form: "0601021504Z0700" is YYMMDDhhmm and a zone.
enum class Field { year2, year4, month, day, hour, minute, second, zone };

std::string_view elementName(Field f) {
  switch (f) {
    case Field::year2:
      return "06";
    case Field::year4:
      return "2006";
    case Field::month:
      return "01";
    case Field::day:
      return "02";
    case Field::hour:
      return "15";
    case Field::minute:
      return "04";
    case Field::second:
      return "05";
    case Field::zone:
      return "Z0700";
  }
  return "";
}

struct Layout {
  std::string_view text;
  std::span<const Field> fields;
};

// RFC 5280 4.1.2.5.1 and 4.1.2.5.2, widened to the forms X.680 allows: UTCTime with or without
// seconds and with "Z" or a numeric offset, GeneralizedTime with seconds.
constexpr Field kUtcNoSecondsFields[] = {Field::year2, Field::month,  Field::day,
                                         Field::hour,  Field::minute, Field::zone};
constexpr Field kUtcFields[] = {Field::year2,  Field::month,  Field::day, Field::hour,
                                Field::minute, Field::second, Field::zone};
constexpr Field kGeneralizedFields[] = {Field::year4,  Field::month,  Field::day, Field::hour,
                                        Field::minute, Field::second, Field::zone};
constexpr Layout kUtcNoSeconds{"0601021504Z0700", kUtcNoSecondsFields};
constexpr Layout kUtc{"060102150405Z0700", kUtcFields};
constexpr Layout kGeneralized{"20060102150405Z0700", kGeneralizedFields};

struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offsetMinutes = 0;  // east of UTC
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly n digits at the front of `rest`.
bool readDigits(std::string_view& rest, std::size_t n, int& out) {
  if (rest.size() < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isDigit(rest[i])) return false;
    v = v * 10 + (rest[i] - '0');
  }
  out = v;
  rest.remove_prefix(n);
  return true;
}

// Two characters read as a number that may carry a sign: "07", "+7" or "-7". The sign is read
// here and refused later by the exact-form test.
bool readSignedPair(std::string_view& rest, int& out) {
  if (rest.size() < 2 || !isDigit(rest[1])) return false;
  if (isDigit(rest[0])) {
    out = (rest[0] - '0') * 10 + (rest[1] - '0');
  } else if (rest[0] == '+' || rest[0] == '-') {
    out = rest[0] == '-' ? -(rest[1] - '0') : rest[1] - '0';
  } else {
    return false;
  }
  rest.remove_prefix(2);
  return true;
}

// "Z", or a sign and the offset's hours and minutes.
bool readZone(std::string_view& rest, Fields& f) {
  if (!rest.empty() && rest[0] == 'Z') {
    f.offsetMinutes = 0;
    rest.remove_prefix(1);
    return true;
  }
  if (rest.size() < 5 || (rest[0] != '+' && rest[0] != '-')) return false;
  std::string_view digits = rest.substr(1, 4);
  int hours, minutes;
  if (!readSignedPair(digits, hours) || !readSignedPair(digits, minutes)) return false;
  f.offsetMinutes = (rest[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
  rest.remove_prefix(5);
  return true;
}

// A point and at least one digit directly after the seconds: a fraction, read and dropped (the
// exact-form test then refuses it).
void skipFraction(std::string_view& rest) {
  if (rest.size() < 2 || rest[0] != '.' || !isDigit(rest[1])) return;
  std::size_t n = 2;
  while (n < rest.size() && isDigit(rest[n])) ++n;
  rest.remove_prefix(n);
}

// A two-digit field in [low, high]; a value outside names the field in `range`.
bool readRanged(std::string_view& rest, int& out, int low, int high, std::string_view name,
                std::string_view& range) {
  if (!readDigits(rest, 2, out)) return false;
  if (out < low || out > high) range = name;
  return true;
}

// Reads one field from the front of `rest`. Returns false when the text does not fit it; sets
// `range` to the field's name when it was read but lies outside its range.
bool readField(Field field, std::string_view& rest, Fields& f, std::string_view& range) {
  switch (field) {
    case Field::year2: {
      int yy;
      if (!readSignedPair(rest, yy)) return false;
      f.year = yy < 50 ? 2000 + yy : 1900 + yy;  // RFC 5280 4.1.2.5.1
      return true;
    }
    case Field::year4:
      return readDigits(rest, 4, f.year);
    case Field::month:
      return readRanged(rest, f.month, 1, 12, "month", range);
    case Field::day:
      return readDigits(rest, 2, f.day);
    case Field::hour:
      return readRanged(rest, f.hour, 0, 23, "hour", range);
    case Field::minute:
      return readRanged(rest, f.minute, 0, 59, "minute", range);
    case Field::second:
      if (!readRanged(rest, f.second, 0, 59, "second", range)) return false;
      if (range.empty()) skipFraction(rest);
      return true;
    case Field::zone:
      return readZone(rest, f);
  }
  return false;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

std::string timeText(std::string_view text) { return "parsing time " + quote(text); }

// Reads `text` by `layout`, field by field from the left; the day is checked against its month
// once everything has been read.
Result<Fields> readAttempt(std::string_view text, const Layout& layout) {
  Fields f;
  std::string_view rest = text;
  for (Field field : layout.fields) {
    const std::string_view before = rest;
    std::string_view range;
    if (!readField(field, rest, f, range)) {
      return fail(timeText(text) + " as " + quote(layout.text) + ": cannot parse " + quote(before) +
                  " as " + quote(elementName(field)));
    }
    if (!range.empty()) return fail(timeText(text) + ": " + std::string(range) + " out of range");
  }
  if (!rest.empty()) return fail(timeText(text) + ": extra text: " + std::string(rest));
  if (f.day < 1 || f.day > daysInMonth(f.month, f.year)) {
    return fail(timeText(text) + ": day out of range");
  }
  return f;
}

std::string padded(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

// The fields written back in the form of `layout`, the zone as "Z" for a zero offset.
std::string writeBack(const Fields& f, const Layout& layout) {
  std::string out;
  for (Field field : layout.fields) {
    switch (field) {
      case Field::year2:
        out += padded(f.year % 100, 2);
        break;
      case Field::year4:
        out += padded(f.year, 4);
        break;
      case Field::month:
        out += padded(f.month, 2);
        break;
      case Field::day:
        out += padded(f.day, 2);
        break;
      case Field::hour:
        out += padded(f.hour, 2);
        break;
      case Field::minute:
        out += padded(f.minute, 2);
        break;
      case Field::second:
        out += padded(f.second, 2);
        break;
      case Field::zone: {
        if (f.offsetMinutes == 0) {
          out += 'Z';
          break;
        }
        const int magnitude = f.offsetMinutes < 0 ? -f.offsetMinutes : f.offsetMinutes;
        out += f.offsetMinutes < 0 ? '-' : '+';
        out += padded(magnitude / 60, 2) + padded(magnitude % 60, 2);
        break;
      }
    }
  }
  return out;
}

// Days from 1970-01-01 to the given date on the proleptic Gregorian calendar (the era-based
// count of 400-year cycles of 146097 days).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t instant(const Fields& f) {
  return daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second -
         std::int64_t{f.offsetMinutes} * 60;
}

// Accepts only a text that the decoded time, written back, reproduces exactly.
Result<std::int64_t> exactInstant(std::string_view text, const Fields& f, const Layout& layout) {
  const std::string serialized = writeBack(f, layout);
  if (serialized != text) {
    return fail(
        "asn1: time did not serialize back to the original value and may be invalid: given " +
        quote(text) + ", but serialized as " + quote(serialized));
  }
  return instant(f);
}

}  // namespace

// A UTCTime is read first without seconds and, only if that cannot read it, with seconds; when
// both fail, the second failure is the one reported.
Result<std::int64_t> decodeTime(std::uint8_t tag, ByteView content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (tag == der::kUtcTime) {
    auto first = readAttempt(text, kUtcNoSeconds);
    if (first.ok()) return exactInstant(text, *first, kUtcNoSeconds);
    auto second = readAttempt(text, kUtc);
    if (!second.ok()) return std::move(second).error();
    return exactInstant(text, *second, kUtc);
  }
  if (tag == der::kGeneralizedTime) {
    auto f = readAttempt(text, kGeneralized);
    if (!f.ok()) return std::move(f).error();
    return exactInstant(text, *f, kGeneralized);
  }
  return der::tagMismatch(
      der::describeTag(der::kUtcTime) + " or " + der::describeTag(der::kGeneralizedTime), tag);
}

}  // namespace vx::x509
