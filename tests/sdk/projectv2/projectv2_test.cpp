/*
 * Drives the projects client against a fake HTTP platform and compares what goes over the wire,
 * and what comes back, with literal expectations. The fixture's client uses no authentication and
 * points at the platform, which records each request and answers from the routes a test has added.
 * Most checks are tables of small lambdas that build options, call one operation and hand back its
 * error; a loop then looks at the recorded request or at the error text. The other tests cover
 * decoding of answers, the model builders and the ways to construct a client. Tests that set
 * external properties take them away again before asserting, so that a failure cannot leave them
 * behind for later tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/model/model.h"
#include "lib/props/props.h"
#include "sdk/projectv2/projectv2.h"

namespace tessel {
namespace {

using namespace sdk::projectv2;
using fake::Answer;

// Each test gets a platform and a client of its own, so recorded requests and routes do not carry
// over between tests. No routes are added here: a test that expects an answer adds its own, and
// one that expects nothing to be sent adds none.
class Projects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewProjectV2({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  // Returns the single request recorded since the last Clear. Any other count fails the test but
  // does not stop it, so with no request at all an empty record is returned instead of calling
  // back() on an empty vector.
  fake::RecordedRequest Only() {
    auto r = platform_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? fake::RecordedRequest{} : r.back();
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<ProjectV2> client_;
};

// The error of any operation's result shape.
template <class R>
std::optional<Error> ErrorOf(const R& r) {
  // Results have two fields (response, error) or three (model, response, error). Both name the
  // last one error, which is all this needs to give the table's lambdas a common return type.
  return r.error;
}

TEST_F(Projects, RequestOnTheWire) {
  // One call and the request it must produce. The lambdas take the client as a parameter, so they
  // capture nothing and the table does not depend on the fixture.
  struct Case {
    const char* name;
    std::function<std::optional<Error>(ProjectV2&)> call;
    const char* method;
    const char* path;
    const char* query;  // null: no query string at all
    const char* accept;  // null: no Accept header
    const char* content_type;
    const char* body;
  } cases[] = {
      {"list, nothing set", [](ProjectV2& c) { return ErrorOf(c.ProjectsList(c.NewProjectsListOptions().get())); }, "GET",
       "/v2/projects", nullptr, "application/json", nullptr, ""},
      {"list, roles and limit",
       [](ProjectV2& c) {
         auto o = c.NewProjectsListOptions();
         // Roles are set before the limit, yet limit comes first in the expected query: parameters
         // are ordered by name. The list is joined with a comma that is itself escaped, giving
         // admin%2Ceditor.
         o->SetRoles({"admin", "editor"})->SetLimit(10);
         return ErrorOf(c.ProjectsList(o.get()));
       },
       "GET", "/v2/projects", "limit=10&roles=admin%2Ceditor", "application/json", nullptr, ""},
      {"list, every option, escaped",
       [](ProjectV2& c) {
         auto o = c.NewProjectsListOptions();
         // The empty roles list and the limit of 0 further down are both sent, as "roles=" and
         // "limit=0": being set decides, not the value. Reserved characters are escaped, so "a
         // b&c" becomes a+b%26c.
         o->SetBssAccountID("acc")->SetMember("m@x")->SetRoles({})->SetName("a b&c")->SetMatch("exact");
         o->SetProjectIds({"p1", "p2"})->SetInclude({"members"})->SetLimit(0)->SetBookmark("b=1")->SetSkip(20);
         return ErrorOf(c.ProjectsList(o.get()));
       },
       "GET", "/v2/projects",
       "bookmark=b%3D1&bss_account_id=acc&include=members&limit=0&match=exact&member=m%40x&name=a+b%26c&"
       "project_ids=p1%2Cp2&roles=&skip=20",
       "application/json", nullptr, ""},
      {"get, include list",
       [](ProjectV2& c) {
         auto o = c.NewProjectGetOptions("p-1");
         // A list becomes one parameter joined by an escaped comma, not one parameter for each
         // entry.
         o->SetInclude({"members", "settings"});
         return ErrorOf(c.ProjectGet(o.get()));
       },
       "GET", "/v2/projects/p-1", "include=members%2Csettings", "application/json", nullptr, ""},
      {"get, path value escaped as one segment",
       [](ProjectV2& c) { return ErrorOf(c.ProjectGet(c.NewProjectGetOptions("a/b c").get())); }, "GET",
       "/v2/projects/a%2Fb%20c", nullptr, "application/json", nullptr, ""},
      {"update, only the name",
       [](ProjectV2& c) {
         auto o = c.NewProjectUpdateOptions("p");
         // The body holds just what was set; the project ID goes into the path and does not appear
         // in the JSON.
         o->SetName("n");
         return ErrorOf(c.ProjectUpdate(o.get()));
       },
       "PATCH", "/v2/projects/p", nullptr, "application/json", "application/json", "{\"name\":\"n\"}\n"},
      {"update, public false and nested records",
       [](ProjectV2& c) {
         auto o = c.NewProjectUpdateOptions("p");
         // The builder errors here go unchecked, as the arguments are complete; a missing record
         // would show up as a wrong body or a crash on the dereference below.
         auto [cat, err] = c.NewProjectCatalog("g", false);
         auto [comp, err2] = c.NewProjectCompute({{"k", json::Value("v")}}, "cg", "cn", "ct");
         o->SetPublic(false)->SetCatalog(cat)->SetCompute({*comp})->SetTools({"jupyter"})->SetDescription("<d>");
         return ErrorOf(c.ProjectUpdate(o.get()));
       },
       "PATCH", "/v2/projects/p", nullptr, "application/json", "application/json",
       "{\"catalog\":{\"guid\":\"g\",\"public\":false},\"compute\":[{\"credentials\":{\"k\":\"v\"},\"guid\":\"cg\","
       "\"name\":\"cn\",\"type\":\"ct\"}],\"description\":\"\\u003cd\\u003e\",\"public\":false,\"tools\":[\"jupyter\"]}\n"},
      {"members list",
       [](ProjectV2& c) {
         auto o = c.NewMembersListOptions("p");
         // user_names uses the same comma-joined form as roles, so "a" and "b" arrive as a%2Cb.
         o->SetRoles({"viewer"})->SetUserNames({"a", "b"});
         return ErrorOf(c.MembersList(o.get()));
       },
       "GET", "/v2/projects/p/members", "roles=viewer&user_names=a%2Cb", "application/json", nullptr, ""},
      {"members create",
       [](ProjectV2& c) {
         auto [m, err] = c.NewProjectMember("editor", "u1");
         return ErrorOf(c.MembersCreate(c.NewMembersCreateOptions("p", {*m}).get()));
       },
       "POST", "/v2/projects/p/members", nullptr, "application/json", "application/json",
       "{\"members\":[{\"role\":\"editor\",\"user_name\":\"u1\"}]}\n"},
      {"members update",
       [](ProjectV2& c) {
         auto [m, err] = c.NewUpdateMemberBody("admin", "u1");
         // State is not an argument of the builder and is set on the record directly. In the JSON
         // it falls between role and user_name, again by name.
         m->State = "ACTIVE";
         return ErrorOf(c.MembersUpdate(c.NewMembersUpdateOptions("p", {*m}).get()));
       },
       "PATCH", "/v2/projects/p/members", nullptr, "application/json", "application/json",
       "{\"members\":[{\"role\":\"admin\",\"state\":\"ACTIVE\",\"user_name\":\"u1\"}]}\n"},
      {"members delete, empty list still sent",
       [](ProjectV2& c) { return ErrorOf(c.MembersDelete(c.NewMembersDeleteOptions("p", {}).get())); }, "DELETE",
       "/v2/projects/p/members", "user_names=", nullptr, nullptr, ""},
      {"members delete, two names",
       [](ProjectV2& c) { return ErrorOf(c.MembersDelete(c.NewMembersDeleteOptions("p", {"a", "b"}).get())); },
       "DELETE", "/v2/projects/p/members", "user_names=a%2Cb", nullptr, nullptr, ""},
      {"member get, resolve_groups false",
       [](ProjectV2& c) {
         // The space in the user name becomes %20 because it stands in the path; in a query the
         // same character becomes a plus sign, as in the list case above.
         auto o = c.NewMemberGetOptions("p", "u 1");
         // False is still sent. The next case leaves the option unset and expects no query at all,
         // which separates the two.
         o->SetResolveGroups(false);
         return ErrorOf(c.MemberGet(o.get()));
       },
       "GET", "/v2/projects/p/members/u%201", "resolve_groups=false", "application/json", nullptr, ""},
      {"member get, resolve_groups unset",
       [](ProjectV2& c) { return ErrorOf(c.MemberGet(c.NewMemberGetOptions("p", "u").get())); }, "GET",
       "/v2/projects/p/members/u", nullptr, "application/json", nullptr, ""},
      {"transactional post",
       [](ProjectV2& c) {
         auto [st, err] = c.NewTransactionalProjectStorageObject("sg", "bmcos_object_storage");
         // Set to false, so the nested storage record must carry it; the same goes for
         // enforce_members at the top level.
         st->Delegated = false;
         auto o = c.NewTransactionalPostProjectOptions("cli", "proj", st);
         o->SetPublic(true)->SetTags({"t"})->SetEnforceMembers(false);
         return ErrorOf(c.TransactionalPostProject(o.get()));
       },
       "POST", "/transactional/v2/projects", nullptr, "application/json", "application/json",
       "{\"enforce_members\":false,\"generator\":\"cli\",\"name\":\"proj\",\"public\":true,\"storage\":{\"delegated\":"
       "false,\"guid\":\"sg\",\"type\":\"bmcos_object_storage\"},\"tags\":[\"t\"]}\n"},
      {"transactional delete",
       [](ProjectV2& c) {
         // Sends neither Accept nor Content-Type: the operation has no model to receive and no
         // body to send.
         return ErrorOf(c.TransactionalDeleteProject(c.NewTransactionalDeleteProjectOptions("p").get()));
       },
       "DELETE", "/transactional/v2/projects/p", nullptr, nullptr, nullptr, ""},
  };
  // Both routes accept any method and any path with the prefix, so a request with a wrong method
  // or path still gets an answer and is then caught by the comparison below.
  platform_.AddRoute("*", "/v2/projects*", {Answer::Json(200, "{}")});
  platform_.AddRoute("*", "/transactional/v2/projects*", {Answer::Json(200, "{}")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous case so that Only sees one. The routes were added once
    // before the loop and must outlive this call.
    platform_.Clear();
    auto err = c.call(*client_);
    ASSERT_FALSE(err) << err->message();
    auto r = Only();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    // Kept apart from the query text, because an absent query and an empty one would both read as
    // an empty string.
    EXPECT_EQ(r.has_query, c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(r.query, c.query);
    }
    // Compares optionals: a null in the table demands that the header is absent, which an empty
    // string would not satisfy.
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("ML-Instance-ID"), "") << "sent even when the variable is unset";
  }
}

TEST_F(Projects, CallerHeadersAndInstanceHeader) {
  platform_.AddRoute("GET", "/v2/projects/p", {Answer::Json(200, "{}")});
  auto o = client_->NewProjectGetOptions("p");
  // Two of these three headers lose. Accept is replaced by the operation's own value and
  // ML-Instance-ID by the external property, while X-Extra, which the client does not set itself,
  // goes out as given.
  o->SetHeaders({{"Accept", "text/html"}, {"ML-Instance-ID", "mine"}, {"X-Extra", "1"}});
  lib::props::Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-7");
  auto [p, resp, err] = client_->ProjectGet(o.get());
  // Unset before the first ASSERT, which would return from the test on failure and leave the
  // property set for the tests after it.
  lib::props::Unset("HALDEN_MACHINE_LEARNING_INSTANCE_ID");
  ASSERT_FALSE(err);
  auto r = Only();
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("ML-Instance-ID"), "inst-7");
  EXPECT_EQ(r.header("X-Extra"), "1");
}

TEST_F(Projects, OptionsCheckedBeforeSending) {
  // A null storage pointer passes through the options builder without complaint; it is the
  // operation's validation that reports it, under the 'required' tag.
  auto storage_less = [](ProjectV2& c) {
    auto o = c.NewTransactionalPostProjectOptions("g", "n", nullptr);
    return ErrorOf(c.TransactionalPostProject(o.get()));
  };
  // The expected text is compared in full, so the field names, the tag names and the order of
  // several failures are fixed by the table.
  struct Case {
    std::function<std::optional<Error>(ProjectV2&)> call;
    const char* error;
  } cases[] = {
      {[](ProjectV2& c) { return ErrorOf(c.ProjectsList(nullptr)); }, "projectsListOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.ProjectGet(nullptr)); }, "projectGetOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.ProjectUpdate(nullptr)); }, "projectUpdateOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.MembersList(nullptr)); }, "membersListOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.MembersCreate(nullptr)); }, "membersCreateOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.MembersUpdate(nullptr)); }, "membersUpdateOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.MembersDelete(nullptr)); }, "membersDeleteOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.MemberGet(nullptr)); }, "memberGetOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.TransactionalPostProject(nullptr)); },
       "transactionalPostProjectOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.TransactionalDeleteProject(nullptr)); },
       "transactionalDeleteProjectOptions cannot be nil"},
      {[](ProjectV2& c) { return ErrorOf(c.ProjectGet(c.NewProjectGetOptions("").get())); },
       "projectGetOptions failed validation:\nKey: 'ProjectGetOptions.ProjectID' Error:Field validation for "
       "'ProjectID' failed on the 'ne' tag"},
      {[](ProjectV2& c) { return ErrorOf(c.MembersDelete(std::make_shared<MembersDeleteOptions>()->SetProjectID("p"))); },
       "membersDeleteOptions failed validation:\nKey: 'MembersDeleteOptions.UserNames' Error:Field validation for "
       "'UserNames' failed on the 'required' tag"},
      {[](ProjectV2& c) { return ErrorOf(c.MemberGet(c.NewMemberGetOptions("", "").get())); },
       "memberGetOptions failed validation:\nKey: 'MemberGetOptions.ProjectID' Error:Field validation for "
       "'ProjectID' failed on the 'ne' tag\nKey: 'MemberGetOptions.UserName' Error:Field validation for 'UserName' "
       "failed on the 'ne' tag"},
      {storage_less,
       "transactionalPostProjectOptions failed validation:\nKey: 'TransactionalPostProjectOptions.Storage' "
       "Error:Field validation for 'Storage' failed on the 'required' tag"},
      {[](ProjectV2& c) {
         // A storage record that exists but is empty satisfies 'required' on Storage itself.
         // Validation then goes into the record and reports both Guid and Type, each with Storage
         // in its key.
         auto o = c.NewTransactionalPostProjectOptions("g", "n", std::make_shared<TransactionalProjectStorageObject>());
         return ErrorOf(c.TransactionalPostProject(o.get()));
       },
       "transactionalPostProjectOptions failed validation:\nKey: 'TransactionalPostProjectOptions.Storage.Guid' "
       "Error:Field validation for 'Guid' failed on the 'required' tag\nKey: "
       "'TransactionalPostProjectOptions.Storage.Type' Error:Field validation for 'Type' failed on the 'required' tag"},
  };
  // Null options, values that are present but empty (tag 'ne') and values that were never set (tag
  // 'required') all run through the same loop, since each must end in an error before any request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto err = c.call(*client_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
  }
  EXPECT_TRUE(platform_.Requests().empty()) << "nothing is sent";
}

TEST_F(Projects, EmptyAnswersAreSuccess) {
  // The 204 answers have neither body nor Content-Type. The last one goes to an operation that
  // normally returns a model, which is the harder case.
  platform_.AddRoute("DELETE", "/transactional/v2/projects/p", {Answer{204}});
  platform_.AddRoute("DELETE", "/v2/projects/p/members", {Answer{204}});
  platform_.AddRoute("GET", "/v2/projects/p", {Answer{204}});
  auto [r1, e1] = client_->TransactionalDeleteProject(client_->NewTransactionalDeleteProjectOptions("p").get());
  auto [r2, e2] = client_->MembersDelete(client_->NewMembersDeleteOptions("p", {"u"}).get());
  auto [project, r3, e3] = client_->ProjectGet(client_->NewProjectGetOptions("p").get());
  // Naming std::pair for the first element fixes the type of the list, so that the other two can
  // be written in plain braces.
  for (const auto& [resp, err] : {std::pair{r1, e1}, {r2, e2}, {r3, e3}}) {
    EXPECT_FALSE(err);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->GetStatusCode(), 204);
  }
  EXPECT_FALSE(project) << "no body, no model";
}

TEST_F(Projects, ServiceErrorsKeepTheResponse) {
  platform_.AddRoute("GET", "/v2/projects/gone", {Answer::Json(404, R"({"errors":[{"message":"project not here"}]})")});
  // Structured bindings give the three outcomes apart: a service error fills err and resp and
  // leaves the model empty.
  auto [p, resp, err] = client_->ProjectGet(client_->NewProjectGetOptions("gone").get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "project not here");
  EXPECT_FALSE(p);
  // The response is kept next to the error, so a caller can act on the status and not on the
  // message text.
  EXPECT_EQ(resp->GetStatusCode(), 404);
}

// A project with its nested records filled in. The false values (public, audit_events.enabled) can
// be told from absent ones after decoding, and the "extra" key in the metadata, for which the test
// checks no field, must not make decoding fail.
constexpr const char* kFullProject = R"({
  "metadata": {"guid": "p-1", "created_at": "2024-01-02T03:04:05Z", "url": "/v2/projects/p-1", "extra": 1},
  "entity": {
    "name": "demo", "public": false, "creator_iam_id": "IBMid-1", "tools": ["jupyter"],
    "compute": [{"guid": "c", "name": "spark", "type": "spark", "credentials": {"a": [1, 2]}}],
    "members": [{"role": "admin", "user_name": "ann", "state": "ACTIVE"}],
    "scope": {"bss_account_id": "acc", "enforce_members": true},
    "settings": {"access_restrictions": {"data": true}, "audit_events": {"enabled": false}},
    "storage": {"type": "bmcos_object_storage", "guid": "s", "properties": {
      "bucket_name": "b", "bucket_region": "r", "endpoint_url": "https://e", "hollick": true,
      "repository": {"type": "git", "url": "https://g"},
      "credentials": {
        "admin": {"api_key": "ka", "service_id": "sa"},
        "editor": {"api_key": "ke", "service_id": "se", "resource_key_crn": "crn:e"},
        "viewer": {"api_key": "kv", "service_id": "sv", "resource_key_crn": "crn:v", "access_key_id": "ak"}}}}
  }
})";

TEST_F(Projects, DecodesAFullProject) {
  platform_.AddRoute("GET", "/v2/projects/p-1", {Answer::Json(200, kFullProject)});
  auto [p, resp, err] = client_->ProjectGet(client_->NewProjectGetOptions("p-1").get());
  ASSERT_FALSE(err) << err->message();
  // Stops here if a record is missing, since the lines below dereference entity and metadata
  // without looking again.
  ASSERT_TRUE(p && p->Entity && p->Metadata);
  // The response records which form its result took: Model after a successful decode, Json when
  // the body could not be turned into the model, as in the next test.
  EXPECT_EQ(resp->Result.kind, core::ResultKind::Model);
  EXPECT_EQ(*p->Metadata->CreatedAt, "2024-01-02T03:04:05Z") << "times stay as the service wrote them";
  const auto& e = *p->Entity;
  EXPECT_EQ(*e.Name, "demo");
  EXPECT_FALSE(*e.Public);
  // Credentials are free-form JSON: the array under "a" is kept as a JSON value and compared with
  // a parsed one.
  EXPECT_EQ((*e.Compute)[0].Credentials->at("a"), *json::Parse("[1,2]"));
  EXPECT_EQ(*(*e.Members)[0].UserName, "ann");
  EXPECT_TRUE(*e.Scope->EnforceMembers);
  EXPECT_TRUE(*e.Settings->AccessRestrictions->Data);
  EXPECT_FALSE(*e.Settings->AuditEvents->Enabled);
  const auto& props = *e.Storage->Properties;
  EXPECT_EQ(*props.Repository->URL, "https://g");
  EXPECT_TRUE(*props.Hollick);
  // The viewer has the editor's shape, resource key included.
  std::shared_ptr<NimbraCredentialsEditor> viewer = props.Credentials->Viewer;
  EXPECT_EQ(*viewer->ResourceKeyCrn, "crn:v");
  EXPECT_EQ(*viewer->AccessKeyID, "ak");
  // The admin record in the answer has no resource key, unlike those of editor and viewer.
  EXPECT_EQ(*props.Credentials->Admin->ApiKey, "ka");
}

TEST_F(Projects, DecodesTheListAndReportsBadTypes) {
  // The route holds two answers, served in this order: the first list call gets the good page and
  // the second one the page with a wrong type.
  platform_.AddRoute("GET", "/v2/projects",
                     {Answer::Json(200, R"({"total_results":9007199254740993,"bookmark":"bm","resources":[{},{"entity":{"name":"x"}}]})"),
                      Answer::Json(200, R"({"resources":[{"entity":{"tools":"jupyter"}}]})")});
  auto [list, resp, err] = client_->ProjectsList(client_->NewProjectsListOptions().get());
  ASSERT_FALSE(err) << err->message();
  // The number is 2^53 + 1. A double cannot hold it and would round it to 9007199254740992, so the
  // comparison would fail.
  EXPECT_EQ(*list->TotalResults, 9007199254740993) << "integers never pass through a double";
  EXPECT_EQ(*list->Bookmark, "bm");
  ASSERT_EQ(list->Resources->size(), 2u);
  // Indexes the second resource because the first is an empty object and has no entity to
  // dereference.
  EXPECT_EQ(*(*list->Resources)[1].Entity->Name, "x");

  auto [bad, resp2, err2] = client_->ProjectsList(client_->NewProjectsListOptions().get());
  ASSERT_TRUE(err2);
  // The text goes from the outside in, adding the property name at each level: resources, then
  // entity, then tools, where the string meets a list type.
  EXPECT_EQ(err2->message(),
            "error unmarshalling Projects: error unmarshalling property 'resources' as []Project: error unmarshalling "
            "property 'entity' as ProjectEntity: error unmarshalling property 'tools': cannot decode string into a "
            "value of type []string");
  EXPECT_FALSE(bad);
  EXPECT_EQ(resp2->Result.kind, core::ResultKind::Json) << "the raw answer stays in the response";
}

TEST_F(Projects, ModelBuildersAndEncoding) {
  // The second value of a builder is true on success, the reverse of an operation's error, which
  // is true on failure. Swapping the two readings would turn these checks round.
  auto [m, err] = client_->NewProjectMember("viewer", "");
  EXPECT_TRUE(err) << "an empty text counts as set";
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(ProjectMember::Info(), m.get())),
            R"({"role":"viewer","user_name":""})");
  // With nothing set, role and user_name are written as null and not left out, so the keys appear
  // in the JSON even for an incomplete record.
  ProjectMember none;
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(ProjectMember::Info(), &none)), R"({"role":null,"user_name":null})");
  auto [members, err2] = client_->NewProjectMembers({});
  EXPECT_TRUE(err2) << "an empty list is present";
  // Three arguments of the same type: checking that Type holds "t", the last one, guards against a
  // mix-up in their order.
  auto [cloud, err3] = client_->NewTransactionalProjectComputeObjectCloud("g", "n", "t");
  EXPECT_EQ(*cloud->Type, "t");
  EXPECT_TRUE(err3);
}

TEST_F(Projects, Construction) {
  // The url column separates three outcomes: null means that construction fails, an empty string
  // that it succeeds without a service URL, and any other text is the URL expected.
  struct Case {
    const char* name;
    // Pairs of key and value to set for the case. The prefix of a key is the service name in
    // capitals, so the options naming "proj2" read PROJ2_URL and not PROJECT_URL.
    std::vector<std::pair<const char*, const char*>> props;  // external properties of "project"
    ProjectV2Options options;
    const char* url;    // expected service URL; null: construction fails
    const char* error;  // when it fails
  } cases[] = {
      {"no authenticator anywhere", {}, {}, nullptr, "Authentication information was not properly configured."},
      {"basic auth and URL from the environment",
       {{"PROJECT_AUTH_TYPE", "basic"}, {"PROJECT_USERNAME", "u"}, {"PROJECT_PASSWORD", "p"}, {"PROJECT_URL", "http://127.0.0.1:9"}},
       {},
       "http://127.0.0.1:9",
       nullptr},
      {"explicit URL wins",
       {{"PROJECT_AUTH_TYPE", "noauth"}, {"PROJECT_URL", "http://127.0.0.1:9"}},
       {"", "http://127.0.0.1:8", nullptr},
       "http://127.0.0.1:8",
       nullptr},
      {"own service name", {{"PROJ2_AUTH_TYPE", "noauth"}, {"PROJ2_URL", "http://127.0.0.1:7"}}, {"proj2", "", nullptr},
       "http://127.0.0.1:7", nullptr},
      {"no default URL", {}, {"", "", core::NewNoAuthAuthenticator()}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [k, v] : c.props) lib::props::Set(k, v);
    auto client = NewProjectV2UsingExternalConfig(c.options);
    // Unset right after construction and before any assertion. GetServiceURL below still gives the
    // expected URL, so the client has taken it over by then and does not read the property again.
    for (auto [k, v] : c.props) lib::props::Unset(k);
    if (c.url == nullptr) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().message(), c.error);
    } else {
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ((*client)->GetServiceURL(), c.url);
    }
  }
  EXPECT_EQ(client_->GetServiceURLForRegion("eu-de").error().message(), "service does not support regional URLs");
  // Changing the URL of the clone must leave the fixture's client pointing at the platform.
  auto clone = client_->Clone();
  ASSERT_TRUE(clone->SetServiceURL("http://127.0.0.1:2"));
  EXPECT_EQ(client_->GetServiceURL(), platform_.http_url());
  // A client with no URL can be built; the lack of one shows up at the first call. The client here
  // is a temporary, but auto takes the error by value, so err stays valid afterwards.
  auto err = (*NewProjectV2({"", "", core::NewNoAuthAuthenticator()}))->ProjectsList(client_->NewProjectsListOptions().get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "service URL is empty");
  // Covers the whole test: neither the constructions nor the failed call reached the platform.
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tessel
