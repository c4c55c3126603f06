// PTU headers, the record layouts of the PicoHarp, HydraHarp, TimeHarp 260
// and MultiHarp families, and reading tags at any index through the
// checkpoints of the opening scan.
#include "ptu_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace chronode::tags {
namespace {

// A resolution (in seconds) that is exactly the double nearest to a whole
// number of picoseconds, as a header written for 1, 4 or 12,500 ps holds it:
// that number; else 0.
std::uint64_t wholePicoseconds(double seconds) {
  // The division decides: ps and 1e12 are both exact doubles, so ps / 1e12 is the double nearest
  // to that many picoseconds, and it equals seconds only if the header held just that. 4e-12 gives
  // 4; 4.5e-12 rounds to 4, fails the comparison and gives 0, as does NaN.
  const double ps = std::nearbyint(seconds * 1e12);
  return ps >= 1 && ps <= 1e12 && ps / 1e12 == seconds ? static_cast<std::uint64_t>(ps) : 0;
}

// Types of header values; the variable-length ones carry their byte count
// as the value and their bytes after the entry.
constexpr std::uint32_t kTyInt8 = 0x10000008;
constexpr std::uint32_t kTyFloat8 = 0x20000008;
constexpr std::uint32_t kTyDateTime = 0x21000008;
constexpr std::uint32_t kTyFloat8Array = 0x2001FFFF;
constexpr std::uint32_t kTyAnsiString = 0x4001FFFF;
constexpr std::uint32_t kTyWideString = 0x4002FFFF;
constexpr std::uint32_t kTyBinaryBlob = 0xFFFFFFFF;

// One header entry exactly as it lies in the file, read straight into this struct, so field order
// and size must not change. ident has no terminating zero when it fills all 32 bytes; value holds
// an integer, the bits of a double or a byte count, depending on type.
struct RawEntry {
  char ident[32];
  std::int32_t index;
  std::uint32_t type;
  std::uint64_t value;
};
static_assert(sizeof(RawEntry) == 48);

constexpr std::uint64_t kFirstEntry = 16;  // after the magic and the version text
constexpr std::size_t kMaxEntries = 1 << 16;
constexpr std::size_t kRecordsPerRead = 16384;

bool isT3(std::uint32_t type) { return (type & 0xFF00) == 0x0300; }

// decode() treats whatever is neither PicoHarp nor the first HydraHarp format as the later layout,
// so a type must be listed here only if its records really have that layout.
bool knownType(std::uint32_t type) {
  switch (type) {
    case kPicoHarpT2:
    case kPicoHarpT3:
    case kHydraHarpT2:
    case kHydraHarpT3:
    case kHydraHarp2T2:
    case kHydraHarp2T3:
    case kTimeHarp260NT2:
    case kTimeHarp260NT3:
    case kTimeHarp260PT2:
    case kTimeHarp260PT3:
    case kMultiHarpT2:
    case kMultiHarpT3: return true;
    default: return false;
  }
}

// A day count from 1899-12-30 (the header's date type) as ISO 8601 text.
std::string isoDate(double days) {
  // The range check also refuses NaN and keeps the rounding below within an integer's range. 25569
  // is the day count of 1970-01-01, so 25569.5 becomes 43200 seconds, 1970-01-01T12:00:00Z.
  if (!std::isfinite(days) || days < 0 || days > 3e6) return "";
  const auto seconds = static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0));
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A stable sort by time for a sync period's tags: mostly a few, often in
// order already, so the small ones are sorted in place.
void sortByTime(std::vector<TagRecord>& tags) {
  // Compares times alone, so a photon with dtime 0 stays behind the sync tag of its period.
  const auto earlier = [](const TagRecord& a, const TagRecord& b) { return a.time < b.time; };
  if (std::is_sorted(tags.begin(), tags.end(), earlier)) return;
  // std::stable_sort may allocate a buffer on each call; the insertion sort below needs none, and
  // it stays stable because it swaps only when the later tag is strictly earlier in time.
  if (tags.size() > 32) return std::stable_sort(tags.begin(), tags.end(), earlier);
  for (std::size_t i = 1; i < tags.size(); ++i)
    for (std::size_t k = i; k > 0 && earlier(tags[k], tags[k - 1]); --k) std::swap(tags[k], tags[k - 1]);
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

PtuReader::PtuReader(const std::string& path) : path_(path) {
  fd_ = openRegularFile(path, "The PTU file " + path);
  // A constructor that throws runs no destructor, so a refused header or a failed scan has to
  // close the descriptor here.
  try {
    readHeader();
    // The scan: counts the tags and keeps a checkpoint every so many records.
    State state;
    state = decode(
        state, records_, [](int, std::int64_t, bool) { return true; }, &checkpoints_);
    // Counts the sync tags decode() makes up for T3 files as well as the recorded ones; readAt()
    // clamps to this number.
    tags_ = state.tag;
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

PtuReader::~PtuReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Always throws, so callers go on without a return after it. what continues the sentence begun
// with the path.
void PtuReader::fail(const std::string& what) const { throw TagFileError("The PTU file " + path_ + " " + what); }

// Walks the entries up to Header_End, keeps the few values needed and skips the others, then
// checks what decode() and picoseconds() rely on: a known record type, usable resolutions and a
// record count that matches the file's size.
void PtuReader::readHeader() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) fail(std::string("cannot be read: ") + std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  bool haveType = false, haveRecords = false, haveEnd = false;
  std::uint64_t at = kFirstEntry;
  for (std::size_t n = 0; n < kMaxEntries && !haveEnd; ++n) {
    RawEntry e{};
    if (pread(fd_, &e, sizeof e, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof e))
      fail("is cut short: its header ends before Header_End");
    at += sizeof e;
    const std::string ident(e.ident, strnlen(e.ident, sizeof e.ident));
    // The same eight bytes as a double and as an integer; the entry's type decides below which of
    // the two is used.
    double real;
    std::memcpy(&real, &e.value, sizeof real);
    const auto integer = static_cast<std::int64_t>(e.value);
    if (e.type == kTyAnsiString || e.type == kTyWideString || e.type == kTyFloat8Array || e.type == kTyBinaryBlob) {
      // Compares with the bytes left instead of adding to at, as a huge value could wrap the sum
      // around. With a size of 1000 and at 960, a value of 40 passes and 41 is refused.
      if (e.value > size - std::min(at, size)) fail("is cut short: its header value " + ident + " runs past its end");
      if (e.type == kTyAnsiString && ident == "HW_Type") {
        // At most 256 bytes of the text are kept, whatever length the entry gives; at still moves
        // on by the full length, so the next entry is found.
        std::string text(std::min<std::uint64_t>(e.value, 256), '\0');
        if (pread(fd_, text.data(), text.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(text.size()))
          fail("cannot be read in its header");
        info_.instrument = text.substr(0, text.find('\0'));
      }
      at += e.value;
      continue;
    }
    if (ident == "Header_End") {
      haveEnd = true;
    } else if (ident == "TTResultFormat_TTTRRecType" && e.type == kTyInt8) {
      recordType_ = static_cast<std::uint32_t>(integer);
      haveType = true;
    } else if (ident == "TTResult_NumberOfRecords" && e.type == kTyInt8) {
      // Must come before the cast: -1 would turn into an enormous unsigned count.
      if (integer < 0) fail("announces " + std::to_string(integer) + " records");
      records_ = static_cast<std::uint64_t>(integer);
      haveRecords = true;
    } else if (ident == "MeasDesc_GlobalResolution" && e.type == kTyFloat8) {
      globalResolutionPs_ = real * 1e12;
      wholeGlobalPs_ = wholePicoseconds(real);
    } else if (ident == "MeasDesc_Resolution" && e.type == kTyFloat8) {
      resolutionPs_ = real * 1e12;
      wholeResolutionPs_ = wholePicoseconds(real);
    } else if (ident == "MeasDesc_AcquisitionTime" && e.type == kTyInt8) {
      // The header counts milliseconds, 10^9 ps each: 60000 becomes 60,000,000,000,000 ps. A value
      // that is not positive or would overflow gives 0.
      info_.acquisitionPs = integer > 0 && integer < INT64_MAX / 1'000'000'000 ? integer * 1'000'000'000 : 0;
    } else if (ident == "File_CreatingTime" && e.type == kTyDateTime) {
      info_.created = isoDate(real);
    }
  }
  if (!haveEnd) fail("has no Header_End in its header");
  if (!haveType) fail("names no record type (TTResultFormat_TTTRRecType)");
  if (!knownType(recordType_)) fail("holds records of type " + hex(recordType_) + ", which are not read");
  if (!haveRecords) fail("gives no record count (TTResult_NumberOfRecords)");
  // Set before the checks below and before any decoding, since the resolution check, picoseconds()
  // and decode() all branch on it.
  t3_ = isT3(recordType_);
  // The resolutions, in ps; beyond a second a tag's time would mean nothing.
  const auto plausible = [](double ps) { return std::isfinite(ps) && ps > 0 && ps <= 1e12; };
  if (!plausible(globalResolutionPs_)) fail("gives no usable global resolution (MeasDesc_GlobalResolution)");
  if (t3_ && !plausible(resolutionPs_)) fail("gives no usable resolution (MeasDesc_Resolution)");
  dataOffset_ = at;
  // Whole 4-byte records after the header. Dividing here, rather than multiplying the announced
  // count, keeps records_ * 4 below from overflowing. 1003 bytes hold 250 records; announcing 251
  // fails here, and announcing 250 fails next for the 3 bytes left over.
  const std::uint64_t held = (size - std::min(at, size)) / 4;
  if (records_ > held)
    fail("is cut short: its header announces " + std::to_string(records_) + " records but it holds " +
         std::to_string(held));
  if (size - at != records_ * 4)
    fail("has " + std::to_string(size - at - records_ * 4) + " bytes beyond the " + std::to_string(records_) +
         " records its header announces");
  info_.format = t3_ ? "PTU T3" : "PTU T2";
  info_.resolutionPs = t3_ ? resolutionPs_ : globalResolutionPs_;
}

// steps counts time units in T2 and sync periods in T3, where dtime adds the delay within the
// period. With a 12,500 ps period and 4 ps resolution, steps 3 and dtime 100 give 37,500 + 400 =
// 37,900. A time too large for the result becomes INT64_MAX.
std::int64_t PtuReader::picoseconds(std::uint64_t steps, std::uint64_t dtime) const {
  // Whole picoseconds per step, the common case: exact, in integers.
  if (wholeGlobalPs_ > 0 && (!t3_ || wholeResolutionPs_ > 0)) {
    std::uint64_t syncPart, dtimePart = 0, ps;
    if (__builtin_mul_overflow(steps, wholeGlobalPs_, &syncPart) ||
        (t3_ && __builtin_mul_overflow(dtime, wholeResolutionPs_, &dtimePart)) ||
        __builtin_add_overflow(syncPart, dtimePart, &ps) || ps > static_cast<std::uint64_t>(INT64_MAX))
      return INT64_MAX;
    return static_cast<std::int64_t>(ps);
  }
  // Rounds once, after the sum, so the error does not grow with steps: 3 periods of 12,500.4 ps
  // and 400 ps give 37,901, where a period rounded first would give 37,900.
  const long double ps = static_cast<long double>(steps) * globalResolutionPs_ +
                         static_cast<long double>(dtime) * (t3_ ? resolutionPs_ : 0.0);
  return ps >= 0x1p63L ? INT64_MAX : static_cast<std::int64_t>(std::llround(ps));
}

// Decodes records from state up to lastRecord and calls emit(channel, ps, opensPeriod) for each
// tag until it returns false. The state comes by value, so a stored checkpoint stays as it was.
// Between records, state is all that is needed to resume: record, tag index, overflow sum and last
// sync period.
template <class Emit>
PtuReader::State PtuReader::decode(State state, std::uint64_t lastRecord, Emit&& emit,
                                   std::vector<State>* checkpoints) const {
  const bool v1 = recordType_ == kHydraHarpT2 || recordType_ == kHydraHarpT3;
  const bool picoHarp = recordType_ == kPicoHarpT2 || recordType_ == kPicoHarpT3;
  auto buffer = std::make_unique_for_overwrite<std::uint32_t[]>(kRecordsPerRead);
  // T3 checkpoints wait for the next period to begin, as a read sorts whole
  // periods; inside a period too long to sort any record will do.
  bool checkpointDue = false;
  std::uint64_t periodTag = 0;  // index of the current period's sync tag
  // Emits the sync tag of a T3 sync period once, before the first tag in it.
  const auto syncTag = [&](std::uint64_t period) {
    // Saved before the current record changes anything, so a read resuming here decodes that
    // record again and emits its sync tag itself. Within an overlong period lastSync already
    // matches, so the resumed read gets no sync tag and passes the tags on unsorted, just as a
    // read from further back does by then.
    if (checkpointDue && (period != state.lastSync || state.tag - periodTag > kMaxSortedPeriodTags)) {
      checkpoints->push_back(state);
      checkpointDue = false;
    }
    // Only periods that hold a photon or marker get a sync tag; empty ones leave none.
    if (period == state.lastSync) return true;
    state.lastSync = period;
    periodTag = state.tag++;
    return emit(1, picoseconds(period, 0), true);
  };
  // One record can carry several markers: bits 0101 give tags on channels -1 and -3 at the same
  // time. Bits above the fourth are ignored.
  const auto markers = [&](unsigned bits, std::int64_t ps) {
    for (int b = 1; b <= 4; ++b) {
      if (!(bits & (1u << (b - 1)))) continue;
      ++state.tag;
      if (!emit(-b, ps, false)) return false;
    }
    return true;
  };
  const auto tag = [&](int channel, std::int64_t ps) {
    ++state.tag;
    return emit(channel, ps, false);
  };
  while (state.record < lastRecord) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(lastRecord - state.record, kRecordsPerRead));
    const auto bytes = static_cast<ssize_t>(n * 4);
    if (pread(fd_, buffer.get(), n * 4, static_cast<off_t>(dataOffset_ + state.record * 4)) != bytes)
      fail("is truncated: it ended before record " + std::to_string(state.record + n));
    for (std::size_t i = 0; i < n; ++i, ++state.record) {
      // Overflow records make no tag, so a T3 checkpoint can stay due over many records until
      // syncTag() next runs. In T2 the state before any record will do, as nothing is sorted.
      if (checkpoints && state.record % kCheckpointRecords == 0) {
        if (t3_)
          checkpointDue = true;
        else
          checkpoints->push_back(state);
      }
      const std::uint32_t r = buffer[i];
      bool more = true;
      if (picoHarp && !t3_) {
        const unsigned channel = r >> 28;
        const std::uint32_t time = r & 0x0FFFFFFF;
        if (channel == 0xF) {
          // The low four bits of a special record are marker bits, not time; none set means an
          // overflow. 0xF0000123 sets markers 1 and 2 at step 0x120, with the overflow added.
          if ((time & 0xF) == 0) {
            state.overflow += 210698240;
            continue;
          }
          more = markers(time & 0xF, picoseconds(state.overflow + (time & ~0xFu), 0));
        } else {
          more = tag(static_cast<int>(channel) + 1, picoseconds(state.overflow + time, 0));
        }
      } else if (picoHarp) {
        const unsigned channel = r >> 28;
        // 0x10640003 is channel 1, dtime 100, nsync 3: a sync tag at the start of period 3, then a
        // tag on channel 2 at 100 resolution steps after it.
        const std::uint32_t dtime = (r >> 16) & 0xFFF, nsync = r & 0xFFFF;
        if (channel == 0xF) {
          if (dtime == 0) {
            state.overflow += 65536;
            continue;
          }
          const std::uint64_t period = state.overflow + nsync;
          more = syncTag(period) && markers(dtime, picoseconds(period, 0));
        } else {
          const std::uint64_t period = state.overflow + nsync;
          more = syncTag(period) && tag(static_cast<int>(channel) + 1, picoseconds(period, dtime));
        }
      } else if (!t3_) {
        const bool special = r >> 31;
        const unsigned channel = (r >> 25) & 0x3F;
        const std::uint32_t time = r & 0x1FFFFFF;
        if (special && channel == 0x3F) {
          // The first format counts one overflow per record; later ones hold the number in time,
          // with 0 meaning one: time 3 adds 100,663,296. The product needs 64 bits, as 128
          // overflows already exceed 32.
          state.overflow += v1 ? 33552000 : std::uint64_t{33554432} * std::max<std::uint32_t>(time, 1);
          continue;
        }
        const std::int64_t ps = picoseconds(state.overflow + time, 0);
        if (!special) {
          // Inputs start at channel 2 because channel 1 is the sync, which T2 files record as
          // special channel 0.
          more = tag(static_cast<int>(channel) + 2, ps);
        } else if (channel == 0) {
          more = tag(1, ps);
        } else {
          more = markers(channel, ps);
        }
      } else {
        const bool special = r >> 31;
        const unsigned channel = (r >> 25) & 0x3F;
        const std::uint32_t dtime = (r >> 10) & 0x7FFF, nsync = r & 0x3FF;
        if (special && channel == 0x3F) {
          // nsync holds the number of overflows here: 5 adds 5120 periods, 0 adds 1024, and the
          // first format adds 1024 whatever it holds.
          state.overflow += (v1 || nsync == 0) ? 1024 : std::uint64_t{1024} * nsync;
          continue;
        }
        const std::uint64_t period = state.overflow + nsync;
        if (!special) {
          more = syncTag(period) && tag(static_cast<int>(channel) + 2, picoseconds(period, dtime));
        } else {
          more = syncTag(period) && markers(channel, picoseconds(period, 0));
        }
      }
      // Leaves before record moves on, although the tag is already counted, so a state returned
      // early is no place to resume from.
      if (!more) return state;
    }
  }
  return state;
}

// Fills into, which must have room for count records, and returns the part filled. With 10 tags,
// index 8 and count 5 give 2 records; an index at or past the end gives none.
std::span<const TagRecord> PtuReader::readAt(std::uint64_t index, std::size_t count, TagRecord* into) const {
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, tags_ - std::min(index, tags_)));
  if (count == 0) return {};
  // The last checkpoint at or before the tag.
  auto at = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), index,
                             [](std::uint64_t i, const State& s) { return i < s.tag; });
  // Where checkpoints share a tag index, as T2 ones do across a run of overflows, this takes the
  // last and skips the most records.
  const State from = at == checkpoints_.begin() ? State{} : *(at - 1);
  std::size_t n = 0;
  std::uint64_t tag = from.tag;
  // Counts every tag but stores only those from index on; the check on n keeps a period that runs
  // past the request from writing beyond into.
  const auto put = [&](const TagRecord& record) {
    if (tag++ >= index && n < count) into[n++] = record;
  };
  if (!t3_) {
    decode(
        from, records_,
        [&](int channel, std::int64_t ps, bool) {
          put(TagRecord{channel, 0, ps});
          return n < count;
        },
        nullptr);
  } else {
    // Each period's tags are held until the next period begins and go out
    // sorted; a period too long to sort goes out as it comes, and so does
    // the rest of one a checkpoint lies in.
    std::vector<TagRecord> period;
    bool asTheyCome = true;
    const auto flush = [&](bool sorted) {
      // A period wholly before index is only counted, which saves the sort. One that reaches index
      // must be sorted whole, even if a single tag is wanted, since the sort decides which tag has
      // which index.
      if (tag + period.size() <= index) {
        tag += period.size();
      } else {
        if (sorted) sortByTime(period);
        for (const TagRecord& record : period) put(record);
      }
      period.clear();
    };
    decode(
        from, records_,
        [&](int channel, std::int64_t ps, bool opensPeriod) {
          if (opensPeriod) {
            // The new sync tag shows the previous period is complete. It then falls through and
            // becomes the first tag of the new one.
            flush(true);
            if (n == count) return false;
            asTheyCome = false;
          }
          if (asTheyCome) {
            put(TagRecord{channel, 0, ps});
            return n < count;
          }
          period.push_back(TagRecord{channel, 0, ps});
          // Bounds the memory held. The limit must be the one decode() uses for checkpoints inside
          // a period, or the order of tags would depend on where a read started.
          if (period.size() > kMaxSortedPeriodTags) {
            flush(false);
            asTheyCome = true;
          }
          return true;
        },
        nullptr);
    // No sync tag follows the last period in the file, so it is still held here; after an early
    // stop nothing is.
    flush(true);
  }
  if (n < count) fail("changed since it was opened: it holds fewer tags than before");
  return {into, count};
}

}  // namespace chronode::tags
