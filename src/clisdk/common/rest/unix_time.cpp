#include "clisdk/common/rest/unix_time.h"

#include "lib/model/codec.h"

namespace tessel::clisdk::rest {

int64_t UnixTime::Seconds() const {
  return std::chrono::floor<std::chrono::seconds>(t_.time_since_epoch()).count();
}

json::Value UnixTime::MarshalJSON() const { return json::Value(Seconds()); }

Result<UnixTime> UnixTime::UnmarshalJSON(const json::Value& v) {
  if (v.is_null()) return UnixTime();
  if (v.type() != json::Type::Int) return std::unexpected(lib::model::MismatchError(v, "int64"));
  return FromSeconds(v.as_int());
}

}  // namespace tessel::clisdk::rest
