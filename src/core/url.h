#pragma once
// URLs as the services use them: parsing, the escaping forms, and query decoding.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/codec/codec.h"

namespace tessel::core {

// Query values in the order met; names may repeat.
using QueryValues = lib::codec::QueryPairs;

struct URL {
  std::string scheme;    // lower case
  std::string opaque;    // for "scheme:opaque" forms
  std::string userinfo;  // raw, without '@'
  bool has_userinfo = false;
  std::string host;      // host[:port], as given
  std::string path;      // escaped form
  std::string raw_query;
  bool force_query = false;  // '?' present with nothing after it
  std::string fragment;      // escaped form
  bool has_fragment = false;

  // Failures read "parse \"<text>\": <reason>".
  static Result<URL> Parse(std::string_view text);

  std::string String() const;
  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;
  // Path and query as in a request line.
  std::string RequestURI() const;
  // The text as every printer shows a URL (RedactedURL).
  std::string Redacted() const;
};

// A URL as it is printed anywhere (failure texts, header values, reports): by the one redaction
// the traces use, its user information dropped and the values of secret query keys
// (signatures, session tokens, credentials) masked. A text that does not parse is redacted too.
std::string RedactedURL(std::string_view text);

// Escaping of a single path segment: letters, digits, - _ . ~ $ & + : = @ stay.
std::string PathEscape(std::string_view s);
// Escaping of a query name or value: letters, digits, - _ . ~ stay, a blank becomes '+'.
using lib::codec::QueryEscape;
Result<std::string> QueryUnescape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);

// Pairs separated by '&'; a ';' in a name is an error; the first error is returned after every
// readable pair was collected into *out.
Status ParseQuery(std::string_view query, QueryValues* out);
// Names sorted (stable), each name and value query-escaped.
using lib::codec::EncodeQuery;

}  // namespace tessel::core
