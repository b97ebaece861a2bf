// JSON text from a Value: exact bytes for request bodies, printed output and compact records.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <ostream>

#include "lib/json/json.h"
#include "lib/json/stream.h"
#include "lib/json/utf8.h"
#include "lib/json/write_parts.h"

namespace tessel::json {

namespace {

// Escape classes of ASCII bytes: 1 always escaped, 2 escaped when HTML escaping is on.
constexpr auto kEscapeClass = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 2;
  t['>'] = 2;
  t['&'] = 2;
  return t;
}();

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    }
  }
}

// The text of a JSON string without its quotes.
void AppendEscapedText(std::string& out, std::string_view s, const WriteOptions& opts) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const uint8_t mask = opts.escape_html ? 3 : 1;
  size_t start = 0, i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < n) {
    unsigned char c = p[i];
    if (!WideOrDel(c)) {
      if (kEscapeClass[c] & mask) {
        flush();
        AppendEscape(out, c);
        start = ++i;
      } else {
        ++i;
      }
      continue;
    }
    // Plain wide text is copied with its run; the rest goes through the one rule.
    const size_t len = Utf8SequenceLength(p + i, n - i);
    if (len != 0 && PlainWide(c, len)) {
      i += len;
      continue;
    }
    flush();
    i += AppendWideText(out, p + i, n - i, opts.escape_line_separators);
    start = i;
  }
  flush();
}

template <class T>
void AppendInt(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form; the layout is ours.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  char digits[24];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, end, exp);
    if (eneg) exp = -exp;
  }
  if (neg) out.push_back('-');
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    AppendInt(out, exp < 0 ? -exp : exp);
    return;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (exp >= nd - 1) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(exp - (nd - 1)), '0');
  } else {
    out.append(digits, exp + 1);
    out.push_back('.');
    out.append(digits + exp + 1, nd - exp - 1);
  }
}

void Newline(std::string& out, int indent, size_t depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * depth, ' ');
}

// Writes without recursion, so nesting depth is bounded only by memory.
// Streamed output leaves in blocks of about this size.
constexpr size_t kStreamBlock = size_t{1} << 20;

void FlushTo(std::string& out, std::ostream& sink) {
  sink.write(out.data(), static_cast<std::streamsize>(out.size()));
  out.clear();
}

// A text larger than a block (a log) goes out a block at a time, never escaped whole. Pieces
// end before a byte that starts a character, so each is escaped as the whole text would be.
void WriteStringInBlocks(std::string& out, std::string_view s, const WriteOptions& o, std::ostream& sink) {
  out.push_back('"');
  // An eighth of a block: escaped (at most six bytes a byte) it still fits about a block.
  constexpr size_t kPiece = kStreamBlock / 8;
  while (!s.empty()) {
    size_t cut = std::min(s.size(), kPiece);
    while (cut < s.size() && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = std::min(s.size(), kPiece);
    AppendEscapedText(out, s.substr(0, cut), o);
    s.remove_prefix(cut);
    if (out.size() >= kStreamBlock) FlushTo(out, sink);
  }
  out.push_back('"');
}

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o, std::ostream* sink = nullptr, const LazyArrays* lazy = nullptr)
      : out_(out), o_(o), sink_(sink), lazy_(lazy) {}
  // The value is written as a member or element `depth` levels inside a larger value (at
  // depth 0 it is the outermost value).
  void Inside(size_t depth) {
    base_ = depth;
    nested_ = depth > 0;
  }

  void Run(const Value& root) {
    Open(root);
    while (!stack_.empty()) {
      if (sink_ != nullptr && out_.size() >= kBlock) {
        Flush();
        // A sink that took no more (a reader gone) is written no further.
        if (!*sink_) return;
      }
      Frame& f = stack_.back();
      if (f.i == f.n) {
        if (o_.indent > 0) Newline(out_, o_.indent, base_ + stack_.size() - 1);
        out_.push_back(f.object ? '}' : ']');
        if (f.object) sorted_.resize(f.sorted_at);
        if (f.lazy) made_.pop_back();
        stack_.pop_back();
        continue;
      }
      if (f.i > 0) out_.push_back(',');
      if (o_.indent > 0) Newline(out_, o_.indent, base_ + stack_.size());
      const Value* next;
      if (f.object) {
        const Object::Member* m = f.use_sorted ? sorted_[f.sorted_at + f.i] : &f.container->as_object().begin()[f.i];
        WriteString(out_, m->first, o_);
        out_.push_back(':');
        if (o_.indent > 0) out_.push_back(' ');
        next = &m->second;
      } else if (f.lazy) {
        // The element before this one is written out by now.
        made_.back() = lazy_->At(*f.container, f.i);
        next = &made_.back();
      } else {
        next = &f.container->as_array()[f.i];
      }
      ++f.i;  // before Open, which may grow the stack and move f
      Open(*next);
    }
  }

  // The first NaN or infinity met, which JSON has no form for (written as null).
  std::optional<double> non_finite;

 private:
  struct Frame {
    const Value* container;
    size_t i;
    size_t n;
    size_t sorted_at;
    bool object;
    bool use_sorted;
    bool lazy = false;
  };

  void Open(const Value& v) {
    switch (v.type()) {
      case Type::Null: out_ += "null"; return;
      case Type::Bool: out_ += v.as_bool() ? "true" : "false"; return;
      case Type::Int: AppendInt(out_, v.as_int()); return;
      case Type::UInt: AppendInt(out_, v.as_uint()); return;
      case Type::Double:
        if (!std::isfinite(v.as_double()) && !non_finite) non_finite = v.as_double();
        AppendDouble(out_, v.as_double());
        return;
      case Type::RawNumber: out_ += v.as_raw_number(); return;
      case Type::String:
        if (sink_ != nullptr && v.as_string().size() > kBlock) {
          WriteLongString(v.as_string());
          return;
        }
        WriteString(out_, v.as_string(), o_);
        return;
      case Type::Array: {
        const Array& a = v.as_array();
        if (const size_t n = lazy_ != nullptr ? lazy_->Size(v) : 0; n > 0) {
          out_.push_back('[');
          stack_.push_back(Frame{&v, 0, n, 0, false, false, true});
          made_.emplace_back();
          return;
        }
        if (a.empty()) {
          out_ += "[]";
          return;
        }
        out_.push_back('[');
        stack_.push_back(Frame{&v, 0, a.size(), 0, false, false});
        return;
      }
      case Type::Object: {
        const Object& obj = v.as_object();
        if (obj.empty()) {
          out_ += "{}";
          return;
        }
        out_.push_back('{');
        Frame f{&v, 0, obj.size(), sorted_.size(), true, false};
        if (o_.sort_keys && (o_.sort_nested || (stack_.empty() && !nested_)) && !std::is_sorted(obj.begin(), obj.end(), [](const auto& a, const auto& b) {
              return std::string_view(a.first) < std::string_view(b.first);
            })) {
          for (const auto& m : obj) sorted_.push_back(&m);
          std::sort(sorted_.begin() + f.sorted_at, sorted_.end(), [](const Object::Member* a, const Object::Member* b) {
            int c = std::string_view(a->first).compare(b->first);
            return c != 0 ? c < 0 : a < b;
          });
          f.use_sorted = true;
        }
        stack_.push_back(f);
        return;
      }
    }
  }

  static constexpr size_t kBlock = kStreamBlock;

  void WriteLongString(std::string_view s) { WriteStringInBlocks(out_, s, o_, *sink_); }

 public:
  void Flush() { FlushTo(out_, *sink_); }

 private:
  std::string& out_;
  const WriteOptions& o_;
  std::ostream* sink_;
  const LazyArrays* lazy_;
  size_t base_ = 0;
  bool nested_ = false;
  std::deque<Value> made_;  // the element being written, per open lazy array
  std::vector<Frame> stack_;
  std::vector<const Object::Member*> sorted_;  // sorted members of the open objects, stacked
};

}  // namespace

void WriteString(std::string& out, std::string_view s, const WriteOptions& opts, std::ostream* sink) {
  if (sink != nullptr && s.size() > kStreamBlock) {
    WriteStringInBlocks(out, s, opts, *sink);
    return;
  }
  WriteString(out, s, opts);
}

void WriteString(std::string& out, std::string_view s, const WriteOptions& opts) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  AppendEscapedText(out, s, opts);
  out.push_back('"');
}

void WriteStringPart(std::string& out, std::string_view s, const WriteOptions& opts) {
  out.reserve(out.size() + s.size());
  AppendEscapedText(out, s, opts);
}

size_t Utf8Unfinished(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    const unsigned char lead = p[s.size() - k];
    if ((lead & 0xC0) == 0x80) continue;  // a continuation: the sequence starts further back
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len <= k) return 0;
    // Finished with the least bytes that may follow: well-formed then, it is a beginning.
    unsigned char whole[4] = {0x80, 0x80, 0x80, 0x80};
    for (size_t i = 0; i < k; ++i) whole[i] = p[s.size() - k + i];
    if (k == 1) whole[1] = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    return Utf8SequenceLength(whole, len) == len ? k : 0;
  }
  return 0;
}


void WriteNested(std::string& out, const Value& v, const WriteOptions& opts, size_t depth, std::ostream* sink) {
  Writer w(out, opts, sink);
  w.Inside(depth);
  w.Run(v);
}

void WriteInt(std::string& out, int64_t v) { AppendInt(out, v); }
void WriteDouble(std::string& out, double d) { AppendDouble(out, d); }

std::string FormatDouble(double d) {
  std::string out;
  AppendDouble(out, d);
  return out;
}

void WriteTo(std::string& out, const Value& v, const WriteOptions& opts) {
  Writer(out, opts).Run(v);
  if (opts.trailing_newline) out.push_back('\n');
}

void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts) {
  std::string block;
  block.reserve((size_t{1} << 20) + 4096);
  Writer w(block, opts, &os);
  w.Run(v);
  if (opts.trailing_newline) block.push_back('\n');
  w.Flush();
}

void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts, const LazyArrays& lazy) {
  std::string block;
  block.reserve((size_t{1} << 20) + 4096);
  Writer w(block, opts, &os, &lazy);
  w.Run(v);
  if (opts.trailing_newline) block.push_back('\n');
  w.Flush();
}

std::string Write(const Value& v, const WriteOptions& opts) {
  std::string out;
  WriteTo(out, v, opts);
  return out;
}

Result<std::string> ToRequestBody(const Value& v) {
  WriteOptions o;
  o.sort_keys = true;
  o.sort_nested = false;
  std::string out;
  Writer w(out, o);
  w.Run(v);
  // A body that says null where the caller had a number would be sent as if it were right.
  if (w.non_finite) {
    const double d = *w.non_finite;
    return Fail(std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf"));
  }
  out.push_back('\n');
  return out;
}

std::string ToOutput(const Value& v) {
  WriteOptions o;
  o.indent = 2;
  o.sort_keys = true;
  o.trailing_newline = true;
  return Write(v, o);
}

std::string ToCompact(const Value& v) { return Write(v); }

void SortKeys(Value& root) {
  std::vector<Value*> todo{&root};
  while (!todo.empty()) {
    Value* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (Value& e : v->as_array()) todo.push_back(&e);
    } else if (v->is_object()) {
      Object& o = v->as_object();
      std::stable_sort(o.begin(), o.end(), [](const Object::Member& a, const Object::Member& b) {
        return std::string_view(a.first) < std::string_view(b.first);
      });
      for (auto& m : o) todo.push_back(&m.second);
    }
  }
}

}  // namespace tessel::json
