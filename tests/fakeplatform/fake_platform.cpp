// The server: our own listeners, TLS and connection loop around cpp-httplib's request engine.
// We read the sockets ourselves so that each request can be recorded byte for byte (the engine
// keeps headers in a sorted map and decodes bodies, which would hide what the client sent).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/internal.h"

namespace tessel::fake {

namespace {

// The size check comes first because std::equal reads as many characters of b as a has. The
// unsigned char parameters keep std::tolower's argument in its valid range.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, or the loop would not end.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Empty segments are kept: "/v2/a" gives "", "v2", "a", and "/v2/a/" gives one more empty piece,
// so the two differ in count. The views point into p, which must outlive them.
std::vector<std::string_view> SplitPath(std::string_view p) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t slash = p.find('/', pos);
    out.push_back(p.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) return out;
    pos = slash + 1;
  }
}

}  // namespace

// The types Platform::Impl holds have a name of their own: a class with external linkage may
// not hold a member of an unnamed namespace's type once the sources are compiled as one unit.
namespace server {
// The numbers are ranks: Impl::Best prefers the smaller one, so an exact path beats a pattern and
// a pattern beats a prefix.
enum class PathKind { kExact = 0, kPattern = 1, kPrefix = 2 };
}  // namespace server
using server::PathKind;

namespace {

PathKind KindOf(const std::string& path) {
  if (!path.empty() && path.back() == '*') return PathKind::kPrefix;
  if (path.find('{') != std::string::npos) return PathKind::kPattern;
  return PathKind::kExact;
}

bool MatchPath(const std::string& pattern, PathKind kind, std::string_view path,
               std::map<std::string, std::string>* params) {
  switch (kind) {
    case PathKind::kExact:
      return pattern == path;
    case PathKind::kPrefix:
      return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    case PathKind::kPattern: {
      auto want = SplitPath(pattern);
      auto got = SplitPath(path);
      if (want.size() != got.size()) return false;
      // Collected aside, so that a mismatch in a later segment leaves *params untouched.
      std::map<std::string, std::string> found;
      for (size_t i = 0; i < want.size(); ++i) {
        std::string_view w = want[i];
        if (w.size() >= 2 && w.front() == '{' && w.back() == '}') {
          // A parameter needs at least one character: "/v2/environments/" does not match with an
          // empty id.
          if (got[i].empty()) return false;
          found[std::string(w.substr(1, w.size() - 2))] = std::string(got[i]);
        } else if (w != got[i]) {
          return false;
        }
      }
      *params = std::move(found);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace server {

// One accepted connection, plain or TLS. Bytes handed to the engine are captured while a
// request is being read, so the request can be recorded exactly as sent.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, SSL* ssl, int read_timeout_ms) : fd_(fd), ssl_(ssl), read_timeout_ms_(read_timeout_ms) {}

  bool is_readable() const override { return WaitReadable(read_timeout_ms_); }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    // poll also wakes for errors and hang-ups, so a positive count alone does not mean that bytes
    // can be sent.
    return ::poll(&p, 1, read_timeout_ms_) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    // The socket is touched only when the buffer is used up, so a call may return fewer bytes than
    // asked for.
    if (pos_ == buf_.size()) {
      ssize_t n = Fill();
      if (n <= 0) return n;
    }
    size_t k = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, k);
    // Captures what was handed out, not what was received, so the start of a following request
    // already in the buffer stays out of this one's record.
    if (capturing_) capture_.append(buf_.data() + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        // SSL_write takes its length as an int, so large bodies go out in pieces of at most 1 MiB.
        n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 20)));
        if (n <= 0) return -1;
      } else {
        // Without MSG_NOSIGNAL a peer that went away would raise SIGPIPE instead of an error
        // return.
        n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!is_writable()) return -1;
          continue;
        }
        if (n <= 0) return -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return fd_; }

  // poll sees only what the kernel holds. Bytes in buf_, or already decrypted inside the TLS
  // layer, must be checked first, or we would wait for data that has already arrived. An
  // interrupted poll starts over with the full timeout.
  bool WaitReadable(int timeout_ms) const {
    if (pos_ < buf_.size()) return true;
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  // Up to n bytes: what is buffered first, else straight from the socket into `ptr`, so a large
  // body is neither copied twice nor read in small pieces. Never captured.
  ssize_t ReadSome(char* ptr, size_t n) {
    if (pos_ < buf_.size()) {
      size_t k = std::min(n, buf_.size() - pos_);
      std::memcpy(ptr, buf_.data() + pos_, k);
      pos_ += k;
      return static_cast<ssize_t>(k);
    }
    if (!WaitReadable(read_timeout_ms_)) return -1;
    return Receive(ptr, n);
  }

  // Bytes read past a request go back in front of what is buffered.
  void PutBack(std::string_view bytes) {
    if (bytes.empty()) return;
    buf_ = std::string(bytes) + buf_.substr(pos_);
    pos_ = 0;
  }

  void BeginCapture() {
    capture_.clear();
    capturing_ = true;
  }
  void EndCapture() { capturing_ = false; }
  const std::string& capture() const { return capture_; }

 private:
  ssize_t Fill() {
    if (!WaitReadable(read_timeout_ms_)) return -1;
    buf_.resize(16384);
    pos_ = 0;
    ssize_t n = Receive(buf_.data(), buf_.size());
    // Shrunk to what arrived, and to nothing on failure, so pos_ never points at stale bytes and
    // the next read tries the socket again.
    buf_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
  }

  ssize_t Receive(char* ptr, size_t size) {
    ssize_t n;
    while (true) {
      if (ssl_ != nullptr) {
        // SSL_get_error also looks at this thread's error queue, so entries left by earlier calls
        // must go before SSL_read.
        ERR_clear_error();
        int r = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (r > 0) {
          n = r;
          break;
        }
        int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          // The receive timeout that Serve sets on a TLS socket shows up here as a wish to read
          // again. One more wait decides between trying again and giving up.
          if (!WaitReadable(read_timeout_ms_)) {
            n = -1;
            break;
          }
          continue;
        }
        // An orderly TLS close by the peer is end of stream, 0; other outcomes count as errors.
        n = err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        break;
      }
      n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    return n;
  }

  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int rc = remote ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len)
                    : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    // On failure ip and port keep the caller's values. The listeners are IPv4 only, so other
    // families are not expected.
    if (rc != 0 || ss.ss_family != AF_INET) return;
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }

  int fd_;
  SSL* ssl_;
  int read_timeout_ms_;
  std::string buf_;
  size_t pos_ = 0;
  std::string capture_;
  bool capturing_ = false;
};

// The engine parses requests and frames answers; routing is ours.
class Engine : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The engine stops writing content once its listening socket looks closed; we own the
  // listeners, so this is only a flag saying whether we are running.
  void SetRunning(int token) { svr_sock_ = token; }
};

// Lives on the stack of Impl::Serve for one connection. The setup step fills in sink anew for each
// request, while answers set abort for Serve to act on once the engine returns.
struct Connection {
  std::string listener;
  ConnStream* stream = nullptr;
  bool abort = false;  // the answer asked for the connection to be dropped
  std::optional<BodySink> sink;  // the request being read belongs to a sink route
};

}  // namespace server
using server::Connection;
using server::ConnStream;
using server::Engine;

namespace {

// Paths of requests whose bodies go to a sink are marked so that only the engine's
// content-reader handlers see them; no path sent over the wire starts with this byte.
constexpr std::string_view kSinkMark = "\x01sink";

// The length and hash of a body as it passes, and its copy in a file when asked. Hashing and
// the file run on a task of their own, a few blocks behind, so the socket is read meanwhile.
class SinkWriter {
 public:
  // The task starts last, when ctx_ and fd_ are ready, as Drain uses both without the lock. If the
  // file cannot be opened ok_ is false, but the task still runs and empties the queue, so Write is
  // not left waiting.
  explicit SinkWriter(const BodySink& sink) : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    if (!sink.file.empty()) {
      fd_ = ::open(sink.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ok_ = fd_ >= 0;
    }
    worker_ = std::thread([this] { Drain(); });
  }
  ~SinkWriter() {
    // The task must have ended before the descriptor is closed and the hash context freed, since
    // it uses both.
    Finish();
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(ctx_);
  }
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;

  // Waits while kDepth blocks are queued, which bounds memory when hashing or the disk is slower
  // than the socket: with 1 MiB blocks, about 4 MiB wait. Call it only before ok() and Hex(),
  // which end the task; nothing would take later blocks.
  void Write(const char* data, size_t n) {
    bytes_ += n;
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return full_.size() < kDepth; });
    std::string block;
    // A used block brings its capacity along, so steady traffic stops allocating.
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(data, n);
    full_.push_back(std::move(block));
    cv_.notify_all();
  }
  bool ok() {
    Finish();
    return ok_;
  }
  std::uint64_t bytes() const { return bytes_; }
  // Ends the task first so that every block is in the hash. Finalizing uses up the context, so
  // call this once per writer.
  std::string Hex() {
    Finish();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      // High half first: byte 0x3f becomes "3f".
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 15];
    }
    return out;
  }

 private:
  static constexpr size_t kDepth = 4;

  void Finish() {
    // ok(), Hex() and the destructor all come here; after the first join the thread is no longer
    // joinable and the rest return at once.
    if (!worker_.joinable()) return;
    {
      // Set under the lock so the task cannot test the flag, miss the notification and then sleep
      // for good.
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void Drain() {
    for (;;) {
      std::string block;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return closing_ || !full_.empty(); });
        // Closing alone does not end the loop: blocks still queued are taken first, so the hash
        // and file cover all that was written.
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
        cv_.notify_all();
      }
      // Hashing and file output run without the lock, so Write can queue the next block meanwhile.
      EVP_DigestUpdate(ctx_, block.data(), block.size());
      // write may take only part of a block, hence the loop. After a failure ok_ stays false and
      // later blocks are only hashed.
      for (size_t done = 0; fd_ >= 0 && ok_ && done < block.size();) {
        ssize_t k = ::write(fd_, block.data() + done, block.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) ok_ = false;
        else done += static_cast<size_t>(k);
      }
      std::lock_guard lk(mu_);
      spare_.push_back(std::move(block));
    }
  }

  EVP_MD_CTX* ctx_;
  int fd_ = -1;
  bool ok_ = true;  // written by the task until Finish
  std::uint64_t bytes_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  std::thread worker_;
};

// Reads the body that follows the headers straight from the connection into the sink: by its
// Content-Length, or chunk by chunk (trailers are read and dropped). Chunked bodies are read
// ahead in large blocks whatever the chunk size, and what was read past the body goes back to
// the connection. False when the body is malformed or the connection ends first.
bool ReadBodyInto(ConnStream& s, const RecordedRequest& r, SinkWriter& out) {
  std::string block(1 << 20, '\0');
  auto te = FindHeader(r.headers, "Transfer-Encoding");
  std::string te_text = te.value_or("");
  // Transfer coding names ignore case, so "Chunked" must be found as well.
  std::transform(te_text.begin(), te_text.end(), te_text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (te_text.find("chunked") == std::string::npos) {
    std::uint64_t left = 0;
    // Digits build up from the left: "123" gives 1, 12, 123. A missing header counts as 0, so the
    // body is empty.
    for (char c : FindHeader(r.headers, "Content-Length").value_or("0")) {
      if (c < '0' || c > '9') return false;
      left = left * 10 + static_cast<std::uint64_t>(c - '0');
    }
    while (left > 0) {
      // Never asks for more than the body has left, so bytes of a following request stay on the
      // connection.
      ssize_t n = s.ReadSome(block.data(), static_cast<size_t>(std::min<std::uint64_t>(left, block.size())));
      if (n <= 0) return false;
      out.Write(block.data(), static_cast<size_t>(n));
      left -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
  size_t pos = 0, end = 0;  // unread bytes of `block`
  // Adds bytes behind the unread ones. Unread bytes are moved to the front only when the block is
  // full to its end, which keeps copying rare.
  auto more = [&] {
    if (pos == end) pos = end = 0;
    if (end == block.size()) {
      if (pos == 0) return false;  // a line longer than the block
      std::memmove(block.data(), block.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    ssize_t n = s.ReadSome(block.data() + end, block.size() - end);
    if (n <= 0) return false;
    end += static_cast<size_t>(n);
    return true;
  };
  // Takes one line and drops its LF and an optional CR. It gives up once more than 4096 unread
  // bytes hold no newline, so endless input cannot fill the block.
  auto line = [&](std::string* text) {
    for (;;) {
      const char* at = static_cast<const char*>(std::memchr(block.data() + pos, '\n', end - pos));
      if (at != nullptr) {
        text->assign(block.data() + pos, static_cast<size_t>(at - (block.data() + pos)));
        if (!text->empty() && text->back() == '\r') text->pop_back();
        pos = static_cast<size_t>(at - block.data()) + 1;
        return true;
      }
      if (end - pos > 4096 || !more()) return false;
    }
  };
  std::string text;
  for (;;) {
    if (!line(&text)) return false;
    std::uint64_t size = 0;
    size_t digits = 0;
    for (char c : text) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // Parsing stops at the first character that is no hex digit, so a chunk extension is
      // ignored: "1A;x=1" gives 1 * 16 + 10 = 26.
      if (v < 0) break;
      // Fifteen hex digits stay below 2^60, so size cannot overflow.
      if (++digits > 15) return false;
      size = size * 16 + static_cast<std::uint64_t>(v);
    }
    if (digits == 0) return false;
    // A chunk of size zero ends the data; what follows is trailers.
    if (size == 0) break;
    // A chunk may span several reads and a read may hold several chunks, so each step passes on
    // the smaller of what the chunk lacks and what the block holds.
    while (size > 0) {
      if (pos == end && !more()) return false;
      const size_t k = static_cast<size_t>(std::min<std::uint64_t>(size, end - pos));
      out.Write(block.data() + pos, k);
      pos += k;
      size -= k;
    }
    // The data must be followed by a bare line end; anything else means the stated size was wrong.
    if (!line(&text) || !text.empty()) return false;
  }
  // Without trailers the first line is already empty and the loop ends after one pass.
  do {
    if (!line(&text)) return false;
  } while (!text.empty());
  s.PutBack(std::string_view(block.data() + pos, end - pos));
  return true;
}

// The engine's handlers receive only request and response, so they find their connection here.
// Serve sets it on the connection's own thread before the first request and clears it after the
// last.
thread_local Connection* tl_connection = nullptr;

}  // namespace

namespace server {
// next is the index of the scripted answer to give now; seq grows with each addition or
// replacement and settles ties in favour of the newest. Both are guarded by Impl::route_mu.
struct RouteEntry {
  Route route;
  PathKind kind;
  size_t next = 0;
  std::uint64_t seq = 0;
};

struct Listener {
  std::string name;
  int fd = -1;
  int port = 0;
  // Null means plain HTTP. The context belongs to Impl::pki, which must outlive the listener.
  SSL_CTX* ctx = nullptr;
};

struct ConnThread {
  std::thread thread;
  int fd = -1;  // guarded by Impl::conn_mu; -1 once closed
  // Set as the last act of Serve, so joining a thread that shows it does not block for long.
  std::atomic<bool> done{false};
};

}  // namespace server
using server::ConnThread;
using server::Listener;
using server::RouteEntry;

namespace {

constexpr size_t kKeepAliveMax = 1000;

}  // namespace

// One acceptor thread takes connections and gives each a thread running Serve, where the engine
// calls Handle or HandleSink, then Dispatch and Send. Each mutex guards its own group: stop_mu the
// interruptible waits, conn_mu the connection threads, route_mu the routes, rec_mu the records and
// their file. None is held while a route's handler runs.
struct Platform::Impl {
  PlatformOptions opts;
  Engine engine;
  std::string dir;
  bool own_dir = false;
  internal::TestPki pki;
  std::vector<Listener> listeners;
  // A pipe whose only use is to end the acceptor's poll when Stop writes to it.
  int wake[2] = {-1, -1};
  int running_token = -1;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  bool started = false;
  bool stopped = false;

  std::mutex stop_mu;
  std::condition_variable stop_cv;

  std::mutex conn_mu;
  std::list<std::unique_ptr<ConnThread>> conns;
  std::atomic<size_t> accepted{0};        // TCP connections taken
  std::atomic<size_t> full_handshakes{0};  // TLS handshakes that resumed no session

  std::mutex route_mu;
  std::vector<RouteEntry> routes;
  std::uint64_t seq = 0;

  mutable std::mutex rec_mu;
  mutable std::condition_variable rec_cv;
  std::vector<RecordedRequest> records;
  std::ofstream record_out;

  explicit Impl(PlatformOptions o) : opts(std::move(o)) {
    auto handler = [this](const httplib::Request&, httplib::Response& res) { Handle(res); };
    // Unlike a dot, this class also matches line breaks, so no path escapes our own routing.
    const std::string any = "[\\s\\S]*";
    engine.Get(any, handler);
    engine.Post(any, handler);
    engine.Put(any, handler);
    engine.Patch(any, handler);
    engine.Delete(any, handler);
    engine.Options(any, handler);
    auto sink = [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) { HandleSink(res); };
    // A handler that takes a content reader runs before the engine reads the body, which leaves
    // the body on the connection for ReadBodyInto. GET and OPTIONS have no such variant; their
    // marked paths still match `any` and arrive in Handle.
    const std::string marked = std::string(kSinkMark) + any;
    engine.Post(marked, sink);
    engine.Put(marked, sink);
    engine.Patch(marked, sink);
    engine.Delete(marked, sink);
  }

  std::string Url(size_t i) const {
    // Before Start has opened the listeners there is no address, so the result is empty.
    if (i >= listeners.size()) return "";
    return (listeners[i].ctx != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(listeners[i].port);
  }

  // False when the platform is stopping.
  bool Wait(int ms) {
    std::unique_lock lk(stop_mu);
    return !stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
  }

  void AddRoute(Route route) {
    std::lock_guard lk(route_mu);
    PathKind kind = KindOf(route.path);
    // The same method and path replace the old route in place, start its answers from the first
    // again and make it the newest. Adding may also move the whole vector, so pointers to entries
    // hold only while route_mu does.
    for (auto& e : routes) {
      if (e.route.method == route.method && e.route.path == route.path) {
        e.route = std::move(route);
        e.next = 0;
        e.seq = ++seq;
        return;
      }
    }
    routes.push_back({std::move(route), kind, 0, ++seq});
  }

  void Record(const RecordedRequest& r) {
    std::lock_guard lk(rec_mu);
    records.push_back(r);
    if (record_out.is_open()) {
      record_out << internal::RecordToJsonLine(r) << '\n';
      // Flushed per request, so the file can be read while the platform is running.
      record_out.flush();
    }
    rec_cv.notify_all();
  }

  static Answer NotFound(const RecordedRequest& r) {
    nlohmann::ordered_json body = {
        {"errors", {{{"code", "not_found"}, {"message", "no route for " + r.method + " " + r.path}}}}};
    return Answer::Json(404, body.dump());
  }

  // The sink of the route that would answer method and path, if it has one.
  std::optional<BodySink> SinkFor(const std::string& method, const std::string& path) {
    std::lock_guard lk(route_mu);
    const RouteEntry* best = Best(method, path, nullptr);
    // Returns a copy, as the entry may change once the lock is released.
    return best != nullptr ? best->route.sink : std::nullopt;
  }

  // The route that answers; route_mu is held.
  RouteEntry* Best(const std::string& method, const std::string& path, std::map<std::string, std::string>* found) {
    RouteEntry* best = nullptr;
    auto rank = [](const RouteEntry& e) {
      long prefix_len = e.kind == PathKind::kPrefix ? static_cast<long>(e.route.path.size()) : 0;
      return std::make_tuple(static_cast<int>(e.kind), -prefix_len, e.route.method == "*" ? 1 : 0);
    };
    for (auto& e : routes) {
      if (e.route.method != "*" && e.route.method != method) continue;
      // Fresh for each candidate, so parameters of a route that is later outranked do not reach
      // the caller.
      std::map<std::string, std::string> params;
      if (!MatchPath(e.route.path, e.kind, path, &params)) continue;
      if (best == nullptr || rank(e) < rank(*best) || (rank(e) == rank(*best) && e.seq > best->seq)) {
        best = &e;
        if (found != nullptr) *found = std::move(params);
      }
    }
    return best;
  }

  void Handle(httplib::Response& res) {
    Connection* conn = tl_connection;
    conn->stream->EndCapture();
    // The engine has read the whole request through ConnStream::read by now, so the capture holds
    // headers and body alike.
    RecordedRequest rec = internal::ParseRawRequest(conn->stream->capture(), conn->listener);
    if (conn->sink) {  // a sink route's request without a body to read
      SinkWriter w(*conn->sink);
      w.Write(rec.body.data(), rec.body.size());
      Sunk(rec, w);
    }
    Dispatch(std::move(rec), res, conn);
  }

  // Length and hash take the place of the body in the record. Hex ends the writer, so all data
  // must have been written before.
  static void Sunk(RecordedRequest& rec, SinkWriter& w) {
    rec.body.clear();
    rec.decoded_body.clear();
    rec.parts.clear();
    rec.decode_error.clear();
    rec.sunk_bytes = w.bytes();
    rec.sunk_sha256 = w.Hex();
  }

  // A sink route's request: the headers are recorded as sent, the body goes to the sink.
  void HandleSink(httplib::Response& res) {
    Connection* conn = tl_connection;
    conn->stream->EndCapture();
    RecordedRequest rec = internal::ParseRawRequest(conn->stream->capture(), conn->listener);
    SinkWriter w(conn->sink.value_or(BodySink{}));
    // ok() is asked only after the whole body was read, and waits until the file is written.
    if (!ReadBodyInto(*conn->stream, rec, w) || !w.ok()) {
      // After a failed read it is unknown where the next request would start, so the connection
      // cannot be used again. Such a request is neither recorded nor dispatched.
      conn->abort = true;
      res.status = 400;
      return;
    }
    Sunk(rec, w);
    Dispatch(std::move(rec), res, conn);
  }

  void Dispatch(RecordedRequest rec, httplib::Response& res, Connection* conn) {
    bool found = false;
    Handler handler;
    Answer answer;
    {
      // The lock covers only the choice. The handler is copied and called later, so it may take
      // its time or change routes without blocking other connections or deadlocking.
      std::lock_guard lk(route_mu);
      std::map<std::string, std::string> best_params;
      RouteEntry* best = Best(rec.method, rec.path, &best_params);
      // A route with neither handler nor answers counts as missing and gives a 404.
      if (best != nullptr && (best->route.handler || !best->route.answers.empty())) {
        found = true;
        rec.path_params = std::move(best_params);
        if (best->route.handler) {
          handler = best->route.handler;
        } else {
          answer = best->route.answers[best->next];
          // The last answer repeats: with answers A and B, three requests get A, B, B.
          if (best->next + 1 < best->route.answers.size()) ++best->next;
        }
      }
    }
    // Recorded before answering, so a test can see the request while its answer is delayed.
    Record(rec);
    if (!found) {
      answer = NotFound(rec);
    } else if (handler) {
      answer = handler(rec);
    }
    Send(std::move(answer), res, conn);
  }

  void Expand(std::string& s) const {
    if (s.find("${") == std::string::npos) return;
    ReplaceAll(s, "${http_url}", Url(0));
    ReplaceAll(s, "${https_url}", Url(1));
    ReplaceAll(s, "${self_signed_url}", Url(2));
    ReplaceAll(s, "${wrong_host_url}", Url(3));
  }

  void Send(Answer a, httplib::Response& res, Connection* conn) {
    Expand(a.body);
    Expand(a.redirect_to);
    for (auto& h : a.headers) Expand(h.value);
    // Stop cuts the delay short; the connection is then dropped rather than answered early.
    if (a.delay_ms > 0 && !Wait(a.delay_ms)) {
      conn->abort = true;
      res.status = 503;
      return;
    }
    res.status = a.status;
    if (!a.redirect_to.empty()) {
      // A redirect needs a 3xx status: 307 is kept, while 200 becomes 302.
      if (res.status < 300 || res.status > 399) res.status = 302;
      res.set_header("Location", a.redirect_to);
    }
    std::string content_type;
    for (const auto& h : a.headers) {
      if (EqualsNoCase(h.name, "Content-Type")) {
        // The first one wins. It is held back because the content providers below take the type as
        // an argument.
        if (content_type.empty()) content_type = h.value;
      } else if (EqualsNoCase(h.name, "Content-Length") || EqualsNoCase(h.name, "Transfer-Encoding")) {
        continue;  // the engine frames the body
      } else {
        // The engine's headers are a multimap, so repeated names such as two Set-Cookie headers
        // both go out.
        res.headers.emplace(h.name, h.value);
      }
    }
    if (!a.chunked.empty()) {
      // The engine calls the provider again and again, each call sending one chunk. The position
      // sits behind a shared pointer because the lambda is const and may be copied.
      auto next = std::make_shared<size_t>(0);
      res.set_chunked_content_provider(
          content_type.empty() ? "application/octet-stream" : content_type,
          [this, chunks = std::move(a.chunked), close = a.close_mid_body, next, conn](size_t,
                                                                                        httplib::DataSink& sink) {
            while (*next < chunks.size()) {
              const Chunk& chunk = chunks[(*next)++];
              if (chunk.delay_ms > 0 && !Wait(chunk.delay_ms)) return false;
              if (chunk.data.empty()) continue;  // an empty chunk would end the stream
              return sink.write(chunk.data.data(), chunk.data.size());
            }
            if (close) {
              // Returning false without done() leaves out the closing zero-size chunk, so the
              // client can tell that the body was cut.
              conn->abort = true;
              return false;
            }
            sink.done();
            return true;
          });
    } else if (a.close_mid_body) {
      std::string body = a.body.empty() ? std::string(64, 'x') : std::move(a.body);
      // The header promises the full length but only half is sent: 10 bytes announced, 5
      // delivered. An empty body is replaced by 64 bytes, so there is something to cut.
      size_t cut = std::max<size_t>(1, body.size() / 2);
      // Taken now, because the lambda below moves body away.
      size_t total = body.size();
      res.set_content_provider(total, content_type.empty() ? "application/octet-stream" : content_type,
                               [body = std::move(body), cut, conn](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), cut);
                                 conn->abort = true;
                                 return false;
                               });
    } else {
      res.body = std::move(a.body);
      if (!content_type.empty()) res.set_header("Content-Type", content_type);
    }
  }

  // Runs on the connection's own thread and owns its socket to the end. A failed handshake skips
  // the requests but still passes through the cleanup below.
  void Serve(ConnThread* ct, const Listener& l) {
    int fd = ct->fd;
    SSL* ssl = nullptr;
    bool ok = true;
    if (l.ctx != nullptr) {
      // SSL_accept does not go through ConnStream's polling, so the socket itself must carry the
      // timeout. 1500 ms becomes 1 s and 500000 µs.
      timeval tv{opts.read_timeout_ms / 1000, (opts.read_timeout_ms % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      ssl = SSL_new(l.ctx);
      ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
      if (ok && SSL_session_reused(ssl) == 0) full_handshakes.fetch_add(1);
      ERR_clear_error();
    }
    Connection conn{l.name};
    if (ok) {
      ConnStream stream(fd, ssl, opts.read_timeout_ms);
      conn.stream = &stream;
      tl_connection = &conn;
      // The engine calls this once the headers are parsed, before it picks a handler or reads a
      // body, so changes to path and headers here steer both.
      auto setup = [this, &conn, &stream](httplib::Request& req) {
        // Whether the route takes its bodies into a sink is known from the request line as sent.
        conn.sink.reset();
        std::string_view head = stream.capture();
        std::string_view line = head.substr(0, head.find('\n'));
        const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        if (sp1 != std::string_view::npos && sp2 != std::string_view::npos) {
          std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
          // From "POST /v2/files?x=1 HTTP/1.1" this looks up method POST and path "/v2/files".
          conn.sink = SinkFor(std::string(line.substr(0, sp1)), std::string(target.substr(0, target.find('?'))));
          if (conn.sink) req.path = std::string(kSinkMark) + req.path;
        }
        // Answers go out exactly as scripted: no compression or range slicing by the engine.
        req.headers.erase("Accept-Encoding");
        req.ranges.clear();
        // The engine refuses form bodies over 8 KiB; we only need its framing.
        if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") == 0) {
          req.headers.erase("Content-Type");
        }
        // A request without length or chunking has no body; the engine would read until EOF.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
          req.set_header("Content-Length", "0");
        }
      };
      for (size_t left = kKeepAliveMax; left > 0 && !stopping; --left) {
        // The first request is covered by the stream's read timeout; only the gap before later
        // ones uses the keep-alive limit.
        if (left != kKeepAliveMax && !stream.WaitReadable(opts.keep_alive_timeout_ms)) break;
        stream.BeginCapture();
        bool closed = false;
        // The second argument tells the engine that this is the last request, so its answer
        // announces the close.
        bool served = engine.process_request(stream, left == 1, closed, setup);
        if (!served || closed || conn.abort) break;
      }
      tl_connection = nullptr;
    }
    if (ssl != nullptr) {
      // After an abort no orderly TLS close is sent, so the client sees a broken connection and
      // not a clean end.
      if (ok && !conn.abort) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    {
      // Closing and forgetting the descriptor happen under one lock. Otherwise Stop could shut
      // down a number the kernel has already given to another socket.
      std::lock_guard lk(conn_mu);
      ::close(fd);
      ct->fd = -1;
    }
    // Must stay last: after this Reap may join the thread and free ct.
    ct->done = true;
  }

  void Reap() {
    // Finished threads are moved out first and joined after the lock is released, so conn_mu is
    // held only for the scan.
    std::list<std::unique_ptr<ConnThread>> finished;
    {
      std::lock_guard lk(conn_mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done) {
          finished.push_back(std::move(*it));
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : finished) c->thread.join();
  }

  void AcceptLoop() {
    std::vector<pollfd> fds;
    // The wake pipe is entry 0, so listener i - 1 belongs to entry i below.
    fds.push_back({wake[0], POLLIN, 0});
    for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
    while (!stopping) {
      for (auto& p : fds) p.revents = 0;
      // The half-second limit lets Reap run even when no connection comes in.
      int rc = ::poll(fds.data(), fds.size(), 500);
      Reap();
      if (rc <= 0) continue;
      if (fds[0].revents != 0) break;
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        accepted.fetch_add(1);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto ct = std::make_unique<ConnThread>();
        ct->fd = c;
        ConnThread* raw = ct.get();
        // The reference stays valid because listeners does not change after Start and outlives the
        // joined connection threads.
        const Listener& l = listeners[i - 1];
        // Held until the thread handle is stored. The new thread needs this lock to close its
        // socket, so it cannot be marked done before there is a handle to join.
        std::lock_guard lk(conn_mu);
        conns.push_back(std::move(ct));
        raw->thread = std::thread([this, raw, &l] { Serve(raw, l); });
      }
    }
  }

  // Works once per object: after a failure a second call is refused as well, and Stop releases
  // what was opened up to then.
  Status Start() {
    if (started) return Fail("the fake platform was already started");
    started = true;
    // TLS writes to a peer that went away must fail, not kill the process.
    struct sigaction old {};
    // Ignoring the signal affects the whole process, so it is done only where the default action
    // is still in place.
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    if (!opts.state_dir.empty()) {
      dir = opts.state_dir;
      std::filesystem::create_directories(dir, ec);
      if (ec) return Fail("cannot create " + dir + ": " + ec.message());
    } else {
      std::string tmpl = std::filesystem::temp_directory_path(ec).string() + "/tessel-fake-XXXXXX";
      // mkdtemp replaces the X's in tmpl itself. Only a directory made here is removed in the
      // destructor; a state_dir given by the caller stays.
      if (::mkdtemp(tmpl.data()) == nullptr) return Fail("cannot create a temporary directory: " + tmpl);
      dir = tmpl;
      own_dir = true;
    }
    auto made = internal::MakeTestPki(dir);
    if (!made) return Fail(made.error());
    pki = std::move(*made);

    // The order is fixed: Url and the accessors of Platform address these listeners by index, 0
    // for http up to 4 for client_cert.
    const std::pair<const char*, SSL_CTX*> kinds[] = {{"http", nullptr},
                                                      {"https", pki.trusted.get()},
                                                      {"self_signed", pki.self_signed.get()},
                                                      {"wrong_host", pki.wrong_host.get()},
                                                      {"client_cert", pki.client_cert.get()}};
    for (const auto& [name, ctx] : kinds) {
      Listener l{name, -1, 0, ctx};
      l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (l.fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Port 0 lets the kernel pick a free one, which getsockname reads back below.
      addr.sin_port = 0;
      socklen_t len = sizeof addr;
      if (::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd, 128) != 0 ||
          ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved before close, which may overwrite errno.
        std::string err = std::strerror(errno);
        ::close(l.fd);
        return Fail("cannot listen on 127.0.0.1: " + err);
      }
      l.port = ntohs(addr.sin_port);
      listeners.push_back(l);
    }
    if (!opts.record_file.empty()) {
      record_out.open(opts.record_file, std::ios::binary | std::ios::trunc);
      if (!record_out) return Fail("cannot write " + opts.record_file);
    }
    if (::pipe2(wake, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
    running_token = listeners[0].fd;
    engine.SetRunning(running_token);
    // Started last, as the acceptor reads listeners and wake without a lock.
    acceptor = std::thread([this] { AcceptLoop(); });
    return Ok();
  }

  void Stop() {
    // The destructor calls Stop again, so a second call must do nothing.
    if (!started || stopped) return;
    stopped = true;
    {
      // Changed under stop_mu so a Wait that is about to sleep cannot miss the notification.
      std::lock_guard lk(stop_mu);
      stopping = true;
    }
    stop_cv.notify_all();
    engine.SetRunning(-1);
    if (acceptor.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(wake[1], "x", 1);
      // Once the acceptor is gone no connection can be added, so the list taken below is complete.
      acceptor.join();
    }
    std::list<std::unique_ptr<ConnThread>> all;
    {
      std::lock_guard lk(conn_mu);
      for (auto& c : conns) {
        // shutdown wakes a thread blocked on the socket but leaves the descriptor open; Serve
        // closes it itself.
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      }
      all.swap(conns);
    }
    // Joined without conn_mu, which every Serve still needs on its way out.
    for (auto& c : all) c->thread.join();
    for (auto& l : listeners) {
      if (l.fd >= 0) ::close(l.fd);
      l.fd = -1;
    }
    for (int& w : wake) {
      if (w >= 0) ::close(w);
      w = -1;
    }
    if (record_out.is_open()) record_out.close();
  }

  ~Impl() {
    // Threads use the members and the directory, so they must end before either goes away.
    Stop();
    if (own_dir) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

Platform::Platform() : Platform(PlatformOptions{}) {}

Platform::Platform(PlatformOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // A chain that redirects n times, then answers 200.
  AddHandler("*", "/redirect/{n}", [](const RecordedRequest& r) {
    const std::string& text = r.path_params.at("n");
    int n = 0;
    for (char c : text) {
      // Checked before each digit, so n never exceeds 100000 * 10 + 9 and cannot overflow. An
      // empty count does not get here, as MatchPath refuses empty parameters.
      if (c < '0' || c > '9' || n > 100000) return Answer::Json(400, R"({"errors":[{"code":"bad_count"}]})");
      n = n * 10 + (c - '0');
    }
    if (n == 0) return Answer::Json(200, R"({"redirects":"done"})");
    Answer a;
    a.status = 302;
    // "/redirect/2" leads to "/redirect/1", then "/redirect/0", which answers 200 after two
    // redirects.
    a.redirect_to = "/redirect/" + std::to_string(n - 1);
    return a;
  });
}

// Defaulted here and not in the class, because unique_ptr needs the complete Impl to delete it.
Platform::~Platform() = default;

Status Platform::Start() { return impl_->Start(); }
void Platform::Stop() { impl_->Stop(); }

std::string Platform::http_url() const { return impl_->Url(0); }
std::string Platform::https_url() const { return impl_->Url(1); }
std::string Platform::self_signed_url() const { return impl_->Url(2); }
std::string Platform::wrong_host_url() const { return impl_->Url(3); }
std::string Platform::client_cert_url() const { return impl_->Url(4); }
std::string Platform::ca_file() const { return impl_->pki.ca_file; }
std::string Platform::ca_pem() const { return impl_->pki.ca_pem; }
std::string Platform::client_cert_pem() const { return impl_->pki.client_cert_pem; }
std::string Platform::client_key_pem() const { return impl_->pki.client_key_pem; }
// 0 until Start has opened the listener.
int Platform::http_port() const { return impl_->listeners.size() > 0 ? impl_->listeners[0].port : 0; }
int Platform::https_port() const { return impl_->listeners.size() > 1 ? impl_->listeners[1].port : 0; }

void Platform::AddRoute(Route route) { impl_->AddRoute(std::move(route)); }

void Platform::AddRoute(std::string method, std::string path, std::vector<Answer> answers) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.answers = std::move(answers);
  impl_->AddRoute(std::move(r));
}

void Platform::AddHandler(std::string method, std::string path, Handler handler) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = std::move(handler);
  impl_->AddRoute(std::move(r));
}

// The handler sees a request with an empty body; sunk_bytes and sunk_sha256 describe what was
// received.
void Platform::AddSinkHandler(std::string method, std::string path, Handler handler, BodySink sink) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = std::move(handler);
  r.sink = std::move(sink);
  impl_->AddRoute(std::move(r));
}

Status Platform::LoadRoutesText(std::string_view text) {
  // The whole text is parsed before the first route is added, so a mistake in it adds none.
  auto routes = ParseRoutes(text);
  if (!routes) return Fail(routes.error());
  for (auto& r : *routes) impl_->AddRoute(std::move(r));
  return Ok();
}

Status Platform::LoadRoutes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto st = LoadRoutesText(text);
  if (!st) return Fail(file + ": " + st.error().message());
  return Ok();
}

// Returns a copy, since connection threads may append to the list at the same time.
std::vector<RecordedRequest> Platform::Requests() const {
  std::lock_guard lk(impl_->rec_mu);
  return impl_->records;
}

std::vector<RecordedRequest> Platform::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lk(impl_->rec_mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->records) {
    // "*" accepts each method, but the path is compared literally: patterns and prefixes do not
    // apply here.
    if ((method == "*" || r.method == method) && r.path == path) out.push_back(r);
  }
  return out;
}

void Platform::Clear() {
  std::lock_guard lk(impl_->rec_mu);
  // Only the list in memory is emptied; lines already in the record file stay.
  impl_->records.clear();
}

void Platform::ClearRoutes() {
  std::lock_guard lk(impl_->route_mu);
  // This also removes the built-in redirect route. A request that has already chosen its handler
  // keeps its own copy.
  impl_->routes.clear();
}

size_t Platform::AcceptedConnections() const { return impl_->accepted.load(); }
size_t Platform::FullTlsHandshakes() const { return impl_->full_handshakes.load(); }

// Counts records since the last Clear and returns at once if there are enough, or false when time
// runs out. Requests are recorded before they are answered, so their answers may still be on the
// way.
bool Platform::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->rec_mu);
  return impl_->rec_cv.wait_for(lk, timeout, [&] { return impl_->records.size() >= n; });
}

}  // namespace tessel::fake
