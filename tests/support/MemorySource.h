#pragma once
// A byte source over bytes in memory, for tests of code that reads through
// a DataSource. It can be told to deliver only the first `readLimit` bytes
// of the data, so that reads beyond that come up short like a file cut
// under the reader.

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "KSFCore/io/DataSource.h"

class MemorySource : public DataSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes, std::string path = "memory.ksf")
      : DataSource(std::move(path), false), bytes_(std::move(bytes)) {}

  // Reads return nothing at or past this offset.
  void SetReadLimit(std::int64_t limit) { readLimit_ = limit; }
  int OpenCount() const { return opens_; }

  bool OpenForRead(ErPr_ERR_DESCR*) override {
    ++opens_;
    open_ = true;
    pos_ = 0;
    return true;
  }
  bool OpenForWrite(bool, ErPr_ERR_DESCR* err) override { return OpenForRead(err); }
  bool CloseDataSource(ErPr_ERR_DESCR*) override {
    open_ = false;
    return true;
  }
  bool IsDataSourceOpen() const override { return open_; }
  std::uint32_t ReadData(void* buffer, std::uint32_t count) override {
    const std::int64_t end = std::min<std::int64_t>(Size(), readLimit_);
    const std::int64_t n = std::clamp<std::int64_t>(end - pos_, 0, count);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return static_cast<std::uint32_t>(n);
  }
  std::int64_t WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR*) override {
    if (static_cast<std::size_t>(pos_) + count > bytes_.size()) bytes_.resize(pos_ + count);
    std::memcpy(bytes_.data() + pos_, data, count);
    pos_ += count;
    return count;
  }
  bool FlushData(ErPr_ERR_DESCR*) override { return true; }
  bool SetDataSize(std::int64_t size, ErPr_ERR_DESCR*) override {
    bytes_.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR*) override {
    pos_ = offset;
    return true;
  }
  bool SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR*) override {
    pos_ += offset;
    return true;
  }
  bool SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR*) override {
    pos_ = Size() + offset;
    return true;
  }
  std::int64_t GetCurrentOffset() const override { return pos_; }
  std::int64_t GetDataSize() const override { return Size(); }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }

  std::vector<std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
  std::int64_t readLimit_ = std::numeric_limits<std::int64_t>::max();
  bool open_ = false;
  int opens_ = 0;
};
