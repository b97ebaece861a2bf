// The job tool's space commands on the real program against the local platform's spaces:
// lookups by name, the paged listing, the output forms of get-space, creation bodies, and an
// empty name that must select no space.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using fake::SpacesStore;
using VelJobSpaces = VelJobWorkspace;

// A space named "Nil" by the listing: one without a name.
std::string Unnamed(const std::string& id) {
  // The entity carries no "name" member, which the listing prints as Nil. The id is pasted
  // unescaped into both the id and the url, so it has to be plain text that needs no JSON
  // escaping.
  return R"({"metadata":{"id":")" + id + R"(","url":"/v2/spaces/)" + id +
         R"(","creator_id":"c","created_at":"2026-12-01T08:00:00.000Z"},"entity":{"scope":{"bss_account_id":"9"},"stage":{"production":false},"status":{"state":"active"}}})";
}

// Five spaces read two at a time make pages of 2, 2 and 1, so the walk has to follow two further
// links and then stop. The name Scoring appears twice to show that equal names are not merged.
TEST_F(VelJobSpaces, ListSpacesWalksEveryPage) {
  spaces_->Add("s-1", "Scoring");
  spaces_->Add(Unnamed("s-2"));
  spaces_->Add("s-3", "Batch");
  spaces_->Add("s-4", "Scoring");
  spaces_->Add("s-5", "Archive");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  // Plain names come without a header, while --with-id and --sort each bring one. The name column
  // is as wide as its header, ten characters, so Scoring is padded with three blanks. Sorting
  // treats the unnamed space as the text Nil, which puts it between Batch and Scoring.
  const Case cases[] = {
      {"names", {}, "Scoring\nNil\nBatch\nScoring\nArchive\n"},
      {"with ids",
       {"--with-id"},
       "Space Name|Space ID\n----------|--------\nScoring   |s-1\nNil       |s-2\nBatch     |s-3\nScoring   |s-4\n"
       "Archive   |s-5\n"},
      {"sorted", {"--sort"}, "Space Name\n----------\nArchive\nBatch\nNil\nScoring\nScoring\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-spaces"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // VelderLimit sets the page size and is sent as limit=2.
    Outcome o = VelJob(args, {{"VelderLimit", "2"}});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.out + "\nTotal: 5 Spaces\n\nStatus code = 0\n");
    ASSERT_EQ(o.api.size(), 3u);
    // The first request sends an empty start. Each later one sends the token from the page before
    // it, tok-2 after two spaces and tok-4 after four.
    EXPECT_EQ(o.api[0].target, "/v2/spaces?limit=2&start=");
    EXPECT_EQ(o.api[1].target, "/v2/spaces?limit=2&start=tok-2");
    EXPECT_EQ(o.api[2].target, "/v2/spaces?limit=2&start=tok-4");
    ExpectRequest(o.api[0], "GET", "/v2/spaces?limit=2&start=");
  }
  // The default page size is sent as a whole number.
  Outcome o = VelJob({"list-spaces"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // All five spaces fit in one page of 100, so there is no link to follow.
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].target, "/v2/spaces?limit=100&start=");
}

// A `next` link that is no URL ends the listing after its page, with the parse error printed.
TEST_F(VelJobSpaces, ListSpacesStopsAtALinkThatIsNoURL) {
  // The address in the link opens a bracket that it never closes, which makes it unparsable. The
  // page still holds one good space, and that one must not be lost.
  Route("GET", "/v2/spaces",
        Answer::Json(200, R"({"next":{"href":"http://[::1"},"resources":[)" + SpacesStore::Resource("s-1", "One") + "]}"));
  Outcome o = VelJob({"list-spaces"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.api.size(), 1u);
  // The parse error stands before the name because the names are printed only after the walk has
  // ended. The run still succeeds, and the total counts what was gathered up to then.
  EXPECT_EQ(o.run.out, "...\nparse \"http://[::1\": missing ']' in host\nOne\n\nTotal: 1 Spaces\n\nStatus code = 0\n");
}

// A name selects a space only when exactly one space has it.
TEST_F(VelJobSpaces, LookupByName) {
  spaces_->Add("s-1", "Unique");
  spaces_->Add("s-2", "Twin");
  spaces_->Add("s-3", "Twin");
  struct Case {
    std::string name;
    std::vector<std::string> requests;  // after the lookup by name
    std::string error;                  // empty: found
  };
  // Of the four names only the first may lead to a DELETE. Twin is held by s-2 and s-3, and the
  // error lists both ids so that the user can choose. The lower-case twin finds nothing, since
  // case counts.
  const Case cases[] = {
      {"Unique", {"DELETE /v2/spaces/s-1"}, ""},
      {"Twin", {}, R"("Twin" names 2 spaces: s-2, s-3; give the id)"},
      {"twin", {}, "Failed to find the space with name 'twin'"},
      {"Nobody", {}, "Failed to find the space with name 'Nobody'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = VelJob({"delete-space", "--name", c.name});
    ASSERT_FALSE(o.api.empty());
    // The name can be joined to the query as it is because none of these names has a character
    // that a URL would need escaped.
    EXPECT_EQ(o.api[0].target, "/v2/spaces?name=" + c.name);
    std::vector<std::string> rest;
    // Starts at 1 to leave out the lookup just checked. For a failed lookup the rest must be
    // empty, which proves that no delete was sent.
    for (size_t i = 1; i < o.api.size(); ++i) rest.push_back(o.api[i].method + " " + o.api[i].target);
    EXPECT_EQ(rest, c.requests);
    if (c.error.empty()) {
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.ends_with(Failure("Error running veljob: Finding Space", c.error))) << o.run.err;
    }
  }
  // Three spaces were added and one deletion went through, so both spaces named Twin are still
  // there.
  EXPECT_EQ(spaces_->size(), 2u);
}

// No name and no id would name the first space of the listing: both commands refuse an empty
// one as every selecting flag is refused, and send nothing at all.
TEST_F(VelJobSpaces, EmptyNameSelectsNoSpace) {
  spaces_->Add("s-1", "First");
  // A deletion is tried as well as a read because its harm would be greater: a lookup with nothing
  // to narrow it would find First.
  for (const char* command : {"delete-space", "get-space"}) {
    SCOPED_TRACE(command);
    // An empty value can be given as a separate argument or after an equals sign, and both
    // spellings have to be refused alike.
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--name", ""}, std::vector<std::string>{"--name="}, std::vector<std::string>{"--id", ""}}) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), flags.begin(), flags.end());
      Outcome o = VelJob(args);
      EXPECT_EQ(o.run.status, 1);
      // Takes the bare flag name for the message. In "--name=" the equals sign is at 6, so four
      // characters from position 2 give "name". "--id" has none, so find gives npos, and the huge
      // count left after subtracting 2 is cut by substr at the end of the text, giving "id".
      const std::string flag = flags[0].substr(2, flags[0].find('=') - 2);
      EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", "required flag \"" + flag + "\" is given but empty")))
          << o.run.err;
      EXPECT_TRUE(o.api.empty());
    }
  }
  // The deletion was refused, so the space is still in the store.
  EXPECT_EQ(spaces_->size(), 1u);
}

TEST_F(VelJobSpaces, GetSpaceOutputs) {
  // The description holds characters that are special in HTML, and the members are not in
  // alphabetical order, so that escaping and sorting both show in the output.
  const std::string space =
      R"({"metadata":{"id":"s-7","url":"/v2/spaces/s-7","creator_id":"c-1","created_at":"2026-12-03T09:00:00.000Z"},)"
      R"("entity":{"name":"Scoring","description":"<b>&","scope":{"bss_account_id":"999"},)"
      R"("stage":{"production":true,"name":"prod"},"status":{"state":"active"}}})";
  spaces_->Add(space);
  const std::string entity =
      "{\n    \"description\": \"\\u003cb\\u003e\\u0026\",\n    \"name\": \"Scoring\",\n    \"scope\": {\n"
      "        \"bss_account_id\": \"999\"\n    },\n    \"stage\": {\n        \"name\": \"prod\",\n"
      "        \"production\": true\n    },\n    \"status\": {\n        \"state\": \"active\"\n    }\n}";
  // With --with-metadata both parts are printed, one level deeper, and sorting puts entity before
  // metadata.
  const std::string whole =
      "{\n    \"entity\": {\n        \"description\": \"\\u003cb\\u003e\\u0026\",\n        \"name\": \"Scoring\",\n"
      "        \"scope\": {\n            \"bss_account_id\": \"999\"\n        },\n        \"stage\": {\n"
      "            \"name\": \"prod\",\n            \"production\": true\n        },\n        \"status\": {\n"
      "            \"state\": \"active\"\n        }\n    },\n    \"metadata\": {\n"
      "        \"created_at\": \"2026-12-03T09:00:00.000Z\",\n        \"creator_id\": \"c-1\",\n        \"id\": \"s-7\",\n"
      "        \"url\": \"/v2/spaces/s-7\"\n    }\n}";

  Outcome json = VelJob({"get-space", "--name", "Scoring", "--output", "json"});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  EXPECT_EQ(json.run.out, entity + "\n");  // no "..." under json
  // A name costs a lookup before the space is read by its id. With --id, as in the next run, the
  // single read is enough.
  ASSERT_EQ(json.api.size(), 2u);
  EXPECT_EQ(json.api[0].target, "/v2/spaces?name=Scoring");
  ExpectRequest(json.api[1], "GET", "/v2/spaces/s-7");

  Outcome meta = VelJob({"get-space", "--id", "s-7", "--output", "json", "--with-metadata"});
  ASSERT_EQ(meta.run.status, 0) << meta.run.err;
  EXPECT_EQ(meta.run.out, whole + "\n");
  EXPECT_EQ(meta.api.size(), 1u);

  // A file named by --file-name, or after the name when that is given empty, or after the id.
  const std::string named = Home() + "/space.json";
  Outcome file = VelJob({"get-space", "--id", "s-7", "--output", "file", "--file-name", named});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  EXPECT_EQ(file.run.out, "...\n");
  // The file gets the same text as the json output but without the closing newline.
  EXPECT_EQ(ReadText(named), entity);
  for (const auto& [flag, value, expected] : {std::tuple<std::string, std::string, std::string>{"--name", "Scoring", "Scoring.json"},
                                              {"--id", "s-7", "s-7.json"}}) {
    // A file left from an earlier run would satisfy the comparison even if this run wrote nothing,
    // so it is removed first.
    std::filesystem::remove(Home() + "/" + expected);
    Outcome o = VelJob({"get-space", flag, value, "--output", "file", "--file-name="});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // With an empty --file-name the value of the selecting flag becomes the file name, with .json
    // added: Scoring.json for the name and s-7.json for the id.
    EXPECT_EQ(ReadText(Home() + "/" + expected), entity);
    std::filesystem::remove(Home() + "/" + expected);
  }

  // A file that cannot be written fails the command.
  Outcome unwritable = VelJob({"get-space", "--id", "s-7", "--output", "file", "--file-name", Home() + "/no/such/dir/s.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Space information:\n"), std::string::npos) << unwritable.run.err;
  // The missing directories are not created on the way to the failure.
  EXPECT_FALSE(std::filesystem::exists(Home() + "/no"));

  Outcome table = VelJob({"get-space", "--id", "s-7"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_TRUE(table.run.out.starts_with("...\n")) << table.run.out;
  // The table form shows the metadata although --with-metadata is not given, unlike the json form
  // above.
  EXPECT_NE(table.run.out.find("\nmetadata "), std::string::npos) << table.run.out;
  EXPECT_TRUE(table.run.out.ends_with("\n\nStatus code = 0\n")) << table.run.out;

  Outcome missing = VelJob({"get-space", "--id", "s-404"});
  EXPECT_EQ(missing.run.status, 1);
  // An unknown id is reported by the read itself, as no lookup by name comes before it.
  EXPECT_TRUE(missing.run.err.ends_with(Failure("Failed to get Space information", "Space not found."))) << missing.run.err;
}

// Ids from the service reach the terminal with their control characters shown.
TEST_F(VelJobSpaces, ServiceTextIsEscaped) {
  // The id holds an escape sequence that would clear a terminal, and the name ends in a carriage
  // return that would move the cursor back over the line.
  spaces_->Add("s\x1b[2J", "Named\r");
  Outcome listed = VelJob({"list-spaces", "--with-id"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  // The column is measured on the escaped text: the name followed by a visible \r is seven
  // characters, so three blanks fill it up to the ten of the header.
  EXPECT_EQ(listed.run.out,
            "...\nSpace Name|Space ID\n----------|--------\nNamed\\r   |s\\x1b[2J\n\nTotal: 1 Spaces\n\nStatus code = 0\n");
  Route("POST", "/v2/spaces", Answer::Json(202, R"({"metadata":{"id":"s\u001b]0;x\u0007"},"entity":{"name":"S"}})"));
  Outcome created = VelJob({"create-space", "-n", "S"});
  ASSERT_EQ(created.run.status, 0) << created.run.err;
  EXPECT_EQ(created.run.out, "...\ns\\x1b]0;x\\x07\n\nStatus code = 0\n");
}

TEST_F(VelJobSpaces, CreateSpaceBodies) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string body;
  };
  // The description is sent even when empty, but the other parts depend on their main flag:
  // "stage" appears only with --stagename and "storage" only with --storage. Given alone,
  // --production and --delegated change nothing in the body and cause no error.
  const Case cases[] = {
      {"name only", {}, R"({"description":"","name":"S"})"},
      {"described", {"--description", "for <tests>"}, R"({"description":"for \u003ctests\u003e","name":"S"})"},
      {"stage", {"--stagename", "dev"}, R"({"description":"","name":"S","stage":{"name":"dev","production":false}})"},
      {"production stage", {"--stagename", "prod", "--production"},
       R"({"description":"","name":"S","stage":{"name":"prod","production":true}})"},
      {"production alone", {"--production", "--delegated"}, R"({"description":"","name":"S"})"},
      {"storage", {"--storage", "crn:v1:x"}, R"({"description":"","name":"S","storage":{"delegated":false,"resource_crn":"crn:v1:x"}})"},
      {"delegated storage", {"--storage", "crn:v1:x", "--delegated"},
       R"({"description":"","name":"S","storage":{"delegated":true,"resource_crn":"crn:v1:x"}})"},
  };
  // Counts across the cases because the local platform numbers the spaces it creates: the first
  // case gets s-new-1, the second s-new-2.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"create-space", "-n", "S"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\ns-new-" + std::to_string(++n) + "\n\nStatus code = 0\n");
    ASSERT_EQ(o.api.size(), 1u);
    // The body is sent with a newline at its end, so one is added to the expected text.
    ExpectRequest(o.api[0], "POST", "/v2/spaces", c.body + "\n");
    EXPECT_EQ(o.api[0].header("Content-Type"), std::optional<std::string>("application/json"));
  }
  Outcome unnamed = VelJob({"create-space"});
  EXPECT_EQ(unnamed.run.status, 1);
  // A missing name is refused before anything is sent.
  EXPECT_TRUE(unnamed.api.empty());
}

}  // namespace
}  // namespace tessel::e2e
