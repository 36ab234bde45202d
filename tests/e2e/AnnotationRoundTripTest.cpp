// Every annotation ksf-synth writes survives opening, editing through the
// qebplay commands and saving, at the versions where the layouts change:
// the edits land as asked, everything else reads back as it was, and the
// audio payload is not touched.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "e2e/AnnotationFixture.h"

namespace {

// The recording of version V with every annotation that version carries:
// time, mute and motion markers with their clock times, notes with all
// their texts, a docket note, a note of unknown position, a seal area with
// a hidden note, redactions in two play modes, an attachment, a CAD note,
// case notes, the notes configuration, participants, conference logs,
// sessions and signatures, a video stream, and markers and conference
// records in the data.
std::string Everything(int major, int minor) {
  const int v = major * 100 + minor;
  std::string bm =
      R"({"kind": "startRecording", "at": 0, "clock": "2024-03-01 09:30:00"},
         {"kind": "note", "at": 2.5, "note": "Opening\r\nstatement", "private": "check", "speaker": "Judge",
          "color": "FF8000", "clock": "2024-03-01 09:30:02"},
         {"kind": "pause", "at": 5, "clock": "2024-03-01 09:30:05"},
         {"kind": "resume", "at": 5, "clock": "2024-03-01 09:40:00"},
         {"kind": "docketNote", "at": 6, "note": "Judge: Smith\r\n")";
  bm += v >= 900 ? R"(, "docketType": 1},)" : "},";
  bm += R"({"kind": "note", "at": null, "note": "placed later", "clock": "2024-03-01 09:35:00"},
           {"kind": "muted", "at": 19}, {"kind": "unmuted", "at": 20},
           {"kind": "noMotion", "at": 21, "clock": "2024-03-01 09:40:16"},
           {"kind": "motion", "at": 22, "clock": "2024-03-01 09:40:20"},
           {"kind": "stopRecording", "at": 30, "clock": "2024-03-01 09:40:28"})";
  if (v >= 500) {
    bm += R"(, {"kind": "beginSeal", "at": 8}, {"kind": "note", "at": 9, "note": "sealed"},
              {"kind": "endSeal", "at": 10})";
  }
  if (v >= 800) {
    bm += R"(, {"kind": "attachedFile", "at": 17, "name": "exhibit.txt", "text": "Exhibit A"})";
  }
  if (v >= 1000) {
    bm += R"(, {"kind": "beginRedaction", "at": 12, "playMode": "black", "note": "names",
                "distortion": "[vstrm0 use1 area0 rect(L10 T20 W100 H50 )][ach3 ]"},
              {"kind": "endRedaction", "at": 14},
              {"kind": "beginRedaction", "at": 15}, {"kind": "endRedaction", "at": 16})";
  }
  if (v >= 2200) {
    bm +=
        R"(, {"kind": "note", "at": 18, "note": "exhibit shown", "cad": {"position": 8000, "channels": [0, 3]}})";
  }
  std::string d = R"({"version": {"major": )" + std::to_string(major) + R"(, "minor": )" +
                  std::to_string(minor) + R"(},
    "format": {"channels": [{"name": "Judge"}, {"name": "Clerk"}]},
    "audio": {"duration": 30, "indexStep": 1},
    "bookmarks": [)" +
                  bm + R"(],
    "caseNotes": {"text": "late start", "fields": [{"name": "Judge", "value": "Smith"},
                                                   {"name": "Defendant", "value": ""}]})";
  std::string records;
  if (v >= 300) records += R"({"time": 3.5, "kind": "marker"})";
  if (v >= 2000) {
    records += R"(, {"time": 4, "kind": "conferenceStart", "text": "joined"},
                  {"time": 24, "kind": "conferenceStop", "text": "left"})";
  }
  if (!records.empty()) d += R"(, "records": [)" + records + "]";
  // Below 6.00 saving writes the stream's descriptor again.
  if (v >= 300) d += R"(, "video": [{"name": "Room", "width": 32, "height": 32, "fps": 1}])";
  if (v >= 900 && v < 1800) d += R"(, "caseTexts": {"TJUDGE": "Smith", "TDEFENMAN": "Morgan"})";
  if (v >= 1800) {
    d += R"(, "notesConfig": {"docket": {"type": 0, "notes": {"title": "Comments"},
                                         "fields": [{"index": 1, "title": "Presiding"}]})";
    d += v >= 2100 ? R"(, "fixed": {"cin": 2, "fields": [{"title": "Court", "default": "3"}]}})"
                   : "}";
  }
  if (v >= 1100) {
    d +=
        R"(, "sessions": [{"start": 1709285400, "stop": 1709286000, "audioInputs": ["Bench", "Desk"]}],
            "signatures": [{"part": 1, "text": "data part", "signer": "Clerk"},
                           {"part": 2, "text": "tail part"}])";
  }
  if (v >= 2000) {
    // One channel entry per participant below 23.00; from there two, and
    // fragments, stream and "bc" entries as their versions come.
    std::string remote = R"({"name": "Remote", "displayName": "Dr Remote",
        "video": {"width": 64, "height": 48, "fps": 5},
        "active": [{"begin": 3, "end": 7}, {"begin": 20, "end": null}])";
    if (v >= 2300) {
      remote += R"(, "id": 7, "channels": [{"channels": [4], "streams": [1], "name": "Remote mic"},
                                          {"channels": [5], "name": "Room"}])";
    } else {
      remote += R"(, "channels": [{"channels": [4], "streams": [1], "name": "Remote mic"}])";
    }
    if (v >= 2400)
      remote +=
          R"(, "fragments": [{"at": 4, "type": 1, "channels": [4], "tl": true, "lg": "en", "tn": "t"}])";
    if (v >= 2600) {
      remote += R"(, "streamEntries": [{"at": 4, "type": 1, "stream": 1}],
                    "bc": [{"at": 5, "type": 1, "channels": [4], "bt": 2}, {"at": 6, "type": 0}])";
    }
    remote += "}";
    const std::string interpreter =
        v >= 2300 ? R"(, {"id": 9, "name": "Interpreter", "channels": [{"channels": [6]}],
                          "active": [{"begin": 10, "end": 12}]})"
                  : R"(, {"name": "Interpreter", "channels": [{"channels": [6]}],
                          "active": [{"begin": 10, "end": 12}]})";
    d += R"(, "participants": [)" + remote + interpreter + "]";
  }
  if (v >= 2600) {
    d += R"(, "conferenceLogs": [
        {"kind": 2, "title": "Chat", "bias": 60)";
    if (v >= 2701) d += R"(, "entries": [{"time": 1, "color": 255, "text": "hello"}])";
    d += R"(}, {"kind": 3, "enciphered": true, "title": "Events")";
    if (v >= 2701) {
      d += R"(, "events": [{"code": 1, "time": 5, "id": 2, "info": "joined",
                             "detail": {"type": 1, "name": "x", "cls": 1, "stp": 2, "vi": true}}])";
    }
    d += R"(}, {"kind": 7, "hex": "01 02 03"}, {"kind": 2, "opaqueBody": true, "hex": "aa bb"}])";
  }
  return d + "}";
}

std::string Text(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

// The bookmarks of info by id.
std::map<std::uint32_t, const rapidjson::Value*> ById(const rapidjson::Value& info) {
  std::map<std::uint32_t, const rapidjson::Value*> rows;
  for (const rapidjson::Value& b : Member(info, "bookmarks").GetArray()) {
    rows[Member(b, "id").GetUint()] = &b;
  }
  return rows;
}

// The id of the first bookmark with that kind and seconds.
std::uint32_t IdOf(const rapidjson::Value& info, const char* kind, double seconds) {
  for (const rapidjson::Value& b : Member(info, "bookmarks").GetArray()) {
    if (std::string(Member(b, "kind").GetString()) == kind &&
        Member(b, "seconds").GetDouble() == seconds) {
      return Member(b, "id").GetUint();
    }
  }
  ADD_FAILURE() << "no " << kind << " at " << seconds;
  return 0;
}

std::set<std::string> Kinds(const rapidjson::Value& info) {
  std::set<std::string> kinds;
  for (const rapidjson::Value& c : Member(info, "chunks").GetArray())
    kinds.insert(Member(c, "kind").GetString());
  return kinds;
}

// The annotation state of a recording as this process reads it, for the
// parts that info does not show.
struct Contents {
  std::vector<ParticipantRecord> participants;
  std::vector<ConferenceLog> logs;
  NotesConfig notesConfig;
  std::vector<std::string> fieldNames, fieldValues;
  SessionList sessions;
  SignatureList signatures;
  std::map<std::uint32_t, Bookmark> bookmarks;
};

Contents Read(const std::string& path) {
  Contents c;
  const AnnotationFixture::Opened o = AnnotationFixture::Open(path);
  if (!o.file) return c;
  const KSFContainer& k = o.file->Container();
  c.participants = k.ParticipantRecords();
  c.logs = k.ConferenceLogs();
  c.notesConfig = k.NotesConfiguration();
  c.fieldNames = k.Notes().fieldNames;
  c.fieldValues = k.Notes().fieldValues;
  c.sessions = k.Sessions();
  c.signatures = k.Signatures();
  for (const Bookmark& b : k.Bookmarks().records) c.bookmarks[b.idMark] = b;
  return c;
}

struct Version {
  int major, minor;
};

class AnnotationRoundTripTest : public AnnotationFixture,
                                public ::testing::WithParamInterface<Version> {};

TEST_P(AnnotationRoundTripTest, EditsLandAndEverythingElseSurvives) {
  const auto [major, minor] = GetParam();
  const int v = major * 100 + minor;
  const std::string path = Synth(Everything(major, minor));
  const rapidjson::Document before = Info(path);
  const std::vector<std::uint8_t> payload = Payload(path);
  const Contents was = Read(path);
  ASSERT_FALSE(payload.empty());
  ASSERT_EQ(was.bookmarks.size(), Member(before, "bookmarks").Size() + 0);

  const std::uint32_t moved = IdOf(before, "note", 2.5);
  const std::uint32_t deleted = IdOf(before, "docketNote", 6);
  std::uint32_t highest = 0;
  for (const auto& [id, row] : ById(before)) highest = std::max(highest, id & 0x0FFFFFFFu);
  const struct {
    std::vector<std::string> args;
  } edits[] = {
      {{"bookmark", "add", path, "--at", "11", "--note", "Added", "--speaker", "Clerk", "--color",
        "00FF00"}},
      {{"bookmark", "move", path, std::to_string(moved), "--to", "25"}},
      {{"bookmark", "delete", path, std::to_string(deleted)}},
      {{"casenote", "set", path, "Changed"}},
  };
  for (const auto& e : edits) {
    const ProgramResult r = Qeb(e.args);
    ASSERT_EQ(r.status, 0) << e.args[0] << ' ' << e.args[1] << ": " << r.err;
  }

  const rapidjson::Document after = Info(path);
  EXPECT_EQ(Payload(path), payload);
  for (const char* key :
       {"version", "dataOffset", "dataSize", "duration", "format", "channels", "videoStreams",
        "indexEntries", "sessions", "signatures", "sealAreas", "redactionAreas", "participants"}) {
    EXPECT_EQ(Text(Member(after, key)), Text(Member(before, key))) << key;
  }
  std::set<std::string> kinds = Kinds(before);
  if (v >= 1300) kinds.insert("bist");  // the edit history starts with the first save
  EXPECT_EQ(Kinds(after), kinds);
  EXPECT_EQ(std::string(Member(after, "caseNotes").GetString()),
            "Judge: Smith\r\nNotes:\r\nChanged");

  // Bookmarks: the deleted one gone, the moved one moved, the new one
  // added with what this version stores of it, every other one as it was.
  const auto old = ById(before);
  const auto now = ById(after);
  ASSERT_EQ(now.size(), old.size());
  EXPECT_EQ(now.count(deleted), 0u);
  const std::uint32_t added = highest + 1;
  ASSERT_EQ(now.count(added), 1u);
  const rapidjson::Value& a = *now.at(added);
  EXPECT_EQ(std::string(Member(a, "kind").GetString()), "note");
  EXPECT_EQ(Member(a, "seconds").GetDouble(), 11.0);
  EXPECT_EQ(std::string(Member(a, "note").GetString()), "Added");
  EXPECT_EQ(std::string(Member(a, "speaker").GetString()), v >= 400 ? "Clerk" : "");
  EXPECT_EQ(Text(Member(a, "color")), v >= 700 ? "\"00FF00\"" : "null");
  EXPECT_EQ(std::string(Member(a, "audioTime").GetString()), "2024.03.01 09:40:06");
  for (const auto& [id, row] : old) {
    if (id == deleted) continue;
    ASSERT_EQ(now.count(id), 1u) << id;
    if (id != moved) {
      EXPECT_EQ(Text(*now.at(id)), Text(*row));
      continue;
    }
    EXPECT_EQ(Member(*now.at(id), "seconds").GetDouble(), 25.0);
    EXPECT_EQ(Text(Member(*now.at(id), "note")), Text(Member(*row, "note")));
    EXPECT_EQ(Text(Member(*now.at(id), "speaker")), Text(Member(*row, "speaker")));
    // Three seconds after the motion marker at 22 s.
    EXPECT_EQ(std::string(Member(*now.at(id), "audioTime").GetString()), "2024.03.01 09:40:23");
  }

  // What info does not show reads back the same, record by record.
  const Contents is = Read(path);
  EXPECT_EQ(is.participants, was.participants);
  EXPECT_EQ(is.logs, was.logs);
  EXPECT_TRUE(is.notesConfig == was.notesConfig);
  EXPECT_EQ(is.fieldNames, was.fieldNames);
  EXPECT_EQ(is.fieldValues, was.fieldValues);
  EXPECT_EQ(is.sessions.sessions, was.sessions.sessions);
  EXPECT_EQ(is.signatures.records, was.signatures.records);
  for (const auto& [id, b] : was.bookmarks) {
    if (id == deleted || id == moved) continue;
    ASSERT_EQ(is.bookmarks.count(id), 1u) << id;
    EXPECT_TRUE(is.bookmarks.at(id) == b) << id;
  }
  // The synthesised contents are really there.
  EXPECT_EQ(Member(before, "sealAreas").Size(), v >= 500 ? 1u : 0u);
  EXPECT_EQ(Member(before, "redactionAreas").Size(), v >= 1000 ? 2u : 0u);
  EXPECT_EQ(Member(before, "participants").Size(), v >= 2000 ? 2u : 0u);
  EXPECT_EQ(was.participants.size(), v >= 2000 ? 2u : 0u);
  EXPECT_EQ(was.logs.size(), v >= 2600 ? 4u : 0u);
  EXPECT_EQ(was.notesConfig.dock.has_value(), v >= 900);
  EXPECT_EQ(was.notesConfig.fix.has_value(), v >= 2100);
}

INSTANTIATE_TEST_SUITE_P(Versions, AnnotationRoundTripTest,
                         ::testing::Values(Version{2, 0}, Version{5, 0}, Version{6, 0},
                                           Version{11, 0}, Version{15, 0}, Version{20, 0},
                                           Version{21, 0}, Version{22, 0}, Version{27, 0},
                                           Version{27, 1}),
                         [](const auto& p) {
                           return "V" + std::to_string(p.param.major) + "_" +
                                  std::to_string(p.param.minor);
                         });

}  // namespace
