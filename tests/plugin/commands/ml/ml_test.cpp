// The `ml` package in process: the groups built apart (instance, remote-training-system) run
// against the local test platform, the hidden API date, and the frame's activation and client.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/datetime/datetime.h"
#include "lib/props/props.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "plugin/commands/haldenmachinelearningv4/wait.h"
#include "plugin/commands/separate_group.h"
#include "sdk/config/config.h"
#include "sdk/runtime/settings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {
namespace {

using fake::Answer;

// Runs commands in process and reads their output from string streams. The streams are declared
// before u_, whose UI is built on them, so they are destroyed after it.
class MlPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("HALDEN_MACHINE_LEARNING_URL", platform_.http_url());
    lib::props::Set("HALDEN_MACHINE_LEARNING_AUTH_TYPE", "noauth");
    // Stands after the properties and before any command: the reset drops what an earlier test in
    // this process activated, so that a command run later takes its service from these properties.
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
    // Runs before the command, while the tests add their routes before calling Exec. It has to
    // drop the recorded requests and leave the routes, so that each run can expect exactly one
    // request.
    platform_.Clear();
    out_.str("");
    err_.str("");
    return test_support::ExecSeparateGroup(GetHaldenMachineLearningV4Command(*u_), SeparateGroup(group), Declarations(),
                                           Runtime(), *u_, group, std::move(args));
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
  // Equality with the full list also proves that instance and remote-training-system are not among
  // the children.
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
    // The space ids "a,b" and the project ids ["p","q"] both become comma lists, the comma encoded
    // as %2C, and the version given as 1999-01-01 is replaced by 2021-04-30. In the update, tags
    // come before remote_admin, against the order of the arguments, and the unknown key x is left
    // out of the body and named in the warning.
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
  // A value that is no date is accepted without an error, so the given text does not decide
  // anything; the fixed date goes out in its place.
  EXPECT_EQ(Exec("instance", {"list", "--version", "not-a-date"}), 0) << err_.str();
  ASSERT_EQ(platform_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Requests()[0].target, "/v4/instances?version=2021-04-30");
}

// The group's long description is the catalogue's Markdown text: an introduction, then how a
// request authenticates, names its API version and reads a failure, each under its heading.
TEST_F(MlPackage, LongDescriptionIsTheMarkdownGuide) {
  auto root = GetHaldenMachineLearningV4Command(*u_);
  const std::string text(root->long_desc());
  // The introduction opens the text, as the help's NAME line shows it.
  EXPECT_TRUE(text.starts_with("Manage models, deployments, trainings and experiments of the Halden Machine "
                               "Learning service. The service stores")) << text;
  size_t at = 0;
  for (const char* part : {"\n## Authentication\n", "Authorization: Bearer <token>", "\n## Versioning\n",
                           "`version` query parameter", "\n## Error handling\n", "```json\n"}) {
    const size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << part;
    // The search moves on from each part found, so the order is checked along with the presence.
    // After a miss the position is kept, since starting from npos would make the later parts fail
    // too.
    if (found != std::string::npos) at = found;
  }
}

// A service that hands out a fresh token with every page: --all-pages ends at the pagers'
// bound with its text, prints nothing of the pages read, and asks no page more.
TEST_F(MlPackage, AllPagesOfAnEndlessListStopAtTheBound) {
  platform_.AddHandler("GET", "/v4/remote_training_systems", [](const fake::RecordedRequest& r) {
    // The first request has no start and counts as page 0; page n links to n+1, so the list has no
    // end of its own. With the bound at 4, pages 0 to 3 are read, which makes four requests.
    const int n = std::stoi(r.QueryParam("start").value_or("0"));
    return Answer::Json(200, R"({"resources":[{"metadata":{"id":"r-)" + std::to_string(n) +
                                 R"("}}],"next":{"href":"/v4/remote_training_systems?start=)" + std::to_string(n + 1) +
                                 R"("}})");
  });
  sdk::runtime::SetPagerSettings({.max_pages = 4});
  // The pager settings outlive this test, so the destructor puts the default ones back on any way
  // out of it, and later tests do not inherit the bound of 4.
  struct Restore {
    ~Restore() { sdk::runtime::SetPagerSettings({}); }
  } restore;
  EXPECT_EQ(Exec("remote-training-system", {"list", "--space-id", "s-1", "--all-pages", "--output", "json"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("the listing did not end within 4 pages (the bound on pages walked)"), std::string::npos)
      << err_.str();
  EXPECT_EQ(platform_.Requests().size(), 4u);
}

class MlFrame : public MlPackage {
 protected:
  void AddProfile(const std::string& name) {
    sdk::config::Profile profile;
    profile.Name = name;
    profile.Properties.Type = "private";
    // The name is part of the URL, so the address of the active service tells which profile it
    // came from. The route below answers this profile's /diag path with the version set just
    // before.
    profile.Properties.URL = platform_.http_url() + "/" + name;
    profile.Properties.User = "u";
    profile.Properties.Version = "4.6.1.0";
    platform_.AddRoute("GET", "/" + name + "/diag", {Answer::Text(200, "4.6.1.0 local")});
    config_.Profiles.push_back(profile);
  }
  void SetUp() override {
    MlPackage::SetUp();
    // Takes away the URL and the auth type that the base fixture set, so the service has to come
    // from the configuration built here.
    lib::props::Clear();
    sdk::config::User user;
    user.Name = "u";
    // The profiles name the user "u", and this entry supplies that user's token. Its exp claim
    // lies far ahead, so the token does not count as expired.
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
  // Stays 0 if no exit is raised, so the check for 1 also fails when the call simply returns. The
  // message is caught from the process's standard error, because before activation it does not go
  // through the utils' streams.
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

namespace tessel::plugin::commands::haldenmachinelearningv4 {
namespace {

// Builds the status by hand and leaves its brace open; the last "}}}" closes status, entity and
// record. With "ready" and "B" it is {"state":"ready","message":{"text":"B"}. Without a state the
// message drops its leading comma; the failure part starts with one regardless, so it needs a
// state or a message before it. Texts go in unescaped and must hold no quotes.
std::string Deployment(const std::string& state, const std::string& message = "", const std::string& failure = "") {
  std::string status = state.empty() ? "{" : R"({"state":")" + state + "\"";
  if (!message.empty()) status += std::string(state.empty() ? "" : ",") + R"("message":{"text":")" + message + "\"}";
  if (!failure.empty()) status += R"(,"failure":{"trace":"t","errors":[{"code":"c","message":")" + failure + "\"}]}";
  return R"({"metadata":{"id":"d-1","space_id":"s-1","created_at":"2026-12-01T10:00:00.000Z"},)"
         R"("entity":{"space_id":"s-1","status":)" + status + "}}}";
}
std::string Training(const std::string& state, const std::string& message = "") {
  std::string extra = message.empty() ? "" : R"(,"message":{"text":")" + message + "\"}";
  return R"({"metadata":{"id":"t-1","space_id":"s-1","created_at":"2026-12-01T10:00:00.000Z"},)"
         R"("entity":{"results_reference":{"type":"fs"},"status":{"state":")" + state + "\"" + extra + "}}}";
}
// An empty state leaves content_import_state out altogether instead of sending it empty, which is
// what the "model wait" case relies on.
std::string Model(const std::string& state) {
  std::string import = state.empty() ? "" : R"(,"content_import_state":")" + state + "\"";
  return R"({"metadata":{"id":"m-1","space_id":"s-1","created_at":"2026-12-01T10:00:00.000Z"},)"
         R"("entity":{"type":"t","software_spec":{"id":"ss"})" + import + "}}";
}

// The whole installed tree, its waits polling every millisecond.
class MlWait : public MlPackage {
 protected:
  void SetUp() override {
    MlPackage::SetUp();
    // The wait settings are shared by the process, so the old interval is kept here and put back
    // in TearDown. The short interval keeps cases with up to six reads quick.
    saved_ = utils::GetWaitSettings().interval;
    utils::GetWaitSettings().interval = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    utils::GetWaitSettings().interval = saved_;
    MlPackage::TearDown();
  }
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    // The last message is kept outside the fixture. Without clearing it, a run that starts with
    // the text the previous run ended on could take it as already echoed.
    lastMessage().clear();
    auto root = GetAllCommands(*u_);
    // With the tree's own error and usage texts silenced, standard error holds what the commands
    // themselves write, which many cases compare with an empty text.
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    // An exit raised as an exception and a failed status both become a plain number, so the cases
    // can compare a single code.
    try {
      return root->Execute(args).status ? 0 : 1;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  std::chrono::milliseconds saved_{};
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by the length of part, so matches do not overlap: "aa" is found twice in "aaaa". An
  // empty part would never advance, so callers must not pass one.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(MlWait, ScriptedStates) {
  const std::string dep = "/v4/deployments/d-1";
  const std::string tra = "/v4/trainings/t-1";
  const std::string mod = "/v4/models/m-1";
  const std::vector<std::string> dwait = {"deployment", "wait", "--deployment-id", "d-1", "--space-id", "s-1"};
  const std::vector<std::string> twait = {"training", "wait", "--training-id", "t-1", "--output", "json"};
  const std::vector<std::string> mcreate = {"model", "create", "--name", "M", "--type", "t", "--software-spec",
                                            R"({"id":"ss"})", "--space-id", "s-1", "--output", "json"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Answer down = Answer::Json(500, R"({"errors":[{"code":"x","message":"down"}]})");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The answers are given in order and the last one repeats: the single "down" of the
    // sixth-failure case serves all six reads.
    std::vector<std::pair<std::string, std::vector<Answer>>> routes;  // "METHOD path" and its answers
    int status;
    // A message is echoed when it changes: A, A, B, B over four reads prints A and B once each.
    // Under JSON output no message is shown, so the record stands alone.
    std::vector<std::string> out_has;  // each shown exactly once
    std::vector<std::string> out_not;
    // Empty means that standard error must be empty, so five failed reads followed by a good one
    // have to pass in silence. Any other text must appear in an output that starts with FAILED.
    std::string err_has;
    // Requests of all methods together: the deployment create that waits counts one POST and one
    // GET, the model create answered 202 one POST and two GETs. Answered 201, the same create
    // stops at one request although the state is still running, so the status code decides whether
    // to poll.
    size_t requests;
  } cases[] = {
      {"deployment: messages A, A, B echoed once each",
       dwait,
       {{"GET " + dep,
         {Answer::Json(200, Deployment("initializing", "A")), Answer::Json(200, Deployment("initializing", "A")),
          Answer::Json(200, Deployment("initializing", "B")), Answer::Json(200, Deployment("ready", "B"))}}},
       0, {"...\nA\nB\n"}, {"Unexpected"}, "", 4},
      {"deployment: no message in JSON",
       with(dwait, {"--output", "json"}),
       {{"GET " + dep, {Answer::Json(200, Deployment("initializing", "A")), Answer::Json(200, Deployment("ready", "B"))}}},
       0, {"\"state\": \"ready\""}, {"A\n", "B\n"}, "", 2},
      {"deployment: failed gives the service's reason, the record on standard error",
       dwait,
       {{"GET " + dep, {Answer::Json(200, Deployment("failed", "m", "quota exceeded"))}}},
       1, {}, {"quota"}, "quota exceeded", 1},
      {"deployment: a state outside the list is reported on every read",
       dwait,
       {{"GET " + dep, {Answer::Json(200, Deployment("pending")), Answer::Json(200, Deployment("pending")),
                        Answer::Json(200, Deployment("ready"))}}},
       0, {}, {}, "", 3},
      {"deployment: a record without a state reads as the state \"\"",
       dwait,
       {{"GET " + dep, {Answer::Json(200, Deployment("")), Answer::Json(200, Deployment("ready"))}}},
       0, {"Unexpected state \"\" of deployment \"d-1\"\n"}, {}, "", 2},
      {"deployment: five failed reads, then a good one",
       dwait,
       {{"GET " + dep, {down, down, down, down, down, Answer::Json(200, Deployment("ready"))}}},
       0, {}, {}, "", 6},
      {"deployment: the sixth failed read in a row ends the wait",
       dwait,
       {{"GET " + dep, {down}}},
       1, {}, {}, "Unable to get deployment d-1", 6},
      {"deployment create waits for its deployment",
       {"deployment", "create", "--space-id", "s-1", "--name", "N"},
       {{"POST /v4/deployments", {Answer::Json(202, Deployment("initializing"))}},
        {"GET " + dep, {Answer::Json(200, Deployment("ready", "done"))}}},
       0, {"done\n"}, {}, "", 2},
      {"deployment create --async prints the answer at once",
       {"deployment", "create", "--space-id", "s-1", "--name", "N", "--output", "json", "ASYNC"},
       {{"POST /v4/deployments", {Answer::Json(202, Deployment("initializing"))}}},
       0, {"\"state\": \"initializing\""}, {}, "", 1},
      {"training: queued, running, completed",
       twait,
       {{"GET " + tra, {Answer::Json(200, Training("queued")), Answer::Json(200, Training("running")),
                        Answer::Json(200, Training("completed"))}}},
       0, {"\"state\": \"completed\""}, {}, "", 3},
      {"training: canceled prints the record, then fails",
       twait,
       {{"GET " + tra, {Answer::Json(200, Training("canceled", "stopped by user"))}}},
       1, {"\"state\": \"canceled\""}, {}, "the training 't-1' was canceled: stopped by user", 1},
      {"training: failed gives its status message",
       twait,
       {{"GET " + tra, {Answer::Json(200, Training("running")), Answer::Json(200, Training("failed", "out of memory"))}}},
       1, {}, {"\"state\""}, "out of memory", 2},
      {"model create answered 201: one request",
       mcreate,
       {{"POST /v4/models", {Answer::Json(201, Model("running"))}}},
       0, {"\"content_import_state\": \"running\""}, {}, "", 1},
      {"model create answered 202: polls until completed",
       mcreate,
       {{"POST /v4/models", {Answer::Json(202, Model("running"))}},
        {"GET " + mod, {Answer::Json(200, Model("running")), Answer::Json(200, Model("completed"))}}},
       0, {"\"content_import_state\": \"completed\""}, {}, "", 3},
      {"model create: a failed import",
       mcreate,
       {{"POST /v4/models", {Answer::Json(202, Model("running"))}}, {"GET " + mod, {Answer::Json(200, Model("failed"))}}},
       1, {}, {}, "the content import of model 'm-1' failed", 2},
      {"model wait: no content import state is ready at once",
       {"model", "wait", "--model-id", "m-1", "--output", "json"},
       {{"GET " + mod, {Answer::Json(200, Model(""))}}},
       0, {"\"id\": \"m-1\""}, {}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    for (const auto& [where, answers] : c.routes) {
      const size_t blank = where.find(' ');
      platform_.AddRoute(where.substr(0, blank), where.substr(blank + 1), answers);
    }
    // The core adds --async when it mounts the tree; here the switch is set as it would set it.
    std::vector<std::string> args = c.args;
    // ASYNC is a marker of this table, not an argument: it has to stand last, and it is removed
    // before the command line is parsed. The switch goes back to false after the run, or the next
    // case would not wait.
    const bool async = args.back() == "ASYNC";
    if (async) args.pop_back();
    *u_->ExposeAsyncVar() = async;
    EXPECT_EQ(Run(args), c.status) << err_.str();
    *u_->ExposeAsyncVar() = false;
    for (const auto& part : c.out_has) EXPECT_EQ(Count(out_.str(), part), 1u) << part << "\n" << out_.str();
    for (const auto& part : c.out_not) EXPECT_EQ(Count(out_.str(), part), 0u) << part << "\n" << out_.str();
    if (c.err_has.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(c.err_has), std::string::npos) << err_.str();
      EXPECT_TRUE(err_.str().starts_with("FAILED")) << err_.str();
    }
    EXPECT_EQ(platform_.Requests().size(), c.requests);
    for (const auto& r : platform_.Requests()) {
      if (r.method == "GET") { EXPECT_NE(r.target.find("version=2021-04-30"), std::string::npos) << r.target; }
    }
  }
  // The unexpected-state line comes with every read that finds it.
  platform_.Clear();
  // Kept apart from the table, because out_has demands exactly one occurrence and the case there
  // reads "pending" twice. Here one read finds it, so one line is expected.
  platform_.AddRoute("GET", dep, {Answer::Json(200, Deployment("pending")), Answer::Json(200, Deployment("ready"))});
  EXPECT_EQ(Run(dwait), 0);
  EXPECT_EQ(Count(out_.str(), "Unexpected state \"pending\" of deployment \"d-1\"\n"), 1u) << out_.str();
}

// The release test reads the package's recorded profile; the public cloud never switches.
TEST_F(MlWait, LegacyContentRelease) {
  struct Case {
    std::string name, url, version;
    bool legacy;
  } cases[] = {
      {"release 3.0.1", "https://cluster.example", "3.0.1.0", true},
      {"a later release", "https://cluster.example", "4.6.1.0", false},
      {"the public cloud", "", "3.0.1.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk::config::Profile profile;
    profile.Name = "p";
    profile.Properties.URL = c.url;
    profile.Properties.Type = c.url.empty() ? "public" : "private";
    profile.Properties.Version = c.version;
    SetActiveProfile(&profile);
    EXPECT_EQ(IsLegacyContentRelease(*u_), c.legacy);
  }
  // With no active profile the question has no answer, and the call exits with 1 rather than
  // returning false. The text goes to err_ through the utils, unlike the client's message before
  // activation.
  SetActiveProfile(nullptr);
  int code = 0;
  try {
    (void)IsLegacyContentRelease(*u_);
  } catch (const utils::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(err_.str().find("Error finding current profile:\nno current profile"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace tessel::plugin::commands::haldenmachinelearningv4
