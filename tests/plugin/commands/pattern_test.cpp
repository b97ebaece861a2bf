// The generic command runner over declared commands: use lines, the flag visit into the
// options (a flag given as its zero value is sent, one left out is not), lists, model flags
// with unknown keys and the nested key check, the missing-URL failure before the required-flag
// check, required flags.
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

// Runs the declared commands through BuildService with the sending step replaced: Capture writes
// the options it receives to g_sent as JSON, counts the call in g_sends and answers without a
// network. Create notes the userfs option in g_userfs and builds a client on g_url.
// PatternTest::Exec clears the three records, builds a new tree and returns the exit code, after
// which a test compares the records with the text in out and err. Exec leaves g_url alone, so a
// test that changes it has to put it back.
std::string g_sent;
// Tells a command that stopped early (0) from one that sent no options at all, which counts 1 and
// leaves "{}" in g_sent.
int g_sends = 0;
// Nothing has to listen here, since Capture never connects; the address only has to be non-empty
// for a command to get past the endpoint check.
std::string g_url = "http://127.0.0.1:9";

// The options arrive untyped, so O::Info() supplies the layout to read them by. The template
// argument therefore has to be the same type as the Info beside it in the CommandDecl.
template <class O>
SendOutcome Capture(void* options, const std::shared_ptr<core::Context>&) {
  ++g_sends;
  // Only options that were set are written: `list --limit 0` gives {"limit":0}, and `list` alone
  // gives {}.
  g_sent = json::Write(lib::model::EncodeRecord(O::Info(), options));
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = 200;
  // Kind and value are set together, so the runner has a JSON result to print and the command can
  // end with 0.
  r->Result.kind = core::ResultKind::Json;
  r->Result.json = json::Value::MakeObject();
  return {r, std::nullopt};
}

// Three states matter: no value when --userfs was not given, otherwise the true or false that was
// given.
std::optional<bool> g_userfs;

// The service name and the authenticator passed in are ignored; a no-auth one is used, so the
// tests need no credentials. g_url is read at each call, which lets a test change it between
// commands.
Result<std::shared_ptr<core::BaseService>> Create(std::string, std::shared_ptr<core::Authenticator>,
                                                  std::optional<bool> userfs) {
  g_userfs = userfs;
  return sdk::runtime::NewService({.URL = g_url, .Authenticator = std::make_shared<core::NoAuthAuthenticator>()}, "");
}

// The rows are deliberately usable as an order check: roles, name, limit is neither name order nor
// its reverse, and the use line has to keep it.
constexpr FlagDecl kListFlags[] = {
    {"roles", "r", "Roles", FlagType::kList, false, "project-list-roles-flag-description"},
    {"name", "n", "Name", FlagType::kText, false, "project-list-name-flag-description"},
    {"limit", "l", "Limit", FlagType::kInt, false, "project-list-limit-flag-description"},
};
// The fifth value marks a required flag. A model flag also carries the keys it accepts, which the
// key check reads, and the model name that appears in its decoding error.
constexpr FlagDecl kUpdateFlags[] = {
    {"project-id", "i", "ProjectID", FlagType::kText, true, "project-update-project-id-flag-description"},
    {"catalog", "C", "Catalog", FlagType::kModel, false, "project-update-catalog-flag-description",
     R"(["guid","public"])", "ProjectCatalog"},
    {"public", "p", "Public", FlagType::kBool, false, "project-update-public-flag-description"},
};
// Declared against name order, so that the visit order shows; "catalog" holds a secret.
constexpr FlagDecl kEditFlags[] = {
    {"project-id", "i", "ProjectID", FlagType::kText, true, "project-update-project-id-flag-description"},
    {"compute", "", "Compute", FlagType::kModel, false, "project-update-catalog-flag-description", R"(["guid","name"])",
     "ProjectCompute"},
    {"catalog", "", "Catalog", FlagType::kModel, false, "project-update-catalog-flag-description",
     R"(["guid","public"])", "ProjectCatalog", false, false, false, "", "", true},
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
// Shares the id and the options type of kUpdate, so both encode the same record; only the word and
// the flags differ.
const CommandDecl kEdit = {.word = "edit",
                           .id = "project-update",
                           .flags = kEditFlags,
                           .operation = {&ProjectUpdateOptions::Info, &Capture<ProjectUpdateOptions>, nullptr, false}};
const TreeEntry kChildren[] = {{.command = &kList}, {.command = &kUpdate}, {.command = &kEdit}};
const ServiceDecl kService = {.group = "project",
                              .service_name = "project",
                              .service_type = "halden_studio",
                              .api_name = "Projects",
                              .children = kChildren,
                              .client = {&Create, nullptr}};
// Differs from kService only in userfs_flag_id, and that alone gives the group its --userfs flag.
const ServiceDecl kServiceWithUserfs = {.group = "project",
                                        .service_name = "project",
                                        .service_type = "halden_studio",
                                        .api_name = "Projects",
                                        .userfs_flag_id = "project-list-name-flag-description",
                                        .children = kChildren,
                                        .client = {&Create, nullptr}};

class PatternTest : public utils::testing::UtilsTest {
 protected:
  // Returns 0 or the exit code. Text in out and err is not cleared here, so a test that runs
  // several commands and compares exact text clears it between them.
  int Exec(std::vector<std::string> args, const ServiceDecl& service = kService) {
    g_sent.clear();
    g_sends = 0;
    g_userfs.reset();
    // Declared before the tree, so it is destroyed after it. The tree is built anew on each call,
    // which keeps flags given in one run from counting as given in the next.
    ServiceRuntime runtime;
    auto root = BuildService(service, *u, runtime, nullptr);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    // A parser error (an unknown flag) comes back as the status of Execute, not as an exit.
    return Run([&] {
      if (!root->Execute(args).status) throw utils::ProcessExit{1};
    });
  }
};

TEST(PatternUseLine, RequiredFirstThenOptional) {
  // Required flags stand without brackets, optional ones follow in brackets, and the placeholder
  // is the flag name in capitals.
  EXPECT_EQ(UseLine(kUpdate), "update --project-id PROJECT-ID [--catalog CATALOG] [--public PUBLIC]");
  EXPECT_EQ(UseLine(kList), "list [--roles ROLES] [--name NAME] [--limit LIMIT]");
}

// The key check reads the nested allowed-keys form: list elements by index, one-key objects
// with their sub-lists, an empty object allowing every key at its level.
TEST_F(PatternTest, KeyCheckPaths) {
  // Names have to match exactly: the list holds "bucket_region", so a plain "region" under
  // "quarnel" is reported as quarnel.region.
  constexpr std::string_view kStorage =
      R"([{"quarnel":["endpoint_url","bucket_name","bucket_region",{"credentials":[{"admin":["api_key"]}]}]}])";
  // The list does not say that child_source_systems is an array. The check takes that from the
  // value, applies the same sub-list to each element and puts the index in the path, as in
  // child_source_systems.1.x.
  constexpr std::string_view kMetadata =
      R"([{"rov":["mode"]},{"child_source_systems":["source","created"]},"name","tags"])";
  // An empty path means that no warning is expected; otherwise it is the dotted way to the refused
  // key, with array indexes counted from 0.
  struct Case {
    std::string_view value, allowed, path;
  } cases[] = {
      {R"({"guid":"g"})", R"(["guid","public"])", ""},
      {R"({"guid":"g","x":1})", R"(["guid","public"])", "x"},
      {R"([{"op":"add","path":"/name"},{"op":"add","x":1}])", R"(["from","path","value","op"])", "1.x"},
      {R"([{"op":"add","x":1}])", R"(["from","path","value","op"])", "0.x"},
      {R"({"quarnel":{"bucket_name":"b","region":"r"}})", kStorage, "quarnel.region"},
      {R"({"quarnel":{"credentials":{"admin":{"api_key":"k","x":1}}}})", kStorage, "quarnel.credentials.admin.x"},
      {R"({"name":"n","child_source_systems":[{"source":"s"},{"created":"c","x":1}]})", kMetadata,
       "child_source_systems.1.x"},
      {R"({"rov":{"mode":1},"tags":["a"]})", kMetadata, ""},
      {R"({"anything":1,"at":{"all":2}})", R"([{}])", ""},
      {R"({"configuration":{"anything":1}})", R"([{"configuration":[{}]}])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The whole of err is compared below, so text from the case before has to go.
    err.str("");
    auto value = json::Parse(c.value);
    ASSERT_TRUE(value);
    // An unsupported key is only a warning: the run still ends with 0, whether or not something
    // was printed.
    EXPECT_EQ(Run([&] { WarnDisallowedKeys(*u, "flag", *value, c.allowed); }), 0);
    EXPECT_EQ(err.str(), c.path.empty() ? std::string()
                                        : "There is at least one unsupported field in JSON flag 'flag': '" +
                                              std::string(c.path) + "'\n");
  }
  // A list of allowed keys that is no JSON array is the command's fault, not the user's.
  err.str("");
  // Only the start of the message is compared, which leaves the parser's own wording free to
  // change.
  EXPECT_EQ(Run([&] { WarnDisallowedKeys(*u, "flag", json::Value::MakeObject(), "{"); }), 1);
  EXPECT_TRUE(err.str().starts_with("FAILED\nError parsing flag 'flag' as JSON:\n")) << err.str();
}

// The group's --userfs reaches the client only when it was given; a group without it refuses it.
TEST_F(PatternTest, UserfsFlagBecomesTheClientOption) {
  struct Case {
    std::vector<std::string> args;
    const ServiceDecl* service;
    int sends;
    std::optional<bool> userfs;
  } cases[] = {
      {{"list"}, &kServiceWithUserfs, 1, std::nullopt},
      {{"list", "--userfs"}, &kServiceWithUserfs, 1, true},
      {{"list", "--userfs=false"}, &kServiceWithUserfs, 1, false},
      {{"list", "--userfs"}, &kService, 0, std::nullopt},  // unknown flag: nothing runs
  };
  for (const auto& c : cases) {
    // The exit code is not looked at; the unknown flag shows as zero sends, with g_userfs still
    // empty from the reset in Exec.
    Exec(c.args, *c.service);
    EXPECT_EQ(g_sends, c.sends) << c.args.back() << err.str();
    EXPECT_EQ(g_userfs, c.userfs) << c.args.back();
  }
  // A tree of its own, built only to look the flag up: it works on the command line but is hidden.
  ServiceRuntime runtime;
  auto root = BuildService(kServiceWithUserfs, *u, runtime, nullptr);
  const lib::cli::Flag* flag = root->Lookup("userfs");
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->hidden());
}

TEST_F(PatternTest, GivenFlagsBecomeOptions) {
  // Roles may be given as a comma list or as a JSON array, and both forms end as ["a","b"]. The
  // JSON is compared as text, so the order of its members counts too.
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
  // The refused key costs a warning and not the command: exit code 0, with "extra" missing from
  // what is sent.
  EXPECT_EQ(Exec({"update", "-i", "p1", "--catalog", R"({"guid":"g","extra":1})"}), 0) << err.str();
  // The record writes its absent required member as null.
  EXPECT_EQ(g_sent, R"({"project_id":"p1","catalog":{"guid":"g","public":null}})");
  EXPECT_NE(err.str().find("There is at least one unsupported field in JSON flag 'catalog': 'extra'"), std::string::npos)
      << err.str();
}

// The given flags are visited by name: the first malformed one by name is reported, warnings come
// in name order; a secret flag's error names the flag, never its value.
TEST_F(PatternTest, FlagsVisitedByNameAndSecretsKeptOutOfErrors) {
  const std::string warn = "There is at least one unsupported field in JSON flag ";
  // err_has has to appear in the error text and err_lacks must not. In the first case --compute is
  // declared and given before --catalog, yet the catalog warning is expected first; "0.x" is key x
  // in element 0 of the compute list.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err_has, err_lacks;
  } cases[] = {
      {"warnings in name order", {"edit", "-i", "p", "--compute", R"([{"guid":"g","x":1}])", "--catalog", R"({"y":1})"},
       0, warn + "'catalog': 'y'\n" + warn + "'compute': '0.x'\n", ""},
      {"the first malformed flag by name", {"edit", "-i", "p", "--compute", "{", "--catalog", "{"}, 1,
       "Error parsing flag 'catalog'", "'compute'"},
      {"a secret's decoding error", {"edit", "-i", "p", "--catalog", R"({"guid":12345678})"}, 1,
       "Error parsing flag 'catalog' as 'model ProjectCatalog'", "12345678"},
      {"a secret's syntax error", {"edit", "-i", "p", "--catalog", R"({"guid":"s3cr3t)"}, 1, "the value of flag 'catalog'",
       "s3cr3t"},
      {"other flags keep their error", {"edit", "-i", "p", "--compute", R"([{"guid":12345678}])"}, 1, "12345678", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err.str("");
    EXPECT_EQ(Exec(c.args), c.code) << err.str();
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
    // An empty string is found at position 0 of every text, so this check would fail for cases
    // that forbid nothing.
    if (!c.err_lacks.empty()) { EXPECT_EQ(err.str().find(c.err_lacks), std::string::npos) << err.str(); }
    // A value that cannot be read ends the command before the operation is called, even when the
    // other flags are good.
    if (c.code != 0) { EXPECT_EQ(g_sends, 0); }
  }
}

TEST_F(PatternTest, BrokenModelJsonEndsBeforeSending) {
  EXPECT_EQ(Exec({"update", "-i", "p1", "--catalog", "{"}), 1);
  EXPECT_EQ(g_sends, 0);
}

TEST_F(PatternTest, MissingRequiredFlag) {
  // g_url is set here, so the endpoint check passes and the required-flag check is reached.
  EXPECT_EQ(Exec({"update", "--public"}), 1);
  EXPECT_EQ(g_sends, 0);
  EXPECT_NE(err.str().find(R"(required flag(s) "project-id" not set)"), std::string::npos) << err.str();
}

// A failure report on standard error, under --quiet as well (only its framing goes).
TEST_F(PatternTest, MissingURLEndsBeforeTheRequiredFlagCheck) {
  // Exec does not reset this, so it is put back below for the tests that run later in the same
  // process.
  g_url = "";
  // Both the endpoint and --project-id are missing; that only the endpoint is reported proves
  // which check comes first.
  int code = Exec({"update"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(g_sends, 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "FAILED\nService API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n\n");
  out.str("");
  err.str("");
  // Under --quiet the FAILED line and the closing blank line go, while the message itself stays on
  // err.
  code = Exec({"update", "--quiet"});
  g_url = "http://127.0.0.1:9";
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Service API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n");
}

}  // namespace
}  // namespace tessel::plugin::commands::pattern
