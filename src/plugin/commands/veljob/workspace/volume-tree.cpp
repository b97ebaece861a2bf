#include "plugin/commands/veljob/workspace/volume-tree.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "lib/json/sax.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {
namespace {

// What a member's value must be, as the listing's records read it: a null stands for an
// absent member everywhere; members of no record are passed over whatever they hold.
enum class Want { kAny, kText, kWhole, kInfo, kResponse, kEntries };

// The objects the listing is made of.
enum class Shape { kAnswer, kResponse, kInfo, kEntry, kEntries, kSkipped };

struct Member {
  std::string_view key;
  Want want;
  bool path = false, type = false;  // an entry's members that are printed
};

constexpr Member kAnswerMembers[] = {{"responseObject", Want::kResponse}};
constexpr Member kResponseMembers[] = {{"directoryInfo", Want::kInfo}, {"directoryContents", Want::kEntries}};
constexpr Member kInfoMembers[] = {
    {"content_length", Want::kWhole}, {"last_modified", Want::kText}, {"path", Want::kText}, {"type", Want::kText}};
constexpr Member kEntryMembers[] = {{"path", Want::kText, true},        {"type", Want::kText, false, true},
                                    {"content_length", Want::kWhole},  {"last_modified", Want::kText},
                                    {"file_extension", Want::kText},   {"directoryContents", Want::kEntries}};

std::span<const Member> MembersOf(Shape s) {
  switch (s) {
    case Shape::kAnswer: return kAnswerMembers;
    case Shape::kResponse: return kResponseMembers;
    case Shape::kInfo: return kInfoMembers;
    case Shape::kEntry: return kEntryMembers;
    default: return {};
  }
}

struct Frame {
  Shape shape;
  // An entry: its printed members so far, and whether its text went out.
  std::string path, type;
  bool written = false;
};

// Checks the listing and, when `write` is set, hands the entries on. An entry's text goes out
// at its first child, or at its end: the members the service sends before its contents.
class TreeEvents : public json::StreamEvents {
 public:
  TreeEvents(int64_t max_depth, const std::function<bool(std::string_view)>* write)
      : max_depth_(max_depth), write_(write) {}

  bool mismatch = false, too_deep = false, lost = false;

  bool Null() override { return Scalar(true, true, true); }
  bool Bool(bool) override { return Scalar(false, false, false); }
  bool Int(int64_t) override { return Scalar(false, true, false); }
  bool UInt(uint64_t) override { return Scalar(false, false, false); }
  bool Double(double d) override {
    const bool whole = d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d;
    return Scalar(false, whole, false);
  }
  bool String(std::string&& s) override {
    if (!Scalar(true, false, false)) return false;
    if (!stack_.empty() && stack_.back().shape == Shape::kEntry && member_) {
      if (member_->path) stack_.back().path = std::move(s);
      if (member_->type) stack_.back().type = std::move(s);
    }
    member_ = nullptr;
    return true;
  }
  bool Key(std::string&& key) override {
    member_ = nullptr;
    want_ = Want::kAny;
    for (const Member& m : MembersOf(stack_.back().shape))
      if (m.key == key) {
        member_ = &m;
        want_ = m.want;
      }
    return true;
  }
  bool StartObject() override {
    Shape shape;
    if (Skipping()) shape = Shape::kSkipped;
    else if (stack_.empty()) shape = Shape::kAnswer;
    else if (stack_.back().shape == Shape::kEntries) shape = Shape::kEntry;
    else if (want_ == Want::kResponse) shape = Shape::kResponse;
    else if (want_ == Want::kInfo) shape = Shape::kInfo;
    else if (want_ == Want::kAny) shape = Shape::kSkipped;
    else return Fail();
    if (shape == Shape::kEntry) {
      OpenParent();
      if (lost) return false;
      if (++depth_ > max_depth_) {
        too_deep = true;
        return false;
      }
    }
    stack_.push_back({shape});
    member_ = nullptr;
    want_ = Want::kAny;
    return true;
  }
  bool EndObject() override {
    if (stack_.back().shape == Shape::kEntry) {
      WriteEntry(stack_.back());
      --depth_;
    }
    stack_.pop_back();
    return !lost;
  }
  bool StartArray() override {
    Shape shape;
    if (Skipping() || (!stack_.empty() && stack_.back().shape != Shape::kEntries && want_ == Want::kAny))
      shape = Shape::kSkipped;
    else if (!stack_.empty() && stack_.back().shape != Shape::kEntries && want_ == Want::kEntries)
      shape = Shape::kEntries;
    else
      return Fail();
    stack_.push_back({shape});
    member_ = nullptr;
    want_ = Want::kAny;
    return true;
  }
  bool EndArray() override {
    stack_.pop_back();
    want_ = Want::kAny;
    return true;
  }

  // The last block of lines; false once a block could not be written (the walk then stops).
  bool Flush() {
    if (write_ && !out_.empty() && !lost) lost = !(*write_)(out_);
    out_.clear();
    return !lost;
  }

 private:
  bool Skipping() const { return !stack_.empty() && stack_.back().shape == Shape::kSkipped; }
  bool Fail() {
    mismatch = true;
    return false;
  }
  // A scalar where the listing expects `want_`: which kinds fit a text, a whole number, and an
  // element of the contents (a null element is an entry with no members).
  bool Scalar(bool text, bool whole, bool element) {
    if (stack_.empty()) return Fail();
    if (Skipping()) return true;
    if (stack_.back().shape == Shape::kEntries) {
      if (!element) return Fail();
      OpenParent();
      Frame empty{Shape::kEntry};
      WriteEntry(empty);
      return !lost;
    }
    const Want want = want_;
    want_ = Want::kAny;
    switch (want) {
      case Want::kAny: return true;
      case Want::kText: return text || Fail();
      case Want::kWhole: return whole || Fail();
      default: return element || Fail();  // an object or a list: null only
    }
  }
  // A child is coming: the entry holding the contents goes out first.
  void OpenParent() {
    if (stack_.size() >= 2 && stack_.back().shape == Shape::kEntries && stack_[stack_.size() - 2].shape == Shape::kEntry)
      WriteEntry(stack_[stack_.size() - 2]);
  }
  void WriteEntry(Frame& e) {
    if (e.written) return;
    e.written = true;
    if (!write_) return;
    static const std::string kRule(35, '-');
    if (e.type == "directory") out_ += kRule + "\n" + utils::Escaped(e.path) + "\n" + kRule + "\n";
    else out_ += utils::Escaped(e.path) + "\n";
    if (out_.size() >= 64 * 1024) (void)Flush();
  }

  int64_t max_depth_;
  const std::function<bool(std::string_view)>* write_;
  std::vector<Frame> stack_;
  const Member* member_ = nullptr;
  Want want_ = Want::kAny;
  int64_t depth_ = 0;
  std::string out_;
};

}  // namespace

TreeRead PrintDirectoryTree(std::string_view answer, int64_t max_depth,
                            const std::function<bool(std::string_view)>& write) {
  // One pass checks, a second prints: what goes out is only ever a listing read whole.
  for (const std::function<bool(std::string_view)>* sink : {static_cast<decltype(&write)>(nullptr), &write}) {
    TreeEvents events(max_depth, sink);
    size_t at = 0;
    const json::ByteSource source = [&](char* buf, size_t n) -> Result<size_t> {
      const size_t k = std::min(n, answer.size() - at);
      std::copy_n(answer.data() + at, k, buf);
      at += k;
      return k;
    };
    auto read = json::ReadStream(source, events);
    if (events.lost) return TreeRead::kWriteFailed;
    if (events.too_deep) return TreeRead::kTooDeep;
    if (!read || events.mismatch) return TreeRead::kNoListing;
    if (!events.Flush()) return TreeRead::kWriteFailed;
  }
  return TreeRead::kPrinted;
}

}  // namespace tessel::plugin::commands::veljob
