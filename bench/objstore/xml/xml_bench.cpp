// Decoding a 10,000-key listing answer into its record, next to a bare pugixml parse of the
// same bytes (the floor), and binding one request's path, query and headers. Prints the median
// time of several rounds and the peak of heap bytes held during one round.
#include <malloc.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"
#include "objstore/service/s3/s3.h"

namespace {

// Bytes now held and the highest value seen, fed by operator new and by pugixml alike.
std::atomic<int64_t> g_live{0}, g_peak{0};
void Count(void* p) {
  if (!p) return;
  // Uses the size malloc really set aside, which may exceed the request. Uncount asks for the same
  // size, so a block adds and removes equal amounts.
  int64_t now = g_live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends when this value is stored or another thread
  // has stored one at least as high. The peak is therefore never lowered here.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// Must run before the block is freed, since malloc_usable_size needs a live block. Null is
// skipped, as deleting null is allowed.
void Uncount(void* p) {
  if (p) g_live -= static_cast<int64_t>(malloc_usable_size(p));
}
// Returns null on failure, as pugixml expects of its allocation function; the throwing operator
// new turns that into bad_alloc.
void* CountedAlloc(size_t n) {
  void* p = std::malloc(n);
  Count(p);
  return p;
}
void CountedFree(void* p) {
  Uncount(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
// The size passed in is ignored: the amount to take off has to be the usable size that was added.
void operator delete(void* p, size_t) noexcept { CountedFree(p); }

namespace {

namespace s3 = tessel::objstore::service::s3;
namespace xu = tessel::objstore::protocol::xmlutil;
namespace request = tessel::objstore::request;

// Builds an answer with n entries whose counts agree with n. The quotes of each ETag are written
// as entities, so decoding includes resolving them, and sizes differ by entry: entry 3 has 3072.
std::string Listing(int n) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
      "xmlns=\"http://s3.example/doc/2006-03-01/\"><Name>bucket</Name><Prefix>data/</Prefix><KeyCount>" +
      std::to_string(n) + "</KeyCount><MaxKeys>" + std::to_string(n) +
      "</MaxKeys><IsTruncated>true</IsTruncated><NextContinuationToken>token-abc</NextContinuationToken>";
  for (int i = 0; i < n; ++i) {
    doc += "<Contents><Key>data/year=2024/month=03/part-" + std::to_string(i) +
           ".csv</Key><LastModified>2024-03-05T08:09:10.000Z</LastModified>"
           "<ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>" +
           std::to_string(1024 * i) +
           "</Size><Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID>"
           "<DisplayName>owner</DisplayName></Owner><StorageClass>STANDARD</StorageClass></Contents>";
  }
  return doc + "</ListBucketResult>";
}

struct Figure {
  double ms;
  double peak_mb;
};

// Gives the median time and the largest peak of all rounds. Whatever fn creates and destroys
// inside itself is timed along with its work.
Figure Measure(int rounds, const std::function<void()>& fn) {
  std::vector<double> times;
  int64_t peak = 0;
  for (int i = 0; i < rounds; ++i) {
    // Lowers the peak to the current level, so an earlier round does not show in this one.
    // Subtracting base removes what was already held: 5 MB at the start and 17 MB at the highest
    // count as 12 MB.
    g_peak = g_live.load();
    const int64_t base = g_live.load();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    peak = std::max(peak, g_peak.load() - base);
  }
  std::sort(times.begin(), times.end());
  // With 9 rounds this is the fifth of the sorted times; with one round it is that round.
  return {times[times.size() / 2], static_cast<double>(peak) / (1024.0 * 1024.0)};
}

}  // namespace

int main() {
  // Has to come before the first pugixml document, so that each block it frees through CountedFree
  // was also counted when allocated.
  pugi::set_memory_management_functions(&CountedAlloc, &CountedFree);
  const std::string doc = Listing(10000);
  std::printf("listing answer: %zu bytes, 10000 keys\n", doc.size());

  Figure floor = Measure(9, [&] {
    pugi::xml_document d;
    // load_buffer parses a copy of its own, so the text stays unchanged for the next round, and
    // that copy is part of the measured peak.
    if (!d.load_buffer(doc.data(), doc.size())) std::abort();
  });
  Figure decode = Measure(9, [&] {
    s3::ListObjectsV2Output out;
    // A true result means an error. The key count also rules out a decode that ended early without
    // one.
    if (xu::UnmarshalXML(s3::ListObjectsV2Output::Info(), &out, doc) || out.Contents->size() != 10000) std::abort();
  });
  std::printf("bare pugixml parse          %8.2f ms  peak %7.1f MB\n", floor.ms, floor.peak_mb);
  std::printf("decode into the record      %8.2f ms  peak %7.1f MB  (%.2fx time, %.2fx memory)\n", decode.ms,
              decode.peak_mb, decode.ms / floor.ms, decode.peak_mb / floor.peak_mb);

  auto in = std::make_shared<s3::ListObjectsV2Input>();
  // The space in the bucket and the slash, plus and equals signs in the token need escaping in a
  // URL, so that work is in the figure.
  in->SetBucket("my bucket").SetPrefix("data/year=2024/").SetMaxKeys(1000).SetContinuationToken("token/abc+=")
      .SetExpectedBucketOwner("123456789012").SetFetchOwner(true);
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  auto op = std::make_shared<request::Operation>();
  op->Name = "ListObjectsV2";
  op->HTTPMethod = "GET";
  // The placeholder is filled from the input's bucket, and the bound parameters join the query
  // already present.
  op->HTTPPath = "/{Bucket}?list-type=2";
  const int kBinds = 20000;
  std::vector<std::unique_ptr<request::Request>> reqs;
  reqs.reserve(kBinds);
  // All requests are made before the clock starts, so only the binding is timed. Each is bound
  // once, because Build writes into the request it is given.
  for (int i = 0; i < kBinds; ++i) reqs.push_back(request::New({}, info, {}, nullptr, op, in, {}));
  size_t next = 0;
  // One round only, as it uses up the prepared requests. The mean comes from their number: 40 ms
  // over 20,000 binds is 2 us each.
  Figure bind = Measure(1, [&] {
    for (auto& r : reqs) tessel::objstore::protocol::restxml::Build(*r);
    next = reqs.size();
  });
  if (reqs.front()->Error || next != kBinds) std::abort();
  std::printf("bind one ListObjectsV2 request (path, query, headers, no body): %.2f us  (%s?%s)\n",
              bind.ms * 1000.0 / kBinds, reqs.front()->HTTPRequest.url.path.c_str(),
              reqs.front()->HTTPRequest.url.raw_query.c_str());
  return 0;
}
