#pragma once
// The access-point resource names of the S3 client.
#include <string>

#include "objstore/sorvane/arn/arn.h"

namespace tessel::objstore::s3shared::arn {

class Resource {
 public:
  virtual ~Resource() = default;
  virtual objstore::arn::ARN GetARN() const = 0;
  virtual std::string String() const = 0;
};

struct AccessPointARN : Resource {
  objstore::arn::ARN ARN;
  std::string AccessPointName;
  objstore::arn::ARN GetARN() const override { return ARN; }
  std::string String() const override { return ARN.String(); }
};

struct OutpostAccessPointARN : AccessPointARN {
  std::string OutpostID;
  std::string GetOutpostID() const { return OutpostID; }
};

struct S3ObjectLambdaAccessPointARN : AccessPointARN {
  static constexpr bool kIsS3ObjectLambdaAccessPointARN = true;
};

}  // namespace tessel::objstore::s3shared::arn
