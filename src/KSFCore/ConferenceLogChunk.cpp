#include "KSFCore/ConferenceLogChunk.h"

#include <limits>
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
constexpr const char* kTagSize = "PROTCHUNKSZ0001";
constexpr const char* kTagLength = "PROTRECLENG0002";
constexpr const char* kTagRecord = "PROTRECORDX0003";
constexpr const char* kTagWrite = "PROTWRITEXX0004";

bool Fail(COneErrInfo* err, const char* tag, const std::string& detail) {
  COneErrInfo local;
  local.SetErr(tag, 0, nullptr, detail.c_str());
  local.SetCode(kErrDamagedFile);
  return COneErrInfo::Finish(err, local);
}

}  // namespace

bool ConferenceLogChunk::Read(const std::uint8_t* chunk, std::size_t size, int version,
                              std::vector<ConferenceLog>& logs, COneErrInfo* err) {
  if (chunk == nullptr || size <= chunk::kEnvelopeBytes) {
    return Fail(err, kTagSize, FormatStr("size=%zu", chunk == nullptr ? std::size_t{0} : size));
  }
  const std::uint8_t* payload = chunk::Payload(chunk);
  const std::size_t payloadSize = chunk::PayloadSize(size);
  std::vector<ConferenceLog> read;
  ByteReader r(payload, payloadSize);
  while (r.Remaining() > 0) {
    const std::size_t at = r.Position();
    const std::uint32_t length = r.U32();
    if (r.Failed() || length > r.Remaining()) {
      return Fail(err, kTagLength,
                  FormatStr("record=%zu offset=%zu length=%u payload=%zu", read.size(), at, length,
                            payloadSize));
    }
    ConferenceLog log;
    COneErrInfo inner;
    if (!log.Read(payload + r.Position(), length, version, &inner)) {
      inner.AddTextExt(FormatStr("record=%zu", read.size()).c_str());
      inner.AddPoint(kTagRecord);
      inner.SetCode(kErrDamagedFile);
      return COneErrInfo::Finish(err, inner);
    }
    read.push_back(std::move(log));
    r.Skip(length);
  }
  logs = std::move(read);
  return true;
}

bool ConferenceLogChunk::Write(const std::vector<ConferenceLog>& logs, int version,
                               std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
  chunk.clear();
  if (logs.empty()) return true;
  ByteWriter w;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::vector<std::uint8_t> bytes;
    COneErrInfo inner;
    if (!logs[i].Write(version, bytes, &inner)) {
      inner.AddTextExt(FormatStr("record=%zu", i).c_str());
      inner.AddPoint(kTagWrite);
      return COneErrInfo::Finish(err, inner);
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
      COneErrInfo local;
      local.SetErr(kTagWrite, 0, nullptr,
                   FormatStr("record=%zu length=%zu", i, bytes.size()).c_str());
      return COneErrInfo::Finish(err, local);
    }
    w.U32(static_cast<std::uint32_t>(bytes.size())).Raw(bytes.data(), bytes.size());
  }
  chunk = chunk::Wrap(kKind, w.Bytes());
  return true;
}
