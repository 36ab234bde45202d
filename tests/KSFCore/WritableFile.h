#pragma once
// A recording file opened for reading and writing, as the player opens one
// (the player's own subclass lives above this library).

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

class WritableFile : public KSFFile {
 public:
  using KSFFile::KSFFile;
  void OpenWriteSource() override {
    ErPr_ERR_DESCR ignored;
    writeSource_ = DataSourceFile::OpenForReadWrite(Input()->GetFilePath(), &ignored);
  }
};
