#include "ksf-synth/SynthDescription.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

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

void ApplyDocument(const Value& root, RecordingWriter& writer) {
  CheckObject(root, "", {"magic", "version", "chunks", "data", "tail", "damage"});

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
}

}  // namespace

bool SynthDescription::Apply(std::string_view json, RecordingWriter& writer, std::string* error) {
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
    ApplyDocument(doc, writer);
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
  if (!Apply(text, writer, error)) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}
