#pragma once
// Writes a file as a whole or not at all. The bytes go to a temporary file
// in the target's folder (".NAME.XXXXXX", created through
// DataSourceFile::Create); Commit pushes it to disk and renames it over the
// target, so a reader of the target sees the old file or the complete new
// one, never a part. A replacer that is not committed removes its temporary
// file when it goes.
//
// What a user expects of a document: a target that is a symbolic link is
// written through (the linked file is replaced, the link stays); a replaced
// file keeps its permission bits; a new file gets 0666 less the process's
// umask, like any file an editor saves (DataSourceFile itself creates files
// 0600). Only a regular file (or a new one) is replaced: a folder, device or
// pipe at the target is refused.
//
// Failures fill the given ErPr_ERR_DESCR (kind 4, errno, the call's name,
// the path as object, source KSFCore/FileReplacer) and return false, or
// throw it by value when none is given. One thread at a time.

#include <memory>
#include <string>

#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

class FileReplacer {
 public:
  explicit FileReplacer(std::string target);
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Creates the temporary file; returns the source to write the whole
  // contents to (owned by this object, valid until Commit or Abandon), or
  // null on failure.
  DataSource* Begin(ErPr_ERR_DESCR* err);
  // Flushes, closes and syncs the temporary file, gives it its permission
  // bits and renames it over the target. On failure the temporary file is
  // removed and the target is left as it was.
  bool Commit(ErPr_ERR_DESCR* err);
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  // The file that is replaced: the target with a symbolic link resolved.
  const std::string& Target() const { return target_; }

  // 0666 less the process's umask (read without changing it where the
  // system tells it).
  static unsigned NewFileMode();

 private:
  std::string target_;
  std::string temp_;
  std::unique_ptr<DataSourceFile> out_;
};
