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
#include <optional>
#include <set>
#include <string>

#include "tls/alert.h"
#include "x509/hostname.h"
#include "x509/trust_store.h"

namespace vx::x509 {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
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

// The server's certificates as the validator sees them: the leaf and every further
// certificate, byte-identical ones once, each decoded once, in the order sent (their order does
// not matter to the path builder). source[i] is the index in the message of stack entry i.
struct Candidates {
  StackPtr stack;
  std::vector<std::size_t> source;

  X509* leaf() const { return sk_X509_value(stack.get(), 0); }
  // The index in the message of a certificate of the stack; nullopt for any other.
  std::optional<std::size_t> sourceOf(const X509* cert) const {
    for (int i = 0; i < sk_X509_num(stack.get()); ++i) {
      if (sk_X509_value(stack.get(), i) == cert) return source[static_cast<std::size_t>(i)];
    }
    return std::nullopt;
  }
};

Result<Candidates> candidates(const std::vector<ByteView>& certificates) {
  Candidates found{StackPtr(sk_X509_new_null()), {}};
  if (!found.stack) return validatorFailure("sk_X509_new_null");
  std::set<ByteView, ViewLess> seen;
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (!seen.insert(certificates[i]).second) continue;
    Result<X509Ptr> cert = decode(certificates[i]);
    if (!cert) return std::move(cert).error();
    if (sk_X509_push(found.stack.get(), cert->get()) == 0) return validatorFailure("sk_X509_push");
    cert->release();
    found.source.push_back(i);
  }
  return found;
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

// The server usages (bits in the order of kServerUsages) that the certificate's extended key
// usage permits: all of them without the extension, none when it does not decode.
unsigned permittedUsages(X509* cert) {
  constexpr unsigned kAll = (1u << kServerUsages.size()) - 1;
  int critical = 0;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, &critical, nullptr)));
  if (!eku) return critical == -1 ? kAll : 0;
  unsigned permitted = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    char oid[128];
    int length = OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku.get(), i), 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof oid) continue;
    for (std::size_t u = 0; u < kServerUsages.size(); ++u) {
      if (std::strcmp(oid, kServerUsages[u]) == 0) permitted |= 1u << u;
    }
  }
  return permitted;
}

// The path is valid for a usage when every certificate on it permits that usage; it must be
// valid for one of the server usages. This is done here rather than through OpenSSL's SSL-server
// purpose, which would also test the leaf's key usage bits and Netscape certificate type, tests
// that a server's path is not asked to pass.
bool permitsServerUse(STACK_OF(X509) * path) {
  unsigned common = ~0u;
  for (int i = 0; i < sk_X509_num(path); ++i) common &= permittedUsages(sk_X509_value(path, i));
  return common != 0;
}

// One certificate of the validated path: the index of the server's certificate it is, or, for
// one that the store supplied, its encoding.
struct PathEntry {
  std::optional<std::size_t> sent;
  Bytes der;
};

// What the path validator found: its faults, whether the built path fails the usage test, and
// the path itself, leaf first and the trusted root last when it is complete.
struct Findings {
  Faults faults;
  bool usageFault = false;
  std::vector<PathEntry> path;
};

// The path entry of a certificate: a server's certificate by its object or, when the store
// supplied a byte-identical copy, by its encoding.
Result<PathEntry> pathEntry(X509* cert, const Candidates& sent,
                            const std::vector<ByteView>& certificates) {
  if (auto index = sent.sourceOf(cert)) return PathEntry{index, {}};
  Result<Bytes> der = encode(cert);
  if (!der) return std::move(der).error();
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (std::equal(der->begin(), der->end(), certificates[i].begin(), certificates[i].end())) {
      return PathEntry{i, {}};
    }
  }
  return PathEntry{std::nullopt, std::move(der).value()};
}

Result<Findings> runValidator(X509_STORE_CTX* ctx, const Candidates& sent,
                              const std::vector<ByteView>& certificates) {
  Findings found;
  X509_STORE_CTX_set_app_data(ctx, &found.faults);
  X509_STORE_CTX_set_verify_cb(ctx, recordFault);
  // With every fault recorded and passed over, only a failure of the validator itself (memory,
  // an internal error) ends it early.
  if (X509_verify_cert(ctx) <= 0) {
    return validatorFailure("X509_verify_cert",
                            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
  }
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx);
  // No path at all is no usage fault: it is reported as the missing path it is.
  found.usageFault = path != nullptr && !permitsServerUse(path);
  for (int i = 0; path != nullptr && i < sk_X509_num(path); ++i) {
    Result<PathEntry> entry = pathEntry(sk_X509_value(path, i), sent, certificates);
    if (!entry) return std::move(entry).error();
    found.path.push_back(std::move(entry).value());
  }
  return found;
}

// Builds and checks the path from the leaf (the first certificate) to a trusted root at the
// given time. Revocation is not checked: no CRL or OCSP flag is set.
Result<Findings> validatePath(const std::vector<ByteView>& certificates, WallTime at) {
  Result<TrustStore> store = systemTrustStore();
  if (!store) return badCertificate(store.error().text);
  Result<Candidates> sent = candidates(certificates);
  if (!sent) return std::move(sent).error();
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx) return validatorFailure("X509_STORE_CTX_new");
  if (X509_STORE_CTX_init(ctx.get(), store->get(), sent->leaf(), sent->stack.get()) != 1) {
    return validatorFailure("X509_STORE_CTX_init");
  }
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(at.seconds));
  return runValidator(ctx.get(), *sent, certificates);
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

// The validated path, each certificate parsed afresh: a server's certificate is a copy of its
// parse; one from the store that our parser rejects (such as a root) fails with the parser's text
// alone.
Result<std::vector<Certificate>> parsePath(const std::vector<PathEntry>& path,
                                           const std::vector<Certificate>& peers) {
  if (path.empty()) return badCertificate("x509: invalid simple chain");
  std::vector<Certificate> chain;
  chain.reserve(path.size());
  for (const PathEntry& entry : path) {
    if (entry.sent) {
      chain.push_back(peers[*entry.sent]);
      continue;
    }
    Result<Certificate> parsed = parseCertificate(entry.der);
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
  Result<std::vector<Certificate>> chain = parsePath(found->path, *peers);
  if (!chain) return std::move(chain).error();
  VX_TRY(checkLeafKey(leaf));
  VerifiedCertificates verified;
  verified.peer = std::move(peers).value();
  verified.chains.push_back(std::move(chain).value());
  return verified;
}

}  // namespace vx::x509
