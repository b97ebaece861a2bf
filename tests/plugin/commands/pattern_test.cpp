// The generic command runner over declared commands: use lines, the flag visit into the
// options (a flag given as its zero value is sent, one left out is not), lists, model flags
// with unknown keys, the missing-URL exit before the required-flag check, required flags.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "lib/json/json.h"
#include "plugin/commands/pattern/pattern.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/runtime/operation.h"
#include "utils/fixture.h"

namespace tessel::plugin::commands::pattern {
namespace {

using sdk::projectv2::ProjectsListOptions;
using sdk::projectv2::ProjectUpdateOptions;

std::string g_sent;
int g_sends = 0;
std::string g_url = "http://127.0.0.1:9";

template <class O>
SendOutcome Capture(void* options) {
  ++g_sends;
  g_sent = json::Write(lib::model::EncodeRecord(O::Info(), options));
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = 200;
  r->Result.kind = core::ResultKind::Json;
  r->Result.json = json::Value::MakeObject();
  return {r, std::nullopt};
}

Result<std::shared_ptr<core::BaseService>> Create(std::string, std::shared_ptr<core::Authenticator>) {
  return sdk::runtime::NewService({.URL = g_url, .Authenticator = std::make_shared<core::NoAuthAuthenticator>()}, "");
}

constexpr FlagDecl kListFlags[] = {
    {"roles", "r", "Roles", FlagType::kList, false, "project-list-roles-flag-description"},
    {"name", "n", "Name", FlagType::kText, false, "project-list-name-flag-description"},
    {"limit", "l", "Limit", FlagType::kInt, false, "project-list-limit-flag-description"},
};
constexpr FlagDecl kUpdateFlags[] = {
    {"project-id", "i", "ProjectID", FlagType::kText, true, "project-update-project-id-flag-description"},
    {"catalog", "C", "Catalog", FlagType::kModel, false, "project-update-catalog-flag-description",
     R"(["guid","public"])", "ProjectCatalog"},
    {"public", "p", "Public", FlagType::kBool, false, "project-update-public-flag-description"},
};
constexpr std::string_view kColumns[] = {"entity", "metadata"};
const CommandDecl kList = {.word = "list",
                           .id = "project-list",
                           .flags = kListFlags,
                           .operation = {&ProjectsListOptions::Info, &Capture<ProjectsListOptions>, nullptr, false}};
const CommandDecl kUpdate = {.word = "update",
                             .id = "project-update",
                             .flags = kUpdateFlags,
                             .columns = kColumns,
                             .operation = {&ProjectUpdateOptions::Info, &Capture<ProjectUpdateOptions>, nullptr, false}};
const TreeEntry kChildren[] = {{.command = &kList}, {.command = &kUpdate}};
const ServiceDecl kService = {.group = "project",
                              .service_name = "project",
                              .service_type = "halden_studio",
                              .api_name = "Projects",
                              .children = kChildren,
                              .client = {&Create, nullptr}};

class PatternTest : public utils::testing::UtilsTest {
 protected:
  int Exec(std::vector<std::string> args) {
    g_sent.clear();
    g_sends = 0;
    ServiceRuntime runtime;
    auto root = BuildService(kService, *u, runtime, nullptr);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    return Run([&] { root->Execute(args); });
  }
};

TEST(PatternUseLine, RequiredFirstThenOptional) {
  EXPECT_EQ(UseLine(kUpdate), "update --project-id PROJECT-ID [--catalog CATALOG] [--public PUBLIC]");
  EXPECT_EQ(UseLine(kList), "list [--roles ROLES] [--name NAME] [--limit LIMIT]");
}

TEST(PatternValidateJSON, FirstUnknownKey) {
  struct Case {
    std::string_view text, want;
  } cases[] = {{R"({"guid":"g"})", ""}, {R"({"guid":"g","x":1})", "x"}, {R"([{"public":true},{"y":2}])", "y"}};
  for (const auto& c : cases) {
    auto got = ValidateJSON(c.text, R"(["guid","public"])");
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_FALSE(ValidateJSON("{", R"(["guid"])").has_value());
}

TEST_F(PatternTest, GivenFlagsBecomeOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"list"}, "{}"},
      {{"list", "--limit", "0"}, R"({"limit":0})"},
      {{"list", "--roles", "a,b", "--name", ""}, R"({"roles":["a","b"],"name":""})"},
      {{"list", "--roles", R"(["a","b"])"}, R"({"roles":["a","b"]})"},
      {{"update", "--project-id", "p1", "--public=false"}, R"({"project_id":"p1","public":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exec(c.args), 0) << c.args.back() << err.str();
    EXPECT_EQ(g_sent, c.want) << c.args.back();
  }
}

TEST_F(PatternTest, ModelFlagWithUnknownKeyWarnsAndDropsIt) {
  EXPECT_EQ(Exec({"update", "-i", "p1", "--catalog", R"({"guid":"g","extra":1})"}), 0) << err.str();
  // The record writes its absent required member as null.
  EXPECT_EQ(g_sent, R"({"project_id":"p1","catalog":{"guid":"g","public":null}})");
  EXPECT_NE(err.str().find("There is at least one unsupported field in JSON flag 'catalog': 'extra'"), std::string::npos)
      << err.str();
}

TEST_F(PatternTest, BrokenModelJsonEndsBeforeSending) {
  EXPECT_EQ(Exec({"update", "-i", "p1", "--catalog", "{"}), 1);
  EXPECT_EQ(g_sends, 0);
}

TEST_F(PatternTest, MissingRequiredFlag) {
  EXPECT_EQ(Exec({"update", "--public"}), 1);
  EXPECT_EQ(g_sends, 0);
  EXPECT_NE(err.str().find(R"(required flag(s) "project-id" not set)"), std::string::npos) << err.str();
}

TEST_F(PatternTest, MissingURLEndsBeforeTheRequiredFlagCheck) {
  g_url = "";
  int code = Exec({"update"});
  g_url = "http://127.0.0.1:9";
  EXPECT_EQ(code, 1);
  EXPECT_EQ(g_sends, 0);
  EXPECT_EQ(out.str() + err.str(),
            "Service API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n");
}

}  // namespace
}  // namespace tessel::plugin::commands::pattern
