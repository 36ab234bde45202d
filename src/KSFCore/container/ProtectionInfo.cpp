/*
 * Reads and writes the recording's protection values in two forms: the fixed binary payload of the
 * "crpt" chunk and the CRYPT element of the metadata tree. Both readers fill a local
 * ProtectionInfo and assign it to *this only after every value was read, so a failed read leaves
 * the object as it was. The binary writer and the tree writer store the same two flags and four
 * byte values.
 */
#include "KSFCore/container/ProtectionInfo.h"

#include <cstring>
#include <string>

#include "KSFCore/container/ChunkEnvelope.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagCrptEmpty = "PRTCRPTCHUNK001";
constexpr const char* kTagCrptShort = "PRTCRPTPAYLD002";
constexpr const char* kTagCryptItem = "PRTCRYPTITEM003";

constexpr const char* kCryptElement = "CRYPT";
constexpr const char* kHaveRec = "HAVEREC";
constexpr const char* kHaveOve = "HAVEOVE";

// Offsets in the "crpt" payload.
constexpr std::size_t kAtHaveRec = 0;
// Each flag takes one byte and each value kValueSize bytes. With kValueSize n the offsets are 0,
// 1, 1+n, 2+n, 2+2n and 2+3n, so the payload is 2+4n bytes.
constexpr std::size_t kAtCheckRec = 1;
constexpr std::size_t kAtHaveOve = kAtCheckRec + ProtectionInfo::kValueSize;
constexpr std::size_t kAtCheckOve = kAtHaveOve + 1;
constexpr std::size_t kAtPassRec = kAtCheckOve + ProtectionInfo::kValueSize;
constexpr std::size_t kAtPassOve = kAtPassRec + ProtectionInfo::kValueSize;
// Fails to compile when the offsets no longer cover the payload size exactly.
static_assert(kAtPassOve + ProtectionInfo::kValueSize == ProtectionInfo::kCrptPayloadSize);

// The byte items of the tree form, in the order they are written.
struct ItemSlot {
  const char* name;
  // A pointer to member lets one loop read and write the four values under their item names.
  ProtectionInfo::Value ProtectionInfo::*value;
};
// The writer adds the items in this order; the reader finds them by name, so their order on disk
// does not matter to it.
constexpr ItemSlot kItems[] = {
    {"CHECKREC", &ProtectionInfo::checkRec},
    {"CHECKOVE", &ProtectionInfo::checkOve},
    {"PASSREC", &ProtectionInfo::passRec},
    {"PASSOVE", &ProtectionInfo::passOve},
};

}  // namespace

void ProtectionInfo::LogIfProtected(CReleaseModeDebug* logger) const {
  if (logger != nullptr && IsPasswordProtected()) logger->Output(0, kProtectedLogLine);
}

bool ProtectionInfo::ReadCrptChunk(const std::uint8_t* chunkBytes, std::size_t size,
                                   int /*version*/, COneErrInfo* err) {
  // A chunk no larger than its envelope has no payload. A null pointer is reported with size 0.
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    return COneErrInfo::Fail(err, kTagCrptEmpty, "The protection values chunk is empty or damaged.",
                             FormatStr("size=%zu", chunkBytes == nullptr ? std::size_t{0} : size));
  }
  const std::size_t payloadSize = chunk::PayloadSize(size);
  // A longer payload is accepted; bytes past kCrptPayloadSize are ignored.
  if (payloadSize < kCrptPayloadSize) {
    return COneErrInfo::Fail(
        err, kTagCrptShort, "The protection values chunk is too short.",
        FormatStr("size=%zu payload=%zu < %zu", size, payloadSize, kCrptPayloadSize));
  }
  const std::uint8_t* p = chunk::Payload(chunkBytes);
  ProtectionInfo read;
  // Any nonzero byte counts as set, while the writer stores only 1 or 0.
  read.haveRec = p[kAtHaveRec] != 0;
  std::memcpy(read.checkRec.data(), p + kAtCheckRec, kValueSize);
  read.haveOve = p[kAtHaveOve] != 0;
  std::memcpy(read.checkOve.data(), p + kAtCheckOve, kValueSize);
  std::memcpy(read.passRec.data(), p + kAtPassRec, kValueSize);
  std::memcpy(read.passOve.data(), p + kAtPassOve, kValueSize);
  *this = read;
  return true;
}

std::vector<std::uint8_t> ProtectionInfo::BuildCrptPayload() const {
  // Starts zero-filled, but every byte is overwritten below.
  std::vector<std::uint8_t> payload(kCrptPayloadSize, 0);
  payload[kAtHaveRec] = haveRec ? 1 : 0;
  std::memcpy(payload.data() + kAtCheckRec, checkRec.data(), kValueSize);
  payload[kAtHaveOve] = haveOve ? 1 : 0;
  std::memcpy(payload.data() + kAtCheckOve, checkOve.data(), kValueSize);
  std::memcpy(payload.data() + kAtPassRec, passRec.data(), kValueSize);
  std::memcpy(payload.data() + kAtPassOve, passOve.data(), kValueSize);
  return payload;
}

std::vector<std::uint8_t> ProtectionInfo::BuildCrptChunk() const {
  return chunk::Wrap("crpt", BuildCrptPayload());
}

bool ProtectionInfo::ReadTree(const ItemTree& tree, ItemTree::Element meta, COneErrInfo* err,
                              bool* present) {
  const ItemTree::Element crypt = tree.FindElement(meta, kCryptElement);
  // Tells the caller whether the element exists, whatever the outcome.
  if (present != nullptr) *present = static_cast<bool>(crypt);
  if (!crypt) {
    // A tree without a CRYPT element is not an error: the values are cleared and the read
    // succeeds.
    Clear();
    return true;
  }
  ProtectionInfo read;
  // A missing flag reads as false, whereas a missing or short byte item fails the read.
  read.haveRec = tree.GetBool(crypt, kHaveRec).value_or(false);
  read.haveOve = tree.GetBool(crypt, kHaveOve).value_or(false);
  for (const ItemSlot& item : kItems) {
    const auto bytes = tree.GetBinary(crypt, item.name);
    // A longer binary is accepted; only its first kValueSize bytes are used.
    if (!bytes || bytes->size() < kValueSize) {
      return COneErrInfo::Fail(
          err, kTagCryptItem, "A protection value of the metadata is missing or short.",
          FormatStr("item=%s size=%zu", item.name, bytes ? bytes->size() : std::size_t{0}));
    }
    std::memcpy((read.*item.value).data(), bytes->data(), kValueSize);
  }
  *this = read;
  return true;
}

bool ProtectionInfo::WriteTree(ItemTree& tree, ItemTree::Element meta) const {
  // An invalid meta element fails before anything is removed.
  if (!meta) return false;
  // Removing first keeps a single CRYPT element under meta when the values are written again.
  tree.RemoveElement(meta, kCryptElement);
  const ItemTree::Element crypt = tree.AddElement(meta, kCryptElement);
  if (!crypt || !tree.SetBool(crypt, kHaveRec, haveRec) ||
      !tree.SetBool(crypt, kHaveOve, haveOve)) {
    // The old element is already gone here, so a failure leaves the new element partly filled.
    return false;
  }
  for (const ItemSlot& item : kItems) {
    const Value& value = this->*item.value;
    if (!tree.SetBinary(crypt, item.name, value.data(), value.size())) return false;
  }
  return true;
}
