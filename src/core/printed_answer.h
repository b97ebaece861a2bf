#pragma once
// A caller that only prints an answer and reads none of its fields says so in the context of
// the request it makes, so that a large list answer need not become records at all; one that
// goes through one map of an answer once takes its members as the text is read.
#include <atomic>
#include <memory>
#include <string_view>

#include "core/context.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::json {
struct Needs;
}

namespace tessel::core {

// Carried by a context (Context::WithPrintedAnswer): the first request made with that context
// that has records to decode its answer into reads that answer as a lib::model::LazyRecord (a
// Model result holding a std::shared_ptr<const lib::model::LazyRecord>) and gives no typed
// record. `reads`, when given, is what the printing reads of the answer (a query): the parts of
// the list elements it reads are kept as the answer is read (lib::model::ReadLazyRecord).
class PrintedAnswer {
 public:
  explicit PrintedAnswer(std::shared_ptr<const json::Needs> reads = nullptr) : reads_(std::move(reads)) {}
  // A child of `parent` whose request reads its answer so when `on`; else `parent` itself.
  static std::shared_ptr<Context> In(std::shared_ptr<Context> parent, bool on,
                                     std::shared_ptr<const json::Needs> reads = nullptr);
  // Whether the asking request may read its answer so; the first one uses it up, and takes
  // what the printing reads (null: all of it).
  bool Take(std::shared_ptr<const json::Needs>* reads);

 private:
  std::atomic<bool> used_{false};
  std::shared_ptr<const json::Needs> reads_;
};

// Carried by a context (Context::WithTakenMembers): the first answer read straight into records
// of `info` with that context hands the members of the map `members` names to its taker as the
// text is read (lib::model::DecodeFieldsFromText), so they are never held in the record as
// well. The text stays in the response (ResponseResult::data), where each value's place points.
// taken() tells whether the answer was read so; if not, what the taker saw is void and the
// record holds the map as usual.
class TakenMembers {
 public:
  TakenMembers(const lib::model::RecordInfo& info, lib::model::MapMembers members)
      : info_(info), members_(std::move(members)) {}
  TakenMembers(const TakenMembers&) = delete;
  TakenMembers& operator=(const TakenMembers&) = delete;
  bool taken() const { return taken_; }
  // Whether a request decoding records of `info` takes the members; the first one uses it up.
  bool Take(const lib::model::RecordInfo& info);
  // Decodes the answer's text into the record, taking the map's members.
  bool Decode(std::string_view text, const json::ParseOptions& opts, void* record);

 private:
  const lib::model::RecordInfo& info_;
  lib::model::MapMembers members_;
  std::atomic<bool> used_{false};
  bool taken_ = false;
};

}  // namespace tessel::core
