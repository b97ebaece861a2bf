// The asset-files client on the wire: one table over its operations (path, query, headers,
// body, and whether the client's userfs goes out), the multipart upload, the answers it
// decodes, the checks made before anything is sent, and the pager over the offsets.
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "sdk/assetfilesv2/assetfilesv2.h"

namespace tessel::sdk::assetfilesv2 {
namespace {

using fake::Answer;

// Each test runs on a fresh fixture object, so handlers and recorded requests never carry over
// from one test to the next. A test builds a client aimed at the local platform, makes a call,
// then compares what the platform recorded with what it expects.
class AssetFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on against a platform
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    // One answer fits every operation: an empty JSON object, a JSON text for the signed URL.
    platform_.AddHandler("*", "/v2/asset_files*", [](const fake::RecordedRequest& r) {
      // The header keeps the space encoded and the body has it plain, so AnswersDecoded can tell
      // which of the two a result was taken from.
      if (r.path.ends_with("/signed"))
        return Answer{200, {{"Content-Type", "application/json"}, {"Location", "https://x/a%20b?sig=1"}}, R"("https://x/a b?sig=1")"};
      return Answer::Json(200, "{}");
    });
  }
  // An unset userfs is a third state beside true and false: a client made with nullopt sends no
  // such parameter, while one made with false sends userfs=false.
  std::shared_ptr<AssetFilesV2> Client(std::optional<bool> userfs) {
    AssetFilesV2Options options{"asset_files", platform_.http_url(), core::NewNoAuthAuthenticator()};
    options.Userfs = userfs;
    auto c = NewAssetFilesV2UsingExternalConfig(options);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }
  // Expects exactly one recorded request, so a retry or a second call made by the client fails the
  // test. A function that returns a value cannot use the fatal ASSERT macros; with nothing
  // recorded it hands back an empty record, and the caller's comparisons then fail instead of
  // indexing an empty list.
  fake::RecordedRequest Only() {
    auto r = platform_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? fake::RecordedRequest{} : r[0];
  }
  // Drops the line ends after a body so that the tables can state the bare JSON: {"a":1} followed
  // by a newline compares as {"a":1}. Newlines inside the text stay, and the empty check comes
  // first because back() on an empty string is undefined.
  static std::string Body(std::string b) {
    while (!b.empty() && b.back() == '\n') b.pop_back();
    return b;
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

using Call = std::function<std::optional<Error>(AssetFilesV2&)>;

// The operations return different result types that share a member named error; this copies it out
// so that every row can have the one Call signature. Rows whose result has to be closed do that
// themselves before returning the error.
template <class R>
std::optional<Error> ErrOf(const R& r) {
  return r.error;
}

// One row of the wire table. A null header pointer is itself an expectation, that the header is
// absent, and does not mean that the header goes unchecked.
struct OpCase {
  const char* name;
  // Runs three times for each row, with three different clients, so it must build its options anew
  // on each run and keep no state between runs.
  Call call;
  const char* method;
  // The whole request line target is compared, so an extra parameter fails too. Parameters stand
  // in order of name, whatever the order of the setters.
  const char* target;  // as sent by a client without userfs
  // An empty string means that no body arrived, which differs from {}, a body without members.
  const char* body;
  const char* accept;        // null: no Accept
  const char* content_type;  // null: no Content-Type
  // When false, the parameter must be absent even though the client has a value for it.
  bool userfs;               // a client with userfs sends it
};

// The rows pin the line between unset and empty: a value that was set is sent even when it is
// empty, zero or false, and one never set leaves no trace in the query or the body.
std::vector<OpCase> Cases() {
  return {
      {"headers of a file: the path is one segment", [](AssetFilesV2& c) {
         // The slash inside the path becomes %2F and the space %20, so the name cannot be split
         // into two segments.
         auto o = c.NewGetAssetFileHeadersOptions("dir/a b.csv");
         o->SetProjectID("p1")->SetSignature("");
         return ErrOf(c.GetAssetFileHeaders(o.get()));
       }, "HEAD", "/v2/asset_files/dir%2Fa%20b.csv?project_id=p1&signature=", "", nullptr, nullptr, true},
      {"list: empty limit and offset are sent", [](AssetFilesV2& c) {
         auto o = c.NewGetAssetFileListOptions();
         // The project is set first but comes last in the target, after flat, limit and offset.
         // The false is written out as flat=false.
         o->SetProjectID("p1")->SetLimit("")->SetOffset("")->SetFlat(false);
         return ErrOf(c.GetAssetFileList(o.get()));
       }, "GET", "/v2/asset_files?flat=false&limit=&offset=&project_id=p1", "", "application/json", nullptr, true},
      {"delete one: the root folder", [](AssetFilesV2& c) {
         // Encoded as %2F, the root stays a segment of its own; a bare slash would leave a target
         // that ends like the collection's path.
         auto o = c.NewDeleteAssetFileOptions("/");
         o->SetCatalogID("c1")->SetForceDelete(false);
         return ErrOf(c.DeleteAssetFile(o.get()));
       }, "DELETE", "/v2/asset_files/%2F?catalog_id=c1&force_delete=false", "", nullptr, nullptr, true},
      {"download: the default Accept", [](AssetFilesV2& c) {
         auto o = c.NewGetAssetFileOptions("a.csv");
         o->SetProjectID("p1")->SetByteLimit(10);
         auto r = c.GetAssetFile(o.get());
         // A download hands its content to the caller as something to close. The result can be
         // empty when the call failed, hence the check before Close.
         if (r.result) r.result->Close();
         return r.error;
       }, "GET", "/v2/asset_files/a.csv?byte_limit=10&project_id=p1", "", "*/*", nullptr, true},
      {"download: the caller's Accept replaces it", [](AssetFilesV2& c) {
         auto o = c.NewGetAssetFileOptions("a.csv");
         o->SetAccept("application/json")->SetSizeLimit(5)->SetInflate(true);
         auto r = c.GetAssetFile(o.get());
         if (r.result) r.result->Close();
         return r.error;
       }, "GET", "/v2/asset_files/a.csv?inflate=true&size_limit=5", "", "application/json", nullptr, true},
      {"create folder", [](AssetFilesV2& c) {
         auto o = c.NewCreateFolderOptions();
         o->SetProjectID("p1")->SetInitializeGit(true);
         return ErrOf(c.CreateFolder(o.get()));
       }, "PUT", "/v2/asset_files?initialize_git=true&project_id=p1", "", nullptr, nullptr, true},
      {"async copy without members", [](AssetFilesV2& c) {
         // The temporary options live until the end of the full expression, so the pointer from
         // get() stays valid for the whole call.
         auto r = c.AsyncFileSystemCopy(c.NewAsyncFileSystemCopyOptions().get());
         if (r.result) r.result->Close();
         return r.error;
       }, "POST", "/v2/asset_files/async_copy", "{}", "*/*", "application/json", false},
      {"async inflate", [](AssetFilesV2& c) {
         auto o = c.NewAsyncInflateOptions();
         // Source and target travel in the body, while the project and the archive flag go into
         // the query.
         o->SetSource("a.zip")->SetTarget("dir")->SetProjectID("p1")->SetDeleteArchive(false);
         auto r = c.AsyncInflate(o.get());
         if (r.result) r.result->Close();
         return r.error;
       }, "POST", "/v2/asset_files/async_inflate?delete_archive=false&project_id=p1", R"({"source":"a.zip","target":"dir"})",
       "*/*", "application/json", false},
      {"copy: overwrite and iam_id always as given", [](AssetFilesV2& c) {
         // The false given at construction becomes overwrite=false in the query, and the body is
         // still an object although no member was set.
         auto o = c.NewFileSystemCopyOptions(false);
         o->SetIamID(false);
         auto r = c.FileSystemCopy(o.get());
         if (r.result) r.result->Close();
         return r.error;
       }, "POST", "/v2/asset_files/copy?iam_id=false&overwrite=false", "{}", "*/*", "application/json", false},
      {"inflate", [](AssetFilesV2& c) {
         auto o = c.NewInflateOptions();
         o->SetSource("a.zip")->SetInflateMode("skip");
         return ErrOf(c.Inflate(o.get()));
       }, "POST", "/v2/asset_files/inflate?inflate_mode=skip", R"({"source":"a.zip"})", nullptr, "application/json", false},
      {"move: a source record, root written when false", [](AssetFilesV2& c) {
         auto [source, st] = c.NewFileSystemCopyMoveSource("g1", "dir/a", "project");
         // An explicit false must show up as "root":false; dropping it would make it look the same
         // as a root that was never set.
         source->Root = false;
         auto o = c.NewFileSystemMoveOptions(true);
         o->SetSource(source);
         auto r = c.FileSystemMove(o.get());
         if (r.result) r.result->Close();
         return r.error;
       }, "POST", "/v2/asset_files/move?overwrite=true", R"({"source":{"guid":"g1","path":"dir/a","root":false,"type":"project"}})",
       "*/*", "application/json", false},
      {"deflate without a body still names its type", [](AssetFilesV2& c) {
         auto o = c.NewDeflateOptions("out/a.zip");
         // No body is set here, so nothing is sent as content, yet the Content-Type header is
         // still expected.
         o->SetProjectID("p1");
         return ErrOf(c.Deflate(o.get()));
       }, "POST", "/v2/asset_files/out%2Fa.zip/deflate?project_id=p1", "", nullptr, "application/json", true},
      {"deflate with an empty list archives everything", [](AssetFilesV2& c) {
         auto o = c.NewDeflateOptions("a.zip");
         // The empty list counts as set and is sent as [], unlike the row above, where the body
         // was never given.
         o->SetBody({})->SetIsDirectory(false);
         return ErrOf(c.Deflate(o.get()));
       }, "POST", "/v2/asset_files/a.zip/deflate?is_directory=false", "[]", nullptr, "application/json", true},
      {"sign: expires_in always", [](AssetFilesV2& c) {
         // The zero is passed at construction and must appear as expires_in=0 rather than be taken
         // for a missing value.
         auto o = c.NewSignOptions("dir/a.csv", 0);
         o->SetMethod("get");
         return ErrOf(c.Sign(o.get()));
       }, "POST", "/v2/asset_files/dir%2Fa.csv/signed?expires_in=0&method=get", "", "application/json", nullptr, true},
      {"git remove remote: no body", [](AssetFilesV2& c) {
         return ErrOf(c.GitRemoveRemote(c.NewGitRemoveRemoteOptions("p1").get()));
       }, "POST", "/v2/asset_files/git_transactions/delete_remote?project_id=p1", "", "application/json", nullptr, false},
      {"git export: an empty list of paths", [](AssetFilesV2& c) {
         auto o = c.NewGitExportOptions("p1");
         // An empty list of paths is kept in the body as [], while the task id goes into the
         // query.
         o->SetAssetPaths({})->SetTaskID("t1");
         return ErrOf(c.GitExport(o.get()));
       }, "POST", "/v2/asset_files/git_transactions/export?project_id=p1&task_id=t1", R"({"asset_paths":[]})",
       "application/json", "application/json", false},
      {"git fetch", [](AssetFilesV2& c) {
         auto o = c.NewGitRemoteFetchOptions("p1");
         o->SetRepoBranch("main");
         return ErrOf(c.GitRemoteFetch(o.get()));
       }, "POST", "/v2/asset_files/git_transactions/fetch?project_id=p1", R"({"repo_branch":"main"})", "application/json",
       "application/json", false},
      {"git import: the token travels in the body", [](AssetFilesV2& c) {
         auto [token, st] = c.NewAccessToken("github", "tok");
         auto o = c.NewGitImportOptions("p1");
         o->SetAccessToken(token)->SetRepoURL("https://git/r");
         return ErrOf(c.GitImport(o.get()));
       }, "POST", "/v2/asset_files/git_transactions/import?project_id=p1",
       R"({"access_token":{"git_host":"github","token_value":"tok"},"repo_url":"https://git/r"})", "application/json",
       "application/json", false},
      {"git pull with only the project: an empty object", [](AssetFilesV2& c) {
         // An empty project id passes the checks and is sent as project_id= with no value, whereas
         // an empty path is refused, as NothingSentWhenTheOptionsCannotWork shows.
         return ErrOf(c.GitPull(c.NewGitPullOptions("").get()));
       }, "POST", "/v2/asset_files/git_transactions/pull?project_id=", "{}", "application/json", "application/json", false},
      {"git add remote", [](AssetFilesV2& c) {
         auto o = c.NewGitAddRemoteOptions("p1");
         o->SetRepoURL("u");
         return ErrOf(c.GitAddRemote(o.get()));
       }, "POST", "/v2/asset_files/git_transactions/remote?project_id=p1", R"({"repo_url":"u"})", "application/json",
       "application/json", false},
      {"git settings read", [](AssetFilesV2& c) {
         return ErrOf(c.GetGitSettings(c.NewGetGitSettingsOptions("p1").get()));
       }, "GET", "/v2/asset_files/git_transactions/settings?project_id=p1", "", "application/json", nullptr, false},
      {"git settings written: an empty http record", [](AssetFilesV2& c) {
         auto o = c.NewPutGitSettingsOptions("p1");
         // A record with no members set is written as {} and not left out, because the pointer to
         // it is set.
         o->SetHttp(std::make_shared<GitSettingsHttp>());
         return ErrOf(c.PutGitSettings(o.get()));
       }, "PUT", "/v2/asset_files/git_transactions/settings?project_id=p1", R"({"http":{}})", "application/json",
       "application/json", false},
      {"git status", [](AssetFilesV2& c) {
         return ErrOf(c.GitLocalStatus(c.NewGitLocalStatusOptions("p1").get()));
       }, "POST", "/v2/asset_files/git_transactions/status?project_id=p1", "{}", "application/json", "application/json", false},
  };
}

// Takes each row through a client without userfs for the full comparison, then through one client
// with true and one with false, where the userfs parameter is what gets checked.
TEST_F(AssetFiles, EachOperationOnTheWire) {
  auto plain = Client(std::nullopt);
  auto git = Client(true);
  auto off = Client(false);
  for (const OpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of earlier rows; without it Only() would count them as well and hand
    // back the oldest.
    platform_.Clear();
    auto err = c.call(*plain);
    ASSERT_FALSE(err) << err->message();
    auto r = Only();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(Body(r.body), c.body);
    // The null pointer is turned into nullopt before the comparison, because building a
    // std::string from a null pointer is undefined.
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    // The fixture sets no instance id, and the header is expected all the same, present with an
    // empty value.
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>(""));
    EXPECT_EQ(r.QueryParam("userfs"), std::nullopt);
    // For a row that takes userfs the first client must send true and the second false; for the
    // others both must send nothing.
    for (auto [client, value] : {std::pair{git, "true"}, std::pair{off, "false"}}) {
      platform_.Clear();
      ASSERT_FALSE(c.call(*client));
      auto u = Only();
      EXPECT_EQ(u.QueryParam("userfs"), c.userfs ? std::optional<std::string>(value) : std::nullopt) << value;
    }
  }
}

// The local platform does not read a chunked DELETE body, so only the request line and the
// headers of the delete-many are checked (each run on a connection of its own).
TEST_F(AssetFiles, DeleteManyCarriesTheCallersType) {
  auto c = Client(true);
  auto o = c->NewDeleteAssetFilesOptions();
  // The content type given here has to come back in the request header, and the space and force
  // flag in the query, where the client's own userfs joins them.
  o->SetBody(core::MakeStringReader(R"(["a","b"])"))->SetContentType("application/json")->SetSpaceID("s1")->SetForceDelete(true);
  ASSERT_FALSE(c->DeleteAssetFiles(o.get()).error);
  auto r = Only();
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.target, "/v2/asset_files?force_delete=true&space_id=s1&userfs=true");
  EXPECT_EQ(r.header("Accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
}

// The file travels as the single part of a multipart form. Its own content type belongs to the
// part, while the request's header names the form and its boundary.
TEST_F(AssetFiles, UploadIsOneChunkedFilePart) {
  auto c = Client(true);
  auto o = c->NewPutAssetFileOptions("dir/report.csv");
  // No file name is set, so the part is expected to carry the placeholder name "filename" and
  // nothing derived from the path.
  o->SetFile(core::MakeStringReader("a,b\n1,2\n"))->SetFileContentType("text/csv")->SetOverride(false)->SetProjectID("p1");
  auto [response, err] = c->PutAssetFile(o.get());
  ASSERT_FALSE(err) << err->message();
  auto r = Only();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/v2/asset_files/dir%2Freport.csv?override=false&project_id=p1&userfs=true");
  EXPECT_EQ(r.header("Accept"), std::nullopt);
  // The boundary's value is not fixed by the test, so just the text before it is compared;
  // value_or turns a missing header into a plain failure.
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
  // Fatal, because parts[0] is read below; the decoder's error is printed to explain a missing
  // part.
  ASSERT_EQ(r.parts.size(), 1u) << r.decode_error;
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "filename");
  EXPECT_EQ(r.parts[0].content_type, "text/csv");
  // Compared without Body(), since the final newline belongs to the file and must arrive
  // unchanged.
  EXPECT_EQ(r.parts[0].data, "a,b\n1,2\n");
}

// Each case must fail with the exact message and leave the platform without a request. An unset
// path fails the 'required' rule and an empty one the 'ne' rule, so the two give different texts.
TEST_F(AssetFiles, NothingSentWhenTheOptionsCannotWork) {
  auto c = Client(std::nullopt);
  struct Case {
    const char* name;
    Call call;
    std::string error;
  } cases[] = {
      {"absent record", [](AssetFilesV2& c) { return c.GetAssetFile(nullptr).error; }, "getAssetFileOptions cannot be nil"},
      {"absent path", [](AssetFilesV2& c) {
         // Built directly and not through the client's New method, which asks for a path; this is
         // how the path stays unset.
         GetAssetFileOptions o;
         return c.GetAssetFile(&o).error;
       }, "getAssetFileOptions failed validation:\nKey: 'GetAssetFileOptions.Path' Error:Field validation for 'Path' failed on the 'required' tag"},
      {"empty path", [](AssetFilesV2& c) { return c.Sign(c.NewSignOptions("", 5).get()).error; },
       "signOptions failed validation:\nKey: 'SignOptions.Path' Error:Field validation for 'Path' failed on the 'ne' tag"},
      {"upload without a file", [](AssetFilesV2& c) { return c.PutAssetFile(c.NewPutAssetFileOptions("a").get()).error; },
       "file must be supplied"},
      {"delete many without a body", [](AssetFilesV2& c) { return c.DeleteAssetFiles(c.NewDeleteAssetFilesOptions().get()).error; },
       "No body content provided"},
      {"a token without its value", [](AssetFilesV2& c) {
         auto o = c.NewGitExportOptions("p1");
         auto token = std::make_shared<AccessToken>();
         // Only the token's value is left out, so the message names a single field, by its full
         // path through the nested record.
         token->GitHost = "github";
         o->SetAccessToken(token);
         return c.GitExport(o.get()).error;
       }, "gitExportOptions failed validation:\nKey: 'GitExportOptions.AccessToken.TokenValue' Error:Field validation for 'TokenValue' failed on the 'required' tag"},
      {"a copy source without its type", [](AssetFilesV2& c) {
         auto o = c.NewFileSystemCopyOptions(true);
         auto source = std::make_shared<FileSystemCopyMoveSource>();
         source->Guid = "g";
         source->Path = "p";
         o->SetSource(source);
         return c.FileSystemCopy(o.get()).error;
       }, "fileSystemCopyOptions failed validation:\nKey: 'FileSystemCopyOptions.Source.Type' Error:Field validation for 'Type' failed on the 'required' tag"},
  };
  for (const auto& k : cases) {
    // Cleared for each case so that a request found below belongs to the case named in the
    // failure.
    platform_.Clear();
    auto err = k.call(*c);
    // Fatal, because the message is read through err on the next line.
    ASSERT_TRUE(err) << k.name;
    EXPECT_EQ(err->message(), k.error) << k.name;
    EXPECT_TRUE(platform_.Requests().empty()) << k.name;
  }
}

TEST_F(AssetFiles, AnswersDecoded) {
  auto c = Client(std::nullopt);
  // The path "a b" gives a target ending in /signed, which the fixture's handler answers with a
  // JSON string.
  auto [text, response, err] = c->Sign(c->NewSignOptions("a b", 60).get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(text);
  // The text is the decoded JSON string, without its quotes and with a plain space; the Location
  // header below keeps its %20.
  EXPECT_EQ(*text, "https://x/a b?sig=1");
  EXPECT_EQ(response->Headers.Get("Location"), "https://x/a%20b?sig=1");

  // This answer must win over the fixture's wildcard handler, whose {} has no results to decode.
  platform_.AddRoute("DELETE", "/v2/asset_files",
                     {Answer::Json(200, R"({"results":[[{"path":"a","deleted":true}],[{"path":"b","deleted":false,"error":{"code":404}}]]})")});
  auto d = c->NewDeleteAssetFilesOptions();
  d->SetBody(core::MakeStringReader("[]"));
  auto [outcome, r2, e2] = c->DeleteAssetFiles(d.get());
  ASSERT_FALSE(e2) << e2->message();
  ASSERT_TRUE(outcome && outcome->Results);
  ASSERT_EQ(outcome->Results->size(), 2u);
  // The results are a list of lists: two outer entries with one record each, so "b" is at [1][0]
  // and not at [0][1].
  EXPECT_EQ((*outcome->Results)[1][0].Path, "b");
  EXPECT_EQ((*outcome->Results)[1][0].Error->Code, 404);

  platform_.AddRoute("GET", "/v2/asset_files/git_transactions/settings", {Answer::Json(200, R"({"http":{"sslverify":true}})")});
  auto [settings, r3, e3] = c->GetGitSettings(c->NewGetGitSettingsOptions("p1").get());
  // The status is 200, but the answer does not decode, so the call reports an error and gives no
  // partly filled settings.
  EXPECT_TRUE(e3);
  EXPECT_FALSE(settings);
}

// Pages of two entries at offsets none, 2 and 4, each link naming the next offset.
std::string Page(const std::string& offset, const std::string& next) {
  // With no next offset the link is left out altogether, which is how a page marks itself as the
  // last.
  std::string links = next.empty() ? "" : R"("next":{"href":"/v2/asset_files?limit=2&offset=)" + next + R"("},)";
  // Page("2", "4") links to offset=4 and lists f2a and f2b; Page("", "2") lists fa and fb, so a
  // path tells which page it came from.
  return "{" + links + R"("resources":[{"path":"f)" + offset + R"(a"},{"path":"f)" + offset + R"(b"}]})";
}

TEST_F(AssetFiles, PagerWalksTheOffsets) {
  auto c = Client(std::nullopt);
  platform_.AddHandler("GET", "/v2/asset_files", [](const fake::RecordedRequest& r) {
    std::string offset = r.QueryParam("offset").value_or("");
    // The chain is: no offset answers with a link to 2, 2 with a link to 4, and 4 with no link,
    // which ends the walk.
    return Answer::Json(200, Page(offset, offset.empty() ? "2" : offset == "2" ? "4" : ""));
  });
  GetAssetFileListOptions options;
  options.SetProjectID("p1")->SetLimit("2");
  auto pager = c->NewGetAssetFileListPager(&options);
  ASSERT_TRUE(pager) << pager.error().message();
  auto all = (*pager)->GetAll();
  ASSERT_TRUE(all) << all.error().message();
  // Three pages of two entries each; the last entry, f4b, shows that the order of the pages is
  // kept.
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ((*all)[5].Path, "f4b");
  std::vector<std::optional<std::string>> offsets;
  for (const auto& r : platform_.Requests()) {
    offsets.push_back(r.QueryParam("offset"));
    EXPECT_EQ(r.QueryParam("limit"), std::optional<std::string>("2"));
  }
  // The first request has no offset parameter at all, not an empty one; the later two take theirs
  // from the link in the page before.
  EXPECT_EQ(offsets, (std::vector<std::optional<std::string>>{std::nullopt, "2", "4"}));
  EXPECT_FALSE((*pager)->HasNext());
  // Asking again after the last page is an error, not an empty page.
  EXPECT_EQ((*pager)->GetNext().error().message(), "no more results available");

  options.SetOffset("0");
  // The pager supplies the offsets itself, so a starting offset from the caller is refused when
  // the pager is made. An empty one, tried next, is accepted as if unset.
  EXPECT_EQ(c->NewGetAssetFileListPager(&options).error().message(), "the 'options.Offset' field should not be set");
  options.SetOffset("");
  EXPECT_TRUE(c->NewGetAssetFileListPager(&options));
}

TEST_F(AssetFiles, PagerStopsAtARepeatedOffset) {
  auto c = Client(std::nullopt);
  platform_.AddHandler("GET", "/v2/asset_files", [](const fake::RecordedRequest& r) {
    // Every page links to offset 2, so the page at offset 2 names itself as its successor; a pager
    // that simply followed links would never end.
    return Answer::Json(200, Page(r.QueryParam("offset").value_or(""), "2"));
  });
  GetAssetFileListOptions options;
  auto pager = c->NewGetAssetFileListPager(&options);
  ASSERT_TRUE(pager);
  std::vector<AssetFileMetadata> partial;
  auto all = (*pager)->GetAll(&partial);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "the service repeated the page token \"2\"");
  // Both requests were answered with two entries, but just the first page's are kept: the page
  // that repeats the offset is reported as an error before its entries are added.
  EXPECT_EQ(partial.size(), 2u);
  EXPECT_EQ(platform_.Requests().size(), 2u);
}

}  // namespace
}  // namespace tessel::sdk::assetfilesv2
