// Whole recordings written by ksf-synth at every layout version read back:
// `qebplay info` reports what was written, the player's frame reader walks
// the payload, the Speex packets decode to the input, and the video
// pictures decode to the test card they were made from.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <speex/speex.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "e2e/ProgramRun.h"
#include "ksf-synth/TestCard.h"
#include "ksf-synth/WavInput.h"
#include "support/TempDir.h"

namespace {

// A program found on PATH (sox, espeak-ng), or "" when there is none.
std::string OnPath(const std::string& name) {
  // When PATH is not set, "/usr/bin:/bin" is searched.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // Walks the colon-separated entries; std::min turns npos into the end of the string. For "a:b":
  // at 0 gives "a", at 2 gives "b", then at 4 > 3 stops. The first executable match wins, in PATH
  // order.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The whole file as bytes; empty when it cannot be read.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 32-bit read: the bytes 28 00 00 00 give 40, the first value checked in the format
// block.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The units of a data payload, walked with the layout of the file format
// (written out here again so that the writer is checked against the format,
// not against itself).
struct Picture {
  // Position of the record's tag from the payload start, the same origin as Payload::frameOffsets.
  std::uint64_t offset;
  // The header byte at h1.
  bool key;
  // The byte after it, read only from 5.00.
  bool encrypted;
  // The byte at h1 + 2, read only from 10.00; 0 before.
  int stream;
  std::uint32_t number;  // the picture number the record header carries
  // The z picture bytes that follow the header, without the end tag.
  std::vector<std::uint8_t> bytes;
};
struct Payload {
  // Each frame is frameBytes long and holds every channel's block side by side; channel c starts
  // at c times the block size.
  std::vector<std::vector<std::uint8_t>> frames;  // audio frames
  // The offset of each entry of frames, in the same order.
  std::vector<std::uint64_t> frameOffsets;
  std::vector<Picture> pictures;
  // Pictures are kept in Payload::pictures, not here.
  std::vector<std::string> records;  // tags of the other records, in order
};

// Every unit starts with an 8-byte tag. Tags not recognised for the version are taken as one audio
// frame of frameBytes, so below 3.00 only attachments are recognised. A picture record is the
// h2-byte header, z picture bytes and an 8-byte end tag, and its length field at offset 8 must
// equal that sum.
Payload Walk(const std::uint8_t* data, std::uint64_t size, int version, std::size_t frameBytes,
             bool video) {
  Payload p;
  // For 27.00 (2700): h1 = 20 and h2 = 20 + 9 = 29; for 3.00: h1 = 34 and h2 = 39.
  const std::size_t h1 = version < 600 ? 34 : 20;
  const std::size_t h2 = h1 + (version < 500 ? 5 : version < 1000 ? 6 : version < 1700 ? 7 : 9);
  std::uint64_t at = 0;
  while (at < size) {
    const std::uint8_t* u = data + at;
    // The tag is cut at the end of the payload, so a short tail is never read past.
    const std::string tag(reinterpret_cast<const char*>(u), std::min<std::uint64_t>(8, size - at));
    if (tag == "attx#bgn") {
      std::uint64_t total = 0;
      // 64-bit little-endian length at offsets 8 to 15, covering the whole record, so the walk
      // jumps straight past it.
      for (int i = 0; i < 8; ++i) total |= std::uint64_t{u[8 + i]} << (8 * i);
      p.records.push_back(tag);
      at += total;
    } else if (version >= 300 && video && tag == "cadr#bgn") {
      // s is the whole record length, z (the last four header bytes) the picture size, and offset
      // 12 carries the picture number.
      const std::uint32_t s = U32(u + 8);
      const std::uint32_t z = U32(u + h2 - 4);
      EXPECT_EQ(h2 + z + 8, s) << "record at " << at;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(u + h2 + z), 8), "cadr#end");
      Picture pic{at,
                  u[h1] != 0,
                  version >= 500 && u[h1 + 1] != 0,
                  version >= 1000 ? u[h1 + 2] : 0,
                  U32(u + 12),
                  {u + h2, u + h2 + z}};
      p.pictures.push_back(std::move(pic));
      at += s;
    } else if (version >= 300 && (tag == "audi#mrk" || tag == "audi#crp")) {
      p.records.push_back(tag);
      // Marker and crop records are the tag alone.
      at += 8;
    } else if (version >= 2000 && (tag == "ptch#str" || tag == "ptch#stp")) {
      p.records.push_back(tag);
      // Tag, a 4-byte body length, then the body.
      at += 12 + U32(u + 8);
    } else {
      // The frame must fit in what is left; the walk then goes on at the next frame.
      EXPECT_LE(at + frameBytes, size);
      p.frameOffsets.push_back(at);
      p.frames.emplace_back(u, u + frameBytes);
      at += frameBytes;
    }
  }
  // An overrun from a bad length shows as at > size.
  EXPECT_EQ(at, size);
  return p;
}

// Decodes one channel's blocks of every audio frame (narrowband, one frame
// per packet).
std::vector<std::int16_t> DecodeChannel(const Payload& p, int channel, std::size_t blockAlign) {
  // Narrowband Speex at 8 kHz gives 160 samples for each 20 ms frame.
  void* dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::int16_t> out;
  std::int16_t pcm[160];
  for (const auto& frame : p.frames) {
    // Each call replaces the bits with one channel's block: blockAlign bytes starting at channel
    // times blockAlign in the frame.
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(frame.data() + channel * blockAlign),
                         static_cast<int>(blockAlign));
    EXPECT_EQ(speex_decode_int(dec, &bits, pcm), 0);
    // The 160 samples are appended even when decoding failed, so the output length always follows
    // the frame count.
    out.insert(out.end(), pcm, pcm + 160);
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  return out;
}

// The best normalised correlation of b against a over lags 0..maxLag
// (the codec delays its output), over the first n samples.
double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                   std::size_t n, std::size_t maxLag) {
  // Stays at -1 when no lag has energy on both sides. Called with n = 16000 (2 s at 8 kHz) and
  // maxLag = 400 (50 ms).
  double best = -1;
  for (std::size_t lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n && i + lag < b.size() && i < a.size(); ++i) {
      ab += double(a[i]) * b[i + lag];
      aa += double(a[i]) * a[i];
      bb += double(b[i + lag]) * b[i + lag];
    }
    // ab over the square root of aa times bb is 1 for the same shape at that lag, whatever the
    // gain.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Decodes a key-frame picture on its own.
bool DecodePicture(const std::vector<std::uint8_t>& bytes, bool h264, TestCard::Picture& out) {
  const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  // False when this libavcodec has no decoder for the codec.
  if (codec == nullptr) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
  std::vector<std::uint8_t> padded(bytes);
  // Zeroed padding of AV_INPUT_BUFFER_PADDING_SIZE bytes lies beyond the data, while pkt->size
  // stays the real length.
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  pkt->data = padded.data();
  pkt->size = static_cast<int>(bytes.size());
  // Sends the picture, then nullptr to drain, so a decoder that holds a frame back gives it up.
  // Only 8-bit YUV 4:2:0 output is taken, so data[0] is the luma plane.
  ok = ok && avcodec_send_packet(ctx, pkt) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
       avcodec_receive_frame(ctx, frame) == 0 && frame->format == AV_PIX_FMT_YUV420P;
  if (ok) {
    out.width = frame->width;
    out.height = frame->height;
    out.y.clear();
    // Row by row, because linesize may be larger than the width.
    for (int row = 0; row < frame->height; ++row) {
      out.y.insert(out.y.end(), frame->data[0] + row * frame->linesize[0],
                   frame->data[0] + row * frame->linesize[0] + frame->width);
    }
  }
  // Freed on success and on failure alike.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ok;
}

// Mean absolute luma difference over a's pixels, from 0 for identical pictures to 255; b must have
// at least as many.
double MeanLumaDifference(const TestCard::Picture& a, const TestCard::Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.y.size(); ++i) sum += std::abs(int(a.y[i]) - int(b.y[i]));
  return sum / double(a.y.size());
}

class SynthRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sox_ = OnPath("sox");
    // A missing sox fails the test in SetUp and its body does not run.
    ASSERT_FALSE(sox_.empty()) << "sox is needed to make the test inputs";
  }

  // A 16-bit mono tone at 8 kHz made by sox.
  void Tone(const std::string& name, int hz, double seconds) {
    // "-n" gives sox no input file; synth makes the sine, and vol 0.5 halves its amplitude. The
    // file is written in dir_.
    const ProgramResult r =
        ProgramRun::Run(sox_,
                        {"-n", "-r", "8000", "-b", "16", "-c", "1", name, "synth",
                         std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"},
                        dir_.Path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  ProgramResult Synth(const std::string& description, const std::string& out) {
    // description.json is overwritten on every call, so only the latest description is on disk.
    const std::string json = dir_.Write("description.json", description);
    return ProgramRun::Run(KSF_SYNTH_PATH, {json, out}, dir_.Path());
  }

  // EXPECT, not ASSERT: the document is returned even when the run or the parse failed, and
  // callers index it directly.
  rapidjson::Document Info(const std::string& path) {
    const ProgramResult r = ProgramRun::Run(QEBPLAY_PATH, {"info", "--json", path}, dir_.Path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    EXPECT_TRUE(doc.IsObject()) << r.out;
    return doc;
  }

  std::string sox_;
  TempDir dir_;
};

struct VersionCase {
  int major;
  int minor;
  const char* codec;
  // Major times 100 plus minor: 9.01 gives 901 and 27.99 gives 2799, the form of every version
  // threshold in these tests.
  int Value() const { return major * 100 + minor; }
};

// Gives test names such as V20_99.
std::string Name(const ::testing::TestParamInfo<VersionCase>& p) {
  return "V" + std::to_string(p.param.major) + "_" + std::to_string(p.param.minor);
}

class SynthVersionTest : public SynthRecordingTest,
                         public ::testing::WithParamInterface<VersionCase> {
 protected:
  // Two channels (a tone and silence) for 4 s, a video stream of 5 pictures
  // a second with a key frame every 5, records, a session and two
  // signatures: each only where the version can carry it.
  std::string Description(const VersionCase& c) {
    // Each part is added only from the version that can carry it; the thresholds match those
    // UnfitDescriptionsAreRefused enforces (markers 300, encrypted frames 500, sessions 1100,
    // conference records 2000).
    const int v = c.Value();
    std::string d = R"({"version": {"major": )" + std::to_string(c.major) + R"(, "minor": )" +
                    std::to_string(c.minor) + R"(},
      "tail": {"a": 5, "b": 6, "checksum": 7},
      "format": {"channels": [
          {"name": "Judge", "description": "Bench", "role": "judge", "input": "tone.wav"},
          {"name": "Witness", "description": "Stand", "role": "witness"}]},
      "audio": {"duration": 4, "indexStep": 1},
      "records": [)";
    // Without an index the audio length is the payload over the channel
    // count, so below 3.00 an attachment would lengthen the recording.
    if (v >= 300) {
      // Given out of time order; the payload puts them by time (marker, attachment, crop), as the
      // expected records list shows.
      d += R"({"time": 2.0, "kind": "attachment", "name": "a.txt", "text": "exhibit"},
              {"time": 0.5, "kind": "marker"}, {"time": 3.25, "kind": "cropMarker"})";
    }
    if (v >= 2000) {
      // The leading comma continues the same array, since any v >= 2000 already has the 3.00
      // records.
      d += R"(, {"time": 1.0, "kind": "conferenceStart", "hex": "0102"},
               {"time": 3.0, "kind": "conferenceStop"})";
    }
    d += "]";
    if (v >= 300) {
      d += R"(, "video": [{"codec": ")" + std::string(c.codec) +
           R"(", "width": 160, "height": 120, "fps": 5, "keyInterval": 5, "name": "Cam")";
      // Picture 5 is a key frame with keyInterval 5, so it may be encrypted.
      if (v >= 500) d += R"(, "encryptedKeyFrames": [5])";
      d += "}]";
    }
    if (v >= 1100) {
      // start and stop are 4 seconds apart, like the audio.
      d += R"(, "sessions": [{"start": 1700000000, "stop": 1700000004, "audioInputs": ["a", "b"]}],
             "signatures": [{"part": 1, "hex": "0A0B", "signer": "Clerk"},
                            {"part": 2, "text": "tail", "signer": "Clerk"}])";
    }
    return d + "}";
  }
};

TEST_P(SynthVersionTest, ReadsBackWhatWasWritten) {
  const VersionCase& c = GetParam();
  const int v = c.Value();
  // 4 s at 440 Hz, the input of the Judge channel.
  Tone("tone.wav", 440, 4);
  const std::string path = dir_.File("rec.ksf");
  const ProgramResult made = Synth(Description(c), path);
  ASSERT_EQ(made.status, 0) << made.err;

  const rapidjson::Document doc = Info(path);
  ASSERT_FALSE(doc.HasMember("error"));
  // 4.0 at every version, so the attachment did not lengthen the audio.
  EXPECT_DOUBLE_EQ(doc["duration"].GetDouble(), 4.0);
  // Speex tag as a signed number, 8 kHz, 2 channels, 16 bits, 38-byte
  // blocks, 1900 bytes a second; 82 extra bytes: 2 + the 80-byte header.
  EXPECT_EQ(std::string(doc["format"]["record"].GetString()), "F=-24311 8000*2*16,38,1900 Sz=82");
  const auto& channels = doc["channels"];
  ASSERT_EQ(channels.Size(), 2u);
  // Channels on bits 0 and 1 give the channel mask 0x3 checked below.
  EXPECT_EQ(channels[1]["bit"].GetInt(), 1);
  // Names and descriptions are kept from 4.00, roles from 24.00.
  EXPECT_EQ(std::string(channels[0]["name"].GetString()), v >= 400 ? "Judge" : "");
  EXPECT_EQ(std::string(channels[1]["description"].GetString()), v >= 400 ? "Stand" : "");
  EXPECT_EQ(std::string(channels[0]["role"].GetString()), v >= 2400 ? "judge" : "");

  const auto& streams = doc["videoStreams"];
  ASSERT_EQ(streams.Size(), v >= 300 ? 1u : 0u);
  if (v >= 300) {
    EXPECT_EQ(std::string(streams[0]["fourcc"].GetString()),
              std::string(c.codec) == "h264" ? "H264" : "XVID");
    EXPECT_EQ(streams[0]["width"].GetInt(), 160);
    EXPECT_EQ(streams[0]["height"].GetInt(), 120);
    // The binary form keeps the rate from 3.01.
    EXPECT_EQ(streams[0]["fps"].GetInt(), v >= 301 ? 5 : 0);
    // Only the tree form carries a stream's name.
    EXPECT_EQ(std::string(streams[0]["name"].GetString()), v >= 2100 ? "Cam" : "Stream 1");
  }
  // Entries at 1, 2 and 3 s.
  EXPECT_EQ(doc["indexEntries"].GetUint(), v >= 300 ? 3u : 0u);
  const auto& sessions = doc["sessions"];
  const auto& signatures = doc["signatures"];
  ASSERT_EQ(sessions.Size(), v >= 1100 ? 1u : 0u);
  ASSERT_EQ(signatures.Size(), v >= 1100 ? 2u : 0u);
  if (v >= 1100) {
    EXPECT_EQ(std::string(sessions[0]["start"].GetString()), "2023-11-14T22:13:20Z");
    EXPECT_EQ(std::string(sessions[0]["stop"].GetString()), "2023-11-14T22:13:24Z");
    EXPECT_EQ(sessions[0]["audioInputs"].GetUint(), 2u);
    EXPECT_EQ(signatures[0]["part"].GetUint(), 1u);
    // "0A0B" gives 2 bytes and the text "tail" 4.
    EXPECT_EQ(signatures[0]["bytes"].GetUint(), 2u);
    EXPECT_EQ(signatures[1]["part"].GetUint(), 2u);
    EXPECT_EQ(signatures[1]["bytes"].GetUint(), 4u);
    // The older forms keep only the blobs.
    EXPECT_EQ(std::string(signatures[1]["signer"].GetString()), v >= 2200 ? "Clerk" : "");
  }

  // The player's own reader opens the file and walks the payload.
  std::unique_ptr<DataSourceFile> input = DataSourceFile::OpenForReading(path, nullptr);
  ASSERT_NE(input, nullptr);
  KSFFile file;
  COneErrInfo rec;
  ASSERT_TRUE(file.AnalyzeSource(input.get(), &rec)) << rec.GetReport();
  // 4 s of 20 ms frames is 200 frames; the length counts 38 bytes for each, one channel's share of
  // a 76-byte frame.
  EXPECT_EQ(file.AudioLength(), 200u * 38u);
  if (v >= 300) {
    // The bitmap header from 3.01, followed by the codec's stream headers
    // from 9.01.
    const VideoStreamDesc& desc = file.Container().Streams().at(0).desc;
    // The 40-byte header starts with its own size (40), then the width at 4 (160) and the fourcc
    // at 16.
    ASSERT_EQ(desc.formatBlock.size() >= 40, v >= 301);
    if (v >= 301) {
      EXPECT_EQ(U32(desc.formatBlock.data()), 40u);
      EXPECT_EQ(U32(desc.formatBlock.data() + 4), 160u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(desc.formatBlock.data() + 16), 4),
                std::string(c.codec) == "h264" ? "H264" : "XVID");
    }
    EXPECT_EQ(desc.CodecDataSize() > 0, v >= 901);
  }
  // The largest frame the file reports plus 64 spare bytes.
  std::vector<std::uint8_t> buffer(file.MaxFrameBytes() + 64);
  int audioFrames = 0;
  int videoRecords = 0;
  int keyFrames = 0;
  int encrypted = 0;
  std::uint32_t mask = 0;
  bool video = false;
  while (file.ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadHeaders, &mask, &video)) {
    if (video) {
      ++videoRecords;
      keyFrames += file.LastVideoHeader().keyFrame ? 1 : 0;
      encrypted += file.LastVideoHeader().encrypted ? 1 : 0;
    } else {
      EXPECT_EQ(mask, 0x3u);
      ++audioFrames;
    }
  }
  // 5 pictures a second for 4 s gives 20, with key frames 0, 5, 10 and 15 and only picture 5
  // encrypted.
  EXPECT_EQ(audioFrames, 200);
  EXPECT_EQ(videoRecords, v >= 300 ? 20 : 0);
  EXPECT_EQ(keyFrames, v >= 300 ? 4 : 0);
  EXPECT_EQ(encrypted, v >= 500 ? 1 : 0);

  // The payload as the format lays it out.
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  const std::uint64_t start = doc["dataOffset"].GetUint64();
  // dataOffset and dataSize from info locate the payload in the raw bytes; 76 is 2 channels of 38
  // bytes.
  const Payload payload = Walk(bytes.data() + start, doc["dataSize"].GetUint64(), v, 76, v >= 300);
  ASSERT_EQ(payload.frames.size(), 200u);
  std::vector<std::string> records;
  if (v >= 300) records = {"audi#mrk", "attx#bgn", "audi#crp"};
  // From 20.00 the conference records at 1.0 and 3.0 s fall between the others by time.
  if (v >= 2000) records = {"audi#mrk", "ptch#str", "attx#bgn", "ptch#stp", "audi#crp"};
  EXPECT_EQ(payload.records, records);
  if (v >= 300) {
    // The index points at the audio frames that start at 1, 2 and 3 s.
    const FrameIndex& index = file.Container().Index();
    ASSERT_EQ(index.entries.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      // pa is in milliseconds (1000, 2000, 3000) and pf the offset of frame 50, 100 or 150 at 50
      // frames a second.
      EXPECT_EQ(index.entries[i].pa, 1000 * (i + 1));
      EXPECT_EQ(index.entries[i].pf, payload.frameOffsets[50 * (i + 1)]);
    }
    // Each picture sits just before the audio frame of its time (the
    // pictures are 200 ms apart: 10 frames of 20 ms).
    ASSERT_EQ(payload.pictures.size(), 20u);
    for (const Picture& pic : payload.pictures) {
      // Picture 3 is at 600 ms, frame 30, so it must lie after frame 29 and before frame 30.
      const std::uint64_t frame = pic.number * 10;
      EXPECT_LT(pic.offset, payload.frameOffsets[frame]);
      if (frame > 0) {
        EXPECT_GT(pic.offset, payload.frameOffsets[frame - 1]);
      }
      EXPECT_EQ(pic.key, pic.number % 5 == 0) << pic.number;
      EXPECT_EQ(pic.encrypted, v >= 500 && pic.number == 5);
      EXPECT_EQ(pic.stream, 0);
    }
    // The binary index carries A, B and the checksum after 6.01.
    if (v > 601 && v < 2100) {
      ASSERT_TRUE(index.tailA.has_value());
      EXPECT_EQ(*index.tailA, 5u);
    }
  }

  // Channel 0 decodes to the tone; channel 1 to silence.
  WavInput tone;
  ASSERT_TRUE(tone.Read(dir_.File("tone.wav"), nullptr));
  const std::vector<std::int16_t> judge = DecodeChannel(payload, 0, 38);
  // The first 2 s, lagged by up to 50 ms for the codec delay.
  EXPECT_GT(Correlation(tone.samples, judge, 16000, 400), 0.9);
  const std::vector<std::int16_t> witness = DecodeChannel(payload, 1, 38);
  double energy = 0;
  for (const std::int16_t s : witness) energy += double(s) * s;
  // A mean square below 4 (an RMS below 2) is taken as silence.
  EXPECT_LT(energy / double(witness.size()), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SynthVersionTest,
                         ::testing::Values(VersionCase{2, 0, "mpeg4"}, VersionCase{3, 0, "mpeg4"},
                                           VersionCase{6, 0, "h264"}, VersionCase{9, 1, "mpeg4"},
                                           VersionCase{13, 0, "h264"}, VersionCase{20, 0, "mpeg4"},
                                           VersionCase{20, 99, "h264"}, VersionCase{21, 0, "mpeg4"},
                                           VersionCase{24, 0, "h264"}, VersionCase{27, 0, "mpeg4"},
                                           VersionCase{27, 99, "h264"}),
                         Name);

// Key-frame pictures decode on their own, and each is the test card of its
// own picture number (closer to it than to the card of the next picture).
TEST_F(SynthRecordingTest, KeyFramePicturesDecodeToTheirTestCard) {
  // 3 s at 4 fps gives 12 pictures, and keyInterval 3 makes 0, 3, 6 and 9 key frames, the 4
  // expected.
  for (const std::string codec : {"mpeg4", "h264"}) {
    const std::string path = dir_.File(codec + ".ksf");
    const ProgramResult made = Synth(
        R"({"version": {"major": 27, "minor": 0}, "audio": {"duration": 3},
            "video": [{"codec": ")" +
            codec + R"(", "width": 176, "height": 144, "fps": 4, "keyInterval": 3}]})",
        path);
    ASSERT_EQ(made.status, 0) << made.err;
    const rapidjson::Document doc = Info(path);
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    const Payload payload = Walk(bytes.data() + doc["dataOffset"].GetUint64(),
                                 doc["dataSize"].GetUint64(), 2700, 76, true);
    ASSERT_EQ(payload.pictures.size(), 12u);
    const TestCard card(176, 144);
    int decoded = 0;
    for (const Picture& pic : payload.pictures) {
      if (!pic.key) continue;
      TestCard::Picture got;
      ASSERT_TRUE(DecodePicture(pic.bytes, codec == "h264", got)) << codec << " " << pic.number;
      ASSERT_EQ(got.width, 176);
      ASSERT_EQ(got.height, 144);
      // Picture n is drawn at n / 4 seconds at 4 fps; closer to its own card than to the next
      // picture's means it is not a neighbour's.
      const double own = MeanLumaDifference(got, card.Draw(pic.number, pic.number / 4.0));
      const double next =
          MeanLumaDifference(got, card.Draw(pic.number + 1, (pic.number + 1) / 4.0));
      EXPECT_LT(own, 3.0) << codec << " " << pic.number;
      EXPECT_LT(own, next) << codec << " " << pic.number;
      ++decoded;
    }
    EXPECT_EQ(decoded, 4) << codec;
  }
}

// The example descriptions of tests/data, with inputs made by sox and
// espeak-ng next to their copies.
TEST_F(SynthRecordingTest, ExampleDescriptionsWrite) {
  const std::string espeak = OnPath("espeak-ng");
  ASSERT_FALSE(espeak.empty()) << "espeak-ng is needed to make the speech input";
  // judge.wav and witness.wav are the input files; espeak-ng output is converted by sox to 8 kHz,
  // 16-bit mono, the form a narrowband channel takes.
  Tone("judge.wav", 300, 2.5);
  ProgramResult r = ProgramRun::Run(
      espeak, {"-w", "speech.wav", "The witness will now take the stand."}, dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = ProgramRun::Run(sox_, {"speech.wav", "-r", "8000", "-b", "16", "-c", "1", "witness.wav"},
                      dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;

  struct Example {
    const char* file;
    std::vector<std::string> streams;
    std::size_t indexEntries;
  };
  for (const Example& e :
       {Example{"two-mics.json", {}, 5}, Example{"with-video.json", {"Room", "Remote"}, 2}}) {
    // Copied into dir_, where the generated inputs are and where ksf-synth runs.
    std::filesystem::copy_file(std::string(QEB_TEST_DATA_DIR) + "/" + e.file, dir_.File(e.file));
    const std::string out = dir_.File(std::string(e.file) + ".ksf");
    r = ProgramRun::Run(KSF_SYNTH_PATH, {e.file, out}, dir_.Path());
    ASSERT_EQ(r.status, 0) << e.file << ": " << r.err;
    const rapidjson::Document doc = Info(out);
    ASSERT_FALSE(doc.HasMember("error")) << e.file;
    EXPECT_DOUBLE_EQ(doc["duration"].GetDouble(), 6.0) << e.file;
    ASSERT_EQ(doc["channels"].Size(), 2u);
    EXPECT_EQ(std::string(doc["channels"][0]["name"].GetString()), "Judge");
    EXPECT_EQ(std::string(doc["channels"][1]["role"].GetString()), "witness");
    const auto& streams = doc["videoStreams"];
    ASSERT_EQ(streams.Size(), e.streams.size()) << e.file;
    for (rapidjson::SizeType i = 0; i < streams.Size(); ++i) {
      EXPECT_EQ(streams[i]["name"].GetString(), e.streams[i]);
      // Only the second stream is marked ptc.
      EXPECT_EQ(streams[i]["ptc"].GetBool(), i == 1);
    }
    EXPECT_EQ(doc["indexEntries"].GetUint64(), e.indexEntries) << e.file;
  }
}

// Descriptions that ask for what the version cannot carry, or whose inputs
// do not fit, are refused with the reason and write nothing.
TEST_F(SynthRecordingTest, UnfitDescriptionsAreRefused) {
  // The inputs of the refused cases: wide.wav at 16 kHz, stereo.wav with two channels, junk.wav
  // with no fmt chunk; absent.wav is never made.
  Tone("tone.wav", 440, 0.5);
  ProgramResult r = ProgramRun::Run(
      sox_, {"-n", "-r", "16000", "-b", "16", "-c", "1", "wide.wav", "synth", "0.5", "sine", "440"},
      dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = ProgramRun::Run(
      sox_,
      {"-n", "-r", "8000", "-b", "16", "-c", "2", "stereo.wav", "synth", "0.5", "sine", "440"},
      dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir_.Write("junk.wav", "RIFF....WAVEjunk");

  struct Case {
    std::string description;
    std::string message;
  };
  const std::vector<Case> cases{
      {R"({"version": {"major": 2, "minor": 99}, "audio": {"duration": 1},
          "records": [{"time": 0.5, "kind": "marker"}]})",
       "markers cannot be written below version 3.00 (this file is 2.99)"},
      {R"({"version": {"major": 19, "minor": 99}, "audio": {"duration": 1},
          "records": [{"time": 0.5, "kind": "conferenceStop"}]})",
       "remote-conference records cannot be written below version 20.00"},
      {R"({"version": {"major": 9, "minor": 99}, "audio": {"duration": 1},
          "video": [{}, {}]})",
       "a second video stream cannot be written below version 10.00"},
      {R"({"version": {"major": 4, "minor": 99}, "audio": {"duration": 1},
          "video": [{"encryptedKeyFrames": [0]}]})",
       "an encrypted frame cannot be written below version 5.00"},
      {R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 1},
          "video": [{"keyInterval": 4, "encryptedKeyFrames": [2]}]})",
       "video stream 0: picture 2 is not a key frame"},
      {R"({"version": {"major": 10, "minor": 99}, "sessions": [{"start": 1}]})",
       "sessions cannot be written below version 11.00"},
      {R"({"version": {"major": 21, "minor": 50}, "signatures": [{"part": 1, "text": "x"}]})",
       "signatures: this version's form cannot carry them"},
      {R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 1},
          "records": [{"time": 1.5, "kind": "marker"}]})",
       "a record's time is outside the recording"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"channels": [{"input": "wide.wav"}]}})",
       "wide.wav: the sample rate is 16000 Hz, the Speex mode needs 8000 Hz"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"channels": [{"input": "stereo.wav"}]}})",
       "stereo.wav: expected one channel, found 2"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"channels": [{"input": "junk.wav"}]}})",
       "junk.wav: no \"fmt \" chunk"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"channels": [{"input": "absent.wav"}]}})",
       "cannot read"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"channelMask": 7,
          "channels": [{"input": "tone.wav"}]}})",
       "the channel mask has 3 channels, the list 1"},
      {R"({"version": {"major": 21, "minor": 0}, "data": {"size": 4},
          "format": {"channels": [{"input": "tone.wav"}]}})",
       "the data payload is given and also synthesised"},
      {R"({"version": {"major": 21, "minor": 0}, "format": {"speex": {"quality": 11}}})",
       "format.speex.quality: expected 0..10"},
      {R"({"version": {"major": 21, "minor": 0}, "video": [{"width": 33}]})",
       "video[0].width: expected an even number"},
      // Annotations the version cannot carry, or that contradict each other.
      {R"({"version": {"major": 4, "minor": 99}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "beginSeal", "at": 0.5}]})",
       "a seal marker cannot be written below version 5.00"},
      {R"({"version": {"major": 9, "minor": 99}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "beginRedaction", "at": 0.5}]})",
       "a redaction marker cannot be written below version 10.00"},
      {R"({"version": {"major": 21, "minor": 99}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "note", "at": 0.5, "cad": {"position": 1, "channels": [0]}}]})",
       "CAD parameters cannot be written below version 22.00"},
      {R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "note", "id": 3, "at": 0.5}, {"kind": "pause", "id": 3, "at": 1}]})",
       "bookmark sequence number 3 is used twice"},
      {R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "note", "at": 1.5}]})",
       "bookmark 0's time is outside the recording"},
      {R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 1},
          "bookmarks": [{"kind": "note", "at": 0.5, "playMode": "skip"}]})",
       "bookmarks[0].playMode: only for \"beginRedaction\""},
      {R"({"version": {"major": 17, "minor": 99}, "notesConfig": {"docket": {}}})",
       "a notes configuration cannot be written below version 18.00"},
      {R"({"version": {"major": 20, "minor": 99}, "notesConfig": {"docket": {}, "fixed": {}}})",
       "a fixed notes definition cannot be written below version 21.00"},
      {R"({"version": {"major": 19, "minor": 99}, "audio": {"duration": 1},
          "participants": [{"channels": [{"channels": [4]}]}]})",
       "participants cannot be written below version 20.00"},
      {R"({"version": {"major": 22, "minor": 99}, "audio": {"duration": 1},
          "participants": [{"channels": [{"channels": [4]}, {"channels": [5]}]}]})",
       "a participant with several channel entries cannot be written below version 23.00"},
      {R"({"version": {"major": 23, "minor": 99}, "audio": {"duration": 1},
          "participants": [{"channels": [{"channels": [4]}], "fragments": [{"at": 0}]}]})",
       "participant fragments cannot be written below version 24.00"},
      {R"({"version": {"major": 27, "minor": 0}, "audio": {"duration": 1},
          "participants": [{"channels": [{"channels": [1]}]}]})",
       "a channel of the recording itself cannot be a participant's"},
      {R"({"version": {"major": 27, "minor": 0}, "audio": {"duration": 1},
          "participants": [{"channels": [{"channels": [4]}]}, {"channels": [{"channels": [4]}]}]})",
       "participant 1: a channel of another participant cannot be this one's"},
      {R"({"version": {"major": 25, "minor": 99}, "conferenceLogs": [{"kind": 2}]})",
       "conference logs cannot be written below version 26.00"},
      {R"({"version": {"major": 27, "minor": 0}, "conferenceLogs": [{"kind": 2,
          "entries": [{"text": "x"}]}]})",
       "conference log entries and events cannot be written below version 27.01"},
  };
  // Every case must exit 1 with its text; an out.ksf left by one case would also fail every later
  // one.
  for (const Case& c : cases) {
    const ProgramResult made = Synth(c.description, "out.ksf");
    EXPECT_EQ(made.status, 1) << c.description;
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.ksf"))) << c.description;
  }
  // The description is never written over, as a recording or a bookmark file.
  const std::string kept = R"({"version": {"major": 21, "minor": 0}})";
  // Two ways of naming the description as the output: another spelling of its path, and the qbk
  // action given the same file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"description.json", "./description.json"},
        std::vector<std::string>{"qbk", "description.json", "description.json"}}) {
    dir_.Write("description.json", kept);
    const ProgramResult made = ProgramRun::Run(KSF_SYNTH_PATH, args, dir_.Path());
    EXPECT_EQ(made.status, 1) << args.size();
    EXPECT_NE(made.err.find("is the description itself"), std::string::npos) << made.err;
    std::ifstream in(dir_.File("description.json"));
    // The file must still hold exactly what was written before the run.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
  }
}

// Each channel is coded once and repeats to fill the duration: a 1 s and
// a 0.5 s input fill 3 s with their own packets over and over.
TEST_F(SynthRecordingTest, ShortInputsRepeatToFillTheDuration) {
  // 1 s is 50 frames and 0.5 s is 25; 3 s is 150.
  Tone("one.wav", 440, 1);
  Tone("half.wav", 880, 0.5);
  const std::string path = dir_.File("fill.ksf");
  const ProgramResult r = Synth(R"({"version": {"major": 21, "minor": 0},
      "format": {"channels": [{"input": "one.wav"}, {"input": "half.wav"}]},
      "audio": {"duration": 3}})",
                                path);
  ASSERT_EQ(r.status, 0) << r.err;
  const rapidjson::Document doc = Info(path);
  EXPECT_DOUBLE_EQ(doc["duration"].GetDouble(), 3.0);
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  const Payload payload = Walk(bytes.data() + doc["dataOffset"].GetUint64(),
                               doc["dataSize"].GetUint64(), 2100, 76, false);
  ASSERT_EQ(payload.frames.size(), 150u);
  // One channel's 38-byte block of a frame.
  auto block = [&](std::size_t frame, int channel) {
    const auto& f = payload.frames[frame];
    return std::vector<std::uint8_t>(f.begin() + channel * 38, f.begin() + (channel + 1) * 38);
  };
  for (std::size_t f = 0; f < 150; ++f) {
    // Frame 137 repeats frame 37 for the 1 s input and frame 12 for the 0.5 s input.
    EXPECT_EQ(block(f, 0), block(f % 50, 0)) << f;
    EXPECT_EQ(block(f, 1), block(f % 25, 1)) << f;
  }
  // Unequal neighbouring blocks show the repetition checks do not pass on a constant block.
  EXPECT_NE(block(1, 0), block(2, 0));
}

// Root mean square of samples [from, to) seconds of 8 kHz audio.
double Rms(const std::vector<std::int16_t>& pcm, double from, double to) {
  // Seconds to sample indices at 8 kHz, the end capped at the decoded length: 1.1 to 1.4 s is
  // samples 8800 to 11200. An empty range gives 0.
  const auto a = static_cast<std::size_t>(from * 8000);
  const auto b = std::min(pcm.size(), static_cast<std::size_t>(to * 8000));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(pcm[i]) * pcm[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// A tone is heard once, in its turn, and gives the audio its length; the
// demo hearing made without inputs has each speaker's tone in their turn.
TEST_F(SynthRecordingTest, TonesAreHeardOnceInTheirTurn) {
  const std::string path = dir_.File("tone.ksf");
  // Without a duration, the audio runs to the end of the tone: 1 + 0.5 = 1.5 s.
  ProgramResult r = Synth(R"({"version": {"major": 21, "minor": 0},
      "format": {"channels": [{"tone": {"hz": 440, "at": 1, "seconds": 0.5}}, {}]}})",
                          path);
  ASSERT_EQ(r.status, 0) << r.err;
  rapidjson::Document doc = Info(path);
  EXPECT_DOUBLE_EQ(doc["duration"].GetDouble(), 1.5);
  r = Synth(R"({"version": {"major": 21, "minor": 0}, "audio": {"duration": 4},
      "format": {"channels": [{"tone": {"hz": 440, "at": 1, "seconds": 0.5}}, {}]}})",
            path);
  ASSERT_EQ(r.status, 0) << r.err;
  doc = Info(path);
  std::vector<std::uint8_t> bytes = ReadAll(path);
  Payload payload = Walk(bytes.data() + doc["dataOffset"].GetUint64(),
                         doc["dataSize"].GetUint64(), 2100, 76, false);
  ASSERT_EQ(payload.frames.size(), 200u);
  std::vector<std::int16_t> pcm = DecodeChannel(payload, 0, 38);
  // The edges near 1.0 and 1.5 s are left out so codec delay does not count.
  EXPECT_LT(Rms(pcm, 0, 0.9), 50);
  EXPECT_GT(Rms(pcm, 1.1, 1.4), 5000);
  EXPECT_LT(Rms(pcm, 1.7, 4), 50);  // not repeated to fill the duration
  EXPECT_LT(Rms(DecodeChannel(payload, 1, 38), 0, 4), 50);

  r = Synth(R"({"version": {"major": 21, "minor": 0},
      "format": {"channels": [{"tone": {"hz": 0, "at": 1, "seconds": 1}}]}})",
            path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tone.hz: expected 0 < hz < 8000"), std::string::npos) << r.err;

  const std::string demo = dir_.File("demo.ksf");
  // demo takes no description; its payload has 4 channels (4 × 38 bytes a frame) and video at
  // 27.00.
  r = ProgramRun::Run(KSF_SYNTH_PATH, {"demo", demo}, dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  doc = Info(demo);
  bytes = ReadAll(demo);
  payload = Walk(bytes.data() + doc["dataOffset"].GetUint64(), doc["dataSize"].GetUint64(), 2700,
                 4 * 38, true);
  struct Turn {
    int channel;
    double at;
  };
  // Each speaker is loud from 1 to 7 s after their turn starts and quiet from 9 to 11 s after it.
  for (const Turn t : {Turn{0, 1}, Turn{1, 12}, Turn{2, 26}, Turn{3, 96}}) {
    pcm = DecodeChannel(payload, t.channel, 38);
    EXPECT_GT(Rms(pcm, t.at + 1, t.at + 7), 5000) << t.channel;
    EXPECT_LT(Rms(pcm, t.at + 9, t.at + 11), 50) << t.channel;
  }
}

// Wideband at another quality with three frames per packet: the format
// record and the index follow the packet size and time.
TEST_F(SynthRecordingTest, WidebandPacketsSetTheFormat) {
  ProgramResult r = ProgramRun::Run(
      sox_, {"-n", "-r", "16000", "-b", "16", "-c", "1", "wide.wav", "synth", "3", "sine", "700"},
      dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string path = dir_.File("wide.ksf");
  r = Synth(R"({"version": {"major": 21, "minor": 0},
               "format": {"channels": [{"input": "wide.wav"}],
                          "speex": {"band": "wide", "quality": 4, "framesPerPacket": 3}},
               "audio": {"indexStep": 1}})",
            path);
  ASSERT_EQ(r.status, 0) << r.err;
  const rapidjson::Document doc = Info(path);
  // 12.8 kbit/s: 256 bits a 20 ms frame, 96 bytes a 60 ms packet, 1600 bytes a second.
  EXPECT_EQ(std::string(doc["format"]["record"].GetString()), "F=-24311 16000*1*16,96,1600 Sz=82");
  // 3 s of input: 50 packets of 60 ms.
  EXPECT_DOUBLE_EQ(doc["duration"].GetDouble(), 3.0);
  // 50 packets of 96 bytes: 4800.
  EXPECT_EQ(doc["dataSize"].GetUint64(), 50u * 96u);
  // With indexStep 1 over 3 s the entries are at 1 and 2 s.
  EXPECT_EQ(doc["indexEntries"].GetUint(), 2u);
}

}  // namespace
