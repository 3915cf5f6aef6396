#include "tls/messages.h"

#include <algorithm>

#include "common/ip.h"
#include "tls/alert.h"
#include "tls/suites.h"

namespace vx::tls {

namespace {

struct MessageKind {
  std::uint8_t type;
  std::string_view name;
};

constexpr std::array<MessageKind, 13> kMessageKinds{{
    {kHelloRequest, "HelloRequest"},
    {kClientHello, "ClientHello"},
    {kServerHello, "ServerHello"},
    {kNewSessionTicket, "NewSessionTicket"},
    {kCertificate, "Certificate"},
    {kServerKeyExchange, "ServerKeyExchange"},
    {kCertificateRequest, "CertificateRequest"},
    {kServerHelloDone, "ServerHelloDone"},
    {kCertificateVerify, "CertificateVerify"},
    {kClientKeyExchange, "ClientKeyExchange"},
    {kFinished, "Finished"},
    {kCertificateStatus, "CertificateStatus"},
    {kNextProtocol, "NextProtocol"},
}};

enum ExtensionType : std::uint16_t {
  kServerNameExt = 0,
  kStatusRequestExt = 5,
  kSupportedGroupsExt = 10,
  kEcPointFormatsExt = 11,
  kSignatureAlgorithmsExt = 13,
  kAlpnExt = 16,
  kSctExt = 18,
  kSessionTicketExt = 35,
  kNextProtocolExt = 13172,
  kRenegotiationInfoExt = 0xFF01,
};

constexpr std::uint16_t kTls12 = 0x0303;

// x25519, secp256r1, secp384r1, secp521r1 (RFC 8422 5.1.1, RFC 7748).
constexpr std::array<std::uint16_t, 4> kGroups{0x001D, 0x0017, 0x0018, 0x0019};

// RFC 5246 7.4.1.4.1 (hash, signature) pairs: SHA-256, -384, -512 then SHA-1, RSA before ECDSA.
constexpr std::array<std::uint16_t, 8> kSignatureSchemes{0x0401, 0x0403, 0x0501, 0x0503,
                                                         0x0601, 0x0603, 0x0201, 0x0203};

// RFC 5246 7.4.1.3: version, random, session id, suite and compression method.
constexpr std::size_t kMinServerHelloBody = 2 + 32 + 1 + 2 + 1;
constexpr std::size_t kMaxSessionId = 32;

// An extension: 2-byte type, then its body behind a 2-byte length (RFC 5246 7.4.1.4).
template <class WriteBody>
void extension(Writer& w, std::uint16_t type, WriteBody writeBody) {
  w.u16(type);
  auto body = w.prefixed16();
  writeBody();
}

void writeExtensions(Writer& w, const std::optional<std::string>& sni) {
  if (sni) {
    // RFC 6066 3: a server_name_list holding one host_name.
    extension(w, kServerNameExt, [&] {
      auto list = w.prefixed16();
      w.u8(0);
      auto name = w.prefixed16();
      w.bytes(asBytes(*sni));
    });
  }
  // RFC 6066 8: ocsp, no responder ids, no request extensions.
  extension(w, kStatusRequestExt, [&] {
    w.u8(1);
    w.u16(0);
    w.u16(0);
  });
  extension(w, kSupportedGroupsExt, [&] {
    auto list = w.prefixed16();
    for (std::uint16_t g : kGroups) w.u16(g);
  });
  extension(w, kEcPointFormatsExt, [&] {
    auto list = w.prefixed8();
    w.u8(0);  // uncompressed
  });
  extension(w, kSignatureAlgorithmsExt, [&] {
    auto list = w.prefixed16();
    for (std::uint16_t s : kSignatureSchemes) w.u16(s);
  });
  // RFC 5746 3.4: an empty renegotiated_connection on the initial handshake.
  extension(w, kRenegotiationInfoExt, [&] { w.u8(0); });
  extension(w, kSctExt, [] {});
}

Error malformed() { return localError(kUnexpectedMessage); }

// RFC 7301 3.1: the server's list holds exactly one non-empty protocol name.
bool parseAlpn(Reader body) {
  Reader list, name;
  return body.prefixed16(list) && body.empty() && list.prefixed8(name) && list.empty() &&
         !name.empty();
}

// RFC 6962 3.3: a non-empty list of non-empty SignedCertificateTimestamps.
bool parseScts(Reader body, std::vector<Bytes>& out) {
  Reader list;
  if (!body.prefixed16(list) || !body.empty() || list.empty()) return false;
  std::vector<Bytes> scts;
  while (!list.empty()) {
    Reader sct;
    if (!list.prefixed16(sct) || sct.empty()) return false;
    scts.emplace_back(sct.all().begin(), sct.all().end());
  }
  out = std::move(scts);
  return true;
}

// Next protocol negotiation: a possibly empty run of non-empty names with 1-byte lengths.
bool parseNextProtocols(Reader body) {
  while (!body.empty()) {
    Reader name;
    if (!body.prefixed8(name) || name.empty()) return false;
  }
  return true;
}

// RFC 5746 3.2: renegotiated_connection behind a 1-byte length, filling the body.
bool parseRenegotiationInfo(Reader body, bool& emptyConnection) {
  Reader connection;
  if (!body.prefixed8(connection) || !body.empty()) return false;
  emptyConnection = connection.empty();
  return true;
}

// Applies one ServerHello extension; false when its body is malformed (the hello is then
// dropped). Unknown types are skipped; a repeated extension is applied again.
bool applyExtension(ServerHello& hello, std::uint16_t type, Reader body) {
  switch (type) {
    case kStatusRequestExt:
      hello.statusRequest = true;
      return body.empty();
    case kAlpnExt:
      hello.alpn = true;
      return parseAlpn(body);
    case kSctExt:
      return parseScts(body, hello.scts);
    case kSessionTicketExt:
      hello.sessionTicket = true;
      return body.empty();
    case kNextProtocolExt:
      hello.npn = true;
      return parseNextProtocols(body);
    case kRenegotiationInfoExt:
      hello.renegotiationInfo = true;
      return parseRenegotiationInfo(body, hello.renegotiationEmpty);
    default:
      return true;
  }
}

}  // namespace

bool isRecognisedType(std::uint8_t type) {
  return std::any_of(kMessageKinds.begin(), kMessageKinds.end(),
                     [type](const MessageKind& k) { return k.type == type; });
}

std::string_view messageName(std::uint8_t type) {
  for (const MessageKind& k : kMessageKinds) {
    if (k.type == type) return k.name;
  }
  return "UnknownHandshakeMessage";
}

Error unexpectedMessage(std::uint8_t received, std::uint8_t expected) {
  return fail("tls: received unexpected handshake message of type " +
                  std::string(messageName(received)) + " when waiting for " +
                  std::string(messageName(expected)),
              kUnexpectedMessage);
}

std::optional<std::string> serverNameIndication(std::string_view serverName) {
  std::string_view host = serverName;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (const std::size_t zone = host.rfind('%'); zone != std::string_view::npos && zone > 0) {
    host = host.substr(0, zone);
  }
  if (parseIpLiteral(host)) return std::nullopt;
  // RFC 6066 3: the name is sent without a trailing dot; the bytes are otherwise unchanged.
  std::string_view name = serverName;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Result<Bytes> buildClientHello(std::string_view serverName,
                               std::span<const std::uint8_t, 32> random, bool aesInstructions) {
  if (serverName.empty()) return fail(std::string(kMissingServerNameText));
  const std::optional<std::string> sni = serverNameIndication(serverName);
  Writer w;
  w.u8(kClientHello);
  {
    auto body = w.prefixed24();
    w.u16(kTls12);
    w.bytes(random);
    w.u8(0);  // no session id: nothing is resumed
    {
      auto suites = w.prefixed16();
      for (std::uint16_t id : offeredSuites(aesInstructions)) w.u16(id);
    }
    w.u8(1);
    w.u8(0);  // the null compression method only
    auto extensions = w.prefixed16();
    writeExtensions(w, sni);
  }
  if (w.overflowed()) return fail("tls: server name too long to send in the ClientHello");
  return w.take();
}

Result<ServerHello> parseServerHello(ByteView body) {
  ServerHello hello;
  Reader r(body), sessionId, extensions;
  ByteView random;
  if (body.size() < kMinServerHelloBody || !r.u16(hello.version) || !r.bytes(32, random) ||
      !r.prefixed8(sessionId) || sessionId.remaining() > kMaxSessionId || !r.u16(hello.suite) ||
      !r.u8(hello.compression)) {
    return malformed();
  }
  std::copy(random.begin(), random.end(), hello.random.begin());
  if (r.empty()) return hello;
  if (!r.prefixed16(extensions) || !r.empty()) return malformed();
  while (!extensions.empty()) {
    std::uint16_t type;
    Reader ext;
    if (!extensions.u16(type) || !extensions.prefixed16(ext) || !applyExtension(hello, type, ext)) {
      return malformed();
    }
  }
  return hello;
}

Result<Bytes> parseCertificateStatus(ByteView body) {
  Reader r(body), response;
  std::uint8_t statusType;
  if (!r.u8(statusType)) return malformed();
  if (statusType != 1) return Bytes{};  // not ocsp: accepted and ignored
  if (!r.prefixed24(response) || !r.empty()) return malformed();
  return Bytes(response.all().begin(), response.all().end());
}

Status parseCertificateRequest(ByteView body, std::uint16_t version) {
  Reader r(body), algorithms, authorities;
  std::uint8_t typeCount;
  if (!r.u8(typeCount) || typeCount == 0 || typeCount >= r.remaining() || !r.skip(typeCount)) {
    return malformed();
  }
  // RFC 5246 7.4.4: supported_signature_algorithms exists from TLS 1.2 on.
  if (version >= kTls12 && (!r.prefixed16(algorithms) || algorithms.remaining() % 2 != 0)) {
    return malformed();
  }
  if (!r.prefixed16(authorities) || !r.empty()) return malformed();
  while (!authorities.empty()) {
    Reader name;
    if (!authorities.prefixed16(name)) return malformed();
  }
  return {};
}

Status parseServerHelloDone(ByteView body) {
  if (!body.empty()) return malformed();
  return {};
}

Status parseNewSessionTicket(ByteView body) {
  // RFC 5077 3.3: lifetime hint, then the ticket behind a 2-byte length.
  Reader r(body), ticket;
  std::uint32_t lifetimeHint;
  if (!r.u32(lifetimeHint) || !r.prefixed16(ticket) || !r.empty()) return malformed();
  return {};
}

Bytes handshakeMessage(std::uint8_t type, ByteView body) {
  Writer w;
  w.u8(type);
  {
    auto length = w.prefixed24();
    w.bytes(body);
  }
  return w.take();
}

}  // namespace vx::tls
