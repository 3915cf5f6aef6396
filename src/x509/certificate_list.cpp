// Decoding of the certificate_list of a TLS Certificate message (RFC 5246 7.4.2).
#include "x509/verify.h"

namespace vx::x509 {

namespace {

// The TLS layer sends unexpected_message for a handshake message that does not decode; x509
// does not depend on tls, so the alert's local-error text is spelled out here.
constexpr std::uint8_t kUnexpectedMessage = 10;

Error undecodable() { return fail("local error: tls: unexpected message", kUnexpectedMessage); }

}  // namespace

// struct { ASN.1Cert certificate_list<0..2^24-1>; } Certificate;  with
// opaque ASN.1Cert<1..2^24-1>. The list must fill the body; an entry is read only while at least
// a length and one byte remain, so 1 to 3 bytes left over do not decode.
Result<std::vector<ByteView>> decodeCertificateList(ByteView body) {
  Reader in(body);
  Reader list;
  if (!in.prefixed24(list) || !in.empty()) return undecodable();
  std::vector<ByteView> entries;
  while (!list.empty()) {
    Reader entry;
    if (list.remaining() < 4 || !list.prefixed24(entry)) return undecodable();
    entries.push_back(entry.all());
  }
  return entries;
}

}  // namespace vx::x509
