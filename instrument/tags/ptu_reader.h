#pragma once
// PTU files, the time-tagged records of PicoQuant's TCSPC instruments, read
// as the published format description lays them out: a header of tagged
// values, then 32-bit records. T2 records carry an input and its time in
// units of the global resolution; T3 records the sync period they fall in and
// the time since that sync. Overflow records move the time on; they are
// unwrapped into 64-bit picoseconds.
//
// Channels: the sync input is channel 1, input n (from 0) channel n + 2, so
// the eight channels of a virtual device hold the sync and seven inputs;
// later inputs lie beyond them and the replay skips them. Marker n (1 to 4)
// is channel -n. In T3 every sync period with a record in it sends a sync
// tag at its start, before the record's tag.
//
// T3 files hold their sync periods in order, but the hardware merges its
// inputs per period, so the records within one need not be in time order:
// each period's tags are read sorted by time (stably, the sync tag first),
// and tag i is the i-th of the file read that way. A period going back in
// time is left where it is, for the replay to refuse.
//
// The decoding state is kept every kCheckpointRecords records (by a scan
// when the file is opened, which also counts the tags: 32 bytes per 16,384
// records), so a read at any tag index decodes from the checkpoint before it.
// In T3 a checkpoint waits for the next period to begin, so that a read
// decodes whole periods.
#include <cstdint>
#include <string>
#include <vector>

#include "tag_reader.h"

namespace chronode::tags {

inline constexpr char kPtuMagic[8] = {'P', 'Q', 'T', 'T', 'T', 'R', '\0', '\0'};

// Record types of the header's TTResultFormat_TTTRRecType.
enum PtuRecordType : std::uint32_t {
  kPicoHarpT2 = 0x00010203,
  kPicoHarpT3 = 0x00010303,
  kHydraHarpT2 = 0x00010204,
  kHydraHarpT3 = 0x00010304,
  kHydraHarp2T2 = 0x01010204,
  kHydraHarp2T3 = 0x01010304,
  kTimeHarp260NT2 = 0x00010205,
  kTimeHarp260NT3 = 0x00010305,
  kTimeHarp260PT2 = 0x00010206,
  kTimeHarp260PT3 = 0x00010306,
  kMultiHarpT2 = 0x00010207,
  kMultiHarpT3 = 0x00010307,
};

class PtuReader : public TagReader {
 public:
  explicit PtuReader(const std::string& path);
  ~PtuReader() override;
  PtuReader(const PtuReader&) = delete;
  PtuReader& operator=(const PtuReader&) = delete;

  std::uint64_t tagCount() const override { return tags_; }
  std::uint64_t timeUnitPs() const override { return 1; }
  RecordingInfo info() const override { return info_; }
  std::span<const TagRecord> readAt(std::uint64_t index, std::size_t count, TagRecord* into) const override;

  static constexpr std::uint64_t kCheckpointRecords = 1 << 14;
  // T3: a sync period of more tags than this, sync tag included, is read in
  // the file's order rather than sorted, so that a read costs at most that
  // many tags beyond the ones it asks for.
  static constexpr std::uint64_t kMaxSortedPeriodTags = 1 << 18;

  // The decoding state at a record.
  struct State {
    std::uint64_t record = 0;             // index of the next record
    std::uint64_t tag = 0;                // index of its first tag
    std::uint64_t overflow = 0;           // time steps (T2) or sync periods (T3) added by overflows
    std::uint64_t lastSync = UINT64_MAX;  // T3: the sync period whose tag went out last
  };

 private:
  void readHeader();
  // Decodes records from state on, calling emit(channel, ps, opensPeriod)
  // for each tag (opensPeriod: the sync tag T3 adds at a period's start),
  // until emit returns false or the records end (lastRecord). Returns the
  // state after the last record decoded whole.
  // With checkpoints, keeps the state every kCheckpointRecords records.
  template <class Emit>
  State decode(State state, std::uint64_t lastRecord, Emit&& emit, std::vector<State>* checkpoints) const;
  std::int64_t picoseconds(std::uint64_t steps, std::uint64_t dtime) const;
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  int fd_ = -1;
  std::uint32_t recordType_ = 0;
  bool t3_ = false;
  std::uint64_t records_ = 0, tags_ = 0;
  std::uint64_t dataOffset_ = 0;
  double globalResolutionPs_ = 0, resolutionPs_ = 0;
  // The same in whole ps where they are whole, else 0.
  std::uint64_t wholeGlobalPs_ = 0, wholeResolutionPs_ = 0;
  RecordingInfo info_;
  std::vector<State> checkpoints_;
};

}  // namespace chronode::tags
