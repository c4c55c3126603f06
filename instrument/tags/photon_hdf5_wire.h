#pragma once
// What the server and chronode-hdf5-reader, the program that reads one
// Photon-HDF5 file for it, say to each other over a socket (the reader's
// stdin and stdout). The HDF5 library runs in the reader alone: a file it
// fails on ends that process, not the server.
//
// Every message is a 32-bit length and that many bytes, all little endian.
// The reader answers first with the file's opening: a status byte, then
// either the file's tag count, time unit and RecordingInfo or the message
// refusing it. Each request is a record index (64 bits) and a count (32
// bits, at most kMaxRecordsPerRequest); its answer a status byte and the
// records (channel, time: 12 bytes each) or the message of the read's error.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tag_reader.h"

namespace chronode::tags::wire {

constexpr std::uint32_t kMaxRecordsPerRequest = 16384;
constexpr std::size_t kRequestBytes = 12;
constexpr std::size_t kRecordBytes = 12;
// No message is larger: records, or a message text and RecordingInfo.
constexpr std::uint32_t kMaxMessageBytes = 1 + 4 + kMaxRecordsPerRequest * kRecordBytes + 65536;
enum Status : std::uint8_t { kOk = 0, kError = 1 };

// Builds a message, length first.
class Message {
 public:
  // expected: the bytes of values to come, so a long answer is not grown
  // value by value.
  explicit Message(std::size_t expected = 0) : bytes_(4, '\0') { bytes_.reserve(4 + expected); }
  Message& u8(std::uint8_t v) { return raw(v, 1); }
  Message& u32(std::uint32_t v) { return raw(v, 4); }
  Message& u64(std::uint64_t v) { return raw(v, 8); }
  Message& f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u64(bits);
  }
  Message& text(const std::string& v) {
    const std::string cut = v.substr(0, 8192);
    u32(static_cast<std::uint32_t>(cut.size()));
    bytes_ += cut;
    return *this;
  }
  // Records, kRecordBytes each, written in one go.
  Message& records(std::span<const TagRecord> records) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + records.size() * kRecordBytes);
    char* out = bytes_.data() + at;
    for (const TagRecord& r : records) {
      put(out, static_cast<std::uint32_t>(r.channel), 4);
      put(out + 4, static_cast<std::uint64_t>(r.time), 8);
      out += kRecordBytes;
    }
    return *this;
  }
  // The whole message, its length filled in.
  const std::string& bytes() {
    const auto n = static_cast<std::uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(n >> (8 * i));
    return bytes_;
  }

 private:
  static void put(char* out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(v >> (8 * i));
  }
  Message& raw(std::uint64_t v, int n) {
    char little[8];
    put(little, v, n);
    bytes_.append(little, static_cast<std::size_t>(n));
    return *this;
  }
  std::string bytes_;
};

// Reads a message's values in turn; ok() is false once one was missing.
class Reading {
 public:
  explicit Reading(std::span<const char> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(raw(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(raw(4)); }
  std::uint64_t u64() { return raw(8); }
  double f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string text() {
    const std::uint32_t n = u32();
    if (!ok_ || n > static_cast<std::size_t>(end_ - at_)) return fail();
    std::string v(at_, n);
    at_ += n;
    return v;
  }
  // n records into into, as Message::records wrote them; false (and ok()
  // false) when the message holds fewer.
  bool records(std::uint32_t n, TagRecord* into) {
    if (!ok_ || static_cast<std::size_t>(end_ - at_) / kRecordBytes < n) return fail(), false;
    for (std::uint32_t i = 0; i < n; ++i, at_ += kRecordBytes)
      into[i] = TagRecord{static_cast<std::int32_t>(get(at_, 4)), 0, static_cast<std::int64_t>(get(at_ + 4, 8))};
    return true;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == end_; }

 private:
  static std::uint64_t get(const char* from, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(from[i])) << (8 * i);
    return v;
  }
  std::uint64_t raw(int n) {
    if (!ok_ || end_ - at_ < n) return fail(), 0;
    const std::uint64_t v = get(at_, n);
    at_ += n;
    return v;
  }
  std::string fail() {
    ok_ = false;
    at_ = end_;
    return {};
  }
  const char* at_;
  const char* end_;
  bool ok_ = true;
};

}  // namespace chronode::tags::wire
