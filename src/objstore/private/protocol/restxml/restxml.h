#pragma once
// The four named steps of the REST-XML protocol: build, answer head, answer body, error answer.
#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::protocol::restxml {

void Build(request::Request& r);
void UnmarshalMeta(request::Request& r);
void Unmarshal(request::Request& r);
void UnmarshalError(request::Request& r);

const request::NamedHandler& BuildHandler();          // "sorvanesdk.restxml.Build"
const request::NamedHandler& UnmarshalMetaHandler();  // "sorvanesdk.restxml.UnmarshalMeta"
const request::NamedHandler& UnmarshalHandler();      // "sorvanesdk.restxml.Unmarshal"
const request::NamedHandler& UnmarshalErrorHandler(); // "sorvanesdk.restxml.UnmarshalError"

}  // namespace tessel::objstore::protocol::restxml
