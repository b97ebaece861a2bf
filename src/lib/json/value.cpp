// Object with an on-demand hash index, and Value accessors and comparison.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "lib/json/decimal.h"
#include "lib/json/json.h"

namespace tessel::json {

namespace {

size_t HashKey(std::string_view k) { return std::hash<std::string_view>{}(k); }

}  // namespace

// Open addressing over member positions: slot holds position + 1, 0 is empty. Positions stay
// valid while members are only appended; any removal drops the index.
struct Object::Index {
  std::vector<uint32_t> slots;
  // One less than the slot count, a power of two, so masking a hash keeps it inside the table.
  size_t mask = 0;
  size_t indexed = 0;  // members_[0, indexed) are in the table
};

void Object::IndexHolder::Free() {
  delete p;
  p = nullptr;
}

// Going through Set means a key listed twice keeps its first position and takes the last value.
Object::Object(std::initializer_list<Member> init) {
  members_.reserve(init.size());
  for (const auto& m : init) Set(m.first, m.second);
}

namespace {

// Gives a power of two, at least 64, with four slots or more per member: 15 members get 64, 16 get
// 128.
size_t IndexCapacity(size_t n) {
  size_t cap = 64;
  while (cap < (n + 1) * 4) cap <<= 1;
  return cap;
}

}  // namespace

// Puts member i into the table; false when an earlier member has its key (the first stays, as
// a scan would find it).
bool Object::IndexMember(Index& ix, size_t i) const {
  const std::string& key = members_[i].first;
  size_t h = HashKey(key) & ix.mask;
  // Probing ends because the table is kept at most half full, so an empty slot exists.
  while (true) {
    uint32_t s = ix.slots[h];
    if (s == 0) {
      ix.slots[h] = static_cast<uint32_t>(i + 1);
      return true;
    }
    if (members_[s - 1].first == key) return false;
    h = (h + 1) & ix.mask;
  }
}

// Catches the index up with members_, adding just the members appended since the last call unless
// the table must be rebuilt.
Object::Index& Object::EnsureIndex() {
  Index* ix = index_.p;
  const size_t n = members_.size();
  // Rebuild when there is no table, when it covers more members than remain, or when it would pass
  // half full: 64 slots serve up to 31 members.
  if (ix == nullptr || ix->indexed > n || (n + 1) * 2 > ix->slots.size()) {
    if (ix == nullptr) {
      index_.p = new Index();
      ix = index_.p;
    }
    const size_t cap = IndexCapacity(n);
    ix->slots.assign(cap, 0);
    ix->mask = cap - 1;
    ix->indexed = 0;
  }
  // A later duplicate counts as indexed although no slot points to it, so lookups return the
  // first.
  for (; ix->indexed < n; ++ix->indexed) IndexMember(*ix, ix->indexed);
  return *ix;
}

// Checks that all keys differ while building the index afresh. On true the complete index stays,
// so const lookups can use it too.
bool Object::IndexUnique() {
  index_.Drop();
  const size_t n = members_.size();
  auto* ix = new Index();
  index_.p = ix;
  const size_t cap = IndexCapacity(n);
  ix->slots.assign(cap, 0);
  ix->mask = cap - 1;
  for (size_t i = 0; i < n; ++i) {
    if (!IndexMember(*ix, i)) {
      // The table holds just the members before the duplicate, so it is not kept.
      index_.Drop();
      return false;
    }
  }
  ix->indexed = n;
  return true;
}

// Needs an index that covers every member, which both Find overloads ensure; a member not yet
// indexed would be reported as missing.
const Object::Member* Object::FindIndexed(std::string_view key) const {
  const Index& ix = *index_.p;
  size_t h = HashKey(key) & ix.mask;
  while (true) {
    uint32_t s = ix.slots[h];
    if (s == 0) return nullptr;
    if (members_[s - 1].first == key) return &members_[s - 1];
    h = (h + 1) & ix.mask;
  }
}

const Value* Object::FindLinear(std::string_view key) const {
  // Keys of one length mostly differ in their first byte, which spares the comparison call.
  const size_t n = key.size();
  for (const auto& m : members_) {
    const std::string& k = m.first;
    if (k.size() != n) continue;
    // An empty key has no first byte to read, so n == 0 is tested first.
    if (n == 0 || (k[0] == key[0] && std::memcmp(k.data(), key.data(), n) == 0)) return &m.second;
  }
  return nullptr;
}

const Value* Object::Find(std::string_view key) const {
  // A const lookup never builds the index (concurrent readers must not race), but uses a
  // complete one.
  const Index* ix = index_.p;
  if (ix != nullptr && ix->indexed == members_.size()) {
    const Member* m = FindIndexed(key);
    return m ? &m->second : nullptr;
  }
  return FindLinear(key);
}

// Above kIndexThreshold this builds or extends the index, so even a plain lookup changes state and
// must not run beside other readers.
Value* Object::Find(std::string_view key) {
  if (members_.size() <= kIndexThreshold) return const_cast<Value*>(FindLinear(key));
  EnsureIndex();
  const Member* m = FindIndexed(key);
  return m ? const_cast<Value*>(&m->second) : nullptr;
}

// A new key goes at the end, outside the index until the next EnsureIndex. The returned reference
// lasts until members_ reallocates or its members move.
Value& Object::Set(std::string key, Value v) {
  if (Value* p = Find(key)) {
    *p = std::move(v);
    return *p;
  }
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

Value& Object::operator[](std::string_view key) {
  if (Value* p = Find(key)) return *p;
  members_.emplace_back(std::string(key), Value());
  return members_.back().second;
}

bool Object::Erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  // Members behind the erased one move down by one, so their slots would name the wrong member.
  index_.Drop();
  return true;
}

// Does not look for the key, so it can add a duplicate; IndexUnique detects those and
// RemoveDuplicates merges them.
void Object::Append(std::string key, Value v) { members_.emplace_back(std::move(key), std::move(v)); }

// Each key keeps its first position and gets its last value: a:1, b:2, a:3 becomes a:3, b:2. While
// keep is empty, no duplicate has been met.
void Object::RemoveDuplicates() {
  const size_t n = members_.size();
  if (n < 2) return;
  // keep[i] is false for a later duplicate, whose value has moved to the first occurrence.
  std::vector<bool> keep;
  auto drop = [&](size_t first, size_t dup) {
    if (keep.empty()) keep.assign(n, true);
    // Only the value moves; the keys must stay readable for later comparisons and for the string
    // views in the map below.
    members_[first].second = std::move(members_[dup].second);
    keep[dup] = false;
  };
  if (n <= kIndexThreshold) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if ((keep.empty() || keep[j]) && members_[j].first == members_[i].first) {
          drop(j, i);
          break;
        }
  } else {
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto [it, inserted] = first.emplace(members_[i].first, i);
      if (!inserted) drop(it->second, i);
    }
  }
  if (keep.empty()) {
    if (n > kIndexThreshold) EnsureIndex();
    return;
  }
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    // w never passes i, so a move overwrites nothing still needed; the test avoids moving a member
    // onto itself.
    if (w != i) members_[w] = std::move(members_[i]);
    ++w;
  }
  members_.resize(w);
  index_.Drop();
  if (w > kIndexThreshold) EnsureIndex();
}

// Sorts pointers and leaves members_ as it is; they are valid only until members_ changes.
std::vector<const Object::Member*> Object::Sorted() const {
  std::vector<const Member*> out;
  out.reserve(members_.size());
  for (const auto& m : members_) out.push_back(&m);
  // Pointers into one vector order by position, which makes the sort stable.
  std::sort(out.begin(), out.end(), [](const Member* a, const Member* b) {
    int c = std::string_view(a->first).compare(b->first);
    return c != 0 ? c < 0 : a < b;
  });
  return out;
}

// Member order does not count: a:1, b:2 equals b:2, a:1.
bool Object::operator==(const Object& o) const {
  if (members_.size() != o.members_.size()) return false;
  if (members_.size() <= kIndexThreshold) {
    for (const auto& m : members_) {
      const Value* p = o.FindLinear(m.first);
      if (p == nullptr || !(*p == m.second)) return false;
    }
    return true;
  }
  // A local map stands in for an index on o, which is const and may have other readers. emplace
  // keeps the first of equal keys, as FindLinear does.
  std::unordered_map<std::string_view, const Value*> other;
  other.reserve(o.members_.size());
  for (const auto& m : o.members_) other.emplace(m.first, &m.second);
  for (const auto& m : members_) {
    auto it = other.find(m.first);
    if (it == other.end() || !(*it->second == m.second)) return false;
  }
  return true;
}

namespace {

// Exact comparisons between an integer and a double: the integer is never rounded.
bool EqualIntDouble(int64_t i, double d) {
  // Written as a negation so that NaN fails too. The upper bound, 2^63, is excluded because it
  // does not fit int64_t and the cast below would be undefined.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  if (std::trunc(d) != d) return false;
  // 9007199254740993 and 9007199254740992.0 differ here; converting the integer to double would
  // round it and make them equal.
  return static_cast<int64_t>(d) == i;
}

bool EqualUIntDouble(uint64_t u, double d) {
  if (!(d >= 0 && d < 18446744073709551616.0)) return false;
  if (std::trunc(d) != d) return false;
  return static_cast<uint64_t>(d) == u;
}

// Cuts the fraction towards zero, -2.9 to -2. NaN and out-of-range values are settled before the
// cast, which is undefined for them.
int64_t SaturateToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

uint64_t SaturateToUInt(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}


double NearestDouble(std::string_view lit) {
  double d = 0;
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // from_chars leaves d unchanged for both overflow and underflow, so the decimal exponent chooses
  // between infinity, as for 1e400, and zero, as for 1e-400.
  if (r.ec == std::errc::result_out_of_range) {
    const decimal::Decimal dec = decimal::ToDecimal(lit);
    d = dec.exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // The sign applies to zero as well, so a negative underflow becomes -0.0.
    if (dec.neg || (!lit.empty() && lit[0] == '-')) d = -d;
  }
  return d;
}

}  // namespace

// Out-of-range numbers are clamped and other types give 0, so a caller that must tell them apart
// checks the type first.
int64_t Value::as_int() const {
  switch (type()) {
    case Type::Int: return std::get<int64_t>(v_);
    case Type::UInt: {
      uint64_t u = std::get<uint64_t>(v_);
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    case Type::Double:
    case Type::RawNumber: return SaturateToInt(as_double());
    default: return 0;
  }
}

uint64_t Value::as_uint() const {
  switch (type()) {
    case Type::Int: {
      int64_t i = std::get<int64_t>(v_);
      return i < 0 ? 0 : static_cast<uint64_t>(i);
    }
    case Type::UInt: return std::get<uint64_t>(v_);
    case Type::Double:
    case Type::RawNumber: return SaturateToUInt(as_double());
    default: return 0;
  }
}

// Integers beyond 2^53 may be rounded here, which is why operator== compares them through the
// exact helpers instead.
double Value::as_double() const {
  switch (type()) {
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Type::UInt: return static_cast<double>(std::get<uint64_t>(v_));
    case Type::Double: return std::get<double>(v_);
    case Type::RawNumber: return NearestDouble(std::get<RawNumber>(v_).text);
    default: return 0;
  }
}

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().Find(key);
}

Value* Value::Find(std::string_view key) {
  if (!is_object()) return nullptr;
  return as_object().Find(key);
}

// Any other value, even a filled array, is discarded for an empty object, so chained keys build
// nested objects.
Value& Value::operator[](std::string_view key) {
  if (!is_object()) v_ = Object{};
  return as_object()[key];
}

bool Value::operator==(const Value& o) const {
  const Type a = type(), b = o.type();
  // Numbers compare by value, so Int 1 equals Double 1.0; this has to come before the test that
  // the types match.
  if (is_number() && o.is_number()) {
    if (a == Type::RawNumber || b == Type::RawNumber) {
      const auto x = decimal::DecimalOf(*this), y = decimal::DecimalOf(o);
      // If either side yields no decimal the two are unequal, even when their texts are identical.
      return x && y && *x == *y;
    }
    if (a == Type::Int && b == Type::Int) return std::get<int64_t>(v_) == std::get<int64_t>(o.v_);
    if (a == Type::UInt && b == Type::UInt) return std::get<uint64_t>(v_) == std::get<uint64_t>(o.v_);
    if (a == Type::Double && b == Type::Double) return std::get<double>(v_) == std::get<double>(o.v_);
    if (a == Type::Int && b == Type::UInt) {
      int64_t i = std::get<int64_t>(v_);
      // Without the sign test, -1 would convert to the largest uint64_t and equal it.
      return i >= 0 && static_cast<uint64_t>(i) == std::get<uint64_t>(o.v_);
    }
    // The swapped call lands in the Int and UInt case above, so it recurses just once.
    if (a == Type::UInt && b == Type::Int) return o == *this;
    // The other pairings have returned by now, so o holds a Double.
    if (a == Type::Int) return EqualIntDouble(std::get<int64_t>(v_), std::get<double>(o.v_));
    if (a == Type::UInt) return EqualUIntDouble(std::get<uint64_t>(v_), std::get<double>(o.v_));
    return o == *this;  // Double against an integer
  }
  if (a != b) return false;
  switch (a) {
    case Type::Null: return true;
    case Type::Bool: return std::get<bool>(v_) == std::get<bool>(o.v_);
    case Type::String: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
    case Type::Array: return std::get<Array>(v_) == std::get<Array>(o.v_);
    case Type::Object: return std::get<Object>(v_) == std::get<Object>(o.v_);
    default: return false;
  }
}

const char* Value::TypeName() const {
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int:
    case Type::UInt:
    case Type::Double:
    case Type::RawNumber: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "null";
}

}  // namespace tessel::json
