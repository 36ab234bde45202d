/*
 * Reads and writes the "mark" chunk: a Root element with an optional EDITVER and one element per
 * bookmark, whose items depend on the recording version. Reading parses the payload with the
 * direct text scanner or the library tree and fills each record in place, turning sample positions
 * into byte offsets. It then sets the kind flags and, before AUDTIME existed, derives audio times
 * from the time markers. Writing prints the same text directly or through a tree and wraps it in
 * the chunk envelope. RecomputeOldSealPositions needs hasSealMarkers and format as a read left
 * them.
 */
#include "KSFCore/annotations/BookmarkList.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include "KSFCore/annotations/BookmarkAudioTime.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemPrinter.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "BMRKCHUNKSZ0001";
constexpr const char* kTagParse = "BMRKPARSEXM0002";
constexpr const char* kTagIdMark = "BMRKIDMARKRQ003";
constexpr const char* kTagWrite = "BMRKRECWRITE004";
constexpr const char* kTagSave = "BMRKSAVEXML0005";

using Element = ItemTree::Element;
using bookmark_kind::IsSealMarker;

// Up to kSealOffsetMaxVersion a seal marker's POSMARK holds its data offset rather than a sample
// index, and it is read and written without conversion.
bool SealOffsetForm(int version, BookmarkKind kind) {
  return version <= BookmarkList::kSealOffsetMaxVersion && IsSealMarker(kind);
}

}  // namespace

void BookmarkList::UpdateFlags() {
  hasTimeMarkers = false;
  hasSealMarkers = false;
  for (const Bookmark& b : records) {
    if (bookmark_kind::IsTimeMarker(b.Kind())) hasTimeMarkers = true;
    // The mask keeps the top three bits of the id; 011 there means kind 6 or 7, the two seal
    // kinds.
    if ((b.idMark & 0xE0000000u) == 0x60000000u) hasSealMarkers = true;
  }
}

bool BookmarkList::Read(const std::uint8_t* chunk, std::size_t size, int version,
                        const BookmarkFormat& fmt, COneErrInfo* err) {
  // A chunk no larger than its envelope carries no payload, so it is reported as damaged before
  // any parsing.
  if (chunk == nullptr || size <= chunk::kEnvelopeBytes) {
    return COneErrInfo::Fail(err, kTagSize, nullptr, FormatStr("size=%zu", size), kErrDamagedFile);
  }
  return ReadPayload(chunk::Payload(chunk), chunk::PayloadSize(size), version, fmt, err);
}

namespace {

// One record from an ItemTree or an ItemText, which read alike, into a
// record that is still as constructed (a record is large: it is filled in
// place rather than moved).
template <typename Tree>
bool FillRecord(const Tree& tree, typename Tree::Element bm, int version, const BookmarkFormat& fmt,
                Bookmark& b) {
  // Only IDMARK is required; every other missing item takes the default shown. A record without
  // IDMARK is rejected with false.
  const auto id = tree.GetInt(bm, "IDMARK");
  if (!id) return false;
  b.idMark = static_cast<std::uint32_t>(*id);
  const std::int64_t posMark = tree.GetInt64(bm, "POSMARK").value_or(0);
  b.fPosMark = tree.GetInt64(bm, "FPOSMARK").value_or(0);
  b.attachSize = tree.GetInt64(bm, "ATTACHSIZE").value_or(0);
  // Files before kAudTimeVersion carry CRTIMEUTC and no AUDTIME; their audio times are derived
  // after the whole list is read.
  if (version < BookmarkList::kAudTimeVersion) {
    b.crTimeUtc = tree.GetFileTime(bm, "CRTIMEUTC").value_or(0);
  } else {
    b.audTime = tree.GetFileTime(bm, "AUDTIME").value_or(0);
  }
  b.crTimeLoc = tree.GetFileTime(bm, "CRTIMELOC").value_or(0);
  b.publNote = tree.GetString(bm, "PUBLNOTE").value_or(std::string());
  b.privNote = tree.GetString(bm, "PRIVNOTE").value_or(std::string());
  b.speaker = tree.GetString(bm, "SPEAKER").value_or(std::string());
  b.attachName = tree.GetString(bm, "ATTACHNAME").value_or(std::string());
  // A missing COLOR keeps the record's default of -1 (none), not 0.
  b.color = tree.GetInt(bm, "COLOR").value_or(b.color);
  b.flagMark = static_cast<std::uint32_t>(tree.GetInt(bm, "FLAGMARK").value_or(0));
  b.dockType = tree.GetInt(bm, "DOCKTYPE").value_or(0);
  b.attachFlag = static_cast<std::uint32_t>(tree.GetInt(bm, "ATTACHFLAG").value_or(0));

  const BookmarkKind kind = b.Kind();
  if (SealOffsetForm(version, kind)) {
    b.fPosMark = posMark;
    b.posMark = posMark;
  } else if (posMark == -1) {
    b.posMark = 0;
    b.positionUnknown = true;
  } else {
    // Example: S = 8000, B = 16000 and POSMARK 4000 give 8000 bytes.
    b.posMark = fmt.PositionFromSamples(posMark);
  }
  // Derived from the converted bytes: 8000 bytes at B = 16000 is 0.5 s, and trunc(500.49) = 500.
  b.positionMs = fmt.PositionMsOf(b.posMark);

  // A BeginRedaction's PUBLNOTE carries play tags, which are split off into playMode and
  // distortion, leaving the user's text in publNote. A CAD note from CadParams::kVersion on has
  // its parameters extracted into cad. The writer appends both back.
  if (!b.publNote.empty()) {
    if (kind == BookmarkKind::BeginRedaction) {
      PlayTags::Parsed parsed = PlayTags::Parse(b.publNote);
      b.publNote = std::move(parsed.note);
      b.playMode = parsed.playMode;
      b.distortion = parsed.params;
    } else if (kind == BookmarkKind::Note && (b.flagMark & Bookmark::kFlagCad) != 0 &&
               version >= CadParams::kVersion) {
      b.cad = CadParams::Extract(b.publNote);
    }
  }
  // One set of flags is stored under two items. Before kFlagMark the attachment flags come from
  // ATTACHFLAG, later from FLAGMARK, and both fields are made equal so either one can be read.
  if (kind == BookmarkKind::AttachedFile) {
    if (version < KSFVersion::kFlagMark)
      b.flagMark = b.attachFlag;
    else
      b.attachFlag = b.flagMark;
  }
  return true;
}

// The list from a parsed payload: an ItemTree or an ItemText, which read alike.
template <typename Tree>
void ParseTree(const Tree& tree, int version, const BookmarkFormat& fmt, BookmarkList& out) {
  const auto root = tree.Root();
  // A missing EDITVER reads as 0, and both writers omit EDITVER when it is 0.
  out.editVer = static_cast<std::uint32_t>(tree.GetInt(root, "EDITVER").value_or(0));
  out.records.reserve(tree.CountItems(root));  // a record is large: no moves while growing
  for (auto bm = tree.FirstItem(root); bm; bm = tree.NextItem(root, bm)) {
    Bookmark& b = out.records.emplace_back();
    // A record without IDMARK stops the whole list; the throw carries that record's index.
    if (!FillRecord(tree, bm, version, fmt, b)) {
      throw CInternalFailure(kTagIdMark,
                             FormatStr("record=%zu item=IDMARK", out.records.size() - 1));
    }
  }
  // format must be set before ComputeAudioTimes, which turns positions into seconds with it.
  out.format = fmt;
  out.UpdateFlags();
  if (version < BookmarkList::kAudTimeVersion) out.ComputeAudioTimes();
}

template <typename Tree>
bool ReadRecordFrom(const Tree& tree, typename Tree::Element bm, int version,
                    const BookmarkFormat& fmt, Bookmark& out) {
  // Filled in a temporary, so a record without IDMARK leaves out untouched.
  Bookmark b;
  if (!FillRecord(tree, bm, version, fmt, b)) return false;
  out = std::move(b);
  return true;
}

}  // namespace

bool BookmarkList::ReadPayload(const void* text, std::size_t length, int version,
                               const BookmarkFormat& fmt, COneErrInfo* err,
                               ItemTree::TextPath path) {
  // The list is parsed into a local and moved into *this only at the end, so a throw from either
  // parser leaves this list as it was.
  return CFailureEdge(kTagParse).Code(kErrDamagedFile).Run(err, [&] {
    if (text == nullptr) throw CInternalFailure(kTagParse, FormatStr("size=%zu", length));
    BookmarkList list;
    std::string prepared;
    std::optional<ItemText> direct;
    // The direct scanner is tried only when asked for; if Scan yields nothing, the library parser
    // reads the original text.
    if (path == ItemTree::TextPath::kDirect) {
      prepared = ItemText::Prepare(text, length);
      direct = ItemText::Scan(prepared);
    }
    if (direct) {
      ParseTree(*direct, version, fmt, list);
    } else {
      ItemTree tree;
      if (!tree.ParseDocument(text, length, ItemTree::TextPath::kLibrary)) {
        throw CInternalFailure(kTagParse, FormatStr("size=%zu", length));
      }
      ParseTree(tree, version, fmt, list);
    }
    *this = std::move(list);
  });
}

bool BookmarkList::ReadRecord(const ItemTree& tree, Element bm, int version,
                              const BookmarkFormat& fmt, Bookmark& out) {
  return ReadRecordFrom(tree, bm, version, fmt, out);
}

bool BookmarkList::ReadRecord(const ItemText& text, ItemText::Element bm, int version,
                              const BookmarkFormat& fmt, Bookmark& out) {
  return ReadRecordFrom(text, bm, version, fmt, out);
}

namespace {

// The element of a record in a tree, with the setters of ItemPrinter.
struct TreeRecord {
  ItemTree& tree;
  Element bm;
  bool SetInt(const char* name, std::int32_t v) { return tree.SetInt(bm, name, v); }
  bool SetInt64(const char* name, std::int64_t v) { return tree.SetInt64(bm, name, v); }
  bool SetFileTime(const char* name, FileTime v) { return tree.SetFileTime(bm, name, v); }
  bool SetString(const char* name, std::string_view v) { return tree.SetString(bm, name, v); }
};

// One record into a tree element (TreeRecord) or printed (ItemPrinter).
template <typename Record>
bool WriteRecordTo(Record& tree, int version, const BookmarkFormat& fmt, const Bookmark& b) {
  using BL = BookmarkList;
  const BookmarkKind kind = b.Kind();
  bool ok = tree.SetInt("IDMARK", static_cast<std::int32_t>(b.idMark));

  // Seal markers in the offset form store fPosMark as POSMARK. All others store the sample index
  // of the byte position, or -1 for an unknown position.
  std::int64_t posMark = b.fPosMark;
  if (!SealOffsetForm(version, kind)) {
    posMark = b.positionUnknown ? -1 : fmt.SamplesFromPosition(b.posMark);
  }
  ok = ok && tree.SetInt64("POSMARK", posMark);
  if (version < BL::kAudTimeVersion)
    ok = ok && tree.SetFileTime("CRTIMEUTC", b.crTimeUtc);
  else
    ok = ok && tree.SetFileTime("AUDTIME", b.audTime);
  ok = ok && tree.SetFileTime("CRTIMELOC", b.crTimeLoc);

  // Play tags and CAD parameters that were split off on reading are appended again, so the stored
  // PUBLNOTE round-trips.
  std::string note = b.publNote;
  if (kind == BookmarkKind::BeginRedaction) {
    note = PlayTags::Append(note, b.playMode, b.distortion);
  } else if (kind == BookmarkKind::Note && (b.flagMark & Bookmark::kFlagCad) != 0 &&
             version >= CadParams::kVersion) {
    note = b.cad.AppendTo(note);
  }
  // Before kDocketNotes every text item and COLOR are written even when empty or -1; from then on,
  // empty texts and color -1 are left out.
  const bool writeEmpty = version < KSFVersion::kDocketNotes;
  if (writeEmpty || !note.empty()) ok = ok && tree.SetString("PUBLNOTE", note);
  if (writeEmpty || !b.privNote.empty()) ok = ok && tree.SetString("PRIVNOTE", b.privNote);
  // Items stop by version in order: below kNames there is no SPEAKER, and below kColor nothing
  // after SPEAKER.
  if (version < KSFVersion::kNames) return ok;
  if (writeEmpty || !b.speaker.empty()) ok = ok && tree.SetString("SPEAKER", b.speaker);
  if (version < KSFVersion::kColor) return ok;

  if (version < KSFVersion::kDocketNotes || b.color != -1) ok = ok && tree.SetInt("COLOR", b.color);
  // Attachments store FPOSMARK, size and name; ATTACHFLAG is written only before kFlagMark, where
  // FLAGMARK takes over.
  if (kind == BookmarkKind::AttachedFile && version >= KSFVersion::kAttachments) {
    ok = ok && tree.SetInt64("FPOSMARK", b.fPosMark);
    if (version < KSFVersion::kFlagMark) {
      ok = ok && tree.SetInt("ATTACHFLAG", static_cast<std::int32_t>(b.attachFlag));
    }
    ok = ok && tree.SetInt64("ATTACHSIZE", b.attachSize);
    ok = ok && tree.SetString("ATTACHNAME", b.attachName);
  }
  if (kind == BookmarkKind::DocketNote && version >= KSFVersion::kDocketNotes && b.dockType != 0) {
    ok = ok && tree.SetInt("DOCKTYPE", b.dockType);
  }
  // Redaction and seal markers store their data offset only from the versions named here.
  if ((bookmark_kind::IsRedactionMarker(kind) && version >= KSFVersion::kRedactionOffsets) ||
      (IsSealMarker(kind) && version >= KSFVersion::kEditHistory)) {
    ok = ok && tree.SetInt64("FPOSMARK", b.fPosMark);
  }
  // A FLAGMARK of 0 is left out, since reading defaults it to 0.
  if (version >= KSFVersion::kFlagMark && b.flagMark != 0) {
    ok = ok && tree.SetInt("FLAGMARK", static_cast<std::int32_t>(b.flagMark));
  }
  return ok;
}

}  // namespace

bool BookmarkList::WriteRecord(ItemTree& tree, Element bm, int version, const BookmarkFormat& fmt,
                               const Bookmark& b) {
  TreeRecord record{tree, bm};
  return WriteRecordTo(record, version, fmt, b);
}

bool BookmarkList::PrintDirect(int version, std::string& text) const {
  // What the tree below prints, put together without the tree.
  text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  ItemPrinter root("Root");
  if (editVer != 0) root.SetInt("EDITVER", static_cast<std::int32_t>(editVer));
  std::string rootText;
  if (!root.Print(rootText)) return false;
  std::string body;
  ItemPrinter record(kRecordName);
  for (const Bookmark& b : records) {
    record.Reset(kRecordName);
    if (!WriteRecordTo(record, version, format, b) || !record.Print(body)) return false;
  }
  // The root is printed with no children and ends in " />". With records, that ending is cut and
  // the body closed by </Root>.
  if (body.empty()) {
    text += rootText;
  } else {
    rootText.resize(rootText.size() - 3);  // " />"
    text.append(rootText).append(">").append(body).append("</Root>");
  }
  text += '\n';
  // Files before kUtf8Version declare windows-1252 encoding, matching what the tree path asks
  // SaveDocument for.
  if (version < kUtf8Version) {
    text.replace(text.find("encoding=\"utf-8\""), 16, "encoding=\"windows-1252\"");
  }
  return true;
}

bool BookmarkList::Write(int version, std::vector<std::uint8_t>& chunk, std::string* payloadText,
                         COneErrInfo* err, ItemTree::TextPath path) const {
  // Both outputs are cleared first and set only on success, so a failed write leaves them empty.
  chunk.clear();
  if (payloadText != nullptr) payloadText->clear();
  // The tree refuses an item only when memory runs out.
  return CFailureEdge(kTagWrite).Run(err, [&](COneErrInfo& rec) {
    const auto refused = [&rec](const char* tag, const std::string& detail) {
      rec.SetErr(tag, ENOMEM, nullptr, detail.c_str());
      return false;
    };
    std::string direct;
    std::optional<std::string> text;
    // If the direct printer fails, the tree path writes the list instead, so the choice of path
    // changes how a list is written, not whether it is.
    if (path == ItemTree::TextPath::kDirect && PrintDirect(version, direct)) {
      text = std::move(direct);
    } else {
      ItemTree tree;
      bool ok = tree.NewDocument();
      const Element root = tree.Root();
      if (ok && editVer != 0) {
        ok = tree.SetInt(root, "EDITVER", static_cast<std::int32_t>(editVer));
      }
      if (!ok) return refused(kTagWrite, "item=EDITVER");
      for (std::size_t i = 0; i < records.size(); ++i) {
        const Element bm = tree.AddElement(root, kRecordName);
        if (!bm || !WriteRecord(tree, bm, version, format, records[i])) {
          return refused(kTagWrite, FormatStr("record=%zu", i));
        }
      }
      text = tree.SaveDocument(version < kUtf8Version, ItemTree::TextPath::kLibrary);
      if (!text) return refused(kTagSave, FormatStr("records=%zu", records.size()));
    }
    // payloadText receives the unwrapped payload text, for callers that need it besides the chunk.
    chunk = chunk::Wrap(kKind, reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (payloadText != nullptr) *payloadText = std::move(*text);
    return true;
  });
}

void BookmarkList::ComputeAudioTimes() {
  // Markers are collected once, before any audTime changes. Time markers and records with an
  // unknown position take their own CRTIMELOC; the others get the time Compute derives with the
  // kStoredList rule and their own sequence.
  const std::vector<BookmarkAudioTime::Marker> markers = BookmarkAudioTime::MarkersOf(records);
  for (Bookmark& b : records) {
    if (bookmark_kind::IsTimeMarker(b.Kind()) || b.positionUnknown) {
      b.audTime = b.crTimeLoc;
      continue;
    }
    BookmarkAudioTime::Query q;
    q.seconds = format.Seconds(b.posMark);
    q.rule = BookmarkAudioTime::Rule::kStoredList;
    q.sequence = b.Sequence();
    b.audTime = BookmarkAudioTime::Compute(markers, format.avgBytesPerSec, q);
  }
}

void BookmarkList::RecomputeOldSealPositions(
    int version, const std::function<double(std::uint64_t)>& timeOfDataOffset,
    std::uint16_t blockAlign, std::uint64_t audioLength) {
  // Only lists from versions in [kOldSealMinVersion, kOldSealEndVersion) that hold seal markers
  // are touched; an empty mapping function also makes this do nothing.
  if (version < kOldSealMinVersion || version >= kOldSealEndVersion || !hasSealMarkers ||
      !timeOfDataOffset) {
    return;
  }
  const std::vector<BookmarkAudioTime::Marker> markers = BookmarkAudioTime::MarkersOf(records);
  for (Bookmark& b : records) {
    if (!IsSealMarker(b.Kind()) || b.fPosMark < 0) continue;
    // The caller's function maps the data offset to seconds, which then become bytes at B with
    // +0.49 rounding.
    const double t = timeOfDataOffset(static_cast<std::uint64_t>(b.fPosMark));
    const double bytes = t * double(format.avgBytesPerSec) + 0.49;
    std::uint64_t pos = 0;
    // Values are clamped in this order: saturate at the u64 limit, turn negative or NaN into 0,
    // round down to a whole block, then cap at audioLength and INT64_MAX. Example: t = 2.0 s, B =
    // 16000 and blockAlign 4 give 32000.49, so 32000, which is already aligned.
    if (bytes >= 18446744073709551615.0)
      pos = audioLength;
    else if (bytes > 0)
      pos = static_cast<std::uint64_t>(bytes);
    if (blockAlign != 0) pos -= pos % blockAlign;
    if (pos > audioLength) pos = audioLength;
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) pos = static_cast<std::uint64_t>(INT64_MAX);
    b.posMark = static_cast<std::int64_t>(pos);
    // positionMs and audTime follow the new position, with audTime computed against the markers
    // collected before the loop.
    b.positionMs = format.PositionMsOf(b.posMark);
    BookmarkAudioTime::Query q;
    q.seconds = format.Seconds(b.posMark);
    q.rule = BookmarkAudioTime::Rule::kStoredList;
    q.sequence = b.Sequence();
    b.audTime = BookmarkAudioTime::Compute(markers, format.avgBytesPerSec, q);
  }
}
