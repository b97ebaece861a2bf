// The `ml` content commands end to end: code and model archives streamed up byte for byte,
// downloads written whole or not at all, the two ways of giving model content, the old name of
// the model definition's --version, and the release switch to the older content interface.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

// Closes the query of the targets expected below. Targets are compared as whole strings, so the
// order counts too: name or content_format, then space_id, then this pair.
const std::string kApiDate = "version=2021-04-30";
// The reply to each accepted upload. Its "a-1" is what the upload test looks for in the printout,
// so the two must change together.
const std::string kContentMeta = R"({"attachment_id":"a-1","content_format":"native","persisted":true})";

// Makes the same bytes on each call, so a test can compare without a stored sample. The i / 7 term
// stretches the period from 256 bytes to 1792 (7 * 256): neighbouring pieces of, say, 4096 bytes
// differ, and exchanging them would show.
std::string ContentBytes(size_t size) {
  std::string s(size, '\0');
  // Masked to 0..255 before the narrowing: i = 7 gives 917 + 1 = 918, and 918 & 0xff = 150. Over a
  // full period each byte value occurs, zero and line ends included, so text handling or a stop at
  // a zero byte would spoil the comparison.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// A file that cannot be opened reads as the empty string, the same as an empty file. Callers
// therefore compare with text that is not empty, or a file never written would pass.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds a profile "old" whose base URL ends in /old, where the platform answers as release 3.0.1. A
// test picks that release with --profile old.
class MlContent : public Cli {
 public:
  // Hides the base's function of the same name, so the base's set-up runs only because it is
  // called here. It comes first, as the routes, the token and the URL used below come from the
  // base.
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    // This path and the next two are the older release's version reads and login. LegacySwitch
    // drops the same three from the recorded requests before it counts them; a further one added
    // here needs adding there.
    Route("GET", "/old/diag", Answer::Text(200, "3.0.1.0 local"));
    Route("GET", "/old/v2/spaces/heartbeat", Answer::Json(200, R"({"version":"2.0"})"));
    Route("POST", "/old/oriel-api/v1/authorize", Answer::Json(200, R"({"token":")" + token_ + "\"}"));
    const std::vector<std::string> args = {"config", "profile", "set", "old", "--url", Url() + "/old", "--user", "u1"};
    testing::RunResult r = testing::RunProgram(kTessel, args, BaseEnv(), Home());
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(MlContent, UploadsStreamTheFileUnchanged) {
  const std::string data = ContentBytes(3 << 20);
  const std::string file = WriteFile("archive.tgz", data);
  struct Case {
    std::vector<std::string> args;
    // Without the query: it serves as the route's key, and the expected target is built from it.
    std::string path;
  } cases[] = {
      {{"ml", "function", "upload-code", "--function-id", "f-1", "--upload-code", file, "--space-id", "s-1"},
       "/ml/v4/functions/f-1/code"},
      {{"ml", "model-definition", "upload-model", "--model-definition-id", "md-1", "--upload-model", file,
        "--space-id", "s-1"},
       "/ml/v4/model_definitions/md-1/model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Route("PUT", c.path, Answer::Json(201, kContentMeta));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // Stops the test here when the count is wrong, because the lines below index the first
    // request.
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].target, c.path + "?space_id=s-1&" + kApiDate);
    // The generated bytes start with 0 and 131, not with the gzip signature, so the type expected
    // here cannot come from looking at the content.
    EXPECT_EQ(o.api[0].header("Content-Type"), std::optional<std::string>("application/gzip"));
    // Compared inside EXPECT_TRUE so that a mismatch prints the received size and not two 3 MiB
    // binary strings.
    EXPECT_TRUE(o.api[0].body == data) << o.api[0].body.size();
    EXPECT_NE(o.run.out.find("a-1"), std::string::npos) << o.run.out;
  }
  // A file that cannot be opened sends nothing.
  Outcome o = Run({"ml", "function", "upload-code", "--function-id", "f-1", "--upload-code", Home() + "/missing",
                   "--space-id", "s-1"});
  EXPECT_EQ(o.run.status, 1);
  // The route set in the loop for f-1 still stands and would have accepted an upload, so the
  // failure comes from the file and not from the platform.
  EXPECT_TRUE(o.api.empty());
  EXPECT_NE(o.run.err.find("Error opening file '" + Home() + "/missing'"), std::string::npos) << o.run.err;
}

TEST_F(MlContent, DownloadsAreWholeOrNotAtAll) {
  const std::string data = ContentBytes(1 << 20);
  struct Case {
    std::vector<std::string> args;
    // `path` is the route's key, `target` the same with the whole query. `accept` is
    // application/zip where the command line names no type; only download-content passes --accept.
    std::string path, target, accept;
  } cases[] = {
      {{"ml", "function", "download-code", "--function-id", "f-1", "--space-id", "s-1"},
       "/ml/v4/functions/f-1/code", "/ml/v4/functions/f-1/code?space_id=s-1&" + kApiDate, "application/zip"},
      {{"ml", "model-definition", "download-model", "--model-definition-id", "md-1", "--space-id", "s-1"},
       "/ml/v4/model_definitions/md-1/model", "/ml/v4/model_definitions/md-1/model?space_id=s-1&" + kApiDate,
       "application/zip"},
      {{"ml", "model", "download-content", "--model-id", "m-1", "--attachment-id", "a-1", "--space-id", "s-1",
        "--accept", "application/octet-stream"},
       "/ml/v4/models/m-1/content/a-1", "/ml/v4/models/m-1/content/a-1?space_id=s-1&" + kApiDate,
       "application/octet-stream"},
      {{"ml", "model", "filtered-download", "--model-id", "m-1", "--name", "n", "--space-id", "s-1"},
       "/ml/v4/models/m-1/download", "/ml/v4/models/m-1/download?name=n&space_id=s-1&" + kApiDate, "application/zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Written anew for each case: otherwise the file would still hold the last case's download,
    // and the final comparison would pass even if nothing was written.
    const std::string out = WriteFile("download.bin", "kept");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output-file", out});
    // Refused: the existing file stays as it was.
    Route("GET", c.path, Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no such content"}]})"));
    // The refusal must come before the successful run, which replaces the "kept" that is checked
    // here.
    Outcome refused = Run(args);
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(ReadWhole(out), "kept");
    Route("GET", c.path, Answer::Text(200, data));
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The refused run asked for the same path, yet one request is expected: `api` holds the
    // requests of its own run only.
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].target, c.target);
    EXPECT_EQ(o.api[0].header("Accept"), std::optional<std::string>(c.accept));
    EXPECT_TRUE(ReadWhole(out) == data);
    // The whole of standard output is compared, so none of the downloaded bytes may leak into it.
    EXPECT_EQ(o.run.out, "...\nOK\nOutput written to " + out + "\n");
  }
  Outcome missing =
      Run({"ml", "model", "download-content", "--model-id", "m-1", "--attachment-id", "a-1", "--space-id", "s-1"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_EQ(missing.run.err, Failure("Error executing command", "required flag(s) \"output-file\" not set"));
}

TEST_F(MlContent, UploadContentBodies) {
  const std::string file = WriteFile("content.bin", "raw bytes");
  const std::string path = "/ml/v4/models/m-1/content";
  const std::string target = path + "?content_format=native&space_id=s-1&" + kApiDate;
  // Holds neither --upload-content nor --body; each case adds its own, and the last run uses it
  // bare to get the error for giving neither.
  const std::vector<std::string> base = {"ml", "model", "upload-content", "--model-id", "m-1", "--content-format",
                                         "native", "--space-id", "s-1"};
  struct Case {
    std::string name;
    std::vector<std::string> more;
    // JSON content is sent with a line end added: {"a":1} is 7 bytes and goes out as 8, while the
    // file's 9 bytes go unchanged. With both flags given the JSON is sent and the file is not. An
    // empty `content_type` means that no such header is expected.
    std::string body, content_type;
  } cases[] = {
      {"JSON content", {"--upload-content", R"({"a":1})"}, R"({"a":1})" "\n", "application/json"},
      {"JSON content under the given type", {"--upload-content", R"({"a":1})", "--content-type", "text/plain"},
       R"({"a":1})" "\n", "text/plain"},
      {"a file with no type of its own", {"--body", file}, "raw bytes", ""},
      {"a file under the given type", {"--body", file, "--content-type", "application/zip"}, "raw bytes",
       "application/zip"},
      {"both: the JSON goes", {"--upload-content", R"({"a":1})", "--body", file}, R"({"a":1})" "\n",
       "application/json"},
  };
  Route("PUT", path, Answer::Json(201, kContentMeta));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.more.begin(), c.more.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].target, target);
    EXPECT_EQ(o.api[0].body, c.body);
    EXPECT_EQ(o.api[0].header("Content-Type"),
              c.content_type.empty() ? std::nullopt : std::optional<std::string>(c.content_type));
  }
  Outcome neither = Run(base);
  EXPECT_EQ(neither.run.status, 1);
  // The PUT route is still in place, so an empty list shows that the program refuses by itself
  // before sending.
  EXPECT_TRUE(neither.api.empty());
  EXPECT_NE(neither.run.err.find("one of [modelsUploadContentOptions.UploadContent, modelsUploadContentOptions.Body] "
                                 "must be specified"),
            std::string::npos)
      << neither.run.err;
}

TEST_F(MlContent, ModelDefinitionVersionAndItsOldName) {
  const std::string md = "/ml/v4/model_definitions";
  Route("POST", md, Answer::Json(201, R"({"metadata":{"id":"md-1"},"entity":{"version":"1"}})"));
  const std::vector<std::string> base = {"ml", "model-definition", "create", "--space-id", "s-1", "--name", "N",
                                         "--platform", R"({"name":"python","versions":["3.10"]})"};
  // Printed on standard error even when the command succeeds. Since the cases compare all of that
  // stream, it must appear once, ahead of any failure report.
  const std::string notice = "Flag --model_definitions_create_version has been deprecated, use `--version` instead\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;
    // Also steers the loop: when empty, no request may have been sent and the checks of the
    // request are skipped.
    std::string version;  // sent; empty: no request
  } cases[] = {
      {"--version", {"--version", "1.0"}, 0, "", "1.0"},
      {"the old name alone", {"--model_definitions_create_version", "2.0"}, 0, notice, "2.0"},
      {"both: the old name wins", {"--version", "1.0", "--model_definitions_create_version", "2.0"}, 0, notice, "2.0"},
      {"an empty old name counts as not given",
       {"--model_definitions_create_version", ""},
       1,
       notice + Failure("Error executing command", "required flag(s) \"version\" not set"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    ASSERT_EQ(o.api.size(), c.version.empty() ? 0u : 1u);
    if (c.version.empty()) continue;
    // Two versions meet here: the query carries the fixed API date, whatever the flag says, and
    // the flag's value goes into the body.
    EXPECT_EQ(o.api[0].target, md + "?" + kApiDate);
    // The closing quote of the key keeps the platform's "versions":["3.10"] from matching, and the
    // quotes around the value require a string, not a number.
    EXPECT_NE(o.api[0].body.find("\"version\":\"" + c.version + "\""), std::string::npos) << o.api[0].body;
  }
  // The package version is tested first; then the command's own required flags.
  Outcome first = Run({"ml", "model-definition", "create", "--space-id", "s-1"});
  // The name and the platform are missing in this run too, but only the version is reported. The
  // next run gives it, and then both others are named in one message.
  EXPECT_EQ(first.run.err, Failure("Error executing command", "required flag(s) \"version\" not set"));
  Outcome then = Run({"ml", "model-definition", "create", "--space-id", "s-1", "--version", "1"});
  EXPECT_EQ(then.run.err, Failure("Error executing command", "required flag(s) \"name\", \"platform\" not set"));
}

// An unknown key in a JSON flag gives a notice and does not by itself fail the command, so the
// exit status cannot tell whether p1 to p6 are accepted. The empty standard error does.
TEST_F(MlContent, MetricsShapeTakesTheLaterAggregatedScore) {
  Route("POST", "/ml/v4/models", Answer::Json(201, R"({"metadata":{"id":"m-1"},"entity":{"type":"t"}})"));
  const std::string metrics =
      R"([{"timestamp":"2026-01-01T00:00:00Z","tsad_metrics":{"aggregated_score":[{"p1":1,"p2":2,"p3":3,"p4":4,"p5":5,"p6":6}]}}])";
  Outcome o = Run({"ml", "model", "create", "--name", "M", "--type", "t", "--software-spec", R"({"id":"ss"})",
                   "--space-id", "s-1", "--metrics", metrics, "--output", "json"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.err, "");
  // The counterpart: the same command with an unknown key "x" does give the notice, so the silence
  // above is not that of a check that never runs.
  Outcome extra = Run({"ml", "model", "create", "--name", "M", "--type", "t", "--software-spec",
                       R"({"id":"ss","x":1})", "--space-id", "s-1", "--output", "json"});
  EXPECT_EQ(extra.run.err, "There is at least one unsupported field in JSON flag 'software-spec': 'x'\n");
}

// On release 3.0.1 the three content commands run the older interface; later releases keep their own.
TEST_F(MlContent, LegacySwitch) {
  const std::string file = WriteFile("code.tgz", "gzip bytes");
  // Both downloads write to this path, so the archives' texts differ: if the second wrote nothing,
  // "function archive" would still be there and the comparison would fail.
  const std::string out = Home() + "/legacy.out";
  Route("PUT", "/old/v4/functions/f-1/content", Answer::Text(200, ""));
  Route("GET", "/old/v4/functions/f-1/content", Answer::Text(200, "function archive"));
  Route("GET", "/old/v4/models/m-1/content", Answer::Text(200, "model archive"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out_text, err;
    // Trailing fields left out of a case are empty. An empty `accept` demands that the header be
    // absent, whereas an empty `content_type` or `written` just skips its check. `target` is given
    // without the space, which the loop puts in.
    std::string method, target, accept, content_type, written;
  } cases[] = {
      {"upload-code", {"ml", "function", "upload-code", "--function-id", "f-1", "--upload-code", file},
       0, "...\nOK\n", "", "PUT", "/old/v4/functions/f-1/content?" + kApiDate, "", "application/gzip", ""},
      {"download-code", {"ml", "function", "download-code", "--function-id", "f-1", "--output-file", out},
       0, "...\nOK\nOutput written to " + out + "\n", "", "GET", "/old/v4/functions/f-1/content?" + kApiDate,
       "application/gzip", "", "function archive"},
      {"download-content: the whole content, the attachment not asked for",
       {"ml", "model", "download-content", "--model-id", "m-1", "--attachment-id", "a-1", "--output-file", out},
       0, "...\nOK\nOutput written to " + out + "\n", "", "GET", "/old/v4/models/m-1/content?" + kApiDate,
       "application/gzip", "", "model archive"},
      {"upload-code still needs its file",
       {"ml", "function", "upload-code", "--function-id", "f-1"},
       1, "", Failure("Error executing command", "required flag(s) \"upload-code\" not set")},
      {"download-code still needs --output-file",
       {"ml", "function", "download-code", "--function-id", "f-1"},
       1, "", Failure("Error executing command", "required flag(s) \"output-file\" not set")},
      {"download-content still needs --output-file",
       {"ml", "model", "download-content", "--model-id", "m-1", "--attachment-id", "a-1"},
       1, "", Failure("Error executing command", "required flag(s) \"output-file\" not set")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--profile", "old", "--space-id", "s-1"});
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    if (c.status != 0) {
      // Looked at before the login and version reads are dropped, so not even those may occur: a
      // missing flag is reported before anything is sent.
      EXPECT_TRUE(o.api.empty());
      continue;
    }
    EXPECT_EQ(o.run.out, c.out_text);
    // The older release's own login and version reads are not the command's.
    std::erase_if(o.api, [](const fake::RecordedRequest& r) {
      return r.path == "/old/oriel-api/v1/authorize" || r.path == "/old/diag" || r.path == "/old/v2/spaces/heartbeat";
    });
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].method, c.method);
    // Rebuilds the target with the space ahead of the date:
    // /old/v4/models/m-1/content?version=2021-04-30 becomes
    // /old/v4/models/m-1/content?space_id=s-1&version=2021-04-30. The attachment id a-1 must not
    // turn up in it.
    EXPECT_EQ(o.api[0].target, c.target.substr(0, c.target.find('?')) + "?space_id=s-1&" + kApiDate);
    EXPECT_EQ(o.api[0].header("Accept"), c.accept.empty() ? std::nullopt : std::optional<std::string>(c.accept));
    if (!c.content_type.empty()) { EXPECT_EQ(o.api[0].header("Content-Type"), std::optional<std::string>(c.content_type)); }
    // The literal is what was written to code.tgz at the top of the test; the two must stay equal.
    if (c.method == "PUT") { EXPECT_EQ(o.api[0].body, "gzip bytes"); }
    if (!c.written.empty()) { EXPECT_EQ(ReadWhole(out), c.written); }
  }
}

TEST_F(MlContent, HelpOfTheAddedCommands) {
  Outcome wait = Run({"ml", "deployment", "wait", "--help"});
  EXPECT_NE(wait.run.out.find("Wait until the deployment becomes ready or failed."), std::string::npos) << wait.run.out;
  EXPECT_NE(wait.run.out.find("--version"), std::string::npos) << wait.run.out;
  Outcome create = Run({"ml", "model-definition", "create", "--help"});
  EXPECT_NE(create.run.out.find("--version"), std::string::npos) << create.run.out;
  // The old flag still works, as ModelDefinitionVersionAndItsOldName shows, but the help must not
  // list it.
  EXPECT_EQ(create.run.out.find("model_definitions_create_version"), std::string::npos) << create.run.out;
  Outcome download = Run({"ml", "model", "download-content", "--help"});
  // Fixes the end of the usage example: a backslash continues the --rev line, and --output-file
  // comes last with none after it, so the example can be pasted into a shell whole.
  EXPECT_NE(download.run.out.find("--rev=example \\\n    --output-file=path/to/file\n"), std::string::npos)
      << download.run.out;
  EXPECT_EQ(download.run.out.find("--output-path"), std::string::npos) << download.run.out;
}

}  // namespace
}  // namespace tessel::e2e
