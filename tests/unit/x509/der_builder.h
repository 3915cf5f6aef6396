// DER building for tests: certificates assembled from parts, so that one part can be made
// malformed while the rest stays valid. Signatures are placeholders; the parser does not check
// them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace vx::x509::fixture {

// tag, DER length, content.
inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes length;
    for (std::size_t v = n; v > 0; v >>= 8) length.insert(length.begin(), v & 0xff);
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An OBJECT IDENTIFIER element from dotted text (X.690 8.19).
inline Bytes oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::uint64_t v = 0;
  for (char c : dotted) {
    if (c == '.') {
      arcs.push_back(v);
      v = 0;
    } else {
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  arcs.push_back(v);
  std::vector<std::uint64_t> subids{arcs[0] * 40 + arcs[1]};
  subids.insert(subids.end(), arcs.begin() + 2, arcs.end());
  Bytes content;
  for (std::uint64_t s : subids) {
    Bytes groups{static_cast<std::uint8_t>(s & 0x7f)};
    for (s >>= 7; s > 0; s >>= 7) groups.insert(groups.begin(), 0x80 | (s & 0x7f));
    content.insert(content.end(), groups.begin(), groups.end());
  }
  return tlv(0x06, content);
}

inline Bytes null() { return {0x05, 0x00}; }

inline Bytes algorithm(std::string_view dotted, const Bytes& params = null()) {
  return seq({oid(dotted), params});
}

// A Name of one RDN per attribute value, each a commonName of the given tag.
inline Bytes commonNames(std::initializer_list<std::pair<std::uint8_t, Bytes>> values) {
  Bytes rdns;
  for (const auto& [tag, value] : values) {
    const Bytes rdn = tlv(0x31, seq({oid("2.5.4.3"), tlv(tag, value)}));
    rdns.insert(rdns.end(), rdn.begin(), rdn.end());
  }
  return tlv(0x30, rdns);
}

inline Bytes name(std::string_view cn) { return commonNames({{0x0c, text(cn)}}); }

inline Bytes bitString(const Bytes& bytes, std::uint8_t unused = 0) {
  Bytes content{unused};
  content.insert(content.end(), bytes.begin(), bytes.end());
  return tlv(0x03, content);
}

inline Bytes integer(const Bytes& content) { return tlv(0x02, content); }

inline Bytes rsaKey(const Bytes& modulus, const Bytes& exponent, const Bytes& params = null()) {
  return seq({algorithm("1.2.840.113549.1.1.1", params),
              bitString(seq({integer(modulus), integer(exponent)}))});
}

// A 64-byte modulus with its high bit set, behind the zero byte that keeps it positive.
inline Bytes testModulus() {
  Bytes m{0x00};
  for (int i = 0; i < 64; ++i) m.push_back(static_cast<std::uint8_t>(0xc3 ^ i));
  return m;
}

// The P-256 base point, uncompressed (SEC 2 2.4.2).
inline Bytes p256Generator() {
  return {0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5,
          0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4,
          0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a,
          0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33,
          0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
}

inline Bytes ecKey(const Bytes& params, const Bytes& point) {
  return seq({algorithm("1.2.840.10045.2.1", params), bitString(point)});
}

inline Bytes extension(std::string_view dotted, const Bytes& value, bool critical = false) {
  return critical ? seq({oid(dotted), tlv(0x01, {0xff}), tlv(0x04, value)})
                  : seq({oid(dotted), tlv(0x04, value)});
}

// The parts of a certificate, valid as they stand.
struct CertBuilder {
  Bytes version = tlv(0xa0, integer({0x02}));
  Bytes serial = integer({0x10, 0x01});
  Bytes signature = algorithm("1.2.840.113549.1.1.11");
  Bytes issuer = name("Test Issuer");
  Bytes validity = seq({tlv(0x17, text("240101000000Z")), tlv(0x18, text("20500101000000Z"))});
  Bytes subject = name("test.example");
  Bytes key = rsaKey(testModulus(), {0x01, 0x00, 0x01});
  Bytes uniqueIds;  // placed between the key and the extensions
  std::vector<Bytes> extensions{extension("2.5.29.19", seq({}), true)};
  Bytes afterExtensions;  // further elements of the TBSCertificate
  Bytes outerAlgorithm = algorithm("1.2.840.113549.1.1.11");
  Bytes signatureValue = bitString({0x01, 0x02, 0x03});
  Bytes afterSignature;  // further elements of the Certificate

  Bytes tbs() const {
    Bytes exts;
    if (!extensions.empty()) {
      Bytes list;
      for (const Bytes& e : extensions) list.insert(list.end(), e.begin(), e.end());
      exts = tlv(0xa3, tlv(0x30, list));
    }
    return seq({version, serial, signature, issuer, validity, subject, key, uniqueIds, exts,
                afterExtensions});
  }

  Bytes build() const { return seq({tbs(), outerAlgorithm, signatureValue, afterSignature}); }
};

}  // namespace vx::x509::fixture
