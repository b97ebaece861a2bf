#pragma once
// A caller that only prints an answer and reads none of its fields says so for the requests it
// makes on this thread, so that a large list answer need not become records at all; one that
// goes through one map of an answer once takes its members as the text is read.
#include <memory>
#include <string_view>

#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::json {
struct Needs;
}

namespace tessel::core {

// While one is alive on this thread, the first request with records to decode its answer into
// reads that answer as a lib::model::LazyRecord (a Model result holding a
// std::shared_ptr<const lib::model::LazyRecord>) and gives no typed record. `reads`, when
// given, is what the printing reads of the answer (a query): the parts of the list elements it
// reads are kept as the answer is read (lib::model::ReadLazyRecord).
class PrintedAnswer {
 public:
  explicit PrintedAnswer(bool on, std::shared_ptr<const json::Needs> reads = nullptr);
  ~PrintedAnswer();
  PrintedAnswer(const PrintedAnswer&) = delete;
  PrintedAnswer& operator=(const PrintedAnswer&) = delete;
  // Whether the current request may read its answer so; the first one asking uses it up, and
  // takes what the printing reads (null: all of it).
  static bool Take(std::shared_ptr<const json::Needs>* reads = nullptr);

 private:
  bool was_;
  std::shared_ptr<const json::Needs> was_reads_;
};

// While one is alive on this thread, the first answer read straight into records of `info`
// hands the members of the map `members` names to its taker as the text is read
// (lib::model::DecodeFieldsFromText), so they are never held in the record as well. The text
// stays in the response (ResponseResult::data), where each value's place points. taken() tells
// whether the answer was read so; if not, what the taker saw is void and the record holds the
// map as usual.
class TakenMembers {
 public:
  TakenMembers(const lib::model::RecordInfo& info, lib::model::MapMembers members);
  ~TakenMembers();
  TakenMembers(const TakenMembers&) = delete;
  TakenMembers& operator=(const TakenMembers&) = delete;
  bool taken() const { return taken_; }
  // The scope for a request decoding records of `info`, used up by the asking; null when none.
  static TakenMembers* Take(const lib::model::RecordInfo& info);
  // Decodes the answer's text into the record, taking the map's members.
  bool Decode(std::string_view text, const json::ParseOptions& opts, void* record);

 private:
  const lib::model::RecordInfo& info_;
  lib::model::MapMembers members_;
  TakenMembers* was_;
  bool used_ = false;
  bool taken_ = false;
};

}  // namespace tessel::core
