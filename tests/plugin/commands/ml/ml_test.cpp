// The `ml` package in process: the groups built apart (instance, remote-training-system) run
// against the local test platform, the hidden API date, and the frame's activation and client.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/datetime/datetime.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {
namespace {

using fake::Answer;

class MlPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("HALDEN_MACHINE_LEARNING_URL", platform_.http_url());
    lib::props::Set("HALDEN_MACHINE_LEARNING_AUTH_TYPE", "noauth");
    ResetPackageState();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    u_->InstallDefaultPrinters();
  }
  void TearDown() override {
    ResetPackageState();
    lib::props::Clear();
  }
  // Runs `args` under the `ml` root, in a tree that also holds the group built apart.
  int Exec(std::string_view group, std::vector<std::string> args) {
    platform_.Clear();
    out_.str("");
    err_.str("");
    auto root = GetHaldenMachineLearningV4Command(*u_);
    const pattern::GroupDecl* decl = SeparateGroup(group);
    if (decl == nullptr) return -1;
    root->AddCommand(pattern::BuildGroup(Declarations(), *decl, *u_, Runtime(), nullptr));
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    args.insert(args.begin(), std::string(group));
    try {
      return root->Execute(args).status ? 0 : 1;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<utils::ExtendedUtils> u_;
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(MlPackage, GroupsBuiltApartRunAndAreNotMounted) {
  auto root = GetHaldenMachineLearningV4Command(*u_);
  std::vector<std::string> words;
  for (const auto& child : root->children()) words.push_back(child->name());
  EXPECT_EQ(words, (std::vector<std::string>{"deployment", "deployment-job", "deployment-job-definition", "experiment",
                                             "function", "model", "model-definition", "pipeline", "training",
                                             "training-definition"}));
  EXPECT_EQ(SeparateGroup("nothing"), nullptr);

  platform_.AddRoute("GET", "/v4/instances", {Answer::Json(200, R"({"resources":[]})")});
  platform_.AddRoute("PATCH", "/v4/remote_training_systems/r-1", {Answer::Json(200, R"({"metadata":{"id":"r-1"}})")});
  struct Case {
    std::string name;
    std::string group;
    std::vector<std::string> args;
    std::string target, body, warning;
  } cases[] = {
      {"instance list joins the space ids, whatever --version says",
       "instance",
       {"list", "--space-id", "a,b", "--project-id", R"(["p","q"])", "--consumption-details", "--version", "1999-01-01"},
       "/v4/instances?consumption_details=true&project_id=p%2Cq&space_id=a%2Cb&version=2021-04-30",
       "",
       ""},
      {"remote-training-system update: the patch in the builder's order; an unknown key of a field flag warns",
       "remote-training-system",
       {"update", "--remote-training-system-id", "r-1", "--remote-admin", R"({"email":"e","name":"n","x":1})", "--tags", "t"},
       "/v4/remote_training_systems/r-1?version=2021-04-30",
       R"([{"op":"add","path":"/tags","value":["t"]},{"op":"add","path":"/remote_admin","value":{"email":"e","name":"n"}}])" "\n",
       "There is at least one unsupported field in JSON flag 'remote-admin': 'x'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec(c.group, c.args), 0) << err_.str();
    EXPECT_EQ(err_.str(), c.warning);
    auto requests = platform_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// The group's --version is hidden in help; a value that is no date never reaches a request.
TEST_F(MlPackage, VersionIsHiddenAndForced) {
  auto root = GetHaldenMachineLearningV4Command(*u_);
  const lib::cli::Flag* version = root->LocalFlag("version");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(version->hidden());
  EXPECT_TRUE(version->persistent());
  platform_.AddRoute("GET", "/v4/instances", {Answer::Json(200, R"({"resources":[]})")});
  EXPECT_EQ(Exec("instance", {"list", "--version", "not-a-date"}), 0) << err_.str();
  ASSERT_EQ(platform_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Requests()[0].target, "/v4/instances?version=2021-04-30");
}

class MlFrame : public MlPackage {
 protected:
  void AddProfile(const std::string& name) {
    sdk::config::Profile profile;
    profile.Name = name;
    profile.Properties.Type = "private";
    profile.Properties.URL = platform_.http_url() + "/" + name;
    profile.Properties.User = "u";
    profile.Properties.Version = "4.6.1.0";
    platform_.AddRoute("GET", "/" + name + "/diag", {Answer::Text(200, "4.6.1.0 local")});
    config_.Profiles.push_back(profile);
  }
  void SetUp() override {
    MlPackage::SetUp();
    lib::props::Clear();
    sdk::config::User user;
    user.Name = "u";
    user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
    config_.Users.push_back(user);
    AddProfile("first");
    AddProfile("second");
    config_.CurrentProfile = "first";
  }
  sdk::config::Configuration config_;
};

TEST_F(MlFrame, ClientBeforeAndAfterActivation) {
  const auto date = lib::datetime::ParseDate("2021-04-30");
  ASSERT_TRUE(date);
  ::testing::internal::CaptureStderr();
  int code = 0;
  try {
    (void)GetApiClient(*date);
  } catch (const utils::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to setup Halden Machine Learning API client: service not initialized.\n");

  ASSERT_TRUE(InitService(config_, *u_, *u_)) << err_.str();
  ASSERT_NE(ActiveService(), nullptr);
  const std::string url = ActiveService()->URL;
  // A second activation keeps the first service, although the current profile changed.
  config_.CurrentProfile = "second";
  EXPECT_TRUE(InitService(config_, *u_, *u_));
  EXPECT_EQ(ActiveService()->URL, url);
  EXPECT_EQ(ActiveProfile()->Name, "first");

  auto client = GetApiClient(*date);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Service->Options->Authenticator, ActiveService()->Authenticator);
}

}  // namespace
}  // namespace tessel::plugin::commands::haldenmachinelearningv4
