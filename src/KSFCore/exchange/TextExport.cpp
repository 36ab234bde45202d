/*
 * Builds a plain-text export of a recording's case notes and bookmarks and writes it to a file.
 * Text puts together a header, the trimmed case notes and one line per selected row. Rows are
 * picked by IsVisible and Taken, then reordered with the model's Compare. BookmarkLine composes
 * each row's position, audio time and note text. Export builds the text, writes it through a
 * FileReplacer in pieces, commits, and on failure reports the stage it had reached.
 */
#include "KSFCore/exchange/TextExport.h"

#include <algorithm>
#include <utility>

#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/FileReplacer.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"

namespace {

// Location tags that Export passes to SetErrFromDescr; the tag in force at a failure names the
// stage reached: create, write or commit.
constexpr const char* kTagCreate = "TXEXCREATEFL001";
constexpr const char* kTagWrite = "TXEXWRITEFL0002";
constexpr const char* kTagCommit = "TXEXCOMMITFL003";

constexpr const char* kBlanks = " \t\r\n";
constexpr const char* kSeparator = " ~ ";
constexpr std::size_t kPositionWidth = 8;

// Keeps the span from the first to the last non-blank character; an empty or all-blank string
// gives "". Example: "  ab \r\n" has first=2 and last=3, giving "ab".
std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// One bookmark is one line: every line break (CR LF, or a lone CR or LF as
// typed on this desktop) becomes one space.
std::string OneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A CR LF pair yields a single space and skips its LF, so "a\r\nb" becomes "a b" rather than
    // "a  b".
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The seconds are cut to whole seconds and passed to PositionText as milliseconds. The text is
// then fitted to 8 characters: a 5-character text gets 3 leading spaces, and a 10-character text
// loses its first 2.
std::string PositionColumn(const NotesModel& model, const NoteRow& row) {
  const std::int64_t whole = TimeStamps::WholeSeconds(model.SecondsOf(row));
  std::string text = TimeStamps::PositionText(static_cast<double>(whole) * 1000.0, 0);
  if (text.size() > kPositionWidth) return text.substr(text.size() - kPositionWidth);
  return std::string(kPositionWidth - text.size(), ' ') + text;
}

// The id filter applies first, as a linear search of the list. Markers need kAutoBookmarks, and
// other rows need any of kNotes, kPrivateNotes or kSpeaker. So kTime, kDate, kPosition or
// kFileNotes alone select no row at all.
bool Taken(const NoteRow& row, const TextExport::Options& o) {
  if (o.ids && std::find(o.ids->begin(), o.ids->end(), row.id) == o.ids->end()) return false;
  if (TextExport::IsMarker(row.Kind())) return (o.flags & TextExport::kAutoBookmarks) != 0;
  return (o.flags & (TextExport::kNotes | TextExport::kPrivateNotes | TextExport::kSpeaker)) != 0;
}

}  // namespace

bool TextExport::IsMarker(BookmarkKind kind) {
  return bookmark_kind::IsTimeMarker(kind) || bookmark_kind::IsSealMarker(kind) ||
         kind == BookmarkKind::Muted || kind == BookmarkKind::Unmuted;
}

std::string TextExport::BookmarkLine(const NotesModel& model, const NoteRow& row,
                                     std::uint32_t flags, bool clock24) {
  std::string line;
  if ((flags & kPosition) != 0) line = PositionColumn(model, row);

  // The separator goes in before the time part even when audTime is 0, so such a line can end in "
  // ~ ". With both flags the layout is date and time, with kTime only it is time only, and
  // otherwise it is date only.
  if ((flags & (kTime | kDate)) != 0) {
    if (!line.empty()) line += kSeparator;
    if (row.audTime != 0) {
      const TimeStamps::Layout layout = (flags & (kTime | kDate)) == (kTime | kDate)
                                            ? TimeStamps::Layout::kDateAndTime
                                        : (flags & kTime) != 0 ? TimeStamps::Layout::kTimeOnly
                                                               : TimeStamps::Layout::kDateOnly;
      line += TimeStamps::Format(row.audTime, layout, clock24);
    }
  }

  const BookmarkKind kind = row.Kind();
  std::string text;
  // A marker's public note is taken under kAutoBookmarks even without kNotes.
  if ((flags & kNotes) != 0 || ((flags & kAutoBookmarks) != 0 && IsMarker(kind))) {
    const std::string note = Trim(model.DisplayedPublicNote(row));
    // These two kinds always begin with their display name, so they produce text even when the
    // note is empty.
    if (kind == BookmarkKind::BeginRedaction || kind == BookmarkKind::AttachedFile) {
      text = bookmark_kind::DisplayName(kind);
      if (!note.empty()) text += ": " + note;
    } else {
      text = note;
    }
  }
  if ((flags & kPrivateNotes) != 0) {
    const std::string priv = Trim(row.privNote);
    // The private note follows the public text after " / ", or stands alone when there is no
    // public text.
    if (!priv.empty()) text = text.empty() ? priv : text + " / " + priv;
  }
  if ((flags & kSpeaker) != 0) {
    const std::string speaker = Trim(row.speaker);
    // The speaker goes in front, so the full order is speaker, public note, private note.
    if (!speaker.empty()) text = text.empty() ? speaker : speaker + kSeparator + text;
  }
  // OneLine runs on the joined text, so a line break in any of its parts becomes a space, while
  // the position and time parts are left as built.
  if (!text.empty()) {
    if (!line.empty()) line += kSeparator;
    line += OneLine(text);
  }
  return line;
}

std::string TextExport::Text(const NotesModel& model, const CaseNotes& notes,
                             const std::string& outputPath, const Options& options) {
  std::string header;
  if (!outputPath.empty()) header = "File name: " + outputPath + "\r\n";

  std::string caseText;
  if (options.includeCaseNotes) {
    caseText = Trim(notes.Text());
    if (!caseText.empty()) caseText += "\r\n ";
  }

  // The taken rows, in the model's order (sorted again by its comparison,
  // as the list itself is).
  std::vector<const NoteRow*> rows;
  // Pointers into model.rows() stay valid only while the model is unchanged during this call.
  for (const NoteRow& row : model.rows()) {
    if (model.IsVisible(row) && Taken(row, options)) rows.push_back(&row);
  }
  // Exchange passes over adjacent pairs, which stop after a pass without a swap; at most
  // rows.size() passes are made. Only kAfter causes a swap, so rows that compare equal keep the
  // model's order.
  for (std::size_t pass = 0; pass < rows.size(); ++pass) {
    bool exchanged = false;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (model.Compare(*rows[i], *rows[i + 1]) == NotesModel::kAfter) {
        std::swap(rows[i], rows[i + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
  std::string lines;
  for (const NoteRow* row : rows) {
    const std::string line = BookmarkLine(model, *row, options.flags, options.clock24);
    // A row whose line comes out empty, such as a blank note with no position or time selected,
    // adds nothing.
    if (!line.empty()) lines += line + "\r\n";
  }

  // A line end follows the case-notes block whenever bookmark lines follow,
  // also when the block is empty.
  std::string text = header;
  // Example: with bookmark lines but no case notes, the text is the header, then "\r\n" twice,
  // then the lines; with neither, it is only the header.
  if (!caseText.empty() || !lines.empty()) text += "\r\n";
  text += caseText;
  if (!lines.empty()) text += "\r\n";
  text += lines;
  return text;
}

bool TextExport::Export(const NotesModel& model, const CaseNotes& notes, const std::string& path,
                        const Options& options, CReleaseModeDebug* logger, COneErrInfo* err) {
  // Log messages go to the silent logger when none is given, but rec below is still built with the
  // caller's pointer, which may be null.
  CReleaseModeDebug* log = logger != nullptr ? logger : &CReleaseModeDebug::Silent();
  log->Printf(0, "CopyTxtToFile [%s]: notes=%d, f=0x%x", path.c_str(),
              options.includeCaseNotes ? 1 : 0, options.flags);
  const std::string text = Text(model, notes, path, options);

  COneErrInfo rec(logger);
  ErPr_ERR_DESCR descr;
  FileReplacer out(path);
  DataSource* sink = out.Begin(&descr);
  const char* tag = kTagCreate;
  bool ok = sink != nullptr;
  if (ok) tag = kTagWrite;
  // The text goes out in pieces of at most 2^30 bytes so that each length fits the 32-bit
  // argument. A 2.5 GiB text is written as 1 GiB, 1 GiB and 0.5 GiB. An empty text skips the loop
  // and goes straight to Commit.
  for (std::size_t done = 0; ok && done < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - done, 1u << 30);
    ok = sink->WriteData(text.data() + done, static_cast<std::uint32_t>(n), &descr) >= 0;
    done += n;
  }
  if (ok) {
    tag = kTagCommit;
    ok = out.Commit(&descr);
  }
  if (ok) return true;
  // When the failing call named no object, the export path is filled in so that the error names
  // the file.
  if (descr.objName[0] == '\0') CopyField(descr.objName, path.c_str());
  rec.SetErrFromDescr(descr, tag, nullptr, nullptr);
  return COneErrInfo::Finish(err, rec);
}

bool TextExport::Export(const KSFFile& file, const std::string& path, const Options& options,
                        COneErrInfo* err) {
  // Uses the file's notes model, its container's case notes and the file's logger.
  return Export(file.Notes(), file.Container().Notes(), path, options, file.Logger(), err);
}
