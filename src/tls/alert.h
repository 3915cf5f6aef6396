// TLS alert descriptions and the texts built from them.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace vx::tls {

enum AlertDescription : std::uint8_t {
  kCloseNotify = 0,
  kUnexpectedMessage = 10,
  kBadRecordMac = 20,
  kRecordOverflow = 22,
  kHandshakeFailure = 40,
  kBadCertificate = 42,
  kUnsupportedCertificate = 43,
  kProtocolVersion = 70,
  kInternalError = 80,
  kNoRenegotiation = 100,
};

enum AlertLevel : std::uint8_t { kWarning = 1, kFatal = 2 };

// The level at which the client sends a description: warning for close_notify and
// no_renegotiation, fatal for everything else.
AlertLevel levelFor(std::uint8_t description);

// "tls: " and the description's text, or "tls: alert(N)" for a number the table lacks.
std::string alertText(std::uint8_t description);
// "local error: " + alertText(description)
std::string localErrorText(std::uint8_t description);
// "remote error: " + alertText(description)
std::string remoteErrorText(std::uint8_t description);

// A failure whose text is the local-error text of the alert it sends.
inline Error localError(std::uint8_t description) {
  return fail(localErrorText(description), description);
}

}  // namespace vx::tls
