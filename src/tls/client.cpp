#include "tls/client.h"

#include "net/dial.h"

namespace vx::tls {

namespace {

// Placeholder until the handshake lands: the dial stops after the TCP connection.
class TcpOnlyConn : public Conn {
 public:
  explicit TcpOnlyConn(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}
  const std::vector<std::vector<x509::Certificate>>& verifiedChains() const override {
    return chains_;
  }
  Status close() override { return stream_->close(); }

 private:
  std::unique_ptr<net::Stream> stream_;
  std::vector<std::vector<x509::Certificate>> chains_;
};

}  // namespace

Result<std::unique_ptr<Conn>> handshake(std::unique_ptr<net::Stream> stream, ClientConfig) {
  return std::unique_ptr<Conn>(std::make_unique<TcpOnlyConn>(std::move(stream)));
}

Result<std::unique_ptr<Conn>> secureDial(std::string_view address) {
  auto stream = net::dialTcp(address);
  if (!stream) return std::move(stream).error();
  ClientConfig config;
  config.serverName = std::string(net::serverNameOf(address));
  return handshake(std::move(stream.value()), std::move(config));
}

}  // namespace vx::tls
