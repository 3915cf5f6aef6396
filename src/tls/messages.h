// Handshake messages: their types and names, the ClientHello, and the parsing of the server's
// messages. Parse failures are the local error unexpected_message unless noted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::tls {

enum HandshakeType : std::uint8_t {
  kHelloRequest = 0,
  kClientHello = 1,
  kServerHello = 2,
  kNewSessionTicket = 4,
  kCertificate = 11,
  kServerKeyExchange = 12,
  kCertificateRequest = 13,
  kServerHelloDone = 14,
  kCertificateVerify = 15,
  kClientKeyExchange = 16,
  kFinished = 20,
  kCertificateStatus = 22,
  kNextProtocol = 67,
};

// Whether the record layer accepts a message of this type.
bool isRecognisedType(std::uint8_t type);
// The plain name that failure texts give the kind of message, such as "ServerHello".
std::string_view messageName(std::uint8_t type);

// "tls: received unexpected handshake message of type X when waiting for Y", alert
// unexpected_message.
Error unexpectedMessage(std::uint8_t received, std::uint8_t expected);

// The server name indication derived from the server name, or none when no server_name
// extension is sent (an IP literal, or nothing left after the trailing dots).
std::optional<std::string> serverNameIndication(std::string_view serverName);

// Without a server name the server's certificate cannot be checked against anything.
inline constexpr std::string_view kMissingServerNameText =
    "tls: a server name is required to verify the server's certificate unless verification is "
    "turned off";

// The ClientHello handshake message (4-byte header and body) for this server name, random and
// processor. Fails (no alert) on an empty name, with kMissingServerNameText, and on a name too
// long for the 2-byte lengths of the extensions.
Result<Bytes> buildClientHello(std::string_view serverName,
                               std::span<const std::uint8_t, 32> random, bool aesInstructions);

struct ServerHello {
  std::uint16_t version = 0;
  std::array<std::uint8_t, 32> random{};
  std::uint16_t suite = 0;
  std::uint8_t compression = 0;
  bool statusRequest = false;
  bool sessionTicket = false;
  bool alpn = false;
  bool npn = false;
  bool renegotiationInfo = false;
  bool renegotiationEmpty = true;  // renegotiated_connection was empty
  std::vector<Bytes> scts;         // signed certificate timestamps, stored unexamined
};

// Parses a ServerHello body (without its 4-byte header) with the client's limits; the values
// (version, suite, compression, renegotiation, NPN/ALPN) are judged by the handshake.
Result<ServerHello> parseServerHello(ByteView body);

// Parses a CertificateStatus body; returns the stapled OCSP response (empty for other types).
Result<Bytes> parseCertificateStatus(ByteView body);

// Checks a CertificateRequest body at the negotiated version (the signature algorithms list is
// present from TLS 1.2 on).
Status parseCertificateRequest(ByteView body, std::uint16_t version);

// Checks that a ServerHelloDone body is empty.
Status parseServerHelloDone(ByteView body);

// Checks a NewSessionTicket body: lifetime hint and a ticket filling the rest (it is dropped).
Status parseNewSessionTicket(ByteView body);

// A handshake message with its 4-byte header.
Bytes handshakeMessage(std::uint8_t type, ByteView body);

}  // namespace vx::tls
