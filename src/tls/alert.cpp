/*
 * Maps TLS alert description numbers to readable texts and to the level the client sends them at.
 * The texts begin with "tls: " and are wrapped as local-error or remote-error messages.
 */
#include "tls/alert.h"

#include <array>
#include <string_view>

namespace vx::tls {

namespace {

struct AlertName {
  std::uint8_t number;
  std::string_view text;
};

// Looked up by a linear scan, so the entries need no order and unknown numbers simply match
// nothing.
constexpr std::array<AlertName, 24> kAlertNames{{
    {0, "close notify"},
    {10, "unexpected message"},
    {20, "bad record MAC"},
    {21, "decryption failed"},
    {22, "record overflow"},
    {30, "decompression failure"},
    {40, "handshake failure"},
    {42, "bad certificate"},
    {43, "unsupported certificate"},
    {44, "revoked certificate"},
    {45, "expired certificate"},
    {46, "unknown certificate"},
    {47, "illegal parameter"},
    {48, "unknown certificate authority"},
    {49, "access denied"},
    {50, "error decoding message"},
    {51, "error decrypting message"},
    {70, "protocol version not supported"},
    {71, "insufficient security level"},
    {80, "internal error"},
    {86, "inappropriate fallback"},
    {90, "user canceled"},
    {100, "no renegotiation"},
    {120, "no application protocol"},
}};

}  // namespace

// For example, 0 and 100 give kWarning, while 40 gives kFatal.
AlertLevel levelFor(std::uint8_t description) {
  return description == kCloseNotify || description == kNoRenegotiation ? kWarning : kFatal;
}

// For example, 42 gives "tls: bad certificate", and 99, which is absent from the table, gives
// "tls: alert(99)".
std::string alertText(std::uint8_t description) {
  for (const AlertName& a : kAlertNames) {
    if (a.number == description) return "tls: " + std::string(a.text);
  }
  return "tls: alert(" + std::to_string(description) + ")";
}

std::string localErrorText(std::uint8_t description) {
  return "local error: " + alertText(description);
}

// For example, 40 gives "remote error: tls: handshake failure".
std::string remoteErrorText(std::uint8_t description) {
  return "remote error: " + alertText(description);
}

}  // namespace vx::tls
