#include "clisdk/common/rest/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base_service.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/model/codec.h"

namespace tessel::clisdk::rest {
namespace {

using fake::Answer;

struct Item {
  std::optional<std::string> Name;
  std::optional<int64_t> Count;
  static const lib::model::RecordInfo& Info() {
    static const lib::model::FieldInfo fields[] = {
        lib::model::F<&Item::Name>("Name", "name"),
        lib::model::F<&Item::Count>("Count", "count"),
    };
    static const auto info = lib::model::MakeRecordInfo<Item>("Item", fields);
    return info;
  }
};

class RestClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  std::string Url(std::string_view path) const { return platform_.http_url() + std::string(path); }

  fake::TempHome home_;
  fake::Platform platform_;
  Client client_ = NewClient();
};

TEST_F(RestClient, DefaultHeadersAndMediaTypes) {
  platform_.AddRoute("*", "/h", {Answer::Json(200, "{}")});
  client_.DefaultHeader.Add("X-Default", "d1");
  client_.DefaultHeader.Add("X-Default", "d2");
  client_.DefaultHeader.Add("X-Kept", "default");
  client_.DefaultHeader.Add("X-Empty", "filled");
  Request r = PutRequest(Url("/h"));
  r.Set("x-kept", "mine").Set("X-Empty", "");
  auto got = client_.DoWithContext(nullptr, r);
  ASSERT_TRUE(got.ok()) << got.Err->message();
  ASSERT_EQ(got.Response->status, 200);
  const auto reqs = platform_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& h = reqs[0].headers;
  auto all = [&](std::string_view name) {
    std::vector<std::string> v;
    for (const auto& e : h)
      if (strcasecmp(e.name.c_str(), std::string(name).c_str()) == 0) v.push_back(e.value);
    return v;
  };
  EXPECT_EQ(all("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(all("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(all("X-Default"), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(all("X-Kept"), std::vector<std::string>{"mine"});
  EXPECT_EQ(all("X-Empty"), (std::vector<std::string>{"", "filled"}));
  EXPECT_EQ(reqs[0].method, "PUT");
}

TEST_F(RestClient, SuccessBodies) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want_name;
    int64_t want_count;
    std::string error;  // "" : success
  };
  const Case cases[] = {
      {"json after white space", Answer::Text(200, "  \n\t{\"name\":\"a\",\"count\":2}"), "a", 2, ""},
      {"keys without regard to case", Answer::Json(200, R"({"NAME":"b","Count":3})"), "b", 3, ""},
      {"yaml when it does not start like json", Answer::Text(200, "name: c\ncount: 4\n"), "c", 4, ""},
      {"json with trailing text", Answer::Json(200, R"({"name":"d"} trailing)"), "d", 0, ""},
      {"204 without body", Answer::Text(204, ""), "", 0, ""},
      {"200 without body", Answer::Text(200, ""), "", 0, "empty response body"},
      {"200 with white space only", Answer::Text(200, " \n "), "", 0, "empty response body"},
      {"wrong type", Answer::Json(200, R"({"count":"x"})"), "", 0, "*"},
      {"broken json", Answer::Json(200, R"({"name":)"), "", 0, "*"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/ok" + std::to_string(i++);
    platform_.AddRoute("GET", path, {c.answer});
    Item item;
    Request r = NewRequest(Url(path));
    auto got = client_.DoWithContext(nullptr, r, Target::Into(item));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.Err->message();
      EXPECT_EQ(item.Name.value_or(""), c.want_name);
      EXPECT_EQ(item.Count.value_or(0), c.want_count);
    } else {
      ASSERT_FALSE(got.ok());
      ASSERT_TRUE(got.Response.has_value());
      if (c.error != "*") {
        EXPECT_EQ(got.Err->message(), c.error);
      }
    }
  }
  const Error empty = [&] {
    platform_.AddRoute("GET", "/empty", {Answer::Text(200, "")});
    Item item;
    Request r = NewRequest(Url("/empty"));
    return *client_.DoWithContext(nullptr, r, Target::Into(item)).Err;
  }();
  EXPECT_TRUE(IsEmptyResponseBody(empty));
}

TEST_F(RestClient, JsonArrayIntoAValueAndBodyIntoAStream) {
  platform_.AddRoute("GET", "/list", {Answer::Text(200, "  \n[1, {\"a\": true}]")});
  json::Value v;
  Request r = NewRequest(Url("/list"));
  ASSERT_TRUE(client_.DoWithContext(nullptr, r, Target::Json(v)).ok());
  EXPECT_EQ(json::ToCompact(v), R"([1,{"a":true}])");

  std::ostringstream out;
  Request s = NewRequest(Url("/list"));
  ASSERT_TRUE(client_.DoWithContext(nullptr, s, Target::Stream(out)).ok());
  EXPECT_EQ(out.str(), "  \n[1, {\"a\": true}]");
}

TEST_F(RestClient, ErrorStatuses) {
  platform_.AddRoute("GET", "/bad", {Answer::Json(400, R"({"name":"oops","count":7})")});
  platform_.AddRoute("GET", "/empty500", {Answer::Text(500, "")});
  platform_.AddRoute("GET", "/text404", {Answer::Text(404, "not here")});
  {
    Item err;
    Request r = NewRequest(Url("/bad"));
    auto got = client_.DoWithContext(nullptr, r, {}, Target::Into(err));
    EXPECT_TRUE(got.ok()) << "a decoded error body is no failure";
    EXPECT_EQ(got.Response->status, 400);
    EXPECT_EQ(err.Name.value_or(""), "oops");
  }
  struct Case {
    const char* path;
    bool error_target;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"/bad", false, 400, R"(Error response from server. Status code: 400; message: {"name":"oops","count":7})"},
      {"/empty500", true, 500, "Error response from server. Status code: 500; message: "},
      {"/text404", true, 404, "Error response from server. Status code: 404; message: not here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Item err;
    Request r = NewRequest(Url(c.path));
    auto got = client_.DoWithContext(nullptr, r, {}, c.error_target ? Target::Into(err) : Target());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.Err->message(), c.text);
    const auto* detail = got.Err->As<ErrorResponse>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->StatusCode, c.status);
  }
}

// An error body is shown by its head: a peer that sends megabytes costs no more than that.
TEST_F(RestClient, ErrorBodyIsReadOnlyToItsHead) {
  const std::string big(3 * core::kErrorBodyReadLimit, 'x');
  platform_.AddRoute("GET", "/huge500", {Answer::Text(500, big)});
  Request r = NewRequest(Url("/huge500"));
  auto got = client_.DoWithContext(nullptr, r, {}, Target());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.Err->message(), "Error response from server. Status code: 500; message: " +
                                    big.substr(0, core::kErrorBodyReadLimit));
}

TEST_F(RestClient, FailuresBeforeAnAnswer) {
  Request bad = NewRequest("http://[::1");
  bad.Query("a", "b");
  auto got = client_.DoWithContext(nullptr, bad);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.Response.has_value());

  const std::string dead = platform_.http_url();
  platform_.Stop();
  Request r = NewRequest(dead + "/gone");
  got = client_.DoWithContext(nullptr, r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.Err->message().starts_with("Get \"" + dead + "/gone\": ")) << got.Err->message();
  EXPECT_NE(got.Err->As<core::TransportError>(), nullptr);
}

TEST_F(RestClient, TimeOutOfTheHTTPClient) {
  Answer slow = Answer::Json(200, "{}");
  // Far beyond the bound below, so a loaded machine cannot blur the two.
  slow.delay_ms = 10000;
  platform_.AddRoute("GET", "/slow", {slow});
  Client c = NewClient();
  c.HTTPClient = std::make_shared<core::HttpClient>(c.HTTPClient->transport, std::chrono::milliseconds(200));
  Request r = NewRequest(Url("/slow"));
  const auto start = std::chrono::steady_clock::now();
  auto got = c.DoWithContext(nullptr, r);
  ASSERT_FALSE(got.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

TEST(IsJSONStream, PeeksWithoutConsuming) {
  struct Case {
    std::string text;
    size_t window;
    bool json;
  };
  const Case cases[] = {
      {"  \n[1]", 1024, true}, {"{}", 1024, true},          {"name: x", 1024, false}, {"", 1024, false},
      {"     ", 1024, false}, {std::string(20, ' ') + "{}", 16, false}, {std::string(20, ' ') + "{}", 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [stream, json] = IsJSONStream(core::MakeStringReader(c.text), c.window);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(*core::ReadAll(*stream), c.text);
  }
  // An already buffered stream with a window as large is handed back itself.
  auto [first, j1] = IsJSONStream(core::MakeStringReader("[]"), 1024);
  auto [second, j2] = IsJSONStream(first, 512);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(j2);
}

TEST(ParseYAML, ScalarsAndEndOfInput) {
  auto v = ParseYAML("a: 1\nb: true\nc: '1'\nd: ~\ne: 1.5\nf: [x, 2]\n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(json::ToCompact(*v), R"({"a":1,"b":true,"c":"1","d":null,"e":1.5,"f":["x",2]})");
  for (const char* empty : {"", "  \n", "# only a comment\n", "---\n"}) {
    auto e = ParseYAML(empty);
    ASSERT_FALSE(e);
    EXPECT_TRUE(IsEndOfInput(e.error())) << empty;
  }
  auto broken = ParseYAML("a: [1, 2");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(IsEndOfInput(broken.error()));
}

}  // namespace
}  // namespace tessel::clisdk::rest
