#pragma once
// A caller that only prints an answer and reads none of its fields says so for the requests it
// makes on this thread, so that a large list answer need not become records at all.

namespace tessel::core {

// While one is alive on this thread, the first request with records to decode its answer into
// reads that answer as a lib::model::LazyRecord (a Model result holding a
// std::shared_ptr<const lib::model::LazyRecord>) and gives no typed record.
class PrintedAnswer {
 public:
  explicit PrintedAnswer(bool on);
  ~PrintedAnswer();
  PrintedAnswer(const PrintedAnswer&) = delete;
  PrintedAnswer& operator=(const PrintedAnswer&) = delete;
  // Whether the current request may read its answer so; the first one asking uses it up.
  static bool Take();

 private:
  bool was_;
};

}  // namespace tessel::core
