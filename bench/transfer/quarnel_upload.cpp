// One UploadFile of the object-storage transfer client in process, as the orchestration
// commands make it: quarnel_upload ENDPOINT BUCKET ACCESS_KEY SECRET_KEY FILE KEY [--progress].
// bench/transfer/cloud_files.sh times it next to curl -T.
#include <cstdio>
#include <string>

#include "clisdk/cindral/terminal/ui.h"
#include "internal/quarnel/quarnel.h"
#include "utils/extended_utils.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s ENDPOINT BUCKET ACCESS_KEY SECRET_KEY FILE KEY [--progress]\n", argv[0]);
    return 2;
  }
  tessel::utils::ExtendedUtils u(tessel::clisdk::terminal::NewStdUI());
  tessel::internal::quarnel::Client client{.ShowProgress = argc > 7 && std::string(argv[7]) == "--progress", .utils = &u};
  tessel::internal::quarnel::Credentials c;
  c.EndpointUrl = argv[1];
  c.BucketName = argv[2];
  c.AccessKey = argv[3];
  c.SecretKey = argv[4];
  try {
    client.UploadFile(argv[5], argv[6], "application/octet-stream", c);
  } catch (const tessel::utils::ProcessExit& e) {
    return e.code == 0 ? 0 : 1;
  }
  return 0;
}
