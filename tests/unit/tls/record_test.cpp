/*
 * Drives RecordLayer over a ScriptedStream: its chunks play the server's bytes, and its writes
 * list holds what the client sent. Refused records are a table run through one loop. The loop
 * checks the error text, how much of the script was consumed, the alert record abort() writes, and
 * that the layer stays stopped afterwards. Other tests cover reassembly across records and reads,
 * warning counting, the switch to MarkedProtection on ChangeCipherSpec, and write splitting,
 * holding with hold() until flush(), and a closing alert. Calling setVersion() marks the version
 * as agreed; without it the layer treats input as the first record.
 */
#include "tls/record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "record_scripted_stream.h"
#include "tls/alert.h"

namespace vx::tls {
namespace {

using testing::ScriptedStream;

Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(const Bytes& b, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Copies the characters of `s`, with no terminator, into a byte vector.
Bytes text(std::string_view s) {
  const ByteView b = asBytes(s);
  return Bytes(b.begin(), b.end());
}

// A record header announcing `length` bytes.
Bytes header(std::uint8_t type, std::uint16_t version, std::size_t length) {
  // The five-byte header is type, version high and low, then length high and low. Only the low 16
  // bits of `length` are kept; every length used here fits.
  return {type, static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes record(std::uint8_t type, std::uint16_t version, ByteView fragment) {
  return cat({header(type, version, fragment.size()), fragment});
}

// A handshake message whose body is `bodyLen` bytes of a pattern.
Bytes message(std::uint8_t type, std::size_t bodyLen) {
  // The handshake header is the type, then the body length in three big-endian bytes. Body byte i
  // is (i * 13) mod 256.
  Bytes out{type, static_cast<std::uint8_t>(bodyLen >> 16), static_cast<std::uint8_t>(bodyLen >> 8),
            static_cast<std::uint8_t>(bodyLen)};
  for (std::size_t i = 0; i < bodyLen; ++i) out.push_back(static_cast<std::uint8_t>(i * 13));
  return out;
}

Bytes alert(std::uint8_t level, std::uint8_t description, std::uint16_t version = 0x0303) {
  // The alert record has content type 21 and a two-byte fragment of level then description. Its
  // record version defaults to 0x0303.
  return record(21, version, Bytes{level, description});
}

// A ServerHello of 74 bytes: the 4-byte header and a 70-byte body.
const Bytes kServerHello = message(2, 70);

// A stand-in for record protection that shows where it was applied: sealing puts a 0xEE byte
// in front of the plaintext, and opening takes it off or fails as bad_record_mac.
class MarkedProtection : public RecordProtection {
 public:
  // Content type and version are ignored; sealing only prepends 0xEE, so protected records can be
  // recognised in writes.
  Result<Bytes> seal(std::uint8_t, std::uint16_t, ByteView plaintext) override {
    return cat({Bytes{0xEE}, plaintext});
  }
  Result<Bytes> open(std::uint8_t, std::uint16_t, ByteView fragment) override {
    // The refusal uses kBadRecordMac, which the layer sends as alert description 0x14 in the
    // ChangeCipherSpec switch test.
    if (fragment.empty() || fragment[0] != 0xEE) return localError(kBadRecordMac);
    return Bytes(fragment.begin() + 1, fragment.end());
  }
};

// Each call gives a fresh protection object, handed over as a unique_ptr.
std::unique_ptr<RecordProtection> marked() { return std::make_unique<MarkedProtection>(); }

// ---- Records the client refuses

enum class Phase {
  firstRecord,  // no version agreed yet, a handshake message awaited
  agreed,       // TLS 1.2 agreed, a handshake message awaited
  awaitingCcs,  // TLS 1.2 agreed, the server's ChangeCipherSpec awaited
};

struct RefusedCase {
  const char* name;
  Phase phase;
  std::vector<Bytes> script;  // the server's bytes, each chunk delivered by reads of its own
  const char* text;           // what the user sees
  Bytes sent;                 // what the server receives: one alert record, or nothing
  std::size_t unread = 0;     // bytes of the script left unread
};

// Alert records the client sends.
const Bytes kFatal301UnexpectedMessage{0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x0a};
// Each record is 0x15 (alert), a version, length 2, level 2 (fatal) or 1 (warning), then the
// description named by the constant. The 0x0301 forms are sent when no version is agreed yet.
const Bytes kFatal301ProtocolVersion{0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x46};
const Bytes kFatal301RecordOverflow{0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x16};
const Bytes kFatal301InternalError{0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x50};
const Bytes kFatal303UnexpectedMessage{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x0a};
const Bytes kFatal303ProtocolVersion{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
const Bytes kFatal303RecordOverflow{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x16};
const Bytes kWarning303NoRenegotiation{0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x64};

// Its first five bytes are taken as a header: type 'H', version "TT", and length "P/" = 0x502f =
// 20527. That is above 18432, so it is refused as oversized before the first-record check, leaving
// all but 5 bytes unread.
const std::string kHttp = "HTTP/1.1 400 Bad Request\r\n\r\n";
// Read as a header, this gives type 'S', version 0x5348 and length "-2" = 0x2d32 = 11570. The
// length fits, so the first-record check refuses it instead.
const std::string kSsh = "SSH-2.0-OpenSSH_9.2p1\r\n";

// A warning (level 1) with record version 0x0301, accepted before any version is agreed.
const Bytes kWarning = alert(1, 112, 0x0301);

// `unread` is what the failing read left. For the SSL 2.0 case, 7 bytes arrive and only the 5
// taken as a header are consumed, leaving 2.
std::vector<RefusedCase> refusedCases() {
  // x joins its parts into one chunk, so the whole sequence arrives as a single scripted chunk.
  const auto x = [](std::initializer_list<ByteView> parts) { return cat(parts); };
  // The script ending at a record boundary or inside a header gives "EOF"; once a header announced
  // bytes that never came, it gives "unexpected EOF". Header checks run in table order. A first
  // byte 0x80 is SSLv2, except while ChangeCipherSpec is awaited. Next, a version that differs
  // from the agreed one is refused. Then an announced length over 18432 is refused. A first record
  // must be handshake or alert with a version below 0x1000. A plaintext over 16384 is read whole,
  // then refused.
  return {
      // The end of the stream.
      {"stream ends before any byte", Phase::firstRecord, {}, "EOF", {}},
      {"stream ends inside a header", Phase::firstRecord, {Bytes{0x16, 0x03, 0x03}}, "EOF", {}},
      {"stream ends after a header",
       Phase::firstRecord,
       {header(22, 0x0303, 10)},
       "unexpected EOF",
       {}},
      {"stream ends inside a fragment",
       Phase::firstRecord,
       {header(22, 0x0303, 10), Bytes(9, 2)},
       "unexpected EOF",
       {}},
      {"stream ends inside a handshake message",
       Phase::agreed,
       {record(22, 0x0303, ByteView(kServerHello).first(20))},
       "EOF",
       {}},
      // Header tests, in their order.
      {"SSL 2.0 record",
       Phase::firstRecord,
       {Bytes{0x80, 0x2e, 0x01, 0x03, 0x01, 0x00, 0x15}},
       "tls: unsupported SSLv2 handshake received",
       kFatal301ProtocolVersion,
       2},
      {"SSL 2.0 record once the version is agreed",
       Phase::agreed,
       {Bytes{0x80, 0x2e, 0x01, 0x03, 0x01, 0x00, 0x15}},
       "tls: unsupported SSLv2 handshake received",
       Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46},
       2},
      {"SSL 2.0 first byte while ChangeCipherSpec is awaited is just an unknown type",
       Phase::awaitingCcs,
       {record(0x80, 0x0303, Bytes{1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"TLS 1.0 record after TLS 1.2 was agreed",
       Phase::agreed,
       {record(22, 0x0301, kServerHello)},
       "tls: received record with version 301 when expecting version 303",
       kFatal303ProtocolVersion,
       kServerHello.size()},
      {"a higher version than agreed",
       Phase::agreed,
       {alert(2, 40, 0x0304)},
       "tls: received record with version 304 when expecting version 303",
       kFatal303ProtocolVersion,
       2},
      {"the version test comes before the length test",
       Phase::agreed,
       {header(22, 0x0302, 20000)},
       "tls: received record with version 302 when expecting version 303",
       kFatal303ProtocolVersion},
      {"HTTP/ banner: the length test comes before the first-record test",
       Phase::firstRecord,
       {text(kHttp)},
       "tls: oversized record received with length 20527",
       kFatal301RecordOverflow,
       kHttp.size() - 5},
      {"18433 bytes announced",
       Phase::firstRecord,
       {header(22, 0x0303, 18433), Bytes(100, 0)},
       "tls: oversized record received with length 18433",
       kFatal301RecordOverflow,
       100},
      {"18433 bytes announced after agreement",
       Phase::awaitingCcs,
       {header(20, 0x0303, 18433)},
       "tls: oversized record received with length 18433",
       kFatal303RecordOverflow},
      {"SSH-2 banner",
       Phase::firstRecord,
       {text(kSsh)},
       "tls: first record does not look like a TLS handshake",
       kFatal301UnexpectedMessage,
       kSsh.size() - 5},
      {"application data first",
       Phase::firstRecord,
       {record(23, 0x0303, Bytes{1, 2, 3})},
       "tls: first record does not look like a TLS handshake",
       kFatal301UnexpectedMessage,
       3},
      {"ChangeCipherSpec first",
       Phase::firstRecord,
       {record(20, 0x0303, Bytes{1})},
       "tls: first record does not look like a TLS handshake",
       kFatal301UnexpectedMessage,
       1},
      {"first record with version 0x1000",
       Phase::firstRecord,
       {record(22, 0x1000, kServerHello)},
       "tls: first record does not look like a TLS handshake",
       kFatal301UnexpectedMessage,
       kServerHello.size()},
      {"alert with version 0x1000",
       Phase::firstRecord,
       {alert(2, 40, 0x1000)},
       "tls: first record does not look like a TLS handshake",
       kFatal301UnexpectedMessage,
       2},
      // Plaintext limit.
      {"16385-byte plaintext",
       Phase::firstRecord,
       {record(22, 0x0303, Bytes(16385, 0))},
       "local error: tls: record overflow",
       kFatal301RecordOverflow},
      {"18432-byte plaintext is read whole, then refused",
       Phase::agreed,
       {record(22, 0x0303, Bytes(18432, 0))},
       "local error: tls: record overflow",
       kFatal303RecordOverflow},
      {"18432 bytes announced, fewer sent",
       Phase::firstRecord,
       {header(22, 0x0303, 18432), Bytes(18000, 0)},
       "unexpected EOF",
       {}},
      // Alerts.
      {"alert of 3 bytes",
       Phase::firstRecord,
       {record(21, 0x0301, Bytes{2, 40, 0})},
       "local error: tls: unexpected message",
       kFatal301UnexpectedMessage},
      {"alert of 1 byte",
       Phase::agreed,
       {record(21, 0x0303, Bytes{2})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"empty alert",
       Phase::awaitingCcs,
       {record(21, 0x0303, Bytes{})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"close_notify at level 1", Phase::firstRecord, {alert(1, 0, 0x0301)}, "EOF", {}},
      {"close_notify at level 2", Phase::firstRecord, {alert(2, 0, 0x0301)}, "EOF", {}},
      {"close_notify at level 7", Phase::awaitingCcs, {alert(7, 0)}, "EOF", {}},
      {"fatal handshake_failure",
       Phase::firstRecord,
       {alert(2, 40, 0x0301)},
       "remote error: tls: handshake failure",
       {}},
      {"fatal alert the table lacks",
       Phase::agreed,
       {alert(2, 112)},
       "remote error: tls: alert(112)",
       {}},
      {"fatal bad_record_mac while ChangeCipherSpec is awaited",
       Phase::awaitingCcs,
       {alert(2, 20)},
       "remote error: tls: bad record MAC",
       {}},
      {"alert at level 3",
       Phase::firstRecord,
       {alert(3, 40, 0x0301)},
       "local error: tls: unexpected message",
       kFatal301UnexpectedMessage},
      {"sixth warning in a row",
       Phase::firstRecord,
       {repeat(kWarning, 6)},
       "tls: too many warn alerts",
       kFatal301UnexpectedMessage},
      {"empty handshake records do not restart the warning count",
       Phase::firstRecord,
       {x({repeat(kWarning, 3), record(22, 0x0301, Bytes{}), repeat(kWarning, 3)})},
       "tls: too many warn alerts",
       kFatal301UnexpectedMessage},
      {"warnings while ChangeCipherSpec is awaited",
       Phase::awaitingCcs,
       {repeat(alert(1, 90), 6), record(20, 0x0303, Bytes{1})},
       "tls: too many warn alerts",
       kFatal303UnexpectedMessage,
       6},
      // Content types once the version is agreed.
      {"early ChangeCipherSpec",
       Phase::agreed,
       {record(20, 0x0303, Bytes{1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"application data",
       Phase::agreed,
       {record(23, 0x0303, Bytes{1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"content type 24",
       Phase::agreed,
       {record(24, 0x0303, Bytes{1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"content type 19",
       Phase::agreed,
       {record(19, 0x0303, Bytes{})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"application data while ChangeCipherSpec is awaited",
       Phase::awaitingCcs,
       {record(23, 0x0303, Bytes{1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      // The awaited ChangeCipherSpec.
      {"ChangeCipherSpec of two bytes",
       Phase::awaitingCcs,
       {record(20, 0x0303, Bytes{1, 1})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"ChangeCipherSpec of value 2",
       Phase::awaitingCcs,
       {record(20, 0x0303, Bytes{2})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"empty ChangeCipherSpec",
       Phase::awaitingCcs,
       {record(20, 0x0303, Bytes{})},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
      {"HelloRequest where ChangeCipherSpec is due",
       Phase::awaitingCcs,
       {record(22, 0x0303, message(0, 0))},
       "local error: tls: no renegotiation",
       kWarning303NoRenegotiation},
      {"empty handshake record where ChangeCipherSpec is due",
       Phase::awaitingCcs,
       {record(22, 0x0303, Bytes{}), record(20, 0x0303, Bytes{1})},
       "local error: tls: no renegotiation",
       kWarning303NoRenegotiation,
       6},
      // Handshake messages.
      {"message announcing 65537 bytes",
       Phase::firstRecord,
       {record(22, 0x0303, Bytes{2, 0x01, 0x00, 0x01})},
       "tls: handshake message of length 65537 bytes exceeds maximum of 65536 bytes",
       kFatal301InternalError},
      {"message announcing 16 MiB, header split over records",
       Phase::agreed,
       {record(22, 0x0303, Bytes{11, 0xff}), record(22, 0x0303, Bytes{0xff, 0xff})},
       "tls: handshake message of length 16777215 bytes exceeds maximum of 65536 bytes",
       Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50}},
      {"message of type 3",
       Phase::firstRecord,
       {record(22, 0x0303, message(3, 4))},
       "local error: tls: unexpected message",
       kFatal301UnexpectedMessage},
      {"message of type 255",
       Phase::agreed,
       {record(22, 0x0303, message(255, 0))},
       "local error: tls: unexpected message",
       kFatal303UnexpectedMessage},
  };
}

TEST(RecordLayer, RefusedRecordsGiveTheirTextAndAlert) {
  for (const RefusedCase& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream;
    for (const Bytes& chunk : c.script) stream.send(chunk);
    RecordLayer records(stream);
    // Any phase other than firstRecord agrees on 0x0303 first, so alerts carry 0x0303 and version
    // mismatches are judged against it.
    if (c.phase != Phase::firstRecord) records.setVersion(0x0303);

    Error failure;
    if (c.phase == Phase::awaitingCcs) {
      // While ChangeCipherSpec is awaited, the record must be a single byte 1. A handshake record
      // there, even an empty one, is answered with the no_renegotiation warning and ends reading,
      // leaving the later ChangeCipherSpec unread.
      Status s = records.readChangeCipherSpec(marked());
      ASSERT_FALSE(s.ok());
      failure = s.error();
    } else {
      // Alerts must be exactly two bytes. Description 0 ends with "EOF" at any level, even 7.
      // Otherwise a level other than 1 or 2 is refused. A fatal alert ends with "remote error:
      // tls: …" and nothing is sent back. Message types outside the recognised set are refused,
      // and announced bodies over 65536 bytes are refused with internal_error.
      auto m = records.readHandshake();
      ASSERT_FALSE(m.ok());
      failure = m.error();
    }
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(stream.unread(), c.unread);
    // The first failure ends reading, even before the handshake gives up.
    stream.send(record(21, 0x0303, Bytes{1, 112}));
    auto second = records.readHandshake();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text, c.text);
    EXPECT_EQ(stream.unread(), c.unread + 7);

    // abort returns the error it was given, text and alert alike. It leaves exactly one write of
    // c.sent, or none when the failure carries nothing to send, as for EOF and remote alerts.
    const Error returned = records.abort(failure);
    EXPECT_EQ(returned.text, failure.text);
    EXPECT_EQ(returned.alert, failure.alert);
    if (c.sent.empty()) {
      EXPECT_TRUE(stream.writes.empty());
    } else {
      EXPECT_EQ(stream.writes, std::vector<Bytes>{c.sent});
    }

    // Nothing more is read or written after the handshake has ended.
    stream.send(record(22, 0x0303, kServerHello));
    auto again = records.readHandshake();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, c.text);
    EXPECT_FALSE(records.writeHandshake(kServerHello).ok());
    EXPECT_EQ(stream.unread(), c.unread + 7 + 5 + kServerHello.size());
    EXPECT_EQ(stream.writes.size(), c.sent.empty() ? 0u : 1u);
  }
}

TEST(RecordLayer, AReadFailurePassesUnchangedAndNothingIsSent) {
  ScriptedStream stream;
  stream.send(header(22, 0x0303, 100));
  // The failure comes once the header chunk is consumed, in the middle of the announced 100-byte
  // fragment.
  stream.readFailure = fail("read tcp 127.0.0.1:50000->127.0.0.1:443: connection reset by peer");
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text, "read tcp 127.0.0.1:50000->127.0.0.1:443: connection reset by peer");
  // A stream error carries no alert, so abort has nothing to write.
  EXPECT_FALSE(m.error().alert.has_value());
  records.abort(m.error());
  EXPECT_TRUE(stream.writes.empty());
}

// ---- Records the client accepts

// Reads messages until the script runs out; returns them and the failure that ended reading.
std::vector<Bytes> readAll(RecordLayer& records, std::string& end) {
  // Collects each message's raw bytes, header included, until a read fails; `end` receives that
  // failure's text.
  std::vector<Bytes> out;
  for (;;) {
    auto m = records.readHandshake();
    if (!m.ok()) {
      end = m.error().text;
      return out;
    }
    out.push_back(m->raw);
  }
}

// Five consecutive warnings are skipped and no alert is written; the table shows a sixth is
// refused with "tls: too many warn alerts".
TEST(RecordLayer, FiveWarningsInARowAreIgnored) {
  ScriptedStream stream;
  stream.send(repeat(kWarning, 5));
  stream.send(record(22, 0x0301, kServerHello));
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, kServerHello);
  EXPECT_TRUE(stream.writes.empty());
}

TEST(RecordLayer, ANonEmptyHandshakeRecordRestartsTheWarningCount) {
  ScriptedStream stream;
  // Three warnings come, then a record with one byte of the ServerHello, then five more. The
  // non-empty handshake record restarts the count, so the later five stay within the limit. The
  // message is then completed from the last record. An empty record in the same place does not
  // restart the count, as the table shows.
  stream.send(cat({repeat(kWarning, 3), record(22, 0x0301, ByteView(kServerHello).first(1)),
                   repeat(kWarning, 5), record(22, 0x0301, ByteView(kServerHello).subspan(1))}));
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, kServerHello);
}

TEST(RecordLayer, TheWarningCountCarriesAcrossMessages) {
  ScriptedStream stream;
  // The first read returns the ServerHello. Three warnings, an empty handshake record and three
  // more warnings then count as six in a row, so the second read fails.
  stream.send(cat({record(22, 0x0303, kServerHello), repeat(alert(1, 112), 3)}));
  stream.send(cat({record(22, 0x0303, Bytes{}), repeat(alert(1, 112), 3)}));
  RecordLayer records(stream);
  records.setVersion(0x0303);
  ASSERT_TRUE(records.readHandshake().ok());
  auto m = records.readHandshake();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text, "tls: too many warn alerts");
}

TEST(RecordLayer, TheServerHelloRecordMayCarryAnyVersionBelow0x1000) {
  // Before agreement the record version only has to be below 0x1000, so 0x0300 and 0x0304 pass
  // too; 0x1000 is refused in the table.
  for (std::uint16_t version : {0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0fff}) {
    ScriptedStream stream;
    stream.send(record(22, version, kServerHello));
    RecordLayer records(stream);
    auto m = records.readHandshake();
    ASSERT_TRUE(m.ok()) << version;
    EXPECT_EQ(m->type, 2);
    EXPECT_EQ(m->raw, kServerHello);
  }
}

TEST(RecordLayer, AMessageSplitIntoOneByteRecordsIsReassembled) {
  ScriptedStream stream;
  // Each message byte is sent in its own record and chunk; unread of 0 shows every record was
  // needed and none was left over.
  for (std::uint8_t b : kServerHello) stream.send(record(22, 0x0301, Bytes{b}));
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, kServerHello);
  EXPECT_EQ(stream.unread(), 0u);
}

TEST(RecordLayer, RecordsDeliveredByteByByteAreReassembled) {
  ScriptedStream stream;
  // Each chunk holds one byte, so each read returns at most one, and the 5-byte header and
  // fragment are gathered over many reads.
  for (std::uint8_t b : record(22, 0x0301, kServerHello)) stream.send(Bytes{b});
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, kServerHello);
}

TEST(RecordLayer, SeveralMessagesInOneRecordAreTakenOneByOne) {
  const Bytes certificate = message(11, 300);
  const Bytes done = message(14, 0);
  ScriptedStream stream;
  // One record holds three messages. readHandshake returns one per call, then "EOF" once the
  // script is used up.
  stream.send(record(22, 0x0303, cat({kServerHello, certificate, done})));
  RecordLayer records(stream);
  std::string end;
  const auto messages = readAll(records, end);
  EXPECT_EQ(messages, (std::vector<Bytes>{kServerHello, certificate, done}));
  EXPECT_EQ(end, "EOF");
}

TEST(RecordLayer, EmptyHandshakeRecordsAreSkipped) {
  ScriptedStream stream;
  // A thousand empty handshake records come before the message, and none of them ends reading.
  stream.send(repeat(record(22, 0x0301, Bytes{}), 1000));
  stream.send(record(22, 0x0301, kServerHello));
  RecordLayer records(stream);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, kServerHello);
}

TEST(RecordLayer, AMessageOf65536BytesPasses) {
  // A 65536-byte body plus its 4-byte header is 65540 bytes, sent as four 16384-byte records and
  // one of 4 bytes. 65536 is the largest body accepted; 65537 is refused in the table.
  const Bytes big = message(11, 65536);
  ScriptedStream stream;
  for (std::size_t off = 0; off < big.size(); off += 16384) {
    stream.send(record(22, 0x0303,
                       ByteView(big).subspan(off, std::min<std::size_t>(16384, big.size() - off))));
  }
  RecordLayer records(stream);
  records.setVersion(0x0303);
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->type, 11);
  EXPECT_EQ(m->raw, big);
  EXPECT_EQ(m->body().size(), 65536u);
}

TEST(RecordLayer, EveryRecognisedTypePasses) {
  // The same thirteen types isRecognisedType accepts; each 7-byte message must come back with its
  // type.
  for (std::uint8_t type : {0, 1, 2, 4, 11, 12, 13, 14, 15, 16, 20, 22, 67}) {
    ScriptedStream stream;
    stream.send(record(22, 0x0303, message(type, 3)));
    RecordLayer records(stream);
    auto m = records.readHandshake();
    ASSERT_TRUE(m.ok()) << int(type);
    EXPECT_EQ(m->type, type);
  }
}

TEST(RecordLayer, AChangeCipherSpecWithHandshakeBytesBufferedIsRefused) {
  const Bytes finished = message(20, 12);
  ScriptedStream stream;
  // The record holds the whole Finished plus {20, 0}, the start of another message. The
  // ChangeCipherSpec arriving while those two bytes wait is refused with alert 10, although the
  // Finished before them was read.
  stream.send(record(22, 0x0303, cat({finished, Bytes{20, 0}})));
  stream.send(record(20, 0x0303, Bytes{1}));
  RecordLayer records(stream);
  records.setVersion(0x0303);
  ASSERT_TRUE(records.readHandshake().ok());
  Status s = records.readChangeCipherSpec(marked());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "local error: tls: unexpected message");
  EXPECT_EQ(s.error().alert, std::optional<std::uint8_t>(10));
}

// The server's ChangeCipherSpec switches reading to the new protection; what follows must
// pass it.
TEST(RecordLayer, TheChangeCipherSpecSwitchesReadingToTheNewProtection) {
  const Bytes finished = message(20, 12);
  ScriptedStream stream;
  // The warning before the ChangeCipherSpec is skipped. The ChangeCipherSpec itself is read
  // without protection, and only records after it go through open().
  stream.send(alert(1, 112));
  stream.send(record(20, 0x0303, Bytes{1}));
  stream.send(record(22, 0x0303, cat({Bytes{0xEE}, finished})));
  stream.send(record(22, 0x0303, finished));
  RecordLayer records(stream);
  records.setVersion(0x0303);
  ASSERT_TRUE(records.readChangeCipherSpec(marked()).ok());
  auto m = records.readHandshake();
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->raw, finished);

  // The last record lacks the 0xEE mark, so open() refuses it. The bad_record_mac alert (0x14)
  // goes out unmarked, because only reading has switched; no ChangeCipherSpec was written.
  auto unprotected = records.readHandshake();
  ASSERT_FALSE(unprotected.ok());
  EXPECT_EQ(unprotected.error().text, "local error: tls: bad record MAC");
  records.abort(unprotected.error());
  EXPECT_EQ(stream.writes, (std::vector<Bytes>{Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x14}}));
}

TEST(RecordLayer, AProtectedRecordOver16384BytesOfPlaintextIsRefused) {
  ScriptedStream stream;
  stream.send(record(20, 0x0303, Bytes{1}));
  const Bytes certificate = message(11, 40000);
  // The first protected record opens to exactly 16384 bytes and passes. The next opens to 16385
  // and is refused with record_overflow (22): the limit applies to the plaintext, after the mark
  // is removed.
  stream.send(record(22, 0x0303, cat({Bytes{0xEE}, ByteView(certificate).first(16384)})));
  stream.send(record(22, 0x0303, cat({Bytes{0xEE}, Bytes(16385, 0)})));
  RecordLayer records(stream);
  records.setVersion(0x0303);
  ASSERT_TRUE(records.readChangeCipherSpec(marked()).ok());
  auto m = records.readHandshake();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text, "local error: tls: record overflow");
  EXPECT_EQ(m.error().alert, std::optional<std::uint8_t>(22));
}

// ---- Records the client writes

TEST(RecordLayer, TheHelloGoesOutAtOnceWithVersion0x0301) {
  // Before setVersion the record version is 0x0301. Without hold(), each writeHandshake is a write
  // of its own.
  const Bytes hello = message(1, 133);
  ScriptedStream stream;
  RecordLayer records(stream);
  ASSERT_TRUE(records.writeHandshake(hello).ok());
  EXPECT_EQ(stream.writes, std::vector<Bytes>{record(22, 0x0301, hello)});
}

TEST(RecordLayer, ALongMessageIsSplitInto16384ByteRecordsEachWrittenAlone) {
  // A 39996-byte body plus its 4-byte header is 40000 bytes, split 16384 + 16384 + 7232. Each
  // record is a separate write at the set version, 0x0302.
  const Bytes hello = message(1, 40000 - 4);
  ScriptedStream stream;
  RecordLayer records(stream);
  records.setVersion(0x0302);
  ASSERT_TRUE(records.writeHandshake(hello).ok());
  const ByteView h(hello);
  EXPECT_EQ(stream.writes, (std::vector<Bytes>{record(22, 0x0302, h.first(16384)),
                                               record(22, 0x0302, h.subspan(16384, 16384)),
                                               record(22, 0x0302, h.subspan(32768))}));
}

TEST(RecordLayer, TheSecondFlightGoesOutInOneWrite) {
  const Bytes certificate{11, 0, 0, 3, 0, 0, 0};
  const Bytes keyExchange = message(16, 33);
  const Bytes finished = message(20, 12);
  ScriptedStream stream;
  RecordLayer records(stream);
  records.setVersion(0x0303);
  // hold() collects records until flush() sends them in one write. The held records are both
  // messages, the ChangeCipherSpec record (value 1, unsealed), then Finished sealed by the
  // protection given to writeChangeCipherSpec.
  records.hold();
  ASSERT_TRUE(records.writeHandshake(certificate).ok());
  ASSERT_TRUE(records.writeHandshake(keyExchange).ok());
  ASSERT_TRUE(records.writeChangeCipherSpec(marked()).ok());
  ASSERT_TRUE(records.writeHandshake(finished).ok());
  EXPECT_TRUE(stream.writes.empty());
  ASSERT_TRUE(records.flush().ok());
  EXPECT_EQ(stream.writes,
            std::vector<Bytes>{cat({record(22, 0x0303, certificate),
                                    record(22, 0x0303, keyExchange), record(20, 0x0303, Bytes{1}),
                                    record(22, 0x0303, cat({Bytes{0xEE}, finished}))})});

  // After the flight, an alert goes out at once, protected.
  records.abort(localError(kUnexpectedMessage));
  ASSERT_EQ(stream.writes.size(), 2u);
  EXPECT_EQ(stream.writes[1], record(21, 0x0303, Bytes{0xEE, 2, 10}));
}

TEST(RecordLayer, AnAlertRaisedWhileHoldingGoesOutBehindTheHeldRecords) {
  const Bytes certificate{11, 0, 0, 3, 0, 0, 0};
  const Bytes keyExchange = message(16, 33);
  ScriptedStream stream;
  RecordLayer records(stream);
  records.setVersion(0x0302);
  records.hold();
  ASSERT_TRUE(records.writeHandshake(certificate).ok());
  ASSERT_TRUE(records.writeHandshake(keyExchange).ok());
  // The failure carries alert 42. abort appends a fatal record with description 0x2a behind the
  // held records, and everything goes out in one write at version 0x0302.
  const Error returned = records.abort(fail("tls: failed to verify certificate", 42));
  EXPECT_EQ(returned.text, "tls: failed to verify certificate");
  EXPECT_EQ(
      stream.writes,
      std::vector<Bytes>{cat({record(22, 0x0302, certificate), record(22, 0x0302, keyExchange),
                              Bytes{0x15, 0x03, 0x02, 0x00, 0x02, 0x02, 0x2a}})});
}

TEST(RecordLayer, AnAlertRaisedWhileHoldingNothingYetIsTheFinalWrite) {
  ScriptedStream stream;
  RecordLayer records(stream);
  records.setVersion(0x0303);
  records.hold();
  // Holding with nothing queued, abort writes only the alert record.
  records.abort(localError(kUnexpectedMessage));
  EXPECT_EQ(stream.writes, std::vector<Bytes>{kFatal303UnexpectedMessage});
}

TEST(RecordLayer, HeldRecordsGoOutWithoutAnAlertWhenTheFailureHasNone) {
  const Bytes keyExchange = message(16, 33);
  ScriptedStream stream;
  // Every write fails, but each is still recorded. With no alert on the failure, abort sends the
  // held record alone and returns the failure it was given, not the write error.
  stream.writeFailure = fail("write tcp: broken pipe");
  RecordLayer records(stream);
  records.setVersion(0x0303);
  records.hold();
  ASSERT_TRUE(records.writeHandshake(keyExchange).ok());
  const Error returned = records.abort(fail("getrandom: failed"));
  EXPECT_EQ(returned.text, "getrandom: failed");
  EXPECT_EQ(stream.writes, std::vector<Bytes>{record(22, 0x0303, keyExchange)});
}

TEST(RecordLayer, AFailedFlightWriteIsReportedAndNotRepeated) {
  ScriptedStream stream;
  stream.writeFailure = fail("write tcp 127.0.0.1:1->127.0.0.1:2: broken pipe");
  RecordLayer records(stream);
  records.setVersion(0x0303);
  records.hold();
  ASSERT_TRUE(records.writeHandshake(message(16, 33)).ok());
  // flush hands back the stream's error unchanged and with no alert. The later abort adds no
  // write, so the held bytes are not sent twice.
  Status flushed = records.flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().text, "write tcp 127.0.0.1:1->127.0.0.1:2: broken pipe");
  EXPECT_FALSE(flushed.error().alert.has_value());
  records.abort(flushed.error());
  EXPECT_EQ(stream.writes.size(), 1u);
}

TEST(RecordLayer, NothingHeldAndNoAlertMeansNoWrite) {
  ScriptedStream stream;
  RecordLayer records(stream);
  // With nothing held and a failure without an alert, abort performs no write.
  records.abort(fail("EOF"));
  EXPECT_TRUE(stream.writes.empty());
}

TEST(RecordLayer, CloseNotifyIsProtectedInAWriteOfItsOwn) {
  ScriptedStream stream;
  stream.send(record(20, 0x0303, Bytes{1}));
  stream.send(alert(2, 0));
  RecordLayer records(stream);
  records.setVersion(0x0303);
  records.hold();
  ASSERT_TRUE(records.writeChangeCipherSpec(marked()).ok());
  ASSERT_TRUE(records.flush().ok());
  ASSERT_TRUE(records.readChangeCipherSpec(marked()).ok());
  // After both ChangeCipherSpecs, sendCloseNotify writes a warning-level close_notify (1, 0),
  // sealed, as its own write after the flight's write. It does not read the server's alert.
  ASSERT_TRUE(records.sendCloseNotify().ok());
  ASSERT_EQ(stream.writes.size(), 2u);
  EXPECT_EQ(stream.writes[1], record(21, 0x0303, Bytes{0xEE, 1, 0}));
  EXPECT_EQ(stream.unread(), 7u);  // the server's own close_notify is never read
}

TEST(RecordLayer, CloseNotifyReportsAFailedWrite) {
  ScriptedStream stream;
  stream.writeFailure = fail("write tcp: connection reset by peer");
  RecordLayer records(stream);
  records.setVersion(0x0301);
  // Without hold(), the close_notify record at version 0x0301 is written once and the stream's
  // error is returned as it is.
  Status s = records.sendCloseNotify();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "write tcp: connection reset by peer");
  EXPECT_EQ(stream.writes, std::vector<Bytes>{alert(1, 0, 0x0301)});
}

}  // namespace
}  // namespace vx::tls
