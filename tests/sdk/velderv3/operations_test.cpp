// The data-integration client around its operations: refusals before anything is sent (absent
// records, empty ids, missing bodies, locations and flow lists), the
// client's URL (no built-in host; options over properties over the setting), the instance
// header when unset, answers without a body, and the service's error texts.
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;

// Each test gets its own fake platform and a client pointed at it, since gtest builds a new
// fixture object per test; requests recorded by one test are therefore not counted by another.
// Members are destroyed in reverse order, so the fixture lets go of the client before the platform
// goes away, and of the platform before the temporary home. A fatal failure in SetUp keeps the
// test body from running with a null client.
class Velder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewVelderV3({.URL = platform_.http_url(), .Authenticator = core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<VelderV3> client_;
};

// Builds the line the validator is expected to report for one field. The key carries the full
// path, but the text names its last part: "Entity.VelInfo" has its last dot at 6, so the name
// starts at 7 and is "VelInfo". For a field without a dot rfind gives npos, and npos + 1 wraps to
// 0, which keeps the whole name.
std::string Line(const char* record, const char* field, const char* tag) {
  return fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the '{}' tag", record, field,
                     std::string_view(field).substr(std::string_view(field).rfind('.') + 1), tag);
}

// Returns a new entity that passes validation, with its parts present but mostly empty; emplace
// without arguments makes an empty value that still counts as given. The row without metadata
// relies on this, as it expects no line about the entity. Callers may change what they get without
// affecting other rows.
std::shared_ptr<TableDefinitionEntity> Entity() {
  auto e = std::make_shared<TableDefinitionEntity>();
  e->ColumnInfo.emplace();
  e->DataDefinition.emplace();
  e->VelInfo = std::make_shared<TableDefinitionVelInfo>();
  e->DataAsset = std::make_shared<TableDefinitionDataAsset>();
  e->DataAsset->AdditionalProperties = json::Value(false);
  e->DataAsset->Columns.emplace();
  e->DataAsset->Columns->emplace_back();  // a column without its members: lists are not looked into
  return e;
}

TEST_F(Velder, OptionsRefused) {
  auto metadata = std::make_shared<TableDefinitionMetadata>();
  // The description stays unset, which gives one of the two lines expected when this metadata is
  // used below.
  metadata->Name = "n";
  auto no_vel_info = Entity();
  no_vel_info->VelInfo.reset();
  // The expected text is a std::string because many rows put it together from Line. Rows that need
  // the records made above capture them by reference, which works because the calls run before
  // this function returns.
  struct Case {
    const char* name;
    std::function<std::optional<Error>(VelderV3&)> call;
    std::string error;
  } cases[] = {
      {"absent record", [](VelderV3& c) { return c.CreateVelderFlows(nullptr).error; },
       "createVelderFlowsOptions cannot be nil"},
      {"absent list options", [](VelderV3& c) { return c.ListVelderFlows(nullptr).error; },
       "listVelderFlowsOptions cannot be nil"},
      {"absent zip import", [](VelderV3& c) { return c.ZipImport(nullptr).error; }, "zipImportOptions cannot be nil"},
      {"absent attachment read", [](VelderV3& c) { return c.GetAttachment(nullptr).error; },
       "getAttachmentOptions cannot be nil"},
      {"empty flow id", [](VelderV3& c) { return c.GetVelderFlows(c.NewGetVelderFlowsOptions("").get()).error; },
       "getVelderFlowsOptions failed validation:\n" + Line("GetVelderFlowsOptions", "DataIntgFlowID", "ne")},
      {"no id list",
       [](VelderV3& c) {
         // Options made without a value report the "required" tag, while those made with "" report
         // "ne": the id is then given, but empty. The two cases are told apart throughout this
         // table.
         DeleteVelderFlowsOptions o;
         return c.DeleteVelderFlows(&o).error;
       },
       "deleteVelderFlowsOptions failed validation:\n" + Line("DeleteVelderFlowsOptions", "ID", "required")},
      {"no metadata",
       [](VelderV3& c) {
         CreateTableDefinitionOptions o;
         o.SetEntity(Entity());
         return c.CreateTableDefinition(&o).error;
       },
       "createTableDefinitionOptions failed validation:\n" +
           Line("CreateTableDefinitionOptions", "Metadata", "required")},
      {"metadata without description and entity without vel_info",
       [&](VelderV3& c) {
         // Both faults have to be reported together, one line each, with the entity's before the
         // metadata's. The options are a temporary, which lives until the end of the full
         // expression and so through the call.
         return c.CreateTableDefinition(c.NewCreateTableDefinitionOptions(no_vel_info, metadata).get()).error;
       },
       "createTableDefinitionOptions failed validation:\n" +
           Line("CreateTableDefinitionOptions", "Entity.VelInfo", "required") + "\n" +
           Line("CreateTableDefinitionOptions", "Metadata.Description", "required")},
      {"zip import without a body",
       [](VelderV3& c) {
         ZipImportOptions o;
         o.SetProjectID("p");
         return c.ZipImport(&o).error;
       },
       "zipImportOptions failed validation:\n" + Line("ZipImportOptions", "Body", "required")},
      {"asset without entity",
       [](VelderV3& c) {
         CreateAssetOptions o;
         o.SetAssetType("t")->SetName("n");
         return c.CreateAsset(&o).error;
       },
       "createAssetOptions failed validation:\n" + Line("CreateAssetOptions", "Entity", "required")},
      {"empty attachment id",
       [](VelderV3& c) { return c.GetAttachment(c.NewGetAttachmentOptions("a", "").get()).error; },
       "getAttachmentOptions failed validation:\n" + Line("GetAttachmentOptions", "AttachmentID", "ne")},
      {"absent library list", [](VelderV3& c) { return c.ListVelderLibraries(nullptr).error; },
       "listVelderLibrariesOptions cannot be nil"},
      {"absent rule list", [](VelderV3& c) { return c.ListRules(nullptr).error; }, "listRulesOptions cannot be nil"},
      {"absent upload", [](VelderV3& c) { return c.UploadVelderLibraryFile(nullptr).error; },
       "uploadVelderLibraryFileOptions cannot be nil"},
      {"absent build-operator options", [](VelderV3& c) { return c.GenerateVelderBuildop(nullptr).error; },
       "generateVelderBuildopOptions cannot be nil"},
      {"absent export", [](VelderV3& c) { return c.ExportFlowsWithDependencies(nullptr).error; },
       "exportFlowsWithDependenciesOptions cannot be nil"},
      {"empty library id", [](VelderV3& c) { return c.GetVelderLibrary(c.NewGetVelderLibraryOptions("").get()).error; },
       "getVelderLibraryOptions failed validation:\n" + Line("GetVelderLibraryOptions", "LibraryID", "ne")},
      {"upload without a body",
       [](VelderV3& c) {
         UploadVelderLibraryFileOptions o;
         o.SetLibraryID("l1");
         return c.UploadVelderLibraryFile(&o).error;
       },
       "uploadVelderLibraryFileOptions failed validation:\n" + Line("UploadVelderLibraryFileOptions", "Body", "required")},
      {"rule without location",
       [](VelderV3& c) {
         GetRuleOptions o;
         o.SetRuleName("r");
         return c.GetRule(&o).error;
       },
       "getRuleOptions failed validation:\n" + Line("GetRuleOptions", "Location", "required")},
      {"rule copy with a location but no source",
       [](VelderV3& c) {
         CloneRuleOptions o;
         o.SetRuleName("r");
         return c.CloneRule(&o).error;
       },
       "cloneRuleOptions failed validation:\n" + Line("CloneRuleOptions", "FromLocation", "required")},
      {"empty build-operator id",
       [](VelderV3& c) { return c.GenerateVelderBuildop(c.NewGenerateVelderBuildopOptions("").get()).error; },
       "generateVelderBuildopOptions failed validation:\n" +
           Line("GenerateVelderBuildopOptions", "DataIntgBldopID", "ne")},
      {"empty import id", [](VelderV3& c) { return c.GetZipMigration(c.NewGetZipMigrationOptions("").get()).error; },
       "getZipMigrationOptions failed validation:\n" + Line("GetZipMigrationOptions", "ImportID", "ne")},
      {"no import id",
       [](VelderV3& c) {
         DeleteMigrationOptions o;
         return c.DeleteMigration(&o).error;
       },
       "deleteMigrationOptions failed validation:\n" + Line("DeleteMigrationOptions", "ImportID", "required")},
      {"migration without an archive",
       [](VelderV3& c) {
         CreateMigrationOptions o;
         o.SetProjectID("p");
         return c.CreateMigration(&o).error;
       },
       "createMigrationOptions failed validation:\n" + Line("CreateMigrationOptions", "Body", "required")},
      {"export without flows",
       [](VelderV3& c) {
         // Ids are given but no flows. The list of ids does not stand in for the flows, which are
         // checked as a field of their own.
         ExportFlowsWithDependenciesOptions o;
         o.SetID({"f1"});
         return c.ExportFlowsWithDependencies(&o).error;
       },
       "exportFlowsWithDependenciesOptions failed validation:\n" +
           Line("ExportFlowsWithDependenciesOptions", "Flows", "required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = c.call(*client_);
    ASSERT_TRUE(err);
    // The whole message is compared, so an extra line for another field fails the row just as a
    // missing one does.
    EXPECT_EQ(err->message(), c.error);
  }
  // One look after the loop covers all rows, because the platform would have recorded a request
  // from whichever row sent it.
  EXPECT_TRUE(platform_.Requests().empty());
}

// No request goes to a guessed host: without a URL a call fails before it is sent. The URL is
// the options', else the VELDER_URL property, else the default setting.
TEST_F(Velder, ClientURL) {
  auto list = [](VelderV3& c) { return c.ListVelderFlows(c.NewListVelderFlowsOptions().get()).error; };
  // Made before the default setting and the properties are filled in below; made later, it would
  // pick up a URL and the check for the empty one would fail.
  auto bare = NewVelderV3UsingExternalConfig({.Authenticator = core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ((*bare)->GetServiceURL(), "");
  auto err = list(**bare);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "service URL is empty");
  EXPECT_EQ((*bare)->GetServiceURLForRegion("eu").error().message(), "service does not support regional URLs");

  // The route takes whatever path is asked for, so the recorded path tells which of the three
  // sources the URL came from.
  platform_.AddRoute("GET", "*", {Answer::Json(200, "{}")});
  // The order of the next lines is what proves the precedence. The first client is made with just
  // the setting in place, the second with the setting and the property, and the third with both of
  // those and a URL in its options. None of the earlier sources is removed until the three clients
  // exist.
  sdk::runtime::SetDefaultServiceURL("velder", platform_.http_url() + "/default");
  auto by_setting = NewVelderV3UsingExternalConfig({.Authenticator = core::NewNoAuthAuthenticator()});
  lib::props::Set("VELDER_URL", platform_.http_url() + "/property");
  // The second and third clients are given no authenticator, so the way they authenticate has to
  // come from this property.
  lib::props::Set("VELDER_AUTH_TYPE", "noauth");
  auto by_property = NewVelderV3UsingExternalConfig({});
  auto by_options = NewVelderV3UsingExternalConfig({.URL = platform_.http_url() + "/options"});
  // Cleared before the first assertion, so that a failure cannot leave the properties behind for
  // other tests. It also shows that a client keeps the URL it was made with: the calls below still
  // go to /property.
  for (const char* n : {"VELDER_URL", "VELDER_AUTH_TYPE"}) lib::props::Unset(n);
  sdk::runtime::SetDefaultServiceURL("velder", "");
  // Pointers are used so that the results are not copied. Of the three stars in the call, the
  // first gives the result, the second the shared pointer and the third the client.
  for (auto* made : {&by_setting, &by_property, &by_options}) {
    ASSERT_TRUE(*made) << made->error().message();
    EXPECT_FALSE(list(***made));
  }
  auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Requests are recorded in the order of the loop above. The URL's own path stays in front of the
  // operation's: "/default" and "/v3/data_intg_flows" make the path seen here.
  EXPECT_EQ(reqs[0].path, "/default/v3/data_intg_flows");
  EXPECT_EQ(reqs[1].path, "/property/v3/data_intg_flows");
  EXPECT_EQ(reqs[2].path, "/options/v3/data_intg_flows");
}

// The instance header goes out empty when its variable is unset, and is read at every call.
TEST_F(Velder, InstanceHeaderReadAtEveryCall) {
  platform_.AddRoute("POST", "*", {Answer::Json(200, R"({"type":"ok"})")});
  // The same options serve both calls, so a difference between the two headers can come only from
  // the environment.
  auto o = client_->NewCompileVelderFlowsOptions("f");
  home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", std::nullopt);
  ASSERT_FALSE(client_->CompileVelderFlows(o.get()).error);
  home_.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "i2");
  ASSERT_FALSE(client_->CompileVelderFlows(o.get()).error);
  auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // An optional holding "" means the header was sent without a value; a header that was not sent
  // at all would not be equal to it.
  EXPECT_EQ(reqs[0].header("ML-Instance-ID"), std::optional<std::string>(""));
  EXPECT_EQ(reqs[1].header("ML-Instance-ID"), std::optional<std::string>("i2"));
}

// A 2xx answer without a body: no record and no error. A refusal: the service's text (or the
// status text) with the response, whose Result holds the service's error object.
TEST_F(Velder, AnswersAndRefusals) {
  // A null error text marks the rows that must succeed. For those the loop stops before
  // json_result is looked at, so that field matters in the refusal rows alone.
  struct Case {
    const char* name;
    Answer answer;
    const char* error;  // null: success without a record; else the start of the error's text
    bool json_result;
  } cases[] = {
      {"no body", Answer::Text(200, ""), nullptr, false},
      {"no content", Answer::Text(204, ""), nullptr, false},
      {"errors list", Answer::Json(400, R"({"errors":[{"message":"bad flow"}],"trace":"t"})"), "bad flow", true},
      {"message", Answer::Json(409, R"({"message":"taken"})"), "taken", true},
      {"not JSON", Answer::Text(503, "<html>"), "Service Unavailable", false},
      {"not JSON at 2xx", Answer::Text(200, "<html>"),
       "The response contained unexpected content, Content-Type=text/plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same for each row, so the row depends on the answer added here being the one
    // served, not that of the row before.
    platform_.AddRoute("POST", "/v3/vel_codegen/compile/f", {c.answer});
    auto [model, resp, err] = client_->CompileVelderFlows(client_->NewCompileVelderFlowsOptions("f").get());
    // No row may give a record, not even the 200 answer with "<html>", which has to end as an
    // error. The response must be there in both outcomes, so a caller can still look at it after a
    // refusal.
    EXPECT_FALSE(model);
    ASSERT_TRUE(resp);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << err->message();
      continue;
    }
    ASSERT_TRUE(err);
    // Only the start is compared, as the text may go on after it. For the 400 answer it is the
    // message of the first entry in "errors", for the 409 the top-level "message", and for the
    // 503, whose body is not JSON, the status text.
    EXPECT_TRUE(err->message().starts_with(c.error)) << err->message();
    EXPECT_EQ(resp->Result.kind == core::ResultKind::Json, c.json_result);
  }
}

}  // namespace
}  // namespace tessel
