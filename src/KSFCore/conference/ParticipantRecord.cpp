/*
 * Converts one participant record to and from its ItemTree XML form: an HD element holding the
 * participant's own items, then numbered children for channels (ch), phases (ph), fragments (fr),
 * stream entries (vs) and bc entries. Reader and ReadBody pull items and throw CInternalFailure,
 * with a location tag and the item path, when a required item is missing. Writer and WriteBody
 * emit the same layout and throw when the tree refuses an item. At each step the file version
 * decides which items exist and whether the older layout applies (mask as id, stream index, binary
 * stream information). Read and Write run this work inside CFailureEdge::Run with the caller's
 * err.
 */
#include "KSFCore/conference/ParticipantRecord.h"

#include <bit>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagParse = "PTCRPARSEXML001";
// Tag for a required item that is missing; the message carries the item path.
constexpr const char* kTagItem = "PTCRMISSITEM002";
constexpr const char* kTagVideo = "PTCRVIDEOINF003";
constexpr const char* kTagNoChannel = "PTCRNOCHANNL004";
constexpr const char* kTagWrite = "PTCRWRITEXML005";

using Element = ItemTree::Element;

constexpr const char* kHd = "HD";
constexpr const char* kItem = "ITEM";

// Turns a stored stream index into a one-bit mask. An index outside 0..31 gives 0 rather than an
// undefined shift: 3 gives 0x8, while -1 and 32 give 0.
std::uint32_t MaskOfIndex(std::int32_t index) {
  return index >= 0 && index < 32 ? 1u << index : 0u;
}

class Reader {
 public:
  Reader(const ItemTree& tree, int version) : tree_(tree), version_(version) {}

  // Required integer: a missing item throws with its path, for example "item=HD/ph2/bm".
  std::int32_t Int(Element e, const std::string& path, const char* name) const {
    const auto v = tree_.GetInt(e, name);
    if (!v) throw CInternalFailure(kTagItem, FormatStr("item=%s/%s", path.c_str(), name));
    return *v;
  }
  std::uint32_t UInt(Element e, const std::string& path, const char* name) const {
    // Read as signed 32-bit and reinterpreted, so a stored -1 becomes 0xFFFFFFFF. This undoes the
    // narrowing in Writer::Int.
    return static_cast<std::uint32_t>(Int(e, path, name));
  }
  std::int64_t Int64(Element e, const std::string& path, const char* name) const {
    const auto v = tree_.GetInt64(e, name);
    if (!v) throw CInternalFailure(kTagItem, FormatStr("item=%s/%s", path.c_str(), name));
    return *v;
  }
  std::string Text(Element e, const char* name) const {
    // Optional text: an absent item reads as empty, which matches Writer::Text leaving empty texts
    // out.
    return tree_.GetString(e, name).value_or(std::string());
  }
  // The tree-form stream information in the container ITEM of `e`, if any.
  std::optional<VideoStreamDesc> TreeStream(Element e, const std::string& path) const {
    // A missing ITEM means no stream information and is not an error. An ITEM that is present but
    // unreadable fails and carries the inner error.
    const Element item = tree_.FindElement(e, kItem);
    if (!item) return std::nullopt;
    VideoStreamDesc desc;
    COneErrInfo inner;
    if (!desc.ReadTree(tree_, item, &inner)) {
      throw CInternalFailure(kTagVideo, FormatStr("item=%s/%s", path.c_str(), kItem), inner);
    }
    return desc;
  }
  // The binary-form stream information in the bytes item vb of `e`, if any.
  std::optional<VideoStreamDesc> BinaryStream(Element e, const std::string& path) const {
    const auto bytes = tree_.GetBinary(e, "vb");
    // An absent or empty vb item means no stream information.
    if (!bytes || bytes->empty()) return std::nullopt;
    // vb holds only what BuildVdeoPayload produced, with no envelope. It is therefore wrapped as a
    // "vdeo" chunk before ReadVdeoChunk reads it.
    const std::vector<std::uint8_t> wrapped = chunk::Wrap("vdeo", *bytes);
    VideoStreamDesc desc;
    COneErrInfo inner;
    if (!desc.ReadVdeoChunk(wrapped.data(), wrapped.size(), version_, &inner)) {
      throw CInternalFailure(kTagVideo, FormatStr("item=%s/vb", path.c_str()), inner);
    }
    return desc;
  }

  const ItemTree& tree() const { return tree_; }
  int version() const { return version_; }

 private:
  const ItemTree& tree_;
  int version_;
};

// Every child named prefix%d from 0 up to the first missing number.
template <typename F>
void ForNumbered(const ItemTree& tree, Element hd, const char* prefix, F&& each) {
  // Numbering must be contiguous: given ph0, ph1 and ph3, only ph0 and ph1 are visited.
  for (int i = 0;; ++i) {
    const std::string name = FormatStr("%s%d", prefix, i);
    const Element e = tree.FindElement(hd, name.c_str());
    if (!e) return;
    each(e, FormatStr("%s/%s", kHd, name.c_str()));
  }
}

void ReadBody(const Reader& r, Element hd, ParticipantRecord& rec) {
  const ItemTree& tree = r.tree();
  const int v = r.version();
  // From kIdVersion on, the layout has a separate id, an optional top-level ac, channel children
  // and per-phase masks.
  const bool modern = v >= ParticipantRecord::kIdVersion;

  if (modern) {
    // In this layout ac is optional and defaults to 0; the id is required.
    rec.audioMask = static_cast<std::uint32_t>(tree.GetInt(hd, "ac").value_or(0));
    rec.id = r.UInt(hd, kHd, "id");
  } else {
    // The channel mask doubles as the id.
    rec.audioMask = r.UInt(hd, kHd, "ac");
    rec.id = rec.audioMask;
  }
  const auto type = tree.GetInt(hd, "ty");
  // A record may stop after its id. hasType then stays false, and WriteBody also stops after the
  // id, so the short form survives a save.
  if (!type) return;  // nothing after the id was stored
  rec.hasType = true;
  rec.type = static_cast<std::uint32_t>(*type);

  if (const auto vf = tree.GetInt(hd, "vf")) {
    // Newer files store the mask itself; older ones store a stream index, so vf 2 becomes mask
    // 0x4. An absent vf leaves the mask at 0.
    rec.videoMask = modern ? static_cast<std::uint32_t>(*vf) : MaskOfIndex(*vf);
  }
  rec.bookmarkId = static_cast<std::uint32_t>(tree.GetInt(hd, "bm").value_or(0));
  rec.name = r.Text(hd, "nm");
  rec.firstName = r.Text(hd, "fn");
  rec.displayName = r.Text(hd, "dn");
  if (v >= ParticipantRecord::kRoleVersion) rec.role = r.Text(hd, "rl");
  rec.channelName = r.Text(hd, "cn");
  rec.channelDescription = r.Text(hd, "cd");
  if (v >= ParticipantRecord::kRoleTextVersion) rec.channelRole = r.Text(hd, "cr");
  // From kTreeStreamVersion the stream information is an ITEM element; before that it is the vb
  // bytes item. Either may be absent.
  rec.stream =
      v >= ParticipantRecord::kTreeStreamVersion ? r.TreeStream(hd, kHd) : r.BinaryStream(hd, kHd);

  if (modern) {
    ForNumbered(tree, hd, "ch", [&](Element e, const std::string& path) {
      ParticipantRecord::Channel c;
      c.audioMask = r.UInt(e, path, "ac");
      c.videoMask = r.UInt(e, path, "vf");
      c.name = r.Text(e, "cn");
      c.description = r.Text(e, "cd");
      if (v >= ParticipantRecord::kRoleTextVersion) c.role = r.Text(e, "cr");
      rec.channels.push_back(std::move(c));
    });
    // The newer layout needs at least one ch0 child; a record without one fails with its id.
    if (rec.channels.empty()) throw CInternalFailure(kTagNoChannel, FormatStr("id=%u", rec.id));
  } else {
    // Older files have no channel children, so one channel is made from the record's own masks,
    // channel name and channel description.
    rec.channels.push_back(
        {rec.audioMask, rec.videoMask, rec.channelName, rec.channelDescription, {}});
  }

  ForNumbered(tree, hd, "ph", [&](Element e, const std::string& path) {
    ParticipantRecord::Phase p;
    p.bookmarkId = r.UInt(e, path, "bm");
    p.samples = r.Int64(e, path, "ps");
    p.dataOffset = r.Int64(e, path, "fp");
    p.type = r.Int(e, path, "tp");
    // Only begin phases carry masks; end phases keep zero masks. In older files each begin phase
    // takes the record's own masks.
    if (p.Begin()) {
      if (modern) {
        p.audioMask = r.UInt(e, path, "ac");
        p.videoMask = r.UInt(e, path, "vf");
        // Phase stream information exists only from kPhaseStreamVersion, and only for a phase that
        // names a video stream.
        if (v >= ParticipantRecord::kPhaseStreamVersion && p.videoMask != 0) {
          p.stream = r.TreeStream(e, path);
        }
      } else {
        p.audioMask = rec.audioMask;
        p.videoMask = rec.videoMask;
      }
    }
    rec.phases.push_back(std::move(p));
  });

  if (v >= ParticipantRecord::kRoleTextVersion) {
    ForNumbered(tree, hd, "fr", [&](Element e, const std::string& path) {
      ParticipantRecord::Fragment f;
      f.bookmarkId = r.UInt(e, path, "bm");
      f.samples = r.Int64(e, path, "ps");
      f.dataOffset = r.Int64(e, path, "fp");
      f.type = r.Int(e, path, "tp");
      f.audioMask = r.UInt(e, path, "ac");
      // Only type-1 fragments carry tl, lg and tn, and those items are then required.
      if (f.type == 1) {
        f.tl = r.Int(e, path, "tl") != 0;
        f.lg = r.Text(e, "lg");
        f.tn = r.Text(e, "tn");
      }
      rec.fragments.push_back(std::move(f));
    });
  }
  if (v >= ParticipantRecord::kEntriesVersion) {
    ForNumbered(tree, hd, "vs", [&](Element e, const std::string& path) {
      ParticipantRecord::StreamEntry s;
      // Here tp and fp are optional and default to 0, unlike in phases and fragments. Only a
      // type-1 entry requires vs.
      s.type = tree.GetInt(e, "tp").value_or(0);
      s.dataOffset = tree.GetInt64(e, "fp").value_or(0);
      if (s.type == 1) s.stream = r.Int(e, path, "vs");
      rec.streamEntries.push_back(s);
    });
    ForNumbered(tree, hd, "bc", [&](Element e, const std::string& path) {
      ParticipantRecord::BcEntry b;
      b.type = tree.GetInt(e, "tp").value_or(0);
      b.dataOffset = tree.GetInt64(e, "fp").value_or(0);
      // Only a type-1 bc entry requires ac and bt; other types keep their defaults.
      if (b.type == 1) {
        b.audioMask = r.UInt(e, path, "ac");
        b.bt = r.Int(e, path, "bt");
      }
      rec.bcEntries.push_back(b);
    });
  }
}

// Writes the items of one record; an item the tree refuses ends the write.
class Writer {
 public:
  Writer(ItemTree& tree, std::uint32_t id) : tree_(tree), id_(id) {}

  // The tree returning a null element counts as a refusal.
  Element Add(Element parent, const std::string& name) {
    const Element e = tree_.AddElement(parent, name.c_str());
    if (!e) Refused(name.c_str());
    return e;
  }
  void Int(Element e, const char* name, std::int64_t value) {
    // Values are narrowed to 32 bits. A mask such as 0x80000000 is stored negative, and
    // Reader::UInt turns it back.
    if (!tree_.SetInt(e, name, static_cast<std::int32_t>(value))) Refused(name);
  }
  void Int64(Element e, const char* name, std::int64_t value) {
    if (!tree_.SetInt64(e, name, value)) Refused(name);
  }
  // Texts are written when they hold something; an absent one reads as empty.
  void Text(Element e, const char* name, const std::string& value) {
    // An empty text is not written at all, so the reader's empty default restores it.
    if (!value.empty() && !tree_.SetString(e, name, value)) Refused(name);
  }
  void TreeStream(Element parent, const VideoStreamDesc& desc) {
    // Adds the ITEM container under the parent and fills it, which is the form TreeStream reads
    // back.
    if (!desc.WriteTree(tree_, Add(parent, kItem))) Refused(kItem);
  }
  void BinaryStream(Element parent, const VideoStreamDesc& desc, int version) {
    // The payload is stored without a chunk envelope; Reader::BinaryStream adds one before
    // reading.
    const std::vector<std::uint8_t> payload = desc.BuildVdeoPayload(version);
    if (!tree_.SetBinary(parent, "vb", payload.data(), payload.size())) Refused("vb");
  }

 private:
  [[noreturn]] void Refused(const char* item) const {
    // The message names the refused item and the record's id.
    throw CInternalFailure(kTagWrite, FormatStr("item=%s id=%u", item, id_));
  }

  ItemTree& tree_;
  std::uint32_t id_;
};

void WriteBody(Writer& w, Element hd, int v, const ParticipantRecord& rec) {
  const bool modern = v >= ParticipantRecord::kIdVersion;
  // ac is always written because the older layout requires it and reads it back as the id; a
  // separate id item exists only in the newer layout.
  w.Int(hd, "ac", rec.audioMask);
  if (modern) w.Int(hd, "id", rec.id);
  // Mirrors ReadBody: without a type, nothing after the id is written.
  if (!rec.hasType) return;

  if (modern) {
    w.Int(hd, "vf", rec.videoMask);
  } else if (rec.videoMask != 0) {
    // Only the lowest set bit survives in the older layout: mask 0x6 is written as 1 and reads
    // back as 0x2. A zero mask writes no vf.
    w.Int(hd, "vf", std::countr_zero(rec.videoMask));  // stored as a stream index
  }
  w.Int(hd, "bm", rec.bookmarkId);
  w.Int(hd, "ty", rec.type);
  w.Text(hd, "nm", rec.name);
  w.Text(hd, "fn", rec.firstName);
  w.Text(hd, "dn", rec.displayName);
  if (v >= ParticipantRecord::kRoleVersion) w.Text(hd, "rl", rec.role);
  w.Text(hd, "cn", rec.channelName);
  w.Text(hd, "cd", rec.channelDescription);
  if (v >= ParticipantRecord::kRoleTextVersion) w.Text(hd, "cr", rec.channelRole);
  // The stream form follows the same version split as ReadBody, so a file written for version V
  // reads back with the same choice.
  if (rec.stream) {
    if (v >= ParticipantRecord::kTreeStreamVersion) {
      w.TreeStream(hd, *rec.stream);
    } else {
      w.BinaryStream(hd, *rec.stream, v);
    }
  }

  // Channel children exist only in the newer layout. The older reader rebuilds a single channel
  // from the record's own fields.
  if (modern) {
    for (std::size_t i = 0; i < rec.channels.size(); ++i) {
      const ParticipantRecord::Channel& c = rec.channels[i];
      const Element e = w.Add(hd, FormatStr("ch%zu", i));
      w.Int(e, "ac", c.audioMask);
      w.Int(e, "vf", c.videoMask);
      w.Text(e, "cn", c.name);
      w.Text(e, "cd", c.description);
      if (v >= ParticipantRecord::kRoleTextVersion) w.Text(e, "cr", c.role);
    }
  }
  for (std::size_t i = 0; i < rec.phases.size(); ++i) {
    const ParticipantRecord::Phase& p = rec.phases[i];
    const Element e = w.Add(hd, FormatStr("ph%zu", i));
    w.Int(e, "bm", p.bookmarkId);
    w.Int64(e, "ps", p.samples);
    w.Int64(e, "fp", p.dataOffset);
    w.Int(e, "tp", p.type);
    // Begin-phase masks are written only in the newer layout; the older reader copies the record's
    // masks instead.
    if (p.Begin() && modern) {
      w.Int(e, "ac", p.audioMask);
      w.Int(e, "vf", p.videoMask);
      // Stream information is written under the same condition ReadBody reads it, plus the
      // requirement that the phase actually holds some.
      if (v >= ParticipantRecord::kPhaseStreamVersion && p.videoMask != 0 && p.stream) {
        w.TreeStream(e, *p.stream);
      }
    }
  }
  // Fragments exist only from kRoleTextVersion and are not written for earlier versions.
  if (v >= ParticipantRecord::kRoleTextVersion) {
    for (std::size_t i = 0; i < rec.fragments.size(); ++i) {
      const ParticipantRecord::Fragment& f = rec.fragments[i];
      const Element e = w.Add(hd, FormatStr("fr%zu", i));
      w.Int(e, "bm", f.bookmarkId);
      w.Int64(e, "ps", f.samples);
      w.Int64(e, "fp", f.dataOffset);
      w.Int(e, "tp", f.type);
      w.Int(e, "ac", f.audioMask);
      if (f.type == 1) {
        w.Int(e, "tl", f.tl ? 1 : 0);
        w.Text(e, "lg", f.lg);
        w.Text(e, "tn", f.tn);
      }
    }
  }
  // Stream entries and bc entries exist only from kEntriesVersion.
  if (v >= ParticipantRecord::kEntriesVersion) {
    for (std::size_t i = 0; i < rec.streamEntries.size(); ++i) {
      const ParticipantRecord::StreamEntry& s = rec.streamEntries[i];
      const Element e = w.Add(hd, FormatStr("vs%zu", i));
      w.Int(e, "tp", s.type);
      w.Int64(e, "fp", s.dataOffset);
      if (s.type == 1) w.Int(e, "vs", s.stream);
    }
    for (std::size_t i = 0; i < rec.bcEntries.size(); ++i) {
      const ParticipantRecord::BcEntry& b = rec.bcEntries[i];
      const Element e = w.Add(hd, FormatStr("bc%zu", i));
      w.Int(e, "tp", b.type);
      w.Int64(e, "fp", b.dataOffset);
      if (b.type == 1) {
        w.Int(e, "ac", b.audioMask);
        w.Int(e, "bt", b.bt);
      }
    }
  }
}

}  // namespace

bool ParticipantRecord::Read(const void* text, std::size_t length, int version, COneErrInfo* err) {
  // Failures thrown inside are reported through err, with the code set by Code().
  return CFailureEdge(kTagParse).Code(kErrDamagedFile).Run(err, [&] {
    ItemTree tree;
    if (!tree.ParseDocument(text, length)) {
      // Parse errors record only the input length.
      throw CInternalFailure(kTagParse, FormatStr("length=%zu", length));
    }
    const Element hd = tree.FindElement(tree.Root(), kHd);
    if (!hd) throw CInternalFailure(kTagItem, "item=HD");
    // The record is read into a local value and moved into *this only at the end, so any failure
    // leaves the record unchanged.
    ParticipantRecord read;
    ReadBody(Reader(tree, version), hd, read);
    *this = std::move(read);
  });
}

bool ParticipantRecord::Write(int version, std::string& text, COneErrInfo* err) const {
  // text is cleared first and assigned only after a successful save, so it is empty on any
  // failure.
  text.clear();
  return CFailureEdge(kTagWrite).Run(err, [&] {
    ItemTree tree;
    if (!tree.NewDocument()) throw CInternalFailure(kTagWrite, "document");
    // The id is passed in only so that refusals can name the record.
    Writer w(tree, id);
    WriteBody(w, w.Add(tree.Root(), kHd), version, *this);
    std::optional<std::string> saved = tree.SaveDocument(version < kTreeStreamVersion);
    if (!saved) throw CInternalFailure(kTagWrite, "document");
    text = std::move(*saved);
  });
}

// Returns the first non-empty of display name, first name and name. It may return an empty name
// when all three are empty. The reference stays valid only while the record lives.
const std::string& ParticipantRecord::ShownName() const {
  if (!displayName.empty()) return displayName;
  if (!firstName.empty()) return firstName;
  return name;
}
