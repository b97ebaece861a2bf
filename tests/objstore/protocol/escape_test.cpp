// Path and query escaping of requests.
#include <gtest/gtest.h>

#include <string>

#include "objstore/private/protocol/rest/escape.h"

namespace rest = tessel::objstore::protocol::rest;

namespace {

// Compares the escaping functions with fixed tables. Paths and queries follow different rules: a
// space is "%20" in a path but "+" in a query, and a slash survives in a path unless separators
// are escaped too. The NUL case passes an explicit length, since a plain literal would end there.
TEST(EscapePathTest, Table) {
  struct Case {
    std::string in;
    bool separators;
    std::string want;
  };
  const Case cases[] = {
      {"a b+c/d", false, "a%20b%2Bc/d"},
      {"a b+c/d", true, "a%20b%2Bc%2Fd"},
      {"~-._AZaz09", true, "~-._AZaz09"},
      {"*", false, "%2A"},
      {"", true, ""},
      {"\xc3\xa9", false, "%C3%A9"},
      {std::string("\0\xff", 2), true, "%00%FF"},
      {"?#=&%", false, "%3F%23%3D%26%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rest::EscapePath(c.in, c.separators), c.want) << c.in << " " << c.separators;
  }
}

TEST(QueryTest, EscapeAndEncode) {
  EXPECT_EQ(rest::QueryEscape("a b&c/~*"), "a+b%26c%2F~%2A");
  struct Case {
    rest::QueryPairs pairs;
    std::string want;
  };
  // Names are sorted by byte value, so "A" precedes "max-keys", while equal names keep their given
  // order: b=2 stays before b=1.
  const Case cases[] = {
      {{{"uploads", ""}}, "uploads="},
      {{{"b", "2"}, {"a", "x y"}, {"b", "1"}}, "a=x+y&b=2&b=1"},
      {{{"max-keys", "0"}, {"A", ""}}, "A=&max-keys=0"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rest::EncodeQuery(c.pairs), c.want);
}

TEST(QueryTest, ParseRoundTrip) {
  struct Case {
    std::string text;
    rest::QueryPairs want;
  };
  // Empty pieces between ampersands are dropped, and malformed percent sequences stay as literal
  // text.
  const Case cases[] = {
      {"uploads", {{"uploads", ""}}},
      {"a=1&&b=x+y%26", {{"a", "1"}, {"b", "x y&"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rest::ParseQuery(c.text), c.want) << c.text;
}

}  // namespace
