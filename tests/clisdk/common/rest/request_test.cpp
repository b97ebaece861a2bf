#include "clisdk/common/rest/request.h"

#include <gtest/gtest.h>

#include "clisdk/common/rest/unix_time.h"
#include "core/io.h"

namespace tessel::clisdk::rest {
namespace {

std::string BodyOf(core::HttpRequest& r) {
  if (!r.body) return "<none>";
  auto s = core::ReadAll(*r.body);
  return s ? *s : "<error>";
}

// A stream that remembers being closed.
class ClosingReader : public core::StringReader {
 public:
  explicit ClosingReader(std::string s, bool* closed) : StringReader(std::move(s)), closed_(closed) {}
  void Close() override { *closed_ = true; }

 private:
  bool* closed_;
};

TEST(CanonicalHeaderKey, CapitalisesEachWordUnlessTheNameIsInvalid) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("METADATA-FLAVOR"), "Metadata-Flavor");
  EXPECT_EQ(CanonicalHeaderKey("x-a-b"), "X-A-B");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

TEST(RequestBuild, QueryValuesGoAfterTheURLsOwnAndAreSorted) {
  Request r = NewRequest("http://127.0.0.1:1/p?b=2&a=1");
  r.Query("c", "3").Query("a", "0 x");
  auto req = r.Build();
  ASSERT_TRUE(req) << req.error().message();
  EXPECT_EQ(req->url.raw_query, "a=1&a=0+x&b=2&c=3");
  EXPECT_EQ(req->method, "GET");
  EXPECT_FALSE(req->body);
}

TEST(RequestBuild, URLWithoutAddedQueryIsUsedAsGiven) {
  Request r = PostRequest("http://127.0.0.1:1/p?z=1&a=2");
  auto req = r.Build();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url.raw_query, "z=1&a=2");
  EXPECT_EQ(req->method, "POST");
}

TEST(RequestBuild, FailuresOfURLAndMethod) {
  {
    Request r = NewRequest("http://[::1");
    r.Query("a", "1");
    auto req = r.Build();
    ASSERT_FALSE(req);
    EXPECT_TRUE(req.error().message().starts_with("parse \"http://[::1\"")) << req.error().message();
  }
  {
    Request r = NewRequest("http://127.0.0.1/");
    r.Method("BAD METHOD");
    auto req = r.Build();
    ASSERT_FALSE(req);
    EXPECT_EQ(req.error().message(), "net/http: invalid method \"BAD METHOD\"");
  }
}

TEST(RequestBuild, BodyChoice) {
  struct Case {
    const char* name;
    std::function<void(Request&)> setup;
    std::string body;
    std::string content_type;  // "" : none set by the builder
  };
  const Case cases[] = {
      {"form wins over the custom body and the caller's content type",
       [](Request& r) {
         r.Set("content-type", "application/json");
         r.Body(json::Value(json::Object{{"x", json::Value(1)}}));
         r.Field("b", "2").Field("a", "x y").Field("a", "&");
       },
       "a=x+y&a=%26&b=2", "application/x-www-form-urlencoded"},
      {"text as its characters", [](Request& r) { r.Body(std::string("plain <text>")); }, "plain <text>", ""},
      {"stream by reading it", [](Request& r) { r.Body(core::MakeStringReader("streamed")); }, "streamed", ""},
      {"any other value as JSON",
       [](Request& r) { r.Body(json::Value(json::Object{{"expires_in", json::Value(300)}})); }, R"({"expires_in":300})", ""},
      {"no body", [](Request&) {}, "<none>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = PostRequest("http://127.0.0.1/");
    c.setup(r);
    auto req = r.Build();
    ASSERT_TRUE(req) << req.error().message();
    EXPECT_EQ(BodyOf(*req), c.body);
    if (!c.content_type.empty()) {
      EXPECT_EQ(req->header.Get("Content-Type").value_or(""), c.content_type);
      EXPECT_EQ(req->header.Values("Content-Type")->size(), 1u);
    } else {
      EXPECT_FALSE(req->header.Has("Content-Type"));
    }
  }
}

TEST(RequestBuild, MultipartFormFilesFirstNamesEscapedContentClosed) {
  bool closed = false;
  Request r = PostRequest("http://127.0.0.1/upload");
  r.Field("note", "hello");
  r.Attach("fi\"le", File{"we\"ird\\name.txt", std::make_shared<ClosingReader>("DATA", &closed), ""});
  auto req = r.Build();
  ASSERT_TRUE(req) << req.error().message();
  EXPECT_TRUE(closed);
  const std::string ct = req->header.Get("Content-Type").value_or("");
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  const std::string boundary = ct.substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_EQ(boundary.size(), 60u);
  const std::string want = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"fi\\\"le\"; filename=\"we\\\"ird\\\\name.txt\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\nDATA\r\n--" +
                           boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" + boundary +
                           "--\r\n";
  EXPECT_EQ(BodyOf(*req), want);
}

TEST(UnixTime, WholeSecondsBothWays) {
  EXPECT_EQ(UnixTime::UnmarshalJSON(json::Value(0))->Time(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(UnixTime::UnmarshalJSON(json::Value())->Seconds(), 0);
  EXPECT_EQ(UnixTime::UnmarshalJSON(json::Value(int64_t{1700000000}))->Seconds(), 1700000000);
  EXPECT_FALSE(UnixTime::UnmarshalJSON(json::Value("1700000000")));
  EXPECT_FALSE(UnixTime::UnmarshalJSON(json::Value(1.5)));
  const UnixTime t(std::chrono::system_clock::time_point(std::chrono::milliseconds(12999)));
  EXPECT_EQ(json::ToCompact(t.MarshalJSON()), "12");
  const UnixTime before(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1500)));
  EXPECT_EQ(json::ToCompact(before.MarshalJSON()), "-2");
}

}  // namespace
}  // namespace tessel::clisdk::rest
