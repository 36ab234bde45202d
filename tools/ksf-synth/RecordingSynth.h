#pragma once
// What a synthesised recording contains, in typed values, and how it goes
// into a RecordingWriter: the format chunks of the writer's version, Speex
// audio coded from WAV inputs (one per channel), marker, attachment and
// remote-conference records, video streams of coded test-card pictures,
// the frame index, sessions and signatures.
//
// Data payload, in recording order: one audio frame per Speex packet time
// (each channel's packet, in ascending channel order, BlockAlign() bytes
// each); the records and video frame records that belong to a time are
// placed just before the audio frame whose time span holds it (those at or
// after the end go after the last frame). Each channel is coded once and
// repeated as often as needed to fill the duration, and the payload is
// written while the file streams out, so long recordings need neither long
// inputs nor memory for the payload.
//
// Apply() checks everything against the writer's version first (what the
// version cannot carry, such as markers below 3.00, is an error; texts the
// version's chunks have no place for, such as roles below 24.00, are left
// out) and reads and codes the inputs; the writer then holds a producer that
// writes the payload and the index. One thread at a time.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KSFCore/AppProperties.h"
#include "KSFCore/ChannelDesc.h"
#include "KSFCore/SessionList.h"
#include "KSFCore/SignatureList.h"
#include "ksf-synth/SpeexChannelEncoder.h"
#include "ksf-synth/VideoEncoder.h"

class RecordingWriter;

class RecordingSynth {
 public:
  // Video frame record layout switches, by version V.
  static constexpr int kShortRecordHeaderVersion = 600;  // H1 = 20 from here, 34 before
  static constexpr int kEncryptedFlagVersion = 500;
  static constexpr int kStreamNumberVersion = 1000;
  static constexpr int kDecoderValueVersion = 1700;
  // Units other than audio frames and attachments exist from 3.00 ...
  static constexpr int kRecordsVersion = 300;
  // ... remote-conference records from 20.00.
  static constexpr int kConferenceVersion = 2000;
  // Sessions and signatures are written from 11.00.
  static constexpr int kSessionsVersion = 1100;
  static constexpr int kRoleVersion = 2400;

  struct Channel {
    ChannelDesc desc;
    std::string input;  // WAV file; empty: silence
  };

  struct Record {
    enum class Kind { kMarker, kCropMarker, kAttachment, kConferenceStart, kConferenceStop };
    Kind kind = Kind::kMarker;
    double time = 0;                    // seconds
    std::string name;                   // attachments: the file name
    std::vector<std::uint8_t> payload;  // attachments and conference records
  };

  struct VideoStream {
    VideoEncoder::Settings coding;
    std::string name;                           // the stream's display name (tree form only)
    std::int32_t quality = 0;                   // kept in the descriptor only
    bool conference = false;                    // remote-conference stream (from 20.00)
    std::set<std::int64_t> encryptedKeyFrames;  // picture numbers; each must be a key frame
    std::uint16_t decoderValue = 0;  // the 16-bit value of every frame record (from 17.00)
  };

  // The format chunks of the version ("wfmt", "chnl", "crpt", "vdeo" below
  // 21.00; "meta" from 21.00). A chunk of the same kind and index already
  // in the writer is kept instead of the generated one.
  bool writeFormat = true;
  bool olderMeta = false;  // below 21.00 also the older "meta" tree
  // 0: one bit per channel from bit 0 (bits 0 and 1 without channels).
  std::uint32_t channelMask = 0;
  std::vector<Channel> channels;
  SpeexChannelEncoder::Settings speex;
  AppProperties properties;

  // The audio payload: written when `audio` is set (or any channel has an
  // input); otherwise the writer's own data payload stays.
  bool audio = false;
  std::optional<double> duration;  // seconds; default: the longest input
  std::uint8_t indexStep = 1;      // seconds between index entries; 0: no index
  std::vector<Record> records;
  std::vector<VideoStream> video;

  SessionList sessions;
  SignatureList signatures;

  // Relative input paths are taken from this folder (empty: as they are).
  std::string inputFolder;

  // Adds everything to writer, whose version must already be set. False,
  // with *error naming what is wrong, when the description does not fit the
  // version or an input cannot be read or coded; the writer should then be
  // dropped.
  bool Apply(RecordingWriter& writer, std::string* error) const;

  // The mask in use (channelMask, or its default).
  std::uint32_t EffectiveMask() const;
};
