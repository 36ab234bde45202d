#pragma once
// A byte source on a local file, read and written through a buffered
// standard stream (FILE). Used for local recordings and for exported text
// files.
//
// Failures fill the given ErPr_ERR_DESCR (kind 4, errno, the call's name,
// source KSFCore/DataSourceFile) or, without one, are thrown by value.
// Reads and writes may be mixed freely: the stream is repositioned between
// them as the C library requires. One thread at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "KSFCore/io/DataSource.h"

class DataSourceFile final : public DataSource {
 public:
  // Each returns the open source, or null after filling err (or throws when
  // err is null). A created file is emptied and gets the permissions 0600.
  static std::unique_ptr<DataSourceFile> OpenForReading(const std::string& path,
                                                        ErPr_ERR_DESCR* err);
  static std::unique_ptr<DataSourceFile> OpenForReadWrite(const std::string& path,
                                                          ErPr_ERR_DESCR* err);
  static std::unique_ptr<DataSourceFile> Create(const std::string& path, ErPr_ERR_DESCR* err);

  ~DataSourceFile() override;

  bool OpenForRead(ErPr_ERR_DESCR* err) override;
  bool OpenForWrite(bool create, ErPr_ERR_DESCR* err) override;
  bool CloseDataSource(ErPr_ERR_DESCR* err) override;
  bool IsDataSourceOpen() const override { return stream_ != nullptr; }
  std::uint32_t ReadData(void* buffer, std::uint32_t count) override;
  std::int64_t WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR* err) override;
  bool FlushData(ErPr_ERR_DESCR* err) override;
  // Flushes buffered writes first, so that they cannot land after the cut.
  bool SetDataSize(std::int64_t size, ErPr_ERR_DESCR* err) override;
  bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  // 0 when closed.
  std::int64_t GetCurrentOffset() const override;
  std::int64_t GetDataSize() const override { return dataSize_; }

 private:
  explicit DataSourceFile(std::string path);

  // Opens the descriptor, attaches the stream, takes the size.
  bool OpenStream(int oflags, const char* mode, ErPr_ERR_DESCR* err);
  bool SeekStream(std::int64_t offset, int whence, ErPr_ERR_DESCR* err);

  // The stream needs a positioning call between a write and a read.
  enum class LastOp { kNone, kRead, kWrite };

  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::int64_t dataSize_ = 0;
  LastOp lastOp_ = LastOp::kNone;
};
