// The settings record: its layout, the defaults and checks applied after
// every load, the helpers on its lists, and its round trip through the store.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "WinCommon/COneErrInfo.h"
#include "document/HotKeyDefaults.h"
#include "document/Sett.h"
#include "document/SettingsHome.h"
#include "platform/FileUserDefaults.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/UserFolders.h"
#include "support/RecordingLog.h"

namespace {

// A record loaded from the given stored text.
Sett Loaded(const std::string& text) {
  MemoryUserDefaults defaults;
  defaults.Set(Sett::kDefaultsKey, text);
  Sett s;
  s.Load(defaults);
  return s;
}

using SettTest = SettingsHome;

// Checks fixed positions in the flattened item list: an array of records appears as an array item,
// then a record item of the same name, its fields, and an end item, so FilePosisions spans indexes
// 31 to 35 and FootOpt 38 to 46.
TEST_F(SettTest, RecordLayoutKeepsTheItemNumbers) {
  Sett s;
  const auto items = s.Record().Items();
  ASSERT_EQ(items.size(), 60u);  // 57, TempoQuality, CAFile and VEXTimeout before the end marker
  const struct {
    std::size_t index;
    const char* name;
    std::uint8_t type;
  } expected[] = {
      {0, "Sett", kAdsRecord},
      {1, "Vers", kAdsText},
      {15, "LastUbnormSpeed", kAdsDouble},
      {29, "ChannelLevels", kAdsArray},
      {30, "HotKeys", kAdsArray},
      {31, "FilePosisions", kAdsArray},
      {32, "FilePosisions", kAdsRecord},
      {33, "FileName", kAdsText},
      {34, "RetainedPos", kAdsDouble},
      {35, "FilePosisions", kAdsEnd},
      {36, "UseFootPedal", kAdsInt},
      {37, "FootPedalName", kAdsText},
      {38, "FootOpt", kAdsArray},
      {39, "FootOpt", kAdsRecord},
      {45, "ForwardWithBackSec", kAdsDouble},
      {46, "FootOpt", kAdsEnd},
      {47, "FindExactStr", kAdsInt},
      {52, "VEXPsw", kAdsText},
      {55, "ExpTxtFlags", kAdsInt},
      {56, "TempoQuality", kAdsInt},
      {57, "CAFile", kAdsText},
      {58, "VEXTimeout", kAdsInt},
      {59, "Sett", kAdsEnd},
  };
  // Both name and type are compared, since neighbouring items such as 31 and 32 share a name and
  // differ only in type.
  for (const auto& e : expected) {
    EXPECT_STREQ(items[e.index].m_tszAdsiName, e.name) << e.index;
    EXPECT_EQ(items[e.index].m_btAdsiType, e.type) << e.index;
  }
  // For array items the element type is held apart from the item type: ChannelLevels holds floats,
  // HotKeys raw entry texts.
  EXPECT_EQ(items[29].m_btAdsiItemType, kAdsFloat);
  EXPECT_EQ(items[30].m_btAdsiItemType, kAdsRaw);
  // Global() must hand back one object on every call.
  EXPECT_EQ(&Sett::Global(), &Sett::Global());
}

TEST_F(SettTest, DefaultsOfAnEmptyRecord) {
  // An empty stored text stands for a first run, so every default has to appear after Load.
  const Sett s = Loaded("");
  EXPECT_EQ(s.Text("Vers"), "1.0");
  EXPECT_EQ(s.Text("ThisFoldName"), UserFolders::Documents());
  EXPECT_EQ(s.Text("LastFoldName"), UserFolders::Documents());
  // PlayDev is present though empty, unlike the absent keys checked below; the round-trip test
  // depends on that difference.
  EXPECT_TRUE(s.Has("PlayDev"));
  EXPECT_EQ(s.Text("PlayDev"), "");
  const struct {
    const char* key;
    double value;
  } numbers[] = {{"UseThisFold", 0},     {"RetainFilePos", 1},
                 {"LoadLastFile", 0},    {"BMScroll", 0},
                 {"VolTotal", 1.0},      {"StepSpeedLess", 0.1},
                 {"StepSpeedMore", 0.5}, {"LastUbnormSpeed", 1.5},
                 {"RetainSpeed", 1},     {"BMTitlesFromFile", 1},
                 {"UseAGC", 1},          {"UseVADforAGC", 1},
                 {"UseNoise", 1},        {"NoiseLevel", 0.8},
                 {"UseTone", 0},         {"ToneDB", 0},
                 {"UseLimiter", 1},      {"MixChannels", 0},
                 {"UseChannelMask", -1}, {"FindExactStr", 1},
                 {"BmColor", 14221272},  {"ExpTxtFlags", 4129},
                 {"TempoQuality", 1}};
  // Ints and doubles alike are read through Number(), so each table value is compared as a double.
  for (const auto& n : numbers) {
    EXPECT_TRUE(s.Has(n.key)) << n.key;
    EXPECT_EQ(s.Record().Field(n.key).Number(), n.value) << n.key;
  }
  // These keys get no default at all: Has stays false rather than the key holding zero.
  for (const char* absent : {"PrefsTab", "LastFile", "UseHotkeys", "CurrStep", "ShowChannels",
                             "UseFootPedal", "FindStr", "URL", "VEXURL", "VEXPsw"}) {
    EXPECT_FALSE(s.Has(absent)) << absent;
  }
  const AdsConstArrayRef levels = s.Record().Array("ChannelLevels");
  // Thirty-two channel levels, each 1.0 by default; only the last is checked here.
  ASSERT_EQ(levels.Count(), 32u);
  EXPECT_EQ(levels.At(31).Float(), 1.0f);
  ASSERT_EQ(s.Record().Array("HotKeys").Count(), 19u);
  EXPECT_EQ(s.Record().Array("HotKeys").At(0).Text(),
            "(KeyID=HKPlayStop,KeyCode=36,KeyModifiers=768)");
  // Index 18 is the last of the 19 hot key entries.
  EXPECT_EQ(s.GetHotKey(18), HKCombo(91, 768));
  const AdsConstArrayRef foot = s.Record().Array("FootOpt");
  ASSERT_EQ(foot.Count(), 3u);
  EXPECT_EQ(foot.RecordAt(0).Text(false),
            "(Action=0,StepBackSec=5,PlayStepBackSec=2,StepForwardSec=5,ForwardSpeed=1.5,"
            "ForwardWithBackSec=0)");
  // The third foot option's Action is 4, while the first's is 0.
  EXPECT_EQ(foot.RecordAt(2).Field("Action").Int(), 4);
}

struct CheckCase {
  const char* stored;
  const char* key;
  double expected;
};

class SettCheck : public SettTest, public ::testing::WithParamInterface<CheckCase> {};

// Each row gives a stored text, the key read after loading, and the value the checks leave: either
// the stored one or a replacement.
TEST_P(SettCheck, LoadLeavesOrReplacesTheValue) {
  const Sett s = Loaded(GetParam().stored);
  EXPECT_EQ(s.Record().Field(GetParam().key).Number(), GetParam().expected) << GetParam().stored;
}

// The rows mark the ranges: StepSpeedMore 2 and 0.005 fall back to 0.5 while 1 stays,
// StepSpeedLess 0.6 falls back to 0.1 while 0.01 stays, and an overflowing -1E999 is replaced too.
// A rejected LastUbnormSpeed (1, 3.01, 0.2) becomes 1 plus the checked StepSpeedMore: 0.25 gives
// 1.25, and 2, itself reverted to 0.5, gives 1.5.
INSTANTIATE_TEST_SUITE_P(
    Table, SettCheck,
    ::testing::Values(
        CheckCase{"(StepSpeedMore=2)", "StepSpeedMore", 0.5},
        CheckCase{"(StepSpeedMore=1)", "StepSpeedMore", 1.0},
        CheckCase{"(StepSpeedMore=0.005)", "StepSpeedMore", 0.5},
        CheckCase{"(StepSpeedLess=0.6)", "StepSpeedLess", 0.1},
        CheckCase{"(StepSpeedLess=0.01)", "StepSpeedLess", 0.01},
        CheckCase{"(StepSpeedLess=-1E999)", "StepSpeedLess", 0.1},
        // Every speed the transport plays, other than normal, is kept.
        CheckCase{"(LastUbnormSpeed=1.5)", "LastUbnormSpeed", 1.5},
        CheckCase{"(LastUbnormSpeed=0.3)", "LastUbnormSpeed", 0.3},
        CheckCase{"(LastUbnormSpeed=3)", "LastUbnormSpeed", 3.0},
        CheckCase{"(LastUbnormSpeed=0.7)", "LastUbnormSpeed", 0.7},
        CheckCase{"(LastUbnormSpeed=1)", "LastUbnormSpeed", 1.5},
        CheckCase{"(LastUbnormSpeed=3.01)", "LastUbnormSpeed", 1.5},
        CheckCase{"(LastUbnormSpeed=0.2)", "LastUbnormSpeed", 1.5},
        CheckCase{"(StepSpeedMore=0.25)", "LastUbnormSpeed", 1.25},
        // The replacement uses the checked StepSpeedMore.
        CheckCase{"(StepSpeedMore=2,LastUbnormSpeed=9)", "LastUbnormSpeed", 1.5},
        CheckCase{"(NoiseLevel=1.5)", "NoiseLevel", 0.8},
        CheckCase{"(NoiseLevel=0)", "NoiseLevel", 0.0}, CheckCase{"(ToneDB=-13)", "ToneDB", 0.0},
        CheckCase{"(ToneDB=-12)", "ToneDB", -12.0}, CheckCase{"(VolTotal=1E999)", "VolTotal", 1.0},
        CheckCase{"(VolTotal=0.25)", "VolTotal", 0.25},
        CheckCase{"(TempoQuality=0)", "TempoQuality", 0},
        CheckCase{"(TempoQuality=2)", "TempoQuality", 1},
        CheckCase{"(UseChannelMask=5,BMScroll=7)", "UseChannelMask", 5},
        CheckCase{"(UseAGC=0)", "UseAGC", 0}, CheckCase{"(CurrStep=7)", "CurrStep", 7}));

// A list of the wrong length is rebuilt whole, not padded: sixteen levels of 0.5 come back as 32
// with the first at 1.0, while a full 32 keeps its 0.5.
TEST_F(SettTest, ListsOfTheWrongLengthAreRebuilt) {
  std::string levels16 = "(ChannelLevels=(";
  for (int i = 0; i < 16; ++i) levels16 += i ? ",0.5" : "0.5";
  levels16 += "))";
  const Sett cut = Loaded(levels16);
  ASSERT_EQ(cut.Record().Array("ChannelLevels").Count(), 32u);
  EXPECT_EQ(cut.Record().Array("ChannelLevels").At(0).Float(), 1.0f);

  std::string levels32 = "(ChannelLevels=(0.5";
  for (int i = 1; i < 32; ++i) levels32 += ",1";
  levels32 += "))";
  EXPECT_EQ(Loaded(levels32).Record().Array("ChannelLevels").At(0).Float(), 0.5f);

  // Two foot options where three are expected are likewise replaced by the defaults, so entry 0's
  // Action becomes 0, not 3.
  const Sett two = Loaded("(FootOpt=((Action=3),(Action=3)))");
  ASSERT_EQ(two.Record().Array("FootOpt").Count(), 3u);
  EXPECT_EQ(two.Record().Array("FootOpt").RecordAt(0).Field("Action").Int(), 0);
}

// Entries are named X0 onward with KeyCode equal to the index and modifier 4096, so an entry that
// survives the load is recognisable by its code.
std::string HotKeysText(int entries) {
  std::string text = "(HotKeys=(";
  for (int i = 0; i < entries; ++i) {
    if (i) text += ',';
    text +=
        "(KeyID=X" + std::to_string(i) + ",KeyCode=" + std::to_string(i) + ",KeyModifiers=4096)";
  }
  return text + "))";
}

// Unlike the lists above, the hot key list is cut or completed instead of rebuilt: extra entries
// are dropped and a short list keeps its own entries.
TEST_F(SettTest, HotKeyListIsCutOrCompleted) {
  const Sett many = Loaded(HotKeysText(25));
  ASSERT_EQ(many.Record().Array("HotKeys").Count(), 19u);
  EXPECT_EQ(many.GetHotKey(18), HKCombo(18, 4096));

  // Five entries: indexes 0 to 4 keep their codes, and 5 onward take the defaults.
  const Sett few = Loaded(HotKeysText(5));
  ASSERT_EQ(few.Record().Array("HotKeys").Count(), 19u);
  EXPECT_EQ(few.GetHotKey(4), HKCombo(4, 4096));
  EXPECT_EQ(few.GetHotKey(5), HKCombo(124, 768));  // HKRight's default
  EXPECT_EQ(few.Record().Array("HotKeys").At(5).Text(),
            "(KeyID=HKRight,KeyCode=124,KeyModifiers=768)");
}

TEST_F(SettTest, HotKeysAreReadAndWrittenAsEntryTexts) {
  Sett s = Loaded("");
  // An empty HKCombo is written as -1 for code and modifiers while keeping the entry's KeyID; it
  // reads back present but clear and not valid.
  s.SetHotKey(HKCombo(), 3);
  EXPECT_EQ(s.Record().Array("HotKeys").At(3).Text(), "(KeyID=HKHome,KeyCode=-1,KeyModifiers=-1)");
  ASSERT_TRUE(s.GetHotKey(3));
  EXPECT_TRUE(s.GetHotKey(3)->IsClear());
  EXPECT_FALSE(s.GetHotKey(3)->IsValid());
  // The comparison shows kControl is stored as 4096.
  s.SetHotKey(HKCombo(0, HKCombo::kControl), 7);
  EXPECT_EQ(s.GetHotKey(7), HKCombo(0, 4096));
  EXPECT_TRUE(s.GetHotKey(7)->IsValid());
  EXPECT_FALSE(HKCombo(12, 0).IsValid());  // a global hot key needs a modifier

  // Index 19 is one past the end: the set is ignored and the list stays at 19.
  s.SetHotKey(HKCombo(1, 256), 19);  // no such entry
  EXPECT_FALSE(s.GetHotKey(19));
  EXPECT_EQ(s.Record().Array("HotKeys").Count(), 19u);

  // Entries are parsed at each read: a missing number reads as 0, while an unparsable or cleared
  // entry reads as nothing.
  s.Record().Array("HotKeys").At(1).SetRaw("(KeyID=HKPlay)");
  EXPECT_EQ(s.GetHotKey(1), HKCombo(0, 0));  // absent numbers count as 0
  s.Record().Array("HotKeys").At(2).SetRaw("garbage");
  EXPECT_FALSE(s.GetHotKey(2));
  s.Record().Array("HotKeys").At(2).Clear();
  EXPECT_FALSE(s.GetHotKey(2));
}

TEST_F(SettTest, RetainedPositionsKeepTheMostRecent) {
  Sett s;
  // Twenty-five files go into a list that holds 21: the oldest four drop off the front and the
  // newest sits at the end.
  for (int i = 0; i < 25; ++i) s.SetRetainedPos("/rec/file" + std::to_string(i) + ".ksf", i);
  const AdsArrayRef list = s.Record().Array("FilePosisions");
  ASSERT_EQ(list.Count(), 21u);
  EXPECT_EQ(list.RecordAt(0).Field("FileName").Text(), "/rec/file4.ksf");
  EXPECT_EQ(list.RecordAt(20).Field("FileName").Text(), "/rec/file24.ksf");
  // Names match without regard to letter case, so the upper-case lookup finds file10.
  EXPECT_EQ(s.GetRetainedPos("/rec/file3.ksf"), -1.0);
  EXPECT_EQ(s.GetRetainedPos("/REC/FILE10.KSF"), 10.0);

  // Setting a file already listed moves it to the end under the new spelling, so file5 becomes the
  // oldest and the count stays 21.
  s.SetRetainedPos("/Rec/File4.KSF", 99.5);  // same file, other letter case
  ASSERT_EQ(list.Count(), 21u);
  EXPECT_EQ(list.RecordAt(0).Field("FileName").Text(), "/rec/file5.ksf");
  EXPECT_EQ(list.RecordAt(20).Field("FileName").Text(), "/Rec/File4.KSF");
  EXPECT_EQ(s.GetRetainedPos("/rec/file4.ksf"), 99.5);

  // An empty name is neither stored nor found; -1 means no position.
  s.SetRetainedPos("", 5.0);
  EXPECT_EQ(list.Count(), 21u);
  EXPECT_EQ(s.GetRetainedPos(""), -1.0);
  EXPECT_EQ(s.GetRetainedPos("/unknown.ksf"), -1.0);

  // A record with a name but no RetainedPos reads as 0, not -1.
  const Sett noPos = Loaded("(FilePosisions=((FileName=a.ksf)))");
  EXPECT_EQ(noPos.GetRetainedPos("A.KSF"), 0.0);
}

// A flag counts as on only when present and exactly 1, so UseAGC=2 is off.
TEST_F(SettTest, SpeechParamsNeedPresentAndOne) {
  EXPECT_EQ(Loaded("").GetSpeechParams(), SoundSettings());
  const SoundSettings s =
      Loaded("(UseAGC=2,UseNoise=0,UseTone=1,NoiseLevel=0.25,ToneDB=-3.5)").GetSpeechParams();
  EXPECT_FALSE(s.UseAGC);
  EXPECT_FALSE(s.UseNoise);
  EXPECT_TRUE(s.UseTone);
  // UseVADforAGC, absent from the text, comes from the defaults.
  EXPECT_TRUE(s.UseVADforAGC);
  EXPECT_EQ(s.NoiseLevel, 0.25);
  EXPECT_EQ(s.ToneDB, -3.5);
  Sett bare;  // without defaults: absent is off and 0
  EXPECT_FALSE(bare.GetSpeechParams().UseLimiter);
  EXPECT_EQ(bare.GetSpeechParams().NoiseLevel, 0.0);
  // The tempo core: the refined one unless the specified one is chosen.
  EXPECT_EQ(bare.GetSpeechParams().TempoQuality, SoundSettings::kTempoRefined);
  EXPECT_EQ(Loaded("(TempoQuality=0)").GetSpeechParams().TempoQuality, SoundSettings::kTempoPlain);
  EXPECT_EQ(Loaded("(TempoQuality=1)").GetSpeechParams().TempoQuality,
            SoundSettings::kTempoRefined);
}

// A record with every kind of item filled, including texts that need escapes.
Sett Filled() {
  // Starting from the defaults gives every item a value; the texts carry parentheses, commas,
  // equals signs, a backslash and a newline, which must survive escaping.
  Sett s = Loaded("");
  s.SetDouble("CurrStep", 30);
  s.SetText("LastFile", "/home/u/Court (A), day=1\\x.ksf");
  s.SetText("VEXURL", "https://vex.example/QEB_VEX_Ply_Req.htm?a=1&b=2");
  s.SetInt("UseHotkeys", 1);
  s.Record().Array("ChannelLevels").At(3).SetFloat(0.123456789f);
  s.SetHotKey(HKCombo(1, 2048 + 512), 0);
  s.SetRetainedPos("/a b/rec.ksf", 12.25);
  s.SetRetainedPos("/c/rec2.ksf", 1e-5);
  const AdsArrayRef find = s.Record().Array("FindStr");
  // Three FindStr entries with entry 1 left empty, so the text must hold an empty array element.
  find.SetCount(3);
  find.At(0).SetText("word");
  find.At(2).SetText("two words, (quoted)\n");
  return s;
}

TEST_F(SettTest, SettingsTextRoundTrips) {
  Sett s = Filled();
  // FromText returns how many characters it consumed, so a full round trip reads the whole text.
  const std::string text = s.ToText(false);
  Sett back;
  ASSERT_EQ(back.Record().FromText(text), static_cast<std::int64_t>(text.size())) << text;
  EXPECT_EQ(back.ToText(false), text);
  // In the full form an empty but present text gets its own marker, keeping it apart from an
  // absent one.
  EXPECT_NE(text.find("PlayDev=\\Y"), std::string::npos);

  // The stored text leaves the present empty PlayDev as nothing; it reads
  // back absent and the defaults make it present again.
  const std::string stored = s.ToText(true);
  EXPECT_NE(stored.find("PlayDev=,"), std::string::npos);
  ASSERT_GT(back.Record().FromText(stored), 0);
  EXPECT_FALSE(back.Has("PlayDev"));
  // Loading the stored form and storing again gives the same text, because the defaults restore
  // PlayDev.
  EXPECT_EQ(Loaded(stored).ToText(true), stored);

  // A reader that knows fewer items (as before TempoQuality) skips the rest.
  CAutoDescrStru older(AdsDecl("Older").Text("Vers").Double("CurrStep"));
  // Items the reader does not know are skipped rather than ending the read, and known ones after
  // them still load.
  EXPECT_GT(older.FromText(s.ToText(true)), 0);
  EXPECT_EQ(older.Field("CurrStep").Double(), 30.0);
}

TEST_F(SettTest, SaveAndLoadThroughTheDefaults) {
  MemoryUserDefaults defaults;
  Sett s = Filled();
  // Save writes the stored form under the QAVSett key in a single write.
  ASSERT_TRUE(s.Save(defaults, nullptr));
  EXPECT_EQ(defaults.Writes(), 1);
  EXPECT_EQ(defaults.Stored().at("QAVSett"), s.ToText(true));
  // After a save, and after a load, the record counts as unchanged.
  EXPECT_FALSE(s.HasUnsavedChanges());

  Sett loaded;
  loaded.Load(defaults);
  EXPECT_TRUE(loaded.SameAs(s));
  EXPECT_FALSE(loaded.HasUnsavedChanges());
  loaded.SetInt("BMScroll", 1);
  EXPECT_TRUE(loaded.HasUnsavedChanges());
  EXPECT_FALSE(loaded.SameAs(s));

  ASSERT_TRUE(s.Save(defaults, nullptr));  // nothing changed: nothing written
  EXPECT_EQ(defaults.Writes(), 1);
  s.SetInt("BMScroll", 1);
  // A failed flush makes Save return false and keeps the unsaved flag set, so a later save tries
  // again.
  defaults.FailNextFlush();
  COneErrInfo err;
  EXPECT_FALSE(s.Save(defaults, &err));
  EXPECT_TRUE(s.HasUnsavedChanges());
}

TEST_F(SettTest, UnreadableTextKeepsWhatWasReadBeforeTheError) {
  // Reading stops at the first unparsable value: fields before it keep their values, while it and
  // every later field fall back to the defaults or stay absent.
  const Sett s = Loaded("(Vers=2.0,BMScroll=5,CurrStep=x,UseTone=1)");
  EXPECT_EQ(s.Text("Vers"), "2.0");
  EXPECT_EQ(s.Int("BMScroll"), 5);
  EXPECT_FALSE(s.Has("CurrStep"));
  EXPECT_EQ(s.Int("UseTone"), 0);  // after the error: the default
  // The defaults still fill the lists after a partial read.
  EXPECT_EQ(s.Record().Array("HotKeys").Count(), 19u);
}

TEST_F(SettTest, FoldersThatDoNotExistAreReplaced) {
  // The fixture's dir_ gives the home folder; a missing folder is replaced by Documents under that
  // home.
  const std::string existing = dir_.File("home");
  const Sett s = Loaded("(ThisFoldName=" + existing + ",LastFoldName=/no/such/folder/anywhere)");
  EXPECT_EQ(s.Text("ThisFoldName"), existing);
  EXPECT_EQ(s.Text("LastFoldName"), dir_.File("home") + "/Documents");
}

TEST_F(SettTest, CopyFromAppliesTheChecks) {
  Sett source = Filled();
  // SetDouble does not run the checks; CopyFrom does, so the copy holds 0.5 while the source still
  // holds 2.
  source.SetDouble("StepSpeedMore", 2.0);  // changed in place, not checked yet
  Sett copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.Double("StepSpeedMore"), 0.5);
  EXPECT_EQ(copy.Text("LastFile"), source.Text("LastFile"));
  // SameAs compares current values, so the records match once the source holds the checked value.
  EXPECT_FALSE(copy.SameAs(source));
  source.SetDouble("StepSpeedMore", 0.5);
  EXPECT_TRUE(copy.SameAs(source));
}

TEST_F(SettTest, DamagedStoreGivesDefaultsAndIsNotRewrittenByLoading) {
  std::filesystem::create_directories(ConfigFolder());
  // The second line is unreadable, so nothing from the store is used, not even the readable
  // CurrStep.
  const std::string damaged = "QAVSett=(CurrStep=7)\nthis line breaks the store\n";
  std::ofstream(StorePath()) << damaged;
  RecordingLog log;
  FileUserDefaults store(StorePath(), &log);
  Sett s;
  s.Load(store);
  EXPECT_FALSE(s.Has("CurrStep"));
  EXPECT_EQ(s.Int("RetainFilePos"), 1);
  // The damage is logged exactly once, counted by the "!!!" mark.
  EXPECT_EQ(log.Count("!!!"), 1);
  EXPECT_FALSE(s.HasUnsavedChanges());  // nothing for the end of the run to save
  // Loading never writes back over the damaged file.
  EXPECT_EQ(Slurp(StorePath()), damaged);

  s.SetDouble("CurrStep", 7);
  // A save after the damage replaces the file, and a fresh store reads it back equal.
  ASSERT_TRUE(s.Save(store, nullptr));
  Sett again;
  FileUserDefaults reread(StorePath(), &log);
  again.Load(reread);
  EXPECT_EQ(again.Double("CurrStep"), 7.0);
  EXPECT_TRUE(again.SameAs(s));
}

}  // namespace
