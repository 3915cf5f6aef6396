// The record layer: reading and checking records, the handshake buffer, alerts received and
// sent, writes held back during the second flight, and the closing alert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.h"
#include "common/random.h"
#include "common/result.h"
#include "net/stream.h"
#include "tls/cipher.h"

namespace vx::tls {

enum ContentType : std::uint8_t {
  kChangeCipherSpecType = 20,
  kAlertType = 21,
  kHandshakeType = 22,
  kApplicationDataType = 23,
};

constexpr std::size_t kMaxPlaintext = 16384;
constexpr std::size_t kMaxFragment = 16384 + 2048;
constexpr std::size_t kMaxHandshakeMessage = 65536;

// A whole handshake message taken from the buffer.
struct HandshakeMessage {
  std::uint8_t type = 0;
  Bytes raw;  // header and body, exactly as received (what enters the transcript)
  ByteView body() const { return ByteView(raw).subspan(4); }
};

class RecordLayer {
 public:
  explicit RecordLayer(net::Stream& stream);

  // Reads records until a whole handshake message is buffered and returns it. Its type must be
  // one of the recognised ones. Fails with the texts and alerts of the record layer.
  Result<HandshakeMessage> readHandshake();
  // Reads the server's ChangeCipherSpec and switches reading to `protection`.
  Status readChangeCipherSpec(std::unique_ptr<RecordProtection> protection);

  // The version accepted from the ServerHello: later records must carry it and ours carry it.
  void setVersion(std::uint16_t version);

  // Writes one handshake message in records of its own (at once, or held).
  Status writeHandshake(ByteView message);
  // Writes ChangeCipherSpec and protects everything written after it with `protection`.
  Status writeChangeCipherSpec(std::unique_ptr<RecordProtection> protection);
  // From now on records are held back until flush().
  void hold();
  // Writes everything held in one write and stops holding.
  Status flush();

  // Ends a failed handshake: sends the failure's alert (held or at once), writes whatever is
  // held in one final write (failures ignored) and returns the failure unchanged. Every later
  // call fails with it and touches the stream no more.
  Error abort(Error failure);

  // After a completed handshake: close_notify in a write of its own. The caller closes TCP.
  Status sendCloseNotify();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

 public:
  ~RecordLayer();
  RecordLayer(RecordLayer&&) noexcept;
};

}  // namespace vx::tls
