// qebplay search URL [--user U] [--text T] [--date D[..D]] [--field NAME=VALUE ...] [--json]
//                    [--open N [--render OUT.wav]] [--password-stdin] [--save-password]
//
// Searches the recordings of a VEX web access server (URL: its search
// page) by free text, recording date and the server's case fields, and
// prints the results: a header line, then one line per recording with its
// number, its case fields, its date and its name on the server, separated
// by tabs (or, with --json, one JSON object). With --open N the N-th result
// is resolved to its download address and played (or, with --render, its
// audio written to OUT.wav as `qebplay render` does).
//
// Dates are yyyy.MM.dd; "D1..D2" is a range (either end may be left out).
// --field takes the field's caption as the server names it (letter case
// ignored) or its number, and for a date field a date or a range.
//
// Without --user, the user of the settings (VEXUsr) is taken when URL is
// the server the settings name (VEXURL).
//
// The password comes from the keyring (the item of URL and the user), or
// is asked on the terminal without echo, or with --password-stdin read
// from the first line of standard input; it is never taken from the
// command line. --save-password stores it in the keyring once the server
// accepted it. The CAFile and VEXTimeout settings apply.
//
// Exit status 0, 1 when the server or the search fails (with the server's
// message), 2 for wrong arguments. Main thread.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "RemoteInput.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "document/Sett.h"
#include "document/ui/SearchForm.h"
#include "platform/FileUserDefaults.h"
#include "platform/LoopDispatcher.h"
#include "platform/SecretStore.h"
#include "remote/URLParts.h"
#include "search/VEXProtocol.h"
#include "search/VEXSearch.h"

namespace {

constexpr const char* kUsage =
    "search URL [--user U] [--text T] [--date YYYY.MM.DD[..YYYY.MM.DD]] [--field NAME=VALUE ...] "
    "[--json] [--open N [--render OUT.wav]] [--password-stdin] [--save-password]";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"search", kUsage, "search the recordings of a VEX server, and open one", &Run});

struct Options {
  std::string url;
  RemoteInput::Credentials credentials;
  std::string text;
  std::optional<std::string> date;
  std::vector<std::pair<std::string, std::string>> fields;  // NAME, VALUE
  bool json = false;
  int open = 0;  // 1-based; 0: none
  std::string render;
  bool savePassword = false;
};

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay search: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

int Failure(std::ostream& err, const std::string& why) {
  err << "qebplay search: " << CommandTable::TerminalLines(why) << '\n';
  return CommandTable::kExitFailure;
}

std::string ErrorText(const NetError& e) {
  std::string text = e.description;
  if (!e.recoverySuggestion.empty()) text += ": " + e.recoverySuggestion;
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// "D" or "D1..D2" (an end may be empty) into first/second/range; false
// with *why naming the text that is no date.
bool ParseDates(const std::string& value, std::string* first, std::string* second, bool* range,
                std::string* why) {
  const std::size_t dots = value.find("..");
  *range = dots != std::string::npos;
  *first = *range ? value.substr(0, dots) : value;
  *second = *range ? value.substr(dots + 2) : std::string();
  for (const std::string* d : {first, second}) {
    if (!d->empty() && !SearchForm::IsDate(*d)) {
      *why = "Invalid date: \"" + Shown(*d) + "\" (dates are YYYY.MM.DD, a range D1..D2)";
      return false;
    }
  }
  if (first->empty() && second->empty()) {
    *why = "Invalid date: \"" + Shown(value) + "\"";
    return false;
  }
  return true;
}

// The server's case field a --field NAME means: its caption or number.
std::optional<std::size_t> FieldIndex(const VEXSrvInfo& info, const std::string& name) {
  const std::size_t n = VEXProtocol::CaseFieldCount(info);
  for (std::size_t i = 0; i < n; ++i) {
    if (SameIgnoringAsciiCase(VEXProtocol::CaseFieldName(info, i), name)) return i;
  }
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    const std::size_t i = std::stoul(name.substr(0, 3));
    if (i >= 1 && i <= n) return i - 1;
  }
  return std::nullopt;
}

std::string FieldList(const VEXSrvInfo& info) {
  std::string list;
  for (std::size_t i = 0; i < VEXProtocol::CaseFieldCount(info); ++i) {
    list += (i > 0 ? ", " : "") + VEXProtocol::CaseFieldName(info, i);
    if (VEXProtocol::CaseFieldType(info, i) == VEXProtocol::kDateFieldType) list += " (date)";
  }
  return list.empty() ? "none" : list;
}

std::string Json(const std::string& s) {
  std::string r = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      r += '\\';
      r += c;
    } else if (b < 0x20 || b == 0x7F) {
      r += FormatStr("\\u%04x", b);
    } else {
      r += c;
    }
  }
  return r + "\"";
}

// Server texts on the terminal: no control bytes, no tabs inside a column.
std::string Cell(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return r;
}

void PrintResults(const VEXSearch& search, bool json, std::ostream& out) {
  const VEXSrvInfo& info = search.GetVEXSrvInfo();
  const std::size_t nFields = VEXProtocol::CaseFieldCount(info);
  const AdsConstArrayRef files = search.GetFindResults().Record().Array("FoundFiles");
  const bool overflow = search.GetFindResults().Field("Overflow").Int() != 0;
  if (json) {
    out << "{\"fields\":[";
    for (std::size_t i = 0; i < nFields; ++i) {
      out << (i > 0 ? "," : "") << Json(VEXProtocol::CaseFieldName(info, i));
    }
    out << "],\"overflow\":" << (overflow ? "true" : "false") << ",\"files\":[";
    for (std::size_t k = 0; k < files.Count(); ++k) {
      const AdsConstRecordRef f = files.RecordAt(k);
      const AdsConstArrayRef fs = f.Array("Fs");
      out << (k > 0 ? "," : "") << "{\"number\":" << k + 1
          << ",\"name\":" << Json(f.Field("N").Text()) << ",\"date\":" << Json(f.Field("T").Text())
          << ",\"duration\":" << f.Field("D").Int() << ",\"values\":[";
      for (std::size_t i = 0; i < fs.Count(); ++i)
        out << (i > 0 ? "," : "") << Json(fs.At(i).Text());
      out << "]}";
    }
    out << "]}\n";
    return;
  }
  out << "#";
  for (std::size_t i = 0; i < nFields; ++i)
    out << '\t' << Cell(VEXProtocol::CaseFieldName(info, i));
  out << "\tDate\tRecording\n";
  for (std::size_t k = 0; k < files.Count(); ++k) {
    const AdsConstRecordRef f = files.RecordAt(k);
    const AdsConstArrayRef fs = f.Array("Fs");
    out << k + 1;
    for (std::size_t i = 0; i < nFields; ++i) {
      out << '\t' << (i < fs.Count() ? Cell(fs.At(i).Text()) : std::string());
    }
    out << '\t' << Cell(f.Field("T").Text()) << '\t' << Cell(f.Field("N").Text()) << '\n';
  }
}

int ParseArgs(const std::vector<std::string>& args, Options* o, std::ostream& out,
              std::ostream& err, bool* help) {
  ArgumentReader reader(args);
  std::string why;
  while (reader.Next()) {
    if (reader.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      *help = true;
      return CommandTable::kExitOk;
    }
    if (reader.IsWord()) {
      if (!o->url.empty()) return Usage(err, "one URL only, not also " + Shown(reader.Current()));
      o->url = reader.Current();
    } else if (RemoteInput::TakeOption(reader, &o->credentials, &why)) {
      if (!why.empty()) return Usage(err, why);
    } else if (reader.Is("--text")) {
      if (!reader.Value(&o->text)) return Usage(err, MissingValue("--text", "a text to find"));
    } else if (reader.Is("--date")) {
      std::string d;
      if (!reader.Value(&d)) return Usage(err, MissingValue("--date", "YYYY.MM.DD[..YYYY.MM.DD]"));
      o->date = d;
    } else if (reader.Is("--field")) {
      std::string f;
      if (!reader.Value(&f)) return Usage(err, MissingValue("--field", "NAME=VALUE"));
      const std::size_t eq = f.find('=');
      if (eq == std::string::npos || eq == 0) {
        return Usage(err, WrongValue("--field", f, "NAME=VALUE"));
      }
      o->fields.emplace_back(f.substr(0, eq), f.substr(eq + 1));
    } else if (reader.Is("--json")) {
      o->json = true;
    } else if (reader.Is("--open")) {
      double n = 0;
      if (!reader.Number(&n, 1, 1e6, "a result number from 1", &why)) return Usage(err, why);
      if (n != static_cast<int>(n))
        return Usage(err, WrongValue("--open", reader.LastValue(), "a result number from 1"));
      o->open = static_cast<int>(n);
    } else if (reader.Is("--render")) {
      if (!reader.Value(&o->render)) return Usage(err, MissingValue("--render", "a WAV file"));
    } else if (reader.Is("--save-password")) {
      o->savePassword = true;
    } else if (reader.Is("--password")) {
      return Usage(err,
                   "--password is not taken: a password on the command line is seen by other "
                   "users; use the keyring, the terminal or --password-stdin");
    } else {
      return Usage(err, "unknown option " + Shown(reader.Current()));
    }
  }
  if (o->url.empty()) return Usage(err, "a URL (the server's search page) is needed");
  if (!RemoteInput::IsAddress(o->url)) {
    return Usage(err, Shown(o->url) + " is not an http: or https: address");
  }
  if (!o->render.empty() && o->open == 0) return Usage(err, "--render needs --open N");
  if (o->json && o->open != 0)
    return Usage(err, "--json lists the results; it does not go with --open");
  if (o->text.empty() && !o->date && o->fields.empty()) {
    return Usage(err, "Search parameters are empty. (give --text, --date or --field)");
  }
  return -1;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bool help = false;
  const int parsed = ParseArgs(args, &o, out, err, &help);
  if (parsed >= 0) return parsed;

  // The settings (an older text's clear password moves to the keyring here).
  Sett sett;
  const std::string settingsPath = FileUserDefaults::DefaultPath();
  if (!settingsPath.empty()) {
    FileUserDefaults store(settingsPath);
    sett.Load(store);
  }
  // The server the settings name: its user unless another is given.
  if (o.credentials.user.empty() && o.url == sett.Text("VEXURL")) {
    o.credentials.user = sett.Text("VEXUsr");
  }
  if (o.credentials.passwordStdin && o.credentials.user.empty()) {
    return Usage(err, "--password-stdin needs --user");
  }
  if (o.savePassword && o.credentials.user.empty()) {
    return Usage(err, "--save-password needs --user");
  }
  SecretStore& secrets = SecretStore::Shared();
  // A password moved out of an older settings text without a keyring to
  // take it.
  if (!secrets.Notice().empty()) err << "qebplay search: " << secrets.Notice() << '\n';

  // The password: standard input when asked for, else the keyring, else
  // the terminal.
  std::optional<std::string> password;
  const SecretStore::Key key{o.url, o.credentials.user};
  if (!o.credentials.user.empty()) {
    if (!o.credentials.passwordStdin) {
      std::string stored, why;
      if (secrets.Lookup(key, &stored, &why) == SecretStore::Result::kOk) password = stored;
    }
    if (!password) {
      URLOpener::Options asked;
      std::string why;
      if (!RemoteInput::MakeOptions(o.credentials, &asked, &why)) return Failure(err, why);
      password = asked.password;
    }
  }

  LoopDispatcher loop;
  VEXSearch search(loop, &RMDMac::Instance());
  if (sett.Has("VEXTimeout")) search.SetTimeout(sett.Int("VEXTimeout"));
  search.SetCAFile(sett.Text("CAFile"));
  RMDMac::Instance().PrintfNS(0, "Act: search [%s] begin", URLParts::Redacted(o.url).c_str());

  NetError netErr;
  if (!search.InitVEXSearch(o.url, o.credentials.user, password ? &*password : nullptr, &netErr)) {
    return Failure(err, netErr.Text());
  }
  // Every wait ends by the receivers' and the protocol's own time-outs; the
  // limit here only guards against a fault of this program.
  const std::int64_t limitMs = (static_cast<std::int64_t>(search.Timeout()) * 3 + 60) * 1000;
  loop.RunUntil([&] { return search.GetSearchStage() != VEXSearch::kSearchLoading; }, limitMs);
  if (search.GetSearchStage() != VEXSearch::kSearchConnected) {
    const auto& e = search.GetHttpCBErr();
    return Failure(err, e ? ErrorText(*e) : "the server did not answer");
  }

  if (o.savePassword && password) {
    std::string why;
    if (secrets.Store(key, *password, &why) != SecretStore::Result::kOk) {
      err << "qebplay search: the password cannot be saved: " << why << '\n';
    } else if (!secrets.Persistent()) {
      err << "qebplay search: " << secrets.Notice() << '\n';
    }
  }

  // The criteria, checked against the server's case fields.
  const VEXSrvInfo& info = search.GetVEXSrvInfo();
  VEXSearchParams& params = search.GetSearchParams();
  params.sTxt = o.text;
  std::string why;
  if (o.date && !ParseDates(*o.date, &params.sRec1, &params.sRec2, &params.bRecRange, &why)) {
    return Usage(err, why);
  }
  for (const auto& [name, value] : o.fields) {
    const std::optional<std::size_t> index = FieldIndex(info, name);
    if (!index) {
      return Usage(
          err, "the server has no case field " + Shown(name) + "; its fields: " + FieldList(info));
    }
    const std::size_t i = *index;
    if (VEXProtocol::CaseFieldType(info, i) == VEXProtocol::kDateFieldType) {
      bool range = false;
      if (!ParseDates(value, &params.asField1[i], &params.asField2[i], &range, &why)) {
        return Usage(err, why);
      }
      params.abRange[i] = range;
    } else {
      params.asField1[i] = value;
    }
  }
  if (params.IsEmpty(VEXProtocol::CaseFieldCount(info))) {
    return Usage(err, "Search parameters are empty.");
  }

  if (!search.PostSearch(&netErr)) return Failure(err, ErrorText(netErr));
  loop.RunUntil([&] { return search.GetFindStage() != VEXSearch::kFindSent; }, limitMs);
  if (search.GetFindStage() != VEXSearch::VEX_FIND_STAGE_FIND_END) {
    const auto& e = search.GetFindCBErr();
    return Failure(err, e ? ErrorText(*e) : "the server did not answer the search");
  }
  const AdsConstArrayRef files = search.GetFindResults().Record().Array("FoundFiles");
  if (o.open == 0) {
    PrintResults(search, o.json, out);
    err << files.Count() << " files found"
        << (search.GetFindResults().Field("Overflow").Int() != 0
                ? " (the server cut the list: narrow the search)"
                : "")
        << '\n';
    return CommandTable::kExitOk;
  }

  if (static_cast<std::size_t>(o.open) > files.Count()) {
    return Failure(err, FormatStr("there is no result %d: %zu files found", o.open, files.Count()));
  }
  const std::string name = files.RecordAt(static_cast<std::size_t>(o.open - 1)).Field("N").Text();
  if (!search.RequestFile(name, &netErr)) return Failure(err, ErrorText(netErr));
  loop.RunUntil(
      [&] {
        const std::int32_t s = search.GetFindStage();
        return s == VEXSearch::kFindFailed || s == VEXSearch::VEX_FIND_STAGE_LINK_END;
      },
      limitMs);
  if (search.GetFindStage() != VEXSearch::VEX_FIND_STAGE_LINK_END) {
    const auto& e = search.GetFindCBErr();
    return Failure(err, e ? ErrorText(*e) : "the server did not answer about " + name);
  }
  const std::string link = search.GetLink();
  search.DeinitVEXSearch();
  const std::string shown = URLParts::Redacted(link);
  err << "qebplay search: opening " << Cell(name) << " from " << Cell(shown) << '\n';
  RMDMac::Instance().PrintfNS(0, "Act: search open [%s]", shown.c_str());
  if (!o.render.empty()) {
    const CommandTable::Entry* render = CommandTable::Find("render");
    return render->run({link, o.render}, out, err);
  }
  const CommandTable::Entry* play = CommandTable::Find("play");
  return play->run({link}, out, err);
}

}  // namespace
