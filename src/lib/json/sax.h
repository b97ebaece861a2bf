#pragma once
// A JSON document read as it arrives: the reader pulls bytes from a source and reports each
// token to the events, holding only the token being read, never the document.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::json {

// The tokens of a document in order; each answer false to stop reading there.
class StreamEvents {
 public:
  virtual ~StreamEvents() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool b) = 0;
  virtual bool Int(int64_t i) = 0;
  virtual bool UInt(uint64_t u) = 0;
  virtual bool Double(double d) = 0;
  // A number that no int64, uint64 or double holds as written, as its text (json::RawNumber);
  // a reader that only looks at numbers may take its nearest double.
  virtual bool RawNumber(std::string&& text);
  virtual bool String(std::string&& s) = 0;
  virtual bool Key(std::string&& key) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
};

// Up to n bytes into buf; 0 only at the end of the input.
using ByteSource = std::function<Result<size_t>(char* buf, size_t n)>;

// The bytes of a text, which the source does not copy and must outlive it.
ByteSource TextSource(std::string_view text);

// The text of a string literal (its bytes from the opening quote to the closing one, which the
// source does not copy and must outlive it) decoded as the readers decode a string under
// AnswerOptions. A fault in it (a bad escape or surrogate, a control character, the literal cut
// short or followed by anything) fails the read.
ByteSource StringLiteralSource(std::string_view literal);

// Nesting deeper than this is an error, as in the whole-text reader.
inline constexpr size_t kMaxStreamDepth = 1000;

// Reads one document from the source by the rules of an answer (json::AnswerOptions): the
// events describe the value json::ParseAnswer makes of the same text, and a fault is worded as
// it words it, at the same offset. Answers true when the events stopped the reading (the rest of
// the input is left unread), false when the document was read to its end. A failed read, a
// document cut short, malformed text and nesting deeper than max_depth are errors ("exceeded
// maximum nesting depth 1000"); the events have seen the tokens before the fault.
Result<bool> ReadStream(const ByteSource& source, StreamEvents& events, size_t buffer_bytes = 64 * 1024,
                        size_t max_depth = kMaxStreamDepth);

}  // namespace tessel::json
