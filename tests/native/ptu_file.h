#pragma once
// Writes PTU files for tests, laid out as the published format description
// has them: the mark and version, tagged header values up to Header_End, then
// the 32-bit records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace nativetest {

class PtuFile {
 public:
  explicit PtuFile(std::uint32_t recordType) {
    bytes_.append("PQTTTR\0\0", 8);
    bytes_.append("1.0.00\0\0", 8);
    integer("TTResultFormat_TTTRRecType", recordType);
  }
  PtuFile& integer(const std::string& name, std::int64_t value) {
    return entry(name, 0x10000008, static_cast<std::uint64_t>(value));
  }
  PtuFile& real(const std::string& name, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return entry(name, 0x20000008, bits);
  }
  PtuFile& date(const std::string& name, double days) {
    std::uint64_t bits;
    std::memcpy(&bits, &days, sizeof bits);
    return entry(name, 0x21000008, bits);
  }
  PtuFile& text(const std::string& name, const std::string& value) {
    std::string padded = value;
    padded.resize((value.size() / 8 + 1) * 8, '\0');
    entry(name, 0x4001FFFF, padded.size());
    bytes_ += padded;
    return *this;
  }
  // Header_End, the record count and the records; returns the file's bytes.
  std::string withRecords(const std::vector<std::uint32_t>& records) {
    integer("TTResult_NumberOfRecords", static_cast<std::int64_t>(records.size()));
    std::string out = bytes_;
    appendEntry(out, "Header_End", 0xFFFF0008, 0);
    for (std::uint32_t r : records) out.append(reinterpret_cast<const char*>(&r), 4);
    return out;
  }
  std::string write(const std::string& path, const std::vector<std::uint32_t>& records) {
    std::ofstream(path, std::ios::binary) << withRecords(records);
    return path;
  }

  // Records of the current T2 and T3 layouts.
  static std::uint32_t t2(bool special, unsigned channel, std::uint32_t time) {
    return std::uint32_t{special} << 31 | channel << 25 | (time & 0x1FFFFFF);
  }
  // T2 records of tags in ps (1 ps steps): channel 1 as the sync, channel n
  // as input n - 2, with overflow records where the time wraps.
  static std::vector<std::uint32_t> t2Records(const std::vector<std::pair<int, std::int64_t>>& tags) {
    constexpr std::int64_t kWrap = 33554432;
    std::vector<std::uint32_t> out;
    std::int64_t wraps = 0;
    for (const auto& [channel, time] : tags) {
      for (; wraps < time / kWrap; wraps += std::min<std::int64_t>(time / kWrap - wraps, kWrap - 1))
        out.push_back(
            t2(true, 63, static_cast<std::uint32_t>(std::min<std::int64_t>(time / kWrap - wraps, kWrap - 1))));
      const auto step = static_cast<std::uint32_t>(time % kWrap);
      out.push_back(channel == 1 ? t2(true, 0, step) : t2(false, static_cast<unsigned>(channel - 2), step));
    }
    return out;
  }
  static std::uint32_t t3(bool special, unsigned channel, std::uint32_t dtime, std::uint32_t nsync) {
    return std::uint32_t{special} << 31 | channel << 25 | (dtime & 0x7FFF) << 10 | (nsync & 0x3FF);
  }
  // One sync period of a T3 recording: its number and its inputs' (input,
  // dtime) records in the order the file holds them.
  struct T3Period {
    std::uint64_t sync;
    std::vector<std::pair<unsigned, std::uint32_t>> clicks;
  };
  // T3 records of the current layout for sync periods in ascending order,
  // with overflow records where nsync wraps.
  static std::vector<std::uint32_t> t3Records(const std::vector<T3Period>& periods) {
    std::vector<std::uint32_t> out;
    std::uint64_t wraps = 0;
    for (const auto& [sync, clicks] : periods) {
      for (; wraps < sync / 1024; wraps += std::min<std::uint64_t>(sync / 1024 - wraps, 1023))
        out.push_back(t3(true, 63, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(sync / 1024 - wraps, 1023))));
      for (const auto& [input, dtime] : clicks) out.push_back(t3(false, input, dtime, sync % 1024));
    }
    return out;
  }

 private:
  PtuFile& entry(const std::string& name, std::uint32_t type, std::uint64_t value) {
    appendEntry(bytes_, name, type, value);
    return *this;
  }
  static void appendEntry(std::string& out, const std::string& name, std::uint32_t type, std::uint64_t value) {
    char ident[32] = {};
    std::memcpy(ident, name.data(), std::min<std::size_t>(name.size(), 31));
    const std::int32_t index = -1;
    out.append(ident, 32);
    out.append(reinterpret_cast<const char*>(&index), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(reinterpret_cast<const char*>(&value), 8);
  }
  std::string bytes_;
};

}  // namespace nativetest
