#pragma once
// The four named steps of the REST-XML protocol: build, answer head, answer body, error answer.
#include <functional>
#include <memory>
#include <string>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::protocol::restxml {

void Build(request::Request& r);
void UnmarshalMeta(request::Request& r);
void Unmarshal(request::Request& r);
void UnmarshalError(request::Request& r);

// The option that has the body step hand each element of the output's flattened list of records
// `member` to `each` as it is decoded, the output keeping its other members only (so a paginator
// must not read that list). A null element: the body is decoded again (another attempt), and
// what this request handed on before is to be forgotten.
using ElementFn = std::function<void(std::shared_ptr<void> element)>;
request::Option EachElement(std::string member, ElementFn each);

const request::NamedHandler& BuildHandler();          // "sorvanesdk.restxml.Build"
const request::NamedHandler& UnmarshalMetaHandler();  // "sorvanesdk.restxml.UnmarshalMeta"
const request::NamedHandler& UnmarshalHandler();      // "sorvanesdk.restxml.Unmarshal"
const request::NamedHandler& UnmarshalErrorHandler(); // "sorvanesdk.restxml.UnmarshalError"

}  // namespace tessel::objstore::protocol::restxml
