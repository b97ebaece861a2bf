/*
 * Builds the table of project and space commands that a runner such as CaseTables::RunCases plays
 * through. For each row the runner registers the routes, runs the command once per output format
 * that has an expected text, and compares exit status, both output streams and the requests in
 * order. The platform's answers come from the `answers` namespace and the matching printed texts
 * from `expected`, so a change to an answer has to be carried into its table, JSON and YAML texts
 * as well. Comparisons are exact, down to spaces and final newlines.
 */
#pragma once
// One case per command of the project and space groups: the answers of the local platform,
// the requests the command must send, and what it must print in each output format.
#include <optional>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {

// One route of the local platform, handed as it stands to Cli::Route before the command runs.
struct Routed {
  std::string method;
  // Given without a query: the route "/v2/projects" also answers "/v2/projects?bookmark=bm-1...".
  // The query is checked through Wire::target instead.
  std::string path;
  // Several answers are for a command that asks the same path again. The repeated-read delete
  // lists a 200 and then a 404, so its first poll finds the space and its second does not.
  std::vector<Answer> answers;
};

// The rows below are filled by position, so the order of these fields is part of the table: adding
// or moving one means changing the rows. In an optional field std::nullopt skips that format,
// while an empty string would be run and expect no output.
struct CommandCase {
  std::string name;
  std::vector<std::string> args;
  // Registered once per case, ahead of its format runs, so these answers must do for up to three
  // runs of the command.
  std::vector<Routed> routes;
  // The count is checked as well as the content, so an extra or missing request fails the case.
  // Login and release probes are filtered out by Cli::Run and do not belong here.
  std::vector<Wire> wire;  // the service requests, in order
  // Compared even when empty, so a case without a warning also proves that nothing was written
  // there.
  std::string err;         // standard error, the same in every format
  // Outputs left out are those another case already shows for the same answer.
  std::optional<std::string> table, json, yaml;
};

namespace expected {

// The answer has `metadata` first and `guid` before `created_at`; the program prints keys in
// alphabetical order with two-space indents, hence `entity` first here. The text ends with a
// single newline.
inline const std::string kProject1Json = R"({
  "entity": {
    "description": "Customer churn study",
    "name": "Churn model",
    "public": false,
    "tools": [
      "jupyter",
      "spark"
    ]
  },
  "metadata": {
    "created_at": "2026-12-01T10:00:00.000Z",
    "guid": "p-1",
    "url": "/v2/projects/p-1"
  }
}
)";
// YAML output ends with one more empty line than JSON. The timestamp is in quotes because a plain
// one could be read as a date and not as a string; `p-1` needs none.
inline const std::string kProject1Yaml = R"(entity:
  description: Customer churn study
  name: Churn model
  public: false
  tools:
  - jupyter
  - spark
metadata:
  created_at: "2026-12-01T10:00:00.000Z"
  guid: p-1
  url: /v2/projects/p-1

)";
// A record with metadata prints as one record of the default columns that find a value.
inline const std::string kProject1Table =
    "...\n"
    "               \n"
    "ID:            p-1\n"
    "Name:          Churn model\n"
    "Created:       2026-12-01T10:00:00.000Z\n"
    "Description:   Customer churn study\n";

// The second project has no `url` and no `tools` in its answer, and the keys are absent here too:
// the program passes on what it got and does not fill in nulls.
inline const std::string kProjectsJson = R"({
  "bookmark": "bm-2",
  "resources": [
    {
      "entity": {
        "description": "Customer churn study",
        "name": "Churn model",
        "public": false,
        "tools": [
          "jupyter",
          "spark"
        ]
      },
      "metadata": {
        "created_at": "2026-12-01T10:00:00.000Z",
        "guid": "p-1",
        "url": "/v2/projects/p-1"
      }
    },
    {
      "entity": {
        "description": "A demand forecast for the next quarter, by region and product",
        "name": "Forecast",
        "public": true
      },
      "metadata": {
        "created_at": "2026-12-02T11:30:00.000Z",
        "guid": "p-2"
      }
    }
  ],
  "total_results": 2
}
)";
// List items start in the same column as their parent key, so `- entity` lines up with
// `resources`, and `metadata` sits two spaces in, level with `entity`.
inline const std::string kProjectsYaml = R"(bookmark: bm-2
resources:
- entity:
    description: Customer churn study
    name: Churn model
    public: false
    tools:
    - jupyter
    - spark
  metadata:
    created_at: "2026-12-01T10:00:00.000Z"
    guid: p-1
    url: /v2/projects/p-1
- entity:
    description: A demand forecast for the next quarter, by region and product
    name: Forecast
    public: true
  metadata:
    created_at: "2026-12-02T11:30:00.000Z"
    guid: p-2
total_results: 2

)";
// The one list of the page prints one row per project; cells past 50 characters are cut.
inline const std::string kProjectsTable =
    "...\n"
    "ID    Name          Created                    Description\n"
    "p-1   Churn model   2026-12-01T10:00:00.000Z   Customer churn study\n"
    "p-2   Forecast      2026-12-02T11:30:00.000Z   A demand forecast for the next quarter, by region\u2026\n";

// The ids are strings in the answer and stay strings, although they hold digits alone.
inline const std::string kProjectMembersJson = R"({
  "members": [
    {
      "id": "1000331001",
      "role": "admin",
      "state": "ACTIVE",
      "type": "user",
      "user_name": "alice"
    },
    {
      "id": "1000331002",
      "role": "viewer",
      "state": "ACTIVE",
      "type": "user",
      "user_name": "bob"
    }
  ]
}
)";
// The quotes around the ids keep them strings: a plain 1000331001 would be read back as a number.
// Names such as alice stay plain.
inline const std::string kProjectMembersYaml = R"(members:
- id: "1000331001"
  role: admin
  state: ACTIVE
  type: user
  user_name: alice
- id: "1000331002"
  role: viewer
  state: ACTIVE
  type: user
  user_name: bob

)";
// The answer also holds `user_name` and `role`, but the project member table shows neither. A
// column is as wide as its longest cell plus three spaces: the ids have 10 characters, so Type
// starts after 13.
inline const std::string kProjectMembersTable =
    "...\n"
    "ID           Type   State\n"
    "1000331001   user   ACTIVE\n"
    "1000331002   user   ACTIVE\n";

// Nested objects are sorted as well: `stage` arrives with `production` first and prints with
// `name` first. Arrays such as `tags` keep the order of the answer.
inline const std::string kSpace1Json = R"({
  "entity": {
    "description": "Scoring",
    "name": "Production",
    "scope": {
      "bss_account_id": "999"
    },
    "stage": {
      "name": "prod",
      "production": true
    },
    "status": {
      "state": "active"
    },
    "tags": [
      "a",
      "b"
    ]
  },
  "metadata": {
    "created_at": "2026-12-03T09:00:00.000Z",
    "creator_id": "1000331001",
    "id": "s-1",
    "url": "/v2/spaces/s-1"
  }
}
)";
// The account id 999 is a string in the answer, so YAML has to quote it, while the true boolean of
// `production` stays plain.
inline const std::string kSpace1Yaml = R"(entity:
  description: Scoring
  name: Production
  scope:
    bss_account_id: "999"
  stage:
    name: prod
    production: true
  status:
    state: active
  tags:
  - a
  - b
metadata:
  created_at: "2026-12-03T09:00:00.000Z"
  creator_id: "1000331001"
  id: s-1
  url: /v2/spaces/s-1

)";
// A single record prints one label per line. The longest label, "Description:", has 12 characters,
// and three more make the 15 columns before the values; the blank heading line is those 15 spaces.
// A list prints in brackets with spaces between its items.
inline const std::string kSpace1Table =
    "...\n"
    "               \n"
    "ID:            s-1\n"
    "Name:          Production\n"
    "Created:       2026-12-03T09:00:00.000Z\n"
    "Description:   Scoring\n"
    "State:         active\n"
    "Tags:          [a b]\n";

// Must be given the same state as the answers::Space2 it is compared with. The create with --async
// prints the "preparing" of the POST, the waiting create the "active" of the later GET, and so the
// state is a parameter.
inline std::string Space2Json(const std::string& state) {
  // The raw string is split around `state`; the quotes on both sides of the value belong to the
  // two literals, so the caller passes the bare word.
  return R"({
  "entity": {
    "name": "Staging",
    "scope": {
      "bss_account_id": "999"
    },
    "stage": {
      "production": false
    },
    "status": {
      "state": ")" + state + R"("
    },
    "tags": [
      "c"
    ]
  },
  "metadata": {
    "created_at": "2026-12-04T09:00:00.000Z",
    "creator_id": "1000331002",
    "id": "s-2",
    "url": "/v2/spaces/s-2"
  }
}
)";
}
// The state goes in without quotes, which fits plain words such as "active" and "preparing". A
// value that YAML would read as another type would need quotes, and this text would no longer
// match.
inline std::string Space2Yaml(const std::string& state) {
  return R"(entity:
  name: Staging
  scope:
    bss_account_id: "999"
  stage:
    production: false
  status:
    state: )" + state + R"(
  tags:
  - c
metadata:
  created_at: "2026-12-04T09:00:00.000Z"
  creator_id: "1000331002"
  id: s-2
  url: /v2/spaces/s-2

)";
}
// This space has no description, so that row is left out and the layout narrows: "Created:" is the
// longest label, 8 characters plus three, and the values start after 11 columns instead of 15.
inline std::string Space2Table(const std::string& state) {
  // The leading "..." line belongs to table output; the JSON and YAML texts start directly with
  // the data, so they can be parsed as they are.
  return "...\n"
         "           \n"
         "ID:        s-2\n"
         "Name:      Staging\n"
         "Created:   2026-12-04T09:00:00.000Z\n"
         "State:     " + state + "\n"
         "Tags:      [c]\n";
}

inline const std::string kSpacesJson = R"({
  "first": {
    "href": "/v2/spaces?limit=2"
  },
  "limit": 2,
  "next": {
    "href": "/v2/spaces?limit=2\u0026start=tok-2"
  },
  "resources": [
    {
      "entity": {
        "description": "Scoring",
        "name": "Production",
        "scope": {
          "bss_account_id": "999"
        },
        "stage": {
          "name": "prod",
          "production": true
        },
        "status": {
          "state": "active"
        },
        "tags": [
          "a",
          "b"
        ]
      },
      "metadata": {
        "created_at": "2026-12-03T09:00:00.000Z",
        "creator_id": "1000331001",
        "id": "s-1",
        "url": "/v2/spaces/s-1"
      }
    },
    {
      "entity": {
        "name": "Staging",
        "scope": {
          "bss_account_id": "999"
        },
        "stage": {
          "production": false
        },
        "status": {
          "state": "preparing"
        },
        "tags": [
          "c"
        ]
      },
      "metadata": {
        "created_at": "2026-12-04T09:00:00.000Z",
        "creator_id": "1000331002",
        "id": "s-2",
        "url": "/v2/spaces/s-2"
      }
    }
  ],
  "total_count": 3
}
)";
// Its page pairs the first space with Space2("preparing"), so the state is written out here and
// has to change together with that argument in answers::kSpaces.
inline const std::string kSpacesYaml = R"(first:
  href: /v2/spaces?limit=2
limit: 2
next:
  href: /v2/spaces?limit=2&start=tok-2
resources:
- entity:
    description: Scoring
    name: Production
    scope:
      bss_account_id: "999"
    stage:
      name: prod
      production: true
    status:
      state: active
    tags:
    - a
    - b
  metadata:
    created_at: "2026-12-03T09:00:00.000Z"
    creator_id: "1000331001"
    id: s-1
    url: /v2/spaces/s-1
- entity:
    name: Staging
    scope:
      bss_account_id: "999"
    stage:
      production: false
    status:
      state: preparing
    tags:
    - c
  metadata:
    created_at: "2026-12-04T09:00:00.000Z"
    creator_id: "1000331002"
    id: s-2
    url: /v2/spaces/s-2
total_count: 3

)";
// Columns come from the first space; the next page's link follows the table.
inline const std::string kSpacesTable =
    "...\n"
    "ID    Name         Created                    Description   State       Tags\n"
    "s-1   Production   2026-12-03T09:00:00.000Z   Scoring       active      [a b]\n"
    "s-2   Staging      2026-12-04T09:00:00.000Z                 preparing   [c]\n"
    "Next token: '/v2/spaces?limit=2&start=tok-2'\n";

// A member record has no `metadata` or `entity` wrapper, so its fields sit at the top level.
inline const std::string kSpaceMemberJson = R"({
  "id": "1000331001",
  "role": "admin",
  "state": "active",
  "type": "user"
}
)";
// As in the longer YAML texts, the id is quoted and an empty line closes the output.
inline const std::string kSpaceMemberYaml = "id: \"1000331001\"\nrole: admin\nstate: active\ntype: user\n\n";
// "State:" is the longest label here, 6 characters plus three, so the values start after 9
// columns. Unlike a project member, a space member also shows its role.
inline const std::string kSpaceMemberTable =
    "...\n"
    "         \n"
    "ID:      1000331001\n"
    "Type:    user\n"
    "Role:    admin\n"
    "State:   active\n";
// Shared by the list and the create of space members: both answers hold the one member under
// `resources`, and the other fields of the list page add nothing to the table.
inline const std::string kSpaceMemberListTable =
    "...\n"
    "ID           Type   Role    State\n"
    "1000331001   user   admin   active\n";

// What table output prints when the service's answer has no body, as after the deletes.
inline const std::string kOk = "...\nOK\n";
// An empty answer prints in JSON as an empty string, two quote characters, so the output is still
// valid JSON. The "OK" of the table is not used.
inline const std::string kEmptyJson = "\"\"\n";
// The same two quotes, with the additional empty line that ends YAML output.
inline const std::string kEmptyYaml = "\"\"\n\n";

}  // namespace expected

// The caller must write both files before it runs the cases, since the paths go into the arguments
// as `@file`. The members file has to hold carol as a user with the role editor, and the patch
// file a replace of /name with "X": the expected request bodies say so.
inline std::vector<CommandCase> CommandCases(const std::string& members_file, const std::string& patch_file) {
  using namespace expected;
  using namespace answers;
  // The content type of ordinary bodies. A Wire that leaves it out expects no Content-Type header,
  // as in the GET rows.
  const std::string json = "application/json";
  // Used by the space and space member updates, whose body is a list of patch operations; a
  // project update sends a plain object and takes `json`.
  const std::string patch = "application/json-patch+json";
  // The storage part of the project create body. That case passes another guid and type with -s
  // and another generator with -g, and still expects this text and the fixed generator on the
  // wire.
  const std::string storage =
      R"("storage":{"guid":"00000000-0000-0000-0000-000000000000","resource_crn":"crn","type":"assetfiles"})";
  // The 404 body that ends a waiting space delete: the wait takes "not found" as success, so the
  // command prints OK and exits with 0.
  const std::string s1_gone = R"({"errors":[{"code":"does_not_exist","message":"Space 's-1' could not be found"}]})";
  // Queries are expected in alphabetical order whatever the order of the flags, and encoded:
  // "Churn model" becomes Churn+model, and the comma in "admin,editor" becomes %2C. JSON bodies
  // are sorted too and end with a newline. A DELETE row spells out three empty strings for body,
  // content type and accept, because an omitted accept would mean application/json. Outputs are
  // left out where another row already shows that text, which also saves a run of the program.
  return {
      {"project list",
       {"project", "list"},
       {{"GET", "/v2/projects", {Answer::Json(200, kProjects)}}},
       {{"GET", "/v2/projects", ""}},
       "", kProjectsTable, kProjectsJson, kProjectsYaml},
      {"project list sends every query flag, sorted, the zero limit included",
       {"project", "list", "-a", "acc-1", "-m", "alice", "-r", "admin,editor", "-n", "Churn model", "-t", "exact",
        "-g", R"(["p-1","p-2"])", "-I", "members", "-l", "0", "-b", "bm-1", "-s", "0"},
       {{"GET", "/v2/projects", {Answer::Json(200, kProjects)}}},
       {{"GET",
         "/v2/projects?bookmark=bm-1&bss_account_id=acc-1&include=members&limit=0&match=exact&member=alice"
         "&name=Churn+model&project_ids=p-1%2Cp-2&roles=admin%2Ceditor&skip=0",
         ""}},
       "", std::nullopt, kProjectsJson, std::nullopt},
      {"project get",
       {"project", "get", "-i", "p-1", "--include", "members,settings"},
       {{"GET", "/v2/projects/p-1", {Answer::Json(200, kProject1)}}},
       {{"GET", "/v2/projects/p-1?include=members%2Csettings", ""}},
       "", kProject1Table, kProject1Json, kProject1Yaml},
      {"project update: an unknown catalog key is warned about and left out",
       {"project", "update", "-i", "p-1", "--name", "Renamed", "--public=false", "--tools", "a,b", "--catalog",
        R"({"guid":"c-1","public":true,"extra":1})"},
       {{"PATCH", "/v2/projects/p-1", {Answer::Json(200, kProject1)}}},
       {{"PATCH", "/v2/projects/p-1",
         R"({"catalog":{"guid":"c-1","public":true},"name":"Renamed","public":false,"tools":["a","b"]})" "\n", json}},
       "There is at least one unsupported field in JSON flag 'catalog': 'extra'\n", kProject1Table, kProject1Json,
       std::nullopt},
      {"project member list",
       {"project", "member", "list", "-i", "p-1", "-r", "admin", "-u", "alice,bob"},
       {{"GET", "/v2/projects/p-1/members", {Answer::Json(200, kProjectMembers)}}},
       {{"GET", "/v2/projects/p-1/members?roles=admin&user_names=alice%2Cbob", ""}},
       "", kProjectMembersTable, kProjectMembersJson, kProjectMembersYaml},
      {"project member get sends a false switch",
       {"project", "member", "get", "-i", "p-1", "-u", "alice", "-g=false"},
       {{"GET", "/v2/projects/p-1/members/alice", {Answer::Json(200, kProjectMember)}}},
       {{"GET", "/v2/projects/p-1/members/alice?resolve_groups=false", ""}},
       "",
       "...\n"
       "         \n"
       "ID:      1000331001\n"
       "Type:    user\n"
       "State:   ACTIVE\n",
       "{\n  \"derived\": false,\n  \"id\": \"1000331001\",\n  \"role\": \"admin\",\n  \"state\": \"ACTIVE\",\n"
       "  \"type\": \"user\",\n  \"user_name\": \"alice\"\n}\n",
       "derived: false\nid: \"1000331001\"\nrole: admin\nstate: ACTIVE\ntype: user\nuser_name: alice\n\n"},
      {"project member create reads its members from a file",
       {"project", "member", "create", "-i", "p-1", "--members", "@" + members_file},
       {{"POST", "/v2/projects/p-1/members", {Answer::Json(200, kProjectMembers)}}},
       {{"POST", "/v2/projects/p-1/members", R"({"members":[{"role":"editor","type":"user","user_name":"carol"}]})" "\n",
         json}},
       "", kProjectMembersTable, kProjectMembersJson, std::nullopt},
      {"project member update: an unknown member key is warned about and left out",
       {"project", "member", "update", "-i", "p-1", "--members", R"([{"user_name":"bob","role":"editor","nick":"b"}])"},
       {{"PATCH", "/v2/projects/p-1/members", {Answer::Json(200, kProjectMembers)}}},
       {{"PATCH", "/v2/projects/p-1/members", R"({"members":[{"role":"editor","user_name":"bob"}]})" "\n", json}},
       "There is at least one unsupported field in JSON flag 'members': '0.nick'\n", kProjectMembersTable,
       kProjectMembersJson, std::nullopt},
      {"project member delete",
       {"project", "member", "delete", "-i", "p-1", "-u", "bob,carol"},
       {{"DELETE", "/v2/projects/p-1/members", {Answer::Text(204, "")}}},
       {{"DELETE", "/v2/projects/p-1/members?user_names=bob%2Ccarol", "", "", ""}},
       "", kOk, std::nullopt, std::nullopt},
      {"project create sends the fixed generator and storage off the public cloud",
       {"project", "create", "-n", "New one", "-d", "Desc", "-t", "x,y", "-g", "mine", "-s",
        R"({"guid":"g-9","type":"bucket"})"},
       {{"POST", "/transactional/v2/projects", {Answer::Json(201, R"({"location":"/transactional/v2/projects/p-3"})")}}},
       {{"POST", "/transactional/v2/projects",
         R"({"description":"Desc","generator":"TESSEL-CLI","name":"New one",)" + storage + R"(,"tags":["x","y"]})" "\n",
         json}},
       "", "...\n           \nlocation   /transactional/v2/projects/p-3\n",
       "{\n  \"location\": \"/transactional/v2/projects/p-3\"\n}\n", "location: /transactional/v2/projects/p-3\n\n"},
      {"project delete",
       {"project", "delete", "-i", "p-1"},
       {{"DELETE", "/transactional/v2/projects/p-1", {Answer::Text(204, "")}}},
       {{"DELETE", "/transactional/v2/projects/p-1", "", "", ""}},
       "", kOk, kEmptyJson, kEmptyYaml},

      {"space list sends the empty start it counts as given",
       {"space", "list"},
       {{"GET", "/v2/spaces", {Answer::Json(200, kSpaces)}}},
       {{"GET", "/v2/spaces?start=", ""}},
       "", kSpacesTable, kSpacesJson, kSpacesYaml},
      {"space list sends every query flag, the hidden --name included",
       {"space", "list", "--limit", "50", "--total-count=false", "--id", "s-1,s-2", "--tags", "t1", "--include",
        "members", "--member", "1000331001", "--roles", "admin", "--bss-account-id", "999", "--name", "N",
        "--sub-name", "Pro", "--compute-crn", "crn:c:1", "--start", "tok-1"},
       {{"GET", "/v2/spaces", {Answer::Json(200, kSpaces)}}},
       {{"GET",
         "/v2/spaces?bss_account_id=999&compute.crn=crn%3Ac%3A1&id=s-1%2Cs-2&include=members&limit=50"
         "&member=1000331001&name=N&roles=admin&start=tok-1&sub_name=Pro&tags=t1&total_count=false",
         ""}},
       "", std::nullopt, kSpacesJson, std::nullopt},
      {"space get",
       {"space", "get", "--space-id", "s-1", "--include", "members"},
       {{"GET", "/v2/spaces/s-1", {Answer::Json(200, kSpace1)}}},
       {{"GET", "/v2/spaces/s-1?include=members", ""}},
       "", kSpace1Table, kSpace1Json, kSpace1Yaml},
      {"space create --async prints the answer of the create",
       {"space", "create", "--name", "Staging", "--description", "D", "--generator", "gen", "--tags", "c", "--stage",
        R"({"production":false})", "--storage", R"({"resource_crn":"crn:1"})", "--compute",
        R"([{"name":"ml","crn":"crn:2"}])", "--async"},
       {{"POST", "/v2/spaces", {Answer::Json(202, Space2("preparing"))}}},
       {{"POST", "/v2/spaces",
         R"({"compute":[{"crn":"crn:2","name":"ml"}],"description":"D","generator":"gen","name":"Staging",)"
         R"("stage":{"production":false},"storage":{"resource_crn":"crn:1"},"tags":["c"]})" "\n",
         json}},
       "", Space2Table("preparing"), Space2Json("preparing"), Space2Yaml("preparing")},
      {"space create waits and prints the space it read",
       {"space", "create", "--name", "Staging"},
       {{"POST", "/v2/spaces", {Answer::Json(202, Space2("preparing"))}},
        {"GET", "/v2/spaces/s-2", {Answer::Json(200, Space2("active"))}}},
       {{"POST", "/v2/spaces", R"({"name":"Staging"})" "\n", json}, {"GET", "/v2/spaces/s-2", ""}},
       "", Space2Table("active"), Space2Json("active"), std::nullopt},
      {"space update with a patch from a file",
       {"space", "update", "--space-id", "s-1", "--json-patch", "@" + patch_file, "--name", "Ignored"},
       {{"PATCH", "/v2/spaces/s-1", {Answer::Json(200, kSpace1)}}},
       {{"PATCH", "/v2/spaces/s-1", R"([{"op":"replace","path":"/name","value":"X"}])" "\n", patch}},
       "", kSpace1Table, kSpace1Json, std::nullopt},
      {"space update makes the patch from single fields",
       {"space", "update", "--space-id", "s-1", "--stage-name", "st", "--name", "Renamed", "--description", "D"},
       {{"PATCH", "/v2/spaces/s-1", {Answer::Json(200, kSpace1)}}},
       {{"PATCH", "/v2/spaces/s-1",
         R"([{"op":"add","path":"/description","value":"D"},{"op":"add","path":"/name","value":"Renamed"},)"
         R"({"op":"add","path":"/stage/name","value":"st"}])" "\n",
         patch}},
       "", std::nullopt, kSpace1Json, std::nullopt},
      {"space delete --async",
       {"space", "delete", "--space-id", "s-1", "--async"},
       {{"DELETE", "/v2/spaces/s-1", {Answer::Text(202, "")}}},
       {{"DELETE", "/v2/spaces/s-1", "", "", ""}},
       "", kOk, kEmptyJson, kEmptyYaml},
      {"space delete waits until the space can no longer be found",
       {"space", "delete", "--space-id", "s-1"},
       {{"DELETE", "/v2/spaces/s-1", {Answer::Text(202, "")}},
        {"GET", "/v2/spaces/s-1", {Answer::Json(404, s1_gone)}}},
       {{"DELETE", "/v2/spaces/s-1", "", "", ""}, {"GET", "/v2/spaces/s-1", ""}},
       "", kOk, std::nullopt, std::nullopt},
      // A space still active after the delete is a failed poll, not a done delete: the wait
      // reads again after one pause. Table output only, so the pause is paid once.
      {"space delete reads again while the space is still active",
       {"space", "delete", "--space-id", "s-1"},
       {{"DELETE", "/v2/spaces/s-1", {Answer::Text(202, "")}},
        {"GET", "/v2/spaces/s-1", {Answer::Json(200, kSpace1), Answer::Json(404, s1_gone)}}},
       {{"DELETE", "/v2/spaces/s-1", "", "", ""}, {"GET", "/v2/spaces/s-1", ""}, {"GET", "/v2/spaces/s-1", ""}},
       "", kOk, std::nullopt, std::nullopt},

      {"space member list",
       {"space", "member", "list", "--space-id", "s-1", "--type", "user", "--role", "admin", "--state", "active",
        "--limit", "10", "--total-count"},
       {{"GET", "/v2/spaces/s-1/members", {Answer::Json(200, kSpaceMembers)}}},
       {{"GET", "/v2/spaces/s-1/members?limit=10&role=admin&start=&state=active&total_count=true&type=user", ""}},
       "", kSpaceMemberListTable,
       "{\n  \"first\": {\n    \"href\": \"/v2/spaces/s-1/members?limit=100\"\n  },\n  \"limit\": 100,\n"
       "  \"resources\": [\n    {\n      \"id\": \"1000331001\",\n      \"role\": \"admin\",\n"
       "      \"state\": \"active\",\n      \"type\": \"user\"\n    }\n  ],\n  \"total_count\": 1\n}\n",
       "first:\n  href: /v2/spaces/s-1/members?limit=100\nlimit: 100\nresources:\n- id: \"1000331001\"\n"
       "  role: admin\n  state: active\n  type: user\ntotal_count: 1\n\n"},
      {"space member create: an unknown member key is warned about and left out",
       {"space", "member", "create", "--space-id", "s-1", "--members",
        R"([{"id":"1000331001","role":"admin","type":"user","extra":1}])"},
       {{"POST", "/v2/spaces/s-1/members", {Answer::Json(200, R"({"resources":[)" + kSpaceMember + "]}")}}},
       {{"POST", "/v2/spaces/s-1/members", R"({"members":[{"id":"1000331001","role":"admin","type":"user"}]})" "\n",
         json}},
       "There is at least one unsupported field in JSON flag 'members': '0.extra'\n", kSpaceMemberListTable,
       "{\n  \"resources\": [\n    {\n      \"id\": \"1000331001\",\n      \"role\": \"admin\",\n"
       "      \"state\": \"active\",\n      \"type\": \"user\"\n    }\n  ]\n}\n",
       std::nullopt},
      {"space member get",
       {"space", "member", "get", "--space-id", "s-1", "--member-id", "1000331001"},
       {{"GET", "/v2/spaces/s-1/members/1000331001", {Answer::Json(200, kSpaceMember)}}},
       {{"GET", "/v2/spaces/s-1/members/1000331001", ""}},
       "", kSpaceMemberTable, kSpaceMemberJson, kSpaceMemberYaml},
      {"space member update makes the patch from --state alone",
       {"space", "member", "update", "--space-id", "s-1", "--member-id", "1000331001", "--state", "disabled"},
       {{"PATCH", "/v2/spaces/s-1/members/1000331001", {Answer::Json(200, kSpaceMember)}}},
       {{"PATCH", "/v2/spaces/s-1/members/1000331001", R"([{"op":"add","path":"/state","value":"disabled"}])" "\n",
         patch}},
       "", kSpaceMemberTable, std::nullopt, std::nullopt},
      {"space member delete",
       {"space", "member", "delete", "--space-id", "s-1", "--member-id", "1000331001"},
       {{"DELETE", "/v2/spaces/s-1/members/1000331001", {Answer::Text(204, "")}}},
       {{"DELETE", "/v2/spaces/s-1/members/1000331001", "", "", ""}},
       "", kOk, std::nullopt, std::nullopt},
  };
}

}  // namespace tessel::e2e
