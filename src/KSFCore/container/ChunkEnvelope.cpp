/*
 * Writes the frame around a payload into one buffer: the kind, "#bgn" and a 32-bit zero before it,
 * then the kind and "#end" after it.
 */
#include "KSFCore/container/ChunkEnvelope.h"

#include "KSFCore/io/ByteWriter.h"

namespace chunk {

std::vector<std::uint8_t> Wrap(std::string_view kind, const std::uint8_t* payload,
                               std::size_t size) {
  ByteWriter w;
  w.FixedText(kind, 4).Text("#bgn").U32(0);
  w.Raw(payload, size);
  w.FixedText(kind, 4).Text("#end");
  return std::move(w.Bytes());
}

}  // namespace chunk
