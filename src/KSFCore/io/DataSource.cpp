/*
 * Expresses IMPfFile through the subclass operations: each call forwards with no error record, so
 * subclass failures are thrown rather than returned. Open and the range locks report
 * kErrNotSupported, and ReadExact turns a short read into a thrown COneErrInfo that names the path
 * and both counts.
 */
#include "KSFCore/io/DataSource.h"

#include <utility>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kSrcPath = "KSFCore/DataSource";

}  // namespace

DataSource::DataSource(std::string path, bool remote) : path_(std::move(path)), remote_(remote) {}

DataSource::~DataSource() = default;

bool DataSource::Open(const std::string& /*path*/, std::uint32_t /*flags*/, COneErrInfo* err) {
  // A source is opened through OpenForRead/OpenForWrite on its own path.
  constexpr const char* kTag = "5GXTFV4PWTV58IN";
  // Without a record the error goes to COneErrInfo::Throw; with one, the record is filled and
  // false returned.
  if (err == nullptr)
    COneErrInfo::Throw(nullptr, kTag, kErrNotSupported, "DataSource::Open", nullptr);
  err->SetErr(kTag, kErrNotSupported, "DataSource::Open", nullptr);
  return false;
}

std::string DataSource::GetFileName() const {
  // Either separator counts: a/b\c.ksf gives c.ksf, and a path ending in a separator gives an
  // empty name.
  const std::size_t sep = path_.find_last_of("\\/");
  return sep == std::string::npos ? path_ : path_.substr(sep + 1);
}

void DataSource::GetFileTimes(FileTime* creation, FileTime* access, FileTime* write) const {
  if (creation != nullptr) *creation = 0;
  if (access != nullptr) *access = 0;
  if (write != nullptr) *write = 0;
}

std::int64_t DataSource::Seek(std::int64_t offset, int whence) {
  // Any whence other than the two named ones seeks from the end; the result is the offset after
  // the move, read back from the subclass.
  switch (whence) {
    case kFromBegin:
      SeekToOffset(offset, nullptr);
      break;
    case kFromCurrent:
      SeekFromCurrent(offset, nullptr);
      break;
    default:
      SeekFromEnd(offset, nullptr);
      break;
  }
  return GetCurrentOffset();
}

void DataSource::SeekToBegin() {
  Seek(0, kFromBegin);
}

std::int64_t DataSource::SeekToEnd() {
  return Seek(0, kFromEnd);
}

std::int64_t DataSource::GetPosition() {
  return GetCurrentOffset();
}

std::int64_t DataSource::GetLength() {
  return GetDataSize();
}

void DataSource::SetLength(std::int64_t length) {
  SetDataSize(length, nullptr);
}

bool DataSource::IsOpen() const {
  return IsDataSourceOpen();
}

std::uint32_t DataSource::Read(void* buffer, std::uint32_t count) {
  return ReadData(buffer, count);
}

std::uint32_t DataSource::ReadExact(void* buffer, std::uint32_t count) {
  const std::uint32_t got = Read(buffer, count);
  // Read may stop short at the end; asking for 16 bytes with 10 left throws with read=16/10 in the
  // object text.
  if (got < count) {
    COneErrInfo err;
    const std::string object = FormatStr("file=[%s] read=%d/%d", path_.c_str(),
                                         static_cast<int>(count), static_cast<int>(got));
    err.FillDescr(kErrKindSystem, kErrShortRead, "ReadExact", object.c_str(), kSrcPath, __LINE__);
    err.SetErrFromDescr("4C7381LW3JH4UN2", nullptr, nullptr);
    throw err;
  }
  return got;
}

std::uint32_t DataSource::Write(const void* data, std::uint32_t count) {
  // Without a record a failure is thrown, so the result is always count.
  return static_cast<std::uint32_t>(WriteData(data, count, nullptr));
}

bool DataSource::LockRangeDirect(std::int64_t /*offset*/, std::int64_t /*length*/) {
  COneErrInfo::Throw(nullptr, "03G52EQSZK8L9HQ", kErrNotSupported, "DataSource::LockRangeDirect",
                     nullptr);
}

void DataSource::UnlockRange(std::int64_t /*offset*/, std::int64_t /*length*/) {
  COneErrInfo::Throw(nullptr, "675EHXGVH0LPI4H", kErrNotSupported, "DataSource::UnlockRange",
                     nullptr);
}

void DataSource::Flush() {
  FlushData(nullptr);
}

void DataSource::Close() {
  CloseDataSource(nullptr);
}

void DataSource::CloseQuietly() {
  // Handing CloseDataSource a record makes it fill the record instead of throwing, and the record
  // is then dropped; subclass destructors close this way.
  ErPr_ERR_DESCR scratch;
  CloseDataSource(&scratch);
}
