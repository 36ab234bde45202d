#include "KSFCore/metadata/SessionList.h"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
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

// Where a read stopped: the site's tag and the detail for the ext.
struct Failure {
  const char* tag;
  std::string detail;
};

using Element = ItemTree::Element;

std::string Missing(const char* item, std::size_t session) {
  return FormatStr("item=%s session=%zu", item, session);
}

std::optional<Failure> ReadInputs(const ItemTree& tree, Element list, const char* listName,
                                  std::size_t session, std::vector<InputRec>& out) {
  for (Element item = tree.FirstItem(list); item; item = tree.NextItem(list, item)) {
    InputRec in;
    const auto channel = tree.GetInt(item, "NUMBCH");
    const auto type = tree.GetInt(item, "TYPEDV");
    const auto line = tree.GetInt(item, "LINEDV");
    const auto sync = tree.GetInt(item, "SYNCH");
    auto name = tree.GetString(item, "NAMEDV");
    const char* missing = !channel ? "NUMBCH"
                          : !type  ? "TYPEDV"
                          : !line  ? "LINEDV"
                          : !sync  ? "SYNCH"
                          : !name  ? "NAMEDV"
                                   : nullptr;
    if (missing != nullptr) {
      return Failure{kTagInput, FormatStr("item=%s/%s input=%zu session=%zu", listName, missing,
                                          out.size(), session)};
    }
    in.channel = *channel;
    in.deviceType = *type;
    in.line = *line;
    in.sync = *sync;
    in.deviceName = std::move(*name);
    in.extraData = tree.GetString(item, "EXTDATA").value_or(std::string());
    in.videoStop = tree.GetFileTime(item, "STOPVID").value_or(0);
    out.push_back(std::move(in));
  }
  return std::nullopt;
}

std::optional<Failure> ReadSession(const ItemTree& tree, Element e, std::size_t index,
                                   SessionRec& s) {
  const auto start = tree.GetFileTime(e, "STARTREC");
  if (!start) return Failure{kTagSession, Missing("STARTREC", index)};
  const auto stop = tree.GetFileTime(e, "STOPREC");
  if (!stop) return Failure{kTagSession, Missing("STOPREC", index)};
  s.start = *start;
  s.stop = *stop;
  s.beginPos = tree.GetInt64(e, "POSXBGN").value_or(0);
  s.endPos = tree.GetInt64(e, "POSXEND").value_or(0);
  s.controlSum = static_cast<std::uint32_t>(tree.GetInt(e, "CTRLSUM").value_or(0));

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
      return Failure{kTagMirror, FormatStr("item=RECMIRR/%s session=%zu", missing, index)};
    }
    s.mirrorMode = *mode;
    s.mirrorDestType = *type;
    s.mirrorFile = std::move(*file);
    s.mirrorSubfolder = std::move(*sub);
  }

  if (const Element split = tree.FindElement(e, "RECSPLIT")) {
    const auto number = tree.GetInt(split, "SNUMB");
    auto folder = tree.GetString(split, "SFOLD");
    if (!number || !folder) {
      return Failure{kTagSplit,
                     FormatStr("item=RECSPLIT/%s session=%zu", !number ? "SNUMB" : "SFOLD", index)};
    }
    s.splitNumber = *number;
    s.splitFolder = std::move(*folder);
  }

  const Element audio = tree.FindElement(e, "LISTCHA");
  if (!audio) return Failure{kTagSession, Missing("LISTCHA", index)};
  if (auto f = ReadInputs(tree, audio, "LISTCHA", index, s.audioInputs)) return f;
  const Element video = tree.FindElement(e, "LISTCHV");
  if (!video) return Failure{kTagSession, Missing("LISTCHV", index)};
  return ReadInputs(tree, video, "LISTCHV", index, s.videoInputs);
}

std::optional<Failure> Parse(const std::uint8_t* chunk, std::size_t size, SessionList& out) {
  if (chunk == nullptr || size < chunk::kEnvelopeBytes + 1) {
    return Failure{kTagSize, FormatStr("size=%zu", size)};
  }
  ItemTree tree;
  if (!tree.ParseChunk(chunk, size)) return Failure{kTagParse, FormatStr("size=%zu", size)};
  const Element root = tree.Root();
  out.subfolder = tree.GetString(root, "ISUBFOLD").value_or(std::string());
  const Element list = tree.FindElement(root, "LISTSESS");
  if (!list) return std::nullopt;
  for (Element e = tree.FirstItem(list); e; e = tree.NextItem(list, e)) {
    SessionRec s;
    if (auto f = ReadSession(tree, e, out.sessions.size(), s)) return f;
    out.sessions.push_back(std::move(s));
  }
  return std::nullopt;
}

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
  if (!e || !tree.SetFileTime(e, "STARTREC", s.start) || !tree.SetFileTime(e, "STOPREC", s.stop)) {
    return false;
  }
  if (s.beginPos != 0 && !tree.SetInt64(e, "POSXBGN", s.beginPos)) return false;
  if (s.endPos != 0 && !tree.SetInt64(e, "POSXEND", s.endPos)) return false;
  if (s.controlSum != 0 && !tree.SetInt(e, "CTRLSUM", static_cast<std::int32_t>(s.controlSum))) {
    return false;
  }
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

bool SessionList::Read(const std::uint8_t* chunk, std::size_t size, int /*version*/,
                       COneErrInfo* err) {
  // The tree is the same in every version that stores it.
  SessionList parsed;
  std::optional<Failure> failure;
  try {
    failure = Parse(chunk, size, parsed);
  } catch (const std::bad_alloc&) {
    failure = Failure{kTagParse, "out of memory"};
  }
  if (!failure) {
    *this = std::move(parsed);
    return true;
  }
  return COneErrInfo::Fail(err, failure->tag, nullptr, failure->detail, kErrDamagedFile);
}

bool SessionList::Write(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const {
  chunk.clear();
  if (Empty()) return true;
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    ItemTree tree;
    bool ok = tree.NewDocument() && tree.SetString(tree.Root(), "ISUBFOLD", subfolder);
    if (ok && !sessions.empty()) {
      const Element list = tree.AddElement(tree.Root(), "LISTSESS");
      ok = static_cast<bool>(list);
      for (std::size_t i = 0; ok && i < sessions.size(); ++i) {
        ok = WriteSession(tree, list, sessions[i]);
      }
    }
    if (ok) bytes = tree.SaveChunk(kKind, version < kUtf8Version);
  } catch (const std::bad_alloc&) {
    bytes.reset();
  }
  if (bytes) {
    chunk = std::move(*bytes);
    return true;
  }
  // Building the tree fails only when memory runs out.
  COneErrInfo local;
  local.SetErr(kTagWrite, ENOMEM, nullptr, FormatStr("sessions=%zu", sessions.size()).c_str());
  return COneErrInfo::Finish(err, local);
}
