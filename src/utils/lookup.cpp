// The one rule of a lookup in a filtered listing.
#include "utils/lookup.h"

#include <fmt/format.h>

#include "lib/text/trim.h"

namespace tessel::utils {

Error ListingRefused(int64_t status) { return Error(fmt::format("the listing answered {}", status)); }

Status CheckListing(int64_t status, const std::optional<Error>& error) {
  if (error) return std::unexpected(*error);
  if (status != 200) return std::unexpected(ListingRefused(status));
  return Ok();
}

bool NoID(std::string_view id) { return lib::text::Trim(id).empty(); }

// `id` is tested for presence before it is read. The blanks are cut just for the test: " ab "
// passes NoID and comes back with its blanks, exactly as it was listed.
Result<std::string> IdToJoin(const std::optional<std::string>& id, std::string_view what) {
  if (!id || NoID(*id)) return std::unexpected(Error(fmt::format("{} was listed without its id", what)));
  return *id;
}

}  // namespace tessel::utils
