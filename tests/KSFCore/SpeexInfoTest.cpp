// The Speex set-up of a recording: what it takes from the header, and what
// it must not.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KSFCore/formats/SpeexInfo.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"

namespace {

// The header's frame-size field: after the 18-byte WAVE record, the 16-bit
// samples-per-packet count and 56 bytes into the Speex header.
constexpr std::size_t kFrameSizeField = 18 + 2 + 56;

// A damaged frame size in the header never sizes anything: the decoders
// of narrowband write 160 samples per frame whatever the header says.
TEST(SpeexInfo, FrameSizeComesFromTheModeNotTheHeader) {
  std::vector<std::uint8_t> record = synth::DefaultFormat().formatRecord;
  ASSERT_GT(record.size(), kFrameSizeField + 4);
  for (const std::uint8_t damaged : {10, 200}) {
    record[kFrameSizeField] = damaged;
    for (const bool decoders : {false, true}) {
      SpeexInfo speex;
      COneErrInfo err;
      ASSERT_TRUE(speex.SetUp(record.data(), record.size(), 1, decoders, err)) << err.GetText();
      EXPECT_EQ(speex.FrameSize(), 160) << int{damaged} << " " << decoders;
      EXPECT_EQ(speex.SamplesPerPacket(), 160) << int{damaged} << " " << decoders;
    }
  }
}

}  // namespace
