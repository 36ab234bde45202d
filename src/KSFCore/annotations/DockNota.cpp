/*
 * Holds the notes configuration of a recording, made of numbered fields plus one notes entry. It
 * reads and writes that configuration as a DOCKNOTA ItemTree element, or as a standalone document
 * through ReadBinary and BuildBinary. It also converts docket text between a stored form, labelled
 * with the default titles of the docket type, and a displayed form, labelled with the loaded
 * titles. Load copies a Config into slots by each field's index and sets loaded; from then on
 * TemplateTitles and DisplayedDocketText follow the configuration instead of the defaults.
 * SplitDocketText is the shared parser: it finds "Title:" labels and takes the text between them
 * as values.
 */
#include "KSFCore/annotations/DockNota.h"

#include <algorithm>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagElement = "DNOTELEMENT0001";
constexpr const char* kTagType = "DNOTTYPEDT00002";
constexpr const char* kTagVersion = "DNOTVERSIONVJ03";
constexpr const char* kTagField = "DNOTFIELDREQ004";
constexpr const char* kTagParse = "DNOTBINPARSE005";

constexpr const char* kItem = "ITEM";

// Type 0 selects the first title list and every other type selects the second.
constexpr std::array<const char*, 6> kCourtTitles = {
    "Docket No.", "Judge", "Plaintiff Attorney", "Plaintiff", "Defense Attorney", "Defendant"};
constexpr std::array<const char*, 6> kInterviewTitles = {
    "Case No.", "Officer", "Subject", "Occurrence", "Incident Date", "Legal Reporter"};

constexpr std::string_view kBlanks = " \r\n\t";

bool Fail(COneErrInfo* err, const char* tag, const std::string& ext) {
  return COneErrInfo::Fail(err, tag, "The notes configuration of the file is damaged.", ext,
                           kErrDamagedFile);
}

const std::array<const char*, 6>& TypeTitles(std::int32_t type) {
  return type == 0 ? kCourtTitles : kInterviewTitles;
}

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  // A text made only of blanks trims to empty.
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// A line "Title: value\r\n" is written for an entry whose value is not empty or whose `always`
// flag is set; with all flags clear, empty values leave no line.
std::string Render(const DockNota::Titles& titles, const DockNota::Values& values,
                   const std::array<bool, DockNota::kTitleCount>& always) {
  std::string out;
  for (std::size_t i = 0; i < DockNota::kTitleCount; ++i) {
    if (!always[i] && values[i].empty()) continue;
    out += titles[i];
    out += ": ";
    out += values[i];
    out += "\r\n";
  }
  return out;
}

}  // namespace

// Slots beyond the first title list get "Field N" titles, counting from 1.
DockNota::DockNota() {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    fields[i].index = static_cast<std::int32_t>(i);
    fields[i].title =
        i < kCourtTitles.size() ? std::string(kCourtTitles[i]) : FormatStr("Field %zu", i + 1);
  }
}

// The assignment that follows resets the object to its defaults first, so nothing from an earlier
// Load survives.
void DockNota::Load(const Config& config) {
  *this = DockNota();
  type = config.type;
  const auto& typeTitles = TypeTitles(type);
  for (std::size_t i = 0; i < typeTitles.size(); ++i) fields[i].title = typeTitles[i];

  // At most kFieldCount entries are taken, in order; a later entry with the same index overwrites
  // the slot set by an earlier one.
  const std::size_t count = std::min(config.fields.size(), kFieldCount);
  for (std::size_t k = 0; k < count; ++k) {
    const Field& from = config.fields[k];
    // A configured field names its own slot; one outside the ten has none.
    if (from.index < 0 || from.index >= static_cast<std::int32_t>(kFieldCount)) continue;
    Field& to = fields[static_cast<std::size_t>(from.index)];
    // A configured field with an empty title keeps the default title of its slot.
    std::string title = from.title.empty() ? to.title : from.title;
    to = from;
    to.title = std::move(title);
  }
  // usedCount is one past the highest used slot, not the number of used slots: with slots 0 and 4
  // used it is 5.
  usedCount = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (fields[i].used) usedCount = static_cast<std::int32_t>(i + 1);
  }
  // The notes entry is always marked used; an empty configured title falls back to kNotesTitle.
  notes.used = true;
  notes.title = config.notesTitle.empty() ? std::string(kNotesTitle) : config.notesTitle;
  notes.description = config.notesDescription;
  notes.of = config.of;
  notes.dp = config.dp;
  loaded = true;
}

bool DockNota::ReadElement(const ItemTree& tree, ItemTree::Element dockNota, bool requireVersion,
                           Config& out, COneErrInfo* err) {
  // DT is required and VJ is required only when requireVersion is set; NN, LW and FL are optional.
  // `out` is assigned only once the whole element has been read.
  if (!dockNota) return Fail(err, kTagElement, "item=DOCKNOTA");
  Config read;
  const std::optional<std::int32_t> dt = tree.GetInt(dockNota, "DT");
  if (!dt) return Fail(err, kTagType, "item=DT");
  read.type = *dt;
  read.version = tree.GetInt(dockNota, "VJ");
  if (requireVersion && !read.version) return Fail(err, kTagVersion, "item=VJ");

  // notesDefined records that NN was present, so WriteElement writes NN back even when both of its
  // texts are empty.
  if (const ItemTree::Element nn = tree.FindElement(dockNota, "NN")) {
    read.notesDefined = true;
    read.notesTitle = tree.GetString(nn, "NT").value_or(std::string());
    read.notesDescription = tree.GetString(nn, "ND").value_or(std::string());
  }
  if (const ItemTree::Element lw = tree.FindElement(dockNota, "LW")) {
    read.of = tree.GetString(lw, "OF").value_or(std::string());
    read.dp = tree.GetString(lw, "DP").value_or(std::string());
  }

  const ItemTree::Element list = tree.FindElement(dockNota, "FL");
  // Items after the first kFieldCount are ignored.
  for (ItemTree::Element e = tree.FirstItem(list); e && read.fields.size() < kFieldCount;
       e = tree.NextItem(list, e)) {
    Field f;
    const auto uf = tree.GetBool(e, "UF");
    const auto rf = tree.GetBool(e, "RF");
    const auto inList = tree.GetBool(e, "IF");
    const auto sh = tree.GetBool(e, "SH");
    const auto tf = tree.GetInt(e, "TF");
    // Names the first missing required item, for example "item=FL/RF field=2"; DL, TL, TP, DF and
    // XL are optional.
    const char* missing = !uf       ? "UF"
                          : !rf     ? "RF"
                          : !inList ? "IF"
                          : !sh     ? "SH"
                          : !tf     ? "TF"
                                    : nullptr;
    if (missing != nullptr) {
      return Fail(err, kTagField, FormatStr("item=FL/%s field=%zu", missing, read.fields.size()));
    }
    f.used = *uf;
    f.required = *rf;
    f.inList = *inList;
    f.shown = *sh;
    f.fieldType = *tf;
    f.dataLength = tree.GetInt(e, "DL").value_or(0);
    // The stored list has no index item, so a field's index is its position in the list.
    f.index = static_cast<std::int32_t>(read.fields.size());
    f.title = tree.GetString(e, "TL").value_or(std::string());
    f.templ = tree.GetString(e, "TP").value_or(std::string());
    f.defaultValue = tree.GetString(e, "DF").value_or(std::string());
    const ItemTree::Element choices = tree.FindElement(e, "XL");
    for (ItemTree::Element c = tree.FirstItem(choices); c; c = tree.NextItem(choices, c)) {
      f.choices.push_back(tree.GetString(c, "XV").value_or(std::string()));
    }
    read.fields.push_back(std::move(f));
  }
  out = std::move(read);
  return true;
}

bool DockNota::WriteElement(const Config& config, ItemTree& tree, ItemTree::Element parent) {
  const ItemTree::Element dock = tree.AddElement(parent, kElement);
  // DT is always written, VJ only when the config has a version, NN only when notesDefined is set,
  // and LW only when OF or DP is not empty.
  if (!dock || !tree.SetInt(dock, "DT", config.type)) return false;
  if (config.version && !tree.SetInt(dock, "VJ", *config.version)) return false;
  if (config.notesDefined) {
    const ItemTree::Element nn = tree.AddElement(dock, "NN");
    if (!tree.SetString(nn, "NT", config.notesTitle) ||
        !tree.SetString(nn, "ND", config.notesDescription)) {
      return false;
    }
  }
  if (!config.of.empty() || !config.dp.empty()) {
    const ItemTree::Element lw = tree.AddElement(dock, "LW");
    if (!tree.SetString(lw, "OF", config.of) || !tree.SetString(lw, "DP", config.dp)) return false;
  }

  // The stored list has no index: a field's place is its position, so
  // fields are laid out by index with unused ones filling any gap.
  std::array<std::optional<Field>, kFieldCount> slots;
  std::size_t end = 0;
  for (const Field& f : config.fields) {
    if (f.index < 0 || f.index >= static_cast<std::int32_t>(kFieldCount)) continue;
    const auto at = static_cast<std::size_t>(f.index);
    slots[at] = f;
    end = std::max(end, at + 1);
  }
  // When no field has a usable index, no FL element is written.
  if (end == 0) return true;
  const ItemTree::Element list = tree.AddElement(dock, "FL");
  if (!list) return false;
  for (std::size_t i = 0; i < end; ++i) {
    // Gaps become default fields: fields with indexes 0 and 3 give four items, with items 1 and 2
    // default, and ReadElement reads them back at those positions.
    const Field f = slots[i].value_or(Field{});
    const ItemTree::Element e = tree.AddElement(list, kItem);
    if (!tree.SetBool(e, "UF", f.used) || !tree.SetBool(e, "RF", f.required) ||
        !tree.SetBool(e, "IF", f.inList) || !tree.SetBool(e, "SH", f.shown) ||
        !tree.SetInt(e, "DL", f.dataLength) || !tree.SetInt(e, "TF", f.fieldType) ||
        !tree.SetString(e, "TL", f.title) || !tree.SetString(e, "TP", f.templ) ||
        !tree.SetString(e, "DF", f.defaultValue)) {
      return false;
    }
    // XL is written only for a field that has choices.
    if (f.choices.empty()) continue;
    const ItemTree::Element choices = tree.AddElement(e, "XL");
    for (const std::string& c : f.choices) {
      if (!tree.SetString(tree.AddElement(choices, kItem), "XV", c)) return false;
    }
  }
  return true;
}

bool DockNota::ReadBinary(const std::uint8_t* bytes, std::size_t size, Config& out,
                          COneErrInfo* err) {
  ItemTree tree;
  if (bytes == nullptr || !tree.ParseDocument(bytes, size)) {
    return Fail(err, kTagParse, FormatStr("size=%zu", bytes == nullptr ? std::size_t{0} : size));
  }
  // Accepts a DOCKNOTA element under the root, or a root that is itself the element; VJ is not
  // required on this path.
  ItemTree::Element dock = tree.FindElement(tree.Root(), kElement);
  if (!dock) dock = tree.Root();
  return ReadElement(tree, dock, false, out, err);
}

std::optional<std::vector<std::uint8_t>> DockNota::BuildBinary(const Config& config) {
  ItemTree tree;
  if (!tree.NewDocument() || !WriteElement(config, tree, tree.Root())) return std::nullopt;
  // Uses the same flag value that CaseNotes passes for versions below kUtf8Version.
  const std::optional<std::string> text = tree.SaveDocument(true);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

DockNota::Titles DockNota::DefaultTitles(std::int32_t dockType) {
  Titles t;
  const auto& typeTitles = TypeTitles(dockType);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Slots past the type's list get titles "Field01", "Field02" and so on, counting from 1, and
    // the notes index gets kNotesTitle.
    t[i] = i < typeTitles.size() ? std::string(typeTitles[i]) : FormatStr("Field%02zu", i + 1);
  }
  t[kNotesIndex] = kNotesTitle;
  return t;
}

DockNota::Titles DockNota::TemplateTitles(std::int32_t dockType) const {
  // Before Load the type's default titles are used.
  if (!loaded) return DefaultTitles(dockType);
  Titles t;
  for (std::size_t i = 0; i < kFieldCount; ++i) t[i] = fields[i].title;
  t[kNotesIndex] = notes.title;
  return t;
}

DockNota::Values DockNota::SplitDocketText(std::string_view text, const Titles& titles) {
  constexpr std::size_t npos = std::string_view::npos;
  std::array<std::string, kTitleCount> labels;
  for (std::size_t i = 0; i < kTitleCount; ++i) labels[i] = titles[i] + ":";
  const std::string comment = std::string(kCommentLabel) + ":";

  // Where each found label starts and where its value starts.
  std::array<std::size_t, kTitleCount> start;
  std::array<std::size_t, kTitleCount> valueStart;
  start.fill(npos);
  valueStart.fill(npos);
  auto find = [&](std::size_t i, const std::string& label, std::size_t from) {
    const std::size_t at = text.find(label, from);
    if (at == npos) return false;
    start[i] = at;
    valueStart[i] = at + label.size();
    return true;
  };

  std::size_t point = 0;
  // First pass: labels are searched in title order, each search starting after the value start of
  // the last label found, so a title that also appears inside an earlier value is matched where
  // the order expects it.
  for (std::size_t i = 0; i < kTitleCount; ++i) {
    if (find(i, labels[i], point)) point = valueStart[i];
  }
  // The comment label is tried only when the notes title was not found.
  if (start[kNotesIndex] == npos) find(kNotesIndex, comment, point);
  for (std::size_t i = 0; i < kTitleCount; ++i) {
    // Second pass: labels still missing are searched from the start of the text, so fields written
    // out of order are still found.
    if (start[i] == npos) find(i, labels[i], 0);
  }
  if (start[kNotesIndex] == npos) find(kNotesIndex, comment, 0);

  Values values;
  for (std::size_t i = 0; i < kTitleCount; ++i) {
    if (start[i] == npos) continue;
    // A value runs to the nearest label that starts after this one, or to the end of the text.
    std::size_t end = text.size();
    for (std::size_t j = 0; j < kTitleCount; ++j) {
      if (j != i && start[j] != npos && start[j] > start[i]) end = std::min(end, start[j]);
    }
    // A label found inside this one's own label leaves no value.
    if (end > valueStart[i]) {
      // "Judge: Smith\r\nPlaintiff: Jones" gives Judge "Smith" and Plaintiff "Jones", with the
      // surrounding blanks trimmed.
      values[i] = std::string(Trim(text.substr(valueStart[i], end - valueStart[i])));
    }
  }
  return values;
}

std::string DockNota::StoredDocketText(std::string_view edited, std::int32_t dockType) const {
  // Parses with the titles shown to the user and renders with the default titles, writing only the
  // values that are not empty.
  const Values values = SplitDocketText(edited, TemplateTitles(dockType));
  return Render(DefaultTitles(dockType), values, {});
}

std::string DockNota::DisplayedDocketText(std::string_view stored, std::int32_t dockType) const {
  const Values values = SplitDocketText(stored, DefaultTitles(dockType));
  // Parses with the default titles and renders with the loaded titles; used fields are shown even
  // when their value is empty.
  std::array<bool, kTitleCount> always{};
  if (loaded) {
    for (std::size_t i = 0; i < kFieldCount; ++i) always[i] = fields[i].used;
  }
  // The notes entry is always marked used, also in the defaults of a
  // recording without a notes configuration.
  always[kNotesIndex] = notes.used;
  return Render(TemplateTitles(dockType), values, always);
}

std::vector<std::string> DockNota::LogLines() const {
  std::vector<std::string> lines;
  lines.push_back(FormatStr("Nota fields=%d", usedCount));
  // A negative usedCount gives no field lines; slots below usedCount are all listed, unused ones
  // included.
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(usedCount, 0)), kFieldCount);
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    lines.push_back(FormatStr("%d: fl=%c%c%c%c, t=%d, tit=[%s], def=[%s], templ=[%s]", f.index,
                              f.used ? 'U' : '-', f.required ? 'R' : '-', f.inList ? 'I' : '-',
                              f.shown ? 'S' : '-', f.fieldType, f.title.c_str(),
                              f.defaultValue.c_str(), f.templ.c_str()));
  }
  return lines;
}
