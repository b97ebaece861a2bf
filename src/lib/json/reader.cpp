// Parse: one pass over the text straight into Value, without a token buffer or a second
// tree. Each value is built in the place it ends up in, its container's last member or element,
// and containers are left at their exact size when they close, so a large answer costs its
// values and little else. A container starts with room for as many entries as the last one read
// in its place (by depth and member key, remembered per thread across parses), so the elements
// of a list of alike records are neither moved nor allocated twice. The reader only says whether the text is valid; on failure our scanner names the
// first fault (syntax.cpp), so both agree on every error text.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "lib/codec/codec.h"
#include "lib/json/json.h"
#include "lib/json/syntax.h"
#include "lib/json/utf8.h"
#include "lib/text/utf8.h"

namespace tessel::json {

namespace {

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }


constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Eight bytes at once: the high bit of every byte that is '"', '\\', a control byte or not
// ASCII. Borrows can mark bytes above a marked one, never below, so the lowest mark is exact.
inline uint64_t SpecialBytes(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t q = x ^ (kOnes * '"');
  const uint64_t b = x ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x) | x) & kHigh;
}

// Tells keys apart cheaply before comparing them.
inline unsigned char KeyHash(const std::string& k) {
  if (k.empty()) return 0;
  return static_cast<unsigned char>(k.size() * 31 + static_cast<unsigned char>(k[0]) * 7 +
                                    static_cast<unsigned char>(k.back()));
}

// An open container. Its storage grows only when an entry is added to it, which happens after
// every container inside it has closed, so the pointers of the open ones stay valid.
struct Frame {
  Object* object;  // one of the two
  Array* array;
  bool watched;       // an array whose elements go to the taker, or an object whose members do
  unsigned char hint;  // the place whose size hint it uses and sets
};

// Decoded texts at least this long move into their value instead of being copied.
constexpr size_t kMovedText = 64 * 1024;

// The reader's working storage, kept per thread between parses.
struct Stacks {
  std::vector<Frame> frames;
  std::string scratch;  // a text with escapes, decoded
  uint32_t hints[256] = {};  // entries of the last container read in each place

  void Reset() {
    frames.clear();
    if (frames.capacity() > 4096) std::vector<Frame>().swap(frames);
    if (scratch.capacity() > 65536) std::string().swap(scratch);
  }
};

}  // namespace

namespace detail {

class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& opts, Stacks& st)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        opts_(opts),
        frames_(st.frames),
        scratch_(st.scratch),
        hints_(st.hints) {}

  bool Run(Value& out);
  bool stopped_ = false;

 private:
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // Past the bytes of a text that stand for themselves: printable ASCII but '"' and '\\'.
  void SkipPlain() {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        const uint64_t m = SpecialBytes(p_);
        if (m != 0) {
          p_ += std::countr_zero(m) >> 3;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
  }

  // p_ at the opening quote; on success past the closing one, with the text in [str_, str_ +
  // len_): its bytes in the document when it has no escapes, else the decoded scratch.
  bool String() {
    const unsigned char* s = ++p_;
    // The common case: no escapes, so the value is the bytes themselves, copied once.
    while (true) {
      SkipPlain();
      if (p_ >= end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        str_ = reinterpret_cast<const char*>(s);
        len_ = static_cast<size_t>(p_ - s);
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      const size_t len = Utf8SequenceLength(p_, static_cast<size_t>(end_ - p_));
      if (len == 0 && !opts_.keep_bad_utf8) return false;
      p_ += len == 0 ? 1 : len;
    }
    std::string& out = scratch_;
    // Room for the rest up to the closing quote, so that a long text is not grown by doubling
    // (its decoded form is never longer than its escaped one).
    out.reserve(static_cast<size_t>(RawEnd() - s));
    out.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p_ - s));
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        str_ = out.data();
        len_ = out.size();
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
        SkipPlain();
        out.append(reinterpret_cast<const char*>(s2), static_cast<size_t>(p_ - s2));
        continue;
      }
      size_t len = Utf8SequenceLength(p_, static_cast<size_t>(end_ - p_));
      if (len == 0) {
        if (!opts_.keep_bad_utf8) return false;
        len = 1;
      }
      out.append(reinterpret_cast<const char*>(p_), len);
      p_ += len;
    }
    return false;
  }

  // Where the text that p_ is inside ends: its closing quote, else the end of the input.
  const unsigned char* RawEnd() const {
    for (const unsigned char* q = p_; q < end_; ++q) {
      if (*q == '"') return q;
      if (*q == '\\') ++q;
    }
    return end_;
  }

  bool Hex4(uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = lib::codec::HexValue(p_[k]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // p_ at a key's opening quote: a new last member with its key, p_ past the colon.
  bool Key(Object& o) {
    if (*p_ != '"' || !String()) return false;
    o.members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(str_, len_), std::forward_as_tuple());
    SkipSpace();
    if (p_ >= end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // Integers become Int when they fit in int64, else UInt when they fit in uint64, else a kept
  // text; "-0" keeps its sign as a double so it writes back as it was read.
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
      const unsigned char* digits = p_;
      while (p_ < end_ && IsDigit(*p_)) mag = mag * 10 + static_cast<uint64_t>(*p_++ - '0');
      // Up to 19 digits always fit; longer ones are counted again with the overflow check.
      if (p_ - digits > 19) {
        mag = 0;
        for (const unsigned char* d = digits; d < p_ && fits; ++d) {
          const uint64_t v = *d - '0';
          if (mag > (UINT64_MAX - v) / 10)
            fits = false;
          else
            mag = mag * 10 + v;
        }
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
        if (mag <= static_cast<uint64_t>(INT64_MAX))
          out.v_.emplace<int64_t>(static_cast<int64_t>(mag));
        else
          out.v_.emplace<uint64_t>(mag);
        return true;
      }
      if (mag == 0) {
        out.v_.emplace<double>(-0.0);
        return true;
      }
      if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out.v_.emplace<int64_t>(static_cast<int64_t>(0 - mag));
        return true;
      }
    }
    const char* a = reinterpret_cast<const char*>(s);
    const char* b = reinterpret_cast<const char*>(p_);
    out = NumberFromText(std::string_view(a, static_cast<size_t>(b - a)));
    return true;
  }

  bool Word(const char* w, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Keeps one member per key; objects without repeated keys, the usual ones, are only checked.
  static void Unique(Object& o) {
    auto& m = o.members_;
    const size_t n = m.size();
    if (n < 2) return;
    if (n > Object::kIndexThreshold) {
      // The index is built anyway; building it finds a repeated key.
      if (!o.IndexUnique()) o.RemoveDuplicates();
      return;
    }
    unsigned char h[Object::kIndexThreshold];
    for (size_t i = 0; i < n; ++i) {
      h[i] = KeyHash(m[i].first);
      for (size_t j = 0; j < i; ++j)
        if (h[j] == h[i] && m[j].first == m[i].first) {
          o.RemoveDuplicates();
          return;
        }
    }
  }

  // The innermost container has ended: it keeps its exact size, and its place remembers it.
  void Close() {
    const Frame f = frames_.back();
    if (f.object != nullptr) {
      auto& m = f.object->members_;
      hints_[f.hint] = static_cast<uint32_t>(m.size());
      if (m.capacity() != m.size()) m.shrink_to_fit();
      Unique(*f.object);
    } else {
      hints_[f.hint] = static_cast<uint32_t>(f.array->size());
      if (f.array->capacity() != f.array->size()) f.array->shrink_to_fit();
    }
    frames_.pop_back();
  }

  bool Stopped() {
    stopped_ = true;
    return false;
  }

  // Whether an object opening now is the one whose members go to take_member: every open
  // container is an object whose current member is the next key of members_at.
  bool AtMembers() const {
    if (frames_.size() != member_depth_) return false;
    for (size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i].object == nullptr || frames_[i].object->members_.back().first != opts_.members_at[i]) return false;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const ParseOptions& opts_;
  const bool take_ = static_cast<bool>(opts_.take);
  const size_t member_depth_ = opts_.take_member ? opts_.members_at.size() : SIZE_MAX;
  const unsigned char* element_start_ = nullptr;
  const char* str_ = nullptr;
  size_t len_ = 0;
  std::vector<Frame>& frames_;
  std::string& scratch_;
  uint32_t* hints_;
};

bool Reader::Run(Value& out) {
  // Where the next value goes: the last member of an object, the last element of an array, or
  // the root.
  Value* slot = &out;
  while (true) {
    SkipSpace();
    if (p_ >= end_) return false;
    if (!frames_.empty() && frames_.back().watched) element_start_ = p_;
    // One value.
    const unsigned char c = *p_;
    bool opened = false;
    switch (c) {
      case '{':
      case '[': {
        if (frames_.size() >= opts_.max_depth) return false;
        const bool obj = c == '{';
        const Object* around = frames_.empty() ? nullptr : frames_.back().object;
        // An array that is a member value of the outermost object, or the object of take_member.
        const bool watched = obj ? AtMembers() : take_ && frames_.size() == 1 && around != nullptr;
        if (watched) {
          const std::string_view key = obj ? (opts_.members_at.empty() ? std::string_view() : opts_.members_at.back())
                                           : std::string_view(around->members_.back().first);
          const Take t = obj ? opts_.take_member(key, nullptr, {}) : opts_.take(key, nullptr, {});
          if (t == Take::Stop) return Stopped();
        }
        ++p_;
        SkipSpace();
        if (p_ >= end_) return false;
        if (*p_ == (obj ? '}' : ']')) {
          ++p_;
          if (obj)
            slot->v_.emplace<Object>();
          else
            slot->v_.emplace<Array>();
          break;
        }
        const unsigned char hint = static_cast<unsigned char>(
            frames_.size() * 37 + (around != nullptr ? KeyHash(around->members_.back().first) : 0) + obj);
        // Room for a list of alike records comes from the last one; a long list grows.
        const size_t room = std::min<size_t>(hints_[hint], 64);
        if (obj) {
          Object& o = slot->v_.emplace<Object>();
          frames_.push_back(Frame{&o, nullptr, watched, hint});
          if (room != 0) o.members_.reserve(room);
          if (!Key(o)) return false;
          slot = &o.members_.back().second;
        } else {
          Array& a = slot->v_.emplace<Array>();
          frames_.push_back(Frame{nullptr, &a, watched, hint});
          if (room != 0) a.reserve(room);
          slot = &a.emplace_back();
        }
        opened = true;
        break;
      }
      case '"':
        if (!String()) return false;
        // A long decoded text moves from the working storage: it is never held twice.
        if (str_ == scratch_.data() && len_ >= kMovedText)
          slot->v_.emplace<std::string>(std::move(scratch_));
        else
          slot->v_.emplace<std::string>(str_, len_);
        break;
      case 't':
        if (!Word("true", 4)) return false;
        slot->v_.emplace<bool>(true);
        break;
      case 'f':
        if (!Word("false", 5)) return false;
        slot->v_.emplace<bool>(false);
        break;
      case 'n':
        if (!Word("null", 4)) return false;
        break;
      default:
        if (c != '-' && !IsDigit(c)) return false;
        if (!Number(*slot)) return false;
    }
    if (opened) continue;
    // The value is in place; close what ends after it.
    while (true) {
      if (frames_.empty()) {
        if (opts_.allow_trailing) return true;
        SkipSpace();
        return p_ == end_;
      }
      const Frame& f = frames_.back();
      if (f.watched) {
        const std::string_view text(reinterpret_cast<const char*>(element_start_),
                                    static_cast<size_t>(p_ - element_start_));
        const Take t = f.array != nullptr
                           ? opts_.take(frames_[0].object->members_.back().first, &f.array->back(), text)
                           : opts_.take_member(f.object->members_.back().first, &f.object->members_.back().second,
                                               text);
        switch (t) {
          case Take::Keep: break;
          case Take::Taken:
            if (f.array != nullptr)
              f.array->pop_back();
            else
              f.object->members_.pop_back();
            break;
          case Take::Stop: return Stopped();
        }
      }
      SkipSpace();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        if (f.object != nullptr) {
          SkipSpace();
          if (p_ >= end_ || !Key(*f.object)) return false;
          slot = &f.object->members_.back().second;
        } else {
          slot = &f.array->emplace_back();
        }
        break;  // the next value
      }
      if (*p_ != (f.object != nullptr ? '}' : ']')) return false;
      ++p_;
      Close();
    }
  }
}

}  // namespace detail

namespace {

// Whether the significant digits of a literal (leading and trailing zeros left out, up to its
// exponent) are `digits`; more than 15 of them when `digits` is empty.
bool SameDigits(std::string_view lit, std::string_view digits) {
  size_t n = 0;
  size_t zeros = 0;  // zeros seen since the last other digit
  bool any = false;
  for (const char c : lit) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (!any && c == '0') continue;
    any = true;
    if (c == '0') {
      ++zeros;
      continue;
    }
    // The zeros before this digit are significant.
    for (; zeros > 0; --zeros, ++n)
      if (digits.empty() ? n >= 15 : n >= digits.size() || digits[n] != '0') return false;
    if (digits.empty() ? n >= 15 : n >= digits.size() || digits[n] != c) return false;
    ++n;
  }
  return digits.empty() || n == digits.size();
}

}  // namespace

Value NumberFromText(std::string_view lit) {
  if (lit.find_first_of(".eE") == std::string_view::npos) {
    const char* const end = lit.data() + lit.size();
    if (lit == "-0") return -0.0;
    if (lit.starts_with('-')) {
      int64_t i = 0;
      if (const auto r = std::from_chars(lit.data(), end, i); r.ec == std::errc() && r.ptr == end) return i;
    } else {
      uint64_t u = 0;
      if (const auto r = std::from_chars(lit.data(), end, u); r.ec == std::errc() && r.ptr == end) return Value(u);
    }
    // An integer beyond 64 bits: no double writes it back as it was.
    return RawNumber{std::string(lit)};
  }
  double d = 0;
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // Out of range either way: an infinity, or a nonzero value read as zero.
  if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) return RawNumber{std::string(lit)};
  // Up to 15 significant digits always come back from a double; beyond that the literal is kept
  // only where the double's shortest form has other digits.
  if (!SameDigits(lit, {})) {
    char buf[40];
    const auto w = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    char digits[24];
    size_t nd = 0;
    for (const char* q = buf; q < w.ptr && *q != 'e'; ++q)
      if (*q != '.') digits[nd++] = *q;
    while (nd > 0 && digits[nd - 1] == '0') --nd;
    if (!SameDigits(lit, std::string_view(digits, nd))) return RawNumber{std::string(lit)};
  }
  return d;
}

namespace {

thread_local std::unique_ptr<Stacks> t_spare_stacks;

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  // A JSON text holds no byte order mark; the scanner names it.
  const bool bom = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
  if (!bom) {
    // A taker may parse too, while these stacks are in use: it gets stacks of its own.
    std::unique_ptr<Stacks> st = std::move(t_spare_stacks);
    if (st == nullptr) st = std::make_unique<Stacks>();
    Value v;
    detail::Reader reader(text, opts, *st);
    const bool ok = reader.Run(v);
    st->Reset();
    if (t_spare_stacks == nullptr) t_spare_stacks = std::move(st);
    if (ok) return v;
    if (reader.stopped_) return Fail("parse stopped");
  }
  std::string err = FindSyntaxError(text, opts);
  if (err.empty()) err = "invalid JSON input";
  return Fail(std::move(err));
}

ParseOptions AnswerOptions() {
  ParseOptions opts;
  opts.keep_bad_utf8 = true;
  return opts;
}

Result<Value> ParseAnswer(std::string_view text) { return Parse(text, AnswerOptions()); }

}  // namespace tessel::json
