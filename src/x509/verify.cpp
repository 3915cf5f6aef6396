#include "x509/verify.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "tls/alert.h"
#include "x509/hostname.h"

namespace vx::x509 {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct EkuFree {
  void operator()(EXTENDED_KEY_USAGE* e) const { sk_ASN1_OBJECT_pop_free(e, ASN1_OBJECT_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using EkuPtr = std::unique_ptr<EXTENDED_KEY_USAGE, EkuFree>;

// The usages a server's path may be valid for, as alternatives: server authentication (RFC 5280
// 4.2.1.12), Microsoft and Netscape Server Gated Crypto.
constexpr std::array<const char*, 3> kServerUsages{"1.3.6.1.5.5.7.3.1", "1.3.6.1.4.1.311.10.3.3",
                                                   "2.16.840.1.113730.4.1"};

constexpr char kParsePrefix[] = "tls: failed to parse certificate from server: ";
constexpr char kExpired[] = "x509: certificate has expired or is not yet valid";
constexpr char kUnknownAuthority[] = "x509: certificate signed by unknown authority";

Error badCertificate(std::string text) { return fail(std::move(text), tls::kBadCertificate); }

// A failure of the validator itself rather than a finding about the path: the libcrypto call and
// its description of the error (by default the first one libcrypto queued).
Error validatorFailure(const char* call, std::string detail = {}) {
  if (unsigned long code = ERR_get_error(); code != 0 && detail.empty()) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    detail = buffer;
  }
  ERR_clear_error();
  std::string text = std::string(call) + " failed";
  return badCertificate(detail.empty() ? text : text + ": " + detail);
}

Result<std::vector<Certificate>> parsePeers(const std::vector<ByteView>& certificates) {
  std::vector<Certificate> peers;
  for (ByteView der : certificates) {
    Result<Certificate> parsed = parseCertificate(der);
    if (!parsed) return badCertificate(kParsePrefix + parsed.error().text);
    peers.push_back(std::move(parsed).value());
  }
  return peers;
}

Result<X509Ptr> decode(ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return validatorFailure("d2i_X509");
  return cert;
}

Result<Bytes> encode(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return validatorFailure("i2d_X509");
  Bytes der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (i2d_X509(cert, &p) != length) return validatorFailure("i2d_X509");
  return der;
}

struct ViewLess {
  bool operator()(ByteView a, ByteView b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

// The leaf and every further certificate, byte-identical ones once, as untrusted candidates for
// the path builder. Their order does not matter to it.
Result<StackPtr> candidates(const std::vector<ByteView>& certificates) {
  StackPtr stack(sk_X509_new_null());
  if (!stack) return validatorFailure("sk_X509_new_null");
  std::set<ByteView, ViewLess> seen;
  for (ByteView der : certificates) {
    if (!seen.insert(der).second) continue;
    Result<X509Ptr> cert = decode(der);
    if (!cert) return std::move(cert).error();
    if (sk_X509_push(stack.get(), cert->get()) == 0) return validatorFailure("sk_X509_push");
    cert->release();
  }
  return stack;
}

// The trusted roots as the system's OpenSSL configuration sees them: the default certificate
// file and directory, which SSL_CERT_FILE and SSL_CERT_DIR override.
Result<StorePtr> systemStore() {
  StorePtr store(X509_STORE_new());
  if (!store) return validatorFailure("X509_STORE_new");
  if (X509_STORE_set_default_paths(store.get()) != 1) {
    return validatorFailure("X509_STORE_set_default_paths");
  }
  return store;
}

// Every fault that the path validator reported, as X509_V_ERR_* codes.
using Faults = std::set<int>;

// Records each fault and lets the validator go on, so that a path with several faults reports
// them all; the fault classes depend on the whole set.
int recordFault(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0) {
    static_cast<Faults*>(X509_STORE_CTX_get_app_data(ctx))->insert(X509_STORE_CTX_get_error(ctx));
  }
  return 1;
}

// Whether the certificate's extended key usage permits the usage (dotted OID). A certificate
// without the extension restricts nothing; one whose extension does not decode permits nothing.
bool permits(X509* cert, const char* usage) {
  int critical = 0;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, &critical, nullptr)));
  if (!eku) return critical == -1;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    char oid[128];
    int length = OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku.get(), i), 1);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof oid &&
        std::strcmp(oid, usage) == 0) {
      return true;
    }
  }
  return false;
}

// The path is valid for a usage when every certificate on it permits that usage; it must be
// valid for one of the server usages. This is done here rather than through OpenSSL's SSL-server
// purpose, which would also test the leaf's key usage bits and Netscape certificate type, tests
// that a server's path is not asked to pass.
bool permitsServerUse(STACK_OF(X509) * path) {
  return std::any_of(kServerUsages.begin(), kServerUsages.end(), [path](const char* usage) {
    for (int i = 0; i < sk_X509_num(path); ++i) {
      if (!permits(sk_X509_value(path, i), usage)) return false;
    }
    return true;
  });
}

// What the path validator found: its faults, whether the built path fails the usage test, and
// the path itself, leaf first and the trusted root last when it is complete.
struct Findings {
  Faults faults;
  bool usageFault = false;
  std::vector<Bytes> path;
};

Result<Findings> runValidator(X509_STORE_CTX* ctx) {
  Findings found;
  X509_STORE_CTX_set_app_data(ctx, &found.faults);
  X509_STORE_CTX_set_verify_cb(ctx, recordFault);
  // With every fault recorded and passed over, only a failure of the validator itself (memory,
  // an internal error) ends it early.
  if (X509_verify_cert(ctx) <= 0) {
    return validatorFailure("X509_verify_cert",
                            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
  }
  StackPtr path(X509_STORE_CTX_get1_chain(ctx));
  // No path at all is no usage fault: it is reported as the missing path it is.
  found.usageFault = path && !permitsServerUse(path.get());
  for (int i = 0; path && i < sk_X509_num(path.get()); ++i) {
    Result<Bytes> der = encode(sk_X509_value(path.get(), i));
    if (!der) return std::move(der).error();
    found.path.push_back(std::move(der).value());
  }
  return found;
}

// Builds and checks the path from the leaf (the first certificate) to a trusted root at the
// given time. Revocation is not checked: no CRL or OCSP flag is set.
Result<Findings> validatePath(const std::vector<ByteView>& certificates, WallTime at) {
  Result<StorePtr> store = systemStore();
  if (!store) return std::move(store).error();
  Result<StackPtr> untrusted = candidates(certificates);
  if (!untrusted) return std::move(untrusted).error();
  Result<X509Ptr> leaf = decode(certificates.front());
  if (!leaf) return std::move(leaf).error();
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx) return validatorFailure("X509_STORE_CTX_new");
  if (X509_STORE_CTX_init(ctx.get(), store->get(), leaf->get(), untrusted->get()) != 1) {
    return validatorFailure("X509_STORE_CTX_init");
  }
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(at.seconds));
  return runValidator(ctx.get());
}

bool isValidityFault(int fault) {
  return fault == X509_V_ERR_CERT_HAS_EXPIRED || fault == X509_V_ERR_CERT_NOT_YET_VALID;
}

// Sorts the findings: a validity fault alone is the expiry failure; any other fault, alone or
// with a validity fault, means the path cannot be trusted.
Status judge(const Findings& found) {
  if (found.faults.empty() && !found.usageFault) return {};
  bool onlyValidity =
      !found.usageFault && std::all_of(found.faults.begin(), found.faults.end(), isValidityFault);
  return badCertificate(onlyValidity ? kExpired : kUnknownAuthority);
}

// The validated path parsed afresh; a certificate our parser rejects (such as a root from the
// store) fails with the parser's text alone.
Result<std::vector<Certificate>> parsePath(const std::vector<Bytes>& path) {
  if (path.empty()) return badCertificate("x509: invalid simple chain");
  std::vector<Certificate> chain;
  for (const Bytes& der : path) {
    Result<Certificate> parsed = parseCertificate(der);
    if (!parsed) return badCertificate(parsed.error().text);
    chain.push_back(std::move(parsed).value());
  }
  return chain;
}

// The name of a key type that the client cannot use, for the unsupported-key text.
const char* unsupportedKeyName(KeyType type) {
  switch (type) {
    case KeyType::dsa:
      return "DSA public key";
    default:
      return "<nil>";
  }
}

Status checkLeafKey(const Certificate& leaf) {
  if (leaf.key.type == KeyType::rsa || leaf.key.type == KeyType::ecdsa) return {};
  return fail(
      std::string("tls: server's certificate contains an unsupported type of public key: ") +
          unsupportedKeyName(leaf.key.type),
      tls::kUnsupportedCertificate);
}

}  // namespace

Result<VerifiedCertificates> verifyServerCertificates(const std::vector<ByteView>& certificates,
                                                      std::string_view serverName,
                                                      const Clock& now) {
  // The handshake refuses an empty list before it comes here.
  if (certificates.empty()) return badCertificate("x509: no certificate to verify");
  Result<std::vector<Certificate>> peers = parsePeers(certificates);
  if (!peers) return std::move(peers).error();
  WallTime at = now();
  Result<Findings> found = validatePath(certificates, at);
  if (!found) return std::move(found).error();
  VX_TRY(judge(*found));
  const Certificate& leaf = peers->front();
  if (!validForHost(leaf, serverName)) return badCertificate(hostMismatchText(leaf, serverName));
  Result<std::vector<Certificate>> chain = parsePath(found->path);
  if (!chain) return std::move(chain).error();
  VX_TRY(checkLeafKey(leaf));
  VerifiedCertificates verified;
  verified.peer = std::move(peers).value();
  verified.chains.push_back(std::move(chain).value());
  return verified;
}

}  // namespace vx::x509
