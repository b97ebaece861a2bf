#pragma once
// The S3 service as the local platform plays it for the client tests: every request is recorded
// by the platform as it came over the wire (method, raw path, raw query, headers, body); the
// answer is the next scripted one of the request's operation, else the operation's canned answer
// from the operations file (tests/objstore/s3/wire_table.json). The operation is told from the
// method, the path form (service, bucket or object), the query keys and one marker header.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class S3Routes {
 public:
  struct Match {
    std::string operation;
    std::string method;
    std::string path;  // "service", "bucket" or "object"
    std::vector<std::string> query;
    std::string header;
  };

  // Reads the match rules and the canned answers of the operations file.
  Status Load(const std::string& file);
  // Serves every path of the platform not taken by a more specific route; the object must
  // outlive the platform's use of it.
  void Install(Platform& platform);

  // Answers for requests of one operation ("*": any operation), one per request, used up in
  // order before the canned answer comes back.
  void Script(const std::string& operation, std::vector<Answer> answers);
  // The operation a request names, or empty when none matches.
  std::string OperationOf(const RecordedRequest& r) const;
  // The operations of the requests served so far, in arrival order.
  std::vector<std::string> Served() const;
  // The canned answer of an operation (status 404 when the file has none).
  Answer Canned(const std::string& operation) const;

  // The faults of the service.
  // An "Error" document with the given status (200 for the copy and completion operations).
  static Answer ErrorDocument(int status, const std::string& code, const std::string& message,
                              const std::string& host_id = "host-id-1");
  // 301 naming the bucket's region in "x-amz-bucket-region" (none when empty), without body.
  static Answer WrongRegion(const std::string& region);
  // 503 "SlowDown" with "Retry-After" in seconds.
  static Answer SlowDown(int retry_after_seconds);

 private:
  Answer Handle(const RecordedRequest& r);

  std::vector<Match> matches_;  // most specific first
  std::map<std::string, Answer> canned_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> scripts_;
  std::vector<std::string> served_;
};

}  // namespace tessel::fake
