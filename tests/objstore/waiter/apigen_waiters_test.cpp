// The generator's reading of a `waiters:` section: what a declaration becomes, and the
// declarations it refuses (so that a slip in the description never becomes a silent row).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"

namespace {

using ::testing::HasSubstr;

const char* const kBase = R"(package: testapi/waiters
shapes:
  HeadBucketInput:
    members:
      - Bucket string uri:Bucket required
  HeadBucketOutput:
    members:
      - Region string header:x-amz-bucket-region
operations:
  HeadBucket: {method: HEAD, path: "/{Bucket}"}
waiters:
)";

struct Run {
  int status;
  std::string output;  // standard error
};

Run Apigen(const tessel::fake::TempHome& home, const std::string& waiters) {
  const std::string yaml = home.File("w.yaml");
  std::ofstream(yaml) << kBase << waiters;
  const std::string cmd = std::string(APIGEN_BIN) + " " + yaml + " " + home.File("out") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ApigenWaiters, Declaration) {
  tessel::fake::TempHome home;
  auto r = Apigen(home, R"(  WaitUntilReady:
    input: HeadBucketInput
    request: HeadBucket
    delay: 250ms
    attempts: 3
    acceptors:
      - retry error NoSuchBucket
      - success pathAny Region "eu"
      - failure status 0
)");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string h = Read(home.File("out/testapi/waiters/w.h"));
  const std::string c = Read(home.File("out/testapi/waiters/w.cpp"));
  EXPECT_THAT(h, HasSubstr("#include \"objstore/service/s3/waiters.h\"\n\nnamespace"));
  EXPECT_THAT(h, HasSubstr("class S3Waiters : public S3Operations {"));
  EXPECT_THAT(h, HasSubstr("WaitUntilReady(std::shared_ptr<HeadBucketInput> input) const;"));
  EXPECT_THAT(h, HasSubstr("WaitUntilReadyWithContext(::tessel::core::Context& ctx, std::shared_ptr<HeadBucketInput> input, "
                           "const WaiterOptions& opts = {}) const;"));
  EXPECT_THAT(c, HasSubstr("WaiterState::RetryWaiterState, ::tessel::objstore::request::WaiterMatchMode::ErrorWaiterMatch, "
                           "\"\", \"\\\"NoSuchBucket\\\"\"}"));
  EXPECT_THAT(c, HasSubstr("PathAnyWaiterMatch, \"Region\", \"\\\"eu\\\"\"}"));
  EXPECT_THAT(c, HasSubstr("FailureWaiterState, ::tessel::objstore::request::WaiterMatchMode::StatusWaiterMatch, \"\", \"0\"}"));
  EXPECT_THAT(c, HasSubstr("{\"WaitUntilReady\", 3, 250, kWaitUntilReadyAcceptors, 3}"));
  EXPECT_THAT(c, HasSubstr("HeadBucketRequest(std::static_pointer_cast<HeadBucketInput>(std::move(in))).first"));
}

TEST(ApigenWaiters, Refused) {
  const std::string head = "  W:\n    input: HeadBucketInput\n    request: HeadBucket\n";
  const struct {
    const char* name;
    std::string section;
    std::string error;
  } cases[] = {
      {"unknown state", head + "    delay: 5s\n    attempts: 2\n    acceptors: [maybe status 200]\n", "unknown state maybe"},
      {"unknown matcher", head + "    delay: 5s\n    attempts: 2\n    acceptors: [success code 200]\n", "unknown matcher code"},
      {"status not a number", head + "    delay: 5s\n    attempts: 2\n    acceptors: [success status OK]\n",
       "a status is an integer"},
      {"path without expected", head + "    delay: 5s\n    attempts: 2\n    acceptors: [success path Region]\n",
       "an acceptor is"},
      {"path expected not JSON", head + "    delay: 5s\n    attempts: 2\n    acceptors: [success path Region eu]\n",
       "the expected value is JSON text"},
      {"no such operation", "  W:\n    input: HeadBucketInput\n    request: HeadObject\n    delay: 5s\n    attempts: 2\n"
                            "    acceptors: [success status 200]\n", "no operation HeadObject"},
      {"input of another operation", "  W:\n    input: HeadBucketOutput\n    request: HeadBucket\n    delay: 5s\n"
                                     "    attempts: 2\n    acceptors: [success status 200]\n",
       "HeadBucket takes HeadBucketInput, not HeadBucketOutput"},
      {"delay without unit", head + "    delay: 5\n    attempts: 2\n    acceptors: [success status 200]\n", "delay is"},
      {"missing attempts", head + "    delay: 5s\n    acceptors: [success status 200]\n", "attempts is required"},
      {"unknown key", head + "    delay: 5s\n    attempts: 2\n    pause: 1s\n    acceptors: [success status 200]\n",
       "unknown key pause"},
      {"no acceptors", head + "    delay: 5s\n    attempts: 2\n    acceptors: []\n", "acceptors is a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tessel::fake::TempHome home;
    auto r = Apigen(home, c.section);
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.output, HasSubstr("waiters.W: " + c.error));
  }
}

}  // namespace
