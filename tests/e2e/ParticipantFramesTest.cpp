// Remote-conference participants: their channels are in the audio frames
// only while they are active. ksf-synth writes such frames and the "ptci"
// activity that says where; the recording reads back frame by frame with
// the right channels (and so the right frame lengths), around video and
// conference records, at the versions of the participant layouts.

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/AnnotationFixture.h"
#include "ksf-synth/SpeexChannelEncoder.h"

namespace {

// A 16-bit mono WAV file at 8000 Hz: a rising saw tone, so that every packet
// of the coded channel differs from silence.
std::vector<std::int16_t> Tone() {
  std::vector<std::int16_t> samples(8000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>((int(i % 80) - 40) * 400);
  }
  return samples;
}

std::string WavBytes(const std::vector<std::int16_t>& samples) {
  std::string b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    b += char(v);
    b += char(v >> 8);
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  b += "RIFF";
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  b += "data";
  u32(data);
  for (const std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return b;
}

// Own channels 0 and 1; the remote participant's channel 4 (the tone) is
// active from 2 to 4 s and from 6 s to the end, the interpreter's channel 5
// from 3 to 5 s. Frames last 20 ms.
std::string Description(int v) {
  const bool ids = v >= 2300;
  return R"({"version": {"major": )" + std::to_string(v / 100) + R"(, "minor": )" +
         std::to_string(v % 100) + R"(},
    "audio": {"duration": 10, "indexStep": 1},
    "video": [{"width": 32, "height": 32, "fps": 2, "keyInterval": 2}],
    "records": [{"time": 2, "kind": "conferenceStart", "text": "remote"},
                {"time": 3.01, "kind": "marker"},
                {"time": 5, "kind": "conferenceStop", "text": "interpreter"}],
    "participants": [
      {)" +
         (ids ? std::string(R"("id": 3, )") : std::string()) +
         R"("name": "Remote", "channels": [{"channels": [4], "input": "tone.wav"}],
       "active": [{"begin": 2, "end": 4}, {"begin": 6, "end": null}]},
      {)" +
         (ids ? std::string(R"("id": 4, )") : std::string()) +
         R"("name": "Interpreter", "channels": [{"channels": [5]}],
       "active": [{"begin": 3, "end": 5}]}]})";
}

std::uint32_t ExpectedMask(std::uint64_t frame) {
  std::uint32_t mask = 0x3;
  if ((frame >= 100 && frame < 200) || frame >= 300) mask |= 0x10;
  if (frame >= 150 && frame < 250) mask |= 0x20;
  return mask;
}

class ParticipantFramesTest : public AnnotationFixture,
                              public ::testing::WithParamInterface<int> {};

TEST_P(ParticipantFramesTest, FramesCarryTheActiveParticipantsChannels) {
  dir_.Write("tone.wav", WavBytes(Tone()));
  const std::string path = Synth(Description(GetParam()));
  const Opened o = Open(path);
  ASSERT_TRUE(o.file);
  KSFFile& file = *o.file;
  EXPECT_EQ(file.PlayableMask(), 0x33u);

  const std::vector<std::uint8_t> tone = SpeexChannelEncoder({}).Encode(Tone());
  const std::size_t block = file.Fields().blockAlign;
  ASSERT_EQ(block, 38u);
  const std::size_t tonePackets = tone.size() / block;
  std::vector<std::uint8_t> buffer(file.MaxFrameBytes());
  std::uint64_t frames = 0;
  std::uint64_t wrongMasks = 0;
  std::uint64_t wrongBlocks = 0;
  std::uint32_t mask = 0;
  bool video = false;
  while (file.ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadAudio, &mask, &video)) {
    if (mask == 0) continue;
    wrongMasks += mask != ExpectedMask(frames);
    if ((mask & 0x10) != 0) {
      // Channel 4 is the frame's third block.
      const std::uint8_t* want = tone.data() + (frames % tonePackets) * block;
      wrongBlocks += std::memcmp(buffer.data() + 2 * block, want, block) != 0;
    }
    ++frames;
  }
  EXPECT_EQ(frames, 500u);
  EXPECT_EQ(wrongMasks, 0u);
  EXPECT_EQ(wrongBlocks, 0u);
  EXPECT_EQ(file.SampleCounter(), 500 * 160);

  const rapidjson::Document info = Info(path);
  EXPECT_DOUBLE_EQ(Member(info, "duration").GetDouble(), 10.0);
  const rapidjson::Value& people = Member(info, "participants");
  ASSERT_EQ(people.Size(), 2u);
  EXPECT_EQ(Member(people[0], "channelMask").GetUint(), 0x10u);
  const rapidjson::Value& active = Member(people[0], "active");
  ASSERT_EQ(active.Size(), 2u);
  EXPECT_EQ(active[0][0].GetDouble(), 2.0);
  EXPECT_EQ(active[0][1].GetDouble(), 4.0);
  EXPECT_EQ(active[1][0].GetDouble(), 6.0);
  EXPECT_TRUE(active[1][1].IsNull());
  EXPECT_EQ(Member(people[1], "id").GetUint(), GetParam() >= 2300 ? 4u : 0x20u);
}

// 20.00: one channel entry in the record header, the id is the channel
// mask; 23.00: ids and channel entries; 27.00: the latest layout.
INSTANTIATE_TEST_SUITE_P(Versions, ParticipantFramesTest, ::testing::Values(2000, 2300, 2700));

}  // namespace
