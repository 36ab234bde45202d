#pragma once
// The protection values a recorder may store for its two protection slots
// ("Rec" and "Ove"): a flag per slot and four 64-byte values. The player
// asks for no password and checks none of them; it keeps them, writes one
// log line when both slots are in use, and never rewrites them.
//
// Two stored forms:
//  - the binary "crpt" chunk (versions 5.00 to 20.99), payload of at least
//    258 bytes: haveRec (1 byte, non-zero = true), checkRec (64), haveOve
//    (1), checkOve (64), passRec (64), passOve (64); any rest is ignored;
//  - the element "CRYPT" under "META" of the metadata tree (from 21.00):
//    flag attributes HAVEREC and HAVEOVE and the byte items CHECKREC,
//    CHECKOVE, PASSREC, PASSOVE of 64 bytes each.
//
// Readers follow the reporting convention: on failure they fill *err with
// their location tag (code 0, kind 255) and return false, or, with a null
// err, throw a COneErrInfo by value. The values are changed only on
// success. A ProtectionInfo belongs to one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KSFCore/container/ItemTree.h"

class COneErrInfo;
class CReleaseModeDebug;

class ProtectionInfo {
 public:
  static constexpr std::size_t kValueSize = 64;
  static constexpr std::size_t kCrptPayloadSize = 2 + 4 * kValueSize;  // 258
  static constexpr const char* kProtectedLogLine = "The file is password protected";
  using Value = std::array<std::uint8_t, kValueSize>;

  bool haveRec = false;
  bool haveOve = false;
  Value checkRec{};
  Value checkOve{};
  Value passRec{};
  Value passOve{};

  bool operator==(const ProtectionInfo&) const = default;

  void Clear() { *this = ProtectionInfo(); }

  // Both protection slots in use.
  bool IsPasswordProtected() const { return haveRec && haveOve; }
  // Writes "The file is password protected" to the logger when both slots
  // are in use; nothing with a null logger.
  void LogIfProtected(CReleaseModeDebug* logger) const;

  // Reader of the binary "crpt" chunk. chunk/size: the whole chunk, envelope
  // included (kind, "#bgn", 4 bytes, payload, kind, "#end"); version: V =
  // major * 100 + minor (the layout does not change with it). Fails for a
  // chunk below 21 bytes or a payload below 258 bytes.
  bool ReadCrptChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);
  // The 258-byte payload and the whole "crpt" chunk of these values.
  std::vector<std::uint8_t> BuildCrptPayload() const;
  std::vector<std::uint8_t> BuildCrptChunk() const;

  // Reader of the tree form: looks for "CRYPT" directly under `meta`. A tree
  // without it is valid here: the values are cleared, *present (if given)
  // is set false and the result is true; whether the "meta" chunk of a
  // version demands the element is the caller's rule. With the element, each
  // of the four byte items must be there with at least 64 bytes (the first
  // 64 are kept), else the read fails; a missing flag reads as false.
  bool ReadTree(const ItemTree& tree, ItemTree::Element meta, COneErrInfo* err,
                bool* present = nullptr);
  // Writes (or replaces) the "CRYPT" element under `meta`; false when the
  // tree refused an item.
  bool WriteTree(ItemTree& tree, ItemTree::Element meta) const;
};
