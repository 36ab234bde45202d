#include "ksf-synth/SynthDescription.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "KSFCore/exchange/BookmarkFile.h"
#include "WinCommon/FileTime.h"
#include "ksf-synth/DemoDescription.inc"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"

namespace {

using rapidjson::Value;

// A fault in the description; the text starts with the key at fault.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw DescriptionError(where + ": " + what);
}

std::string Key(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

// Checks that obj is an object whose keys are all in `allowed`, each once.
void CheckObject(const Value& obj, const std::string& where,
                 std::initializer_list<const char*> allowed) {
  if (!obj.IsObject()) Fail(where.empty() ? "description" : where, "expected an object");
  std::set<std::string> seen;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    const std::string name(it->name.GetString(), it->name.GetStringLength());
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) Fail(Key(where, name.c_str()), "unknown key");
    if (!seen.insert(name).second) Fail(Key(where, name.c_str()), "given twice");
  }
}

const Value* Find(const Value& obj, const char* name) {
  const auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::uint64_t GetU64(const Value& v, const std::string& where) {
  if (!v.IsUint64()) Fail(where, "expected an unsigned integer");
  return v.GetUint64();
}

std::uint32_t GetU32(const Value& v, const std::string& where) {
  if (!v.IsUint()) Fail(where, "expected an unsigned 32-bit integer");
  return v.GetUint();
}

std::int32_t GetI32(const Value& v, const std::string& where) {
  if (!v.IsInt()) Fail(where, "expected a 32-bit integer");
  return v.GetInt();
}

std::int64_t GetI64(const Value& v, const std::string& where) {
  if (!v.IsInt64()) Fail(where, "expected an integer");
  return v.GetInt64();
}

bool GetBool(const Value& v, const std::string& where) {
  if (!v.IsBool()) Fail(where, "expected true or false");
  return v.GetBool();
}

std::string GetString(const Value& v, const std::string& where) {
  if (!v.IsString()) Fail(where, "expected a text");
  return std::string(v.GetString(), v.GetStringLength());
}

double GetNumber(const Value& v, const std::string& where) {
  if (!v.IsNumber()) Fail(where, "expected a number");
  return v.GetDouble();
}

// An unsigned integer in [low, high].
std::uint32_t GetRange(const Value& v, const std::string& where, std::uint32_t low,
                       std::uint32_t high) {
  const std::uint32_t n = GetU32(v, where);
  if (n < low || n > high) {
    Fail(where, "expected " + std::to_string(low) + ".." + std::to_string(high));
  }
  return n;
}

// Hex digits, blanks between them allowed for readability.
std::vector<std::uint8_t> ParseHex(const std::string& text, const std::string& where) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
    int digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    else
      Fail(where, std::string("not a hex digit: '") + ch + "'");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) Fail(where, "odd number of hex digits");
  return bytes;
}

// The payload of a chunk: "text", "hex", or "size" (with "fill"); none is
// an empty payload.
std::vector<std::uint8_t> ReadPayload(const Value& obj, const std::string& where) {
  const Value* text = Find(obj, "text");
  const Value* hex = Find(obj, "hex");
  const Value* size = Find(obj, "size");
  const Value* fill = Find(obj, "fill");
  if ((text != nullptr) + (hex != nullptr) + (size != nullptr) > 1) {
    Fail(where, "give the payload as one of \"text\", \"hex\" or \"size\"");
  }
  if (fill != nullptr && size == nullptr) Fail(Key(where, "fill"), "only goes with \"size\"");
  if (text != nullptr) {
    const std::string s = GetString(*text, Key(where, "text"));
    return {s.begin(), s.end()};
  }
  if (hex != nullptr) return ParseHex(GetString(*hex, Key(where, "hex")), Key(where, "hex"));
  if (size != nullptr) {
    const std::uint64_t n = GetU64(*size, Key(where, "size"));
    if (n > std::numeric_limits<std::size_t>::max() / 2) Fail(Key(where, "size"), "too large");
    std::uint32_t value = 0;
    if (fill != nullptr) {
      value = GetU32(*fill, Key(where, "fill"));
      if (value > 255) Fail(Key(where, "fill"), "expected a byte value 0..255");
    }
    return std::vector<std::uint8_t>(static_cast<std::size_t>(n), static_cast<std::uint8_t>(value));
  }
  return {};
}

// The knobs every chunk has ("data" included).
void ReadChunkKnobs(const Value& obj, const std::string& where, RecordingWriter::Chunk& c) {
  if (const Value* v = Find(obj, "written")) c.written = GetBool(*v, Key(where, "written"));
  if (const Value* v = Find(obj, "listed")) c.listed = GetBool(*v, Key(where, "listed"));
  if (const Value* v = Find(obj, "entryOffset"))
    c.entryOffset = GetU64(*v, Key(where, "entryOffset"));
  if (const Value* v = Find(obj, "entrySize")) c.entrySize = GetU64(*v, Key(where, "entrySize"));
}

std::string ReadKind(const Value& obj, const std::string& where) {
  const Value* v = Find(obj, "kind");
  if (v == nullptr) Fail(Key(where, "kind"), "missing");
  const std::string kind = GetString(*v, Key(where, "kind"));
  if (kind.empty() || kind.size() > 4) Fail(Key(where, "kind"), "expected one to four letters");
  return kind;
}

void ReadChunks(const Value& list, RecordingWriter& writer) {
  if (!list.IsArray()) Fail("chunks", "expected a list");
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    const std::string where = "chunks[" + std::to_string(i) + "]";
    const Value& obj = list[i];
    CheckObject(obj, where,
                {"kind", "index", "place", "text", "hex", "size", "fill", "written", "listed",
                 "entryOffset", "entrySize"});
    const std::string kind = ReadKind(obj, where);
    if (kind == "data") Fail(Key(where, "kind"), "the data chunk is described under \"data\"");
    const std::uint32_t index = Find(obj, "index") ? GetU32(obj["index"], Key(where, "index")) : 0;
    const Value* place = Find(obj, "place");
    if (place == nullptr) Fail(Key(where, "place"), "missing (\"leading\" or \"trailing\")");
    const std::string side = GetString(*place, Key(where, "place"));
    std::vector<std::uint8_t> payload = ReadPayload(obj, where);
    RecordingWriter::Chunk* c = nullptr;
    if (side == "leading")
      c = &writer.AddLeading(kind, std::move(payload), index);
    else if (side == "trailing")
      c = &writer.AddTrailing(kind, std::move(payload), index);
    else
      Fail(Key(where, "place"), "expected \"leading\" or \"trailing\"");
    ReadChunkKnobs(obj, where, *c);
  }
}

void ReadDamage(const Value& obj, RecordingWriter& writer) {
  const std::string where = "damage";
  CheckObject(obj, where, {"tail", "headOffsetDelta", "headSizeDelta", "entries", "fileLength"});
  if (const Value* v = Find(obj, "tail")) writer.ForceTail(GetBool(*v, Key(where, "tail")));
  const Value* offsetDelta = Find(obj, "headOffsetDelta");
  const Value* sizeDelta = Find(obj, "headSizeDelta");
  writer.ShiftTrailer(offsetDelta ? GetI64(*offsetDelta, Key(where, "headOffsetDelta")) : 0,
                      sizeDelta ? GetI64(*sizeDelta, Key(where, "headSizeDelta")) : 0);
  if (const Value* v = Find(obj, "fileLength")) {
    const std::uint64_t n = GetU64(*v, Key(where, "fileLength"));
    if (n > std::numeric_limits<std::size_t>::max() / 2)
      Fail(Key(where, "fileLength"), "too large");
    writer.SetFileLength(n);
  }
  if (const Value* list = Find(obj, "entries")) {
    if (!list->IsArray()) Fail(Key(where, "entries"), "expected a list");
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
      const std::string at = "damage.entries[" + std::to_string(i) + "]";
      const Value& e = (*list)[i];
      CheckObject(e, at, {"kind", "index", "offset", "size"});
      const std::string kind = ReadKind(e, at);
      const Value* offset = Find(e, "offset");
      const Value* size = Find(e, "size");
      if (offset == nullptr) Fail(Key(at, "offset"), "missing");
      if (size == nullptr) Fail(Key(at, "size"), "missing");
      writer.AddDirEntry(kind, Find(e, "index") ? GetU32(e["index"], Key(at, "index")) : 0,
                         GetU64(*offset, Key(at, "offset")), GetU64(*size, Key(at, "size")));
    }
  }
}

// "text" or "hex" (at most one); none is empty.
std::vector<std::uint8_t> ReadBlob(const Value& obj, const std::string& where) {
  const Value* text = Find(obj, "text");
  const Value* hex = Find(obj, "hex");
  if (text != nullptr && hex != nullptr) Fail(where, "give either \"text\" or \"hex\"");
  if (text != nullptr) {
    const std::string t = GetString(*text, Key(where, "text"));
    return {t.begin(), t.end()};
  }
  if (hex != nullptr) return ParseHex(GetString(*hex, Key(where, "hex")), Key(where, "hex"));
  return {};
}

std::string OptString(const Value& obj, const char* name, const std::string& where) {
  const Value* v = Find(obj, name);
  return v != nullptr ? GetString(*v, Key(where, name)) : std::string();
}

template <typename List>
void ForEach(const Value& list, const std::string& where, const List& each) {
  if (!list.IsArray()) Fail(where, "expected a list");
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    each(list[i], where + "[" + std::to_string(i) + "]");
  }
}

void ReadProperties(const Value& obj, AppProperties& p) {
  const std::string where = "format.properties";
  CheckObject(obj, where,
              {"appName", "userLogin", "fileId", "creationTime", "machine", "timeZone",
               "appVersion", "appBuild", "exportCount", "splitNumber", "registeredUser"});
  p.appName = OptString(obj, "appName", where);
  p.userLogin = OptString(obj, "userLogin", where);
  p.fileId = OptString(obj, "fileId", where);
  p.creationTime = OptString(obj, "creationTime", where);
  p.machine = OptString(obj, "machine", where);
  p.registeredUser = OptString(obj, "registeredUser", where);
  auto number = [&](const char* name, std::int32_t& out) {
    if (const Value* v = Find(obj, name)) out = GetI32(*v, Key(where, name));
  };
  number("timeZone", p.timeZone);
  number("appVersion", p.appVersion);
  number("appBuild", p.appBuild);
  number("exportCount", p.exportCount);
  number("splitNumber", p.splitNumber);
}

void ReadFormat(const Value& v, RecordingSynth& synth) {
  const std::string where = "format";
  if (v.IsBool()) {
    if (v.GetBool()) Fail(where, "expected false or an object");
    synth.writeFormat = false;
    return;
  }
  CheckObject(v, where, {"channelMask", "channels", "speex", "olderMeta", "properties"});
  if (const Value* m = Find(v, "channelMask")) {
    synth.channelMask = GetU32(*m, Key(where, "channelMask"));
    if (synth.channelMask == 0) Fail(Key(where, "channelMask"), "expected a non-zero mask");
  }
  if (const Value* list = Find(v, "channels")) {
    ForEach(*list, Key(where, "channels"), [&](const Value& c, const std::string& at) {
      CheckObject(c, at, {"name", "description", "role", "input", "tone"});
      RecordingSynth::Channel ch;
      ch.desc.name = OptString(c, "name", at);
      ch.desc.description = OptString(c, "description", at);
      ch.desc.role = OptString(c, "role", at);
      ch.input = OptString(c, "input", at);
      RecordingSynth::Tone tone;
      if (const Value* t = Find(c, "tone")) {
        const std::string tat = Key(at, "tone");
        CheckObject(*t, tat, {"hz", "at", "seconds"});
        for (const char* k : {"hz", "at", "seconds"}) {
          if (Find(*t, k) == nullptr) Fail(Key(tat, k), "required");
        }
        tone.hz = GetNumber(*Find(*t, "hz"), Key(tat, "hz"));
        tone.at = GetNumber(*Find(*t, "at"), Key(tat, "at"));
        tone.seconds = GetNumber(*Find(*t, "seconds"), Key(tat, "seconds"));
        if (!(tone.hz > 0 && tone.hz < 8000)) Fail(Key(tat, "hz"), "expected 0 < hz < 8000");
        if (!(tone.at >= 0 && tone.at <= 1e6)) Fail(Key(tat, "at"), "expected 0..1e6");
        if (!(tone.seconds > 0 && tone.seconds <= 3600)) {
          Fail(Key(tat, "seconds"), "expected 0 < seconds <= 3600");
        }
      }
      synth.tones.push_back(tone);
      synth.channels.push_back(std::move(ch));
    });
    if (synth.channels.empty() || synth.channels.size() > 32) {
      Fail(Key(where, "channels"), "expected 1..32 channels");
    }
  }
  if (const Value* sp = Find(v, "speex")) {
    const std::string at = Key(where, "speex");
    CheckObject(*sp, at, {"band", "quality", "framesPerPacket"});
    if (const Value* b = Find(*sp, "band")) {
      const std::string band = GetString(*b, Key(at, "band"));
      if (band == "narrow")
        synth.speex.band = SpeexChannelEncoder::Band::kNarrow;
      else if (band == "wide")
        synth.speex.band = SpeexChannelEncoder::Band::kWide;
      else
        Fail(Key(at, "band"), "expected \"narrow\" or \"wide\"");
    }
    if (const Value* q = Find(*sp, "quality")) {
      synth.speex.quality =
          int(GetRange(*q, Key(at, "quality"), 0, SpeexChannelEncoder::kMaxQuality));
    }
    if (const Value* f = Find(*sp, "framesPerPacket")) {
      synth.speex.framesPerPacket = int(
          GetRange(*f, Key(at, "framesPerPacket"), 1, SpeexChannelEncoder::kMaxFramesPerPacket));
    }
  }
  if (const Value* o = Find(v, "olderMeta")) synth.olderMeta = GetBool(*o, Key(where, "olderMeta"));
  if (const Value* p = Find(v, "properties")) ReadProperties(*p, synth.properties);
}

void ReadAudio(const Value& v, RecordingSynth& synth) {
  const std::string where = "audio";
  CheckObject(v, where, {"duration", "indexStep"});
  synth.audio = true;
  if (const Value* d = Find(v, "duration")) {
    synth.duration = GetNumber(*d, Key(where, "duration"));
    if (!(*synth.duration > 0) || *synth.duration > 1e7) {
      Fail(Key(where, "duration"), "expected seconds above 0");
    }
  }
  if (const Value* s = Find(v, "indexStep")) {
    synth.indexStep = static_cast<std::uint8_t>(GetRange(*s, Key(where, "indexStep"), 0, 255));
  }
}

void ReadRecords(const Value& list, RecordingSynth& synth) {
  using Kind = RecordingSynth::Record::Kind;
  ForEach(list, "records", [&](const Value& r, const std::string& at) {
    CheckObject(r, at, {"time", "kind", "name", "text", "hex"});
    RecordingSynth::Record rec;
    const Value* t = Find(r, "time");
    if (t == nullptr) Fail(Key(at, "time"), "missing");
    rec.time = GetNumber(*t, Key(at, "time"));
    if (!(rec.time >= 0)) Fail(Key(at, "time"), "expected seconds from 0");
    const Value* k = Find(r, "kind");
    if (k == nullptr) Fail(Key(at, "kind"), "missing");
    const std::string kind = GetString(*k, Key(at, "kind"));
    if (kind == "marker")
      rec.kind = Kind::kMarker;
    else if (kind == "cropMarker")
      rec.kind = Kind::kCropMarker;
    else if (kind == "attachment")
      rec.kind = Kind::kAttachment;
    else if (kind == "conferenceStart")
      rec.kind = Kind::kConferenceStart;
    else if (kind == "conferenceStop")
      rec.kind = Kind::kConferenceStop;
    else
      Fail(Key(at, "kind"),
           "expected \"marker\", \"cropMarker\", \"attachment\", \"conferenceStart\" or "
           "\"conferenceStop\"");
    rec.name = OptString(r, "name", at);
    rec.payload = ReadBlob(r, at);
    const bool carriesBytes = rec.kind == Kind::kAttachment || rec.kind == Kind::kConferenceStart ||
                              rec.kind == Kind::kConferenceStop;
    if (!carriesBytes && !rec.payload.empty()) Fail(at, "a marker carries no bytes");
    if (rec.kind != Kind::kAttachment && !rec.name.empty())
      Fail(Key(at, "name"), "only for attachments");
    synth.records.push_back(std::move(rec));
  });
}

RecordingSynth::VideoStream ReadVideoStream(const Value& v, const std::string& at) {
  CheckObject(v, at,
              {"codec", "width", "height", "fps", "keyInterval", "name", "quality", "conference",
               "encryptedKeyFrames", "value", "repeatHeaders", "fourcc"});
  RecordingSynth::VideoStream s;
  if (const Value* c = Find(v, "codec")) {
    const std::string codec = GetString(*c, Key(at, "codec"));
    if (codec == "mpeg4")
      s.coding.codec = VideoEncoder::Codec::kMpeg4;
    else if (codec == "h264")
      s.coding.codec = VideoEncoder::Codec::kH264;
    else
      Fail(Key(at, "codec"), "expected \"mpeg4\" or \"h264\"");
  }
  auto size = [&](const char* name, int& out) {
    if (const Value* n = Find(v, name)) {
      out = int(GetRange(*n, Key(at, name), 16, 4096));
      if (out % 2 != 0) Fail(Key(at, name), "expected an even number");
    }
  };
  size("width", s.coding.width);
  size("height", s.coding.height);
  if (const Value* n = Find(v, "fps")) s.coding.fps = int(GetRange(*n, Key(at, "fps"), 1, 120));
  if (const Value* n = Find(v, "keyInterval")) {
    s.coding.keyInterval = int(GetRange(*n, Key(at, "keyInterval"), 1, 100000));
  }
  s.name = OptString(v, "name", at);
  if (const Value* n = Find(v, "quality")) s.quality = GetI32(*n, Key(at, "quality"));
  if (const Value* n = Find(v, "conference")) s.conference = GetBool(*n, Key(at, "conference"));
  if (const Value* n = Find(v, "value")) {
    s.decoderValue = static_cast<std::uint16_t>(GetRange(*n, Key(at, "value"), 0, 65535));
  }
  if (const Value* n = Find(v, "repeatHeaders")) {
    s.coding.repeatHeaders = GetBool(*n, Key(at, "repeatHeaders"));
  }
  if (const Value* n = Find(v, "fourcc")) {
    const std::string fcc = GetString(*n, Key(at, "fourcc"));
    if (fcc.size() != 4) Fail(Key(at, "fourcc"), "expected four characters");
    for (int i = 0; i < 4; ++i) {
      s.fourCC |= std::uint32_t(std::uint8_t(fcc[std::size_t(i)])) << (8 * i);
    }
  }
  if (const Value* keys = Find(v, "encryptedKeyFrames")) {
    ForEach(*keys, Key(at, "encryptedKeyFrames"), [&](const Value& k, const std::string& kat) {
      s.encryptedKeyFrames.insert(static_cast<std::int64_t>(GetU32(k, kat)));
    });
  }
  return s;
}

void ReadVideo(const Value& list, RecordingSynth& synth) {
  ForEach(list, "video", [&](const Value& v, const std::string& at) {
    synth.video.push_back(ReadVideoStream(v, at));
  });
}

FileTime GetUnixTime(const Value& obj, const char* name, const std::string& where) {
  const Value* v = Find(obj, name);
  if (v == nullptr) return 0;
  const std::int64_t seconds = GetI64(*v, Key(where, name));
  if (seconds < -11644473600LL || seconds > 900000000000LL) Fail(Key(where, name), "out of range");
  return filetime::FromUnixSeconds(seconds);
}

void ReadSessions(const Value& list, RecordingSynth& synth) {
  ForEach(list, "sessions", [&](const Value& v, const std::string& at) {
    CheckObject(v, at,
                {"start", "stop", "begin", "end", "controlSum", "audioInputs", "videoInputs"});
    SessionRec s;
    s.start = GetUnixTime(v, "start", at);
    s.stop = GetUnixTime(v, "stop", at);
    if (const Value* n = Find(v, "begin")) s.beginPos = GetI64(*n, Key(at, "begin"));
    if (const Value* n = Find(v, "end")) s.endPos = GetI64(*n, Key(at, "end"));
    if (const Value* n = Find(v, "controlSum")) s.controlSum = GetU32(*n, Key(at, "controlSum"));
    auto inputs = [&](const char* name, std::vector<InputRec>& out) {
      if (const Value* l = Find(v, name)) {
        ForEach(*l, Key(at, name), [&](const Value& d, const std::string& dat) {
          InputRec in;
          in.channel = static_cast<std::int32_t>(out.size());
          in.deviceName = GetString(d, dat);
          out.push_back(std::move(in));
        });
      }
    };
    inputs("audioInputs", s.audioInputs);
    inputs("videoInputs", s.videoInputs);
    synth.sessions.sessions.push_back(std::move(s));
  });
}

void ReadSignatures(const Value& list, RecordingSynth& synth) {
  ForEach(list, "signatures", [&](const Value& v, const std::string& at) {
    CheckObject(v, at,
                {"part", "certificate", "process", "time", "text", "hex", "signText", "signer",
                 "user", "machine", "stamp"});
    SignatureRec r;
    const Value* part = Find(v, "part");
    if (part == nullptr) Fail(Key(at, "part"), "missing (1 data part, 2 tail part)");
    r.part = GetRange(*part, Key(at, "part"), 1, 2);
    r.certificate = 1;
    if (const Value* n = Find(v, "certificate")) r.certificate = GetU32(*n, Key(at, "certificate"));
    if (const Value* n = Find(v, "process")) r.process = GetU32(*n, Key(at, "process"));
    r.time = GetUnixTime(v, "time", at);
    r.data = ReadBlob(v, at);
    if (r.data.empty()) Fail(at, "a signature needs its data (\"text\" or \"hex\")");
    r.signText = OptString(v, "signText", at);
    r.signerName = OptString(v, "signer", at);
    r.user = OptString(v, "user", at);
    r.machine = OptString(v, "machine", at);
    r.stampText = OptString(v, "stamp", at);
    synth.signatures.records.push_back(std::move(r));
  });
}

// ---------------------------------------------------------------------------
// Annotations

// A wall-clock time "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the blank,
// milliseconds may follow as ".mmm"), stored as the stamp of those fields.
FileTime GetClock(const Value& v, const std::string& where) {
  const std::string text = GetString(v, where);
  filetime::Fields f{};
  char sep = 0;
  int used = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &f.year, &f.month, &f.day,
                            &sep, &f.hour, &f.minute, &f.second, &used);
  bool ok = n == 7 && (sep == ' ' || sep == 'T');
  std::size_t at = static_cast<std::size_t>(used);
  if (ok && at < text.size()) {
    int ms = 0;
    int more = 0;
    ok = text[at] == '.' && text.size() - at == 4 &&
         std::sscanf(text.c_str() + at, ".%3d%n", &ms, &more) == 1 && more == 4;
    f.millisecond = ms;
  }
  ok = ok && f.year >= 1601 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
       f.day <= 31 && f.hour <= 23 && f.minute <= 59 && f.second <= 59 && f.hour >= 0 &&
       f.minute >= 0 && f.second >= 0;
  if (!ok) Fail(where, "expected a time \"YYYY-MM-DD HH:MM:SS\"");
  return filetime::Join(f);
}

// "RRGGBB" -> 0x00BBGGRR, the layout of a bookmark's colour.
std::int32_t GetColor(const Value& v, const std::string& where) {
  const std::string text = GetString(v, where);
  std::vector<std::uint8_t> rgb;
  if (text.size() == 6) rgb = ParseHex(text, where);
  if (rgb.size() != 3) Fail(where, "expected six hex digits RRGGBB");
  return std::int32_t{rgb[0]} | std::int32_t{rgb[1]} << 8 | std::int32_t{rgb[2]} << 16;
}

// A list of channel or stream numbers as a mask.
std::uint32_t GetBits(const Value& v, const std::string& where, std::uint32_t high) {
  std::uint32_t mask = 0;
  ForEach(v, where,
          [&](const Value& n, const std::string& at) { mask |= 1u << GetRange(n, at, 0, high); });
  return mask;
}

BookmarkKind GetKind(const Value& v, const std::string& where) {
  static constexpr const char* kNames[] = {
      "note",         "startRecording", "resume",  "stopRecording",  "pause",
      "docketNote",   "beginSeal",      "endSeal", "muted",          "unmuted",
      "attachedFile", "noMotion",       "motion",  "beginRedaction", "endRedaction"};
  const std::string name = GetString(v, where);
  for (std::uint32_t k = 0; k < std::size(kNames); ++k) {
    if (name == kNames[k]) return static_cast<BookmarkKind>(k);
  }
  Fail(where, "expected a bookmark kind (\"note\", \"startRecording\", \"pause\", ... see README)");
}

std::int32_t GetPlayMode(const Value& v, const std::string& where) {
  const std::string mode = GetString(v, where);
  if (mode == "play") return std::int32_t(PlayMode::Play);
  if (mode == "skip") return std::int32_t(PlayMode::Skip);
  if (mode == "black") return std::int32_t(PlayMode::Black);
  if (mode == "distort") return std::int32_t(PlayMode::Distort);
  Fail(where, "expected \"play\", \"skip\", \"black\" or \"distort\"");
}

void ReadBookmarks(const Value& list, std::vector<RecordingSynth::BookmarkSpec>& out) {
  ForEach(list, "bookmarks", [&](const Value& v, const std::string& at) {
    CheckObject(v, at,
                {"kind", "id", "at", "clock", "clockUtc", "note", "private", "speaker", "color",
                 "flags", "docketType", "playMode", "distortion", "cad", "name", "text", "hex"});
    RecordingSynth::BookmarkSpec b;
    const Value* kind = Find(v, "kind");
    if (kind == nullptr) Fail(Key(at, "kind"), "missing");
    const BookmarkKind k = GetKind(*kind, Key(at, "kind"));
    std::uint32_t seq = 0;
    if (const Value* n = Find(v, "id")) {
      seq = GetRange(*n, Key(at, "id"), 1, bookmark_kind::kSequenceMask);
    }
    b.record.idMark = bookmark_kind::MakeId(k, seq);
    const Value* t = Find(v, "at");
    if (t == nullptr) Fail(Key(at, "at"), "missing (seconds, or null for an unknown position)");
    if (!t->IsNull()) {
      b.time = GetNumber(*t, Key(at, "at"));
      if (!(*b.time >= 0)) Fail(Key(at, "at"), "expected seconds from 0");
    }
    if (const Value* c = Find(v, "clock")) b.record.crTimeLoc = GetClock(*c, Key(at, "clock"));
    b.record.crTimeUtc = b.record.crTimeLoc;
    if (const Value* c = Find(v, "clockUtc"))
      b.record.crTimeUtc = GetClock(*c, Key(at, "clockUtc"));
    b.record.publNote = OptString(v, "note", at);
    b.record.privNote = OptString(v, "private", at);
    b.record.speaker = OptString(v, "speaker", at);
    if (const Value* c = Find(v, "color")) b.record.color = GetColor(*c, Key(at, "color"));
    if (const Value* f = Find(v, "flags")) b.record.flagMark = GetU32(*f, Key(at, "flags"));
    if (const Value* d = Find(v, "docketType")) {
      b.record.dockType = GetI32(*d, Key(at, "docketType"));
    }
    const bool redaction = k == BookmarkKind::BeginRedaction;
    if (const Value* m = Find(v, "playMode")) {
      if (!redaction) Fail(Key(at, "playMode"), "only for \"beginRedaction\"");
      b.record.playMode = GetPlayMode(*m, Key(at, "playMode"));
    }
    if (const Value* d = Find(v, "distortion")) {
      if (!redaction) Fail(Key(at, "distortion"), "only for \"beginRedaction\"");
      b.record.distortion = DistortionParams::Parse(GetString(*d, Key(at, "distortion")));
    }
    if (const Value* c = Find(v, "cad")) {
      const std::string cat = Key(at, "cad");
      CheckObject(*c, cat, {"position", "channels"});
      if (const Value* p = Find(*c, "position"))
        b.record.cad.position = GetU64(*p, Key(cat, "position"));
      if (const Value* l = Find(*c, "channels")) {
        ForEach(*l, Key(cat, "channels"), [&](const Value& n, const std::string& nat) {
          b.record.cad.channels.push_back(GetU32(n, nat));
        });
      }
    }
    const bool attachment = k == BookmarkKind::AttachedFile;
    if (!attachment && (Find(v, "name") || Find(v, "text") || Find(v, "hex"))) {
      Fail(at, "\"name\", \"text\" and \"hex\" are the file of an \"attachedFile\"");
    }
    if (attachment) {
      b.record.attachName = OptString(v, "name", at);
      b.attachment = ReadBlob(v, at);
    }
    out.push_back(std::move(b));
  });
}

void ReadCaseNotes(const Value& v, CaseNotes& notes) {
  const std::string where = "caseNotes";
  CheckObject(v, where, {"text", "fields"});
  notes.noteText = OptString(v, "text", where);
  if (const Value* list = Find(v, "fields")) {
    ForEach(*list, Key(where, "fields"), [&](const Value& f, const std::string& at) {
      CheckObject(f, at, {"name", "value"});
      notes.fieldNames.push_back(OptString(f, "name", at));
      notes.fieldValues.push_back(OptString(f, "value", at));
    });
  }
}

void ReadNotesConfig(const Value& v, NotesConfig& config) {
  const std::string where = "notesConfig";
  CheckObject(v, where, {"docket", "fixed"});
  if (const Value* d = Find(v, "docket")) {
    const std::string at = Key(where, "docket");
    CheckObject(*d, at, {"type", "version", "notes", "of", "dp", "fields"});
    DockNota::Config c;
    if (const Value* n = Find(*d, "type")) c.type = GetI32(*n, Key(at, "type"));
    c.version = Find(*d, "version") ? GetI32((*d)["version"], Key(at, "version")) : 1;
    if (const Value* n = Find(*d, "notes")) {
      CheckObject(*n, Key(at, "notes"), {"title", "description"});
      c.notesDefined = true;
      c.notesTitle = OptString(*n, "title", Key(at, "notes"));
      c.notesDescription = OptString(*n, "description", Key(at, "notes"));
    }
    c.of = OptString(*d, "of", at);
    c.dp = OptString(*d, "dp", at);
    if (const Value* list = Find(*d, "fields")) {
      ForEach(*list, Key(at, "fields"), [&](const Value& f, const std::string& fat) {
        CheckObject(f, fat,
                    {"index", "used", "required", "inList", "shown", "dataLength", "fieldType",
                     "title", "template", "default", "choices"});
        DockNota::Field field;
        field.index = Find(f, "index") ? std::int32_t(GetRange(f["index"], Key(fat, "index"), 0, 9))
                                       : std::int32_t(c.fields.size());
        auto flag = [&](const char* name, bool fallback) {
          return Find(f, name) ? GetBool(f[name], Key(fat, name)) : fallback;
        };
        field.used = flag("used", true);
        field.required = flag("required", false);
        field.inList = flag("inList", false);
        field.shown = flag("shown", true);
        if (const Value* n = Find(f, "dataLength"))
          field.dataLength = GetI32(*n, Key(fat, "dataLength"));
        if (const Value* n = Find(f, "fieldType"))
          field.fieldType = GetI32(*n, Key(fat, "fieldType"));
        field.title = OptString(f, "title", fat);
        field.templ = OptString(f, "template", fat);
        field.defaultValue = OptString(f, "default", fat);
        if (const Value* l = Find(f, "choices")) {
          ForEach(*l, Key(fat, "choices"), [&](const Value& x, const std::string& xat) {
            field.choices.push_back(GetString(x, xat));
          });
        }
        c.fields.push_back(std::move(field));
      });
      if (c.fields.size() > DockNota::kFieldCount) Fail(Key(at, "fields"), "at most ten fields");
    }
    config.dock = std::move(c);
  }
  if (const Value* f = Find(v, "fixed")) {
    const std::string at = Key(where, "fixed");
    CheckObject(*f, at, {"version", "cin", "fields"});
    FixNota fix;
    fix.version = Find(*f, "version") ? GetI32((*f)["version"], Key(at, "version")) : 1;
    if (const Value* n = Find(*f, "cin")) fix.cin = GetI32(*n, Key(at, "cin"));
    if (const Value* list = Find(*f, "fields")) {
      ForEach(*list, Key(at, "fields"), [&](const Value& x, const std::string& xat) {
        CheckObject(x, xat, {"title", "default"});
        fix.fields.push_back({OptString(x, "title", xat), OptString(x, "default", xat)});
      });
    }
    config.fix = std::move(fix);
  }
}

void ReadCaseTexts(const Value& v, MetaChunk::LegacyCaseItems& items) {
  if (!v.IsObject()) Fail("caseTexts", "expected an object");
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    const std::string name(it->name.GetString(), it->name.GetStringLength());
    std::size_t k = 0;
    while (k < items.kNames.size() && name != items.kNames[k]) ++k;
    if (k == items.kNames.size()) Fail(Key("caseTexts", name.c_str()), "unknown case text");
    items.texts[k] = GetString(it->value, Key("caseTexts", name.c_str()));
  }
}

double GetAt(const Value& obj, const char* name, const std::string& where) {
  const Value* v = Find(obj, name);
  if (v == nullptr) Fail(Key(where, name), "missing");
  const double t = GetNumber(*v, Key(where, name));
  if (!(t >= 0)) Fail(Key(where, name), "expected seconds from 0");
  return t;
}

void ReadParticipants(const Value& list, RecordingSynth& synth) {
  ForEach(list, "participants", [&](const Value& v, const std::string& at) {
    CheckObject(v, at,
                {"id", "type", "name", "firstName", "displayName", "role", "channels", "video",
                 "active", "fragments", "streamEntries", "bc"});
    RecordingSynth::ParticipantSpec p;
    ParticipantRecord& r = p.record;
    if (const Value* n = Find(v, "id")) r.id = GetU32(*n, Key(at, "id"));
    r.type = Find(v, "type") ? GetU32(v["type"], Key(at, "type")) : 1;
    r.name = OptString(v, "name", at);
    r.firstName = OptString(v, "firstName", at);
    r.displayName = OptString(v, "displayName", at);
    r.role = OptString(v, "role", at);
    const Value* channels = Find(v, "channels");
    if (channels == nullptr) Fail(Key(at, "channels"), "missing");
    ForEach(*channels, Key(at, "channels"), [&](const Value& c, const std::string& cat) {
      CheckObject(c, cat, {"channels", "streams", "name", "description", "role", "input"});
      ParticipantRecord::Channel ch;
      if (const Value* l = Find(c, "channels"))
        ch.audioMask = GetBits(*l, Key(cat, "channels"), 31);
      if (const Value* l = Find(c, "streams")) ch.videoMask = GetBits(*l, Key(cat, "streams"), 31);
      ch.name = OptString(c, "name", cat);
      ch.description = OptString(c, "description", cat);
      ch.role = OptString(c, "role", cat);
      r.channels.push_back(std::move(ch));
      p.inputs.push_back(OptString(c, "input", cat));
    });
    if (const Value* s = Find(v, "video")) {
      RecordingSynth::VideoStream stream = ReadVideoStream(*s, Key(at, "video"));
      stream.conference = true;
      r.stream = RecordingSynth::StreamDesc(stream);
    }
    if (const Value* l = Find(v, "active")) {
      ForEach(*l, Key(at, "active"), [&](const Value& a, const std::string& aat) {
        CheckObject(a, aat, {"begin", "end", "channels", "streams"});
        RecordingSynth::ParticipantSpec::Active act;
        act.begin = GetAt(a, "begin", aat);
        const Value* e = Find(a, "end");
        if (e == nullptr) Fail(Key(aat, "end"), "missing (seconds, or null: to the end)");
        if (!e->IsNull()) act.end = GetAt(a, "end", aat);
        if (const Value* c = Find(a, "channels"))
          act.audioMask = GetBits(*c, Key(aat, "channels"), 31);
        if (const Value* c = Find(a, "streams"))
          act.videoMask = GetBits(*c, Key(aat, "streams"), 31);
        p.active.push_back(act);
      });
    }
    if (const Value* l = Find(v, "fragments")) {
      ForEach(*l, Key(at, "fragments"), [&](const Value& f, const std::string& fat) {
        CheckObject(f, fat, {"at", "type", "channels", "bookmark", "tl", "lg", "tn"});
        RecordingSynth::ParticipantSpec::Timed<ParticipantRecord::Fragment> t;
        t.time = GetAt(f, "at", fat);
        if (const Value* n = Find(f, "type")) t.entry.type = GetI32(*n, Key(fat, "type"));
        if (const Value* n = Find(f, "channels"))
          t.entry.audioMask = GetBits(*n, Key(fat, "channels"), 31);
        if (const Value* n = Find(f, "bookmark"))
          t.entry.bookmarkId = GetU32(*n, Key(fat, "bookmark"));
        if (const Value* n = Find(f, "tl")) t.entry.tl = GetBool(*n, Key(fat, "tl"));
        t.entry.lg = OptString(f, "lg", fat);
        t.entry.tn = OptString(f, "tn", fat);
        if (t.entry.type != 1 && (t.entry.tl || !t.entry.lg.empty() || !t.entry.tn.empty())) {
          Fail(fat, "\"tl\", \"lg\" and \"tn\" belong to a fragment of type 1");
        }
        p.fragments.push_back(std::move(t));
      });
    }
    if (const Value* l = Find(v, "streamEntries")) {
      ForEach(*l, Key(at, "streamEntries"), [&](const Value& e, const std::string& eat) {
        CheckObject(e, eat, {"at", "type", "stream"});
        RecordingSynth::ParticipantSpec::Timed<ParticipantRecord::StreamEntry> t;
        t.time = GetAt(e, "at", eat);
        if (const Value* n = Find(e, "type")) t.entry.type = GetI32(*n, Key(eat, "type"));
        if (const Value* n = Find(e, "stream")) t.entry.stream = GetI32(*n, Key(eat, "stream"));
        if (t.entry.type != 1 && t.entry.stream != 0) Fail(eat, "\"stream\" belongs to type 1");
        p.streamEntries.push_back(t);
      });
    }
    if (const Value* l = Find(v, "bc")) {
      ForEach(*l, Key(at, "bc"), [&](const Value& e, const std::string& eat) {
        CheckObject(e, eat, {"at", "type", "channels", "bt"});
        RecordingSynth::ParticipantSpec::Timed<ParticipantRecord::BcEntry> t;
        t.time = GetAt(e, "at", eat);
        if (const Value* n = Find(e, "type")) t.entry.type = GetI32(*n, Key(eat, "type"));
        if (const Value* n = Find(e, "channels"))
          t.entry.audioMask = GetBits(*n, Key(eat, "channels"), 31);
        if (const Value* n = Find(e, "bt")) t.entry.bt = GetI32(*n, Key(eat, "bt"));
        if (t.entry.type != 1 && (t.entry.audioMask != 0 || t.entry.bt != 0)) {
          Fail(eat, "\"channels\" and \"bt\" belong to type 1");
        }
        p.bcEntries.push_back(t);
      });
    }
    synth.participants.push_back(std::move(p));
  });
}

void ReadConferenceLogs(const Value& list, std::vector<ConferenceLog>& out) {
  ForEach(list, "conferenceLogs", [&](const Value& v, const std::string& at) {
    CheckObject(
        v, at,
        {"kind", "enciphered", "opaqueBody", "value", "title", "bias", "entries", "events", "hex"});
    ConferenceLog log;
    const Value* kind = Find(v, "kind");
    if (kind == nullptr) Fail(Key(at, "kind"), "missing (2 text log, 3 event log, other: opaque)");
    log.kind = static_cast<std::uint8_t>(GetRange(*kind, Key(at, "kind"), 0, 255));
    if (const Value* n = Find(v, "value")) log.value = GetU64(*n, Key(at, "value"));
    const Value* hex = Find(v, "hex");
    const bool opaqueBody =
        Find(v, "opaqueBody") && GetBool(v["opaqueBody"], Key(at, "opaqueBody"));
    if (log.OpaqueKind()) {
      // The whole record: its kind byte, then the given bytes.
      for (const char* k : {"enciphered", "opaqueBody", "title", "bias", "entries", "events"}) {
        if (Find(v, k)) Fail(Key(at, k), "a log of another kind is only its bytes (\"hex\")");
      }
      log.raw.push_back(log.kind);
      if (hex != nullptr) {
        const std::vector<std::uint8_t> bytes =
            ParseHex(GetString(*hex, Key(at, "hex")), Key(at, "hex"));
        log.raw.insert(log.raw.end(), bytes.begin(), bytes.end());
      }
      out.push_back(std::move(log));
      return;
    }
    if (Find(v, "enciphered") && GetBool(v["enciphered"], Key(at, "enciphered"))) {
      log.flags |= ConferenceLog::kFlagEnciphered;
    }
    if (opaqueBody) {
      log.flags |= ConferenceLog::kFlagOpaque;
      log.title = ConferenceLog::kUnknownTitle;
      if (hex != nullptr) log.raw = ParseHex(GetString(*hex, Key(at, "hex")), Key(at, "hex"));
      for (const char* k : {"title", "bias", "entries", "events"}) {
        if (Find(v, k)) Fail(Key(at, k), "an opaque body is only its bytes (\"hex\")");
      }
      out.push_back(std::move(log));
      return;
    }
    if (hex != nullptr) Fail(Key(at, "hex"), "only for opaque logs");
    log.title = OptString(v, "title", at);
    if (const Value* n = Find(v, "bias")) log.bias = GetI32(*n, Key(at, "bias"));
    if (const Value* l = Find(v, "entries")) {
      if (log.kind != ConferenceLog::kTextLog)
        Fail(Key(at, "entries"), "only for a text log (kind 2)");
      ForEach(*l, Key(at, "entries"), [&](const Value& e, const std::string& eat) {
        CheckObject(e, eat, {"time", "color", "text"});
        ConferenceLog::Entry entry;
        if (const Value* n = Find(e, "time")) entry.time = GetI64(*n, Key(eat, "time"));
        if (const Value* n = Find(e, "color")) entry.color = GetI32(*n, Key(eat, "color"));
        entry.text = OptString(e, "text", eat);
        log.entries.push_back(std::move(entry));
      });
    }
    if (const Value* l = Find(v, "events")) {
      if (log.kind != ConferenceLog::kEventLog)
        Fail(Key(at, "events"), "only for an event log (kind 3)");
      ForEach(*l, Key(at, "events"), [&](const Value& e, const std::string& eat) {
        CheckObject(e, eat, {"code", "time", "id", "info", "detail"});
        ConferenceLog::Event ev;
        if (const Value* n = Find(e, "code")) ev.code = GetI32(*n, Key(eat, "code"));
        if (const Value* n = Find(e, "time")) ev.time = GetI64(*n, Key(eat, "time"));
        if (const Value* n = Find(e, "id")) ev.id = GetI32(*n, Key(eat, "id"));
        ev.info = OptString(e, "info", eat);
        if (const Value* d = Find(e, "detail")) {
          const std::string dat = Key(eat, "detail");
          CheckObject(*d, dat, {"type", "name", "cls", "stp", "vi", "srv", "cli", "stt"});
          ConferenceLog::Detail detail;
          auto i32 = [&](const char* name, std::int32_t& out32) {
            if (const Value* n = Find(*d, name)) out32 = GetI32(*n, Key(dat, name));
          };
          auto flag = [&](const char* name, bool& outFlag) {
            if (const Value* n = Find(*d, name)) outFlag = GetBool(*n, Key(dat, name));
          };
          i32("type", detail.type);
          detail.name = OptString(*d, "name", dat);
          i32("cls", detail.cls);
          i32("stp", detail.stp);
          flag("vi", detail.vi);
          flag("srv", detail.srv);
          flag("cli", detail.cli);
          flag("stt", detail.stt);
          ev.detail = std::move(detail);
        }
        log.events.push_back(std::move(ev));
      });
    }
    out.push_back(std::move(log));
  });
}

void ApplyDocument(const Value& root, RecordingWriter& writer, const std::string& folder,
                   bool dropInputs) {
  CheckObject(root, "",
              {"magic", "version", "chunks", "data", "tail", "damage", "format", "audio", "records",
               "video", "sessions", "signatures", "bookmarks", "caseNotes", "notesConfig",
               "caseTexts", "participants", "conferenceLogs"});

  if (const Value* v = Find(root, "magic")) {
    const std::string magic = GetString(*v, "magic");
    if (magic.size() > 8) Fail("magic", "at most 8 bytes");
    writer.SetMagic(magic);
  }

  const Value* version = Find(root, "version");
  if (version == nullptr) Fail("version", "missing");
  CheckObject(*version, "version", {"major", "minor"});
  if (!Find(*version, "major")) Fail("version.major", "missing");
  if (!Find(*version, "minor")) Fail("version.minor", "missing");
  writer.SetVersion(GetI32((*version)["major"], "version.major"),
                    GetI32((*version)["minor"], "version.minor"));

  if (const Value* v = Find(root, "chunks")) ReadChunks(*v, writer);

  if (const Value* v = Find(root, "data")) {
    CheckObject(*v, "data",
                {"text", "hex", "size", "fill", "written", "listed", "entryOffset", "entrySize"});
    writer.SetDataPayload(ReadPayload(*v, "data"));
    ReadChunkKnobs(*v, "data", writer.Data());
  }

  if (const Value* v = Find(root, "tail")) {
    CheckObject(*v, "tail", {"a", "b", "checksum"});
    const Value* a = Find(*v, "a");
    const Value* b = Find(*v, "b");
    const Value* sum = Find(*v, "checksum");
    writer.SetTail(a ? GetU32(*a, "tail.a") : 0, b ? GetU32(*b, "tail.b") : 0,
                   sum ? GetU32(*sum, "tail.checksum") : 0);
  }

  if (const Value* v = Find(root, "damage")) ReadDamage(*v, writer);

  RecordingSynth synth;
  synth.inputFolder = folder;
  if (const Value* v = Find(root, "format")) ReadFormat(*v, synth);
  if (const Value* v = Find(root, "audio")) ReadAudio(*v, synth);
  if (const Value* v = Find(root, "records")) ReadRecords(*v, synth);
  if (const Value* v = Find(root, "video")) ReadVideo(*v, synth);
  if (const Value* v = Find(root, "sessions")) ReadSessions(*v, synth);
  if (const Value* v = Find(root, "signatures")) ReadSignatures(*v, synth);
  if (const Value* v = Find(root, "bookmarks")) ReadBookmarks(*v, synth.bookmarks);
  if (const Value* v = Find(root, "caseNotes")) ReadCaseNotes(*v, synth.caseNotes);
  if (const Value* v = Find(root, "notesConfig")) {
    synth.notesConfig.emplace();
    ReadNotesConfig(*v, *synth.notesConfig);
  }
  if (const Value* v = Find(root, "caseTexts")) ReadCaseTexts(*v, synth.caseTexts);
  if (const Value* v = Find(root, "participants")) ReadParticipants(*v, synth);
  if (const Value* v = Find(root, "conferenceLogs")) ReadConferenceLogs(*v, synth.conferenceLogs);
  if (dropInputs) {
    for (RecordingSynth::Channel& c : synth.channels) c.input.clear();
    for (RecordingSynth::ParticipantSpec& p : synth.participants) p.inputs.clear();
  }
  std::string error;
  if (!synth.Apply(writer, &error)) throw DescriptionError(error);
}

}  // namespace

namespace {

bool ReadTextFile(const std::string& path, std::string& text, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool readFailed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (readFailed && error != nullptr) *error = "cannot read " + path + ": " + std::strerror(err);
  return !readFailed;
}

bool ParseDocument(std::string_view json, rapidjson::Document& doc, std::string* error) {
  doc.Parse<rapidjson::kParseCommentsFlag>(json.data(), json.size());
  if (!doc.HasParseError()) return true;
  if (error != nullptr) {
    *error = "not valid JSON at byte " + std::to_string(doc.GetErrorOffset()) + ": " +
             rapidjson::GetParseError_En(doc.GetParseError());
  }
  return false;
}

}  // namespace

bool SynthDescription::Apply(std::string_view json, RecordingWriter& writer, std::string* error,
                             const std::string& inputFolder) {
  rapidjson::Document doc;
  if (!ParseDocument(json, doc, error)) return false;
  try {
    ApplyDocument(doc, writer, inputFolder, false);
  } catch (const DescriptionError& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  return true;
}

bool SynthDescription::ApplyFile(const std::string& path, RecordingWriter& writer,
                                 std::string* error) {
  std::string text;
  if (!ReadTextFile(path, text, error)) return false;
  if (!Apply(text, writer, error, std::filesystem::path(path).parent_path().string())) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool SynthDescription::BookmarkFile(std::string_view json, std::vector<std::uint8_t>& bytes,
                                    std::string* error) {
  rapidjson::Document doc;
  if (!ParseDocument(json, doc, error)) return false;
  try {
    CheckObject(doc, "", {"version", "caseNotes", "bookmarks"});
    std::uint32_t version = ::BookmarkFile::kMinVersion;
    if (const Value* v = Find(doc, "version")) {
      version = GetRange(*v, "version", ::BookmarkFile::kMinVersion, ::BookmarkFile::kMaxVersion);
    }
    CaseNotes notes;
    if (const Value* v = Find(doc, "caseNotes")) ReadCaseNotes(*v, notes);
    std::vector<RecordingSynth::BookmarkSpec> specs;
    if (const Value* v = Find(doc, "bookmarks")) ReadBookmarks(*v, specs);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!specs[i].attachment.empty()) {
        Fail("bookmarks[" + std::to_string(i) + "]", "a bookmark file carries no attachments");
      }
    }
    // Narrowband Speex at 50 frames a second stands in for the audio.
    const SpeexChannelEncoder coder(SpeexChannelEncoder::Settings{});
    const BookmarkFormat bf{std::uint32_t(coder.SampleRate()), coder.BytesPerSecond(),
                            static_cast<std::uint16_t>(synth::SpeexExtraBytes(coder).size())};
    const std::size_t block = coder.BlockAlign();
    BookmarkList list;
    std::string why;
    if (!RecordingSynth::MakeBookmarks(
            specs, ::BookmarkFile::kContentVersion, bf, block,
            [&](double t) {
              return static_cast<std::uint64_t>(
                  std::floor(t * bf.avgBytesPerSec / double(block) + 1e-9));
            },
            [](std::size_t) { return 0; }, list, &why)) {
      Fail("bookmarks", why);
    }
    std::optional<std::vector<std::uint8_t>> built = ::BookmarkFile::Build(notes, list, version);
    if (!built) Fail("bookmarks", "the bookmark file cannot be written");
    bytes = std::move(*built);
    return true;
  } catch (const DescriptionError& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

bool SynthDescription::BookmarkFileFromPath(const std::string& path,
                                            std::vector<std::uint8_t>& bytes, std::string* error) {
  std::string text;
  if (!ReadTextFile(path, text, error)) return false;
  if (!BookmarkFile(text, bytes, error)) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool SynthDescription::ApplyDemo(RecordingWriter& writer, const std::string& inputFolder,
                                 std::string* error) {
  rapidjson::Document doc;
  if (!ParseDocument(kDemoDescription, doc, error)) return false;
  try {
    ApplyDocument(doc, writer, inputFolder, inputFolder.empty());
  } catch (const DescriptionError& e) {
    if (error != nullptr) *error = std::string("demo: ") + e.what();
    return false;
  }
  return true;
}
