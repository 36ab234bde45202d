/*
 * Keeps a bookmark and case-notes edit history as a chunk of records, each an 8-byte header (edit
 * number, text length) followed by enciphered item-tree text. Load replays the records onto a base
 * bookmark list and base case notes: record 0 holds the payload texts as baseline, and later
 * records hold INFO replacements and BOOK entries that add, delete or change single bookmarks. The
 * Note methods compare the current state with that base and keep either the pending differences or
 * a pending baseline text. Write prints one new record from the pending state, and BuildRecord
 * chooses whether each part goes as entries or as spliced bytes. One of the Open methods runs
 * first; a difference found there is written at once as a catch-up record.
 */
#include "KSFCore/annotations/EditHistory.h"

#include <limits>
#include <unordered_map>
#include <utility>

#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/container/ItemText.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "EHSTCHUNKSIZE01";
constexpr const char* kTagRecord = "EHSTRECBOUNDS02";
constexpr const char* kTagParse = "EHSTRECPARSE003";
constexpr const char* kTagBaseBook = "EHSTBASEBOOK004";
constexpr const char* kTagBaseInfo = "EHSTBASEINFO005";
constexpr const char* kTagInfo = "EHSTINFOTREE006";
constexpr const char* kTagEntry = "EHSTENTRYREQ007";
constexpr const char* kTagAdded = "EHSTADDEDREC008";
constexpr const char* kTagDeleted = "EHSTDELETED0009";
constexpr const char* kTagChanged = "EHSTCHANGED0010";
constexpr const char* kTagIndex = "EHSTINDEXSRCH11";
constexpr const char* kTagBuild = "EHSTBUILDREC012";
constexpr const char* kTagCatchUp = "EHSTCATCHUP0013";
constexpr const char* kTagSavedInfo = "EHSTSAVEDINFO14";
constexpr const char* kTagSavedMark = "EHSTSAVEDMARK15";
constexpr const char* kTagLoad = "EHSTLOADCHUNK16";

constexpr const char* kHead = "HEAD";
constexpr const char* kBook = "BOOK";
constexpr const char* kInfo = "INFO";
constexpr const char* kOld = "OLD";
constexpr const char* kNew = "NEW";
constexpr const char* kPhysInd = "PHYSIND";
constexpr const char* kStat = "STAT";
constexpr const char* kIdMark = "IDMARK";
// Two 32-bit values, the edit number and the text length, begin every record.
constexpr std::size_t kRecordHeader = 8;

// The compared fields of a bookmark, as bits of a change's field set.
enum Field : std::uint32_t {
  // Differences sets these bits and CopyFields copies by them; kPos covers posMark and
  // positionUnknown together.
  kPos = 1u << 0,
  kFPos = 1u << 1,
  kTime = 1u << 2,  // CRTIMEUTC
  kLoc = 1u << 3,
  kPubl = 1u << 4,
  kPriv = 1u << 5,
  kSpeaker = 1u << 6,
  kColor = 1u << 7,
  kFlag = 1u << 8,
  kAttachFlag = 1u << 9,
  kAttachSize = 1u << 10,
  kAttachName = 1u << 11,
  kDockType = 1u << 12,
};

using Element = ItemTree::Element;

// Sets the failure of one step: tag, detail, code "damaged".
bool Damaged(COneErrInfo& rec, const char* tag, const std::string& detail,
             const char* text = nullptr) {
  // Always false, so that callers can write `return Damaged(...)`.
  rec.SetErr(tag, 0, text, detail.c_str());
  rec.SetCode(kErrDamagedFile);
  return false;
}

// A null chunk, or one no larger than its envelope, gives an empty view, which callers treat as
// having no payload.
std::string_view PayloadText(const std::uint8_t* chunkBytes, std::size_t size) {
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) return {};
  return std::string_view(reinterpret_cast<const char*>(chunk::Payload(chunkBytes)),
                          chunk::PayloadSize(size));
}

// The bytes item of a record 0 container: none when it is there but is not
// hexadecimal; an empty text when it is empty.
template <typename Tree>
std::optional<std::vector<std::uint8_t>> BaselineBytes(const Tree& tree,
                                                       typename Tree::Element root,
                                                       const char* name) {
  // Hexadecimal content gives its bytes. Non-empty text that is not hexadecimal gives none, which
  // the caller reports as damage. A missing or empty item gives an empty vector, which makes an
  // empty baseline.
  if (auto bytes = tree.GetBinary(root, name)) return bytes;
  const std::optional<std::string> raw = tree.GetString(root, name);
  if (raw && !raw->empty()) return std::nullopt;
  return std::vector<std::uint8_t>{};
}

// Deciphers into a fresh buffer of the same length; Write runs the same call with the same key
// over a new record's text.
std::vector<std::uint8_t> Decipher(const std::uint8_t* bytes, std::size_t length) {
  std::vector<std::uint8_t> text(length);
  FieldCipher::CryptWithKey(CipherKeys::Get(CipherKeys::Key::RecordKey), bytes, text.data(),
                            length);
  return text;
}

}  // namespace

// A null logger is replaced by the silent one, so logger_ is never null.
EditHistory::EditHistory(int version, const BookmarkFormat& format, const AppIdentity& identity,
                         CReleaseModeDebug* logger)
    : version_(version),
      format_(format),
      identity_(identity),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      error_(logger_) {
  // Gives an empty base list the record format before any baseline replaces it.
  base_.format = format_;
}

// ---------------------------------------------------------------------------
// Calling orders

bool EditHistory::OpenWithHistory(const std::uint8_t* chunkBytes, std::size_t size,
                                  const CaseNotes& notes, const BookmarkList& bookmarks,
                                  bool* needsSave, COneErrInfo* err) {
  // needsSave is cleared first, so it is false on every failure path.
  if (needsSave != nullptr) *needsSave = false;
  if (!Load(chunkBytes, size, err)) return false;
  // The replayed base is compared with the state the file holds now; any difference becomes
  // pending.
  NoteCaseNotesChange(notes);
  NoteBookmarkChange(bookmarks);
  MarkPending();
  // With nothing pending, the history is left exactly as it was read.
  if (!catchUp_) return true;
  // With a null output, Write only appends the catch-up record to the stored records; needsSave
  // tells the caller that the file must be saved.
  if (!Write(nullptr, err)) return false;
  if (needsSave != nullptr) *needsSave = true;
  return true;
}

bool EditHistory::OpenWithoutHistory(const std::uint8_t* markChunk, std::size_t markSize,
                                     const std::uint8_t* infoChunk, std::size_t infoSize,
                                     bool* needsSave, COneErrInfo* err) {
  if (needsSave != nullptr) *needsSave = false;
  // Without a history, the current payloads become the baseline texts of record 0. An empty
  // payload leaves that part without a baseline.
  StoreBaseline(kBook, PayloadText(markChunk, markSize));
  StoreBaseline(kInfo, PayloadText(infoChunk, infoSize));
  MarkPending();
  if (!catchUp_) return true;
  if (!Write(nullptr, err)) return false;
  if (needsSave != nullptr) *needsSave = true;
  return true;
}

bool EditHistory::NoteSavedInfo(const std::uint8_t* chunkBytes, std::size_t size,
                                COneErrInfo* err) {
  // While HasRecords is false, a save only replaces the baseline text. After that, the saved chunk
  // is parsed and compared with the base, and an empty payload compares as default case notes.
  if (!HasRecords()) return StoreBaseline(kInfo, PayloadText(chunkBytes, size));
  CaseNotes current;
  if (!PayloadText(chunkBytes, size).empty()) {
    COneErrInfo rec(logger_);
    if (!current.ReadChunk(chunkBytes, size, version_, &rec)) {
      rec.AddPoint(kTagSavedInfo);
      return COneErrInfo::Finish(err, rec);
    }
  }
  NoteCaseNotesChange(current);
  return true;
}

bool EditHistory::NoteSavedMark(const std::uint8_t* chunkBytes, std::size_t size,
                                COneErrInfo* err) {
  // As for the notes: before any record, only the baseline text is replaced; afterwards the saved
  // bookmarks are compared with the base list.
  if (!HasRecords()) return StoreBaseline(kBook, PayloadText(chunkBytes, size));
  BookmarkList current;
  COneErrInfo rec(logger_);
  if (!ListOfMark(chunkBytes, size, current, rec)) {
    rec.AddPoint(kTagSavedMark);
    return COneErrInfo::Finish(err, rec);
  }
  NoteBookmarkChange(current);
  return true;
}

// When catchUp_ is clear, the output is the stored records plus a new record for the pending
// state. stored_ and the pending state are not changed, so a repeated call prints the same pending
// differences again.
bool EditHistory::WriteChunk(std::vector<std::uint8_t>& chunkOut, COneErrInfo* err) {
  return Write(&chunkOut, err);
}

bool EditHistory::ListOfMark(const std::uint8_t* chunkBytes, std::size_t size, BookmarkList& out,
                             COneErrInfo& rec) const {
  // The list as it reads back from the chunk, so that it compares with the
  // base list field for field (positions went through the same rounding).
  const std::string_view text = PayloadText(chunkBytes, size);
  // An empty payload gives an empty list carrying format_, so that every base record then compares
  // as deleted.
  if (text.empty()) {
    out = BookmarkList();
    out.format = format_;
    return true;
  }
  return out.ReadPayload(text.data(), text.size(), version_, format_, &rec);
}

// ---------------------------------------------------------------------------
// Replay

std::optional<std::size_t> EditHistory::FindIndex(const std::vector<Bookmark>& records,
                                                  const std::vector<bool>* deleted,
                                                  std::int32_t physInd, std::uint32_t id,
                                                  std::string* text) {
  // The id shown in the mismatch text, or 0 when that record is flagged deleted.
  auto idAt = [&](std::size_t i) -> std::uint32_t {
    const bool gone = deleted != nullptr && i < deleted->size() && (*deleted)[i];
    return gone ? 0 : records[i].idMark;
  };
  auto live = [&](std::size_t i) {
    return deleted == nullptr || i >= deleted->size() || !(*deleted)[i];
  };
  if (text != nullptr) text->clear();
  // The physical index is tried first and kept only if that record is live and has the id.
  // Otherwise the first live record with the id wins. The mismatch text is filled even when the
  // scan then succeeds. Example: three records and PhysInd 5 give "Size=3 PhysInd=5", then the
  // scan.
  if (physInd >= 0 && static_cast<std::size_t>(physInd) < records.size()) {
    const auto p = static_cast<std::size_t>(physInd);
    if (live(p) && records[p].idMark == id) return p;
    if (text != nullptr) {
      *text = FormatStr("IDMark=%d PhysInd=%d bookAtom.IDMark=%d", static_cast<int>(id), physInd,
                        static_cast<int>(idAt(p)));
    }
  } else if (text != nullptr) {
    *text = FormatStr("Size=%d PhysInd=%d", static_cast<int>(records.size()), physInd);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (live(i) && records[i].idMark == id) return i;
  }
  return std::nullopt;
}

bool EditHistory::ApplyEntry(const ItemTree& tree, Element entry, std::vector<Bookmark>& records,
                             std::vector<bool>& deleted, COneErrInfo& rec) {
  // Every entry needs both items; the detail names STAT when PHYSIND is present and PHYSIND
  // otherwise.
  const std::optional<std::int32_t> physInd = tree.GetInt(entry, kPhysInd);
  const std::optional<std::int32_t> stat = tree.GetInt(entry, kStat);
  if (!physInd || !stat) {
    return Damaged(rec, kTagEntry, FormatStr("item=%s", physInd ? kStat : kPhysInd));
  }
  std::string why;

  // An added entry carries the whole record; it is appended whatever its PHYSIND says.
  if (*stat == kStatAdded) {
    Bookmark b;
    if (!BookmarkList::ReadRecord(tree, entry, version_, format_, b)) {
      return Damaged(rec, kTagAdded, FormatStr("item=IDMARK PhysInd=%d", *physInd));
    }
    records.push_back(std::move(b));
    deleted.push_back(false);
    return true;
  }

  // Deletion only flags the record; ApplyRecord removes flagged records after all entries, so
  // later entries still find their indexes.
  if (*stat == kStatDeleted) {
    const std::optional<std::int32_t> id = tree.GetInt(entry, kIdMark);
    if (!id) return Damaged(rec, kTagDeleted, FormatStr("item=IDMARK PhysInd=%d", *physInd));
    const auto idx = FindIndex(records, &deleted, *physInd, static_cast<std::uint32_t>(*id), &why);
    // An index mismatch is only logged on error_, even when the record is found by id.
    if (!why.empty()) error_.SetErr(kTagIndex, 0, why.c_str(), nullptr);
    if (!idx) {
      return Damaged(rec, kTagDeleted, FormatStr("not found IDMark=%d PhysInd=%d", *id, *physInd),
                     why.c_str());
    }
    deleted[*idx] = true;
    return true;
  }

  // A change (STAT 3, and any other value): only the fields in which NEW
  // differs from OLD reach the base record. A change that cannot be placed
  // is skipped; the rest of the history still applies.
  Bookmark older;
  Bookmark newer;
  const Element oldE = tree.FindElement(entry, kOld);
  const Element newE = tree.FindElement(entry, kNew);
  // Both OLD and NEW must be present and readable; otherwise the change is logged and skipped, and
  // true is returned.
  if (!newE || !BookmarkList::ReadRecord(tree, newE, version_, format_, newer) || !oldE ||
      !BookmarkList::ReadRecord(tree, oldE, version_, format_, older)) {
    error_.SetErr(kTagChanged, 0, nullptr,
                  FormatStr("item=%s PhysInd=%d", newE ? kOld : kNew, *physInd).c_str());
    return true;
  }
  const auto idx = FindIndex(records, &deleted, *physInd, newer.idMark, &why);
  if (!why.empty()) error_.SetErr(kTagIndex, 0, why.c_str(), nullptr);
  if (!idx) {
    error_.SetErr(
        kTagChanged, 0, why.empty() ? nullptr : why.c_str(),
        FormatStr("not found IDMark=%d PhysInd=%d", static_cast<int>(newer.idMark), *physInd)
            .c_str());
    return true;
  }
  // OLD and NEW were written as partial records, so fields outside the change are defaults on both
  // sides and give no bit. Example: OLD and NEW differing only in COLOR copy just color into the
  // base record.
  CopyFields(records[*idx], newer, Differences(older, newer));
  return true;
}

template <typename Tree>
bool EditHistory::ApplyBaseline(const Tree& tree, BookmarkList& base, CaseNotes& notes,
                                COneErrInfo& rec) const {
  // The payload texts as they were before any recorded change.
  const auto root = tree.Root();
  // BOOK and INFO each replace the base only when the item is present, so record 0 with only INFO
  // keeps the current base list.
  if (tree.FindElement(root, kBook)) {
    const auto bytes = BaselineBytes(tree, root, kBook);
    if (!bytes) return Damaged(rec, kTagBaseBook, "item=BOOK");
    if (!ApplyBaselineBook(bytes->data(), bytes->size(), base, rec)) return false;
  }
  if (tree.FindElement(root, kInfo)) {
    const auto bytes = BaselineBytes(tree, root, kInfo);
    if (!bytes) return Damaged(rec, kTagBaseInfo, "item=INFO");
    if (!ApplyBaselineInfo(bytes->data(), bytes->size(), notes, rec)) return false;
  }
  return true;
}

bool EditHistory::ApplyBaselineBook(const void* text, std::size_t length, BookmarkList& base,
                                    COneErrInfo& rec) const {
  // A zero length gives an empty list with format_. The base is replaced only after a successful
  // read, so a failure leaves it as it was.
  BookmarkList list;
  list.format = format_;
  if (length != 0 && !list.ReadPayload(text, length, version_, format_, &rec)) {
    rec.AddPoint(kTagBaseBook);
    return false;
  }
  base = std::move(list);
  return true;
}

bool EditHistory::ApplyBaselineInfo(const void* text, std::size_t length, CaseNotes& notes,
                                    COneErrInfo& rec) const {
  // As for the bookmarks: a zero length gives default notes, and a failed read leaves the notes
  // untouched.
  CaseNotes read;
  if (length != 0 && !read.ReadPayload(text, length, &rec)) {
    rec.AddPoint(kTagBaseInfo);
    return false;
  }
  notes = std::move(read);
  return true;
}

bool EditHistory::ApplyRecord(std::uint32_t editNumber, const void* text, std::size_t length,
                              BookmarkList& base, CaseNotes& notes, COneErrInfo& rec) {
  if (editNumber == 0) {
    // Record 0 is mostly its two long byte items: read straight from the
    // text when it is in the printer's form.
    std::string prepared = ItemText::Prepare(text, length);
    // When Scan gives nothing, record 0 falls through to the full parse below and is still applied
    // as a baseline.
    if (const std::optional<ItemText> direct = ItemText::Scan(prepared)) {
      return ApplyBaseline(*direct, base, notes, rec);
    }
  }
  ItemTree tree;
  if (!tree.ParseDocument(text, length)) {
    return Damaged(rec, kTagParse, FormatStr("edit=%u length=%zu", editNumber, length));
  }
  const Element root = tree.Root();
  const Element book = tree.FindElement(root, kBook);
  const Element info = tree.FindElement(root, kInfo);
  if (editNumber == 0) return ApplyBaseline(tree, base, notes, rec);

  // An INFO element replaces the notes as a whole; it is not merged into them.
  if (info) {
    CaseNotes read;
    if (!read.ReadTree(tree, info, &rec)) {
      rec.AddPoint(kTagInfo);
      return false;
    }
    notes = std::move(read);
  }
  if (book) {
    // Deleted records are only flagged until the whole record is applied,
    // so that the physical indexes of its entries stay valid.
    std::vector<bool> deleted(base.records.size(), false);
    for (Element e = tree.FirstItem(book); e; e = tree.NextItem(book, e)) {
      if (!ApplyEntry(tree, e, base.records, deleted, rec)) return false;
    }
    // Compaction happens only here, after every entry of this record has been applied.
    std::vector<Bookmark> kept;
    kept.reserve(base.records.size());
    for (std::size_t i = 0; i < base.records.size(); ++i) {
      if (!deleted[i]) kept.push_back(std::move(base.records[i]));
    }
    base.records = std::move(kept);
    // Flags are recomputed from the new record order.
    base.UpdateFlags();
  }
  return true;
}

bool EditHistory::Load(const std::uint8_t* chunkBytes, std::size_t size, COneErrInfo* err) {
  // Replay works on copies, so a failing record leaves base_, baseNotes_ and stored_ as they were
  // before the call.
  return CFailureEdge(kTagLoad, logger_).Run(err, [&](COneErrInfo& rec) {
    if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
      return Damaged(rec, kTagSize, FormatStr("size=%zu", chunkBytes == nullptr ? 0 : size));
    }
    const std::uint8_t* payload = chunk::Payload(chunkBytes);
    const std::size_t payloadSize = chunk::PayloadSize(size);
    BookmarkList base = base_;
    CaseNotes notes = baseNotes_;
    std::uint32_t last = 0;
    std::size_t count = 0;
    ByteReader r(payload, payloadSize);
    while (r.Remaining() > 0) {
      const std::size_t at = r.Position();
      // The header is checked before the two U32 reads, so a truncated tail is reported as damage
      // instead of being read past.
      if (r.Remaining() < kRecordHeader) {
        return Damaged(rec, kTagRecord, FormatStr("record=%zu offset=%zu", count, at));
      }
      const std::uint32_t edit = r.U32();
      const std::uint32_t length = r.U32();
      // The length is checked against what remains before anything is deciphered or skipped.
      if (length > r.Remaining()) {
        return Damaged(rec, kTagRecord,
                       FormatStr("record=%zu offset=%zu length=%u", count, at, length));
      }
      const std::vector<std::uint8_t> text = Decipher(payload + r.Position(), length);
      r.Skip(length);
      // The index of the failing record is added to the error's text.
      if (!ApplyRecord(edit, text.data(), text.size(), base, notes, rec)) {
        rec.AddTextExt(FormatStr("record=%zu", count).c_str());
        return false;
      }
      last = edit;
      ++count;
    }
    base_ = std::move(base);
    baseNotes_ = std::move(notes);
    // The still-enciphered payload is kept, so Write can append new records without printing the
    // old ones again.
    stored_.assign(payload, payload + payloadSize);
    recordCount_ = count;
    // The next number follows the last record read, not the record count. A payload with no
    // records leaves last at 0 and gives 1.
    nextEdit_ = last + 1;
    return true;
  });
}

// Lists the records' texts without replaying them. A failure clears out, so it is either complete
// or empty.
bool EditHistory::DecipherRecords(const std::uint8_t* chunkBytes, std::size_t size,
                                  std::vector<RecordText>& out, COneErrInfo* err) {
  out.clear();
  COneErrInfo rec;
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    Damaged(rec, kTagSize, FormatStr("size=%zu", chunkBytes == nullptr ? 0 : size));
    return COneErrInfo::Finish(err, rec);
  }
  ByteReader r(chunk::Payload(chunkBytes), chunk::PayloadSize(size));
  while (r.Remaining() > 0) {
    const std::size_t at = r.Position();
    const std::uint32_t edit = r.U32();
    const std::uint32_t length = r.U32();
    // Here the reader's failure flag after the two reads detects a short header.
    if (r.Failed() || length > r.Remaining()) {
      Damaged(rec, kTagRecord, FormatStr("record=%zu offset=%zu", out.size(), at));
      out.clear();
      return COneErrInfo::Finish(err, rec);
    }
    const std::vector<std::uint8_t> text =
        Decipher(chunk::Payload(chunkBytes) + r.Position(), length);
    r.Skip(length);
    std::string s(text.begin(), text.end());
    // Each text is cut at its first NUL byte.
    if (const std::size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    out.push_back(RecordText{edit, std::move(s)});
  }
  return true;
}

// ---------------------------------------------------------------------------
// Noting changes

bool EditHistory::StoreBaseline(std::string_view name, std::string_view payloadText) {
  // Only the BOOK and INFO names are accepted. A new baseline text drops that part's pending
  // changes, because the text replaces them.
  std::optional<std::string>* slot = nullptr;
  if (name == kBook) {
    slot = &pendingBookText_;
    pendingBook_.reset();
  } else if (name == kInfo) {
    slot = &pendingInfoText_;
    pendingInfo_.reset();
  } else {
    return false;
  }
  // An empty text leaves no baseline, also none from an earlier save.
  if (payloadText.empty())
    slot->reset();
  else
    *slot = std::string(payloadText);
  return true;
}

void EditHistory::NoteCaseNotesChange(const CaseNotes& current) {
  // Noting a change drops any baseline text. Pending notes are kept only when they differ from the
  // base.
  pendingInfoText_.reset();
  pendingInfo_.reset();
  if (current == baseNotes_) return;
  pendingInfo_ = current;
}

std::uint32_t EditHistory::Differences(const Bookmark& a, const Bookmark& b) const {
  // The fields as the record reader leaves them: PUBLNOTE without the play
  // tags and the CAD tag, CRTIMEUTC itself (from 27.00 it is not stored and
  // stays 0 on both sides; AUDTIME is not a compared field).
  std::uint32_t f = 0;
  // Position counts as changed when either the position or its unknown flag differs.
  if (a.positionUnknown != b.positionUnknown || a.posMark != b.posMark) f |= kPos;
  if (a.fPosMark != b.fPosMark) f |= kFPos;
  if (a.crTimeUtc != b.crTimeUtc) f |= kTime;
  if (a.crTimeLoc != b.crTimeLoc) f |= kLoc;
  if (a.publNote != b.publNote) f |= kPubl;
  if (a.privNote != b.privNote) f |= kPriv;
  if (a.speaker != b.speaker) f |= kSpeaker;
  if (a.color != b.color) f |= kColor;
  if (a.flagMark != b.flagMark) f |= kFlag;
  if (a.attachFlag != b.attachFlag) f |= kAttachFlag;
  if (a.attachSize != b.attachSize) f |= kAttachSize;
  if (a.attachName != b.attachName) f |= kAttachName;
  if (a.dockType != b.dockType) f |= kDockType;
  return f;
}

void EditHistory::CopyFields(Bookmark& to, const Bookmark& from, std::uint32_t f) const {
  // positionMs is not compared but travels with the position.
  if (f & kPos) {
    to.posMark = from.posMark;
    to.positionUnknown = from.positionUnknown;
    to.positionMs = from.positionMs;
  }
  if (f & kFPos) to.fPosMark = from.fPosMark;
  if (f & kTime) to.crTimeUtc = from.crTimeUtc;
  if (f & kLoc) to.crTimeLoc = from.crTimeLoc;
  if (f & kPubl) to.publNote = from.publNote;
  if (f & kPriv) to.privNote = from.privNote;
  if (f & kSpeaker) to.speaker = from.speaker;
  if (f & kColor) to.color = from.color;
  if (f & kFlag) to.flagMark = from.flagMark;
  if (f & kAttachFlag) to.attachFlag = from.attachFlag;
  if (f & kAttachSize) to.attachSize = from.attachSize;
  if (f & kAttachName) to.attachName = from.attachName;
  if (f & kDockType) to.dockType = from.dockType;
}

// Any earlier baseline text is dropped here, as in NoteCaseNotesChange.
void EditHistory::NoteBookmarkChange(const BookmarkList& current) {
  pendingBookText_.reset();
  pendingBook_.reset();
  const std::vector<Bookmark>& base = base_.records;

  // Base indexes by IDMARK in list order; each id's cursor walks to its
  // first base record not matched yet.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> byId;
  // Base records are matched by IDMARK in list order. Example: base ids [7,7,9] and current
  // [7,9,5] match base 0 and 2; 5 is added with PhysInd 3, and base 1 is deleted with PhysInd 1.
  for (std::size_t i = 0; i < base.size(); ++i) byId[base[i].idMark].push_back(i);
  std::unordered_map<std::uint32_t, std::size_t> cursor;
  std::vector<bool> matched(base.size(), false);

  std::vector<Change> changes;
  std::size_t added = 0;
  for (const Bookmark& n : current.records) {
    const auto it = byId.find(n.idMark);
    // An unknown id gets a cursor at 0 and no base indexes, so it takes the added branch.
    std::size_t& next = cursor[n.idMark];
    if (it != byId.end() && next < it->second.size()) {
      const std::size_t i = it->second[next++];
      matched[i] = true;
      const std::uint32_t fields = Differences(base[i], n);
      if (fields != 0) {
        changes.push_back(Change{kStatChanged, static_cast<std::int32_t>(i), base[i], n, fields});
      }
    } else {
      // PhysInd of an addition is the index it gets when replayed, because additions are appended
      // in this order and deletions are only flagged during replay.
      changes.push_back(
          Change{kStatAdded, static_cast<std::int32_t>(base.size() + added), n, {}, 0});
      ++added;
    }
  }
  // Deletions come after all changes and additions, using the base indexes.
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!matched[i]) {
      changes.push_back(Change{kStatDeleted, static_cast<std::int32_t>(i), base[i], {}, 0});
    }
  }
  // pendingBook_ stays empty when nothing differs.
  if (!changes.empty()) pendingBook_ = std::move(changes);
}

void EditHistory::MarkPending() {
  // Called at opening: catchUp_ makes the next Write commit the record at once and write it
  // without the user identity or time.
  catchUp_ = HasPendingBook() || HasPendingInfo();
}

// ---------------------------------------------------------------------------
// Writing

bool EditHistory::WritePartial(ItemTree& tree, Element e, const Bookmark& b,
                               std::uint32_t f) const {
  // A record holding IDMARK and the differing fields, every other field at
  // its default, written by the ordinary record writer: the reader of OLD
  // and NEW then finds the differing fields as the ones that compare unequal.
  Bookmark partial;
  // IDMARK is always kept so that replay can find the record.
  partial.idMark = b.idMark;
  CopyFields(partial, b, f);
  return BookmarkList::WriteRecord(tree, e, version_, format_, partial);
}

bool EditHistory::WriteChange(ItemTree& tree, Element bm, const Change& c) const {
  bool ok = true;
  // A change writes OLD and NEW as partial records below the entry. An addition or deletion writes
  // the full record into the entry itself. PHYSIND and STAT are set last on every kind.
  if (c.stat == kStatChanged) {
    const Element oldE = tree.AddElement(bm, kOld);
    const Element newE = tree.AddElement(bm, kNew);
    ok = oldE && newE && WritePartial(tree, oldE, c.record, c.fields) &&
         WritePartial(tree, newE, c.newer, c.fields);
  } else {
    ok = BookmarkList::WriteRecord(tree, bm, version_, format_, c.record);
  }
  return ok && tree.SetInt(bm, kPhysInd, c.physInd) && tree.SetInt(bm, kStat, c.stat);
}

bool EditHistory::BuildRecord(std::string& text, COneErrInfo& rec) const {
  ItemTree tree;
  bool ok = tree.NewDocument();
  const Element root = tree.Root();

  const Element head = ok ? tree.AddElement(root, kHead) : Element();
  FileTime timeCh = 0;
  // A catch-up record carries TIMECH 0 and unknown identity. A failed clock read is logged, and
  // the record is then written with TIMECH 0.
  if (!catchUp_) {
    if (const std::optional<FileTime> now = TimeStamps::NowForChange())
      timeCh = *now;
    else
      logger_->Output(0, "error: WriteBIstChunk time convert.");
  }
  // Every HEAD item must be set for the record to build.
  ok = ok && head && tree.SetString(head, "NAMEAPP", catchUp_ ? kUnknown : identity_.name) &&
       tree.SetInt(head, "VERAPP", catchUp_ ? 0 : identity_.version) &&
       tree.SetInt(head, "BUILDAPP", catchUp_ ? 0 : identity_.build) &&
       tree.SetString(head, "USERLOG", catchUp_ ? kUnknown : identity_.userName) &&
       tree.SetString(head, "MACHINE", catchUp_ ? kUnknown : identity_.machineId) &&
       tree.SetFileTime(head, "TIMECH", timeCh);
  if (!ok) return Damaged(rec, kTagBuild, "item=HEAD");

  // Record 0's byte items (the whole payload texts, twice their size in
  // hexadecimal) are the last items of the root: printed as SetBinary and
  // SaveDocument would print them and put before the root's end tag, so
  // that megabytes do not pass through the tree.
  const bool infoSpliced = pendingInfoText_.has_value();
  // BOOK text is spliced only when INFO is spliced too or no INFO element follows. Otherwise it
  // goes through the tree, so BOOK is still printed before an INFO element.
  const bool bookSpliced = pendingBookText_.has_value() && (infoSpliced || !pendingInfo_);
  if (pendingBookText_ && !bookSpliced) {
    ok = tree.SetBinary(root, kBook, pendingBookText_->data(), pendingBookText_->size());
  } else if (!pendingBookText_ && pendingBook_) {
    const Element book = tree.AddElement(root, kBook);
    ok = static_cast<bool>(book);
    for (std::size_t i = 0; ok && i < pendingBook_->size(); ++i) {
      const Element bm = tree.AddElement(book, BookmarkList::kRecordName);
      ok = bm && WriteChange(tree, bm, (*pendingBook_)[i]);
    }
  }
  if (!ok) return Damaged(rec, kTagBuild, "item=BOOK");

  if (!pendingInfoText_ && pendingInfo_) {
    const Element info = tree.AddElement(root, kInfo);
    ok = info && pendingInfo_->WriteTree(tree, info);
  }
  if (!ok) return Damaged(rec, kTagBuild, "item=INFO");

  std::optional<std::string> saved = tree.SaveDocument(version_ < BookmarkList::kUtf8Version);
  if (!saved) return Damaged(rec, kTagBuild, "save");
  // The spliced items are inserted before the root's end tag, BOOK first; a different ending fails
  // the build.
  if (bookSpliced || infoSpliced) {
    constexpr std::string_view kRootEnd = "</Root>\n";  // the root holds HEAD
    if (!std::string_view(*saved).ends_with(kRootEnd)) return Damaged(rec, kTagBuild, "save");
    std::string items;
    if (bookSpliced) {
      items += ItemTree::BytesItemText(kBook, pendingBookText_->data(), pendingBookText_->size());
    }
    if (infoSpliced) {
      items += ItemTree::BytesItemText(kInfo, pendingInfoText_->data(), pendingInfoText_->size());
    }
    saved->insert(saved->size() - kRootEnd.size(), items);
  }
  // The record header stores the length in 32 bits.
  if (saved->size() > std::numeric_limits<std::uint32_t>::max()) {
    return Damaged(rec, kTagBuild, "save");
  }
  text = std::move(*saved);
  return true;
}

bool EditHistory::Write(std::vector<std::uint8_t>* chunkOut, COneErrInfo* err) {
  COneErrInfo rec(logger_);
  const bool ok = CFailureEdge(kTagBuild, logger_).Catch(rec, [&](COneErrInfo&) -> bool {
    // With nothing pending, the output is the stored records rewrapped, or an empty vector when
    // there are none.
    if (!HasPendingBook() && !HasPendingInfo()) {
      if (chunkOut != nullptr) {
        *chunkOut = stored_.empty() ? std::vector<std::uint8_t>{} : chunk::Wrap(kKind, stored_);
      }
      return true;
    }
    std::string text;
    if (!BuildRecord(text, rec)) return false;
    ByteWriter record;
    // The header is written in clear. Only the text after offset `at` is enciphered in place.
    record.U32(nextEdit_).U32(static_cast<std::uint32_t>(text.size()));
    const std::size_t at = record.Size();
    record.Raw(text.data(), text.size());
    FieldCipher::CryptWithKey(CipherKeys::Get(CipherKeys::Key::RecordKey),
                              record.Bytes().data() + at, record.Bytes().data() + at, text.size());

    if (catchUp_) {
      // A change found at opening becomes part of the history at once.
      BookmarkList base = base_;
      CaseNotes notes = baseNotes_;
      // Record 0 made of the payload texts reads back as those texts: they
      // are read directly instead of from the record just printed.
      const bool baseline = nextEdit_ == 0 && !pendingBook_ && !pendingInfo_;
      const bool applied =
          baseline
              ? (!pendingBookText_ || ApplyBaselineBook(pendingBookText_->data(),
                                                        pendingBookText_->size(), base, rec)) &&
                    (!pendingInfoText_ || ApplyBaselineInfo(pendingInfoText_->data(),
                                                            pendingInfoText_->size(), notes, rec))
              : ApplyRecord(nextEdit_, text.data(), text.size(), base, notes, rec);
      if (!applied) {
        rec.AddPoint(kTagCatchUp);
        return false;
      }
      base_ = std::move(base);
      baseNotes_ = std::move(notes);
      // After a successful replay the record, base and counters are committed, and all pending
      // state and catchUp_ are cleared.
      stored_.insert(stored_.end(), record.Bytes().begin(), record.Bytes().end());
      ++recordCount_;
      ++nextEdit_;
      pendingBookText_.reset();
      pendingBook_.reset();
      pendingInfoText_.reset();
      pendingInfo_.reset();
      catchUp_ = false;
      if (chunkOut != nullptr) *chunkOut = chunk::Wrap(kKind, stored_);
      return true;
    }
    if (chunkOut != nullptr) {
      // Otherwise stored_ and the pending state are left unchanged.
      std::vector<std::uint8_t> payload = stored_;
      payload.insert(payload.end(), record.Bytes().begin(), record.Bytes().end());
      *chunkOut = chunk::Wrap(kKind, payload);
    }
    return true;
  });
  if (ok) return true;
  // On failure the output is emptied, so no partial chunk remains.
  if (chunkOut != nullptr) chunkOut->clear();
  return COneErrInfo::Finish(err, rec);
}
