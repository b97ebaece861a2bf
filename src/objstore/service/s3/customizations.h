#pragma once
// The S3 request customisations: body digests, the continue header of large uploads, the
// customer-key (SSE-C) checks, the bucket-location answer, errors inside 200 answers of the copy
// and multipart-completion operations, and the decoding of S3 error answers.
#include <optional>
#include <string>
#include <string_view>

#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::service::s3 {

void computeBodyHashes(request::Request& r);
void add100Continue(request::Request& r);
void validateSSERequiresSSL(request::Request& r);
void computeSSEKeyMD5(request::Request& r);
void computeCopySourceSSEKeyMD5(request::Request& r);
void buildGetBucketLocation(request::Request& r);
void copyMultipartStatusOKUnmarshalError(request::Request& r);
void unmarshalError(request::Request& r);

// The S3 error document: root "Error" with "Code" and "Message".
struct xmlErrorResponse {
  std::string Code;
  std::string Message;
};
// Decodes one element of the body, keeping the bytes read: the end of input comes back as the
// cause of a plain "EOF" error (see IsEndOfInput), any other failure as an "UnmarshalError".
sorvaneerr::ErrorRef s3unmarshalXMLError(xmlErrorResponse& v, core::Reader& body);
// True for the end-of-input error of s3unmarshalXMLError.
bool IsEndOfInput(const sorvaneerr::ErrorRef& e);

const std::shared_ptr<const sorvaneerr::Error>& errSSERequiresSSL();

// The first capture of ">([^<>]+)</Location" in the text: the bucket-location answer's region.
std::optional<std::string> reBucketLocation(std::string_view text);

// What the input records offer: a text member of that name, read through the record's table;
// none when the record has no such member.
std::optional<std::string> recordText(const request::Record& rec, std::string_view member);
// Writes a text member by name; false when the record has none.
bool setRecordText(const request::Record& rec, std::string_view member, std::string value);

}  // namespace tessel::objstore::service::s3
