// `asset file` on a public-cloud profile end to end: the program (built with the public cloud's
// domain at 127.0.0.1, cloud_main.cpp) against the local platform for the studio services and
// the identity token, and the S3 peer for the project's or space's storage. Upload, list and
// download through the object-storage back-end, in HMAC and bearer mode, and through an
// object-storage connection; `job run download-results` through the transfer client.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "objstore/peer/peer.h"
#include "plugin/run_program.h"

namespace tessel::e2e {
namespace {

using fake::Answer;
using ::testing::HasSubstr;
using testing::Env;
using testing::RunResult;

const std::string kCloud = TESSEL_CLOUD_BIN;
const objstore::peer::Environment& kPeer = objstore::peer::Peer();
constexpr const char* kKey = "TESSELCLOUDKEY01";
constexpr const char* kSecret = "cloud/secret/0123456789abcdefghijk";
// The same instance goes into the space's storage answer and, with the token, to the peer in
// SetUp; the two must match for bearer requests to be accepted.
constexpr const char* kInstance = "crn:v1:bluemix:public:quarnel:global:a/acc:cloud-inst::";

std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

// A file that cannot be opened gives an empty string, so a comparison with non-empty text fails
// instead of throwing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The `storage` value of a project or space answer. The doubled braces are fmt's escape for single
// ones. Both modes carry the same credentials; bearer mode adds `resource_crn`, and that is what
// tells the two apart. The added piece brings its own trailing comma, so the JSON stays valid when
// it is left out.
std::string Storage(const std::string& bucket, bool bearer) {
  return fmt::format(
      R"({{"type":"bmcos_object_storage","properties":{{"bucket_name":"{}","endpoint_url":"{}",{})"
      R"("credentials":{{"editor":{{"api_key":"cloud-api-key","access_key_id":"{}","secret_access_key":"{}",)"
      R"("service_id":"s"}}}}}}}})",
      bucket, kPeer.endpoint(), bearer ? fmt::format(R"("resource_crn":"{}",)", kInstance) : "", kKey, kSecret);
}

// Project P leads to bucket cloud-hmac, space S to bucket cloud-bearer, and connection K to the
// same peer without naming a bucket. The tests pick a back-end mode by choosing one of these
// three.
class CloudFiles : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    platform_ = new fake::Platform();
    home_ = new testing::TempDir();
    ASSERT_TRUE(platform_->Start());
    // This token is handed out by the identity route below and registered with the peer in SetUp,
    // so the one string must serve both sides.
    token_ = fake::MintJwt(fake::JwtClaims{{"iam_id", std::string("IBMid-1")}, {"iat", int64_t{1700000000}},
                                           {"exp", int64_t{4102444800}}});
    platform_->AddRoute("POST", "/identity/token",
                        {Answer::Json(200, R"({"access_token":")" + token_ + R"(","refresh_token":"r","token_type":"Bearer",)"
                                           R"("expires_in":3600,"expiration":4102444800})")});
    platform_->AddRoute("GET", "/v2/projects/P", {Answer::Json(200, R"({"metadata":{"guid":"P"},"entity":{"name":"n","storage":)" +
                                                                       Storage("cloud-hmac", false) + "}}")});
    platform_->AddRoute("GET", "/v2/spaces/S", {Answer::Json(200, R"({"metadata":{"id":"S"},"entity":{"name":"n","storage":)" +
                                                                     Storage("cloud-bearer", true) + "}}")});
    // The connection holds an endpoint and a key pair but no bucket; the bucket has to come from
    // the path, which the connection test relies on.
    platform_->AddRoute("GET", "/v2/connections/K",
                        {Answer::Json(200, fmt::format(R"({{"entity":{{"datasource_type":"dt-cos","properties":{{)"
                                                       R"("url":"{}","access_key":"{}","secret_key":"{}"}}}}}})",
                                                       kPeer.endpoint(), kKey, kSecret))});
    // The connection gives its type as the id `dt-cos`; this route turns the id into the type's
    // name.
    platform_->AddRoute("GET", "/v2/datasource_types/dt-cos", {Answer::Json(200, R"({"entity":{"name":"cindralquarnel"}})")});
    std::ofstream(home_->path() + "/key") << "the passphrase of this suite";
    for (const auto& args : {std::vector<std::string>{"config", "user", "set", "u1", "--apikey", "K-secret-1"},
                             std::vector<std::string>{"config", "profile", "set", "p1", "--url", platform_->http_url(),
                                                      "--user", "u1"}}) {
      RunResult r = testing::RunProgram(kCloud, args, BaseEnv(), home_->path());
      ASSERT_EQ(r.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete platform_;
    delete home_;
  }

 protected:
  // Runs before each test, after the suite's set-up has minted token_. The key pair is for HMAC
  // signing, the token with its instance for bearer mode.
  void SetUp() override {
    TESSEL_REQUIRE_PEER();
    ASSERT_TRUE(kPeer.AddKey(kKey, kSecret));
    ASSERT_TRUE(kPeer.AddToken(token_, kInstance));
  }
  // Each run needs both variables: without TESSEL_TEST_CLOUD_URL the program keeps its built-in
  // cloud settings and would not treat the local platform as the public cloud.
  static Env BaseEnv() {
    return {{"TESSEL_ENCRYPTION_KEY_PATH", home_->path() + "/key"}, {"TESSEL_TEST_CLOUD_URL", platform_->http_url()}};
  }
  // Puts `asset file` in front of the arguments, so it serves that group alone; the job test calls
  // RunProgram itself. The list is taken by value, and the caller's copy stays as it was.
  static RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"asset", "file"});
    return testing::RunProgram(kCloud, args, BaseEnv(), home_->path());
  }
  static std::string Write(const std::string& name, const std::string& text) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  inline static fake::Platform* platform_ = nullptr;
  inline static testing::TempDir* home_ = nullptr;
  inline static std::string token_;
};

// One storage after the other: make the bucket with a first upload's failure out of the way.
void MakeBucket(const std::string& bucket) {
  // s3rver itself takes unsigned requests (the proxy would refuse them).
  const std::string cmd = fmt::format("curl -sf -X PUT {}/{} >/dev/null", kPeer.upstream(), bucket);
  // With `-f` curl exits non-zero on an HTTP error status, so a bucket that cannot be made stops
  // this function here. The ASSERT returns from MakeBucket, not from the calling test.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Runs the same steps against a project and a space, whose storage answers differ in mode and
// bucket. What is uploaded first is what the later list and download checks count on.
TEST_F(CloudFiles, UploadListDownloadInBothModes) {
  std::string big;
  // The letters cycle by position, so a wrong slice shows: the first 100 bytes start with "a",
  // while the last 100 would start at i = 900 with "q" (900 % 26 = 16).
  for (int i = 0; i < 1000; ++i) big += static_cast<char>('a' + i % 26);
  const std::string src = Write("big.txt", big);
  const std::string small = Write("small.txt", "sibling");
  // Each bucket name must equal the one in the storage answer of its scope, since the program
  // takes the bucket from that answer and MakeBucket takes it from here.
  struct Mode {
    const char* name;
    std::vector<std::string> scope;
    std::string bucket;
  } modes[] = {{"HMAC, project", {"--project-id", "P"}, "cloud-hmac"}, {"bearer, space", {"--space-id", "S"}, "cloud-bearer"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    MakeBucket(m.bucket);
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), m.scope.begin(), m.scope.end());
      return Run(args);
    };
    // "data/x" is both an object and the folder of "data/x/y", and "data/x2" shares its text but
    // not its folder. The last name mixes a space, "+", "%" and non-ASCII letters to test how keys
    // are encoded in URLs and signatures.
    for (const auto& [path, file] : std::vector<std::pair<std::string, std::string>>{
             {"data/x", src}, {"data/x2", small}, {"data/x/y", small}, {"a b+c%d/ünï.txt", small}}) {
      RunResult r = with({"upload", "--path", path, "--file", file});
      ASSERT_EQ(r.status, 0) << path << "\n" << r.err;
      EXPECT_EQ(r.out, "...\nOK\n");
    }
    // Not the sibling "data/x2" (sorted: s3rver lists "data/x/y" before "data/x").
    RunResult r = with({"list", "--path", "data/x", "--output", "json", "-j", "sort_by(resources, &path)[].[path, size]"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 1000 is the length of `big` and 7 that of "sibling". The absence of "data/x2" shows that a
    // path matches itself and what lies below it, not every key that begins with the same text.
    EXPECT_EQ(r.out, "[\n  [\n    \"data/x\",\n    1000\n  ],\n  [\n    \"data/x/y\",\n    7\n  ]\n]\n");
    r = with({"list", "--path", "a b+c%d/ünï.txt", "--output", "json", "-j", "resources[].path"});
    EXPECT_EQ(r.out, "[\n  \"a b+c%d/ünï.txt\"\n]\n") << r.err;
    // Whole, to a file; the first 100 bytes; to standard output.
    const std::string out = home_->path() + "/dl/" + m.bucket + "/x";
    // Nothing here makes the folders dl/<bucket>, so the download has to create them.
    r = with({"download", "--path", "data/x", "--output-file", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(out), big);
    // Writes over the 1000-byte file of the step before; the result must be 100 bytes long, so the
    // old tail may not survive.
    r = with({"download", "--path", "data/x", "--output-file", out, "--byte-limit", "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(out), big.substr(0, 100));
    r = with({"download", "--path", "a b+c%d/ünï.txt", "--output-file", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exact equality: with "-" the file's bytes are all of standard output, without the "..." or
    // "OK" that an upload prints.
    EXPECT_EQ(r.out, "sibling");
    // Sized by the listing: a missing file is not found, whatever its siblings.
    r = with({"download", "--path", "data/x/z", "--output-file", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Failure("Unable to download file", "File \"data/x/z\" not found."));
    // An option of the asset-files service only.
    r = with({"download", "--path", "data/x", "--output-file", "-", "--accept", "text/plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Failure("Unable to download file", "the object-storage back-end does not take the option --accept, "
                                                         "an option of the asset-files service"));
  }
  // Read after the loop, so both modes are covered: bearer requests were counted, and no HMAC
  // request, the one with the odd key included, was turned down for its signature.
  EXPECT_THAT(kPeer.Get("stats"), HasSubstr("\"bearer\":"));
  EXPECT_THAT(kPeer.Get("rejected"), ::testing::Not(HasSubstr("SignatureDoesNotMatch")));
}

// The path alone selects everything, so no scope option is passed: project P, connection K, bucket
// cloud-conn, then the key in/c.txt.
TEST_F(CloudFiles, ThroughAnObjectStorageConnection) {
  MakeBucket("cloud-conn");
  const std::string src = Write("conn.txt", "through a connection");
  RunResult r = Run({"upload", "--path", "/projects/P/connections/K/files/cloud-conn/in/c.txt", "--file", src});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"list", "--path", "/projects/P/connections/K/files/cloud-conn/in", "--output", "json", "-j", "resources[].path"});
  // The listed path is relative to the bucket: the /projects/.../files/cloud-conn/ part is gone.
  EXPECT_EQ(r.out, "[\n  \"in/c.txt\"\n]\n") << r.err;
  r = Run({"download", "--path", "/projects/P/connections/K/files/cloud-conn/in/c.txt", "--output-file", "-"});
  EXPECT_EQ(r.out, "through a connection") << r.err;
  // "~" takes the bucket's place in the path and leaves the choice to the connection; K's
  // properties name none, so the client cannot be made.
  r = Run({"list", "--path", "/projects/P/connections/K/files/~/in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Failure("Unable to create Files client",
                           "Bucket name must be specified in 'path' option or in the connection properties."));
}


// The results of a run come from the storage of the project (over the space's when both are
// given) or the space, through the transfer client, each written whole or not at all.
TEST_F(CloudFiles, JobRunDownloadResults) {
  // `upload_scope` says where the objects are put, `scope` what the download is given. In the
  // first mode the objects go to the project's bucket while the download names both scopes, so
  // finding them shows that the project wins.
  struct Mode {
    const char* name;
    std::vector<std::string> scope, upload_scope;
    std::string bucket;
  } modes[] = {{"HMAC, project over space", {"--project-id", "P", "--space-id", "S"}, {"--project-id", "P"}, "cloud-hmac"},
               {"bearer, space", {"--space-id", "S"}, {"--space-id", "S"}, "cloud-bearer"}};
  const std::string dir = home_->path() + "/results";
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    // The bucket may be there from another case already.
    (void)std::system(fmt::format("curl -s -X PUT {}/{} >/dev/null", kPeer.upstream(), m.bucket).c_str());
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"a", "first result"}, {"b", "second"}}) {
      // The download builds the same key, job_run/<run id>/outputs/<result name>, so the run id
      // here must be the r-1 passed below.
      std::vector<std::string> args = {"upload", "--path", "job_run/r-1/outputs/" + name, "--file", Write(name, text)};
      args.insert(args.end(), m.upload_scope.begin(), m.upload_scope.end());
      RunResult r = Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // emplace leaves an existing key alone, so a variable passed in `env` wins over the one in
    // BaseEnv.
    auto job = [&](const std::string& outputs, Env env = {}) {
      std::vector<std::string> args = {"job", "run", "download-results", "--run-id", "r-1", "--outputs", outputs};
      args.insert(args.end(), m.scope.begin(), m.scope.end());
      for (const auto& [k, v] : BaseEnv()) env.emplace(k, v);
      return testing::RunProgram(kCloud, args, env, home_->path());
    };
    // The second target lies two folders deeper, to show that missing parent folders are made.
    const std::string a = dir + "/" + m.bucket + "/a", b = dir + "/" + m.bucket + "/deep/er/b";
    RunResult r = job(fmt::format(R"([{{"name":"a","path":"{}"}},{{"name":"b","path":"{}"}}])", a, b));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("...\nDownloading result \"a\" from \"job_run/r-1/outputs/a\"...\nResult \"a\" written to {}\n"
                                 "Downloading result \"b\" from \"job_run/r-1/outputs/b\"...\nResult \"b\" written to {}\n"
                                 "All results downloaded successfully.\n",
                                 a, b));
    EXPECT_EQ(ReadAll(a), "first result");
    EXPECT_EQ(ReadAll(b), "second");
    r = job(R"([{"name":"b","path":"-"}])");
    EXPECT_EQ(r.status, 0) << r.err;
    // "secondResult" is intended: the object's bytes go out as they are, with no newline added,
    // and the next message follows directly.
    EXPECT_THAT(r.out, HasSubstr("...\nDownloading result \"b\" from \"job_run/r-1/outputs/b\"...\nsecondResult \"b\" written to -\n"));
    // A missing object: no file, and nothing after it is tried.
    const std::string missing = dir + "/" + m.bucket + "/missing";
    r = job(fmt::format(R"([{{"name":"nope","path":"{}"}},{{"name":"a","path":"{}"}}])", missing, missing + "-a"));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("FAILED\nError downloading file:\nNoSuchKey"));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Object "a" exists, so its missing file comes from the stop at the first failure and not from
    // a second failed download.
    EXPECT_FALSE(std::filesystem::exists(missing + "-a"));
    // A name that would leave the run's folder is refused before any request.
    r = job(R"([{"name":"../../etc","path":"x"}])");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Failure("Invalid result", "the result name \"../../etc\" holds \"/\", which a result key cannot hold"));
    // Any text in TESSEL_SORVANE_LOG_DEBUG, "0" too, turns the runtime's debug log on, on
    // standard error, with the secrets redacted.
    r = job(fmt::format(R"([{{"name":"a","path":"{}"}}])", a), Env{{"TESSEL_SORVANE_LOG_DEBUG", "0"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("DEBUG: Request s3/GetObject Details:"));
    EXPECT_THAT(r.err, HasSubstr("Authorization: [redacted]"));
    // Both checks run in both modes, since HMAC signs with the secret and bearer sends the token;
    // neither may reach the log.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(kSecret)));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(token_)));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("DEBUG")));
  }
}

}  // namespace
}  // namespace tessel::e2e
