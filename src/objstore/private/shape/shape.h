#pragma once
// The runtime of the object-storage shapes: every S3 record is a struct plus a field table of
// lib/model whose rows carry the wire tags. Validation, copying, comparison, printing and the
// path utilities all walk those tables; the generated code holds no per-member logic.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/model/model.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::core {
class Reader;
}

namespace tessel::objstore::shape {

using lib::model::FieldInfo;
using lib::model::RecordInfo;
using Time = lib::datetime::DateTime;

// Member representations: optional scalars; records, lists, maps and streams by shared
// reference, so that a setter can share what the caller gives.
template <class T>
using List = std::shared_ptr<std::vector<std::shared_ptr<T>>>;
using TextList = std::shared_ptr<std::vector<std::optional<std::string>>>;
using TextMap = std::shared_ptr<std::map<std::string, std::optional<std::string>>>;
using Stream = std::shared_ptr<core::Reader>;

enum class Kind { Text, Int, Bool, Time, Record, RecordList, TextList, TextMap, Stream };

Kind KindOf(const FieldInfo& f);
bool IsSensitive(const FieldInfo& f);

// Checks the member rules of a shape (required, minimum length; a path-bound text is at least
// one byte) and then its nested records: none when they hold, else the request core's
// ErrInvalidParams, which the validation step reports as it is.
sorvaneerr::ErrorRef Validate(const RecordInfo& info, const void* record);

// The record as a JSON object keyed by member names (absent members null), for path queries.
json::Value Project(const RecordInfo& info, const void* record);

}  // namespace tessel::objstore::shape
