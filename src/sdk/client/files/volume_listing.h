#pragma once
// A storage-volume directory answer read token by token against the records that describe it,
// never held as a tree: the one reader of the file back-end's listing and the job tool's tree.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/tree.h"
#include "lib/model/model.h"

namespace tessel::sdk::client::files {

// One entry of the listing: an element of a list of records, with its members read so far.
struct ListingEntry {
  const lib::model::RecordInfo& info;
  void* record;  // a record of `info`; null for a null element
};

// Walks the answer as the record `answer` decodes it: each member of a record is decoded into
// it as it comes (a null root is an empty answer), a record-valued member opens its record,
// members of no field are passed over, and each element of a list of records is an entry,
// handed to `each` once: when its first own entry begins, else at its end. A record-valued or
// list member met twice in one object is a mismatch (its entries would be handed again); a
// scalar met twice takes the last value, as the whole decoding does. With `fold`, a key also
// names a field whose key it matches without regard to ASCII case.
class ListingWalk : public json::StreamEvents {
 public:
  ListingWalk(const lib::model::RecordInfo& answer, bool fold, size_t max_depth,
              std::function<bool(const ListingEntry&)> each);

  bool mismatch = false;  // the answer does not decode as the records
  bool too_deep = false;  // an entry lies deeper than max_depth
  bool stopped = false;   // `each` answered false

  bool Null() override { return Scalar(json::Value()); }
  bool Bool(bool b) override { return Scalar(json::Value(b)); }
  bool Int(int64_t i) override { return Scalar(json::Value(i)); }
  bool UInt(uint64_t u) override { return Scalar(json::Value(u)); }
  bool Double(double d) override { return Scalar(json::Value(d)); }
  bool String(std::string&& s) override { return Scalar(json::Value(std::move(s))); }
  bool Key(std::string&& key) override;
  bool StartObject() override { return Open(false); }
  bool StartArray() override { return Open(true); }
  bool EndObject() override { return Close(false); }
  bool EndArray() override { return Close(true); }

 private:
  enum class Kind { kRecord, kEntries, kSkipped, kValue };
  struct Frame {
    Kind kind;
    const lib::model::RecordInfo* info = nullptr;  // the record, or the entries' record
    std::shared_ptr<void> record;                  // kRecord
    bool entry = false;                            // kRecord: an element of a list of records
    bool handed = false;
    std::string key;                               // kRecord: the current member's key
    const lib::model::FieldInfo* field = nullptr;  // and its field, if any
    std::vector<const lib::model::FieldInfo*> opened;  // record-valued and list members met
  };

  bool Scalar(json::Value&& v);
  bool Open(bool array);
  bool Close(bool array);
  bool Fail();
  bool Decode(Frame& f, json::Value&& v);
  bool Hand(Frame& f);
  // An element of the innermost entries begins: the entry holding them goes out first.
  bool HandParent();

  const lib::model::RecordInfo& answer_;
  bool fold_;
  size_t max_depth_;
  std::function<bool(const ListingEntry&)> each_;
  std::vector<Frame> stack_;
  size_t depth_ = 0;       // entries open, bounded by max_depth
  size_t skipped_ = 0;     // containers open inside a passed-over member
  json::TreeBuilder value_;  // a container member of a field that is no record
};

}  // namespace tessel::sdk::client::files
