// Handshake message kinds and the parsing of the server's messages.
#include "tls/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hex.h"

namespace vx::tls {
namespace {

using vectors::fromHex;

// Each parse refusal in this file must carry this exact text and alert 10. A parser that reports
// malformed input with a more specific error fails these tests.
void expectMalformed(const Error& e) {
  EXPECT_EQ(e.text, "local error: tls: unexpected message");
  EXPECT_EQ(e.alert, std::optional<std::uint8_t>(10));
}

TEST(MessageKinds, RecognisedTypesHaveDistinctNames) {
  // These are the thirteen types isRecognisedType accepts. The loop checks all 256 byte values
  // against this set, so any other value must be rejected.
  const std::set<int> recognised{0, 1, 2, 4, 11, 12, 13, 14, 15, 16, 20, 22, 67};
  std::set<std::string_view> names;
  for (int t = 0; t < 256; ++t) {
    EXPECT_EQ(isRecognisedType(static_cast<std::uint8_t>(t)), recognised.count(t) == 1) << t;
    if (recognised.count(t)) names.insert(messageName(static_cast<std::uint8_t>(t)));
  }
  // Equal sizes mean no two recognised types share a name, and the next check rules out an empty
  // one.
  EXPECT_EQ(names.size(), recognised.size());
  EXPECT_FALSE(names.count(""));
}

TEST(MessageKinds, UnexpectedMessageTextNamesBothKinds) {
  // The first argument is the type received and the second the type awaited; the text names them
  // in that order. The same type twice, as in the Certificate case, still yields the message.
  const Error e = unexpectedMessage(kHelloRequest, kServerHello);
  EXPECT_EQ(e.text,
            "tls: received unexpected handshake message of type HelloRequest when waiting for "
            "ServerHello");
  EXPECT_EQ(e.alert, std::optional<std::uint8_t>(10));
  EXPECT_EQ(unexpectedMessage(kCertificate, kCertificate).text,
            "tls: received unexpected handshake message of type Certificate when waiting for "
            "Certificate");
  EXPECT_EQ(unexpectedMessage(kServerKeyExchange, kServerHelloDone).text,
            "tls: received unexpected handshake message of type ServerKeyExchange when waiting "
            "for ServerHelloDone");
}

TEST(HandshakeMessage, PrefixesTypeAndThreeByteLength) {
  // handshakeMessage writes the type byte, then the body length as three big-endian bytes, then
  // the body. An empty body leaves only the four-byte header.
  EXPECT_EQ(handshakeMessage(kClientKeyExchange, fromHex("0102")), fromHex("10 000002 0102"));
  EXPECT_EQ(handshakeMessage(kCertificate, fromHex("000000")), fromHex("0b 000003 000000"));
  EXPECT_EQ(handshakeMessage(kFinished, {}), fromHex("14 000000"));
}

// ServerHello body: version 0303, random 20..3f, then what the case appends.
Bytes serverHello(std::string_view tail) {
  // Version 0x0303 and 32 random bytes form a fixed 34-byte start; the tail begins with the
  // session id length.
  Bytes body = fromHex(
      "0303"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
  const Bytes rest = fromHex(tail);
  body.insert(body.end(), rest.begin(), rest.end());
  return body;
}

TEST(ParseServerHello, ExposesTheFieldsTheHandshakeJudges) {
  // The tail holds a 4-byte session id, suite 0xC030 and compression 0, then an extensions block
  // of 0x0011 = 17 bytes. Inside are status_request (type 5, empty), renegotiation_info (0xff01)
  // holding one zero length byte, session_ticket (0x0023, empty) and type 0 with an empty body: 4
  // + 5 + 4 + 4 = 17.
  auto hello =
      parseServerHello(serverHello("04 aabbccdd c030 00"
                                   "0011 0005 0000 ff01 0001 00 0023 0000 0000 0000"));
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ(hello->version, 0x0303);
  EXPECT_EQ(hello->random[0], 0x20);
  EXPECT_EQ(hello->random[31], 0x3f);
  EXPECT_EQ(hello->suite, 0xC030);
  EXPECT_EQ(hello->compression, 0);
  EXPECT_TRUE(hello->statusRequest);
  EXPECT_TRUE(hello->renegotiationInfo);
  EXPECT_TRUE(hello->renegotiationEmpty);
  EXPECT_TRUE(hello->sessionTicket);
  EXPECT_FALSE(hello->alpn);
  EXPECT_FALSE(hello->npn);
  // No type-18 extension is present, so no SCTs are collected.
  EXPECT_TRUE(hello->scts.empty());

  // Values are not judged here: any version, suite and compression parse.
  auto odd = parseServerHello(serverHello("00 1234 07"));
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->suite, 0x1234);
  EXPECT_EQ(odd->compression, 7);
  EXPECT_FALSE(odd->statusRequest || odd->sessionTicket || odd->renegotiationInfo);
}

struct LayoutCase {
  const char* what;
  Bytes body;
  bool ok;
};

TEST(ParseServerHello, LayoutLimits) {
  // 64 and 66 hex digits give session ids of 32 and 33 bytes; 32 is the largest accepted.
  const std::string id32(64, 'a');
  const std::string id33(66, 'a');
  // Each body is the 34-byte start plus a tail. The first is 34 + 1 + 2 + 1 = 38 bytes, the
  // smallest accepted, and dropping the compression byte fails. After compression the body must
  // end, or hold a 2-byte block length equal to exactly what follows. Each extension inside needs
  // a full 4-byte header and a body inside the block. Unknown types are skipped and repeats are
  // accepted.
  const LayoutCase cases[] = {
      {"38-byte body (42 with header)", serverHello("00 c02f 00"), true},
      {"37-byte body", serverHello("00 c02f"), false},
      {"empty body", {}, false},
      {"session id of 32", serverHello("20" + id32 + "c02f 00"), true},
      {"session id of 33", serverHello("21" + id33 + "c02f 00"), false},
      {"session id longer than the body", serverHello("05 aabb c02f 00"), false},
      {"one byte after compression", serverHello("00 c02f 00 00"), false},
      {"empty extensions block", serverHello("00 c02f 00 0000"), true},
      {"block length short of the rest", serverHello("00 c02f 00 0000 00"), false},
      {"block length past the end", serverHello("00 c02f 00 0004 0005 00"), false},
      {"block length one short", serverHello("00 c02f 00 0003 0005 0000"), false},
      {"extension header cut short", serverHello("00 c02f 00 0003 0005 00"), false},
      {"extension body past the block", serverHello("00 c02f 00 0004 0005 0001"), false},
      {"unknown extension skipped unread", serverHello("00 c02f 00 0007 1234 0003 ffffff"), true},
      {"repeated extension", serverHello("00 c02f 00 0008 0005 0000 0005 0000"), true},
  };
  // Only success or failure is compared; on failure the error must also have the malformed form.
  for (const LayoutCase& c : cases) {
    auto hello = parseServerHello(c.body);
    EXPECT_EQ(hello.ok(), c.ok) << c.what;
    if (!hello.ok()) expectMalformed(hello.error());
  }
}

struct ExtensionCase {
  const char* what;
  std::uint16_t type;
  const char* body;
  bool ok;
};

// The ServerHello with one extension of this type and body.
Bytes withExtension(std::uint16_t type, std::string_view bodyHex) {
  // Builds the 34-byte start with an empty session id, suite 0xC02F and compression 0. It then
  // adds an extensions block with a 2-byte type, a 2-byte length and the body. The prefixed16
  // results are nested, so the block length covers type, length and body. The braces end both
  // before take().
  const Bytes body = fromHex(bodyHex);
  Writer w;
  w.bytes(serverHello("00 c02f 00"));
  {
    auto block = w.prefixed16();
    w.u16(type);
    auto ext = w.prefixed16();
    w.bytes(body);
  }
  return w.take();
}

TEST(ParseServerHello, ExtensionForms) {
  // Shown rules: status_request and session_ticket need empty bodies. ALPN needs a 2-byte list
  // length equal to the rest, filled by exactly one non-empty name. SCT needs a non-empty list of
  // non-empty entries, each with a 2-byte length. NPN allows zero or more non-empty names with
  // 1-byte lengths. renegotiation_info needs a 1-byte length matching the rest. For example "0003
  // 02 6832" is a 3-byte list holding one 2-byte name.
  const ExtensionCase cases[] = {
      {"status_request empty", 5, "", true},
      {"status_request with a body", 5, "00", false},
      {"ALPN one name", 16, "0003 02 6832", true},
      {"ALPN one-byte name", 16, "0002 01 61", true},
      {"ALPN list length past the body", 16, "0004 02 6832", false},
      {"ALPN list length short of the body", 16, "0002 02 6832", false},
      {"ALPN two names", 16, "0006 02 6832 02 6832", false},
      {"ALPN name shorter than the list", 16, "0003 01 6832", false},
      {"ALPN empty name", 16, "0001 00", false},
      {"ALPN empty list", 16, "0000", false},
      {"ALPN one byte", 16, "00", false},
      {"ALPN empty", 16, "", false},
      {"SCT one entry", 18, "0004 0002 abcd", true},
      {"SCT two entries", 18, "0007 0001 ab 0002 cdef", true},
      {"SCT empty list", 18, "0000", false},
      {"SCT empty entry", 18, "0002 0000", false},
      {"SCT entry past the list", 18, "0004 0003 abcd", false},
      {"SCT list length short of the body", 18, "0003 0001 ab ff", false},
      {"SCT empty", 18, "", false},
      {"session_ticket empty", 35, "", true},
      {"session_ticket with a body", 35, "00", false},
      {"NPN empty list", 13172, "", true},
      {"NPN two names", 13172, "02 6832 08 687474702f312e31", true},
      {"NPN empty name", 13172, "00", false},
      {"NPN name past the body", 13172, "03 6832", false},
      {"renegotiation_info empty connection", 0xFF01, "00", true},
      {"renegotiation_info non-empty connection", 0xFF01, "02 abcd", true},
      {"renegotiation_info empty", 0xFF01, "", false},
      {"renegotiation_info length past the body", 0xFF01, "01", false},
      {"renegotiation_info length short of the body", 0xFF01, "00 00", false},
      {"unknown type", 0x4444, "ff", true},
      {"supported_groups from a server is skipped", 10, "ff", true},
  };
  for (const ExtensionCase& c : cases) {
    // Every case shares the same valid hello start, so each failure comes from the extension
    // alone.
    auto hello = parseServerHello(withExtension(c.type, c.body));
    EXPECT_EQ(hello.ok(), c.ok) << c.what;
    if (!hello.ok()) expectMalformed(hello.error());
  }
}

TEST(ParseServerHello, ExtensionEffects) {
  auto alpn = parseServerHello(withExtension(16, "0003 02 6832"));
  ASSERT_TRUE(alpn.ok());
  // ALPN and NPN set separate flags; an ALPN reply leaves npn false.
  EXPECT_TRUE(alpn->alpn);
  EXPECT_FALSE(alpn->npn);

  // An empty NPN body parses as zero names and still sets npn.
  auto npn = parseServerHello(withExtension(13172, ""));
  ASSERT_TRUE(npn.ok());
  EXPECT_TRUE(npn->npn);

  auto scts = parseServerHello(withExtension(18, "0007 0001 ab 0002 cdef"));
  ASSERT_TRUE(scts.ok());
  // Each SCT is stored without its 2-byte length, in wire order.
  EXPECT_EQ(scts->scts, (std::vector<Bytes>{fromHex("ab"), fromHex("cdef")}));

  auto reneg = parseServerHello(withExtension(0xFF01, "02 abcd"));
  ASSERT_TRUE(reneg.ok());
  EXPECT_TRUE(reneg->renegotiationInfo);
  // The extension is present, but its renegotiated_connection holds 2 bytes, so renegotiationEmpty
  // is false.
  EXPECT_FALSE(reneg->renegotiationEmpty);
}

struct BodyCase {
  const char* body;
  bool ok;
};

TEST(ParseCertificateStatus, OcspResponseFillsTheBody) {
  // A type byte comes first. Type 1 must be followed by a 3-byte length equal to the rest exactly.
  // Any other type is accepted with whatever follows and yields an empty result. An empty body or
  // a lone 0x01 fails.
  const BodyCase cases[] = {
      {"01 000002 abcd", true},
      {"01 000000", true},
      {"", false},
      {"01", false},
      {"01 0000", false},
      {"01 000003 abcd", false},
      {"01 000001 abcd", false},
      {"02", true},
      {"00 ffff", true},
  };
  for (const BodyCase& c : cases) {
    auto status = parseCertificateStatus(fromHex(c.body));
    EXPECT_EQ(status.ok(), c.ok) << c.body;
    if (!status.ok()) expectMalformed(status.error());
  }
  auto ocsp = parseCertificateStatus(fromHex("01 000002 abcd"));
  ASSERT_TRUE(ocsp.ok());
  // The OCSP response comes back without its type and length.
  EXPECT_EQ(*ocsp, fromHex("abcd"));
  auto other = parseCertificateStatus(fromHex("02 000002 abcd"));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
}

struct RequestCase {
  std::uint16_t version;
  const char* body;
  bool ok;
};

TEST(ParseCertificateRequest, BodyLimits) {
  // In the TLS 1.2 layout, the third row has one certificate type (0x01), an algorithms length of
  // 4 (two 2-byte pairs) and an authorities length of 8 holding two 2-byte names with their 2-byte
  // lengths. The algorithms length must be even, and the authorities list must match exactly with
  // nothing trailing. At 0x0301 and 0x0302 the algorithms field is absent, so the TLS 1.2 form has
  // two bytes over.
  const RequestCase cases[] = {
      // TLS 1.2: types, signature algorithms, authorities.
      {0x0303, "01 01 0000 0000", true},
      {0x0303, "02 0140 0002 0401 0000", true},
      {0x0303, "01 01 0004 04010403 0008 0002 abcd 0002 ef01", true},
      {0x0303, "01 01 0000 0004 0000 0000", true},
      {0x0303, "00 0000 0000", false},        // no certificate types
      {0x0303, "01 01", false},               // count not smaller than what follows
      {0x0303, "02 01 02", false},            // count equal to what follows
      {0x0303, "05 0102", false},             // count past the end
      {0x0303, "01 01 0001 04 0000", false},  // odd algorithms length
      {0x0303, "01 01 0003 040104 0000", false},
      {0x0303, "01 01 0004 0401 0000", false},       // algorithms past the end
      {0x0303, "01 01 0000", false},                 // authorities length missing
      {0x0303, "01 01 0000 0004 0003 abcd", false},  // name past the list
      {0x0303, "01 01 0000 0003 0002 ab", false},    // name past the list
      {0x0303, "01 01 0000 0001 00", false},         // name length cut short
      {0x0303, "01 01 0000 0005 0002 abcd", false},  // list past the end
      {0x0303, "01 01 0000 0000 00", false},         // trailing byte
      {0x0303, "01 01 0000", false},
      {0x0304, "01 01 0000 0000", true},  // above TLS 1.2 runs as TLS 1.2
      // TLS 1.0 and 1.1: no signature algorithms.
      {0x0301, "01 01 0000", true},
      {0x0302, "01 01 0004 0002 abcd", true},
      {0x0301, "01 01", false},
      {0x0302, "01 01 0000 0000", false},  // the TLS 1.2 form has two bytes left over
      {0x0301, "02 01 02 0000", true},
      {0x0301, "03 01 02 03", false},  // count not smaller than what follows
  };
  for (const RequestCase& c : cases) {
    // The version argument selects which of the two layouts is parsed.
    auto status = parseCertificateRequest(fromHex(c.body), c.version);
    EXPECT_EQ(status.ok(), c.ok) << std::hex << c.version << ": " << c.body;
    if (!status.ok()) expectMalformed(status.error());
  }
}

TEST(ParseServerHelloDone, BodyMustBeEmpty) {
  // An empty body parses; a single byte is refused with the malformed error.
  EXPECT_TRUE(parseServerHelloDone({}).ok());
  auto status = parseServerHelloDone(fromHex("00"));
  ASSERT_FALSE(status.ok());
  expectMalformed(status.error());
}

TEST(ParseNewSessionTicket, TicketFillsTheRest) {
  // A 4-byte lifetime comes first, then a 2-byte ticket length equal to the rest exactly. A
  // zero-length ticket and a lifetime of 0xffffffff are accepted, and a body too short for these
  // fields fails.
  const BodyCase cases[] = {
      {"00000000 0000", true},
      {"00001c20 0002 abcd", true},
      {"ffffffff 0001 00", true},
      {"", false},
      {"000000", false},
      {"00000000", false},
      {"00000000 00", false},
      {"00000000 0003 abcd", false},
      {"00000000 0001 abcd", false},
  };
  for (const BodyCase& c : cases) {
    auto status = parseNewSessionTicket(fromHex(c.body));
    EXPECT_EQ(status.ok(), c.ok) << c.body;
    if (!status.ok()) expectMalformed(status.error());
  }
}

}  // namespace
}  // namespace vx::tls
