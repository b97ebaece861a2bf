#pragma once
// The build step that gives a request the base64 MD5 digest of its body in "Content-Md5".
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::checksum {

void AddBodyContentMD5Handler(request::Request& r);

}  // namespace tessel::objstore::checksum
