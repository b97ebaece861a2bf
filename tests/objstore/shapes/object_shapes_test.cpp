// The object, sub-resource, multipart and multipart-listing records on the wire: every shape is
// filled member by member from its field table, then an input is built by the REST-XML steps
// and its path, query, headers and body compared with the expected text, and an answer made of
// the expected headers and body is decoded and compared with the filled record.
//
// Filled values: a text holds its member's name, an integer the length of that name, a flag
// true, a time 2024-03-05T08:09:10Z, a map {Color: blue}, a stream "data"; a nested record is
// filled alike, a list of records holds two of them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/private/shape/shape.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/request/validation.h"

namespace s3 = tessel::objstore::service::s3;
namespace request = tessel::objstore::request;
namespace restxml = tessel::objstore::protocol::restxml;
namespace shape = tessel::objstore::shape;
using tessel::lib::model::RecordInfo;

namespace {

// 1709626150 counts seconds since 1970-01-01 UTC, and the wire text in the rows is written out
// from it by hand: "Tue, 05 Mar 2024 08:09:10 GMT" as an HTTP date, "2024-03-05T08:09:10Z" in ISO
// form, and "2024-03-05T08%3A09%3A10Z" inside a query. Changing the number means changing those
// texts too.
const shape::Time kTime{1709626150, 0};  // 2024-03-05T08:09:10Z

// Walks the field table rather than the C++ members, so one function serves every record type. The
// member address comes back as void*, and the kind alone decides which type it is cast to; the
// compiler cannot check that pairing, so a case must name exactly the type the records use for
// that kind. The recursion through Record and RecordList ends because the records filled here do
// not contain themselves.
void Fill(const RecordInfo& info, void* record) {
  for (const auto& f : info.fields) {
    void* m = f.member(record);
    // There is no default case: a kind without a branch leaves its member unset, and its header,
    // query entry or element is then absent from the built request.
    switch (shape::KindOf(f)) {
      case shape::Kind::Text:
        *static_cast<std::optional<std::string>*>(m) = f.name;
        break;
      // The length of the name gives different members different numbers, which makes a mix-up
      // visible: PartNumber becomes 10, ContentLength 13, MaxParts 8 and NextPartNumberMarker 20.
      case shape::Kind::Int:
        *static_cast<std::optional<int64_t>*>(m) = static_cast<int64_t>(std::string(f.name).size());
        break;
      // True is the value that shows, since false could be confused with a default; it appears as
      // "true" in headers such as x-amz-delete-marker and in elements such as Quiet.
      case shape::Kind::Bool:
        *static_cast<std::optional<bool>*>(m) = true;
        break;
      case shape::Kind::Time:
        *static_cast<std::optional<shape::Time>*>(m) = kTime;
        break;
      // The capital C matters. A request sends the key as it stands, in x-amz-meta-Color, while
      // the GetObjectOutput and HeadObjectOutput rows deliver x-amz-meta-color in lower case and
      // still have to decode to the key Color.
      case shape::Kind::TextMap:
        *static_cast<shape::TextMap*>(m) = std::make_shared<std::map<std::string, std::optional<std::string>>>(
            std::map<std::string, std::optional<std::string>>{{"Color", "blue"}});
        break;
      // A list of texts gets a single entry holding the member's name, unlike a list of records,
      // which gets two.
      case shape::Kind::TextList:
        *static_cast<shape::TextList*>(m) = std::make_shared<std::vector<std::optional<std::string>>>(1, f.name);
        break;
      // Reading uses a stream up, so a fresh reader is made for each filled record instead of
      // sharing one between rows.
      case shape::Kind::Stream:
        *static_cast<shape::Stream*>(m) = std::make_shared<tessel::objstore::sorvane::BytesReader>("data");
        break;
      // elem() is the table of the nested record's type. Its make() yields an empty record that is
      // filled by the same rules and then stored through refs, which knows the real pointer type
      // behind m; slot 0 is the one slot of a single record.
      case shape::Kind::Record: {
        auto r = f.elem()->make();
        Fill(*f.elem(), r.get());
        f.refs->put(m, 0, r);
        break;
      }
      // make(m, 2) creates the list with its two slots before put() stores into slots 0 and 1. Two
      // equal entries are enough to show how repetition looks on the wire, for instance two Grant
      // elements inside one AccessControlList, or two Part elements directly under their parent.
      case shape::Kind::RecordList:
        f.refs->make(m, 2);
        for (size_t i = 0; i < 2; ++i) {
          auto r = f.elem()->make();
          Fill(*f.elem(), r.get());
          f.refs->put(m, i, r);
        }
        break;
    }
  }
}

// A new record made by its field table, so this unit does not compile every record's
// constructor and destructor again.
template <class T>
std::shared_ptr<T> New() {
  // The static cast is sound because the table that makes the record is T's own, so the object
  // behind the returned pointer is a T.
  return std::static_pointer_cast<T>(T::Info().make());
}

// A shape with the family members it offers: V Validate, B getBucket, S getSSECustomerKey,
// C getCopySourceSSECustomerKey.
struct Shape {
  // Carries the type's field table and an empty object. Check takes further objects of the same
  // type from it through WithObject, so this one is not filled.
  request::Record record;
  // The letters found on the type itself, which Check compares with the letters the row expects.
  std::string family;
  // Takes the record as an untyped pointer, so rows of different types fit in one array. The
  // pointer passed in must refer to the type this Shape was made for.
  std::string (*print)(const void*);
};

// Finds the family at compile time: each requires-expression asks whether the call compiles on a
// const T&, so a member that is missing, inaccessible or not const adds no letter. The result is
// plain data, and the type T survives only inside the print function.
template <class T>
Shape Of() {
  std::string family;
  // The letters are appended in the fixed order V, B, S, C, and the rows must write them in that
  // order. CopyObjectInput, which has all four, gives "VBSC"; DeleteObjectInput, which has no
  // customer key, gives "VB".
  if constexpr (requires(const T& t) { t.Validate(); }) family += "V";
  if constexpr (requires(const T& t) { t.getBucket(); }) family += "B";
  if constexpr (requires(const T& t) { t.getSSECustomerKey(); }) family += "S";
  if constexpr (requires(const T& t) { t.getCopySourceSSECustomerKey(); }) family += "C";
  // The lambda captures nothing, which is what lets it convert to a plain function pointer; the
  // type it casts back to is built into its code.
  return {New<T>(), family, [](const void* r) { return static_cast<const T*>(r)->String(); }};
}

// One line of a test table. Rows are aggregates, so a row may stop early and the remaining views
// are empty, as the nested rows do after their path. The views refer to string literals, which
// outlive the tables.
struct Row {
  Shape shape;
  // The expected family letters; an empty text states that the type offers none of the four
  // members, so adding one to such a type makes its row fail.
  std::string_view family;
  // This member also selects the branch in Check: kNested stops after the printing checks, another
  // non-empty text runs the build, and an empty one runs the decoding.
  std::string_view path;  // the operation's path template; empty for an answer
  // A request's wire text; for an answer, the headers and body it arrives with.
  std::string_view want_path, want_query, want_headers, want_body;
};

// Writes one "name: value" line per value, so a header with two values gives two lines. The
// expected texts rely on the sorted order, in which capitals come before small letters:
// Retention-Period stands ahead of x-amz-acl, and ETag ahead of Expires.
std::string HeaderText(const tessel::core::Headers& h) {
  std::string out;
  for (const auto* e : h.Sorted())
    for (const auto& v : e->values) out += e->name + ": " + v + "\n";
  return out;
}

// Drains the body, so a second call on the same request would find nothing left. A request without
// a body gives an empty text, which is what the rows without a payload expect.
std::string BodyOf(request::Request& r) {
  std::string out;
  char buf[512];
  while (r.Body) {
    // A read may return fewer bytes than the buffer holds, so exactly *n bytes are appended and
    // the loop goes on. It ends at a read that reports zero bytes or yields no count, and what was
    // gathered until then is returned.
    auto n = r.Body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Builds a request around one record without sending it: the building direction passes the input
// and leaves the output empty, the decoding direction does the reverse. The operation holds just a
// name and a path template, which is enough for the REST-XML steps called directly in Check.
std::unique_ptr<request::Request> MakeRequest(request::Record in, request::Record out, std::string path) {
  auto op = std::make_shared<request::Operation>();
  op->Name = "Op";
  op->HTTPPath = std::move(path);
  tessel::objstore::client::ClientInfo info;
  // The endpoint supplies the scheme and host of the URL. Nothing in these tests connects to it,
  // and the checks look at the path and query alone, so the host does not occur in the expected
  // texts.
  info.Endpoint = "http://127.0.0.1:9";
  return request::New({}, info, {}, nullptr, op, std::move(in), std::move(out));
}

// An in-memory reader usable as a response body, which also has to offer Close. There is no
// connection to release, so Close has nothing to do. The inherited constructors let it be made
// straight from a string.
struct Body : tessel::core::StringReader {
  using StringReader::StringReader;
  void Close() override {}
};

std::string Projected(const RecordInfo& info, const void* record) {
  // Nested records and lists are held by shared pointers, so comparing two records member by
  // member would compare addresses. Turning both into JSON text compares their contents, and a
  // failing test prints the two texts side by side.
  return tessel::json::ToCompact(shape::Project(info, record));
}

// Records that only travel inside others: their family and printing are checked here, their
// wire form in the rows of the records that hold them.
const char kNested[] = "(nested)";

// Runs one row: first the family and the printing, then, depending on the path, the build of a
// request or the decoding of an answer. Both directions start from the same filled record. It must
// return void, because the ASSERT macros leave it with a plain return; such a return ends this
// row, and the caller's loop carries on with the next.
void Check(const Row& row) {
  const RecordInfo& info = *row.shape.record.Info();
  // Adds the record's name to failures reported below, since the rows share these lines and a line
  // number alone would not tell which type failed.
  SCOPED_TRACE(info.name);
  EXPECT_EQ(row.shape.family, row.family);
  // Fills a newly made object and leaves the row's own record empty; the table is const and shared
  // by the loop.
  auto filled = row.shape.record.WithObject(info.make());
  Fill(info, filled.Get());

  // Printing masks the sensitive members and shows the others.
  const std::string printed = row.shape.print(filled.Get());
  for (const auto& f : info.fields) {
    // Only the text members of the record itself are looked up in the printed form. Members of
    // nested records are checked when their own row, marked kNested, comes by.
    if (shape::KindOf(f) != shape::Kind::Text) continue;
    // The text a visible member prints as. For Bucket it is Bucket: "Bucket", with the quotes, so
    // the name alone somewhere in the output does not count as a match.
    const std::string shown = std::string(f.name) + ": \"" + f.name + "\"";
    if (shape::IsSensitive(f)) {
      EXPECT_EQ(printed.find(shown), std::string::npos) << f.name;
      // Both checks are needed: the one before it would also pass if the member were left out of
      // the output altogether, while this one requires it to be listed with the mask in place of
      // its value.
      EXPECT_NE(printed.find(std::string(f.name) + ": <sensitive>"), std::string::npos) << f.name;
    } else {
      EXPECT_NE(printed.find(shown), std::string::npos) << f.name;
    }
  }

  // This has to come before the test for an empty path, because the marker is itself a non-empty
  // text and would otherwise be used as a path template. The comparison is by content, as row.path
  // is a string_view.
  if (row.path == kNested) return;
  // A path template means the record is an input. This branch returns at its end, so the code
  // after it deals with answers alone.
  if (!row.path.empty()) {
    auto r = MakeRequest(filled, {}, std::string(row.path));
    // Spreads the record over path, query, headers and body in one step. It records a failure in
    // r->Error instead of returning it, hence the check that follows before the results are looked
    // at.
    restxml::Build(*r);
    // The message to the right of << is evaluated only when the assertion fails, so ErrorText() is
    // not called on a null error.
    ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
    // The four parts are compared with EXPECT, so one run reports every part that differs. The
    // template's own query leaves the path: "/{Bucket}?delete" gives the path "/Bucket" and the
    // query "delete=".
    EXPECT_EQ(r->HTTPRequest.url.path, row.want_path);
    EXPECT_EQ(r->HTTPRequest.url.raw_query, row.want_query);
    EXPECT_EQ(HeaderText(r->HTTPRequest.header), row.want_headers);
    EXPECT_EQ(BodyOf(*r), row.want_body);
    return;
  }
  // An empty record to decode into. The request receives a copy of this handle, and both refer to
  // the same object, which is why the decoded values can be read through got at the end.
  auto got = row.shape.record.WithObject(info.make());
  // The path plays no part in decoding; "/" just gives the operation a valid one.
  auto r = MakeRequest({}, got, "/");
  // The response does not exist until it is emplaced, so this must come before its status, body
  // and headers are set.
  r->HTTPResponse.emplace();
  r->HTTPResponse->status = 200;
  // The view is copied into a string that the reader keeps. An answer without a payload gets an
  // empty body rather than a missing one.
  r->HTTPResponse->body = std::make_shared<Body>(std::string(row.want_body));
  // Splits the expected headers into lines. The line break at the end of the last header adds no
  // empty line with getline, and an empty text gives no lines at all, so an answer without headers
  // skips the loop.
  std::istringstream lines{std::string(row.want_headers)};
  for (std::string line; std::getline(lines, line);) {
    // The first colon followed by a space ends the name. In "Last-Modified: Tue, 05 Mar 2024
    // 08:09:10 GMT" that is position 13, so the value starts at 15; the colons within the time
    // come later and stay part of the value.
    const size_t colon = line.find(": ");
    // Must precede the substr calls, because npos + 2 wraps around to 1 and would cut a wrong
    // value out of the line without any error.
    ASSERT_NE(colon, std::string::npos) << line;
    r->HTTPResponse->header.Add(line.substr(0, colon), line.substr(colon + 2));
  }
  // Both decoding steps run on each answer, since a record can be spread over the whole response:
  // CopyObjectOutput takes its version id from a header and its CopyObjectResult from the XML
  // body.
  restxml::UnmarshalMeta(*r);
  restxml::Unmarshal(*r);
  ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
  // The decoded record has to equal the filled one as a whole, so a member that was not decoded,
  // or one that landed in the wrong place, shows up as a difference in the JSON text.
  EXPECT_EQ(Projected(info, got.Get()), Projected(info, filled.Get()));
}

// Plain reads, writes, copies and deletes, where most members travel as headers. The same name can
// differ in kind between types: Expires is text in GetObjectOutput, so its header reads "Expires:
// Expires", but a time in PutObjectInput, where it is an HTTP date.
TEST(ObjectShapesOnTheWire, ObjectReadAndWrite) {
  // Time formats differ by member as well as by place: x-amz-object-lock-retain-until-date uses
  // the ISO form although it is a header, while its neighbours use HTTP dates. Content-Length is
  // 13 because the member is filled from its name; it is not the size of the four-byte stream
  // "data", so the two do not have to agree here.
  const Row rows[] = {
      {Of<s3::GetObjectInput>(), "VBS", "/{Bucket}/{Key+}", "/Bucket/Key",
       "partNumber=10&response-cache-control=ResponseCacheControl&"
       "response-content-disposition=ResponseContentDisposition&"
       "response-content-encoding=ResponseContentEncoding&"
       "response-content-language=ResponseContentLanguage&response-content-type=ResponseContentType&"
       "response-expires=2024-03-05T08%3A09%3A10Z&versionId=VersionId",
       "If-Match: IfMatch\n"
       "If-Modified-Since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "If-None-Match: IfNoneMatch\n"
       "If-Unmodified-Since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Range: Range\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       ""},
      {Of<s3::GetObjectOutput>(), "", "", "", "",
       "Cache-Control: CacheControl\n"
       "Content-Disposition: ContentDisposition\n"
       "Content-Encoding: ContentEncoding\n"
       "Content-Language: ContentLanguage\n"
       "Content-Length: 13\n"
       "Content-Range: ContentRange\n"
       "Content-Type: ContentType\n"
       "ETag: ETag\n"
       "Expires: Expires\n"
       "Last-Modified: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Expiration-Date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Legal-Hold-Count: 23\n"
       "Retention-Period: 15\n"
       "accept-ranges: AcceptRanges\n"
       "x-amz-delete-marker: true\n"
       "x-amz-expiration: Expiration\n"
       "x-amz-meta-color: blue\n"
       "x-amz-missing-meta: 11\n"
       "x-amz-mp-parts-count: 10\n"
       "x-amz-object-lock-legal-hold: ObjectLockLegalHoldStatus\n"
       "x-amz-object-lock-mode: ObjectLockMode\n"
       "x-amz-object-lock-retain-until-date: 2024-03-05T08:09:10Z\n"
       "x-amz-replication-status: ReplicationStatus\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-restore: Restore\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-storage-class: StorageClass\n"
       "x-amz-tagging-count: 8\n"
       "x-amz-version-id: VersionId\n"
       "x-amz-website-redirect-location: WebsiteRedirectLocation\n"
       "x-velorin-restored-copy-storage-class: VelorinRestoredCopyStorageClass\n"
       "x-velorin-transition: VelorinTransition\n",
       "data"},
      {Of<s3::HeadObjectInput>(), "VBS", "/{Bucket}/{Key+}", "/Bucket/Key", "partNumber=10&versionId=VersionId",
       "If-Match: IfMatch\n"
       "If-Modified-Since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "If-None-Match: IfNoneMatch\n"
       "If-Unmodified-Since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Range: Range\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       ""},
      {Of<s3::HeadObjectOutput>(), "", "", "", "",
       "Cache-Control: CacheControl\n"
       "Content-Disposition: ContentDisposition\n"
       "Content-Encoding: ContentEncoding\n"
       "Content-Language: ContentLanguage\n"
       "Content-Length: 13\n"
       "Content-Type: ContentType\n"
       "ETag: ETag\n"
       "Expires: Expires\n"
       "Last-Modified: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Expiration-Date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Legal-Hold-Count: 23\n"
       "Retention-Period: 15\n"
       "accept-ranges: AcceptRanges\n"
       "x-amz-delete-marker: true\n"
       "x-amz-expiration: Expiration\n"
       "x-amz-meta-color: blue\n"
       "x-amz-missing-meta: 11\n"
       "x-amz-mp-parts-count: 10\n"
       "x-amz-object-lock-legal-hold: ObjectLockLegalHoldStatus\n"
       "x-amz-object-lock-mode: ObjectLockMode\n"
       "x-amz-object-lock-retain-until-date: 2024-03-05T08:09:10Z\n"
       "x-amz-replication-status: ReplicationStatus\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-restore: Restore\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-storage-class: StorageClass\n"
       "x-amz-version-id: VersionId\n"
       "x-amz-website-redirect-location: WebsiteRedirectLocation\n"
       "x-velorin-restored-copy-storage-class: VelorinRestoredCopyStorageClass\n"
       "x-velorin-transition: VelorinTransition\n",
       ""},
      {Of<s3::PutObjectInput>(), "VBS", "/{Bucket}/{Key+}", "/Bucket/Key", "",
       "Cache-Control: CacheControl\n"
       "Content-Disposition: ContentDisposition\n"
       "Content-Encoding: ContentEncoding\n"
       "Content-Language: ContentLanguage\n"
       "Content-Length: 13\n"
       "Content-MD5: ContentMD5\n"
       "Content-Type: ContentType\n"
       "Expires: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Expiration-Date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Legal-Hold-ID: RetentionLegalHoldId\n"
       "Retention-Period: 15\n"
       "x-amz-acl: ACL\n"
       "x-amz-grant-full-control: GrantFullControl\n"
       "x-amz-grant-read: GrantRead\n"
       "x-amz-grant-read-acp: GrantReadACP\n"
       "x-amz-grant-write-acp: GrantWriteACP\n"
       "x-amz-meta-Color: blue\n"
       "x-amz-object-lock-legal-hold: ObjectLockLegalHoldStatus\n"
       "x-amz-object-lock-mode: ObjectLockMode\n"
       "x-amz-object-lock-retain-until-date: 2024-03-05T08:09:10Z\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-storage-class: StorageClass\n"
       "x-amz-tagging: Tagging\n"
       "x-amz-website-redirect-location: WebsiteRedirectLocation\n",
       "data"},
      {Of<s3::PutObjectOutput>(), "", "", "", "",
       "ETag: ETag\n"
       "x-amz-expiration: Expiration\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-version-id: VersionId\n",
       ""},
      {Of<s3::CopyObjectInput>(), "VBSC", "/{Bucket}/{Key+}", "/Bucket/Key", "",
       "Cache-Control: CacheControl\n"
       "Content-Disposition: ContentDisposition\n"
       "Content-Encoding: ContentEncoding\n"
       "Content-Language: ContentLanguage\n"
       "Content-Type: ContentType\n"
       "Expires: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Directive: RetentionDirective\n"
       "Retention-Expiration-Date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Legal-Hold-ID: RetentionLegalHoldId\n"
       "Retention-Period: 15\n"
       "x-amz-acl: ACL\n"
       "x-amz-copy-source: CopySource\n"
       "x-amz-copy-source-if-match: CopySourceIfMatch\n"
       "x-amz-copy-source-if-modified-since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-copy-source-if-none-match: CopySourceIfNoneMatch\n"
       "x-amz-copy-source-if-unmodified-since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-copy-source-server-side-encryption-customer-algorithm: CopySourceSSECustomerAlgorithm\n"
       "x-amz-copy-source-server-side-encryption-customer-key: Q29weVNvdXJjZVNTRUN1c3RvbWVyS2V5\n"
       "x-amz-copy-source-server-side-encryption-customer-key-MD5: CopySourceSSECustomerKeyMD5\n"
       "x-amz-grant-full-control: GrantFullControl\n"
       "x-amz-grant-read: GrantRead\n"
       "x-amz-grant-read-acp: GrantReadACP\n"
       "x-amz-grant-write-acp: GrantWriteACP\n"
       "x-amz-meta-Color: blue\n"
       "x-amz-metadata-directive: MetadataDirective\n"
       "x-amz-object-lock-legal-hold: ObjectLockLegalHoldStatus\n"
       "x-amz-object-lock-mode: ObjectLockMode\n"
       "x-amz-object-lock-retain-until-date: 2024-03-05T08:09:10Z\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-storage-class: StorageClass\n"
       "x-amz-tagging: Tagging\n"
       "x-amz-tagging-directive: TaggingDirective\n"
       "x-amz-website-redirect-location: WebsiteRedirectLocation\n",
       ""},
      {Of<s3::CopyObjectOutput>(), "", "", "", "",
       "x-amz-copy-source-version-id: CopySourceVersionId\n"
       "x-amz-expiration: Expiration\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-version-id: VersionId\n",
       "<CopyObjectResult><LastModified>2024-03-05T08:09:10Z</LastModified><ETag>ETag</ETag>"
       "</CopyObjectResult>"},
      {Of<s3::CopyObjectResult>(), "", kNested},
      {Of<s3::DeleteObjectInput>(), "VB", "/{Bucket}/{Key+}", "/Bucket/Key", "versionId=VersionId",
       "x-amz-bypass-governance-retention: true\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-mfa: MFA\n"
       "x-amz-request-payer: RequestPayer\n",
       ""},
      {Of<s3::DeleteObjectOutput>(), "", "", "", "",
       "x-amz-delete-marker: true\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-version-id: VersionId\n",
       ""},
  };
  // A row that stops early in Check does not stop this loop, so one run reports on the whole
  // table.
  for (const auto& row : rows) Check(row);
}

// Operations on a part of an object or bucket, picked by a bare word in the template's query. That
// word comes out with an equals sign and an empty value, sorted among the other parameters: "?acl"
// together with a version gives "acl=&versionId=VersionId".
TEST(ObjectShapesOnTheWire, ObjectSubresources) {
  // In the XML, the root of a request carries the xmlns attribute, whereas the answers here arrive
  // without one. A Grantee's Type is not an element but the xsi:type attribute, in both
  // directions. List layout varies: the Object entries stand directly in Delete, while Grant and
  // Tag entries sit inside AccessControlList and TagSet. RestoreObjectOutput has neither headers
  // nor body, so its filled record must project the same as an untouched one.
  const Row rows[] = {
      {Of<s3::DeleteObjectsInput>(), "VB", "/{Bucket}?delete", "/Bucket", "delete=",
       "x-amz-bypass-governance-retention: true\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-mfa: MFA\n"
       "x-amz-request-payer: RequestPayer\n",
       "<Delete xmlns=\"http://s3.example/doc/2006-03-01/\"><Object><Key>Key</Key>"
       "<VersionId>VersionId</VersionId></Object><Object><Key>Key</Key>"
       "<VersionId>VersionId</VersionId></Object><Quiet>true</Quiet></Delete>"},
      {Of<s3::DeleteObjectsOutput>(), "", "", "", "", "x-amz-request-charged: RequestCharged\n",
       "<DeleteResult><Deleted><Key>Key</Key><VersionId>VersionId</VersionId>"
       "<DeleteMarker>true</DeleteMarker>"
       "<DeleteMarkerVersionId>DeleteMarkerVersionId</DeleteMarkerVersionId></Deleted><Deleted>"
       "<Key>Key</Key><VersionId>VersionId</VersionId><DeleteMarker>true</DeleteMarker>"
       "<DeleteMarkerVersionId>DeleteMarkerVersionId</DeleteMarkerVersionId></Deleted><Error>"
       "<Key>Key</Key><VersionId>VersionId</VersionId><Code>Code</Code><Message>Message</Message>"
       "</Error><Error><Key>Key</Key><VersionId>VersionId</VersionId><Code>Code</Code>"
       "<Message>Message</Message></Error></DeleteResult>"},
      {Of<s3::Delete>(), "V", kNested},
      {Of<s3::ObjectIdentifier>(), "V", kNested},
      {Of<s3::DeletedObject>(), "", kNested},
      {Of<s3::Error>(), "", kNested},
      {Of<s3::RestoreObjectInput>(), "VB", "/{Bucket}/{Key+}?restore", "/Bucket/Key", "restore=&versionId=VersionId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       "<RestoreRequest xmlns=\"http://s3.example/doc/2006-03-01/\"><Days>4</Days><GlacierJobParameters>"
       "<Tier>Tier</Tier></GlacierJobParameters></RestoreRequest>"},
      {Of<s3::RestoreObjectOutput>(), "", "", "", "", "", ""},
      {Of<s3::RestoreRequest>(), "V", kNested},
      {Of<s3::GlacierJobParameters>(), "V", kNested},
      {Of<s3::GetObjectAclInput>(), "VB", "/{Bucket}/{Key+}?acl", "/Bucket/Key", "acl=&versionId=VersionId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       ""},
      {Of<s3::GetObjectAclOutput>(), "", "", "", "", "x-amz-request-charged: RequestCharged\n",
       "<AccessControlPolicy><Owner><DisplayName>DisplayName</DisplayName><ID>ID</ID></Owner>"
       "<AccessControlList><Grant>"
       "<Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Type\">"
       "<DisplayName>DisplayName</DisplayName><EmailAddress>EmailAddress</EmailAddress><ID>ID</ID>"
       "<URI>URI</URI></Grantee><Permission>Permission</Permission></Grant><Grant>"
       "<Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Type\">"
       "<DisplayName>DisplayName</DisplayName><EmailAddress>EmailAddress</EmailAddress><ID>ID</ID>"
       "<URI>URI</URI></Grantee><Permission>Permission</Permission></Grant></AccessControlList>"
       "</AccessControlPolicy>"},
      {Of<s3::PutObjectAclInput>(), "VB", "/{Bucket}/{Key+}?acl", "/Bucket/Key", "acl=&versionId=VersionId",
       "x-amz-acl: ACL\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-grant-full-control: GrantFullControl\n"
       "x-amz-grant-read: GrantRead\n"
       "x-amz-grant-read-acp: GrantReadACP\n"
       "x-amz-grant-write: GrantWrite\n"
       "x-amz-grant-write-acp: GrantWriteACP\n"
       "x-amz-request-payer: RequestPayer\n",
       "<AccessControlPolicy xmlns=\"http://s3.example/doc/2006-03-01/\"><AccessControlList><Grant>"
       "<Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Type\">"
       "<DisplayName>DisplayName</DisplayName><EmailAddress>EmailAddress</EmailAddress><ID>ID</ID>"
       "<URI>URI</URI></Grantee><Permission>Permission</Permission></Grant><Grant>"
       "<Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Type\">"
       "<DisplayName>DisplayName</DisplayName><EmailAddress>EmailAddress</EmailAddress><ID>ID</ID>"
       "<URI>URI</URI></Grantee><Permission>Permission</Permission></Grant></AccessControlList><Owner>"
       "<DisplayName>DisplayName</DisplayName><ID>ID</ID></Owner></AccessControlPolicy>"},
      {Of<s3::PutObjectAclOutput>(), "", "", "", "", "x-amz-request-charged: RequestCharged\n", ""},
      {Of<s3::GetObjectTaggingInput>(), "VB", "/{Bucket}/{Key+}?tagging", "/Bucket/Key", "tagging=&versionId=VersionId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       ""},
      {Of<s3::GetObjectTaggingOutput>(), "", "", "", "", "x-amz-version-id: VersionId\n",
       "<Tagging><TagSet><Tag><Key>Key</Key><Value>Value</Value></Tag><Tag><Key>Key</Key>"
       "<Value>Value</Value></Tag></TagSet></Tagging>"},
      {Of<s3::PutObjectTaggingInput>(), "VB", "/{Bucket}/{Key+}?tagging", "/Bucket/Key", "tagging=&versionId=VersionId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       "<Tagging xmlns=\"http://s3.example/doc/2006-03-01/\"><TagSet><Tag><Key>Key</Key>"
       "<Value>Value</Value></Tag><Tag><Key>Key</Key><Value>Value</Value></Tag></TagSet></Tagging>"},
      {Of<s3::PutObjectTaggingOutput>(), "", "", "", "", "x-amz-version-id: VersionId\n", ""},
      {Of<s3::DeleteObjectTaggingInput>(), "VB", "/{Bucket}/{Key+}?tagging", "/Bucket/Key",
       "tagging=&versionId=VersionId", "x-amz-expected-bucket-owner: ExpectedBucketOwner\n", ""},
      {Of<s3::DeleteObjectTaggingOutput>(), "", "", "", "", "x-amz-version-id: VersionId\n", ""},
      {Of<s3::Tagging>(), "V", kNested},
      {Of<s3::Tag>(), "V", kNested},
      {Of<s3::AccessControlPolicy>(), "V", kNested},
      {Of<s3::Grant>(), "V", kNested},
      {Of<s3::Grantee>(), "V", kNested},
  };
  for (const auto& row : rows) Check(row);
}

// The upload steps from creation to completion or abort. Several share the template
// "/{Bucket}/{Key+}" with plain object operations and differ in the query: UploadPartInput adds
// partNumber=10 and uploadId=UploadId to the path that PutObjectInput uses.
TEST(ObjectShapesOnTheWire, MultipartUploads) {
  // Outputs can have the letter B too: CreateMultipartUploadOutput and
  // CompleteMultipartUploadOutput receive the bucket back in their XML. CompletedMultipartUpload
  // and CompletedPart have no Validate, so their family is empty although they travel inside an
  // input. A wire name need not follow the member name: ExpectedSourceBucketOwner is sent as
  // x-amz-source-expected-bucket-owner.
  const Row rows[] = {
      {Of<s3::CreateMultipartUploadInput>(), "VBS", "/{Bucket}/{Key+}?uploads", "/Bucket/Key", "uploads=",
       "Cache-Control: CacheControl\n"
       "Content-Disposition: ContentDisposition\n"
       "Content-Encoding: ContentEncoding\n"
       "Content-Language: ContentLanguage\n"
       "Content-Type: ContentType\n"
       "Expires: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-acl: ACL\n"
       "x-amz-grant-full-control: GrantFullControl\n"
       "x-amz-grant-read: GrantRead\n"
       "x-amz-grant-read-acp: GrantReadACP\n"
       "x-amz-grant-write-acp: GrantWriteACP\n"
       "x-amz-meta-Color: blue\n"
       "x-amz-object-lock-legal-hold: ObjectLockLegalHoldStatus\n"
       "x-amz-object-lock-mode: ObjectLockMode\n"
       "x-amz-object-lock-retain-until-date: 2024-03-05T08:09:10Z\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-storage-class: StorageClass\n"
       "x-amz-tagging: Tagging\n"
       "x-amz-website-redirect-location: WebsiteRedirectLocation\n",
       ""},
      {Of<s3::CreateMultipartUploadOutput>(), "B", "", "", "",
       "x-amz-abort-date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-abort-rule-id: AbortRuleId\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       "<InitiateMultipartUploadResult><Bucket>Bucket</Bucket><Key>Key</Key>"
       "<UploadId>UploadId</UploadId></InitiateMultipartUploadResult>"},
      {Of<s3::UploadPartInput>(), "VBS", "/{Bucket}/{Key+}", "/Bucket/Key", "partNumber=10&uploadId=UploadId",
       "Content-Length: 13\n"
       "Content-MD5: ContentMD5\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       "data"},
      {Of<s3::UploadPartOutput>(), "", "", "", "",
       "ETag: ETag\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       ""},
      {Of<s3::UploadPartCopyInput>(), "VBSC", "/{Bucket}/{Key+}", "/Bucket/Key", "partNumber=10&uploadId=UploadId",
       "x-amz-copy-source: CopySource\n"
       "x-amz-copy-source-if-match: CopySourceIfMatch\n"
       "x-amz-copy-source-if-modified-since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-copy-source-if-none-match: CopySourceIfNoneMatch\n"
       "x-amz-copy-source-if-unmodified-since: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-copy-source-range: CopySourceRange\n"
       "x-amz-copy-source-server-side-encryption-customer-algorithm: CopySourceSSECustomerAlgorithm\n"
       "x-amz-copy-source-server-side-encryption-customer-key: Q29weVNvdXJjZVNTRUN1c3RvbWVyS2V5\n"
       "x-amz-copy-source-server-side-encryption-customer-key-MD5: CopySourceSSECustomerKeyMD5\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key: U1NFQ3VzdG9tZXJLZXk=\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n"
       "x-amz-source-expected-bucket-owner: ExpectedSourceBucketOwner\n",
       ""},
      {Of<s3::UploadPartCopyOutput>(), "", "", "", "",
       "x-amz-copy-source-version-id: CopySourceVersionId\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-server-side-encryption-customer-algorithm: SSECustomerAlgorithm\n"
       "x-amz-server-side-encryption-customer-key-MD5: SSECustomerKeyMD5\n",
       "<CopyPartResult><LastModified>2024-03-05T08:09:10Z</LastModified><ETag>ETag</ETag>"
       "</CopyPartResult>"},
      {Of<s3::CopyPartResult>(), "", kNested},
      {Of<s3::CompleteMultipartUploadInput>(), "VB", "/{Bucket}/{Key+}", "/Bucket/Key", "uploadId=UploadId",
       "Retention-Expiration-Date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "Retention-Legal-Hold-ID: RetentionLegalHoldId\n"
       "Retention-Period: 15\n"
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       "<CompleteMultipartUpload xmlns=\"http://s3.example/doc/2006-03-01/\"><Part><ETag>ETag</ETag>"
       "<PartNumber>10</PartNumber></Part><Part><ETag>ETag</ETag><PartNumber>10</PartNumber></Part>"
       "</CompleteMultipartUpload>"},
      {Of<s3::CompletedMultipartUpload>(), "", kNested},
      {Of<s3::CompletedPart>(), "", kNested},
      {Of<s3::CompleteMultipartUploadOutput>(), "B", "", "", "",
       "x-amz-expiration: Expiration\n"
       "x-amz-request-charged: RequestCharged\n"
       "x-amz-server-side-encryption: ServerSideEncryption\n"
       "x-amz-server-side-encryption-aws-kms-key-id: SSEKMSKeyId\n"
       "x-amz-version-id: VersionId\n",
       "<CompleteMultipartUploadResult><Location>Location</Location><Bucket>Bucket</Bucket>"
       "<Key>Key</Key><ETag>ETag</ETag></CompleteMultipartUploadResult>"},
      {Of<s3::AbortMultipartUploadInput>(), "VB", "/{Bucket}/{Key+}", "/Bucket/Key", "uploadId=UploadId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       ""},
      {Of<s3::AbortMultipartUploadOutput>(), "", "", "", "", "x-amz-request-charged: RequestCharged\n", ""},
  };
  for (const auto& row : rows) Check(row);
}

// Listings return their paging state and their entries in one XML body, next to a few headers. The
// numbers follow from the names, as in PartNumberMarker 16 and NextPartNumberMarker 20, so
// swapping a marker with its successor would be noticed.
TEST(ObjectShapesOnTheWire, MultipartListings) {
  // The query is in byte order, with the template's own word sorted in: "upload-id-marker" comes
  // before "uploads=" because a hyphen sorts before the letter s. Part, Upload and CommonPrefixes
  // entries repeat directly under the root, without an enclosing list element, and the two copies
  // of each must come back as a list of two.
  const Row rows[] = {
      {Of<s3::ListPartsInput>(), "VB", "/{Bucket}/{Key+}", "/Bucket/Key",
       "max-parts=8&part-number-marker=16&uploadId=UploadId",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n"
       "x-amz-request-payer: RequestPayer\n",
       ""},
      {Of<s3::ListPartsOutput>(), "B", "", "", "",
       "x-amz-abort-date: Tue, 05 Mar 2024 08:09:10 GMT\n"
       "x-amz-abort-rule-id: AbortRuleId\n"
       "x-amz-request-charged: RequestCharged\n",
       "<ListPartsResult><Bucket>Bucket</Bucket><Key>Key</Key><UploadId>UploadId</UploadId>"
       "<PartNumberMarker>16</PartNumberMarker><NextPartNumberMarker>20</NextPartNumberMarker>"
       "<MaxParts>8</MaxParts><IsTruncated>true</IsTruncated><Part><PartNumber>10</PartNumber>"
       "<LastModified>2024-03-05T08:09:10Z</LastModified><ETag>ETag</ETag><Size>4</Size></Part><Part>"
       "<PartNumber>10</PartNumber><LastModified>2024-03-05T08:09:10Z</LastModified><ETag>ETag</ETag>"
       "<Size>4</Size></Part><Initiator><ID>ID</ID><DisplayName>DisplayName</DisplayName></Initiator>"
       "<Owner><DisplayName>DisplayName</DisplayName><ID>ID</ID></Owner>"
       "<StorageClass>StorageClass</StorageClass></ListPartsResult>"},
      {Of<s3::Part>(), "", kNested},
      {Of<s3::ListMultipartUploadsInput>(), "VB", "/{Bucket}?uploads", "/Bucket",
       "delimiter=Delimiter&encoding-type=EncodingType&key-marker=KeyMarker&max-uploads=10&"
       "prefix=Prefix&upload-id-marker=UploadIdMarker&uploads=",
       "x-amz-expected-bucket-owner: ExpectedBucketOwner\n", ""},
      {Of<s3::ListMultipartUploadsOutput>(), "B", "", "", "", "",
       "<ListMultipartUploadsResult><Bucket>Bucket</Bucket><KeyMarker>KeyMarker</KeyMarker>"
       "<UploadIdMarker>UploadIdMarker</UploadIdMarker><NextKeyMarker>NextKeyMarker</NextKeyMarker>"
       "<NextUploadIdMarker>NextUploadIdMarker</NextUploadIdMarker><Delimiter>Delimiter</Delimiter>"
       "<Prefix>Prefix</Prefix><EncodingType>EncodingType</EncodingType><MaxUploads>10</MaxUploads>"
       "<IsTruncated>true</IsTruncated><Upload><Key>Key</Key><UploadId>UploadId</UploadId><Initiator>"
       "<ID>ID</ID><DisplayName>DisplayName</DisplayName></Initiator><Owner>"
       "<DisplayName>DisplayName</DisplayName><ID>ID</ID></Owner>"
       "<StorageClass>StorageClass</StorageClass><Initiated>2024-03-05T08:09:10Z</Initiated></Upload>"
       "<Upload><Key>Key</Key><UploadId>UploadId</UploadId><Initiator><ID>ID</ID>"
       "<DisplayName>DisplayName</DisplayName></Initiator><Owner>"
       "<DisplayName>DisplayName</DisplayName><ID>ID</ID></Owner>"
       "<StorageClass>StorageClass</StorageClass><Initiated>2024-03-05T08:09:10Z</Initiated></Upload>"
       "<CommonPrefixes><Prefix>Prefix</Prefix></CommonPrefixes><CommonPrefixes>"
       "<Prefix>Prefix</Prefix></CommonPrefixes></ListMultipartUploadsResult>"},
      {Of<s3::MultipartUpload>(), "", kNested},
      {Of<s3::Initiator>(), "", kNested},
  };
  for (const auto& row : rows) Check(row);
}

}  // namespace

namespace {

// Turns the result of a validation into plain texts, in the order the error holds them, so a case
// can compare them with a list. A null error means the input is valid and gives an empty list.
std::vector<std::string> Messages(const tessel::objstore::sorvaneerr::ErrorRef& err) {
  std::vector<std::string> out;
  if (err == nullptr) return out;
  // Validation hands back a general error reference; the individual messages are available only on
  // ErrInvalidParams, so the concrete type has to be recovered first.
  const auto* params = dynamic_cast<const request::ErrInvalidParams*>(err.get());
  // EXPECT rather than ASSERT, because this function returns a value and ASSERT can be used only
  // in functions returning void. For an error of another type the test is marked as failed, the
  // null check below skips the loop, and an empty list is returned.
  EXPECT_NE(params, nullptr);
  if (params)
    for (const auto& e : params->Errors()) out.push_back(e->Message());
  return out;
}

// A new record with the setters applied.
template <class T, class F>
std::shared_ptr<T> With(F set) {
  // T has to be named by the caller, while the type of the setter function is deduced. Returning
  // the shared pointer lets a call stand inside a larger expression, such as another setter or an
  // entry of the case table.
  auto r = New<T>();
  set(*r);
  return r;
}

// Wraps entries in the shared list type that setters such as SetGrants take. Callers name T
// explicitly, since a braced list gives the compiler nothing to deduce it from. A null entry is
// allowed and stays in its position.
template <class T>
std::shared_ptr<std::vector<std::shared_ptr<T>>> ListOf(std::vector<std::shared_ptr<T>> v) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(std::move(v));
}

// The rules of the object records: required and minimum-length members, path labels of at
// least one byte, and nested records with their paths.
TEST(ObjectShapesValidate, RulesOfTheInputs) {
  // One input and the messages its validation must give.
  struct Case {
    // Takes a shared pointer to any record type used below, so inputs of different types fit in
    // one array.
    request::Record in;
    // The exact messages in order; an empty list states that the input is valid.
    std::vector<std::string> want;
  };
  // Assigns the optional member directly, so a caller could also leave the key unset by passing no
  // value, which is different from an empty key.
  auto id = [](std::optional<std::string> key) {
    auto o = New<s3::ObjectIdentifier>();
    o->Key = std::move(key);
    return o;
  };
  // Holds a good entry, a null one and one with an empty key. The expected outcome is the single
  // message for Objects[2].Key: the null entry is passed over without a message but still counts
  // in the index.
  auto objects = New<s3::DeleteObjectsInput>();
  objects->SetBucket("b").SetDelete(With<s3::Delete>([&](s3::Delete& r) {
    r.SetObjects(ListOf<s3::ObjectIdentifier>({id("k"), nullptr, id("")}));
  }));
  // Two gaps at different depths: the restore request has no Days, and the job parameters inside
  // it have no Tier. Both must be reported, the outer one first, each with its full path from the
  // input down.
  auto restore = New<s3::RestoreObjectInput>();
  restore->SetBucket("b").SetKey("k").SetRestoreRequest(With<s3::RestoreRequest>(
      [&](s3::RestoreRequest& r) { r.SetGlacierJobParameters(New<s3::GlacierJobParameters>()); }));
  // The grantee is present but has no Type, so the message has to pass through a list and two
  // records: AccessControlPolicy.Grants[0].Grantee.Type.
  auto grant = New<s3::Grant>();
  grant->SetGrantee(New<s3::Grantee>());
  // The ACL and GrantRead values are set next to the policy to show that they add no message; the
  // one expected complaint comes from the grant.
  auto acl = New<s3::PutObjectAclInput>();
  acl->SetBucket("b").SetKey("k").SetACL("private").SetGrantRead("id=x").SetAccessControlPolicy(
      With<s3::AccessControlPolicy>([&](s3::AccessControlPolicy& r) { r.SetGrants(ListOf<s3::Grant>({grant})); }));
  // A Tagging that is present but empty. TagSet is a required member, so leaving the list unset is
  // reported, unlike an optional nested record that is left out.
  auto tagging = New<s3::PutObjectTaggingInput>();
  tagging->SetBucket("b").SetKey("k").SetTagging(New<s3::Tagging>());
  // Separates the two rules within one list. The first tag has an empty key and an empty value,
  // and only the key is reported, for its length; an empty value is accepted. The second tag sets
  // neither, so both Key and Value are reported as missing.
  auto tags = New<s3::PutObjectTaggingInput>();
  tags->SetBucket("b").SetKey("k").SetTagging(With<s3::Tagging>([&](s3::Tagging& r) {
    r.SetTagSet(
        ListOf<s3::Tag>({With<s3::Tag>([](s3::Tag& t) { t.SetKey("").SetValue(""); }), New<s3::Tag>()}));
  }));
  // CopySource is required but has no minimum length, so the empty text satisfies the check and
  // this input is expected to be valid. The case before it in the table leaves CopySource unset
  // and gets a message.
  auto copy = New<s3::CopyObjectInput>();
  copy->SetBucket("b").SetKey("k").SetCopySource("");
  // Bucket and Key are path labels and must have at least one byte, so their empty texts are
  // reported. PartNumber 0 and an empty UploadId pass, because for them being set is enough.
  auto part = New<s3::UploadPartInput>();
  part->SetBucket("").SetKey("").SetPartNumber(0).SetUploadId("");
  // A member that is unset gets the missing-field message alone, without a second one about its
  // length, as GetObjectInput shows. Messages of one record come in the order of the member names,
  // for UploadPartCopyInput from Bucket and CopySource to UploadId. Leaving out an optional nested
  // record is valid: RestoreObjectInput passes without its restore request, and
  // CompleteMultipartUploadInput without its list of parts.
  const Case cases[] = {
      {New<s3::GetObjectInput>(),
       {"missing required field, GetObjectInput.Bucket.", "missing required field, GetObjectInput.Key."}},
      {With<s3::PutObjectInput>([&](s3::PutObjectInput& r) { r.SetBucket("").SetKey(""); }),
       {"minimum field size of 1, PutObjectInput.Bucket.", "minimum field size of 1, PutObjectInput.Key."}},
      {With<s3::CopyObjectInput>([&](s3::CopyObjectInput& r) { r.SetBucket("b").SetKey("k"); }),
       {"missing required field, CopyObjectInput.CopySource."}},
      {copy, {}},
      {With<s3::DeleteObjectsInput>([&](s3::DeleteObjectsInput& r) { r.SetBucket(""); }),
       {"minimum field size of 1, DeleteObjectsInput.Bucket.", "missing required field, DeleteObjectsInput.Delete."}},
      {objects, {"minimum field size of 1, DeleteObjectsInput.Delete.Objects[2].Key."}},
      {restore,
       {"missing required field, RestoreObjectInput.RestoreRequest.Days.",
        "missing required field, RestoreObjectInput.RestoreRequest.GlacierJobParameters.Tier."}},
      {With<s3::RestoreObjectInput>([&](s3::RestoreObjectInput& r) { r.SetBucket("b").SetKey("k"); }), {}},
      {acl, {"missing required field, PutObjectAclInput.AccessControlPolicy.Grants[0].Grantee.Type."}},
      {tagging, {"missing required field, PutObjectTaggingInput.Tagging.TagSet."}},
      {tags,
       {"minimum field size of 1, PutObjectTaggingInput.Tagging.TagSet[0].Key.",
        "missing required field, PutObjectTaggingInput.Tagging.TagSet[1].Key.",
        "missing required field, PutObjectTaggingInput.Tagging.TagSet[1].Value."}},
      {With<s3::DeleteObjectTaggingInput>([&](s3::DeleteObjectTaggingInput& r) { r.SetBucket("b"); }),
       {"missing required field, DeleteObjectTaggingInput.Key."}},
      {New<s3::UploadPartCopyInput>(),
       {"missing required field, UploadPartCopyInput.Bucket.",
        "missing required field, UploadPartCopyInput.CopySource.", "missing required field, UploadPartCopyInput.Key.",
        "missing required field, UploadPartCopyInput.PartNumber.",
        "missing required field, UploadPartCopyInput.UploadId."}},
      {part, {"minimum field size of 1, UploadPartInput.Bucket.", "minimum field size of 1, UploadPartInput.Key."}},
      {With<s3::CompleteMultipartUploadInput>(
           [&](s3::CompleteMultipartUploadInput& r) { r.SetBucket("b").SetKey("k").SetUploadId("u"); }),
       {}},
      {With<s3::CreateMultipartUploadInput>([&](s3::CreateMultipartUploadInput& r) { r.SetKey("k"); }),
       {"missing required field, CreateMultipartUploadInput.Bucket."}},
      {With<s3::AbortMultipartUploadInput>([&](s3::AbortMultipartUploadInput& r) { r.SetBucket("b").SetKey("k"); }),
       {"missing required field, AbortMultipartUploadInput.UploadId."}},
      {New<s3::ListPartsInput>(),
       {"missing required field, ListPartsInput.Bucket.", "missing required field, ListPartsInput.Key.",
        "missing required field, ListPartsInput.UploadId."}},
      {New<s3::ListMultipartUploadsInput>(),
       {"missing required field, ListMultipartUploadsInput.Bucket."}},
  };
  for (const auto& c : cases) {
    // Names the input type in a failure, which a comparison with an empty list would not show by
    // itself.
    SCOPED_TRACE(c.in.Info()->name);
    // Compares whole lists, so an additional message, a missing one or a changed order fails the
    // case. Validation is called directly on the record, with no request built around it.
    EXPECT_EQ(Messages(c.in.Validate()), c.want);
  }
}

}  // namespace
