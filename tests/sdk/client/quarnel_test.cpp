// The object-storage file back-end through the facade on the public cloud (the
// domain setting 127.0.0.1): against the S3 peer (s3rver behind a proxy that verifies every
// signature and token), and against recording routes of the local platform for the answers the
// peer does not give (truncated pages without a token, repeated tokens, a 404 that turns into
// the object, a 403).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/authenticators.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "core/request_builder.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "objstore/peer/peer.h"
#include "objstore/service/s3/s3.h"
#include "sdk/client/client.h"
#include "sdk/client/files/quarnel_files.h"
#include "sdk/config/settings.h"
#include "sdk/runtime/settings.h"

namespace tessel::sdk::client {
namespace {

namespace s3 = objstore::service::s3;
using fake::Answer;
using ::testing::HasSubstr;

// One peer serves the whole test program. Buckets outlive a test, so each test here that creates
// one uses a bucket name of its own.
const objstore::peer::Environment& kPeer = objstore::peer::Peer();
// The storage records and connections below carry this pair, and PeerFiles registers the same pair
// with the peer, which checks signatures against it. The two sides have to agree or requests are
// turned away.
constexpr const char* kKey = "TESSELFACADEKEY1";
constexpr const char* kSecret = "facade/secret/0123456789abcdefghij";
// Appears twice on purpose: as the resource_crn of a bearer record and beside the token registered
// with the peer.
constexpr const char* kInstance = "crn:v1:bluemix:public:quarnel:global:a/acc:facade-inst::";

auto Bg() { return core::Context::Background(); }

// Folds opening, reading and failing into one string, so a test can compare content and errors
// alike. "error: " means the download did not open, "read error: " that the stream broke while it
// was read. The reader is closed in both cases once it had opened.
std::string ReadStream(Result<std::shared_ptr<core::Reader>> r) {
  if (!r) return "error: " + r.error().message();
  auto text = core::ReadAll(**r);
  (*r)->Close();
  return text ? *text : "read error: " + text.error().message();
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A failed listing becomes a single element beginning with "error: ", which lets one comparison
// cover success and failure. An entry without a path shows as "-", so it still counts.
std::vector<std::string> Paths(const Result<std::vector<files::FileMetadata>>& list) {
  std::vector<std::string> out;
  if (!list) return {"error: " + list.error().message()};
  for (const auto& f : *list) out.push_back(f.Path.value_or("-"));
  return out;
}

// The storage record of a project or space naming the peer.
std::string StorageRecord(const std::string& bucket, bool bearer) {
  // This field alone decides the mode: with a resource_crn the back-end signs on with a token,
  // without it by access key and secret. Both kinds of credentials are in the record either way.
  // The fragment brings its own comma, so leaving it out keeps the JSON valid.
  const std::string crn = bearer ? fmt::format(R"("resource_crn":"{}",)", kInstance) : "";
  // Doubled braces are fmt's way to write one literal brace; the single pairs are the slots for
  // the arguments.
  return fmt::format(
      R"({{"type":"bmcos_object_storage","properties":{{"bucket_name":"{}","endpoint_url":"{}",{})"
      R"("credentials":{{"admin":{{"api_key":"an-api-key","access_key_id":"{}","secret_access_key":"{}","service_id":"s"}},)"
      R"("editor":{{"api_key":"editor-key","service_id":"s"}}}}}}}})",
      bucket, kPeer.endpoint(), crn, kKey, kSecret);
}

// The facade is pointed at the local platform for project data and tokens, while the objects come
// from the peer or from routes that a derived fixture adds.
class OnThePublicCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    config::ConfigSettings s;
    s.public_cloud_domain = "127.0.0.1";
    // Token exchanges go to the platform, where they are recorded and can be counted. The
    // test-environment URL is set to the same place, so it does not matter which of the two is
    // used.
    s.iam_token_url = platform_.http_url() + "/identity/token";
    s.iam_test_token_url = s.iam_token_url;
    config::SetConfigSettings(s);
    // The token text has to be the one PeerFiles registers with the peer.
    platform_.AddRoute("POST", "/identity/token",
                       {Answer::Json(200, R"({"access_token":"facade-token-1","refresh_token":"r","token_type":"Bearer",)"
                                          R"("expires_in":3600,"expiration":4102444800})")});
  }
  // FakeTime leaves callbacks in the files settings that point to an object local to the test.
  // Resetting them here keeps a later test from calling into a destroyed clock.
  void TearDown() override {
    config::ResetConfigSettings();
    files::GetFilesSettings() = {};
  }

  std::shared_ptr<Client> Facade() {
    auto config = NewConfigWithLimits(Bg(), platform_.http_url(), "", "", false, 20, 5, std::chrono::seconds(30));
    EXPECT_TRUE(config) << config.error().message();
    auto made = NewClient(core::NewNoAuthAuthenticator(), *config);
    EXPECT_TRUE(made);
    return *made;
  }

  // The scope's back-end; the bucket made first through its own S3 client.
  std::shared_ptr<files::Files> FilesOf(const std::shared_ptr<Client>& facade, const OrielScope& scope,
                                        const std::string& bucket, bool create = true) {
    auto files = facade->WithScope(scope)->FilesClient(Bg());
    EXPECT_TRUE(files) << files.error().message();
    // A null return tells the caller to stop; the tests assert on it before using the back-end.
    if (!files) return nullptr;
    // The local variable does not hide the namespace of the same name: before "::" the language
    // looks up only namespaces and types. The cast is needed because client() belongs to the
    // concrete class.
    auto* q = dynamic_cast<files::QuarnelFiles*>(files->get());
    EXPECT_NE(q, nullptr);
    // Creating the bucket through the back-end's own client puts its credentials and endpoint to
    // use before the first upload.
    if (create && q != nullptr) {
      auto in = std::make_shared<s3::CreateBucketInput>();
      in->Bucket = bucket;
      auto [out, err] = q->client()->CreateBucket(in);
      EXPECT_EQ(err, nullptr) << (err ? err->ErrorText() : "");
    }
    return *files;
  }

  fake::TempHome home_;
  fake::Platform platform_;
};

// The key pair and the token are registered for every test, so a test picks HMAC or bearer mode
// merely by the storage record it serves.
class PeerFiles : public OnThePublicCloud {
 protected:
  void SetUp() override {
    TESSEL_REQUIRE_PEER();
    // Has to be called by name, since this override replaces the base SetUp and the settings and
    // token route would otherwise not be there.
    OnThePublicCloud::SetUp();
    ASSERT_TRUE(kPeer.AddKey(kKey, kSecret));
    ASSERT_TRUE(kPeer.AddToken("facade-token-1", kInstance));
  }
};

// Walks one bucket through uploads, downloads, listings and refused options. The stages build on
// each other: later listings count on exactly the objects that earlier stages stored.
TEST_F(PeerFiles, UploadListAndDownloadInHMACMode) {
  platform_.AddRoute("GET", "/v2/projects/P", {Answer::Json(200, R"({"metadata":{"guid":"P"},"entity":{"name":"n","storage":)" +
                                                                     StorageRecord("facade-hmac", false) + "}}")});
  auto facade = Facade();
  auto files = FilesOf(facade, OrielScope{.ProjectID = "P"}, "facade-hmac");
  ASSERT_TRUE(files);
  // Asserted first, so the rest is known to run on signatures by key and secret, not on a token.
  ASSERT_FALSE(dynamic_cast<files::QuarnelFiles*>(files.get())->credentials().IsIAM());
  std::string big;
  // A thousand bytes cycling through the alphabet: any cut at the front is recognisable, and a
  // limit of 2 must give "ab".
  for (int i = 0; i < 1000; ++i) big += static_cast<char>('a' + i % 26);
  // The first four keys have characters that must be encoded in a URL and signed in the same form;
  // "%25" in a name is three literal characters, not an encoded percent sign. The order of the
  // last three matters: "data/x" is listed right after its own upload and must come back alone,
  // which would fail if "data/x/y" were already stored.
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"with space.txt", "blank"}, {"plus+sign.txt", "plus"}, {"percent%25sign%.txt", "percent"},
      {"dir/ünïcödé ключ 鍵.txt", "non-ASCII"}, {"data/x", big}, {"data/x2", "sibling"}, {"data/x/y", "below"}};
  for (const auto& [key, content] : objects) {
    SCOPED_TRACE(key);
    auto st = files->UploadFile(Bg(), std::make_shared<core::StringReader>(content), key, "text/plain");
    ASSERT_TRUE(st) << st.error().message();
    // A byte limit of 0 means the whole object.
    EXPECT_EQ(ReadStream(files->DownloadFile(Bg(), key, 0)), content);
    EXPECT_EQ(Paths(files->ListFiles(Bg(), key, "", "")), std::vector<std::string>{key});
  }
  // The key itself and what lies below it: not the sibling "data/x2". (s3rver keeps its objects
  // as files, and lists "data/x/y" before "data/x": the order is the service's.)
  EXPECT_EQ(Sorted(Paths(files->ListFiles(Bg(), "data/x", "", ""))), (std::vector<std::string>{"data/x", "data/x/y"}));
  // With a slash at the end the path is a folder, and the sibling "data/x2" belongs to it as well.
  EXPECT_EQ(Sorted(Paths(files->ListFiles(Bg(), "data/", "", ""))),
            (std::vector<std::string>{"data/x", "data/x/y", "data/x2"}));
  for (const char* k : {"w/a", "w/b", "w/c"})
    ASSERT_TRUE(files->UploadFile(Bg(), std::make_shared<core::StringReader>(k), k, ""));
  // The strings after the path are the limit and then the offset: skip "w/a", take one, which is
  // "w/b". The next line skips one and takes two, and shows that "w" without a slash reaches the
  // same folder.
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "w/", "1", "1")), (std::vector<std::string>{"w/b"}));
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "w", "2", "1")), (std::vector<std::string>{"w/b", "w/c"}));
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "data/", "ten", "")),
            (std::vector<std::string>{"error: invalid limit \"ten\": not a whole number of zero or more"}));
  // A folder with nothing in it is an empty list, not an error.
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "nowhere/", "", "")), std::vector<std::string>{});
  auto listed = files->ListFiles(Bg(), "data/x", "", "");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // Picks the entry by its path, because the order of the two is up to the service.
  const auto& f = listed->at(listed->at(0).Path == "data/x" ? 0 : 1);
  EXPECT_EQ(f.Size, std::optional<int64_t>(1000));
  EXPECT_EQ(f.Type, std::optional<std::string>("file"));
  EXPECT_TRUE(f.Etag.has_value());
  // The time is given to whole seconds in UTC; the eight characters after the T are hours, minutes
  // and seconds with their colons.
  EXPECT_THAT(f.LastModified.value_or(""), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
  // An S3 listing does not tell the content type, so the field stays unset even though the upload
  // named one.
  EXPECT_FALSE(f.MimeType.has_value());
  // A byte limit of 100 gives 100 bytes.
  EXPECT_EQ(ReadStream(files->DownloadFile(Bg(), "data/x", 100)), big.substr(0, 100));
  files::DownloadFileOptions o;
  // With no back-off budget the download makes a single attempt, so the lookup of "data/none"
  // further down does not sit through retries either.
  o.WithByteLimit(2).WithMaxBackoff(std::chrono::milliseconds(0));
  EXPECT_EQ(ReadStream(files->DownloadFileWithOptions(Bg(), "data/x", &o)), "ab");
  // A missing object: the service's 404, at once without a budget.
  EXPECT_THAT(ReadStream(files->DownloadFile(Bg(), "data/none", 0)), HasSubstr("NoSuchKey"));
  // The asset-files parameters are refused before any request.
  files::DownloadFileOptions asset;
  asset.Accept = "text/csv";
  EXPECT_EQ(ReadStream(files->DownloadFileWithOptions(Bg(), "data/x", &asset)),
            "error: the object-storage back-end does not take the option --accept, an option of the asset-files service");
  files::UploadFileOptions up;
  // False is refused as true would be: what counts is that the option was given, not its value.
  up.Override = false;
  EXPECT_EQ(files->UploadFileWithOptions(Bg(), std::make_shared<core::StringReader>("x"), "k", "", up).error().message(),
            "the object-storage back-end does not take the option --override, an option of the asset-files service");
  // The peer's own account of what it refused. It would show a wrong signature on one of the odd
  // keys even if a later attempt had covered it up.
  EXPECT_THAT(kPeer.Get("rejected"), ::testing::Not(HasSubstr("SignatureDoesNotMatch")));
  // A second facade scope with the same storage shares the cached back-end.
  auto again = facade->WithScope(OrielScope{.ProjectID = "P"})->FilesClient(Bg());
  ASSERT_TRUE(again);
  // The same pointer, not just an equal back-end.
  EXPECT_EQ(again->get(), files.get());
}

// The token is fetched with the api_key and then reused: one bucket creation, three uploads, three
// downloads and a listing must cost a single exchange.
TEST_F(PeerFiles, BearerModeExchangesTheKeyOnce) {
  platform_.AddRoute("GET", "/v2/spaces/S", {Answer::Json(200, R"({"metadata":{"id":"S"},"entity":{"name":"n","storage":)" +
                                                                   StorageRecord("facade-bearer", true) + "}}")});
  auto facade = Facade();
  auto files = FilesOf(facade, OrielScope{.SpaceID = "S"}, "facade-bearer");
  ASSERT_TRUE(files);
  ASSERT_TRUE(dynamic_cast<files::QuarnelFiles*>(files.get())->credentials().IsIAM());
  for (int i = 0; i < 3; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(files->UploadFile(Bg(), std::make_shared<core::StringReader>("through a token"), key, "text/plain"));
    EXPECT_EQ(ReadStream(files->DownloadFile(Bg(), key, 0)), "through a token");
  }
  // An empty path lists the whole bucket, which holds just the three keys of the loop.
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "", "", "")), (std::vector<std::string>{"k0", "k1", "k2"}));
  auto exchanges = platform_.Requests("POST", "/identity/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // The record has an admin and an editor key; the one exchanged is the admin's.
  EXPECT_THAT(exchanges[0].body, HasSubstr("apikey=an-api-key"));
  // Shows from the peer's side that requests arrived with a bearer token.
  EXPECT_THAT(kPeer.Get("stats"), HasSubstr("\"bearer\":"));
}

// The bucket can come from the connection or from the first segment of the path, and "~" stands
// for the connection's own. The call removes that segment from the caller's path, so later file
// calls must use File.Path as it is afterwards.
TEST_F(PeerFiles, ConnectionsSettleTheirBucket) {
  auto connection = [&](const std::string& id, const std::string& bucket) {
    // An empty name leaves the property out altogether, so the connection has no bucket rather
    // than one with an empty name.
    const std::string b = bucket.empty() ? "" : fmt::format(R"("bucket":"{}",)", bucket);
    return Answer::Json(200, fmt::format(R"({{"entity":{{"datasource_type":"dt-cos","properties":{{{})"
                                         R"("url":"{}","access_key":"{}","secret_key":"{}"}}}}}})",
                                         b, kPeer.endpoint(), kKey, kSecret));
  };
  platform_.AddRoute("GET", "/v2/connections/with-bucket", {connection("with-bucket", "facade-conn")});
  platform_.AddRoute("GET", "/v2/connections/no-bucket", {connection("no-bucket", "")});
  // The connection holds only the id of its datasource type; the name is behind this second
  // lookup.
  platform_.AddRoute("GET", "/v2/datasource_types/dt-cos", {Answer::Json(200, R"({"entity":{"name":"cindralquarnel"}})")});
  auto facade = Facade()->WithScope(OrielScope{.ProjectID = "P"});
  auto path = [](std::string id, std::string file) {
    OrielPath p;
    p.Scope.Type = "projects";
    p.Scope.ID = "P";
    p.Query.AssetType = "connection";
    p.Resource.ID = std::move(id);
    p.File.Path = std::move(file);
    return p;
  };
  // "~": the connection's bucket.
  OrielPath tilde = path("with-bucket", "~/dir/a.txt");
  // Turns "~/dir/a.txt" into "dir/a.txt" in the path it was given, as the check below confirms.
  auto files = facade->ConnectionFilesClient(Bg(), tilde);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(tilde.File.Path, "dir/a.txt");
  auto* q = dynamic_cast<files::QuarnelFiles*>(files->get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->credentials().BucketName, "facade-conn");
  // Comes after the client is made, since its S3 client does the creating, and before the upload,
  // which needs the bucket.
  auto in = std::make_shared<s3::CreateBucketInput>();
  in->Bucket = "facade-conn";
  ASSERT_EQ(q->client()->CreateBucket(in).second, nullptr);
  ASSERT_TRUE((*files)->UploadFile(Bg(), std::make_shared<core::StringReader>("in the bucket"), tilde.File.Path, ""));
  // The bucket named in the path, when the connection has none; one segment leaves no file path.
  OrielPath named = path("no-bucket", "facade-conn");
  auto by_path = facade->ConnectionFilesClient(Bg(), named);
  ASSERT_TRUE(by_path) << by_path.error().message();
  EXPECT_EQ(named.File.Path, "");
  // The empty file path lists the whole bucket, and the object uploaded through the other
  // connection is there: both names led to the same bucket.
  EXPECT_EQ(Paths((*by_path)->ListFiles(Bg(), named.File.Path, "", "")), std::vector<std::string>{"dir/a.txt"});
  EXPECT_EQ(by_path->get(), files->get());  // the same credentials and bucket: the cached back-end
  // Naming the connection's own bucket is no conflict; the segment is dropped and "dir/a.txt" is
  // left to download.
  OrielPath same = path("with-bucket", "facade-conn/dir/a.txt");
  auto matching = facade->ConnectionFilesClient(Bg(), same);
  ASSERT_TRUE(matching);
  EXPECT_EQ(ReadStream((*matching)->DownloadFile(Bg(), same.File.Path, 0)), "in the bucket");

  // The first segment is always read as a bucket, so a plain folder name such as "other" clashes
  // with the connection's bucket instead of being taken as part of the key.
  OrielPath conflict = path("with-bucket", "other/dir/a.txt");
  EXPECT_EQ(facade->ConnectionFilesClient(Bg(), conflict).error().message(),
            "Bucket name conflict. Value from connection properties: \"facade-conn\". Value from --path option: \"other\"");
  // Neither an empty path nor "~" can supply a bucket when the connection has none, and both get
  // the same message.
  for (const std::string file : {"", "~/x"}) {
    OrielPath none = path("no-bucket", file);
    EXPECT_EQ(facade->ConnectionFilesClient(Bg(), none).error().message(),
              "Bucket name must be specified in 'path' option or in the connection properties.");
  }
}

// ---- recording routes ----

constexpr const char* kListHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
    "<Name>rec</Name>";

// The truncated flag and the token are independent, so a page can claim more while naming no
// token. An empty token leaves the element out. Size, time and ETag are the same for every key, as
// only the paths matter here.
std::string ListPage(std::vector<std::string> keys, bool truncated, const std::string& token) {
  std::string xml = kListHead;
  xml += fmt::format("<IsTruncated>{}</IsTruncated>", truncated ? "true" : "false");
  if (!token.empty()) xml += "<NextContinuationToken>" + token + "</NextContinuationToken>";
  for (const auto& k : keys)
    xml += "<Contents><Key>" + k + "</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified><ETag>\"e\"</ETag>"
           "<Size>3</Size></Contents>";
  return xml + "</ListBucketResult>";
}

Answer Xml(int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/xml"}};
  a.body = std::move(body);
  return a;
}

// The error document S3 uses; the back-end's status comes from the HTTP answer and the code from
// the body.
Answer S3Failure(int status, const char* code) {
  return Xml(status, fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>{}</Code>)"
                                 "<Message>as the test says</Message><RequestId>r-1</RequestId></Error>",
                                 code));
}

// Here the platform plays the object store. The bucket "rec" is the first part of the URL path, so
// listings arrive at "/rec" and objects at "/rec/" and their key. Back-ends come straight from the
// cache, without a facade or project record.
class RecordingRoutes : public OnThePublicCloud {
 protected:
  // The credentials are the same at every call, so two calls on a fresh cache entry give the same
  // back-end, which the cache test relies on.
  std::shared_ptr<files::QuarnelFiles> Files() {
    files::Credentials c;
    c.EndpointUrl = platform_.http_url();
    c.BucketName = "rec";
    c.AccessKey = "A";
    c.SecretKey = "S";
    // The HTTP client is passed as a function that makes one, so the cache can leave it uncalled
    // when it already holds a matching back-end.
    auto made = cache_->NewClient(Bg(), c, [] {
      return std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(), std::chrono::seconds(30));
    });
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : nullptr;
  }
  // Entries live for 300 seconds; the cache test steps the clock by 301 and must change along with
  // this value.
  std::shared_ptr<files::QuarnelClientCache> cache_ = files::NewQuarnelClientCache(std::chrono::seconds(300), {});
};

// Four stages on one back-end, each with its own answers and a cleared request record: truncated
// without a token, two pages, an empty page in the middle and a repeated token.
TEST_F(RecordingRoutes, PagesFollowTheTokenAndFailOnARepeatedOne) {
  auto files = Files();
  ASSERT_TRUE(files);
  // Truncated, but no token to ask for the next page with: the listing ends there, and says so.
  platform_.AddRoute("GET", "/rec", {Xml(200, ListPage({"d/a", "d/b"}, true, ""))});
  ::testing::internal::CaptureStderr();
  // The warning goes to standard error while the listing still succeeds with what it has, so both
  // the result and the text are checked.
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "d/", "", "")), (std::vector<std::string>{"d/a", "d/b"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: the listing of \"d/\" may be incomplete: the service marked a page truncated but gave no "
            "continuation token\n");
  EXPECT_EQ(platform_.Requests("GET", "/rec").size(), 1u);
  // Two pages, the window taken across them; nothing said.
  platform_.Clear();
  platform_.AddRoute("GET", "/rec", {Xml(200, ListPage({"d/a", "d/b"}, true, "t1")), Xml(200, ListPage({"d/c"}, false, ""))});
  ::testing::internal::CaptureStderr();
  // Offset 1 drops "d/a", limit 2 takes "d/b" from the first page and "d/c" from the second: the
  // window counts files over the whole listing, not per page.
  EXPECT_EQ(Paths(files->ListFiles(Bg(), "d/", "2", "1")), (std::vector<std::string>{"d/b", "d/c"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto pages = platform_.Requests("GET", "/rec");
  ASSERT_EQ(pages.size(), 2u);
  // The first request has no token at all, rather than an empty one.
  EXPECT_EQ(pages[0].QueryParam("continuation-token"), std::nullopt);
  EXPECT_EQ(pages[1].QueryParam("continuation-token"), std::optional<std::string>("t1"));
  EXPECT_EQ(pages[0].QueryParam("prefix"), std::optional<std::string>("d/"));
  // A truncated page without keys that names a token goes on.
  platform_.Clear();
  platform_.AddRoute("GET", "/rec",
                     {Xml(200, ListPage({"d/a"}, true, "t1")), Xml(200, ListPage({}, true, "t2")),
                      Xml(200, ListPage({"d/c"}, false, ""))});
  EXPECT_EQ(Paths(files->ListAllFiles(Bg(), "d/", "", "")), (std::vector<std::string>{"d/a", "d/c"}));
  EXPECT_EQ(platform_.Requests("GET", "/rec").size(), 3u);
  // The token it was sent, given back: the same page again without end. Refused.
  platform_.Clear();
  // One answer serves both requests: the first, sent without a token, gets "t1"; the second sends
  // "t1" and gets it back, which ends the listing after two requests.
  platform_.AddRoute("GET", "/rec", {Xml(200, ListPage({"d/a"}, true, "t1"))});
  auto repeated = files->ListFiles(Bg(), "d/", "", "");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), R"(the service repeated the page token "t1")");
  EXPECT_EQ(platform_.Requests("GET", "/rec").size(), 2u);
}

// The listing shapes every walk meets, in the store's own form: "more" named by a continuation
// token, an empty page among them.
TEST_F(RecordingRoutes, ListingShapes) {
  auto files = Files();
  ASSERT_TRUE(files);
  // The bound of 5 is also given to EndingOf below, and the two must match.
  sdk::runtime::SetPagerSettings({.max_pages = 5});
  // TearDown does not reset the pager settings, so this guard does; its destructor runs also when
  // an ASSERT returns early.
  struct Restore {
    ~Restore() { sdk::runtime::SetPagerSettings({}); }
  } restore;
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform_.Clear();
    platform_.AddHandler("GET", "/rec", [shape = shape.shape](const fake::RecordedRequest& r) {
      fake::ShapedPage page = fake::PageOf(shape, r.QueryParam("continuation-token"));
      std::vector<std::string> keys;
      // The listing asks for the folder "d/", so ids need that prefix to pass its filter; it is
      // taken off again before they are compared.
      for (const auto& id : page.ids) keys.push_back("d/" + id);
      // Flag and token go together here: a page is truncated exactly when the shape has a next
      // page.
      return Xml(200, ListPage(keys, page.next.has_value(), page.next.value_or("")));
    });
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    auto listed = files->ListAllFiles(Bg(), "d/", "", "");
    // A successful listing counts as an empty error, so one comparison covers both endings.
    EXPECT_EQ(listed ? std::string() : listed.error().message(), want.error);
    EXPECT_EQ(platform_.Requests("GET", "/rec").size(), want.requests);
    if (listed) {
      std::vector<std::string> ids;
      for (const auto& p : Paths(listed)) ids.push_back(p.substr(2));
      EXPECT_EQ(ids, want.ids);
    }
  }
}

// A store that hands out a fresh token with every page is followed up to the pager's bound, and
// the listing then fails; one page short of the bound still lists whole.
TEST_F(RecordingRoutes, FreshTokensForEverEndAtThePageBound) {
  auto files = Files();
  ASSERT_TRUE(files);
  sdk::runtime::SetPagerSettings({.max_pages = 3});
  struct Restore {
    ~Restore() { sdk::runtime::SetPagerSettings({}); }
  } restore;
  // Both rows send three requests under a bound of three; what differs is whether the third page
  // is the last.
  struct Case {
    const char* name;
    int truncated_pages;  // pages handed out with a token before the last one; -1: without end
    bool fails;
    size_t requests;
  };
  for (const Case c : {Case{"two pages and a last", 2, false, 3}, Case{"without end", -1, true, 3}}) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // Counts the pages served in this row. The handler refers to it and to the row by reference,
    // so it may be called only within the same turn of the loop.
    int served = 0;
    platform_.AddHandler("GET", "/rec", [&](const fake::RecordedRequest&) {
      const int n = served++;
      // With two truncated pages, n = 0 and 1 carry tokens t0 and t1, and n = 2 ends the listing
      // with d/2. With -1 each page names a new token, so no token repeats and only the bound
      // applies.
      const bool more = c.truncated_pages < 0 || n < c.truncated_pages;
      return Xml(200, ListPage({fmt::format("d/{}", n)}, more, more ? fmt::format("t{}", n) : ""));
    });
    auto listed = files->ListAllFiles(Bg(), "d/", "", "");
    if (c.fails) {
      ASSERT_FALSE(listed);
      EXPECT_THAT(listed.error().message(), HasSubstr("the listing did not end within 3 pages (the bound on pages walked)"));
    } else {
      EXPECT_EQ(Paths(listed), (std::vector<std::string>{"d/0", "d/1", "d/2"}));
    }
    EXPECT_EQ(platform_.Requests("GET", "/rec").size(), c.requests);
  }
}

// An object stored gzip-encoded is written as stored, and a byte limit holds even where the
// service ignores the range and sends the whole object.
TEST_F(RecordingRoutes, ObjectsComeAsStoredAndTheByteLimitHoldsHere) {
  auto files = Files();
  ASSERT_TRUE(files);
  std::string plain;
  for (int i = 0; i < 400; ++i) plain += "row " + std::to_string(i) + ", a line of the stored text\n";
  std::string gz = *core::ReadAll(**core::NewGzipCompressionReader(core::MakeStringReader(plain)));
  // The limited case means nothing unless the stored object is longer than its 100 bytes.
  ASSERT_GT(gz.size(), 100u);
  // Answers 200 with the whole body whatever range is asked for, so a correct cut can come only
  // from the reading side.
  platform_.AddRoute("GET", "/rec/web/plain.txt.gz",
                     {Answer{.status = 200,
                             .headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                             .body = gz}});
  struct Case {
    int64_t limit;
    // A limit of 100 is asked for as "bytes=0-99", since both ends of an HTTP range are inclusive.
    // No limit must send no Range header at all.
    std::string want;
    std::optional<std::string> range;
  } cases[] = {{0, gz, std::nullopt}, {100, gz.substr(0, 100), "bytes=0-99"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Empties the request record only; the route added before the loop goes on answering.
    platform_.Clear();
    const std::string got = ReadStream(files->DownloadFile(Bg(), "web/plain.txt.gz", c.limit));
    // Compared inside EXPECT_TRUE so that a failure prints two lengths and not pages of compressed
    // bytes.
    EXPECT_TRUE(got == c.want) << got.size() << " bytes, " << c.want.size() << " wanted";
    auto sent = platform_.Requests("GET", "/rec/web/plain.txt.gz");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), c.range);
    // Asks for the object without any transfer compression, so the gzip bytes are passed on
    // instead of being unpacked on the way.
    EXPECT_EQ(sent[0].header("Accept-Encoding"), std::optional<std::string>("identity"));
  }
}

// A large page is read an entry at a time, only the window kept: the folder filter and the
// window as before, across pages too; a page that does not read fails the listing as before.
TEST_F(RecordingRoutes, LargePagesAreReadAnEntryAtATime) {
  auto files = Files();
  ASSERT_TRUE(files);
  std::vector<std::string> keys, below;
  // Every third key goes to "d2", the other 2000 to "d". Listing "d" must leave out "d2", although
  // both begin with the same letter.
  for (int i = 0; i < 3000; ++i) {
    keys.push_back(fmt::format("{}/{:05}", i % 3 == 0 ? "d2" : "d", i));
    if (i % 3 != 0) below.push_back(keys.back());
  }
  const std::string page = ListPage(keys, false, "");
  std::string bad = page;
  // Breaks one size in the second half of the page. The 14 is the length of the text replaced.
  bad.replace(bad.find("<Size>3</Size>", bad.size() / 2), 14, "<Size>x</Size>");
  const std::vector<std::string> tail(below.end() - 2, below.end());
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    // Limit and offset count files after the folder filter: offset 1500 is below[1500], the key
    // d/02251. Offset 1998 with limit 3 takes the last two of 2000 and goes on to "d/z" on the
    // next page. The failing rows ask for one file and must still fail on damage further on, so a
    // page is read to its end even when the window is full.
    std::string limit, offset;
    std::vector<std::string> want;  // or one error fragment
  } cases[] = {
      {"a window deep in a large page", {Xml(200, page)}, "2", "1500", {below[1500], below[1501]}},
      {"the window across pages", {Xml(200, ListPage(keys, true, "t1")), Xml(200, ListPage({"d/z"}, false, ""))}, "3", "1998",
       {tail[0], tail[1], "d/z"}},
      {"an entry failing to decode", {Xml(200, bad)}, "1", "", {"SerializationError: failed to decode REST XML response"}},
      {"a page cut short", {Xml(200, page.substr(0, page.size() / 2))}, "1", "", {"XML syntax error"}},
      {"another document", {Xml(200, "<html><Contents><Key>d/a</Key></Contents></html>")}, "1", "",
       {"expected element type <ListBucketResult> but have <html>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/rec", c.answers);
    auto got = Paths(files->ListFiles(Bg(), "d", c.limit, c.offset));
    // A single text without a slash is an error fragment, anything else a list of paths. An error
    // fragment in a new row must therefore not contain a slash.
    if (c.want.size() == 1 && c.want[0].find('/') == std::string::npos) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_THAT(got[0], HasSubstr(c.want[0]));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The back-off's clock and wait are the test's: each wait moves the clock on.
struct FakeTime {
  files::Clock::time_point now = files::Clock::time_point{} + std::chrono::hours(1);
  std::vector<int64_t> waits;
  bool cancel = false;
  void Install() {
    // Both callbacks hold a pointer to this object, so it has to stay in place and outlive their
    // use.
    files::GetFilesSettings().now = [this] { return now; };
    files::GetFilesSettings().wait = [this](const core::Context& ctx, files::Duration d) {
      // Noted before the cancel check, so an interrupted wait is on the list too.
      waits.push_back(d.count());
      if (cancel) {
        // The wait gets a const context, and cancelling in the middle of it needs the cast.
        // Returning false reports that the wait did not run to its end.
        const_cast<core::Context&>(ctx).Cancel();
        return false;
      }
      // Moves the clock instead of sleeping; without it no time would pass and the budget would
      // not be used up.
      now += d;
      return true;
    };
  }
};

// One set of options goes through all stages, so each sets the budget it needs; the byte limit of
// 5 stays in force throughout.
TEST_F(RecordingRoutes, MissingObjectsAreRetriedWithinTheBudget) {
  auto files = Files();
  ASSERT_TRUE(files);
  FakeTime time;
  time.Install();
  files::DownloadFileOptions o;
  o.WithMaxBackoff(std::chrono::seconds(10)).WithByteLimit(5);
  // Three failures and then the object make four requests with three waits between them, each
  // twice as long as the one before.
  platform_.AddRoute("GET", "/rec/late.txt",
                     {S3Failure(404, "NoSuchKey"), S3Failure(404, "NoSuchKey"), S3Failure(404, "NoSuchKey"),
                      Answer::Text(200, "found")});
  EXPECT_EQ(ReadStream(files->DownloadFileWithOptions(Bg(), "late.txt", &o)), "found");
  EXPECT_EQ(time.waits, (std::vector<int64_t>{100, 200, 400}));
  auto sent = platform_.Requests("GET", "/rec/late.txt");
  ASSERT_EQ(sent.size(), 4u);
  // The limit of 5 asks for bytes 0 to 4, exactly the length of "found".
  EXPECT_EQ(sent[0].header("Range"), std::optional<std::string>("bytes=0-4"));

  // Never there: the attempts run out with the budget, the last 404 returned.
  platform_.Clear();
  time.waits.clear();
  platform_.AddRoute("GET", "/rec/never.txt", {S3Failure(404, "NoSuchKey")});
  // In a budget of 1000 ms the waits 100, 200 and 400 use up 700. The next would be 800, so it is
  // cut to the 300 that are left, and after one more attempt the download gives up.
  o.WithMaxBackoff(std::chrono::seconds(1));
  auto never = files->DownloadFileWithOptions(Bg(), "never.txt", &o);
  ASSERT_FALSE(never);
  EXPECT_EQ(files::S3StatusCode(never.error()), 404);
  EXPECT_EQ(time.waits, (std::vector<int64_t>{100, 200, 400, 300}));

  // No budget: one attempt.
  platform_.Clear();
  o.WithMaxBackoff(files::Duration{0});
  EXPECT_FALSE(files->DownloadFileWithOptions(Bg(), "never.txt", &o));
  EXPECT_EQ(platform_.Requests("GET", "/rec/never.txt").size(), 1u);

  // A 403 is never retried.
  platform_.Clear();
  time.waits.clear();
  platform_.AddRoute("GET", "/rec/denied.txt", {S3Failure(403, "AccessDenied")});
  // Ten seconds of budget again, so that the lack of waits is due to the 403 and not to a budget
  // of zero.
  o.WithMaxBackoff(std::chrono::seconds(10));
  auto denied = files->DownloadFileWithOptions(Bg(), "denied.txt", &o);
  ASSERT_FALSE(denied);
  EXPECT_EQ(files::S3StatusCode(denied.error()), 403);
  EXPECT_EQ(platform_.Requests("GET", "/rec/denied.txt").size(), 1u);
  EXPECT_TRUE(time.waits.empty());

  // Cancelled while waiting: the 404 at once.
  platform_.Clear();
  time.cancel = true;
  // A cancellable context of its own, as the wait callback cancels the one it is given.
  auto ctx = core::Context::WithCancel();
  auto cancelled = files->DownloadFileWithOptions(ctx, "never.txt", &o);
  ASSERT_FALSE(cancelled);
  // The caller gets the service's last answer, not a cancellation error.
  EXPECT_EQ(files::S3StatusCode(cancelled.error()), 404);
  EXPECT_EQ(platform_.Requests("GET", "/rec/never.txt").size(), 1u);
  EXPECT_EQ(time.waits, std::vector<int64_t>{100});
}

// The fake clock is installed before the first lookup, so the age of the entry is measured on it
// from the start.
TEST_F(RecordingRoutes, TheCacheKeepsOneBackEndPerCredentialsWhileFresh) {
  FakeTime time;
  time.Install();
  auto a = Files();
  EXPECT_EQ(a.get(), Files().get());
  time.now += std::chrono::seconds(301);
  // While the first back-end is still held in a, its address cannot be reused, so differing
  // pointers really mean a new one.
  auto b = Files();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(cache_->Size(), 1u);  // the expired entry dropped on lookup
}

TEST(ExponentialBackoff, DelaysDoubleAndTheLastIsCut) {
  FakeTime time;
  time.Install();
  // The budget starts at the clock's present reading; the delays handed out must add up to exactly
  // one second.
  files::ExponentialBackoff b(std::chrono::seconds(1), time.now);
  std::vector<int64_t> got;
  // Open-ended on purpose: the loop leaves only by the error, which comes at n = 4, when 100 + 200
  // + 400 + 300 have used up the budget.
  for (int n = 0;; ++n) {
    auto d = b.BackoffDelay(n);
    if (!d) {
      EXPECT_EQ(d.error().message(), "too many attempts");
      EXPECT_TRUE(files::IsTooManyAttempts(d.error()));
      break;
    }
    got.push_back(d->count());
    // Each delay has to pass on the clock before the next is asked for, since the cut is made
    // against the time left.
    time.now += *d;
  }
  EXPECT_EQ(got, (std::vector<int64_t>{100, 200, 400, 300}));
  // A plain TEST has no fixture to clean up after it, and the settings would otherwise keep
  // callbacks into the local clock.
  files::GetFilesSettings() = {};
}

}  // namespace
}  // namespace tessel::sdk::client
