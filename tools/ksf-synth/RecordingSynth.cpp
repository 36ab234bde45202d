/*
 * Turns a RecordingSynth description into a recording. Apply checks every part against the
 * writer's version, adds the format, case, session, signature and conference chunks, codes each
 * channel once with Speex and gathers all the payload needs into a Plan. It then gives the writer
 * a producer that walks the audio frames in order, writing for each frame the records and
 * test-card pictures whose time falls in its span, then the frame's channel blocks, and noting
 * byte offsets as it goes. Chunks that need those offsets (frame index, bookmarks, participants)
 * are built after the payload and handed back as late chunks.
 */
#include "ksf-synth/RecordingSynth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "KSFCore/annotations/CadParams.h"
#include "KSFCore/conference/ConferenceLogChunk.h"
#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/formats/VideoStreamDesc.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/metadata/MetaChunk.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/TestCard.h"
#include "ksf-synth/WavInput.h"

namespace {

// A fault in the description against the version or the inputs.
struct SynthError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Same envelope stripping as in the format chunks: the payload of a chunk built by a library
// writer, for the RecordingWriter chunk lists.
std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& chunkBytes) {
  const std::uint8_t* begin = chunk::Payload(chunkBytes.data());
  return {begin, begin + chunk::PayloadSize(chunkBytes.size())};
}

// Versions are integers of major × 100 + minor: 2100 reads "21.00", 517 reads "5.17".
std::string VersionText(int v) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", v / 100, v % 100);
  return text;
}

// Throws, so the first feature the file's version cannot carry stops Apply with a message naming
// both versions.
void NeedVersion(int version, int from, const std::string& what) {
  if (version < from) {
    throw SynthError(what + " cannot be written below version " + VersionText(from) +
                     " (this file is " + VersionText(version) + ")");
  }
}

// The 40-byte bitmap information header of a stream: 24-bit pictures of
// its size, compression = the FourCC.
std::vector<std::uint8_t> BitmapHeader(const VideoEncoder::Settings& s) {
  // Size 40, width, height, one plane, 24 bits and the FourCC, then the image size width × height
  // × 3 and four zero fields: 4+4+4+2+2+4+4+16 = 40 bytes.
  ByteWriter w;
  w.U32(40).I32(s.width).I32(s.height).U16(1).U16(24).U32(VideoEncoder::FourCC(s.codec));
  w.U32(static_cast<std::uint32_t>(s.width) * static_cast<std::uint32_t>(s.height) * 3);
  w.U32(0).U32(0).U32(0).U32(0);
  return w.Bytes();
}

// One unit of the payload other than an audio frame.
struct Unit {
  double time = 0;
  int order = 0;           // ties: records in list order, then video streams by number
  std::size_t record = 0;  // records: the index into Plan::records
  bool isRecord = false;
  int stream = -1;           // video: the stream's position
  std::int64_t picture = 0;  // video: the picture number
};

// A participant's activity in audio frames: the frames [begin, end) carry
// the channels of mask.
struct FrameSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t mask = 0;
};

// Everything the payload producer needs, computed once by Apply.
struct Plan {
  int version = 0;
  std::size_t blockAlign = 0;
  int samplesPerPacket = 0;
  int sampleRate = 0;
  // Audio frames in the payload; each carries one block of blockAlign bytes per channel sounding
  // in it.
  std::uint64_t frames = 0;
  // The recording's own channels, which sound in every frame; participants' channels are added per
  // frame by MaskAt.
  std::uint32_t ownMask = 0;
  // Per channel number, whole packets (empty: the channel never sounds).
  std::array<std::vector<std::uint8_t>, 32> packets;
  // Channels heard once (a tone): after their packets, `silence`.
  std::array<bool, 32> once{};
  std::vector<std::uint8_t> silence;  // one packet
  std::vector<FrameSpan> participantSpans;
  std::vector<RecordingSynth::Record> records;
  std::vector<RecordingSynth::VideoStream> video;
  // Seconds between frame index entries; 0 writes no index.
  std::uint8_t indexStep = 0;
  std::uint32_t channelCount = 0;
  FrameIndex index;  // A, B and checksum for the binary form

  // Annotations that need data offsets: written after the payload.
  BookmarkFormat bookmarkFormat;
  std::vector<RecordingSynth::BookmarkSpec> bookmarks;
  std::vector<std::size_t> attachmentRecord;  // per bookmark: its record, or npos
  std::vector<RecordingSynth::ParticipantSpec> participants;
  std::vector<std::uint64_t> offsetFrames;  // ascending: frames whose data offset is needed

  // The audio frame whose time span holds t (frames at or past the end: the
  // end).
  std::uint64_t FrameAt(double t) const {
    // At 8000 Hz and 160 samples per packet there are 50 frames per second, so t = 1.0 gives
    // floor(50 + 1e-9) = 50; the epsilon keeps a time that lies exactly on a frame boundary from
    // falling into the frame before through rounding.
    const double f = std::floor(t * sampleRate / samplesPerPacket + 1e-9);
    if (f <= 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(f), frames);
  }
  double Seconds() const { return double(frames) * samplesPerPacket / sampleRate; }
  std::int64_t Pictures(const RecordingSynth::VideoStream& s) const {
    // Pictures whose start lies inside the recording: 10 s at 25 fps gives 250 pictures, numbered
    // 0..249, picture n at n / fps seconds.
    return static_cast<std::int64_t>(std::ceil(Seconds() * s.coding.fps - 1e-9));
  }
  // The channels of frame f.
  std::uint32_t MaskAt(std::uint64_t f) const {
    // Span ends are exclusive; an open-ended activity has end frames + 1, so it lasts through the
    // final frame.
    std::uint32_t mask = ownMask;
    for (const FrameSpan& s : participantSpans) {
      if (s.begin <= f && f < s.end) mask |= s.mask;
    }
    return mask;
  }
};

// Markers are only their 8-byte tag; conference records add a 32-bit length before their payload.
std::vector<std::uint8_t> RecordBytes(const RecordingSynth::Record& r) {
  using Kind = RecordingSynth::Record::Kind;
  ByteWriter w;
  switch (r.kind) {
    case Kind::kMarker:
      w.Text("audi#mrk");
      break;
    case Kind::kCropMarker:
      w.Text("audi#crp");
      break;
    case Kind::kAttachment:
      // "attx#bgn", total length (64-bit), the file name NUL-terminated,
      // the contents, "attx#end".
      w.Text("attx#bgn").U64(8 + 8 + r.name.size() + 1 + r.payload.size() + 8);
      w.Text(r.name).U8(0).Raw(r.payload.data(), r.payload.size()).Text("attx#end");
      break;
    case Kind::kConferenceStart:
    case Kind::kConferenceStop:
      w.Text(r.kind == Kind::kConferenceStart ? "ptch#str" : "ptch#stp");
      w.U32(static_cast<std::uint32_t>(r.payload.size())).Raw(r.payload.data(), r.payload.size());
      break;
  }
  return w.Bytes();
}

// A video frame record for the version:
//   0 "cadr#bgn" | 8 total length S (32-bit) | 12 .. H1: the picture number
//   (32-bit) and its time in ms (32-bit), zeros up to H1 | H1 key-frame flag
//   | H1+1 encrypted flag (from 5.00) | H1+2 stream number (from 10.00) |
//   H1+3 16-bit value (from 17.00) | H2-4 picture length Z | H2 picture |
//   H2+Z "cadr#end".
std::vector<std::uint8_t> VideoRecord(int version, const VideoEncoder::Packet& packet,
                                      bool encrypted, std::uint8_t stream, std::uint16_t value,
                                      std::int64_t picture, double time) {
  // The longer header of older versions puts the flags at offset 34, the short one at 20; the gap
  // after the number and time is filled with zeros.
  const std::size_t h1 = version < RecordingSynth::kShortRecordHeaderVersion ? 34 : 20;
  ByteWriter w;
  // The total length at offset 8 starts as a placeholder and is patched once the whole record is
  // written.
  w.Text("cadr#bgn").U32(0);
  w.U32(static_cast<std::uint32_t>(picture))
      .U32(static_cast<std::uint32_t>(std::llround(time * 1000)));
  while (w.Size() < h1) w.U8(0);
  w.U8(packet.key ? 1 : 0);
  if (version >= RecordingSynth::kEncryptedFlagVersion) w.U8(encrypted ? 1 : 0);
  if (version >= RecordingSynth::kStreamNumberVersion) w.U8(stream);
  if (version >= RecordingSynth::kDecoderValueVersion) w.U16(value);
  w.U32(static_cast<std::uint32_t>(packet.bytes.size()));
  w.Raw(packet.bytes.data(), packet.bytes.size()).Text("cadr#end");
  // S counts the whole record, both tags included.
  w.PatchU32(8, static_cast<std::uint32_t>(w.Size()));
  return w.Bytes();
}

// The "ptci" records with positions and data offsets filled in.
std::vector<ParticipantRecord> ParticipantRecords(
    const Plan& plan, const std::function<std::int64_t(double)>& offsetAt) {
  // The records from CheckParticipants have had their timed entries cleared; they are rebuilt here
  // from the spec's times.
  std::vector<ParticipantRecord> records;
  for (const RecordingSynth::ParticipantSpec& p : plan.participants) {
    ParticipantRecord r = p.record;
    auto place = [&](double t, std::int64_t& samples, std::int64_t& dataOffset) {
      // Byte position in the audio = frame × blockAlign; the sample count follows from it through
      // the bookmark format, while the data offset is the payload byte where that frame starts.
      const auto position = static_cast<std::int64_t>(plan.FrameAt(t) * plan.blockAlign);
      samples = plan.bookmarkFormat.SamplesFromPosition(position);
      dataOffset = offsetAt(t);
    };
    for (const RecordingSynth::ParticipantSpec::Active& a : p.active) {
      ParticipantRecord::Phase begin;
      // Phase type 1 opens an activity and 0 closes it; an opening phase names the stream only
      // when it shows video.
      begin.type = 1;
      begin.audioMask = a.audioMask.value_or(r.audioMask);
      begin.videoMask = a.videoMask.value_or(r.videoMask);
      if (begin.videoMask != 0) begin.stream = r.stream;
      place(a.begin, begin.samples, begin.dataOffset);
      r.phases.push_back(std::move(begin));
      if (a.end) {
        ParticipantRecord::Phase end;
        end.type = 0;
        place(*a.end, end.samples, end.dataOffset);
        r.phases.push_back(std::move(end));
      }
    }
    for (const auto& f : p.fragments) {
      ParticipantRecord::Fragment e = f.entry;
      place(f.time, e.samples, e.dataOffset);
      r.fragments.push_back(std::move(e));
    }
    for (const auto& v : p.streamEntries) {
      ParticipantRecord::StreamEntry e = v.entry;
      // Stream and bc entries keep only the data offset; the sample count is computed and dropped.
      std::int64_t samples = 0;
      place(v.time, samples, e.dataOffset);
      r.streamEntries.push_back(e);
    }
    for (const auto& b : p.bcEntries) {
      ParticipantRecord::BcEntry e = b.entry;
      std::int64_t samples = 0;
      place(b.time, samples, e.dataOffset);
      r.bcEntries.push_back(e);
    }
    records.push_back(std::move(r));
  }
  return records;
}

// The chunks that need the data offsets of the written payload.
void AddAnnotationChunks(const Plan& plan, const std::vector<std::uint64_t>& frameOffsets,
                         const std::vector<std::uint64_t>& recordOffsets,
                         std::vector<RecordingWriter::Chunk>& late) {
  // Looks up the payload offset noted for a time's frame; Apply must have put that frame into
  // offsetFrames, otherwise this throws.
  auto offsetAt = [&](double t) {
    const std::uint64_t f = plan.FrameAt(t);
    const auto it = std::lower_bound(plan.offsetFrames.begin(), plan.offsetFrames.end(), f);
    if (it == plan.offsetFrames.end() || *it != f) throw SynthError("no data offset for a time");
    return static_cast<std::int64_t>(frameOffsets[std::size_t(it - plan.offsetFrames.begin())]);
  };
  if (!plan.bookmarks.empty()) {
    BookmarkList list;
    std::string why;
    const bool made = RecordingSynth::MakeBookmarks(
        plan.bookmarks, plan.version, plan.bookmarkFormat, plan.blockAlign,
        [&](double t) { return plan.FrameAt(t); },
        [&](std::size_t i) -> std::int64_t {
          const RecordingSynth::BookmarkSpec& b = plan.bookmarks[i];
          // An attachment's bookmark points at its own "attx" record rather than at the start of
          // the frame.
          if (plan.attachmentRecord[i] != std::string::npos) {
            return static_cast<std::int64_t>(recordOffsets[plan.attachmentRecord[i]]);
          }
          // A bookmark without a time gets data offset 0.
          return b.time ? offsetAt(*b.time) : 0;
        },
        list, &why);
    std::vector<std::uint8_t> mark;
    if (!made) throw SynthError(why);
    if (!list.Write(plan.version, mark, nullptr, nullptr))
      throw SynthError("cannot write the bookmarks");
    RecordingWriter::Chunk c;
    c.kind = "mark";
    c.payload = PayloadOf(mark);
    late.push_back(std::move(c));
  }
  if (!plan.participants.empty()) {
    std::vector<std::uint8_t> ptci;
    COneErrInfo rec;
    if (!ParticipantChunk::Write(ParticipantRecords(plan, offsetAt), plan.version, ptci, &rec) ||
        ptci.empty()) {
      throw SynthError("cannot write the participants: " + rec.GetExt());
    }
    RecordingWriter::Chunk c;
    c.kind = "ptci";
    c.payload = PayloadOf(ptci);
    late.push_back(std::move(c));
  }
}

// Called through the writer's producer; every fault becomes false with its text in *error, so no
// exception leaves it.
bool Produce(const Plan& plan, RecordingWriter::PayloadOut& out,
             std::vector<RecordingWriter::Chunk>& late, std::string* error) {
  try {
    std::vector<std::unique_ptr<VideoEncoder>> encoders;
    std::vector<TestCard> cards;
    for (const RecordingSynth::VideoStream& s : plan.video) {
      encoders.push_back(std::make_unique<VideoEncoder>(s.coding));
      cards.emplace_back(s.coding.width, s.coding.height);
    }
    // Per stream: the next picture number to write, and how many pictures the stream has in all.
    std::vector<std::int64_t> nextPicture(plan.video.size(), 0);
    std::vector<std::int64_t> pictures;
    for (const auto& s : plan.video) pictures.push_back(plan.Pictures(s));

    FrameIndex index = plan.index;
    index.step = plan.indexStep;
    std::uint32_t nextEntry = 1;  // entries at STEP, 2 STEP, ... seconds
    auto entryFrame = [&](std::uint32_t i) {
      return static_cast<std::uint64_t>(
          std::ceil(double(i) * plan.indexStep * plan.sampleRate / plan.samplesPerPacket - 1e-9));
    };

    std::vector<std::uint64_t> frameOffsets(plan.offsetFrames.size(), 0);
    std::vector<std::uint64_t> recordOffsets(plan.records.size(), 0);
    std::size_t nextOffset = 0;

    std::size_t nextRecord = 0;
    // Large enough for one block of each of 32 channels, the most a mask can hold.
    std::vector<std::uint8_t> frame(plan.blockAlign * 32);
    std::vector<Unit> units;
    // Runs one step past the last audio frame so that records, pictures and offsets at the very
    // end are still written; that last step writes no audio.
    for (std::uint64_t f = 0; f <= plan.frames; ++f) {
      // The records and pictures of this frame's time span, in time order.
      units.clear();
      // Relies on Apply having sorted the records by time: FrameAt never decreases along the list,
      // so the records of one frame are consecutive.
      while (nextRecord < plan.records.size() && plan.FrameAt(plan.records[nextRecord].time) == f) {
        Unit u;
        u.time = plan.records[nextRecord].time;
        u.order = int(nextRecord);
        u.record = nextRecord++;
        u.isRecord = true;
        units.push_back(u);
      }
      for (std::size_t s = 0; s < plan.video.size(); ++s) {
        const int fps = plan.video[s].coding.fps;
        while (nextPicture[s] < pictures[s] && plan.FrameAt(double(nextPicture[s]) / fps) == f) {
          Unit u;
          u.time = double(nextPicture[s]) / fps;
          // Orders of records lie below every stream's, so at equal times records go first, then
          // streams by number.
          u.order = int(plan.records.size() + s);
          u.stream = int(s);
          u.picture = nextPicture[s]++;
          units.push_back(u);
        }
      }
      std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
        return a.time < b.time || (a.time == b.time && a.order < b.order);
      });
      for (const Unit& u : units) {
        if (u.isRecord) {
          recordOffsets[u.record] = out.Written();
          out.Write(RecordBytes(plan.records[u.record]));
          continue;
        }
        const RecordingSynth::VideoStream& s = plan.video[std::size_t(u.stream)];
        // Each picture is the test card drawn for its number and time, given to its stream's
        // encoder in number order.
        const VideoEncoder::Packet packet = encoders[std::size_t(u.stream)]->Encode(
            cards[std::size_t(u.stream)].Draw(u.picture, u.time), u.picture);
        // Only pictures listed in encryptedKeyFrames get the encrypted flag; Apply checked that
        // each is a key frame.
        out.Write(VideoRecord(plan.version, packet, s.encryptedKeyFrames.count(u.picture) != 0,
                              static_cast<std::uint8_t>(u.stream), s.decoderValue, u.picture,
                              u.time));
      }
      // Annotations at this frame point at its first byte (at the end: the
      // end of the payload).
      while (nextOffset < plan.offsetFrames.size() && plan.offsetFrames[nextOffset] == f) {
        frameOffsets[nextOffset++] = out.Written();
      }
      if (f == plan.frames) break;

      // With step 2, 8000 Hz and 160 samples per packet, entryFrame(1) = 100; at frame 100 the
      // entry gets 2000 ms and the current payload offset, and nextEntry moves on to 2 (frame
      // 200).
      if (plan.indexStep != 0 && f == entryFrame(nextEntry)) {
        const auto ms = static_cast<std::uint32_t>(
            std::llround(double(f) * plan.samplesPerPacket * 1000.0 / plan.sampleRate));
        index.entries.push_back({ms, out.Written()});
        while (entryFrame(nextEntry) <= f) ++nextEntry;
      }
      // The blocks of the frame's channels in ascending channel number.
      const std::uint32_t mask = plan.MaskAt(f);
      std::size_t at = 0;
      for (int bit = 0; bit < 32; ++bit) {
        if (((mask >> bit) & 1u) == 0) continue;
        const std::vector<std::uint8_t>* coded = &plan.packets[std::size_t(bit)];
        std::size_t count = coded->size() / plan.blockAlign;
        // A tone is heard once: from its last packet on, the channel plays the silence packet.
        // Other channels loop, frame f using packet f mod count; with 3 packets frame 7 uses
        // packet 1.
        if (plan.once[std::size_t(bit)] && f >= count) {
          coded = &plan.silence;
          count = 1;
        }
        const std::size_t from = static_cast<std::size_t>(f % count) * plan.blockAlign;
        std::copy_n(coded->begin() + std::ptrdiff_t(from), plan.blockAlign,
                    frame.begin() + std::ptrdiff_t(at));
        at += plan.blockAlign;
      }
      out.Write(frame.data(), at);
    }

    // The index is a late chunk because its entries hold payload offsets; below the records
    // version none is written.
    if (plan.indexStep != 0 && plan.version >= RecordingSynth::kRecordsVersion) {
      index.audioLength = plan.frames * plan.blockAlign;
      const std::vector<std::uint8_t> tabl = index.WriteChunk(plan.version, plan.channelCount);
      if (tabl.empty()) throw SynthError("cannot build the frame index");
      RecordingWriter::Chunk c;
      c.kind = "tabl";
      c.payload = PayloadOf(tabl);
      late.push_back(std::move(c));
    }
    AddAnnotationChunks(plan, frameOffsets, recordOffsets, late);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace

// With no mask given the channel list decides: three channels give 0x7, and an empty list gives
// 0x3.
std::uint32_t RecordingSynth::EffectiveMask() const {
  if (channelMask != 0) return channelMask;
  if (channels.empty()) return 0x3;
  return channels.size() >= 32 ? 0xFFFFFFFFu : (1u << channels.size()) - 1;
}

// Apply calls this once before the payload with zero data offsets, only to check the version rules
// early; AddAnnotationChunks calls it again after the payload with the real offsets.
bool RecordingSynth::MakeBookmarks(const std::vector<BookmarkSpec>& specs, int version,
                                   const BookmarkFormat& format, std::size_t blockAlign,
                                   const std::function<std::uint64_t(double)>& frameAt,
                                   const std::function<std::int64_t(std::size_t)>& dataOffset,
                                   BookmarkList& list, std::string* error) {
  try {
    std::set<std::uint32_t> used;
    // Given sequence numbers are collected first, so numbers handed out below never collide with
    // one given later in the list.
    for (const BookmarkSpec& b : specs) {
      const std::uint32_t seq = b.record.Sequence();
      if (seq != 0 && !used.insert(seq).second) {
        throw SynthError("bookmark sequence number " + std::to_string(seq) + " is used twice");
      }
    }
    BookmarkList out;
    out.format = format;
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const BookmarkSpec& spec = specs[i];
      Bookmark b = spec.record;
      const BookmarkKind kind = b.Kind();
      const std::string what = "bookmark " + std::to_string(i);
      if (kind == BookmarkKind::Unnamed15) throw SynthError(what + ": kind 15 is never written");
      if (bookmark_kind::IsSealMarker(kind)) NeedVersion(version, kSealVersion, "a seal marker");
      if (bookmark_kind::IsRedactionMarker(kind)) {
        NeedVersion(version, kRedactionVersion, "a redaction marker");
      }
      if (kind == BookmarkKind::AttachedFile) {
        NeedVersion(version, kAttachmentMarkVersion, "an attachment's bookmark");
        if (!spec.time) throw SynthError(what + ": an attachment needs its time");
      }
      if (b.dockType != 0) {
        if (kind != BookmarkKind::DocketNote)
          throw SynthError(what + ": only docket notes have a docket type");
        NeedVersion(version, kDocketTypeVersion, "a docket type");
      }
      if ((b.flagMark & Bookmark::kFlagCad) != 0 || b.cad.Present()) {
        if (kind != BookmarkKind::Note)
          throw SynthError(what + ": only notes carry CAD parameters");
        if (!b.cad.Present())
          throw SynthError(what + ": CAD parameters need a position and channels");
        NeedVersion(version, CadParams::kVersion, "CAD parameters");
        b.flagMark |= Bookmark::kFlagCad;
      }
      if (b.Sequence() == 0) {
        // Takes the next number not in use: with 2 given, two unnumbered bookmarks get 1 and 3.
        do {
          ++next;
        } while (used.count(next) != 0);
        if (next > bookmark_kind::kSequenceMask) throw SynthError("too many bookmarks");
        b.idMark = bookmark_kind::MakeId(kind, next);
      }
      if (spec.time) {
        // Position is the byte offset of the frame in the audio; a bookmark without a time is
        // marked as of unknown position.
        b.posMark = static_cast<std::int64_t>(frameAt(*spec.time) * blockAlign);
        b.positionUnknown = false;
      } else {
        b.posMark = 0;
        b.positionUnknown = true;
      }
      b.fPosMark = dataOffset(i);
      b.positionMs = format.PositionMsOf(b.posMark);
      if (kind == BookmarkKind::AttachedFile) {
        b.attachSize = static_cast<std::int64_t>(spec.attachment.size());
        b.attachFlag = b.flagMark;
      }
      out.records.push_back(std::move(b));
    }
    // Flags and audio times are derived over the whole list once every record is in place.
    out.UpdateFlags();
    out.ComputeAudioTimes();
    list = std::move(out);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

// The format block is the 40-byte bitmap header followed by the codec's own data; a FourCC given
// by the stream overrides the codec's.
VideoStreamDesc RecordingSynth::StreamDesc(const VideoStream& s) {
  TestCard card(s.coding.width, s.coding.height);  // checks the size
  VideoStreamDesc desc;
  desc.width = s.coding.width;
  desc.height = s.coding.height;
  desc.fourCC = s.fourCC != 0 ? s.fourCC : VideoEncoder::FourCC(s.coding.codec);
  desc.bitsPerPixel = 24;
  desc.quality = s.quality;
  desc.frameRate = s.coding.fps;
  desc.remoteConference = s.conference;
  desc.formatBlock = BitmapHeader(s.coding);
  const std::vector<std::uint8_t> codecData = VideoEncoder::CodecData(s.coding);
  desc.formatBlock.insert(desc.formatBlock.end(), codecData.begin(), codecData.end());
  desc.codecName = VideoEncoder::CodecName(s.coding.codec);
  desc.sourceName = s.name;
  return desc;
}

namespace {

void CheckTime(double t, double seconds, const std::string& what) {
  // Written with ! so that a NaN time fails too; the end allows 1e-9 s of rounding.
  if (!(t >= 0) || t > seconds + 1e-9) {
    throw SynthError(what + "'s time is outside the recording (" + std::to_string(t) +
                     " s, not 0.." + std::to_string(seconds) + " s)");
  }
}

// Codes the WAV file at `input` (relative to folder) for `coder`.
std::vector<std::uint8_t> CodeInput(const SpeexChannelEncoder& coder, const std::string& input,
                                    const std::string& folder) {
  std::filesystem::path path(input);
  // A relative input path is taken from the description's folder when one is set.
  if (path.is_relative() && !folder.empty()) path = folder / path;
  WavInput wav;
  std::string why;
  if (!wav.Read(path.string(), &why)) throw SynthError(why);
  // Nothing is resampled here: the WAV rate must equal the Speex mode's rate exactly.
  if (wav.sampleRate != std::uint32_t(coder.SampleRate())) {
    throw SynthError(path.string() + ": the sample rate is " + std::to_string(wav.sampleRate) +
                     " Hz, the Speex mode needs " + std::to_string(coder.SampleRate()) +
                     " Hz (resample it first, e.g. sox IN -r " +
                     std::to_string(coder.SampleRate()) + " OUT)");
  }
  if (wav.samples.empty()) throw SynthError(path.string() + ": no samples");
  return coder.Encode(wav.samples);
}

// Codes a channel's tone: silence up to its start, then the sine at half
// of full scale, faded in and out over 20 ms so that it does not
// click.
std::vector<std::uint8_t> CodeTone(const SpeexChannelEncoder& coder,
                                   const RecordingSynth::Tone& tone) {
  constexpr double kLevel = 16384.0;
  constexpr double kFadeSeconds = 0.02;
  const double rate = coder.SampleRate();
  // At 8000 Hz a start of 0.5 s gives 4000 samples of silence before the tone.
  const auto start = static_cast<std::size_t>(tone.at * rate);
  const auto length = static_cast<std::size_t>(tone.seconds * rate);
  const double fade = kFadeSeconds * rate;
  std::vector<std::int16_t> samples(start + length, 0);
  for (std::size_t i = 0; i < length; ++i) {
    // The level reaches full after kFadeSeconds × rate samples (160 at 8000 Hz) and falls again
    // over the last as many.
    const double edge =
        std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(length - i) / fade});
    samples[start + i] = static_cast<std::int16_t>(
        std::lround(kLevel * edge * std::sin(2.0 * M_PI * tone.hz * static_cast<double>(i) / rate)));
  }
  return coder.Encode(samples);
}

// The participants' records without their timed entries, checked against
// the version and the recording's own channels.
std::vector<RecordingSynth::ParticipantSpec> CheckParticipants(
    const std::vector<RecordingSynth::ParticipantSpec>& given, int version, std::uint32_t ownMask,
    double seconds) {
  std::vector<RecordingSynth::ParticipantSpec> out;
  for (std::size_t i = 0; i < given.size(); ++i) {
    RecordingSynth::ParticipantSpec p = given[i];
    ParticipantRecord& r = p.record;
    const std::string what = "participant " + std::to_string(i);
    NeedVersion(version, ParticipantChunk::kFirstVersion, "participants");
    if (r.channels.empty()) throw SynthError(what + ": a participant needs a channel entry");
    if (r.channels.size() > 1) {
      NeedVersion(version, ParticipantRecord::kIdVersion,
                  "a participant with several channel entries");
    }
    if (!p.inputs.empty() && p.inputs.size() != r.channels.size()) {
      throw SynthError(what + ": one input per channel entry");
    }
    // Both masks are rebuilt as the union of the channel entries.
    r.audioMask = r.videoMask = 0;
    for (std::size_t c = 0; c < r.channels.size(); ++c) {
      const ParticipantRecord::Channel& ch = r.channels[c];
      if (ch.audioMask == 0) throw SynthError(what + ": a channel entry without channels");
      if ((ch.audioMask & 0xFFFF0000u) != 0) {
        throw SynthError(what + ": participant channels are numbered 0..15");
      }
      if ((ch.audioMask & ownMask) != 0) {
        throw SynthError(what + ": a channel of the recording itself cannot be a participant's");
      }
      // An input codes a single channel, so its entry must hold exactly one bit.
      if (c < p.inputs.size() && !p.inputs[c].empty() && std::popcount(ch.audioMask) != 1) {
        throw SynthError(what + ": an input belongs to a channel entry of one channel");
      }
      r.audioMask |= ch.audioMask;
      r.videoMask |= ch.videoMask;
    }
    if (version < ParticipantRecord::kIdVersion) {
      // The record header is the only channel entry; its mask is the id.
      if (r.id != 0 && r.id != r.audioMask) {
        throw SynthError(what + ": below 23.00 a participant's id is its channel mask");
      }
      // Below the id version the id is set to the audio mask: channels 4 and 5 give id 0x30.
      r.id = r.audioMask;
      if (std::popcount(r.videoMask) > 1) {
        throw SynthError(what + ": below 23.00 a participant has at most one video stream");
      }
    }
    // The first channel entry also fills the record's own name, description and role.
    r.hasType = true;
    r.channelName = r.channels[0].name;
    r.channelDescription = r.channels[0].description;
    r.channelRole = r.channels[0].role;
    // Timed entries are cleared here and rebuilt after the payload by ParticipantRecords, from the
    // times kept in the spec.
    r.phases.clear();
    r.fragments.clear();
    r.streamEntries.clear();
    r.bcEntries.clear();
    for (const auto& a : p.active) {
      CheckTime(a.begin, seconds, what);
      if (a.end) {
        CheckTime(*a.end, seconds, what);
        if (*a.end < a.begin) throw SynthError(what + ": an activity ends before it begins");
      }
      if (version < ParticipantRecord::kIdVersion && (a.audioMask || a.videoMask)) {
        throw SynthError(what + ": below 23.00 a phase has the participant's channels and stream");
      }
      if (a.audioMask && (*a.audioMask & ~r.audioMask) != 0) {
        throw SynthError(what + ": a phase's channels must be the participant's");
      }
    }
    if (!p.fragments.empty()) {
      NeedVersion(version, ParticipantRecord::kRoleTextVersion, "participant fragments");
    }
    if (!p.streamEntries.empty() || !p.bcEntries.empty()) {
      NeedVersion(version, ParticipantRecord::kEntriesVersion, "participant stream and bc entries");
    }
    for (const auto& f : p.fragments) CheckTime(f.time, seconds, what);
    for (const auto& v : p.streamEntries) CheckTime(v.time, seconds, what);
    for (const auto& b : p.bcEntries) CheckTime(b.time, seconds, what);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Order matters: format chunks first, then trailing chunks, then coding and the plan; the payload
// itself is written by the producer set at the end.
bool RecordingSynth::Apply(RecordingWriter& writer, std::string* error) const {
  try {
    const int version = writer.Version();
    const std::uint32_t mask = EffectiveMask();
    const int count = std::popcount(mask);
    // A given channel list must match the mask's bit count; with no list the mask alone decides.
    if (!channels.empty() && channels.size() != std::size_t(count)) {
      throw SynthError("the channel mask has " + std::to_string(count) + " channels, the list " +
                       std::to_string(channels.size()));
    }

    const SpeexChannelEncoder coder(speex);
    AudioFormatInfo format = synth::SpeexFormat(coder, mask);
    // SpeexFormat made one channel entry per mask bit, as many as the list checked above.
    for (std::size_t i = 0; i < channels.size(); ++i) {
      format.channels[i] = channels[i].desc;
      // Roles have a place in the tree only from 24.00.
      if (version < kRoleVersion) format.channels[i].role.clear();
    }

    // Video streams: their descriptors, and what the version's frame
    // records can carry.
    if (video.size() > VideoStreamDesc::kMaxStreams) {
      throw SynthError("at most " + std::to_string(VideoStreamDesc::kMaxStreams) +
                       " video streams");
    }
    MetaChunk meta;
    meta.properties = properties;
    for (std::size_t i = 0; i < video.size(); ++i) {
      const VideoStream& s = video[i];
      const std::string what = "video stream " + std::to_string(i);
      // Checked inside the loop, so a description without video needs no records version.
      NeedVersion(version, kRecordsVersion, "video");
      if (i > 0) NeedVersion(version, kStreamNumberVersion, "a second video stream");
      if (s.conference) NeedVersion(version, kConferenceVersion, "a remote-conference stream");
      if (!s.encryptedKeyFrames.empty()) {
        NeedVersion(version, kEncryptedFlagVersion, "an encrypted frame");
      }
      if (s.coding.fps < 1 || s.coding.keyInterval < 1) {
        throw SynthError(what + ": frame rate and key interval must be at least 1");
      }
      for (const std::int64_t k : s.encryptedKeyFrames) {
        // Encrypted pictures must be key frames, i.e. multiples of the key interval: with interval
        // 10, pictures 0, 10 and 20 are allowed.
        if (k < 0 || k % s.coding.keyInterval != 0) {
          throw SynthError(what + ": picture " + std::to_string(k) + " is not a key frame");
        }
      }
      meta.streams.push_back(StreamDesc(s));
    }

    // The notes configuration and the case texts live in "meta".
    bool withOlderMeta = olderMeta;
    if (notesConfig) {
      NeedVersion(version, kNotesConfigVersion, "a notes configuration");
      if (notesConfig->fix) NeedVersion(version, kFixNotaVersion, "a fixed notes definition");
      if (!notesConfig->dock) throw SynthError("a notes configuration needs its docket template");
      // Below the tree version a notes configuration can only go in the older "meta" chunk, so
      // that chunk is forced.
      if (version < MetaChunk::kTreeVersion) withOlderMeta = true;
    }
    const bool anyCaseText = std::any_of(caseTexts.texts.begin(), caseTexts.texts.end(),
                                         [](const std::string& t) { return !t.empty(); });
    if (anyCaseText) {
      if (version < kLegacyCaseVersion || version >= kNotesConfigVersion) {
        throw SynthError("case texts are written from 9.00 to 17.99 only");
      }
      meta.legacyCase = caseTexts;
      withOlderMeta = true;
    }
    if (writeFormat) {
      // The format chunks are built in a scratch writer of the same version and copied only where
      // the real writer has no chunk of that kind and index, so chunks given directly are kept.
      RecordingWriter generated;
      generated.SetVersion(writer.Major(), writer.Minor());
      synth::AddFormatChunks(generated, format, std::move(meta), withOlderMeta,
                             notesConfig ? &*notesConfig : nullptr);
      for (const RecordingWriter::Chunk& c : generated.LeadingChunks()) {
        if (!writer.HasChunk(c.kind, c.index)) writer.AddLeading(c.kind, c.payload, c.index);
      }
    } else if (!video.empty() || notesConfig || anyCaseText) {
      throw SynthError(
          "video streams and the notes configuration need the format chunks (\"format\" is false)");
    }

    if (!caseNotes.Empty()) {
      std::vector<std::uint8_t> info;
      COneErrInfo rec;
      if (!caseNotes.WriteChunk(version, info, &rec))
        throw SynthError("case notes: " + rec.GetExt());
      writer.AddTrailing("info", PayloadOf(info));
    }
    if (!sessions.Empty()) {
      NeedVersion(version, kSessionsVersion, "sessions");
      std::vector<std::uint8_t> rinf;
      COneErrInfo rec;
      if (!sessions.Write(version, rinf, &rec)) throw SynthError("sessions: " + rec.GetExt());
      writer.AddTrailing("rinf", PayloadOf(rinf));
    }
    if (!signatures.Empty()) {
      NeedVersion(version, kSessionsVersion, "signatures");
      std::vector<std::uint8_t> sign;
      COneErrInfo rec;
      if (!signatures.Write(version, sign, &rec) || sign.empty()) {
        throw SynthError(
            "signatures: this version's form cannot carry them (below 22.00 it needs a data and "
            "a tail part with certificate 1)" +
            (rec.GetExt().empty() ? std::string() : ": " + rec.GetExt()));
      }
      writer.AddTrailing("sign", PayloadOf(sign));
    }
    if (!conferenceLogs.empty()) {
      NeedVersion(version, kConferenceLogVersion, "conference logs");
      for (const ConferenceLog& log : conferenceLogs) {
        if (!log.OpaqueKind() && !log.OpaqueBody() &&
            (!log.entries.empty() || !log.events.empty())) {
          NeedVersion(version, ConferenceLog::kTreeVersion, "conference log entries and events");
        }
      }
      std::vector<std::uint8_t> prot;
      COneErrInfo rec;
      if (!ConferenceLogChunk::Write(conferenceLogs, version, prot, &rec) || prot.empty()) {
        throw SynthError("conference logs: " + rec.GetExt());
      }
      writer.AddTrailing("prot", PayloadOf(prot));
    }

    // Channels past the end of the tone list get a default Tone.
    auto toneOf = [&](std::size_t k) { return k < tones.size() ? tones[k] : Tone{}; };
    bool anyInput = false;
    for (std::size_t k = 0; k < channels.size(); ++k) {
      anyInput = anyInput || !channels[k].input.empty() || toneOf(k).hz > 0;
    }
    // Without audio the description only writes chunks, and nothing that needs the payload may be
    // asked for.
    if (!audio && !anyInput) {
      if (!records.empty() || !video.empty() || !bookmarks.empty() || !participants.empty()) {
        throw SynthError("records, video, bookmarks and participants need the audio (\"audio\")");
      }
      return true;
    }
    // A payload given directly and one synthesised here cannot both be written.
    if (!writer.Data().payload.empty()) {
      throw SynthError("the data payload is given and also synthesised from the audio");
    }

    // Shared because the producer closure at the end holds a copy of this pointer and keeps the
    // plan after Apply returns.
    auto plan = std::make_shared<Plan>();
    plan->version = version;
    plan->blockAlign = coder.BlockAlign();
    plan->samplesPerPacket = coder.SamplesPerPacket();
    plan->sampleRate = coder.SampleRate();
    plan->channelCount = static_cast<std::uint32_t>(count);
    plan->indexStep = indexStep;
    plan->video = video;
    plan->ownMask = mask;
    // Bookmark positions are converted with the coder's rate, bytes per second and the size of the
    // Speex extra bytes.
    plan->bookmarkFormat =
        BookmarkFormat{std::uint32_t(coder.SampleRate()), coder.BytesPerSecond(),
                       static_cast<std::uint16_t>(synth::SpeexExtraBytes(coder).size())};

    // Each channel is coded once; silence for channels without an input.
    const std::vector<std::uint8_t> silence =
        coder.Encode(std::vector<std::int16_t>(std::size_t(coder.SamplesPerPacket()), 0));
    // One coded packet of silence, used for silent channels and for tones after they end.
    plan->silence = silence;
    std::uint64_t longest = 0;
    // k counts the mask's set bits, so the k-th list entry belongs to the k-th lowest channel:
    // with mask 0x14, entry 0 is channel 2 and entry 1 is channel 4.
    int k = 0;
    for (int bit = 0; bit < 32; ++bit) {
      if (((mask >> bit) & 1u) == 0) continue;
      const std::string input =
          std::size_t(k) < channels.size() ? channels[std::size_t(k)].input : std::string();
      const Tone tone = toneOf(std::size_t(k));
      ++k;
      std::vector<std::uint8_t>& coded = plan->packets[std::size_t(bit)];
      if (!input.empty()) {
        coded = CodeInput(coder, input, inputFolder);
      } else if (tone.hz > 0) {
        coded = CodeTone(coder, tone);
        plan->once[std::size_t(bit)] = true;
      } else {
        coded = silence;
        // Silent channels do not count towards the length.
        continue;
      }
      longest = std::max<std::uint64_t>(longest, coded.size() / plan->blockAlign);
    }
    if (duration) {
      if (!(*duration > 0) || *duration > 1e7) throw SynthError("duration: out of range");
      // 2.5 s at 8000 Hz and 160 samples per packet gives ceil(125 - 1e-9) = 125 frames.
      plan->frames = static_cast<std::uint64_t>(
          std::ceil(*duration * coder.SampleRate() / coder.SamplesPerPacket() - 1e-9));
    } else if (longest == 0) {
      throw SynthError("no input gives the audio a length: give a duration");
    } else {
      // Otherwise the longest coded input or tone sets the length; shorter inputs loop.
      plan->frames = longest;
    }
    const double seconds = plan->Seconds();

    for (const Record& r : records) {
      CheckTime(r.time, seconds, "a record");
      // Attachment records are not checked against the records version here.
      if (r.kind != Record::Kind::kAttachment) NeedVersion(version, kRecordsVersion, "markers");
      if (r.kind == Record::Kind::kConferenceStart || r.kind == Record::Kind::kConferenceStop) {
        NeedVersion(version, kConferenceVersion, "remote-conference records");
      }
    }
    plan->records = records;

    // Bookmarks: an attachment's bookmark brings its record.
    std::set<std::uint64_t> offsetFrames;
    std::vector<std::size_t> attachmentOf(bookmarks.size(), std::string::npos);
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
      const BookmarkSpec& b = bookmarks[i];
      if (b.time) {
        CheckTime(*b.time, seconds, "bookmark " + std::to_string(i));
        offsetFrames.insert(plan->FrameAt(*b.time));
      }
      // Only an attachment with a time brings a record; one without a time is rejected by
      // MakeBookmarks.
      if (b.record.Kind() == BookmarkKind::AttachedFile && b.time) {
        Record r;
        r.kind = Record::Kind::kAttachment;
        r.time = *b.time;
        r.name = b.record.attachName;
        r.payload = b.attachment;
        attachmentOf[i] = plan->records.size();
        plan->records.push_back(std::move(r));
      }
    }
    // Records in time order; the attachment links follow their records.
    std::vector<std::size_t> order(plan->records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so equal times keep their list order. Times 5 and 1 plus an attachment at 3 give
    // order 1, 2, 0, and newIndex moves the attachment's link from 2 to 1.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return plan->records[a].time < plan->records[b].time;
    });
    std::vector<Record> sorted;
    std::vector<std::size_t> newIndex(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      newIndex[order[i]] = i;
      sorted.push_back(std::move(plan->records[order[i]]));
    }
    plan->records = std::move(sorted);
    for (std::size_t& a : attachmentOf) {
      if (a != std::string::npos) a = newIndex[a];
    }
    plan->bookmarks = bookmarks;
    plan->attachmentRecord = std::move(attachmentOf);
    // The version rules of the bookmarks are checked now rather than after
    // the payload is written.
    {
      BookmarkList probe;
      std::string why;
      if (!MakeBookmarks(
              bookmarks, version, plan->bookmarkFormat, plan->blockAlign,
              [&](double t) { return plan->FrameAt(t); }, [](std::size_t) { return 0; }, probe,
              &why)) {
        throw SynthError(why);
      }
    }

    // Participants: their channels join the frames while they are active.
    plan->participants = CheckParticipants(participants, version, mask, seconds);
    std::uint32_t participantMask = 0;
    for (std::size_t i = 0; i < plan->participants.size(); ++i) {
      const ParticipantSpec& p = plan->participants[i];
      // No two participants may share a channel.
      if ((participantMask & p.record.audioMask) != 0) {
        throw SynthError("participant " + std::to_string(i) +
                         ": a channel of another participant cannot be this one's");
      }
      participantMask |= p.record.audioMask;
      for (std::size_t c = 0; c < p.record.channels.size(); ++c) {
        if (c < p.inputs.size() && !p.inputs[c].empty()) {
          // The entry holds one channel, as CheckParticipants made sure, so its lowest set bit is
          // that channel.
          const int bit = std::countr_zero(p.record.channels[c].audioMask);
          plan->packets[std::size_t(bit)] = CodeInput(coder, p.inputs[c], inputFolder);
        }
      }
      for (const ParticipantSpec::Active& a : p.active) {
        // Without an end the span runs to frames + 1, so MaskAt includes the participant in every
        // frame up to and including the last.
        const std::uint64_t end = a.end ? plan->FrameAt(*a.end) : plan->frames + 1;
        plan->participantSpans.push_back(
            {plan->FrameAt(a.begin), end, a.audioMask.value_or(p.record.audioMask)});
        // Each of these frames has its payload offset noted during production, for
        // ParticipantRecords.
        offsetFrames.insert(plan->FrameAt(a.begin));
        if (a.end) offsetFrames.insert(plan->FrameAt(*a.end));
      }
      for (const auto& f : p.fragments) offsetFrames.insert(plan->FrameAt(f.time));
      for (const auto& v : p.streamEntries) offsetFrames.insert(plan->FrameAt(v.time));
      for (const auto& b : p.bcEntries) offsetFrames.insert(plan->FrameAt(b.time));
    }
    for (int bit = 0; bit < 32; ++bit) {
      // Participant channels without an input sound silence while active, so each has packets to
      // copy.
      if (((participantMask >> bit) & 1u) != 0 && plan->packets[std::size_t(bit)].empty()) {
        plan->packets[std::size_t(bit)] = silence;
      }
    }
    // The set leaves offsetFrames sorted and free of duplicates, as the binary search in
    // AddAnnotationChunks needs.
    plan->offsetFrames.assign(offsetFrames.begin(), offsetFrames.end());

    // Below 21.00 the binary index carries the container's A, B and checksum.
    if (version < 2100) {
      const auto& tail = writer.Tail();
      plan->index.tailA = tail[0];
      plan->index.tailB = tail[1];
      plan->index.checksum = tail[2];
    }

    // The lambda captures the shared plan by value, so the plan lives as long as the producer
    // does.
    writer.SetDataProducer([plan](RecordingWriter::PayloadOut& out,
                                  std::vector<RecordingWriter::Chunk>& late,
                                  std::string* why) { return Produce(*plan, out, late, why); });
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}
