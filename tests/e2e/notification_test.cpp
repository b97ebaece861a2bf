// The notification group end to end: each command's request and output (the activity columns
// ID, Created and Summary, a read of one notification printed as a list), the key checks and
// validation of the actor, generator and target, the query of list, and a service without a URL.
#include <string>
#include <vector>

#include "e2e/case_tables.h"

namespace tessel::e2e {
namespace {

// Checks the `notification` commands by their requests, output and exit status, using canned
// activities as answers. The fixture's RunOn prefixes the group name and switches the group on by
// an environment variable, and the tests go through it instead of calling Run directly. Expected
// output for well-formed calls is kept in a table for RunCases, while the tests for model flags
// and refusals loop over small local cases. The constants build on one another, so an edit to the
// first activity also touches its JSON, table and YAML forms.
const std::string kNtJson = "application/json";

const std::string kNtActivity =
    R"({"metadata":{"guid":"g-1","url":"/v1/notifications/g-1","created_at":"2026-12-01T10:00:00.000Z"},)"
    R"("entity":{"summary":"Job done","content":"Job j-1 finished","type":"job","actor":{"id":"u-1"},)"
    R"("generator":{"type":"service","name":"jobs"}}})";
// Without a summary: the first row decides the columns.
const std::string kNtActivity2 =
    R"({"metadata":{"guid":"g-2","created_at":"2026-12-02T11:00:00.000Z"},"entity":{"content":"c","type":"t"}})";
// Joins the two activities above, so it must stay below them: objects at namespace scope are
// initialised in the order of their definition within a file. The total of 2 is written by hand
// and has to follow the number of items.
const std::string kNtList = R"({"total_results":2,"resources":[)" + kNtActivity + "," + kNtActivity2 + "]}";

// The first activity as --output json prints it, with the keys of each object sorted. In the
// answer itself metadata comes first, here entity does.
const std::string kNtActivityJson =
    "{\n  \"entity\": {\n    \"actor\": {\n      \"id\": \"u-1\"\n    },\n    \"content\": \"Job j-1 finished\",\n"
    "    \"generator\": {\n      \"name\": \"jobs\",\n      \"type\": \"service\"\n    },\n    \"summary\": \"Job done\",\n"
    "    \"type\": \"job\"\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n"
    "    \"guid\": \"g-1\",\n    \"url\": \"/v1/notifications/g-1\"\n  }\n}\n";

// Flags and values alternate, ready to be appended to a command. Their order differs from the
// expected body, where the keys are sorted as actor, content, generator, type.
const std::vector<std::string> kNtRequired = {"--content", "Job j-1 finished", "--type", "job", "--actor",
                                            R"({"id":"u-1"})", "--generator", R"({"type":"service","name":"jobs"})"};

class Notification : public CaseTables {
 protected:
  // Both parameters are copies, so the caller's arguments stay as they are. The variable is set
  // last and so wins over a value passed in extra.
  static Outcome RunOn(std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), "notification");
    extra["TESSEL_ENABLE_NOTIFICATION"] = "1";
    return Run(args, extra);
  }
  // Puts further flags after the required ones, so a case only names what it adds, such as an
  // incomplete --target.
  static std::vector<std::string> Create(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), kNtRequired.begin(), kNtRequired.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The first row has a summary, so the Summary column stays and the second row, g-2, gets an empty
// cell with the padding before it. A limit of 0 is a given value and goes into the query. For an
// empty result the JSON leaves out resources and keeps total_results at 0.
TEST_F(Notification, EachCommandOnTheWireAndInEveryFormat) {
  const std::vector<CommandCase> cases = {
      {"create: the four required keys; the activity as two columns",
       Create(),
       {{"POST", "/v1/notifications", {Answer::Json(201, kNtActivity)}}},
       {{"POST", "/v1/notifications",
         R"({"actor":{"id":"u-1"},"content":"Job j-1 finished","generator":{"type":"service","name":"jobs"},"type":"job"})"
         "\n",
         kNtJson}},
       "",
       "...\n           \nID:        g-1\nCreated:   2026-12-01T10:00:00.000Z\nSummary:   Job done\n",
       kNtActivityJson,
       std::nullopt},
      {"list: no query; the columns of the first row",
       {"list"},
       {{"GET", "/v1/notifications", {Answer::Json(200, kNtList)}}},
       {{"GET", "/v1/notifications", ""}},
       "",
       "...\nID    Created                    Summary\ng-1   2026-12-01T10:00:00.000Z   Job done\n"
       "g-2   2026-12-02T11:00:00.000Z   \n",
       std::nullopt,
       std::nullopt},
      {"list: a limit of 0 is sent",
       {"list", "--limit", "0", "--skip", "15"},
       {{"GET", "/v1/notifications", {Answer::Json(200, R"({"total_results":0,"resources":[]})")}}},
       {{"GET", "/v1/notifications?limit=0&skip=15", ""}},
       "",
       "...\nNothing to show.\n",
       "{\n  \"total_results\": 0\n}\n",
       std::nullopt},
      {"get: printed as a list",
       {"get", "--guid", "g-1"},
       {{"GET", "/v1/notifications/g-1", {Answer::Json(200, R"({"total_results":1,"resources":[)" + kNtActivity + "]}")}}},
       {{"GET", "/v1/notifications/g-1", ""}},
       "",
       "...\nID    Created                    Summary\ng-1   2026-12-01T10:00:00.000Z   Job done\n",
       std::nullopt,
       "resources:\n- entity:\n    actor:\n      id: u-1\n    content: Job j-1 finished\n    generator:\n"
       "      name: jobs\n      type: service\n    summary: Job done\n    type: job\n  metadata:\n"
       "    created_at: \"2026-12-01T10:00:00.000Z\"\n    guid: g-1\n    url: /v1/notifications/g-1\ntotal_results: 1\n\n"},
  };
  // The lambda is needed because RunOn has a second, defaulted parameter, and default arguments
  // are lost when a function is passed by its address.
  RunCases(cases, [](const std::vector<std::string>& args) { return RunOn(args); });
}

// Unknown keys warn with their path and are not sent; an empty actor goes as "{}"; an actor
// from a file.
TEST_F(Notification, KeysOfTheModelFlags) {
  // One route serves all the cases: they differ in what is sent, not in what comes back.
  Route("POST", "/v1/notifications", Answer::Json(201, kNtActivity));
  const std::string actor = WriteFile("actor.json", R"({"type":"user","name":"Ann"})");
  // The part of the body that the cases share, placed between content and the later keys to keep
  // the sorted order.
  const std::string gen = R"("generator":{"type":"service","name":"jobs"})";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string body;
  };
  // A nested unknown key is reported with its parent, as in image.size, and the known url beside
  // it is still sent. An empty object differs from a missing flag: the actor {} satisfies the
  // required flag and reaches the wire.
  const Case cases[] = {
      {{"create", "--content", "c", "--type", "t", "--generator", R"({"type":"service","name":"jobs"})", "--actor",
        R"({"id":"u-1","color":"red"})"},
       "There is at least one unsupported field in JSON flag 'actor': 'color'\n",
       R"({"actor":{"id":"u-1"},"content":"c",)" + gen + R"(,"type":"t"})"},
      {{"create", "--content", "c", "--type", "t", "--generator", R"({"type":"service","name":"jobs"})", "--actor",
        R"({"image":{"url":"/i","size":2}})"},
       "There is at least one unsupported field in JSON flag 'actor': 'image.size'\n",
       R"({"actor":{"image":{"url":"/i"}},"content":"c",)" + gen + R"(,"type":"t"})"},
      {{"create", "--content", "c", "--type", "t", "--generator", R"({"type":"service","name":"jobs"})", "--actor", "{}"},
       "", R"({"actor":{},"content":"c",)" + gen + R"(,"type":"t"})"},
      {{"create", "--content", "c", "--type", "t", "--generator", R"({"type":"service","name":"jobs"})", "--actor",
        "@" + actor, "--target", R"({"id":"1","url":"/u","type":"asset","name":"a"})", "--summary", "s"},
       "",
       R"({"actor":{"type":"user","name":"Ann"},"content":"c",)" + gen +
           R"(,"summary":"s","target":{"id":"1","url":"/u","type":"asset","name":"a"},"type":"t"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOn(c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, c.err);
    ASSERT_EQ(o.api.size(), 1u);
    // The expected bodies are written without the newline that ends the request body, so it is
    // added here.
    EXPECT_EQ(o.api[0].body, c.body + "\n");
  }
}

// A missing flag, a record short of a member, an empty guid: status 1, nothing sent.
TEST_F(Notification, RefusedBeforeAnyRequest) {
  // Holds only the beginning of the output, since the list of failed fields after the validation
  // heading is not compared.
  struct Case {
    std::vector<std::string> args;
    std::string err_head;
  };
  // The cases fail at different stages. The missing --generator is reported without the leading
  // "..." line, a target or generator without a name fails the validation of the options, and null
  // is valid JSON but is refused while the flag is parsed.
  const Case cases[] = {
      {{"create", "--content", "c", "--type", "t", "--actor", "{}"},
       Failure("Error executing command", R"(required flag(s) "generator" not set)")},
      {Create({"--target", R"({"id":"1","url":"/u","type":"asset"})"}),
       "...\nFAILED\nError processing the response received, most likely an error response:\n"
       "postNotificationsOptions failed validation:\n"},
      {{"create", "--content", "c", "--type", "t", "--actor", "{}", "--generator", R"({"type":"service"})"},
       "...\nFAILED\nError processing the response received, most likely an error response:\n"
       "postNotificationsOptions failed validation:\n"},
      {{"create", "--content", "c", "--type", "t", "--actor", "null", "--generator", R"({"type":"s","name":"n"})"},
       "...\n" + Failure("Error parsing flag 'actor' as 'model TheActorSchema'", "null is no object to decode")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = RunOn(c.args);
    EXPECT_EQ(o.run.status, 1);
    // The streams are joined, so the check does not depend on which of them holds the leading
    // "..." line.
    EXPECT_TRUE((o.run.out + o.run.err).starts_with(c.err_head)) << o.run.out << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
  // An empty id is an empty selection: refused by the parser, before any request.
  {
    Outcome o = RunOn({"get", "--guid", ""});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", R"(required flag "guid" is given but empty)")))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// Without a URL nothing is sent and NOTIFICATION_URL is named, under --quiet too (without the
// report's frame).
TEST_F(Notification, MissingURL) {
  // The file sets an authentication type but no URL, so the endpoint is the setting that the error
  // names.
  const std::string file = WriteFile("notification-nourl.env", "NOTIFICATION_AUTH_TYPE=noauth\n");
  const std::string no_url = "Service API endpoint must be set.\nSet it using the NOTIFICATION_URL environment variable.\n";
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"list"};
    if (quiet) args.push_back("-q");
    SCOPED_TRACE(What(args));
    Outcome o = RunOn(args, {{"VELORIN_CREDENTIALS_FILE", file}});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    // By default the message stands between a FAILED line and an empty line; with -q both are gone
    // and the two lines of no_url remain.
    EXPECT_EQ(o.run.err, quiet ? no_url : "FAILED\n" + no_url + "\n");
    EXPECT_TRUE(o.api.empty());
  }
}

}  // namespace
}  // namespace tessel::e2e
