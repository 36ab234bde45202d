/*
 * Builds the file properties text as a list of styled runs. FromRecording reads size, duration,
 * channels, format, video streams, sessions, signatures and password protection from an open
 * recording. The caller fills in the name, location and dates. Build then lays the facts out as
 * heading, label and value runs in a fixed order, adding Video and Sessions only when they have
 * entries. Plain joins all the runs into one string.
 */
#include "document/ui/PropertiesText.h"

#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/KSFFile.h"
#include "WinCommon/CSTLHelper.h"
#include "document/ui/NoteTexts.h"
#include "document/ui/TransportTexts.h"

namespace {

char FourCCChar(std::uint32_t fourCC, int i) {
  const auto ch = static_cast<char>((fourCC >> (8 * i)) & 0xFFu);
  // Byte i counts from the low end; a byte outside printable ASCII shows as '?'.
  return ch >= 0x20 && ch < 0x7F ? ch : '?';
}

std::string StampText(FileTime t) {
  // A zero time stands for an unknown stamp.
  if (t == 0) return "-";
  return TimeStamps::Format(t, TimeStamps::Layout::kDateAndTime, true) + " UTC";
}

}  // namespace

std::string PropertiesText::SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
  // Worked example: 1572864 bytes leave 524288 over one MB, which is 50 hundredths, so the text
  // reads "1.50 MB". 2097151 bytes give 99.9999 hundredths, which rounds to 100 and carries into
  // the whole MB: "2.00 MB".
  const auto hundredths = static_cast<int>(
      static_cast<std::uint64_t>(static_cast<double>(bytes % kMB) * 100.0 / kMB + 0.499999));
  std::uint64_t whole = bytes / kMB;
  int h = hundredths;
  if (h >= 100) {
    whole += 1;
    h -= 100;
  }
  return FormatStr("%s.%02i MB (%s bytes)", TransportTexts::WithBlanks(whole).c_str(), h,
                   TransportTexts::WithBlanks(bytes).c_str());
}

PropertiesText::Facts PropertiesText::FromRecording(const KSFFile& file) {
  Facts f;
  const KSFContainer& c = file.Container();
  f.size = c.FileLength();
  f.duration = file.Duration();
  f.channels = file.ChannelCount();
  f.format = c.Format().formatName;
  for (const KSFContainer::VideoStream& s : c.Streams()) {
    // The stream number stays zero-based here; Build adds one when it prints it.
    f.streams.push_back({s.number, s.desc.fourCC, s.desc.width, s.desc.height, s.desc.frameRate,
                         static_cast<int>(s.desc.bitsPerPixel)});
  }
  for (const SessionRec& s : c.Sessions().sessions) {
    f.sessions.push_back(StampText(s.start) + " - " + StampText(s.stop));
  }
  for (const SignatureRec& s : c.Signatures().records) {
    // An empty signer name still counts as a signature.
    f.signatures.push_back(s.signerName.empty() ? std::string("(unnamed)") : s.signerName);
  }
  f.passwordProtected = c.Protection().IsPasswordProtected();
  return f;
}

std::vector<PropertiesText::Run> PropertiesText::Build(const Facts& f) {
  std::vector<Run> runs;
  auto heading = [&runs](const std::string& t) { runs.push_back({Style::kHeading, t}); };
  auto label = [&runs](const std::string& t) { runs.push_back({Style::kLabel, t}); };
  auto value = [&runs](const std::string& t) { runs.push_back({Style::kValue, t}); };
  // Each heading ends in a newline and no value does, so every label after the first in a section
  // starts with one; the tabs line the values up.
  heading("General\n");
  label("File name:\t\t");
  value(f.fileName);
  label("\nLocation:\t\t");
  value(f.location);
  label("\nSize:\t\t\t");
  value(SizeText(f.size));
  label("\nDuration:\t\t");
  // Shown through PositionColumn, so the duration loses its fraction of a second.
  value(NoteTexts::PositionColumn(f.duration));
  label("\nDate created:\t\t");
  value(f.created.empty() ? "?" : f.created);
  label("\nDate modified:\t");
  value(f.modified.empty() ? "?" : f.modified);
  heading("\nAudio\n");
  label("Channels:\t\t");
  value(std::to_string(f.channels));
  label("\nFormat:\t\t\t");
  value(f.format);
  if (!f.streams.empty()) {
    heading("\nVideo\n");
    for (std::size_t i = 0; i < f.streams.size(); ++i) {
      const Facts::Stream& s = f.streams[i];
      // Stream numbers are printed one-based.
      label(FormatStr("%sStream #%i:\t\t", i == 0 ? "" : "\n", static_cast<int>(s.number) + 1));
      value(FormatStr("%c%c%c%c %dx%d, %d fps, %d bit", FourCCChar(s.fourCC, 0),
                      FourCCChar(s.fourCC, 1), FourCCChar(s.fourCC, 2), FourCCChar(s.fourCC, 3),
                      s.width, s.height, s.fps, s.bits));
    }
  }
  if (!f.sessions.empty()) {
    heading("\nSessions\n");
    for (std::size_t i = 0; i < f.sessions.size(); ++i) {
      label(FormatStr("%sSession #%zu:\t\t", i == 0 ? "" : "\n", i + 1));
      value(f.sessions[i]);
    }
  }
  heading("\nProtection\n");
  label("Signatures:\t\t");
  // The count line is always printed, with one "Signed by" line per signer below it.
  value(f.signatures.empty() ? std::string("none") : std::to_string(f.signatures.size()));
  for (const std::string& signer : f.signatures) {
    label("\nSigned by:\t\t");
    value(signer);
  }
  label("\nPassword:\t\t");
  value(f.passwordProtected ? "protected" : "none");
  return runs;
}

std::string PropertiesText::Plain(const std::vector<Run>& runs) {
  std::string text;
  for (const Run& r : runs) text += r.text;
  return text;
}
