/*
 * Turns a stream of JSON events into decoded records with a stack of frames, one per open
 * container that needs its own handling. A key picks the field in the top frame, and the next
 * value is decoded into that frame's record, opens a new frame or is passed over. A handler that
 * returns false has set one of the three public flags, unless the false came from the value
 * builder.
 */
#include "sdk/client/files/volume_listing.h"

#include "clisdk/common/records/records.h"

namespace tessel::sdk::client::files {
namespace {

using lib::model::FieldInfo;
using lib::model::RecordInfo;

bool IsRecord(const FieldInfo& f) { return f.base == lib::model::Base::Model && f.shape == lib::model::Shape::One; }
bool IsEntries(const FieldInfo& f) { return f.base == lib::model::Base::Model && f.shape == lib::model::Shape::List; }

const FieldInfo* FieldOf(const RecordInfo& info, std::string_view key, bool fold) {
  return fold ? clisdk::records::FindFolded(info, key) : info.FindKey(key);
}

}  // namespace

ListingWalk::ListingWalk(const RecordInfo& answer, bool fold, size_t max_depth,
                         std::function<bool(const ListingEntry&)> each)
    : answer_(answer), fold_(fold), max_depth_(max_depth), each_(std::move(each)) {}

bool ListingWalk::Fail() {
  mismatch = true;
  return false;
}

// The field found here waits in the frame until its value arrives. A record or list member counts
// as met at its key, so a null value uses it up too.
bool ListingWalk::Key(std::string&& key) {
  Frame& f = stack_.back();
  if (f.kind == Kind::kSkipped) return true;
  if (f.kind == Kind::kValue) return value_.Key(std::move(key));
  f.field = FieldOf(*f.info, key, fold_);
  f.key = std::move(key);
  if (f.field != nullptr && (IsRecord(*f.field) || IsEntries(*f.field))) {
    for (const FieldInfo* met : f.opened)
      if (met == f.field) return Fail();
    f.opened.push_back(f.field);
  }
  return true;
}

// The field's decoder looks its value up by key in an object, so the value is wrapped in one with
// a single member.
bool ListingWalk::Decode(Frame& f, json::Value&& v) {
  const FieldInfo& field = *f.field;
  json::Value props{json::Object{}};
  props.as_object().Append(f.key, std::move(v));
  f.field = nullptr;
  if (!field.decode(&props, f.key, field.member(f.record.get()))) return Fail();
  return true;
}

bool ListingWalk::Hand(Frame& f) {
  if (f.handed) return true;
  f.handed = true;
  if (each_(ListingEntry{*f.info, f.record.get()})) return true;
  stopped = true;
  return false;
}

// Called with an entries frame on top, so the frame below is the record that holds the list. The
// root record is no entry and is never handed out.
bool ListingWalk::HandParent() {
  if (stack_.size() < 2) return true;
  Frame& parent = stack_[stack_.size() - 2];
  return parent.kind != Kind::kRecord || !parent.entry || Hand(parent);
}

bool ListingWalk::Scalar(json::Value&& v) {
  if (stack_.empty()) return v.is_null() || Fail();  // null decodes as an empty answer
  Frame& f = stack_.back();
  switch (f.kind) {
    case Kind::kSkipped: return true;
    case Kind::kValue:
      switch (v.type()) {
        case json::Type::Null: return value_.Null();
        case json::Type::Bool: return value_.Bool(v.as_bool());
        case json::Type::Int: return value_.Int(v.as_int());
        case json::Type::UInt: return value_.UInt(v.as_uint());
        case json::Type::String: return value_.String(std::move(v.as_string()));
        default: return value_.Double(v.as_double());
      }
    case Kind::kEntries: {
      // A null element is an entry without members.
      if (!v.is_null()) return Fail();
      if (!HandParent()) return false;
      // A null element opens no frame, so it does not count towards the depth.
      if (each_(ListingEntry{*f.info, nullptr})) return true;
      stopped = true;
      return false;
    }
    case Kind::kRecord:
      if (f.field == nullptr) return true;
      return Decode(f, std::move(v));
  }
  return true;
}

bool ListingWalk::Open(bool array) {
  if (stack_.empty()) {
    if (array) return Fail();
    stack_.push_back(Frame{Kind::kRecord, &answer_, lib::model::NewRecord(answer_)});
    return true;
  }
  Frame& f = stack_.back();
  switch (f.kind) {
    case Kind::kSkipped: ++skipped_; return true;
    case Kind::kValue: return array ? value_.StartArray() : value_.StartObject();
    case Kind::kEntries: {
      if (array) return Fail();
      if (!HandParent()) return false;
      // Only entries count, not plain records: with max_depth 2, an entry inside an entry passes
      // and a third level stops the walk.
      if (++depth_ > max_depth_) {
        too_deep = true;
        return false;
      }
      // Taken out of the frame first, as push_back may move the stack and leave `f` dangling.
      const RecordInfo* info = f.info;
      stack_.push_back(Frame{Kind::kRecord, info, lib::model::NewRecord(*info), true});
      return true;
    }
    case Kind::kRecord: {
      const FieldInfo* field = f.field;
      if (field == nullptr) {
        stack_.push_back(Frame{Kind::kSkipped});
        return true;
      }
      if (IsEntries(*field)) {
        if (!array) return Fail();
        f.field = nullptr;
        stack_.push_back(Frame{Kind::kEntries, field->elem()});
        return true;
      }
      if (IsRecord(*field)) {
        if (array) return Fail();
        f.field = nullptr;
        const RecordInfo* info = field->elem();
        // This record lives only in its frame and is dropped at its end, never linked into the
        // parent's record.
        stack_.push_back(Frame{Kind::kRecord, info, lib::model::NewRecord(*info)});
        return true;
      }
      // The parent keeps `field` set, because Close decodes the finished value through it.
      stack_.push_back(Frame{Kind::kValue});
      return array ? value_.StartArray() : value_.StartObject();
    }
  }
  return true;
}

bool ListingWalk::Close(bool array) {
  Frame& f = stack_.back();
  switch (f.kind) {
    case Kind::kSkipped:
      // For a skipped {"a":[1]}, the brace pushes the frame, the bracket raises the count to 1 and
      // its end lowers it to 0, so the last brace pops the frame.
      if (skipped_ > 0) {
        --skipped_;
        return true;
      }
      break;
    case Kind::kValue:
      array ? value_.EndArray() : value_.EndObject();
      if (!value_.done()) return true;
      // The value frame goes first, so that back() is the record the value belongs to.
      stack_.pop_back();
      return Decode(stack_.back(), value_.Take());
    case Kind::kEntries: break;
    case Kind::kRecord:
      if (f.entry) {
        if (!Hand(f)) return false;
        --depth_;
      }
      break;
  }
  stack_.pop_back();
  return true;
}

}  // namespace tessel::sdk::client::files
