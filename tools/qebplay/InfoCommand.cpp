/*
 * Implements the "info" command, which opens one recording and describes it. Run registers through
 * CommandTable, parses the arguments and opens the recording in one of two ways: a local path goes
 * through DataSourceFile into KSFFileMac::AnalyzeSource, and an address goes through RemoteInput,
 * whose AudioDecoder carries the KSFFileMac. The result then goes to one of three outputs:
 * PrintText and PrintAnnotations for text, PrintJson with JsonRecording and JsonAnnotations for
 * JSON, or an error message. Shared helpers make stored strings fit for output: ValidUtf8 for
 * JSON, and LineText and PrintableKind for terminal lines.
 */
#include "InfoCommand.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "Engine/KSFFileMac.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/FileTime.h"
#include "WinCommon/RMDMac.h"
#include "RemoteInput.h"
#include "document/PlayerDecoderFactory.h"
#include "document/ProgramIdentity.h"
#include "document/ui/NoteTexts.h"
#include "remote/URLParts.h"

namespace {

// These are the error points passed to SetErr and SetErrFromDescr, one for a local open failure
// and one for a remote one; JSON output shows the recorded point under "point".
constexpr const char* kTagOpen = "QPLYINFOOPEN001";
constexpr const char* kTagRemote = "QPLYINFOREMOTE1";

// Registration happens during static initialisation. Only the side effect matters, so the flag
// itself is never read.
[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"info", InfoCommand::kUsage,
     "print what a recording holds: layout, format, channels, video streams, index, "
     "sessions, signatures and annotations",
     &InfoCommand::Run});

// A directory kind is four bytes of anything: printable ASCII is shown as
// is, every other byte as \xNN.
std::string PrintableKind(const DirEntry& e) {
  std::string s;
  for (const char ch : e.kind) {
    const auto b = static_cast<unsigned char>(ch);
    // The backslash is doubled so that a literal backslash followed by "x41" can't be read as an
    // escape. For example, the bytes 'W', 'A', 0x00, '\\' print as WA\x00\\.
    if (b == '\\')
      s += "\\\\";
    else if (b >= 32 && b < 127)
      s += ch;
    else
      s += FormatStr("\\x%02X", b);
  }
  return s;
}

// JSON text must be UTF-8: bytes that are not part of a valid sequence (a
// path in a system error may hold any bytes) become U+FFFD.
std::string ValidUtf8(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // The lead byte sets the sequence length and its payload bits. Bytes 0x80–0xC1 and 0xF5–0xFF
    // leave n at 0 and so count as invalid; 0xC0 and 0xC1 could only start overlong two-byte
    // forms.
    if (b < 0x80)
      n = 1, cp = b;
    else if (b >= 0xC2 && b <= 0xDF)
      n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
      n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
      n = 4, cp = b & 0x07;
    // A sequence cut off by the end of the string fails here, before any continuation byte past
    // the end is read.
    bool ok = n != 0 && i + n <= in.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      ok = (c & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For E2 82 AC: 0x2, then (0x2<<6)|0x02 = 0x82, then
      // (0x82<<6)|0x2C = 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    ok = ok && !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      // Only the lead byte is replaced, and the scan goes on at the next byte. So "A\xE2B" becomes
      // A, U+FFFD, B, and the valid B that follows is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The four characters of a FourCC (first in the lowest byte); those that
// are not printable are shown as blanks.
std::string FourCCText(std::uint32_t fcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first. For example, 0x34363248 yields 'H', '2', '6', '4', giving
    // "H264".
    const auto ch = static_cast<unsigned char>(fcc >> (8 * i));
    s += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : ' ';
  }
  return s;
}

// A stamp as UTC date and time, "2024-03-01T09:30:00Z" (milliseconds only
// when there are any); "0" stays "0" (no time recorded).
std::string StampText(FileTime t) {
  // Zero means no time was recorded; any other value is split into calendar fields as UTC.
  if (t == 0) return "0";
  const filetime::Fields f = filetime::Split(t);
  std::string s = FormatStr("%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                            f.minute, f.second);
  // Milliseconds are added only when there are some, for example "2024-03-01T09:30:00.250Z"; a
  // whole second stays without a fraction.
  if (f.millisecond != 0) s += FormatStr(".%03d", f.millisecond);
  return s + "Z";
}

// A text for a one-line item: control characters become '?'.
std::string LineText(const std::string& s) {
  std::string out = s;
  for (char& ch : out) {
    // Only bytes below 32 and DEL change. Bytes of 128 and above are left alone, so UTF-8 text
    // survives on the terminal.
    if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
  }
  return out;
}

std::string FormatRecordText(const AudioFormatInfo& format) {
  return AudioFormatInfo::DescribeRecord(format.formatRecord.data(), format.formatRecord.size());
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void JsonString(JsonWriter& w, const std::string& s) {
  // The writer is created with rapidjson's default flags, which do not validate encoding, so every
  // string is cleaned first. The explicit length keeps embedded NUL bytes instead of cutting the
  // string at them.
  const std::string valid = ValidUtf8(s);
  w.String(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()));
}

// An absent value is written as JSON null rather than an empty string.
void JsonOptString(JsonWriter& w, const std::optional<std::string>& s) {
  if (s)
    JsonString(w, *s);
  else
    w.Null();
}

// Seconds of an area's end: null while it is open. The areas of the
// notes model are given in its format.
void JsonAreas(JsonWriter& w, const NotesModel& notes, const std::vector<SealArea>& areas,
               bool withMode) {
  w.StartArray();
  for (const SealArea& a : areas) {
    w.StartObject();
    w.Key("begin");
    // Positions become seconds through the notes model's format. The offsets are written as
    // stored.
    w.Double(notes.format().Seconds(a.beginPosition));
    w.Key("end");
    // An open area has no end, so both "end" and "endOffset" are null.
    if (a.Open())
      w.Null();
    else
      w.Double(notes.format().Seconds(a.endPosition));
    w.Key("beginOffset");
    w.Int64(a.beginOffset);
    w.Key("endOffset");
    if (a.Open())
      w.Null();
    else
      w.Int64(a.endOffset);
    if (withMode) {
      const NoteRow* begin = notes.Find(a.beginId);
      // The play mode comes from the area's begin bookmark, but only when that bookmark exists and
      // is a BeginRedaction; otherwise the area reports Play.
      const std::int32_t mode = begin != nullptr && begin->Kind() == BookmarkKind::BeginRedaction
                                    ? begin->playMode
                                    : static_cast<std::int32_t>(PlayMode::Play);
      w.Key("playMode");
      JsonString(w, NoteTexts::PlayModeName(mode));
    }
    w.EndObject();
  }
  w.EndArray();
}

// The audio channels and video streams a participant brings.
std::pair<std::uint32_t, std::uint32_t> ParticipantMasks(const ParticipantRecord& r) {
  // The masks of all of the participant's channels are ORed together. For example, channels with
  // audio masks 0x1 and 0x4 give 0x5.
  std::uint32_t audio = 0;
  std::uint32_t video = 0;
  for (const ParticipantRecord::Channel& c : r.channels) {
    audio |= c.audioMask;
    video |= c.videoMask;
  }
  return {audio, video};
}

void JsonAnnotations(JsonWriter& w, const KSFFileMac& file) {
  const NotesModel& notes = file.Notes();
  w.Key("bookmarks");
  w.StartArray();
  // Every row is written, hidden ones included, in model order; "visible" tells which rows the
  // text output's list would show.
  for (const NoteRow& row : notes.rows()) {
    w.StartObject();
    w.Key("id");
    w.Uint(row.id);
    w.Key("kind");
    w.String(NoteTexts::KindName(row.Kind()));
    w.Key("seconds");
    w.Double(notes.SecondsOf(row));
    w.Key("positionUnknown");
    w.Bool(row.positionUnknown);
    w.Key("visible");
    w.Bool(notes.IsVisible(row));
    w.Key("audioTime");
    // A zero audio time means none was recorded and becomes null instead of a formatted date.
    if (row.audTime == 0)
      w.Null();
    else
      JsonString(w, TimeStamps::Format(row.audTime, TimeStamps::Layout::kDateAndTime, true));
    w.Key("note");
    // The note is the public note as displayed, not the raw stored text, while the private note
    // and speaker are written as stored.
    JsonString(w, notes.DisplayedPublicNote(row));
    w.Key("privateNote");
    JsonString(w, row.privNote);
    w.Key("speaker");
    JsonString(w, row.speaker);
    w.Key("color");
    JsonOptString(w, NoteTexts::ColorText(row.color));
    w.EndObject();
  }
  w.EndArray();
  w.Key("caseNotes");
  JsonString(w, file.Container().Notes().Text());
  w.Key("sealAreas");
  JsonAreas(w, notes, notes.sealAreas(), false);
  w.Key("redactionAreas");
  JsonAreas(w, notes, notes.redactionAreas(), true);
  w.Key("participants");
  w.StartArray();
  // Participants have their positions whether or not the recording has
  // bookmarks (whose model then has no format).
  const BookmarkFormat format = BookmarkFormat::FromWave(file.Fields());
  for (const Participant& p : file.Participants().Participants()) {
    const ParticipantRecord& r = p.Record();
    const auto [audio, video] = ParticipantMasks(r);
    w.StartObject();
    w.Key("id");
    w.Uint(r.id);
    w.Key("name");
    JsonString(w, r.name);
    w.Key("displayName");
    JsonString(w, r.displayName);
    w.Key("channelMask");
    w.Uint(audio);
    w.Key("streamMask");
    w.Uint(video);
    w.Key("active");
    w.StartArray();
    for (const ParticipantArea& a : p.Areas()) {
      w.StartArray();
      w.Double(format.Seconds(a.beginPosition));
      if (a.Open())
        w.Null();
      else
        w.Double(format.Seconds(a.endPosition));
      w.EndArray();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void JsonRecording(JsonWriter& w, const KSFFileMac& file) {
  // JsonRecording writes keys into an object the caller has already opened; PrintJson starts and
  // ends that object.
  const KSFContainer& c = file.Container();
  const AudioFormatInfo& format = c.Format();
  w.Key("duration");
  w.Double(file.Duration());
  w.Key("format");
  w.StartObject();
  w.Key("name");
  JsonString(w, format.formatName);
  w.Key("record");
  JsonString(w, FormatRecordText(format));
  w.EndObject();
  w.Key("channels");
  w.StartArray();
  for (std::size_t i = 0; i < format.channels.size(); ++i) {
    const ChannelDesc& ch = format.channels[i];
    w.StartObject();
    w.Key("index");
    // "index" is the position in the channel list, and "bit" is the channel's bit as ChannelBit
    // reports it; the two can differ.
    w.Uint(static_cast<unsigned>(i));
    w.Key("bit");
    w.Int(format.ChannelBit(i));
    w.Key("name");
    JsonString(w, ch.name);
    w.Key("description");
    JsonString(w, ch.description);
    w.Key("role");
    JsonString(w, ch.role);
    w.EndObject();
  }
  w.EndArray();
  w.Key("videoStreams");
  w.StartArray();
  for (const KSFContainer::VideoStream& s : c.Streams()) {
    w.StartObject();
    w.Key("index");
    w.Uint(s.number);
    w.Key("name");
    JsonString(w, s.desc.sourceName);
    w.Key("fourcc");
    JsonString(w, FourCCText(s.desc.fourCC));
    w.Key("width");
    w.Int(s.desc.width);
    w.Key("height");
    w.Int(s.desc.height);
    w.Key("fps");
    w.Int(s.desc.frameRate);
    w.Key("ptc");
    w.Bool(s.desc.remoteConference);
    w.EndObject();
  }
  w.EndArray();
  w.Key("indexEntries");
  // Only the number of index entries is written, not the entries themselves.
  w.Uint64(c.Index().entries.size());
  w.Key("sessions");
  w.StartArray();
  for (const SessionRec& s : c.Sessions().sessions) {
    w.StartObject();
    w.Key("start");
    JsonString(w, StampText(s.start));
    w.Key("stop");
    JsonString(w, StampText(s.stop));
    w.Key("audioInputs");
    w.Uint64(s.audioInputs.size());
    w.Key("videoInputs");
    w.Uint64(s.videoInputs.size());
    w.EndObject();
  }
  w.EndArray();
  w.Key("signatures");
  w.StartArray();
  for (const SignatureRec& r : c.Signatures().records) {
    w.StartObject();
    w.Key("part");
    w.Uint(r.part);
    w.Key("certificate");
    w.Uint(r.certificate);
    w.Key("bytes");
    w.Uint64(r.data.size());
    w.Key("signer");
    JsonString(w, r.signerName);
    w.EndObject();
  }
  w.EndArray();
  JsonAnnotations(w, file);
}

// When rec is non-null, only the error object is written and file is not read, so file may point
// to a recording that was never analysed.
void PrintJson(std::ostream& out, const KSFFileMac* file, const COneErrInfo* rec) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  if (rec != nullptr) {
    w.Key("error");
    w.StartObject();
    w.Key("message");
    JsonString(w, rec->GetText());
    w.Key("kind");
    w.Uint(rec->kind);
    w.Key("code");
    w.Int(rec->code);
    w.Key("point");
    JsonString(w, rec->GetPoint());
    w.Key("ext");
    JsonString(w, rec->GetExt());
    w.EndObject();
  } else {
    const KSFContainer& c = file->Container();
    w.Key("version");
    w.StartObject();
    w.Key("major");
    w.Int(c.Major());
    w.Key("minor");
    w.Int(c.Minor());
    w.Key("value");
    w.Int(c.Version());
    w.EndObject();
    w.Key("dataOffset");
    w.Uint64(c.DataStart());
    w.Key("dataSize");
    w.Uint64(c.DataSize());
    w.Key("chunks");
    w.StartArray();
    for (const DirEntry& e : c.Directory()) {
      w.StartObject();
      w.Key("kind");
      JsonString(w, PrintableKind(e));
      w.Key("index");
      w.Uint(e.index);
      w.Key("offset");
      w.Uint64(e.offset);
      w.Key("size");
      w.Uint64(e.size);
      w.EndObject();
    }
    w.EndArray();
    JsonRecording(w, *file);
  }
  w.EndObject();
  // The whole object goes out as a single line followed by a newline.
  out << buffer.GetString() << '\n';
}

// Seconds as the list shows positions, the end of an open area as "end".
std::string SpanText(const BookmarkFormat& format, std::int64_t begin, bool open,
                     std::int64_t end) {
  // Both ends use the player list's position column, so text output positions match the bookmark
  // lines.
  return NoteTexts::PositionColumn(format.Seconds(begin)) + " - " +
         (open ? std::string("end") : NoteTexts::PositionColumn(format.Seconds(end)));
}

// PrintAnnotations is called at the end of PrintText. It prints the case notes line by line, then
// visible bookmarks, seal areas, redaction areas and participants.
void PrintAnnotations(std::ostream& out, const KSFFileMac& file) {
  const NotesModel& notes = file.Notes();
  const BookmarkFormat format = BookmarkFormat::FromWave(file.Fields());
  const std::string caseNotes = file.Container().Notes().Text();
  if (!caseNotes.empty()) {
    out << "case notes:\n";
    // The case notes are split on CRLF, and each piece is printed indented. "a\r\nb" gives two
    // lines; a trailing CRLF gives a final empty line; a lone LF stays within its line and
    // LineText turns it into '?'.
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = caseNotes.find("\r\n", at);
      // When no CRLF is left, substr with npos takes the rest of the text.
      out << "  " << LineText(caseNotes.substr(at, end == std::string::npos ? end : end - at))
          << '\n';
      if (end == std::string::npos) break;
      at = end + 2;
    }
  }
  // The visible bookmarks as the player's list shows them: time, note,
  // position.
  const bool clock24 = TimeStamps::Uses24HourClock();
  // Only visible rows are listed, through VisibleCount and VisibleRow. The clock setting is read
  // once and used for every row.
  for (std::size_t i = 0; i < notes.VisibleCount(); ++i) {
    const NoteRow& row = *notes.VisibleRow(i);
    out << "bookmark: " << row.id << " | " << NoteTexts::TimeColumn(row, clock24) << " | "
        << LineText(NoteTexts::NoteColumn(notes, row)) << " | "
        << NoteTexts::PositionColumn(notes.SecondsOf(row)) << '\n';
  }
  for (const SealArea& a : notes.sealAreas()) {
    out << "seal area: " << SpanText(format, a.beginPosition, a.Open(), a.endPosition) << '\n';
  }
  for (const RedactionArea& a : notes.redactionAreas()) {
    const NoteRow* begin = notes.Find(a.beginId);
    out << "redaction area: " << SpanText(format, a.beginPosition, a.Open(), a.endPosition) << ' '
        << NoteTexts::PlayModeName(begin != nullptr ? begin->playMode : 1) << '\n';
  }
  for (const Participant& p : file.Participants().Participants()) {
    const auto [audio, video] = ParticipantMasks(p.Record());
    out << "participant: " << p.Id() << " \"" << LineText(p.Record().ShownName()) << "\""
        << FormatStr(" channels 0x%X streams 0x%X", audio, video);
    for (const ParticipantArea& a : p.Areas()) {
      out << " [" << SpanText(format, a.beginPosition, a.Open(), a.endPosition) << ']';
    }
    out << '\n';
  }
}

// The output order is fixed: header, chunks, format, channels, streams, index, sessions,
// signatures, then annotations. Verbose adds the file length, and also the tail fields when the
// version is at least kTailVersion.
void PrintText(std::ostream& out, const KSFFileMac& file, bool verbose) {
  const KSFContainer& c = file.Container();
  // The minor version is padded to two digits, so major 3 and minor 5 print as "3.05".
  out << FormatStr("version: %d.%02d\n", c.Major(), c.Minor());
  out << "data offset: " << c.DataStart() << '\n';
  out << "data size: " << c.DataSize() << '\n';
  if (verbose) {
    out << "file length: " << c.FileLength() << '\n';
    if (c.Version() >= KSFContainer::kTailVersion) {
      out << FormatStr("tail: a=%u b=%u checksum=%u\n", c.TailA(), c.TailB(), c.Checksum());
    }
  }
  for (const DirEntry& e : c.Directory()) {
    out << "chunk: " << PrintableKind(e) << " index " << e.index << " offset " << e.offset
        << " size " << e.size << '\n';
  }
  const AudioFormatInfo& format = c.Format();
  out << "format: " << LineText(format.formatName) << " [" << FormatRecordText(format) << "]\n";
  out << FormatStr("duration: %.3f s\n", file.Duration());
  for (std::size_t i = 0; i < format.channels.size(); ++i) {
    const ChannelDesc& ch = format.channels[i];
    out << "channel: " << i << " bit " << format.ChannelBit(i) << " name \"" << LineText(ch.name)
        << "\" description \"" << LineText(ch.description) << "\" role \"" << LineText(ch.role)
        << "\"\n";
  }
  for (const KSFContainer::VideoStream& s : c.Streams()) {
    out << "video stream: " << s.number << " name \"" << LineText(s.desc.sourceName) << "\" "
        << FourCCText(s.desc.fourCC) << ' ' << s.desc.width << 'x' << s.desc.height << ' '
        << s.desc.frameRate << " fps" << (s.desc.remoteConference ? " (PTC)" : "") << " decoder "
        << file.VideoDecoderName(static_cast<int>(s.number)) << '\n';
  }
  out << "index entries: " << c.Index().entries.size() << '\n';
  for (const SessionRec& s : c.Sessions().sessions) {
    out << "session: start " << StampText(s.start) << " stop " << StampText(s.stop)
        << " audio inputs " << s.audioInputs.size() << " video inputs " << s.videoInputs.size()
        << '\n';
  }
  for (const SignatureRec& r : c.Signatures().records) {
    out << "signature: part " << r.part << " certificate " << r.certificate << " bytes "
        << r.data.size() << " signer \"" << LineText(r.signerName) << "\"\n";
  }
  PrintAnnotations(out, file);
}

int Usage(std::ostream& err, const std::string& problem) {
  err << "qebplay info: " << problem << "\nusage: qebplay " << InfoCommand::kUsage << '\n';
  return CommandTable::kExitUsage;
}

// Opens a recording from an address as the player does; the opening's
// texts go to standard error with --verbose. False with the reason in rec.
bool OpenAddress(const std::string& address, const RemoteInput::Credentials& credentials,
                 bool verbose, std::ostream& err, RemoteInput& remote,
                 std::unique_ptr<AudioDecoder>* decoder, COneErrInfo* rec) {
  // If MakeOptions fails, no connection is tried: decoder stays empty and why holds the reason,
  // which then goes into rec below.
  URLOpener::Options options;
  std::string why;
  if (RemoteInput::MakeOptions(credentials, &options, &why)) {
    PlayerDecoderFactory factory(rec->GetLogger(), ProgramIdentity::Current());
    *decoder = remote.Open(address, factory, options, &why, [&](int, const std::string& text) {
      if (verbose) err << CommandTable::TerminalLines(text);
    });
  }
  // Success needs both a decoder and a recording file that is a KSFFileMac, because the printers
  // only take that type.
  if (*decoder && dynamic_cast<const KSFFileMac*>((*decoder)->RecordingFile()) != nullptr) {
    return true;
  }
  // The error carries the address as URLParts::Redacted returns it, not as typed.
  rec->SetErr(kTagRemote, 0, why.c_str(), URLParts::Redacted(address).c_str());
  return false;
}

}  // namespace

int InfoCommand::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool verbose = false;
  bool json = false;
  RemoteInput::Credentials credentials;
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (std::string problem; RemoteInput::TakeOption(r, &credentials, &problem)) {
      if (!problem.empty()) return Usage(err, problem.c_str());
    } else if (r.Is("--verbose")) {
      verbose = true;
    } else if (r.Is("--json")) {
      json = true;
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  // Extra words are reported before a missing file, so "info a b" names b rather than saying no
  // file was given.
  if (files.size() > 1) {
    return Usage(err, "unexpected argument " + Shown(files[1]) + ": info takes one FILE");
  }
  if (files.empty()) return Usage(err, "no file given");
  // The credential options are checked against FILE, for example a login given with a path that is
  // not an address; a non-empty answer is a usage error.
  if (const std::string why = RemoteInput::CheckOptions(credentials, files[0]); !why.empty()) {
    return Usage(err, why);
  }

  CReleaseModeDebug* log = &RMDMac::Instance();
  COneErrInfo rec(log);
  const AppIdentity& identity = ProgramIdentity::Current();

  // The input outlives the recording file, which only borrows it; a remote
  // recording's decoder (which owns its file) goes before the loop that
  // delivers its download.
  std::unique_ptr<RemoteInput> remote;
  std::unique_ptr<AudioDecoder> decoder;
  ErPr_ERR_DESCR openErr;
  std::unique_ptr<DataSourceFile> input;
  KSFFileMac file(log, identity);
  // analysed starts at the local file and is replaced by the decoder's file only after a remote
  // open succeeds; JSON output reads it only when ok is true.
  const KSFFileMac* analysed = &file;
  bool ok = false;
  if (RemoteInput::IsAddress(files[0])) {
    remote = std::make_unique<RemoteInput>(log);
    ok = OpenAddress(files[0], credentials, verbose, err, *remote, &decoder, &rec);
    if (ok) analysed = dynamic_cast<const KSFFileMac*>(decoder->RecordingFile());
  } else if (const std::string folder = CommandTable::FolderInstead(files[0], "a recording");
             !folder.empty()) {
    // A folder gives an EISDIR error without opening anything, so input and remote both stay null
    // and the message is prefixed with the path below.
    rec.SetErr(kTagOpen, EISDIR, folder.c_str(), files[0].c_str());
  } else if (input = DataSourceFile::OpenForReading(files[0], &openErr); input == nullptr) {
    // The path is copied into the descriptor so that the error text built from it names the file.
    CopyField(openErr.objName, files[0].c_str());
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
  } else {
    ok = file.AnalyzeSource(input.get(), &rec);
  }

  if (json) {
    // JSON output always prints an object: the recording on success, otherwise the error from rec.
    PrintJson(out, analysed, ok ? nullptr : &rec);
  } else if (ok) {
    PrintText(out, *analysed, verbose);
  } else if (input == nullptr && remote == nullptr) {
    // The system's reason alone would not say which file it is about.
    err << Shown(files[0], std::string::npos) << ": " << CommandTable::TerminalLines(rec.GetText())
        << '\n';
  } else {
    err << CommandTable::TerminalLines(rec.GetText()) << '\n';
  }
  // With --verbose, a failure also prints rec's full report after the message.
  if (!ok && verbose) err << CommandTable::TerminalLines(rec.GetReport()) << '\n';
  // The exit status is 0 on success and 1 for any open or analyse failure; usage errors have
  // already returned 2.
  return ok ? CommandTable::kExitOk : CommandTable::kExitFailure;
}
