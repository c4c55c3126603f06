// The bounded writer of a recording.
#include "tag_recorder.h"

#include <climits>

namespace chronode::native {

TagRecorder::TagRecorder(const std::string& path) : path_(path), writer_(std::make_unique<tags::TagFileWriter>(path)) {
  filling_.reserve(kChunkRecords);
  // Starts last, once every member is built, because writeLoop uses them at once; a path that
  // throws leaves no thread behind.
  thread_ = std::thread(&TagRecorder::writeLoop, this);
}

// Joins the thread through finish(), since destroying a joinable std::thread terminates the
// process.
TagRecorder::~TagRecorder() { finish(); }

void TagRecorder::process(const TagBlock& block) {
  for (std::size_t i = 0; i < block.size; ++i) {
    std::int64_t t = block.tags[i].time;
    // shift_ only grows. With last_ 1000 and shift_ 0, a tag at 200 sets shift_ to 800 and is
    // stored at 1000; the next, at 250, at 1050.
    if (addSaturated(t, shift_) < last_) shift_ = last_ - t;
    t = addSaturated(t, shift_);
    last_ = t;
    filling_.push_back({block.tags[i].channel, 0, t});
    // The lock is taken once per full chunk, not per tag.
    if (filling_.size() < kChunkRecords) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) {
      filling_.clear();
      return;
    }
    if (queue_.size() >= kMaxChunks) {
      // The disk fell behind: the recording ends with what is queued rather
      // than hold up the measurements.
      fail("The recording ended after " + std::to_string(written_ + queue_.size() * kChunkRecords) +
           " tags: the disk did not keep up with the tags");
      filling_.clear();
      return;
    }
    queue_.push_back(std::move(filling_));
    filling_ = {};
    filling_.reserve(kChunkRecords);
    wake_.notify_one();
  }
}

// The first error is kept. Chunks already queued stay for the writer.
void TagRecorder::fail(const std::string& error) {
  if (failed_) return;
  failed_ = true;
  accepting_ = false;
  error_ = error;
}

void TagRecorder::writeLoop() {
  for (;;) {
    std::vector<tags::TagRecord> chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // finishing_ ends the loop only once the queue is empty, so queued chunks are written first.
      wake_.wait(lock, [this] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Written without the lock, so process() can queue meanwhile.
      writer_->write(chunk);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      fail(e.what());
      writeFailed_ = true;
      queue_.clear();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += chunk.size();
  }
}

void TagRecorder::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    // The last, partly filled chunk is queued even beyond kMaxChunks, but dropped after a failure.
    if (accepting_ && !filling_.empty()) queue_.push_back(std::move(filling_));
    filling_ = {};
    accepting_ = false;
    finishing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::string error;
  try {
    // The join makes writer_ and writeFailed_ readable here without the lock. A recording ended by
    // a full queue is still closed.
    if (!writeFailed_) writer_->close();
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error.empty()) fail(error);
  finished_ = true;
}

Value TagRecorder::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Value p = Value::object();
  // A failure outranks finished_, so a failed recording stays "failed" after finish().
  p["state"] = failed_ ? "failed" : finished_ ? "finished" : "recording";
  p["recording"] = !finished_ && !failed_;
  p["file"] = path_;
  p["tags"] = written_;
  p["error"] = error_.empty() ? Value() : Value(error_);
  return p;
}

}  // namespace chronode::native
