/*
 * Drives the legacy spaces client against a local fake platform and compares what arrives there
 * with what was asked for. The fixture starts the platform before it builds the client, since the
 * client needs the platform's URL; each test then adds its own routes, calls operations through
 * option records and reads the recorded requests back. One table covers the shape of every request
 * it lists, and separate tests cover options refused before sending, the decoding of status and
 * error answers, and a walk over several pages.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/model/codec.h"
#include "sdk/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningorielv4;
using fake::Answer;

// GoogleTest builds a new fixture object for each test, so routes and recorded requests do not
// carry over. Members are destroyed in reverse order: the client goes first, then the platform it
// talks to, and the temporary home last.
class LegacySpaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use client_
    // without checking it.
    ASSERT_TRUE(platform_.Start());
    // The options are filled by position, so this line depends on the order of the fields in the
    // options record.
    auto c = NewHaldenMachineLearningOrielV4({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<HaldenMachineLearningOrielV4> client_;
};

// Reduces the typed response of any operation to its error, so that all table rows can share one
// function type. The record itself is dropped.
template <class R>
std::optional<tessel::Error> ErrorOf(R r) {
  // Only a download hands back a stream, and only that type has a Close to call, hence the
  // compile-time branch. The stream is closed here because no row reads it; the null check covers
  // a call that produced none.
  if constexpr (std::is_same_v<R, sdk::runtime::Response<core::Reader>>)
    if (r.result) r.result->Close();
  return r.error;
}

// Goes through the model's own JSON decoding of a date. A bad text marks the test as failed but
// still returns a default date, so the caller carries on.
lib::model::Date Day(const char* text) {
  lib::model::Date d;
  EXPECT_TRUE(lib::model::FromJson(json::Value(text), d));
  return d;
}

TEST_F(LegacySpaces, RequestOnTheWire) {
  using C = HaldenMachineLearningOrielV4;
  // One operation with the request it must produce. The path and the query are compared apart,
  // both in their escaped form.
  struct Case {
    const char* name;
    // Gets the client as an argument rather than capturing it, so rows are plain data and the loop
    // decides which client is used.
    std::function<std::optional<tessel::Error>(C&)> call;
    const char* method;
    const char* path;
    const char* query;  // null: no query string
    const char* accept;  // null: none
    // Null here means that the header must be absent, as for accept.
    const char* content_type;
    // Compared directly with a std::string, so a request without a body is written as "" and not
    // as null.
    const char* body;
  } cases[] = {
      {"spaces list, nothing set", [](C& c) { return ErrorOf(c.SpacesList(c.NewSpacesListOptions().get())); }, "GET",
       "/v4/spaces", nullptr, "application/json", nullptr, ""},
      {"spaces list, every query and the version",
       [](C& c) {
         auto o = c.NewSpacesListOptions();
         // An option that was set is sent even when its text is empty, giving "include=". Names
         // come out sorted whatever the order of the setters, and the space in "a b" is written as
         // "+".
         o->SetStart("t1")->SetLimit(100)->SetInclude("")->SetTagValue("a b")->SetVersion(Day("2020-12-01"));
         return ErrorOf(c.SpacesList(o.get()));
       },
       "GET", "/v4/spaces", "include=&limit=100&start=t1&tag.value=a+b&version=2020-12-01", "application/json",
       nullptr, ""},
      {"spaces create, name only",
       [](C& c) {
         auto o = c.NewSpacesCreateOptions();
         // Optional fields that were not set stay out of the body altogether; they are not sent as
         // null.
         o->SetName("n");
         return ErrorOf(c.SpacesCreate(o.get()));
       },
       "POST", "/v4/spaces", nullptr, "application/json", "application/json", "{\"name\":\"n\"}\n"},
      {"spaces create, empty tags are sent",
       [](C& c) {
         auto o = c.NewSpacesCreateOptions();
         // An empty list and an empty object count as set and arrive as [] and {}. The keys are
         // sorted, so custom comes first although it was set last.
         o->SetName("n")->SetTags({})->SetDescription("d")->SetCustom(json::Value::MakeObject());
         return ErrorOf(c.SpacesCreate(o.get()));
       },
       "POST", "/v4/spaces", nullptr, "application/json", "application/json",
       "{\"custom\":{},\"description\":\"d\",\"name\":\"n\",\"tags\":[]}\n"},
      {"spaces delete, slash escaped",
       [](C& c) { return ErrorOf(c.SpacesDelete(c.NewSpacesDeleteOptions("a/b").get())); }, "DELETE",
       "/v4/spaces/a%2Fb", nullptr, nullptr, nullptr, ""},
      {"spaces get",
       [](C& c) {
         auto o = c.NewSpacesGetOptions("s");
         o->SetInclude("members");
         return ErrorOf(c.SpacesGet(o.get()));
       },
       "GET", "/v4/spaces/s", "include=members", "application/json", nullptr, ""},
      {"spaces update, JSON patch",
       [](C& c) {
         // The helper turns each field that is set into one "add" operation. They are ordered by
         // path, so /description precedes /name although Name is filled first.
         SpacePatchRequest req;
         req.Name = "m";
         req.Description = "d";
         return ErrorOf(c.SpacesUpdate(c.NewSpacesUpdateOptions("s", *c.NewSpacePatchRequestPatch(&req)).get()));
       },
       "PATCH", "/v4/spaces/s", nullptr, "application/json", "application/json-patch+json",
       "[{\"op\":\"add\",\"path\":\"/description\",\"value\":\"d\"},{\"op\":\"add\",\"path\":\"/name\",\"value\":\"m\"}]\n"},
      {"exports list",
       [](C& c) {
         auto o = c.NewSpacesListExportsOptions("s");
         // The limit is a floating-point number: 2.5 keeps its fraction, while the 100 of an
         // earlier row goes out without a decimal point.
         o->SetLimit(2.5);
         return ErrorOf(c.SpacesListExports(o.get()));
       },
       "GET", "/v4/spaces/s/exports", "limit=2.5", "application/json", nullptr, ""},
      {"exports start",
       [](C& c) {
         auto o = c.NewSpacesStartExportOptions("s");
         // Assets are free-form JSON, so the row parses them from text and expects the nested
         // lists back unchanged.
         auto assets = json::Parse(R"({"wml_model":["m1","m2"]})");
         o->SetAssets(*assets)->SetName("e")->SetDescription("d");
         return ErrorOf(c.SpacesStartExport(o.get()));
       },
       "POST", "/v4/spaces/s/exports", nullptr, "application/json", "application/json",
       "{\"assets\":{\"wml_model\":[\"m1\",\"m2\"]},\"description\":\"d\",\"name\":\"e\"}\n"},
      {"exports cancel",
       [](C& c) { return ErrorOf(c.SpacesCancelExport(c.NewSpacesCancelExportOptions("s", "e").get())); }, "DELETE",
       "/v4/spaces/s/exports/e", nullptr, nullptr, nullptr, ""},
      {"exports status",
       [](C& c) { return ErrorOf(c.SpacesGetExportStatus(c.NewSpacesGetExportStatusOptions("s", "e").get())); },
       "GET", "/v4/spaces/s/exports/e", nullptr, "application/json", nullptr, ""},
      {"exports download",
       [](C& c) { return ErrorOf(c.SpacesDownloadExported(c.NewSpacesDownloadExportedOptions("s", "e").get())); },
       "GET", "/v4/spaces/s/exports/e/content", nullptr, "application/zip", nullptr, ""},
      {"imports list", [](C& c) { return ErrorOf(c.SpacesListImports(c.NewSpacesListImportsOptions("s").get())); },
       "GET", "/v4/spaces/s/imports", nullptr, "application/json", nullptr, ""},
      {"imports start, the archive as the body",
       [](C& c) {
         // A stream is sent byte for byte, without the line feed that ends the JSON bodies.
         return ErrorOf(c.SpacesStartImport(c.NewSpacesStartImportOptions("s", core::MakeStringReader("PK\x03\x04")).get()));
       },
       "POST", "/v4/spaces/s/imports", nullptr, "application/json", "application/zip", "PK\x03\x04"},
      {"imports cancel",
       [](C& c) { return ErrorOf(c.SpacesCancelImport(c.NewSpacesCancelImportOptions("s", "i").get())); }, "DELETE",
       "/v4/spaces/s/imports/i", nullptr, nullptr, nullptr, ""},
      {"imports status",
       [](C& c) { return ErrorOf(c.SpacesGetImportStatus(c.NewSpacesGetImportStatusOptions("s", "i").get())); },
       "GET", "/v4/spaces/s/imports/i", nullptr, "application/json", nullptr, ""},
      {"members list",
       [](C& c) {
         auto o = c.NewSpacesListMembersOptions("s");
         // A million is written in exponent form as 1e+06, and its plus sign must be escaped to
         // %2B, because a bare "+" in a query reads as a space. Sorting puts identity before
         // identity_type.
         o->SetIdentityType("user")->SetIdentity("u1")->SetRole("admin")->SetName("n")->SetStart("x")->SetLimit(1e6);
         return ErrorOf(c.SpacesListMembers(o.get()));
       },
       "GET", "/v4/spaces/s/members", "identity=u1&identity_type=user&limit=1e%2B06&name=n&role=admin&start=x",
       "application/json", nullptr, ""},
      {"members create",
       [](C& c) {
         return ErrorOf(c.SpacesCreateMember(c.NewSpacesCreateMemberOptions("s", "u1", "user", "viewer").get()));
       },
       "POST", "/v4/spaces/s/members", nullptr, "application/json", "application/json",
       "{\"identity\":\"u1\",\"identity_type\":\"user\",\"role\":\"viewer\"}\n"},
      {"members delete",
       [](C& c) { return ErrorOf(c.SpacesDeleteMember(c.NewSpacesDeleteMemberOptions("s", "m").get())); }, "DELETE",
       "/v4/spaces/s/members/m", nullptr, nullptr, nullptr, ""},
      {"members update, patch items as plain JSON",
       [](C& c) {
         // This update takes the caller's list of items and sends it as application/json, whereas
         // the spaces update above sends the same shape as application/json-patch+json.
         auto [item, err] = c.NewPatchItem("replace", "/role");
         item->Value = json::Value("editor");
         return ErrorOf(c.SpacesUpdateMember(c.NewSpacesUpdateMemberOptions("s", "m", {*item}).get()));
       },
       "PATCH", "/v4/spaces/s/members/m", nullptr, "application/json", "application/json",
       "[{\"op\":\"replace\",\"path\":\"/role\",\"value\":\"editor\"}]\n"},
  };
  // One answer for any method below /v4/. An empty object decodes into a record with nothing set,
  // which is enough here because only the request is examined.
  platform_.AddRoute("*", "/v4/*", {Answer::Json(200, "{}")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous row's request, so that the count below belongs to this row.
    platform_.Clear();
    auto err = c.call(*client_);
    ASSERT_FALSE(err) << err->message();
    auto all = platform_.Requests();
    ASSERT_EQ(all.size(), 1u);
    const auto& r = all.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    // Checked apart from the text, since a request ending in a bare "?" and one without a query
    // could both show an empty query.
    EXPECT_EQ(r.has_query, c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(r.query, c.query);
    }
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    EXPECT_EQ(r.body, c.body);
    // The lookup yields an optional, so this also demands that the header is present; an absent
    // one would not compare equal.
    EXPECT_EQ(r.header("ML-Instance-ID"), "");
  }
}

// Each call must fail inside the client. The test asks only that there is an error, not which one,
// and the last line proves that none of the three reached the platform.
TEST_F(LegacySpaces, RequiredOptionsAreCheckedBeforeSending) {
  EXPECT_TRUE(ErrorOf(client_->SpacesGet(client_->NewSpacesGetOptions("").get())));
  // Built directly instead of through the client's helper, which lets the record stay incomplete:
  // no name is set, and the storage details hold nothing but a bucket name.
  SpacesCreateOptions create;
  auto storage = std::make_shared<SpaceEntityStorage>();
  storage->Quarnel = std::make_shared<StorageDetails>();
  storage->Quarnel->BucketName = "b";
  create.SetStorage(storage);
  EXPECT_TRUE(ErrorOf(client_->SpacesCreate(&create)));
  // Has the space id but no patch list, so the missing list is what must stop it.
  SpacesUpdateOptions update;
  update.SetSpaceID("s");
  EXPECT_TRUE(ErrorOf(client_->SpacesUpdate(&update)));
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(LegacySpaces, ExportStatusDecodesTheStateAndErrorBodies) {
  // Both routes name a full path, so the two export ids get different answers from the same
  // operation.
  platform_.AddRoute("GET", "/v4/spaces/s/exports/e",
                     {Answer::Json(200, R"({"metadata":{"id":"e","space_id":"s","created_at":"2021-01-02T03:04:05.000Z"},
                                        "entity":{"status":{"state":"running","progress":0.5},"assets":{"t":["a"]}}})")});
  platform_.AddRoute("GET", "/v4/spaces/s/exports/gone",
                     {Answer::Json(404, R"({"errors":[{"code":"not_found","message":"export gone"}],"trace":"t"})")});
  auto [exp, resp, err] = client_->SpacesGetExportStatus(client_->NewSpacesGetExportStatusOptions("s", "e").get());
  ASSERT_FALSE(err) << err->message();
  // Every level of the record is reached through a pointer or optional, so a part that was not
  // decoded would be dereferenced empty here.
  EXPECT_EQ(*exp->Entity->Status->State, "running");
  EXPECT_EQ(*exp->Entity->Status->Progress, 0.5);
  EXPECT_EQ(*exp->Metadata->SpaceID, "s");
  auto [none, resp2, err2] = client_->SpacesGetExportStatus(client_->NewSpacesGetExportStatusOptions("s", "gone").get());
  ASSERT_TRUE(err2);
  // The message is lifted from the first entry of the "errors" list in the body, without the code
  // or the trace.
  EXPECT_EQ(err2->message(), "export gone");
  EXPECT_FALSE(none);
  // A refused call hands back no record but still gives the response, so a caller can read the
  // status.
  EXPECT_EQ(resp2->StatusCode, 404);
}

TEST_F(LegacySpaces, ExportsPagerFollowsTheStartOfEachNextLink) {
  // Answers by the start value it receives: without one it points to p2, for p2 it points to p3,
  // and for anything else it gives a link whose start is empty. The walk therefore ends only if an
  // empty start counts as no next page.
  platform_.AddHandler("GET", "/v4/spaces/s/exports", [](const fake::RecordedRequest& r) {
    auto start = r.QueryParam("start");
    if (!start)
      return Answer::Json(200, R"({"resources":[{"metadata":{"id":"e1"}}],"next":{"href":"/v4/spaces/s/exports?limit=1&start=p2"}})");
    // This link names another host. Only its start value may be used, because the third request
    // still has to arrive at the local platform.
    if (*start == "p2")
      return Answer::Json(200, R"({"resources":[{"metadata":{"id":"e2"}}],"next":{"href":"http://x/v4?start=p3"}})");
    return Answer::Json(200, R"({"resources":[{"metadata":{"id":"e3"}}],"next":{"href":"http://x/v4?start="}})");
  });
  auto options = client_->NewSpacesListExportsOptions("s");
  options->SetLimit(1);
  auto pager = client_->NewSpacesListExportsPager(options.get());
  ASSERT_TRUE(pager);
  auto all = (*pager)->GetAllWithContext(core::Context::Background());
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  // Entries keep the order of the pages, so the third one comes from the last page.
  EXPECT_EQ(*(*all)[2].Metadata->ID, "e3");
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The limit comes from the caller's options on every request; the second and third links carry
  // none, yet it is still sent.
  EXPECT_EQ(requests[0].query, "limit=1");
  EXPECT_EQ(requests[1].query, "limit=1&start=p2");
  EXPECT_EQ(requests[2].query, "limit=1&start=p3");
  // The walk must not write its page tokens into the caller's record.
  EXPECT_FALSE(options->Start);
  // A start chosen by the caller is refused when the pager is made, before any request.
  options->SetStart("x");
  EXPECT_EQ(client_->NewSpacesListExportsPager(options.get()).error().message(),
            "the 'options.Start' field should not be set");
}

}  // namespace
}  // namespace tessel
