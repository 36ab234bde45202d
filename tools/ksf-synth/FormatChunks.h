#pragma once
// The chunks every readable recording needs for its version, written from
// typed values: before 21.00 "wfmt", "chnl" and (from 5.00) "crpt" ahead of
// the audio; from 21.00 one "meta" tree.

#include <cstdint>

#include "KSFCore/AudioFormatInfo.h"
#include "KSFCore/MetaChunk.h"
#include "ksf-synth/RecordingWriter.h"

namespace synth {

// A Speex-tagged format record for the given channel mask: 16 kHz,
// 38-byte blocks per channel (narrowband at 15 kbit/s), channel names
// "Mic 1", "Mic 2" ...
AudioFormatInfo DefaultFormat(std::uint32_t channelMask = 0x3);

// Adds the format chunks for the writer's version, in front of the audio.
// meta supplies everything else the "meta" tree carries (its audio part is
// replaced by format); from 21.00 it is always written, below only when
// withOlderMeta is set.
void AddFormatChunks(RecordingWriter& writer, const AudioFormatInfo& format,
                     MetaChunk meta = {}, bool withOlderMeta = false);

}  // namespace synth
