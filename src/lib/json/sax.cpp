#include "lib/json/sax.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json/json.h"
#include "lib/json/syntax.h"

namespace tessel::json {
namespace {

// The source as a stream buffer; a failed read ends the input and is kept for the caller.
class SourceBuf : public std::streambuf {
 public:
  SourceBuf(const ByteSource& source, size_t size) : source_(source), buf_(size == 0 ? 1 : size) {}
  std::optional<Error> error;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (nul_at_) {
      // The parser takes a NUL byte for the end of the text; no JSON text holds one anywhere.
      reached_nul = true;
      return traits_type::eof();
    }
    if (done_) return traits_type::eof();
    auto n = source_(buf_.data(), buf_.size());
    if (!n || *n == 0) {
      if (!n) error = n.error();
      done_ = true;
      return traits_type::eof();
    }
    size_t len = *n;
    if (read_ == 0 && buf_[0] == '\xEF') return RefuseLead(len);
    if (const void* nul = std::memchr(buf_.data(), '\0', len)) {
      len = static_cast<const char*>(nul) - buf_.data();
      nul_at_ = read_ + len;
      done_ = true;
    }
    read_ += len;
    setg(buf_.data(), buf_.data(), buf_.data() + len);
    if (len == 0) return underflow();
    return traits_type::to_int_type(*gptr());
  }

 public:
  bool reached_nul = false;
  size_t NulOffset() const { return nul_at_.value_or(0); }
  // Why the text's first bytes cannot begin a document, when they begin with 0xEF: the parser
  // would skip a byte order mark, which the whole-text reader refuses, and no JSON text begins
  // with that byte otherwise either.
  std::optional<std::string> lead_error;

 private:
  int_type RefuseLead(size_t len) {
    std::string lead(buf_.data(), std::min<size_t>(len, 3));
    while (lead.size() < 3) {
      char more[3];
      auto n = source_(more, 3 - lead.size());
      if (!n) error = n.error();
      if (!n || *n == 0) break;
      lead.append(more, *n);
    }
    done_ = true;
    if (lead == "\xEF\xBB\xBF") {
      lead_error = "invalid character U+FEFF looking for beginning of value at offset 0";
    } else {
      lead_error = FindSyntaxError(lead, ParseOptions{});
      if (lead_error->empty()) lead_error = "invalid JSON input";
    }
    return traits_type::eof();
  }

 private:
  const ByteSource& source_;
  std::vector<char> buf_;
  bool done_ = false;
  size_t read_ = 0;
  std::optional<size_t> nul_at_;
};

class Adapter : public nlohmann::json_sax<nlohmann::json> {
 public:
  Adapter(StreamEvents& e, size_t max_depth) : e_(e), max_depth_(max_depth) {}
  bool stopped = false;
  std::optional<std::string> fault;

  bool null() override { return Go(e_.Null()); }
  bool boolean(bool b) override { return Go(e_.Bool(b)); }
  bool number_integer(number_integer_t i) override { return Go(e_.Int(i)); }
  bool number_unsigned(number_unsigned_t u) override {
    if (u <= static_cast<uint64_t>(INT64_MAX)) return Go(e_.Int(static_cast<int64_t>(u)));
    return Go(e_.UInt(u));
  }
  bool number_float(number_float_t d, const string_t& text) override {
    Value v = NumberFromText(text);
    if (v.is_raw_number()) return Go(e_.RawNumber(std::move(v.as_raw_number())));
    return Go(e_.Double(d));
  }
  bool string(string_t& s) override { return Go(e_.String(std::move(s))); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open() && Go(e_.StartObject()); }
  bool key(string_t& k) override { return Go(e_.Key(std::move(k))); }
  bool end_object() override {
    --depth_;
    return Go(e_.EndObject());
  }
  bool start_array(std::size_t) override { return Open() && Go(e_.StartArray()); }
  bool end_array() override {
    --depth_;
    return Go(e_.EndArray());
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." -> the reason.
    if (auto p = what.find("syntax error while parsing "); p != std::string::npos) what = what.substr(p);
    fault = fmt::format("{} at offset {}", what, position);
    return false;
  }

 private:
  bool Go(bool go) {
    if (!go) stopped = true;
    return go;
  }
  // The events may build what they read: a deep document must end here, not in their stack.
  bool Open() {
    if (depth_ >= max_depth_) {
      fault = fmt::format("exceeded maximum nesting depth {}", max_depth_);
      return false;
    }
    ++depth_;
    return true;
  }
  StreamEvents& e_;
  const size_t max_depth_;
  size_t depth_ = 0;
};

}  // namespace

bool StreamEvents::RawNumber(std::string&& text) { return Double(Value(json::RawNumber{std::move(text)}).as_double()); }

Result<bool> ReadStream(const ByteSource& source, StreamEvents& events, size_t buffer_bytes, size_t max_depth) {
  SourceBuf buf(source, buffer_bytes);
  std::istream in(&buf);
  Adapter adapter(events, max_depth);
  try {
    nlohmann::json::sax_parse(in, &adapter, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return Fail(fmt::format("reading the JSON answer: {}", e.what()));
  }
  if (buf.error) return std::unexpected(*buf.error);
  if (buf.lead_error) return Fail(*buf.lead_error);
  if (adapter.stopped) return true;
  if (buf.reached_nul) return Fail(fmt::format("invalid character NUL at offset {}", buf.NulOffset()));
  if (adapter.fault) return Fail(*adapter.fault);
  return false;
}

}  // namespace tessel::json
