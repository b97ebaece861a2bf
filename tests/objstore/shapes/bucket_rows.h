#pragma once
// The rows of the bucket shape tables: each fills one record and names what it must give on the
// wire. Only the making of a record depends on its type; the checks (bucket_rows.cpp) walk its
// field table through request::Record.
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::bucketrows {

namespace request = ::tessel::objstore::request;
using ::tessel::objstore::shape::Time;

// Spliced into the expected texts as literals: one string per row, no temporaries.
#define S3NS "http://s3.amazonaws.com/doc/2006-03-01/"
#define XSI "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""

inline const Time kT{1709626150, 0};  // 2024-03-05T08:09:10Z

struct Row {
  enum Kind { Request, Reply, Check } kind;
  std::string name;
  request::Record rec;
  std::string path;                                           // Request: the operation's path
  std::string wire;                                           // Request: the expected request text
  std::vector<std::string> errors;                            // Request, Check: validation messages
  std::vector<std::pair<std::string, std::string>> headers;  // Reply: the answer's headers
  std::string body, want;                                     // Reply: its body, the decoded members
};

template <class T, class F>
std::shared_ptr<T> Make(F fill) {
  auto p = std::make_shared<T>();
  fill(*p);
  return p;
}
template <class T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

// A request: "<path>[?<query>]\n", one "<header>: <value>\n" per header in name order, then the body.
template <class T, class F>
Row In(std::string name, F fill, std::string path, std::string wire, std::vector<std::string> errors = {}) {
  return {Row::Request, std::move(name), Make<T>(fill), std::move(path), std::move(wire), std::move(errors)};
}

// An answer: its headers and body decoded, compared as the JSON of the set members.
template <class T>
Row Out(std::string name, std::vector<std::pair<std::string, std::string>> headers, std::string body,
        std::string want) {
  return {Row::Reply, std::move(name), Make<T>(), "/", "", {}, std::move(headers), std::move(body), std::move(want)};
}

// A nested record validated by itself.
template <class T, class F>
Row Checked(std::string name, F fill, std::vector<std::string> errors) {
  return {Row::Check, std::move(name), Make<T>(fill), "", "", std::move(errors)};
}

// Runs the rows in order, each under its name.
void RunRows(const std::vector<Row>& rows);

template <class T>
tessel::objstore::shape::List<T> ListOf(std::vector<std::shared_ptr<T>> v) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(std::move(v));
}

inline tessel::objstore::shape::TextList Texts(std::initializer_list<std::optional<std::string>> v) {
  return std::make_shared<std::vector<std::optional<std::string>>>(v);
}

// What the conventions derive per shape: "v" Validate, "b" getBucket, "k" getSSECustomerKey.
struct Family {
  std::string name, has;
};

template <class T>
Family FamilyOf() {
  std::string has;
  if constexpr (requires(const T& t) { t.Validate(); }) has += "v";
  if constexpr (requires(const T& t) { { t.getBucket() } -> std::same_as<std::string>; }) has += "b";
  if constexpr (requires(const T& t) { t.getSSECustomerKey(); }) has += "k";
  return {T::Info().name, has};
}

// The wire tags of one member (fails the test when the shape has no such member).
const ::tessel::lib::model::WireTags& TagsOf(const ::tessel::lib::model::RecordInfo& info, const std::string& member);

void ExpectFamilies(const std::vector<Family>& got, const std::vector<Family>& want);

}  // namespace tessel::bucketrows
