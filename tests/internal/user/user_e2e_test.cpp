// End-to-end runs of the user commands on the real program against the local test platform:
// the platform login, the user endpoint, the token, and the public cloud's token claims.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "plugin/run_program.h"

namespace tessel::testing {
namespace {

// The path of the built program, supplied by the build as a macro.
const std::string kTessel = TESSEL_BIN;

// The exact error stream of a failed command, blank line at the end included.
std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real program as a child process with a temporary home, while the platform it talks to
// lives in the test process. That lets a test compare both what the program printed and what it
// sent.
class UserCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The token expires an hour after it is issued, which keeps it valid through the test. It is
    // kept in token_ so that tests can look for it in headers, output and logs.
    token_ = fake::MintJwt(fake::JwtClaims{{"uid", std::string("1000331001")}, {"iat", now}, {"exp", now + 3600}});
    platform_.AddRoute("POST", "/oriel-api/v1/authorize", {fake::Answer::Json(200, R"({"token":")" + token_ + "\"}")});
    ::mkdir((home_.path() + "/.tessel").c_str(), 0700);
  }

  // A private profile of the local platform whose information is fresh, so no probe runs.
  void PrivateProfile() {
    // The two placeholders take the platform's address and the current time, in that order. The
    // profile refers to its user by the name u, and default-profile lets commands run without
    // --profile.
    WriteConfig(fmt::format(
        "users:\n- name: u\n  user:\n    username: alice\n    apikey: K-secret-1\n"
        "profiles:\n- name: p\n  profile:\n    type: private\n    version: 4.6.1.0\n    url: {}\n"
        "    auto_updated_at: {}\n    user: u\napiVersion: v4\nkind: Config\ndefault-profile: p\n",
        platform_.http_url(), std::time(nullptr)));
  }

  // Replaces the whole configuration. The unnamed stream closes at the end of the statement, so
  // the file is complete before the program starts.
  void WriteConfig(const std::string& text) { std::ofstream(home_.path() + "/.tessel/config") << text; }

  // env is a copy, so the caller's table stays as it was when the two settings are added. The key
  // file lies in the temporary home, apart from the user's own files.
  RunResult Run(const std::vector<std::string>& args, Env env = {}) {
    env.emplace("TESSEL_ENABLE_USER", "1");
    env.emplace("TESSEL_ENCRYPTION_KEY_PATH", home_.path() + "/key");
    return RunProgram(kTessel, args, env, home_.path());
  }

  // Sets the answer of the user endpoint. Calling it again replaces the earlier answer, which the
  // tables below depend on.
  void Me(int status, const std::string& body) {
    platform_.AddRoute("GET", "/oriel-api/v1/me", {fake::Answer::Json(status, body)});
  }

  TempDir home_;
  fake::Platform platform_;
  std::string token_;
};

TEST_F(UserCommands, GetInfoOnAPrivatePlatform) {
  PrivateProfile();
  struct Case {
    std::string name;
    std::string body;
    std::string email;
  };
  // The UserInfo key is matched whatever its case, and one pair of trailing dashes is taken off
  // the address, not all of them: "a@b----" becomes "a@b--".
  const Case cases[] = {
      {"plain", R"({"UserInfo":{"uid":"1000331001","displayName":"Alice A","email":"alice@example.com"}})",
       "alice@example.com"},
      {"the key in another case, two dashes dropped",
       R"({"userinfo":{"uid":"1000331001","displayName":"Alice A","email":"alice@example.com--"}})",
       "alice@example.com"},
      {"only the last two of four", R"({"USERINFO":{"uid":"1000331001","displayName":"Alice A","email":"a@b----"}})",
       "a@b--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Me(200, c.body);
    RunResult r = Run({"user", "get-info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string width(7, ' ');
    // The "..." line is the progress output. Labels are padded to nine characters, so "ID:" is
    // followed by six spaces and "Email:" by three.
    EXPECT_EQ(r.out, "...\n         \nName:    Alice A\nID:      1000331001\nEmail:   " + c.email + "\n");
  }
  // The route still holds the last row's answer, hence "a@b--". JSON output has no progress line,
  // so it can be parsed as it stands.
  RunResult r = Run({"user", "get-info", "--output", "json"});
  EXPECT_EQ(r.out, "{\n  \"email\": \"a@b--\",\n  \"id\": \"1000331001\",\n  \"name\": \"Alice A\"\n}\n");

  // The user endpoint got the platform token; the platform login got the API key.
  auto me = platform_.Requests("GET", "/oriel-api/v1/me");
  // back() needs at least one request, so an empty list has to end the test here.
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me.back().header("Authorization").value_or(""), "Bearer " + token_);
  auto login = platform_.Requests("POST", "/oriel-api/v1/authorize");
  ASSERT_FALSE(login.empty());
  EXPECT_NE(login.back().body.find("\"api_key\":\"K-secret-1\""), std::string::npos) << login.back().body;
}

// The answer is read as every answer is: a byte that is no UTF-8 is kept, and shown escaped.
TEST_F(UserCommands, GetInfoKeepsABadByte) {
  PrivateProfile();
  // The byte e9 on its own is not valid UTF-8. The escaped quote after it also ends the
  // hexadecimal escape, which would otherwise take in further hex digits.
  Me(200, "{\"UserInfo\":{\"uid\":\"7\",\"displayName\":\"Caf\xe9\",\"email\":\"c@example.com\"}}");
  RunResult r = Run({"user", "get-info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The doubled backslash means the output holds the four visible characters \xe9, not the raw
  // byte.
  EXPECT_EQ(r.out, "...\n         \nName:    Caf\\xe9\nID:      7\nEmail:   c@example.com\n");
}

TEST_F(UserCommands, GetInfoFailsOnAnErrorStatus) {
  PrivateProfile();
  Me(500, R"({"message":"boom"})");
  RunResult r = Run({"user", "get-info"});
  EXPECT_EQ(r.status, 1);
  // The progress line is printed before the request, so it remains even though the command fails.
  EXPECT_EQ(r.out, "...\n");
  // The report names the method, the address and the status. The message in the answer's body does
  // not appear in it.
  EXPECT_EQ(r.err, Failure("Failed to get user information",
                           "GET " + platform_.http_url() +
                               "/oriel-api/v1/me: the service answered with HTTP status 500 Internal Server Error"));
  // A success status with a body that is no JSON fails too. The parser's wording is left open and
  // just the heading is compared.
  Me(200, "not json");
  r = Run({"user", "get-info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("FAILED\nFailed to get user information:\n")) << r.err;
}

// A profile URL's password is never part of the failure report.
TEST_F(UserCommands, GetInfoFailureDropsTheURLsUserInformation) {
  // The scheme is cut from the platform's address so that user information can be put between it
  // and the host. The program still reaches the same platform.
  WriteConfig(fmt::format(
      "users:\n- name: u\n  user:\n    username: alice\n    apikey: K-secret-1\n"
      "profiles:\n- name: live\n  profile:\n    type: private\n    version: 4.6.1.0\n    url: http://pu:S3KR1T@{}\n"
      "    auto_updated_at: {}\n    user: u\napiVersion: v4\nkind: Config\ndefault-profile: live\n",
      platform_.http_url().substr(std::string_view("http://").size()), std::time(nullptr)));
  Me(404, R"({"message":"no such user"})");
  RunResult r = Run({"user", "get-info", "--profile", "live"});
  EXPECT_EQ(r.status, 1);
  // The expected address is the platform's own, without the user information from the profile;
  // equality leaves no room for it elsewhere in the report.
  EXPECT_EQ(r.err, Failure("Failed to get user information",
                           "GET " + platform_.http_url() +
                               "/oriel-api/v1/me: the service answered with HTTP status 404 Not Found"));
}

TEST_F(UserCommands, GetTokenAndItsOutputFile) {
  PrivateProfile();
  RunResult r = Run({"user", "get-token", "--output", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"token\": \"" + token_ + "\"\n}\n");
  r = Run({"user", "get-token"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The table form is checked loosely, for the heading and the token, while the JSON form above is
  // compared exactly.
  EXPECT_NE(r.out.find("token"), std::string::npos);
  EXPECT_NE(r.out.find(token_), std::string::npos);

  // The folder "out" does not exist yet, so the program has to make it.
  const std::string file = home_.path() + "/out/token.json";
  r = Run({"user", "get-token", "--output", "json", "--output-file", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The file gets the same bytes that the command prints without --output-file, and standard
  // output stays empty.
  EXPECT_EQ(ReadFile(file), "{\n  \"token\": \"" + token_ + "\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file holds a token, so just its owner may read it. The mask removes the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failed command leaves no output file behind.
  platform_.AddRoute("POST", "/oriel-api/v1/authorize", {fake::Answer::Json(401, R"({"message":"bad key"})")});
  const std::string failed = home_.path() + "/out/failed.json";
  r = Run({"user", "get-token", "--output-file", failed});
  EXPECT_EQ(r.status, 1);
  // A login refused with 401 is reported under the same heading as a failed user request, for
  // get-token as well.
  EXPECT_TRUE(r.err.starts_with("FAILED\nFailed to get user information:\n")) << r.err;
  EXPECT_FALSE(std::ifstream(failed).good());
}

TEST_F(UserCommands, PublicCloudReadsTheTokenClaims) {
  // On a public profile the identity is read from the claims inside the token: id, name and email
  // map directly onto the output.
  const std::string token = fake::MintJwt(fake::JwtClaims{{"id", std::string("IBMid-7")},
                                                          {"name", std::string("Bob B")},
                                                          {"email", std::string("bob@example.com")},
                                                          {"exp", int64_t{4102444800}}});
  WriteConfig("users:\n- name: u\n  user:\n    token: " + token +
              "\nprofiles:\n- name: p\n  profile:\n    type: public\n    user: u\napiVersion: v4\nkind: Config\n"
              "default-profile: p\n");
  RunResult r = Run({"user", "get-info", "--output", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"email\": \"bob@example.com\",\n  \"id\": \"IBMid-7\",\n  \"name\": \"Bob B\"\n}\n");
  // The local platform received no request at all, neither a login nor a user request.
  EXPECT_TRUE(platform_.Requests().empty());

  // Claims that are missing or not texts print empty.
  const std::string odd = fake::MintJwt(fake::JwtClaims{{"id", int64_t{7}}, {"exp", int64_t{4102444800}}});
  WriteConfig("users:\n- name: u\n  user:\n    token: " + odd +
              "\nprofiles:\n- name: p\n  profile:\n    type: public\n    user: u\napiVersion: v4\nkind: Config\n"
              "default-profile: p\n");
  r = Run({"user", "get-info", "--output", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"email\": \"\",\n  \"id\": \"\",\n  \"name\": \"\"\n}\n");
}

TEST_F(UserCommands, TraceLogRedactsSecrets) {
  PrivateProfile();
  Me(200, R"({"UserInfo":{"uid":"1","displayName":"A","email":"a@b"}})");
  struct Case {
    Env env;
    std::vector<std::string> args;
    std::string out;
  };
  // Shared by both rows; they differ in the "..." line, which --quiet removes.
  const std::string table = "         \nName:    A\nID:      1\nEmail:   a@b\n";
  const Case cases[] = {
      {{{"TESSEL_TRACE", "1"}}, {"user", "get-info"}, "...\n" + table},
      // The host's trace setting outlives --quiet, which drops the verbose lines.
      {{{"DOVARODOZEZI_TRACE", "TRUE"}}, {"user", "get-info", "--quiet"}, table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.begin()->first);
    RunResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The platform login goes through the HTTP core and is logged; the user endpoint is asked
    // with a client of its own.
    EXPECT_NE(r.err.find("POST /oriel-api/v1/authorize"), std::string::npos) << r.err;
    // The login request must be in the log, while the token from its answer and the key from its
    // body must not.
    EXPECT_EQ(r.err.find(token_), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("K-secret-1"), std::string::npos) << r.err;
  }
  // "False" logs nothing.
  RunResult quiet = Run({"user", "get-info"}, {{"DOVARODOZEZI_TRACE", "False"}});
  // With tracing off the error stream is completely empty.
  EXPECT_EQ(quiet.err, "");
  // A trace file is appended to and created for its owner only.
  const std::string log = home_.path() + "/trace.log";
  // A value that is neither a true nor a false word is taken as the path of the log file.
  RunResult r = Run({"user", "get-info"}, {{"DOVARODOZEZI_TRACE", log}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(log).find("/oriel-api/v1/authorize"), std::string::npos);
  // The same redaction holds in the file as on the error stream.
  EXPECT_EQ(ReadFile(log).find(token_), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tessel::testing
