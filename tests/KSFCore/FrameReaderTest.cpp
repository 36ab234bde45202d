#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/frames/VideoDecoder.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"

namespace {

constexpr std::uint16_t kAlign = 38;

// One channel whose format says `avg` bytes per second and `align`-byte blocks.
AudioFormatInfo Format(std::uint32_t avg, std::uint16_t align) {
  AudioFormatInfo f = synth::DefaultFormat(0x1);
  ByteWriter w;
  w.U32(avg).U16(align);
  std::copy(w.Bytes().begin(), w.Bytes().end(), f.formatRecord.begin() + 8);
  return f;
}

// Builds an audio payload unit by unit, remembering where each audio frame starts.
struct Payload {
  int version;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> frames;  // data offset of each audio frame
  std::uint16_t align = kAlign;

  void Audio(int count = 1) {
    for (int i = 0; i < count; ++i) {
      frames.push_back(bytes.size());
      bytes.insert(bytes.end(), align, static_cast<std::uint8_t>(0x40 + frames.size() % 32));
    }
  }
  void Marker(const char* tag) { bytes.insert(bytes.end(), tag, tag + 8); }
  void Attachment(std::uint64_t total) {
    ByteWriter w;
    w.Text("attx#bgn").U64(total);
    bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
    bytes.resize(bytes.size() + total - 16, 0xAA);
  }
  void Conference(const char* tag, std::uint32_t n) {
    ByteWriter w;
    w.Text(tag).U32(n);
    bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
    bytes.resize(bytes.size() + n, 0xBB);
  }
  // A video record of stream 0 (layout of 17.00 and later), returning its offset.
  std::uint64_t Video(bool key, bool encrypted, std::uint32_t pictureBytes,
                      std::optional<std::int32_t> sizeOverride = {}) {
    const std::uint64_t at = bytes.size();
    const std::uint32_t h2 = 20 + 9;
    ByteWriter w;
    w.Text("cadr#bgn").I32(sizeOverride.value_or(static_cast<std::int32_t>(h2 + pictureBytes + 8)));
    w.FixedText("", 8).U8(key ? 1 : 0).U8(encrypted ? 1 : 0).U8(0).U16(0x1234).U32(pictureBytes);
    for (std::uint32_t i = 0; i < pictureBytes; ++i) w.U8(static_cast<std::uint8_t>(i));
    w.Text("cadr#end");
    bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
    return at;
  }
};

// One picture as the frame reader handed it to a stream's decoder.
struct Pushed {
  std::size_t size;  // each test picture has its own size
  bool notShown;
  friend bool operator==(const Pushed&, const Pushed&) = default;
};

// What reached a stream's decoder.
struct Seen {
  std::vector<Pushed> pushed;
  std::vector<int> reopenedWidths;
};

class WatchingDecoder : public VideoDecoder {
 public:
  explicit WatchingDecoder(Seen* seen) : seen_(seen) {}
  bool PushFrame(std::int64_t, const VideoFrameHeader&, const std::uint8_t*, std::size_t size,
                 bool notShown) override {
    seen_->pushed.push_back({size, notShown});
    return true;
  }
  void Flush() override {}
  void DropPictures() override {}
  bool ReopenStream(const VideoStreamDesc& desc) override {
    seen_->reopenedWidths.push_back(desc.width);
    return true;
  }

 private:
  Seen* seen_;
};

class WatchedVideo : public VideoData {
 public:
  WatchedVideo(int stream, KSFFile* file, Seen* seen) : VideoData(stream, file), seen_(seen) {}
  bool CreateDecoder(const VideoStreamDesc&, int, int) override {
    decoder_ = std::make_unique<WatchingDecoder>(seen_);
    return true;
  }

 private:
  Seen* seen_;
};

// A recording file whose video streams record what reaches their decoders.
class WatchedFile : public KSFFile {
 public:
  using KSFFile::KSFFile;
  void CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) override {
    auto& slot = video_[static_cast<std::size_t>(stream)];
    slot = std::make_unique<WatchedVideo>(stream, this, &seen);
    slot->SetUpStream(desc, width, height);
  }
  Seen seen;
};

Bookmark Marker(BookmarkKind kind, std::uint32_t seq, std::uint64_t dataOffset, int playMode = 2) {
  Bookmark b;
  b.idMark = bookmark_kind::MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(dataOffset);
  b.fPosMark = static_cast<std::int64_t>(dataOffset);
  b.playMode = playMode;
  return b;
}

class FrameReader : public testing::Test {
 protected:
  // Writes and opens a recording of the version with the payload, `streams`
  // video streams (the last one a remote-conference stream when asked) and,
  // from 3.00, an index entry every second (50 frames at 1,900 bytes per
  // second).
  void Open(const Payload& p, std::uint32_t avg, int streams, bool lastIsConference = false,
            const std::vector<Bookmark>& markers = {},
            const std::vector<ParticipantRecord>& participants = {}) {
    RecordingWriter w;
    w.SetVersion(p.version / 100, p.version % 100);
    MetaChunk meta;
    for (int i = 0; i < streams; ++i) {
      VideoStreamDesc d;
      d.width = 64;
      d.height = 48;
      d.frameRate = 5;
      d.formatBlock.assign(40, 0);
      d.remoteConference = lastIsConference && i == streams - 1;
      meta.streams.push_back(d);
    }
    synth::AddFormatChunks(w, Format(avg, p.align), std::move(meta));
    w.SetDataPayload(p.bytes);
    if (p.version >= 300) {
      FrameIndex index;
      index.audioLength = p.frames.size() * p.align;
      for (std::size_t i = 0; i < p.frames.size(); i += 50) {
        index.entries.push_back({static_cast<std::uint32_t>(i / 50 * 1000), p.frames[i]});
      }
      const auto tabl = index.WriteChunk(p.version, 1);
      w.AddTrailing("tabl", {tabl.begin() + 12, tabl.end() - 8});
    }
    if (!markers.empty()) {
      BookmarkList list;
      list.records = markers;
      list.format = BookmarkFormat{avg, avg, 0};
      list.UpdateFlags();
      std::vector<std::uint8_t> mark;
      ASSERT_TRUE(list.Write(p.version, mark, nullptr, nullptr));
      w.AddTrailing("mark", {mark.begin() + 12, mark.end() - 8});
    }
    if (!participants.empty()) {
      std::vector<std::uint8_t> ptci;
      ASSERT_TRUE(ParticipantChunk::Write(participants, p.version, ptci, nullptr));
      w.AddTrailing("ptci", {ptci.begin() + 12, ptci.end() - 8});
    }
    const std::string path = dir_.File("frames.ksf");
    ASSERT_TRUE(w.WriteFile(path));
    input_ = DataSourceFile::OpenForReading(path, nullptr);
    file_ = std::make_unique<WatchedFile>(&log_);
    COneErrInfo err;
    ASSERT_TRUE(file_->AnalyzeSource(input_.get(), &err)) << err.GetReport();
  }

  TempDir dir_;
  RecordingLog log_;
  std::unique_ptr<DataSourceFile> input_;
  std::unique_ptr<WatchedFile> file_;
};

TEST_F(FrameReader, AtomBoundariesOfAnIndexlessRecording) {
  Payload p{200, {}, {}};
  p.Audio(100);
  Open(p, 1600, false);
  double t = -1;
  // 1,600 bytes is not a whole number of 38-byte blocks: 1,596, whose time
  // 0.9975 rounds down at the tie.
  EXPECT_EQ(file_->GetAtomBoundPos(1.0, &t), 1596u);
  EXPECT_DOUBLE_EQ(t, 0.997);
  EXPECT_EQ(file_->GetAtomBoundPos(0.05, &t), 0u);
  EXPECT_EQ(t, 0.0);
}

TEST_F(FrameReader, WalksEveryKindOfUnit) {
  Payload p{2000, {}, {}};
  p.Audio();
  p.Marker("audi#mrk");
  p.Attachment(40);
  p.Audio();
  p.Conference("ptch#str", 5);
  p.Video(true, false, 10);
  p.Video(false, false, 0, 29 + 8);  // too short for its own header: logged and skipped
  p.Audio();
  p.Video(true, false, 10, 1000);  // cut by the end of the data: reading ends
  Open(p, 1900, true);

  std::vector<std::uint8_t> buffer(file_->MaxFrameBytes());
  std::uint32_t mask = 0;
  bool video = false;
  std::vector<std::string> seen;
  while (file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadHeaders, &mask, &video)) {
    seen.push_back(video ? "video" : "audio");
    if (!video) {
      EXPECT_EQ(mask, 1u);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"audio", "audio", "video", "audio"}));
  EXPECT_EQ(file_->SampleCounter(), 3 * 160);  // narrowband: 160 samples a frame
  EXPECT_EQ(log_.Count("Inv. cadr (size=37)!"), 1);
  EXPECT_EQ(log_.Count("Incomplete EOF cadr!"), 1);
  EXPECT_TRUE(file_->LastVideoHeader().keyFrame);
  EXPECT_EQ(file_->LastVideoHeader().value, 0x1234);
}

// An audio frame put back is read again, and counted once.
TEST_F(FrameReader, AFramePutBackIsReadAgainAndCountedOnce) {
  Payload p{2000, {}, {}};
  p.Audio();
  p.Marker("audi#mrk");
  p.Audio();
  Open(p, 1900, true);
  std::vector<std::uint8_t> buffer(file_->MaxFrameBytes());
  std::uint32_t mask = 0;
  bool video = false;
  ASSERT_TRUE(file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadAudio, &mask, &video));
  ASSERT_TRUE(file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadAudio, &mask, &video));
  const std::uint64_t second = file_->LastUnitStart();
  ASSERT_TRUE(file_->PutBackLastFrame());
  EXPECT_EQ(file_->SampleCounter(), 160);
  ASSERT_TRUE(file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadAudio, &mask, &video));
  EXPECT_EQ(file_->LastUnitStart(), second);
  EXPECT_EQ(file_->SampleCounter(), 2 * 160);
  EXPECT_FALSE(file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadAudio, &mask, &video));
}

// Audio frames shorter than a record's tag and length field still let
// every record be recognised (a mono recording at a low Speex rate).
TEST_F(FrameReader, RecordsBetweenFramesShorterThanTheirHeader) {
  Payload p{2000, {}, {}, 6};
  p.Audio();
  p.Marker("audi#mrk");
  p.Audio();
  p.Attachment(40);
  p.Audio();
  p.Conference("ptch#stp", 3);
  p.Video(true, false, 10);
  p.Audio(2);
  Open(p, 300, true);

  std::vector<std::uint8_t> buffer(file_->MaxFrameBytes());
  ASSERT_EQ(buffer.size(), 6u);
  std::uint32_t mask = 0;
  bool video = false;
  std::vector<std::string> seen;
  std::size_t audio = 0;
  while (file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadHeaders, &mask, &video)) {
    seen.push_back(video ? "video" : "audio");
    if (!video && audio < p.frames.size()) {
      EXPECT_EQ(file_->LastUnitStart(), p.frames[audio]);
      EXPECT_EQ(buffer[0], 0x40 + (audio + 1) % 32);  // the frame's own bytes
      ++audio;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"audio", "audio", "audio", "video", "audio", "audio"}));
  EXPECT_TRUE(file_->LastVideoHeader().keyFrame);
}

TEST_F(FrameReader, TimeOfDataPositionsCountsFramesFromTheIndex) {
  Payload p{2000, {}, {}};
  for (int i = 0; i < 120; ++i) {
    if (i % 10 == 0) p.Marker("audi#crp");
    p.Audio();
  }
  Open(p, 1900, false);
  EXPECT_DOUBLE_EQ(file_->TimeOfDataPos(p.frames[75]), 1.5);
  EXPECT_DOUBLE_EQ(file_->TimeOfDataPos(0), 0.0);
  EXPECT_DOUBLE_EQ(file_->TimeOfDataPos(p.bytes.size()), file_->Duration());
  double t = 0;
  EXPECT_EQ(file_->GetAtomBoundPos(1.5, &t), p.frames[75]);
  EXPECT_DOUBLE_EQ(t, 1.5);
}

// Key frames at 0 s, 2 s and (encrypted) 4 s of one video stream, each
// after a marker: the seek starts at the key frame record itself.
TEST_F(FrameReader, SeeksStartAtTheEarlierUsableKeyFrame) {
  Payload p{2000, {}, {}};
  std::map<int, std::uint64_t> keys;
  for (int i = 0; i < 250; ++i) {
    if (i % 100 == 0) p.Marker("audi#mrk");
    if (i % 10 == 0) {
      const std::uint64_t at = p.Video(i % 100 == 0, i == 200, 12);
      if (i % 100 == 0) keys[i] = at;
    }
    p.Audio();
  }
  Open(p, 1900, true);

  double t = 0;
  EXPECT_EQ(file_->GetBytePos(3.0, &t), keys[100]);
  EXPECT_DOUBLE_EQ(t, 2.0);
  // The latest key frame before 4.5 s is encrypted: never a seek start.
  const std::uint64_t atom = file_->GetAtomBoundPos(4.5, &t);
  EXPECT_EQ(file_->GetBytePos(4.5, &t), atom);
  EXPECT_DOUBLE_EQ(t, 4.5);

  // A seek to 3 s resumes reading at the key frame of 2 s.
  std::int64_t reached = -1;
  ASSERT_TRUE(file_->SeekFrame(3 * 8000, &reached));
  EXPECT_EQ(reached, 2 * 8000);
  EXPECT_EQ(file_->SeekTarget(), 3 * 8000);
  std::vector<std::uint8_t> buffer(file_->MaxFrameBytes());
  std::uint32_t mask = 0;
  bool video = false;
  ASSERT_TRUE(file_->ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadHeaders, &mask, &video));
  EXPECT_TRUE(video);
  EXPECT_TRUE(file_->LastVideoHeader().keyFrame);
}

// Stream 0 has a key frame every 2 s, from 0.5 s on (between index
// entries); stream 1 has no frames at all.
TEST_F(FrameReader, KeyFrameSearchOfSeveralStreams) {
  // The backward scan stops once every stream that can show something has
  // its key frame: a remote-conference stream without an active participant
  // cannot, an ordinary stream keeps the scan going to the start.
  struct Case {
    bool conference;
    int lookUps;  // GetAtomBoundPos look-ups of one GetBytePos
  };
  for (const Case c : {Case{true, 3}, Case{false, 5}}) {
    Payload p{2000, {}, {}};
    std::map<int, std::uint64_t> keys;
    for (int i = 0; i < 500; ++i) {
      if (i % 100 == 25) keys[i] = p.Video(true, false, 12);
      p.Audio();
    }
    Open(p, 1900, 2, c.conference);
    const int before = log_.Count("KSFFile::GetAtomBoundPos");
    double t = 0;
    EXPECT_EQ(file_->GetBytePos(9.0, &t), keys[425]) << c.conference;
    EXPECT_DOUBLE_EQ(t, 8.5);
    EXPECT_EQ(log_.Count("KSFFile::GetAtomBoundPos") - before, c.lookUps) << c.conference;

    // A key frame right at the requested time is the start itself: the
    // frame boundary there is the key frame's record.
    EXPECT_EQ(file_->GetAtomBoundPos(8.5, &t), keys[425]);
    EXPECT_EQ(file_->GetBytePos(8.5, &t), keys[425]) << c.conference;
    EXPECT_DOUBLE_EQ(t, 8.5);
  }
}

// Plays the recording as the decoder does: before each audio frame a seal
// area or a redaction to skip at the reader is jumped over, and a frame
// that starts inside one goes back and is jumped over too.
void PlayThrough(KSFFile& file) {
  std::vector<std::uint8_t> buffer(file.MaxFrameBytes());
  std::uint64_t r = 0, end = 0;
  double rTime = 0, endTime = 0;
  const auto skip = [&] {
    if (!file.SkipSealArea(&r, &rTime, &end, &endTime) &&
        file.RedactionAt(&r, &rTime, &end, &endTime)) {
      file.SeekData(end);
    }
  };
  for (;;) {
    skip();
    std::uint32_t mask = 0;
    bool video = false;
    for (;;) {
      if (!file.ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadPlaying, &mask, &video)) {
        return;
      }
      if (mask == 0) continue;
      if (file.InProtectedArea(file.LastUnitStart())) {
        file.SeekData(file.LastUnitStart());
        skip();
        continue;
      }
      break;
    }
  }
}

// Pictures stored where the content must not be seen never reach the screen:
// a seal area (whose pictures the reader can meet after a picture just
// before the area, before the audio frame that jumps the area), and
// redaction areas whose play mode blanks or skips the picture.
TEST_F(FrameReader, PicturesOfProtectedAreasAreNeverShown) {
  struct Case {
    const char* what;
    BookmarkKind begin, end;
    int playMode;
    bool insideShown;
  };
  for (const Case& c : {Case{"seal", BookmarkKind::BeginSeal, BookmarkKind::EndSeal, 2, false},
                        Case{"skip", BookmarkKind::BeginRedaction, BookmarkKind::EndRedaction, 2,
                             false},
                        Case{"black", BookmarkKind::BeginRedaction, BookmarkKind::EndRedaction, 3,
                             false},
                        Case{"play", BookmarkKind::BeginRedaction, BookmarkKind::EndRedaction, 1,
                             true}}) {
    Payload p{2000, {}, {}};
    p.Audio(50);
    p.Video(true, false, 10);   // before the area
    p.Audio(10);
    p.Video(false, false, 11);  // just before the area
    const std::uint64_t begin = p.bytes.size();
    p.Video(false, false, 12);  // the area's first unit
    p.Audio(10);
    p.Video(false, false, 13);  // inside
    p.Audio(10);
    const std::uint64_t end = p.bytes.size();
    p.Video(false, false, 14);  // after the area
    p.Audio(20);
    Open(p, 1900, 1, false,
         {Marker(c.begin, 1, begin, c.playMode), Marker(c.end, 2, end)});
    file_->SetEnabledStreams(1);
    ASSERT_TRUE(file_->SeekFrame(0, nullptr));
    PlayThrough(*file_);

    for (const Pushed& pushed : file_->seen.pushed) {
      const bool inside = pushed.size == 12 || pushed.size == 13;
      EXPECT_EQ(pushed.notShown, inside && !c.insideShown) << c.what << " " << pushed.size;
    }
    std::vector<std::size_t> outside;
    for (const Pushed& pushed : file_->seen.pushed) {
      if (pushed.size != 12 && pushed.size != 13) outside.push_back(pushed.size);
    }
    EXPECT_EQ(outside, (std::vector<std::size_t>{10, 11, 14})) << c.what;
  }
}

// A remote participant's stream changes its format with each of the
// participant's begin phases, whatever the phase's own description says
// about the stream being a conference stream.
TEST_F(FrameReader, ConferenceStreamTakesTheFormatOfEachPhase) {
  Payload p{2500, {}, {}};
  std::vector<std::uint64_t> at;
  for (int i = 0; i < 4; ++i) {
    at.push_back(p.bytes.size());
    p.Video(true, false, 10);
    p.Audio(20);
  }
  VideoStreamDesc first;
  first.width = 80;
  first.height = 48;
  first.formatBlock.assign(40, 0);
  VideoStreamDesc second = first;
  second.width = 96;
  ParticipantRecord judge;
  judge.id = 1;
  judge.hasType = true;
  judge.name = "Judge";
  judge.videoMask = 1;
  judge.channels.push_back({0, 1, "", "", ""});
  const auto phase = [](std::uint64_t offset, bool begin, std::optional<VideoStreamDesc> desc) {
    ParticipantRecord::Phase ph;
    ph.samples = static_cast<std::int64_t>(offset);
    ph.dataOffset = static_cast<std::int64_t>(offset);
    ph.type = begin ? 1 : 0;
    ph.videoMask = begin ? 1 : 0;
    ph.stream = std::move(desc);
    return ph;
  };
  judge.phases = {phase(at[0], true, first), phase(at[1], false, {}), phase(at[2], true, second),
                  phase(at[3], false, {})};
  Open(p, 1900, 1, true, {}, {judge});
  file_->SetEnabledStreams(1);
  ASSERT_TRUE(file_->SeekFrame(0, nullptr));
  PlayThrough(*file_);
  EXPECT_EQ(file_->seen.pushed.size(), 4u);
  EXPECT_EQ(file_->seen.reopenedWidths, (std::vector<int>{80, 96}));
}

}  // namespace
