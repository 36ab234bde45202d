/*
 * Reads and writes the "tabl" frame index chunk. ReadChunk clears the object, checks the envelope
 * size and then picks the binary or the tree reader by version. When fast reading is asked for,
 * the tree reader first tries FrameIndexText's direct scan and falls back to parsing the item
 * tree. WriteChunk splits on the same version. Lookup and LastAtOrBefore binary-search entries and
 * so rely on them being ascending by PA and by PF.
 */
#include "KSFCore/frames/FrameIndex.h"

#include <algorithm>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/frames/FrameIndexText.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kTagShort = "FIDXCHUNKSZ0001";
constexpr const char* kTagHeader = "FIDXBINHEAD0002";
constexpr const char* kTagStep = "FIDXBINSTEP0003";
constexpr const char* kTagParse = "FIDXTREEPRS0004";
constexpr const char* kTagTabl = "FIDXTREETAB0005";
constexpr const char* kTagAlen = "FIDXTREEALN0006";
constexpr const char* kTagTreeStep = "FIDXTREESTP0007";
constexpr const char* kTagItem = "FIDXTREEITM0008";

// Entries whose PA equals one of these carry a container value instead of a time: ReadBinary
// routes them to the tail fields, and WriteChunk appends them from kChecksum on.
constexpr std::uint32_t kSpecialA = 0xFFFFFFFFu;    // PA = -1
constexpr std::uint32_t kSpecialB = 0xFFFFFFFEu;    // PA = -2
constexpr std::uint32_t kSpecialSum = 0xFFFFFFFDu;  // PA = -3

// Below 20.00 the stored length covers all channels.
std::uint32_t LengthFactor(int version, std::uint32_t channelCount) {
  // Example: below kChannelLength with 2 channels, a stored 1000 reads as 500 and is written back
  // as 1000; a count of 0 gives factor 1, so nothing divides by zero.
  return version < KSFVersion::kChannelLength && channelCount > 0 ? channelCount : 1;
}

}  // namespace

bool FrameIndex::ReadChunk(const std::uint8_t* chunk, std::size_t size, int version,
                           std::uint32_t channelCount, COneErrInfo& err, TreeReading reading) {
  *this = FrameIndex{};
  if (size < chunk::kEnvelopeBytes + 1) {
    err.SetErr(kTagShort, 0, nullptr, FormatStr("size=%zu", size).c_str());
    return false;
  }
  if (version >= KSFVersion::kTrees) return ReadTree(chunk, size, reading, err);
  return ReadBinary(chunk::Payload(chunk), chunk::PayloadSize(size), version, channelCount, err);
}

bool FrameIndex::ReadBinary(const std::uint8_t* payload, std::size_t size, int version,
                            std::uint32_t channelCount, COneErrInfo& err) {
  // 9 bytes: the 8-byte length plus the 1-byte step.
  if (size < 9) {
    err.SetErr(kTagHeader, 0, nullptr, FormatStr("size=%zu", size).c_str());
    return false;
  }
  ByteReader r(payload, size);
  audioLength = r.U64() / LengthFactor(version, channelCount);
  step = r.U8();
  if (step == 0) {
    err.SetErr(kTagStep, 0, nullptr, "step=0");
    return false;
  }
  // Each entry is 4 + 8 = 12 bytes, so this reserves an upper bound; a trailing remainder under 12
  // bytes is ignored.
  entries.reserve((size - 9) / 12);
  while (r.Remaining() >= 12) {
    const std::uint32_t pa = r.U32();
    const std::uint64_t pf = r.U64();
    // Tail values keep only the low 32 bits of PF; a repeated special PA overwrites the earlier
    // value.
    const auto low = static_cast<std::uint32_t>(pf);
    if (pa == kSpecialA)
      tailA = low;
    else if (pa == kSpecialB)
      tailB = low;
    else if (pa == kSpecialSum)
      checksum = low;
    else
      entries.push_back({pa, pf});
  }
  return true;
}

bool FrameIndex::ReadTree(const std::uint8_t* chunk, std::size_t size, TreeReading reading,
                          COneErrInfo& err) {
  // When the scan refuses the text, the code falls through to the full parse, which produces the
  // errors; the tail fields stay unset in tree form.
  if (reading == TreeReading::kFast) {
    if (auto values = FrameIndexText::Scan(chunk::Payload(chunk), chunk::PayloadSize(size))) {
      audioLength = values->audioLength;
      step = values->step;
      entries = std::move(values->entries);
      return true;
    }
  }
  ItemTree tree;
  if (!tree.ParseChunk(chunk, size)) {
    err.SetErr(kTagParse, 0, nullptr, nullptr);
    return false;
  }
  const ItemTree::Element tabl = tree.FindElement(tree.Root(), "TABL");
  if (!tabl) {
    err.SetErr(kTagTabl, 0, nullptr, nullptr);
    return false;
  }
  const auto alen = tree.GetInt64(tabl, "ALEN");
  if (!alen) {
    err.SetErr(kTagAlen, 0, nullptr, nullptr);
    return false;
  }
  const auto stepValue = tree.GetInt(tabl, "STEP");
  // The step is tested after the cut to 8 bits, so STEP 256 becomes 0 and fails, the same as in
  // the scanner.
  if (!stepValue || static_cast<std::uint8_t>(*stepValue) == 0) {
    err.SetErr(kTagTreeStep, 0, nullptr, nullptr);
    return false;
  }
  audioLength = static_cast<std::uint64_t>(*alen);
  step = static_cast<std::uint8_t>(*stepValue);
  const ItemTree::Element pos = tree.FindElement(tabl, "POS");
  // An index without POS is valid and simply has no entries.
  if (!pos) return true;
  entries.reserve(tree.CountItems(pos));
  for (auto item = tree.FirstItem(pos); item; item = tree.NextItem(pos, item)) {
    const auto pa = tree.GetInt(item, "PA");
    const auto pf = tree.GetInt64(item, "PF");
    if (!pa || !pf) {
      // The detail gives the 0-based number of the bad item, which equals the count already read.
      err.SetErr(kTagItem, 0, nullptr, FormatStr("item=%zu", entries.size()).c_str());
      return false;
    }
    entries.push_back({static_cast<std::uint32_t>(*pa), static_cast<std::uint64_t>(*pf)});
  }
  return true;
}

std::vector<std::uint8_t> FrameIndex::WriteChunk(int version, std::uint32_t channelCount) const {
  if (version >= KSFVersion::kTrees) {
    ItemTree tree;
    tree.NewDocument();
    const auto tabl = tree.AddElement(tree.Root(), "TABL");
    tree.SetInt64(tabl, "ALEN", static_cast<std::int64_t>(audioLength));
    tree.SetInt(tabl, "STEP", step);
    // POS is written only when there are entries, matching what the scanner accepts.
    if (!entries.empty()) {
      const auto pos = tree.AddElement(tabl, "POS");
      for (const Entry& e : entries) {
        const auto item = tree.AddElement(pos, "ITEM");
        tree.SetInt(item, "PA", static_cast<std::int32_t>(e.pa));
        tree.SetInt64(item, "PF", static_cast<std::int64_t>(e.pf));
      }
    }
    // A failed save yields an empty vector.
    return tree.SaveChunk("tabl", false).value_or(std::vector<std::uint8_t>{});
  }
  ByteWriter w;
  w.U64(audioLength * LengthFactor(version, channelCount)).U8(step);
  for (const Entry& e : entries) w.U32(e.pa).U64(e.pf);
  if (version >= KSFVersion::kChecksum) {
    // Unset tail values are written as 0, so after a reread they are present with the value 0.
    w.U32(kSpecialA).U64(tailA.value_or(0));
    w.U32(kSpecialB).U64(tailB.value_or(0));
    w.U32(kSpecialSum).U64(checksum.value_or(0));
  }
  return chunk::Wrap("tabl", w.Bytes());
}

std::pair<double, std::uint64_t> FrameIndex::Lookup(std::uint32_t ms) const {
  // upper_bound finds the first entry with PA above ms; the one before it is the answer. Example:
  // PAs 0, 500, 1000 and ms 700 stop at 1000, step back to 500 and give (0.5, its PF).
  auto it = std::upper_bound(entries.begin(), entries.end(), ms,
                             [](std::uint32_t m, const Entry& e) { return m < e.pa; });
  if (it == entries.begin()) return {0.0, 0};
  --it;
  return {it->pa / 1000.0, it->pf};
}

const FrameIndex::Entry* FrameIndex::LastAtOrBefore(std::uint64_t offset) const {
  // The same search on PF; null when offset lies below the first PF or there are no entries.
  auto it = std::upper_bound(entries.begin(), entries.end(), offset,
                             [](std::uint64_t p, const Entry& e) { return p < e.pf; });
  if (it == entries.begin()) return nullptr;
  return &*(it - 1);
}
