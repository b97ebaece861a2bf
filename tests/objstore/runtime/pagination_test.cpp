// Paging over scripted requests: a send step hands out the next output of a script and records
// the tokens each request carried, so no HTTP is involved.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/request/pagination.h"
#include "objstore/sorvane/sorvaneerr/errors.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
namespace su = sorvaneutil;
using request::Paginator;
using request::Request;
using Opt = std::optional<std::string>;

const Paginator kV2{{"ContinuationToken"}, {"NextContinuationToken"}, "MaxKeys", ""};
const Paginator kV1{{"Marker"}, {"NextMarker || Contents[-1].Key"}, "MaxKeys", "IsTruncated"};
const Paginator kVersions{{"KeyMarker", "VersionIdMarker"}, {"NextKeyMarker", "NextVersionIdMarker"}, "MaxKeys",
                          "IsTruncated"};

std::string PagerCode(const sorvaneerr::ErrorRef& e) {
  if (!e) return "";
  const auto* c = sorvaneerr::AsError(e);
  return c ? c->Code() : "<other>";
}

std::shared_ptr<s3::ListObjectsV2Output> V2(Opt next) {
  auto o = std::make_shared<s3::ListObjectsV2Output>();
  o->NextContinuationToken = std::move(next);
  return o;
}

std::shared_ptr<s3::ListObjectsOutput> V1(std::optional<bool> truncated, Opt next, std::vector<std::string> keys = {}) {
  auto o = std::make_shared<s3::ListObjectsOutput>();
  o->IsTruncated = truncated;
  o->NextMarker = std::move(next);
  if (!keys.empty()) {
    auto list = std::make_shared<std::vector<std::shared_ptr<s3::Object>>>();
    for (auto& k : keys) list->push_back(std::make_shared<s3::Object>()), list->back()->SetKey(k);
    o->SetContents(list);
  }
  return o;
}

std::shared_ptr<s3::ListObjectVersionsOutput> Versions(std::optional<bool> truncated, Opt key, Opt version) {
  auto o = std::make_shared<s3::ListObjectVersionsOutput>();
  o->IsTruncated = truncated;
  o->NextKeyMarker = std::move(key);
  o->NextVersionIdMarker = std::move(version);
  return o;
}

// The input fields that receive tokens as one text: "-" for absent, "''" for empty.
template <class In>
std::string Carried(const In& in, const Paginator& p) {
  std::string out;
  for (const auto& field : p.InputTokens) {
    if (!out.empty()) out += "|";
    auto v = su::ValuesAtPath(&in, field);
    if (!v || v->empty()) out += "-";
    else if (v->front().as_string().empty()) out += "''";
    else out += v->front().as_string();
  }
  return out;
}

// Requests of one list operation whose send step answers with the script's outputs in turn;
// a null output (or the end of the script) fails the send.
template <class In, class Out>
struct Script {
  Paginator paginator;
  std::vector<std::shared_ptr<Out>> pages;
  std::vector<std::string> sent;
  sorvane::Config config;

  std::unique_ptr<Request> Make(std::shared_ptr<In> in) {
    request::Handlers h;
    h.Send.PushBackNamed({"script", [this](Request& r) {
                            sent.push_back(Carried(*r.Params.As<In>(), paginator));
                            const size_t at = sent.size() - 1;
                            if (at >= pages.size() || !pages[at]) {
                              r.Error = sorvaneerr::New("InternalError", "scripted failure", nullptr);
                              return;
                            }
                            *r.Data.As<Out>() = *su::CopyOf(pages[at]);
                          }});
    client::ClientInfo info;
    info.Endpoint = "http://127.0.0.1:9";
    auto op = std::make_shared<request::Operation>();
    op->Name = "List";
    op->Paginator = std::make_shared<Paginator>(paginator);
    return request::New(config, info, h, nullptr, op, std::move(in), std::make_shared<Out>());
  }
};

struct Outcome {
  std::vector<std::string> sent;
  int pages = 0;
  std::string error;
  std::vector<bool> last_flags;  // older form only
};

template <class In, class Out>
Outcome Paginate(const Paginator& p, std::vector<std::shared_ptr<Out>> pages, bool end_on_repeat = false) {
  Script<In, Out> s{p, std::move(pages), {}, {}};
  auto input = std::make_shared<In>();
  input->SetBucket("b");
  request::Pagination pg;
  pg.EndOnRepeatedToken = end_on_repeat;
  pg.NewRequest = [&] { return std::pair{s.Make(su::CopyOf(input)), sorvaneerr::ErrorRef{}}; };
  Outcome o;
  while (pg.Next()) {
    EXPECT_NE(pg.Page().As<Out>(), nullptr);
    ++o.pages;
  }
  // Once ended, it stays ended without sending anything more (after a failure the tokens are
  // still pending, but the run does not resume).
  const size_t sends = s.sent.size();
  EXPECT_FALSE(pg.Next());
  if (!pg.Err()) {
    EXPECT_FALSE(pg.HasNextPage());
  }
  EXPECT_EQ(s.sent.size(), sends);
  EXPECT_EQ(Carried(*input, p), std::string(p.InputTokens.size() == 1 ? "-" : "-|-")) << "the caller's input changed";
  o.sent = s.sent;
  o.error = PagerCode(pg.Err());
  return o;
}

template <class In, class Out>
Outcome EachPage(const Paginator& p, std::vector<std::shared_ptr<Out>> pages, int stop_after = -1) {
  Script<In, Out> s{p, std::move(pages), {}, {}};
  auto input = std::make_shared<In>();
  input->SetBucket("b");
  auto first = s.Make(input);
  Outcome o;
  auto err = request::EachPage(*first, [&](const request::Record& data, bool last) {
    EXPECT_NE(data.As<Out>(), nullptr);
    o.last_flags.push_back(last);
    return ++o.pages != stop_after;
  });
  o.sent = s.sent;
  o.error = PagerCode(err);
  return o;
}

using V2In = s3::ListObjectsV2Input;
using V2Out = s3::ListObjectsV2Output;
using V1In = s3::ListObjectsInput;
using V1Out = s3::ListObjectsOutput;
using VerIn = s3::ListObjectVersionsInput;
using VerOut = s3::ListObjectVersionsOutput;

TEST(Pagination, Runs) {
  struct Case {
    const char* name;
    std::function<Outcome()> run;
    std::vector<std::string> sent;
    int pages;
    std::string error;
  };
  const Case cases[] = {
      {"continuation tokens until none", [] { return Paginate<V2In, V2Out>(kV2, {V2("t1"), V2("t2"), V2({})}); },
       {"-", "t1", "t2"}, 3, ""},
      {"an empty next token ends after that page", [] { return Paginate<V2In, V2Out>(kV2, {V2("")}); }, {"-"}, 1, ""},
      {"next marker, else the last key", [] {
         return Paginate<V1In, V1Out>(kV1, {V1(true, {}, {"a", "b"}), V1(true, "m", {"c"}), V1(true, "", {"d"}), V1(false, "x")});
       },
       {"-", "b", "m", "d"}, 4, ""},
      {"a false truncation flag ends even with a token", [] { return Paginate<V1In, V1Out>(kV1, {V1(false, "m")}); },
       {"-"}, 1, ""},
      {"an absent truncation flag ends", [] { return Paginate<V1In, V1Out>(kV1, {V1({}, "m")}); }, {"-"}, 1, ""},
      {"truncated without any token ends", [] { return Paginate<V1In, V1Out>(kV1, {V1(true, "")}); }, {"-"}, 1, ""},
      {"only the second of two tokens: the first field is written empty",
       [] { return Paginate<VerIn, VerOut>(kVersions, {Versions(true, {}, "v1"), Versions(true, "k", "v2"), Versions(false, {}, {})}); },
       {"-|-", "''|v1", "k|v2"}, 3, ""},
      {"a repeated token ends with an error",
       [] { return Paginate<V2In, V2Out>(kV2, {V2("t1"), V2("t1"), V2({})}); }, {"-", "t1"}, 1, "RepeatedPageTokenError"},
      {"repeated tokens of two fields", [] {
         return Paginate<VerIn, VerOut>(kVersions, {Versions(true, "k", "v"), Versions(true, "k", "v"), Versions(false, {}, {})});
       },
       {"-|-", "k|v"}, 1, "RepeatedPageTokenError"},
      {"a token returned again later is no repeat of the one sent",
       [] { return Paginate<V2In, V2Out>(kV2, {V2("t1"), V2("t2"), V2("t1"), V2({})}); }, {"-", "t1", "t2", "t1"}, 4, ""},
      {"ending quietly on repeats when asked",
       [] { return Paginate<V2In, V2Out>(kV2, {V2("t1"), V2("t1"), V2({})}, true); }, {"-", "t1"}, 2, ""},
      {"a failed page ends with its error", [] { return Paginate<V2In, V2Out>(kV2, {V2("t1"), nullptr, V2({})}); },
       {"-", "t1"}, 1, "InternalError"},
      {"a failed first page", [] { return Paginate<V2In, V2Out>(kV2, {nullptr}); }, {"-"}, 0, "InternalError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.run();
    EXPECT_EQ(got.sent, c.sent);
    EXPECT_EQ(got.pages, c.pages);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(Pagination, RequestThatCannotBeMade) {
  request::Pagination pg;
  int made = 0;
  pg.NewRequest = [&] {
    ++made;
    return std::pair{std::unique_ptr<Request>(), sorvaneerr::New("Bad", "no request", nullptr)};
  };
  EXPECT_TRUE(pg.HasNextPage());
  EXPECT_FALSE(pg.Next());
  EXPECT_EQ(PagerCode(pg.Err()), "Bad");
  EXPECT_FALSE(pg.Next());
  EXPECT_EQ(made, 1);
}

TEST(NextPageTokens, Slots) {
  struct Case {
    const char* name;
    Paginator p;
    std::shared_ptr<V1Out> out;
    request::PageTokens want;
  };
  const Paginator two{{"Marker", "Prefix"}, {"NextMarker", "Prefix"}, "", ""};
  const Case cases[] = {
      {"flag and marker", kV1, V1(true, "m"), {json::Value("m")}},
      {"last key when the marker is empty", kV1, V1(true, "", {"a", "z"}), {json::Value("z")}},
      {"false flag", kV1, V1(false, "m", {"a"}), {}},
      {"no flag path: only the tokens count", {{"Marker"}, {"NextMarker"}, "", ""}, V1({}, "m"), {json::Value("m")}},
      {"first slot empty", two, [] { auto o = V1({}, {}); o->SetPrefix("p"); return o; }(), {json::Value(), json::Value("p")}},
      {"a path that does not evaluate is no value", {{"Marker"}, {"Contents["}, "", ""}, V1(true, "m", {"a"}), {}},
      {"a flag path that does not evaluate ends", {{"Marker"}, {"NextMarker"}, "", "IsTruncated["}, V1(true, "m"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script<V1In, V1Out> s{c.p, {c.out}, {}, {}};
    auto r = s.Make(std::make_shared<V1In>());
    ASSERT_EQ(r->Send(), nullptr);
    EXPECT_EQ(request::nextPageTokens(*r), c.want);
  }
  // Without a paginator nothing pages.
  Script<V1In, V1Out> s{kV1, {V1(true, "m")}, {}, {}};
  auto r = s.Make(std::make_shared<V1In>());
  ASSERT_EQ(r->Send(), nullptr);
  r->Operation->Paginator = nullptr;
  EXPECT_TRUE(request::nextPageTokens(*r).empty());
}

TEST(OlderForms, EachPage) {
  struct Case {
    const char* name;
    std::function<Outcome()> run;
    std::vector<std::string> sent;
    std::vector<bool> last_flags;
    std::string error;
  };
  const Case cases[] = {
      {"every page, the last one flagged", [] { return EachPage<V2In, V2Out>(kV2, {V2("t1"), V2("t2"), V2({})}); },
       {"-", "t1", "t2"}, {false, false, true}, ""},
      {"the function stops it", [] { return EachPage<V2In, V2Out>(kV2, {V2("t1"), V2("t2"), V2({})}, 2); },
       {"-", "t1"}, {false, false}, ""},
      {"markers of the older listing", [] { return EachPage<V1In, V1Out>(kV1, {V1(true, {}, {"a"}), V1(false, "x")}); },
       {"-", "a"}, {false, true}, ""},
      {"a failed page returns its error", [] { return EachPage<V2In, V2Out>(kV2, {V2("t1"), nullptr}); }, {"-", "t1"},
       {false}, "InternalError"},
      {"a repeated token returns an error", [] { return EachPage<V2In, V2Out>(kV2, {V2("t1"), V2("t1"), V2({})}); },
       {"-", "t1"}, {false}, "RepeatedPageTokenError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.run();
    EXPECT_EQ(got.sent, c.sent);
    EXPECT_EQ(got.last_flags, c.last_flags);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(OlderForms, NextPageCopiesTheInput) {
  Script<V2In, V2Out> s{kV2, {V2("t1"), V2({})}, {}, {}};
  auto input = std::make_shared<V2In>();
  input->SetBucket("b").SetPrefix("p/");
  auto first = s.Make(input);
  first->ApplyOptions({[](Request& r) { r.NotHoist = true; }});
  ASSERT_EQ(first->Send(), nullptr);
  ASSERT_TRUE(request::HasNextPage(*first));

  auto next = request::NextPage(*first);
  ASSERT_NE(next, nullptr);
  const auto* in = next->Params.As<V2In>();
  ASSERT_NE(in, nullptr);
  EXPECT_NE(in, input.get());
  EXPECT_EQ(*in->ContinuationToken, "t1");
  EXPECT_EQ(*in->Bucket, "b");
  EXPECT_EQ(*in->Prefix, "p/");
  EXPECT_FALSE(input->ContinuationToken.has_value());
  ASSERT_NE(next->Data.As<V2Out>(), nullptr);
  EXPECT_EQ(su::Prettify(*next->Data.As<V2Out>()), "{\n\n}");
  EXPECT_FALSE(next->NotHoist);

  ASSERT_EQ(next->Send(), nullptr);
  EXPECT_FALSE(request::HasNextPage(*next));
  EXPECT_EQ(request::NextPage(*next), nullptr);
  EXPECT_EQ(s.sent, (std::vector<std::string>{"-", "t1"}));
}

TEST(OlderForms, DeprecationTextsOncePerForm) {
  std::vector<std::string> lines;
  Script<V2In, V2Out> s{kV2, {}, {}, {}};
  s.config.WithLogger(std::make_shared<sorvane::LoggerFunc>([&](std::span<const std::string> v) {
    for (const auto& t : v) lines.push_back(t);
  }));
  for (int round = 0; round < 3; ++round) {
    s.pages = {V2("t1"), V2({})};
    s.sent.clear();
    auto r = s.Make(std::make_shared<V2In>());
    ASSERT_EQ(request::EachPage(*r, [](const request::Record&, bool) { return true; }), nullptr);
    request::HasNextPage(*r);
    request::NextPage(*r);
  }
  const auto text = [](const char* form) {
    return std::string("Request.") + form + " deprecated. Use Pagination type for configurable pagination of API operations";
  };
  EXPECT_EQ(lines, (std::vector<std::string>{text("EachPage"), text("HasNextPage"), text("NextPage")}));
}

}  // namespace
}  // namespace tessel::objstore
