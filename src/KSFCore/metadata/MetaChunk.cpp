/*
 * Reads and writes the "meta" chunk in its two layouts, chosen by comparing the version with
 * kTreeVersion. ReadChunk parses into a fresh MetaChunk and collects failures in a local
 * COneErrInfo. It moves the result into *this only when ReadTree or ReadLegacy succeeded, and
 * otherwise hands the record to COneErrInfo::Finish. BuildChunk mirrors this: BuildTree writes the
 * META tree, which is saved as a chunk, while BuildLegacy writes the "mt" document, to which the
 * notes marker and bytes are appended before it is wrapped. A tree-form read keeps its parsed tree
 * in tree_, where DockNota and FixNota look up their elements.
 */
#include "KSFCore/metadata/MetaChunk.h"

#include <algorithm>

#include "KSFCore/container/ChunkEnvelope.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "MTACHUNKSIZE001";
constexpr const char* kTagParse = "MTAPARSETREE002";
constexpr const char* kTagMeta = "MTAMETAELEM0003";
constexpr const char* kTagFmtData = "MTAFMTDATA00004";
constexpr const char* kTagUseChnl = "MTAUSECHNL00005";
constexpr const char* kTagStream = "MTAVIDEOSTRM006";
constexpr const char* kTagDockNota = "MTADOCKNOTA0007";
constexpr const char* kTagCrypt = "MTACRYPTELEM008";
constexpr const char* kTagCryptRead = "MTACRYPTREAD009";
constexpr const char* kTagMt = "MTAMTELEMENT010";

// Element and item names shared by the readers and the builders, so both sides use the same
// spelling.
constexpr const char* kMeta = "META";
constexpr const char* kAudio = "AUDIO";
constexpr const char* kFmtName = "FMTNAME";
constexpr const char* kFmtData = "FMTDATA";
constexpr const char* kUseChnl = "USECHNL";
constexpr const char* kListChnl = "LISTCHNL";
constexpr const char* kChName = "CHNAME";
constexpr const char* kChDesc = "CHDESC";
constexpr const char* kChRole = "CHROLE";
constexpr const char* kVideo = "VIDEO";
constexpr const char* kListStrm = "LISTSTRM";
constexpr const char* kProp = "PROP";
constexpr const char* kDockNota = "DOCKNOTA";
constexpr const char* kFixNota = "FIXNOTA";
constexpr const char* kCrypt = "CRYPT";
constexpr const char* kMt = "mt";
constexpr const char* kWfmtName = "WFMTNAME";
constexpr const char* kItem = "ITEM";

// Fills rec with the site's tag, code 0, the message and the detail text.
void SetFailure(COneErrInfo& rec, const char* tag, const char* text, const std::string& ext) {
  rec.SetErr(tag, 0, text, ext.c_str());
}

}  // namespace

// Looked up in tree_ on every call rather than stored, so the result follows whatever tree the
// last successful read moved in.
ItemTree::Element MetaChunk::DockNota() const {
  return tree_.FindElement(tree_.FindElement(tree_.Root(), kMeta), kDockNota);
}

ItemTree::Element MetaChunk::FixNota() const {
  return tree_.FindElement(tree_.FindElement(tree_.Root(), kMeta), kFixNota);
}

bool MetaChunk::ReadChunk(const std::uint8_t* chunkBytes, std::size_t size, int version,
                          COneErrInfo* err) {
  // Both rec and read are local, so a failed read changes neither *this nor *err until Finish
  // reports it.
  COneErrInfo rec;
  MetaChunk read;
  bool ok = false;
  // A chunk no larger than its envelope has no payload. A null pointer is reported with size 0 in
  // the detail text.
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    SetFailure(rec, kTagSize, "The metadata chunk is empty or damaged.",
               FormatStr("size=%zu", chunkBytes == nullptr ? std::size_t{0} : size));
  } else if (version >= kTreeVersion) {
    if (!read.tree_.ParseChunk(chunkBytes, size)) {
      SetFailure(rec, kTagParse, "The metadata chunk does not parse.", FormatStr("size=%zu", size));
    } else {
      ok = read.ReadTree(version, rec);
    }
  } else {
    // The legacy reader gets only the payload, with the envelope stripped, and parses it itself.
    ok = read.ReadLegacy(chunk::Payload(chunkBytes), chunk::PayloadSize(size), version, rec);
  }
  if (!ok) return COneErrInfo::Finish(err, rec);
  *this = std::move(read);
  return true;
}

bool MetaChunk::ReadTree(int version, COneErrInfo& rec) {
  const ItemTree& t = tree_;
  const ItemTree::Element meta = t.FindElement(t.Root(), kMeta);
  if (!meta) {
    SetFailure(rec, kTagMeta, "The metadata chunk has no META element.", "");
    return false;
  }

  const ItemTree::Element audioElem = t.FindElement(meta, kAudio);
  std::optional<std::vector<std::uint8_t>> record = t.GetBinary(audioElem, kFmtData);
  // The detail names AUDIO when that element itself is missing and FMTDATA otherwise, telling
  // which level was absent.
  if (!record || record->empty()) {
    SetFailure(rec, kTagFmtData, "The metadata has no audio format record.",
               audioElem ? "item=FMTDATA" : "item=AUDIO");
    return false;
  }
  audio.formatRecord = std::move(*record);
  audio.formatName = t.GetString(audioElem, kFmtName).value_or(std::string());
  // USECHNL is a signed 32-bit item. A mask with its top bit set comes back negative and the cast
  // below restores the bit pattern: -1 becomes 0xFFFFFFFF.
  const std::optional<std::int32_t> mask = t.GetInt(audioElem, kUseChnl);
  if (!mask || *mask == 0) {
    SetFailure(rec, kTagUseChnl, "The metadata has no channels.",
               mask ? "USECHNL=0" : "item=USECHNL");
    return false;
  }
  audio.channelMask = static_cast<std::uint32_t>(*mask);
  const ItemTree::Element list = t.FindElement(audioElem, kListChnl);
  // Channel descriptions are optional. CHROLE is read only from kRoleVersion on, so older files
  // leave role empty.
  for (ItemTree::Element item = t.FirstItem(list); item; item = t.NextItem(list, item)) {
    ChannelDesc desc;
    desc.name = t.GetString(item, kChName).value_or(std::string());
    desc.description = t.GetString(item, kChDesc).value_or(std::string());
    if (version >= kRoleVersion) desc.role = t.GetString(item, kChRole).value_or(std::string());
    audio.channels.push_back(std::move(desc));
    if (audio.channels.size() >= 32) break;  // a mask has no more bits
  }
  audio.FitChannelList();

  const ItemTree::Element streamList = t.FindElement(t.FindElement(meta, kVideo), kListStrm);
  for (ItemTree::Element item = t.FirstItem(streamList); item;
       item = t.NextItem(streamList, item)) {
    VideoStreamDesc desc;
    // Any stream that fails stops the whole read. The detail gives its index, which equals the
    // number already read: stream=2 for the third.
    if (!desc.ReadTree(t, item, &rec)) {
      rec.AddPoint(kTagStream);
      rec.AddTextExt(FormatStr("stream=%zu", streams.size()).c_str());
      return false;
    }
    streams.push_back(std::move(desc));
  }

  // PROP is optional; without it the properties keep their defaults.
  if (const ItemTree::Element prop = t.FindElement(meta, kProp)) {
    properties.ReadTree(t, prop, version);
  }

  // Only the presence of DOCKNOTA is checked; its content is not read here.
  if (!t.FindElement(meta, kDockNota)) {
    SetFailure(rec, kTagDockNota, "The metadata has no notes configuration.", "item=DOCKNOTA");
    return false;
  }

  // hasCrypt tells whether CRYPT exists, so a failing protection reader (kTagCryptRead) and a
  // missing element (kTagCrypt) are reported apart.
  bool hasCrypt = false;
  if (!protection.ReadTree(t, meta, &rec, &hasCrypt)) {
    rec.AddPoint(kTagCryptRead);
    return false;
  }
  if (!hasCrypt) {
    SetFailure(rec, kTagCrypt, "The metadata has no protection values.", "item=CRYPT");
    return false;
  }
  return true;
}

bool MetaChunk::ReadLegacy(const std::uint8_t* payload, std::size_t size, int version,
                           COneErrInfo& rec) {
  std::size_t treeSize = size;
  // From kNotesMarkerVersion the payload may hold the tree text, then the marker, then binary
  // notes. Only the part before the marker goes to the parser.
  if (version >= kNotesMarkerVersion) {
    const std::uint8_t* end = payload + size;
    const std::uint8_t* at = std::search(payload, end, kNotesMarker.begin(), kNotesMarker.end());
    if (at != end) {
      treeSize = static_cast<std::size_t>(at - payload);
      const std::uint8_t* notes = at + kNotesMarker.size();
      // Notes of zero or one byte are dropped: a payload ending in the marker plus one byte leaves
      // notesConfig empty.
      if (end - notes > 1) notesConfig.assign(notes, end);
    }
  }
  ItemTree t;
  if (!t.ParseDocument(payload, treeSize)) {
    SetFailure(rec, kTagParse, "The metadata chunk does not parse.",
               FormatStr("size=%zu", treeSize));
    return false;
  }
  const ItemTree::Element mt = t.FindElement(t.Root(), kMt);
  if (!mt) {
    SetFailure(rec, kTagMt, "The metadata chunk has no mt element.", "");
    return false;
  }
  audio.formatName = t.GetString(mt, kWfmtName).value_or(std::string());
  properties.ReadTree(t, mt, version);
  // The twelve case texts are read only from kLegacyCaseVersion to just below kNotesMarkerVersion.
  // Because read is a fresh object, they stay empty outside that range.
  if (version >= kLegacyCaseVersion && version < kNotesMarkerVersion) {
    for (std::size_t i = 0; i < LegacyCaseItems::kCount; ++i) {
      legacyCase.texts[i] = t.GetString(mt, LegacyCaseItems::kNames[i]).value_or(std::string());
    }
  }
  return true;
}

bool MetaChunk::BuildTree(ItemTree& tree, int version, const NotesWriter& notes) const {
  if (!tree.NewDocument()) return false;
  const ItemTree::Element meta = tree.AddElement(tree.Root(), kMeta);
  const ItemTree::Element audioElem = tree.AddElement(meta, kAudio);
  if (!tree.SetInt(audioElem, kUseChnl, static_cast<std::int32_t>(audio.channelMask)) ||
      !tree.SetString(audioElem, kFmtName, audio.formatName) ||
      !tree.SetBinary(audioElem, kFmtData, audio.formatRecord.data(), audio.formatRecord.size())) {
    return false;
  }
  // One LISTCHNL item is written per channel that ChannelCount reports, not per stored
  // description. Missing descriptions are written empty and extra ones are dropped: three channels
  // with one description give one named item and two empty ones.
  const auto count = static_cast<std::size_t>(audio.ChannelCount());
  // A zero count leaves LISTCHNL out, which ReadTree accepts because the list is optional.
  if (count != 0) {
    const ItemTree::Element list = tree.AddElement(audioElem, kListChnl);
    for (std::size_t i = 0; i < count; ++i) {
      const ChannelDesc desc = i < audio.channels.size() ? audio.channels[i] : ChannelDesc();
      const ItemTree::Element item = tree.AddElement(list, kItem);
      if (!tree.SetString(item, kChName, desc.name) ||
          !tree.SetString(item, kChDesc, desc.description) ||
          (version >= kRoleVersion && !tree.SetString(item, kChRole, desc.role))) {
        return false;
      }
    }
  }
  // VIDEO is added only when there are streams, matching ReadTree, which treats the stream list as
  // optional.
  if (!streams.empty()) {
    const ItemTree::Element list = tree.AddElement(tree.AddElement(meta, kVideo), kListStrm);
    for (const VideoStreamDesc& desc : streams) {
      if (!desc.WriteTree(tree, tree.AddElement(list, kItem))) return false;
    }
  }
  // PROP is always written. With all texts empty it holds only the integer attributes for this
  // version.
  if (!properties.WriteTree(tree, tree.AddElement(meta, kProp), version)) return false;
  // The notes writer runs before the DOCKNOTA check, so an element it added is kept and no second
  // one is made.
  if (notes && !notes(tree, meta)) return false;
  if (!tree.FindElement(meta, kDockNota) && !tree.AddElement(meta, kDockNota)) return false;
  return protection.WriteTree(tree, meta);
}

bool MetaChunk::BuildLegacy(ItemTree& tree, int version) const {
  if (!tree.NewDocument()) return false;
  const ItemTree::Element mt = tree.AddElement(tree.Root(), kMt);
  if (!tree.SetString(mt, kWfmtName, audio.formatName) ||
      !properties.WriteTree(tree, mt, version)) {
    return false;
  }
  if (version >= kLegacyCaseVersion && version < kNotesMarkerVersion) {
    for (std::size_t i = 0; i < LegacyCaseItems::kCount; ++i) {
      const std::string& text = legacyCase.texts[i];
      if (!text.empty() && !tree.SetString(mt, LegacyCaseItems::kNames[i], text)) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> MetaChunk::BuildChunk(int version,
                                                               const NotesWriter& notes) const {
  ItemTree tree;
  if (version >= kTreeVersion) {
    if (!BuildTree(tree, version, notes)) return std::nullopt;
    // SaveChunk produces the enveloped chunk itself; the legacy text is wrapped below with
    // chunk::Wrap.
    return tree.SaveChunk("meta", false);
  }
  if (!BuildLegacy(tree, version)) return std::nullopt;
  std::optional<std::string> text = tree.SaveDocument(false);
  if (!text) return std::nullopt;
  // The marker is appended only when there are notes bytes, so ReadLegacy then parses the whole
  // text as the tree.
  if (version >= kNotesMarkerVersion && !notesConfig.empty()) {
    text->append(kNotesMarker);
    text->append(notesConfig.begin(), notesConfig.end());
  }
  return chunk::Wrap("meta", reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
}
