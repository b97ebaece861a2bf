// The process provider with small shell scripts: documents, failures, the time limit and the
// output bound, the environment the command sees, and expiry.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"
#include "objstore/sorvane/credentials/processcreds/processcreds.h"

namespace tessel::objstore::credentials::processcreds {
namespace {

using namespace std::chrono_literals;

// The framework builds a new fixture for each test, so scripts and files are placed in that test's
// own TempHome.
class ProcessTest : public ::testing::Test {
 protected:
  // A script file in the temporary home; the command line runs it through sh.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = home.File(name);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // any command can run it. Using a name again replaces the earlier script.
    std::ofstream(path) << body;
    // With exec, sh takes the place of the shell reading this line, so the script's $$ is the pid
    // of that first process. The quotes let the path hold blanks, but not a single quote.
    return "exec sh '" + path + "'";
  }
  fake::TempHome home;
};

TEST_F(ProcessTest, Outcomes) {
  // Blanks before the closing brace are legal JSON, so the oversized document fails for its length
  // alone.
  const std::string nine_kib = std::string(9 * 1024, ' ');
  // The row for the exit status prints a complete document and still fails: a nonzero status
  // outweighs good output.
  const struct {
    const char* name;
    std::string script;
    std::string code;     // empty: success
    std::string message;
    std::string cause;    // beginning of the first cause's text
  } cases[] = {
      {"good document", R"(echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST"}')", "", "", ""},
      {"exit status", "echo '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\"}'; exit 1",
       "ProcessProviderExecutionError", "error in credential_process", "exit status 1"},
      {"output over the bound", "printf '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\"%s}' '" + nine_kib + "'",
       "ProcessProviderParseError", "parse failed of credential_process output", ""},
      {"not JSON", "echo hello", "ProcessProviderParseError", "parse failed of credential_process output", "invalid character"},
      {"version 2", R"(echo '{"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"}')", "ProcessProviderVersionError",
       "wrong version in process output (not 1)", ""},
      {"no access key", R"(echo '{"Version":1,"SecretAccessKey":"SK"}')", "ProcessProviderRequiredError",
       "missing AccessKeyId in process output", ""},
      {"no secret", R"(echo '{"Version":1,"AccessKeyId":"AK"}')", "ProcessProviderRequiredError",
       "missing SecretAccessKey in process output", ""},
      {"environment visible",
       R"(printf '{"Version":1,"AccessKeyId":"%s","SecretAccessKey":"SK"}' "$TESSEL_PROCESS_TEST")", "", "", ""},
  };
  // Set in the test's own process and inherited by the command; the script prints it as the key,
  // which must then equal "AK" like the other good row.
  home.Set("TESSEL_PROCESS_TEST", "AK");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto creds = NewCredentials(Script("s.sh", c.script));
    Retrieved r = creds->Get();
    if (c.code.empty()) {
      // The streamed part is evaluated only on failure, so a null error is not dereferenced.
      ASSERT_EQ(r.error, nullptr) << r.error->ErrorText();
      EXPECT_EQ(r.value.AccessKeyID, "AK");
      EXPECT_EQ(r.value.SecretAccessKey, "SK");
      EXPECT_EQ(r.value.ProviderName, "ProcessProvider");
      continue;
    }
    auto* e = sorvaneerr::AsError(r.error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), c.code);
    EXPECT_EQ(e->Message(), c.message);
    // Rows with an empty cause leave the cause unchecked.
    if (!c.cause.empty()) {
      ASSERT_NE(e->OrigErr(), nullptr);
      EXPECT_TRUE(e->OrigErr()->ErrorText().starts_with(c.cause)) << e->OrigErr()->ErrorText();
    }
    EXPECT_EQ(r.value, Value{.ProviderName = "ProcessProvider"});
  }
  EXPECT_EQ(NewCredentials("   ")->Get().error->ErrorText(),
            "ProcessProviderExecutionError: failed to prepare command: command must not be empty");
}

TEST_F(ProcessTest, TimeLimitLeavesNoProcessBehind) {
  // The script writes its pid before it sleeps, so the file is there when the limit strikes.
  const std::string pidfile = home.File("pid");
  auto creds = NewCredentials(Script("slow.sh", "echo $$ > '" + pidfile + "'; sleep 30; echo late"),
                              {[](ProcessProvider& p) { p.Timeout = 1s; }});
  const auto start = std::chrono::steady_clock::now();
  Retrieved r = creds->Get();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error->ErrorText(), "ProcessProviderExecutionError: credential process timed out");
  // The lower bound shows that the limit was waited for, the upper one that the 30 s sleep was
  // not.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  pid_t pid = 0;
  std::ifstream(pidfile) >> pid;
  // A missing or empty file leaves 0, and kill(0, 0) would ask about the test's own process group
  // and succeed.
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists. One that has ended but was not waited for still
  // exists, so an error here means it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the shell was reaped";
  // What the shell started was killed with it; once orphaned, its remains go to the system.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // A negative pid addresses the whole process group; the loop allows it about 5 s to empty.
    gone = ::kill(-pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "no process of the command's group is left";
}

TEST_F(ProcessTest, RunsAgainOnlyWhenExpired) {
  // Each run appends one line, so the number of line breaks is the number of runs. The file is
  // shared by both providers below, and the counts add up.
  const std::string count = home.File("count");
  const auto script = [&](const std::string& doc) {
    // The document is put in single quotes for the shell, so it must not contain one.
    return Script("c.sh", "echo x >> '" + count + "'; echo '" + doc + "'");
  };
  const auto runs = [&] {
    std::ifstream in(count);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  auto keep = NewCredentials(script(R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})"));
  keep->Get();
  keep->Get();
  EXPECT_EQ(runs(), 1) << "without an expiry the set is kept until Expire";
  keep->Expire();
  keep->Get();
  EXPECT_EQ(runs(), 2);

  // An hour ahead with a five-minute window counts as expired 55 minutes after the run.
  const auto base = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000));
  TimePoint now = base;
  auto timed = NewProvider(script(R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"2027-01-15T09:00:00Z"})"),
                           {[&](ProcessProvider& p) {
                             p.ExpiryWindow = 5min;
                             // Read by reference, so the assignments to `now` below move the
                             // provider's clock.
                             p.CurrentTime = [&] { return now; };
                           }});
  Credentials c(timed);
  ASSERT_EQ(c.Get().error, nullptr);
  const TimePoint expiration = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000 + 3600));  // 2027-01-15T09:00:00Z
  EXPECT_EQ(c.ExpiresAt().first, expiration - 5min);
  now = base + 55min - 1s;
  EXPECT_FALSE(timed->IsExpired());
  now = base + 55min + 1s;
  EXPECT_TRUE(timed->IsExpired());
  c.Get();
  // Two runs came from the first provider and two from this one: its first Get and the one after
  // expiry.
  EXPECT_EQ(runs(), 4) << "an expired set runs the command again";
}

}  // namespace
}  // namespace tessel::objstore::credentials::processcreds
