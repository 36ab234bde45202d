#pragma once
// One open recording: analyses the file through a byte source and keeps
// everything the player needs from it. The audio payload stays on disk and
// is read frame by frame; every other chunk is held in memory.
//
// Ownership: the input source belongs to the decoder that opened the file;
// the write source (a second, read-write handle on the same path) belongs
// to this object. A KSFFile without a write source is read-only.
// Used by one thread at a time.

#include <memory>
#include <string>

#include "KSFCore/AppIdentity.h"
#include "KSFCore/KSFContainer.h"

class COneErrInfo;
class CReleaseModeDebug;
class DataSource;

class KSFFile {
 public:
  // User texts of a failed analysis.
  static constexpr const char* kTextInvalid = "The file is not a valid or supported KSF file.";
  static constexpr const char* kTextUnsupportedVersion =
      "Unsupported version of the KSF file (%d.%d).";
  static constexpr int kMinVersion = 200;
  static constexpr int kMaxVersion = 2799;

  explicit KSFFile(CReleaseModeDebug* logger = nullptr, AppIdentity identity = {});
  virtual ~KSFFile();
  KSFFile(const KSFFile&) = delete;
  KSFFile& operator=(const KSFFile&) = delete;

  // Analyses a recording. With a new input it first resets and tries to
  // open a write source; with null it analyses the current input again.
  // On failure the record's text is what to tell the user.
  bool AnalyzeSource(DataSource* input, COneErrInfo* err);

  // Closes both sources and clears all state.
  virtual void ResetFile();
  // Opens the write source; a failure leaves the file read-only.
  virtual void OpenWriteSource();

  const KSFContainer& Container() const { return container_; }
  KSFContainer& Container() { return container_; }
  DataSource* Input() const { return input_; }
  DataSource* WriteSource() const { return writeSource_.get(); }
  bool IsReadOnly() const { return writeSource_ == nullptr; }
  int Version() const { return container_.Version(); }
  CReleaseModeDebug* Logger() const { return logger_; }
  const AppIdentity& Identity() const { return identity_; }

 protected:
  std::unique_ptr<DataSource> writeSource_;

 private:
  bool Analyze(COneErrInfo& rec);

  CReleaseModeDebug* logger_;
  AppIdentity identity_;
  DataSource* input_ = nullptr;
  KSFContainer container_;
};
