/*
 * Reads TLS records from the stream, checks each header, removes protection once it is installed
 * and routes the plaintext by content type. Handshake bytes collect in a buffer from which whole
 * messages are taken, alerts are judged, and a ChangeCipherSpec ends the wait for one. Writes
 * build records with the agreed version, or the initial one before setVersion, seal them once
 * write protection is set, and either send them at once or add them to the held bytes until flush.
 * The first read failure is kept and returned by every later read; abort stops reads and writes
 * alike.
 */
#include "tls/record.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "tls/alert.h"
#include "tls/messages.h"

namespace vx::tls {

namespace {

constexpr std::uint16_t kInitialVersion = 0x0301;  // until the ServerHello's version is accepted
// Type (1 byte), version (2) and length (2).
constexpr std::size_t kHeaderLen = 5;
// The counter is reset only by a non-empty record that is not an alert, so five warnings in a row
// pass and the sixth (6 > 5) fails.
constexpr std::size_t kMaxIgnoredWarnings = 5;

// Chooses which content type a first record may carry and whether handshake records are allowed at
// all.
enum class Awaiting { handshake, changeCipherSpec };

struct Record {
  std::uint8_t type = 0;
  Bytes plaintext;
};

// Lowercase with no prefix: hex(771) gives "303".
std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// Two bytes, the level that levelFor picks and then the description.
Bytes alertBody(std::uint8_t description) { return {levelFor(description), description}; }

}  // namespace

struct RecordLayer::Impl {
  explicit Impl(net::Stream& s) : stream(s) {}

  net::Stream& stream;
  std::optional<std::uint16_t> version;  // agreed with the ServerHello
  std::unique_ptr<RecordProtection> readProtection;
  std::unique_ptr<RecordProtection> writeProtection;
  Bytes handshakeBuffer;
  std::size_t ignoredWarnings = 0;
  bool holding = false;
  Bytes held;
  std::optional<Error> readFailure;  // the first failure of a read; nothing more is read
  std::optional<Error> aborted;      // set by abort(); nothing more is read or written

  // ---- Reading

  std::optional<Error> stopped() const { return aborted ? aborted : readFailure; }

  // Fills out completely; an orderly end of the stream first gives eofText.
  Status readExact(std::span<std::uint8_t> out, const char* eofText) {
    // A stream read may return fewer bytes than asked, so this loops; a read of zero is the
    // orderly end. The header is read with "EOF" and the fragment with "unexpected EOF", so an end
    // inside a record's body gives the second text.
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = stream.read(out.subspan(got));
      if (!n) return std::move(n).error();
      if (*n == 0) return fail(eofText);
      got += *n;
    }
    return {};
  }

  // The tests a header must pass before its fragment is read, in their order.
  Status checkHeader(std::uint8_t type, std::uint16_t recordVersion, std::size_t length,
                     Awaiting awaiting) const {
    // This test comes first, and only while a handshake message is awaited.
    if (awaiting == Awaiting::handshake && type == 0x80) {
      return fail("tls: unsupported SSLv2 handshake received", kProtocolVersion);
    }
    // Until setVersion, any record version passes here and only the first-record test below
    // applies.
    if (version && recordVersion != *version) {
      return fail("tls: received record with version " + hex(recordVersion) +
                      " when expecting version " + hex(*version),
                  kProtocolVersion);
    }
    // This bounds the protected fragment; the plaintext bound is checked after opening.
    if (length > kMaxFragment) {
      return fail("tls: oversized record received with length " + std::to_string(length),
                  kRecordOverflow);
    }
    const std::uint8_t awaitedType =
        awaiting == Awaiting::handshake ? kHandshakeType : kChangeCipherSpecType;
    // Before a version is agreed, the record must be an alert or the awaited type, with a version
    // below 0x1000.
    if (!version && ((type != kAlertType && type != awaitedType) || recordVersion >= 0x1000)) {
      return fail("tls: first record does not look like a TLS handshake", kUnexpectedMessage);
    }
    return {};
  }

  // Reads one record, checks it and removes its protection.
  Result<Record> readRecord(Awaiting awaiting) {
    // The array holds exactly the five bytes the three reads take, so their results need no check.
    std::array<std::uint8_t, kHeaderLen> header{};
    VX_TRY(readExact(header, "EOF"));
    Reader r{ByteView(header)};
    Record record;
    std::uint16_t recordVersion = 0;
    std::uint16_t length = 0;
    r.u8(record.type);
    r.u16(recordVersion);
    r.u16(length);
    VX_TRY(checkHeader(record.type, recordVersion, length, awaiting));

    // Allocated only after checkHeader has bounded the length by kMaxFragment.
    Bytes fragment(length);
    VX_TRY(readExact(fragment, "unexpected EOF"));
    // With no read protection yet, the fragment is the plaintext.
    if (readProtection) {
      auto opened = readProtection->open(record.type, recordVersion, fragment);
      if (!opened) return std::move(opened).error();
      fragment = std::move(opened.value());
    }
    // An unprotected fragment of 17000 bytes passes the header check (17000 ≤ 18432) but fails
    // here.
    if (fragment.size() > kMaxPlaintext) return localError(kRecordOverflow);
    // Empty records do not reset the count, so they cannot be used to separate warnings.
    if (record.type != kAlertType && !fragment.empty()) ignoredWarnings = 0;
    record.plaintext = std::move(fragment);
    return record;
  }

  // An alert from the server: succeeds only for a warning that is ignored.
  Status handleAlert(ByteView plaintext) {
    // An alert must fill its record exactly: two bytes, no more and no fewer.
    if (plaintext.size() != 2) return localError(kUnexpectedMessage);
    const std::uint8_t level = plaintext[0];
    const std::uint8_t description = plaintext[1];
    // close_notify ends reading at either level, with the text "EOF".
    if (description == kCloseNotify) return fail("EOF");
    if (level == kWarning) {
      if (++ignoredWarnings > kMaxIgnoredWarnings) {
        return fail("tls: too many warn alerts", kUnexpectedMessage);
      }
      return {};
    }
    // A fatal alert reports the server's description; an unknown level counts as an unexpected
    // message.
    if (level == kFatal) return fail(remoteErrorText(description));
    return localError(kUnexpectedMessage);
  }

  // Handles a record by its content type. True when it is the awaited ChangeCipherSpec.
  Result<bool> handleRecord(const Record& record, Awaiting awaiting) {
    switch (record.type) {
      case kHandshakeType:
        // Handshake data while the ChangeCipherSpec is awaited is refused with no_renegotiation.
        if (awaiting == Awaiting::changeCipherSpec) return localError(kNoRenegotiation);
        handshakeBuffer.insert(handshakeBuffer.end(), record.plaintext.begin(),
                               record.plaintext.end());
        return false;
      case kChangeCipherSpecType:
        // Accepted only while awaited, with the single byte 1 as its body and no partial handshake
        // message buffered, so no message spans the change of keys.
        if (awaiting == Awaiting::changeCipherSpec && record.plaintext == Bytes{1} &&
            handshakeBuffer.empty()) {
          return true;
        }
        return localError(kUnexpectedMessage);
      case kAlertType:
        VX_TRY(handleAlert(record.plaintext));
        return false;
      default:
        return localError(kUnexpectedMessage);
    }
  }

  // Reads and handles one record.
  Result<bool> readAndHandle(Awaiting awaiting) {
    auto record = readRecord(awaiting);
    if (!record) return std::move(record).error();
    return handleRecord(*record, awaiting);
  }

  // The whole message at the front of the handshake buffer, if it is all there.
  Result<std::optional<HandshakeMessage>> takeMessage() {
    // Type (1 byte) and 24-bit length; a header not yet complete gives an empty optional, which
    // means read another record.
    Reader r{ByteView(handshakeBuffer)};
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    if (!r.u8(type) || !r.u24(length)) return std::optional<HandshakeMessage>();
    // Checked before the body has arrived, so an announced length over 65536 fails without
    // buffering it.
    if (length > kMaxHandshakeMessage) {
      return fail("tls: handshake message of length " + std::to_string(length) +
                      " bytes exceeds maximum of " + std::to_string(kMaxHandshakeMessage) +
                      " bytes",
                  kInternalError);
    }
    // A body still incomplete also gives an empty optional.
    if (!r.skip(length)) return std::optional<HandshakeMessage>();
    // Whether a recognised message is the one expected is the handshake's judgement.
    if (!isRecognisedType(type)) return localError(kUnexpectedMessage);
    // raw keeps the four header bytes; HandshakeMessage::body skips them.
    const auto end = handshakeBuffer.begin() + static_cast<std::ptrdiff_t>(r.offset());
    HandshakeMessage message{type, Bytes(handshakeBuffer.begin(), end)};
    // The bytes left over begin the next message.
    handshakeBuffer.erase(handshakeBuffer.begin(), end);
    return std::optional<HandshakeMessage>(std::move(message));
  }

  // The buffer is tried first, so several messages arriving in one record are returned without
  // another read.
  Result<HandshakeMessage> readHandshake() {
    for (;;) {
      auto taken = takeMessage();
      if (!taken) return std::move(taken).error();
      if (taken->has_value()) return std::move(**taken);
      auto handled = readAndHandle(Awaiting::handshake);
      if (!handled) return std::move(handled).error();
    }
  }

  // Ignored warning alerts make the loop read on; only the accepted ChangeCipherSpec returns.
  Status readChangeCipherSpec() {
    for (;;) {
      auto handled = readAndHandle(Awaiting::changeCipherSpec);
      if (!handled) return std::move(handled).error();
      if (*handled) return {};
    }
  }

  // ---- Writing

  // One record with the current version, protected once our ChangeCipherSpec has been sent.
  Result<Bytes> buildRecord(std::uint8_t type, ByteView plaintext) const {
    // kInitialVersion is used until setVersion has been called.
    const std::uint16_t recordVersion = version.value_or(kInitialVersion);
    Bytes sealed;
    // The sealed fragment replaces the plaintext; plaintext then views sealed, which lives until
    // the function returns.
    if (writeProtection) {
      auto protectedFragment = writeProtection->seal(type, recordVersion, plaintext);
      if (!protectedFragment) return std::move(protectedFragment).error();
      sealed = std::move(protectedFragment.value());
      plaintext = sealed;
    }
    Writer w;
    w.u8(type);
    w.u16(recordVersion);
    {
      auto fragment = w.prefixed16();
      w.bytes(plaintext);
    }
    return w.take();
  }

  // Writes one record at once, in a write of its own, or adds it to the held bytes.
  Status writeRecord(std::uint8_t type, ByteView plaintext) {
    auto record = buildRecord(type, plaintext);
    if (!record) return std::move(record).error();
    // While holding, the record is only appended; nothing reaches the stream until flush or abort.
    if (holding) {
      held.insert(held.end(), record->begin(), record->end());
      return {};
    }
    return stream.write(*record);
  }
};

RecordLayer::RecordLayer(net::Stream& stream) : impl_(std::make_unique<Impl>(stream)) {}
RecordLayer::~RecordLayer() = default;
RecordLayer::RecordLayer(RecordLayer&&) noexcept = default;

Result<HandshakeMessage> RecordLayer::readHandshake() {
  // An abort takes precedence over a stored read failure.
  if (auto stop = impl_->stopped()) return *stop;
  auto message = impl_->readHandshake();
  // Kept, so that each later read returns this error without touching the stream.
  if (!message) impl_->readFailure = message.error();
  return message;
}

Status RecordLayer::readChangeCipherSpec(std::unique_ptr<RecordProtection> protection) {
  if (auto stop = impl_->stopped()) return *stop;
  Status status = impl_->readChangeCipherSpec();
  if (!status) {
    impl_->readFailure = status.error();
    return status;
  }
  // Installed only after the ChangeCipherSpec has arrived, so it applies to the records after it.
  impl_->readProtection = std::move(protection);
  return {};
}

void RecordLayer::setVersion(std::uint16_t version) { impl_->version = version; }

Status RecordLayer::writeHandshake(ByteView message) {
  if (impl_->aborted) return *impl_->aborted;
  // 40000 bytes become records of 16384, 16384 and 7232; an empty message writes no record.
  for (std::size_t offset = 0; offset < message.size(); offset += kMaxPlaintext) {
    const std::size_t n = std::min(kMaxPlaintext, message.size() - offset);
    VX_TRY(impl_->writeRecord(kHandshakeType, message.subspan(offset, n)));
  }
  return {};
}

Status RecordLayer::writeChangeCipherSpec(std::unique_ptr<RecordProtection> protection) {
  if (impl_->aborted) return *impl_->aborted;
  // A null protection is refused before anything is written.
  if (!protection) return localError(kInternalError);
  const std::uint8_t one = 1;
  // The ChangeCipherSpec itself is built before the new protection is installed, so it is sealed
  // only by any protection already in place.
  VX_TRY(impl_->writeRecord(kChangeCipherSpecType, ByteView(&one, 1)));
  impl_->writeProtection = std::move(protection);
  return {};
}

void RecordLayer::hold() { impl_->holding = true; }

Status RecordLayer::flush() {
  if (impl_->aborted) return *impl_->aborted;
  impl_->holding = false;
  // With nothing held, holding still ends, but no write is made.
  if (impl_->held.empty()) return {};
  // held is emptied before the write, so a failed write does not send those bytes again.
  const Bytes flight = std::exchange(impl_->held, Bytes());
  return impl_->stream.write(flight);
}

Error RecordLayer::abort(Error failure) {
  // A second abort sends nothing and returns its own argument.
  if (impl_->aborted) return failure;
  impl_->aborted = failure;
  // Failures to write here are ignored: what is reported is the failure that ended things.
  if (failure.alert) {
    (void)impl_->writeRecord(kAlertType, alertBody(*failure.alert));
  }
  // When holding, the alert joined the held bytes above, so it goes out in this same final write.
  if (!impl_->held.empty()) {
    (void)impl_->stream.write(impl_->held);
    impl_->held.clear();
  }
  impl_->holding = false;
  return failure;
}

Status RecordLayer::sendCloseNotify() {
  if (impl_->aborted) return *impl_->aborted;
  // Built and written directly, so it never joins the held bytes.
  auto record = impl_->buildRecord(kAlertType, alertBody(kCloseNotify));
  if (!record) return std::move(record).error();
  return impl_->stream.write(*record);
}

}  // namespace vx::tls
