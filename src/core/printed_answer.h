#pragma once
// A caller that only prints an answer and reads none of its fields says so for the requests it
// makes on this thread, so that a large list answer need not become records at all.
#include <memory>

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

}  // namespace tessel::core
