#pragma once
// The error answers of the query protocol family: an ErrorResponse element (Error with Code
// and Message, and RequestId), or a ServiceUnavailableException element.
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::protocol::query {

void UnmarshalError(request::Request& r);

}  // namespace tessel::objstore::protocol::query
