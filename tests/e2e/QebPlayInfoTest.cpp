// Whole-program checks of opening recordings: ksf-synth writes a recording
// from a description, `qebplay info` opens it the way the player does and
// reports what it found or what it would tell the user.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/ProgramRun.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kInvalid = "The file is not a valid or supported KSF file.";

// The layout of the base files below, worked out by hand so that the
// programs are checked against the format and not against themselves:
//
// V 21.00: header 16 | "meta" with 1 payload byte at 16 (21 bytes) |
//   "data" at 37 (8 payload bytes: 28 bytes, payload at 49..57) |
//   head block at 65 (2 entries: 68 bytes) | 12-byte tail | length 145.
// V 20.99: header 16 | "wfmt", "chnl", "crpt" at 16, 37, 58 (21 bytes each) |
//   "data" at 79 (payload at 91..99) | head block at 107 (4 entries: 116
//   bytes) | length 223, no tail.
// These stand-in chunks replace the real format chunks that ksf-synth adds
// by default; they serve the files that fail before any chunk is read.
// Files that must open carry the real format chunks, whose sizes come from
// the chunk builders (FormatChunks below); the rest is again by hand.
#define V21_META R"("chunks": [{"kind": "meta", "place": "leading", "text": "M"}])"
#define V2099_FORMAT                                                 \
  R"("chunks": [{"kind": "wfmt", "place": "leading", "text": "W"},)" \
  R"(           {"kind": "chnl", "place": "leading", "text": "C"},)" \
  R"(           {"kind": "crpt", "place": "leading", "text": "P"}])"
#define DATA8 R"("data": {"size": 8, "fill": 90})"

// The format chunks ksf-synth writes by default for a version, as the
// chunk builders make them: (kind, offset, size), placed from offset 16.
std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> FormatChunks(int major,
                                                                                int minor) {
  RecordingWriter w;
  w.SetVersion(major, minor);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  const RecordingWriter::Image image = w.Build();
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> chunks;
  for (const RecordingWriter::Placed& p : image.chunks) {
    if (p.kind != "data") chunks.emplace_back(p.kind, p.offset, p.size);
  }
  return chunks;
}

// Where the "data" chunk of a file with only the default format chunks
// before it starts.
std::uint64_t AfterFormat(int major, int minor) {
  std::uint64_t end = 16;
  for (const auto& [kind, offset, size] : FormatChunks(major, minor)) end = offset + size;
  return end;
}

class QebPlayInfoTest : public ::testing::Test {
 protected:
  // Writes the description and runs ksf-synth on it; returns the result.
  ProgramResult Synth(const std::string& description, const std::string& out) {
    const std::string json = dir_.Write("description.json", description);
    return ProgramRun::Run(KSF_SYNTH_PATH, {json, out}, dir_.Path());
  }

  // Synthesises a recording that must be written, and returns its path.
  std::string Recording(const std::string& description) {
    const std::string path = dir_.File("rec.ksf");
    const ProgramResult r = Synth(description, path);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  ProgramResult Info(const std::vector<std::string>& args) {
    std::vector<std::string> all{"info"};
    all.insert(all.end(), args.begin(), args.end());
    return ProgramRun::Run(QEBPLAY_PATH, all, dir_.Path());
  }

  // `qebplay info --json` on the file; the output must be one JSON object.
  rapidjson::Document InfoJson(const std::string& path, int expectedStatus) {
    const ProgramResult r = Info({"--json", path});
    EXPECT_EQ(r.status, expectedStatus) << r.out << r.err;
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    EXPECT_FALSE(doc.HasParseError()) << r.out;
    EXPECT_TRUE(doc.IsObject()) << r.out;
    return doc;
  }

  TempDir dir_;
};

struct FailCase {
  const char* name;
  std::string description;
  std::int32_t code;
  std::string message;
  std::string ext;
};

class QebPlayInfoFailTest : public QebPlayInfoTest,
                            public ::testing::WithParamInterface<FailCase> {};

TEST_P(QebPlayInfoFailTest, ReportsWhatThePlayerWouldSay) {
  const FailCase& c = GetParam();
  const rapidjson::Document doc = InfoJson(Recording(c.description), 1);
  ASSERT_TRUE(doc.HasMember("error")) << c.name;
  const rapidjson::Value& e = doc["error"];
  EXPECT_EQ(std::string(e["message"].GetString()), c.message);
  EXPECT_EQ(e["kind"].GetUint(), 255u);
  EXPECT_EQ(e["code"].GetInt(), c.code);
  EXPECT_EQ(std::string(e["ext"].GetString()), c.ext);
  EXPECT_NE(std::string(e["point"].GetString()), "");
  EXPECT_FALSE(doc.HasMember("version"));
}

INSTANTIATE_TEST_SUITE_P(
    Container, QebPlayInfoFailTest,
    ::testing::Values(
        FailCase{"ShorterThanHeader",
                 R"({"version": {"major": 21, "minor": 0}, )" V21_META ", " DATA8
                 R"(, "damage": {"fileLength": 15}})",
                 0, kInvalid, "len=15"},
        FailCase{"WrongMagic",
                 R"({"magic": "FLDRTVAX", "version": {"major": 21, "minor": 0}, )" V21_META
                 ", " DATA8 "}",
                 0, kInvalid,
                 "0000: 464C4452 54564158 15000000 00000000          FLDRTVAX........    \r\n"},
        FailCase{"MajorTooHigh",
                 R"({"version": {"major": 28, "minor": 0}, )" V21_META ", " DATA8 "}", 1,
                 "Unsupported version of the KSF file (28.0).", "28 > 27"},
        // The container takes 1.99 (only major >= 28 is refused there); the
        // file analysis refuses it.
        FailCase{"VersionBelowTwo", R"({"version": {"major": 1, "minor": 99}, )" DATA8 "}", 1,
                 "Unsupported version of the KSF file (1.99).", ""},
        // Without the tail the trailer is read 12 bytes early, inside the
        // directory: the "data" entry's size (28) and "head" plus the low half
        // of the head offset 65.
        FailCase{"TailMissingFromVersion21",
                 R"({"version": {"major": 21, "minor": 0}, )" V21_META ", " DATA8
                 R"(, "damage": {"tail": false}})",
                 2, kInvalid,
                 "filelen=133 headsize=" + std::to_string(0x64616568ULL + (65ULL << 32)) +
                     " headoffset=28"},
        FailCase{"TrailerHeadOffsetOff",
                 R"({"version": {"major": 20, "minor": 99}, )" V2099_FORMAT ", " DATA8
                 R"(, "damage": {"headOffsetDelta": -4}})",
                 2, kInvalid, "filelen=223 headsize=116 headoffset=103"},
        FailCase{"LeadingEntryReachesIntoPayload",
                 R"({"version": {"major": 21, "minor": 0},
                     "chunks": [{"kind": "meta", "place": "leading", "text": "M", "entrySize": 31}], )" DATA8
                 "}",
                 2, kInvalid, "size=31 offset=16\r\nchunk=meta\r\n"},
        // 4 bytes into the payload, which starts 12 bytes into "data".
        FailCase{
            "EntryInsidePayload",
            R"({"version": {"major": 21, "minor": 0}, )" DATA8
            R"(, "damage": {"entries": [{"kind": "info", "offset": )" +
                std::to_string(AfterFormat(21, 0) + 16) + R"(, "size": 24}]}})",
            2, kInvalid,
            "size=24 offset=" + std::to_string(AfterFormat(21, 0) + 16) + "\r\nchunk=info\r\n"},
        FailCase{"Version21WithoutMeta",
                 R"({"version": {"major": 21, "minor": 0}, "format": false, )" DATA8 "}", 2,
                 kInvalid, "size=0\r\nchunk=meta\r\n"},
        FailCase{"Version2099WithoutWfmt",
                 R"({"version": {"major": 20, "minor": 99}, "format": false,
                     "chunks": [{"kind": "chnl", "place": "leading", "text": "C"},
                                {"kind": "crpt", "place": "leading", "text": "P"}], )" DATA8 "}",
                 2, kInvalid, "size=0\r\nchunk=wfmt\r\n"}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

struct Entry {
  std::string kind;
  std::uint32_t index;
  std::uint64_t offset;
  std::uint64_t size;
};

struct GoodCase {
  const char* name;
  const char* description;
  int major;
  int minor;
  // Offsets from the end of the format chunks (which start at 16).
  std::uint64_t dataOffset;
  std::uint64_t dataSize;
  std::vector<Entry> after;  // the chunks after the format chunks
};

class QebPlayInfoGoodTest : public QebPlayInfoTest,
                            public ::testing::WithParamInterface<GoodCase> {};

TEST_P(QebPlayInfoGoodTest, PrintsVersionPayloadAndDirectory) {
  const GoodCase& c = GetParam();
  const rapidjson::Document doc = InfoJson(Recording(c.description), 0);
  ASSERT_FALSE(doc.HasMember("error")) << c.name;
  const rapidjson::Value& v = doc["version"];
  EXPECT_EQ(v["major"].GetInt(), c.major);
  EXPECT_EQ(v["minor"].GetInt(), c.minor);
  EXPECT_EQ(v["value"].GetInt(), c.major * 100 + c.minor);
  const std::uint64_t base = AfterFormat(c.major, c.minor);
  EXPECT_EQ(doc["dataOffset"].GetUint64(), base + c.dataOffset);
  EXPECT_EQ(doc["dataSize"].GetUint64(), c.dataSize);
  std::vector<Entry> expected;
  for (const auto& [kind, offset, size] : FormatChunks(c.major, c.minor)) {
    expected.push_back({kind, 0, offset, size});
  }
  for (const Entry& e : c.after) expected.push_back({e.kind, e.index, base + e.offset, e.size});
  const rapidjson::Value& chunks = doc["chunks"];
  ASSERT_EQ(chunks.Size(), expected.size());
  for (rapidjson::SizeType i = 0; i < chunks.Size(); ++i) {
    EXPECT_EQ(std::string(chunks[i]["kind"].GetString()), expected[i].kind) << i;
    EXPECT_EQ(chunks[i]["index"].GetUint(), expected[i].index) << i;
    EXPECT_EQ(chunks[i]["offset"].GetUint64(), expected[i].offset) << i;
    EXPECT_EQ(chunks[i]["size"].GetUint64(), expected[i].size) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Container, QebPlayInfoGoodTest,
    ::testing::Values(
        // Lower-case magic, the tail layout: "meta" then "data" (28 bytes).
        GoodCase{"LowerCaseMagicVersion21",
                 R"({"magic": "fldrtvas", "version": {"major": 21, "minor": 0}, )" DATA8
                 R"(, "tail": {"a": 7, "b": 8, "checksum": 9}})",
                 21,
                 0,
                 12,
                 8,
                 {{"data", 0, 0, 28}}},
        // The layout without a tail, with a trailing chunk kept as it is;
        // the directory is sorted by offset although "stor" was described
        // first.
        GoodCase{"Version2099",
                 R"({"version": {"major": 20, "minor": 99},
                     "chunks": [{"kind": "stor", "place": "trailing", "hex": "0102"}], )" DATA8 "}",
                 20,
                 99,
                 12,
                 8,
                 {{"data", 0, 0, 28}, {"stor", 0, 28, 22}}}),
    [](const ::testing::TestParamInfo<GoodCase>& p) { return std::string(p.param.name); });

TEST_F(QebPlayInfoTest, TextOutputHasOneItemPerLine) {
  const ProgramResult r = Info({Recording(R"({"version": {"major": 21, "minor": 0}, )" DATA8 "}")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::uint64_t data = AfterFormat(21, 0);
  EXPECT_EQ(r.out,
            "version: 21.00\n"
            "data offset: " +
                std::to_string(data + 12) + "\n" +
                "data size: 8\n"
                "chunk: meta index 0 offset 16 size " +
                std::to_string(data - 16) + "\n" + "chunk: data index 0 offset " +
                std::to_string(data) + " size 28\n" +
                // Without an index the audio length, and so the duration, is 0.
                "format: Speex [F=-24311 8000*2*16,38,1900 Sz=82]\n"
                "duration: 0.000 s\n"
                "channel: 0 bit 0 name \"Mic 1\" description \"\" role \"\"\n"
                "channel: 1 bit 1 name \"Mic 2\" description \"\" role \"\"\n"
                "index entries: 0\n");
  EXPECT_EQ(r.err, "");
}

// Every item of a full recording on its own line; a line break inside a
// name cannot start a line of its own.
TEST_F(QebPlayInfoTest, TextOutputOfAFullRecording) {
  const ProgramResult r = Info({Recording(R"({"version": {"major": 24, "minor": 0},
      "format": {"channelMask": 5, "channels": [{"name": "Judge", "description": "Bench", "role": "judge"},
                                                 {"name": "Wit\nness"}]},
      "audio": {"duration": 2.5, "indexStep": 1},
      "video": [{"name": "Cam", "width": 32, "height": 16, "fps": 2, "conference": true}],
      "sessions": [{"start": 1700000000, "stop": 1700000003, "videoInputs": ["cam"]}],
      "signatures": [{"part": 2, "text": "blob", "signer": "Clerk"}]})")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string tail = r.out.substr(r.out.find("format: "));
  EXPECT_EQ(tail,
            "format: Speex [F=-24311 8000*2*16,38,1900 Sz=82]\n"
            "duration: 2.500 s\n"
            "channel: 0 bit 0 name \"Judge\" description \"Bench\" role \"judge\"\n"
            "channel: 1 bit 2 name \"Wit?ness\" description \"\" role \"\"\n"
            "video stream: 0 name \"Cam\" XVID 32x16 2 fps (PTC) decoder mpeg4\n"
            "index entries: 2\n"
            "session: start 2023-11-14T22:13:20Z stop 2023-11-14T22:13:23Z audio inputs 0 video "
            "inputs 1\n"
            "signature: part 2 certificate 1 bytes 4 signer \"Clerk\"\n");
}

TEST_F(QebPlayInfoTest, FailureTellsTheUserAndVerboseAddsTheReport) {
  const std::string path =
      Recording(R"({"version": {"major": 28, "minor": 0}, )" V21_META ", " DATA8 "}");
  const ProgramResult plain = Info({path});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "Unsupported version of the KSF file (28.0).\n");

  const ProgramResult verbose = Info({"--verbose", path});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.err.rfind("Unsupported version of the KSF file (28.0).\nPoint: ", 0), 0u)
      << verbose.err;
  EXPECT_NE(verbose.err.find("\nCode: 1 (0x1)\n"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("\nExt : 28 > 27\n"), std::string::npos) << verbose.err;
}

TEST_F(QebPlayInfoTest, MissingFileIsASystemError) {
  const rapidjson::Document doc = InfoJson(dir_.File("absent.ksf"), 1);
  ASSERT_TRUE(doc.HasMember("error"));
  EXPECT_EQ(doc["error"]["kind"].GetUint(), 4u);
  EXPECT_EQ(doc["error"]["code"].GetInt(), ENOENT);
  EXPECT_EQ(std::string(doc["error"]["message"].GetString()), std::strerror(ENOENT));
}

TEST_F(QebPlayInfoTest, WrongArgumentsGiveUsageAndStatusTwo) {
  const std::string path = Recording(R"({"version": {"major": 21, "minor": 0}, )" DATA8 "}");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {path, path}, {"--colour", path}}) {
    const ProgramResult r = Info(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: qebplay info FILE"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const ProgramResult none = ProgramRun::Run(QEBPLAY_PATH, {}, dir_.Path());
  EXPECT_EQ(none.status, 2);
  const ProgramResult unknown = ProgramRun::Run(QEBPLAY_PATH, {"frobnicate"}, dir_.Path());
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command frobnicate"), std::string::npos);
  const ProgramResult help = ProgramRun::Run(QEBPLAY_PATH, {"--help"}, dir_.Path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("info FILE [--verbose] [--json]"), std::string::npos) << help.out;
  // "--" ends the options, so a file may start with a dash.
  std::filesystem::copy_file(path, dir_.File("-dash.ksf"));
  const ProgramResult dash =
      ProgramRun::Run(QEBPLAY_PATH, {"info", "--", "-dash.ksf"}, dir_.Path());
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out.rfind("version: 21.00\n", 0), 0u) << dash.out;
}

// A description that cannot be written leaves the output as it was and no
// temporary file behind.
TEST_F(QebPlayInfoTest, SynthErrorsNeverTouchTheOutput) {
  const std::string out = dir_.Write("old.ksf", "old contents");
  struct BadCase {
    std::string description;
    std::string message;
  };
  const std::vector<BadCase> cases{
      {R"({"version": {"major": 21, "minor": 0}, "chunk": []})", "chunk: unknown key"},
      {R"({"version": {"major": 21}})", "version.minor: missing"},
      {R"({"version": {"major": 21, "minor": 0}, "data": {"size": 4, "hex": "00"}})",
       "data: give the payload as one of"},
      {R"({"version": {"major": 21, "minor": 0}, "data": {"hex": "0"}})",
       "data.hex: odd number of hex digits"},
      {R"({"version": {"major": 21, "minor": 0},
          "chunks": [{"kind": "metadata", "place": "leading"}]})",
       "chunks[0].kind: expected one to four letters"},
      {R"({"version": )", "not valid JSON"},
  };
  for (const BadCase& c : cases) {
    const ProgramResult r = Synth(c.description, out);
    EXPECT_EQ(r.status, 1) << c.description;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Into a folder that does not exist: nothing can be written.
  const ProgramResult r =
      Synth(R"({"version": {"major": 21, "minor": 0}})", dir_.File("no-such-folder/x.ksf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no-such-folder"), std::string::npos) << r.err;

  std::ifstream in(out, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  EXPECT_EQ(contents.str(), "old contents");
  for (const auto& f : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_NE(f.path().filename().string().rfind(".old.ksf.", 0), 0u) << f.path();
  }
}

}  // namespace
