#pragma once
// The bookmark list of a recording and its "mark" chunk.
//
// Chunk: envelope "mark#bgn", a 32-bit 0, the payload, "mark#end". The
// payload is an ItemTree document: root "Root" with the attribute EDITVER
// (only when not 0) and one "bm" element per record, in list order:
//   attributes  IDMARK, COLOR, FLAGMARK, DOCKTYPE, ATTACHFLAG
//   int64       POSMARK (sample index; -1 = unknown), FPOSMARK, ATTACHSIZE
//   FileTime    CRTIMEUTC (before 27.00) or AUDTIME (from 27.00), CRTIMELOC
//   text        PUBLNOTE (with the play tags of a BeginRedaction and the CAD
//               tag of a Note with FLAGMARK bit 0), PRIVNOTE, SPEAKER,
//               ATTACHNAME
// Which items a record carries depends on the file version V (major * 100
// + minor): see WriteRecord. Below 13.00 a seal marker's POSMARK is its data
// offset. The text declares windows-1252 below 21.00.
//
// Readers follow the reporting convention: on failure they set *err (kind
// 255, code 2, a location tag, the detail in ext; kind 4, ENOMEM, when
// memory runs out) and return false, or throw a COneErrInfo by value when
// err is null; the list is then unchanged.
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KSFCore/annotations/Bookmark.h"
#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/container/ItemText.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;

class BookmarkList {
 public:
  static constexpr const char* kKind = "mark";
  static constexpr const char* kRecordName = "bm";
  // Version switches of the record layout.
  static constexpr int kUtf8Version = KSFVersion::kUtf8;  // utf-8 declaration from here
  static constexpr int kSealOffsetMaxVersion =
      KSFVersion::kEditHistory - 1;  // seal POSMARK is a data offset up to here
  static constexpr int kAudTimeVersion =
      KSFVersion::kAudioTime;  // AUDTIME stored in place of CRTIMEUTC
  static constexpr int kOldSealMinVersion =
      KSFVersion::kSealAreas;  // old seal positions recomputed from here
  static constexpr int kOldSealEndVersion =
      KSFVersion::kEditHistory;  // ... up to (not including) this

  std::uint32_t editVer = 0;      // EDITVER, 0 = none
  std::vector<Bookmark> records;  // in stored order: index = physical index
  bool hasTimeMarkers = false;    // a record is a time marker
  bool hasSealMarkers = false;    // a record has IDMARK & 0xE0000000 == 0x60000000
  BookmarkFormat format;          // what the list was read or is written with

  friend bool operator==(const BookmarkList&, const BookmarkList&) = default;

  // Sets hasTimeMarkers and hasSealMarkers from the records.
  void UpdateFlags();

  // Reads a whole "mark" chunk (envelope included) of a file of version V.
  // Below 27.00 every record's AUDTIME is then computed from the time markers.
  bool Read(const std::uint8_t* chunk, std::size_t size, int version, const BookmarkFormat& fmt,
            COneErrInfo* err);
  // The same from the payload text alone (as the edit history keeps it).
  // A text in the tree printer's form is read straight from the text
  // (ItemText), any other through the payload tree; with kLibrary always
  // through the tree. Both give the same list and the same failures.
  bool ReadPayload(const void* text, std::size_t length, int version, const BookmarkFormat& fmt,
                   COneErrInfo* err, ItemTree::TextPath path = ItemTree::TextPath::kDirect);

  // The "mark" chunk for a file of version V, written with `format`; with
  // payloadText also the XML text alone. An empty list still gives a chunk
  // (a root without records); the saver leaves it out. On failure (an
  // element that cannot be created) chunk and text are left empty. The
  // text is printed record by record (ItemPrinter), or with kLibrary
  // through a payload tree; both give the same bytes.
  bool Write(int version, std::vector<std::uint8_t>& chunk, std::string* payloadText,
             COneErrInfo* err, ItemTree::TextPath path = ItemTree::TextPath::kDirect) const;

  // One record from a "bm" element (also the edit history's OLD and NEW).
  // False when IDMARK is missing. No audio time is computed here.
  static bool ReadRecord(const ItemTree& tree, ItemTree::Element bm, int version,
                         const BookmarkFormat& fmt, Bookmark& out);
  static bool ReadRecord(const ItemText& text, ItemText::Element bm, int version,
                         const BookmarkFormat& fmt, Bookmark& out);
  // One record into a "bm" element, items in this order: IDMARK; POSMARK
  // (FPOSMARK for a seal marker up to 12.99, -1 when the position is
  // unknown); CRTIMEUTC (AUDTIME from 27.00); CRTIMELOC; PUBLNOTE, PRIVNOTE
  // (empty ones only before 9.00; the record ends here before 4.00);
  // SPEAKER (ends here before 7.00); COLOR (not -1 from 9.00 on); for an
  // AttachedFile from 8.00 FPOSMARK, ATTACHFLAG (up to 18.99), ATTACHSIZE,
  // ATTACHNAME; DOCKTYPE of a DocketNote from 9.00 when not 0; FPOSMARK of
  // redaction markers from 10.00 and of seal markers from 13.00; FLAGMARK
  // from 19.00 when not 0. False when an item cannot be created.
  static bool WriteRecord(ItemTree& tree, ItemTree::Element bm, int version,
                          const BookmarkFormat& fmt, const Bookmark& b);

  // AUDTIME of every record as computed when a list of a file before 27.00
  // is read: a time marker or a record of unknown position takes its
  // CRTIMELOC, any other record the audio time of its position.
  void ComputeAudioTimes();

  // After loading a file of version 5.00 to 12.99 that has seal markers:
  // the position of each seal marker (which held its data offset) becomes
  // trunc(t * B + 0.49) with t = timeOfDataOffset(FPOSMARK) seconds, cut
  // down to a multiple of blockAlign and at most audioLength; its audio time
  // follows. Other versions, and lists without seal markers, are left as
  // they are.
  void RecomputeOldSealPositions(int version,
                                 const std::function<double(std::uint64_t)>& timeOfDataOffset,
                                 std::uint16_t blockAlign, std::uint64_t audioLength);

 private:
  // The payload text without a tree; false when a record cannot be printed
  // so (the tree then prints it).
  bool PrintDirect(int version, std::string& text) const;
};
