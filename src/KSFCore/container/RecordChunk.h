#pragma once
// Chunks whose payload is a sequence of records, each a 32-bit length
// followed by that many bytes ("ptci", "prot"). Reading and writing the
// framing is shared; each record type reads and writes its own bytes:
//   bool Record::Read(const std::uint8_t* bytes, std::size_t length, int version, COneErrInfo*)
//   bool Record::Write(int version, Buffer& bytes, COneErrInfo*) const   (Buffer: string or bytes)
// Failures follow the reporting convention with the chunk's tags, code 2.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace record_chunk {

struct Tags {
  const char* size;    // chunk too short
  const char* length;  // a record's length runs past the payload
  const char* record;  // a record failed to read
  const char* write;   // a record failed to write
};

// Reads every record of a whole chunk (envelope included). A payload
// shorter than minPayload holds no record. `out` changes only on success.
template <class Record>
bool Read(const std::uint8_t* chunk, std::size_t size, int version, std::vector<Record>& out,
          COneErrInfo* err, const Tags& tags, std::size_t minPayload = 1) {
  return CFailureEdge(tags.record).Code(kErrDamagedFile).Run(err, [&] {
    if (chunk == nullptr || size <= chunk::kEnvelopeBytes) {
      throw CInternalFailure(tags.size,
                             FormatStr("size=%zu", chunk == nullptr ? std::size_t{0} : size));
    }
    const std::uint8_t* payload = chunk::Payload(chunk);
    const std::size_t payloadSize = chunk::PayloadSize(size);
    std::vector<Record> read;
    if (payloadSize >= minPayload) {
      ByteReader r(payload, payloadSize);
      while (r.Remaining() > 0) {
        const std::size_t at = r.Position();
        const std::uint32_t length = r.U32();
        if (r.Failed() || length > r.Remaining()) {
          throw CInternalFailure(
              tags.length, FormatStr("record=%zu offset=%zu length=%u payload=%zu", read.size(), at,
                                     length, payloadSize));
        }
        Record record;
        COneErrInfo inner;
        if (!record.Read(payload + r.Position(), length, version, &inner)) {
          throw CInternalFailure(tags.record, FormatStr("record=%zu", read.size()), inner);
        }
        read.push_back(std::move(record));
        r.Skip(length);
      }
    }
    out = std::move(read);
  });
}

// The whole chunk of `kind`; left empty when there are no records.
template <class Buffer, class Record>
bool Write(std::string_view kind, const std::vector<Record>& records, int version,
           std::vector<std::uint8_t>& chunk, COneErrInfo* err, const Tags& tags) {
  chunk.clear();
  if (records.empty()) return true;
  return CFailureEdge(tags.write).Run(err, [&] {
    ByteWriter w;
    for (std::size_t i = 0; i < records.size(); ++i) {
      Buffer bytes;
      COneErrInfo inner;
      if (!records[i].Write(version, bytes, &inner)) {
        throw CInternalFailure(tags.write, FormatStr("record=%zu", i), inner);
      }
      if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw CInternalFailure(tags.write, FormatStr("record=%zu length=%zu", i, bytes.size()));
      }
      w.U32(static_cast<std::uint32_t>(bytes.size())).Raw(bytes.data(), bytes.size());
    }
    chunk = chunk::Wrap(kind, w.Bytes());
  });
}

}  // namespace record_chunk
