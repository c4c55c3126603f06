#pragma once
// A small WebSocket client over a raw loopback connection: the handshake
// with the header fields the test chooses, masked text frames out, and the
// server's unmasked text frames in. Enough for the event stream's tests.
#include <chrono>
#include <optional>
#include <string>

#include "server_fixture.h"
#include "value.h"

namespace testsupport {

class WebSocketClient {
 public:
  // Connects and sends the upgrade request for target with the extra
  // header lines ("Origin: ...\r\n"); status() tells the answer.
  WebSocketClient(int port, const std::string& target, const std::string& extraHeaders = "") : raw_(port) {
    raw_.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
              extraHeaders + "\r\n");
    std::string head = raw_.receive(std::chrono::milliseconds(3000), "\r\n\r\n");
    auto end = head.find("\r\n\r\n");
    reply_ = head.substr(0, end == std::string::npos ? head.size() : end + 4);
    if (end != std::string::npos) pending_ = head.substr(end + 4);
    status_ = statusOf(head);
  }
  int status() const { return status_; }
  const std::string& reply() const { return reply_; }

  bool sendText(const std::string& text) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(text.size() >> 8));
      frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    return raw_.send(frame);
  }
  bool sendJson(const chronode::Value& message) { return sendText(message.dump()); }

  // The next text message within the time; nothing when none came or the
  // server closed the stream (closed() then tells).
  std::optional<std::string> next(std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (auto frame = takeFrame()) {
        if (frame->first == 0x8) {
          closed_ = true;
          return std::nullopt;
        }
        if (frame->first == 0x1) return frame->second;
        continue;  // ping, pong
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::string more = raw_.receive(std::min(left, std::chrono::milliseconds(50)));
      if (more.empty() && !alive()) {
        closed_ = true;
        return std::nullopt;
      }
      pending_ += more;
    }
  }
  // The next message of that type, skipping others.
  std::optional<chronode::Value> nextOfType(const std::string& type,
                                            std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto text = next(left);
      if (!text) return std::nullopt;
      auto message = chronode::Value::parse(*text);
      if (message.value("type", "") == type) return message;
    }
    return std::nullopt;
  }
  bool closed() const { return closed_; }
  int fd() const { return raw_.fd(); }

 private:
  bool alive() {
    pollfd p{raw_.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char byte;
    return recv(raw_.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // One whole frame out of the bytes received: its opcode and payload.
  std::optional<std::pair<int, std::string>> takeFrame() {
    if (pending_.size() < 2) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending_[i]); };
    int opcode = byte(0) & 0x0f;
    std::size_t length = byte(1) & 0x7f, at = 2;
    if (length == 126) {
      if (pending_.size() < 4) return std::nullopt;
      length = (std::size_t{byte(2)} << 8) | byte(3);
      at = 4;
    } else if (length == 127) {
      if (pending_.size() < 10) return std::nullopt;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | byte(2 + i);
      at = 10;
    }
    if (pending_.size() < at + length) return std::nullopt;
    std::pair<int, std::string> frame{opcode, pending_.substr(at, length)};
    pending_.erase(0, at + length);
    return frame;
  }

  RawConnection raw_;
  std::string reply_, pending_;
  int status_ = 0;
  bool closed_ = false;
};

}  // namespace testsupport
