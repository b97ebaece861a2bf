#pragma once
// A value built from the streamed reader's tokens, for readers that keep some of a document as
// a tree and pass over or hand on the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/sax.h"

namespace tessel::json {

// Builds one value from the tokens handed to it, as the whole-text reader builds it: a key met
// twice in an object keeps its first place and its last value. When the tokens stop early, the
// containers still open hold what they got. Every token is accepted (answers true).
class TreeBuilder : public StreamEvents {
 public:
  bool Null() override { return Put(); }
  bool Bool(bool b) override { return Put(b); }
  bool Int(int64_t i) override { return Put(i); }
  bool UInt(uint64_t u) override { return Put(u); }
  bool Double(double d) override { return Put(d); }
  bool RawNumber(std::string&& text) override { return Put(json::RawNumber{std::move(text)}); }
  bool String(std::string&& s) override { return Put(std::move(s)); }
  bool Key(std::string&& key) override {
    key_ = std::move(key);
    return true;
  }
  bool StartObject() override { return Open(Object{}); }
  bool EndObject() override { return Close(); }
  bool StartArray() override { return Open(Array{}); }
  bool EndArray() override { return Close(); }

  // The containers open now.
  size_t depth() const { return open_.size(); }
  // A whole value was built: its one scalar, or its outermost container closed.
  bool done() const { return started_ && open_.empty(); }
  // The value so far.
  Value& value() { return root_; }
  const Value& value() const { return root_; }
  // The value so far; the builder starts afresh.
  Value Take();

 private:
  // Each value goes straight to its place rather than through a Value parameter, whose move
  // GCC 12 misreads as a read of uninitialized storage (-Wmaybe-uninitialized).
  template <class... A>
  Value* Place(A&&... a) {
    if (open_.empty()) {
      root_ = Value(std::forward<A>(a)...);
      started_ = true;
      return &root_;
    }
    Value& top = *open_.back();
    if (top.is_array()) return &top.as_array().emplace_back(std::forward<A>(a)...);
    return &top.as_object().Set(std::move(key_), Value(std::forward<A>(a)...));
  }
  template <class... A>
  bool Put(A&&... a) {
    Place(std::forward<A>(a)...);
    return true;
  }
  template <class A>
  bool Open(A&& a) {
    open_.push_back(Place(std::forward<A>(a)));
    return true;
  }
  bool Close() {
    if (!open_.empty()) open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;  // the containers on the path, outermost first
  std::string key_;
  bool started_ = false;
};

// Reads one document of `text` into the events, as ReadStream reads a source.
Result<bool> ReadStreamText(std::string_view text, StreamEvents& events);

}  // namespace tessel::json
