// The connections client against the local platform: what each operation puts on the wire,
// both pagers, and the decoding of data-source types with their condition trees.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/runtime/operation.h"

namespace tessel {
namespace {

using namespace sdk::connectionv2;
using fake::Answer;

// Expected as Accept and as Content-Type. Headers are compared as whole texts, so the charset part
// counts too.
constexpr const char* kJson = "application/json;charset=utf-8";

// Gives each test its own local platform and a client that points to it with userfs set to true.
// Tests that need another userfs value build a further client through Make.
class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform must be running before Make asks it for its URL. A failed ASSERT in SetUp also
    // keeps the test body from running without a client.
    ASSERT_TRUE(platform_.Start());
    client_ = Make(true);
  }
  // An empty userfs leaves the option unset, which is not the same as false. The function returns
  // a value, so it cannot use ASSERT; it records the failure and returns null.
  std::shared_ptr<ConnectionV2> Make(std::optional<bool> userfs) {
    auto c = NewConnectionV2({.URL = platform_.http_url(), .Authenticator = core::NewNoAuthAuthenticator(), .Userfs = userfs});
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  }
  // Members are destroyed in reverse order: first the client, then the platform it talks to, and
  // the home last.
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<ConnectionV2> client_;
};

// Each operation once, on a client whose userfs is set: the anonymous discovery and the two
// data-source-type operations never send it.
TEST_F(Connections, RequestsOnTheWire) {
  // Added once for all cases: the route goes on answering after the Clear in the loop, which drops
  // the recorded requests. An empty object is enough for each operation here to succeed.
  platform_.AddRoute("*", "/v2/*", {Answer::Json(200, "{}")});
  struct Case {
    const char* name;
    // Returns only the error, so that operations with different result types fit in one table.
    std::function<std::optional<Error>(ConnectionV2&)> call;
    const char* method;
    // Path and query exactly as sent: percent-encoded, with the parameters in alphabetical order
    // whatever the order of the setters.
    const char* target;
    // JSON bodies have sorted keys and end in a line break. Both are part of the comparison.
    const char* body;
    const char* content_type;  // null: none
    const char* accept;        // null: none
    // Headers that must arrive with these values. The check below also uses the list the other way
    // round, to find headers that should not have been sent.
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"list", [](ConnectionV2& c) {
         auto o = c.NewListConnectionsOptions();
         // Being set is what counts, not the value: a limit of 0 and a false token flag both go
         // out. The '+' must become %2B, since a bare one in a query reads as a blank.
         o->SetProjectID("p")->SetLimit(0)->SetEntityFlags("+a")->SetInjectToken(false);
         // The caller also supplies Inject-Token, but the value from the option, "false", is the
         // one that arrives. X-Extra has no option of its own and passes through.
         o->SetHeaders({{"Inject-Token", "caller"}, {"X-Extra", "1"}});
         return c.ListConnections(o.get()).error;
       }, "GET", "/v2/connections?entity.flags=%2Ba&limit=0&project_id=p&userfs=true", "", nullptr, kJson,
       {{"Inject-Token", "false"}, {"X-Extra", "1"}}},
      {"create", [](ConnectionV2& c) {
         auto o = c.NewSaveConnectionOptions("db2", "n");
         // An empty list is written as "flags":[] and false as test=false, because both were set.
         // The enforcement setting travels as a header, not in the query.
         o->SetFlags({})->SetTest(false)->SetSkipEnforcement(true)->SetSpaceID("s");
         auto rov = std::make_shared<ConnectionRov>();
         // Zero is a set value here and must appear in the body as "mode":0.
         rov->Mode = 0;
         o->SetRov(rov)->SetProperties({{"port", json::Value(int64_t{50000})}});
         return c.SaveConnection(o.get()).error;
       }, "POST", "/v2/connections?space_id=s&test=false&userfs=true",
       R"({"datasource_type":"db2","flags":[],"name":"n","properties":{"port":50000},"rov":{"mode":0}})" "\n", kJson, kJson,
       {{"Skip-Enforcement", "true"}}},
      {"delete", [](ConnectionV2& c) {
         // The blank in the id becomes %20 in the path. Delete is the one operation in the table
         // that sends no Accept header.
         auto o = c.NewDeleteConnectionOptions("c 1");
         o->SetCatalogID("k");
         return c.DeleteConnection(o.get()).error;
       }, "DELETE", "/v2/connections/c%201?catalog_id=k&userfs=true", "", nullptr, nullptr, {}},
      {"get", [](ConnectionV2& c) {
         auto o = c.NewGetConnectionOptions("c1");
         o->SetProjectID("p")->SetInjectToken(true)->SetEntityProduct("a,b");
         return c.GetConnection(o.get()).error;
       }, "GET", "/v2/connections/c1?entity.product=a%2Cb&project_id=p&userfs=true", "", nullptr, kJson,
       {{"Inject-Token", "true"}}},
      {"update", [](ConnectionV2& c) {
         // An empty patch list is still a body, "[]", and it goes out under the JSON patch content
         // type.
         auto o = c.NewUpdateConnectionOptions("c1", {});
         o->SetProjectID("p");
         return c.UpdateConnection(o.get()).error;
       }, "PATCH", "/v2/connections/c1?project_id=p&userfs=true", "[]\n", "application/json-patch+json;charset=utf-8", kJson,
       {}},
      {"list actions", [](ConnectionV2& c) {
         auto o = c.NewListActionsOptions("c1");
         o->SetAcceptLanguage("de")->SetSpaceID("s");
         return c.ListActions(o.get()).error;
       }, "GET", "/v2/connections/c1/actions?space_id=s&userfs=true", "", nullptr, kJson, {{"Accept-Language", "de"}}},
      {"perform action", [](ConnectionV2& c) {
         // The pairs are given as b, a and leave as a, b. The action name becomes part of the
         // path, and the body holds nothing but the pairs.
         auto o = c.NewPerformActionOptions("c1", "get_signed_url", {{"b", json::Value(1.5)}, {"a", json::Value("x")}});
         o->SetProjectID("p");
         return c.PerformAction(o.get()).error;
       }, "PUT", "/v2/connections/c1/actions/get_signed_url?project_id=p&userfs=true", R"({"a":"x","b":1.5})" "\n", kJson,
       kJson, {}},
      {"list types", [](ConnectionV2& c) {
         auto o = c.NewListDatasourceTypesOptions();
         o->SetDiscovery(false)->SetLimit(50)->SetAcceptLanguage("fr");
         return c.ListDatasourceTypes(o.get()).error;
       }, "GET", "/v2/datasource_types?discovery=false&limit=50", "", nullptr, kJson, {{"Accept-Language", "fr"}}},
      {"get type named with / and blank", [](ConnectionV2& c) {
         // The slash must be sent as %2F. Left as it is, it would split the name into two path
         // segments.
         auto o = c.NewGetDatasourceTypeOptions("my/odd type");
         o->SetActions(true);
         return c.GetDatasourceType(o.get()).error;
       }, "GET", "/v2/datasource_types/my%2Fodd%20type?actions=true", "", nullptr, kJson, {}},
      {"discover with an empty path", [](ConnectionV2& c) {
         auto o = c.NewDiscoverAssetsOptions("c1", "");
         // These properties are text that is passed on unparsed: the broken "{bad" is only
         // percent-encoded, so judging it is left to the service.
         o->SetProjectID("p")->SetOffset(200)->SetDetail(false)->SetProperties("{bad");
         return c.DiscoverAssets(o.get()).error;
       }, "GET", "/v2/connections/c1/assets?detail=false&offset=200&path=&project_id=p&properties=%7Bbad&userfs=true", "",
       nullptr, kJson, {}},
      {"discover a data asset without path", [](ConnectionV2& c) {
         // No path was given, so the query has no path parameter at all, unlike the case before,
         // where an empty one goes out as "path=".
         auto o = c.NewDiscoverDataAssetOptions("d1");
         return c.DiscoverDataAsset(o.get()).error;
       }, "GET", "/v2/connections/assets/d1?userfs=true", "", nullptr, kJson, {}},
      {"discover inline, required values only", [](ConnectionV2& c) {
         // The three arguments go to different places: the path into the query, the type and the
         // name into the body.
         auto o = c.NewDiscoverAssetsAnonymouslyOptions("/schemas", "db2", "");
         return c.DiscoverAssetsAnonymously(o.get()).error;
       }, "POST", "/v2/connections/assets?path=%2Fschemas", R"({"datasource_type":"db2","name":""})" "\n", kJson, kJson, {}},
      {"discover inline, properties in body and query", [](ConnectionV2& c) {
         auto o = c.NewDiscoverAssetsAnonymouslyOptions("", "db2", "n");
         // Two setters with similar names fill different parts of the request: SetNewProperties
         // writes the object in the body, SetProperties the text in the query.
         o->SetNewProperties({{"host", json::Value("h")}})->SetProperties("{\"q\":1}")->SetNewTags({});
         return c.DiscoverAssetsAnonymously(o.get()).error;
       }, "POST", "/v2/connections/assets?path=&properties=%7B%22q%22%3A1%7D",
       R"({"datasource_type":"db2","name":"n","properties":{"host":"h"},"tags":[]})" "\n", kJson, kJson, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the case before, so that the count of one and reqs[0] belong to this
    // case.
    platform_.Clear();
    auto err = c.call(*client_);
    ASSERT_FALSE(err) << err->message();
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    // Both sides are optional values, so a header that is absent and one that is present but empty
    // do not compare equal.
    EXPECT_EQ(r.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt);
    EXPECT_EQ(r.header("Accept"), c.accept ? std::optional<std::string>(c.accept) : std::nullopt);
    EXPECT_EQ(r.header("ML-Instance-ID"), "");
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name;
    // Finds optional headers that leak into requests which did not ask for them. The "get" case
    // lists only Inject-Token, so Skip-Enforcement and Accept-Language must both be absent there.
    for (const char* h : {"Inject-Token", "Skip-Enforcement", "Accept-Language"}) {
      bool expected = false;
      for (const auto& kv : c.headers) expected = expected || kv.first == h;
      if (!expected) {
        EXPECT_FALSE(r.header(h)) << h;
      }
    }
  }
}

// A client whose userfs was never set sends none; set to false it sends "false".
TEST_F(Connections, UserfsOnlyWhenSet) {
  platform_.AddRoute("GET", "/v2/connections", {Answer::Json(200, "{}")});
  // The first pair spells out its type, because the element type of the list is taken from it; the
  // second can then be written with bare braces.
  for (auto [userfs, query] : {std::pair<std::optional<bool>, const char*>{std::nullopt, ""}, {false, "userfs=false"}}) {
    platform_.Clear();
    auto client = Make(userfs);
    // The request goes through a clone, so this also shows that a clone keeps the userfs setting,
    // or the lack of one.
    ASSERT_FALSE(client->Clone()->ListConnections(client->NewListConnectionsOptions().get()).error);
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Requests()[0].query, query);
  }
}

// Refusals before anything is sent.
TEST_F(Connections, OptionsRefused) {
  struct Case {
    std::function<std::optional<Error>(ConnectionV2&)> call;
    const char* error;
  } cases[] = {
      {[](ConnectionV2& c) { return c.ListConnections(nullptr).error; }, "listConnectionsOptions cannot be nil"},
      {[](ConnectionV2& c) { return c.GetDatasourceType(nullptr).error; }, "getDatasourceTypeOptions cannot be nil"},
      {[](ConnectionV2& c) { return c.DiscoverAssetsAnonymously(nullptr).error; },
       "discoverAssetsAnonymouslyOptions cannot be nil"},
      {[](ConnectionV2& c) { return c.GetConnection(c.NewGetConnectionOptions("").get()).error; },
       "getConnectionOptions failed validation:\nKey: 'GetConnectionOptions.ConnectionID' Error:Field validation for "
       "'ConnectionID' failed on the 'ne' tag"},
      {[](ConnectionV2& c) {
         // Built directly, the type is missing and the 'required' rule fails. The constructor call
         // with "" in the case above does set the id, so there the 'ne' rule fails instead.
         GetDatasourceTypeOptions o;
         return c.GetDatasourceType(&o).error;
       },
       "getDatasourceTypeOptions failed validation:\nKey: 'GetDatasourceTypeOptions.DatasourceType' Error:Field validation "
       "for 'DatasourceType' failed on the 'required' tag"},
      {[](ConnectionV2& c) {
         PerformActionOptions o;
         // With the two path values filled in, the missing request body is the only thing left to
         // report, so the message has a single entry.
         o.SetConnectionID("c")->SetActionName("test");
         return c.PerformAction(&o).error;
       },
       "performActionOptions failed validation:\nKey: 'PerformActionOptions.Request' Error:Field validation for 'Request' "
       "failed on the 'required' tag"},
  };
  for (const auto& c : cases) {
    auto err = c.call(*client_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.error);
  }
  // Nothing clears the record inside the loop, so one check at the end covers all the refused
  // calls.
  EXPECT_TRUE(platform_.Requests().empty());
  // Required means present: empty texts pass.
  auto [entity, st] = client_->NewConnectionEntity("", "");
  EXPECT_TRUE(st);
  // Fields that are required but unset are written as null, while unset optional ones are left
  // out. That is why just two keys appear.
  const ConnectionEntity none;
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(ConnectionEntity::Info(), &none)),
            R"({"datasource_type":null,"name":null})");
}

// No built-in endpoint: a client from an empty configuration has no URL (the group reports it),
// and the default is a setting an installation may give.
TEST_F(Connections, DefaultURLIsASetting) {
  auto bare = NewConnectionV2UsingExternalConfig({.Authenticator = core::NewNoAuthAuthenticator()});
  // Creating a client without a URL succeeds. The lack of one comes up only when an operation is
  // called.
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ((*bare)->GetServiceURL(), "");
  auto err = (*bare)->ListConnections((*bare)->NewListConnectionsOptions().get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "service URL is empty");

  sdk::runtime::SetDefaultServiceURL("connection", platform_.http_url());
  platform_.AddRoute("GET", "/v2/connections", {Answer::Json(200, "{}")});
  auto configured = NewConnectionV2UsingExternalConfig({.Authenticator = core::NewNoAuthAuthenticator()});
  // The default is read when a client is created: the request below still reaches the platform
  // although the default is already empty again. The reset stands before the ASSERT, so a failed
  // creation cannot leave the setting behind for other tests.
  sdk::runtime::SetDefaultServiceURL("connection", "");
  ASSERT_TRUE(configured);
  EXPECT_FALSE((*configured)->ListConnections((*configured)->NewListConnectionsOptions().get()).error);
  EXPECT_EQ(platform_.Requests().size(), 1u);
}

// The id is pasted in without escaping, so it must not contain quotes or backslashes.
std::string ConnectionJson(const std::string& id) { return R"({"metadata":{"asset_id":")" + id + R"("},"entity":{"name":")" + id + "\"}}"; }

// The start-token pager: three pages, a failing page (asked again by the next call), a token
// the service repeats, a link that cannot be read.
TEST_F(Connections, ConnectionsPager) {
  // An empty next leaves the "next" member out altogether, which marks the last page. The link is
  // pasted in as it is, like the id.
  auto page = [](const std::string& id, const std::string& next) {
    return Answer::Json(200, R"({"resources":[)" + ConnectionJson(id) + "]" +
                                 (next.empty() ? "" : R"(,"next":{"href":")" + next + "\"}") + "}");
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    // On success the number of items returned; on failure the number handed over through the
    // partial list.
    size_t items;
    const char* error;
    // Also shows where paging stops: with an empty start in the link, the second prepared answer
    // is never asked for.
    size_t requests;
  } cases[] = {
      {"three pages", {page("a", "/v2/connections?limit=1&start=t2"), page("b", "https://h/v2/connections?start=t3"), page("c", "")},
       3, nullptr, 3},
      {"empty start ends", {page("a", "/v2/connections?start="), page("x", "")}, 1, nullptr, 1},
      {"failing second page",
       {page("a", "/v2/connections?start=t2"), Answer::Json(500, R"({"errors":[{"message":"down"}]})")}, 1, "down", 2},
      {"repeated token", {page("a", "/v2/connections?start=t2"), page("b", "/v2/connections?start=t2")}, 1,
       "the service repeated the page token \"t2\"", 2},
      {"malformed escape", {page("a", "/v2/connections?start=%zz")}, 0,
       "error retrieving 'start' query parameter from URL '/v2/connections?start=%zz': invalid URL escape \"%zz\"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // The prepared answers are served in order, one for each request, so their position in the
    // list is the page number.
    platform_.AddRoute("GET", "/v2/connections", c.answers);
    auto o = client_->NewListConnectionsOptions();
    // An empty start is accepted and left out of the first query. A start with text in it is
    // refused, as the end of this test shows.
    o->SetLimit(1)->SetStart("");
    auto pager = client_->NewConnectionsPager(o.get());
    ASSERT_TRUE(pager);
    std::vector<sdk::connectionv2::Connection> partial;
    auto all = (*pager)->GetAll(&partial);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), c.requests);
    EXPECT_EQ(reqs[0].query, "limit=1&userfs=true");
    if (c.requests > 1) {
      // Only the token is taken from the link. The limit comes from the options, even where the
      // link has none, and the link's host is not followed: in the first case it names another
      // host, yet the third request arrives here.
      EXPECT_EQ(reqs[1].query, "limit=1&start=t2&userfs=true");
    }
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(all->size(), c.items);
      EXPECT_EQ((*pager)->GetNext().error().message(), "no more results available");
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), c.error);
      // The items of a page count only once its link has been accepted. With the repeated token,
      // page "b" was fetched but is not handed over, so the list holds 1 item; with the malformed
      // escape even the first page is left out, giving 0.
      EXPECT_EQ(partial.size(), c.items);
      // A failure does not finish the pager. It stays on the page that failed, so the caller can
      // try again.
      EXPECT_TRUE((*pager)->HasNext());
    }
  }
  auto failed = client_->NewListConnectionsOptions();
  failed->SetStart("t");
  EXPECT_EQ(client_->NewConnectionsPager(failed.get()).error().message(), "the 'options.Start' field should not be set");
}

// Derives the asset id from the name, "a" giving "id-a", so that a test can tell from the id which
// page an item came from.
std::string Type(const std::string& name) { return R"({"entity":{"name":")" + name + R"("},"metadata":{"asset_id":"id-)" + name + "\"}}"; }

// The offset pager: the next link carries offset and limit; the options' limit goes out on
// every page and the offset comes from the link.
TEST_F(Connections, DatasourceTypesPager) {
  auto page = [](const std::string& name, const std::string& next) {
    return Answer::Json(200, R"({"offset":0,"total_count":3,"resources":[)" + Type(name) + "]" +
                                 (next.empty() ? "" : R"(,"next":{"href":")" + next + "\"}") + "}");
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    size_t items;
    const char* error;
    // The query of each request in turn; the length of the list is also the number of requests
    // expected. There is no userfs in them, although the client has it set.
    std::vector<std::string> queries;
  } cases[] = {
      {"three pages",
       {page("a", "/v2/datasource_types?offset=1&limit=1"), page("b", "/v2/datasource_types?limit=1&offset=2"), page("c", "")},
       3, nullptr, {"limit=1", "limit=1&offset=1", "limit=1&offset=2"}},
      {"a link without offset ends", {page("a", "/v2/datasource_types?limit=1&offset=")}, 1, nullptr, {"limit=1"}},
      {"failing third page",
       {page("a", "/v2/datasource_types?offset=1&limit=1"), page("b", "/v2/datasource_types?offset=2&limit=1"),
        Answer::Json(503, R"({"message":"busy"})")},
       2, "busy", {"limit=1", "limit=1&offset=1", "limit=1&offset=2"}},
      {"repeated offset",
       {page("a", "/v2/datasource_types?offset=1&limit=1"), page("b", "/v2/datasource_types?offset=1&limit=1")}, 1,
       "the service repeated the page token \"1\"", {"limit=1", "limit=1&offset=1"}},
      {"offset that is no integer", {page("a", "/v2/datasource_types?offset=4x&limit=1")}, 0,
       "error retrieving 'offset' query parameter from URL '/v2/datasource_types?offset=4x&limit=1': strconv.ParseInt: "
       "parsing \"4x\": invalid syntax",
       {"limit=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/v2/datasource_types", c.answers);
    auto o = client_->NewListDatasourceTypesOptions();
    // An offset of 0 is accepted and the first query carries no offset. Any page offset sent later
    // is the one read from a link.
    o->SetLimit(1)->SetOffset(0);
    auto pager = client_->NewDatasourceTypesPager(o.get());
    ASSERT_TRUE(pager) << pager.error().message();
    std::vector<DatasourceType> partial;
    auto all = (*pager)->GetAll(&partial);
    auto reqs = platform_.Requests();
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(reqs.size(), c.queries.size());
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].query, c.queries[i]);
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      // Guards the call to back() below, which must not be made on an empty list.
      ASSERT_EQ(all->size(), c.items);
      // The last item must come from the last page: with 3 items 'a' + 3 - 1 is 'c', so "id-c" is
      // expected, and with 1 item "id-a".
      EXPECT_EQ(*all->back().Metadata->AssetID, "id-" + std::string(1, static_cast<char>('a' + c.items - 1)));
      EXPECT_FALSE((*pager)->HasNext());
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), c.error);
      EXPECT_EQ(partial.size(), c.items);
    }
    EXPECT_EQ(*o->Offset, 0) << "the caller's options stay as they were";
  }
  auto set = client_->NewListDatasourceTypesOptions();
  set->SetOffset(5);
  EXPECT_EQ(client_->NewDatasourceTypesPager(set.get()).error().message(), "the 'options.Offset' field should not be set");
}

TEST(DatasourceTypeCollection, NextOffset) {
  struct Case {
    const char* page;
    // Empty means that there is no further page, which is an answer and not an error. A missing
    // link, a link without offset and an empty offset all give it.
    std::optional<int64_t> offset;
    // The bare parse error. The pager puts the parameter name and the link in front of it, as its
    // case with the same "4x" shows. A negative number parses and is handed on unchanged.
    const char* error;
  } cases[] = {
      {"{}", std::nullopt, nullptr},
      {R"({"next":{"href":"https://h/v2/datasource_types?offset=40&limit=20"}})", 40, nullptr},
      {R"({"next":{"href":"/v2/datasource_types?limit=20"}})", std::nullopt, nullptr},
      {R"({"next":{"href":"/v2/datasource_types?offset="}})", std::nullopt, nullptr},
      {R"({"next":{"href":"/v2/datasource_types?offset=-5"}})", -5, nullptr},
      {R"({"next":{"href":"/v2/datasource_types?offset=4x"}})", std::nullopt, "strconv.ParseInt: parsing \"4x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto raw = json::Parse(c.page);
    ASSERT_TRUE(raw);
    std::shared_ptr<DatasourceTypeCollection> page;
    ASSERT_TRUE(UnmarshalDatasourceTypeCollection(&*raw, &page));
    auto offset = page->GetNextOffset();
    if (c.error) {
      ASSERT_FALSE(offset);
      EXPECT_EQ(offset.error().message(), c.error);
    } else {
      ASSERT_TRUE(offset) << offset.error().message();
      EXPECT_EQ(*offset, c.offset);
    }
  }
}

// A data-source type with nested conditions, display groups, discovery and a form schema; keys
// the records do not know vanish, any-value fields print back as they came.
const char* kFullType = R"({"metadata":{"asset_id":"t1","create_time":"2026-01-02T03:04:05Z","usage":{"access_count":3}},
 "entity":{"name":"db2","label":"Db2","allowed_as_source":true,"unknown":1,
  "source_system":{"n":1,"s":"x"},"child_source_systems":[{"a":[1,2]}],
  "discovery":{"asset_types":[{"name":"table","next_level_filters":["f"]}],
               "path_properties":[{"property_name":"schema","segments":[{"asset_types":"table","repeatable":false}]}]},
  "properties":{
   "connection":[{"name":"host","displayOrdinal":2,"values":[{"value":"v"}],
     "default_value_conditions":[{"value":"1","evaluate":{"or":[{"property_name":"a","condition":"equals","values":["x"]},null]}}]}],
   "complexConditions":{"connection":[{"property_name":"port","evaluate":{"and":[{"or":[{"and":[{"property_name":"deep"}]}]},{"uiOnly":true}]}}]},
   "conditions":{"source":[{"property_name":"p","all_conditions_required":true,"conditions":[{"condition":"c","values":["1"]}]}]},
   "displayGroups":{"target":[{"name":"g","displayOrdinal":1,"conditionEvaluate":{"property_name":"q"}}]}},
  "common_properties":{"connection":{"resources":{"k":"text"},"current_parameters":{"port":50000},
   "parameters":[{"id":"port","default":[1,{"x":null}],"enum":["a"]}],
   "conditions":[{"visible":{"parameter_refs":["port"],"evaluate":{"and":[{"condition":{"op":"isNotEmpty","parameter_ref":"host","value":true}},{"or":[null,{"and":[]}]}]}}}],
   "uihints":{"id":"form","group_info":[{"id":"g1","group_info":[{"id":"g2","label":{"resource_key":"k"}}]}],
              "parameter_info":[{"parameter_ref":"port","place_holder_text":{"resource_key":"ph"}}]},
   "titleDefinition":{"title":"T"}}}}})";

TEST(DatasourceTypeRecords, DecodeAndPrintBack) {
  auto raw = json::Parse(kFullType);
  ASSERT_TRUE(raw) << raw.error().message();
  std::shared_ptr<DatasourceType> t;
  auto st = UnmarshalDatasourceType(&*raw, &t);
  ASSERT_TRUE(st) << st.error().message();
  // This and the references below point into the tree owned by t, so they hold only as long as t
  // is alive and unchanged.
  const auto& cc = (*t->Entity->Properties->ComplexConditions->Connection)[0];
  const auto& outer = (*cc.Evaluate->And)[0];
  // Follows evaluate.and[0].or[0].and[0], which shows that the same node type nests through both
  // kinds of list.
  EXPECT_EQ(*(*(*outer.Or)[0].And)[0].PropertyName, "deep") << "three levels down";
  const auto& dvc = (*(*t->Entity->Properties->Connection)[0].DefaultValueConditions)[0];
  // The null in the input is kept as an element. Dropping it would shift the positions of those
  // after it.
  ASSERT_EQ(dvc.Evaluate->Or->size(), 2u);
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(DatasourceTypeComplexCondition::Info(), &(*dvc.Evaluate->Or)[1])), "{}")
      << "a null element is an empty node";
  const auto& visible = *(*t->Entity->CommonProperties->Connection->Conditions)[0].Visible;
  EXPECT_EQ(*(*visible.Evaluate->And)[0].Condition->Op, "isNotEmpty");
  EXPECT_EQ((*visible.Evaluate->And)[1].Or->size(), 2u);
  EXPECT_EQ((*t->Entity->CommonProperties->Connection->Uihints->GroupInfo)[0].GroupInfo->at(0).ID, "g2");
  // Differences from the input: keys are sorted, "unknown" is gone, null nodes and the node with
  // an empty "and" print as {}, and the time gains milliseconds, 05Z becoming 05.000Z. The usage
  // fields that were absent come back as null, so printing does not always repeat the input.
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(DatasourceType::Info(), t.get())),
            R"({"entity":{"allowed_as_source":true,"child_source_systems":[{"a":[1,2]}],)"
            R"("common_properties":{"connection":{"conditions":[{"visible":{"evaluate":{"and":[{"condition":)"
            R"({"op":"isNotEmpty","parameter_ref":"host","value":true}},{"or":[{},{}]}]},"parameter_refs":["port"]}}],)"
            R"("current_parameters":{"port":50000},"parameters":[{"default":[1,{"x":null}],"enum":["a"],"id":"port"}],)"
            R"("resources":{"k":"text"},"titleDefinition":{"title":"T"},"uihints":{"group_info":[{"group_info":[{"id":"g2",)"
            R"("label":{"resource_key":"k"}}],"id":"g1"}],"id":"form","parameter_info":[{"parameter_ref":"port",)"
            R"("place_holder_text":{"resource_key":"ph"}}]}}},)"
            R"("discovery":{"asset_types":[{"name":"table","next_level_filters":["f"]}],"path_properties":[{"property_name":)"
            R"("schema","segments":[{"asset_types":"table","repeatable":false}]}]},"label":"Db2","name":"db2",)"
            R"("properties":{"complexConditions":{"connection":[{"evaluate":{"and":[{"or":[{"and":[{"property_name":"deep"}]}]},)"
            R"({"uiOnly":true}]},"property_name":"port"}]},"conditions":{"source":[{"all_conditions_required":true,)"
            R"("conditions":[{"condition":"c","values":["1"]}],"property_name":"p"}]},"connection":[{"default_value_conditions":)"
            R"([{"evaluate":{"or":[{"condition":"equals","property_name":"a","values":["x"]},{}]},"value":"1"}],)"
            R"("displayOrdinal":2,"name":"host","values":[{"value":"v"}]}],"displayGroups":{"target":[{"conditionEvaluate":)"
            R"({"property_name":"q"},"displayOrdinal":1,"name":"g"}]}},"source_system":{"n":1,"s":"x"}},)"
            R"("metadata":{"asset_id":"t1","create_time":"2026-01-02T03:04:05.000Z","usage":{"access_count":3,)"
            R"("last_access_time":null,"last_accessor_id":null,"last_modification_time":null,"last_modifier_id":null}}})");
}

// A value of the wrong type anywhere fails the whole type; nothing partial is handed on.
TEST(DatasourceTypeRecords, WrongTypesFailTheWhole) {
  // One wrong kind of value in each: a number for a text, a fraction for an integer, a number in a
  // map of texts, a text for a condition node, and a word for a time.
  const char* cases[] = {
      R"({"entity":{"properties":{"connection":[{"default_value":5}]}}})",
      R"({"entity":{"properties":{"connection":[{"displayOrdinal":2.5}]}}})",
      R"({"entity":{"common_properties":{"source":{"resources":{"k":1}}}}})",
      R"({"entity":{"properties":{"complexConditions":{"filter":[{"evaluate":{"and":["x"]}}]}}}})",
      R"({"metadata":{"create_time":"yesterday"}})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto raw = json::Parse(c);
    // The text itself is valid JSON, so the failure below comes from decoding the record and not
    // from the parser.
    ASSERT_TRUE(raw);
    std::shared_ptr<DatasourceType> t;
    EXPECT_FALSE(UnmarshalDatasourceType(&*raw, &t));
    // The output pointer must still be null, so a caller cannot pick up a half-filled type.
    EXPECT_FALSE(t);
  }
}

// Builds a chain of conditions with one leaf at the bottom. Nested(2) gives
// {"and":[{"and":[{"property_name":"leaf"}]}]}, so each step adds two levels of JSON, an object
// and a list.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"and":[)";
  s += R"({"property_name":"leaf"})";
  for (int i = 0; i < depth; ++i) s += "]}";
  return s;
}

// Trees as deep as the reader allows decode to their depth; deeper ones stop at the reader's
// bound with an error answer, never a crash.
TEST_F(Connections, DeepTrees) {
  // The wrapping adds 6 levels and the leaf 1, so 480 steps come to 6 + 960 + 1 = 967 levels of
  // JSON. The text below, with 600 steps, has 1207, and the reader's bound must lie between the
  // two.
  const std::string within = R"({"entity":{"properties":{"complexConditions":{"source":[{"evaluate":)" + Nested(480) + "}]}}}}";
  platform_.AddRoute("GET", "/v2/datasource_types/deep", {Answer::Json(200, within)});
  auto [t, resp, err] = client_->GetDatasourceType(client_->NewGetDatasourceTypeOptions("deep").get());
  ASSERT_FALSE(err) << err->message();
  const DatasourceTypeComplexCondition* node = &*(*t->Entity->Properties->ComplexConditions->Source)[0].Evaluate;
  // Counts the steps by following the first child until a node has no "and" list, which is the
  // leaf.
  int depth = 0;
  while (node->And) node = &(*node->And)[0], ++depth;
  EXPECT_EQ(depth, 480);
  EXPECT_EQ(*node->PropertyName, "leaf");

  const std::string past = R"({"entity":{"properties":{"complexConditions":{"source":[{"evaluate":)" + Nested(600) + "}]}}}}";
  platform_.AddRoute("GET", "/v2/datasource_types/deeper", {Answer::Json(200, past)});
  auto [t2, resp2, err2] = client_->GetDatasourceType(client_->NewGetDatasourceTypeOptions("deeper").get());
  ASSERT_TRUE(err2);
  // The error comes without a result, so nothing of the tree read so far is handed over.
  EXPECT_FALSE(t2);
  // Looks only for the word "depth", which ties the failure to the nesting without fixing the rest
  // of the message.
  EXPECT_NE(err2->message().find("depth"), std::string::npos) << err2->message();
}

}  // namespace
}  // namespace tessel
