// The data path of getData: a simulated Histogram of 10^5 and 10^6 bins read
// over HTTP as JSON and as binary, beside the floor measured in the same run
// (to_chars of the same numbers into a buffer, plus a plain loopback transfer
// of those bytes). The simulated library's own time for the call (its random
// draws) is measured in-process and subtracted: the rest is the data path.
// Floor and path are received alike (one kept 64 kB chunk) over one kept
// connection, and their senders are woken alike (a kept thread, a request).
// Then the Python client's read of the 10^6 bins (binary reply into a NumPy
// view, bench/python_read.py with Debian's python3) beside the same floor,
// and the server's resident memory across 1,000 reads.
//
//   build/data_path_bench [path/to/ChronodeApp] [reads per case] [reads for the memory figure]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chronode.h"
#include "json_writer.h"
#include "mock/chronode_mock.h"
#include "numeric_array.h"

using chronode::Value;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("send failed");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A keep-alive HTTP/1.1 client.
class Http {
 public:
  explicit Http(int port) : port_(port) { fd_ = connectTo(port); }
  ~Http() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // One request; the whole body back (valid until the next request).
  const std::string& post(const std::string& path, const std::string& body, const std::string& accept = "",
                          int* status = nullptr) {
    send(path, body, accept);
    size_t length = readHead(status);
    body_.resize(length);
    size_t got = fromBuffer(body_.data(), length);
    while (got < length) got += receive(body_.data() + got, length - got);
    return body_;
  }

  struct Timed {
    int status = 0;
    size_t length = 0;
    std::string start;  // the body's first bytes
  };
  // A timed read. Its body is received as the floor's transfer receives its
  // bytes, into one kept 64 kB chunk; only the first bytes are kept, for the
  // checks. Both then measure the sending side and the loopback alike.
  Timed read(const std::string& path, const std::string& body, const std::string& accept) {
    send(path, body, accept);
    Timed t;
    t.length = readHead(&t.status);
    size_t got = fromBuffer(chunk_.data(), std::min(t.length, chunk_.size()));
    t.start.assign(chunk_.data(), std::min<size_t>(got, 64));
    while (got < t.length) {
      size_t n = receive(chunk_.data(), std::min(t.length - got, chunk_.size()));
      if (t.start.size() < 64) t.start.append(chunk_.data(), std::min<size_t>(n, 64 - t.start.size()));
      got += n;
    }
    return t;
  }

 private:
  void send(const std::string& path, const std::string& body, const std::string& accept) {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!accept.empty()) req += "Accept: " + accept + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sendAll(fd_, req.data(), req.size());
  }
  // Reads up to the end of the header; returns the body's length.
  size_t readHead(int* status) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    if (status) *status = std::stoi(head.substr(9, 3));
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    size_t cl = lower.find("content-length:");
    if (cl == std::string::npos) throw std::runtime_error("no Content-Length in reply: " + head);
    return std::stoul(head.substr(cl + 15));
  }
  // Takes up to n bytes of the body that arrived with the header.
  size_t fromBuffer(char* to, size_t n) {
    size_t got = std::min(n, buf_.size());
    std::memcpy(to, buf_.data(), got);
    buf_.erase(0, got);
    return got;
  }
  size_t receive(char* to, size_t n) {
    ssize_t r = recv(fd_, to, n, 0);
    if (r <= 0) throw std::runtime_error("connection closed");
    return static_cast<size_t>(r);
  }
  void fill() {
    char chunk[1 << 16];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buf_.append(chunk, static_cast<size_t>(n));
  }
  int port_;
  int fd_ = -1;
  std::string buf_;
  std::string body_;
  std::vector<char> chunk_ = std::vector<char>(1 << 16);
};

std::string rpc(const std::string& method, const Value& args = Value::array()) {
  return Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}}.dump();
}

// Plain transfers over one loopback connection, kept open like the
// browser's keep-alive connection to the server (a fresh connection per
// transfer would add its set-up and a cold, small window to the floor).
// A sender thread kept for the whole run sends, woken for each transfer as
// the server is woken by a request; this thread receives.
class Loopback {
 public:
  Loopback() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    receiver_ = connectTo(ntohs(addr.sin_port));
    sender_ = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(sender_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(listener);
    thread_ = std::thread([this] { sendWhenAsked(); });
  }
  ~Loopback() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    close(sender_);
    close(receiver_);
  }
  double transferMs(const std::string& bytes) {
    auto t0 = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = &bytes;
    }
    wake_.notify_one();
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = recv(receiver_, chunk_.data(), chunk_.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return msSince(t0);
  }

 private:
  void sendWhenAsked() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || done_; });
      if (done_) return;
      const std::string* bytes = std::exchange(pending_, nullptr);
      lock.unlock();
      sendAll(sender_, bytes->data(), bytes->size());
      lock.lock();
    }
  }
  int sender_ = -1;
  int receiver_ = -1;
  std::vector<char> chunk_ = std::vector<char>(1 << 16);
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::string* pending_ = nullptr;  // guarded by mutex_
  bool done_ = false;                     // guarded by mutex_
  std::thread thread_;
};

long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Figures {
  double library, floorJson, json, floorBinary, binary;
};

// The milliseconds of each read bench/python_read.py reports; empty when it
// could not run (no python3 with NumPy).
std::vector<double> pythonReads(int port, const std::string& measurementId, int reads) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string script = std::string(CHRONODE_SOURCE_DIR) + "/bench/python_read.py";
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const std::string count = std::to_string(reads);
    execl(CHRONODE_PYTHON, CHRONODE_PYTHON, script.c_str(), url.c_str(), "1000c1", measurementId.c_str(), count.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::vector<double> ms;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ms;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    ms.push_back(std::stod(text.substr(at, end - at)));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app = argc > 1 ? argv[1] : CHRONODE_APP;
  int reads = argc > 2 ? std::atoi(argv[2]) : 20;
  int memoryReads = argc > 3 ? std::atoi(argv[3]) : 1000;
  int port = 50300 + getpid() % 500;

  pid_t server = fork();
  if (server == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(app.c_str(), app.c_str(), "-p", std::to_string(port).c_str(), "--mock", "server", (char*)nullptr);
    _exit(127);
  }
  std::unique_ptr<Http> http;
  for (int i = 0; i < 100 && !(http && http->ok()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    http = std::make_unique<Http>(port);
  }
  if (!http->ok()) {
    std::fprintf(stderr, "data_path_bench: the server at %s did not start\n", app.c_str());
    return 1;
  }
  auto stopServer = [&] {
    kill(server, SIGINT);
    waitpid(server, nullptr, 0);
  };

  try {
    http->post("/rpc/", rpc("createChronode", Value::array({"1000c1"})));
    auto device = chronode::mockLibrary().createChronode("0000c0", chronode::Resolution::Standard);

    std::printf("getData of a simulated Histogram, median of %d reads, milliseconds\n", reads);
    std::printf("%-9s %8s | %9s %9s %9s %6s | %9s %9s %9s %6s\n", "bins", "library", "json", "floor", "path", "ratio",
                "binary", "floor", "path", "ratio");
    std::string lastId, lastMeasurement;
    Figures million{};
    Loopback loopback;
    for (long bins : {100000L, 1000000L}) {
      Value created = Value::parse(http->post(
          "/rpc/", rpc("createMeasurement",
                       Value::array({"1000c1", "Histogram", Value::array({1, -134217728, 1000, bins}), Value::object(),
                                     Value::array(), Value::array(), Value::object(), Value::object()}))));
      lastMeasurement = created[0].get<std::string>();
      std::string path = "/rpc/1000c1/" + lastMeasurement;
      lastId = path;
      std::string body = rpc("getData");

      // The simulated library's own cost, in-process: the same class, the same bins.
      auto local = chronode::mockLibrary().createMeasurement(
          "Histogram", device, {1, chronode::CHANNEL_UNUSED, 1000, bins}, Value::object());
      std::vector<double> library, floorJson, json, floorBinary, binary;
      std::string text, raw;
      for (int r = 0; r < reads; ++r) {
        auto t0 = Clock::now();
        Value data = local->call("getData");
        library.push_back(msSince(t0));

        // Floor: to_chars of the same numbers into a reused buffer, plus a plain transfer.
        auto view = chronode::NumericArrayView::of(data);
        t0 = Clock::now();
        text.clear();
        text.reserve(view->size() * 26 + 2);
        char num[32];
        text += '[';
        for (size_t i = 0; i < view->size(); ++i) {
          if (i) text += ", ";
          auto res = std::to_chars(num, num + sizeof num, view->floatAt(i));
          text.append(num, res.ptr);
        }
        text += ']';
        double encode = msSince(t0);
        floorJson.push_back(encode + loopback.transferMs(text));
        raw.assign(reinterpret_cast<const char*>(view->data()), view->byteSize());
        floorBinary.push_back(loopback.transferMs(raw));

        t0 = Clock::now();
        Http::Timed reply = http->read(path, body, "");
        json.push_back(msSince(t0));
        if (reply.status != 200 || reply.length < text.size() / 2 || reply.start[0] != '[')
          throw std::runtime_error("JSON read failed: " + reply.start);
        t0 = Clock::now();
        reply = http->read(path, body, "application/octet-stream");
        binary.push_back(msSince(t0));
        if (reply.status != 200 || reply.length != raw.size() || reply.start.compare(0, 4, "CNDA") != 0)
          std::fprintf(stderr, "(binary reply not supported: JSON came back)\n");
      }
      Figures f{median(library), median(floorJson), median(json), median(floorBinary), median(binary)};
      million = f;
      std::printf("%-9ld %8.2f | %9.2f %9.2f %9.2f %6.2f | %9.2f %9.2f %9.2f %6.2f\n", bins, f.library, f.json,
                  f.floorJson, f.json - f.library, (f.json - f.library) / f.floorJson, f.binary, f.floorBinary,
                  f.binary - f.library, (f.binary - f.library) / f.floorBinary);
    }

    std::vector<double> python = pythonReads(port, lastMeasurement, reads);
    if (python.empty()) {
      std::printf("python client: not measured (%s with NumPy did not run bench/python_read.py)\n", CHRONODE_PYTHON);
    } else {
      double read = median(python);
      std::printf(
          "python client, 10^6 bins binary into NumPy: read %.2f ms, path %.2f ms, floor %.2f ms, ratio %.2f "
          "(%.2f x the binary read above)\n",
          read, read - million.library, million.floorBinary, (read - million.library) / million.floorBinary,
          read / million.binary);
    }

    // Resident memory across 1,000 reads of the 10^6-bin histogram (JSON and binary alternating).
    std::string body = rpc("getData");
    for (int i = 0; i < 10; ++i) http->read(lastId, body, "");
    long before = rssKb(server);
    for (int i = 0; i < memoryReads; ++i) http->read(lastId, body, i % 2 ? "application/octet-stream" : "");
    long after = rssKb(server);
    std::printf("server RSS across %d reads of 10^6 bins: %ld kB before, %ld kB after (%+ld kB)\n", memoryReads, before,
                after, after - before);
    // The blocks kept for the next read go back once the reads stop.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("server RSS 3 s after the last read: %ld kB\n", rssKb(server));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "data_path_bench: %s\n", e.what());
    stopServer();
    return 1;
  }
  stopServer();
  return 0;
}
