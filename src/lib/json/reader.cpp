// Parse: one pass over the text straight into Value, without a token buffer or a second
// tree. Elements and members of open containers wait on two shared stacks and are moved into
// containers of their exact size when these close, so a large answer costs its values and
// little else. The reader only says whether the text is valid; on failure our scanner names
// the first fault (syntax.cpp), so both agree on every error text.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lib/json/json.h"
#include "lib/json/syntax.h"
#include "lib/json/taken.h"
#include "lib/json/utf8.h"
#include "lib/text/utf8.h"

namespace tessel::json {

namespace {

thread_local std::string_view t_taken_text;

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& opts)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        opts_(opts) {}

  bool Run(Value& out);

 private:
  struct Frame {
    bool is_object;
    size_t first;  // where this container's entries start on its stack
  };

  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // p_ at the opening quote; on success past the closing one.
  bool String(std::string& out) {
    const unsigned char* s = ++p_;
    // The common case: no escapes, plain ASCII.
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c == '"') {
        out.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p_ - s));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    out.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p_ - s));
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (++p_ >= end_) return false;
        switch (*p_++) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              uint32_t lo;
              if (!Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            lib::text::AppendUtf8(out, cp);
            break;
          }
          default: return false;
        }
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        const unsigned char* s2 = p_;
        while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
        out.append(reinterpret_cast<const char*>(s2), static_cast<size_t>(p_ - s2));
        continue;
      }
      const size_t len = Utf8SequenceLength(p_, static_cast<size_t>(end_ - p_));
      if (len == 0) return false;
      out.append(reinterpret_cast<const char*>(p_), len);
      p_ += len;
    }
    return false;
  }

  bool Hex4(uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = Hex(p_[k]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Integers become Int when they fit in int64, else UInt when they fit in uint64, else
  // Double; "-0" keeps its sign as a double so it writes back as it was read.
  bool Number(Value& out) {
    const unsigned char* s = p_;
    const bool neg = *p_ == '-';
    if (neg) ++p_;
    if (p_ >= end_ || !IsDigit(*p_)) return false;
    uint64_t mag = 0;
    bool fits = true;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && IsDigit(*p_)) {
        const uint64_t d = *p_ - '0';
        if (mag > (UINT64_MAX - d) / 10) fits = false;
        if (fits) mag = mag * 10 + d;
        ++p_;
      }
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ >= end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (!is_float && fits) {
      if (!neg) {
        out = Value(mag);
        return true;
      }
      if (mag == 0) {
        out = Value(-0.0);
        return true;
      }
      if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out = Value(static_cast<int64_t>(0 - mag));
        return true;
      }
    }
    const char* a = reinterpret_cast<const char*>(s);
    const char* b = reinterpret_cast<const char*>(p_);
    double d = 0;
    auto r = std::from_chars(a, b, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small rounds towards zero; too large is an error.
      const std::string lit(a, b);
      errno = 0;
      d = std::strtod(lit.c_str(), nullptr);
      if (std::isinf(d)) return false;
    } else if (r.ec != std::errc() || r.ptr != b) {
      return false;
    }
    out = Value(d);
    return true;
  }

  bool Word(const char* w, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Moves the entries of the closing container into one of their exact size.
  Value CloseArray(size_t first) {
    Array a;
    a.reserve(values_.size() - first);
    for (size_t i = first; i < values_.size(); ++i) a.push_back(std::move(values_[i]));
    values_.resize(first);
    return Value(std::move(a));
  }
  Value CloseObject(size_t first) {
    Object o;
    o.reserve(members_.size() - first);
    for (size_t i = first; i < members_.size(); ++i) o.Append(std::move(members_[i].first), std::move(members_[i].second));
    members_.resize(first);
    o.RemoveDuplicates();
    return Value(std::move(o));
  }

  // An array at this depth (1 is the root) is a member value of the outermost object.
  bool Watched(size_t depth) const { return depth == 2 && take_ && frames_[0].is_object; }
  bool Stopped() {
    stopped_ = true;
    return false;
  }

 public:
  bool stopped_ = false;

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  const ParseOptions& opts_;
  const bool take_ = static_cast<bool>(opts_.take);
  const unsigned char* element_start_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Object::Member> members_;
};

}  // namespace

std::string_view TakenText() { return t_taken_text; }

namespace {

bool Reader::Run(Value& out) {
  // Where the next value goes: the pending member of an object, the next element of an
  // array, or the root.
  Value v;
  while (true) {
    SkipSpace();
    if (p_ >= end_) return false;
    if (take_ && frames_.size() == 2 && Watched(2) && !frames_[1].is_object) element_start_ = p_;
    // One value.
    const unsigned char c = *p_;
    bool opened = false;
    switch (c) {
      case '{':
      case '[': {
        if (frames_.size() >= opts_.max_depth) return false;
        const bool obj = c == '{';
        if (!obj && Watched(frames_.size() + 1) && opts_.take(members_.back().first, nullptr) == Take::Stop)
          return Stopped();
        frames_.push_back(Frame{obj, obj ? members_.size() : values_.size()});
        ++p_;
        SkipSpace();
        if (p_ >= end_) return false;
        if (*p_ == (obj ? '}' : ']')) {
          ++p_;
          frames_.pop_back();
          v = obj ? Value(Object{}) : Value(Array{});
          break;
        }
        if (obj) {
          if (*p_ != '"') return false;
          members_.emplace_back();
          if (!String(members_.back().first)) return false;
          SkipSpace();
          if (p_ >= end_ || *p_ != ':') return false;
          ++p_;
        }
        opened = true;
        break;
      }
      case '"': {
        std::string s;
        if (!String(s)) return false;
        v = Value(std::move(s));
        break;
      }
      case 't':
        if (!Word("true", 4)) return false;
        v = Value(true);
        break;
      case 'f':
        if (!Word("false", 5)) return false;
        v = Value(false);
        break;
      case 'n':
        if (!Word("null", 4)) return false;
        v = Value();
        break;
      default:
        if (c != '-' && !IsDigit(c)) return false;
        if (!Number(v)) return false;
    }
    if (opened) continue;
    // Place the value, then close what ends after it.
    while (true) {
      if (frames_.empty()) {
        out = std::move(v);
        if (opts_.allow_trailing) return true;
        SkipSpace();
        return p_ == end_;
      }
      Frame& f = frames_.back();
      if (f.is_object) {
        members_.back().second = std::move(v);
      } else if (Watched(frames_.size())) {
        t_taken_text = std::string_view(reinterpret_cast<const char*>(element_start_),
                                        static_cast<size_t>(p_ - element_start_));
        switch (opts_.take(members_.back().first, &v)) {
          case Take::Keep: values_.push_back(std::move(v)); break;
          case Take::Taken: break;
          case Take::Stop: return Stopped();
        }
      } else {
        values_.push_back(std::move(v));
      }
      SkipSpace();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        if (f.is_object) {
          SkipSpace();
          if (p_ >= end_ || *p_ != '"') return false;
          members_.emplace_back();
          if (!String(members_.back().first)) return false;
          SkipSpace();
          if (p_ >= end_ || *p_ != ':') return false;
          ++p_;
        }
        break;  // the next value
      }
      if (*p_ != (f.is_object ? '}' : ']')) return false;
      ++p_;
      const size_t first = f.first;
      v = f.is_object ? CloseObject(first) : CloseArray(first);
      frames_.pop_back();
    }
  }
}

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  // A JSON text holds no byte order mark; the scanner names it.
  const bool bom = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
  if (!bom) {
    Reader reader(text, opts);
    Value v;
    if (reader.Run(v)) return v;
    if (reader.stopped_) return Fail("parse stopped");
  }
  std::string err = FindSyntaxError(text, opts);
  if (err.empty()) err = "invalid JSON input";
  return Fail(std::move(err));
}

}  // namespace tessel::json
