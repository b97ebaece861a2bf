// The storage-volume back-end against recording routes of the local platform: the requests it
// builds (paths as one escaped segment, Accept, the bearer token, the "upFile" part), the
// details answer, listings, the byte limit and the failure texts; and the facade handing it out
// for a volumes connection over its shared transport, also over https with the CA of
// CACertPath.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "clisdk/common/records/records.h"
#include "core/authenticators.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "sdk/client/client.h"
#include "sdk/client/files/volume_files.h"

namespace tessel::sdk::client {
namespace {

using fake::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

auto Bg() { return core::Context::Background(); }

// Recorded paths are compared in their escaped form, so a test appends the expected target already
// escaped: kFiles plus "a%2Fb%20c" is one segment, not two nested folders.
constexpr std::string_view kFiles = "/calyx-volumes/vol/v1/volumes/files/";
constexpr std::string_view kDirs = "/calyx-volumes/vol/v1/volumes/directories/";

// The platform sends the length of the body it is given: a body of that many bytes.
Answer Details(size_t length, std::vector<fake::Header> headers) {
  // The length matters beyond transport: the file case of the listing test expects its size, 3,
  // from a details answer with a three-byte body and no size in its headers.
  Answer a = Answer::Text(206, std::string(length, 'x'));
  a.headers = std::move(headers);
  return a;
}

// Flattens a listing or its failure into one string, so a table case can hold either as its
// expectation. An entry prints as "d/a|file|3|t1;". An absent field prints like an empty text or a
// zero, and an empty listing gives an empty string.
std::string Listed(const Result<std::vector<files::FileMetadata>>& list) {
  if (!list) return "error: " + list.error().message();
  std::string out;
  for (const auto& f : *list)
    out += f.Path.value_or("") + "|" + f.Type.value_or("") + "|" + std::to_string(f.Size.value_or(0)) + "|" +
           f.LastModified.value_or("") + ";";
  return out;
}

// Drains a download into one string, with a different prefix for each stage that can fail: "error:
// " when the stream was not opened, "read error: " when it broke while being read. The reader is
// closed in both outcomes of the read.
std::string ReadStream(Result<std::shared_ptr<core::Reader>> r) {
  if (!r) return "error: " + r.error().message();
  auto text = core::ReadAll(**r);
  (*r)->Close();
  return text ? *text : "read error: " + text.error().message();
}

// The platform is an ordinary member, so each test starts its own and sees no routes or requests
// of another test. home_ is declared first, so it is set up before the platform and outlives it.
class VolumeFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the platform's
  // address without checking it.
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // Builds the back-end directly from connection properties, without the facade. The defaults suit
  // the routes of these tests; the failure cases pass an empty volume name or token instead. Each
  // call makes its own transport and a client limited to ten seconds.
  files::StorageVolumeFiles Volume(std::string volume = "vol", std::string token = "vol-token") {
    return files::StorageVolumeFiles({{"volume", std::move(volume)}, {"access_token", std::move(token)}},
                                     platform_.http_url(), false,
                                     std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(),
                                                                        std::chrono::seconds(10)));
  }
  // Requests of the whole test add up here until Clear() is called, so a test that counts them
  // clears first.
  std::vector<fake::RecordedRequest> Sent() { return platform_.Requests(); }

  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(VolumeFiles, UploadsGoToTheTargetDirectoryAsUpFile) {
  platform_.AddRoute("PUT", "/calyx-volumes/vol/v1/volumes/files/*", {Answer::Json(200, R"({"ok":true})")});
  auto volume = Volume();
  struct Case {
    // The path is split at its last slash: the folder becomes the request's target and the rest
    // the part's file name. "a/b c/r.txt" gives the folder "a/b c", escaped as a whole to
    // "a%2Fb%20c", and the name "r.txt". A path without a slash goes to the root, "%2F".
    std::string path, target, name;
  } cases[] = {{"report.csv", "%2F", "report.csv"}, {"out/report.csv", "out", "report.csv"},
               {"a/b c/r.txt", "a%2Fb%20c", "r.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the requests of the previous case, so the count of one below is this upload alone. The
    // route added before the loop has to survive this, since it is not added again.
    platform_.Clear();
    ASSERT_TRUE(volume.UploadFile(Bg(), core::MakeStringReader("col\n1\n"), c.path, "text/csv"));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, std::string(kFiles) + c.target);
    EXPECT_EQ(sent[0].header("Authorization"), std::optional<std::string>("Bearer vol-token"));
    EXPECT_EQ(sent[0].header("Accept"), std::optional<std::string>("application/json"));
    // Stops here unless there is exactly one part, because the checks below index it; the
    // platform's decoding error is printed to explain a missing one.
    ASSERT_EQ(sent[0].parts.size(), 1u) << sent[0].decode_error;
    EXPECT_EQ(sent[0].parts[0].name, "upFile");
    EXPECT_EQ(sent[0].parts[0].filename, c.name);
    EXPECT_EQ(sent[0].parts[0].content_type, "text/csv");
    EXPECT_EQ(sent[0].parts[0].data, "col\n1\n");
  }
  // The same method and pattern again: the new answer has to take the place of the 200 for the
  // refusal to be seen.
  platform_.AddRoute("PUT", "/calyx-volumes/vol/v1/volumes/files/*", {Answer::Json(507, R"({"error":"full"})")});
  auto refused = volume.UploadFile(Bg(), core::MakeStringReader("x"), "r.txt", "text/plain");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("\"StatusCode\": 507"));
}

TEST_F(VolumeFiles, ListingsAndDetails) {
  // The key "responseobject" is in lower case here and in mixed case in the streaming test; both
  // spellings must be understood. The size 9000000000 does not fit in 32 bits, so a narrowing
  // anywhere on the way to Size would show.
  const std::string listing =
      R"({"responseobject":{"directoryContents":[)"
      R"({"path":"d/a","type":"file","content_length":3,"last_modified":"t1"},)"
      R"({"path":"d/b","type":"directory","content_length":0,"last_modified":"t2"},)"
      R"({"path":"d/c","type":"file","content_length":9000000000,"last_modified":"t3"}]}})";
  struct Case {
    const char* name;
    std::string path, limit, offset;
    std::vector<Answer> details;  // answers of the details request; none: it must not be sent
    std::string listed;
    // Details and directory requests together. A path ending in a slash, or an empty one, needs
    // only the directory request; "d" needs two, details first to learn that it is a directory; a
    // limit that is no number is refused before either.
    size_t requests;
    std::string dir;  // the directory listed, escaped; empty: none
  } cases[] = {
      {"a folder path skips the details", "d/", "", "", {}, "d/a|file|3|t1;d/b|directory|0|t2;d/c|file|9000000000|t3;", 1,
       "d%2F"},
      {"an empty path lists the root", "", "", "", {}, "d/a|file|3|t1;d/b|directory|0|t2;d/c|file|9000000000|t3;", 1, "%2F"},
      {"limit and offset cut the window", "d/", "1", "1", {}, "d/b|directory|0|t2;", 1, "d%2F"},
      {"an offset past the end: nothing", "d/", "", "7", {}, "", 1, "d%2F"},
      {"a file lists as itself",
       "d/a",
       "",
       "",
       {Details(3, {{"Resource-Type", "file"}, {"Last-Modified", "t1"}})},
       "d/a|file|3|t1;",
       1,
       ""},
      {"a directory named without the slash is listed",
       "d",
       "",
       "",
       {Details(0, {{"Resource-Type", "directory"}, {"Last-Modified", "t0"}})},
       "d/a|file|3|t1;d/b|directory|0|t2;d/c|file|9000000000|t3;",
       2,
       "d"},
      {"nothing there lists as empty", "gone", "", "", {Answer::Json(404, R"({"error":"not found"})")}, "", 1, ""},
      {"a details answer without Resource-Type",
       "d/a",
       "",
       "",
       {Details(3, {{"Last-Modified", "t1"}})},
       "error: Header \"Resource-Type\" is missing in server response.",
       1,
       ""},
      {"a bad limit sends nothing", "d/", "ten", "", {}, "error: invalid limit \"ten\": not a whole number of zero or more", 0,
       ""},
  };
  auto volume = Volume();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/files/*", c.details);
    platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/directories/*", {Answer::Json(200, listing)});
    EXPECT_EQ(Listed(volume.ListFiles(Bg(), c.path, c.limit, c.offset)), c.listed);
    auto sent = Sent();
    // Has to stop the test on a mismatch, as sent[0] and sent.back() below need at least one
    // request.
    ASSERT_EQ(sent.size(), c.requests);
    if (!c.details.empty()) {
      // The details request comes before the directory request, so it is the first one recorded.
      EXPECT_EQ(sent[0].QueryParam("dry_run"), std::optional<std::string>("true"));
    }
    if (!c.dir.empty()) {
      // The directory request is the last one sent, whether or not a details request went before
      // it, hence back() and not a fixed index.
      EXPECT_EQ(sent.back().path, std::string(kDirs) + c.dir);
      EXPECT_EQ(sent.back().QueryParam("include_details"), std::optional<std::string>("true"));
      EXPECT_EQ(sent.back().header("Accept"), std::optional<std::string>("application/json"));
    }
  }
}

// A directory answer is read an entry at a time, only the window kept: the same listing or
// error as the whole tree's decoding (`Whole`, what the back-end did before), the plain answers
// taken by the streamed read and the unusual ones left to the tree.
std::string Whole(const std::string& body, size_t from, size_t most) {
  // Lets the tree parser stop after the first value, so the case with text after the answer yields
  // the listing and not a parse error.
  json::ParseOptions trailing;
  trailing.allow_trailing = true;
  auto v = json::Parse(body, trailing);
  // The wording is compared for equality with what ListFiles reports, so this prefix must change
  // together with the back-end's.
  if (!v) return "error: An error occurred while unmarshalling the response body: " + v.error().message();
  files::ListDirectoryResponse listing;
  if (auto st = clisdk::records::Decode(*v, listing); !st) return "error: " + st.error().message();
  std::vector<files::FileMetadata> out;
  // An absent object or an absent entry list gives an empty listing, not an error. The window test
  // subtracts instead of adding from and most, which could overflow; i starts at from, so the
  // difference cannot wrap. With offset 1 and limit 2, entries 1 and 2 are taken; with offset 9 of
  // five entries, none.
  if (listing.ResponseObject && listing.ResponseObject->DirectoryContents)
    for (size_t i = from; i < listing.ResponseObject->DirectoryContents->size() && i - from < most; ++i) {
      const auto& e = (*listing.ResponseObject->DirectoryContents)[i];
      files::FileMetadata f;
      f.Path = e.Path, f.Type = e.Type, f.LastModified = e.LastModified, f.Size = e.ContentLength;
      files::SettleFileMetadata(f);
      out.push_back(std::move(f));
    }
  return Listed(out);
}

// Two checks for each body: ListFiles must agree with Whole, and ReadDirectoryEntries must say
// whether it could take the body itself. The second is needed because the listing is the same
// whichever way was used.
TEST_F(VolumeFiles, DirectoryAnswersAreReadAnEntryAtATime) {
  // Entry i has path d/i, size i+1 and time ti, so a window that is off by one shows in the text.
  // The nested "extra" member is unknown to the listing and has to be skipped, brackets and all.
  auto entries = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += fmt::format(R"({}{{"path":"d/{}","type":"file","content_length":{},"last_modified":"t{}","extra":[{{"x":[1]}}]}})",
                       i == 0 ? "" : ",", i, i + 1, i);
    return s;
  };
  const std::string plain = R"({"ResponseObject":{"directoryContents":[)" + entries(5) + "]}}";
  struct Case {
    const char* name;
    std::string body, limit, offset;
    // The result expected from ReadDirectoryEntries: false means the body is left to the tree,
    // which then gives the listing or the error.
    bool streamed;
  } cases[] = {
      {"a plain answer", plain, "", "", true},
      {"the window", plain, "2", "1", true},
      {"a window past the end", plain, "3", "9", true},
      {"a limit of zero", plain, "0", "", true},
      {"keys in other letter cases and members around the path",
       R"({"x":[1,{"y":2}],"RESPONSEOBJECT":{"n":null,"DirectoryContents":[{"PATH":"d/a","Content_Length":2}],"z":{}},"w":"v"})",
       "", "", true},
      {"an empty directory", R"({"ResponseObject":{"directoryContents":[]}})", "", "", true},
      {"a member written twice in two cases: the last wins",
       R"({"ResponseObject":{"directoryContents":[{"path":"a","PATH":"b","content_length":1,"Content_Length":2}]}})", "",
       "", true},
      {"entries below an entry are no entries of the listing",
       R"({"ResponseObject":{"directoryContents":[{"path":"d","directoryContents":[{"path":"d/x"}]},{"path":"e"}]}})", "",
       "", true},
      {"a text member that is an object",
       R"({"ResponseObject":{"directoryContents":[{"path":"a"},{"path":{"p":"b"}}]}})", "", "", false},
      {"no directory", R"({"ResponseObject":{}})", "", "", true},
      {"a null answer", "null", "", "", true},
      {"a key of the path written twice: the last wins",
       R"({"ResponseObject":{"directoryContents":[{"path":"first"}]},"responseobject":{"directoryContents":[{"path":"last"}]}})",
       "", "", false},
      {"the entries written twice",
       R"({"ResponseObject":{"directoryContents":[{"path":"first"}],"directorycontents":[{"path":"last"}]}})", "", "", false},
      {"an entry failing to decode",
       R"({"ResponseObject":{"directoryContents":[{"path":"d/a"},{"path":"d/b","content_length":"x"}]}})", "", "", false},
      {"a null entry", R"({"ResponseObject":{"directoryContents":[{"path":"d/a"},null,{"path":"d/c"}]}})", "", "", false},
      {"an entry that is no object", R"({"ResponseObject":{"directoryContents":[{"path":"d/a"},7]}})", "", "", false},
      {"a directory that is no object", R"({"ResponseObject":[{"directoryContents":[]}]})", "", "", false},
      {"an answer cut short", plain.substr(0, plain.size() / 2), "", "", false},
      {"text after the answer", plain + " trailing", "", "", false},
      {"an answer that is no object", R"([{"ResponseObject":{}}])", "", "", false},
  };
  auto volume = Volume();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/directories/*", {Answer::Json(200, c.body)});
    // The last argument stands in for an empty text: 100 entries from the first one. Both results
    // are dereferenced below, so limits and offsets in this table must be valid numbers; refused
    // ones belong in the listing test.
    auto most = files::Count("limit", c.limit, 100), from = files::Count("offset", c.offset, 0);
    EXPECT_EQ(Listed(volume.ListFiles(Bg(), "d/", c.limit, c.offset)), Whole(c.body, *from, *most));
    // The entries are thrown away, as only the return value counts here.
    EXPECT_EQ(files::ReadDirectoryEntries(c.body, [](files::VolumeDirectoryEntry&&) {}), c.streamed);
  }
  // Another success than 200 prints its tree, as before.
  platform_.Clear();
  // The body is a valid listing, so only the status 201 can make this fail. The text looked for
  // belongs to the fifth and last entry, which shows that the printed tree goes to its end.
  platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/directories/*", {Answer::Json(201, plain)});
  auto other = volume.ListFiles(Bg(), "d/", "", "");
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().message(), HasSubstr("\"last_modified\": \"t4\""));
}

TEST_F(VolumeFiles, DownloadsAndTheirFailures) {
  Answer missing = Answer::Json(404, R"({"error":"no such file"})");
  // The two headers are a pair: the cookie's value must not reach the error text, while the
  // ordinary header must still be there.
  missing.headers.push_back({"Set-Cookie", "session=abc123secret"});
  missing.headers.push_back({"X-Trace", "t-1"});
  platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/files/d%2Fa.txt", {Answer::Text(200, "0123456789")});
  platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/files/gone", {missing});
  auto volume = Volume();
  // A limit of 0 means no limit, not an empty download.
  EXPECT_EQ(ReadStream(volume.DownloadFile(Bg(), "d/a.txt", 0)), "0123456789");
  // The service sends the whole file; the limit cuts it.
  EXPECT_EQ(ReadStream(volume.DownloadFile(Bg(), "d/a.txt", 4)), "0123");
  files::DownloadFileOptions o;
  o.WithByteLimit(6);
  EXPECT_EQ(ReadStream(volume.DownloadFileWithOptions(Bg(), "d/a.txt", &o)), "012345");
  auto sent = platform_.Requests("GET", "/calyx-volumes/vol/v1/volumes/files/d%2Fa.txt");
  // One request for each of the three downloads; the first is the one without a limit.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("Accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(sent[0].header("Range"), std::nullopt);
  EXPECT_EQ(sent[0].header("Accept-Encoding"), std::optional<std::string>("identity"));  // the bytes as stored

  // A 404 fails with the answer's printable form, its cookies' values hidden.
  const std::string gone = ReadStream(volume.DownloadFile(Bg(), "gone", 0));
  EXPECT_THAT(gone, HasSubstr("\"StatusCode\": 404"));
  EXPECT_THAT(gone, HasSubstr("no such file"));
  EXPECT_THAT(gone, HasSubstr("X-Trace"));
  EXPECT_THAT(gone, Not(HasSubstr("abc123secret")));
  // The absence of the value alone would also hold if the header were dropped; the marker shows
  // that it was printed with its value replaced.
  EXPECT_THAT(gone, HasSubstr("\"[redacted]\""));

  // An option of the asset-files service, an empty volume name, an empty token: nothing sent.
  platform_.Clear();
  files::DownloadFileOptions accept;
  accept.Accept = "text/plain";
  EXPECT_EQ(ReadStream(volume.DownloadFileWithOptions(Bg(), "d/a.txt", &accept)),
            "error: the storage-volume back-end does not take the option --accept, an option of the asset-files service");
  // The volume name is checked when a request is to be made, not when the back-end is built, so
  // constructing it with an empty name succeeds and each operation reports the error.
  EXPECT_EQ(ReadStream(Volume("").DownloadFile(Bg(), "d/a.txt", 0)), "error: path parameter 'display_name' is empty");
  EXPECT_EQ(Listed(Volume("").ListFiles(Bg(), "d/", "", "")), "error: path parameter 'display_name' is empty");
  EXPECT_THAT(ReadStream(Volume("vol", "").DownloadFile(Bg(), "d/a.txt", 0)), HasSubstr("error: "));
  // Covers all the refusals since Clear(): each has to happen before anything goes out.
  EXPECT_TRUE(Sent().empty());
}

// The facade hands a volumes connection this back-end, over its shared transport: an https
// platform with its own CA is reached when CACertPath names the CA, and refused otherwise.
TEST_F(VolumeFiles, TheFacadeUsesItsTransportAndCA) {
  // The facade finds the back-end in two steps: the connection names the type "dt-vol", and the
  // type's own record gives the name "volumes". The properties supply the volume and the token
  // used for the download.
  platform_.AddRoute("GET", "/v2/connections/V",
                     {Answer::Json(200, R"({"entity":{"datasource_type":"dt-vol","properties":{"volume":"vol",)"
                                        R"("access_token":"vol-token"}}})")});
  platform_.AddRoute("GET", "/v2/datasource_types/dt-vol", {Answer::Json(200, R"({"entity":{"name":"volumes"}})")});
  platform_.AddRoute("GET", "/calyx-volumes/vol/v1/volumes/files/in%2Fa.txt", {Answer::Text(200, "over tls")});
  // Without the CA the platform is not trusted: the connection cannot even be read.
  for (const std::string& ca : {std::string(), platform_.ca_file()}) {
    SCOPED_TRACE(ca);
    // The CA is the only thing that differs between the rounds. Making the configuration and the
    // facade succeeds in both, since the certificate matters only once a request is made.
    auto config = NewConfigWithLimits(Bg(), platform_.https_url(), "4.6.1", ca, false, 2, 1, std::chrono::seconds(10));
    ASSERT_TRUE(config) << config.error().message();
    auto facade = NewClient(core::NewNoAuthAuthenticator(), *config);
    ASSERT_TRUE(facade);
    common::orielpath::OrielPath path;
    path.Scope.Type = "spaces";
    path.Scope.ID = "S";
    path.Query.AssetType = "connection";
    // This ID leads to the route of connection V above; the space is given both in the path and in
    // the scope.
    path.Resource.ID = "V";
    OrielScope scope;
    scope.SpaceID = "S";
    auto files = (*facade)->WithScope(scope)->ConnectionFilesClient(Bg(), path);
    // The round without the CA ends here, at the first request for the connection.
    if (ca.empty()) {
      ASSERT_FALSE(files);
      continue;
    }
    ASSERT_TRUE(files) << files.error().message();
    // The common interface would hide which back-end was chosen, so the concrete type is checked.
    ASSERT_NE(dynamic_cast<files::StorageVolumeFiles*>(files->get()), nullptr);
    EXPECT_EQ(ReadStream((*files)->DownloadFile(Bg(), "in/a.txt", 0)), "over tls");
    auto sent = platform_.Requests("GET", "/calyx-volumes/vol/v1/volumes/files/in%2Fa.txt");
    // No Clear() is needed between the rounds: the first never got as far as a download, so the
    // one request is from this round.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].listener, "https");
    // The facade itself was made without authentication, so this token can only come from the
    // connection's properties.
    EXPECT_EQ(sent[0].header("Authorization"), std::optional<std::string>("Bearer vol-token"));
  }
}

}  // namespace
}  // namespace tessel::sdk::client
