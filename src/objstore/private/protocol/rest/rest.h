#pragma once
// Binds the members of a shape to the URI path, query string, headers and raw body of a request,
// and the status, headers and raw body of an answer back, by the members' wire tags alone.
#include <string>

#include "core/http.h"
#include "objstore/private/protocol/rest/escape.h"
#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::protocol::rest {

void Build(request::Request& r);
void Unmarshal(request::Request& r);
void UnmarshalMeta(request::Request& r);
sorvaneerr::ErrorRef UnmarshalResponse(const core::HttpResponse& resp, const shape::RecordInfo& info, void* record,
                                       bool lowerCaseHeaderMaps);

// "nopayload", the type of the member that is the whole body, or empty.
std::string PayloadType(const shape::RecordInfo* info);
// The payload member of a record, or null.
const shape::FieldInfo* PayloadMember(const shape::RecordInfo& info);

// Runs of "/" made one, "." segments dropped, ".." removing the segment before it; a trailing
// "/" kept.
std::string CleanPath(std::string_view path);

// "x-amz-meta-color" as "X-Amz-Meta-Color".
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace tessel::objstore::protocol::rest
