// Layered settings (merge and copy precedence), logging switches, body helpers and the
// context-aware sleep.
#include <thread>

#include <gtest/gtest.h>

#include "core/http.h"
#include "core/logger.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/credentials/credentials.h"

namespace tessel::objstore::sorvane {
namespace {

// Each row copies the fully set base with a single overriding layer. A set optional wins even when
// it holds 0, false or "", while an absent one lets the base's value through.
TEST(Config, MergePrecedence) {
  auto creds = credentials::NewStaticCredentials("id", "secret", "");
  auto logger = std::make_shared<LoggerFunc>([](std::span<const std::string>) {});
  Config base;
  base.WithRegion("base-region").WithMaxRetries(5).WithDisableSSL(true).WithCredentials(creds);
  // The expected values are optionals like the settings themselves, so a row checks both that a
  // field is set and what it holds.
  struct Case {
    const char* name;
    Config over;
    std::optional<std::string> region;
    std::optional<int> retries;
    std::optional<bool> ssl_off;
  } cases[] = {
      {"nothing set", Config{}, "base-region", 5, true},
      {"zero overrides", Config{}.WithMaxRetries(0), "base-region", 0, true},
      {"false overrides", Config{}.WithDisableSSL(false), "base-region", 5, false},
      {"empty text overrides", Config{}.WithRegion(""), "", 5, true},
      {"all set", Config{}.WithRegion("r2").WithMaxRetries(1).WithDisableSSL(false), "r2", 1, false},
  };
  for (const auto& c : cases) {
    // The same base serves every row, which works only because Copy writes into a new Config.
    Config merged = base.Copy({&c.over});
    EXPECT_EQ(merged.Region, c.region) << c.name;
    EXPECT_EQ(merged.MaxRetries, c.retries) << c.name;
    EXPECT_EQ(merged.DisableSSL, c.ssl_off) << c.name;
    EXPECT_EQ(merged.Credentials, creds) << c.name;  // shared, not copied
  }
  // Of several layers the last that sets a field wins; a null layer is skipped.
  Config a, b, c;
  a.WithRegion("a").WithLogger(logger);
  b.WithRegion("b");
  c.WithEndpoint("http://127.0.0.1:1");
  Config out;
  // The region goes from "a" to "b" and stays there, since the last layer sets only an endpoint.
  // The logger set by the first layer survives for the same reason.
  out.MergeIn({&a, nullptr, &b, &c});
  EXPECT_EQ(out.Region, "b");
  EXPECT_EQ(out.Logger, logger);
  EXPECT_EQ(out.Endpoint, "http://127.0.0.1:1");
  // Copy leaves the receiver alone and equals it field by field.
  Config copy = base.Copy();
  EXPECT_EQ(copy.Region, base.Region);
  EXPECT_EQ(copy.MaxRetries, base.MaxRetries);
  // The result is dropped on purpose; the next check is about what the call did to base, whose
  // region must not turn into "a".
  base.Copy({&a});
  EXPECT_EQ(base.Region, "base-region");
  // The directly set fields and the zero-means-unset enumerations merge too.
  Config direct;
  direct.EnforceShouldRetryCheck = true;
  direct.UseDualStackEndpoint = endpoints::DualStackEndpointState::kEnabled;
  direct.WithS3UsEast1RegionalEndpoint(endpoints::S3UsEast1RegionalEndpoint::kRegional);
  Config keeps;
  keeps.UseDualStackEndpoint = endpoints::DualStackEndpointState::kDisabled;
  Config zero;  // unset enumerations leave the value in place
  Config merged = keeps.Copy({&zero});
  EXPECT_EQ(merged.UseDualStackEndpoint, endpoints::DualStackEndpointState::kDisabled);
  // Here the same receiver meets a layer that does set the enumeration, so kDisabled gives way to
  // kEnabled.
  merged = keeps.Copy({&direct});
  EXPECT_EQ(merged.UseDualStackEndpoint, endpoints::DualStackEndpointState::kEnabled);
  EXPECT_EQ(merged.S3UsEast1RegionalEndpoint, endpoints::S3UsEast1RegionalEndpoint::kRegional);
  EXPECT_EQ(merged.EnforceShouldRetryCheck, true);
  int slept = 0;
  Config sleeper;
  sleeper.WithSleepDelay([&](std::chrono::nanoseconds) { ++slept; });
  // Unlike Copy, MergeIn changes its receiver. Calling the merged function and counting shows that
  // the callable itself came across, not just the fact that one was set.
  merged.MergeIn(sleeper);
  ASSERT_TRUE(merged.SleepDelay);
  merged.SleepDelay(std::chrono::nanoseconds(1));
  EXPECT_EQ(slept, 1);
  // The readers of optional settings turn an absent value into false, 0 or an empty text, so
  // callers need no check of their own.
  EXPECT_FALSE(BoolValue(std::nullopt));
  EXPECT_EQ(IntValue(std::nullopt), 0);
  EXPECT_EQ(StringValue(std::nullopt), "");
}

TEST(Config, LogLevelSwitches) {
  std::optional<LogLevelType> absent;
  // An absent level reads as LogLevelOff, so it matches no debug switch and yet counts as at least
  // off.
  EXPECT_EQ(Value(absent), LogLevelOff);
  EXPECT_FALSE(Matches(absent, LogLevelDebugErrors));
  EXPECT_TRUE(AtLeast(absent, LogLevelOff));
  // Matches needs all the asked bits in the level. LogLevelDebugErrors contains LogLevelDebug, so
  // the first row holds, but plain LogLevelDebug lacks the errors bit and the reverse fails.
  // Switches joined with | match each on their own.
  struct Case {
    LogLevelType level;
    LogLevelType bits;
    bool matches;
  } cases[] = {
      {LogLevelDebugErrors, LogLevelDebug, true},
      {LogLevelDebugErrors, LogLevelDebugRetries, false},
      {LogLevelDebug, LogLevelDebugErrors, false},
      {LogLevelDebug, LogLevelDebugHTTPBody, false},
      {LogLevelDebugHTTPBody | LogLevelDebugRetries, LogLevelDebugRetries, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(LogLevel(c.level), c.bits), c.matches) << c.level << "/" << c.bits;
  // AtLeast goes by the order of the values: a finer debug switch such as signing still passes a
  // check for plain debug.
  EXPECT_TRUE(AtLeast(LogLevel(LogLevelDebugSigning), LogLevelDebug));
}

TEST(Config, DefaultLoggerLine) {
  std::string out;
  // The writer appends to out by reference, so out is declared first and outlives it.
  auto writer = std::make_shared<core::LineWriter>([&](std::string_view l) { out += l; });
  auto logger = NewDefaultLogger(writer);
  Log(*logger, "DEBUG:", 42, "x");
  // "YYYY/MM/DD HH:MM:SS " then the values joined by blanks.
  ASSERT_GE(out.size(), 20u);
  // The date fills indexes 0 to 9 and the time 11 to 18, with blanks at 10 and 19. The message
  // therefore starts at 20, which is why the size is asserted before any indexing.
  EXPECT_EQ(out[4], '/');
  EXPECT_EQ(out[10], ' ');
  EXPECT_EQ(out.substr(20), "DEBUG: 42 x\n");
}

// A plain stream: it can neither seek nor tell its length.
class PlainReader : public core::Reader {
 public:
  explicit PlainReader(std::string d) : r_(std::move(d)) {}
  Result<size_t> Read(char* b, size_t n) override { return r_.Read(b, n); }
  // Records the call, so the test can see that a wrapper passes Close on to the reader it holds.
  void Close() override { closed = true; }
  bool closed = false;

 private:
  core::StringReader r_;
};

TEST(Body, SeekableHelpers) {
  auto bytes = std::make_shared<BytesReader>(std::string(100, 'b'));
  ASSERT_TRUE(bytes->Seek(10, Whence::kStart));
  // The length counts from the current position, 100 - 10 = 90, and measuring must put the
  // position back, as the next line checks.
  EXPECT_EQ(*SeekerLen(*bytes), 90);
  EXPECT_EQ(*bytes->Seek(0, Whence::kCurrent), 10);

  BytesReader ten("0123456789");
  ASSERT_TRUE(ten.Seek(3, Whence::kStart));
  std::string copied;
  // Copying starts at the current position, so 10 - 3 = 7 bytes go out, and the reader returns to
  // 3 afterwards. The same body can thus be read again from where it began.
  auto n = CopySeekableBody([&](std::string_view s) -> Status { copied += s; return Ok(); }, ten);
  EXPECT_EQ(*n, 7);
  EXPECT_EQ(copied, "3456789");
  EXPECT_EQ(*ten.Seek(0, Whence::kCurrent), 3);

  auto plain = std::make_shared<PlainReader>("abc");
  ReaderSeekerCloser rsc(plain);
  EXPECT_FALSE(rsc.IsSeeker());
  // On a stream that cannot seek, Seek reports position 0 without an error and GetLen gives -1 for
  // an unknown length. Callers have to ask IsSeeker first, since success here moves nothing.
  EXPECT_EQ(*rsc.Seek(2, Whence::kStart), 0);
  EXPECT_EQ(*rsc.GetLen(), -1);
  // The wrapper has a Seek method of its own, so the check has to look at the reader inside it.
  EXPECT_FALSE(IsReaderSeekable(&rsc));
  rsc.Close();
  EXPECT_TRUE(plain->closed);

  // The shared reader still stands at 10 from the steps above, hence 90 again for each way of
  // asking.
  ReaderSeekerCloser around_bytes(bytes);
  EXPECT_TRUE(around_bytes.IsSeeker());
  EXPECT_TRUE(IsReaderSeekable(&around_bytes));
  EXPECT_EQ(around_bytes.HasLen(), std::make_pair(int64_t{90}, true));
  EXPECT_EQ(*around_bytes.GetLen(), 90);
  EXPECT_EQ(*SeekerLen(around_bytes), 90);

  // A wrapper around no reader acts as an empty stream: Read gives 0 bytes and Close does nothing
  // harmful.
  ReaderSeekerCloser empty(nullptr);
  char buf[4];
  EXPECT_EQ(*empty.Read(buf, sizeof buf), 0u);
  empty.Close();
  EXPECT_FALSE(IsReaderSeekable(nullptr));
  EXPECT_FALSE(IsReaderSeekable(plain.get()));
  EXPECT_TRUE(IsReaderSeekable(bytes.get()));
}

TEST(Body, SleepWithContext) {
  auto cancelled = core::Context::WithCancel();
  cancelled->Cancel();
  auto err = SleepWithContext(*cancelled, std::chrono::seconds(5));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "context canceled");
  // A wait that runs its full time returns no error, which tests as false here.
  EXPECT_FALSE(SleepWithContext(*BackgroundContext(), std::chrono::milliseconds(1)));
  auto later = core::Context::WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The cancellation comes after about 20 ms and the full wait is 30 s, so the 10 s bound below
  // tells an early end from a full sleep even on a slow machine.
  EXPECT_TRUE(SleepWithContext(*later, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The thread uses later by reference and a std::thread must be joined before it is destroyed.
  t.join();
  auto deadline = core::Context::WithTimeout(std::chrono::milliseconds(10));
  err = SleepWithContext(*deadline, std::chrono::seconds(30));
  ASSERT_TRUE(err);
  // A deadline that passes ends the wait like a cancellation does, but with its own text, so
  // callers can tell the two apart.
  EXPECT_EQ(err->message(), "context deadline exceeded");
}

}  // namespace
}  // namespace tessel::objstore::sorvane
