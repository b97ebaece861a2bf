/*
 * Wraps a file listing as a printable value: a lazily read page is held as it is, while plain
 * entries are moved into a shared list result.
 */
#include "utils/printed_files.h"

#include "lib/model/lazy.h"

namespace tessel::utils {

ResultValue PrintedFiles(std::vector<sdk::client::files::FileMetadata>&& list) {
  auto result = std::make_shared<sdk::client::files::AssetFilesListResult>();
  if (!list.empty()) result->Resources = std::move(list);
  // A moved-from vector has unspecified contents; this leaves the caller's empty.
  list.clear();
  return ResultValue::Of(result);
}

ResultValue PrintedFiles(sdk::client::files::PrintedPage&& page) {
  if (page.lazy) return ResultValue::Held(std::move(page.lazy));
  return PrintedFiles(std::move(page.entries));
}

}  // namespace tessel::utils
