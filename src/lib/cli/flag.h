#pragma once
// Command-line options: their kinds, their declaration as plain data, and the
// option record the parser writes into.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace tessel::lib::cli {

using StringMap = std::map<std::string, std::string>;

// A text that is either owned or borrowed from storage that outlives it (a
// literal, a catalogue entry). Borrowing keeps start-up free of copies.
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { Copy(s); }  // NOLINT: implicit on purpose
  Text(const char* s) { Copy(s); }       // NOLINT
  Text(const std::string& s) { Copy(s); }  // NOLINT
  static Text Static(std::string_view s) {
    Text t;
    t.data_ = s.data();
    t.size_ = s.size();
    return t;
  }
  Text(const Text& o) { o.owned_ ? Copy(o.view()) : Borrow(o); }
  Text(Text&& o) noexcept { Steal(o); }
  Text& operator=(const Text& o) {
    if (this != &o) {
      Text t(o);
      Release();
      Steal(t);
    }
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      Release();
      Steal(o);
    }
    return *this;
  }
  ~Text() { Release(); }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  bool empty() const { return size_ == 0; }

 private:
  void Copy(std::string_view s);
  void Borrow(const Text& o) {
    data_ = o.data_;
    size_ = o.size_;
  }
  void Steal(Text& o) {
    data_ = o.data_;
    size_ = o.size_;
    owned_ = o.owned_;
    o.data_ = "";
    o.size_ = 0;
    o.owned_ = false;
  }
  void Release() {
    if (owned_) delete[] data_;
    data_ = "";
    size_ = 0;
    owned_ = false;
  }
  const char* data_ = "";
  std::size_t size_ = 0;
  bool owned_ = false;
};

enum class FlagKind : std::uint8_t {
  kText,       // "string"
  kInt,        // 64-bit integer, "int64"
  kFloat,      // "float64"
  kBool,       // switch, "bool"
  kTextList,   // comma separated and repeatable, "stringSlice"
  kTextMap,    // key=value pairs, "stringToString"
  kTextArray,  // repeatable, each value kept whole (never split at commas), "stringArray"
};

// The value type's name: "string", "int64", "float64", "bool", "stringSlice", "stringToString",
// "stringArray".
std::string_view TypeName(FlagKind kind);

// Where a flag writes its value. monostate: the flag keeps its own value.
// The pointer type must match the kind (kText: std::string*, kInt: int64_t*, ...).
using FlagTarget = std::variant<std::monostate, std::string*, std::int64_t*, double*, bool*,
                                std::vector<std::string>*, StringMap*>;

// Annotation key of the required mark.
inline constexpr std::string_view kRequiredAnnotation = "tessel_required_flag";

// A flag described as data. Texts are copied when the flag is made, so the views
// may point at temporaries that live until the AddFlag call returns; with
// static_texts the description is borrowed instead and must outlive the flag.
struct FlagSpec {
  FlagKind kind = FlagKind::kText;
  std::string_view name;
  std::string_view shorthand;       // empty or one ASCII letter
  std::string_view usage;           // description
  std::string_view def;             // default as text; empty means the kind's zero value
  std::string_view no_opt_def_val;  // value when given without "=value"; switches default to "true"
  bool persistent = false;          // also a flag of every descendant
  bool hidden = false;
  bool required = false;
  // Names or narrows what the command acts on: given, it may not be empty (SelectionCheck).
  bool selects = false;
  std::string_view deprecated;            // non-empty: deprecated (and hidden) with this message
  std::string_view shorthand_deprecated;  // non-empty: the shorthand is deprecated
  FlagTarget target;
  bool static_texts = false;
};

class Flag {
 public:
  // Fails for an empty or malformed name, a shorthand that is not one ASCII
  // character, a target of the wrong type, or a default the kind cannot read.
  static Result<std::unique_ptr<Flag>> Make(const FlagSpec& spec);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }  // 0 when none
  std::string ShorthandText() const { return shorthand_ ? std::string(1, shorthand_) : std::string(); }
  FlagKind kind() const { return kind_; }
  bool persistent() const { return persistent_; }
  bool IsSwitch() const { return kind_ == FlagKind::kBool; }
  std::string_view TypeName() const { return cli::TypeName(kind_); }

  std::string_view usage() const { return usage_.view(); }
  void SetUsage(Text usage) { usage_ = std::move(usage); }
  bool hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }

  const std::string& NoOptDefVal() const;  // switches: "true" unless set otherwise
  void SetNoOptDefVal(std::string value);
  const std::string& Deprecated() const;
  // Marks the flag deprecated and hides it; SetHidden(false) afterwards lists it
  // with its deprecation note.
  void SetDeprecated(std::string message);
  const std::string& ShorthandDeprecated() const;
  void SetShorthandDeprecated(std::string message);

  // The required mark reads as the annotation kRequiredAnnotation = "true".
  std::optional<std::string_view> Annotation(std::string_view key) const;
  void SetAnnotation(std::string_view key, std::string value);
  bool IsRequired() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool selects() const { return selects_; }
  void SetSelects(bool selects) { selects_ = selects; }

  // The default as text, in the form ValueString gives it.
  const std::string& DefValue() const;
  bool DefaultIsZero() const;

  // Given on the command line or set through Set.
  bool changed() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }

  // Reads a value the way the command line does (a list appends after its first
  // value) and marks the flag changed. The error text is the reason alone.
  Status Set(std::string_view value);

  std::string ValueString() const;
  // Typed reads; a read of the wrong kind gives the zero value.
  const std::string& GetString() const;
  std::int64_t GetInt() const;
  double GetFloat() const;
  bool GetBool() const;
  const std::vector<std::string>& GetStrings() const;
  const StringMap& GetStringMap() const;

 private:
  // Kept apart because few flags need it: own value storage, a non-zero default,
  // deprecation and annotations.
  struct State;

  Flag();
  State& state();
  void* Target();
  const void* Target() const;
  Status Assign(std::string_view value, bool append);

  std::string name_;
  Text usage_;
  void* target_ = nullptr;  // bound variable of the kind's type
  std::unique_ptr<State> state_;
  FlagKind kind_ = FlagKind::kText;
  char shorthand_ = 0;
  bool persistent_ = false;
  bool hidden_ = false;
  bool changed_ = false;
  bool required_ = false;
  bool selects_ = false;

 public:
  ~Flag();
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;
};

// The option listing: one line per visible flag, sorted by name, descriptions in
// one column three blanks after the longest beginning.
std::string FlagUsages(std::span<const Flag* const> flags);

// The value word and the description without the back quotes of the value word.
struct UnquotedUsage {
  std::string value_word;
  std::string usage;
};
UnquotedUsage UnquoteUsage(const Flag& flag);

// Text helpers shared with the command code.
std::string QuoteChar(char c);                  // single-quoted letter
std::string FormatFloat(double value);          // shortest form; exponent form from 1e+06 and below 1e-04
Result<std::vector<std::string>> ReadCsvRecord(std::string_view text);
std::string WriteCsvRecord(std::span<const std::string> fields);

}  // namespace tessel::lib::cli
