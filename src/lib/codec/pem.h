#pragma once
// Certificates of a PEM text, for CA bundles read from the user's files.
#include <string>

namespace tessel::lib::codec {

struct PemCertificates {
  std::string pem;  // every certificate that parses, written again as PEM
  int count = 0;
};

// Other blocks and certificates that do not parse are passed over, so one bad entry does not
// spoil a bundle.
PemCertificates UsableCertificates(const std::string& pem);

}  // namespace tessel::lib::codec
