#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tls/client.h"
#include "vornaxel.h"

namespace vx::probe {
namespace {

using Chains = std::vector<std::vector<x509::Certificate>>;

constexpr std::int64_t kNow = 1'735'689'600;  // 2025-01-01 00:00:00 UTC
constexpr std::int64_t kHour = 3600;

x509::Certificate expiringAt(std::int64_t notAfter) {
  x509::Certificate cert;
  cert.notAfter = notAfter;
  return cert;
}

// Records the order of the probe's calls: "dial", "clock", "chains", "close".
struct Script {
  std::vector<std::string> calls;
  Chains chains;
  bool closeFails = false;
  std::optional<Error> dialFailure;
};

class FakeConn : public tls::Conn {
 public:
  explicit FakeConn(Script& script) : script_(script) {}
  const Chains& verifiedChains() const override {
    script_.calls.push_back("chains");
    return script_.chains;
  }
  Status close() override {
    script_.calls.push_back("close");
    if (script_.closeFails) return fail("close tcp 127.0.0.1:1->127.0.0.1:2: close: Broken");
    return {};
  }

 private:
  Script& script_;
};

hostResult runProbe(Script& script, WallTime now = {kNow, 0}) {
  auto dial = [&](std::string_view address) -> Result<std::unique_ptr<tls::Conn>> {
    script.calls.push_back("dial " + std::string(address));
    if (script.dialFailure) return *script.dialFailure;
    return std::unique_ptr<tls::Conn>(std::make_unique<FakeConn>(script));
  };
  auto clock = [&] {
    script.calls.push_back("clock");
    return now;
  };
  return probe("example.com:443", dial, clock);
}

const std::vector<std::string> kFullRun = {"dial example.com:443", "clock", "chains", "close"};

TEST(Probe, MeasuresTheFirstCertificateOfTheFirstChainThenCloses) {
  Script script;
  script.chains = {{expiringAt(kNow + 5 * kHour + 59 * 60), expiringAt(kNow + kHour)},
                   {expiringAt(kNow + 1)}};
  const hostResult result = runProbe(script);
  EXPECT_EQ(result.host, "example.com:443");
  EXPECT_EQ(result.expiresIn, 5);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(script.calls, kFullRun);
}

TEST(Probe, ClockReadingWithNanosecondsCounts) {
  Script script;
  script.chains = {{expiringAt(kNow + kHour)}};
  EXPECT_EQ(runProbe(script, {kNow, 0}).expiresIn, 1);
  EXPECT_EQ(runProbe(script, {kNow, 1}).expiresIn, 0);
}

TEST(Probe, CertificateThatExpiredDuringTheHandshakeGivesANumber) {
  Script script;
  script.chains = {{expiringAt(kNow - 2 * kHour - 1)}};
  const hostResult result = runProbe(script);
  EXPECT_EQ(result.expiresIn, -2);
  EXPECT_FALSE(result.err.has_value());
}

TEST(Probe, FailedDialIsReturnedUnchangedAndNothingIsClosed) {
  Script script;
  script.dialFailure = fail("dial tcp: lookup example.com: no such host", 80);
  const hostResult result = runProbe(script);
  EXPECT_EQ(result.host, "example.com:443");
  EXPECT_EQ(result.expiresIn, 0);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->text, "dial tcp: lookup example.com: no such host");
  EXPECT_EQ(result.err->alert, 80);
  EXPECT_EQ(script.calls, std::vector<std::string>{"dial example.com:443"});
}

TEST(Probe, NoVerifiedChainGivesZeroAndNoFailure) {
  Script script;
  const hostResult result = runProbe(script);
  EXPECT_EQ(result.expiresIn, 0);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(script.calls, kFullRun);
}

TEST(Probe, FailedCloseIsIgnored) {
  Script script;
  script.chains = {{expiringAt(kNow + 48 * kHour)}};
  script.closeFails = true;
  const hostResult result = runProbe(script);
  EXPECT_EQ(result.expiresIn, 48);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(script.calls, kFullRun);
}

}  // namespace
}  // namespace vx::probe
