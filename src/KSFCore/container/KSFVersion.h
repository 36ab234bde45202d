#pragma once
// The versions at which the layout of a recording changes, each written
// once. A recording's version is V = major * 100 + minor (21.00 is 2100);
// every constant is the first version of the new layout, so a reader asks
// `v >= KSFVersion::kX`. Where one version brought changes that the code
// tests apart, each change has its own name for the same number.
//
// The classes that read and write one part of a file name the switches of
// their own layout (e.g. ParticipantRecord::kIdVersion); those names are
// defined from these.

class KSFVersion {
 public:
  // The versions this system opens.
  static constexpr int kOldest = 200;
  static constexpr int kNewest = 2799;

  // 3.00: the frame index ("tabl"; before it the audio length follows from
  // the payload size), video records and markers between the audio frames,
  // video stream descriptors ("vdeo").
  static constexpr int kFrameIndex = 300;
  // 3.01: a stream descriptor holds the bitmap header and the frame rate.
  static constexpr int kVideoFormat = 301;
  // 4.00: channel names in "chnl"; the bookmark's speaker.
  static constexpr int kNames = 400;
  // 5.00: the protection values ("crpt"), seal areas (whose markers held a
  // data offset until 13.00), the enciphered flag of video records.
  static constexpr int kProtection = 500;
  static constexpr int kSealAreas = kProtection;
  // 6.00: video records have a 20-byte header (34 before), stream
  // descriptors a quality field; the descriptors stay before the audio
  // (below 6.00 a save rewrites them after it).
  static constexpr int kVideoLayout = 600;
  // 6.02: the binary index carries A, B and the checksum of the rewritten
  // part (the checksum is written from here on).
  static constexpr int kChecksum = 602;
  // 7.00: the bookmark's colour.
  static constexpr int kColor = 700;
  // 8.00: attached files.
  static constexpr int kAttachments = 800;
  // 9.00: docket notes (DOCKTYPE, the case texts of "mt" until 18.00);
  // empty bookmark texts and an unset colour are no longer written.
  static constexpr int kDocketNotes = 900;
  // 9.01: codec data in stream descriptors.
  static constexpr int kCodecData = 901;
  // 10.00: video records name their stream; redaction markers keep their
  // data offset.
  static constexpr int kStreamNumbers = 1000;
  static constexpr int kRedactionOffsets = kStreamNumbers;
  // 11.00: sessions ("rinf") and signatures ("sign") are written.
  static constexpr int kSessions = 1100;
  // 13.00: the edit history ("bist"); seal markers hold a sample position
  // and keep their data offset apart.
  static constexpr int kEditHistory = 1300;
  // 17.00: video records carry a decoder value.
  static constexpr int kDecoderValue = 1700;
  // 18.00: the notes configuration (after "##DKNOTA##" in "meta").
  static constexpr int kNotesConfig = 1800;
  // 19.00: the bookmark's FLAGMARK (an attachment's flags move there from
  // ATTACHFLAG).
  static constexpr int kFlagMark = 1900;
  // 20.00: remote conferences: participant records ("ptci"), their start
  // and stop records in the payload, the conference flag of a stream.
  static constexpr int kConference = 2000;
  // ... and the binary index stores the length of one channel (of all
  // channels before).
  static constexpr int kChannelLength = kConference;
  // 21.00: the directory is followed by the 12-byte tail (A, B, checksum) ...
  static constexpr int kTail = 2100;
  // ... the metadata tree ("meta") replaces "wfmt", "chnl" and "crpt", and
  // the index, the signatures, the notes configuration and a participant's
  // stream are trees ...
  static constexpr int kTrees = kTail;
  // ... which declare utf-8 (windows-1252 before).
  static constexpr int kUtf8 = kTail;
  // 22.00: the full list of signatures; CAD parameters in notes.
  static constexpr int kSignatureList = 2200;
  static constexpr int kCadParams = kSignatureList;
  // 23.00: participant ids and channel lists.
  static constexpr int kParticipantIds = 2300;
  // 24.00: channel roles.
  static constexpr int kRoles = 2400;
  // 25.00: the phases of a participant bring their own stream formats.
  static constexpr int kPhaseStreams = 2500;
  // 26.00: conference logs ("prot") and the opaque storage ("stor") are
  // written; a participant's stream and channel entries.
  static constexpr int kConferenceLogs = 2600;
  // 27.00: bookmarks store their audio time (AUDTIME) in place of
  // CRTIMEUTC; a participant's role; the time zone of the application.
  static constexpr int kAudioTime = 2700;
  static constexpr int kParticipantRole = kAudioTime;
  static constexpr int kTimeZone = kAudioTime;
  // 27.01: conference logs hold a tree.
  static constexpr int kConferenceLogTree = 2701;
};
