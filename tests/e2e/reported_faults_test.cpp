// REPORTED FAULTS: cases written as the program should behave, which it does not yet. Each
// test names the fault; this binary fails until the owners fix them, and then guards the fix.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

class ReportedFaults : public Cli {};

// Fault: records of the project and space groups print as generic tables in table mode instead
// of the typed table of the default columns (see each case's table_fault).
TEST_F(ReportedFaults, TypedTablesOfProjectAndSpaceRecords) {
  const std::string members = WriteFile("members.json", R"([{"user_name":"carol","role":"editor","type":"user"}])");
  const std::string patch = WriteFile("patch.json", R"([{"op":"replace","path":"/name","value":"X"}])");
  for (const CommandCase& c : CommandCases(members, patch)) {
    if (c.table_fault.empty() || !c.table) continue;
    for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
    SCOPED_TRACE("REPORTED FAULT: " + c.name + ": " + c.table_fault);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.out, *c.table);
    EXPECT_EQ(o.run.err, c.err);
  }
}

// Fault: the space's readiness check counts "active" as ready with no error, so a delete whose
// first read finds the space active reports OK after that one read. The program polls on while
// the space is active (and fails after six such reads).
TEST_F(ReportedFaults, DeleteWhoseWaitReadsAnActiveSpace) {
  Route("DELETE", "/v2/spaces/s-1", Answer::Text(202, ""));
  // Gone at the second read, so the program's extra poll costs one pause only.
  Route("GET", "/v2/spaces/s-1",
        {Answer::Json(200, answers::kSpace1),
         Answer::Json(404, R"({"errors":[{"code":"does_not_exist","message":"Space 's-1' could not be found"}]})")});
  Outcome o = Run({"space", "delete", "--space-id", "s-1"});
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.run.out, expected::kOk);
  EXPECT_EQ(o.run.err, "");
  EXPECT_EQ(o.api.size(), 2u);
}

// Fault: with a credentials file that holds properties of the projects service but no URL, that
// file is the service's only property source, so the client has no URL and the command must stop
// with the missing-URL text before any request. The program sends the request to the profile's URL:
// the core's property lookup puts the activated URL into the file's properties on purpose.
TEST_F(ReportedFaults, MissingProjectURL) {
  const std::string creds = WriteFile("creds.env", "PROJECT_AUTH_TYPE=noauth\n");
  Route("GET", "/v2/projects", Answer::Json(200, answers::kProjects));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "list"}, std::vector<std::string>{"project", "create"}}) {
    SCOPED_TRACE(What(args));
    Outcome o = Run(args, {{"VELORIN_CREDENTIALS_FILE", creds}});
    EXPECT_EQ(o.run.status, 1);
    // The URL is reported before the missing --name of create.
    EXPECT_EQ(o.run.out, "Service API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n");
    EXPECT_EQ(o.run.err, "");
    EXPECT_TRUE(o.api.empty());
  }
  // Under --quiet the text is verbose and left out; the status stays 1.
  Outcome o = Run({"project", "list", "-q"}, {{"VELORIN_CREDENTIALS_FILE", creds}});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.out, "");
  EXPECT_TRUE(o.api.empty());
}

}  // namespace
}  // namespace tessel::e2e
