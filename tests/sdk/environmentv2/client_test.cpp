// What the environments client sends and reads beyond the command tables: its userfs setting,
// the names in its option errors, the caller's headers, and the answers it decodes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/printed_answer.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/environmentv2/environmentv2.h"

namespace tessel {
namespace {

using namespace sdk::environmentv2;
using fake::Answer;

class EnvironmentsClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  std::shared_ptr<EnvironmentV2> Client(std::optional<bool> userfs = std::nullopt, std::string url = "") {
    EnvironmentV2Options o{"", url.empty() ? platform_.http_url() : url, core::NewNoAuthAuthenticator()};
    o.Userfs = userfs;
    auto c = NewEnvironmentV2(o);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(EnvironmentsClient, UserfsIsSentOnlyWhenSet) {
  platform_.AddRoute("GET", "/v2/runtime_definitions", {Answer::Json(200, R"({"resources":[],"total_results":0})")});
  const std::pair<std::optional<bool>, const char*> cases[] = {
      {std::nullopt, "/v2/runtime_definitions"},
      {false, "/v2/runtime_definitions?userfs=false"},
      {true, "/v2/runtime_definitions?userfs=true"},
  };
  for (const auto& [userfs, target] : cases) {
    platform_.Clear();
    auto c = Client(userfs);
    ASSERT_FALSE(c->RuntimeDefinitionsList(c->NewRuntimeDefinitionsListOptions().get()).error);
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Requests()[0].target, target);
    EXPECT_EQ(c->Clone()->Userfs, userfs) << "a clone keeps the setting";
  }
}

TEST_F(EnvironmentsClient, OptionErrorsNameTheOperation) {
  auto c = Client();
  EXPECT_EQ(c->EnvironmentsCreate(nullptr).error->message(), "environmentsCreateOptions cannot be nil");
  EXPECT_EQ(c->EnvironmentsList(nullptr).error->message(), "environmentsListOptions cannot be nil");
  EXPECT_EQ(c->SoftwareSpecificationsAddPackageExtensions(nullptr).error->message(),
            "softwareSpecificationsAddPackageExtensionsOptions cannot be nil");
  EXPECT_EQ(c->EnvironmentsGet(c->NewEnvironmentsGetOptions("").get()).error->message(),
            "environmentsGetOptions failed validation:\nKey: 'EnvironmentsGetOptions.EnvironmentGuid' Error:Field "
            "validation for 'EnvironmentGuid' failed on the 'ne' tag");
  // The update's project is required but may be empty: it is sent as an empty value.
  platform_.AddRoute("PATCH", "/v2/environments/e-1", {Answer::Json(200, "{}")});
  ASSERT_FALSE(c->EnvironmentsUpdate(c->NewEnvironmentsUpdateOptions("e-1", "").get()).error);
  EXPECT_EQ(platform_.Requests()[0].target, "/v2/environments/e-1?project_id=");
  EXPECT_EQ(platform_.Requests()[0].body, "{}\n");
  EXPECT_TRUE(platform_.Requests().size() == 1u) << "nothing else was sent";
  auto none = Client(std::nullopt, "");
  none->SetServiceURL("");
  EXPECT_EQ(none->RuntimeDefinitionsList(none->NewRuntimeDefinitionsListOptions().get()).error->message(),
            "service URL is empty");
  EXPECT_EQ(c->GetServiceURLForRegion("").error().message(), "service does not support regional URLs");
}

TEST_F(EnvironmentsClient, CallersAcceptIsReplacedOnlyWhereTheOperationSetsOne) {
  platform_.AddRoute("GET", "/v2/package_extensions/x", {Answer::Json(200, "{}")});
  platform_.AddRoute("DELETE", "/v2/package_extensions/x", {Answer::Text(204, "")});
  auto c = Client();
  auto get = c->NewPackageExtensionsGetOptions("x");
  get->SetHeaders({{"Accept", "text/plain"}, {"ML-Instance-ID", "mine"}});
  ASSERT_FALSE(c->PackageExtensionsGet(get.get()).error);
  auto del = c->NewPackageExtensionsDeleteOptions("x");
  del->SetHeaders({{"Accept", "text/plain"}});
  ASSERT_FALSE(c->PackageExtensionsDelete(del.get()).error);
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("ML-Instance-ID"), "");
  EXPECT_EQ(requests[1].header("Accept"), "text/plain");
}

TEST_F(EnvironmentsClient, AnswersAsTheRecordsDeclareThem) {
  // The create answer holds the definition directly under "entity"; a nested level is not read.
  platform_.AddRoute("POST", "/v2/software_specifications",
                     {Answer::Json(201, R"({"metadata":{"asset_id":"ss-1"},"entity":{"type":"derived",)"
                                        R"("package_extensions":[{"guid":"pe-1","href":"/v2/package_extensions/pe-1"}]}})"),
                      Answer::Json(201, R"({"metadata":{"asset_id":"ss-2"},"entity":{"software_specification":{"type":"derived"}}})")});
  platform_.AddRoute("GET", "/v2/environments/e-1",
                     {Answer::Json(200, R"({"entity":{"environment":{"location":{"clusterId":"c","location_id":"l"},)"
                                        R"("runtime_idle_time":"5"}}})"),
                      Answer::Json(200, R"({"entity":{"environment":{"location":{"clusterId":"c","locationId":"l"}}}})")});
  auto c = Client();
  auto config = std::make_shared<SoftwareSpecificationEntitySoftwareConfigurationDefinition>();
  auto create = c->NewSoftwareSpecificationsCreateOptions("n", config);
  create->SetPackageExtensions({});
  auto first = c->SoftwareSpecificationsCreate(create.get());
  ASSERT_FALSE(first.error) << first.error->message();
  EXPECT_EQ(*first.result->Entity->Type, "derived");
  EXPECT_EQ(*(*first.result->Entity->PackageExtensions)[0].Guid, "pe-1");
  EXPECT_EQ(platform_.Requests()[0].body, R"({"name":"n","package_extensions":[],"software_configuration":{}})" "\n");
  auto nested = c->SoftwareSpecificationsCreate(create.get());
  ASSERT_FALSE(nested.error);
  EXPECT_FALSE(nested.result->Entity->Type);
  EXPECT_EQ(*nested.result->Metadata->AssetID, "ss-2");

  auto get = c->NewEnvironmentsGetOptions("e-1");
  auto wrong = c->EnvironmentsGet(get.get());
  ASSERT_TRUE(wrong.error) << "a text where a number belongs fails the whole answer";
  EXPECT_FALSE(wrong.result);
  EXPECT_TRUE(wrong.response);
  auto right = c->EnvironmentsGet(get.get());
  ASSERT_FALSE(right.error);
  const auto& location = *right.result->Entity->Environment->Location;
  EXPECT_EQ(*location.ClusterID, "c");
  EXPECT_EQ(*location.LocationID, "l");
  // Written out, the required members absent from the answer show as null.
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(EnvironmentEmbeddedEntity::Info(), right.result->Entity->Environment.get())),
            R"({"display_name":null,"hardware_specification":null,"location":{"clusterId":"c","locationId":"l"},"software_specification":null})");
}

// A caller's scope takes the variables of the first environment read as its text is read: the
// record holds none of them, each value's place is in the text the answer keeps, and every
// other member is decoded. The scope is used up by that read; an answer of another record, or
// one the reading declines (its map given again), leaves the record as usual.
TEST_F(EnvironmentsClient, VariablesTakenAsTheAnswerIsRead) {
  const std::string vars = R"({"B":"2","A":{"x":1},"B":3})";
  const std::string answer = R"({"metadata":{"asset_id":"e-1"},"entity":{"environment":{"display_name":"d",)"
                             R"("environment_variables":)" + vars + "}}}";
  platform_.AddRoute("GET", "/v2/environments", {Answer::Json(200, R"({"resources":[],"total_results":0})")});
  platform_.AddRoute("GET", "/v2/environments/e-1",
                     {Answer::Json(200, answer), Answer::Json(200, answer),
                      Answer::Json(200, R"({"entity":{"environment":{"environment_variables":{"A":1},)"
                                        R"("environment_variables":{"C":2}}}})"),
                      Answer::Json(404, R"({"trace":"t","errors":[{"code":"not_found","message":"no"}]})")});
  auto c = Client();
  auto get = c->NewEnvironmentsGetOptions("e-1");
  struct Seen {
    std::vector<std::string> members;
    lib::model::MapMembers Taker() {
      auto take = [this](std::string_view key, json::Value& v, size_t at, size_t size) {
        members.push_back(fmt::format("{}={}@{}+{}", key, json::ToCompact(v), at, size));
        return true;
      };
      return {{"entity", "environment", "environment_variables"}, take};
    }
  };
  {
    Seen seen;
    auto taking = std::make_shared<core::TakenMembers>(EnvironmentEmbedded::Info(), seen.Taker());
    auto ctx = core::Context::WithTakenMembers(taking, nullptr);
    ASSERT_FALSE(c->EnvironmentsListWithContext(ctx, c->NewEnvironmentsListOptions().get()).error);
    EXPECT_FALSE(taking->taken()) << "a list answer is no environment";
    auto got = c->EnvironmentsGetWithContext(ctx, get.get());
    ASSERT_FALSE(got.error) << got.error->message();
    ASSERT_TRUE(taking->taken());
    const size_t at = answer.find(vars);
    EXPECT_EQ(seen.members, (std::vector<std::string>{"B=\"2\"@" + std::to_string(at + 5) + "+3",
                                                      "A={\"x\":1}@" + std::to_string(at + 13) + "+7",
                                                      "B=3@" + std::to_string(at + 25) + "+1"}));
    EXPECT_EQ(got.response->Result.data, answer);
    EXPECT_EQ(*got.result->Entity->Environment->DisplayName, "d");
    EXPECT_EQ(*got.result->Metadata->AssetID, "e-1");
    EXPECT_TRUE(got.result->Entity->Environment->EnvironmentVariables->empty());
    auto again = c->EnvironmentsGetWithContext(ctx, get.get());
    ASSERT_FALSE(again.error);
    EXPECT_EQ(seen.members.size(), 3u) << "the context's taking is used up";
    std::string kept;
    for (const auto& [name, value] : *again.result->Entity->Environment->EnvironmentVariables)
      kept += name + "=" + json::ToCompact(value) + " ";
    EXPECT_EQ(kept, R"(A={"x":1} B=3 )");
  }
  for (bool found : {true, false}) {
    Seen seen;
    auto taking = std::make_shared<core::TakenMembers>(EnvironmentEmbedded::Info(), seen.Taker());
    auto got = c->EnvironmentsGetWithContext(core::Context::WithTakenMembers(taking, nullptr), get.get());
    EXPECT_FALSE(taking->taken());
    if (!found) {
      EXPECT_TRUE(got.error);
      continue;
    }
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.result->Entity->Environment->EnvironmentVariables->size(), 1u);
    EXPECT_EQ(got.result->Entity->Environment->EnvironmentVariables->count("C"), 1u) << "the last map, as usual";
  }
}

}  // namespace
}  // namespace tessel
