#include "KSFCore/ParticipantChunk.h"

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "KSFCore/ByteReader.h"
#include "KSFCore/ByteWriter.h"
#include "KSFCore/ChunkEnvelope.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "PTCICHUNKSZ0001";
constexpr const char* kTagLength = "PTCIRECLENG0002";
constexpr const char* kTagRecord = "PTCIRECORDX0003";
constexpr const char* kTagWrite = "PTCIWRITEXX0004";

// Shorter payloads hold no record.
constexpr std::size_t kMinRecordPayload = 5;

bool Fail(COneErrInfo* err, const char* tag, const std::string& detail) {
  COneErrInfo local;
  local.SetErr(tag, 0, nullptr, detail.c_str());
  local.SetCode(kErrDamagedFile);
  return COneErrInfo::Finish(err, local);
}

}  // namespace

bool ParticipantChunk::Read(const std::uint8_t* chunk, std::size_t size, int version,
                            std::vector<ParticipantRecord>& records, COneErrInfo* err) {
  if (chunk == nullptr || size <= chunk::kEnvelopeBytes) {
    return Fail(err, kTagSize, FormatStr("size=%zu", chunk == nullptr ? std::size_t{0} : size));
  }
  const std::uint8_t* payload = chunk::Payload(chunk);
  const std::size_t payloadSize = chunk::PayloadSize(size);
  std::vector<ParticipantRecord> read;
  if (payloadSize >= kMinRecordPayload) {
    ByteReader r(payload, payloadSize);
    while (r.Remaining() > 0) {
      const std::size_t at = r.Position();
      const std::uint32_t length = r.U32();
      if (r.Failed() || length > r.Remaining()) {
        return Fail(err, kTagLength,
                    FormatStr("record=%zu offset=%zu length=%u payload=%zu", read.size(), at,
                              length, payloadSize));
      }
      ParticipantRecord rec;
      COneErrInfo inner;
      if (!rec.Read(payload + r.Position(), length, version, &inner)) {
        inner.AddTextExt(FormatStr("record=%zu", read.size()).c_str());
        inner.AddPoint(kTagRecord);
        inner.SetCode(kErrDamagedFile);
        return COneErrInfo::Finish(err, inner);
      }
      read.push_back(std::move(rec));
      r.Skip(length);
    }
  }
  records = std::move(read);
  return true;
}

bool ParticipantChunk::Write(const std::vector<ParticipantRecord>& records, int version,
                             std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
  chunk.clear();
  if (records.empty()) return true;
  ByteWriter w;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string text;
    COneErrInfo inner;
    if (!records[i].Write(version, text, &inner)) {
      inner.AddTextExt(FormatStr("record=%zu", i).c_str());
      inner.AddPoint(kTagWrite);
      return COneErrInfo::Finish(err, inner);
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      COneErrInfo local;
      local.SetErr(kTagWrite, 0, nullptr,
                   FormatStr("record=%zu length=%zu", i, text.size()).c_str());
      return COneErrInfo::Finish(err, local);
    }
    w.U32(static_cast<std::uint32_t>(text.size())).Text(text);
  }
  chunk = chunk::Wrap(kKind, w.Bytes());
  return true;
}
