/*
 * Converts the "rinf" chunk between its item-tree form and a SessionList. On reading, Parse walks
 * LISTSESS through ReadSession and ReadInputs. Any missing required item throws CInternalFailure
 * with a location tag and a detail naming the item and the session's index, and CFailureEdge in
 * Read turns that into the reported error. On writing, WriteSession and WriteInput return false at
 * the first tree call that fails, and Write reports that as ENOMEM. Optional items are read with
 * zero or empty defaults and written only when they differ from those defaults, so a read followed
 * by a write keeps the same items.
 */
#include "KSFCore/metadata/SessionList.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "SLSTCHUNKSZ0001";
constexpr const char* kTagParse = "SLSTPARSEXM0002";
constexpr const char* kTagSession = "SLSTSESSREQ0003";
constexpr const char* kTagMirror = "SLSTMIRRREQ0004";
constexpr const char* kTagSplit = "SLSTSPLTREQ0005";
constexpr const char* kTagInput = "SLSTINPTREQ0006";
constexpr const char* kTagWrite = "SLSTWRITEXM0007";

using Element = ItemTree::Element;

// Builds the detail text, for example "item=STOPREC session=2".
std::string Missing(const char* item, std::size_t session) {
  return FormatStr("item=%s session=%zu", item, session);
}

// `out.size()` before each push is the input's index within its list, and it is used only in the
// error detail.
void ReadInputs(const ItemTree& tree, Element list, const char* listName, std::size_t session,
                std::vector<InputRec>& out) {
  for (Element item = tree.FirstItem(list); item; item = tree.NextItem(list, item)) {
    InputRec in;
    const auto channel = tree.GetInt(item, "NUMBCH");
    const auto type = tree.GetInt(item, "TYPEDV");
    const auto line = tree.GetInt(item, "LINEDV");
    const auto sync = tree.GetInt(item, "SYNCH");
    auto name = tree.GetString(item, "NAMEDV");
    // When several items are missing, only the first one in this order is reported.
    const char* missing = !channel ? "NUMBCH"
                          : !type  ? "TYPEDV"
                          : !line  ? "LINEDV"
                          : !sync  ? "SYNCH"
                          : !name  ? "NAMEDV"
                                   : nullptr;
    if (missing != nullptr) {
      throw CInternalFailure(kTagInput, FormatStr("item=%s/%s input=%zu session=%zu", listName,
                                                  missing, out.size(), session));
    }
    in.channel = *channel;
    in.deviceType = *type;
    in.line = *line;
    in.sync = *sync;
    in.deviceName = std::move(*name);
    // EXTDATA and STOPVID are optional; their defaults, empty and 0, are exactly the values that
    // WriteInput skips.
    in.extraData = tree.GetString(item, "EXTDATA").value_or(std::string());
    in.videoStop = tree.GetFileTime(item, "STOPVID").value_or(0);
    out.push_back(std::move(in));
  }
}

// `index` is the session's position in LISTSESS and appears only in error details.
void ReadSession(const ItemTree& tree, Element e, std::size_t index, SessionRec& s) {
  const auto start = tree.GetFileTime(e, "STARTREC");
  if (!start) throw CInternalFailure(kTagSession, Missing("STARTREC", index));
  const auto stop = tree.GetFileTime(e, "STOPREC");
  if (!stop) throw CInternalFailure(kTagSession, Missing("STOPREC", index));
  s.start = *start;
  s.stop = *stop;
  // Positions and control sum default to 0 when absent, and WriteSession omits them when they are
  // 0.
  s.beginPos = tree.GetInt64(e, "POSXBGN").value_or(0);
  s.endPos = tree.GetInt64(e, "POSXEND").value_or(0);
  // CTRLSUM is stored as a signed int and cast here to unsigned, so the bits survive. A stored -1
  // reads as 0xFFFFFFFF, and WriteSession casts it back to -1.
  s.controlSum = static_cast<std::uint32_t>(tree.GetInt(e, "CTRLSUM").value_or(0));

  // RECMIRR itself is optional, but once it is present all four of its items are required.
  if (const Element mirror = tree.FindElement(e, "RECMIRR")) {
    const auto mode = tree.GetInt(mirror, "MMODE");
    const auto type = tree.GetInt(mirror, "MDSTTYPE");
    auto file = tree.GetString(mirror, "MFILE");
    auto sub = tree.GetString(mirror, "MSUBFOLD");
    const char* missing = !mode   ? "MMODE"
                          : !type ? "MDSTTYPE"
                          : !file ? "MFILE"
                          : !sub  ? "MSUBFOLD"
                                  : nullptr;
    if (missing != nullptr) {
      throw CInternalFailure(kTagMirror, FormatStr("item=RECMIRR/%s session=%zu", missing, index));
    }
    s.mirrorMode = *mode;
    s.mirrorDestType = *type;
    s.mirrorFile = std::move(*file);
    s.mirrorSubfolder = std::move(*sub);
  }

  if (const Element split = tree.FindElement(e, "RECSPLIT")) {
    const auto number = tree.GetInt(split, "SNUMB");
    auto folder = tree.GetString(split, "SFOLD");
    // If both SNUMB and SFOLD are missing, SNUMB is the one reported.
    if (!number || !folder) {
      throw CInternalFailure(
          kTagSplit, FormatStr("item=RECSPLIT/%s session=%zu", !number ? "SNUMB" : "SFOLD", index));
    }
    s.splitNumber = *number;
    s.splitFolder = std::move(*folder);
  }

  // Both input lists must be present even when they are empty, which is why WriteSession always
  // adds them.
  const Element audio = tree.FindElement(e, "LISTCHA");
  if (!audio) throw CInternalFailure(kTagSession, Missing("LISTCHA", index));
  ReadInputs(tree, audio, "LISTCHA", index, s.audioInputs);
  const Element video = tree.FindElement(e, "LISTCHV");
  if (!video) throw CInternalFailure(kTagSession, Missing("LISTCHV", index));
  ReadInputs(tree, video, "LISTCHV", index, s.videoInputs);
}

void Parse(const std::uint8_t* chunk, std::size_t size, SessionList& out) {
  // A tree chunk needs at least one byte beyond the envelope.
  if (chunk == nullptr || size < chunk::kEnvelopeBytes + 1) {
    throw CInternalFailure(kTagSize, FormatStr("size=%zu", size));
  }
  ItemTree tree;
  if (!tree.ParseChunk(chunk, size)) throw CInternalFailure(kTagParse, FormatStr("size=%zu", size));
  const Element root = tree.Root();
  out.subfolder = tree.GetString(root, "ISUBFOLD").value_or(std::string());
  const Element list = tree.FindElement(root, "LISTSESS");
  // A missing LISTSESS means there are no sessions, not a damaged chunk; Write omits the list when
  // `sessions` is empty.
  if (!list) return;
  for (Element e = tree.FirstItem(list); e; e = tree.NextItem(list, e)) {
    SessionRec s;
    ReadSession(tree, e, out.sessions.size(), s);
    out.sessions.push_back(std::move(s));
  }
}

// `video` decides whether STOPVID may be written; audio inputs never store it.
bool WriteInput(ItemTree& tree, Element list, const char* itemName, const InputRec& in,
                bool video) {
  const Element e = tree.AddElement(list, itemName);
  if (!e) return false;
  bool ok = tree.SetInt(e, "NUMBCH", in.channel) && tree.SetInt(e, "TYPEDV", in.deviceType) &&
            tree.SetInt(e, "LINEDV", in.line) && tree.SetInt(e, "SYNCH", in.sync) &&
            tree.SetString(e, "NAMEDV", in.deviceName);
  if (ok && !in.extraData.empty()) ok = tree.SetString(e, "EXTDATA", in.extraData);
  // An audio input's stop time is not part of its stored form.
  if (ok && video && in.videoStop != 0) ok = tree.SetFileTime(e, "STOPVID", in.videoStop);
  return ok;
}

bool WriteSession(ItemTree& tree, Element list, const SessionRec& s) {
  const Element e = tree.AddElement(list, "RECSESS");
  // Start and stop are the only session items that are always written, matching what ReadSession
  // requires.
  if (!e || !tree.SetFileTime(e, "STARTREC", s.start) || !tree.SetFileTime(e, "STOPREC", s.stop)) {
    return false;
  }
  if (s.beginPos != 0 && !tree.SetInt64(e, "POSXBGN", s.beginPos)) return false;
  if (s.endPos != 0 && !tree.SetInt64(e, "POSXEND", s.endPos)) return false;
  if (s.controlSum != 0 && !tree.SetInt(e, "CTRLSUM", static_cast<std::int32_t>(s.controlSum))) {
    return false;
  }
  // The whole mirror group is written only when MFILE is non-empty, so the mode, type and
  // subfolder are not kept without a file.
  if (!s.mirrorFile.empty()) {
    const Element m = tree.AddElement(e, "RECMIRR");
    if (!m || !tree.SetInt(m, "MMODE", s.mirrorMode) ||
        !tree.SetInt(m, "MDSTTYPE", s.mirrorDestType) ||
        !tree.SetString(m, "MFILE", s.mirrorFile) ||
        !tree.SetString(m, "MSUBFOLD", s.mirrorSubfolder)) {
      return false;
    }
  }
  if (!s.splitFolder.empty()) {
    const Element sp = tree.AddElement(e, "RECSPLIT");
    if (!sp || !tree.SetInt(sp, "SNUMB", s.splitNumber) ||
        !tree.SetString(sp, "SFOLD", s.splitFolder)) {
      return false;
    }
  }
  // Both lists are added even when they are empty, because ReadSession fails without them.
  const Element audio = tree.AddElement(e, "LISTCHA");
  if (!audio) return false;
  for (const InputRec& in : s.audioInputs) {
    if (!WriteInput(tree, audio, "RECCHA", in, false)) return false;
  }
  const Element video = tree.AddElement(e, "LISTCHV");
  if (!video) return false;
  for (const InputRec& in : s.videoInputs) {
    if (!WriteInput(tree, video, "RECCHV", in, true)) return false;
  }
  return true;
}

}  // namespace

// The version is ignored because every version that stores this chunk uses the same tree.
bool SessionList::Read(const std::uint8_t* chunk, std::size_t size, int /*version*/,
                       COneErrInfo* err) {
  // The tree is the same in every version that stores it.
  return CFailureEdge(kTagParse).Code(kErrDamagedFile).Run(err, [&] {
    // Parses into a local list so that a throw leaves `*this` unchanged.
    SessionList parsed;
    Parse(chunk, size, parsed);
    *this = std::move(parsed);
  });
}

bool SessionList::Write(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const {
  chunk.clear();
  // With nothing to store, `chunk` stays empty and the call succeeds.
  if (Empty()) return true;
  return CFailureEdge(kTagWrite).Run(err, [&](COneErrInfo& rec) {
    ItemTree tree;
    bool ok = tree.NewDocument() && tree.SetString(tree.Root(), "ISUBFOLD", subfolder);
    if (ok && !sessions.empty()) {
      const Element list = tree.AddElement(tree.Root(), "LISTSESS");
      ok = static_cast<bool>(list);
      // The loop stops at the first session that fails to write, and `ok` carries that failure
      // down to the error below.
      for (std::size_t i = 0; ok && i < sessions.size(); ++i) {
        ok = WriteSession(tree, list, sessions[i]);
      }
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    // The second argument is true for files older than kUtf8Version.
    if (ok) bytes = tree.SaveChunk(kKind, version < kUtf8Version);
    // Both a failed build (`ok` false) and a failed SaveChunk end up here.
    if (!bytes) {
      // Building the tree fails only when memory runs out.
      rec.SetErr(kTagWrite, ENOMEM, nullptr, FormatStr("sessions=%zu", sessions.size()).c_str());
      return false;
    }
    chunk = std::move(*bytes);
    return true;
  });
}
