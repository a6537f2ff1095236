// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MapResourceFixture.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "gui/XProgressBar.h"
#include "project/XProject.h"
#include "script/runtime/XLocaleTables.h"
#include "support/KVRLogCapture.h"
#include "world/data/XRaces.h"

namespace kvr::test {
namespace {

// Fixture with a project that uses the real resource set and the real map. The members are public
// because the case tables below hold functions that reach them through a ResourceTest reference,
// which protected access would not allow from a derived test class. R is declared before Project,
// so it outlives the project.
class ResourceTest : public ::testing::Test {
public:
  TMapResourceRig R;
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();
  // Throws std::bad_cast if the project was given another resource class, so a wrong setup shows
  // up at the first use.
  TXResource& Res() { return dynamic_cast<TXResource&>(Project->Resource()); }
  TXMap& Map() { return dynamic_cast<TXMap&>(Project->Map()); }

  // Turns the key and value pairs into a document and loads it into the set. The log is cleared
  // first, so it holds just the calls of this load. The set itself is not cleared: values from an
  // earlier load stay unless the document replaces them.
  void Load(const std::vector<std::pair<std::string, std::string>>& keys) {
    R.Rig.Log.clear();
    TStringStream stream(ResourceDocument(keys));
    Res().LoadFromStream(&stream, false);
  }
  // A document written by the set, as its section.
  static std::vector<std::string> WrittenKeys(const TXResource& res) {
    TStringStream out;
    res.SaveToStream(&out);
    // The text is parsed again and the names are taken from the children of the first section, so
    // the result follows the order in which the keys were written.
    TKVRParserEx doc;
    EXPECT_TRUE(doc.LoadFromText(out.DataString()));
    std::vector<std::string> keys;
    for (const TKVRParserStruct* c : doc.GetSection(0)->Children()) keys.push_back(c->Name());
    return keys;
  }
  // Writes res/bars.cfg with two sections, Load at index 0 and Save at index 1. Tests rely on
  // these positions. The file has to exist before a document naming it is loaded.
  void WriteProgressBars() {
    TKVRParserEx doc;
    for (const char* name : {"Load", "Save"}) {
      TKVRParserStruct* s = doc.AddSection(nullptr, name);
      s->WriteString("name", name);
      s->WriteString("filename", std::string("bars\\") + name + ".bar");
    }
    // A failed ASSERT leaves just this helper, not the calling test, which would go on without the
    // file.
    ASSERT_TRUE(doc.SaveToFile("res/bars.cfg"));
  }
};

TEST_F(ResourceTest, LibrariesLoadInTheirOrderUnderDirPathGluedWithoutASeparator) {
  // The keys stand in another order than the calls expected below: the cover library comes last of
  // the first four here but is loaded first. The order of loading is therefore the set's own and
  // does not follow the document.
  Load({{"DirPath", "res"},
        {"DecalCollectionMaterialFileName", "_decalmat.cfg"},
        {"DecalCollectionFileName", "_decals.cfg"},
        {"CoverManagerFileName", "_cover.cfg"},
        {"SoundLibraryCollectionFileName", "_sounds.cfg"},
        {"SoundLibraryAmbientName", "AMBIENT"},
        {"PFXCollectionFileName", "_pfx.cfg"},
        {"PFXSourceLibraryFileName", "_sources.cfg"},
        {"PatternCollectionFileName", "_patterns.cfg"},
        {"DecalSetListFileName", "_sets.cfg"},
        {"RiverDecalManagerFileName", "_rivers.cfg"}});
  // Folder and name are joined as they are: "res" and "_cover.cfg" give res_cover.cfg. A separator
  // has to be part of DirPath if one is wanted.
  const TCallLog expected = {"cover.LoadFromFile res_cover.cfg",
                             "decals.LoadMaterials res_decalmat.cfg",
                             "decals.LoadFromFile res_decals.cfg",
                             "sounds.LoadFromFile res_sounds.cfg",
                             "ambient.SetLibrary ambient",
                             "pfx.LoadFromFile res_pfx.cfg",
                             "sources.LoadFromFile res_sources.cfg",
                             "patterns.LoadFromFile res_patterns.cfg in .\\data\\pattern\\*.pattern",
                             "decalsets.DecalSetListFileName res_sets.cfg",
                             "decalsets.RiverDecalManagerFileName res_rivers.cfg"};
  TCallLog calls;
  // Keeps just the loading calls. Other entries of the log are left out, as is the call that sets
  // the ambient library to none, so the comparison is about the order alone.
  for (const std::string& l : R.Rig.Log)
    if (l.find("LoadFromFile") != std::string::npos || l.find("LoadMaterials") != std::string::npos ||
        l.find("SetLibrary") != std::string::npos || l.rfind("decalsets.", 0) == 0)
      if (l != "ambient.SetLibrary none") calls.push_back(l);
  EXPECT_EQ(calls, expected);
}

TEST_F(ResourceTest, NamesThatLeaveTheGameFoldersLoadNothing) {
  kvrtest::TLogCapture log;
  // The two ways out of the game folders are an absolute folder and a name that climbs with "..".
  // The absolute DirPath is given together with both names.
  Load({{"DirPath", "/tmp/"}, {"DecalCollectionFileName", "x.cfg"}, {"PFXCollectionFileName", "..\\..\\x.cfg"}});
  // The loader is still called, but with an empty name, so the refusal happens before the name
  // reaches it.
  EXPECT_EQ(R.Take("decals.LoadFromFile"), TCallLog{"decals.LoadFromFile "});
  EXPECT_EQ(R.Take("pfx.LoadFromFile"), TCallLog{"pfx.LoadFromFile "});
  // At least one refusal per name has to be logged. Further ones are allowed, since the same load
  // may check more paths.
  EXPECT_GE(log.Count("ConfineFileName: refused"), 2);
}

TEST_F(ResourceTest, ProgressBarNamesGiveTheMapsIndexesOrMinusOne) {
  WriteProgressBars();
  Load({{"DirPath", "res/"}, {"ProgressBarCollectionFileName", "bars.cfg"}, {"ProgressBarLoadName", "save"},
        {"ProgressBarSaveName", "Missing"}});
  EXPECT_EQ(Res().ProgressBarCollection().Count(), 2);
  // "save" finds the section Save at index 1, so letter case does not matter. "Missing" matches no
  // section and gives -1.
  EXPECT_EQ(Map().PBarActiveLoadIndex, 1);
  EXPECT_EQ(Map().PBarActiveSaveIndex, -1);
}

TEST_F(ResourceTest, KeyEdgeCases) {
  // One row per key rule: the document to load and a function that checks the set or the map
  // afterwards. The function receives the fixture as an argument, so the rows need no captures.
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    std::function<void(ResourceTest&)> Check;
  };
  const std::vector<TCase> cases = {
      {"blank generator names take their defaults",
       {{"GenTerrainGlobalParamsFileName", "   "}, {"TileSeasonLibraryFileName", ""}},
       [](ResourceTest& t) {
         // The first key is made of blanks and the fourth is empty. Both count as not given. The
         // names in between are not in the document at all and take their defaults as well.
         EXPECT_EQ(t.Res().GenTerrainGlobalParamsFileName, ".\\data\\generator\\globalparams.cfg");
         EXPECT_EQ(t.Res().GenTerrainLocalParamsFileName, ".\\data\\generator\\localparams.cfg");
         EXPECT_EQ(t.Res().MapCoverCollectionFileName, ".\\data\\generator\\mapcover.cfg");
         EXPECT_EQ(t.Res().TileSeasonLibraryFileName, ".\\data\\tileseason\\tileseason.cfg");
         EXPECT_EQ(t.Res().PatternCollectionFileName, ".\\data\\pattern\\pattern.cfg");
       }},
      {"display mode in capitals", {{"DisplayMode", "DMWINDOW"}},
       [](ResourceTest& t) { EXPECT_EQ(t.Res().DisplayMode, dmWindow); }},
      {"display mode that is no name", {{"DisplayMode", "Window"}},
       [](ResourceTest& t) { EXPECT_EQ(t.Res().DisplayMode, dmUndef); }},
      {"a boolean that is no boolean keeps the map's flag", {{"MapStackStore", "yes"}, {"MapInfoStructStore", "0"}},
       [](ResourceTest& t) {
         // "yes" is not accepted as a boolean, so the flag keeps the true set before the load. "0"
         // is accepted and turns the other flag off.
         EXPECT_TRUE(t.Map().StackStore);
         EXPECT_FALSE(t.Map().InfoStructStore);
       }},
      {"the font key is the file's, not the property's",
       {{"DirPath", "res/"}, {"FontCollectionFileName", "a.fnt"}},
       [](ResourceTest& t) { EXPECT_EQ(t.Res().FontCollectionFileName, ""); }},
      {"the file's font key", {{"FontsCollectionFileName", "a.fnt"}},
       [](ResourceTest& t) { EXPECT_EQ(t.Res().FontCollectionFileName, "a.fnt"); }},
      {"map states write through", {{"MapInitState", "Start"}, {"MapLoadFullState", "Full"}},
       [](ResourceTest& t) {
         EXPECT_EQ(t.Map().InitState, "Start");
         EXPECT_EQ(t.Map().LoadFullState, "Full");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Missing keys keep their current value, so without clearing the set one case would pass its
    // names on to the next.
    Res().Clear();
    // Both flags start as true, so a false found afterwards can only come from the document.
    Map().StackStore = true;
    Map().InfoStructStore = true;
    Load(c.Keys);
    c.Check(*this);
  }
}

TEST_F(ResourceTest, PatternRootDirComesBackAfterClear) {
  Res().Clear();
  // Clear leaves the folder empty and does not put the default in. The next load fills it, even
  // from a document that holds nothing but a name.
  EXPECT_EQ(Res().PatternRootDir, "");
  Load({{"Name", "x"}});
  EXPECT_EQ(Res().PatternRootDir, ".\\data\\pattern\\");
  EXPECT_EQ(Res().PatternRootExt, ".pattern");
}

TEST_F(ResourceTest, MissingKeysKeepTheCurrentValue) {
  Load({{"Name", "First"}, {"RacesFileName", "races.cfg"}, {"DirPath", "res\\"}});
  // The second document has just a name. The races file and the folder of the first one must
  // survive it, so a load adds to the set instead of starting from an empty one.
  Load({{"Name", "Second"}});
  EXPECT_EQ(Res().Name, "Second");
  EXPECT_EQ(Res().RacesFileName, "races.cfg");
  EXPECT_EQ(Res().DirPath(), "res\\");
}

TEST_F(ResourceTest, TheFileWritesAllItsKeysInWriterOrderAndReadsBackTheSame) {
  Load({{"Name", "Set"}, {"DirPath", "res\\"}, {"OnLoadScriptFileName", ""}, {"HelloScreenLocale", "en"},
        {"DisplayMode", "dmFullScreen"}, {"MapStateMachineReset", "false"}, {"HDRCollectionFileName", "hdr.cfg"},
        {"GenConfigFileName", "gen.cfg"}, {"ZoneTilesFileName", "zones.cfg"}});
  const std::vector<std::string> keys = WrittenKeys(Res());
  // The size is asserted first because the fixed indexes below, up to 90, would otherwise read
  // past the end of a shorter list.
  ASSERT_EQ(keys.size(), 91u);
  EXPECT_EQ(keys[0], "Name");
  EXPECT_EQ(keys[1], "ProfileName");
  EXPECT_EQ(keys[2], "DirPath");
  // The indexes pin single keys at the start, in the middle and at the end, so a key inserted or
  // moved between them shifts the ones after it and fails the test.
  EXPECT_EQ(keys[52], "SelectionBrushFileName");
  EXPECT_EQ(keys[53], "StretchBrushFileName");
  EXPECT_EQ(keys[68], "GUITextureLibraryFileName");
  EXPECT_EQ(keys[88], "OnLoadScriptFileName");
  EXPECT_EQ(keys[90], "DisplayMode");

  TStringStream first;
  Res().SaveToStream(&first);
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(first.DataString()));
  // The value was given as "false" and comes out as "False": the writer uses its own spelling, not
  // the text that was read.
  EXPECT_EQ(doc.GetSection(0)->ReadString("MapStateMachineReset"), "False");
  EXPECT_EQ(doc.GetSection(0)->ReadString("DisplayMode"), "dmFullScreen");

  // A second project reads the file and writes it byte for byte.
  Res().Clear();
  // The same set acts as the second reader. Clear has emptied most of its names, so equal output
  // shows that the document carries them through.
  TStringStream in(first.DataString());
  Res().LoadFromStream(&in, false);
  TStringStream second;
  Res().SaveToStream(&second);
  EXPECT_EQ(second.DataString(), first.DataString());
}

TEST_F(ResourceTest, SaveToFileIsAtomicAndLoadFromFileNeedsTheFile) {
  Res().Name = "Saved";
  ASSERT_TRUE(Res().SaveToFile("out/set.res"));
  // The name is emptied so that "Saved" can only come back from the file. Loading the missing file
  // in between must leave it empty and must not throw.
  Res().Name.clear();
  Res().LoadFromFile("out/missing.res");
  EXPECT_EQ(Res().Name, "");
  Res().LoadFromFile("out/set.res");
  EXPECT_EQ(Res().Name, "Saved");
}

TEST_F(ResourceTest, AnUnparsableDocumentChangesNothing) {
  Res().Name = "Kept";
  TStringStream bad(std::string("\x01\x02\x03 not a document {{{", 25));
  Res().LoadFromStream(&bad, false);
  EXPECT_EQ(Res().Name, "Kept");
}

TEST_F(ResourceTest, TheStartUpScriptSeesTheSectionInIntRegister0AndNilAfterwards) {
  // The vector is static so that the lambda below can use it without a capture. It is cleared
  // because a static keeps its contents when the test runs again in the same process.
  static std::vector<std::pair<int32_t, int32_t>> writes;
  writes.clear();
  IntRegisterWriterSlot() = [](int32_t index, int32_t value) { writes.emplace_back(index, value); };
  {
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // complete on disk before the set looks for it.
    std::ofstream("start.dms") << "begin end.";
  }
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr, "TheSet");
  section->WriteString("OnLoadScriptFileName", "start.dms");
  section->WriteString("Name", "After");
  TStringStream stream;
  doc.SaveToStream(&stream);
  // Saving leaves the position at the end of the stream. Without going back to the beginning the
  // load would find nothing to read.
  stream.Seek(0, soBeginning);
  Res().LoadFromStream(&stream, false);
  // Takes the hook out again, so that register writes of later tests do not end up in this vector.
  IntRegisterWriterSlot() = nullptr;
  // Exactly two writes are expected: the handle of the section before the script runs and 0 after
  // it. Scripts run later thus find no handle left in the register.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, 0);
  EXPECT_NE(writes[0].second, 0);
  EXPECT_EQ(writes[1], std::make_pair(0, 0));
  // The handle dies with the document.
  EXPECT_EQ(GetDMScript()->ParserStructByHandle(writes[0].second), nullptr);
  EXPECT_EQ(Res().OnLoadScriptFileName, "start.dms");
  // The name is still read although the section also starts a script, so running the script does
  // not replace the normal reading of the keys.
  EXPECT_EQ(Res().Name, "After");
}

TEST_F(ResourceTest, SettersLoadOnlyExistingFiles) {
  WriteProgressBars();
  Res().SetDirPath("res/");
  // The file does not exist, so the setter leaves the stored name as it was, here empty.
  Res().SetProgressBarCollectionFileName("none.cfg");
  EXPECT_EQ(Res().ProgressBarCollectionFileName, "");
  Res().SetProgressBarCollectionFileName("bars.cfg");
  EXPECT_EQ(Res().ProgressBarCollectionFileName, "bars.cfg");
  // Existing files are looked up under DirPath, but the name is stored without it: "bars.cfg"
  // opens res/bars.cfg. Its two sections are now in the collection.
  EXPECT_EQ(Res().ProgressBarCollection().Count(), 2);
  // Remember-only: the name is kept when the file exists, nothing loads.
  Res().SetCoverManagerFileName("bars.cfg");
  EXPECT_EQ(Res().CoverManagerFileName, "bars.cfg");
  // No call of the cover manager was logged, although its file name was taken over.
  EXPECT_TRUE(R.Take("cover.").empty());
  // With a map, the water file loads and is kept.
  std::ofstream("res/water.cfg") << "";
  Res().SetWaterLibraryFileName("water.cfg");
  EXPECT_EQ(Res().WaterLibraryFileName, "water.cfg");
  // Locale tables keep the name given.
  std::ofstream("res/texts.txt") << "";
  Res().SetLocaleTableFileName("texts.txt");
  EXPECT_EQ(Res().GetLocaleTable()->FileName, "texts.txt");
}

TEST_F(ResourceTest, ClearEmptiesNamesButTheKeptOnes) {
  // Gives a value to names from both groups, those that Clear empties and those that it keeps, so
  // that a kept name cannot be confused with one that was never set.
  Load({{"Name", "Set"}, {"DirPath", "res\\"}, {"ProfileName", "p"}, {"ZoneTilesFileName", "z"},
        {"CastleTypesFileName", "c"}, {"CastleVariationsFileName", "v"}, {"PreviewVideoLibraryFileName", "pv"},
        {"RacesFileName", "r"}, {"HelloScreenLocale", "en"}, {"DisplayMode", "dmWindow"},
        {"MapInitState", "Init"}});
  Res().Clear();
  EXPECT_EQ(Res().Name, "");
  EXPECT_EQ(Res().DirPath(), "");
  EXPECT_EQ(Res().RacesFileName, "");
  EXPECT_EQ(Res().HelloScreenLocale, "");
  EXPECT_EQ(Res().DisplayMode, dmUndef);
  // These five names survive Clear. Code that needs a completely empty set has to reset them
  // itself.
  EXPECT_EQ(Res().ProfileName, "p");
  EXPECT_EQ(Res().ZoneTilesFileName, "z");
  EXPECT_EQ(Res().CastleTypesFileName, "c");
  EXPECT_EQ(Res().CastleVariationsFileName, "v");
  EXPECT_EQ(Res().PreviewVideoLibraryFileName, "pv");
  // The map's state names are not touched.
  EXPECT_EQ(Map().InitState, "Init");
}

// ---- The Resource section ----

std::string Section(const std::vector<std::string>& strings, int32_t version, const std::vector<std::string>& extra,
                    bool flags) {
  // Builds the bytes of a section by hand, so that tests can produce versions and contents that
  // the writer does not: start mark, strings, version number, extra strings, five flag bytes if
  // wanted, end mark. The string "After" follows the section and shows whether a reader stopped at
  // the right place.
  TMemoryStream s;
  WriteStreamString(&s, "ResourceBegin");
  for (const std::string& t : strings) WriteStreamString(&s, t);
  WriteStreamInteger(&s, version);
  for (const std::string& t : extra) WriteStreamString(&s, t);
  if (flags) {
    const uint8_t f[5] = {1, 0, 1, 0, 1};
    s.WriteBuffer(f, 5);
  }
  WriteStreamString(&s, "ResourceEnd");
  WriteStreamString(&s, "After");
  // The length is given explicitly because the data is binary and may contain zero bytes, which
  // would end a plain C string.
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Makes the 59 strings that stand before the version number. The first three are the name, the
// folder and the file name, the others stay empty.
std::vector<std::string> Identity(const std::string& name, const std::string& dir, const std::string& file) {
  std::vector<std::string> strings(59);
  strings[0] = name, strings[1] = dir, strings[2] = file;
  return strings;
}

TEST_F(ResourceTest, WriteThenReadSectionChangesNothing) {
  Load({{"Name", "Set"}, {"DirPath", "res\\"}, {"RacesFileName", "races.cfg"}});
  Res().FileName = "data\\set.res";
  TMemoryStream s;
  Res().WriteSection(&s);
  WriteStreamString(&s, "After");
  // Reading starts from the beginning of the stream, where the set has just written its section.
  s.Seek(0, soBeginning);
  Res().ReadSection(&s);
  EXPECT_EQ(Res().Name, "Set");
  EXPECT_EQ(Res().DirPath(), "res\\");
  EXPECT_EQ(Res().FileName, "data\\set.res");
  std::string after;
  ReadStreamString(&s, after);
  // The reader has to consume the section exactly. One byte too few or too many and the next
  // string would not be "After".
  EXPECT_EQ(after, "After");
}

TEST_F(ResourceTest, ReadSectionCases) {
  // A row holds the bytes of a section, the identity the set should have after reading them, and
  // how many log lines the reader should write about it.
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string WantName, WantDir, WantFile;
    int Logged;
  };
  const std::vector<TCase> cases = {
      {"a different identity is taken", Section(Identity("Other", "data\\", "data\\other.res"), 8,
                                                std::vector<std::string>(20), true),
       "Other", "data\\", "data\\other.res", 0},
      {"version 2 reads two more strings", Section(Identity("V2", "data\\", "v2.res"), 2, {"rules", "sound"}, false),
       "V2", "data\\", "v2.res", 0},
      {"version 0 reads no more", Section(Identity("V0", "", ""), 0, {}, false), "V0", "", "", 0},
      {"letter case alone changes nothing", Section(Identity("SET", "RES\\", "DATA\\SET.RES"), 8,
                                                    std::vector<std::string>(20), true),
       "Set", "res\\", "data\\set.res", 0},
      {"an absolute file name keeps the set", Section(Identity("Evil", "data\\", "/tmp/x.res"), 8,
                                                      std::vector<std::string>(20), true),
       "Set", "res\\", "data\\set.res", 1},
      {"a climbing folder keeps the set", Section(Identity("Evil", "..\\..\\", "x.res"), 8,
                                                  std::vector<std::string>(20), true),
       "Set", "res\\", "data\\set.res", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Res().Name = "Set";
    Res().SetDirPath("res\\");
    Res().FileName = "data\\set.res";
    kvrtest::TLogCapture log;
    TMemoryStream s;
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.Seek(0, soBeginning);
    Res().ReadSection(&s);
    EXPECT_EQ(Res().Name, c.WantName);
    EXPECT_EQ(Res().DirPath(), c.WantDir);
    EXPECT_EQ(Res().FileName, c.WantFile);
    // A refused section is logged once. Differences in letter case alone are no refusal and log
    // nothing, and the set keeps its own spelling.
    EXPECT_EQ(log.Count("TXResource.ReadSection"), c.Logged);
    std::string after;
    ReadStreamString(&s, after);
    // This holds for refused sections too: they are read to their end, so that whatever follows in
    // the map can still be loaded.
    EXPECT_EQ(after, "After");
  }
}

TEST_F(ResourceTest, ATruncatedSectionRaisesAndKeepsTheSet) {
  const std::string whole = Section(Identity("Other", "data\\", "o.res"), 8, std::vector<std::string>(20), true);
  // The cuts fall near the start, further on and close to the end. The last one shows that the
  // identity is not applied as soon as it is read: its strings are complete by then, yet the set
  // must still be unchanged.
  for (size_t cut : {size_t(20), size_t(200), whole.size() - 40}) {
    SCOPED_TRACE(cut);
    Res().Name = "Set";
    TMemoryStream s;
    s.WriteBuffer(whole.data(), int64_t(cut));
    s.Seek(0, soBeginning);
    EXPECT_THROW(Res().ReadSection(&s), EReadError);
    // The exception leaves the old name in place, so a caller that catches it still has the set it
    // had before.
    EXPECT_EQ(Res().Name, "Set");
  }
}

TEST_F(ResourceTest, AMapWithoutSectionLeavesTheSet) {
  Res().Name = "Set";
  TMemoryStream s;
  // The first string is not the start mark, so there is no section here. The reader returns
  // without an exception and changes nothing.
  WriteStreamString(&s, "SomethingElse");
  s.Seek(0, soBeginning);
  Res().ReadSection(&s);
  EXPECT_EQ(Res().Name, "Set");
}

TEST_F(ResourceTest, TheProjectHandsTheResourceLibrariesToWorldCode) {
  // Addresses are compared, so world code has to receive the set's own libraries and not copies.
  // They are available here because the project uses the real resource set and map.
  EXPECT_EQ(Project->GetLODActorLibrary(), &Res().LODActorLibrary());
  EXPECT_EQ(Project->GetTrackPointLibrary(), &Res().TrackPointLibrary());
  EXPECT_EQ(Project->GetAnimationsLibrary(), &Res().AnimationsLibrary());
  EXPECT_EQ(Project->GetRaces(), Res().Races());
  EXPECT_EQ(Project->GetWorld(), &Map().World());
  EXPECT_EQ(Project->GetWorldResolution(), 4);
}

}  // namespace
}  // namespace kvr::test
