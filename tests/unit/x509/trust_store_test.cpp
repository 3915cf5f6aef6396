/*
 * Tests that the store from systemTrustStore answers subject lookups as a store built by
 * X509_STORE_set_default_paths over the same files would, while decoding only the certificates it
 * is asked about. Before each test the fixture points SSL_CERT_FILE and SSL_CERT_DIR at a fresh
 * temporary bundle and hashed directory, and afterwards it restores the old values, so each store
 * sees only what that test wrote. sameAnswer builds both stores anew for every question and
 * compares their lookups. certificatesIn shows how much of the file the lazy store has decoded so
 * far.
 */
#include "x509/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "openssl_certs.h"

namespace vx::x509 {
namespace {

namespace fs = std::filesystem;
using fixture::X509Ptr;

constexpr const char* kOrganization = "2.5.4.10";
constexpr const char* kCommonName = "2.5.4.3";

// Deleter that lets unique_ptr free the verification context whether or not the lookup finds
// anything.
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// The certificate that the store's lookups give for a subject, as the path builder asks for it.
X509Ptr lookup(X509_STORE* store, const X509_NAME* subject) {
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  // The context gets no target certificate and no chain; it is there only so the store's lookup
  // methods can run a by-subject query.
  X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr);
  X509_OBJECT* obj = X509_OBJECT_new();
  X509Ptr found;
  if (X509_STORE_CTX_get_by_subject(ctx.get(), X509_LU_X509, subject, obj) == 1) {
    // X509_OBJECT_get0_X509 only borrows from obj, so the up-ref gives found its own reference,
    // and freeing obj below leaves the returned certificate alive.
    found.reset(X509_OBJECT_get0_X509(obj));
    X509_up_ref(found.get());
  }
  X509_OBJECT_free(obj);
  return found;
}

std::size_t certificatesIn(X509_STORE* store) {
  // Counts the objects the store holds at this moment, so a lazy store that has decoded two of a
  // file's three roots reports 2, not 3.
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

// Each test has its own certificate file and hashed directory, named by the variables that
// OpenSSL reads.
class SystemTrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "vx-trust-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, which is why dir.data()
    // is passed; a null result means no directory exists and the test stops here.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    fs::create_directory(dir_ / "certs");
    // The old values are saved before setenv so TearDown can put back the caller's settings, or
    // unset variables that were unset before.
    save("SSL_CERT_FILE", savedFile_);
    save("SSL_CERT_DIR", savedDir_);
    // bundle.pem is not created here, so a test that never calls writeFile runs with a certificate
    // file path that does not exist.
    setenv("SSL_CERT_FILE", (dir_ / "bundle.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (dir_ / "certs").c_str(), 1);
  }

  void TearDown() override {
    restore("SSL_CERT_FILE", savedFile_);
    restore("SSL_CERT_DIR", savedDir_);
    // Removes the bundle and every hashed entry with the directory, so no file outlives its test.
    fs::remove_all(dir_);
  }

  fs::path dir_;

  void writeFile(const std::string& text) {
    // Each call replaces the whole bundle; binary mode writes the PEM text byte for byte.
    std::ofstream(dir_ / "bundle.pem", std::ios::binary) << text;
  }

  // Adds the certificate to the hashed directory under its subject hash.
  void addToDirectory(X509* cert) {
    char name[32];
    // OpenSSL's hashed-directory lookup opens files named by the eight-hex-digit subject hash with
    // a numeric suffix; this always writes suffix 0, so a second certificate with the same subject
    // hash replaces the first file.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    std::ofstream(dir_ / "certs" / name, std::ios::binary) << fixture::pem(cert);
  }

  // The store under test, and the one OpenSSL's default paths make of the same files.
  static TrustStore lazyStore() {
    Result<TrustStore> store = systemTrustStore();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(store.ok());
    return std::move(store).value();
  }
  static TrustStore referenceStore() {
    TrustStore store(X509_STORE_new());
    // It reads the same two variables, so it loads exactly the files the test wrote.
    X509_STORE_set_default_paths(store.get());
    return store;
  }

  // Both stores give the same certificate for the subject, or both none; true when found.
  static bool sameAnswer(const X509_NAME* subject) {
    // Fresh stores for each question, so what one lookup decoded cannot change the next one's
    // answer.
    TrustStore lazy = lazyStore();
    TrustStore reference = referenceStore();
    X509Ptr ours = lookup(lazy.get(), subject);
    X509Ptr theirs = lookup(reference.get(), subject);
    EXPECT_EQ(ours == nullptr, theirs == nullptr);
    if (ours && theirs) {
      EXPECT_EQ(X509_cmp(ours.get(), theirs.get()), 0);
    }
    // Returns only whether our store found a certificate; agreement with the reference is recorded
    // by the expectations above.
    return ours != nullptr;
  }

 private:
  static void save(const char* name, std::optional<std::string>& saved) {
    // An unset variable leaves saved empty, which restore reads as "unset it again".
    if (const char* old = getenv(name)) saved = old;
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::optional<std::string> savedFile_, savedDir_;
};

TEST_F(SystemTrustStore, DecodesOnlyTheRootsOfTheFileThatTheQuestionNames) {
  X509Ptr a = fixture::makeRoot("Root A");
  X509Ptr b = fixture::makeRoot("Root B");
  X509Ptr c = fixture::makeRoot("Root C");
  writeFile(fixture::pem(a.get()) + fixture::pem(b.get()) + fixture::pem(c.get()));
  TrustStore store = lazyStore();
  // Asking for B alone decodes one certificate, so the count is 1 and not 3.
  X509Ptr found = lookup(store.get(), X509_get_subject_name(b.get()));
  ASSERT_TRUE(found);
  EXPECT_EQ(X509_cmp(found.get(), b.get()), 0);
  EXPECT_EQ(certificatesIn(store.get()), 1u);
  // Asking for C adds it (count 2); the subject that is not in the file then decodes nothing more,
  // so the count stays 2.
  EXPECT_TRUE(lookup(store.get(), X509_get_subject_name(c.get())));
  EXPECT_FALSE(lookup(store.get(), X509_get_subject_name(fixture::makeRoot("Other").get())));
  EXPECT_EQ(certificatesIn(store.get()), 2u);
}

TEST_F(SystemTrustStore, AnswersAsTheDefaultPathsForAFileOfRoots) {
  X509Ptr a = fixture::makeRoot("Root A");
  X509Ptr b =
      fixture::makeRoot(fixture::makeName({{kOrganization, V_ASN1_PRINTABLESTRING, "Example Org"},
                                           {kCommonName, V_ASN1_PRINTABLESTRING, "Example Root"}})
                            .get());
  // Two roots sharing the subject "Twin", told apart only by makeRoot's second argument; the
  // lookup must return the same one the default loader returns.
  X509Ptr twin1 = fixture::makeRoot("Twin", 1);
  X509Ptr twin2 = fixture::makeRoot("Twin", 2);
  X509Ptr trusted = fixture::makeRoot("Trusted");
  // The file starts with a text line, repeats root A, holds both twins and ends with a block
  // written with pem's extra argument; each case must give the default loader's answer.
  writeFile("# roots\n" + fixture::pem(a.get()) + fixture::pem(b.get()) + fixture::pem(a.get()) +
            fixture::pem(twin1.get()) + fixture::pem(twin2.get()) +
            fixture::pem(trusted.get(), true));
  // The same subject spelt another way: string types, letter case, white space.
  fixture::NamePtr spelt = fixture::makeName(
      {{kOrganization, V_ASN1_UTF8STRING, "example  org"},
       {kCommonName, V_ASN1_BMPSTRING, std::string("\0E\0X\0A\0M\0P\0L\0E\0 \0R\0O\0O\0T", 24)}});
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(a.get())));
  // Expected to match b's subject, which is spelt with other string types, letter case and
  // spacing; the BMPString is two bytes per letter, 24 bytes for 12 letters.
  EXPECT_TRUE(sameAnswer(spelt.get()));
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(twin2.get())));
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(trusted.get())));
  EXPECT_FALSE(sameAnswer(X509_get_subject_name(fixture::makeRoot("Other").get())));
}

TEST_F(SystemTrustStore, FindsRootsAnywhereInALargeFile) {
  std::vector<X509Ptr> roots;
  std::string text;
  for (int i = 0; i < 60; ++i) {
    roots.push_back(fixture::makeRoot("Root " + std::to_string(i)));
    text += fixture::pem(roots.back().get());
  }
  writeFile(text);
  // Indices 0 and 59 are the file's ends, and 29 and 30 lie on either side of its middle.
  for (int i : {0, 17, 29, 30, 59}) {
    EXPECT_TRUE(sameAnswer(X509_get_subject_name(roots[static_cast<std::size_t>(i)].get()))) << i;
  }
}

TEST_F(SystemTrustStore, AsksTheFileBeforeTheDirectory) {
  // Same subject in the file and in the directory, each a different certificate.
  X509Ptr inFile = fixture::makeRoot("Shared", 1);
  X509Ptr inDirectory = fixture::makeRoot("Shared", 2);
  X509Ptr onlyInDirectory = fixture::makeRoot("Directory Root");
  writeFile(fixture::pem(inFile.get()));
  addToDirectory(inDirectory.get());
  addToDirectory(onlyInDirectory.get());
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(inFile.get())));
  TrustStore store = lazyStore();
  X509Ptr found = lookup(store.get(), X509_get_subject_name(inFile.get()));
  ASSERT_TRUE(found);
  // Matching inFile shows the answer came from the file, although the directory held a certificate
  // of the same subject.
  EXPECT_EQ(X509_cmp(found.get(), inFile.get()), 0);
  // A subject found only in the directory is still answered once the file has been searched.
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(onlyInDirectory.get())));
}

TEST_F(SystemTrustStore, LeavesAFileItCannotIndexToOpenSSLsLoader) {
  X509Ptr a = fixture::makeRoot("Root A");
  X509Ptr b = fixture::makeRoot("Root B");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const std::string publicKey(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
  BIO_free(bio);
  EVP_PKEY_free(key);
  // A block of another kind, which OpenSSL's loader passes over: the whole file is loaded.
  writeFile(publicKey + fixture::pem(a.get()) + fixture::pem(b.get()));
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(b.get())));
  TrustStore store = lazyStore();
  EXPECT_TRUE(lookup(store.get(), X509_get_subject_name(b.get())));
  // After one question about B both certificates are in the store, which shows the whole file was
  // loaded rather than indexed.
  EXPECT_EQ(certificatesIn(store.get()), 2u);
  // A certificate block that does not decode, for which OpenSSL's loader drops the whole file.
  writeFile(fixture::pem(a.get()) +
            "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n");
  // Neither store finds A once the file holds a block that fails to decode.
  EXPECT_FALSE(sameAnswer(X509_get_subject_name(a.get())));
}

TEST_F(SystemTrustStore, WithoutAFileTheDirectoryStillAnswers) {
  X509Ptr root = fixture::makeRoot("Directory Root");
  addToDirectory(root.get());
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(root.get())));
  // With no certificate file at all, an absent subject is still reported as absent by both stores.
  EXPECT_FALSE(sameAnswer(X509_get_subject_name(fixture::makeRoot("Other").get())));
  // A certificate "file" that is a directory reads as nothing.
  fs::create_directory(dir_ / "bundle.pem");
  // The directory keeps answering when the certificate path names a directory instead of a file.
  EXPECT_TRUE(sameAnswer(X509_get_subject_name(root.get())));
}

}  // namespace
}  // namespace vx::x509
