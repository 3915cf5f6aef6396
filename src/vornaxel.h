// The certificate probe and the command-line rules of the entry point.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/clock.h"
#include "common/result.h"

// The outcome of one probe.
struct hostResult {
  std::string host;              // the address text, unchanged
  std::int64_t expiresIn = 0;    // whole hours until notAfter; 0 on failure or no chain
  std::optional<vx::Error> err;  // the dial's failure, unchanged
};

// Connects to "host:port", verifies the server and measures its certificate.
hostResult checkHost(std::string_view address);

namespace vx::probe {

// The port argument: one optional sign, then one or more ASCII digits, and a value in the
// signed 32-bit range. Nothing else passes (no blanks, no "0x", no digit separators).
inline bool isPortNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  const std::int64_t limit = negative ? 2147483648 : 2147483647;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  return true;
}

// Nanoseconds from `from` to `to`: exact within the int64 range, otherwise the end of the range
// on the side of the later time.
inline std::int64_t nanosBetween(WallTime to, WallTime from) {
  __extension__ using Wide = __int128;
  const Wide d = (Wide(to.seconds) - from.seconds) * 1'000'000'000 + (to.nanos - from.nanos);
  if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (d < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Whole hours in `d` nanoseconds: the hour quotient plus the remainder's fraction of an hour in
// double precision, truncated toward zero. Near a whole hour with a large quotient the sum
// rounds up to it (4097 hours less 1 ns gives 4097).
inline std::int64_t hoursOf(std::int64_t d) {
  constexpr std::int64_t nsPerHour = 3'600'000'000'000;
  const std::int64_t q = d / nsPerHour;
  const std::int64_t r = d - q * nsPerHour;
  const double x = static_cast<double>(q) + static_cast<double>(r) / 3.6e12;
  return static_cast<std::int64_t>(x);
}

// The run's one line: the failure's text, or the hours in decimal; then a line feed.
inline std::string outputLine(const hostResult& result) {
  return (result.err ? result.err->text : std::to_string(result.expiresIn)) + "\n";
}

// Closes the probe's connection when it leaves scope; a failed close is ignored.
struct CloseOnExit {
  template <class ConnT>
  void operator()(ConnT* conn) const {
    (void)conn->close();
    delete conn;
  }
};

// The probe over an injected dial (address -> Result<unique_ptr<Conn>>) and clock. The clock is
// read after the dial and before the chains are queried; the connection is closed after the
// result is complete, on every way out.
template <class DialFn, class ClockFn>
hostResult probe(std::string_view address, DialFn&& dial, ClockFn&& clock) {
  hostResult result{std::string(address), 0, std::nullopt};
  auto dialed = dial(address);
  if (!dialed) {
    result.err = std::move(dialed).error();
    return result;
  }
  using ConnT = typename std::remove_reference_t<decltype(dialed.value())>::element_type;
  const std::unique_ptr<ConnT, CloseOnExit> conn(std::move(dialed).value().release());
  const WallTime now = clock();
  const auto& chains = conn->verifiedChains();
  if (chains.empty() || chains.front().empty()) return result;
  result.expiresIn = hoursOf(nanosBetween(WallTime{chains.front().front().notAfter, 0}, now));
  return result;
}

// The diagnostic for exhausted memory (installed as the new-handler): standard error, status 2.
[[noreturn]] inline void outOfMemory() {
  static constexpr char kMessage[] = "vornaxel: out of memory\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(2);
}

}  // namespace vx::probe
