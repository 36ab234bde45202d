/*
 * Reads and writes one conference log record: a one-byte kind, a 32-bit flags word and a 64-bit
 * value, then a body. Read keeps records of other kinds and opaque bodies as raw bytes. Otherwise
 * it deciphers the body when the enciphered flag is set and reads it as NUL-ended title text
 * (before kTreeVersion) or as an item tree of text entries or events. Write rebuilds the same
 * layout and enciphers with the same key. Both run their work inside CFailureEdge::Run, whose
 * result they return, and every failure inside is thrown through Fail.
 */
#include "KSFCore/conference/ConferenceLog.h"

#include <cstring>
#include <utility>

#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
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

// Every failure names the record's kind.
[[noreturn]] void Fail(const char* tag, const std::string& detail, std::uint8_t kind) {
  // The record's kind is appended to every detail text after "kind=".
  throw CInternalFailure(tag, FormatStr("%s kind=%u", detail.c_str(), kind));
}

// Enciphers and deciphers alike.
void ApplyRecordCipher(std::vector<std::uint8_t>& body) {
  const std::string key = CipherKeys::Get(CipherKeys::Key::RecordKey);
  // The key is fetched on each call, and the body is transformed in place at the same size.
  FieldCipher::CryptWithKey(key, body.data(), body.data(), body.size());
}

std::int32_t Required(const ItemTree& t, Element e, const char* name, std::size_t index,
                      std::uint8_t kind) {
  const auto v = t.GetInt(e, name);
  // An item for which GetInt gives no value fails the whole read, naming the item and the event
  // index.
  if (!v) Fail(kTagItem, FormatStr("item=%s event=%zu", name, index), kind);
  return *v;
}

void ReadTree(const ItemTree& t, ConferenceLog& log) {
  const Element root = t.Root();
  // An absent bias reads as kNoBias, which WriteTree takes as the cue to leave bias out.
  log.bias = t.GetInt(root, kBias).value_or(ConferenceLog::kNoBias);
  log.title = t.GetString(root, kTitle).value_or(std::string());
  for (Element e = t.FirstItem(root); e; e = t.NextItem(root, e)) {
    // Every child item is read as an entry or an event, except the title element.
    if (e == t.FindElement(root, kTitle)) continue;
    // A text log reads entries whose items are all optional; an event log requires ev and tm.
    if (log.kind == ConferenceLog::kTextLog) {
      ConferenceLog::Entry entry;
      entry.time = t.GetInt64(e, "tmu").value_or(0);
      entry.color = t.GetInt(e, "cl").value_or(0);
      entry.text = t.GetString(e, "tx").value_or(std::string());
      log.entries.push_back(std::move(entry));
      continue;
    }
    // The index is the event's number among those read so far and appears only in failure details.
    const std::size_t index = log.events.size();
    ConferenceLog::Event ev;
    ev.code = Required(t, e, "ev", index, log.kind);
    const auto time = t.GetInt64(e, "tm");
    if (!time) Fail(kTagItem, FormatStr("item=tm event=%zu", index), log.kind);
    ev.time = *time;
    ev.id = t.GetInt(e, "id").value_or(0);
    ev.info = t.GetString(e, "inf").value_or(std::string());
    // A detail exists only when tp is present; then cls, stp, vi, srv, cli and stt are required,
    // and the last four are true when nonzero.
    if (const auto type = t.GetInt(e, "tp")) {
      ConferenceLog::Detail d;
      d.type = *type;
      d.name = t.GetString(e, "nm").value_or(std::string());
      d.cls = Required(t, e, "cls", index, log.kind);
      d.stp = Required(t, e, "stp", index, log.kind);
      d.vi = Required(t, e, "vi", index, log.kind) != 0;
      d.srv = Required(t, e, "srv", index, log.kind) != 0;
      d.cli = Required(t, e, "cli", index, log.kind) != 0;
      d.stt = Required(t, e, "stt", index, log.kind) != 0;
      ev.detail = std::move(d);
    }
    log.events.push_back(std::move(ev));
  }
}

// Reads the body of a known kind (already deciphered) into `log`.
void ReadBody(const std::vector<std::uint8_t>& body, int version, ConferenceLog& log) {
  if (version < ConferenceLog::kTreeVersion) {
    const void* nul = body.empty() ? nullptr : std::memchr(body.data(), 0, body.size());
    // The body must hold exactly one NUL, as its last byte. Bytes 'a','b',0 give the title "ab";
    // 'a',0,'b',0 fails because its first NUL is not the last byte, and an empty body fails too.
    if (nul == nullptr || static_cast<const std::uint8_t*>(nul) != &body.back()) {
      Fail(kTagText, FormatStr("body=%zu", body.size()), log.kind);
    }
    log.title.assign(reinterpret_cast<const char*>(body.data()), body.size() - 1);
    return;
  }
  ItemTree tree;
  if (!tree.ParseDocument(body.data(), body.size())) {
    Fail(kTagParse, FormatStr("body=%zu", body.size()), log.kind);
  }
  ReadTree(tree, log);
}

std::string WriteTree(const ConferenceLog& log) {
  const auto check = [&log](bool ok, const char* item) {
    // The first setter that fails throws with the item's name.
    if (!ok) Fail(kTagWrite, FormatStr("item=%s", item), log.kind);
  };
  ItemTree t;
  check(t.NewDocument(), "Root");
  const Element root = t.Root();
  // bias is written only when it differs from kNoBias, which matches Read's default.
  if (log.bias != ConferenceLog::kNoBias) check(t.SetInt(root, kBias, log.bias), kBias);
  // A text log always writes the title, even an empty one; an event log writes it only when it has
  // one.
  if (log.kind == ConferenceLog::kTextLog || !log.title.empty()) {
    check(t.SetString(root, kTitle, log.title), kTitle);
  }
  // ReadTree tells entries from events by the log's kind, not by element name, so the written log
  // should hold only the list its kind reads.
  for (const ConferenceLog::Entry& entry : log.entries) {
    const Element e = t.AddElement(root, "RaEv");
    check(static_cast<bool>(e), "RaEv");
    check(t.SetInt64(e, "tmu", entry.time), "tmu");
    check(t.SetInt(e, "cl", entry.color), "cl");
    check(t.SetString(e, "tx", entry.text), "tx");
  }
  for (const ConferenceLog::Event& ev : log.events) {
    const Element e = t.AddElement(root, "brd");
    check(static_cast<bool>(e), "brd");
    check(t.SetInt(e, "ev", ev.code), "ev");
    check(t.SetInt64(e, "tm", ev.time), "tm");
    check(t.SetInt(e, "id", ev.id), "id");
    // inf and nm are left out when empty, which reads back as the same empty string.
    if (!ev.info.empty()) check(t.SetString(e, "inf", ev.info), "inf");
    if (const auto& d = ev.detail) {
      check(t.SetInt(e, "tp", d->type), "tp");
      if (!d->name.empty()) check(t.SetString(e, "nm", d->name), "nm");
      check(t.SetInt(e, "cls", d->cls), "cls");
      check(t.SetInt(e, "stp", d->stp), "stp");
      check(t.SetBool(e, "vi", d->vi), "vi");
      check(t.SetBool(e, "srv", d->srv), "srv");
      check(t.SetBool(e, "cli", d->cli), "cli");
      check(t.SetBool(e, "stt", d->stt), "stt");
    }
  }
  auto text = t.SaveDocument(false);
  check(text.has_value(), "document");
  return std::move(*text);
}

}  // namespace

bool ConferenceLog::Read(const std::uint8_t* bytes, std::size_t length, int version,
                         COneErrInfo* err) {
  return CFailureEdge(kTagParse).Code(kErrDamagedFile).Run(err, [&] {
    // The record is built in a local and moved into *this only at the end, so a failure part way
    // leaves the object unchanged.
    ConferenceLog read;
    // An empty record, or one of another kind, is kept whole in raw with its first byte as kind;
    // nothing else is parsed.
    if (length == 0 || (bytes[0] != kTextLog && bytes[0] != kEventLog)) {
      read.kind = length == 0 ? 0 : bytes[0];
      read.raw.assign(bytes, bytes + length);
      *this = std::move(read);
      return;
    }
    // A record of a known kind must hold the whole header before it is read.
    if (length < kHeaderBytes) Fail(kTagShort, FormatStr("length=%zu", length), bytes[0]);
    ByteReader r(bytes, length);
    read.kind = r.U8();
    read.flags = r.U32();
    read.value = r.U64();
    std::vector<std::uint8_t> body(bytes + kHeaderBytes, bytes + length);
    if ((read.flags & kFlagOpaque) != 0) {
      read.raw = std::move(body);
      // An opaque body is stored as it is, without deciphering, under kUnknownTitle.
      read.title = kUnknownTitle;
    } else {
      if ((read.flags & kFlagEnciphered) != 0) ApplyRecordCipher(body);
      ReadBody(body, version, read);
    }
    *this = std::move(read);
  });
}

bool ConferenceLog::Write(int version, std::vector<std::uint8_t>& bytes, COneErrInfo* err) const {
  bytes.clear();
  // When OpaqueKind() holds, raw is the whole record and is returned without a header or the
  // failure wrapper.
  if (OpaqueKind()) {
    bytes = raw;
    return true;
  }
  return CFailureEdge(kTagWrite).Run(err, [&] {
    std::vector<std::uint8_t> body;
    if (OpaqueBody()) {
      // An opaque body is written back as stored, without enciphering again.
      body = raw;
    } else {
      if (version < kTreeVersion) {
        const std::string_view text(title.c_str());  // ends at a NUL inside
        body.assign(text.begin(), text.end());
        // The single trailing NUL keeps ReadBody's rule of exactly one NUL at the end.
        body.push_back(0);
      } else {
        const std::string text = WriteTree(*this);
        body.assign(text.begin(), text.end());
      }
      // Only the body is enciphered, after it is built; the header stays plain.
      if ((flags & kFlagEnciphered) != 0) ApplyRecordCipher(body);
    }
    ByteWriter w;
    // The header is written from kind, flags and value in the same order Read takes them.
    w.U8(kind).U32(flags).U64(value).Raw(body.data(), body.size());
    bytes = std::move(w.Bytes());
  });
}
