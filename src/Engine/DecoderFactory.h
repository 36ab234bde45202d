#pragma once
// Creates the decoder for a recording: on a path (a local file source is
// made for it) or on a byte source the caller already has. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "KSFCore/annotations/AppIdentity.h"
#include "KSFMacCommon/AudioDecoder.h"

class COneErrInfo;
class CReleaseModeDebug;
class DataSource;

class DecoderFactory {
 public:
  // File name extensions the player opens ("ksf").
  static std::vector<std::string> SupportedExtensions();

  // Null when the file cannot be opened or is not a playable recording
  // (err says why).
  static std::unique_ptr<AudioDecoder> CreateDecoderForPath(const std::string& path,
                                                            COneErrInfo* err,
                                                            CReleaseModeDebug* logger = nullptr,
                                                            const AppIdentity& identity = {});
  // On success the decoder owns the source. On failure null is returned and
  // `source` still holds the caller's source, open and usable.
  static std::unique_ptr<AudioDecoder> CreateDecoderForSource(std::unique_ptr<DataSource>& source,
                                                              COneErrInfo* err,
                                                              CReleaseModeDebug* logger = nullptr,
                                                              const AppIdentity& identity = {});
};
