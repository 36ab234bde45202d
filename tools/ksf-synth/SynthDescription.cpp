#include "ksf-synth/SynthDescription.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "WinCommon/FileTime.h"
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
      CheckObject(c, at, {"name", "description", "role", "input"});
      RecordingSynth::Channel ch;
      ch.desc.name = OptString(c, "name", at);
      ch.desc.description = OptString(c, "description", at);
      ch.desc.role = OptString(c, "role", at);
      ch.input = OptString(c, "input", at);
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

void ReadVideo(const Value& list, RecordingSynth& synth) {
  ForEach(list, "video", [&](const Value& v, const std::string& at) {
    CheckObject(v, at,
                {"codec", "width", "height", "fps", "keyInterval", "name", "quality", "conference",
                 "encryptedKeyFrames", "value"});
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
    if (const Value* keys = Find(v, "encryptedKeyFrames")) {
      ForEach(*keys, Key(at, "encryptedKeyFrames"), [&](const Value& k, const std::string& kat) {
        s.encryptedKeyFrames.insert(static_cast<std::int64_t>(GetU32(k, kat)));
      });
    }
    synth.video.push_back(std::move(s));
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

void ApplyDocument(const Value& root, RecordingWriter& writer, const std::string& folder) {
  CheckObject(root, "",
              {"magic", "version", "chunks", "data", "tail", "damage", "format", "audio", "records",
               "video", "sessions", "signatures"});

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
  std::string error;
  if (!synth.Apply(writer, &error)) throw DescriptionError(error);
}

}  // namespace

bool SynthDescription::Apply(std::string_view json, RecordingWriter& writer, std::string* error,
                             const std::string& inputFolder) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseCommentsFlag>(json.data(), json.size());
  if (doc.HasParseError()) {
    if (error != nullptr) {
      *error = "not valid JSON at byte " + std::to_string(doc.GetErrorOffset()) + ": " +
               rapidjson::GetParseError_En(doc.GetParseError());
    }
    return false;
  }
  try {
    ApplyDocument(doc, writer, inputFolder);
  } catch (const DescriptionError& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  return true;
}

bool SynthDescription::ApplyFile(const std::string& path, RecordingWriter& writer,
                                 std::string* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(err);
    return false;
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(errno);
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool readFailed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (readFailed) return fail(err);
  if (!Apply(text, writer, error, std::filesystem::path(path).parent_path().string())) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}
