// The Spark analytics client: every operation on the wire (wire_table.json beside this file:
// path, Accept present or absent, Content-Type, the body with its "application_details" object
// and the volumes' always-written name), refusals before sending, decoding of the nested answer
// records and how they are written again, and where the client's URL comes from.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/bnv3/bnv3.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::bnv3;
using fake::Answer;
namespace runtime = sdk::runtime;

// Text that does not parse marks the test as failed but does not stop it; the caller gets a
// default value instead of reading through an empty result.
json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Encodes a record through its own type description, so one helper serves any record type that has
// Info(). The compact text lets a whole record be compared as one string.
template <class T>
std::string Written(const T& record) {
  return json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
}

// Fixture for the tests that send requests: its own platform and home for each test, with the
// instance id set before any client is built. EveryOperationOnTheWire expects that id back in the
// ML-Instance-ID header.
class BnClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  }
  std::shared_ptr<BnV3> Client() { return wire::LocalClient<BnV3Options, &NewBnV3>(platform_.http_url()); }
  fake::TempHome home_;
  fake::Platform platform_;
};

// Makes a map entry from one identifier, the method's name as text and the call that runs it, so
// the key and the method cannot drift apart.
#define TESSEL_OP(name) {#name, &wire::Run<&sdk::bnv3::Client::name>}
TEST_F(BnClient, EveryOperationOnTheWire) {
  // Every answer has a body: operations without a result leave it undecoded.
  platform_.AddHandler("*", "/v2/spark/v3/*", [](const fake::RecordedRequest&) { return Answer::Json(200, R"({"message":"m"})"); });
  // Built after the handler is in place and used for all rows; the check is fatal because the
  // client is dereferenced below.
  auto client = Client();
  ASSERT_TRUE(client);
  const std::map<std::string, wire::Call<sdk::bnv3::Client>> ops = {
      TESSEL_OP(GetInstance),       TESSEL_OP(ChangeResourceQuota), TESSEL_OP(StopHistoryServer),
      TESSEL_OP(StartHistoryServer), TESSEL_OP(CreateApplication),  TESSEL_OP(DeleteApplicationByID),
      TESSEL_OP(GetApplicationByID),
  };
  // The expectations live in the JSON table, so a new case for a listed operation needs a row
  // there, while a new operation also needs an entry in the map above.
  auto rows = wire::LoadRows("tests/sdk/bnv3/wire_table.json");
  ASSERT_TRUE(rows) << rows.error().message();
  // The extra X-Caller header is handed to the calls, and the callback checks for each row that it
  // arrived beside the headers the client adds itself.
  wire::RunRows<sdk::bnv3::Client>(*rows, ops, *client, platform_, {{"X-Caller", "c"}},
                [](const json::Value& row, const runtime::HeaderMap&, const wire::Outcome& out,
                   const fake::RecordedRequest& r) {
                  // Compares the outcome with the row's own "result" text, so what was decoded is
                  // checked as well as what was sent.
                  EXPECT_EQ(out.result, wire::Text(row, "result"));
                  EXPECT_TRUE(out.result_in_response);
                  wire::ExpectRequest(row, r);
                  EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));
                  EXPECT_EQ(r.header("X-Caller"), std::optional<std::string>("c"));
                });
}
#undef TESSEL_OP

// An absent record, an absent or empty id: refused with the record's name, nothing sent.
template <class R>
runtime::RawOutcome Raw(R r) {
  // Keeps the response and the error and drops the typed result, which gives operations with
  // different result types one common type for the table below.
  return {std::move(r.response), std::move(r.error)};
}

TEST_F(BnClient, RefusedBeforeSending) {
  auto client = Client();
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the client comes in
    // as the argument.
    runtime::RawOutcome (*call)(BnV3&);
    // Compared as a prefix: the nil cases give their whole message, the validation cases stop at
    // the colon and leave the list of failed fields open.
    const char* error_head;
  };
  const Case cases[] = {
      {"nil options", [](BnV3& c) { return Raw(c.GetInstance(nullptr)); }, "getInstanceOptions cannot be nil"},
      {"empty instance", [](BnV3& c) { return Raw(c.ChangeResourceQuota(c.NewChangeResourceQuotaOptions("").get())); },
       "changeResourceQuotaOptions failed validation:"},
      {"absent instance",
       [](BnV3& c) { return Raw(c.CreateApplication(std::make_shared<CreateApplicationOptions>().get())); },
       "createApplicationOptions failed validation:"},
      {"empty application",
       [](BnV3& c) { return Raw(c.DeleteApplicationByID(c.NewDeleteApplicationByIdOptions("i1", "").get())); },
       "deleteApplicationByIdOptions failed validation:"},
      {"nil application options", [](BnV3& c) { return Raw(c.GetApplicationByID(nullptr)); },
       "getApplicationByIdOptions cannot be nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::RawOutcome out = c.call(*client);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->message().starts_with(c.error_head)) << out.error->message();
    // A refused call has no response to show, since nothing went out.
    EXPECT_FALSE(out.response);
  }
  // Checked once after the loop, as no case may send anything and so nothing needs clearing in
  // between.
  EXPECT_TRUE(platform_.Requests().empty());
}

// Answers decode into the nested records; written again, the always-written members show as
// null and the other absent ones are left out.
TEST(BnRecords, DecodedAndWritten) {
  // Each case decodes an answer and writes it again. A quota holding just avail_cpu_quota 4 comes
  // back with cpu_quota and memory_quota_gibibytes as null, while a nested record that was null on
  // arrival is left out.
  struct Case {
    const char* name;
    const char* answer;
    const char* written;
  } instances[] = {
      {"no home volume, no context id", R"({"instance_id":"i1","context_type":"project"})",
       R"({"context_type":"project","home_volume":null,"instance_id":"i1"})"},
      {"null nested records", R"({"configs":null,"resource_quota":null,"home_volume":"h"})", R"({"home_volume":"h"})"},
      {"a quota without its limits", R"({"resource_quota":{"avail_cpu_quota":4}})",
       R"({"home_volume":null,"resource_quota":{"avail_cpu_quota":4,"cpu_quota":null,"memory_quota_gibibytes":null}})"},
      {"configs with volumes", R"({"configs":{"spark_defaults":{"b":1,"a":{"z":true}},"volumes":[{"mount_path":"/m"}]},"home_volume":"h"})",
       R"({"configs":{"spark_defaults":{"a":{"z":true},"b":1},"volumes":[{"mount_path":"/m","name":null}]},"home_volume":"h"})"},
  };
  for (const Case& c : instances) {
    SCOPED_TRACE(c.name);
    json::Value v = Parse(c.answer);
    std::shared_ptr<InstanceDetailsResponse> got;
    ASSERT_TRUE(UnmarshalInstanceDetailsResponse(&v, &got));
    ASSERT_TRUE(got);
    // Members come out sorted by name, inside free-form objects too: spark_defaults arrives as b,
    // a and is written as a, b. The expected texts must follow that order.
    EXPECT_EQ(Written(*got), c.written);
  }

  // The submitted request sits under "application_details", its own details one level deeper.
  json::Value app = Parse(
      R"({"application_id":"a1","mode":"cluster","application_details":{"volumes":[{"name":"v"}],)"
      R"("application_details":{"application":"app.py","application_arguments":["x"],"conf":{"k":"v"},"env":{"E":1}}}})");
  std::shared_ptr<ApplicationGetResponse> got;
  ASSERT_TRUE(UnmarshalApplicationGetResponse(&app, &got));
  // Checks the pointers from the outside in, so that the reference taken on the next line never
  // goes through a null one.
  ASSERT_TRUE(got && got->ApplicationDetails && got->ApplicationDetails->ApplicationDetails);
  const auto& details = *got->ApplicationDetails->ApplicationDetails;
  EXPECT_EQ(details.Application, std::optional<std::string>("app.py"));
  ASSERT_TRUE(details.ApplicationArguments);
  EXPECT_EQ(*details.ApplicationArguments, std::vector<std::string>{"x"});
  ASSERT_TRUE(details.Conf && details.Env);
  // Environment values stay JSON values: the number 1 is written back as 1, not as the string "1".
  EXPECT_EQ(json::ToCompact(details.Env->at("E")), "1");
  ASSERT_TRUE(got->ApplicationDetails->Volumes);
  EXPECT_EQ(got->ApplicationDetails->Volumes->at(0).Name, std::optional<std::string>("v"));
  EXPECT_EQ(got->Mode, std::optional<std::string>("cluster"));

  // A value of the wrong type names its property.
  json::Value bad = Parse(R"({"resource_quota":{"cpu_quota":"many"}})");
  std::shared_ptr<InstanceDetailsResponse> none;
  auto st = UnmarshalInstanceDetailsResponse(&bad, &none);
  ASSERT_FALSE(st);
  // The text "many" stands where a number belongs. Just the outer property's name is looked for,
  // so the rest of the message may change.
  EXPECT_NE(st.error().message().find("resource_quota"), std::string::npos) << st.error().message();
}

// The options' URL, else BN_URL, else none; the service has no regional URLs.
TEST_F(BnClient, ServiceURLSources) {
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // Both URLs lead to the same platform and differ in their path prefix, so the recorded target
  // shows which one the client used.
  const std::string configured = platform_.http_url() + "/env";
  const std::string given = platform_.http_url() + "/given";
  struct Case {
    const char* name;
    std::optional<std::string> env_url, url;
    const char* target;  // null: no URL
  } cases[] = {
      {"explicit over configured", configured, given, "/given/v2/spark/v3/instances/i1"},
      {"configured", configured, std::nullopt, "/env/v2/spark/v3/instances/i1"},
      {"none", std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A home for each case, so that a BN_URL set for one does not reach the next.
    fake::TempHome home;
    home.Set("BN_AUTH_TYPE", "noauth");
    home.Set("BN_URL", c.env_url);
    BnV3Options o;
    // Assigned only when the case has a URL, so the other cases leave the option at its default
    // and the configured value can apply.
    if (c.url) o.URL = *c.url;
    auto made = NewBnV3UsingExternalConfig(o);
    ASSERT_TRUE(made) << made.error().message();
    platform_.Clear();
    auto [instance, response, err] = (*made)->GetInstance((*made)->NewGetInstanceOptions("i1").get());
    // Building a client without a URL succeeds; the error comes from the first call, before
    // anything is sent.
    if (c.target == nullptr) {
      EXPECT_EQ((*made)->GetServiceURL(), "");
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), "service URL is empty");
      EXPECT_TRUE(platform_.Requests().empty());
      // Leaves out the checks below, which expect a request that was sent and answered.
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Requests()[0].target, c.target);
  }
  auto region = Client()->GetServiceURLForRegion("us-south");
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message(), "service does not support regional URLs");
}

}  // namespace
}  // namespace tessel
