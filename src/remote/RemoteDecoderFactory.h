#pragma once
// What opening an address needs from the player's engine, which lies beside
// this layer rather than below it: the container's analysis of a fetched
// tail (KSFFileMac::InitAnalyzeBuffer in the engine) and the making of the
// recording decoder on a byte source, exactly as for a local file. The
// document (or a program) passes an implementation in; the opening itself
// stays free of the engine.

#include <cstddef>
#include <cstdint>
#include <memory>

class AudioDecoder;
class COneErrInfo;
class DataSource;
struct ErPr_ERR_DESCR;

class RemoteDecoderFactory {
 public:
  RemoteDecoderFactory() = default;
  RemoteDecoderFactory(const RemoteDecoderFactory&) = delete;
  RemoteDecoderFactory& operator=(const RemoteDecoderFactory&) = delete;
  virtual ~RemoteDecoderFactory() = default;

  // tail holds the last `length` bytes of a file of fileLength bytes of
  // version V (major * 100 + minor): the offset and length of the audio
  // data payload from the trailer and directory, or false with err filled.
  // Owner thread.
  virtual bool AnalyzeTail(const std::uint8_t* tail, std::size_t length, std::uint64_t fileLength,
                           int version, std::int64_t* dataOffset, std::int64_t* dataLength,
                           ErPr_ERR_DESCR* err) = 0;
  // The recording decoder on the source, opened. On success it owns the
  // source; on failure null is returned, err says why and `source` still
  // holds the source. Called on a worker thread of the opening, so that the
  // source can download what the analysis reads.
  virtual std::unique_ptr<AudioDecoder> CreateDecoder(std::unique_ptr<DataSource>& source,
                                                      COneErrInfo* err) = 0;
};
