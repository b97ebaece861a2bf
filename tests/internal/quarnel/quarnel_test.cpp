// The object-storage transfer client in process: its credentials reader where it differs from
// the facade's, the credentials of the command's scope, and transfers against recording S3
// routes of the local platform (ranges, a body cut short, a retried upload sending the same
// bytes again, an unseekable upload sent once unsigned).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/ui.h"
#include "core/io.h"
#include "core/request_builder.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "internal/quarnel/quarnel.h"
#include "lib/cli/command.h"
#include "utils/extended_utils.h"

namespace tessel::internal::quarnel {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The full text a failed command leaves on the error stream, trailing blank line included.
// Comparing against it with equality also proves that nothing else was printed.
std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

// Reads in binary so that gzip bytes compare exactly. A file that cannot be opened reads as empty
// text, so absence has to be checked separately.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splices the roles in as raw JSON members; an empty text leaves a credentials object with no role
// in it.
std::string Storage(const std::string& roles) {
  return R"({"bucket_name":"b","endpoint_url":"https://e.example","credentials":{)" + roles + "}}";
}

// Each row gives either an error or the parsed keys. In the first, the admin has just an HMAC pair
// and the editor has an API key: the admin's AK is used, the API key stays empty and IsIAM is
// false, although the instance is still taken from the editor's entry.
TEST(QuarnelReader, WhereItDiffersFromTheFacadesReader) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parsed
    std::string access, api_key;
  } cases[] = {
      {"an HMAC-only admin is taken before an editor with a key",
       Storage(R"("admin":{"access_key_id":"AK","secret_access_key":"SK"},"editor":{"api_key":"ek",)"
               R"("resource_key_crn":"crn:v1:staging:public:quarnel:global:a/x:inst:resource-key:k"})"),
       "", "AK", ""},
      {"a storage without roles",
       Storage(""), "invalid Quarnel Credentials (neither admin, editor nor viewer credentials provided in storage)"},
      {"a connection without credentials", R"({"url":"e.example","api_key":"k"})",
       "invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"},
      {"not an object", "[1]",
       "invalid Quarnel Credentials (unable to parse credentials neither as connection no storage properties)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseQuarnelCredentials(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // The failure must be found by its type too, not by its text alone. Err holds the inner
      // reason, which the outer message repeats inside its parentheses.
      const auto* wrapped = got.error().As<InvalidQuarnelCredentialsError>();
      ASSERT_NE(wrapped, nullptr);
      EXPECT_THAT(c.error, HasSubstr(wrapped->Err.message()));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)->AccessKey, c.access);
    EXPECT_EQ((*got)->ApiKey, c.api_key);
    EXPECT_FALSE((*got)->IsIAM());
    // The instance comes from the editor's resource key: the staging token endpoint.
    EXPECT_EQ((*got)->ResourceInstanceCRN, "crn:v1:staging:public:quarnel:global:a/x:inst::");
  }
  // A broken nested credentials text fails with the JSON reader's own error, unwrapped.
  auto nested = ParseQuarnelCredentials(R"({"url":"e","credentials":"{broken"})");
  ASSERT_FALSE(nested);
  // A null result from As shows that the wrapper type is absent.
  EXPECT_EQ(nested.error().As<InvalidQuarnelCredentialsError>(), nullptr);
  EXPECT_THAT(nested.error().message(), ::testing::Not(StartsWith("invalid Quarnel")));
}

// Gives each test a started local platform, a client whose messages go to string streams, and HMAC
// credentials for the bucket "rec", which is why the routes below begin with /rec/.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Colour codes would break the exact comparisons of messages.
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    // The client gets a plain pointer while u_ keeps ownership. u_ is declared before client_, so
    // it is destroyed after it.
    client_.utils = u_.get();
    creds_.EndpointUrl = platform_.http_url();
    creds_.BucketName = "rec";
    creds_.AccessKey = "AKEY";
    creds_.SecretKey = "the-secret";
    // The scope readers are reached by reference and outlive a test, so they are saved here and
    // put back in TearDown. The replacements set by CredentialsOfTheScope capture that test's
    // local variables and must not be called once it has ended.
    saved_ = GetScopeStorageReaders();
  }
  void TearDown() override { GetScopeStorageReaders() = saved_; }

  // Runs f; the exit status (0 when it returned) with the error stream in err().
  template <class F>
  int Run(F f) {
    // Both streams are emptied first, so err() and out_ hold the output of the latest run alone.
    out_.str("");
    err_.str("");
    try {
      f();
      return 0;
    } catch (const utils::ProcessExit& e) {
      // The client ends a failed command by throwing ProcessExit, and its code becomes the result.
      // Another kind of exception passes through and fails the test.
      return e.code;
    }
  }
  std::string err() const { return err_.str(); }
  std::string Path(const std::string& name) const { return home_.path() + "/" + name; }

  fake::TempHome home_;
  fake::Platform platform_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<utils::ExtendedUtils> u_;
  Client client_;
  Credentials creds_;
  ScopeStorageReaders saved_;
  lib::cli::Command command_{"download-results"};
};

// Sets the storage text and leaves the other members at their defaults, as a successful read does.
StorageRead Read(std::string text) {
  StorageRead r;
  r.storage = std::move(text);
  return r;
}

// Pins the order of choice: a credentials text first, then the project, then the space. The list
// of reader calls shows that a source which loses is not even asked, so a text leads to no read at
// all.
TEST_F(Transfer, CredentialsOfTheScope) {
  // The connection form, with its keys at the top level, unlike the role form that Storage builds.
  // Both must be accepted.
  const std::string hmac = R"({"url":"http://e.example","access_key":"A1","secret_key":"S1","bucket":"from-text"})";
  std::vector<std::string> asked;
  GetScopeStorageReaders().project = [&](lib::cli::Command*, const std::string& id) {
    asked.push_back("project " + id);
    // Three ways a project can fail: its storage has no record, its details cannot be read, or its
    // storage parses but holds no credentials. Each has its own heading in the table.
    if (id == "no-record") {
      StorageRead r;
      r.storage = std::unexpected(NoStorageRecord());
      return r;
    }
    if (id == "unreadable") return StorageRead{.details = Error("project not found")};
    if (id == "git") return Read("{}");
    return Read(Storage(R"("admin":{"access_key_id":"PA","secret_access_key":"PS"})"));
  };
  GetScopeStorageReaders().space = [&](lib::cli::Command*, const std::string& id) {
    asked.push_back("space " + id);
    return Read(Storage(R"("viewer":{"access_key_id":"SA","secret_access_key":"SS"})"));
  };
  std::ofstream(Path("creds.json")) << hmac;
  struct Case {
    const char* name;
    std::string project, space, text;
    int code;
    // Holds the expected access key when the code is 0, and the whole error text otherwise.
    std::string access_or_err;
    std::vector<std::string> asked;
  } cases[] = {
      {"the project wins over the space", "P", "S", "", 0, "PA", {"project P"}},
      {"the space alone", "", "S", "", 0, "SA", {"space S"}},
      {"a text wins over both", "P", "S", hmac, 0, "A1", {}},
      {"a text from a file", "", "", "@" + Path("creds.json"), 0, "A1", {}},
      {"a missing file", "", "", "@" + Path("none.json"), 1,
       Failure("Error reading file '" + Path("none.json") + "'", "open " + Path("none.json") + ": no such file or directory"),
       {}},
      {"no scope", "", "", "", 1, Failure("Unable to get Quarnel credentials", "neither project nor space scope provided"), {}},
      {"an unreadable project", "unreadable", "", "", 1, Failure("Unable to get project details", "project not found"),
       {"project unreadable"}},
      {"a project without a storage record", "no-record", "", "", 1,
       Failure("Unable to get project storage credentials", "no storage record"), {"project no-record"}},
      {"a git project's storage without credentials", "git", "", "", 1,
       Failure("Unable to parse Quarnel credentials",
               "invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"),
       {"project git"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The readers append to this one list, so the calls of the previous row are dropped.
    asked.clear();
    client_.ProjectID = c.project;
    client_.SpaceID = c.space;
    client_.QuarnelCredentials = c.text;
    Credentials got;
    // A failing run throws before the assignment, and got keeps its default state. That is why the
    // next line looks at it just for code 0.
    EXPECT_EQ(Run([&] { got = client_.GetQuarnelCredentials(command_); }), c.code);
    EXPECT_EQ(c.code == 0 ? got.AccessKey : err(), c.access_or_err);
    EXPECT_EQ(asked, c.asked);
  }
}

// Builds the XML error body that S3 uses. The value in Code is what the client is expected to
// print after its heading, as in "Error downloading file:" followed by NoSuchKey.
Answer S3Failure(int status, const char* code) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/xml"}};
  a.body = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>{}</Code>)"
                       "<Message>as the test says</Message><RequestId>r-1</RequestId></Error>",
                       code);
  return a;
}

// A download either leaves the complete file or no file, for a transfer that breaks off as well as
// for an object that does not exist.
TEST_F(Transfer, DownloadsAreWholeOrNothing) {
  Answer cut = Answer::Text(200, std::string(64 * 1024, 'c'));
  // The connection closes partway through a 64 KiB body, after a 200 status. The failure therefore
  // appears while the body is being copied, and has the heading for writing instead of the one for
  // downloading.
  cut.close_mid_body = true;
  platform_.AddRoute("GET", "/rec/k/whole", {Answer::Text(200, "0123456789")});
  platform_.AddRoute("GET", "/rec/k/cut", {cut});
  platform_.AddRoute("GET", "/rec/k/missing", {S3Failure(404, "NoSuchKey")});
  // Stored gzip-encoded, and sent whole whatever the range asks.
  std::string plain;
  for (int i = 0; i < 300; ++i) plain += "result row " + std::to_string(i) + "\n";
  const std::string gz = *core::ReadAll(**core::NewGzipCompressionReader(core::MakeStringReader(plain)));
  // This route ignores Range and answers 200 with the whole body. With a limit of 100 the client
  // itself has to stop after 100 bytes, hence gz.substr(0, 100) below.
  platform_.AddRoute("GET", "/rec/k/zipped",
                     {Answer{.status = 200, .headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                             .body = gz}});
  struct Case {
    const char* name;
    std::string key, local;
    // Zero means no limit, and then no Range header is sent. A limit of 100 asks for bytes=0-99,
    // since the end of a range is inclusive.
    int64_t limit;
    int code;
    std::string content;  // of the local file, or standard output for "-"
    std::string err;
    std::optional<std::string> range;
  } cases[] = {
      {"whole, folders made", "k/whole", "new/dir/a", 0, 0, "0123456789", "", std::nullopt},
      {"a limit of N asks for N bytes", "k/whole", "b", 100, 0, "0123456789", "", "bytes=0-99"},
      {"to standard output", "k/whole", "-", 0, 0, "0123456789", "", std::nullopt},
      {"a gzip object as stored", "k/zipped", "z", 0, 0, gz, "", std::nullopt},
      {"a gzip object cut at the limit here", "k/zipped", "z100", 100, 0, gz.substr(0, 100), "", "bytes=0-99"},
      {"a body cut short leaves no file", "k/cut", "cut/c", 0, 1, "", "FAILED\nError writing downloaded file:\n", std::nullopt},
      {"a missing object leaves no file", "k/missing", "gone/m", 0, 1, "", "FAILED\nError downloading file:\nNoSuchKey",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests recorded for earlier rows while the routes stay, so the count of one
    // below belongs to this row.
    platform_.Clear();
    // "-" stands for standard output and must not be turned into a path.
    const std::string local = c.local == "-" ? c.local : Path(c.local);
    EXPECT_EQ(Run([&] { client_.DownloadFile(local, c.key, creds_, c.limit); }), c.code);
    // Just the beginning is compared, because the reason that follows the heading for a broken
    // body is not fixed here.
    EXPECT_THAT(err(), StartsWith(c.err));
    if (c.local == "-") {
      EXPECT_EQ(out_.str(), c.content);
    } else if (c.code == 0) {
      EXPECT_EQ(ReadFile(local), c.content);
    } else {
      EXPECT_FALSE(fs::exists(local));
      // The folder was made before the request; nothing else is left in it.
      ASSERT_TRUE(fs::is_directory(fs::path(local).parent_path()));
      // A temporary file left behind would show here. Each failing row has a folder of its own, so
      // files of other rows cannot disturb the check.
      EXPECT_TRUE(fs::is_empty(fs::path(local).parent_path()));
    }
    auto sent = platform_.Requests("GET", "/rec/" + c.key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), c.range);
    // Asks for the stored bytes as they are. Together with the gzip rows this shows that an
    // encoded object is written without being unpacked.
    EXPECT_EQ(sent[0].header("Accept-Encoding"), std::optional<std::string>("identity"));
  }
  // New folders get mode 0755. The mask leaves the permission bits alone in the comparison.
  EXPECT_EQ(fs::status(Path("new/dir")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

// A regular file can be rewound and is therefore sent again in full after a 503; a pipe cannot, so
// it gets a single attempt.
TEST_F(Transfer, UploadsRetryFromTheStartAndUnseekableOnesGoOnceUnsigned) {
  std::string content;
  // 300000 bytes of a repeating alphabet, so a second body that began partway through would differ
  // from the first in its length.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(Path("up.bin"), std::ios::binary) << content;
  // The answers are given in order: the first attempt gets 503, the second 200.
  platform_.AddRoute("PUT", "/rec/up/file", {S3Failure(503, "SlowDown"), Answer::Text(200, "")});
  // The progress display is on, so the retried body is checked with it active.
  client_.ShowProgress = true;
  ASSERT_EQ(Run([&] { client_.UploadFile(Path("up.bin"), "up/file", "application/octet-stream", creds_); }), 0) << err();
  auto sent = platform_.Requests("PUT", "/rec/up/file");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.body, content);
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    // The payload of a file that can be read twice is covered by the signature; the pipe below
    // gets the unsigned marker instead.
    EXPECT_NE(r.header("X-Amz-Content-Sha256"), std::optional<std::string>("UNSIGNED-PAYLOAD"));
  }

  // A pipe cannot be read twice: one attempt, its payload unsigned.
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe for writing blocks until a reader opens it. The upload on the main thread
  // is that reader, so the writer needs a thread of its own.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "through a pipe"; });
  platform_.Clear();
  platform_.AddRoute("PUT", "/rec/up/pipe", {Answer::Text(200, "")});
  EXPECT_EQ(Run([&] { client_.UploadFile(fifo, "up/pipe", "text/plain", creds_); }), 0) << err();
  // A thread must be joined before it is destroyed, or the program terminates.
  writer.join();
  sent = platform_.Requests("PUT", "/rec/up/pipe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "through a pipe");
  EXPECT_EQ(sent[0].header("X-Amz-Content-Sha256"), std::optional<std::string>("UNSIGNED-PAYLOAD"));

  // The missing file is reported under the heading for opening, apart from the heading a refused
  // request gets below.
  EXPECT_EQ(Run([&] { client_.UploadFile(Path("none"), "up/none", "text/plain", creds_); }), 1);
  EXPECT_EQ(err(), Failure("Error opening file for upload", "open " + Path("none") + ": no such file or directory"));
  platform_.AddRoute("PUT", "/rec/up/denied", {S3Failure(403, "AccessDenied")});
  EXPECT_EQ(Run([&] { client_.UploadFile(Path("up.bin"), "up/denied", "text/plain", creds_); }), 1);
  EXPECT_THAT(err(), StartsWith("FAILED\nError uploading file:\nAccessDenied"));
}

}  // namespace
}  // namespace tessel::internal::quarnel
