#pragma once
// The S3 test peer (peer.js: s3rver behind a verifying proxy) as a GoogleTest environment: one
// peer per test binary, started before the first test and ended after the last.
#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

namespace tessel::objstore::peer {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // Empty until the peer runs; then "http://127.0.0.1:<port>".
  const std::string& endpoint() const { return endpoint_; }
  // s3rver itself, without the verifying proxy (unsigned requests; for the benches).
  const std::string& upstream() const { return upstream_; }
  // Why the peer does not run: node is missing (tests skip) or it failed to start (tests fail).
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& failure() const { return failure_; }

  // Registration of a key pair and of a token with its instance id.
  bool AddKey(const std::string& id, const std::string& secret) const;
  bool AddToken(const std::string& token, const std::string& instance) const;
  // The peer's counters and the rejections it logged, as JSON text.
  std::string Get(const std::string& what) const;

 private:
  std::string endpoint_;
  std::string upstream_;
  std::string skip_reason_;
  std::string failure_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// The environment of this binary (registered on first call).
Environment& Peer();

// In a test: skip when node is missing, fail when the peer did not start.
#define TESSEL_REQUIRE_PEER()                                                         \
  do {                                                                                \
    auto& peer_env_ = ::tessel::objstore::peer::Peer();                               \
    if (!peer_env_.skip_reason().empty()) GTEST_SKIP() << peer_env_.skip_reason();    \
    ASSERT_TRUE(peer_env_.failure().empty()) << peer_env_.failure();                  \
  } while (0)

}  // namespace tessel::objstore::peer
