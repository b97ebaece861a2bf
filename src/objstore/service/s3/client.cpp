#include "objstore/service/s3/client.h"

#include <utility>

#include "objstore/internal/s3shared/s3err/error.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/service/s3/addressing.h"
#include "objstore/service/s3/customizations.h"
#include "objstore/sorvane/signer/router.h"

namespace tessel::objstore::service::s3 {

ClientHook initClient = defaultInitClientFn;
RequestHook initRequest = defaultInitRequestFn;

std::shared_ptr<S3> New(client::ConfigProvider& p, std::initializer_list<const sorvane::Config*> cfgs) {
  client::Config c = p.ClientConfig(kServiceName, cfgs);
  std::string signingName = c.SigningName;
  if (c.SigningNameDerived || signingName.empty()) signingName = std::string(kServiceName);
  sorvane::Config cfg = c.Config ? *c.Config : sorvane::Config{};
  return newClient(std::move(cfg), c.Handlers, c.PartitionID, c.Endpoint, c.SigningRegion, std::move(signingName),
                   c.ResolvedRegion);
}

std::shared_ptr<S3> newClient(sorvane::Config cfg, const request::Handlers& handlers, std::string partitionID,
                              std::string endpoint, std::string signingRegion, std::string signingName,
                              std::string resolvedRegion) {
  // Object keys travel as given: a cleaned path could address another key or bucket.
  cfg.DisableRestProtocolURICleaning = true;
  client::ClientInfo info;
  info.ServiceName = std::string(kServiceName);
  info.ServiceID = std::string(kServiceID);
  info.APIVersion = std::string(kAPIVersion);
  info.PartitionID = std::move(partitionID);
  info.Endpoint = std::move(endpoint);
  info.SigningName = std::move(signingName);
  info.SigningRegion = std::move(signingRegion);
  info.ResolvedRegion = std::move(resolvedRegion);

  auto s = std::make_shared<S3>();
  s->Client = *client::New(std::move(cfg), std::move(info), handlers);
  auto& h = s->Client.Handlers;
  // The path is escaped once by the REST binding; the signer must not escape it again.
  h.Sign.PushBackNamed(
      signer::CustomRequestSignerRouter({[](signer::v4::Signer& v4) { v4.DisableURIPathEscaping = true; }}));
  h.Build.PushBackNamed(protocol::restxml::BuildHandler());
  h.Unmarshal.PushBackNamed(protocol::restxml::UnmarshalHandler());
  h.UnmarshalMeta.PushBackNamed(protocol::restxml::UnmarshalMetaHandler());
  h.UnmarshalError.PushBackNamed(protocol::restxml::UnmarshalErrorHandler());
  if (initClient) initClient(s->Client);
  return s;
}

std::unique_ptr<request::Request> S3::newRequest(std::shared_ptr<request::Operation> op, request::Record input,
                                                 request::Record output) const {
  auto r = Client.NewRequest(std::move(op), std::move(input), std::move(output));
  if (initRequest) initRequest(*r);
  return r;
}

void defaultInitClientFn(client::Client& c) {
  if (c.Config.UseDualStackEndpoint == endpoints::DualStackEndpointState::kUnset) {
    c.Config.UseDualStackEndpoint = sorvane::BoolValue(c.Config.UseDualStack)
                                        ? endpoints::DualStackEndpointState::kEnabled
                                        : endpoints::DualStackEndpointState::kDisabled;
  }
  auto& h = c.Handlers;
  h.Build.PushFront(endpointHandler);
  h.Validate.PushBack(validateSSERequiresSSL);
  h.Build.PushBack(computeSSEKeyMD5);
  h.Build.PushBack(computeCopySourceSSEKeyMD5);
  h.UnmarshalError.Clear();
  h.UnmarshalError.PushBack(unmarshalError);
  h.UnmarshalError.PushBackNamed(s3shared::s3err::RequestFailureWrapperHandler());
}

void defaultInitRequestFn(request::Request& r) {
  const std::string& method = r.Operation ? r.Operation->HTTPMethod : std::string();
  if (method == "PUT") r.Handlers.Sign.PushBack(add100Continue);
  const std::string name = r.Operation ? r.Operation->Name : std::string();
  if (name == "GetBucketLocation") {
    r.Handlers.Unmarshal.PushFront(buildGetBucketLocation);
  } else if (name == "CopyObject" || name == "UploadPartCopy" || name == "CompleteMultipartUpload") {
    r.Handlers.Unmarshal.PushFront(copyMultipartStatusOKUnmarshalError);
    r.Handlers.Unmarshal.PushBackNamed(s3shared::s3err::RequestFailureWrapperHandler());
  } else if (name == "PutObject" || name == "UploadPart") {
    r.Handlers.Build.PushBack(computeBodyHashes);
  }
}

}  // namespace tessel::objstore::service::s3
