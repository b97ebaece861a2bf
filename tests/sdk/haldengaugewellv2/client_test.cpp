// The model-monitoring client apart from the wire table: the instance URL template and the
// constructors, failures before anything is sent, answers and their decoding, and the
// behaviours where this client departs from the plain pattern (record add, field read, the
// records list, patch items, empty times).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"

namespace tessel {
namespace {

using namespace sdk::haldengaugewellv2;
using fake::Answer;
namespace runtime = sdk::runtime;

// Text that does not parse records a non-fatal failure and yields a default Value, so the caller
// runs on. EXPECT is used because ASSERT returns without a value and does not compile in a
// function that returns one.
json::Value Parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The record arrives as an untyped pointer, so info must be the Info() of the very type it points
// to; nothing here checks the pair. Comparing the encoded text makes member order and left-out
// members part of an expectation.
std::string Compact(const lib::model::RecordInfo& info, const void* record) {
  return json::ToCompact(lib::model::EncodeRecord(info, record));
}

// Reduces calls with different result types to their error, so that the rows of one table can
// share a function type. Result and response are dropped.
template <class R>
std::optional<::tessel::Error> ErrorOf(const R& r) {
  return r.error;
}

// The instance host points at the platform's TLS listener, whose test CA is trusted.
class GaugewellClient : public ::testing::Test {
 protected:
  // CA file and port are read after Start has succeeded, since ASSERT_TRUE leaves SetUp otherwise.
  // Both settings are made through functions that take no client, so they outlast the test unless
  // TearDown puts them back.
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    core::SetDefaultCAFile(platform_.ca_file());
    runtime::SetInstanceURLHost(HaldenGaugewellV2::DefaultServiceName, "127.0.0.1:" + std::to_string(platform_.https_port()));
    // Catch-all for paths under /gaugewell/: tests that add no route of their own still get an
    // empty JSON object with status 200. Routes added later for exact paths are expected to win
    // over it.
    platform_.AddRoute("*", "/gaugewell/*", {Answer::Json(200, "{}")});
  }
  // googletest runs this after a fatal failure in SetUp or in the test body too, so the next test
  // starts from the built-in host again.
  void TearDown() override {
    runtime::SetInstanceURLHost(HaldenGaugewellV2::DefaultServiceName, HaldenGaugewellV2::InstanceURLHost);
    core::SetDefaultCAFile("");
  }
  // Returns null after recording a non-fatal failure, which is why callers check the pointer with
  // ASSERT_TRUE before using it.
  std::shared_ptr<HaldenGaugewellV2> Client(const std::string& url) {
    HaldenGaugewellV2Options o;
    o.URL = url;
    o.Authenticator = core::NewNoAuthAuthenticator();
    auto made = NewHaldenGaugewellV2(o);
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : nullptr;
  }
  // Holds the environment settings of a test; CommonHeaders sets its variable through it. Declared
  // before platform_, it is constructed first and destroyed last.
  fake::TempHome home_;
  fake::Platform platform_;
};

// The two pointers of a row choose among three outcomes: no url means that building the URL fails,
// url with error means that the URL builds but the client constructor refuses it, and url alone
// means that both succeed.
TEST_F(GaugewellClient, InstanceURL) {
  const std::string host = "https://127.0.0.1:" + std::to_string(platform_.https_port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* url;    // null: fails with `error`
    const char* error;  // the construction error of that URL, or of the template
  } cases[] = {
      {"an instance", {{"serviceInstanceId", "abc"}}, "/gaugewell/abc", nullptr},
      {"an empty instance", {{"serviceInstanceId", ""}}, "/gaugewell/", nullptr},
      {"a wrong name", {{"instance", "abc"}}, nullptr,
       "'instance' is an invalid variable name.\nValid variable names: [serviceInstanceId]."},
      {"no variables", {}, "/gaugewell/{service-instance-id}",
       "The URL property is invalid. Please remove any surrounding {, }, or \" characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = ConstructInstanceURL(c.vars);
    // The error belongs to ConstructInstanceURL here, so there is no URL to give to a client and
    // the row ends.
    if (c.url == nullptr) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, host + c.url);
    HaldenGaugewellV2Options o;
    o.URL = *url;
    o.Authenticator = core::NewNoAuthAuthenticator();
    auto made = NewHaldenGaugewellV2(o);
    // With no variables the path ends in the default "{service-instance-id}", braces included.
    // Building that URL succeeds, and the braces then make the constructor refuse it.
    if (c.error != nullptr) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(made) << made.error().message();
  }

  // The template is the scheme, the host setting and the path; the built-in host is no real one.
  runtime::SetInstanceURLHost(HaldenGaugewellV2::DefaultServiceName, HaldenGaugewellV2::InstanceURLHost);
  EXPECT_EQ(InstanceURLTemplate(), "https://api.aigauge.cloud.oriel.example/gaugewell/{serviceInstanceId}");
  // Puts the test listener back after the look at the built-in host; without this the call below
  // would leave for that host instead of the platform.
  runtime::SetInstanceURLHost(HaldenGaugewellV2::DefaultServiceName, "127.0.0.1:" + std::to_string(platform_.https_port()));

  // An instance URL over TLS reaches the instance's path.
  auto client = Client(*ConstructInstanceURL({{"serviceInstanceId", "abc"}}));
  ASSERT_TRUE(client);
  // The options are a temporary shared pointer that lives to the end of the full expression, so
  // the raw pointer from get() stays valid for the whole call.
  auto [list, response, err] = client->DataMartsList(client->NewDataMartsListOptions().get());
  ASSERT_FALSE(err) << err->message();
  auto reqs = platform_.Requests();
  // Asserted, not expected, because the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].listener, "https");
  EXPECT_EQ(reqs[0].target, "/gaugewell/abc/v2/data_marts");
}

// The options' URL, else AI_GAUGEWELL_URL, else none: then the first call fails unsent.
TEST_F(GaugewellClient, ServiceURLSources) {
  // The two URLs differ in their last path segment alone, so the recorded target tells which
  // source was used.
  const std::string configured = platform_.http_url() + "/gaugewell/env";
  const std::string given = platform_.http_url() + "/gaugewell/given";
  struct Case {
    const char* name;
    std::optional<std::string> env_url, url;
    const char* target;  // null: "service URL is empty"
  } cases[] = {
      {"explicit over configured", configured, given, "/gaugewell/given/v2/data_sets"},
      {"configured", configured, std::nullopt, "/gaugewell/env/v2/data_sets"},
      {"explicit alone", std::nullopt, given, "/gaugewell/given/v2/data_sets"},
      {"none", std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    home.Set("AI_GAUGEWELL_AUTH_TYPE", "noauth");
    // Set in each row, to nullopt as well, so that a URL from an earlier row or from the
    // surrounding environment is not picked up.
    home.Set("AI_GAUGEWELL_URL", c.env_url);
    HaldenGaugewellV2Options o;
    // Assigned only when the row has a URL; otherwise the field stays untouched and the external
    // configuration can supply it.
    if (c.url) o.URL = *c.url;
    auto made = NewHaldenGaugewellV2UsingExternalConfig(o);
    ASSERT_TRUE(made) << made.error().message();
    // Forgets the requests recorded so far but not the routes: the call below still gets the
    // answer registered in SetUp.
    platform_.Clear();
    auto [sets, response, err] = (*made)->DataSetsList(std::make_shared<DataSetsListOptions>().get());
    // Construction has already succeeded without a URL by this point; it is the call that reports
    // the error, and the platform must have seen nothing.
    if (c.target == nullptr) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), "service URL is empty");
      EXPECT_TRUE(platform_.Requests().empty());
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Requests()[0].target, c.target);
  }
}

// Failures before anything is sent: the options record, its validation, the body choice.
TEST_F(GaugewellClient, RefusedBeforeSending) {
  auto client = Client(platform_.http_url() + "/gaugewell/i");
  ASSERT_TRUE(client);
  // Messages are compared whole, so each prepared record lacks just the field its row is about.
  // Here the credentials are filled in and the database type is left out.
  auto add_without_type = client->NewDataMartsAddOptions();
  add_without_type->SetDatabaseConfiguration(std::make_shared<DatabaseConfigurationRequest>());
  add_without_type->DatabaseConfiguration->Credentials = std::make_shared<PrimaryStorageCredentials>();
  auto asset_without_type = std::make_shared<Asset>();
  asset_without_type->AssetID = "a";
  asset_without_type->URL = "u";
  auto deployment = std::make_shared<AssetDeploymentRequest>();
  deployment->DeploymentID = "d", deployment->DeploymentType = "online", deployment->Name = "n";
  // Type and connection are present and the location is not, which leaves Location as the single
  // failure of the training reference row.
  auto properties = std::make_shared<AssetPropertiesRequest>();
  properties->TrainingDataReference = std::make_shared<TrainingDataReference>();
  properties->TrainingDataReference->Type = "db2";
  properties->TrainingDataReference->Connection = std::make_shared<TrainingDataReferenceConnection>();
  struct Case {
    const char* name;
    // The lambdas capture the records above by reference and run in the loop below, so those
    // locals must stay alive and unchanged until then.
    std::function<std::optional<::tessel::Error>()> call;
    // An id set to an empty string counts as present and fails on 'ne', while an id that was not
    // set fails on 'required'; the two id rows keep these cases apart.
    const char* error;
  } cases[] = {
      {"no list options", [&] { return ErrorOf(client->DataMartsList(nullptr)); }, "dataMartsListOptions cannot be nil"},
      {"no get options", [&] { return ErrorOf(client->DataMartsGet(nullptr)); }, "dataMartsGetOptions cannot be nil"},
      {"an empty id", [&] { return ErrorOf(client->DataMartsGet(client->NewDataMartsGetOptions("").get())); },
       "dataMartsGetOptions failed validation:\nKey: 'DataMartsGetOptions.DataMartID' Error:Field validation for "
       "'DataMartID' failed on the 'ne' tag"},
      {"an absent id", [&] { return ErrorOf(client->DataMartsGet(std::make_shared<DataMartsGetOptions>().get())); },
       "dataMartsGetOptions failed validation:\nKey: 'DataMartsGetOptions.DataMartID' Error:Field validation for "
       "'DataMartID' failed on the 'required' tag"},
      {"a database without its type", [&] { return ErrorOf(client->DataMartsAdd(add_without_type.get())); },
       "dataMartsAddOptions failed validation:\nKey: 'DataMartsAddOptions.DatabaseConfiguration.DatabaseType' "
       "Error:Field validation for 'DatabaseType' failed on the 'required' tag"},
      {"an absent patch list",
       [&] {
         // Created directly and given just the data mart id, so the list stays unset and
         // 'required' is the one failure reported.
         auto o = std::make_shared<DataMartsPatchOptions>();
         o->SetDataMartID("dm");
         return ErrorOf(client->DataMartsPatch(o.get()));
       },
       "dataMartsPatchOptions failed validation:\nKey: 'DataMartsPatchOptions.JSONPatchOperation' Error:Field "
       "validation for 'JSONPatchOperation' failed on the 'required' tag"},
      {"an asset without its type",
       [&] {
         // The asset itself is present; validation has to go down into it, and the reported key
         // carries the path, SubscriptionsAddOptions.Asset.AssetType.
         auto o = client->NewSubscriptionsAddOptions(asset_without_type, "dm", deployment, "sp");
         return ErrorOf(client->SubscriptionsAdd(o.get()));
       },
       "subscriptionsAddOptions failed validation:\nKey: 'SubscriptionsAddOptions.Asset.AssetType' Error:Field "
       "validation for 'AssetType' failed on the 'required' tag"},
      {"a training reference without its location, through a one-of",
       [&] {
         // A copy, because setting the type on the shared asset would remove the very failure the
         // row above depends on.
         auto asset = std::make_shared<Asset>(*asset_without_type);
         asset->AssetType = "model";
         auto o = client->NewSubscriptionsAddOptions(asset, "dm", deployment, "sp");
         // The options hold the properties through their one-of interface, so Location is reported
         // only if validation follows the interface to the record behind it.
         o->SetAssetProperties(properties);
         return ErrorOf(client->SubscriptionsAdd(o.get()));
       },
       "subscriptionsAddOptions failed validation:\nKey: "
       "'SubscriptionsAddOptions.AssetProperties.TrainingDataReference.Location' Error:Field validation for "
       "'Location' failed on the 'required' tag"},
      {"record add with neither items nor text",
       [&] { return ErrorOf(client->RecordsAdd(client->NewRecordsAddOptions("ds").get())); },
       "one of [recordsAddOptions.DatasetRecordsPayloadItem, recordsAddOptions.Body] must be specified"},
      {"a group never set", [&] {
         // The setters return the options, which allows the chain. The other four fields are
         // filled in to leave Group as the one failure.
         auto o = std::make_shared<DistributionsAddOptions>();
         o->SetDataSetID("ds")->SetDataset("d")->SetEnd("e")->SetStart("s");
         return ErrorOf(client->DistributionsAdd(o.get()));
       },
       "distributionsAddOptions failed validation:\nKey: 'DistributionsAddOptions.Group' Error:Field validation for "
       "'Group' failed on the 'required' tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the row with no recorded requests, so the emptiness check at its end speaks for this
    // call alone.
    platform_.Clear();
    auto err = c.call();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// What an answer gives: nothing for an empty body or null, errors that keep the response.
TEST_F(GaugewellClient, Answers) {
  auto client = Client(platform_.http_url() + "/gaugewell/i");
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    Answer answer;
    // Whether a decoded record comes back. An empty body and null give neither a record nor an
    // error, so a caller cannot take the absence of an error as proof of a result.
    bool result;
    const char* error;  // null: none
    int status;
  } cases[] = {
      {"an empty body", Answer::Json(200, ""), false, nullptr, 200},
      {"null", Answer::Json(200, "null"), false, nullptr, 200},
      {"a record", Answer::Json(200, R"({"entity":{"name":"n","service_type":"t"},"metadata":{}})"), true, nullptr, 200},
      {"an array", Answer::Json(200, "[1]"), false,
       "An error occurred while unmarshalling the response body: json: cannot unmarshal array into value of type "
       "map[string]json.RawMessage",
       200},
      {"a time that is none", Answer::Json(200, R"({"metadata":{"created_at":"yesterday"}})"), false,
       "error unmarshalling *haldengaugewellv2.ServiceProviderResponse: error unmarshalling property 'metadata' as "
       "*haldengaugewellv2.Metadata: error unmarshalling property 'created_at': ",
       200},
      {"a service error", Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no such provider"}]})"), false,
       "no such provider", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same method and path are registered again for each row, and the newest answer is the one
    // expected to be served.
    platform_.AddRoute("GET", "/gaugewell/i/v2/service_providers/p", {c.answer});
    auto [provider, response, err] = client->ServiceProvidersGet(client->NewServiceProvidersGetOptions("p").get());
    EXPECT_EQ(provider != nullptr, c.result);
    ASSERT_TRUE(response) << "the response comes back in every case";
    EXPECT_EQ(response->StatusCode, c.status);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, which is when err holds
      // a value, so a passing row does not dereference an empty optional.
      EXPECT_FALSE(err) << err->message();
      continue;
    }
    ASSERT_TRUE(err);
    // Compared as a prefix: the text for the bad time ends after "'created_at': " and leaves the
    // wording of the time parser open.
    EXPECT_TRUE(err->message().starts_with(c.error)) << err->message();
    // A body that cannot be decoded is still handed over as raw text. The check is tied to the
    // row's name, so renaming the row switches it off.
    if (std::string(c.name) == "an array") { EXPECT_EQ(response->RawResult, "[1]"); }
    if (c.status == 404) { EXPECT_EQ(response->Result.kind, core::ResultKind::Json); }
  }
}

// Every request carries ML-Instance-ID, empty when the variable is unset; the caller's own
// is replaced, other headers go as given.
TEST_F(GaugewellClient, CommonHeaders) {
  auto client = Client(platform_.http_url() + "/gaugewell/i");
  ASSERT_TRUE(client);
  // Cleared explicitly, since the environment running the tests may define the variable and the
  // expected value would then differ.
  home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", std::nullopt);
  auto o = client->NewDataMartsGetOptions("dm");
  // Three headers with three fates: the instance ID gives way to the empty one, Accept gives way
  // to application/json, and X-Trace goes through unchanged.
  o->SetHeaders({{"ML-Instance-ID", "mine"}, {"Accept", "text/plain"}, {"X-Trace", "1"}});
  ASSERT_FALSE(client->DataMartsGet(o.get()).error);
  auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Values are collected into lists so that a header sent twice shows up as a second entry instead
  // of being hidden by a lookup of one value.
  std::vector<std::string> accepts, instance;
  for (const auto& h : reqs[0].headers) {
    if (strcasecmp(h.name.c_str(), "Accept") == 0) accepts.push_back(h.value);
    if (h.name == "ML-Instance-ID") instance.push_back(h.value);
  }
  // One entry holding an empty string means that the header was sent once without a value; a
  // header left out would give an empty list.
  EXPECT_EQ(instance, std::vector<std::string>{""});
  EXPECT_EQ(accepts, std::vector<std::string>{"application/json"}) << fmt::format("{}", fmt::join(accepts, "|"));
  EXPECT_EQ(reqs[0].header("X-Trace"), std::optional<std::string>("1"));
}

// Where this client mends the plain behaviour: each row one request and what it must give.
TEST_F(GaugewellClient, Mends) {
  auto client = Client(platform_.http_url() + "/gaugewell/i");
  ASSERT_TRUE(client);
  // The answer is JSON, yet the field read is expected to give the text "5" and not a decoded
  // number.
  platform_.AddRoute("GET", "/gaugewell/i/v2/data_sets/ds/records/r/n", {Answer::Json(200, "5")});
  platform_.AddRoute("GET", "/gaugewell/i/v2/data_sets/ds/records/r/t", {Answer::Text(200, "plain, as sent")});
  platform_.AddRoute("GET", "/gaugewell/i/v2/data_sets/ds/records/r/big", {Answer::Text(200, std::string(2000, 'b'))});
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would turn it into 9007199254740992. It stands both in a known member and inside the unknown
  // member z.
  platform_.AddRoute("GET", "/gaugewell/i/v2/data_sets/ds/records",
                     {Answer::Json(200, R"({"z":{"b":9007199254740993,"a":2},"records":[],"fields":["f"],"total_count":9007199254740993})")});
  // The offset time becomes 14:05:09.123Z: two hours are taken off and the fraction .123456 is cut
  // to milliseconds.
  platform_.AddRoute("GET", "/gaugewell/i/v2/data_marts/dm",
                     {Answer::Json(200, R"({"metadata":{"id":"dm","created_at":"","modified_at":"2023-08-10T16:05:09.123456+02:00"}})")});
  struct Case {
    const char* name;
    std::function<std::string()> call;  // what the call gave, as text
    const char* want;
    // Requests the platform must have seen; 0 marks the row that has to be refused before sending.
    size_t requests;
  } cases[] = {
      {"a field read returns the body's text",
       [&] { auto r = client->RecordsField(client->NewRecordsFieldOptions("ds", "r", "n").get());
             return r.error ? r.error->message() : *r.result; },
       "5", 1},
      {"a field read of plain text",
       [&] { auto r = client->RecordsField(client->NewRecordsFieldOptions("ds", "r", "t").get());
             return r.error ? r.error->message() : *r.result; },
       "plain, as sent", 1},
      {"a field read is bounded as every answer is",
       [&] { const core::AnswerLimits saved = core::GetAnswerLimits();
             // The limit is not tied to this client, so it is lowered for this single call and put
             // back before the result is looked at, on success and on error alike. The routed body
             // of 2000 bytes exceeds the 1000 allowed.
             core::SetAnswerLimits({.answer = 1000});
             auto r = client->RecordsField(client->NewRecordsFieldOptions("ds", "r", "big").get());
             core::SetAnswerLimits(saved);
             return r.error ? r.error->message() : *r.result; },
       "the answer holds more than 1000 bytes (the limit on answers read)", 1},
      {"the records list keeps other members, sorted; integers in free JSON stay exact",
       [&] { auto r = client->RecordsList(client->NewRecordsListOptions("ds").get());
             // Sorting applies to the top level, where z moves last; inside z the order b, a stays
             // as it was received.
             return r.error ? r.error->message() : Compact(RecordsListResponse::Info(), r.result.get()); },
       R"({"fields":["f"],"records":[],"total_count":9007199254740993,"z":{"b":9007199254740993,"a":2}})", 1},
      {"an empty time is absent, an offset one kept to its fraction",
       [&] { auto r = client->DataMartsGet(client->NewDataMartsGetOptions("dm").get());
             if (r.error) return r.error->message();
             // Shows the empty time twice: has_value() gives false, and the encoded record has no
             // created_at. The absent url, by contrast, is written as null.
             return fmt::format("{} {}", r.result->Metadata->CreatedAt.has_value(),
                                Compact(Metadata::Info(), r.result->Metadata.get())); },
       R"(false {"id":"dm","modified_at":"2023-08-10T14:05:09.123Z","url":null})", 1},
      {"record add with items and a CSV type is refused",
       [&] { auto o = client->NewRecordsAddOptions("ds");
             // An empty list counts as items given, so the complaint is about the content type and
             // not about items and text both being absent.
             o->SetDatasetRecordsPayloadItem({})->SetContentType("text/csv");
             auto r = client->RecordsAdd(o.get());
             return r.error ? r.error->message() : "sent"; },
       "recordsAddOptions.ContentType must be a JSON media type when recordsAddOptions.DatasetRecordsPayloadItem is "
       "given, not \"text/csv\"", 0},
      {"record add leaves the caller's content type unset",
       [&] { auto o = client->NewRecordsAddOptions("ds");
             o->SetDatasetRecordsPayloadItem({});
             auto r = client->RecordsAdd(o.get());
             // The request does go out, as the count of 1 shows, and the field is read afterwards:
             // the call must not write a content type into the caller's options, which may be used
             // again.
             return r.error ? r.error->message() : std::string(o->ContentType ? "set" : "unset"); },
       "unset", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    EXPECT_EQ(c.call(), c.want);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), c.requests);
    // Selected by the start of the row's name, so a new field read row needs the same opening
    // words to have its Accept header checked.
    if (std::string(c.name).starts_with("a field read")) { EXPECT_EQ(reqs[0].header("Accept"), std::nullopt); }
  }
}

// Patch items: any JSON value, written whenever present; null reads as absent.
TEST(GaugewellRecords, PatchItems) {
  struct Case {
    const char* in;
    // Members come as op, path, from, value, as the move row shows. Absent op and path are written
    // as null, while an absent from or value is left out.
    const char* jsonpatch;  // as a JSONPatchOperation
    // Differs from the column before in its order alone: from comes ahead of op.
    const char* document;   // as a PatchDocument
  } cases[] = {
      {R"({"op":"replace","path":"/name","value":false})", R"({"op":"replace","path":"/name","value":false})",
       R"({"op":"replace","path":"/name","value":false})"},
      {R"({"op":"replace","path":"/name","value":"n"})", R"({"op":"replace","path":"/name","value":"n"})",
       R"({"op":"replace","path":"/name","value":"n"})"},
      {R"({"op":"add","path":"/tags","value":{}})", R"({"op":"add","path":"/tags","value":{}})",
       R"({"op":"add","path":"/tags","value":{}})"},
      {R"({"op":"remove","path":"/a","value":null})", R"({"op":"remove","path":"/a"})", R"({"op":"remove","path":"/a"})"},
      {R"({"from":"/a","op":"move","path":"/b"})", R"({"op":"move","path":"/b","from":"/a"})",
       R"({"from":"/a","op":"move","path":"/b"})"},
      {R"({"value":1})", R"({"op":null,"path":null,"value":1})", R"({"op":null,"path":null,"value":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    json::Value v = Parse(c.in);
    std::shared_ptr<JSONPatchOperation> op;
    ASSERT_TRUE(UnmarshalJSONPatchOperation(&v, &op));
    EXPECT_EQ(Compact(JSONPatchOperation::Info(), op.get()), c.jsonpatch);
    std::shared_ptr<PatchDocument> doc;
    // Decodes the same parsed value a second time, so the first decoding must leave it intact.
    ASSERT_TRUE(UnmarshalPatchDocument(&v, &doc));
    EXPECT_EQ(Compact(PatchDocument::Info(), doc.get()), c.document);
  }
}

// Open records keep what they do not know; a set field wins over a property of its key.
TEST(GaugewellRecords, OpenRecords) {
  json::Value v = Parse(R"({"token":"T","other":1})");
  std::shared_ptr<MLCredentials> creds;
  ASSERT_TRUE(UnmarshalMLCredentials(&v, &creds));
  EXPECT_EQ(creds->Token, std::optional<std::string>("T"));
  ASSERT_TRUE(creds->GetProperties());
  // A count of 1 shows that token went to its field and was not kept among the properties as well.
  EXPECT_EQ(creds->GetProperties()->size(), 1u);
  ASSERT_NE(creds->GetProperty("other"), nullptr);
  EXPECT_EQ(json::ToCompact(*creds->GetProperty("other")), "1");
  EXPECT_EQ(Compact(MLCredentials::Info(), creds.get()), R"({"other":1,"token":"T"})");
  // While the URL field is unset, a property under its key is what gets written: "p" here, then
  // "f" once the field is set. The key does not appear twice.
  creds->SetProperty("url", json::Value("p"));
  EXPECT_EQ(Compact(MLCredentials::Info(), creds.get()), R"({"other":1,"token":"T","url":"p"})");
  creds->URL = "f";
  EXPECT_EQ(Compact(MLCredentials::Info(), creds.get()), R"({"other":1,"token":"T","url":"f"})");
  std::shared_ptr<MLCredentialsIntf> as_union = creds;
  EXPECT_TRUE(as_union->isaMLCredentials());
  // The interface pointer shares the record with creds. Clearing the properties drops other and
  // the hidden url "p", while the fields T and f stay.
  as_union->SetProperties({});
  EXPECT_EQ(Compact(MLCredentials::Info(), creds.get()), R"({"token":"T","url":"f"})");

  ScoringEndpointCredentials none;
  // A record that was given no properties answers a lookup with null, and its unset fields are
  // left out instead of being written as null.
  EXPECT_EQ(none.GetProperty("x"), nullptr);
  EXPECT_EQ(Compact(ScoringEndpointCredentials::Info(), &none), "{}");

  // The second text has its outer members out of order and an inner object with y before x, so
  // sorting at the top can be told from sorting at depth.
  for (const char* text : {R"({})", R"({"b":{"y":[1,null],"x":"s"},"a":null})"}) {
    SCOPED_TRACE(text);
    json::Value fields = Parse(text);
    std::shared_ptr<SparkStructField> f;
    ASSERT_TRUE(UnmarshalSparkStructField(&fields, &f));
    std::shared_ptr<JsDictElem> values;
    ASSERT_TRUE(UnmarshalJsDictElem(&fields, &values));
    // Members sorted, values as they came (a request body sorts free values at every depth).
    const std::string want = std::string(text) == "{}" ? "{}" : R"({"a":null,"b":{"y":[1,null],"x":"s"}})";
    EXPECT_EQ(Compact(SparkStructField::Info(), f.get()), want);
    EXPECT_EQ(Compact(JsDictElem::Info(), values.get()), want);
  }
}

}  // namespace
}  // namespace tessel
