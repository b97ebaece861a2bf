// Fuzz entry of the streaming JSON reader: whatever the bytes and however they arrive, the
// events form one well-nested value no deeper than the other readers allow, the same for every
// block size; events that stop the reading see a prefix of them; a failing source is an error;
// and it reads an answer as the tree reader does: the same value, or a fault in the same words.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/sax.h"

namespace {

using namespace tessel;

constexpr size_t kMaxDepth = 1000;  // the tree reader's bound

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "json stream fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

// Records the events as text lines and builds the value they describe.
class Recorder : public json::StreamEvents {
 public:
  Recorder(std::string_view input, size_t stop_after) : input_(input), stop_after_(stop_after) {}
  std::vector<std::string> trace;
  json::Value root;
  bool complete = false;  // one whole value was seen

  bool Null() override { return Put("n", json::Value(nullptr)); }
  bool Bool(bool b) override { return Put(b ? "t" : "f", json::Value(b)); }
  bool Int(int64_t i) override { return Put("i" + std::to_string(i), json::Value(i)); }
  bool UInt(uint64_t u) override {
    if (u <= static_cast<uint64_t>(INT64_MAX)) Die("an unsigned event for a signed number", input_, std::to_string(u));
    return Put("u" + std::to_string(u), json::Value(u));
  }
  bool Double(double d) override {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Put("d" + std::to_string(bits), json::Value(d));
  }
  bool RawNumber(std::string&& text) override { return Put("r" + text, json::Value(json::RawNumber{text})); }
  bool String(std::string&& s) override { return Put("s" + s, json::Value(std::move(s))); }
  bool Key(std::string&& key) override {
    if (open_.empty() || !open_.back().value.is_object() || key_.has_value()) Die("a key outside an object", input_, key);
    trace.push_back("k" + key);
    key_ = std::move(key);
    return Go();
  }
  bool StartObject() override { return Open("{", json::Value::MakeObject()); }
  bool StartArray() override { return Open("[", json::Value::MakeArray()); }
  bool EndObject() override { return Close("}", true); }
  bool EndArray() override { return Close("]", false); }

 private:
  bool Go() { return trace.size() != stop_after_; }
  bool Open(const char* mark, json::Value v) {
    if (open_.size() + 1 > kMaxDepth) Die("nested deeper than the readers' bound", input_, std::to_string(open_.size() + 1));
    CheckPlace(mark);
    trace.push_back(mark);
    open_.push_back({std::move(v), std::move(key_)});
    key_.reset();
    return Go();
  }
  bool Close(const char* mark, bool object) {
    if (open_.empty() || open_.back().value.is_object() != object || key_.has_value())
      Die("an end that closes nothing open", input_, mark);
    trace.push_back(mark);
    Frame done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(done.key);
    Place(std::move(done.value));
    return Go();
  }
  bool Put(std::string line, json::Value v) {
    CheckPlace(line);
    trace.push_back(std::move(line));
    Place(std::move(v));
    return Go();
  }
  void CheckPlace(const std::string& what) {
    if (complete) Die("a second value after the document", input_, what);
    if (!open_.empty() && open_.back().value.is_object() && !key_.has_value())
      Die("an object member without a key", input_, what);
  }
  void Place(json::Value v) {
    if (open_.empty()) {
      root = std::move(v);
      complete = true;
    } else if (open_.back().value.is_object()) {
      open_.back().value.as_object().Set(std::move(*key_), std::move(v));
      key_.reset();
    } else {
      open_.back().value.as_array().push_back(std::move(v));
    }
  }

  std::string_view input_;
  size_t stop_after_;
  // The open containers, each with the key it will stand under in its parent.
  struct Frame {
    json::Value value;
    std::optional<std::string> key;
  };
  std::vector<Frame> open_;
  std::optional<std::string> key_;  // of the member being read
};

struct Run {
  Result<bool> result;
  std::vector<std::string> trace;
  json::Value root;
  bool complete;
};

// Reads the input through a source that hands out at most `piece` bytes a call (0: all it is
// asked for) and fails once `fail_at` bytes are gone (npos: never).
Run Read(std::string_view input, size_t buffer, size_t piece, size_t stop_after = SIZE_MAX, size_t fail_at = std::string_view::npos) {
  size_t at = 0;
  Recorder rec(input, stop_after);
  auto source = [&](char* buf, size_t n) -> Result<size_t> {
    if (at >= fail_at) return Fail("the source broke");
    size_t k = std::min({n, input.size() - at, piece == 0 ? n : piece, fail_at - at});
    std::memcpy(buf, input.data() + at, k);
    at += k;
    return k;
  };
  auto result = json::ReadStream(source, rec, buffer);
  return {std::move(result), std::move(rec.trace), std::move(rec.root), rec.complete};
}

std::string Joined(const std::vector<std::string>& trace) {
  std::string out;
  for (const auto& t : trace) out += t + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Run whole = Read(input, 64 * 1024, 0);
  if (whole.result && *whole.result) Die("stopped although no event asked to", input, "");
  if (whole.result && !whole.complete) Die("read to its end without a whole value", input, Joined(whole.trace));

  // The same events and result whatever the block and read sizes.
  for (auto [buffer, piece] : {std::pair<size_t, size_t>{1, 0}, {3, 0}, {4096, 2}}) {
    const Run r = Read(input, buffer, piece);
    if (r.trace != whole.trace || r.result.has_value() != whole.result.has_value())
      Die("events depend on how the bytes arrive", input, Joined(r.trace) + "--\n" + Joined(whole.trace));
    if (!r.result && r.result.error().message() != whole.result.error().message())
      Die("error text depends on how the bytes arrive", input, r.result.error().message());
  }

  // Events that stop the reading have seen the first events of the whole run, and no error.
  if (!whole.trace.empty()) {
    const size_t k = (whole.trace.size() + 1) / 2;
    const Run r = Read(input, 7, 0, k);
    const std::vector<std::string> prefix(whole.trace.begin(), whole.trace.begin() + static_cast<std::ptrdiff_t>(k));
    if (!r.result || !*r.result) Die("events stopped but the read went on", input, std::to_string(k));
    if (r.trace != prefix) Die("stopped events are not a prefix", input, Joined(r.trace));
  }

  // A source failing before the end is an error, whatever came before.
  if (!input.empty()) {
    const Run r = Read(input, 5, 0, SIZE_MAX, input.size() / 2);
    if (r.result) Die("a failed source read as a document", input, "");
  }

  // Both readers of an answer read it alike: a document read to its end is what the tree reader
  // makes of it, and a fault is worded the same.
  auto tree = json::ParseAnswer(input);
  if (whole.result) {
    if (!tree) Die("the tree reader refuses what the stream read", input, tree.error().message());
    if (!(*tree == whole.root)) Die("the stream read another value", input, json::ToCompact(whole.root));
  } else {
    if (tree) Die("the stream refuses what the tree reader reads", input, whole.result.error().message());
    if (tree.error().message() != whole.result.error().message())
      Die("the readers word a fault apart", input, whole.result.error().message() + " -- " + tree.error().message());
  }
  return 0;
}
