/*
 * Runs the client side of a TLS 1.0–1.2 handshake over a connected stream and, on success, hands
 * the stream, its record layer and the verified server certificates to a connection object.
 * ClientHandshake::run calls one method per protocol step in the fixed order of the message
 * flights. Each step reads or writes through the shared RecordLayer, appends the message's raw
 * bytes to transcript_, and stores what later steps need: the randoms, version, suite,
 * certificates, server key share, master secret and server keys. handshake() drives the steps,
 * sends the alert through abort() on failure and closes the stream.
 */
#include "tls/client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>

#include "net/dial.h"
#include "tls/alert.h"
#include "tls/key_exchange.h"
#include "tls/key_schedule.h"
#include "tls/messages.h"
#include "tls/record.h"
#include "tls/suites.h"
#include "x509/verify.h"

namespace vx::tls {

namespace {

constexpr std::uint16_t kTls10 = 0x0301;
constexpr std::uint16_t kTls12 = 0x0303;

// Formats without a prefix, for example 0x0300 gives "300". Sixteen bytes hold the eight hex
// digits of a 32-bit value plus the terminator.
std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The connection once the handshake is complete.
class ClientConn : public Conn {
 public:
  // records_ was built on a reference to the stream. Because stream_ is declared before records_,
  // it is destroyed after records_.
  ClientConn(std::unique_ptr<net::Stream> stream, std::unique_ptr<RecordLayer> records,
             x509::VerifiedCertificates certificates)
      : stream_(std::move(stream)),
        records_(std::move(records)),
        certificates_(std::move(certificates)) {}

  const std::vector<std::vector<x509::Certificate>>& verifiedChains() const override {
    return certificates_.chains;
  }

  // The stream is closed even when close_notify fails. A close failure is returned in preference
  // to a notify failure.
  Status close() override {
    Status notify = records_->sendCloseNotify();
    Status closed = stream_->close();
    if (!closed) return closed;
    return notify;
  }

 private:
  std::unique_ptr<net::Stream> stream_;
  std::unique_ptr<RecordLayer> records_;
  x509::VerifiedCertificates certificates_;
};

// One client handshake, one function per step of RFC 5246 7.3 as the client sees it.
class ClientHandshake {
 public:
  // config_ only refers to the caller's config, so that config must outlive this object. In
  // handshake() it is the by-value parameter.
  ClientHandshake(net::Stream& stream, const ClientConfig& config)
      : config_(config), records_(std::make_unique<RecordLayer>(stream)) {}

  // Each step returns early on its first failure. NewSessionTicket is read only when the
  // ServerHello set sessionTicket.
  Status run() {
    VX_TRY(sendClientHello());
    VX_TRY(readServerHello());
    VX_TRY(readCertificate());
    VX_TRY(readServerFlight());
    VX_TRY(sendClientFlight());
    if (serverHello_.sessionTicket) VX_TRY(readNewSessionTicket());
    VX_TRY(readServerFinished());
    return {};
  }

  // Ends the handshake after a failure: the alert and whatever was held go out last.
  Error abort(Error failure) { return records_->abort(std::move(failure)); }

  // These move the results out. They are meaningful only after run() succeeded, and they leave
  // records_ null.
  std::unique_ptr<RecordLayer> takeRecords() { return std::move(records_); }
  x509::VerifiedCertificates takeCertificates() { return std::move(certificates_); }

 private:
  // aes_ is kept so that checkServerHello can rebuild exactly the suite list this hello offered.
  Status sendClientHello() {
    if (config_.serverName.empty()) {
      return fail(std::string(kMissingServerNameText));
    }
    Status drawn = config_.random(clientRandom_);
    if (!drawn) return fail("tls: short read from Rand: " + drawn.error().text);
    aes_ = config_.aesInstructions.value_or(processorHasAes());
    auto hello = buildClientHello(config_.serverName, clientRandom_, aes_);
    if (!hello) return std::move(hello).error();
    VX_TRY(records_->writeHandshake(hello.value()));
    addToTranscript(hello.value());
    return {};
  }

  // The ServerHello is checked before it enters the transcript, so a refused hello is never
  // hashed.
  Status readServerHello() {
    auto msg = records_->readHandshake();
    if (!msg) return std::move(msg).error();
    if (msg->type != kServerHello) return unexpectedMessage(msg->type, kServerHello);
    auto hello = parseServerHello(msg->body());
    if (!hello) return std::move(hello).error();
    serverHello_ = std::move(hello.value());
    VX_TRY(checkServerHello());
    addToTranscript(msg->raw);
    records_->hold();
    return {};
  }

  // The server's choices, tested in order; the first refusal ends the handshake.
  Status checkServerHello() {
    const ServerHello& h = serverHello_;
    // Example: a server version of 0x0300 fails with "...unsupported protocol version 300" and a
    // protocol_version alert.
    if (h.version < kTls10) {
      return fail("tls: server selected unsupported protocol version " + hex(h.version),
                  kProtocolVersion);
    }
    // Accepted: from here on our records, alerts included, carry the agreed version.
    version_ = std::min(h.version, kTls12);
    records_->setVersion(version_);
    // The list is rebuilt from the same aes_ flag, so a suite the server picks must be one this
    // client sent.
    const std::vector<std::uint16_t> offered = offeredSuites(aes_);
    if (std::find(offered.begin(), offered.end(), h.suite) == offered.end()) {
      return fail("tls: server chose an unconfigured cipher suite", kHandshakeFailure);
    }
    suite_ = findSuite(h.suite);
    if (h.compression != 0) {
      return fail("tls: server selected unsupported compression format", kUnexpectedMessage);
    }
    if (h.renegotiationInfo && !h.renegotiationEmpty) {
      return fail("tls: initial handshake had non-empty renegotiation extension",
                  kHandshakeFailure);
    }
    if (h.npn) return fail("tls: server advertised unrequested NPN extension", kHandshakeFailure);
    if (h.alpn) return fail("tls: server advertised unrequested ALPN extension", kHandshakeFailure);
    // The PRF hash depends on both the version and the suite, so it can only be chosen once both
    // are fixed.
    prfHash_ = prfHashFor(version_, *suite_);
    return {};
  }

  Status readCertificate() {
    auto msg = records_->readHandshake();
    if (!msg) return std::move(msg).error();
    if (msg->type != kCertificate) return unexpectedMessage(msg->type, kCertificate);
    auto list = x509::decodeCertificateList(msg->body());
    if (!list) return std::move(list).error();
    // An empty certificate list is refused because leafKey() reads the first certificate.
    if (list->empty()) return unexpectedMessage(kCertificate, kCertificate);
    addToTranscript(msg->raw);
    // Verification is against the configured server name and clock. Its result supplies the leaf
    // key used by every later key-exchange step.
    auto verified = x509::verifyServerCertificates(list.value(), config_.serverName, config_.clock);
    if (!verified) return std::move(verified).error();
    certificates_ = std::move(verified.value());
    return {};
  }

  // CertificateStatus, ServerKeyExchange and CertificateRequest, each optional and at most once,
  // in this order, then ServerHelloDone.
  Status readServerFlight() {
    auto msg = records_->readHandshake();
    if (!msg) return std::move(msg).error();
    if (msg->type == kCertificateStatus) {
      VX_TRY(readCertificateStatus(msg.value()));
      msg = records_->readHandshake();
      if (!msg) return std::move(msg).error();
    }
    if (msg->type == kServerKeyExchange) {
      VX_TRY(readServerKeyExchange(msg.value()));
      msg = records_->readHandshake();
      if (!msg) return std::move(msg).error();
    }
    if (msg->type == kCertificateRequest) {
      VX_TRY(readCertificateRequest(msg.value()));
      msg = records_->readHandshake();
      if (!msg) return std::move(msg).error();
    }
    // Anything other than ServerHelloDone here is refused by readServerHelloDone, including a
    // repeated or out-of-order optional message.
    return readServerHelloDone(msg.value());
  }

  Status readCertificateStatus(const HandshakeMessage& msg) {
    // CertificateStatus is allowed only if the server acknowledged status_request. The response is
    // parsed for form only and is not kept.
    if (!serverHello_.statusRequest) {
      return fail("tls: received unexpected CertificateStatus message", kUnexpectedMessage);
    }
    auto response = parseCertificateStatus(msg.body());
    if (!response) return std::move(response).error();
    addToTranscript(msg.raw);
    return {};
  }

  Status readServerKeyExchange(const HandshakeMessage& msg) {
    // RSA key transport has no ServerKeyExchange, so one arriving here is an unexpected message.
    if (suite_->kex == KeyExchange::rsa) {
      return fail("tls: unexpected ServerKeyExchange", kUnexpectedMessage);
    }
    addToTranscript(msg.raw);
    // The parameters' signature is checked against the leaf key over both randoms. Only a verified
    // share is stored.
    auto share = processServerKeyExchange(msg.body(), version_, *suite_, leafKey(), clientRandom_,
                                          serverHello_.random);
    if (!share) return std::move(share).error();
    serverShare_ = std::move(share.value());
    haveServerShare_ = true;
    return {};
  }

  Status readCertificateRequest(const HandshakeMessage& msg) {
    // The request is parsed but not kept. This client always answers it with an empty Certificate.
    VX_TRY(parseCertificateRequest(msg.body(), version_));
    addToTranscript(msg.raw);
    certificateRequested_ = true;
    return {};
  }

  Status readServerHelloDone(const HandshakeMessage& msg) {
    if (msg.type != kServerHelloDone) return unexpectedMessage(msg.type, kServerHelloDone);
    VX_TRY(parseServerHelloDone(msg.body()));
    addToTranscript(msg.raw);
    return {};
  }

  // The second flight: [empty Certificate], ClientKeyExchange, ChangeCipherSpec, Finished, held
  // and written in one write.
  Status sendClientFlight() {
    if (certificateRequested_) {
      // The 7 bytes are the handshake type, a 3-byte body length of 3, and a 3-byte
      // certificate_list length of 0.
      static constexpr std::uint8_t kEmptyCertificate[] = {kCertificate, 0, 0, 3, 0, 0, 0};
      VX_TRY(records_->writeHandshake(kEmptyCertificate));
      addToTranscript(kEmptyCertificate);
    }
    auto exchange = makeClientKeyExchange();
    if (!exchange) return std::move(exchange).error();
    const Bytes keyExchange = handshakeMessage(kClientKeyExchange, exchange->body);
    VX_TRY(records_->writeHandshake(keyExchange));
    addToTranscript(keyExchange);

    // The master secret comes from the premaster secret and both randoms, using the PRF hash
    // picked in checkServerHello.
    auto master =
        masterSecret(prfHash_, exchange->premaster.view(), clientRandom_, serverHello_.random);
    if (!master) return std::move(master).error();
    master_ = std::move(master.value());
    auto keys = deriveKeys(version_, *suite_, master_.view(), clientRandom_, serverHello_.random);
    if (!keys) return std::move(keys).error();
    // The server keys are kept until readServerFinished installs them for reading.
    serverKeys_ = std::move(keys->server);
    // ChangeCipherSpec switches outgoing protection, so the Finished below is sealed with the new
    // client keys.
    VX_TRY(records_->writeChangeCipherSpec(
        makeProtection(*suite_, version_, std::move(keys->client), config_.random)));

    // The verify data covers every handshake message so far, through ClientKeyExchange.
    // ChangeCipherSpec is not a handshake message and is not in the transcript. true selects the
    // client's label.
    auto verifyData = finishedVerifyData(prfHash_, master_.view(), true, transcript_);
    if (!verifyData) return std::move(verifyData).error();
    const Bytes finished = handshakeMessage(kFinished, verifyData.value());
    VX_TRY(records_->writeHandshake(finished));
    addToTranscript(finished);
    return records_->flush();
  }

  // RSA transport encrypts a premaster secret to the leaf key. ECDHE needs the share that
  // readServerKeyExchange stored, and haveServerShare_ guards against the case where none arrived.
  Result<ClientKeyExchange> makeClientKeyExchange() {
    if (suite_->kex == KeyExchange::rsa) {
      if (leafKey().type != x509::KeyType::rsa) {
        return fail("tls: RSA key exchange requires an RSA server public key", kInternalError);
      }
      return rsaKeyExchange(leafKey(), config_.random);
    }
    if (!haveServerShare_) return fail("tls: missing ServerKeyExchange message", kInternalError);
    return ecdheKeyExchange(serverShare_, config_.random);
  }

  // The ticket is parsed and hashed, because the server's Finished covers it. It is not stored.
  Status readNewSessionTicket() {
    auto msg = records_->readHandshake();
    if (!msg) return std::move(msg).error();
    if (msg->type != kNewSessionTicket) return unexpectedMessage(msg->type, kNewSessionTicket);
    VX_TRY(parseNewSessionTicket(msg->body()));
    addToTranscript(msg->raw);
    return {};
  }

  Status readServerFinished() {
    // The server's keys are installed when its ChangeCipherSpec arrives, so the Finished after it
    // is opened with them.
    VX_TRY(records_->readChangeCipherSpec(
        makeProtection(*suite_, version_, std::move(serverKeys_), config_.random)));
    auto msg = records_->readHandshake();
    if (!msg) return std::move(msg).error();
    if (msg->type != kFinished) return unexpectedMessage(msg->type, kFinished);
    // The expected value is computed before the server's Finished joins the transcript. false
    // selects the server's label.
    auto verifyData = finishedVerifyData(prfHash_, master_.view(), false, transcript_);
    if (!verifyData) return std::move(verifyData).error();
    const Bytes& expected = verifyData.value();
    const ByteView got = msg->body();
    // Lengths are compared first, then CRYPTO_memcmp compares in time that does not depend on
    // where the bytes differ.
    if (got.size() != expected.size() ||
        CRYPTO_memcmp(got.data(), expected.data(), expected.size()) != 0) {
      return fail("tls: server's Finished message was incorrect", kHandshakeFailure);
    }
    addToTranscript(msg->raw);
    return {};
  }

  // This is valid only after readCertificate has succeeded.
  const x509::PublicKey& leafKey() const { return certificates_.peer.front().key; }

  void addToTranscript(ByteView message) {
    transcript_.insert(transcript_.end(), message.begin(), message.end());
  }

  const ClientConfig& config_;
  std::unique_ptr<RecordLayer> records_;
  std::array<std::uint8_t, 32> clientRandom_{};
  bool aes_ = false;
  ServerHello serverHello_;
  // The version is TLS 1.0 until checkServerHello sets the agreed one.
  std::uint16_t version_ = kTls10;
  const Suite* suite_ = nullptr;
  PrfHash prfHash_ = PrfHash::sha256;
  x509::VerifiedCertificates certificates_;
  ServerKeyShare serverShare_;
  bool haveServerShare_ = false;
  bool certificateRequested_ = false;
  // The raw handshake messages of both sides are concatenated in the order they were sent or
  // received.
  Bytes transcript_;
  SecretBytes master_;
  DirectionKeys serverKeys_;
};

}  // namespace

// hs refers to *stream and to config, both of which outlive it here. On failure the alert goes out
// before the stream is closed, and the close status is ignored.
Result<std::unique_ptr<Conn>> handshake(std::unique_ptr<net::Stream> stream, ClientConfig config) {
  ClientHandshake hs(*stream, config);
  Status done = hs.run();
  if (!done) {
    Error failure = hs.abort(std::move(done).error());
    (void)stream->close();
    return failure;
  }
  return std::unique_ptr<Conn>(
      std::make_unique<ClientConn>(std::move(stream), hs.takeRecords(), hs.takeCertificates()));
}

// The server name for verification comes from the address. random and clock keep the ClientConfig
// defaults.
Result<std::unique_ptr<Conn>> secureDial(std::string_view address) {
  auto stream = net::dialTcp(address);
  if (!stream) return std::move(stream).error();
  ClientConfig config;
  config.serverName = std::string(net::serverNameOf(address));
  return handshake(std::move(stream.value()), std::move(config));
}

}  // namespace vx::tls
