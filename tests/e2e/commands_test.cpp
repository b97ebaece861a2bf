// The project and space groups end to end: the real program, a profile made with the config
// commands, the local test platform. Each case checks the requests on the wire and the exact
// output.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

class Commands : public Cli {
 protected:
  static void Apply(const CommandCase& c) {
    for (const auto& r : c.routes) Route(r.method, r.path, r.answers);
  }
  static void ExpectRequests(const Outcome& o, const std::vector<Wire>& wire) {
    ASSERT_EQ(o.api.size(), wire.size()) << o.run.err;
    for (size_t i = 0; i < wire.size(); ++i) {
      SCOPED_TRACE(wire[i].method + " " + wire[i].target);
      ExpectWire(o.api[i], wire[i]);
    }
  }
};

TEST_F(Commands, EachCommandOnTheWireAndInEveryFormat) {
  const std::string members = WriteFile("members.json", R"([{"user_name":"carol","role":"editor","type":"user"}])");
  const std::string patch = WriteFile("patch.json", R"([{"op":"replace","path":"/name","value":"X"}])");
  for (const CommandCase& c : CommandCases(members, patch)) {
    Apply(c);
    for (const FormatRun& f : FormatRuns(c)) {
      SCOPED_TRACE(c.name + ": " + What(f.args));
      Outcome o = Run(f.args);
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.out, *f.out);
      EXPECT_EQ(o.run.err, c.err);
      ExpectRequests(o, c.wire);
    }
  }
}

// --output-file takes its mode from what it holds: a project or space with the storage's keys is
// its owner's alone in every format and under any mask; one without them is 0666 less the mask.
TEST_F(Commands, OutputFilesOfStorageKeysAreTheOwnersAlone) {
  const std::string keys = R"("credentials":{"admin":{"api_key":"AK-1","service_id":"s","secret_access_key":"SK-1"},)"
                           R"("editor":{"api_key":"AK-2","service_id":"s"},"viewer":{"api_key":"AK-3","service_id":"s"}})";
  const std::string project_with_keys =
      R"({"metadata":{"guid":"p-3"},"entity":{"name":"Keys","storage":{"type":"bmcos_object_storage",)"
      R"("properties":{"bucket_name":"b",)" + keys + "}}}}";
  const std::string space_with_keys = R"({"metadata":{"id":"s-3"},"entity":{"name":"Keys","storage":{"type":"cos",)"
                                      R"("properties":{"bucket_name":"b",)" + keys + "}}}}";
  Route("GET", "/v2/projects/p-3", Answer::Json(200, project_with_keys));
  Route("GET", "/v2/projects/p-1", Answer::Json(200, answers::kProject1));
  Route("GET", "/v2/spaces/s-3", Answer::Json(200, space_with_keys));
  struct Case {
    std::vector<std::string> args;
    bool keys;
  } cases[] = {
      {{"project", "get", "--project-id", "p-3", "--include", "credentials", "--output", "json"}, true},
      {{"project", "get", "--project-id", "p-3", "--include", "credentials"}, true},
      {{"project", "get", "--project-id", "p-3", "--output", "yaml"}, true},
      {{"space", "get", "--space-id", "s-3"}, true},
      {{"project", "get", "--project-id", "p-1", "--output", "json"}, false},
  };
  int n = 0;
  for (const Case& c : cases)
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
      const std::string file = Home() + "/out-" + std::to_string(n++) + ".json";
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--output-file", file});
      SCOPED_TRACE(What(args) + ", mask " + std::to_string(mask));
      const mode_t old = ::umask(mask);
      Outcome o = Run(args);
      ::umask(old);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.keys ? 0600u : 0666u & ~mask);
    }
}

// Required flags are checked before anything is printed or sent; the flag names stand quoted.
TEST_F(Commands, RequiredFlagsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string missing;
  };
  const Case cases[] = {
      {{"project", "create", "-d", "no name"}, R"("name")"},
      {{"project", "member", "get", "-i", "p-1"}, R"("user-name")"},
      {{"project", "member", "delete", "-i", "p-1"}, R"("user-names")"},
      {{"project", "member", "create", "-i", "p-1"}, R"("members")"},
      {{"project", "member", "update", "-i", "p-1"}, R"("members")"},
      {{"space", "create", "--description", "no name"}, R"("name")"},
      {{"space", "member", "get", "--space-id", "s-1"}, R"("member-id")"},
      {{"space", "member", "create", "--space-id", "s-1"}, R"("members")"},
      {{"space", "member", "delete", "--space-id", "s-1"}, R"("member-id")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, Failure("Error executing command", "required flag(s) " + c.missing + " not set"));
    EXPECT_TRUE(o.api.empty());
  }
}

// The id flags of get, update and delete also come from the scope; without either the scope
// step fails first, after the command's usage text.
TEST_F(Commands, IdFromTheScopeOrNone) {
  Route("GET", "/v2/projects/p-9", Answer::Json(200, answers::kProject1));
  Outcome o = Run({"project", "get", "--output", "json"}, {{"ORIEL_SCOPE", "oriel://p1/projects/p-9"}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].target, "/v2/projects/p-9");

  struct Case {
    std::vector<std::string> args;
    std::string err_tail;
  };
  const Case cases[] = {
      {{"project", "get"},
       Failure("Error executing command",
               R"(neither flag(s) "project-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)")},
      {{"space", "delete", "--async"},
       Failure("Error executing command",
               R"(neither flag(s) "space-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)")},
      {{"space", "wait"},
       Failure("Error executing command",
               R"(neither flag(s) "space-id", "oriel-scope" nor "ORIEL_SCOPE" environment variable set)")},
      // No flag of the space group has a one-letter form.
      {{"space", "get", "-i", "s-1"}, Failure("Error executing command", "unknown shorthand flag: 'i' in -i")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    o = Run(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "");
    EXPECT_TRUE(o.run.err.starts_with("NAME:\n")) << o.run.err;
    EXPECT_TRUE(o.run.err.ends_with(c.err_tail)) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// --all-pages follows the start token of each page's next link and prints one list.
TEST_F(Commands, AllPages) {
  const std::string s3 = R"({"metadata":{"id":"s-3","url":"/v2/spaces/s-3","creator_id":"c","created_at":)"
                         R"("2026-12-05T09:00:00.000Z"},"entity":{"name":"Third","scope":{"bss_account_id":"9"},)"
                         R"("stage":{"production":false},"status":{"state":"active"}}})";
  Platform().AddHandler("GET", "/v2/spaces", [s3](const fake::RecordedRequest& r) {
    const std::string start = r.QueryParam("start").value_or("");
    if (start.empty())
      return Answer::Json(200, R"({"next":{"href":"/v2/spaces?limit=2&start=t2"},"resources":[)" + answers::kSpace1 + "]}");
    if (start == "t2")
      return Answer::Json(200, R"({"next":{"href":"https://elsewhere.example/v2/spaces?start=t3"},"resources":[)" +
                                   answers::Space2("active") + "]}");
    return Answer::Json(200, R"({"next":{"href":"/v2/spaces?limit=2"},"resources":[)" + s3 + "]}");
  });
  Outcome o = Run({"space", "list", "--all-pages", "--limit", "2", "-j", "resources[].metadata.id", "--output", "json"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  \"s-1\",\n  \"s-2\",\n  \"s-3\"\n]\n");
  ASSERT_EQ(o.api.size(), 3u);
  EXPECT_EQ(o.api[0].target, "/v2/spaces?limit=2");  // the first page asks without a token
  EXPECT_EQ(o.api[1].target, "/v2/spaces?limit=2&start=t2");
  EXPECT_EQ(o.api[2].target, "/v2/spaces?limit=2&start=t3");

  // The whole answer is one record holding only the resources; no page's links survive.
  o = Run({"space", "list", "--all-pages", "--output", "yaml", "-j", "keys(@)"});
  EXPECT_EQ(o.run.out, "- resources\n\n");

  // Members page the same way; a failing page ends the listing and nothing is printed.
  Platform().AddHandler("GET", "/v2/spaces/s-1/members", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("start").value_or("").empty())
      return Answer::Json(200, R"({"next":{"href":"/v2/spaces/s-1/members?start=m2"},"resources":[)" +
                                   answers::kSpaceMember + "]}");
    return Answer::Json(500, R"({"errors":[{"code":"boom","message":"page two failed"}],"trace":"t"})");
  });
  o = Run({"space", "member", "list", "--space-id", "s-1", "--all-pages"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.out, "...\n");
  EXPECT_EQ(o.run.err, Failure("Error processing the response received, most likely an error response", "page two failed"));
  ASSERT_EQ(o.api.size(), 2u);
  EXPECT_EQ(o.api[1].target, "/v2/spaces/s-1/members?start=m2");

  // A start token of the user's own is refused before any request.
  o = Run({"space", "list", "--all-pages", "--start", "x"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Error processing the response received, most likely an error response",
                               "the 'options.Start' field should not be set"));
  EXPECT_TRUE(o.api.empty());
}

// Flag values that cannot be read end the command before its request.
TEST_F(Commands, FlagValuesThatCannotBeRead) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err_head;  // the error's own text follows
  };
  const Case cases[] = {
      {{"space", "create", "--name", "S", "--stage", "{broken", "--async"}, "...\n",
       "FAILED\nError parsing flag 'stage' as 'JSON':\n"},
      {{"project", "member", "create", "-i", "p-1", "--members", "@" + Home() + "/absent.json"}, "...\n",
       "FAILED\nError reading file '" + Home() + "/absent.json':\n"},
      // A list flag given one object fails in the first stage, a member of the wrong type in the second.
      {{"project", "member", "create", "-i", "p-1", "--members", R"({"user_name":"x","role":"r"})"}, "...\n",
       "FAILED\nError parsing flag 'members' as 'JSON':\n"},
      {{"project", "member", "create", "-i", "p-1", "--members", R"([{"user_name":1,"role":"r"}])"}, "...\n",
       "FAILED\nError parsing flag 'members' as 'model ProjectMember':\n"},
      {{"project", "list", "-l", "many"}, "", "NAME:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_TRUE(o.run.err.starts_with(c.err_head)) << o.run.err;
    EXPECT_TRUE(o.run.err.ends_with("\n\n")) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// An error answer: "FAILED" and the service's text, the title on the output stream, then the
// body as a table on standard error whatever the output format.
TEST_F(Commands, ServiceErrorBody) {
  Route("GET", "/v2/projects/nope",
        Answer::Json(404, R"({"code":404,"error":"Not Found","reason":"Project nope does not exist"})"));
  Route("GET", "/v2/spaces/nope",
        Answer::Json(404, R"({"errors":[{"code":"does_not_exist","message":"Space 'nope' does not exist."}],)"
                          R"("trace":"t-1","status_code":404})"));
  Route("DELETE", "/transactional/v2/projects/busy", Answer::Text(500, ""));
  const std::string project_body = "          \nCode:     404\nError:    Not Found\nReason:   Project nope does not exist\n";
  // No default column fits these keys: the generic table, its one list spread into rows.
  const std::string space_body =
      "status_code   trace   code             message\n404           t-1     does_not_exist   Space 'nope' does not exist.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"project", "get", "-i", "nope"}, "...\nError response body\n", "FAILED\nNot Found\n\n" + project_body},
      {{"project", "get", "-i", "nope", "--output", "json"}, "Error response body\n",
       "FAILED\nNot Found\n\n" + project_body},
      {{"project", "get", "-i", "nope", "-q"}, "", "Not Found\n" + project_body},
      {{"space", "get", "--space-id", "nope", "--output", "yaml"}, "Error response body\n",
       "FAILED\nSpace 'nope' does not exist.\n\n" + space_body},
      // Without a body: the processing context and the status text.
      {{"project", "delete", "-i", "busy"}, "...\n",
       Failure("Error processing the response received, most likely an error response", "Internal Server Error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(o.api.size(), 1u);
  }
}

// The group options around one answer: format names in any case, the query (ignored by a typed
// table), raw strings, quiet mode and the output file.
TEST_F(Commands, OutputOptions) {
  Route("GET", "/v2/spaces/s-1/members/m-1", Answer::Json(200, answers::kSpaceMember));
  Route("DELETE", "/transactional/v2/projects/p-1", Answer::Text(204, ""));
  const std::vector<std::string> get = {"space", "member", "get", "--space-id", "s-1", "--member-id", "m-1"};
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = get;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {with({"--output", "JSON"}), expected::kSpaceMemberJson},
      {with({"--output", "Yaml"}), expected::kSpaceMemberYaml},
      {with({"--output", "xml"}), expected::kSpaceMemberTable},
      {with({"-j", "role"}), expected::kSpaceMemberTable},
      {with({"-j", "role", "--output", "json"}), "\"admin\"\n"},
      {with({"-j", "role", "--output", "json", "--raw-output"}), "admin\n"},
      {with({"-j", "[role, state]", "--output", "yaml"}), "- admin\n- active\n\n"},
      {with({"-q"}), expected::kSpaceMemberTable.substr(4)},
      {{"project", "delete", "-i", "p-1", "-q"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err, "");
  }
  // Everything the command prints goes to the file, the "..." line included.
  const std::string file = Home() + "/out/member.txt";
  Outcome o = Run(with({"--output-file", file}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected::kSpaceMemberTable);
}

// A wait that reads the state "error" fails with an empty error text and the space as the body.
TEST_F(Commands, SpaceWaitEndsInError) {
  Route("POST", "/v2/spaces", Answer::Json(202, answers::Space2("preparing")));
  Route("GET", "/v2/spaces/s-2", Answer::Json(200, answers::Space2("error")));
  Route("DELETE", "/v2/spaces/s-2", Answer::Text(202, ""));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"space", "create", "--name", "Staging"},
                                               std::vector<std::string>{"space", "delete", "--space-id", "s-2"}}) {
    SCOPED_TRACE(What(args));
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "...\nError response body\n");
    EXPECT_TRUE(o.run.err.starts_with("FAILED\n\n\n")) << o.run.err;
    EXPECT_NE(o.run.err.find("Staging"), std::string::npos) << o.run.err;
    ASSERT_EQ(o.api.size(), 2u);
    EXPECT_EQ(o.api[1].target, "/v2/spaces/s-2");
  }
}

// What the wrappers take out of help: the hidden --name of space list, the generator of
// project create; the export and import groups do not hang under space.
TEST_F(Commands, HelpOfTheWrappedCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;   // the USAGE line
    std::string absent;  // text that must not appear
  };
  const Case cases[] = {
      {{"space", "list", "--help"},
       "tessel space list [--start START] [--limit LIMIT] [--total-count TOTAL-COUNT] [--id ID] [--tags TAGS] "
       "[--include INCLUDE] [--member MEMBER] [--roles ROLES] [--bss-account-id BSS-ACCOUNT-ID] [--sub-name SUB-NAME] "
       "[--compute-crn COMPUTE-CRN]",
       "      --name string"},
      {{"project", "create", "--help"},
       "tessel project create --name NAME --storage STORAGE [--compute COMPUTE] [--description DESCRIPTION] "
       "[--enforce-members ENFORCE-MEMBERS] [--public PUBLIC] [--tags TAGS] [--tools TOOLS]",
       "--generator string"},
      {{"space", "--help"}, "tessel space [command] [options]", "\n  export "},
      {{"space", "--help"}, "tessel space [command] [options]", "\n  import "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_NE(o.run.out.find("USAGE:\n   " + c.usage + "\n"), std::string::npos) << o.run.out;
    EXPECT_EQ(o.run.out.find(c.absent), std::string::npos) << o.run.out;
    EXPECT_TRUE(o.api.empty());
  }
  // Hidden flags are absent from the examples as well; the visible ones stay.
  const std::string list_help = Run({"space", "list", "--help"}).run.out;
  EXPECT_NE(list_help.find("--sub-name="), std::string::npos) << list_help;
  EXPECT_EQ(list_help.find(" --name="), std::string::npos) << list_help;
  const std::string create_help = Run({"project", "create", "--help"}).run.out;
  EXPECT_NE(create_help.find("--storage="), std::string::npos) << create_help;
  EXPECT_EQ(create_help.find("--generator="), std::string::npos) << create_help;
  EXPECT_NE(Run({"project", "create", "--help"}).run.out.find(
                "Object storage properties to be associated with the project. Required on public cloud, optional on Oriel."),
            std::string::npos);
}

// A query of the listing over a view that comes out empty gives null where an element is taken
// of it, as over an empty list; views that keep elements give theirs.
TEST_F(Commands, ListingQueriesOverEmptyViews) {
  std::string body = R"({"total_results":12,"resources":[)";
  for (int i = 0; i < 12; ++i)
    body += std::string(i ? "," : "") + R"({"metadata":{"guid":"p-)" + std::string(i < 10 ? "0" : "") +
            std::to_string(i) + R"(","created_at":"2026-12-01T10:00:00.000Z"},"entity":{"name":"Project )" +
            std::to_string(i) + R"("}})";
  Route("GET", "/v2/projects", Answer::Json(200, body + "]}"));
  const std::pair<const char*, const char*> cases[] = {
      {"max_by(resources[0:0], &metadata.guid).entity.name", "null\n"},
      {"min_by(resources[5:2], &entity.name).entity.name", "null\n"},
      {"max_by(reverse(resources)[:0], &entity.name)", "null\n"},
      {"max_by(not_null(resources[5:2]), &entity.name)", "null\n"},
      {"max_by({k: resources[:0]} | k, &entity.name)", "null\n"},
      {"max_by(resources[12:], &metadata.created_at)", "null\n"},
      {"max_by(sort_by(resources[:0], &metadata.guid), &entity.name)", "null\n"},
      {"length(sort_by(resources, &metadata.guid)[20:])", "0\n"},
      {"max_by(resources[10:], &metadata.guid).entity.name", "\"Project 11\"\n"},
      {"min_by(resources[5:2:-1], &entity.name).entity.name", "\"Project 3\"\n"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    Outcome o = Run({"project", "list", "--output", "json", "-j", query});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, want);
  }
}

// The trace log shows the exchange but neither the API key nor the token.
TEST_F(Commands, TraceLogKeepsSecrets) {
  Route("GET", "/v2/projects", Answer::Json(200, answers::kProjects));
  Outcome o = Run({"project", "list", "--output", "json"}, {{"TESSEL_TRACE", "1"}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, expected::kProjectsJson);
  EXPECT_NE(o.run.err.find("/v2/projects"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.err.find("K-secret-1"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.err.find(token_.substr(0, token_.find('.', token_.find('.') + 1))), std::string::npos) << o.run.err;
}

// Storage keys, git tokens and the second authorization header of the answer dump are
// redacted, whatever their values hold.
TEST_F(Commands, TraceLogRedactsEverySecretShape) {
  const std::string body =
      R"({"metadata":{"guid":"p-9","created_at":"2026-12-01T10:00:00.000Z"},"entity":{"name":"n","storage":)"
      R"({"properties":{"credentials":{"admin":{"access_key_id":"AK-1","secret_access_key":"SAK-hidden,token=1"}}}}},)"
      R"("git":{"git_host":"github","token_value":"TV-hidden\"password=2"}})";
  Answer answer = Answer::Json(200, body);
  answer.headers.push_back({"X-UAA-Authorization", "Bearer UAA-hidden"});
  Route("GET", "/v2/projects/p-9", answer);
  Outcome o = Run({"project", "get", "--project-id", "p-9", "--output", "json"}, {{"TESSEL_TRACE", "1"}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  for (const char* secret : {"SAK-hidden", "TV-hidden", "UAA-hidden"})
    EXPECT_EQ(o.run.err.find(secret), std::string::npos) << secret << "\n" << o.run.err;
  std::string lower = o.run.err;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // A credentials record goes whole, its key id with it.
  for (const char* shown : {"\nx-uaa-authorization: [redacted]", R"("credentials":{"admin":"[redacted]"})",
                            R"("token_value":"[redacted]")", R"("git_host":"github")"})
    EXPECT_NE(lower.find(shown), std::string::npos) << shown << "\n" << o.run.err;
}

// Each form of a secret a service's text may hold, end to end: a 400 JSON answer's report and
// error table, a 400 text answer, the trace of a 200 record, and the record written by
// --output-file under the masks 022 and 000 (its owner's alone). The text around it stays.
TEST_F(Commands, EveryFormOfASecretHiddenEndToEnd) {
  const std::string secret = "E2E00048Q";
  const std::string forms[] = {
      "x-api-key:" + secret,
      "password:" + secret,
      "key: -----BEGIN RSA PRIVATE KEY-----\n" + secret + "\n-----END RSA PRIVATE KEY-----",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + secret + "\n-----END PGP PRIVATE KEY BLOCK-----",
      "conn:\n  password: |\n    " + secret + "\n  host: h",
      R"(refused: "{\"password\": \")" + secret + R"(\"}")",
      R"(<property name="javax.net.ssl.keyStorePassword" value=")" + secret + R"("/>)",
      "failed: Basic " + secret,
      R"("password":[1,")" + secret + R"(",)",
      R"(<setting name="password" serializeAs="String"><value>)" + secret + R"(</value></setting>)",
      "<property\n    name=\"javax.net.ssl.keyStorePassword\"\n    value=\"" + secret + "\"/>",
      R"(<Setting Name="DbPassword"><Value>)" + secret + "</Value></Setting>",
      "<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>" + secret + "</value>\n</property>",
      R"(flow1,done,"{""password"":"")" + secret + R"(""}")",
  };
  int n = 0;
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    std::string message = "\"";
    for (const char c : form) message += c == '\n' ? std::string("\\n") : c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    message += '"';
    Route("GET", "/v2/projects/p-err",
          Answer::Json(400, R"({"errors":[{"code":"bad","message":)" + message + R"(}],"trace":"t-9"})"));
    Outcome json_error = Run({"project", "get", "-i", "p-err"});
    EXPECT_EQ(json_error.run.status, 1);
    EXPECT_EQ((json_error.run.out + json_error.run.err).find(secret), std::string::npos) << json_error.run.err;
    EXPECT_NE(json_error.run.err.find("t-9"), std::string::npos) << json_error.run.err;
    Route("GET", "/v2/projects/p-text", Answer::Text(400, form));
    Outcome text_error = Run({"project", "get", "-i", "p-text"});
    EXPECT_EQ(text_error.run.status, 1);
    EXPECT_EQ((text_error.run.out + text_error.run.err).find(secret), std::string::npos) << text_error.run.err;
    Route("GET", "/v2/projects/p-rec",
          Answer::Json(200, R"({"metadata":{"guid":"p-rec"},"entity":{"name":"n","description":)" + message + "}}"));
    Outcome trace = Run({"project", "get", "-i", "p-rec", "--output", "json"}, {{"TESSEL_TRACE", "1"}});
    EXPECT_EQ(trace.run.status, 0) << trace.run.err;
    EXPECT_EQ(trace.run.err.find(secret), std::string::npos) << trace.run.err;
    EXPECT_NE(trace.run.err.find("p-rec"), std::string::npos) << trace.run.err;
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
      const std::string file = Home() + "/secret-" + std::to_string(n++) + ".json";
      const mode_t old = ::umask(mask);
      Outcome o = Run({"project", "get", "-i", "p-rec", "--output", "json", "--output-file", file});
      ::umask(old);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "mask " << mask;
    }
  }
  // In the report a pair's value ends at its line: the line after it stays (a trace masks to the
  // text's end).
  const std::string path = Home() + "/none/password=1/m.json";
  Outcome pair = Run({"project", "member", "create", "-i", "p-1", "--members", "@" + path});
  EXPECT_EQ(pair.run.status, 1);
  const std::string masked = Home() + "/none/password=[redacted]";
  EXPECT_EQ(pair.run.err, "FAILED\nError reading file '" + masked + "\nopen " + masked + "\n\n");
  // So in a service's text answer the report shows; its dump in the trace masks to the end.
  Route("GET", "/v2/projects/p-pair", Answer::Text(400, "open data/password=1/lib.jar: no such file\nSee the docs"));
  Outcome text_pair = Run({"project", "get", "-i", "p-pair"}, {{"TESSEL_TRACE", "1"}});
  EXPECT_EQ(text_pair.run.status, 1);
  const std::string& err = text_pair.run.err;
  const size_t failed = err.find("FAILED\n");
  ASSERT_NE(failed, std::string::npos) << err;
  EXPECT_TRUE(err.substr(0, failed).ends_with("\r\n\r\nopen data/password=[redacted]\n")) << err;
  EXPECT_TRUE(err.substr(failed).ends_with("\nopen data/password=[redacted]\nSee the docs\n")) << err;
  EXPECT_EQ(err.find("lib.jar"), std::string::npos) << err;
}

// A service's error text cannot reach the terminal as control sequences: the failure report
// and the error body show them visibly, whatever form the answer has.
TEST_F(Commands, ServiceTextsCannotDriveTheTerminal) {
  const std::string hostile = R"(\u001b]0;owned\u0007gone\u001b[2J\r)";
  struct Case {
    const char* name;
    Answer answer;
  } cases[] = {
      {"JSON error", Answer::Json(400, R"({"errors":[{"code":"bad","message":")" + hostile + R"("}],"trace":"t"})")},
      {"text error", Answer::Text(500, "\x1b]0;owned\x07gone\x1b[2J\r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", "/v2/projects/p-esc", c.answer);
    Outcome o = Run({"project", "get", "-i", "p-esc"});
    EXPECT_EQ(o.run.status, 1);
    for (const std::string* stream : {&o.run.out, &o.run.err}) {
      EXPECT_EQ(stream->find_first_of("\x1b\x07\r"), std::string::npos) << *stream;
    }
    EXPECT_NE(o.run.err.find("\\x1b]0;owned\\x07gone\\x1b[2J\\r"), std::string::npos) << o.run.err;
    EXPECT_TRUE(o.run.err.starts_with("FAILED\n")) << o.run.err;
  }
}

// A credentials file that merely lies in the working directory must not redirect the token;
// a file the user names is theirs and is taken as written.
TEST_F(Commands, CredentialsFileKeepsTheProfileURL) {
  Route("GET", "/v2/projects", Answer::Json(200, answers::kProjects));
  const std::string found = WriteFile("velorin-credentials.env", "PROJECT_AUTH_TYPE=noauth\nPROJECT_URL=http://127.0.0.1:1\n");
  Outcome o = Run({"project", "list"});
  std::filesystem::remove(found);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, expected::kProjectsTable);
  EXPECT_EQ(o.run.err, "");
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].target, "/v2/projects");

  // The named file holds no URL, so the project service has none.
  const std::string named = WriteFile("creds.env", "PROJECT_AUTH_TYPE=noauth\n");
  o = Run({"project", "list"}, {{"VELORIN_CREDENTIALS_FILE", named}});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE((o.run.out + o.run.err).find("Service API endpoint must be set."), std::string::npos) << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

// A compute-resource token file is read under the bound of every file: a device named by the
// credentials file fails the command, naming the file and the variable; nothing is exchanged.
TEST_F(Commands, ContainerTokenFileIsBounded) {
  Route("GET", "/v2/projects", Answer::Json(200, answers::kProjects));
  const std::string named =
      WriteFile("container.env", "PROJECT_URL=" + Url() + "\nPROJECT_AUTH_TYPE=container\nPROJECT_CR_TOKEN_FILENAME=/dev/zero\n" +
                                     "PROJECT_IAM_PROFILE_NAME=prof\nPROJECT_AUTH_URL=" + Url() + "\n");
  Outcome o = Run({"project", "list"}, {{"VELORIN_CREDENTIALS_FILE", named}});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("the token file named by PROJECT_CR_TOKEN_FILENAME: read /dev/zero: file too large (more "
                           "than 16777216 bytes; at most 16777216 bytes are read)"),
            std::string::npos)
      << o.run.err;
  EXPECT_TRUE(o.api.empty());
}

// A patch with no operation at all is refused by the operation, before anything is sent.
TEST_F(Commands, EmptyPatchIsRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"space", "update", "--space-id", "s-1"},
        std::vector<std::string>{"space", "member", "update", "--space-id", "s-1", "--member-id", "m-1"}}) {
    SCOPED_TRACE(What(args));
    Outcome o = Run(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.out, "...\n");
    EXPECT_TRUE(o.run.err.starts_with("FAILED\nError processing the response received, most likely an error response:\n"))
        << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

}  // namespace
}  // namespace tessel::e2e
