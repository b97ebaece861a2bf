/*
 * Exercises the shared operation runtime through a small widgets client, talking to a fake HTTP
 * platform. A test adds routes or handlers, builds options through the client, calls an operation
 * and then checks both the result and the recorded requests. The first half covers single calls:
 * headers, queries, bodies, streams, validation and decoding. The second half covers pagers, which
 * follow the start token from page to page until the listing ends or a bound is reached, keeping
 * the pages either as records or as their text. Several tests change settings or properties that
 * outlive a client and put them back before they end.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "core/printed_answer.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "sdk/runtime/settings.h"
#include "testapi/widgets/widgets.h"

namespace tessel {
namespace {

using namespace testapi::widgets;
using fake::Answer;
namespace runtime = sdk::runtime;

// Starts a platform of its own for each test and points an unauthenticated widgets client at it.
// Routes are left to the tests.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto c = NewWidgetsV1({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  // Reports a count other than one but lets the test go on, and returns an empty record when
  // nothing was sent, since back() on an empty vector is undefined.
  fake::RecordedRequest Only() {
    auto r = platform_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? fake::RecordedRequest{} : r.back();
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<WidgetsV1> client_;
};

TEST_F(Widgets, RequestOnTheWire) {
  platform_.AddRoute("GET", "/v1/widgets/{id}", {Answer::Json(200, R"({"id":"w","name":"n","tags":["t"]})")});
  // The ID holds a space and a slash. Both must be escaped, giving a%20b%2Fc, or the slash would
  // split the ID into two path segments and miss the route.
  auto o = client_->NewWidgetGetOptions("a b/c");
  // These options leave by different ways: include, limit, ratio and deep go into the query, while
  // trace becomes the header X-Trace. Deep is false and is sent all the same.
  o->SetInclude({"x", "y"})->SetLimit(10)->SetRatio(0.5)->SetDeep(false)->SetTrace(true);
  // The Accept given here loses to the operation's own application/json; X-Other has no such rival
  // and goes out unchanged.
  o->SetHeaders({{"Accept", "text/html"}, {"X-Other", "1"}});
  auto [w, resp, err] = client_->WidgetGet(o.get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w->Name, "n");
  EXPECT_EQ(resp->GetStatusCode(), 200);
  EXPECT_EQ(resp->Result.kind, core::ResultKind::Model);
  auto r = Only();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/widgets/a%20b%2Fc");
  EXPECT_EQ(r.query, "deep=false&include=x%2Cy&limit=10&ratio=0.5") << "names are sorted";
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("X-Other"), "1");
  EXPECT_EQ(r.header("X-Trace"), "true");
  EXPECT_EQ(r.header("ML-Instance-ID"), "");
  // A GET without a body carries no Content-Type.
  EXPECT_FALSE(r.header("Content-Type"));
}

// A query option of the client goes out on the operations that send it, only when present,
// and survives Clone; an operation that opts out never sends it.
TEST_F(Widgets, ClientQueryOption) {
  platform_.AddRoute("GET", "/v1/widgets/{id}", {Answer::Json(200, R"({"name":"n"})")});
  platform_.AddRoute("DELETE", "/v1/widgets/{id}", {Answer::Json(204, "")});
  // The option has three states: absent, false and true. Absent must give an empty query, while
  // false is written out as userfs=false.
  struct Case {
    std::optional<bool> userfs;
    bool clone;
    const char* get_query;
  } cases[] = {
      {std::nullopt, false, ""},
      {false, false, "userfs=false"},
      {true, false, "userfs=true"},
      {true, true, "userfs=true"},
  };
  for (const auto& c : cases) {
    // The option belongs to the client and is given at construction, so each case needs a new
    // client and cannot use the fixture's.
    auto made = NewWidgetsV1({.URL = platform_.http_url(), .Authenticator = core::NewNoAuthAuthenticator(), .Userfs = c.userfs});
    ASSERT_TRUE(made);
    std::shared_ptr<WidgetsV1> client = c.clone ? (*made)->Clone() : *made;
    auto get = client->NewWidgetGetOptions("w");
    EXPECT_FALSE(client->WidgetGet(get.get()).error);
    auto del = client->NewWidgetDeleteOptions("w");
    EXPECT_FALSE(client->WidgetDelete(del.get()).error);
    // There is no Clear in this loop, so requests pile up (2, 4, 6, 8). Counting from the end
    // finds this case's pair: the get is second to last and the delete is last.
    auto r = platform_.Requests();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2].query, c.get_query);
    EXPECT_EQ(r.back().query, "") << "the delete does not send the client's query options";
  }
}

TEST_F(Widgets, InstanceHeaderReadAtEveryCall) {
  platform_.AddRoute("GET", "/v1/widgets/{id}/note", {Answer::Text(200, "hello")});
  auto o = client_->NewWidgetNoteOptions("w");
  lib::props::Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  auto [text, resp, err] = client_->WidgetNote(o.get());
  lib::props::Unset("HALDEN_MACHINE_LEARNING_INSTANCE_ID");
  // The same options object is used again after the property is gone. An empty header on this
  // second call shows that the value is not kept in the options or the client.
  client_->WidgetNote(o.get());
  // Checked only after Unset, so that a failure here cannot leave the property set for other
  // tests.
  ASSERT_FALSE(err);
  EXPECT_EQ(*text, "hello");
  auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("ML-Instance-ID"), "inst-1");
  EXPECT_EQ(reqs[1].header("ML-Instance-ID"), "");
  EXPECT_EQ(reqs[0].header("Accept"), "text/plain");
}

TEST_F(Widgets, OptionsCheckedBeforeSending) {
  // A null error marks a call that must go through. The lambdas capture the fixture, so they are
  // run inside this test while client_ is alive.
  struct Case {
    std::function<std::optional<Error>()> call;
    const char* error;
  } cases[] = {
      {[&] { return client_->WidgetGet(nullptr).error; }, "widgetGetOptions cannot be nil"},
      {[&] { return client_->WidgetsList(nullptr).error; }, "widgetsListOptions cannot be nil"},
      {[&] { return client_->WidgetGet(client_->NewWidgetGetOptions("").get()).error; },
       "widgetGetOptions failed validation:\nKey: 'WidgetGetOptions.WidgetID' Error:Field validation for 'WidgetID' failed on the 'ne' tag"},
      {[&] { return client_->WidgetPatch(client_->NewWidgetPatchOptions("w", {}).get()).error; }, nullptr},
      {[&] {
         // A patch built from a request with nothing set is absent and fails 'required'. The case
         // before passes an explicit empty list, which is present and is sent.
         WidgetPatchRequest none;
         auto o = client_->NewWidgetPatchOptions("w", {});
         o->Patch = client_->NewWidgetPatchRequestPatch(&none);
         return client_->WidgetPatch(o.get()).error;
       },
       "widgetPatchOptions failed validation:\nKey: 'WidgetPatchOptions.Patch' Error:Field validation for 'Patch' failed on the 'required' tag"},
  };
  platform_.AddRoute("PATCH", "/v1/widgets/w", {Answer::Json(200, R"({"name":"n"})")});
  for (const auto& c : cases) {
    // Forgets the requests of the case before, so the count of 1, or of none, belongs to this
    // case.
    platform_.Clear();
    auto err = c.call();
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << err->message();
      EXPECT_EQ(platform_.Requests().size(), 1u);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), c.error);
      EXPECT_TRUE(platform_.Requests().empty()) << "nothing is sent";
    }
  }
}

TEST_F(Widgets, JsonBodies) {
  platform_.AddRoute("POST", "/v1/widgets", {Answer::Json(201, R"({"name":"n"})")});
  // Each case changes the same basic options, whose name is "n<&>", and gives the body in readable
  // form; the loop adds the escapes.
  struct Case {
    std::function<void(WidgetCreateOptions&)> set;
    const char* body;
  } cases[] = {
      {[](WidgetCreateOptions&) {}, "{\"name\":\"n<&>\"}\n"},
      {[](WidgetCreateOptions& o) { o.SetTags({}); }, "{\"name\":\"n<&>\",\"tags\":[]}\n"},
      {[](WidgetCreateOptions& o) {
         // The owner's ID is set after its name but is written first, as keys go by name. The tags
         // "b", "a" keep their order, since a list is not sorted.
         auto owner = std::make_shared<Widget>();
         owner->Name = "o";
         owner->ID = "i";
         o.SetOwner(owner)->SetTags({"b", "a"});
       },
       "{\"name\":\"n<&>\",\"owner\":{\"id\":\"i\",\"name\":\"o\"},\"tags\":[\"b\",\"a\"]}\n"},
  };
  for (const auto& c : cases) {
    platform_.Clear();
    auto o = client_->NewWidgetCreateOptions("n<&>");
    c.set(*o);
    auto [w, resp, err] = client_->WidgetCreate(o.get());
    ASSERT_FALSE(err);
    auto r = Only();
    std::string expected = c.body;
    // <, > and & travel escaped.
    for (auto [from, to] : {std::pair{"<", "\\u003c"}, {"&", "\\u0026"}, {">", "\\u003e"}})
      for (size_t p; (p = expected.find(from)) != std::string::npos;) expected.replace(p, 1, to);
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(Widgets, PatchBuilderAndPatchBody) {
  WidgetPatchRequest req;
  // Set in the reverse of the expected order: the operations come out with /name first. The flat
  // field StageName maps to the nested path /stage/name.
  req.StageName = "s";
  req.Name = "n";
  auto ops = client_->NewWidgetPatchRequestPatch(&req);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_EQ(*(*ops)[0].Path, "/name");
  EXPECT_EQ(*(*ops)[1].Path, "/stage/name");
  EXPECT_EQ(*(*ops)[1].Op, "add");
  platform_.AddRoute("PATCH", "/v1/widgets/w", {Answer::Json(200, R"({"name":"n"})")});
  auto o = client_->NewWidgetPatchOptions("w", *ops);
  ASSERT_FALSE(client_->WidgetPatch(o.get()).error);
  auto r = Only();
  // A patch has a media type of its own, not the application/json of the other JSON bodies.
  EXPECT_EQ(r.header("Content-Type"), "application/json-patch+json");
  EXPECT_EQ(r.body, "[{\"op\":\"add\",\"path\":\"/name\",\"value\":\"n\"},{\"op\":\"add\",\"path\":\"/stage/name\",\"value\":\"s\"}]\n");
}

// JSON has no form for these: the body cannot be written, so nothing is sent.
TEST_F(Widgets, NumbersJsonCannotHoldFailTheCallUnsent) {
  platform_.AddRoute("PATCH", "/v1/widgets/w", {Answer::Json(200, R"({"name":"n"})")});
  // The three doubles without a JSON form, each with the name that the error text must use.
  const std::pair<double, const char*> cases[] = {{std::nan(""), "NaN"},
                                                  {std::numeric_limits<double>::infinity(), "+Inf"},
                                                  {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& [number, name] : cases) {
    JSONPatchOperation op;
    op.Op = "replace";
    op.Path = "/ratio";
    // The number sits inside an array behind a valid 1, so the check has to reach nested values
    // and not just the top one.
    op.Value = json::Value(json::Array{1, number});
    auto o = client_->NewWidgetPatchOptions("w", {op});
    auto [w, resp, err] = client_->WidgetPatch(o.get());
    ASSERT_TRUE(err) << name;
    // Searches within the message and does not compare it whole, leaving room for text around the
    // encoder's own.
    EXPECT_NE(err->message().find(std::string("json: unsupported value: ") + name), std::string::npos) << err->message();
    EXPECT_FALSE(w) << name;
  }
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(Widgets, NoContentAnswer) {
  platform_.AddRoute("DELETE", "/v1/widgets/w", {Answer{204}});
  auto o = client_->NewWidgetDeleteOptions("w");
  // A flag set to false is still a set option, so the query must read force=false and not be
  // empty.
  o->SetForce(false);
  auto [resp, err] = client_->WidgetDelete(o.get());
  ASSERT_FALSE(err);
  EXPECT_EQ(resp->GetStatusCode(), 204);
  auto r = Only();
  EXPECT_FALSE(r.header("Accept")) << "an operation without a result sends no Accept";
  EXPECT_EQ(r.query, "force=false");
}

// HEAD answers status and headers only; the caller's Accept replaces the default, a header
// map entry does not; a Content-Type that goes out without a body; an option the operation
// cannot do without.
TEST_F(Widgets, HeadAcceptContentTypeAndRequiredOptions) {
  // The route has a twelve-byte text as its body, yet the test reads just the status and the
  // X-Size header from the HEAD answer.
  platform_.AddRoute("HEAD", "/v1/widgets/w", {Answer{200, {{"X-Size", "12"}}, "twelve bytes"}});
  auto [head, head_err] = client_->WidgetHeaders(client_->NewWidgetHeadersOptions("w").get());
  ASSERT_FALSE(head_err) << head_err->message();
  EXPECT_EQ(head->GetStatusCode(), 200);
  EXPECT_EQ(head->Headers.Get("X-Size"), std::optional<std::string>("12"));
  auto h = Only();
  EXPECT_EQ(h.method, "HEAD");
  EXPECT_FALSE(h.header("Accept"));

  platform_.Clear();
  platform_.AddRoute("POST", "/v1/widgets/w/export", {Answer{202}});
  // With no names set the body is empty, but the Content-Type goes out just the same.
  ASSERT_FALSE(client_->WidgetExport(client_->NewWidgetExportOptions("w").get()).error);
  auto e = Only();
  EXPECT_EQ(e.body, "");
  EXPECT_EQ(e.header("Content-Type"), std::optional<std::string>("application/json"));
  platform_.Clear();
  auto with_list = client_->NewWidgetExportOptions("w");
  // An empty list is not the same as no list: it is written as a JSON array, so the body is "[]"
  // and a line feed.
  with_list->SetNames({});
  ASSERT_FALSE(client_->WidgetExport(with_list.get()).error);
  EXPECT_EQ(Only().body, "[]\n");

  platform_.Clear();
  platform_.AddRoute("GET", "/v1/widgets/w/blob", {Answer{200, {}, "blob"}});
  auto fetch = client_->NewWidgetFetchOptions("w");
  // The token was never set. The call fails with the operation's own message before anything is
  // sent, although the route is already there.
  EXPECT_EQ(client_->WidgetFetch(fetch.get()).error->message(), "token must be supplied");
  EXPECT_TRUE(platform_.Requests().empty());
  struct Case {
    std::optional<std::string> accept;
    std::optional<std::string> header_map_accept;
    std::string sent;
  } cases[] = {{std::nullopt, std::nullopt, "*/*"}, {"application/json", std::nullopt, "application/json"},
               {std::nullopt, "text/plain", "*/*"}};
  for (const auto& c : cases) {
    platform_.Clear();
    auto o = client_->NewWidgetFetchOptions("w");
    // An empty token counts as supplied and goes out as "token=". Without this line each case
    // would fail like the call above.
    o->SetToken("");
    o->Accept = c.accept;
    if (c.header_map_accept) o->SetHeaders({{"Accept", *c.header_map_accept}});
    auto [stream, resp, err] = client_->WidgetFetch(o.get());
    ASSERT_FALSE(err) << err->message();
    // The body comes back as a stream that the caller holds, so the caller also closes it, here
    // without reading it.
    stream->Close();
    auto r = Only();
    EXPECT_EQ(r.header("Accept"), std::optional<std::string>(c.sent));
    EXPECT_EQ(r.query, "token=");
  }
}

TEST_F(Widgets, StreamAndFormBodies) {
  platform_.AddRoute("PUT", "/v1/widgets/w/content", {Answer::Json(200, R"({"ok":true})")});
  // The body comes from a reader, is sent byte for byte and gets the content type set on the
  // options, not a JSON one.
  auto up = client_->NewWidgetUploadOptions("w", core::MakeStringReader("raw bytes"));
  up->SetContentType("application/zip");
  auto [res, resp, err] = client_->WidgetUpload(up.get());
  ASSERT_FALSE(err);
  // This answer has no model: the result is the parsed JSON itself, compared by value.
  EXPECT_EQ(*res, *json::Parse(R"({"ok":true})"));
  auto r = Only();
  EXPECT_EQ(r.body, "raw bytes");
  EXPECT_EQ(r.header("Content-Type"), "application/zip");

  platform_.Clear();
  platform_.AddRoute("POST", "/v1/imports", {Answer::Json(202, R"({"id":"i"})")});
  auto im = client_->NewWidgetImportOptions();
  // Sets a file, its content type and a plain field. The content type must end up on the file part
  // and not become a part of its own, so two parts are expected.
  im->SetFile(core::MakeStringReader("zipdata"))->SetFileContentType("application/zip")->SetFormat("json");
  ASSERT_FALSE(client_->WidgetImport(im.get()).error);
  auto f = Only();
  ASSERT_EQ(f.parts.size(), 2u) << f.decode_error;
  // Goes by part name, so the order of the parts does not matter. No file name was set, and the
  // file part then carries the literal "filename", while the plain field has none.
  for (const auto& p : f.parts) {
    if (p.name == "file") {
      EXPECT_EQ(p.filename, "filename");
      EXPECT_EQ(p.content_type, "application/zip");
      EXPECT_EQ(p.data, "zipdata");
    } else {
      EXPECT_EQ(p.name, "format");
      EXPECT_EQ(p.data, "json");
      EXPECT_EQ(p.filename, "");
    }
  }
}

TEST_F(Widgets, StreamAnswer) {
  platform_.AddRoute("GET", "/v1/widgets/w/content", {Answer{200, {{"Content-Type", "application/zip"}}, "PK-data"}});
  auto [stream, resp, err] = client_->WidgetDownload(client_->NewWidgetDownloadOptions("w").get());
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(stream);
  // Reads to the end before Close; the content is held in all from then on and is compared after
  // the stream is closed.
  auto all = core::ReadAll(*stream);
  stream->Close();
  EXPECT_EQ(*all, "PK-data");
  EXPECT_EQ(Only().header("Accept"), "application/zip");
}

TEST_F(Widgets, DecodingFailureKeepsTheResponse) {
  // The body is valid JSON with a number where the model wants a string, so the failure comes from
  // decoding and not from parsing.
  platform_.AddRoute("GET", "/v1/widgets/w", {Answer::Json(200, R"({"name":5})")});
  auto [w, resp, err] = client_->WidgetGet(client_->NewWidgetGetOptions("w").get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "error unmarshalling Widget: error unmarshalling property 'name': cannot decode number 5 into a value of type string");
  EXPECT_FALSE(w);
  ASSERT_TRUE(resp);
  // The kind is Json and not Model: the parsed body is still in the response for a caller that
  // wants to look at it.
  EXPECT_EQ(resp->Result.kind, core::ResultKind::Json);
}

TEST_F(Widgets, ServiceErrorKeepsStatusAndBody) {
  platform_.AddRoute("GET", "/v1/widgets/w", {Answer::Json(404, R"({"errors":[{"message":"no such widget"}]})")});
  // The message comes from the errors list in the body, and the status stays readable through the
  // response.
  auto [w, resp, err] = client_->WidgetGet(client_->NewWidgetGetOptions("w").get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "no such widget");
  EXPECT_FALSE(w);
  EXPECT_EQ(resp->GetStatusCode(), 404);
}

TEST_F(Widgets, Pager) {
  // Two widgets and a link to token t2. It is the first page in every case, and also serves later
  // as a page that names t2 again.
  const std::string next = R"({"resources":[{"name":"a"},{"name":"b"}],"next":{"href":"/v1/widgets?limit=2&start=t2"}})";
  // The answers after the first page, the number of items kept and the error, if one is due. On
  // failure items counts what GetAll left in partial.
  struct Case {
    std::vector<Answer> second;
    size_t items;
    const char* error;
  } cases[] = {
      {{Answer::Json(200, R"({"resources":[{"name":"c"}]})")}, 3, nullptr},
      {{Answer::Json(200, R"({"resources":[{"name":"c"}],"next":{"href":"/v1/widgets?start="}})")}, 3, nullptr},
      {{Answer::Json(500, R"({"errors":[{"message":"boom"}]})")}, 2, "boom"},
      {{Answer::Json(200, next)}, 2, "the service repeated the page token \"t2\""},
      {{Answer::Json(200, R"({"resources":[{"name":"c"}],"next":{"href":"/v1/widgets?start=t3"}})"), Answer::Json(200, next)}, 3,
       "the service repeated the page token \"t2\""},
      {{Answer::Json(200, R"({"resources":[],"next":{"href":"/v1/widgets?start=a;b"}})")}, 2,
       "error retrieving 'start' query parameter from URL '/v1/widgets?start=a;b': invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    platform_.Clear();
    // The first page always adds 2 items. In the fifth case the next page adds "c" and names t3,
    // and the third names t2 again: the walk fails with 3 items, so tokens are compared with those
    // met earlier and not just with the last one.
    std::vector<Answer> answers{Answer::Json(200, next)};
    answers.insert(answers.end(), c.second.begin(), c.second.end());
    platform_.AddRoute("GET", "/v1/widgets", answers);
    auto o = client_->NewWidgetsListOptions();
    o->SetLimit(2);
    auto pager = client_->NewWidgetsListPager(o.get());
    ASSERT_TRUE(pager);
    std::vector<Widget> partial;
    // On success the items are in the returned vector; on failure partial holds those of the pages
    // accepted before. The page that repeats a token is not among them: 2 items are left, not 4.
    auto all = (*pager)->GetAll(&partial);
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(all->size(), c.items);
      EXPECT_FALSE((*pager)->HasNext());
      // Once the walk has ended, asking for another page is an error and does not start the
      // listing again.
      EXPECT_EQ((*pager)->GetNext().error().message(), "no more results available");
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), c.error);
      EXPECT_EQ(partial.size(), c.items);
    }
    auto reqs = platform_.Requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "limit=2");
    // The limit set by the caller goes along with the token on the second request; the pager
    // changes nothing but start.
    EXPECT_EQ(reqs[1].query, "limit=2&start=t2");
  }
  auto o = client_->NewWidgetsListOptions();
  // An empty start counts as not set and is accepted. A real one is refused, because the pager
  // keeps track of start by itself.
  o->SetStart("");
  EXPECT_TRUE(client_->NewWidgetsListPager(o.get()));
  o->SetStart("x");
  EXPECT_EQ(client_->NewWidgetsListPager(o.get()).error().message(), "the 'options.Start' field should not be set");
}

// A walk whose items are only printed keeps each page lazily read (its text, no records); a page
// the lazy read declines (a repeated list key) is read as usual, then again from its encoding.
TEST_F(Widgets, PrintedWalkKeepsEachPagesText) {
  const std::string first = R"({"resources":[{"name":"a"},{"name":"b"}],"next":{"href":"/v1/widgets?start=t2"}})";
  platform_.AddRoute("GET", "/v1/widgets",
                     {Answer::Json(200, first), Answer::Json(200, R"({"resources":[{"name":"x"}],"resources":[{"name":"c"}]})")});
  // The test's handle on the options ends with this statement, while the pager goes on being used
  // below it.
  auto pager = client_->NewWidgetsListPager(client_->NewWidgetsListOptions().get());
  ASSERT_TRUE(pager);
  auto pages = (*pager)->GetAllPrintedWithContext(core::Context::Background());
  ASSERT_TRUE(pages) << pages.error().message();
  ASSERT_EQ(pages->size(), 2u);
  // Compared byte for byte with the answer, which a page encoded again from records need not
  // match.
  EXPECT_EQ((*pages)[0]->text, first) << "the answer's own text, not a copy of its records";
  EXPECT_FALSE((*pager)->HasNext());
  // The pages are moved into the join and must not be used after this line.
  auto joined = lib::model::JoinLazyRecords(std::move(*pages), WidgetPage::Info(), WidgetPage::Info().make());
  ASSERT_NE(joined, nullptr);
  // The three entries stand in one list and the next link is gone. Of the second page's two lists
  // the later one counts, so "c" is there and "x" is not.
  EXPECT_EQ(json::ToCompact(joined->EncodeWhole()), R"({"resources":[{"name":"a"},{"name":"b"},{"name":"c"}]})");
  ASSERT_EQ(platform_.Requests().size(), 2u);
  EXPECT_EQ(platform_.Requests()[1].query, "start=t2");
}

// A printed answer is its context's own: the first answer with records made under that very
// context is read lazily, not one under a child of it, and a refused answer leaves it for the
// next request.
TEST_F(Widgets, PrintedAnswerIsTheRequestsOwnContexts) {
  const std::string page = R"({"resources":[{"name":"a"}]})";
  platform_.AddRoute("GET", "/v1/widgets",
                     {Answer::Json(200, page), Answer::Json(404, R"({"errors":[{"message":"gone"}]})"),
                      Answer::Json(200, page), Answer::Json(200, page)});
  // The context that marks one answer as printed. The steps below use this very object, and in the
  // first step a child made from it.
  auto printed = core::PrintedAnswer::In(core::Context::Background(), true);
  // What each request runs under, whether it is refused, and whether its answer is to be read
  // lazily. The order matters, as each step depends on what the ones before left unused.
  struct Step {
    std::shared_ptr<core::Context> ctx;
    bool fails, lazy;
  } steps[] = {
      {core::Context::WithCancel(printed), false, false},
      {printed, true, false},
      {printed, false, true},
      {printed, false, false},
  };
  auto o = client_->NewWidgetsListOptions();
  for (size_t i = 0; i < std::size(steps); ++i) {
    // The child context gets records and uses nothing up; the 404 uses nothing up either; the
    // third call is then read lazily, and the fourth finds the mark spent and gets records again.
    auto [result, response, err] = client_->WidgetsListWithContext(steps[i].ctx, o.get());
    EXPECT_EQ(err.has_value(), steps[i].fails) << i;
    if (steps[i].fails) continue;
    // A lazy answer leaves the result null and travels in the response, from which TakeLazyAnswer
    // fetches it. The other successful answers have a result and nothing to take.
    EXPECT_EQ(result == nullptr, steps[i].lazy) << i;
    EXPECT_EQ(runtime::TakeLazyAnswer(response.get()) != nullptr, steps[i].lazy) << i;
  }
  EXPECT_EQ(platform_.Requests().size(), std::size(steps));
}

// Each page hands out a fresh token: the walk ends at the page-count bound, with its text,
// whereas a listing of exactly that many pages is read whole.
TEST_F(Widgets, PagerStopsAtThePageBound) {
  struct Case {
    int pages;  // 0: a fresh token for ever
    int64_t bound;
    const char* error;
  } cases[] = {
      {0, 5, "the listing did not end within 5 pages (the bound on pages walked)"},
      {5, 5, nullptr},
      {0, 1, "the listing did not end within 1 pages (the bound on pages walked)"},
  };
  // Looks at the default before the test changes it, so it also fails if an earlier test left a
  // bound of its own behind.
  ASSERT_EQ(runtime::GetPagerSettings().max_pages, 100000);
  // Puts the default settings back in the destructor, which also runs when an ASSERT returns
  // early. The bound would otherwise stay in force for later tests.
  struct Restore {
    ~Restore() { runtime::SetPagerSettings({}); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    platform_.Clear();
    // The token is the page number, with 0 for the first request, which has none. With 5 pages,
    // page 4 leaves the link out since 4 + 1 equals 5; with 0 pages a link is always there.
    platform_.AddHandler("GET", "/v1/widgets", [pages = c.pages](const fake::RecordedRequest& r) {
      const int n = std::stoi(r.QueryParam("start").value_or("0"));
      const std::string next = pages != 0 && n + 1 == pages
                                   ? std::string()
                                   : R"(,"next":{"href":"/v1/widgets?start=)" + std::to_string(n + 1) + R"("})";
      return Answer::Json(200, R"({"resources":[{"name":"w)" + std::to_string(n) + R"("}])" + next + "}");
    });
    // Set before the pager is made, so that the new pager works under the bound of this case.
    runtime::SetPagerSettings({.max_pages = c.bound});
    auto pager = client_->NewWidgetsListPager(client_->NewWidgetsListOptions().get());
    ASSERT_TRUE(pager);
    std::vector<Widget> partial;
    auto all = (*pager)->GetAll(&partial);
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(all->size(), static_cast<size_t>(c.pages));
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), c.error);
      // Each page holds one widget, so the number of items kept equals the number of pages walked.
      EXPECT_EQ(partial.size(), static_cast<size_t>(c.bound));
      // Asked again, the pager does not go on either.
      EXPECT_EQ((*pager)->GetNext().error().message(), c.error);
    }
    // Comes after the extra GetNext, so it also shows that the refused call sent nothing. For the
    // listing of exactly 5 pages the bound and the page count are the same.
    EXPECT_EQ(platform_.Requests().size(), static_cast<size_t>(c.bound));
  }
}

// Every ending of the program's walk, over one fake whose pages repeat, empty, never end or
// grow: the walk ends at the page it should, or fails naming the bound it reached, whether
// the pages are kept as records or as their text.
TEST_F(Widgets, WalkEndings) {
  // The ways in which the fake listing behaves. The handler below works out the entries, the next
  // token and the last page from the mode.
  enum class Mode { kEnds, kSameEntries, kSameToken, kEmpties, kNeverEnds, kGrows, kCycles };
  // Limits left empty keep the defaults. Requests is checked for both forms of the walk, while
  // items is compared on failure only when records are kept.
  struct Case {
    const char* name;
    Mode mode;
    core::WalkSettings limits;
    size_t requests;
    size_t items;       // kept when the walk ends well
    const char* error;  // else its failure
  } cases[] = {
      {"the last page ends it", Mode::kEnds, {}, 4, 4, nullptr},
      {"the same entries under a fresh token end it", Mode::kSameEntries, {}, 2, 1, nullptr},
      {"a page of entries seen two pages before ends it", Mode::kCycles, {}, 3, 2, nullptr},
      {"an empty page that names a next one goes on", Mode::kEmpties, {}, 3, 2, nullptr},
      {"a token met before fails", Mode::kSameToken, {}, 2, 1, "the service repeated the page token \"1\""},
      {"fresh pages for ever fail at the page bound", Mode::kNeverEnds, {.max_pages = 6}, 6, 6,
       "the listing did not end within 6 pages (the bound on pages walked)"},
      {"growing pages fail at the entry bound", Mode::kGrows, {.max_entries = 9}, 4, 6,
       "the listing holds more than 9 entries (the bound on entries kept)"},
  };
  // Restores the default walk limits however the test ends, including by a failed ASSERT in the
  // middle of the table.
  struct Restore {
    ~Restore() { core::SetWalkSettings({}); }
  } restore;
  for (const bool printed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (printed ? " (printed)" : ""));
      platform_.Clear();
      platform_.AddHandler("GET", "/v1/widgets", [mode = c.mode](const fake::RecordedRequest& r) {
        const int n = std::stoi(r.QueryParam("start").value_or("0"));
        std::string items;
        // Growing pages hold 1, 2, 3 and then 4 entries. The first three make 6, and the fourth
        // would make 10, over the bound of 9, so the walk fails at request 4 with 6 kept. In the
        // mode with empties just page 1 has none.
        const int count = mode == Mode::kGrows ? n + 1 : (mode == Mode::kEmpties && n == 1) ? 0 : 1;
        for (int i = 0; i < count; ++i) {
          // Usually n * 100 + i, which differs on each page. Cycling pages use n % 2 and so give
          // w0, w1, w0: the third page repeats the first, and the walk ends after 3 requests with
          // 2 items.
          const int id = mode == Mode::kSameEntries ? 0 : mode == Mode::kCycles ? n % 2 : n * 100 + i;
          items += fmt::format(R"({}{{"name":"w{}"}})", i ? "," : "", id);
        }
        // In the same-token mode page 0 names token 1 and page 1 names it again, so the failure
        // comes at the second request with one item kept.
        const int next = mode == Mode::kSameToken ? 1 : n + 1;
        // Just two modes have a last page: page 3 ends the plain listing after 4 requests, and
        // page 2 the one with an empty page in between.
        const bool last = (mode == Mode::kEnds && n == 3) || (mode == Mode::kEmpties && n == 2);
        const std::string link = last ? "" : fmt::format(R"(,"next":{{"href":"/v1/widgets?start={}"}})", next);
        return Answer::Json(200, fmt::format(R"({{"resources":[{}]{}}})", items, link));
      });
      // Applied anew for each case, so the bound of one case does not reach the next.
      core::SetWalkSettings(c.limits);
      auto pager = client_->NewWidgetsListPager(client_->NewWidgetsListOptions().get());
      ASSERT_TRUE(pager);
      std::string error;
      size_t items = 0;
      if (printed) {
        // A failed printed walk gives back its error but no pages, so items stays 0 there.
        auto pages = (*pager)->GetAllPrintedWithContext(core::Context::Background());
        if (pages)
          for (const auto& p : *pages) items += p->lists.empty() ? 0 : p->lists[0].spans.size();
        else
          error = pages.error().message();
      } else {
        std::vector<Widget> partial;
        auto all = (*pager)->GetAll(&partial);
        items = all ? all->size() : partial.size();
        if (!all) error = all.error().message();
      }
      EXPECT_EQ(error, c.error ? c.error : "");
      // Skipped for a printed walk that fails, where there is no partial result to count.
      if (!c.error || !printed) { EXPECT_EQ(items, c.items); }
      EXPECT_EQ(platform_.Requests().size(), c.requests);
    }
  }
  // The bytes a printed walk keeps are bounded too.
  platform_.Clear();
  // The name is 100 copies of a letter that changes with the page number, so no page looks like a
  // repeat of an earlier one. Each page is over 100 bytes, so five of them at most pass the limit
  // of 500.
  platform_.AddHandler("GET", "/v1/widgets", [](const fake::RecordedRequest& r) {
    const int n = std::stoi(r.QueryParam("start").value_or("0"));
    return Answer::Json(200, fmt::format(R"({{"resources":[{{"name":"{}"}}],"next":{{"href":"/v1/widgets?start={}"}}}})",
                                         std::string(100, static_cast<char>('a' + n % 26)), n + 1));
  });
  core::SetWalkSettings({.max_bytes = 500});
  auto pager = client_->NewWidgetsListPager(client_->NewWidgetsListOptions().get());
  ASSERT_TRUE(pager);
  auto pages = (*pager)->GetAllPrintedWithContext(core::Context::Background());
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().message(), "the listing holds more than 500 bytes (the bound on bytes kept)");
}

// The listing shapes every walk meets, through a generated pager, kept as records and as text.
TEST_F(Widgets, ListingShapes) {
  // Puts the default limits back at the end of the test, also after an early return.
  struct Restore {
    ~Restore() { core::SetWalkSettings({}); }
  } restore;
  // Must agree with the 5 given to EndingOf below, which works out the expected ending for that
  // number of pages.
  core::SetWalkSettings({.max_pages = 5});
  for (const bool printed : {false, true}) {
    for (const auto& shape : fake::kListingShapes) {
      SCOPED_TRACE(std::string(shape.name) + (printed ? " (printed)" : ""));
      platform_.Clear();
      // Turns a shared shape into this service's JSON: the ids become widget names and the next
      // token, if there is one, becomes a link. The shape is captured by value.
      platform_.AddHandler("GET", "/v1/widgets", [shape = shape.shape](const fake::RecordedRequest& r) {
        fake::ShapedPage page = fake::PageOf(shape, r.QueryParam("start"));
        std::string items;
        for (const auto& id : page.ids) items += fmt::format(R"({}{{"name":"{}"}})", items.empty() ? "" : ",", id);
        const std::string link = page.next ? fmt::format(R"(,"next":{{"href":"/v1/widgets?start={}"}})", *page.next) : "";
        return Answer::Json(200, fmt::format(R"({{"resources":[{}]{}}})", items, link));
      });
      const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
      auto pager = client_->NewWidgetsListPager(client_->NewWidgetsListOptions().get());
      ASSERT_TRUE(pager);
      std::string error, names;
      if (printed) {
        auto pages = (*pager)->GetAllPrintedWithContext(core::Context::Background());
        if (pages) {
          // Printed pages are not decoded; their raw text is joined, and the ids are looked for in
          // it as substrings.
          for (const auto& p : *pages) names += p->text;
        } else {
          error = pages.error().message();
        }
      } else {
        std::vector<Widget> partial;
        auto all = (*pager)->GetAll(&partial);
        if (!all) error = all.error().message();
        // Reads the full result after a success and the partial one after a failure, so ids are
        // checked in both cases.
        for (const auto& w : all ? *all : partial) names += w.Name.value_or("") + ",";
      }
      EXPECT_EQ(error, want.error);
      EXPECT_EQ(platform_.Requests().size(), want.requests);
      // A printed walk that fails returns no pages, so there is no text to search and just the
      // error and the request count are checked.
      if (!printed || want.error.empty()) {
        for (const auto& id : want.ids) EXPECT_NE(names.find(id), std::string::npos) << id << " in " << names;
      }
    }
  }
}

TEST_F(Widgets, NextStartOfAPage) {
  std::shared_ptr<WidgetPage> page;
  // The link is an absolute URL on another host; only its start parameter is taken from it.
  auto raw = *json::Parse(R"({"next":{"href":"https://h/v1/widgets?start=abc"}})");
  ASSERT_TRUE(core::UnmarshalModel(&raw, "", &page));
  EXPECT_EQ(page->GetNextStart().value(), "abc");
  WidgetPage empty;
  // There are two levels here: value() succeeds because a page without a link is no error, and the
  // optional inside it is empty because there is no token.
  EXPECT_FALSE(empty.GetNextStart().value().has_value());
}

TEST_F(Widgets, Construction) {
  // Stays set for both constructions below. The first gives a URL of its own, which wins; the
  // second gives none and takes this one.
  lib::props::Set("WIDGET_URL", "http://127.0.0.1:1");
  auto explicit_url = NewWidgetsV1UsingExternalConfig({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(explicit_url) << explicit_url.error().message();
  EXPECT_EQ((*explicit_url)->GetServiceURL(), platform_.http_url());
  auto external = NewWidgetsV1UsingExternalConfig({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(external);
  EXPECT_EQ((*external)->GetServiceURL(), "http://127.0.0.1:1");
  lib::props::Unset("WIDGET_URL");
  // With neither an authenticator nor a way to make one, construction itself fails, unlike a
  // missing URL, which is accepted until the first call.
  EXPECT_EQ(NewWidgetsV1({"", "", nullptr}).error().message(), "Authentication information was not properly configured.");
  EXPECT_EQ(client_->GetServiceURLForRegion("x").error().message(), "service does not support regional URLs");
  auto clone = client_->Clone();
  ASSERT_TRUE(clone->SetServiceURL("http://127.0.0.1:2"));
  EXPECT_EQ(client_->GetServiceURL(), platform_.http_url()) << "a clone has its own options";
  // A client without a URL fails before sending anything.
  auto no_url = NewWidgetsV1({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(no_url);
  EXPECT_EQ((*no_url)->WidgetGet((*no_url)->NewWidgetGetOptions("w").get()).error->message(), "service URL is empty");
}

TEST_F(Widgets, AdditionalPropertiesKeptThroughAnOperation) {
  // The answer mixes one declared key, public, with two that the model does not declare, one of
  // them an object.
  platform_.AddRoute("GET", "/v1/widgets/w/meta", {Answer::Json(200, R"({"public":true,"colour":"red","size":{"h":2}})")});
  auto [meta, resp, err] = client_->WidgetMetaGet(client_->NewWidgetMetaGetOptions("w").get());
  ASSERT_FALSE(err) << err->message();
  EXPECT_TRUE(*meta->Public);
  ASSERT_NE(meta->GetProperty("colour"), nullptr);
  EXPECT_EQ(meta->GetProperty("colour")->as_string(), "red");
  EXPECT_EQ(meta->GetProperty("public"), nullptr) << "declared keys are not additional";
  // Sorting the keys together would put public before size. It stands last here, so the order is
  // by group: additional keys first, then declared ones.
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(WidgetMeta::Info(), meta.get())),
            R"({"colour":"red","size":{"h":2},"public":true})")
      << "additional properties first, then the declared ones";
}

TEST_F(Widgets, ModelBuildersOnTheClient) {
  // For a builder the second value is true when the record is complete. False is a value like any
  // other, so the required property counts as set.
  auto [meta, err] = client_->NewWidgetMeta(false);
  EXPECT_TRUE(err);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(*meta->Public) << "a keyword-named property still has its builder argument";
}

TEST_F(Widgets, AuthenticatorFromExternalProperties) {
  platform_.AddRoute("GET", "/v1/widgets/w/note", {Answer::Text(200, "hi")});
  // No authenticator is passed below: the type and the credentials both come from properties with
  // the service's prefix.
  lib::props::Set("WIDGET_URL", platform_.http_url());
  lib::props::Set("WIDGET_AUTH_TYPE", "basic");
  lib::props::Set("WIDGET_USERNAME", "ann");
  lib::props::Set("WIDGET_PASSWORD", "pw");
  auto c = NewWidgetsV1UsingExternalConfig({"", "", nullptr});
  // Removed before the first ASSERT. The call that follows still sends the credentials, so the
  // client has taken them over at construction.
  for (const char* n : {"WIDGET_URL", "WIDGET_AUTH_TYPE", "WIDGET_USERNAME", "WIDGET_PASSWORD"}) lib::props::Unset(n);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_FALSE((*c)->WidgetNote((*c)->NewWidgetNoteOptions("w").get()).error);
  // The part after Basic is "ann:pw" in Base64, as HTTP basic authentication lays down.
  EXPECT_EQ(Only().header("Authorization"), "Basic YW5uOnB3");

  // An unknown type is an error of its own and is not treated as if no type were given; that
  // second case follows once the property is unset.
  lib::props::Set("WIDGET_AUTH_TYPE", "sorcery");
  auto bad = NewWidgetsV1UsingExternalConfig({"", platform_.http_url(), nullptr});
  lib::props::Unset("WIDGET_AUTH_TYPE");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Unrecognized authentication type: sorcery");
  EXPECT_EQ(NewWidgetsV1UsingExternalConfig({"", platform_.http_url(), nullptr}).error().message(),
            "Authentication information was not properly configured.")
      << "no external property at all leaves the client without an authenticator";
}

TEST_F(Widgets, DefaultURLIsASetting) {
  platform_.AddRoute("GET", "/v1/widgets/w/note", {Answer::Text(200, "hi")});
  // The default is in force just while the first client is made and is cleared before the second.
  // The first keeps its URL and can call, so the default is read at construction and not at each
  // request.
  sdk::runtime::SetDefaultServiceURL("widget", platform_.http_url());
  auto c = NewWidgetsV1({"", "", core::NewNoAuthAuthenticator()});
  sdk::runtime::SetDefaultServiceURL("widget", "");
  auto empty = NewWidgetsV1({"", "", core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(c && empty);
  EXPECT_FALSE((*c)->WidgetNote((*c)->NewWidgetNoteOptions("w").get()).error);
  // One request so far, from the client made under the default. The count must still be 1 after
  // the second client's failed call.
  EXPECT_EQ(platform_.Requests().size(), 1u);
  auto err = (*empty)->WidgetNote((*empty)->NewWidgetNoteOptions("w").get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "service URL is empty");
  EXPECT_EQ(platform_.Requests().size(), 1u) << "nothing sent without a URL";
}

// Shows where the notation changes: 123456.5 stays plain while 1e6 becomes 1e+06, and 0.0001 stays
// plain while 0.00001 becomes 1e-05. The exponent has a sign and at least two digits, and whole
// numbers such as 100 get no decimal point.
TEST(QueryDouble, Forms) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {{100, "100"}, {0.5, "0.5"}, {1e6, "1e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
               {123456.5, "123456.5"}, {-2.25, "-2.25"}, {1.5e300, "1.5e+300"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(sdk::runtime::FormatQueryDouble(c.d), c.text) << c.d;
}

}  // namespace
}  // namespace tessel
