// The streamed reader: the syntax scan's state machine (syntax.cpp) run over the bytes as they
// arrive, so that a document gives the events of the value the whole-text reader makes of it
// under AnswerOptions, and a fault the same text at the same offset.
#include "lib/json/sax.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/codec/codec.h"
#include "lib/json/json.h"
#include "lib/json/syntax.h"
#include "lib/json/utf8.h"
#include "lib/text/utf8.h"

namespace tessel::json {
namespace {
namespace streamed {  // apart from the whole-text reader's helpers in a unity build

// The bytes of the source not yet read, a few at a time; a failed read ends the input and is
// kept for the caller.
class Input {
 public:
  Input(const ByteSource& source, size_t block) : source_(source), block_(std::max<size_t>(block, 1)) {
    buf_.resize(block_);
  }
  std::optional<Error> error;

  // Makes k bytes from the current one at hand, as far as the input goes: how many are.
  size_t Have(size_t k) {
    while (end_ - pos_ < k && !done_) Fill();
    return std::min(k, end_ - pos_);
  }
  size_t Available() const { return end_ - pos_; }
  const unsigned char* At() const { return reinterpret_cast<const unsigned char*>(buf_.data()) + pos_; }
  void Skip(size_t k) { pos_ += k; }
  size_t Offset() const { return base_ + pos_; }

 private:
  void Fill() {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      base_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < end_ + block_) buf_.resize(end_ + block_);
    auto n = source_(buf_.data() + end_, block_);
    if (!n || *n == 0) {
      if (!n) error = n.error();
      done_ = true;
      return;
    }
    end_ += std::min(*n, block_);
  }

  const ByteSource& source_;
  const size_t block_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0, base_ = 0;
  bool done_ = false;
};

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }


// Where reading a string's text stopped.
enum class Text { kClosed, kMore, kFault };

// The input read by the rules of JSON text: the faults as the whole-text reader words them and
// the one rule of a string's text, which the document reader and a literal read alone share.
class Scan {
 protected:
  Scan(const ByteSource& source, size_t block) : in_(source, block) {}

  bool Fault(std::string text) {
    fault_ = std::move(text);
    return false;
  }
  bool EndOfInput() { return Fault(kEndOfInput); }
  // The byte `ahead` bytes from the current one (at hand) is the fault; only a character that is
  // no ASCII needs the bytes after it to be named.
  bool Invalid(size_t ahead, std::string_view context) {
    const size_t n = in_.Have(in_.At()[ahead] < 0x80 ? ahead + 1 : ahead + 4);
    return Fault(InvalidText(in_.At() + ahead, n - ahead, in_.Offset() + ahead, context));
  }

  // The four hexadecimal digits `ahead` bytes from the current one.
  bool Hex4(size_t ahead, uint32_t& cp) {
    cp = 0;
    for (size_t k = ahead; k < ahead + 4; ++k) {
      if (in_.Have(k + 1) <= k) return EndOfInput();
      const int h = lib::codec::HexValue(in_.At()[k]);
      if (h < 0) return Invalid(k, "in \\u hexadecimal character escape");
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // At a backslash: the escape it begins, decoded onto out.
  bool Escape(std::string& out) {
    if (in_.Have(2) < 2) return EndOfInput();
    const unsigned char d = in_.At()[1];
    const char* const simple = "\"\\/bfnrt";
    const char* const meant = "\"\\/\b\f\n\r\t";
    if (const char* at = d == 0 ? nullptr : std::strchr(simple, d)) {
      out.push_back(meant[at - simple]);
      in_.Skip(2);
      return true;
    }
    if (d != 'u') return Invalid(1, "in string escape code");
    uint32_t cp;
    if (!Hex4(2, cp)) return false;
    const size_t at = in_.Offset();
    auto surrogate = [&] { return Fault(fmt::format("invalid surrogate escape in string literal at offset {}", at)); };
    if (cp >= 0xDC00 && cp <= 0xDFFF) return surrogate();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (in_.Have(7) < 7) return EndOfInput();
      if (in_.At()[6] != '\\') return surrogate();
      if (in_.Have(8) < 8) return EndOfInput();
      if (in_.At()[7] != 'u') return surrogate();
      uint32_t lo;
      if (!Hex4(8, lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return surrogate();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      in_.Skip(6);
    }
    in_.Skip(6);
    lib::text::AppendUtf8(out, cp);
    return true;
  }

  // Past a string's opening quote: its text onto out, up to its closing quote (taken) or until
  // out holds `want` bytes. A byte that starts no UTF-8 sequence is kept, as under AnswerOptions.
  Text Decode(std::string& out, size_t want = SIZE_MAX) {
    while (out.size() < want) {
      if (in_.Have(1) == 0) {
        EndOfInput();
        return Text::kFault;
      }
      const unsigned char* p = in_.At();
      const size_t avail = in_.Available();
      const size_t limit = std::min(avail, want - out.size());
      size_t k = 0;
      while (k < limit && IsPlain(p[k])) ++k;
      out.append(reinterpret_cast<const char*>(p), k);
      in_.Skip(k);
      if (k == limit) continue;
      const unsigned char c = p[k];
      if (c == '"') {
        in_.Skip(1);
        return Text::kClosed;
      }
      if (c == '\\') {
        if (!Escape(out)) return Text::kFault;
        continue;
      }
      if (c < 0x20) {
        Invalid(0, "in string literal");
        return Text::kFault;
      }
      const size_t n = in_.Have(4);
      const size_t len = std::max<size_t>(Utf8SequenceLength(in_.At(), n), 1);
      out.append(reinterpret_cast<const char*>(in_.At()), len);
      in_.Skip(len);
    }
    return Text::kMore;
  }

  Input in_;
  std::string fault_;
};

class Reader : Scan {
 public:
  Reader(const ByteSource& source, StreamEvents& events, size_t block, size_t max_depth)
      : Scan(source, block), e_(events), max_depth_(max_depth) {}

  Result<bool> Run() {
    const bool ok = Document();
    if (in_.error) return std::unexpected(*in_.error);
    if (stopped_) return true;
    if (!ok) return Fail(std::move(fault_));
    return false;
  }

 private:
  enum class Expect { Value, ValueOrArrayEnd, KeyOrObjectEnd, Key, Colon, ObjectNext, ArrayNext, Done };

  // An event's answer: false stops the reading where it is.
  bool Go(bool go) {
    if (!go) stopped_ = true;
    return go;
  }

  void SkipSpace() {
    while (in_.Have(1) == 1 && IsSpace(*in_.At())) in_.Skip(1);
  }

  Expect AfterValue() const {
    if (open_.empty()) return Expect::Done;
    return open_.back() == '{' ? Expect::ObjectNext : Expect::ArrayNext;
  }

  bool Close() {
    const bool object = open_.back() == '{';
    open_.pop_back();
    in_.Skip(1);
    return Go(object ? e_.EndObject() : e_.EndArray());
  }

  bool Document() {
    Expect e = Expect::Value;
    while (true) {
      SkipSpace();
      if (in_.Have(1) == 0) return e == Expect::Done || EndOfInput();
      const unsigned char c = *in_.At();
      switch (e) {
        case Expect::Done: return Invalid(0, "after top-level value");
        case Expect::Colon:
          if (c != ':') return Invalid(0, "after object key");
          in_.Skip(1);
          e = Expect::Value;
          continue;
        case Expect::ObjectNext:
        case Expect::ArrayNext: {
          const bool object = e == Expect::ObjectNext;
          if (c == ',') {
            in_.Skip(1);
            e = object ? Expect::Key : Expect::Value;
            continue;
          }
          if (c != (object ? '}' : ']')) return Invalid(0, object ? "after object key:value pair" : "after array element");
          if (!Close()) return false;
          e = AfterValue();
          continue;
        }
        case Expect::KeyOrObjectEnd:
          if (c == '}') {
            if (!Close()) return false;
            e = AfterValue();
            continue;
          }
          [[fallthrough]];
        case Expect::Key: {
          if (c != '"') return Invalid(0, "looking for beginning of object key string");
          std::string key;
          if (!String(key) || !Go(e_.Key(std::move(key)))) return false;
          e = Expect::Colon;
          continue;
        }
        case Expect::ValueOrArrayEnd:
          if (c == ']') {
            if (!Close()) return false;
            e = AfterValue();
            continue;
          }
          [[fallthrough]];
        case Expect::Value:
          if (c == '{' || c == '[') {
            // The events may build what they read: a deep document must end here, not in their stack.
            if (open_.size() >= max_depth_) return Fault(fmt::format("exceeded maximum nesting depth {}", max_depth_));
            open_.push_back(static_cast<char>(c));
            in_.Skip(1);
            if (!Go(c == '{' ? e_.StartObject() : e_.StartArray())) return false;
            e = c == '{' ? Expect::KeyOrObjectEnd : Expect::ValueOrArrayEnd;
            continue;
          }
          if (!Scalar(c)) return false;
          e = AfterValue();
          continue;
      }
    }
  }

  bool Scalar(unsigned char c) {
    if (c == '"') {
      std::string s;
      return String(s) && Go(e_.String(std::move(s)));
    }
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true") && Go(e_.Bool(true));
    if (c == 'f') return Literal("false") && Go(e_.Bool(false));
    if (c == 'n') return Literal("null") && Go(e_.Null());
    return Invalid(0, "looking for beginning of value");
  }

  bool Literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (in_.Have(k + 1) <= k) return EndOfInput();
      if (in_.At()[k] != static_cast<unsigned char>(word[k]))
        return Invalid(k, fmt::format("in literal {} (expecting '{}')", word, word[k]));
    }
    in_.Skip(word.size());
    return true;
  }

  // The next byte of a number's literal when it is a digit, taken into it.
  bool TakeDigit(std::string& lit) {
    if (in_.Have(1) == 0 || !IsDigit(*in_.At())) return false;
    lit.push_back(static_cast<char>(*in_.At()));
    in_.Skip(1);
    return true;
  }
  bool TakeIf(std::string& lit, char a, char b) {
    if (in_.Have(1) == 0 || (*in_.At() != a && *in_.At() != b)) return false;
    lit.push_back(static_cast<char>(*in_.At()));
    in_.Skip(1);
    return true;
  }
  // Past a required digit: the end of the input or another byte is the fault.
  bool FirstDigit(std::string& lit, std::string_view context) {
    if (in_.Have(1) == 0) return EndOfInput();
    if (!TakeDigit(lit)) return Invalid(0, context);
    return true;
  }

  bool Number() {
    std::string lit;
    if (TakeIf(lit, '-', '-')) {
      if (in_.Have(1) == 0) return EndOfInput();
      if (!IsDigit(*in_.At())) return Invalid(0, "in numeric literal");
    }
    if (*in_.At() == '0') {
      TakeDigit(lit);
    } else {
      while (TakeDigit(lit)) {
      }
    }
    if (TakeIf(lit, '.', '.')) {
      if (!FirstDigit(lit, "after decimal point in numeric literal")) return false;
      while (TakeDigit(lit)) {
      }
    }
    if (TakeIf(lit, 'e', 'E')) {
      TakeIf(lit, '+', '-');
      if (!FirstDigit(lit, "in exponent of numeric literal")) return false;
      while (TakeDigit(lit)) {
      }
    }
    Value v = NumberFromText(lit);
    switch (v.type()) {
      case Type::Int: return Go(e_.Int(v.as_int()));
      case Type::UInt: return Go(e_.UInt(v.as_uint()));
      case Type::RawNumber: return Go(e_.RawNumber(std::move(v.as_raw_number())));
      default: return Go(e_.Double(v.as_double()));
    }
  }


  // At the opening quote: the text, past its closing quote.
  bool String(std::string& out) {
    in_.Skip(1);
    return Decode(out) == Text::kClosed;
  }

  StreamEvents& e_;
  const size_t max_depth_;
  std::vector<char> open_;  // '{' or '[' per open container
  bool stopped_ = false;
};

// The raw bytes of a literal, held ahead of the scan that reads them.
struct Held {
  ByteSource raw;
};

// A string literal's text handed on a stretch at a time, decoded as the reader decodes it.
class Literal : Held, Scan {
 public:
  explicit Literal(std::string_view literal)
      : Held{TextSource(literal)}, Scan(raw, kBlock) {}

  Result<size_t> Read(char* buf, size_t n) {
    if (given_ == text_.size() && !closed_) {
      text_.clear();
      given_ = 0;
      if (!Decoded(n)) return Fail(fault_);
    }
    const size_t k = std::min(n, text_.size() - given_);
    std::memcpy(buf, text_.data() + given_, k);
    given_ += k;
    return k;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // At least one more byte of the text onto text_, or its end; false at a fault (for good).
  bool Decoded(size_t want) {
    if (!fault_.empty()) return false;
    if (!opened_) {
      if (in_.Have(1) == 0 || *in_.At() != '"') return Fault("no string literal");
      in_.Skip(1);
      opened_ = true;
    }
    switch (Decode(text_, want)) {
      case Text::kFault: return false;
      case Text::kMore: return true;
      case Text::kClosed:
        closed_ = true;
        return in_.Have(1) == 0 || Invalid(0, "after the string literal");
    }
    return false;
  }

  std::string text_;  // decoded, not yet handed on from given_
  size_t given_ = 0;
  bool opened_ = false, closed_ = false;
};

}  // namespace streamed
}  // namespace

bool StreamEvents::RawNumber(std::string&& text) { return Double(Value(json::RawNumber{std::move(text)}).as_double()); }

Result<bool> ReadStream(const ByteSource& source, StreamEvents& events, size_t buffer_bytes, size_t max_depth) {
  return streamed::Reader(source, events, buffer_bytes, max_depth).Run();
}

ByteSource TextSource(std::string_view text) {
  return [text, at = size_t{0}](char* buf, size_t n) mutable -> Result<size_t> {
    const size_t k = std::min(n, text.size() - at);
    std::memcpy(buf, text.data() + at, k);
    at += k;
    return k;
  };
}

ByteSource StringLiteralSource(std::string_view literal) {
  auto text = std::make_shared<streamed::Literal>(literal);
  return [text](char* buf, size_t n) { return text->Read(buf, n); };
}

}  // namespace tessel::json
