/*
 * Reads and writes the notes configuration carried by a "meta" chunk. Load picks one source by
 * comparing the file version against thresholds from the newest down, and fills a local
 * NotesConfig so that `*this` is replaced only on success. A failure records a location tag and is
 * handed to COneErrInfo::Finish. FromLegacyCase turns the flat array of case texts into a dock
 * configuration. Template and WriteMeta go the other way, and Writer binds WriteMeta to a copy so
 * the callback does not depend on this object staying alive.
 */
#include "KSFCore/metadata/NotesConfig.h"

#include "WinCommon/COneErrInfo.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagDock = "NCFGDOCKNOTA001";
constexpr const char* kTagFix = "NCFGFIXNOTA0002";
constexpr const char* kTagBinary = "NCFGBINARYCFG03";

constexpr std::size_t kSetSize = 6;

}  // namespace

bool NotesConfig::Load(const MetaChunk& meta, int version, COneErrInfo* err) {
  // Everything is built here first; `*this` is assigned only at the end, so a failed read leaves
  // the current configuration untouched.
  NotesConfig read;
  COneErrInfo rec;
  const char* failed = nullptr;
  if (version >= MetaChunk::kTreeVersion) {
    DockNota::Config dockConfig;
    if (!DockNota::ReadElement(meta.Tree(), meta.DockNota(), true, dockConfig, &rec)) {
      failed = kTagDock;
    } else {
      read.dock = std::move(dockConfig);
      // FIXNOTA is optional: when the element is absent, `fix` stays empty and the load still
      // succeeds.
      if (const ItemTree::Element fixElem = meta.FixNota()) {
        FixNota fixNota;
        if (FixNota::Read(meta.Tree(), fixElem, true, fixNota, &rec)) {
          read.fix = std::move(fixNota);
        } else {
          failed = kTagFix;
        }
      }
    }
  } else if (version >= MetaChunk::kNotesMarkerVersion) {
    // An empty configuration after the marker is not an error; it just means there is no dock
    // template.
    if (!meta.notesConfig.empty()) {
      DockNota::Config dockConfig;
      if (DockNota::ReadBinary(meta.notesConfig.data(), meta.notesConfig.size(), dockConfig,
                               &rec)) {
        read.dock = std::move(dockConfig);
      } else {
        failed = kTagBinary;
      }
    }
  } else if (version >= MetaChunk::kLegacyCaseVersion) {
    // A version below every threshold falls through with nothing read and still succeeds, which
    // resets both members to empty.
    read.dock = FromLegacyCase(meta.legacyCase);
  }
  if (failed != nullptr) {
    // The outer tag is added after whatever points the inner reader already put in `rec`.
    rec.AddPoint(failed);
    return COneErrInfo::Finish(err, rec);
  }
  *this = std::move(read);
  return true;
}

std::optional<DockNota::Config> NotesConfig::FromLegacyCase(
    const MetaChunk::LegacyCaseItems& items) {
  // The type-0 set (texts 0 to 5) is tried before the type-1 set (texts 6 to 11), and the first
  // set with any text wins. For example, if texts 0 to 5 are empty and text 7 is "X", the result
  // is type 1 with one field, index 1, whose default is "X".
  for (std::int32_t type = 0; type < 2; ++type) {
    DockNota::Config c;
    c.type = type;
    for (std::size_t i = 0; i < kSetSize; ++i) {
      const std::string& text = items.texts[static_cast<std::size_t>(type) * kSetSize + i];
      if (text.empty()) continue;
      DockNota::Field f;
      f.used = true;
      f.index = static_cast<std::int32_t>(i);
      f.defaultValue = text;
      c.fields.push_back(std::move(f));
    }
    if (c.fields.empty()) continue;
    c.notesDefined = true;
    c.notesTitle = DockNota::kNotesTitle;
    return c;
  }
  return std::nullopt;
}

DockNota NotesConfig::Template() const {
  DockNota t;
  if (dock) t.Load(*dock);
  return t;
}

bool NotesConfig::WriteMeta(ItemTree& tree, ItemTree::Element meta) const {
  if (dock && !DockNota::WriteElement(*dock, tree, meta)) return false;
  return !fix || fix->Write(tree, meta);
}

MetaChunk::NotesWriter NotesConfig::Writer() const {
  // The configuration is captured by value, so later changes to this object do not reach the
  // writer.
  return [config = *this](ItemTree& tree, ItemTree::Element meta) {
    return config.WriteMeta(tree, meta);
  };
}
