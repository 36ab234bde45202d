// qebplay frames FILE --at S[,S...] --out DIR [--stream N]
//
// Writes, for each time and each video stream of the recording (or only
// stream N, numbered as `qebplay info` lists them), the picture its video
// window shows when the play head stands at that time: the recording is
// played from a seek to the time as the player and the windows play it
// (decoded from the key frame before, the pictures before the time never
// shown), and the stream is asked for its picture there. Text pictures
// ("Sealed", "PTC IS NOT ACTIVE", a stream that cannot be decoded) are
// written like the others. Each picture goes to DIR/s<stream>_<ms>.png
// (the time in whole milliseconds, e.g. s0_1250.png), which appears whole or
// not at all; its path is printed. A stream that shows nothing at a time
// (no picture within a second, an encrypted stream: the run's log says why)
// is reported on standard error and written nowhere. DIR is made if needed.
//
// Exit status 0; 1 when the recording cannot be opened, has no video (or no
// stream N), a time lies past its end, or a picture cannot be written; 2 for
// wrong arguments. Main thread.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "Engine/KSFDecoder.h"
#include "Engine/KSFFileMac.h"
#include "Engine/VideoPlayout.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"
#include "WinCommon/RMDMac.h"
#include "document/ProgramIdentity.h"
#include "video/PngEncoder.h"

namespace {

constexpr const char* kUsage = "frames FILE --at S[,S...] --out DIR [--stream N]";
constexpr const char* kTagOpen = "QPLYFRAMESOPN01";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"frames", kUsage, "write the pictures the video windows show at the given times as PNG files",
     &Run});

struct Options {
  std::string file;
  std::vector<double> times;  // seconds, in the order given
  std::string folder;
  std::optional<int> stream;
};

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay frames: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

int Fail(std::ostream& err, const std::string& why) {
  err << "qebplay frames: " << CommandTable::TerminalLines(why) << '\n';
  return CommandTable::kExitFailure;
}

// "1.5,2,10.25": numbers of seconds, 0 or more.
bool ParseTimes(const std::string& text, std::vector<double>* times) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double t = 0;
    if (!ParseNumber(item, &t) || t < 0 || t > 1e9) return false;
    times->push_back(t);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

int ParseOptions(const std::vector<std::string>& args, Options* o, std::ostream& out,
                 std::ostream& err, bool* helpShown) {
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      *helpShown = true;
      return CommandTable::kExitOk;
    } else if (r.Is("--at")) {
      std::string text;
      if (!r.Value(&text) || !ParseTimes(text, &o->times)) {
        return Usage(err, "--at needs seconds (0 or more), several separated by commas");
      }
    } else if (r.Is("--out")) {
      if (!r.Value(&o->folder) || o->folder.empty()) return Usage(err, "--out needs a folder");
    } else if (r.Is("--stream")) {
      double n = 0;
      if (!r.Number(&n, 0, KSFFile::kMaxVideoStreams - 1) || n != std::floor(n)) {
        return Usage(err, "--stream needs a stream number 0 … 7");
      }
      o->stream = static_cast<int>(n);
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() != 1)
    return Usage(err, files.empty() ? "no recording given" : "one recording only");
  if (o->times.empty()) return Usage(err, "--at is needed");
  if (o->folder.empty()) return Usage(err, "--out is needed");
  o->file = files[0];
  return CommandTable::kExitOk;
}

std::string Time(double seconds) {
  return TimeStamps::PositionText(seconds * 1000.0, 3);
}

// Writes bytes to `path` through a file beside it renamed over it, so that
// the file appears whole or not at all.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  if (!ok) *why = std::strerror(errno);
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *why = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *why = std::strerror(errno);
  }
  if (!ok) std::remove(temp.c_str());
  return ok;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bool helpShown = false;
  if (const int status = ParseOptions(args, &o, out, err, &helpShown);
      status != CommandTable::kExitOk || helpShown) {
    return status;
  }
  CReleaseModeDebug* log = &RMDMac::Instance();
  log->PrintfNS(0, "Act: qebplay frames [%s] -> [%s] stream=%d times=%zu", o.file.c_str(),
                o.folder.c_str(), o.stream.value_or(-1), o.times.size());

  COneErrInfo rec(log);
  ErPr_ERR_DESCR openErr;
  std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(o.file, &openErr);
  if (source == nullptr) {
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
    return Fail(err, o.file + ": " + rec.GetText());
  }
  auto decoder = std::make_unique<KSFDecoder>(std::move(source), log, ProgramIdentity::Current());
  if (!decoder->OpenDecoder(&rec)) {
    log->Output(0, ("!!!qebplay frames: " + rec.GetReport()).c_str());
    return Fail(err, o.file + ": " + rec.GetText());
  }
  auto* file = dynamic_cast<KSFFileMac*>(decoder->RecordingFile());
  if (file == nullptr) return Fail(err, o.file + ": not a recording");

  std::uint8_t streams = 0;
  for (int i = 0; i < KSFFile::kMaxVideoStreams; ++i) {
    if (file->VideoMac(i) != nullptr && (!o.stream || *o.stream == i)) streams |= 1u << i;
  }
  if (!file->HasVideo()) return Fail(err, o.file + ": the recording has no video");
  if (streams == 0) {
    return Fail(err, o.stream ? FormatStr("%s: the recording has no video stream %d",
                                          o.file.c_str(), *o.stream)
                              : o.file + ": the recording has no video stream that can be shown");
  }
  const double rate = decoder->Format().sampleRate;
  const double duration = rate > 0 ? static_cast<double>(decoder->FrameCount()) / rate : 0.0;
  for (const double t : o.times) {
    if (t > duration) {
      return Fail(err, Time(t) + " is past the end of the recording (" + Time(duration) + ")");
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(o.folder, ec);
  if (!std::filesystem::is_directory(o.folder)) {
    return Fail(err, o.folder + ": cannot make the folder" +
                         (ec ? " (" + ec.message() + ")" : std::string()));
  }

  VideoPlayout playout(*decoder);
  for (const double t : o.times) {
    if (!playout.Start(t, streams)) return Fail(err, "cannot seek to " + Time(t));
    const auto frame = std::clamp<std::int64_t>(std::llround(t * rate), 0, decoder->FrameCount());
    const std::vector<VideoPlayout::Picture> pictures = playout.FetchAt(frame);
    const long long ms = std::llround(t * 1000.0);
    for (int i = 0; i < KSFFile::kMaxVideoStreams; ++i) {
      if (((streams >> i) & 1u) == 0) continue;
      const auto shown =
          std::find_if(pictures.begin(), pictures.end(),
                       [&](const VideoPlayout::Picture& p) { return p.stream == i; });
      if (shown == pictures.end()) {
        err << "qebplay frames: stream " << i << " shows no picture at " << Time(t) << '\n';
        continue;
      }
      std::vector<std::uint8_t> png;
      std::string why;
      if (!PngEncoder::Encode(*shown->picture, &png, &why)) return Fail(err, why);
      const std::string path =
          (std::filesystem::path(o.folder) / FormatStr("s%d_%lld.png", i, ms)).string();
      if (!WriteWhole(path, png, &why)) return Fail(err, path + ": " + why);
      out << path << '\n';
    }
  }
  return CommandTable::kExitOk;
}

}  // namespace
