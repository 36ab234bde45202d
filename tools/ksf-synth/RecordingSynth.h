#pragma once
// What a synthesised recording contains, in typed values, and how it goes
// into a RecordingWriter: the format chunks of the writer's version, Speex
// audio coded from WAV inputs (one per channel), marker, attachment and
// remote-conference records, video streams of coded test-card pictures,
// the frame index, sessions and signatures, and the annotations: bookmarks
// ("mark"), case notes ("info"), the notes configuration (in "meta"),
// remote-conference participants ("ptci", with their channels in the audio
// frames) and conference logs ("prot").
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
// Annotation times are seconds; the writer turns them into what the chunks
// store: the position of the audio frame whose time span holds the time
// (bytes of the decoded stream, stored as samples) and that frame's data
// offset (bytes from the payload start). While a participant is active its
// channels join every audio frame that starts inside its activity: a frame
// holds the blocks of the recording's channels and of the active
// participants' channels, in ascending channel number. The "mark" and
// "ptci" chunks need the data offsets, so the payload producer writes them
// (after the other trailing chunks).
//
// Apply() checks everything against the writer's version first (what the
// version cannot carry, such as markers below 3.00, is an error; texts the
// version's chunks have no place for, such as roles below 24.00, are left
// out) and reads and codes the inputs; the writer then holds a producer that
// writes the payload and the index. One thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KSFCore/annotations/Bookmark.h"
#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/conference/ConferenceLog.h"
#include "KSFCore/conference/ParticipantRecord.h"
#include "KSFCore/formats/ChannelDesc.h"
#include "KSFCore/metadata/AppProperties.h"
#include "KSFCore/metadata/MetaChunk.h"
#include "KSFCore/metadata/NotesConfig.h"
#include "KSFCore/metadata/SessionList.h"
#include "KSFCore/metadata/SignatureList.h"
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
  // Annotations whose meaning the older layouts cannot carry.
  static constexpr int kSealVersion = 500;            // seal areas
  static constexpr int kAttachmentMarkVersion = 800;  // the bookmark of an attachment
  static constexpr int kRedactionVersion = 1000;      // redaction markers' data offsets
  static constexpr int kDocketTypeVersion = 900;      // DOCKTYPE
  static constexpr int kLegacyCaseVersion = 900;      // case texts of "mt", to 17.99
  static constexpr int kNotesConfigVersion = 1800;    // DOCKNOTA (after "##DKNOTA##" below 21.00)
  static constexpr int kFixNotaVersion = 2100;        // FIXNOTA
  static constexpr int kConferenceLogVersion = 2600;

  // A steady tone heard on a channel that has no input: silence until `at`
  // seconds, then `seconds` of a sine at `hz` (0: none).
  struct Tone {
    double hz = 0;
    double at = 0;
    double seconds = 0;
  };

  struct Channel {
    ChannelDesc desc;
    std::string input;  // WAV file; empty: its tone (below), or silence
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
    std::uint32_t fourCC = 0;  // the descriptor's FourCC instead of the codec's (0: the codec's)
  };

  // The format chunks of the version ("wfmt", "chnl", "crpt", "vdeo" below
  // 21.00; "meta" from 21.00). A chunk of the same kind and index already
  // in the writer is kept instead of the generated one.
  bool writeFormat = true;
  bool olderMeta = false;  // below 21.00 also the older "meta" tree
  // 0: one bit per channel from bit 0 (bits 0 and 1 without channels).
  std::uint32_t channelMask = 0;
  std::vector<Channel> channels;
  // Per entry of `channels` (entries past its end: no tone); heard on a
  // channel without an input.
  std::vector<Tone> tones;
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

  // A bookmark: the stored record (kind and sequence number in idMark,
  // texts, colour, flags, creation stamps, docket type, play mode and
  // distortion parameters, CAD parameters) and where it lies. A sequence
  // number of 0 takes the next free one (list order). Position and data
  // offset come from `time`; without a time the position is unknown.
  // AUDTIME (stored from 27.00) is computed from the time markers as the
  // reader of older files does. An AttachedFile also writes an attachment
  // record of `attachment` bytes named record.attachName at its time; its
  // data offset and size are the record's.
  struct BookmarkSpec {
    Bookmark record;
    std::optional<double> time;
    std::vector<std::uint8_t> attachment;
  };
  std::vector<BookmarkSpec> bookmarks;

  // The case notes ("info"; none when empty).
  CaseNotes caseNotes;
  // The notes configuration: in "meta" from 21.00, after "##DKNOTA##" in the
  // older "meta" from 18.00 (which is then written). FIXNOTA from 21.00.
  std::optional<NotesConfig> notesConfig;
  // The case texts of the older "meta" (9.00 to 17.99; written then).
  MetaChunk::LegacyCaseItems caseTexts;

  // A remote-conference participant (from 20.00). `record` gives the id
  // (from 23.00; below, the id is the channel mask), type, names, stream
  // information and channel entries (one below 23.00); the header's masks
  // and channel texts follow from the entries. Phases, fragments, stream
  // and "bc" entries are made from the timed lists. Participant channels
  // are numbered 0..15 apart from the recording's own; `inputs` (one per
  // channel entry, entries of one channel only) gives their WAV files,
  // silence otherwise.
  struct ParticipantSpec {
    struct Active {
      double begin = 0;
      std::optional<double> end;               // none: active to the end
      std::optional<std::uint32_t> audioMask;  // default: every channel of the participant
      std::optional<std::uint32_t> videoMask;  // default: every stream of the participant
    };
    template <typename Entry>
    struct Timed {
      double time = 0;
      Entry entry;  // position and data offset are filled in
    };
    ParticipantRecord record;
    std::vector<std::string> inputs;
    std::vector<Active> active;
    std::vector<Timed<ParticipantRecord::Fragment>> fragments;         // from 24.00
    std::vector<Timed<ParticipantRecord::StreamEntry>> streamEntries;  // from 26.00
    std::vector<Timed<ParticipantRecord::BcEntry>> bcEntries;          // from 26.00
  };
  std::vector<ParticipantSpec> participants;

  // Conference logs ("prot", from 26.00; entries and events from 27.01).
  std::vector<ConferenceLog> conferenceLogs;

  // Relative input paths are taken from this folder (empty: as they are).
  std::string inputFolder;

  // Adds everything to writer, whose version must already be set. False,
  // with *error naming what is wrong, when the description does not fit the
  // version or an input cannot be read or coded; the writer should then be
  // dropped.
  bool Apply(RecordingWriter& writer, std::string* error) const;

  // The descriptor of a coded stream as the format chunks (or a
  // participant's record) carry it: bitmap header and codec data, FourCC,
  // size, rate, codec and stream names.
  static VideoStreamDesc StreamDesc(const VideoStream& stream);

  // The mask in use (channelMask, or its default).
  std::uint32_t EffectiveMask() const;

  // The bookmark list of `specs` for a file of `version` with bookmark
  // format `format` and blocks of `blockAlign` bytes: each position is that
  // of the frame frameAt(time) gives, sequence numbers are assigned and
  // audio times computed from the time markers; dataOffset(i) gives the
  // data offset of spec i. False, with *error, for what the version cannot
  // carry or a sequence number used twice.
  static bool MakeBookmarks(const std::vector<BookmarkSpec>& specs, int version,
                            const BookmarkFormat& format, std::size_t blockAlign,
                            const std::function<std::uint64_t(double)>& frameAt,
                            const std::function<std::int64_t(std::size_t)>& dataOffset,
                            BookmarkList& list, std::string* error);
};
