// The audio format record and the channel chunk: binary layouts by version,
// their failures, and the format check of opening a recording.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies every byte of `text`. Callers build the string with an explicit length so that the
// embedded NULs are kept.
Bytes Payload(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The block align of 4 is 2 channels times 16 bits over 8. The extra size of 4 matches the 4 extra
// bytes the tests pass to BuildRecord.
AudioFormatInfo::WaveFields SpeexFields() {
  AudioFormatInfo::WaveFields f;
  f.formatTag = AudioFormatInfo::kTagSpeex;
  f.channels = 2;
  f.samplesPerSec = 16000;
  f.avgBytesPerSec = 8000;
  f.blockAlign = 4;
  f.bitsPerSample = 16;
  f.extraSize = 4;
  return f;
}

TEST(AudioFormatWfmt, KeepsTheRecordAsItIsAndRefusesAnEmptyChunk) {
  AudioFormatInfo info;
  info.formatRecord = AudioFormatInfo::BuildRecord(SpeexFields(), {1, 2, 3, 4});
  const Bytes chunk = info.BuildWfmtChunk();
  // 22 bytes are the record: the 18-byte base the PCM case below relies on, plus 4 extra bytes.
  // The other 20 bytes are what the chunk adds around the record.
  ASSERT_EQ(chunk.size(), 22u + 20u);

  AudioFormatInfo read;
  COneErrInfo err;
  ASSERT_TRUE(read.ReadWfmtChunk(chunk.data(), chunk.size(), 400, &err));
  EXPECT_EQ(read.formatRecord, info.formatRecord);
  EXPECT_EQ(read.Fields(), SpeexFields());

  // A wfmt chunk with no payload must fail with this error point.
  const Bytes empty = chunk::Wrap("wfmt", Bytes{});
  EXPECT_FALSE(read.ReadWfmtChunk(empty.data(), empty.size(), 400, &err));
  EXPECT_EQ(err.GetPoint(), "AFMTWFMTSIZE001");
  EXPECT_EQ(read.formatRecord, info.formatRecord) << "a failed read changes nothing";
}

TEST(AudioFormatChnl, NamesBelongToTheSetBitsInOrder) {
  // Mask 0x5 at 4.00: two names, then two descriptions.
  ByteWriter w;
  // Mask 0x5 has bits 0 and 2 set, so two channels. Names and descriptions are each one run of
  // NUL-ended texts, in bit order.
  w.U32(0x5).Text(std::string("left\0right\0", 11)).Text(std::string("d0\0d2\0", 6));
  const Bytes chunk = chunk::Wrap("chnl", w.Bytes());

  AudioFormatInfo info;
  COneErrInfo err;
  ASSERT_TRUE(info.ReadChnlChunk(chunk.data(), chunk.size(), 400, &err));
  EXPECT_EQ(info.ChannelCount(), 2);
  ASSERT_EQ(info.channels.size(), 2u);
  EXPECT_EQ(info.channels[0], (ChannelDesc{"left", "d0", ""}));
  EXPECT_EQ(info.channels[1], (ChannelDesc{"right", "d2", ""}));
  // ChannelBit maps a channel index to its mask bit: index 1 is bit 2, and index 2, past the last
  // channel, gives -1.
  EXPECT_EQ(info.ChannelBit(0), 0);
  EXPECT_EQ(info.ChannelBit(1), 2);
  EXPECT_EQ(info.ChannelBit(2), -1);
  EXPECT_EQ(info.BuildChnlPayload(400), w.Bytes()) << "the writer gives the same bytes";
}

TEST(AudioFormatChnl, RoundTripsPerVersion) {
  AudioFormatInfo info;
  // Bits 0, 1, 3 and 31 are set, so four channels, one per description. The empty name and
  // description fields test that empty texts round-trip.
  info.channelMask = 0x8000000B;
  info.channels = {{"a", "da", ""}, {"", "db", ""}, {"c", "", ""}, {"d", "dd", ""}};
  // The versions fall on both sides of 400, where names and descriptions begin to be written.
  for (const int version : {300, 399, 400, 901, 2000}) {
    SCOPED_TRACE(version);
    const Bytes chunk = info.BuildChnlChunk(version);
    AudioFormatInfo read;
    ASSERT_TRUE(read.ReadChnlChunk(chunk.data(), chunk.size(), version, nullptr));
    EXPECT_EQ(read.channelMask, info.channelMask);
    if (version >= 400) {
      EXPECT_EQ(read.channels, info.channels);
    } else {
      // Only the mask is written: 4 bytes plus the same 20 seen around the 22-byte wfmt record.
      // Reading gives four empty descriptions.
      EXPECT_EQ(chunk.size(), 24u) << "no names below 4.00";
      EXPECT_EQ(read.channels, std::vector<ChannelDesc>(4));
    }
  }
}

TEST(AudioFormatChnl, DamagedChunksFail) {
  struct Case {
    const char* what;
    Bytes payload;
    const char* tag;
  };
  // The cases are: fewer bytes than the 4-byte mask, a zero mask, mask 3 (two channels) whose
  // second name has no NUL, and two complete names with no descriptions.
  const Case cases[] = {
      {"three bytes", {1, 0, 0}, "AFMTCHNLSIZE002"},
      {"zero mask", {0, 0, 0, 0}, "AFMTCHNLMASK003"},
      {"name without end", Payload(std::string("\x03\0\0\0a\0b", 7)), "AFMTCHNLTEXT004"},
      {"descriptions missing", Payload(std::string("\x03\0\0\0a\0b\0", 8)), "AFMTCHNLTEXT004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes chunk = chunk::Wrap("chnl", c.payload);
    AudioFormatInfo info;
    COneErrInfo err;
    EXPECT_FALSE(info.ReadChnlChunk(chunk.data(), chunk.size(), 400, &err));
    EXPECT_EQ(err.GetPoint(), c.tag);
    EXPECT_EQ(err.kind, kErrKindProgram);
  }
  // Without a record the failure is thrown.
  const Bytes zero = chunk::Wrap("chnl", Bytes{0, 0, 0, 0});
  AudioFormatInfo info;
  EXPECT_THROW(info.ReadChnlChunk(zero.data(), zero.size(), 400, nullptr), COneErrInfo);
}

TEST(AudioFormatLoad, RecordLengthAndFieldChecks) {
  struct Case {
    const char* what;
    Bytes record;
    bool ok;
    bool logged;
  };
  AudioFormatInfo::WaveFields pcm;
  pcm.formatTag = AudioFormatInfo::kTagPcm;
  pcm.channels = 1;
  pcm.samplesPerSec = 8000;
  pcm.avgBytesPerSec = 16000;
  pcm.blockAlign = 2;
  pcm.bitsPerSample = 16;
  // PCM accepts this declared extra size with no bytes behind it and loads it as 0, as the check
  // at the end shows.
  pcm.extraSize = 7;  // not backed by bytes: PCM ignores it
  AudioFormatInfo::WaveFields noRate = SpeexFields();
  noRate.avgBytesPerSec = 0;
  const Bytes speex = AudioFormatInfo::BuildRecord(SpeexFields(), {9, 9, 9, 9});

  // 17 bytes is one short of the 18-byte base and fails. 512 bytes pass and 513 fail, so 512 is
  // the largest record accepted. Only the zero-rate case both fails and logs a line.
  const Case cases[] = {
      {"17 bytes", Bytes(speex.begin(), speex.begin() + 17), false, false},
      {"513 bytes", Bytes(513, 1), false, false},
      {"512 bytes",
       [&] {
         Bytes r = speex;
         r.resize(512, 0);
         return r;
       }(),
       true, true},
      {"18-byte PCM with extra size", AudioFormatInfo::BuildRecord(pcm, {}), true, true},
      {"zero average rate", AudioFormatInfo::BuildRecord(noRate, {9, 9, 9, 9}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFormatInfo info;
    info.formatRecord = c.record;
    AudioFormatInfo::LoadedFormat loaded;
    std::string line;
    COneErrInfo err;
    EXPECT_EQ(info.LoadFormat(loaded, line, &err), c.ok);
    EXPECT_EQ(!line.empty(), c.logged) << line;
    if (c.ok) {
      // A loaded record keeps its exact size and bytes, including the zero padding up to 512.
      EXPECT_EQ(loaded.recordSize, c.record.size());
      EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), loaded.record.begin()));
    } else {
      EXPECT_TRUE(err.HasPoint());
    }
  }

  AudioFormatInfo info;
  info.formatRecord = AudioFormatInfo::BuildRecord(pcm, {});
  AudioFormatInfo::LoadedFormat loaded;
  std::string line;
  ASSERT_TRUE(info.LoadFormat(loaded, line, nullptr));
  EXPECT_EQ(loaded.fields.extraSize, 0) << "PCM takes the extra-byte size as 0";
  EXPECT_EQ(loaded.fields.samplesPerSec, 8000u);
}

TEST(AudioFormatLoad, ExtraSizeNeverReachesBeyondTheRecord) {
  AudioFormatInfo::WaveFields f = SpeexFields();
  f.extraSize = 600;
  AudioFormatInfo info;
  info.formatRecord = AudioFormatInfo::BuildRecord(f, Bytes(10, 7));
  AudioFormatInfo::LoadedFormat loaded;
  std::string line;
  ASSERT_TRUE(info.LoadFormat(loaded, line, nullptr));
  // The declared size of 600 is cut to the 10 bytes that exist, but the log line still shows
  // Sz=600.
  EXPECT_EQ(loaded.fields.extraSize, 10);
  EXPECT_EQ(line, "File audio format [F=-24311 16000*2*16,4,8000 Sz=600]");
}

TEST(AudioFormatLoad, LogTextOfTheRecord) {
  struct Case {
    const char* what;
    Bytes record;
    const char* line;
  };
  // The extensible record's 22 extra bytes are a 2-byte field, a 4-byte mask and 16 further bytes,
  // as extBytes writes them.
  AudioFormatInfo::WaveFields pcm{1, 2, 44100, 176400, 4, 16, 0};
  AudioFormatInfo::WaveFields ext{0xFFFE, 2, 48000, 192000, 4, 16, 22};
  ByteWriter extBytes;
  extBytes.U16(24).U32(0x3).Raw(Bytes(16, 0xAA).data(), 16);
  ByteWriter extZero;
  extZero.U16(0).U32(0).Raw(Bytes(16, 0).data(), 16);
  AudioFormatInfo::WaveFields extShort = ext;
  extShort.extraSize = 21;

  // The PCM line has no Sz part because its extra size is 0. With zero bits and mask, the b= and
  // CM= parts are left out. With only 21 extra bytes, none of the extensible fields are shown.
  const Case cases[] = {
      {"speex", AudioFormatInfo::BuildRecord(SpeexFields(), {1, 2, 3, 4}),
       "File audio format [F=-24311 16000*2*16,4,8000 Sz=4]"},
      {"pcm", AudioFormatInfo::BuildRecord(pcm, {}), "File audio format [F=1 44100*2*16,4,176400]"},
      {"extensible", AudioFormatInfo::BuildRecord(ext, extBytes.Bytes()),
       "File audio format [F=-2 48000*2*16,4,192000 Sz=22 b=24 CM=3 InvFmtGuid]"},
      {"extensible, zero bits and mask", AudioFormatInfo::BuildRecord(ext, extZero.Bytes()),
       "File audio format [F=-2 48000*2*16,4,192000 Sz=22 InvFmtGuid]"},
      {"extensible, 21 extra bytes", AudioFormatInfo::BuildRecord(extShort, Bytes(21, 1)),
       "File audio format [F=-2 48000*2*16,4,192000 Sz=21]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFormatInfo info;
    info.formatRecord = c.record;
    AudioFormatInfo::LoadedFormat loaded;
    std::string line;
    EXPECT_TRUE(info.LoadFormat(loaded, line, nullptr));
    EXPECT_EQ(line, c.line);
  }
}

// Opening refuses what the player cannot decode, however valid the rest.
TEST(AudioFormatOpen, SpeexAndChannelChecks) {
  struct Case {
    const char* name;
    std::uint16_t tag;       // 0: the Speex tag stays
    std::uint16_t channels;  // 0: the record's own count stays
    std::uint32_t mask;
    const char* text;  // user text, or empty for success
    const char* log;   // a line that must be logged, or empty
  };
  // Mask 0x10003 sets bits 0, 1 and 16, giving three channels. That is refused with a user text
  // and logged once, while 32 channels are accepted and 33 are not.
  const Case cases[] = {
      {"valid", 0, 0, 0x3, "", ""},
      {"PCM", 1, 0, 0x3, "Only KSF files with audio in Speex format are supported.", ""},
      {"33 channels", 0, 33, 0x3, "Unsupported number of channels (33).", ""},
      {"32 channels", 0, 32, 0x3, "", ""},
      {"channel 17", 0, 0, 0x10003, "Unsupported number of channels (3).",
       "!!! unsupp number of channels (3)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    AudioFormatInfo format = synth::DefaultFormat(c.mask);
    ByteWriter w;
    w.U16(c.tag != 0 ? c.tag : format.Fields().formatTag)
        .U16(c.channels != 0 ? c.channels : format.Fields().channels);
    // Overwrites the first four record bytes, the tag and the channel count, with the case's
    // values. A zero keeps the default.
    std::copy(w.Bytes().begin(), w.Bytes().end(), format.formatRecord.begin());
    RecordingWriter rw;
    rw.SetVersion(21, 0);
    synth::AddFormatChunks(rw, format);
    rw.SetDataPayload(Bytes(64, 0x55));
    const std::string path = dir.File(std::string(c.name) + ".ksf");
    ASSERT_TRUE(rw.WriteFile(path)) << c.name;

    auto input = DataSourceFile::OpenForReading(path, nullptr);
    ASSERT_TRUE(input) << c.name;
    RecordingLog log;
    KSFFile file(&log);
    COneErrInfo err;
    const bool ok = file.AnalyzeSource(input.get(), &err);
    // Opening succeeds exactly when the case expects no user text. On failure, the error's text
    // must equal that case's text.
    EXPECT_EQ(ok, c.text[0] == '\0') << c.name << ": " << err.GetReport();
    EXPECT_EQ(ok ? std::string() : err.GetText(), c.text) << c.name;
    if (c.log[0] != '\0') {
      // The log line must appear exactly once, not merely be present.
      EXPECT_EQ(log.Count(c.log), 1) << c.name;
    }
  }
}

}  // namespace
