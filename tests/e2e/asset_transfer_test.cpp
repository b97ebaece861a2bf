// The hand-written `asset` commands end to end: attachment download on both roads, data-asset
// upload with multipart and plain PUTs, script assets and promotion through the catalog
// back-end. The real program, a profile made with the config commands, the local platform.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "fakeplatform/asset_files.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process against a fake platform, then compares exit status, output,
// files on disk and the recorded requests with what each case expects. A test first installs
// canned answers with Route, then runs a command through RunAsset or Run, and reads the Outcome.
// Routes live in state shared across runs, and a later Route for the same method and path takes
// over from the earlier one, so table-driven tests install their answers again where these differ
// by case. Download and upload cases turn on the form of the URL in the attachment answer: a path
// under /v2/asset_files goes to the catalog with credentials, an absolute URL goes to a store
// without them.
const std::string kAttachmentPath = "/v2/assets/a-1/attachments/att-1";
// The asset as the platform answers it: compact, with metadata in front of entity. kAssetJson
// holds the same document in another layout, so the two must be changed together.
const std::string kAsset =
    R"({"metadata":{"asset_id":"a-new","name":"f1.csv","asset_type":"data_asset","asset_category":"USER",)"
    R"("origin_country":"us"},"entity":{"data_asset":{"mime_type":"text/csv","dataset":true}}})";
// What the program prints for kAsset under --output json: keys sorted at each level, two spaces of
// indent and a final newline. The difference from kAsset shows that the answer is parsed and
// written anew, not passed through.
const std::string kAssetJson = R"({
  "entity": {
    "data_asset": {
      "dataset": true,
      "mime_type": "text/csv"
    }
  },
  "metadata": {
    "asset_category": "USER",
    "asset_id": "a-new",
    "asset_type": "data_asset",
    "name": "f1.csv",
    "origin_country": "us"
  }
}
)";

// Reads in binary mode so that compressed content compares byte for byte. A file that can't be
// opened gives an empty string, the same as an empty file, so absence has to be checked with
// fs::exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The URL is pasted into the JSON without escaping, so it must hold no quote or backslash. A
// ${http_url} in front stands for the address of the fake platform, which is why requests to the
// store show up in the same record as those to the catalog.
std::string Attachment(const std::string& url) {
  return R"({"attachment_id":"att-1","asset_type":"data_asset","url":")" + url + "\"}";
}

// Fixture for the asset commands. It adds the project p-1 to the base fixture and trims the record
// of requests, so that the tests can state exact request lists.
class AssetTransfer : public Cli {
 public:
  // A static SetUpTestSuite hides the one of the base class, so the base has to be called by name,
  // and first. The project answer has no storage entry, which lets p-1 pass the git check; compare
  // p-git further down, whose storage type makes promotion fail.
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    Route("GET", "/v2/projects/p-1", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"p"}})"));
  }

 protected:
  // The requests of the run but the project read of the git-based check.
  static Outcome RunAsset(std::vector<std::string> args) {
    // args is a copy, so putting the command group in front leaves the caller's vector as it was.
    args.insert(args.begin(), "asset");
    Outcome o = Run(args);
    // Matches the exact target without a query, whatever the method. A read of another project, or
    // of p-1 with a query string, stays in the record and would show up in the counts.
    std::erase_if(o.api, [](const fake::RecordedRequest& r) { return r.target == "/v2/projects/p-1"; });
    return o;
  }
  // Gives method, path and query of each request in the order received, for example "PUT
  // /store/p2?sig=2". Comparing the whole list pins the order and also proves that nothing else
  // was sent.
  static std::vector<std::string> Targets(const Outcome& o) {
    std::vector<std::string> out;
    for (const auto& r : o.api) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// ---- attachment download ----

struct DownloadCase {
  // The rows fill this struct by position, so a field added or moved here shifts the values in the
  // rows. The name is used only to label a failure.
  std::string name;
  std::string url;                   // of the attachment
  // In the asset-files cases the stored path arrives as a single encoded segment, so {path}
  // catches data%2Fsales.csv whole.
  std::string path;                  // the route of the content
  Answer answer;
  std::vector<std::string> flags;    // after the ids and the scope
  int status;
  // No value is a check of its own: the test then asserts that the file does not exist. An empty
  // string would instead mean a file without content.
  std::optional<std::string> file;   // content of out/a.csv, none: no file
  std::string out;
  // Searched for with find, so an empty string matches at once and checks nothing about standard
  // error.
  std::string err;                   // a part of standard error
  std::string content_target;        // the content request as sent
  bool credentials;                  // Authorization on the content request
};

TEST_F(AssetTransfer, DownloadBothRoads) {
  // The directory is removed before each case and the target lies one level deeper, in sub, so a
  // successful download also shows that the program creates missing parent directories.
  const std::string dir = Home() + "/dl";
  const std::string file = dir + "/sub/a.csv";
  // The body "a,b\n1" is 5 bytes long, in agreement with the size header. In bad_size the header
  // is no number, and the same 5 bytes must still be written with status 0.
  Answer sized{200, {{"X-Asset-Files-Size", "5"}}, "a,b\n1"};
  Answer bad_size{200, {{"X-Asset-Files-Size", "lots"}}, "a,b\n1"};
  // The connection closes before the 100000 bytes are through. The answer's status is 200, so only
  // the broken body can reveal the failure, and the case expects that no partial file stays
  // behind.
  Answer cut = Answer::Text(200, std::string(100000, 'x'));
  cut.close_mid_body = true;
  // The content request is built anew from the attachment's URL: data/sales.csv becomes one
  // segment with %2F for the slash, project_id comes from the command line, signature from the
  // URL, and other=1 is dropped. Without a signature in the URL the parameter is still sent, with
  // nothing after the equals sign.
  const std::string af = "/v2/asset_files/data%2Fsales.csv?project_id=p-1&signature=s";
  const std::vector<DownloadCase> cases = {
      {"asset-files road: path, signature and the command's scope; other query parameters left out",
       "/v2/asset_files/data/sales.csv?signature=s&other=1", "/v2/asset_files/{path}", sized,
       {"--output-file", file}, 0, "a,b\n1", "...\nOK\nOutput written to " + file + "\n", "", af, true},
      {"asset-files road without a signature sends an empty one; a size that is no number still writes",
       "/v2/asset_files/data/sales.csv", "/v2/asset_files/{path}", bad_size, {"--output-file", file}, 0, "a,b\n1",
       "...\nOK\nOutput written to " + file + "\n", "", "/v2/asset_files/data%2Fsales.csv?project_id=p-1&signature=",
       true},
      {"asset-files road to standard output prints the content alone", "/v2/asset_files/data/sales.csv?signature=s",
       "/v2/asset_files/{path}", sized, {"--output-file", "-"}, 0, std::nullopt, "a,b\n1", "", af, true},
      {"asset-files road with JSON output: an empty string", "/v2/asset_files/data/sales.csv?signature=s",
       "/v2/asset_files/{path}", sized, {"--output-file", file, "--output", "json"}, 0, "a,b\n1", "\"\"\n", "", af,
       true},
      {"asset-files road: a missing file", "/v2/asset_files/data/sales.csv?signature=s", "/v2/asset_files/{path}",
       Answer::Json(404, R"({"errors":[{"code":"not_found","message":"File not located"}]})"), {"--output-file", file},
       1, std::nullopt, "...\n", "Error getting asset file:\n", af, true},
      {"signed URL: a plain GET without credentials", "${http_url}/store/obj?sig=1", "/store/obj",
       Answer::Text(200, "hello"), {"--output-path", file}, 0, "hello", "...\nOK\nOutput written to " + file + "\n",
       "Flag --output-path has been deprecated, use --output-file instead", "/store/obj?sig=1", false},
      {"signed URL of an object stored gzip-encoded: written as stored", "${http_url}/store/obj", "/store/obj",
       Answer{.status = 200, .headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
              .body = fake::Gzip("hello, kept compressed")},
       {"--output-file", file}, 0, fake::Gzip("hello, kept compressed"), "...\nOK\nOutput written to " + file + "\n", "",
       "/store/obj", false},
      {"signed URL to standard output", "${http_url}/store/obj", "/store/obj", Answer::Text(200, "hello"),
       {"--output-file", "-"}, 0, std::nullopt, "hello", "", "/store/obj", false},
      {"signed URL answered 403: its status and text, no file", "${http_url}/store/obj", "/store/obj",
       Answer::Text(403, "denied"), {"--output-file", file}, 1, std::nullopt, "...\n",
       "Error downloading file:\ndownload request failed with [403]: denied\n", "/store/obj", false},
      {"signed URL answered 403 quoting its session token: the store's text as a trace shows it",
       "${http_url}/store/obj?X-Amz-Security-Token=S1", "/store/obj",
       Answer::Text(403, "<Error><Code>SignatureDoesNotMatch</Code><X-Amz-Security-Token>S1</X-Amz-Security-Token></Error>"),
       {"--output-file", file}, 1, std::nullopt, "...\n",
       "Error downloading file:\ndownload request failed with [403]: <Error><Code>SignatureDoesNotMatch</Code>"
       "<X-Amz-Security-Token>[redacted]</X-Amz-Security-Token></Error>\n",
       "/store/obj?X-Amz-Security-Token=S1", false},
      {"signed URL answered 404: a failure, not a success with no file", "${http_url}/store/obj", "/store/obj",
       Answer::Text(404, "no such key"), {"--output-file", file}, 1, std::nullopt, "...\n",
       "Error downloading file:\ndownload request failed with [404]: no such key\n", "/store/obj", false},
      {"signed URL with a body cut short leaves no file", "${http_url}/store/obj", "/store/obj", cut,
       {"--output-file", file}, 1, std::nullopt, "...\n", "Error writing downloaded file:\n", "/store/obj", false},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the previous case would satisfy a content check or break a no-file check, so
    // each case starts without the directory.
    fs::remove_all(dir);
    // The attachment answer carries this case's URL and so decides which road the program takes
    // for the second request.
    Route("GET", kAttachmentPath, Answer::Json(200, Attachment(c.url)));
    Route("GET", c.path, c.answer);
    std::vector<std::string> args = {"attachment", "download", "--asset-id", "a-1", "--attachment-id", "att-1",
                                     "--project-id", "p-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = RunAsset(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    // The whole of standard error is printed on failure, since the expected text is only a part of
    // it.
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
    if (c.file) {
      EXPECT_EQ(Slurp(file), *c.file);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    // An assertion that ends the test, because the lines below index both requests. Two is also
    // the exact number for the failing cases: the attachment read and one content request, with no
    // second try after a 403, a 404 or a body cut short.
    ASSERT_EQ(o.api.size(), 2u) << o.run.err;
    EXPECT_EQ(o.api[0].target, kAttachmentPath + "?project_id=p-1");
    EXPECT_EQ(o.api[1].target, c.content_target);
    // The signed URL carries its own authorization in the query, so the bearer token must stay
    // away from the store. The asset-files road is a catalog request and needs it.
    EXPECT_EQ(o.api[1].header("Authorization").has_value(), c.credentials);
    // Asking for identity on both roads keeps the transfer from being compressed on the way, so
    // the bytes written are those stored. The object stored with gzip encoding has to reach the
    // disk still compressed.
    EXPECT_EQ(o.api[1].header("Accept-Encoding"), std::optional<std::string>("identity"));
  }
}

// A transfer that fails before any answer names the URL as a trace shows it: its signature,
// credential and session token masked, the reason after it kept.
TEST_F(AssetTransfer, DownloadFailureBeforeAnAnswerHidesTheSignature) {
  // Port 1 on the loopback address is expected to have no listener, so the connection is refused
  // at once and no HTTP answer exists. The test depends on that being true of the machine it runs
  // on.
  const std::string url = "http://127.0.0.1:1/bucket/obj?X-Amz-Credential=AKIA/x&X-Amz-Signature=S1&X-Amz-Security-Token=S2";
  Route("GET", kAttachmentPath, Answer::Json(200, Attachment(url)));
  Outcome o = RunAsset({"attachment", "download", "--asset-id", "a-1", "--attachment-id", "att-1", "--project-id", "p-1",
                        "--output-file", Home() + "/x"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Get \"http://127.0.0.1:1/bucket/obj?X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]"
                           "&X-Amz-Security-Token=[redacted]\": dial tcp 127.0.0.1:1: connect: connection refused"),
            std::string::npos)
      << o.run.err;
  // The check above proves that a masked URL is present; these two prove that the plain values
  // appear nowhere else in standard error, for instance in a second copy of the URL.
  EXPECT_EQ(o.run.err.find("S1"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.err.find("S2"), std::string::npos) << o.run.err;
}

// Two ways to end without content: no place to write to, found before the attachment is read, and
// no URL in the attachment, found only after it.
TEST_F(AssetTransfer, DownloadWithoutOutputFileFailsBeforeAnyRequest) {
  Route("GET", kAttachmentPath, Answer::Json(200, Attachment("/v2/asset_files/x")));
  Outcome o = RunAsset({"attachment", "download", "--asset-id", "a-1", "--attachment-id", "att-1", "--project-id", "p-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Error writing downloaded file:\n"), std::string::npos) << o.run.err;
  // RunAsset has already taken out the project read, so an empty record here means that neither
  // the attachment nor its content was asked for.
  EXPECT_TRUE(o.api.empty());

  // The second answer has no url. The dash gives the command a valid output, so it gets past the
  // first check and fails on the attachment itself.
  Route("GET", kAttachmentPath, Answer::Json(200, R"({"attachment_id":"att-1","asset_type":"data_asset"})"));
  o = RunAsset({"attachment", "download", "--asset-id", "a-1", "--attachment-id", "att-1", "--project-id", "p-1",
                "--output-file", "-"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find(Failure("Error downloading asset", "nothing to download")), std::string::npos) << o.run.err;
}

// ---- data-asset upload ----

struct UploadCase {
  std::string name;
  // Flags added after the project and output flags that the cases share.
  std::vector<std::string> flags;
  std::string attachment;  // the attachment answer
  // Reaches only partition 2, whose URL is absolute; the first and third partitions go to the
  // catalog and take the multipart answer.
  Answer plain;            // the answer of the plain PUT
  int status;
  // A failing case lists the requests up to the failure, which shows that the attachment was not
  // completed.
  std::vector<std::string> targets;  // every request, in order
  std::string out;
  std::string err;  // a part of standard error
  // Stands last and has a default, so that a row can leave it out; only the case with the failing
  // catalog sets it.
  Answer multipart = Answer::Json(201, "{}");  // the answer of the catalog's PUT
};

TEST_F(AssetTransfer, UploadOfThreeFiles) {
  // The cases pass these as "--file f1,f2 --file f3", so a comma list and a repeated flag must
  // join into one list of three, in that order. The first file gives the asset its name and the
  // MIME type.
  const std::string f1 = WriteFile("f1.csv", "id,name\n1,alice\n2,bob\n");
  const std::string f2 = WriteFile("f2.csv", "id,name\n3,carol\n");
  const std::string f3 = WriteFile("f3.csv", "id,name\n4,dave\n");
  // Partition n is sent to the property urln. The three URLs mix the roads on purpose: 1 and 3 are
  // catalog paths, 2 is an absolute store URL, so one upload has to switch from one to the other
  // and back.
  const std::string three =
      R"({"attachment_id":"att-9","asset_type":"data_asset","url1":"/v2/asset_files/up1?signature=x",)"
      R"("url2":"${http_url}/store/p2?sig=2","url3":"/v2/asset_files/up3"})";
  // With url1 alone the first file is already sent when the gap is noticed, so the failing case
  // expects three requests and a message about partition 2.
  const std::string no_url2 =
      R"({"attachment_id":"att-9","asset_type":"data_asset","url1":"/v2/asset_files/up1?signature=x"})";
  // The full sequence for a new asset. Cases take slices of it: an existing asset skips the first
  // entry, and a failure keeps the front part. Completion must come after the last PUT, and the
  // asset is read only after completion.
  const std::vector<std::string> all = {"POST /v2/data_assets?project_id=p-1",
                                        "POST /v2/assets/a-new/attachments?project_id=p-1",
                                        "PUT /v2/asset_files/up1?signature=x",
                                        "PUT /store/p2?sig=2",
                                        "PUT /v2/asset_files/up3",
                                        "POST /v2/assets/a-new/attachments/att-9/complete?project_id=p-1",
                                        "GET /v2/assets/a-new?project_id=p-1"};
  const std::vector<UploadCase> cases = {
      {"created, three partitions, then completed and printed", {"--file", f1 + "," + f2, "--file", f3}, three,
       Answer::Text(200, ""), 0, all, kAssetJson, ""},
      {"an existing asset gets the attachment",
       {"--file", f1 + "," + f2, "--file", f3, "--asset-id", "a-new"}, three, Answer::Text(201, ""), 0,
       {all.begin() + 1, all.end()}, kAssetJson, ""},
      {"a missing url2 fails after the first file, names the new asset, completes nothing",
       {"--file", f1 + "," + f2, "--file", f3}, no_url2, Answer::Text(200, ""), 1,
       {all[0], all[1], all[2]}, "",
       "Error uploading data asset file:\nattachment upload URL not available for partition: 2\n"
       "The data asset 'a-new' was created and stays in the catalog.\n"},
      {"a plain PUT answered 403 fails with its status and text; nothing is completed",
       {"--file", f1 + "," + f2, "--file", f3}, three, Answer::Text(403, "AccessDenied"), 1,
       {all[0], all[1], all[2], all[3]}, "",
       "Error uploading a file:\nupload request failed with [403]: AccessDenied\n"
       "The data asset 'a-new' was created and stays in the catalog.\n"},
      {"a plain PUT answered 403 quoting an expired token: the store's text as a trace shows it",
       {"--file", f1 + "," + f2, "--file", f3}, three,
       Answer::Text(403, "<Error><Code>ExpiredToken</Code><Token-0>S9</Token-0></Error>"), 1,
       {all[0], all[1], all[2], all[3]}, "",
       "Error uploading a file:\nupload request failed with [403]: <Error><Code>ExpiredToken</Code><Token-0>[redacted]</Token-0></Error>\n"
       "The data asset 'a-new' was created and stays in the catalog.\n"},
      {"the catalog's PUT answered 500 fails on the first file", {"--file", f1 + "," + f2, "--file", f3}, three,
       Answer::Text(200, ""), 1, {all[0], all[1], all[2]}, "", "Error uploading asset file:\n",
       Answer::Json(500, R"({"errors":[{"code":"disk","message":"store full"}]})")},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Route("POST", "/v2/data_assets", Answer::Json(201, kAsset));
    Route("POST", "/v2/assets/{id}/attachments", Answer::Json(201, c.attachment));
    // The star covers both up1 and up3 with the same answer, so a 500 here already stops the
    // upload at the first file.
    Route("PUT", "/v2/asset_files*", c.multipart);
    Route("PUT", "/store/p2", c.plain);
    Route("POST", "/v2/assets/{id}/attachments/{att}/complete", Answer::Text(200, ""));
    Route("GET", "/v2/assets/a-new", Answer::Json(200, kAsset));
    std::vector<std::string> args = {"data-asset", "upload", "--project-id", "p-1", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = RunAsset(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
    // Ends the test on a mismatch, since the indexes below rely on this list. The shortest lists
    // still hold the attachment request and the first PUT, so at and at + 1 are valid in each
    // case.
    ASSERT_EQ(Targets(o), c.targets) << o.run.err;
    // Position of the attachment request: 0 for an existing asset, 1 when a data_assets request
    // comes before it. The PUTs follow at at + 1 and at + 2.
    size_t at = 0;
    if (c.targets.front().starts_with("POST /v2/data_assets")) {
      // The body is compared as text, so key order and the final newline count. The name is that
      // of the first file without its directory.
      EXPECT_EQ(o.api[at].body,
                R"({"entity":{"data_asset":{"dataset":true,"mime_type":"text/csv"}},"metadata":{"asset_category":"USER",)"
                R"("asset_type":"data_asset","name":"f1.csv","origin_country":"us","rov":{"mode":0}}})" "\n");
      ++at;
    }
    // data_partitions counts the files, here 3, also in the cases that fail before the third is
    // sent.
    EXPECT_EQ(o.api[at].body,
              R"({"asset_type":"data_asset","data_partitions":3,"is_partitioned":false,"mime":"text/csv",)"
              R"("name":"f1.csv","private_url":false})" "\n");
    // The catalog road: one multipart part "file" named "filename", with the credentials.
    const fake::RecordedRequest& multipart = o.api[at + 1];
    ASSERT_EQ(multipart.parts.size(), 1u) << multipart.decode_error;
    EXPECT_EQ(multipart.parts[0].name, "file");
    EXPECT_EQ(multipart.parts[0].filename, "filename");
    EXPECT_EQ(multipart.parts[0].content_type, "text/csv");
    EXPECT_EQ(multipart.parts[0].data, "id,name\n1,alice\n2,bob\n");
    EXPECT_EQ(multipart.header("Authorization"), std::optional<std::string>("Bearer " + token_));
    // False where the first PUT was the last request: with a new asset at is 1, and three requests
    // in all give 3 > 3. In the 403 cases there are four, so the plain PUT is checked although it
    // was refused.
    if (o.api.size() > at + 2) {
      // The plain road: the bytes as they are, chunked, without credentials.
      const fake::RecordedRequest& plain = o.api[at + 2];
      EXPECT_EQ(plain.body, "id,name\n3,carol\n");
      EXPECT_EQ(plain.header("Content-Type"), std::optional<std::string>("text/csv"));
      EXPECT_EQ(plain.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
      EXPECT_EQ(plain.header("Authorization"), std::nullopt);
    }
  }
}

// ---- script assets ----

TEST_F(AssetTransfer, ScriptAssets) {
  // The extension picks the language without regard to case, as RUN.SH shows, while the asset
  // keeps the file name as written. The default MIME type is application/x-sh for shell and
  // text/plain for the other two; --mime replaces the type and leaves the language alone.
  struct Case {
    std::string file, content;
    std::vector<std::string> flags;
    std::string language, mime;
  } cases[] = {
      {"job.py", "import sys\nprint(sys.argv)\n", {}, "python3", "text/plain"},
      {"model.R", "x <- c(1, 2, 3)\nprint(mean(x))\n", {"--tag", "a,b", "--origin-country", "de"}, "R", "text/plain"},
      {"RUN.SH", "echo hello\n", {}, "sh", "application/x-sh"},
      {"run.sh", "echo hello\n", {"--mime", "text/x-shellscript"}, "sh", "text/x-shellscript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = WriteFile(c.file, c.content);
    // The id s-9 from this answer must turn up in the paths of the later requests, which shows
    // that the program takes it from the answer.
    Route("POST", "/v2/assets", Answer::Json(201, R"({"metadata":{"asset_id":"s-9","name":"x","asset_type":"script",)"
                                                  R"("asset_category":"USER","origin_country":"us"},"entity":{}})"));
    // An absolute url1 sends the script down the plain road, so its PUT body is the bare file
    // content.
    Route("POST", "/v2/assets/{id}/attachments",
          Answer::Json(201, R"({"attachment_id":"att-3","asset_type":"script","url1":"${http_url}/store/s1"})"));
    Route("PUT", "/store/s1", Answer::Text(200, ""));
    Route("POST", "/v2/assets/{id}/attachments/{att}/complete", Answer::Text(200, ""));
    // Answers with kAsset, whose id is a-new and not s-9. The expected output can therefore come
    // only from this last read, not from the creation answer.
    Route("GET", "/v2/assets/s-9", Answer::Json(200, kAsset));
    std::vector<std::string> args = {"script", "create", "--file", path, "--project-id", "p-1", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = RunAsset(args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, kAssetJson);
    ASSERT_EQ(Targets(o), (std::vector<std::string>{"POST /v2/assets?project_id=p-1",
                                                    "POST /v2/assets/s-9/attachments?project_id=p-1", "PUT /store/s1",
                                                    "POST /v2/assets/s-9/attachments/att-3/complete?project_id=p-1",
                                                    "GET /v2/assets/s-9?project_id=p-1"}));
    // One row starts with --tag, and the same row also sets the country to de, so this flag stands
    // for both in the expected body. The test for empty flags has to come first, because flags[0]
    // needs an element.
    const bool tagged = !c.flags.empty() && c.flags[0] == "--tag";
    // An empty description is still sent, but tags appear only when given; "a,b" becomes a list of
    // two. Without the country flag the value is us.
    EXPECT_EQ(o.api[0].body,
              R"({"entity":{"script":{"language":{"name":")" + c.language +
                  R"("}}},"metadata":{"asset_category":"USER","asset_type":"script","description":"","name":")" +
                  c.file + R"(","origin_country":")" + (tagged ? "de" : "us") + "\"" +
                  (tagged ? R"(,"tags":["a","b"])" : "") + "}}\n");
    // A script is sent with 0 partitions, unlike the data asset, where even the count of files is
    // given, yet its single file still goes to url1.
    EXPECT_EQ(o.api[1].body, R"({"asset_type":"script","data_partitions":0,"description":"attachment for script",)"
                             R"("is_partitioned":false,"mime":")" + c.mime + R"(","name":")" + c.file +
                                 R"(","private_url":false})" "\n");
    EXPECT_EQ(o.api[2].body, c.content);
    EXPECT_EQ(o.api[2].header("Content-Type"), std::optional<std::string>(c.mime));
  }
}

// Each row stops the command at a different stage, and the list of targets shows how far it came.
TEST_F(AssetTransfer, ScriptFailures) {
  const std::string py = WriteFile("fail.py", "print(1)\n");
  const std::string txt = WriteFile("notes.txt", "plain words\n");
  // Only the first row names a specification, so only that row looks one up. The lookup has to
  // come before the creation, or a wrong id would leave an asset behind.
  Route("GET", "/v2/software_specifications/{id}", Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no spec"}]})"));
  Route("POST", "/v2/assets", Answer::Json(201, R"({"metadata":{"asset_id":"s-9","name":"x","asset_type":"script",)"
                                                R"("asset_category":"USER","origin_country":"us"},"entity":{}})"));
  // No url1, so the failure comes after both POSTs. The message prints the attachment with its
  // keys sorted, asset_type first, and not in the order of this answer.
  Route("POST", "/v2/assets/{id}/attachments", Answer::Json(201, R"({"attachment_id":"att-3","asset_type":"script"})"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> targets;
    // For the missing file this ends after "stat ", which leaves out the path and the reason that
    // follow.
    std::string err;
  } cases[] = {
      {"an unknown software specification: nothing is created",
       {"--file", py, "--software-specification-id", "nope"},
       {"GET /v2/software_specifications/nope?project_id=p-1"}, "Unable to create script asset:\n"},
      {"no url1: the attachment is shown",
       {"--file", py},
       {"POST /v2/assets?project_id=p-1", "POST /v2/assets/s-9/attachments?project_id=p-1"},
       "Unable to create script asset:\nUnable to read property 'url1' from attachment data: "
       R"({"asset_type":"script","attachment_id":"att-3"})" "\n"},
      {"an extension of no script language: refused before any catalog request", {"--file", txt}, {},
       Failure("Unable to create script asset",
               "This file type is not supported. It has to be either a Python script (.py file), R script (.R file), "
               "or shell script (.sh file).")},
      {"a missing file", {"--file", Home() + "/none.py"}, {}, "Unable to create script asset:\nstat "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"script", "create", "--project-id", "p-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = RunAsset(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(Targets(o), c.targets) << o.run.err;
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
  }
}

// ---- promotion ----

TEST_F(AssetTransfer, PromoteThroughTheCatalogBackEnd) {
  // The request body is translated, not forwarded: metadata name, description and tags become
  // assetName, assetDescription and assetTags, projectId comes from the flag, and other keys are
  // dropped. A missing space is sent as null. The mode is checked but never sent: "16" passes as a
  // string of digits, "x" and 1.5 are refused before any request.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    int status;
    std::string body;  // what the back-end receives; empty: no request
    std::string err;   // a part of standard error
  } cases[] = {
      {"mode, space and metadata: the back-end's keys only",
       {"--request-body", R"({"mode":0,"space_id":"s-1","metadata":{"name":"N","tags":["t"],"other":1},"x":2})"}, 0,
       R"({"assetName":"N","assetTags":["t"],"projectId":"p-1","spaceId":"s-1"})",
       "The promotion does not set the asset's mode"},
      {"no space: null; a description; the latest revision",
       {"--request-body", R"({"metadata":{"description":"D"}})", "--revision-id", "latest"}, 0,
       R"({"assetDescription":"D","projectId":"p-1","revisionId":"latest","spaceId":null})", ""},
      {"a numbered revision and a mode of digits", {"--request-body", R"({"mode":"16"})", "--revision-id", "3"}, 0,
       R"({"projectId":"p-1","revisionId":"3","spaceId":null})", ""},
      {"a mode that is no number", {"--request-body", R"({"mode":"x"})"}, 1, "", "mode must be a number"},
      {"a fractional mode", {"--request-body", R"({"mode":1.5})"}, 1, "", "mode must be a number"},
      {"a revision that is neither", {"--request-body", "{}", "--revision-id", "two"}, 1, "",
       Failure("Unable to promote selected asset", "revision-id must be 'latest' or a number.")},
      {"no request body fails the options' check", {}, 1, "", "promoteAssetV2Options failed validation"},
  };
  // Installed once, as the answer is the same for each case.
  Route("POST", "/projects/api/rest/catalogs/assets/a-1/promote", Answer::Json(200, R"({"ok":true})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"promote", "--project-id", "p-1", "--asset-id", "a-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = RunAsset(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
    if (c.body.empty()) {
      // The message reads front() only when the check fails, that is, when the list has an
      // element, so an empty list does no harm.
      EXPECT_TRUE(o.api.empty()) << o.api.front().target;
      continue;
    }
    // The back-end's answer {"ok":true} is not printed; standard output holds the progress line
    // and OK alone.
    EXPECT_EQ(o.run.out, "...\nOK\n");
    ASSERT_EQ(o.api.size(), 1u);
    const fake::RecordedRequest& r = o.api[0];
    EXPECT_EQ(r.method + " " + r.target, "POST /projects/api/rest/catalogs/assets/a-1/promote");
    EXPECT_EQ(r.body, c.body + "\n");
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
    // Absent and empty are different results here: Accept must not be sent at all, while
    // ML-Instance-ID must be sent with an empty value.
    EXPECT_EQ(r.header("Accept"), std::nullopt);
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>(""));
    EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer " + token_));
    // Two absent headers would also compare equal; the check on Authorization just above rules
    // that out.
    EXPECT_EQ(r.header("X-UAA-Authorization"), r.header("Authorization"));
  }
}

// The promotion sends the same bearer token in two headers, so masking Authorization alone would
// leave the token readable in the trace.
TEST_F(AssetTransfer, PromoteTraceHidesTheSecondAuthorization) {
  Route("POST", "/projects/api/rest/catalogs/assets/a-1/promote", Answer::Json(200, "{}"));
  // Uses Run directly because the trace is switched on through the environment, which RunAsset has
  // no parameter for.
  Outcome o = Run({"asset", "promote", "--project-id", "p-1", "--asset-id", "a-1", "--request-body", "{}"},
                  {{"TESSEL_TRACE", "1"}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Cuts the token at its second dot: "h.p.s" gives "h.p". Looking for this shorter text also
  // catches a trace that masks only the signature. A token with fewer than two dots would be taken
  // whole.
  const std::string signature_free = token_.substr(0, token_.find('.', token_.find('.') + 1));
  EXPECT_EQ(o.run.err.find(signature_free), std::string::npos) << o.run.err;
  std::string lower = o.run.err;
  // The comparison is on a lower-case copy, so the test does not depend on how the trace spells
  // the header name. The lambda takes unsigned char because tolower is undefined for negative
  // values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_NE(lower.find("x-uaa-authorization: [redacted]"), std::string::npos) << o.run.err;
}

// The storage type in the project answer is what makes the project git-based. Run keeps the
// project read in the record, so the expected list shows that this read is the only request and no
// promotion follows it.
TEST_F(AssetTransfer, PromoteRefusesGitBasedProjects) {
  Route("GET", "/v2/projects/p-git",
        Answer::Json(200, R"({"metadata":{"guid":"p-git"},"entity":{"name":"g","storage":{"type":"local_git_storage"}}})"));
  Outcome o = Run({"asset", "promote", "--project-id", "p-git", "--asset-id", "a-1", "--request-body", "{}"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find(Failure("Unsupported operation",
                                   "Projects integrated with Git repository do not support asset promotion.")),
            std::string::npos)
      << o.run.err;
  EXPECT_EQ(Targets(o), std::vector<std::string>{"GET /v2/projects/p-git"});
}

// The token flag is gone from the help; given, it is still accepted with the parser's notice.
TEST_F(AssetTransfer, PromoteHelpHidesTheToken) {
  Outcome o = Run({"asset", "promote", "--help"});
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.run.out.find("x-open-id-connect-id-token"), std::string::npos) << o.run.out;
  Route("POST", "/projects/api/rest/catalogs/assets/a-1/promote", Answer::Json(200, "{}"));
  o = RunAsset({"promote", "--project-id", "p-1", "--asset-id", "a-1", "--request-body", "{}",
                "--x-open-id-connect-id-token", "T"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_NE(o.run.err.find("Flag --x-open-id-connect-id-token has been deprecated, Not supported"), std::string::npos)
      << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  // The value given with the flag is dropped: the notice is printed, the promotion goes through,
  // and no header carries it.
  EXPECT_EQ(o.api[0].header("X-OpenID-Connect-ID-Token"), std::nullopt);
}

// On a private release up to 3.5 the back-end's path has no "/projects" in front.
class AssetPromoteOnRelease35 : public AssetTransfer {
 public:
  static void SetUpTestSuite() {
    // Brings in the base setup and the p-1 project, which the git check reads here as well.
    AssetTransfer::SetUpTestSuite();
    // A spaces heartbeat of the 1.0 line marks a 3.5 installation.
    Route("GET", "/v2/spaces/heartbeat", Answer::Json(200, R"({"version":"1.0.3"})"));
    // Stores a second profile, p35, under the same home directory and pointing at the same fake
    // platform. The test chooses it with --profile. The command must succeed, or the test below
    // would fail for want of a profile.
    testing::RunResult r = testing::RunProgram(
        kTessel, {"config", "profile", "set", "p35", "--url", Url(), "--user", "u1"}, BaseEnv(), Home());
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(AssetPromoteOnRelease35, TheOlderPath) {
  Route("POST", "/api/rest/catalogs/assets/a-1/promote", Answer::Json(200, "{}"));
  Outcome o = RunAsset({"promote", "--project-id", "p-1", "--asset-id", "a-1", "--request-body", "{}", "--profile", "p35"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(Targets(o), std::vector<std::string>{"POST /api/rest/catalogs/assets/a-1/promote"});
}

// ---- job results, read through the same asset-files download ----

TEST_F(AssetTransfer, JobRunDownloadResults) {
  // Static, so the store lives on after the test body ends; it has been installed in a platform
  // that is set up for longer than one test.
  static fake::AssetFilesStore store;
  store.Install(Platform());
  // Files are kept by scope and path. The scope is the query the program must send, and the path
  // is built from the run id and the result name.
  store.Put("project_id=p-1", "job_run/r-1/outputs/a", "AAA");
  store.Put("project_id=p-1", "job_run/r-1/outputs/b", "BBB");
  const std::string dir = Home() + "/results";
  fs::remove_all(dir);
  // Keeps the content requests only. The runs here go through Run, so the record may hold other
  // reads, which say nothing about whether a result was fetched.
  auto files_only = [](const Outcome& o) {
    std::vector<std::string> out;
    for (const auto& r : o.api)
      if (r.path.starts_with("/v2/asset_files")) out.push_back(r.target);
    return out;
  };
  auto run = [](const std::string& outputs) {
    return Run({"job", "run", "download-results", "--run-id", "r-1", "--project-id", "p-1", "--outputs", outputs});
  };

  // Neither the directory nor its sub folder exists at this point, so both have to be created by
  // the command.
  Outcome o = run(R"([{"name":"a","path":")" + dir + R"(/a.txt"},{"name":"b","path":")" + dir + R"(/sub/b.txt"}])");
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nDownloading result \"a\" from \"job_run/r-1/outputs/a\"...\nResult \"a\" written to " + dir +
                           "/a.txt\nDownloading result \"b\" from \"job_run/r-1/outputs/b\"...\nResult \"b\" written to " +
                           dir + "/sub/b.txt\nAll results downloaded successfully.\n");
  EXPECT_EQ(Slurp(dir + "/a.txt"), "AAA");
  EXPECT_EQ(Slurp(dir + "/sub/b.txt"), "BBB");
  // A result has no signed URL, so the signature parameter goes out empty, as in the attachment
  // download without a signature.
  EXPECT_EQ(files_only(o), (std::vector<std::string>{"/v2/asset_files/job_run%2Fr-1%2Foutputs%2Fa?project_id=p-1&signature=",
                                                     "/v2/asset_files/job_run%2Fr-1%2Foutputs%2Fb?project_id=p-1&signature="}));

  // The name becomes part of the stored path, so "../b" would point outside the outputs of the
  // run. The valid result "a" stands first and is still not fetched: the whole list is checked
  // before the first request.
  o = run(R"([{"name":"a","path":")" + dir + R"(/c.txt"},{"name":"../b","path":")" + dir + R"(/d.txt"}])");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Invalid result"), std::string::npos) << o.run.err;
  EXPECT_TRUE(files_only(o).empty());
  EXPECT_FALSE(fs::exists(dir + "/c.txt"));

  // A result without a local path is refused before any result is fetched.
  o = run(R"([{"name":"a","path":")" + dir + R"(/e.txt"},{"name":"b"}])");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Error writing downloaded file",
                               "the result \"b\" has no \"path\": give each result a local path, or '-' for standard output"));
  EXPECT_TRUE(files_only(o).empty());
  EXPECT_FALSE(fs::exists(dir + "/e.txt"));

  o = run(R"([{"name":"b","path":"-"}])");
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The content BBB has no newline of its own, so the next message follows on the same line.
  // Progress messages stay on standard output here, unlike the attachment download to a dash,
  // which prints the content alone.
  EXPECT_EQ(o.run.out, "...\nDownloading result \"b\" from \"job_run/r-1/outputs/b\"...\nBBBResult \"b\" written to -\n"
                       "All results downloaded successfully.\n");

  // The name is well formed, so the request is made and the store has nothing under it. The local
  // file must not be created for a failed fetch.
  o = run(R"([{"name":"missing","path":")" + dir + R"(/m.txt"}])");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Error getting asset file:\n"), std::string::npos) << o.run.err;
  EXPECT_FALSE(fs::exists(dir + "/m.txt"));
}

}  // namespace
}  // namespace tessel::e2e
