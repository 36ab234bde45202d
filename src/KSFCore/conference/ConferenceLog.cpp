#include "KSFCore/conference/ConferenceLog.h"

#include <cstring>
#include <new>
#include <utility>

#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagShort = "CLOGRECSHORT001";
constexpr const char* kTagText = "CLOGBODYTEXT002";
constexpr const char* kTagParse = "CLOGPARSEXML003";
constexpr const char* kTagItem = "CLOGMISSITEM004";
constexpr const char* kTagWrite = "CLOGWRITEXML005";

constexpr const char* kTitle = "RaRcd";
constexpr const char* kBias = "bias";

using Element = ItemTree::Element;

struct Failure {
  const char* tag;
  std::string detail;
};

// Enciphers and deciphers alike.
void ApplyRecordCipher(std::vector<std::uint8_t>& body) {
  const std::string key = CipherKeys::Get(CipherKeys::Key::RecordKey);
  FieldCipher::CryptWithKey(key, body.data(), body.data(), body.size());
}

std::int32_t Required(const ItemTree& t, Element e, const char* name, std::size_t index) {
  const auto v = t.GetInt(e, name);
  if (!v) throw Failure{kTagItem, FormatStr("item=%s event=%zu", name, index)};
  return *v;
}

void ReadTree(const ItemTree& t, ConferenceLog& log) {
  const Element root = t.Root();
  log.bias = t.GetInt(root, kBias).value_or(ConferenceLog::kNoBias);
  log.title = t.GetString(root, kTitle).value_or(std::string());
  for (Element e = t.FirstItem(root); e; e = t.NextItem(root, e)) {
    if (e == t.FindElement(root, kTitle)) continue;
    if (log.kind == ConferenceLog::kTextLog) {
      ConferenceLog::Entry entry;
      entry.time = t.GetInt64(e, "tmu").value_or(0);
      entry.color = t.GetInt(e, "cl").value_or(0);
      entry.text = t.GetString(e, "tx").value_or(std::string());
      log.entries.push_back(std::move(entry));
      continue;
    }
    const std::size_t index = log.events.size();
    ConferenceLog::Event ev;
    ev.code = Required(t, e, "ev", index);
    const auto time = t.GetInt64(e, "tm");
    if (!time) throw Failure{kTagItem, FormatStr("item=tm event=%zu", index)};
    ev.time = *time;
    ev.id = t.GetInt(e, "id").value_or(0);
    ev.info = t.GetString(e, "inf").value_or(std::string());
    if (const auto type = t.GetInt(e, "tp")) {
      ConferenceLog::Detail d;
      d.type = *type;
      d.name = t.GetString(e, "nm").value_or(std::string());
      d.cls = Required(t, e, "cls", index);
      d.stp = Required(t, e, "stp", index);
      d.vi = Required(t, e, "vi", index) != 0;
      d.srv = Required(t, e, "srv", index) != 0;
      d.cli = Required(t, e, "cli", index) != 0;
      d.stt = Required(t, e, "stt", index) != 0;
      ev.detail = std::move(d);
    }
    log.events.push_back(std::move(ev));
  }
}

// Reads the body of a known kind (already deciphered) into `log`.
void ReadBody(const std::vector<std::uint8_t>& body, int version, ConferenceLog& log) {
  if (version < ConferenceLog::kTreeVersion) {
    const void* nul = body.empty() ? nullptr : std::memchr(body.data(), 0, body.size());
    if (nul == nullptr || static_cast<const std::uint8_t*>(nul) != &body.back()) {
      throw Failure{kTagText, FormatStr("body=%zu", body.size())};
    }
    log.title.assign(reinterpret_cast<const char*>(body.data()), body.size() - 1);
    return;
  }
  ItemTree tree;
  if (!tree.ParseDocument(body.data(), body.size())) {
    throw Failure{kTagParse, FormatStr("body=%zu", body.size())};
  }
  ReadTree(tree, log);
}

void Check(bool ok, const char* item) {
  if (!ok) throw Failure{kTagWrite, FormatStr("item=%s", item)};
}

std::string WriteTree(const ConferenceLog& log) {
  ItemTree t;
  Check(t.NewDocument(), "Root");
  const Element root = t.Root();
  if (log.bias != ConferenceLog::kNoBias) Check(t.SetInt(root, kBias, log.bias), kBias);
  if (log.kind == ConferenceLog::kTextLog || !log.title.empty()) {
    Check(t.SetString(root, kTitle, log.title), kTitle);
  }
  for (const ConferenceLog::Entry& entry : log.entries) {
    const Element e = t.AddElement(root, "RaEv");
    Check(static_cast<bool>(e), "RaEv");
    Check(t.SetInt64(e, "tmu", entry.time), "tmu");
    Check(t.SetInt(e, "cl", entry.color), "cl");
    Check(t.SetString(e, "tx", entry.text), "tx");
  }
  for (const ConferenceLog::Event& ev : log.events) {
    const Element e = t.AddElement(root, "brd");
    Check(static_cast<bool>(e), "brd");
    Check(t.SetInt(e, "ev", ev.code), "ev");
    Check(t.SetInt64(e, "tm", ev.time), "tm");
    Check(t.SetInt(e, "id", ev.id), "id");
    if (!ev.info.empty()) Check(t.SetString(e, "inf", ev.info), "inf");
    if (const auto& d = ev.detail) {
      Check(t.SetInt(e, "tp", d->type), "tp");
      if (!d->name.empty()) Check(t.SetString(e, "nm", d->name), "nm");
      Check(t.SetInt(e, "cls", d->cls), "cls");
      Check(t.SetInt(e, "stp", d->stp), "stp");
      Check(t.SetBool(e, "vi", d->vi), "vi");
      Check(t.SetBool(e, "srv", d->srv), "srv");
      Check(t.SetBool(e, "cli", d->cli), "cli");
      Check(t.SetBool(e, "stt", d->stt), "stt");
    }
  }
  auto text = t.SaveDocument(false);
  Check(text.has_value(), "document");
  return std::move(*text);
}

}  // namespace

bool ConferenceLog::Read(const std::uint8_t* bytes, std::size_t length, int version,
                         COneErrInfo* err) {
  ConferenceLog read;
  COneErrInfo local;
  try {
    if (length == 0 || (bytes[0] != kTextLog && bytes[0] != kEventLog)) {
      read.kind = length == 0 ? 0 : bytes[0];
      read.raw.assign(bytes, bytes + length);
      *this = std::move(read);
      return true;
    }
    if (length < kHeaderBytes) throw Failure{kTagShort, FormatStr("length=%zu", length)};
    ByteReader r(bytes, length);
    read.kind = r.U8();
    read.flags = r.U32();
    read.value = r.U64();
    std::vector<std::uint8_t> body(bytes + kHeaderBytes, bytes + length);
    if ((read.flags & kFlagOpaque) != 0) {
      read.raw = std::move(body);
      read.title = kUnknownTitle;
    } else {
      if ((read.flags & kFlagEnciphered) != 0) ApplyRecordCipher(body);
      ReadBody(body, version, read);
    }
    *this = std::move(read);
    return true;
  } catch (const Failure& f) {
    local.SetErr(f.tag, 0, nullptr, FormatStr("%s kind=%u", f.detail.c_str(), bytes[0]).c_str());
  } catch (const std::bad_alloc&) {
    local.SetErr(kTagParse, 0, nullptr, "out of memory");
  }
  local.SetCode(kErrDamagedFile);
  return COneErrInfo::Finish(err, local);
}

bool ConferenceLog::Write(int version, std::vector<std::uint8_t>& bytes, COneErrInfo* err) const {
  bytes.clear();
  if (OpaqueKind()) {
    bytes = raw;
    return true;
  }
  std::string detail;
  try {
    std::vector<std::uint8_t> body;
    if (OpaqueBody()) {
      body = raw;
    } else {
      if (version < kTreeVersion) {
        const std::string_view text(title.c_str());  // ends at a NUL inside
        body.assign(text.begin(), text.end());
        body.push_back(0);
      } else {
        const std::string text = WriteTree(*this);
        body.assign(text.begin(), text.end());
      }
      if ((flags & kFlagEnciphered) != 0) ApplyRecordCipher(body);
    }
    ByteWriter w;
    w.U8(kind).U32(flags).U64(value).Raw(body.data(), body.size());
    bytes = std::move(w.Bytes());
    return true;
  } catch (const Failure& f) {
    detail = f.detail;
  } catch (const std::bad_alloc&) {
    detail = "out of memory";
  }
  bytes.clear();
  return COneErrInfo::Fail(err, kTagWrite, nullptr, FormatStr("%s kind=%u", detail.c_str(), kind));
}
