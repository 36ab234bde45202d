#include "InfoCommand.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <memory>

#include "CommandTable.h"
#include "Engine/KSFFileMac.h"
#include "KSFCore/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"

namespace {

constexpr const char* kTagOpen = "QPLYINFOOPEN001";

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"info", InfoCommand::kUsage,
     "print the version, audio payload and chunk directory of a recording", &InfoCommand::Run});

// A directory kind is four bytes of anything: printable ASCII is shown as
// is, every other byte as \xNN.
std::string PrintableKind(const DirEntry& e) {
  std::string s;
  for (const char ch : e.kind) {
    const auto b = static_cast<unsigned char>(ch);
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
    if (b < 0x80)
      n = 1, cp = b;
    else if (b >= 0xC2 && b <= 0xDF)
      n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
      n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
      n = 4, cp = b & 0x07;
    bool ok = n != 0 && i + n <= in.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    ok = ok && !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void JsonString(JsonWriter& w, const std::string& s) {
  const std::string valid = ValidUtf8(s);
  w.String(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()));
}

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
  }
  w.EndObject();
  out << buffer.GetString() << '\n';
}

void PrintText(std::ostream& out, const KSFFileMac& file, bool verbose) {
  const KSFContainer& c = file.Container();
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
}

// Error texts and reports end their lines the log's way (CR LF).
std::string TerminalLines(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

int Usage(std::ostream& err, const char* problem) {
  err << "qebplay: " << problem << "\nusage: qebplay " << InfoCommand::kUsage << '\n';
  return CommandTable::kExitUsage;
}

}  // namespace

int InfoCommand::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool verbose = false;
  bool json = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a == "--verbose") {
      verbose = true;
    } else if (!optionsEnded && a == "--json") {
      json = true;
    } else if (!optionsEnded && (a == "--help" || a == "-h")) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage(err, ("unknown option " + a).c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1)
    return Usage(err, files.empty() ? "no file given" : "more than one file given");

  CReleaseModeDebug* log = &RMDMac::Instance();
  COneErrInfo rec(log);
  AppIdentity identity;
  identity.name = "qebplay";

  // The input outlives the recording file, which only borrows it.
  ErPr_ERR_DESCR openErr;
  std::unique_ptr<DataSourceFile> input = DataSourceFile::OpenForReading(files[0], &openErr);
  KSFFileMac file(log, identity);
  bool ok = false;
  if (input == nullptr) {
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
  } else {
    ok = file.AnalyzeSource(input.get(), &rec);
  }

  if (json) {
    PrintJson(out, &file, ok ? nullptr : &rec);
  } else if (ok) {
    PrintText(out, file, verbose);
  } else {
    err << TerminalLines(rec.GetText()) << '\n';
  }
  if (!ok && verbose) err << TerminalLines(rec.GetReport()) << '\n';
  return ok ? CommandTable::kExitOk : CommandTable::kExitFailure;
}
