#pragma once
// The chunks every readable recording needs for its version, written from
// typed values: before 21.00 "wfmt", "chnl", (from 5.00) "crpt" and one
// "vdeo" per video stream ahead of the audio; from 21.00 one "meta" tree
// that carries all of it.

#include <cstdint>

#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/metadata/MetaChunk.h"
#include "KSFCore/metadata/NotesConfig.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SpeexChannelEncoder.h"

namespace synth {

// The Speex format of a recording whose channels are coded by `coder`:
// tag 0xA109, the channel count of the mask, the coder's rate, block
// alignment and bytes per second (per channel), 16 bits per sample, and the
// extra bytes the decoder reads (see SpeexExtraBytes). Channel names are
// "Mic 1", "Mic 2" ... and the format name "Speex".
AudioFormatInfo SpeexFormat(const SpeexChannelEncoder& coder, std::uint32_t channelMask);

// The format record's extra bytes for a Speex coding: a 16-bit count of
// samples per packet (of one channel), as WAVE block formats begin their
// extra bytes, followed by the Speex header packet, which the decoder
// therefore finds 2 bytes after the start of the extra bytes.
std::vector<std::uint8_t> SpeexExtraBytes(const SpeexChannelEncoder& coder);
std::vector<std::uint8_t> SpeexExtraBytes(int samplesPerPacket,
                                          const std::vector<std::uint8_t>& header);

// The same from the coding's values, for packets coded elsewhere.
AudioFormatInfo SpeexFormat(std::uint32_t channelMask, std::uint32_t rate, std::uint16_t blockAlign,
                            std::uint32_t bytesPerSecond, int samplesPerPacket,
                            const std::vector<std::uint8_t>& header);

// SpeexFormat for narrowband (8 kHz) at quality 8, one frame per packet:
// 38-byte blocks, 1900 bytes per second and channel (15 kbit/s).
AudioFormatInfo DefaultFormat(std::uint32_t channelMask = 0x3);

// Adds the format chunks for the writer's version, in front of the audio.
// meta supplies everything else the "meta" tree carries (its audio part is
// replaced by format); from 21.00 it is always written, below only when
// withOlderMeta is set. Below 21.00 each of meta.streams becomes a "vdeo"
// chunk whose index is its position in the list.
// The notes configuration written into "meta" when none is given: a
// default docket template, which every "meta" tree from 21.00 must carry.
const NotesConfig& NotesOrDefault(const NotesConfig* given);

void AddFormatChunks(RecordingWriter& writer, const AudioFormatInfo& format, MetaChunk meta = {},
                     bool withOlderMeta = false, const NotesConfig* notesConfig = nullptr);

}  // namespace synth
