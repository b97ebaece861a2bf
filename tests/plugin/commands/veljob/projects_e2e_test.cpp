// The job tool's project commands on the real program against the local platform's projects:
// the listing's passes and totals, the creation body and its answer, and deletion by name or id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using fake::ProjectsStore;
using VelJobProjects = VelJobWorkspace;

// Two projects of one name are both listed and counted; the pass met as many projects as it
// counted, so it is not walked again.
TEST_F(VelJobProjects, ListProjectsCountsProjectsOfOneName) {
  // With a page limit of 2 these three projects take a full page, a page of one, and then the
  // empty page that ends the pass.
  AddProject("p-1", "Twin");
  AddProject("p-2", "Twin");
  // The name holds a raw escape byte, which the listing has to print as the four visible
  // characters \x1b.
  AddProject("p-3", "Churn\x1b[2J");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string listed;
  };
  // Plain names come without a heading; --with-id or --sort brings the table form. Column width is
  // taken from the escaped text: the Churn name prints as 12 characters, just as wide as "Project
  // Name", so it gets no padding while Twin gets 8 spaces.
  const Case cases[] = {
      {"names", {}, "Twin\nTwin\nChurn\\x1b[2J\n"},
      {"with ids", {"--with-id"}, "Project Name|Project ID\n------------|----------\nTwin        |p-1\nTwin        |p-2\nChurn\\x1b[2J|p-3\n"},
      {"sorted", {"--sort"}, "Project Name\n------------\nChurn\\x1b[2J\nTwin\nTwin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-projects"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args, {{"ProjectLimit", "2"}});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: 3 Projects\n\nStatus code = 0\n");
    // Skip grows by what each page counted: 0, then 0 + 2, then 2 + 1. The page at skip 3 is empty
    // and ends the pass.
    EXPECT_EQ(Targets(o), (std::vector<std::string>{"GET /v2/projects?limit=2&skip=0", "GET /v2/projects?limit=2&skip=2",
                                                    "GET /v2/projects?limit=2&skip=3"}));
    ExpectRequest(o.api[0], "GET", "/v2/projects?limit=2&skip=0");
  }
}

// A service whose pass counts more projects than it shows: the pass is walked again, ten times
// at most, and the total is the last pass's count.
TEST_F(VelJobProjects, ListProjectsRestartsTenTimesAtMost) {
  // The page at skip 0 counts two projects but shows one, so counted and met differ in every pass.
  // Any other skip gets an empty page, which ends the pass after its second request.
  Platform().AddHandler("GET", "/v2/projects", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("skip") == std::optional<std::string>("0"))
      return Answer::Json(200, R"({"total_results":2,"resources":[)" + ProjectsStore::Resource("p-1", "Only") + "]}");
    return Answer::Json(200, R"({"total_results":0,"resources":[]})");
  });
  Outcome o = VelJob({"list-projects"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nOnly\n\nTotal: 2 Projects\n\nStatus code = 0\n");
  // The first pass and ten restarts make eleven passes of two requests each, 11 * 2 = 22. The
  // project is still printed once, although every pass met it.
  EXPECT_EQ(o.api.size(), 22u);

  // A route set later for the same method and path takes the place of the handler above, so the
  // second run is refused at its first page.
  Route("GET", "/v2/projects", Answer::Json(403, R"({"errors":[{"message":"listing is refused"}]})"));
  Outcome failed = VelJob({"list-projects"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_TRUE(failed.run.err.ends_with(Failure("Error getting Projects", "listing is refused"))) << failed.run.err;
}

// A service whose total_results counts every project, not the page's: the page past the end is
// empty and ends the pass (it used to be asked for ever larger skips for ever). Each pass meets
// two of the five projects, so the walk restarts ten times and ends.
TEST_F(VelJobProjects, ListProjectsEndsAgainstATotalOfTheWholeListing) {
  Platform().AddHandler("GET", "/v2/projects", [](const fake::RecordedRequest& r) {
    const int skip = std::stoi(r.QueryParam("skip").value_or("0"));
    std::string page;
    // A page holds at most two projects whatever limit is asked for: skip 0 gives P0 and P1, skip
    // 4 would give P4 alone, and from skip 5 on the loop adds nothing while the answer still
    // counts five.
    for (int i = skip; i < skip + 2 && i < 5; ++i)
      page += (page.empty() ? "" : ",") + ProjectsStore::Resource("p-" + std::to_string(i), "P" + std::to_string(i));
    return Answer::Json(200, R"({"total_results":5,"resources":[)" + page + "]}");
  });
  Outcome o = VelJob({"list-projects"}, {{"ProjectLimit", "2"}});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // The first page's total of 5 is what moves skip, so the next request lands at skip 5 and P2 to
  // P4 are not met. The empty page's own 5 is not added, or the total would read 10.
  EXPECT_EQ(o.run.out, "...\nP0\nP1\n\nTotal: 5 Projects\n\nStatus code = 0\n");
  EXPECT_EQ(o.api.size(), 22u);
}

// Ids and times from the service reach the terminal with their control characters shown.
TEST_F(VelJobProjects, ServiceTextIsEscaped) {
  // The answers are given out in order, one to a request: a page with one project, then the empty
  // page that ends the pass. One counted and one met means no restart, so two answers are enough.
  Route("GET", "/v2/projects",
        {Answer::Json(200, R"({"total_results":1,"resources":[{"metadata":{"guid":"g\u001b[2J",)"
                           R"("updated_at":"2026-12-01T10:00:00.000Z\r"},"entity":{"name":"N\u0007"}}]})"),
         Answer::Json(200, R"({"total_results":0,"resources":[]})")});
  Outcome listed = VelJob({"list-projects", "--with-id", "--sort-by-time"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  // Padding also counts escaped characters: N\x07 is 5 wide and gets 7 spaces to reach 12,
  // g\x1b[2J is 8 wide and gets 2 to reach 10. The last column is not padded.
  EXPECT_EQ(listed.run.out,
            "...\nProject Name|Project ID|Updated At\n------------|----------|----------\n"
            "N\\x07       |g\\x1b[2J  |2026-12-01T10:00:00.000Z\\r\n\nTotal: 1 Projects\n\nStatus code = 0\n");
  // The printed id is what follows /v2/projects/ in the location, so control characters there must
  // be escaped just like those of a listing.
  Route("POST", "/transactional/v2/projects", Answer::Json(201, R"({"location":"/v2/projects/p\u001b]0;x\u0007"})"));
  Outcome created = VelJob({"create-project", "-n", "N"});
  ASSERT_EQ(created.run.status, 0) << created.run.err;
  EXPECT_EQ(created.run.out, "p\\x1b]0;x\\x07\n");
}

// Bodies are compared as exact text, so member order, compact spacing and the closing newline all
// count. Only the storage object changes from case to case; the rest is the fixed head.
TEST_F(VelJobProjects, CreateProjectBodies) {
  const std::string head =
      R"({"description":"This Project is created using veljob plugin","generator":"VelJob-Created","name":"Churn",)";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string storage;
  };
  // The guid is the third field from the end of the --storage value, split at ":". "a:g::" splits
  // into a, g and two empty fields, which gives g; "g::" has just the three fields needed. Without
  // --storage no resource_crn is sent and the type is assetfiles. Words after the flags change
  // nothing.
  const Case cases[] = {
      {"no storage", {}, R"({"guid":"00000000-0000-0000-0000-000000000000","type":"assetfiles"})"},
      {"storage", {"--storage", "crn:v1:cloud:public:object-storage:global:a/123:inst-9::"},
       R"({"guid":"inst-9","resource_crn":"crn:v1:cloud:public:object-storage:global:a/123:inst-9::","type":"nimbra_object_storage"})"},
      {"storage and type", {"-s", "a:g::", "-t", "amazon_s3"}, R"({"guid":"g","resource_crn":"a:g::","type":"amazon_s3"})"},
      {"three fields", {"-s", "g::"}, R"({"guid":"g","resource_crn":"g::","type":"nimbra_object_storage"})"},
      {"extra words", {"more", "words"}, R"({"guid":"00000000-0000-0000-0000-000000000000","type":"assetfiles"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"create-project", "-n", "Churn"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The platform numbers new projects through the whole test, so n must grow once per case and
    // the cases expect p-new-1 to p-new-5 in order.
    EXPECT_EQ(o.run.out, "p-new-" + std::to_string(++n) + "\n");
    // This has to be an ASSERT, since the next lines read the first request.
    ASSERT_EQ(o.api.size(), 1u);
    ExpectRequest(o.api[0], "POST", "/transactional/v2/projects", head + R"("storage":)" + c.storage + "}\n");
    EXPECT_EQ(o.api[0].header("Content-Type"), std::optional<std::string>("application/json"));
  }
}

// An answer that names no new project, or a storage name that has no guid field, fails the
// command; the second before anything is sent.
TEST_F(VelJobProjects, CreateProjectFailures) {
  // The two spaces before "project" belong to the expected message.
  const std::string context = "Error creating the  project.";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::optional<Answer> answer;  // none: nothing is sent
    std::string error;
  };
  // A 201 alone is no success: the location must start with /v2/projects/ and have an id after it.
  // The error quotes the body as it came, so an empty answer leaves nothing after the colon.
  const Case cases[] = {
      {"short location", {}, Answer::Json(201, R"({"location":"p-9"})"),
       R"(the answer (status 201) names no new project: {"location":"p-9"})"},
      {"prefix alone", {}, Answer::Json(201, R"({"location":"/v2/projects/"})"),
       R"(the answer (status 201) names no new project: {"location":"/v2/projects/"})"},
      {"no location", {}, Answer::Json(201, R"({"id":"p-9"})"), R"(the answer (status 201) names no new project: {"id":"p-9"})"},
      {"empty answer", {}, Answer{201, {}, ""}, "the answer (status 201) names no new project: "},
      {"refused", {}, Answer::Json(409, R"({"errors":[{"message":"name taken"}]})"), "name taken"},
      {"two fields", {"--storage", "a:b"}, std::nullopt,
       R"(the --storage value "a:b" is no cloud resource name: it has fewer than three fields separated by ":")"},
      {"one field", {"--storage", "guid"}, std::nullopt,
       R"(the --storage value "guid" is no cloud resource name: it has fewer than three fields separated by ":")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case with an answer replaces the route of the case before. The --storage cases set
    // none, as their run must end before a request is made.
    if (c.answer) Route("POST", "/transactional/v2/projects", *c.answer);
    std::vector<std::string> args = {"create-project", "-n", "Churn"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    EXPECT_TRUE(o.run.err.ends_with(Failure(context, c.error))) << o.run.err;
    EXPECT_EQ(o.api.size(), c.answer ? 1u : 0u);
  }
  // A missing --name is refused while the flags are read, so the usual context line is not
  // expected here, just the flag message.
  Outcome unnamed = VelJob({"create-project"});
  EXPECT_EQ(unnamed.run.status, 1);
  EXPECT_NE(unnamed.run.err.find("required flag(s) \"name\" not set"), std::string::npos) << unnamed.run.err;
  EXPECT_TRUE(unnamed.api.empty());
}

// Deletion first finds the project, by id or through the listing, and sends the DELETE only when a
// named project was found.
TEST_F(VelJobProjects, DeleteProject) {
  AddProject("p-1", "Churn");
  AddProject("p-2", "Forecast");
  // This project can be found by its id, but its entity has no name; the last failure case below
  // relies on it.
  projects_->Add(R"({"metadata":{"guid":"p-3"},"entity":{"description":"no name"}})");
  Outcome by_id = VelJob({"delete-project", "--project-id", "p-2"});
  ASSERT_EQ(by_id.run.status, 0) << by_id.run.err;
  EXPECT_EQ(Targets(by_id), (std::vector<std::string>{"GET /v2/projects/p-2", "DELETE /transactional/v2/projects/p-2"}));
  // The text form of the delete's response.
  EXPECT_TRUE(by_id.run.out.starts_with("...\n{\n    \"StatusCode\": 204,\n    \"Headers\": {\n        \"")) << by_id.run.out;
  EXPECT_TRUE(by_id.run.out.ends_with("\n    },\n    \"Result\": null,\n    \"RawResult\": null\n}\n")) << by_id.run.out;

  // From here on this route answers the deletes instead of the project store, so the delete of p-1
  // succeeds for the command while p-1 stays stored.
  Route("DELETE", "/transactional/v2/projects/{project_id}",
        Answer{202, {{"Content-Type", "application/json"}, {"X-Trace", "t-7"}, {"Set-Cookie", "sid=s3cr3t"}},
               R"({"deleted":"p-1"})"});
  Outcome by_name = VelJob({"delete-project", "-p", "Churn"});
  ASSERT_EQ(by_name.run.status, 0) << by_name.run.err;
  // The lookup by name sends a single list request and does not ask for a closing empty page,
  // unlike list-projects.
  EXPECT_EQ(Targets(by_name),
            (std::vector<std::string>{"GET /v2/projects?limit=100&skip=0", "DELETE /transactional/v2/projects/p-1"}));
  EXPECT_NE(by_name.run.out.find("\n        \"X-Trace\": [\n            \"t-7\"\n        ]"), std::string::npos) << by_name.run.out;
  // The printed form never shows a session cookie.
  EXPECT_NE(by_name.run.out.find("\"Set-Cookie\": [\n            \"[redacted]\"\n        ]"), std::string::npos)
      << by_name.run.out;
  // Searching the whole output also catches the cookie's value if it were printed anywhere outside
  // the headers.
  EXPECT_EQ(by_name.run.out.find("s3cr3t"), std::string::npos);
  // The operation declares no result: a body is not decoded.
  EXPECT_TRUE(by_name.run.out.ends_with("\n    },\n    \"Result\": null,\n    \"RawResult\": null\n}\n")) << by_name.run.out;

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string context, error;
    std::vector<std::string> requests;
  };
  // Churn is still stored, so "churn" failing shows that names match by case. p-3 is found, yet
  // refused for its empty name, which is why nothing stands before ", id: p-3". None of the
  // expected request lists holds a DELETE.
  const Case failures[] = {
      {"unknown name", {"--project", "churn"}, "Error running veljob: Finding Project", "Failed to find the Project",
       {"GET /v2/projects?limit=100&skip=0"}},
      {"unknown id", {"--project-id", "p-404"}, "Error running veljob: Finding Project", "Not Found",
       {"GET /v2/projects/p-404"}},
      {"no name", {"--project-id", "p-3"}, "Error running veljob: Finding Project", "failed to find the project: , id: p-3",
       {"GET /v2/projects/p-3"}},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"delete-project"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure(c.context, c.error))) << o.run.err;
    EXPECT_EQ(Targets(o), c.requests);
  }
  // Three projects were added and only p-2 left the store; p-1 and p-3 remain.
  EXPECT_EQ(projects_->size(), 2u);
}

}  // namespace
}  // namespace tessel::e2e
