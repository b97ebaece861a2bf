// The checks behind the rows of bucket_rows.h.
#include "bucket_rows.h"

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/sorvane/request/validation.h"

namespace tessel::bucketrows {

namespace restxml = ::tessel::objstore::protocol::restxml;
namespace json = ::tessel::json;

namespace {


// Either record may be left empty: Build reads the input and Unmarshal fills the output, so a
// caller passes the side its direction needs. Nothing is sent; the callers run the protocol steps
// on the request themselves.
std::unique_ptr<request::Request> MakeRequest(request::Record in, request::Record out, const std::string& path) {
  auto op = std::make_shared<request::Operation>();
  op->Name = "Op";
  op->HTTPMethod = "PUT";
  op->HTTPPath = path;
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  return request::New({}, info, {}, nullptr, op, std::move(in), std::move(out));
}

std::string BodyOf(request::Request& r) {
  // Reading drains the body, so CheckRequest keeps the text in a string and uses it three times. A
  // failed read ends the text just as the end does.
  std::string out;
  char buf[512];
  while (r.Body) {
    auto n = r.Body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Answer(request::Request& r, std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  r.HTTPResponse.emplace();
  r.HTTPResponse->status = 200;
  r.HTTPResponse->body = std::make_shared<tessel::core::StringReader>(std::move(body));
  for (const auto& [k, v] : headers) r.HTTPResponse->header.Add(k, v);
}

std::vector<std::string> Messages(const tessel::objstore::sorvaneerr::ErrorRef& err) {
  std::vector<std::string> out;
  // No error becomes an empty list, which is what a row without expected messages compares
  // against.
  if (err == nullptr) return out;
  const auto* params = dynamic_cast<const request::ErrInvalidParams*>(err.get());
  EXPECT_NE(params, nullptr);
  // EXPECT_NE lets the function run on, so the pointer is tested again before it is used.
  if (params)
    for (const auto& e : params->Errors()) out.push_back(e->Message());
  return out;
}

// The record's set members as compact JSON (absent members left out).
json::Value Set(const json::Value& v) {
  // Absent members are dropped from objects, but array elements stay so that positions hold:
  // {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}.
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(Set(e));
    return json::Value(std::move(a));
  }
  if (!v.is_object()) return v;
  json::Object o;
  for (const auto& [k, e] : v.as_object())
    if (!e.is_null()) o.Append(k, Set(e));
  return json::Value(std::move(o));
}

// One row: a filled record and what it must give. Only the record's making depends on its
// type; the checks walk its table through request::Record.
request::Record Fresh(const request::Record& r) { return r.WithObject(r.Info()->make()); }

void CheckRequest(const Row& row) {
  // Validation does not gate the building: a row that expects messages still has its wire text
  // checked below.
  EXPECT_EQ(Messages(row.rec.Validate()), row.errors);
  auto r = MakeRequest(row.rec, {}, row.path);
  restxml::Build(*r);
  ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
  std::string got = r->HTTPRequest.url.path;
  if (!r->HTTPRequest.url.raw_query.empty()) got += "?" + r->HTTPRequest.url.raw_query;
  got += "\n";
  for (const auto* e : r->HTTPRequest.header.Sorted())
    for (const auto& v : e->values) got += e->name + ": " + v + "\n";
  const std::string body = BodyOf(*r);
  EXPECT_EQ(got + body, row.wire);

  // Only the body is read back, so the second request lacks path members and headers, and the
  // bodies alone are compared.
  const request::Record back = Fresh(row.rec);
  auto a = MakeRequest({}, back, row.path);
  Answer(*a, body, {});
  restxml::Unmarshal(*a);
  ASSERT_EQ(a->Error, nullptr) << a->Error->ErrorText();
  auto again = MakeRequest(back, {}, row.path);
  restxml::Build(*again);
  EXPECT_EQ(BodyOf(*again), body) << "read back and written again";
}

void CheckReply(const Row& row) {
  auto r = MakeRequest({}, row.rec, row.path);
  Answer(*r, row.body, row.headers);
  // The headers are decoded by UnmarshalMeta and the body by Unmarshal; both must run before the
  // record is projected.
  restxml::UnmarshalMeta(*r);
  restxml::Unmarshal(*r);
  ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
  EXPECT_EQ(json::Write(Set(tessel::objstore::shape::Project(*row.rec.Info(), row.rec.Get()))), row.want);
}

}  // namespace

void RunRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    switch (row.kind) {
      case Row::Request:
        CheckRequest(row);
        break;
      case Row::Reply:
        CheckReply(row);
        break;
      case Row::Check:
        EXPECT_EQ(Messages(row.rec.Validate()), row.errors);
        break;
    }
  }
}

const ::tessel::lib::model::WireTags& TagsOf(const ::tessel::lib::model::RecordInfo& info, const std::string& member) {
  // Static because a reference to it is returned after the failure is recorded.
  static const ::tessel::lib::model::WireTags none;
  for (const auto& f : info.fields)
    if (member == f.name) return *f.wire;
  ADD_FAILURE() << info.name << " has no member " << member;
  return none;
}

void ExpectFamilies(const std::vector<Family>& got, const std::vector<Family>& want) {
  // A fatal check, since the loop indexes both lists by the first one's size.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].has, want[i].has) << got[i].name;
  }
}

}  // namespace tessel::bucketrows
