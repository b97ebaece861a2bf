#include "plugin/commands/veljob/workspace/volume-tree.h"

#include <string>

#include "lib/json/tree.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/client/files/volume_listing.h"

namespace tessel::plugin::commands::veljob {
namespace {

using sdk::client::files::ListingEntry;
using sdk::client::files::ListingWalk;

// The printed lines of the entries, handed on in blocks of about 64 KiB; `lost` once a block
// could not be written.
class TreeLines {
 public:
  explicit TreeLines(const std::function<bool(std::string_view)>* write) : write_(write) {}

  bool lost = false;

  bool Entry(const ListingEntry& e) {
    if (!write_) return true;
    static const DirectoryContent kEmpty;
    const auto& entry = e.record ? *static_cast<const DirectoryContent*>(e.record) : kEmpty;
    static const std::string kRule(35, '-');
    if (entry.Type == "directory") out_ += kRule + "\n" + utils::Escaped(entry.Path) + "\n" + kRule + "\n";
    else out_ += utils::Escaped(entry.Path) + "\n";
    return out_.size() < 64 * 1024 || Flush();
  }

  // The last block of lines; false once a block could not be written (the walk then stops).
  bool Flush() {
    if (write_ && !out_.empty() && !lost) lost = !(*write_)(out_);
    out_.clear();
    return !lost;
  }

 private:
  const std::function<bool(std::string_view)>* write_;
  std::string out_;
};

}  // namespace

TreeRead PrintDirectoryTree(std::string_view answer, int64_t max_depth,
                            const std::function<bool(std::string_view)>& write) {
  // One pass checks, a second prints: what goes out is only ever a listing read whole.
  const size_t bound = max_depth < 0 ? 0 : static_cast<size_t>(max_depth);
  for (const std::function<bool(std::string_view)>* sink : {static_cast<decltype(&write)>(nullptr), &write}) {
    TreeLines lines(sink);
    ListingWalk walk(VolumeDirResp::Info(), false, bound, [&](const ListingEntry& e) { return lines.Entry(e); });
    auto read = json::ReadStreamText(answer, walk);
    if (lines.lost) return TreeRead::kWriteFailed;
    if (walk.too_deep) return TreeRead::kTooDeep;
    if (!read || walk.mismatch) return TreeRead::kNoListing;
    if (!lines.Flush()) return TreeRead::kWriteFailed;
  }
  return TreeRead::kPrinted;
}

}  // namespace tessel::plugin::commands::veljob
