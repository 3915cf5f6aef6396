// Whole certificates through the DER reader and the X.509 parser. Where libcrypto's decoder also
// accepts the input, the fields that both read must agree.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "x509/certificate.h"

namespace {

using vx::Bytes;
using vx::x509::Certificate;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

// Traps instead of returning, so the fuzzer reports any disagreement as a crash and keeps the
// input that caused it.
void check(bool agrees) {
  if (!agrees) __builtin_trap();
}

// A negative length, which the i2d functions return on failure, gives empty bytes instead of an
// invalid range.
Bytes bytesOf(const unsigned char* data, int length) {
  return length > 0 ? Bytes(data, data + length) : Bytes();
}

// The name's DER as libcrypto holds it; a failure gives empty bytes.
Bytes encodingOf(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  if (X509_NAME_get0_der(name, &der, &length) != 1) return {};
  return Bytes(der, der + length);
}

// A time as libcrypto reads it, in seconds since the epoch; none when it cannot.
bool secondsOf(const ASN1_TIME* t, std::int64_t& out) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return false;
  // timegm reads the fields as UTC, so the local time zone does not shift the result.
  out = timegm(&tm);
  return true;
}

// Big-endian without leading zeros; a zero value gives an empty vector, since BN_num_bytes is then
// 0.
Bytes magnitude(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

// Only a key that libcrypto could decode: it re-encodes the others in its own way.
void compareKey(const Certificate& cert, X509* x) {
  EVP_PKEY* key = X509_get0_pubkey(x);
  if (key == nullptr) return;
  unsigned char* der = nullptr;
  // libcrypto's re-encoding of the SubjectPublicKeyInfo must reproduce exactly the bytes the
  // parser kept.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  check(bytesOf(der, length) == cert.key.spki);
  OPENSSL_free(der);
  if (cert.key.type != vx::x509::KeyType::rsa) return;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Components are compared only when libcrypto returns both; n and e start null, so the frees
  // below work on every path.
  if (EVP_PKEY_get_bn_param(key, "n", &n) == 1 && EVP_PKEY_get_bn_param(key, "e", &e) == 1) {
    check(magnitude(n) == cert.key.rsaModulus && magnitude(e) == cert.key.rsaExponent);
  }
  BN_free(n);
  BN_free(e);
}

void compareNames(const Certificate& cert, X509* x) {
  int critical = 0;
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, &critical, nullptr)));
  // No subjectAltName extension that libcrypto could decode: nothing to compare.
  if (!names) return;
  std::vector<std::string> dns;
  std::vector<Bytes> ips;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    int type = 0;
    const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
    // Only DNS and IP entries are collected, in order; other name types are skipped.
    const Bytes content = bytesOf(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
    if (type == GEN_DNS) dns.emplace_back(content.begin(), content.end());
    if (type == GEN_IPADD) ips.push_back(content);
  }
  // libcrypto found the extension, so the parser must report it too, with the same DNS names and
  // IP addresses in the same order.
  check(cert.hasSubjectAltName && dns == cert.dnsNames && ips == cert.ipAddresses);
}

void compare(const Certificate& cert, X509* x) {
  // libcrypto gives the field's zero-based value (0 for v1), the parser the version number.
  check(X509_get_version(x) + 1 == cert.version);
  // The serial re-encoded by libcrypto: a short header, then the content we kept.
  unsigned char* serial = nullptr;
  const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &serial);
  const Bytes encoded = bytesOf(serial, serialLength);
  OPENSSL_free(serial);
  // Example: kept content 01 00 re-encodes as 02 02 01 00, four bytes; the difference of 2 is
  // within 5 and the last two bytes match.
  check(encoded.size() > cert.serial.size() && encoded.size() - cert.serial.size() <= 5 &&
        std::equal(cert.serial.rbegin(), cert.serial.rend(), encoded.rbegin()));
  check(encodingOf(X509_get_issuer_name(x)) == cert.issuer);
  check(encodingOf(X509_get_subject_name(x)) == cert.subject);
  std::int64_t seconds = 0;
  // Each validity time is checked only when libcrypto can convert it.
  if (secondsOf(X509_get0_notBefore(x), seconds)) check(seconds == cert.notBefore);
  if (secondsOf(X509_get0_notAfter(x), seconds)) check(seconds == cert.notAfter);
  compareKey(cert, x);
  compareNames(cert, x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = vx::x509::parseCertificate(vx::ByteView(data, size));
  if (!parsed) {
    // Every refusal must carry a message.
    check(!parsed.error().text.empty());
    return 0;
  }
  // A parsed certificate is the whole input, kept as received.
  check(parsed->der == Bytes(data, data + size));
  const unsigned char* p = data;
  // d2i_X509 advances p past what it read; fields are compared only when libcrypto consumed the
  // whole input, as the parser did.
  std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (x && p == data + size) compare(*parsed, x.get());
  // Empties libcrypto's error queue so failures from this input do not pile up across runs.
  ERR_clear_error();
  return 0;
}
