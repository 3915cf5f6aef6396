#include "x509/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_certs.h"

namespace vx::x509 {
namespace {

using fixture::Attribute;

constexpr const char* kCountry = "2.5.4.6";
constexpr const char* kOrganization = "2.5.4.10";
constexpr const char* kCommonName = "2.5.4.3";
constexpr const char* kSerialNumber = "2.5.4.5";

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct NamePair {
  const char* what;
  std::vector<Attribute> a;
  std::vector<Attribute> b;
  bool equal;  // as OpenSSL compares them
};

// The key may only tell names apart that OpenSSL's comparison tells apart: case of ASCII
// letters, white space and the string type do not count there.
TEST(NameKey, EqualForEveryTwoNamesThatOpenSSLFindsEqual) {
  const std::vector<NamePair> cases = {
      {"the same name",
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root"}},
       true},
      {"ASCII letter case",
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, "eXAMPLE rOOT"}},
       true},
      {"white space around and within",
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, " \tExample \r\n  Root\v "}},
       true},
      {"PrintableString and UTF8String",
       {{kCommonName, V_ASN1_PRINTABLESTRING, "Example Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, "example root"}},
       true},
      {"IA5String and PrintableString",
       {{kCommonName, V_ASN1_IA5STRING, "Example Root"}},
       {{kCommonName, V_ASN1_PRINTABLESTRING, "EXAMPLE ROOT"}},
       true},
      {"T61String read as ISO 8859-1",
       {{kCommonName, V_ASN1_T61STRING, bytes({'E', 'x', 0xe4})}},
       {{kCommonName, V_ASN1_UTF8STRING, bytes({'e', 'x', 0xc3, 0xa4})}},
       true},
      {"BMPString",
       {{kCommonName, V_ASN1_BMPSTRING, bytes({0, 'E', 0, 'x', 0x20, 0xac})}},
       {{kCommonName, V_ASN1_UTF8STRING, bytes({'e', 'x', 0xe2, 0x82, 0xac})}},
       true},
      {"UniversalString",
       {{kCommonName, V_ASN1_UNIVERSALSTRING, bytes({0, 0, 0, 'E', 0, 1, 0xf6, 0x00})}},
       {{kCommonName, V_ASN1_UTF8STRING, bytes({'e', 0xf0, 0x9f, 0x98, 0x80})}},
       true},
      {"several RDNs",
       {{kCountry, V_ASN1_PRINTABLESTRING, "DE"},
        {kOrganization, V_ASN1_UTF8STRING, "Example  Org"},
        {kCommonName, V_ASN1_PRINTABLESTRING, "Root"}},
       {{kCountry, V_ASN1_PRINTABLESTRING, "de"},
        {kOrganization, V_ASN1_PRINTABLESTRING, "EXAMPLE ORG"},
        {kCommonName, V_ASN1_BMPSTRING, bytes({0, 'r', 0, 'o', 0, 'o', 0, 't'})}},
       true},
      {"a type that is compared as it stands",
       {{kSerialNumber, V_ASN1_NUMERICSTRING, "0123"}},
       {{kSerialNumber, V_ASN1_NUMERICSTRING, "0123"}},
       true},
      {"the empty name", {}, {}, true},
      {"another common name",
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, "Example Root 2"}},
       false},
      {"another attribute type",
       {{kCommonName, V_ASN1_UTF8STRING, "Example"}},
       {{kOrganization, V_ASN1_UTF8STRING, "Example"}},
       false},
      {"RDNs in another order",
       {{kOrganization, V_ASN1_UTF8STRING, "Org"}, {kCommonName, V_ASN1_UTF8STRING, "Root"}},
       {{kCommonName, V_ASN1_UTF8STRING, "Root"}, {kOrganization, V_ASN1_UTF8STRING, "Org"}},
       false},
      {"letter case beyond ASCII",
       {{kCommonName, V_ASN1_UTF8STRING, bytes({0xc3, 0x84})}},
       {{kCommonName, V_ASN1_UTF8STRING, bytes({0xc3, 0xa4})}},
       false},
  };
  for (const NamePair& c : cases) {
    fixture::NamePtr a = fixture::makeName(c.a);
    fixture::NamePtr b = fixture::makeName(c.b);
    ASSERT_EQ(X509_NAME_entry_count(a.get()), static_cast<int>(c.a.size())) << c.what;
    ASSERT_EQ(X509_NAME_entry_count(b.get()), static_cast<int>(c.b.size())) << c.what;
    ASSERT_EQ(X509_NAME_cmp(a.get(), b.get()) == 0, c.equal) << c.what;
    const std::optional<NameKey> keyA = nameKey(fixture::nameDer(a.get()));
    const std::optional<NameKey> keyB = nameKey(fixture::nameDer(b.get()));
    ASSERT_TRUE(keyA && keyB) << c.what;
    if (c.equal) {
      EXPECT_EQ(*keyA, *keyB) << c.what;
    } else {
      EXPECT_NE(*keyA, *keyB) << c.what;
    }
  }
}

TEST(NameKey, NoneForAMultiValuedRdnOrABrokenName) {
  fixture::NamePtr multi = fixture::makeName(
      {{kOrganization, V_ASN1_UTF8STRING, "Org"}, {kCommonName, V_ASN1_UTF8STRING, "Root", true}});
  EXPECT_FALSE(nameKey(fixture::nameDer(multi.get())));
  Bytes truncated =
      fixture::nameDer(fixture::makeName({{kCommonName, V_ASN1_UTF8STRING, "R"}}).get());
  truncated.pop_back();
  EXPECT_FALSE(nameKey(truncated));
}

NameKey subjectKey(X509* cert) { return *nameKey(fixture::nameDer(X509_get_subject_name(cert))); }

std::string withCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string relabelled(std::string block, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = block.find(from, at)) != std::string::npos; at += to.size()) {
    block.replace(at, from.size(), to);
  }
  return block;
}

TEST(IndexBundle, FindsEveryCertificateBlockWithItsSubjectKey) {
  fixture::X509Ptr a = fixture::makeRoot("Root A");
  fixture::X509Ptr b = fixture::makeRoot("Root B");
  fixture::X509Ptr c = fixture::makeRoot("Root C");
  const std::vector<std::string> blocks = {
      fixture::pem(a.get()), fixture::pem(b.get(), true),
      withCrlf(relabelled(fixture::pem(c.get()), " CERTIFICATE-----", " X509 CERTIFICATE-----"))};
  const std::string text = "# Root A\n" + blocks[0] + "\nnot a block\n" + blocks[1] + blocks[2];
  const auto entries = indexBundle(text);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  const std::vector<NameKey> keys = {subjectKey(a.get()), subjectKey(b.get()), subjectKey(c.get())};
  for (std::size_t i = 0; i < 3; ++i) {
    const BundleEntry& e = (*entries)[i];
    EXPECT_EQ(text.substr(e.begin, e.end - e.begin), blocks[i]) << i;
    EXPECT_EQ(e.subject, keys[i]) << i;
  }
}

// A file read in two windows, cut anywhere, gives the entries of the whole text at once.
TEST(IndexBundle, WindowByWindowAsAtOnce) {
  std::string text = "# roots\n";
  for (const char* name : {"Root A", "Root B", "Root C"}) {
    text += withCrlf(fixture::pem(fixture::makeRoot(name).get())) + "\n";
  }
  const auto whole = indexBundle(text);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 3u);
  for (std::size_t cut = 0; cut <= text.size(); cut += 37) {
    std::vector<BundleEntry> entries;
    const auto read = indexWindow(std::string_view(text).substr(0, cut), 0, false, entries);
    ASSERT_TRUE(read) << cut;
    ASSERT_LE(*read, cut);
    ASSERT_TRUE(indexWindow(std::string_view(text).substr(*read), *read, true, entries)) << cut;
    ASSERT_EQ(entries.size(), whole->size()) << cut;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].begin, (*whole)[i].begin) << cut;
      EXPECT_EQ(entries[i].end, (*whole)[i].end) << cut;
      EXPECT_EQ(entries[i].subject, (*whole)[i].subject) << cut;
    }
  }
}

TEST(IndexBundle, TextWithoutBlocksHasNoEntries) {
  for (const std::string text : {"", "# no certificates\n", "x -----BEGIN CERTIFICATE-----\n"}) {
    const auto entries = indexBundle(text);
    ASSERT_TRUE(entries) << text;
    EXPECT_TRUE(entries->empty()) << text;
  }
}

// Whatever the index cannot vouch for is left to OpenSSL's own loader.
TEST(IndexBundle, DeclinesATextItDoesNotFullyRead) {
  fixture::X509Ptr root = fixture::makeRoot("Root");
  const std::string block = fixture::pem(root.get());
  const std::size_t firstLine = block.find('\n') + 1;
  const std::size_t lastLine = block.rfind('\n', block.size() - 2) + 1;
  const std::size_t secondLast = block.rfind('\n', lastLine - 2) + 1;
  std::string badChar = block;
  badChar[firstLine + 5] = '*';
  fixture::X509Ptr multi =
      fixture::makeRoot(fixture::makeName({{kOrganization, V_ASN1_UTF8STRING, "Org"},
                                           {kCommonName, V_ASN1_UTF8STRING, "Root", true}})
                            .get());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a CRL", block + "-----BEGIN X509 CRL-----\nMAA=\n-----END X509 CRL-----\n"},
      {"a key", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n" + block},
      {"header lines",
       block.substr(0, firstLine) + "Proc-Type: 4,ENCRYPTED\n\n" + block.substr(firstLine)},
      {"a character outside base64", badChar},
      {"a body line missing", block.substr(0, secondLast) + block.substr(lastLine)},
      {"no END line", block.substr(0, lastLine)},
      {"the END line of another label",
       relabelled(block, "END CERTIFICATE", "END TRUSTED CERTIFICATE")},
      {"text after the END marker", block.substr(0, block.size() - 1) + " extra\n"},
      {"a BEGIN line without its dashes",
       relabelled(block, "BEGIN CERTIFICATE-----", "BEGIN CERTIFICATE")},
      {"DER that is no certificate",
       "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"},
      {"a subject with a multi-valued RDN", fixture::pem(multi.get())},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(indexBundle(text)) << what;
}

}  // namespace
}  // namespace vx::x509
