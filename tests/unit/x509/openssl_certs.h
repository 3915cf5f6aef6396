// Certificates made with libcrypto for the trust-store tests: self-signed roots whose subject is
// spelt attribute by attribute (string type and bytes), as PEM text or DER.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace vx::x509::fixture {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// One attribute of a name: its OID in dotted form, the string type (V_ASN1_*) and the bytes.
struct Attribute {
  const char* oid;
  int type;
  std::string value;
  bool sameRdn = false;  // joins the previous attribute's RDN
};

inline NamePtr makeName(const std::vector<Attribute>& attributes) {
  NamePtr name(X509_NAME_new());
  for (const Attribute& a : attributes) {
    ASN1_OBJECT* oid = OBJ_txt2obj(a.oid, 1);
    X509_NAME_add_entry_by_OBJ(name.get(), oid, a.type,
                               reinterpret_cast<const unsigned char*>(a.value.data()),
                               static_cast<int>(a.value.size()), -1, a.sameRdn ? -1 : 0);
    ASN1_OBJECT_free(oid);
  }
  return name;
}

// The name's DER encoding.
inline Bytes nameDer(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  X509_NAME_get0_der(name, &der, &length);
  return Bytes(der, der + length);
}

// A self-signed certificate for `subject`, with a fresh P-256 key.
inline X509Ptr makeRoot(const X509_NAME* subject, long serial = 1) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_set_subject_name(cert.get(), subject);
  X509_set_issuer_name(cert.get(), subject);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  EVP_PKEY_free(key);
  return cert;
}

inline X509Ptr makeRoot(std::string_view commonName, long serial = 1) {
  return makeRoot(makeName({{"2.5.4.3", V_ASN1_UTF8STRING, std::string(commonName)}}).get(),
                  serial);
}

// The certificate as a PEM block: "CERTIFICATE", or "TRUSTED CERTIFICATE" with trust settings.
inline std::string pem(X509* cert, bool trusted = false) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (trusted) {
    X509_add1_trust_object(cert, OBJ_nid2obj(NID_server_auth));
    PEM_write_bio_X509_AUX(bio, cert);
  } else {
    PEM_write_bio_X509(bio, cert);
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

inline Bytes der(X509* cert) {
  unsigned char* out = nullptr;
  const int length = i2d_X509(cert, &out);
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

}  // namespace vx::x509::fixture
