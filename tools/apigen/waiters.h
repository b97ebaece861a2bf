#pragma once
// The `waiters:` section of an S3 description (shapes mode): one row of data per waiter and the
// thin `WaitUntil<X>` and `WaitUntil<X>WithContext` methods that hand that row to the waiter
// runtime. `S3` derives from the emitted `S3Waiters`, which derives from the operations.
//
//   waiters:
//     WaitUntilBucketExists:       # the waiter's name and its methods' names
//       input: HeadBucketInput     # the input record, the same as the operation's
//       request: HeadBucket        # the operation sent on every attempt
//       delay: 5s                  # the pause before every further attempt (s or ms)
//       attempts: 20
//       acceptors:                 # "state matcher expected", or "state matcher path expected"
//         - success status 200     #   for pathAll, path, pathAny, pathList; expected is JSON
//         - retry status 404       #   text (true, 3, "text"); states success, failure, retry
#include <sstream>
#include <string>

namespace apigen {

// Adds the waiters to the generated header and source, each still ending with the closing line
// of its namespace. Without a `waiters:` section nothing changes; a fault of the section stops
// apigen.
void EmitS3Waiters(const std::string& description, const std::string& ns, std::ostringstream& h,
                   std::ostringstream& c);

}  // namespace apigen
