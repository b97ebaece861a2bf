// Parse: nlohmann's iterative SAX reader feeding our Value. Its own error texts are never shown;
// on failure our scanner names the first fault.
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json/json.h"
#include "lib/json/syntax.h"

namespace tessel::json {

namespace {

class Builder {
 public:
  explicit Builder(size_t max_depth) : max_depth_(max_depth) { frames_.reserve(32); }

  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value(b)); }
  // Non-negative integers arrive as number_unsigned, so a zero here was written "-0": keep its
  // sign as a double, so it writes back as it was read.
  bool number_integer(nlohmann::json::number_integer_t v) {
    return v == 0 ? Add(Value(-0.0)) : Add(Value(static_cast<int64_t>(v)));
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return Add(Value(static_cast<uint64_t>(v))); }
  bool number_float(nlohmann::json::number_float_t v, const std::string&) { return Add(Value(static_cast<double>(v))); }
  // Strings are copied, not moved: the copy allocates once at the right size, while the
  // reader keeps its grown token buffer for the next token.
  bool string(std::string& s) { return Add(Value(std::string_view(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return Push(true); }
  bool key(std::string& k) {
    frames_.back().key.assign(k);
    return true;
  }
  bool end_object() {
    Object obj = std::move(frames_.back().object);
    frames_.pop_back();
    obj.RemoveDuplicates();
    return Add(Value(std::move(obj)));
  }
  bool start_array(std::size_t) { return Push(false); }
  bool end_array() {
    Array arr = std::move(frames_.back().array);
    frames_.pop_back();
    return Add(Value(std::move(arr)));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_position_ = position;
    return false;
  }

  Value Take() { return std::move(root_); }
  size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    bool is_object;
    Array array;
    Object object;
    std::string key;
  };

  bool Push(bool is_object) {
    if (frames_.size() >= max_depth_) return false;  // the scanner words the error
    frames_.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }

  bool Add(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.is_object)
      f.object.Append(f.key, std::move(v));
    else
      f.array.push_back(std::move(v));
    return true;
  }

  size_t max_depth_;
  std::vector<Frame> frames_;
  Value root_;
  size_t error_position_ = 0;
};

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  // The underlying reader skips a byte order mark and takes a NUL byte for the end of the
  // input; a JSON text holds neither (a NUL is invalid anywhere, inside strings too).
  const bool bom = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
  const bool nul = !opts.allow_trailing && std::memchr(text.data(), 0, text.size()) != nullptr;
  Builder builder(opts.max_depth);
  bool ok = false;
  if (!bom && !nul) {
    try {
      ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                     nlohmann::json::input_format_t::json, !opts.allow_trailing, false);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (ok) return builder.Take();
  std::string err = FindSyntaxError(text, opts);
  if (err.empty()) err = fmt::format("invalid JSON input at offset {}", builder.error_position());
  return Fail(std::move(err));
}

}  // namespace tessel::json
