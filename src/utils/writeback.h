#pragma once
// The read a command takes before it changes a record and writes it back. Taking an answer that
// is no plain 200, lacks the object, or shows another record as "the record" would have the write
// wipe or overwrite what the user named: such a read fails the command before anything is sent.
#include <optional>
#include <string_view>

#include "core/base_service.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "sdk/runtime/operation.h"

namespace tessel::utils {

struct WriteBackRead {
  std::string_view what;    // "parameter set"
  std::string_view id;      // the id asked for
  std::string_view object;  // the member the write needs: "entity.parameter_set"
};

// Ok only for a 200 whose record holds the object (`holds`) and names `read.id` (`named`, the
// record's own id); else "the read of <what> <id> answered ...". An exchange that had no answer
// keeps its own error.
Status CheckWriteBackRead(const WriteBackRead& read, const core::DetailedResponse* response,
                          const std::optional<Error>& error, bool holds, std::optional<std::string_view> named);
// The same for an answer known by its status alone (0: none came).
Status CheckWriteBackRead(const WriteBackRead& read, int64_t status, const std::optional<Error>& error, bool holds,
                          std::optional<std::string_view> named);

template <class T, class Holds, class Named>
Status CheckWriteBackRead(const WriteBackRead& read, const sdk::runtime::Response<T>& got, Holds&& holds,
                          Named&& named) {
  const T* record = got.result.get();
  return CheckWriteBackRead(read, got.response.get(), got.error, record != nullptr && holds(*record),
                            record != nullptr ? named(*record) : std::nullopt);
}

// The record's id of the usual metadata member ("metadata"."asset_id").
template <class T>
std::optional<std::string_view> MetadataAssetID(const T& record) {
  if (!record.Metadata || !record.Metadata->AssetID) return std::nullopt;
  return std::string_view(*record.Metadata->AssetID);
}

// The JSON the answer held, as read, members its record does not model included; none when it
// held no JSON.
std::optional<json::Value> AnswerJSON(const core::DetailedResponse& response);

// `read` (a record's JSON as read) with a command's change applied, so that what the command did
// not change is written back as it was read: each member whose encoding differs between `before`
// (the record as decoded from the read) and `after` (as the command changed it) takes its new
// value, an object member by member; a changed list is written whole, its entries equal to one
// of the read's taken as read. A member `after` lacks is removed.
void ApplyChange(json::Value& read, const json::Value& before, const json::Value& after);

}  // namespace tessel::utils
