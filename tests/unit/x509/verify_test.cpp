/*
 * Tests verifyServerCertificates end to end with DER fixtures, a fixed clock, and a trust store
 * made of a fixture roots file and an empty hashed directory. Those two paths are set through
 * SSL_CERT_FILE and SSL_CERT_DIR once for the whole suite. Accepted cases check that the returned
 * peer list equals what was sent and that there is one chain, matching the named fixtures from
 * leaf to root. Rejected cases check the exact error text and alert byte. Other tests pin down
 * parsing before verification, when the clock is read, the edges of the validity period, and how
 * combined faults are reported.
 */
#include "x509/verify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vx::x509 {
namespace {

namespace fs = std::filesystem;

// The fixtures are valid from 2020-01-01 to 2040-01-01 unless their names say otherwise; the
// tests verify at 2030-01-01 00:00:00 UTC.
constexpr std::int64_t kNow = 1893456000;
// VX_TEST_DATA is a macro that must name the test data root; each fixture is read from this
// directory as name plus ".der".
const fs::path kFixtures = fs::path(VX_TEST_DATA) / "x509" / "verify";

constexpr char kExpired[] = "x509: certificate has expired or is not yet valid";
constexpr char kUnknownAuthority[] = "x509: certificate signed by unknown authority";

// Reads a fixture whole; a missing file records a failure and yields empty bytes, so the test
// fails later at parsing rather than stopping here.
Bytes load(const std::string& name) {
  std::ifstream in(kFixtures / (name + ".der"), std::ios::binary);
  EXPECT_TRUE(in) << name;
  // The {} argument is the default-constructed end-of-stream iterator, so every byte up to EOF is
  // copied.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Bytes> loadAll(const std::vector<std::string>& names) {
  std::vector<Bytes> out;
  for (const std::string& name : names) out.push_back(load(name));
  return out;
}

Clock fixedClock(std::int64_t seconds) {
  // Every call returns the same instant, so results do not depend on when the tests run.
  return [seconds] { return WallTime{seconds, 0}; };
}

Result<VerifiedCertificates> verify(const std::vector<Bytes>& certificates, std::string_view host,
                                    const Clock& clock = fixedClock(kNow)) {
  // Each view refers to an element of certificates, which stays alive for the whole call.
  std::vector<ByteView> views(certificates.begin(), certificates.end());
  return verifyServerCertificates(views, host, clock);
}

// Takes each certificate's der so that results can be compared byte for byte with the loaded
// fixtures.
std::vector<Bytes> encodings(const std::vector<Certificate>& certificates) {
  std::vector<Bytes> out;
  for (const Certificate& c : certificates) out.push_back(c.der);
  return out;
}

// The trust store of these tests holds only the fixture roots (and one intermediate): the
// system's default store is replaced through the variables that OpenSSL reads.
class VerifyServerCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set once, before any test runs; a process-wide environment change.
    saveAndSet("SSL_CERT_FILE", (kFixtures / "roots.pem").string(), savedFile_);
    std::string dir = (fs::temp_directory_path() / "vx-verify-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    emptyDir_ = dir;
    // An empty directory, so no hashed lookup can add a certificate that the roots file does not
    // hold.
    saveAndSet("SSL_CERT_DIR", emptyDir_, savedDir_);
  }

  static void TearDownTestSuite() {
    restore("SSL_CERT_FILE", savedFile_);
    restore("SSL_CERT_DIR", savedDir_);
    // fs::remove deletes only an empty directory, which holds because nothing in these tests
    // writes into it.
    fs::remove(emptyDir_);
  }

 private:
  static void saveAndSet(const char* name, const std::string& value,
                         std::optional<std::string>& saved) {
    if (const char* old = getenv(name)) saved = old;
    setenv(name, value.c_str(), 1);
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  // inline lets these statics be defined in the class with no separate definition.
  static inline std::optional<std::string> savedFile_, savedDir_;
  static inline std::string emptyDir_;
};

// One accepted case: the fixtures sent in the order given to the verifier, the host name, and the
// expected chain from leaf to root.
struct Accepted {
  const char* what;
  std::vector<std::string> sent;
  const char* host;
  std::vector<std::string> chain;
};

TEST_F(VerifyServerCertificates, AcceptsAPathToATrustedRoot) {
  const std::vector<Accepted> cases = {
      {"leaf and intermediate", {"leaf", "int"}, "www.example.test", {"leaf", "int", "root"}},
      {"root sent too", {"leaf", "int", "root"}, "example.test", {"leaf", "int", "root"}},
      {"leaf alone, intermediate from the store",
       {"leaf_store_int"},
       "www.example.test",
       {"leaf_store_int", "store_int", "root"}},
      {"intermediates out of order with unrelated extras",
       {"leaf", "self_signed", "root", "int_expired", "int"},
       "www.example.test",
       {"leaf", "int", "root"}},
      {"certificates sent twice",
       {"leaf", "int", "int", "leaf"},
       "www.example.test",
       {"leaf", "int", "root"}},
      {"self-signed leaf trusted as a root",
       {"self_signed_trusted"},
       "trusted.example.test",
       {"self_signed_trusted"}},
      {"Microsoft SGC usage only",
       {"leaf_ms_sgc", "int"},
       "www.example.test",
       {"leaf_ms_sgc", "int", "root"}},
      {"Netscape SGC usage only",
       {"leaf_ns_sgc", "int"},
       "www.example.test",
       {"leaf_ns_sgc", "int", "root"}},
      {"no extended key usage",
       {"leaf_no_eku", "int"},
       "www.example.test",
       {"leaf_no_eku", "int", "root"}},
      {"name in capitals", {"leaf", "int"}, "WWW.Example.TEST", {"leaf", "int", "root"}},
      {"IP SAN", {"leaf_ip_only", "int"}, "2001:db8:0::1", {"leaf_ip_only", "int", "root"}},
      {"common name without SAN",
       {"leaf_no_san", "int"},
       "www.example.test",
       {"leaf_no_san", "int", "root"}},
  };
  // ASSERT inside the loop ends the whole test at the first failing case; what names that case in
  // the message.
  for (const Accepted& c : cases) {
    std::vector<Bytes> sent = loadAll(c.sent);
    Result<VerifiedCertificates> result = verify(sent, c.host);
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().text;
    // peer must equal everything sent, in order, duplicates and unrelated certificates included,
    // e.g. all four entries of "certificates sent twice".
    EXPECT_EQ(encodings(result->peer), sent) << c.what;
    // Exactly one chain per case; for "intermediates out of order" the extra certificates are left
    // out of it.
    ASSERT_EQ(result->chains.size(), 1u) << c.what;
    EXPECT_EQ(encodings(result->chains[0]), loadAll(c.chain)) << c.what;
  }
}

struct Rejected {
  const char* what;
  std::vector<std::string> sent;
  const char* host;
  std::string text;
  // TLS alert codes: 42 is bad_certificate, the default here; the unsupported-key cases expect 43,
  // unsupported_certificate.
  std::uint8_t alert = 42;
};

TEST_F(VerifyServerCertificates, RejectsWithTheTextOfTheFault) {
  const std::vector<Rejected> cases = {
      {"expired leaf", {"leaf_expired", "int"}, "www.example.test", kExpired},
      {"leaf not yet valid", {"leaf_not_yet_valid", "int"}, "www.example.test", kExpired},
      {"expired intermediate", {"leaf_expired_int", "int_expired"}, "www.example.test", kExpired},
      {"expired leaf, name mismatch", {"leaf_expired", "int"}, "other.example", kExpired},
      {"untrusted self-signed leaf", {"self_signed"}, "self.example.test", kUnknownAuthority},
      {"untrusted leaf, name mismatch", {"self_signed"}, "other.example", kUnknownAuthority},
      {"expired untrusted self-signed leaf",
       {"self_signed_expired"},
       "self.example.test",
       kUnknownAuthority},
      {"intermediate missing", {"leaf"}, "www.example.test", kUnknownAuthority},
      {"client authentication only",
       {"leaf_client_only", "int"},
       "www.example.test",
       kUnknownAuthority},
      {"intermediate for client authentication only",
       {"leaf_client_int", "int_client_only"},
       "www.example.test",
       kUnknownAuthority},
      {"DSA leaf on an untrusted path", {"leaf_dsa"}, "www.example.test", kUnknownAuthority},
      {"two DNS names",
       {"leaf", "int"},
       "other.example",
       "x509: certificate is valid for www.example.test, example.test, not other.example"},
      {"SAN with IP addresses only",
       {"leaf_ip_only", "int"},
       "www.example.test",
       "x509: certificate is not valid for any names, but wanted to match www.example.test"},
      {"no SAN: the common name",
       {"leaf_no_san", "int"},
       "other.example",
       "x509: certificate is valid for www.example.test, not other.example"},
      {"no SAN, no common name",
       {"leaf_no_san_no_cn", "int"},
       "www.example.test",
       "x509: certificate is not valid for any names, but wanted to match www.example.test"},
      {"IPv4 name, no IP SANs",
       {"leaf", "int"},
       "192.0.2.1",
       "x509: cannot validate certificate for 192.0.2.1 because it doesn't contain any IP SANs"},
      {"IP SANs listed",
       {"leaf_ip_only", "int"},
       "192.0.2.2",
       "x509: certificate is valid for 192.0.2.1, 2001:db8::1, 198.51.100.7, not 192.0.2.2"},
      {"bracketed IPv6 name",
       {"leaf_ip_only", "int"},
       "[2001:db8::1]",
       "x509: certificate is not valid for any names, but wanted to match [2001:db8::1]"},
      {"trailing dot",
       {"leaf", "int"},
       "www.example.test.",
       "x509: certificate is valid for www.example.test, example.test, not www.example.test."},
      {"capitals shown unchanged",
       {"leaf", "int"},
       "Other.EXAMPLE",
       "x509: certificate is valid for www.example.test, example.test, not Other.EXAMPLE"},
      {"DSA leaf on a trusted path",
       {"leaf_dsa", "int"},
       "www.example.test",
       "tls: server's certificate contains an unsupported type of public key: DSA public key",
       43},
      {"leaf key of an unknown algorithm",
       {"leaf_ed25519", "int"},
       "www.example.test",
       "tls: server's certificate contains an unsupported type of public key: <nil>",
       43},
  };
  // Every case runs with the fixed kNow clock; text and alert must both match exactly.
  for (const Rejected& c : cases) {
    Result<VerifiedCertificates> result = verify(loadAll(c.sent), c.host);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().text, c.text) << c.what;
    EXPECT_EQ(result.error().alert, c.alert) << c.what;
  }
}

// A damaged signature value: the last byte of the encoding lies inside the ECDSA signature's s,
// so the certificate still parses but no longer verifies.
Bytes withBadSignature(Bytes der) {
  // XOR with 1 changes one bit without changing the length, so the DER framing stays valid and
  // only signature checking fails.
  der.back() ^= 0x01;
  return der;
}

TEST_F(VerifyServerCertificates, ValidityFaultWithAnyOtherFaultIsUnknownAuthority) {
  // The validator reports the expired intermediate before the leaf's signature; both count.
  for (const std::vector<Bytes>& sent :
       {std::vector<Bytes>{withBadSignature(load("leaf")), load("int")},
        std::vector<Bytes>{withBadSignature(load("leaf_expired_int")), load("int_expired")},
        std::vector<Bytes>{load("leaf_expired_int"), withBadSignature(load("int_expired"))}}) {
    Result<VerifiedCertificates> result = verify(sent, "www.example.test");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, kUnknownAuthority);
    EXPECT_EQ(result.error().alert, 42);
  }
}

TEST_F(VerifyServerCertificates, ParsesEveryCertificateBeforeVerifying) {
  Bytes broken = load("self_signed");
  // One zero byte after a complete encoding makes it fail with trailing data.
  broken.push_back(0);
  // The broken certificate comes last, then first; either way the parse error wins, even though
  // leaf and int alone would verify.
  for (const std::vector<Bytes>& sent : {std::vector<Bytes>{load("leaf"), load("int"), broken},
                                         std::vector<Bytes>{broken, load("leaf"), load("int")}}) {
    Result<VerifiedCertificates> result = verify(sent, "www.example.test");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text,
              "tls: failed to parse certificate from server: asn1: syntax error: trailing data");
    EXPECT_EQ(result.error().alert, 42);
  }
}

TEST_F(VerifyServerCertificates, ReadsTheClockOnceAfterParsing) {
  int reads = 0;
  Clock counting = [&reads] {
    ++reads;
    return WallTime{kNow, 0};
  };
  Bytes broken = load("int");
  broken.pop_back();
  // The intermediate is cut short, so parsing fails and the clock is never read: reads stays 0.
  EXPECT_FALSE(verify({load("leaf"), broken}, "www.example.test", counting).ok());
  EXPECT_EQ(reads, 0);
  // A successful verification reads the clock exactly once, 0 to 1.
  EXPECT_TRUE(verify({load("leaf"), load("int")}, "www.example.test", counting).ok());
  EXPECT_EQ(reads, 1);
  // A leaf with no intermediate parses, is checked and is rejected, which still reads the clock
  // once more: 1 to 2.
  EXPECT_FALSE(verify({load("leaf")}, "www.example.test", counting).ok());
  EXPECT_EQ(reads, 2);
}

TEST_F(VerifyServerCertificates, VerifiesAtTheTimeTheClockGives) {
  const std::vector<Bytes> sent = {load("leaf"), load("int")};
  struct Case {
    std::int64_t at;
    bool valid;
  };
  // The leaf and its issuers are valid from 2020-01-01 00:00:00 to 2040-01-01 00:00:00; OpenSSL
  // counts the first second in and the notAfter second itself out.
  for (Case c : {Case{1577836800 - 1, false}, Case{1577836800, true}, Case{2208988800 - 1, true},
                 Case{2208988800, false}, Case{-86400, false}, Case{253402300799, false}}) {
    Result<VerifiedCertificates> result = verify(sent, "www.example.test", fixedClock(c.at));
    ASSERT_EQ(result.ok(), c.valid) << c.at;
    if (!c.valid) {
      // Every invalid time gives the expiry text; the host matches, so no other fault is expected.
      EXPECT_EQ(result.error().text, kExpired) << c.at;
    }
  }
}

TEST_F(VerifyServerCertificates, ChainCertificateRejectedByTheParserFailsWithItsTextAlone) {
  // The store's brainpool root is on a curve the parser refuses; the server sends only
  // certificates that parse.
  Result<Certificate> root = parseCertificate(load("bp_root"));
  ASSERT_FALSE(root.ok());
  Result<VerifiedCertificates> result =
      verify({load("leaf_bp"), load("bp_int")}, "www.example.test");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, root.error().text);
  EXPECT_EQ(result.error().alert, 42);
}

}  // namespace
}  // namespace vx::x509
