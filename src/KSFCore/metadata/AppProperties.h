#pragma once
// Which application recorded the file, and for whom: the "PROP" element of
// the metadata tree from 21.00, or the same items inside the older "mt"
// element before.
//
// Items: texts NAMEAPP, USERLOG, FILEID, TIMECR, MACHINE (child text items);
// 32-bit attributes VERAPP, BUILDAPP, CNTEXP, SPLITNUM (from 21.00) and
// TIMEZONE (from 27.00) on the element itself; USERREG, a bytes item that
// holds the registered user's name enciphered with the field cipher under
// the PropertyKey pass phrase. Missing items keep their defaults (empty, 0);
// reading never fails. The player only keeps these values.
//
// A plain value; one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"

class AppProperties {
 public:
  static constexpr int kSplitNumberVersion = KSFVersion::kTrees;
  static constexpr int kTimeZoneVersion = KSFVersion::kTimeZone;

  std::string appName;           // NAMEAPP
  std::string userLogin;         // USERLOG
  std::string fileId;            // FILEID
  std::string creationTime;      // TIMECR, as the recorder wrote it
  std::string machine;           // MACHINE
  std::int32_t timeZone = 0;     // TIMEZONE (meaning not known; kept)
  std::int32_t appVersion = 0;   // VERAPP
  std::int32_t appBuild = 0;     // BUILDAPP
  std::int32_t exportCount = 0;  // CNTEXP
  std::int32_t splitNumber = 0;  // SPLITNUM
  std::string registeredUser;    // USERREG, deciphered

  bool operator==(const AppProperties&) const = default;

  // Reads the items of `element` for version V (SPLITNUM from 21.00,
  // TIMEZONE from 27.00). Values of items that are absent stay as they are.
  void ReadTree(const ItemTree& tree, ItemTree::Element element, int version);
  // Writes the items for version V into `element`; the texts and USERREG
  // only when not empty. False when the tree refused an item.
  bool WriteTree(ItemTree& tree, ItemTree::Element element, int version) const;

  // The stored form of USERREG and back. The deciphered text ends at its
  // first NUL (a recorder may have enciphered the terminator too).
  static std::vector<std::uint8_t> EncipherUser(std::string_view user);
  static std::string DecipherUser(const std::vector<std::uint8_t>& stored);
};
