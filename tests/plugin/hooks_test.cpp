// The machine-learning activation on the public cloud: a configured service is used as it is;
// otherwise the service is found from the space or project of the command's scope, against
// the local test platform.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "plugin/commands/hooks.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "sdk/common/crn.h"
#include "utils/utils.h"

namespace tessel::plugin::commands {
namespace {

// Every activation of the process is forgotten, so each case starts from its own platform.
void ForgetActivations() {
  // The scope lookups and the machine-learning service keep their state in three separate
  // packages, so all three are reset together. Resetting one alone could let a client bound to an
  // earlier platform answer a later case.
  projectv2::ResetPackageState();
  spacev2::ResetPackageState();
  haldenmachinelearningv4::ResetPackageState();
}

// The fifth piece between colons, "kv-31", is the service name that discovery expects. A test
// below swaps just that piece for "other-service" to get a refusal.
constexpr std::string_view kCrn = "crn:v1:cindral:public:kv-31:us-south:a/acct:inst-1::";

// Each test gets its own platform and a configuration that knows the studio service but not the
// machine-learning one. Tests set a scope through Scope(), call the hook, and look at the active
// service, the error text or the requests the platform saw.
class KestrelDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    // The matching entry comes second, behind one of type "spark", so discovery has to choose by
    // type and cannot simply take the first element.
    platform_.AddRoute("GET", "/v2/spaces/S1",
                       {fake::Answer::Json(200, R"({"metadata":{"id":"S1"},"entity":{"name":"s","compute":[)"
                                                R"({"type":"spark","crn":"x"},{"type":"machine_learning","crn":")" +
                                                    std::string(kCrn) + R"("}]}})")});
    // A space that can be read but has an empty compute list: the request succeeds and the
    // association is what is missing.
    platform_.AddRoute("GET", "/v2/spaces/S2", {fake::Answer::Json(200, R"({"entity":{"name":"s","compute":[]}})")});
    // The body carries both a reason and a message; the test of failing reads expects the reason,
    // "project is gone", at the end of the error.
    platform_.AddRoute("GET", "/v2/projects/P1",
                       {fake::Answer::Json(404, R"({"reason":"project is gone","message":"not found"})")});
    auto config = std::make_shared<sdk::config::Configuration>();
    sdk::config::User user;
    user.Name = "u";
    // The expiry lies far ahead, so the token does not run out during a test.
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config->Users.push_back(user);
    sdk::config::Profile profile;  // no URL: the public cloud
    profile.Name = "p";
    profile.Properties.Type = "public";
    profile.Properties.User = "u";
    // With the studio address alone present, space and project reads go to the local platform,
    // while the machine-learning service has to be discovered.
    profile.Properties.ServiceURLs["halden_studio"] = platform_.http_url();
    config->Profiles.push_back(profile);
    config->CurrentProfile = "p";
    // The runtime is shared by the whole process, so the new configuration goes in before the old
    // activations are dropped, and TearDown puts an empty runtime back.
    runtimeConfig().configuration = config;
    ForgetActivations();
  }
  void TearDown() override {
    runtimeConfig() = RuntimeConfiguration{};
    ForgetActivations();
    lib::props::Clear();
  }
  // An empty string stands for an ID that was not given. The scope is built anew, so nothing from
  // the previous call remains.
  void Scope(std::string space, std::string project, std::string catalog) {
    sdk::common::orielpath::OrielScope s;
    s.SpaceID = std::move(space);
    s.ProjectID = std::move(project);
    s.CatalogID = std::move(catalog);
    runtimeConfig().orielScope = s;
  }

  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(KestrelDiscovery, FromTheSpaceOfTheScope) {
  Scope("S1", "", "");
  Status st = initKestrelNotAcceptingErrors();
  ASSERT_TRUE(st) << st.error().message();
  const auto* active = haldenmachinelearningv4::ActiveService();
  ASSERT_NE(active, nullptr);
  // The expected address is computed from the same CRN and platform address. Comparing just the
  // start leaves room for a path behind it.
  auto want = sdk::common::GetKestrelUrlFromInstanceCrn(platform_.http_url(), kCrn);
  ASSERT_TRUE(want);
  EXPECT_TRUE(active->URL.starts_with(*want)) << active->URL;
  // Only the copy of the configuration knows the service.
  EXPECT_TRUE(runtimeConfig().configuration->Services.empty());
  // Were the discovered address written back here, later activations would take it as configured
  // and skip discovery, as the test with a configured service shows.
  EXPECT_TRUE(runtimeConfig().configuration->Profiles[0].Properties.ServiceURLs.count("halden_machine_learning") == 0);
}

TEST_F(KestrelDiscovery, ReasonsWhenNothingIsFound) {
  // An empty want means the text is not compared as a whole; just its start and its end are
  // checked.
  struct Case {
    std::string name, space, project, catalog, want;
  };
  const std::string base =
      "Service of type 'halden_machine_learning' is not configured and couldn't be discovered from command "
      "parameters passed.";
  const Case cases[] = {
      {"space without a machine-learning entry", "S2", "", "", base + "\nReason Space 'S2' is not associated with Kestrel instance"},
      {"project read failing with a reason", "", "P1", "", ""},
      {"catalog only: no discovery, no reason", "", "", "C1", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An activation left from an earlier case could answer this one, so the state is dropped on
    // each turn.
    ForgetActivations();
    Scope(c.space, c.project, c.catalog);
    Status st = initKestrelNotAcceptingErrors();
    ASSERT_FALSE(st);
    if (!c.want.empty()) {
      EXPECT_EQ(st.error().message(), c.want);
    } else {
      // The bracketed part between "Reason [" and "] project is gone" is left open, so the test
      // does not depend on its wording.
      EXPECT_TRUE(st.error().message().starts_with(base + "\nReason [")) << st.error().message();
      EXPECT_TRUE(st.error().message().ends_with("] project is gone")) << st.error().message();
    }
    EXPECT_EQ(haldenmachinelearningv4::ActiveService(), nullptr);
  }
  // The cancel-jobs fix-up tolerates the not-associated case only.
  Scope("S2", "", "");
  EXPECT_TRUE(IsNotAssociatedWithKestrel(initKestrelNotAcceptingErrors().error()));
  Scope("", "", "C1");
  // The catalog case also fails, but with the base text and no reason, and so must not be taken
  // for a missing association.
  EXPECT_FALSE(IsNotAssociatedWithKestrel(initKestrelNotAcceptingErrors().error()));
}

TEST_F(KestrelDiscovery, AMachineLearningEntryWhoseCrnIsNoKestrelNamesItsScope) {
  const std::string crn = "crn:v1:cindral:public:other-service:us-south:a/acct:inst-1::";
  // The same body is served for the space and the project, so the two error texts can differ just
  // in the scope they name.
  const std::string compute = R"({"entity":{"name":"s","compute":[{"type":"machine_learning","crn":")" + crn + R"("}]}})";
  platform_.AddRoute("GET", "/v2/spaces/S3", {fake::Answer::Json(200, compute)});
  platform_.AddRoute("GET", "/v2/projects/P3", {fake::Answer::Json(200, compute)});
  const std::string want_crn_error =
      "CRN '" + crn + "' is not a valid Kestrel resource, expected 'kv-31' service name part but got 'other-service'";
  for (const auto& [space, project, scope_text] :
       {std::tuple{"S3", "", "space 'S3'"}, std::tuple{"", "P3", "project 'P3'"}}) {
    SCOPED_TRACE(scope_text);
    ForgetActivations();
    Scope(space, project, "");
    Status st = initKestrelNotAcceptingErrors();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().ends_with(
        fmt::format("{} [for {} associated with Kestrel '{}']", want_crn_error, scope_text, crn)))
        << st.error().message();
    // An entry exists here but has the wrong service name. That is an error of its own, which the
    // tolerance for a missing association must not swallow.
    EXPECT_FALSE(IsNotAssociatedWithKestrel(st.error()));
    EXPECT_EQ(haldenmachinelearningv4::ActiveService(), nullptr);
  }
}

TEST_F(KestrelDiscovery, WithoutScopeOrWithAConfiguredService) {
  // No scope: nothing activated, no error, no request.
  ASSERT_TRUE(initKestrelNotAcceptingErrors());
  // SetUp sets no scope, so success here means the hook had nothing to do, not that a service was
  // found.
  EXPECT_EQ(haldenmachinelearningv4::ActiveService(), nullptr);
  EXPECT_TRUE(platform_.Requests().empty());

  // A configured service is used without reading the space.
  runtimeConfig().configuration->Profiles[0].Properties.ServiceURLs["halden_machine_learning"] =
      platform_.http_url() + "/ml-here";
  Scope("S1", "", "");
  ASSERT_TRUE(initKestrelNotAcceptingErrors());
  ASSERT_NE(haldenmachinelearningv4::ActiveService(), nullptr);
  // S1 has a usable entry, so discovery would have worked as well. The empty request list is what
  // proves the configured address was used.
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(KestrelDiscovery, NoCurrentProfileEndsTheProcess) {
  // The configuration holds one profile, "p", so this name matches none.
  runtimeConfig().configuration->CurrentProfile = "other";
  try {
    (void)initKestrelNotAcceptingErrors();
    // Reached when no exception is thrown. The exit is an exception here, which lets the test
    // check its code without ending the test process.
    ADD_FAILURE() << "the hook returned";
  } catch (const utils::ProcessExit& e) {
    EXPECT_EQ(e.code, 1);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands
