/*
 * Exercises a SpaceV2 client against a fake HTTP platform, comparing literal expected values with
 * the requests it sends and the answers it decodes. The shared fixture starts the platform and
 * points a client at it. Most tests then register canned answers by method and path, call the
 * client, and look at both the returned result and the requests the platform recorded. Tables of
 * cases carry lambdas, so operations with different options and result types run through one loop.
 * Further tests work without traffic on page tokens, patch building and record encoding. The
 * default service URL is process-wide state, so the fixture puts it back after every test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/model/model.h"
#include "lib/props/props.h"
#include "sdk/spacev2/spacev2.h"

namespace tessel {
namespace {

using namespace sdk::spacev2;
using fake::Answer;

// GoogleTest builds a new instance for every test, so routes, recorded requests and client
// settings do not carry over from one test to the next.
class Spaces : public ::testing::Test {
 protected:
  // The platform has to be running before its URL is handed to the client. A failed ASSERT here
  // makes GoogleTest skip the test body, so tests may use client_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewSpaceV2({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  // DefaultURLIsASetting overwrites this process-wide default. Restoring it here rather than at
  // the end of that test also covers the case where an ASSERT leaves the test early.
  void TearDown() override { sdk::runtime::SetDefaultServiceURL("space", SpaceV2::DefaultServiceURL); }
  // Returns the single recorded request. It uses EXPECT because ASSERT needs a void function. With
  // no request it records the failure and returns a blank record, since back() on an empty vector
  // is undefined.
  fake::RecordedRequest Only() {
    auto r = platform_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? fake::RecordedRequest{} : r.back();
  }
  // Declaration order matters: members are destroyed in reverse, so the client goes first, then
  // the platform, and the temporary home last.
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<SpaceV2> client_;
};

// The error of any operation's result shape; a downloaded stream is closed unread.
template <class R>
std::optional<tessel::Error> ErrorOf(R r) {
  // The test has to be `if constexpr`: in the other instantiations the discarded branch is not
  // compiled, so result types without Close() are accepted. A failed download has no stream, hence
  // the null check.
  if constexpr (std::is_same_v<R, sdk::runtime::Response<core::Reader>>)
    if (r.result) r.result->Close();
  // Dropping the result and response gives every operation the same return type, which lets the
  // case tables store them all in one std::function signature.
  return r.error;
}

// The record pointer is untyped, so the compiler cannot catch a mismatch: it must point to an
// object of the type that info describes.
std::string Json(const lib::model::RecordInfo& info, const void* record) {
  return json::ToCompact(lib::model::EncodeRecord(info, record));
}

// Each row makes one call and lists the exact method, path, query, headers and body expected for
// it. Expected queries are literal strings, so parameter order and escaping are part of the check.
TEST_F(Spaces, RequestOnTheWire) {
  struct Case {
    const char* name;
    std::function<std::optional<tessel::Error>(SpaceV2&)> call;
    const char* method;
    const char* path;
    const char* query;   // null: no query string
    const char* accept;  // null: none
    const char* content_type;
    const char* body;
  } cases[] = {
      {"spaces list, nothing set", [](SpaceV2& c) { return ErrorOf(c.SpacesList(c.NewSpacesListOptions().get())); },
       "GET", "/v2/spaces", nullptr, "application/json", nullptr, ""},
      {"spaces list, limit and total count false",
       [](SpaceV2& c) {
         auto o = c.NewSpacesListOptions();
         // An option set to false is still sent: total_count=false appears in the query, while the
         // row above, with nothing set, has no query at all.
         o->SetLimit(50)->SetTotalCount(false);
         return ErrorOf(c.SpacesList(o.get()));
       },
       "GET", "/v2/spaces", "limit=50&total_count=false", "application/json", nullptr, ""},
      {"spaces list, texts unchanged, number forms",
       [](SpaceV2& c) {
         auto o = c.NewSpacesListOptions();
         // Setter order does not matter, as the expected query is sorted by key. Limits are
         // floating point, so 1e6 becomes 1e+06 and its plus sign is escaped to 1e%2B06. The comma
         // in "a,b" becomes %2C and the space in "x y" becomes a plus.
         o->SetLimit(1e6)->SetID("a,b")->SetTags("x y")->SetComputeCrn("crn:v1:x")->SetSubName("dev")->SetRoles("admin");
         return ErrorOf(c.SpacesList(o.get()));
       },
       "GET", "/v2/spaces", "compute.crn=crn%3Av1%3Ax&id=a%2Cb&limit=1e%2B06&roles=admin&sub_name=dev&tags=x+y",
       "application/json", nullptr, ""},
      {"spaces create, name only",
       [](SpaceV2& c) { return ErrorOf(c.SpacesCreate(c.NewSpacesCreateOptions("n").get())); }, "POST", "/v2/spaces",
       nullptr, "application/json", "application/json", "{\"name\":\"n\"}\n"},
      {"spaces create, nested records",
       [](SpaceV2& c) {
         auto o = c.NewSpacesCreateOptions("n");
         auto [compute, e1] = c.NewComputeRequest("crn:ml", "ml");
         auto [storage, e2] = c.NewStorageRequest("crn:cos");
         auto stage = std::make_shared<StageRequest>();
         // A false value counts as set and is written, while the stage name, left unset, does not
         // appear in the body.
         stage->Production = false;
         // The empty tag list is kept and sent as "tags":[]. Body keys come out sorted, not in the
         // order of these calls, and the body ends with a newline.
         o->SetCompute({*compute})->SetStorage(storage)->SetStage(stage)->SetTags({})->SetGenerator("cli");
         return ErrorOf(c.SpacesCreate(o.get()));
       },
       "POST", "/v2/spaces", nullptr, "application/json", "application/json",
       "{\"compute\":[{\"crn\":\"crn:ml\",\"name\":\"ml\"}],\"generator\":\"cli\",\"name\":\"n\",\"stage\":"
       "{\"production\":false},\"storage\":{\"resource_crn\":\"crn:cos\"},\"tags\":[]}\n"},
      {"spaces delete", [](SpaceV2& c) { return ErrorOf(c.SpacesDelete(c.NewSpacesDeleteOptions("s 1").get())); },
       "DELETE", "/v2/spaces/s%201", nullptr, nullptr, nullptr, ""},
      {"spaces get, include",
       [](SpaceV2& c) {
         auto o = c.NewSpacesGetOptions("s");
         // The list is passed as one text, so its comma is escaped to %2C and does not split the
         // parameter.
         o->SetInclude("members,compute");
         return ErrorOf(c.SpacesGet(o.get()));
       },
       "GET", "/v2/spaces/s", "include=members%2Ccompute", "application/json", nullptr, ""},
      {"spaces update, one patch operation",
       [](SpaceV2& c) {
         auto [op, err] = c.NewJSONPatchOperation("replace", "/name");
         // The builder takes just the operation and path. The value is added afterwards as a JSON
         // value, so the text m is sent with its quotes.
         op->Value = json::Value("m");
         return ErrorOf(c.SpacesUpdate(c.NewSpacesUpdateOptions("s", {*op}).get()));
       },
       "PATCH", "/v2/spaces/s", nullptr, "application/json", "application/json-patch+json",
       "[{\"op\":\"replace\",\"path\":\"/name\",\"value\":\"m\"}]\n"},
      {"members list",
       [](SpaceV2& c) {
         auto o = c.NewMembersListOptions("s");
         // A fractional limit is sent as 0.5, without rounding to a whole number.
         o->SetLimit(0.5)->SetType("user")->SetRole("viewer")->SetState("active")->SetTotalCount(true);
         return ErrorOf(c.MembersList(o.get()));
       },
       "GET", "/v2/spaces/s/members", "limit=0.5&role=viewer&state=active&total_count=true&type=user",
       "application/json", nullptr, ""},
      {"members create, two members",
       [](SpaceV2& c) {
         auto [a, e1] = c.NewMemberResource("editor");
         // Each member gets a different optional field, which shows that id and type are left out
         // of the body separately when unset.
         a->ID = "u1";
         auto [b, e2] = c.NewMemberResource("viewer");
         b->Type = "service";
         return ErrorOf(c.MembersCreate(c.NewMembersCreateOptions("s", {*a, *b}).get()));
       },
       "POST", "/v2/spaces/s/members", nullptr, "application/json", "application/json",
       "{\"members\":[{\"id\":\"u1\",\"role\":\"editor\"},{\"role\":\"viewer\",\"type\":\"service\"}]}\n"},
      {"members delete", [](SpaceV2& c) { return ErrorOf(c.MembersDelete(c.NewMembersDeleteOptions("s", "m").get())); },
       "DELETE", "/v2/spaces/s/members/m", nullptr, nullptr, nullptr, ""},
      {"members get", [](SpaceV2& c) { return ErrorOf(c.MembersGet(c.NewMembersGetOptions("s", "m").get())); }, "GET",
       "/v2/spaces/s/members/m", nullptr, "application/json", nullptr, ""},
      {"members update",
       [](SpaceV2& c) {
         MemberPatchRequest req;
         req.Role = "admin";
         // The builder returns an optional that is absent when no field is set, so dereferencing
         // it is valid here because Role was filled in just above.
         return ErrorOf(c.MembersUpdate(c.NewMembersUpdateOptions("s", "m", *c.NewMemberPatchRequestPatch(&req)).get()));
       },
       "PATCH", "/v2/spaces/s/members/m", nullptr, "application/json", "application/json-patch+json",
       "[{\"op\":\"add\",\"path\":\"/role\",\"value\":\"admin\"}]\n"},
      {"exports list",
       [](SpaceV2& c) {
         auto o = c.NewExportsListOptions();
         o->SetProjectID("p")->SetLimit(100);
         return ErrorOf(c.ExportsList(o.get()));
       },
       "GET", "/v2/asset_exports", "limit=100&project_id=p", "application/json", nullptr, ""},
      {"exports start, only the scope",
       [](SpaceV2& c) {
         auto o = c.NewExportsStartOptions();
         // The scope travels in the query, not in the body. With nothing else set the request
         // still carries an empty JSON object and its content type.
         o->SetSpaceID("s");
         return ErrorOf(c.ExportsStart(o.get()));
       },
       "POST", "/v2/asset_exports", "space_id=s", "application/json", "application/json", "{}\n"},
      {"exports start, assets",
       [](SpaceV2& c) {
         auto o = c.NewExportsStartOptions();
         auto assets = std::make_shared<ExportAssets>();
         assets->AllAssets = true;
         // Unlike the empty tag list of a new space, an empty AssetTypes list is dropped: the
         // expected assets object holds nothing but all_assets.
         assets->AssetTypes = std::vector<std::string>{};
         o->SetAssets(assets)->SetName("e")->SetEncryptionKey("k")->SetCatalogID("c");
         return ErrorOf(c.ExportsStart(o.get()));
       },
       "POST", "/v2/asset_exports", "catalog_id=c", "application/json", "application/json",
       "{\"assets\":{\"all_assets\":true},\"encryption_key\":\"k\",\"name\":\"e\"}\n"},
      {"exports cancel, hard delete",
       [](SpaceV2& c) {
         auto o = c.NewExportsCancelOptions("e");
         o->SetHardDelete(true)->SetSpaceID("s");
         return ErrorOf(c.ExportsCancel(o.get()));
       },
       "DELETE", "/v2/asset_exports/e", "hard_delete=true&space_id=s", nullptr, nullptr, ""},
      {"exports get", [](SpaceV2& c) { return ErrorOf(c.ExportsGet(c.NewExportsGetOptions("e").get())); }, "GET",
       "/v2/asset_exports/e", nullptr, "application/json", nullptr, ""},
      {"exports download",
       [](SpaceV2& c) {
         auto o = c.NewExportsDownloadOptions("e");
         // The download asks for application/zip instead of JSON. The stream it returns is closed
         // by ErrorOf.
         o->SetSpaceID("s");
         return ErrorOf(c.ExportsDownload(o.get()));
       },
       "GET", "/v2/asset_exports/e/content", "space_id=s", "application/zip", nullptr, ""},
      {"imports list", [](SpaceV2& c) { return ErrorOf(c.ImportsList(c.NewImportsListOptions().get())); }, "GET",
       "/v2/asset_imports", nullptr, "application/json", nullptr, ""},
      {"imports cancel",
       [](SpaceV2& c) {
         auto o = c.NewImportsCancelOptions("i");
         // Like total_count above, an explicit false is sent as hard_delete=false, not treated as
         // unset.
         o->SetHardDelete(false)->SetProjectID("p");
         return ErrorOf(c.ImportsCancel(o.get()));
       },
       "DELETE", "/v2/asset_imports/i", "hard_delete=false&project_id=p", nullptr, nullptr, ""},
      {"imports get",
       [](SpaceV2& c) {
         auto o = c.NewImportsGetOptions("i");
         o->SetCatalogID("c");
         return ErrorOf(c.ImportsGet(o.get()));
       },
       "GET", "/v2/asset_imports/i", "catalog_id=c", "application/json", nullptr, ""},
  };
  // An empty object is enough of an answer for every operation in the table, including those that
  // decode a record, since this test looks at the request alone. The route is added once, so the
  // loop relies on Clear() dropping recorded requests while leaving routes in place.
  platform_.AddRoute("*", "/v2/*", {Answer::Json(200, "{}")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    auto err = c.call(*client_);
    // A failed ASSERT leaves the whole test, so later rows do not run. The trace above names the
    // row that stopped it.
    ASSERT_FALSE(err) << err->message();
    auto r = Only();
    EXPECT_EQ(r.method, c.method);
    // The path is compared in escaped form. A space in a path segment becomes %20, so the id "s 1"
    // gives s%201, whereas a space in a query becomes a plus.
    EXPECT_EQ(r.path, c.path);
    // Having a query is checked apart from its text, so a URL ending in a bare question mark would
    // not pass as one without a query.
    EXPECT_EQ(r.has_query, c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(r.query, c.query);
    }
    // std::nullopt stands for a header that is not there. Comparing optionals keeps this distinct
    // from a header sent with an empty value.
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    EXPECT_EQ(r.body, c.body);
    // The header must be present with an empty value. If it were missing, header() would give
    // nullopt, which does not equal the empty text.
    EXPECT_EQ(r.header("ML-Instance-ID"), "");
  }
}

// Uploads go out as multipart form data, so the decoded parts are compared one by one instead of
// the raw body. The answer has status 202, which the client must accept as success and decode.
TEST_F(Spaces, ImportUploadsAMultipartForm) {
  platform_.AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, R"({"metadata":{"id":"i1"}})")});
  struct Case {
    const char* name;
    std::function<void(ImportsStartOptions&)> set;
    std::map<std::string, std::pair<std::string, std::string>> parts;  // name -> (content type, data)
  } cases[] = {
      {"file alone", [](ImportsStartOptions&) {}, {{"file", {"", "PK\x03\x04zip"}}}},
      {"file with type and text parts",
       [](ImportsStartOptions& o) { o.SetFileContentType("application/zip")->SetEncryptionKey("k")->SetFormat("json"); },
       {{"file", {"application/zip", "PK\x03\x04zip"}}, {"encryption_key", {"", "k"}}, {"format", {"", "json"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // Each case gets its own reader, so none starts from a stream that an earlier upload has
    // already read. In the literal, \x04 ends at z because z is not a hex digit; a letter from a
    // to f there would become part of the escape.
    auto o = client_->NewImportsStartOptions(core::MakeStringReader("PK\x03\x04zip"));
    o->SetSpaceID("s");
    // The case may add or change options after the space is set, so the space_id query is expected
    // in every case.
    c.set(*o);
    auto [imp, resp, err] = client_->ImportsStart(o.get());
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(*imp->Metadata->ID, "i1");
    auto r = Only();
    EXPECT_EQ(r.query, "space_id=s");
    // The boundary is not fixed by the test, so just the text before it is compared.
    EXPECT_TRUE(r.header("Content-Type")->starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(r.header("Accept"), "application/json");
    // Comparing the number of parts first catches an optional field sent though unset. If the
    // platform could not decode the form, its own error is printed with the mismatch.
    ASSERT_EQ(r.parts.size(), c.parts.size()) << r.decode_error;
    for (const auto& p : r.parts) {
      ASSERT_TRUE(c.parts.contains(p.name)) << p.name;
      EXPECT_EQ(p.content_type, c.parts.at(p.name).first) << p.name;
      EXPECT_EQ(p.data, c.parts.at(p.name).second) << p.name;
      // The file part must carry the literal name "filename", as the test sets none. Text parts
      // must have no file name.
      EXPECT_EQ(p.filename, p.name == "file" ? "filename" : "") << p.name;
    }
  }
}

TEST_F(Spaces, DownloadHandsOverTheStream) {
  platform_.AddRoute("GET", "/v2/asset_exports/e/content", {Answer{200, {{"Content-Type", "application/zip"}}, "PK-archive"}});
  platform_.AddRoute("GET", "/v2/asset_exports/gone/content",
                     {Answer::Json(404, R"({"errors":[{"message":"export gone"}]})")});
  // The options are a temporary released at the end of this statement, though the stream is read
  // later. Reading it must therefore not depend on the options.
  auto [stream, resp, err] = client_->ExportsDownload(client_->NewExportsDownloadOptions("e").get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(stream);
  // The response marks its result as a stream, so the body has not been read into memory or
  // decoded as JSON at this point.
  EXPECT_EQ(resp->Result.kind, core::ResultKind::Stream);
  // The stream belongs to the caller: it is read to the end first and closed after that.
  auto all = core::ReadAll(*stream);
  stream->Close();
  EXPECT_EQ(*all, "PK-archive");

  // On an error status the body is read as an error message instead of being handed over as a
  // stream. The response is still returned, so callers can look at the status.
  auto [none, resp2, err2] = client_->ExportsDownload(client_->NewExportsDownloadOptions("gone").get());
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->message(), "export gone");
  EXPECT_FALSE(none);
  EXPECT_EQ(resp2->GetStatusCode(), 404);
}

TEST_F(Spaces, DeletesAndCancelsAcceptEmptyAnswers) {
  platform_.AddRoute("DELETE", "/v2/*", {Answer{204}});
  auto r1 = client_->SpacesDelete(client_->NewSpacesDeleteOptions("s").get());
  auto r2 = client_->MembersDelete(client_->NewMembersDeleteOptions("s", "m").get());
  auto r3 = client_->ExportsCancel(client_->NewExportsCancelOptions("e").get());
  auto r4 = client_->ImportsCancel(client_->NewImportsCancelOptions("i").get());
  // The braced list compiles because all four operations return the same type, and it copies the
  // results.
  for (const auto& r : {r1, r2, r3, r4}) {
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->GetStatusCode(), 204);
  }
  // A 204 on an operation that normally decodes a record gives neither an error nor a record.
  // Callers must therefore check the record itself before using it, not just the error.
  platform_.AddRoute("GET", "/v2/spaces/s", {Answer{204}});
  auto [space, resp, err] = client_->SpacesGet(client_->NewSpacesGetOptions("s").get());
  EXPECT_FALSE(err);
  EXPECT_FALSE(space);
}

// Bad options must be refused by the client itself, with exact messages and no traffic. The rows
// cover null options, empty path ids, missing required fields and a required field inside a nested
// record.
TEST_F(Spaces, OptionsCheckedBeforeSending) {
  auto patch_of_nothing = [](SpaceV2& c) {
    SpacePatchRequest nothing;
    auto o = c.NewSpacesUpdateOptions("s", {});
    // The builder's absent optional replaces the patch given at construction, so the 'required'
    // rule fails on a patch that is missing.
    o->JSONPatch = c.NewSpacePatchRequestPatch(&nothing);
    return ErrorOf(c.SpacesUpdate(o.get()));
  };
  struct Case {
    std::function<std::optional<tessel::Error>(SpaceV2&)> call;
    std::string error;
  } cases[] = {
      {[](SpaceV2& c) { return ErrorOf(c.SpacesList(nullptr)); }, "spacesListOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.SpacesCreate(nullptr)); }, "spacesCreateOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.SpacesDelete(nullptr)); }, "spacesDeleteOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.SpacesGet(nullptr)); }, "spacesGetOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.SpacesUpdate(nullptr)); }, "spacesUpdateOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersList(nullptr)); }, "membersListOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersCreate(nullptr)); }, "membersCreateOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersDelete(nullptr)); }, "membersDeleteOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersGet(nullptr)); }, "membersGetOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersUpdate(nullptr)); }, "membersUpdateOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ExportsList(nullptr)); }, "exportsListOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ExportsStart(nullptr)); }, "exportsStartOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ExportsCancel(nullptr)); }, "exportsCancelOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ExportsGet(nullptr)); }, "exportsGetOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ExportsDownload(nullptr)); }, "exportsDownloadOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ImportsList(nullptr)); }, "importsListOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ImportsStart(nullptr)); }, "importsStartOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ImportsCancel(nullptr)); }, "importsCancelOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.ImportsGet(nullptr)); }, "importsGetOptions cannot be nil"},
      {[](SpaceV2& c) { return ErrorOf(c.SpacesGet(c.NewSpacesGetOptions("").get())); },
       "spacesGetOptions failed validation:\nKey: 'SpacesGetOptions.SpaceID' Error:Field validation for 'SpaceID' "
       "failed on the 'ne' tag"},
      {[](SpaceV2& c) {
         auto o = c.NewSpacesCreateOptions("n");
         // Storage may be left out altogether, as the name-only create shows, but once given its
         // own required fields are checked. The error key therefore includes the nested path
         // Storage.ResourceCrn.
         o->SetStorage(std::make_shared<StorageRequest>());
         return ErrorOf(c.SpacesCreate(o.get()));
       },
       "spacesCreateOptions failed validation:\nKey: 'SpacesCreateOptions.Storage.ResourceCrn' Error:Field "
       "validation for 'ResourceCrn' failed on the 'required' tag"},
      {patch_of_nothing,
       "spacesUpdateOptions failed validation:\nKey: 'SpacesUpdateOptions.JSONPatch' Error:Field validation for "
       "'JSONPatch' failed on the 'required' tag"},
      {[](SpaceV2& c) { return ErrorOf(c.ImportsStart(c.NewImportsStartOptions(nullptr).get())); },
       "importsStartOptions failed validation:\nKey: 'ImportsStartOptions.File' Error:Field validation for 'File' "
       "failed on the 'required' tag"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersCreate(std::make_shared<MembersCreateOptions>()->SetSpaceID("s"))); },
       "membersCreateOptions failed validation:\nKey: 'MembersCreateOptions.Members' Error:Field validation for "
       "'Members' failed on the 'required' tag"},
      {[](SpaceV2& c) { return ErrorOf(c.MembersUpdate(c.NewMembersUpdateOptions("s", "", {}).get())); },
       "membersUpdateOptions failed validation:\nKey: 'MembersUpdateOptions.MemberID' Error:Field validation for "
       "'MemberID' failed on the 'ne' tag"},
  };
  for (const auto& c : cases) {
    // These rows have no name, so the expected message identifies the failing one.
    SCOPED_TRACE(c.error);
    auto err = c.call(*client_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
  }
  // Requests are not cleared inside the loop, so this one check after it covers every row.
  EXPECT_TRUE(platform_.Requests().empty()) << "nothing is sent";
}

// Every pager over two pages, then a failed second page, then a service that repeats a token.
TEST_F(Spaces, Pagers) {
  // The pagers return different item types and keep ids in different places. Each lambda hides
  // that by returning the item count and writing the ids to the output vector.
  struct Case {
    const char* path;
    std::function<Result<size_t>(SpaceV2&, std::vector<std::string>*)> all;  // items, ids of the partial result
  } cases[] = {
      {"/v2/spaces",
       [](SpaceV2& c, std::vector<std::string>* partial) -> Result<size_t> {
         auto o = c.NewSpacesListOptions();
         o->SetLimit(2);
         auto p = c.NewSpacesListPager(o.get());
         if (!p) return Fail(p.error());
         std::vector<SpaceResource> got;
         // GetAll returns the full list on success. On failure it leaves the items of the pages
         // already read in got.
         auto all = (*p)->GetAll(&got);
         // Ids are taken from whichever list applies, so the same comparison below serves complete
         // and interrupted runs.
         for (auto& s : all ? *all : got) partial->push_back(*s.Metadata->ID);
         if (!all) return Fail(all.error());
         // After a full read the pager must report that nothing is left.
         if ((*p)->HasNext()) return Fail("pager not spent");
         return all->size();
       }},
      {"/v2/spaces/s/members",
       [](SpaceV2& c, std::vector<std::string>* partial) -> Result<size_t> {
         auto o = c.NewMembersListOptions("s");
         o->SetLimit(2);
         auto p = c.NewMembersListPager(o.get());
         if (!p) return Fail(p.error());
         std::vector<MemberResource> got;
         auto all = (*p)->GetAll(&got);
         for (auto& m : all ? *all : got) partial->push_back(*m.ID);
         if (!all) return Fail(all.error());
         return all->size();
       }},
      {"/v2/asset_exports",
       [](SpaceV2& c, std::vector<std::string>* partial) -> Result<size_t> {
         auto o = c.NewExportsListOptions();
         // The scope is set together with the page size. The checks below look at the limit and
         // start parameters, not at the scope.
         o->SetSpaceID("s")->SetLimit(2);
         auto p = c.NewExportsListPager(o.get());
         if (!p) return Fail(p.error());
         std::vector<ExportResource> got;
         auto all = (*p)->GetAll(&got);
         for (auto& e : all ? *all : got) partial->push_back(*e.Metadata->ID);
         if (!all) return Fail(all.error());
         return all->size();
       }},
      {"/v2/asset_imports",
       [](SpaceV2& c, std::vector<std::string>* partial) -> Result<size_t> {
         auto o = c.NewImportsListOptions();
         o->SetSpaceID("s")->SetLimit(2);
         auto p = c.NewImportsListPager(o.get());
         if (!p) return Fail(p.error());
         std::vector<ImportResource> got;
         auto all = (*p)->GetAll(&got);
         for (auto& i : all ? *all : got) partial->push_back(*i.Metadata->ID);
         if (!all) return Fail(all.error());
         return all->size();
       }},
  };
  // Members carry "id" at the top, the others inside "metadata"; both are given.
  auto item = [](const char* id) { return fmt::format(R"({{"id":"{0}","role":"viewer","metadata":{{"id":"{0}"}}}})", id); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string page1 = fmt::format(R"({{"resources":[{},{}],"next":{{"href":"https://h{}?limit=2&start=t2"}}}})",
                                          item("a"), item("b"), c.path);
    // This page has no next link, which is what ends the paging.
    const std::string page2 = fmt::format(R"({{"resources":[{}]}})", item("c"));
    // The answers are served in order, one per request. In the last run the first page comes
    // twice, so t2 is offered again right after being used. The pager must stop there and must not
    // keep the second copy of a and b, which is why the expected ids are a, b and not a, b, a, b.
    struct Run {
      std::vector<Answer> answers;
      const char* error;
      std::vector<std::string> ids;
    } runs[] = {
        {{Answer::Json(200, page1), Answer::Json(200, page2)}, nullptr, {"a", "b", "c"}},
        {{Answer::Json(200, page1), Answer::Json(503, R"({"errors":[{"message":"busy"}]})")}, "busy", {"a", "b"}},
        {{Answer::Json(200, page1), Answer::Json(200, page1)}, "the service repeated the page token \"t2\"", {"a", "b"}},
    };
    for (const auto& run : runs) {
      platform_.Clear();
      platform_.AddRoute("GET", c.path, run.answers);
      std::vector<std::string> ids;
      auto n = c.all(*client_, &ids);
      if (run.error) {
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message(), run.error);
      } else {
        ASSERT_TRUE(n) << n.error().message();
        // Two items from the first page and one from the second.
        EXPECT_EQ(*n, 3u);
      }
      EXPECT_EQ(ids, run.ids);
      auto reqs = platform_.Requests();
      // Two requests are expected in failing runs as well: the 503 is not retried, and a repeated
      // token is noticed before a third request goes out.
      ASSERT_EQ(reqs.size(), 2u);
      // The first request must carry no start parameter, not even an empty one.
      EXPECT_EQ(reqs[0].QueryParam("start"), std::nullopt);
      EXPECT_EQ(reqs[1].QueryParam("start"), "t2");
      // The page size from the options is repeated on the second page.
      EXPECT_EQ(reqs[1].QueryParam("limit"), "2");
    }
  }
  auto o = client_->NewSpacesListOptions();
  // An empty start counts as not set and is accepted. A real token is refused when the pager is
  // created, because the pager manages the start position itself.
  o->SetStart("");
  EXPECT_TRUE(client_->NewSpacesListPager(o.get()));
  o->SetStart("t");
  EXPECT_EQ(client_->NewSpacesListPager(o.get()).error().message(), "the 'options.Start' field should not be set");
}

// GetNextStart has three outcomes: a token, no token, which means the last page, or an error when
// the link cannot be parsed. An empty href and an empty start parameter both count as no token.
TEST_F(Spaces, NextStartOfAPage) {
  struct Case {
    const char* json;
    std::optional<std::string> start;
    const char* error;
  } cases[] = {
      {R"({"resources":[]})", std::nullopt, nullptr},
      {R"({"resources":[],"next":{"href":"/v2/spaces?start=abc&limit=10"}})", "abc", nullptr},
      {R"({"resources":[],"next":{"href":"/v2/spaces?limit=10&start="}})", std::nullopt, nullptr},
      {R"({"resources":[],"next":{"href":""}})", std::nullopt, nullptr},
      {R"({"resources":[],"next":{"href":"/v2/spaces?start=%zz"}})", std::nullopt, "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto raw = json::Parse(c.json);
    ASSERT_TRUE(raw);
    std::shared_ptr<SpaceResources> page;
    ASSERT_TRUE(UnmarshalSpaceResources(&*raw, &page));
    auto start = page->GetNextStart();
    if (c.error) {
      ASSERT_FALSE(start);
      EXPECT_EQ(start.error().message(), c.error);
    } else {
      ASSERT_TRUE(start) << start.error().message();
      // The result wraps an optional, so the success check above says nothing about whether a
      // token was found; this line compares that inner value.
      EXPECT_EQ(*start, c.start);
    }
  }
  // A page that was never filled from JSON has no next link and must report no token instead of
  // failing.
  MemberResources members;
  EXPECT_EQ(members.GetNextStart().value(), std::nullopt);
}

// Answers are decoded through a real SpacesGet call. The rows show that absent and null fields
// stay unset, that unknown keys are ignored, and that a value of the wrong type fails the whole
// record.
TEST_F(Spaces, Decoding) {
  struct Case {
    const char* json;
    // A row without a check expects decoding to fail. If its error is null too, as for the date
    // "yesterday", any message is accepted.
    std::function<void(const SpaceResource&)> check;
    const char* error;
  } cases[] = {
      {R"({"entity":{"name":"only"}})",
       [](const SpaceResource& s) {
         EXPECT_EQ(*s.Entity->Name, "only");
         EXPECT_FALSE(s.Metadata);
         EXPECT_FALSE(s.Entity->Status);
       },
       nullptr},
      {R"({"entity":{"name":"n","storage":null,"unknown":{"x":1}}})",
       [](const SpaceResource& s) { EXPECT_FALSE(s.Entity->Storage); }, nullptr},
      {R"({"metadata":{"id":"s","created_at":"2024-05-06T07:08:09.5+02:00","url":"/v2/spaces/s","creator_id":"c"},
           "entity":{"name":"n","scope":{"bss_account_id":"acc"},"stage":{"production":true,"name":"prod"},
             "status":{"state":"failed","failure":{"trace":"t","errors":[{"code":"c","message":"m","parameters":["p"]}]}},
             "compute":[{"crn":"crn:x","name":"ml","guid":"g","type":"machine_learning"}],
             "members":[{"id":"u","role":"admin","state":"active","type":"user"}],
             "storage":{"type":"bmcos","properties":{"bucket_name":"b","bucket_region":"r","endpoint_url":"e","guid":"g",
               "resource_crn":"crn:cos","hollick":false,"credentials":{"viewer":{"api_key":"k","service_id":"s",
               "resource_key_crn":"crn:rk"},"admin":{"api_key":"ka","service_id":"sa"}}}},"tags":["t1"]}})",
       [](const SpaceResource& s) {
         // The offset of two hours is subtracted, so 07:08:09.5+02:00 becomes 05:08:09.500Z.
         EXPECT_EQ(json::ToCompact(lib::model::ToJson(*s.Metadata->CreatedAt)), "\"2024-05-06T05:08:09.500Z\"")
             << "written back in UTC with milliseconds";
         EXPECT_TRUE(*s.Entity->Stage->Production);
         EXPECT_EQ(*(*s.Entity->Status->Failure->Errors)[0].Message, "m");
         EXPECT_EQ(*(*s.Entity->Compute)[0].Type, "machine_learning");
         EXPECT_EQ(*s.Entity->Storage->Properties->Credentials->Viewer->ResourceKeyCrn, "crn:rk");
         // Dereferencing works because a false in the JSON is stored as a set value, distinct from
         // a missing key.
         EXPECT_FALSE(*s.Entity->Storage->Properties->Hollick);
         EXPECT_EQ(*s.Entity->Scope->BssAccountID, "acc");
       },
       nullptr},
      {R"({"entity":{"name":["not","text"]}})", nullptr,
       "error unmarshalling SpaceResource: error unmarshalling property 'entity' as SpaceEntity: error unmarshalling "
       "property 'name': cannot decode array into a value of type string"},
      {R"({"metadata":{"created_at":"yesterday"}})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    platform_.Clear();
    platform_.AddRoute("GET", "/v2/spaces/s", {Answer::Json(200, c.json)});
    auto [space, resp, err] = client_->SpacesGet(client_->NewSpacesGetOptions("s").get());
    if (c.check) {
      ASSERT_FALSE(err) << err->message();
      c.check(*space);
    } else {
      ASSERT_TRUE(err);
      if (c.error) {
        // The message names the path from the outermost record inwards: SpaceResource, then its
        // property entity, then name.
        EXPECT_EQ(err->message(), c.error);
      }
      EXPECT_FALSE(space);
      // A decoding failure is reported as an error although the HTTP status was 200. The response
      // stays available while the record is left empty.
      EXPECT_EQ(resp->GetStatusCode(), 200);
    }
  }
}

TEST_F(Spaces, PatchBuilders) {
  // Flattens each operation to "op path value" for easy comparison. An absent patch and an empty
  // one both become an empty vector here, so absence is tested separately with has_value().
  auto paths = [](const std::optional<std::vector<JSONPatchOperation>>& ops) {
    std::vector<std::string> out;
    if (ops)
      for (const auto& op : *ops) out.push_back(*op.Op + " " + *op.Path + " " + json::ToCompact(*op.Value));
    return out;
  };
  SpacePatchRequest both;
  // The stage name is set first but comes second in the patch, so the builder decides the order.
  // Its path is the nested /stage/name.
  both.Stagename = "prod";
  both.Name = "n";
  EXPECT_EQ(paths(client_->NewSpacePatchRequestPatch(&both)),
            (std::vector<std::string>{"add /name \"n\"", "add /stage/name \"prod\""}));
  SpacePatchRequest nothing;
  EXPECT_FALSE(client_->NewSpacePatchRequestPatch(&nothing).has_value()) << "absent, not empty";
  SpacePatchRequest description;
  // An empty text is a set value and yields an operation, which allows a description to be
  // blanked.
  description.Description = "";
  EXPECT_EQ(paths(client_->NewSpacePatchRequestPatch(&description)), (std::vector<std::string>{"add /description \"\""}));
  SpacePatchRequest compute;
  ComputeEntity ce;
  ce.Name = "ml";
  ce.Crn = "crn:x";
  // Inside a patch value the unset guid and type are written as null. In the create request above,
  // unset compute fields are left out instead.
  compute.Compute = std::vector<ComputeEntity>{ce};
  EXPECT_EQ(paths(client_->NewSpacePatchRequestPatch(&compute)),
            (std::vector<std::string>{R"(add /compute [{"crn":"crn:x","name":"ml","guid":null,"type":null}])"}));
  // clear() empties the vector but leaves the optional around it set, so the builder still emits
  // an operation.
  compute.Compute->clear();
  EXPECT_EQ(paths(client_->NewSpacePatchRequestPatch(&compute)), (std::vector<std::string>{"add /compute []"}))
      << "an empty list counts as present";

  MemberPatchRequest member;
  // State is set before role, yet role comes first in the patch, again in the builder's order.
  member.State = "active";
  member.Role = "editor";
  EXPECT_EQ(paths(client_->NewMemberPatchRequestPatch(&member)),
            (std::vector<std::string>{"add /role \"editor\"", "add /state \"active\""}));
  EXPECT_FALSE(client_->NewMemberPatchRequestPatch(std::make_shared<MemberPatchRequest>().get()).has_value());
  EXPECT_FALSE((*client_->NewMemberPatchRequestPatch(&member))[0].From);
}

TEST_F(Spaces, RecordsAsJson) {
  auto [only_role, err] = client_->NewMemberResource("editor");
  EXPECT_TRUE(err);
  EXPECT_EQ(Json(MemberResource::Info(), only_role.get()), R"({"role":"editor"})");
  // An unset role is written as null, while unset optional fields such as id and type are omitted.
  MemberResource none;
  EXPECT_EQ(Json(MemberResource::Info(), &none), R"({"role":null})");
  auto [storage, err2] = client_->NewStorageRequest("crn:cos");
  EXPECT_EQ(Json(StorageRequest::Info(), storage.get()), R"({"resource_crn":"crn:cos"})");
  // Setting the flag to false is enough to make its key appear in the output.
  storage->Delegated = false;
  EXPECT_EQ(Json(StorageRequest::Info(), storage.get()), R"({"delegated":false,"resource_crn":"crn:cos"})");
  // A remove operation needs no value, and its unset value and from fields are left out instead of
  // being written as null.
  auto [op, err3] = client_->NewJSONPatchOperation("remove", "/tags");
  EXPECT_EQ(Json(JSONPatchOperation::Info(), op.get()), R"({"op":"remove","path":"/tags"})");
}

// The steps follow the order in which a URL is chosen: one given by the caller wins over the
// SPACE_URL setting, which wins over the process-wide default. The order of the steps matters,
// because the built-in default must be read before it is replaced.
TEST_F(Spaces, DefaultURLIsASetting) {
  auto builtin = NewSpaceV2({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(builtin);
  EXPECT_EQ((*builtin)->GetServiceURL(), "https://api.oriel.cindral.cloud");

  platform_.AddRoute("GET", "/v2/spaces/s", {Answer::Json(200, "{}")});
  // Changes the default for the whole process; TearDown undoes it.
  sdk::runtime::SetDefaultServiceURL("space", platform_.http_url());
  auto local = NewSpaceV2UsingExternalConfig({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(local);
  ASSERT_FALSE((*local)->SpacesGet((*local)->NewSpacesGetOptions("s").get()).error)
      << "a client with no URL anywhere sends to the default endpoint";
  EXPECT_EQ(platform_.Requests().size(), 1u);

  // The setting is removed as soon as both clients exist, so it cannot affect clients made later.
  // The URLs are compared after the removal, which shows that a client fixes its URL when it is
  // built. Nothing is sent to these two ports.
  lib::props::Set("SPACE_URL", "http://127.0.0.1:9");
  auto configured = NewSpaceV2UsingExternalConfig({"", "", core::NewNoAuthAuthenticator()});
  auto given = NewSpaceV2UsingExternalConfig({"", "http://127.0.0.1:8", core::NewNoAuthAuthenticator()});
  lib::props::Unset("SPACE_URL");
  EXPECT_EQ((*configured)->GetServiceURL(), "http://127.0.0.1:9");
  EXPECT_EQ((*given)->GetServiceURL(), "http://127.0.0.1:8");

  // With an empty default the client can still be created; the missing URL is reported when an
  // operation is called.
  sdk::runtime::SetDefaultServiceURL("space", "");
  auto none = NewSpaceV2({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(none);
  auto err = (*none)->SpacesGet((*none)->NewSpacesGetOptions("s").get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "service URL is empty");
  // Recorded requests were not cleared in this test, so the count of one is still the earlier
  // successful call.
  EXPECT_EQ(platform_.Requests().size(), 1u) << "nothing sent without a URL";
  EXPECT_EQ(client_->GetServiceURLForRegion("us-south").error().message(), "service does not support regional URLs");
}

}  // namespace
}  // namespace tessel
