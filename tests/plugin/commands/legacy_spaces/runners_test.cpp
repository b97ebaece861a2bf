// The legacy runners against the local test platform: the request each one sends for the
// flags given, what it prints, and the parse failures of its JSON flags.
#include <fmt/format.h>

#include <fstream>

#include "plugin/commands/legacy_spaces/fixture.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing {
namespace {

using fake::Answer;
using lib::cli::Command;

double N(const Command& c, std::string_view name) {
  const lib::cli::Flag* f = c.Lookup(name);
  return f != nullptr ? f->GetFloat() : 0;
}

// The runner of each borrowing command, filled from the command's flags as its pre-run does.
template <class R>
std::function<void(Command&)> Runs(utils::ExtendedUtils* u, std::function<void(R&, Command&)> fill) {
  // The closure copies fill but holds u as a bare pointer, so the utils must outlive the returned
  // function; the tests pass the fixture's. R is built inside the closure, so a function called
  // more than once, as in Output, starts each run with a new runner and nothing left from the
  // last.
  return [u, fill](Command& c) {
    R r;
    r.utils = u;
    fill(r, c);
    // The runner gets the command as well as its own fields, because the flags themselves tell
    // which of them were given; the text in a field could not tell an omitted flag from an empty
    // one.
    r.Run(c, {});
  };
}

class LegacyRunners : public Legacy {};

TEST_F(LegacyRunners, RequestsOnTheWire) {
  // One wildcard route serves GET, POST, PATCH and DELETE alike. A wrong method or a wrong path
  // below /v4/ therefore still gets a 200 and shows up as a mismatch in the recorded request, not
  // as a failed command.
  platform_.AddRoute("*", "/v4/*", {Answer::Json(200, "{}")});
  const std::string file = home_.File("archive.zip");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a runner opens it. In the literal, z is no hex digit, so the escape stops at \x04
  // and the file holds seven bytes, the same seven that the import case expects as its body.
  std::ofstream(file) << "PK\x03\x04zip";
  struct Case {
    const char* name;
    // Names to declare, grouped by kind: the first group holds text flags, the second numbers such
    // as "limit", and the third, used further down for "all-pages", switches. Declaring a flag is
    // not giving it, and --version and --async appear in args without being declared in this
    // table.
    Flags flags;
    std::vector<std::string> args;
    std::function<void(Command&)> run;
    // Method, blank, path and query. The query keys are expected in alphabetical order whatever
    // the order of the arguments: in the export list, --start t --limit 2 gives limit=2&start=t.
    std::string sent;
    std::string body;
  } cases[] = {
      {"get, include and version",
       {{"space-id", "include"}},
       {"--space-id", "s1", "--include", "members", "--version", "2021-04-30"},
       Runs<SpacesGetCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"), r.Include = F(c, "include"); }),
       "GET /v4/spaces/s1?include=members&version=2021-04-30", ""},
      {"create, tags split at commas, only the given flags",
       {{"name", "description", "tags", "storage"}},
       {"--name", "N", "--tags", "a,b"},
       Runs<SpacesCreateCommandRunner>(u.get(),
                                       [](auto& r, Command& c) {
                                         r.Name = F(c, "name");
                                         // The field holds text while the flag is absent, and the
                                         // body must leave description out. The next case is the
                                         // reverse: --description "" is given while the field is
                                         // left alone, and "description":"" must be sent. Together
                                         // they pin down that the given flag decides, not the
                                         // content of the field.
                                         r.Description = "never sent: the flag was not given";
                                         r.Tags = F(c, "tags");
                                       }),
       "POST /v4/spaces", R"({"name":"N","tags":["a","b"]})"},
      {"create, a given empty description is sent",
       {{"name", "description"}},
       {"--name", "N", "--description", ""},
       Runs<SpacesCreateCommandRunner>(u.get(), [](auto& r, Command& c) { r.Name = F(c, "name"); }),
       "POST /v4/spaces", R"({"description":"","name":"N"})"},
      {"delete", {{"space-id"}}, {"--space-id", "s1"},
       Runs<SpacesDeleteCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); }),
       "DELETE /v4/spaces/s1", ""},
      {"update, the patch from name alone",
       {{"space-id", "name", "description", "json-patch"}},
       {"--space-id", "s1", "--name", "N"},
       Runs<SpacesUpdateCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"), r.Name = F(c, "name"); }),
       "PATCH /v4/spaces/s1", R"([{"op":"add","path":"/name","value":"N"}])"},
      {"update, description before name",
       {{"space-id", "name", "description", "json-patch"}},
       {"--space-id", "s1", "--name", "N", "--description", "D"},
       Runs<SpacesUpdateCommandRunner>(u.get(),
                                       [](auto& r, Command& c) {
                                         r.SpaceID = F(c, "space-id"), r.Name = F(c, "name");
                                         // Name comes first on the command line, yet the
                                         // description operation is expected first, so the order
                                         // of the patch does not follow the order of the
                                         // arguments.
                                         r.Description = F(c, "description");
                                       }),
       "PATCH /v4/spaces/s1",
       R"([{"op":"add","path":"/description","value":"D"},{"op":"add","path":"/name","value":"N"}])"},
      {"update, a given patch wins over the single fields",
       {{"space-id", "name", "json-patch"}},
       {"--space-id", "s1", "--name", "N", "--json-patch", R"([{"op":"remove","path":"/tags"}])"},
       Runs<SpacesUpdateCommandRunner>(u.get(),
                                       [](auto& r, Command& c) {
                                         r.SpaceID = F(c, "space-id"), r.Name = F(c, "name");
                                         r.JSONPatch = F(c, "json-patch");
                                       }),
       "PATCH /v4/spaces/s1", R"([{"op":"remove","path":"/tags"}])"},
      {"member list, every filter",
       {{"space-id", "start", "identity-type", "identity", "role", "name"}, {"limit"}},
       {"--space-id", "s1", "--identity-type", "user", "--identity", "u1", "--role", "admin", "--limit", "5"},
       Runs<SpacesListMembersCommandRunner>(u.get(),
                                            [](auto& r, Command& c) {
                                              // The limit is read as a floating number but must
                                              // reach the query as limit=5, without a fraction.
                                              // The flags start and name are declared and not
                                              // given, so neither may appear in the query, not
                                              // even with an empty value.
                                              r.SpaceID = F(c, "space-id"), r.Limit = N(c, "limit");
                                              r.IdentityType = F(c, "identity-type"), r.Identity = F(c, "identity");
                                              r.Role = F(c, "role");
                                            }),
       "GET /v4/spaces/s1/members?identity=u1&identity_type=user&limit=5&role=admin", ""},
      {"member delete",
       {{"space-id", "member-id"}},
       {"--space-id", "s1", "--member-id", "m1"},
       Runs<SpacesDeleteMemberCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.MemberID = F(c, "member-id");
       }),
       "DELETE /v4/spaces/s1/members/m1", ""},
      {"member update, role and state as texts",
       {{"space-id", "member-id", "json-patch"}},
       {"--space-id", "s1", "--member-id", "m1", "--json-patch",
        R"([{"op":"replace","path":"/role","value":"editor"},{"op":"replace","path":"/state","value":"active"}])"},
       Runs<SpacesUpdateMemberCommandRunner>(u.get(),
                                             [](auto& r, Command& c) {
                                               r.SpaceID = F(c, "space-id"), r.MemberID = F(c, "member-id");
                                               r.JSONPatch = F(c, "json-patch");
                                             }),
       "PATCH /v4/spaces/s1/members/m1",
       R"([{"op":"replace","path":"/role","value":"editor"},{"op":"replace","path":"/state","value":"active"}])"},
      {"export list",
       {{"space-id", "start"}, {"limit"}},
       {"--space-id", "s1", "--start", "t", "--limit", "2"},
       Runs<SpacesListExportsCommandRunner>(u.get(),
                                            [](auto& r, Command& c) {
                                              r.SpaceID = F(c, "space-id"), r.Start = F(c, "start");
                                              r.Limit = N(c, "limit");
                                            }),
       "GET /v4/spaces/s1/exports?limit=2&start=t", ""},
      {"export cancel",
       {{"space-id", "export-id", "project-id"}},
       {"--space-id", "s1", "--export-id", "e1", "--project-id", "ignored"},
       Runs<SpacesCancelExportCommandRunner>(u.get(), [](auto& r, Command& c) {
         // --project-id is declared and given but not copied to the runner, and the expected
         // target has no query; a runner that picked it up from the command would fail the exact
         // comparison.
         r.SpaceID = F(c, "space-id"), r.ExportID = F(c, "export-id");
       }),
       "DELETE /v4/spaces/s1/exports/e1", ""},
      {"export get",
       {{"space-id", "export-id"}},
       {"--space-id", "s1", "--export-id", "e1"},
       Runs<SpacesGetExportStatusCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.ExportID = F(c, "export-id");
       }),
       "GET /v4/spaces/s1/exports/e1", ""},
      {"export start, asynchronous",
       {{"space-id", "assets", "name", "description"}},
       {"--space-id", "s1", "--assets", R"({"wml_model":["m1"]})", "--description", "d", "--async"},
       Runs<SpacesStartExportCommandRunner>(u.get(),
                                            [](auto& r, Command& c) {
                                              // With --async the run has to end with the POST: a
                                              // read of the export's state afterwards would be a
                                              // second entry in Sent() and fail the case. The name
                                              // flag is not given, so it is missing from the body.
                                              r.SpaceID = F(c, "space-id"), r.Assets = F(c, "assets");
                                              r.Description = F(c, "description");
                                            }),
       "POST /v4/spaces/s1/exports", R"({"assets":{"wml_model":["m1"]},"description":"d"})"},
      {"import list",
       {{"space-id", "start"}, {"limit"}},
       {"--space-id", "s1"},
       Runs<SpacesListImportsCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); }),
       "GET /v4/spaces/s1/imports", ""},
      {"import start, the file as the body, asynchronous",
       {{"space-id", "import-file"}},
       {"--space-id", "s1", "--import-file", file, "--async"},
       Runs<SpacesStartImportCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.ImportFile = F(c, "import-file");
       }),
       "POST /v4/spaces/s1/imports", "PK\x03\x04zip"},
      {"import cancel",
       {{"space-id", "import-id"}},
       {"--space-id", "s1", "--import-id", "i1"},
       Runs<SpacesCancelImportCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.ImportID = F(c, "import-id");
       }),
       "DELETE /v4/spaces/s1/imports/i1", ""},
      {"import get",
       {{"space-id", "import-id"}},
       {"--space-id", "s1", "--import-id", "i1"},
       Runs<SpacesGetImportStatusCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.ImportID = F(c, "import-id");
       }),
       "GET /v4/spaces/s1/imports/i1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec(c.flags, c.args, c.run), 0) << err.str();
    // Comparing with a one-element list checks the number of requests along with the text, so
    // requests of earlier cases must be gone by now. The assertion is fatal because back() below
    // needs at least one recorded request.
    ASSERT_EQ(Sent(), std::vector<std::string>{c.sent});
    auto r = platform_.Requests().back();
    std::string body = r.body;
    // Drops one trailing newline, so the table can give JSON bodies without it. back() on an empty
    // string is undefined, hence the test for empty first, which the GET and DELETE cases need.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    EXPECT_EQ(body, c.body);
    EXPECT_TRUE(r.header("X-Original-User-Agent")->starts_with("tessel/"));
    EXPECT_TRUE(r.header("Authorization")->starts_with("Bearer "));
  }
}

TEST_F(LegacyRunners, Output) {
  // Status, headers, body. A 204 has no content, so the command has nothing from the service to
  // print: the plain form shows OK, and the JSON form shows an empty JSON string.
  platform_.AddRoute("DELETE", "/v4/spaces/s1", {Answer{204, {}, ""}});
  // The service sends metadata first, with its keys as id, name, created_at. The JSON output below
  // has entity before metadata and created_at before id, so the keys are printed sorted and not in
  // the order received.
  platform_.AddRoute("GET", "/v4/spaces/s1",
                     {Answer::Json(200, R"({"metadata":{"id":"s1","name":"N","created_at":"2021-01-02T03:04:05.000Z"},)"
                                        R"("entity":{"name":"N","tags":["t"]}})")});
  auto remove = Runs<SpacesDeleteCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); });
  auto get = Runs<SpacesGetCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); });
  ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1"}, remove), 0) << err.str();
  EXPECT_EQ(out.str(), "...\nOK\n");
  ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1", "--output", "json"}, remove), 0) << err.str();
  EXPECT_EQ(out.str(), "\"\"\n");
  ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1", "--output", "json"}, get), 0) << err.str();
  EXPECT_EQ(out.str(),
            "{\n  \"entity\": {\n    \"name\": \"N\",\n    \"tags\": [\n      \"t\"\n    ]\n  },\n  \"metadata\": {\n"
            "    \"created_at\": \"2021-01-02T03:04:05.000Z\",\n    \"id\": \"s1\",\n    \"name\": \"N\"\n  }\n}\n");
  ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1"}, get), 0) << err.str();
  EXPECT_EQ(out.str().find("...\n"), 0u) << out.str();
  // Through the record's fields, as the current release prints a space: no nested-object cells.
  EXPECT_NE(out.str().find("ID:        s1\nName:      N\nCreated:   2021-01-02T03:04:05.000Z\n"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("<Nested Object>"), std::string::npos) << out.str();
}

// Only --all-pages given as true walks the pages; given as false it asks for one page.
TEST_F(LegacyRunners, AllPagesOnlyWhenTrue) {
  const std::string next = platform_.http_url() + "/v4/spaces/s1/members?start=p2";
  platform_.AddHandler("GET", "/v4/spaces/s1/members", [next](const fake::RecordedRequest& r) {
    // The page depends on the request alone, so the four runs can share this handler with no
    // counter to reset. The second page has no next link, and that ends the walk.
    if (r.QueryParam("start"))
      return Answer::Json(200, R"({"resources":[{"entity":{"identity":"b","identity_type":"user","role":"viewer"}}]})");
    return Answer::Json(200, R"({"resources":[{"entity":{"identity":"a","identity_type":"user","role":"admin"}}],)"
                             R"("next":{"href":")" + next + R"("}})");
  });
  auto list = Runs<SpacesListMembersCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); });
  const std::vector<std::string> one = {"GET /v4/spaces/s1/members"};
  const std::vector<std::string> both = {"GET /v4/spaces/s1/members", "GET /v4/spaces/s1/members?start=p2"};
  // The walked output joins the resources in page order, a before b, and has no next link left,
  // since nothing remains to be fetched.
  const std::string walked = R"({"resources":[{"entity":{"identity":"a","identity_type":"user","role":"admin"}},)"
                             R"({"entity":{"identity":"b","identity_type":"user","role":"viewer"}}]})";
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> sent;
  } cases[] = {{{}, one}, {{"--all-pages"}, both}, {{"--all-pages=true"}, both}, {{"--all-pages=false"}, one}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--space-id", "s1", "--output", "json"};
    args.insert(args.end(), c.given.begin(), c.given.end());
    SCOPED_TRACE(c.given.empty() ? "without --all-pages" : c.given[0]);
    // The empty second group keeps the positions: all-pages has to be in the third group, the
    // switches, so that it can stand alone as well as take =true or =false.
    ASSERT_EQ(Exec({{"space-id"}, {}, {"all-pages"}}, args, list), 0) << err.str();
    EXPECT_EQ(Sent(), c.sent);
    auto printed = json::Parse(out.str());
    ASSERT_TRUE(printed) << out.str();
    if (c.sent.size() == 2) {
      EXPECT_EQ(json::ToCompact(*printed), walked);
    } else {
      EXPECT_NE(printed->Find("next"), nullptr) << out.str();  // the page as the service gave it
    }
  }
}

TEST_F(LegacyRunners, FailuresBeforeAnyRequest) {
  platform_.AddRoute("*", "/v4/*", {Answer::Json(200, "{}")});
  struct Case {
    const char* name;
    Flags flags;
    std::vector<std::string> args;
    std::function<void(Command&)> run;
    // A part of the message, not the whole output. It separates nearby failures: an empty
    // --storage is no JSON at all, while {"quarnel":[]} parses but has a list where the record
    // needs an object, so its message names the model. An empty JSON flag is thus an error, unlike
    // the empty description above, which is sent.
    std::string err;
  } cases[] = {
      {"update without a patch or fields", {{"space-id", "name"}}, {"--space-id", "s1"},
       Runs<SpacesUpdateCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); }),
       "JSONPatch"},
      {"a given but empty JSON flag", {{"name", "storage"}}, {"--name", "N", "--storage", ""},
       Runs<SpacesCreateCommandRunner>(u.get(), [](auto& r, Command& c) { r.Name = F(c, "name"); }),
       "Error parsing flag 'storage' as 'JSON'"},
      {"a storage that is no record", {{"name", "storage"}}, {"--name", "N", "--storage", R"({"quarnel":[]})"},
       Runs<SpacesCreateCommandRunner>(u.get(), [](auto& r, Command& c) { r.Storage = F(c, "storage"); }),
       "Error parsing flag 'storage' as 'model SpaceEntityStorage'"},
      {"assets that are not lists of ids", {{"space-id", "assets"}}, {"--space-id", "s1", "--assets", R"({"t":"a"})"},
       Runs<SpacesStartExportCommandRunner>(u.get(), [](auto& r, Command& c) {
         // {"t":"a"} is valid JSON, but its value is a text where a list of ids belongs; here the
         // message says 'JSON' and names no model.
         r.SpaceID = F(c, "space-id"), r.Assets = F(c, "assets");
       }),
       "Error parsing flag 'assets' as 'JSON'"},
      {"an import file that cannot be opened", {{"space-id", "import-file"}}, {"--space-id", "s1", "--import-file", "/nonexistent/a.zip"},
       Runs<SpacesStartImportCommandRunner>(u.get(), [](auto& r, Command& c) {
         r.SpaceID = F(c, "space-id"), r.ImportFile = F(c, "import-file");
       }),
       "Error opening file '/nonexistent/a.zip'"},
      {"a version that is no date", {{"space-id"}}, {"--space-id", "s1", "--version", "yesterday"},
       Runs<SpacesGetCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); }),
       "Error parsing flag 'version' as 'Date'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exec(c.flags, c.args, c.run), 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
  }
}

TEST_F(LegacyRunners, UnsupportedKeysOnlyWarn) {
  platform_.AddRoute("*", "/v4/*", {Answer::Json(200, "{}")});
  auto create = Runs<SpacesCreateCommandRunner>(u.get(), [](auto& r, Command& c) {
    r.Name = F(c, "name"), r.Storage = F(c, "storage");
  });
  ASSERT_EQ(Exec({{"name", "storage"}},
                 {"--name", "N", "--storage",
                  R"({"quarnel":{"bucket_name":"b","bucket_region":"r","endpoint_url":"e","credentials":{},"region":"x"}})"},
                 create),
            0)
      << err.str();
  EXPECT_NE(err.str().find("There is at least one unsupported field in JSON flag 'storage': 'quarnel.region'"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(Sent().size(), 1u);
  auto update = Runs<SpacesUpdateCommandRunner>(u.get(), [](auto& r, Command& c) {
    r.SpaceID = F(c, "space-id"), r.JSONPatch = F(c, "json-patch");
  });
  ASSERT_EQ(Exec({{"space-id", "json-patch"}}, {"--space-id", "s1", "--json-patch", R"([{"op":"add","path":"/name","x":1}])"},
                 update),
            0)
      << err.str();
  // List elements count from 0 in the path of a key, so x in the first operation is '0.x'. The
  // operation has no value either, and that does not stop the command.
  EXPECT_NE(err.str().find("'json-patch': '0.x'"), std::string::npos) << err.str();
}

TEST_F(LegacyRunners, DownloadIsWrittenWholeOrNotAtAll) {
  platform_.AddRoute("GET", "/v4/spaces/s1/exports/e1/content", {Answer{200, {{"Content-Type", "application/zip"}}, "PK-archive"}});
  // The header promises 100000 bytes, but 50000 are sent and the connection is then closed, so the
  // shortage shows after half of the body has already arrived.
  Answer cut{200, {{"Content-Type", "application/zip"}, {"Content-Length", "100000"}}, std::string(50000, 'x')};
  cut.close_mid_body = true;
  platform_.AddRoute("GET", "/v4/spaces/s1/exports/cut/content", {cut});
  const std::string file = home_.File("out.zip");
  auto download = [&](Command& c) {
    SpacesDownloadExportedCommandRunner r;
    r.utils = u.get();
    r.SpaceID = F(c, "space-id");
    r.ExportID = F(c, "export-id");
    r.OutputFilename = file;
    r.Run(c, {});
  };
  ASSERT_EQ(Exec({{"space-id", "export-id"}}, {"--space-id", "s1", "--export-id", "e1"}, download), 0) << err.str();
  EXPECT_EQ(out.str(), fmt::format("...\nOK\nOutput written to {}\n", file));
  std::ifstream written(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "PK-archive");
  // Without this the file of the first run would still be there, and the exists check after the
  // broken download would fail for the wrong reason.
  std::filesystem::remove(file);
  EXPECT_EQ(Exec({{"space-id", "export-id"}}, {"--space-id", "s1", "--export-id", "cut"}, download), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Looks for leftovers under longer names too, such as out.zip with a suffix, which the exact
  // check just before cannot see.
  for (const auto& entry : std::filesystem::directory_iterator(home_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("out.zip")) << entry.path();
}

TEST_F(LegacyRunners, MissingURLStopsBeforeTheRequest) {
  // The activation's one reading finds the URL empty: a credentials file names it so.
  const std::string file = home_.File("no-url.env");
  std::ofstream(file) << "HALDEN_MACHINE_LEARNING_ORIEL_URL=\n";
  // The order matters: the property must name the file before the reset, and the reset must come
  // before the activation, so that the activation reads its settings anew and from this file.
  lib::props::Set("VELORIN_CREDENTIALS_FILE", file);
  ResetPackageState();
  ASSERT_EQ(Run([&] { InitServiceOrDie(config_, *u, *u); }), 0) << err.str();
  auto get = Runs<SpacesGetCommandRunner>(u.get(), [](auto& r, Command& c) { r.SpaceID = F(c, "space-id"); });
  EXPECT_EQ(Exec({{"space-id"}}, {"--space-id", "s1"}, get), 1);
  EXPECT_TRUE(Sent().empty());
  // Not even the "..." line that a plain run prints first, so the URL is checked before any
  // progress output.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "FAILED\nService API endpoint must be set.\nSet it using the HALDEN_MACHINE_LEARNING_ORIEL_URL "
            "environment variable.\n\n");
}

// Uses no fixture, so it makes its own streams and utils and resets the package state itself,
// before and after, since that state would otherwise carry over to other tests.
TEST(LegacyActivation, FailureEndsWithTheServiceType) {
  ResetPackageState();
  std::istringstream in;
  std::ostringstream out, err;
  clisdk::terminal::SetColorsEnabled(false);
  utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  sdk::config::Configuration empty;
  // The exit comes as an exception, which lets the test go on and check what was printed.
  EXPECT_THROW(InitServiceOrDie(empty, u, u), utils::ProcessExit);
  EXPECT_NE(err.str().find("Error activating halden_machine_learning service:\n"), std::string::npos) << err.str();
  EXPECT_EQ(ActiveProfile(), nullptr);
  ResetPackageState();
}

}  // namespace
}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing
