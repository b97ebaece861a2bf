// Which headers are signed, which must stay headers in the presigned form, and which move into
// the query there: three rule trees built once from the name tables below.
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text/fold.h"
#include "objstore/sorvane/signer/v4/v4.h"

namespace tessel::objstore::signer::v4 {
namespace {

// Rules do not change once built and are held through shared pointers to const, so one subtree can
// serve in several trees; Sets() reuses always_signed inside query_hoisting this way.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual bool IsValid(std::string_view name) const = 0;
};
using RulePtr = std::shared_ptr<const Rule>;

// Any member valid (empty: never).
class AnyRule : public Rule {
 public:
  explicit AnyRule(std::vector<RulePtr> rules) : rules_(std::move(rules)) {}
  bool IsValid(std::string_view name) const override {
    return std::any_of(rules_.begin(), rules_.end(), [&](const RulePtr& r) { return r->IsValid(name); });
  }

 private:
  std::vector<RulePtr> rules_;
};

// Every member valid (empty: always).
class AllRule : public Rule {
 public:
  explicit AllRule(std::vector<RulePtr> rules) : rules_(std::move(rules)) {}
  bool IsValid(std::string_view name) const override {
    return std::all_of(rules_.begin(), rules_.end(), [&](const RulePtr& r) { return r->IsValid(name); });
  }

 private:
  std::vector<RulePtr> rules_;
};

// Names compared exactly, or without regard to case (the request builder writes the names of
// the always-signed headers in lower case).
class MapRule : public Rule {
 public:
  // Stores each name as Key() returns it, the same treatment IsValid gives the name it looks up;
  // if the two sides differed, a folded lookup would miss.
  template <size_t N>
  MapRule(const std::array<std::string_view, N>& names, bool fold) : fold_(fold) {
    for (std::string_view n : names) names_.insert(Key(n));
  }
  bool IsValid(std::string_view name) const override { return names_.count(Key(name)) != 0; }

 private:
  std::string Key(std::string_view s) const {
    return fold_ ? lib::text::LowerAscii(s) : std::string(s);
  }
  bool fold_;
  std::set<std::string, std::less<>> names_;
};

// Returns the inner rule's verdict unchanged: a name passes when the inner rule accepts it.
class AllowList : public Rule {
 public:
  explicit AllowList(RulePtr inner) : inner_(std::move(inner)) {}
  bool IsValid(std::string_view name) const override { return inner_->IsValid(name); }

 private:
  RulePtr inner_;
};

// Turns the inner verdict round: a name the inner rule accepts fails here, and every other name
// passes.
class ExcludeList : public Rule {
 public:
  explicit ExcludeList(RulePtr inner) : inner_(std::move(inner)) {}
  bool IsValid(std::string_view name) const override { return !inner_->IsValid(name); }

 private:
  RulePtr inner_;
};

// Prefixes, letter case ignored.
class Patterns : public Rule {
 public:
  explicit Patterns(std::vector<std::string_view> prefixes) : prefixes_(std::move(prefixes)) {}
  bool IsValid(std::string_view name) const override {
    for (std::string_view p : prefixes_)
      if (lib::text::StartsWithFoldAscii(name, p)) return true;
    return false;
  }

 private:
  // These are views, not copies, so the text must outlive the rule; the string literals passed in
  // Sets() do.
  std::vector<std::string_view> prefixes_;
};

// Matched with exact letter case, since Sets() passes false for fold. With Authorization listed,
// the header left by an earlier signing does not feed into the new signature.
constexpr std::array<std::string_view, 3> kIgnored = {"Authorization", "User-Agent", "X-Amzn-Trace-Id"};

// The array size must grow with the list: a name beyond it does not compile, while too large a
// size leaves empty names that the rule would then accept. Names are matched without regard to
// case. Other headers can be signed too; being listed here is what keeps an "X-Amz-" header out of
// the query when presigning.
constexpr std::array<std::string_view, 39> kAlwaysSigned = {
    "Cache-Control",
    "Content-Disposition",
    "Content-Encoding",
    "Content-Language",
    "Content-Md5",
    "Content-Type",
    "Expires",
    "If-Match",
    "If-Modified-Since",
    "If-None-Match",
    "If-Unmodified-Since",
    "Range",
    "X-Amz-Acl",
    "X-Amz-Copy-Source",
    "X-Amz-Copy-Source-If-Match",
    "X-Amz-Copy-Source-If-Modified-Since",
    "X-Amz-Copy-Source-If-None-Match",
    "X-Amz-Copy-Source-If-Unmodified-Since",
    "X-Amz-Copy-Source-Range",
    "X-Amz-Copy-Source-Server-Side-Encryption-Customer-Algorithm",
    "X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key",
    "X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key-Md5",
    "X-Amz-Grant-Full-control",
    "X-Amz-Grant-Read",
    "X-Amz-Grant-Read-Acp",
    "X-Amz-Grant-Write",
    "X-Amz-Grant-Write-Acp",
    "X-Amz-Metadata-Directive",
    "X-Amz-Mfa",
    "X-Amz-Request-Payer",
    "X-Amz-Server-Side-Encryption",
    "X-Amz-Server-Side-Encryption-Aws-Kms-Key-Id",
    "X-Amz-Server-Side-Encryption-Customer-Algorithm",
    "X-Amz-Server-Side-Encryption-Customer-Key",
    "X-Amz-Server-Side-Encryption-Customer-Key-Md5",
    "X-Amz-Storage-Class",
    "X-Amz-Tagging",
    "X-Amz-Website-Redirect-Location",
    "X-Amz-Content-Sha256",
};

// Mind the sense of `ignored`: its IsValid returns true for a header that is to be signed, and
// IsIgnoredHeader negates it.
struct RuleSets {
  RulePtr ignored;
  RulePtr always_signed;
  RulePtr query_hoisting;
};

// Built on the first call and shared from then on; initialisation of a function-local static is
// thread-safe, and nothing changes the trees afterwards.
const RuleSets& Sets() {
  static const RuleSets sets = [] {
    RuleSets s;
    s.ignored = std::make_shared<AnyRule>(
        std::vector<RulePtr>{std::make_shared<ExcludeList>(std::make_shared<MapRule>(kIgnored, false))});
    s.always_signed = std::make_shared<AnyRule>(std::vector<RulePtr>{
        std::make_shared<AllowList>(std::make_shared<MapRule>(kAlwaysSigned, true)),
        std::make_shared<Patterns>(std::vector<std::string_view>{"X-Amz-Meta-"})});
    // Both members must hold: not always signed, and starting with "X-Amz-". So "X-Amz-Foo" moves
    // to the query, "X-Amz-Acl" and "X-Amz-Meta-a" stay because always_signed accepts them, and
    // "Accept" stays because it lacks the prefix. always_signed has to be assigned before this
    // line.
    s.query_hoisting = std::make_shared<AllRule>(
        std::vector<RulePtr>{std::make_shared<ExcludeList>(s.always_signed),
                             std::make_shared<Patterns>(std::vector<std::string_view>{"X-Amz-"})});
    return s;
  }();
  return sets;
}

}  // namespace

// A header is signed unless it is one of the ignored three.
bool IsIgnoredHeader(std::string_view name) { return !Sets().ignored->IsValid(name); }
bool IsAlwaysSignedHeader(std::string_view name) { return Sets().always_signed->IsValid(name); }
// SigningCtx::Build asks this for each header when presigning with hoisting enabled; a plain
// signing keeps all headers where they are.
bool IsHoistedToQuery(std::string_view name) { return Sets().query_hoisting->IsValid(name); }

}  // namespace tessel::objstore::signer::v4
