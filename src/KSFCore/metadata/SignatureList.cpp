/*
 * Converts the "sign" chunk between its three stored forms and a list of SignatureRec, choosing
 * the form by comparing the version with kTreeVersion and kListVersion. Parse dispatches to the
 * binary reader, the two-blob tree reader or the list reader, each throwing CInternalFailure with
 * its own tag. Read lets CFailureEdge turn that throw into the reported error. Write builds the
 * form for the version and then runs the same Parse over the result, refusing any chunk that would
 * not read back. The two older forms carry only records whose certificate is 1, and
 * OlderFormRecord sets certificate 1 when reading them.
 */
#include "KSFCore/metadata/SignatureList.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "SGLSCHUNKSZ0001";
constexpr const char* kTagBinary = "SGLSBINPART0002";
constexpr const char* kTagParse = "SGLSPARSEXM0003";
constexpr const char* kTagItem = "SGLSITEMREQ0004";
constexpr const char* kTagRecord = "SGLSNODEREQ0005";
constexpr const char* kTagWrite = "SGLSWRITEXM0006";
constexpr const char* kTagUnreadable = "SGLSNOREAD00007";

constexpr std::uint32_t kFormVersion = 1;

using Element = ItemTree::Element;
using Records = std::vector<SignatureRec>;

// The older forms store no process, time or texts, so those fields keep their defaults.
SignatureRec OlderFormRecord(std::vector<std::uint8_t> data, std::uint32_t part) {
  SignatureRec r;
  r.data = std::move(data);
  r.part = part;
  r.certificate = 1;
  return r;
}

void ParseBinary(const std::uint8_t* chunk, std::size_t size, Records& out) {
  if (size < chunk::kEnvelopeBytes) throw CInternalFailure(kTagSize, FormatStr("size=%zu", size));
  ByteReader r(chunk::Payload(chunk), chunk::PayloadSize(size));
  // The form-version word is read only to skip over it.
  r.U32();  // the form version is not checked
  std::vector<std::uint8_t> parts[2];
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t length = r.U32();
    // This catches a truncated length word, an empty part, and a part longer than the rest of the
    // payload. For example, with a 12-byte payload, after the 4-byte form version a length of 10
    // exceeds the 4 bytes left and fails.
    if (r.Failed() || length == 0 || length > r.Remaining()) {
      throw CInternalFailure(kTagBinary, FormatStr("part=%d length=%u size=%zu", i + 1,
                                                   static_cast<unsigned>(length), size));
    }
    parts[i].resize(length);
    r.Bytes(parts[i].data(), length);
  }
  // Exactly two parts are read, and any bytes after the second are ignored.
  out.push_back(OlderFormRecord(std::move(parts[0]), SignatureRec::kDataPart));
  out.push_back(OlderFormRecord(std::move(parts[1]), SignatureRec::kTailPart));
}

[[noreturn]] void MissingItem(const char* item) {
  throw CInternalFailure(kTagItem, FormatStr("item=%s", item));
}

// Both blobs are required and must be non-empty.
void ParseTwoBlobs(const ItemTree& tree, Element sign, Records& out) {
  auto data = tree.GetBinary(sign, "DATA");
  if (!data || data->empty()) MissingItem("DATA");
  auto tail = tree.GetBinary(sign, "TaIL");
  if (!tail || tail->empty()) MissingItem("TaIL");
  out.push_back(OlderFormRecord(std::move(*data), SignatureRec::kDataPart));
  out.push_back(OlderFormRecord(std::move(*tail), SignatureRec::kTailPart));
}

void ParseList(const ItemTree& tree, Element sign, Records& out) {
  const Element list = tree.FindElement(sign, "LISTCR");
  if (!list) MissingItem("LISTCR");
  // Records are appended in stored order, so `out.size()` is the index of the record reported in
  // an error.
  for (Element e = tree.FirstItem(list); e; e = tree.NextItem(list, e)) {
    auto data = tree.GetBinary(e, "CRDATA");
    const auto part = tree.GetInt(e, "CRPART");
    const auto cert = tree.GetInt(e, "CRCERT");
    const auto proc = tree.GetInt(e, "CRPROC");
    const auto time = tree.GetFileTime(e, "CRTIME");
    auto signText = tree.GetString(e, "CRSIGN");
    auto name = tree.GetString(e, "CRNAME");
    auto user = tree.GetString(e, "CRUSER");
    auto mach = tree.GetString(e, "CRMACH");
    auto stsa = tree.GetString(e, "CRSTSA");
    // Every item of a record is required, and only the first missing one in this order is
    // reported.
    const char* missing = (!data || data->empty()) ? "CRDATA"
                          : !part                  ? "CRPART"
                          : !cert                  ? "CRCERT"
                          : !proc                  ? "CRPROC"
                          : !time                  ? "CRTIME"
                          : !signText              ? "CRSIGN"
                          : !name                  ? "CRNAME"
                          : !user                  ? "CRUSER"
                          : !mach                  ? "CRMACH"
                          : !stsa                  ? "CRSTSA"
                                                   : nullptr;
    if (missing != nullptr) {
      throw CInternalFailure(kTagRecord, FormatStr("item=%s record=%zu", missing, out.size()));
    }
    SignatureRec r;
    r.data = std::move(*data);
    // The int attributes are cast to unsigned, preserving their bits; BuildList casts them back.
    r.part = static_cast<std::uint32_t>(*part);
    r.certificate = static_cast<std::uint32_t>(*cert);
    r.process = static_cast<std::uint32_t>(*proc);
    r.time = *time;
    r.signText = std::move(*signText);
    r.signerName = std::move(*name);
    r.user = std::move(*user);
    r.machine = std::move(*mach);
    r.stampText = std::move(*stsa);
    out.push_back(std::move(r));
  }
}

void Parse(const std::uint8_t* chunk, std::size_t size, int version, Records& out) {
  // A null chunk is rejected before any size check, whatever the form.
  if (chunk == nullptr) throw CInternalFailure(kTagSize, "size=0");
  // The binary form checks its own minimum size, the envelope alone; trees need at least one byte
  // more.
  if (version < SignatureList::kTreeVersion) return ParseBinary(chunk, size, out);
  if (size < chunk::kEnvelopeBytes + 1)
    throw CInternalFailure(kTagSize, FormatStr("size=%zu", size));
  ItemTree tree;
  if (!tree.ParseChunk(chunk, size)) throw CInternalFailure(kTagParse, FormatStr("size=%zu", size));
  const Element sign = tree.FindElement(tree.Root(), "SIGN");
  if (!sign) MissingItem("SIGN");
  // Any form version is accepted; saving writes 1.
  if (!tree.GetInt(sign, "VERS")) MissingItem("SIGN/VERS");
  if (version < SignatureList::kListVersion) {
    ParseTwoBlobs(tree, sign, out);
  } else {
    ParseList(tree, sign, out);
  }
}

// Every certificate-1 record becomes a part, while ParseBinary reads exactly two. With only one
// such record, the read-back in Write fails on the missing second length; with three, the third
// part is dropped on reading.
std::vector<std::uint8_t> BuildBinary(const Records& records) {
  ByteWriter w;
  w.U32(kFormVersion);
  // The order of the parts gives their numbers.
  for (const SignatureRec& r : records) {
    // Records with any other certificate value cannot be represented in this form and are skipped.
    if (r.certificate != 1) continue;
    w.U32(static_cast<std::uint32_t>(r.data.size()));
    w.Raw(r.data.data(), r.data.size());
  }
  return chunk::Wrap(SignatureList::kKind, w.Bytes());
}

// Only the first certificate-1 record of each part is stored; later records with the same part are
// skipped.
bool BuildTwoBlobs(ItemTree& tree, Element sign, const Records& records) {
  bool haveData = false;
  bool haveTail = false;
  for (const SignatureRec& r : records) {
    if (r.certificate != 1) continue;
    if (r.part == SignatureRec::kDataPart && !haveData) {
      haveData = true;
      if (!tree.SetBinary(sign, "DATA", r.data.data(), r.data.size())) return false;
    } else if (r.part == SignatureRec::kTailPart && !haveTail) {
      haveTail = true;
      if (!tree.SetBinary(sign, "TaIL", r.data.data(), r.data.size())) return false;
    }
  }
  return true;
}

// Unlike the older forms, the list keeps every record whatever its certificate value.
bool BuildList(ItemTree& tree, Element sign, const Records& records) {
  const Element list = tree.AddElement(sign, "LISTCR");
  if (!list) return false;
  for (const SignatureRec& r : records) {
    const Element e = tree.AddElement(list, "NODECR");
    if (!e || !tree.SetBinary(e, "CRDATA", r.data.data(), r.data.size()) ||
        !tree.SetInt(e, "CRPART", static_cast<std::int32_t>(r.part)) ||
        !tree.SetInt(e, "CRCERT", static_cast<std::int32_t>(r.certificate)) ||
        !tree.SetInt(e, "CRPROC", static_cast<std::int32_t>(r.process)) ||
        !tree.SetFileTime(e, "CRTIME", r.time) || !tree.SetString(e, "CRSIGN", r.signText) ||
        !tree.SetString(e, "CRNAME", r.signerName) || !tree.SetString(e, "CRUSER", r.user) ||
        !tree.SetString(e, "CRMACH", r.machine) || !tree.SetString(e, "CRSTSA", r.stampText)) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> BuildTree(int version, const Records& records) {
  ItemTree tree;
  if (!tree.NewDocument()) return std::nullopt;
  const Element sign = tree.AddElement(tree.Root(), "SIGN");
  if (!sign || !tree.SetInt(sign, "VERS", static_cast<std::int32_t>(kFormVersion))) {
    return std::nullopt;
  }
  const bool ok = version < SignatureList::kListVersion ? BuildTwoBlobs(tree, sign, records)
                                                        : BuildList(tree, sign, records);
  if (!ok) return std::nullopt;
  return tree.SaveChunk(SignatureList::kKind, false);
}

// Decides whether an older form would hold anything at all.
bool HasOlderFormRecord(const Records& records) {
  for (const SignatureRec& r : records) {
    if (r.certificate == 1) return true;
  }
  return false;
}

}  // namespace

bool SignatureList::Read(const std::uint8_t* chunk, std::size_t size, int version,
                         COneErrInfo* err) {
  return CFailureEdge(kTagParse).Code(kErrDamagedFile).Run(err, [&] {
    Records parsed;
    Parse(chunk, size, version, parsed);
    records = std::move(parsed);
  });
}

bool SignatureList::Write(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const {
  chunk.clear();
  if (records.empty()) return true;
  // For the older forms, a list without certificate-1 records has nothing storable, so the chunk
  // is left empty.
  if (version < kListVersion && !HasOlderFormRecord(records)) return true;

  return CFailureEdge(kTagWrite).Run(err, [&](COneErrInfo& rec) {
    std::optional<std::vector<std::uint8_t>> bytes =
        version < kTreeVersion ? std::optional(BuildBinary(records)) : BuildTree(version, records);
    if (!bytes) {
      // Building the tree fails only when memory runs out.
      rec.SetErr(kTagWrite, ENOMEM, nullptr, FormatStr("records=%zu", records.size()).c_str());
      return false;
    }
    // A chunk that its own reader refuses would make the saved file fail to
    // open; such a list is refused here so that the save stops instead.
    try {
      Records check;
      // The freshly built chunk is read back with the same Parse used on opening. Any refusal is
      // rethrown under kTagUnreadable, with the version prefixed to the original detail, so the
      // save fails before `chunk` is set.
      Parse(bytes->data(), bytes->size(), version, check);
    } catch (const CInternalFailure& unreadable) {
      throw CInternalFailure(kTagUnreadable,
                             FormatStr("version=%d %s", version, unreadable.Detail().c_str()));
    }
    chunk = std::move(*bytes);
    return true;
  });
}
