// Fuzz entry of the JMESPath evaluator. The input is an expression, optionally followed by a
// NUL byte and a JSON document (a fixed document otherwise). Compiling never crashes; a compiled
// expression applies to the document with a value or an error, the same twice, and its result
// is a value the JSON writer can write and read back. Over a document that is an object, the
// expression gives with the document's lists held (made one element at a time, each only as
// far as the search reads it) what it gives over the whole document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../lib/jmespath/pruned.h"
#include "lib/jmespath/jmespath.h"
#include "lib/json/json.h"
#include "lib/json/stream.h"
#include "printed_found.h"

namespace {

using namespace tessel;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "jmespath fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

const json::Value& FixedDocument() {
  static const json::Value doc = *json::Parse(
      R"({"a":{"b":[1,2,{"c":"x"}],"d":null},"list":[{"n":"p","v":3},{"n":"q","v":-1.5},{"n":"r"}],)"
      R"("s":"text","t":true,"e":[],"o":{},"nested":[[1,[2]],[3]],"u":"\u00e9\u0000"})");
  return doc;
}

// The document's members that are lists, held as empty arrays and made one element at a time.
class HeldLists : public json::LazyArrays {
 public:
  explicit HeldLists(const json::Value& whole) : held_(whole) {
    auto w = whole.as_object().begin();
    for (auto& [key, v] : held_.as_object()) {
      if (v.is_array() && !v.as_array().empty()) {
        v = json::Value::MakeArray();
        lists_.emplace_back(&v, &w->second);
      }
      ++w;
    }
  }
  const json::Value& held() const { return held_; }
  size_t Size(const json::Value& array) const override {
    const json::Value* l = List(array);
    return l != nullptr ? l->as_array().size() : 0;
  }
  json::Value At(const json::Value& array, size_t i) const override { return List(array)->as_array()[i]; }
  json::Value Part(const json::Value& array, size_t i, const json::Needs& need) const override {
    return lib::jmespath::Pruned(List(array)->as_array()[i], need);
  }
  const json::Value* Lend(const json::Value&, size_t, const json::Needs&) const override { return nullptr; }
  // As a reader of records says of a list whose elements are all objects.
  bool MakesObjects(const json::Value& array) const override {
    const json::Value* l = List(array);
    if (l == nullptr) return false;
    for (const json::Value& e : l->as_array())
      if (!e.is_object()) return false;
    return true;
  }

 private:
  const json::Value* List(const json::Value& array) const {
    for (const auto& [held, whole] : lists_)
      if (held == &array) return whole;
    return nullptr;
  }
  json::Value held_;
  std::vector<std::pair<const json::Value*, const json::Value*>> lists_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view query = input.substr(0, nul);
  json::Value own;
  const json::Value* doc = &FixedDocument();
  if (nul != std::string_view::npos) {
    json::ParseOptions opts;
    opts.max_depth = 64;
    auto parsed = json::Parse(input.substr(nul + 1), opts);
    if (parsed) {
      own = std::move(*parsed);
      doc = &own;
    }
  }
  auto expr = lib::jmespath::Compile(query);
  if (!expr) {
    if (!lib::jmespath::KindOf(expr.error())) Die("compile error without a kind", input, expr.error().message());
    return 0;
  }
  auto first = expr->Search(*doc);
  auto second = expr->Search(*doc);
  if (first.has_value() != second.has_value()) Die("search not repeatable", input, "");
  if (!first) {
    if (second.error().message() != first.error().message()) Die("error text not repeatable", input, "");
    return 0;
  }
  const std::string text = json::ToCompact(*first);
  if (text != json::ToCompact(*second)) Die("result not repeatable", input, text);
  auto back = json::Parse(text);
  if (!back) Die("result does not write as JSON", input, text);
  if (doc->is_object()) {
    const HeldLists lists(*doc);
    const std::string want = fuzz_support::Printed(expr->Apply(*doc));
    const std::string got = fuzz_support::Printed(expr->Apply(lists.held(), lists));
    if (got != want) Die("held lists give another answer", input, got + " against " + want);
  }
  return 0;
}
