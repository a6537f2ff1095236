/*
 * Checks how a project is written to and read from a text stream, and how its engine settings go
 * into a parser node and come back out. The fixture gives a test a rig that logs calls and a
 * project built after it; a test sets values, saves them, loads them into a changed or new project
 * and compares fields or logged calls. The build version text, the program kind, the DDS detail
 * level and the display system outlive a single project, so the fixture or the test itself puts
 * them back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ProjectFixture.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "platform/KVRDisplayModes.h"
#include "project/XProject.h"
#include "project/XUserProfile.h"
#include "render/game/XRender.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVRFullScreenViewer.h"
#include "render/scene/KVRCadencer.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr::test {
namespace {

class ProjectFileTest : public ::testing::Test {
protected:
  // Starts from "0.0", the text that a project's first loaded version may still replace; with
  // another text left over, a load would keep that one.
  ProjectFileTest() { SetBuildVersionText("0.0"); }
  ~ProjectFileTest() override {
    // Both values are shared by all projects, and a test may have changed them, so they are reset
    // here for the next test.
    SetBuildVersionText("0.0");
    SetProjectProgram(ppEditor);
  }
  // Declared before Project, so the rig is ready when the project is built and is destroyed only
  // after it.
  TProjectRig Rig;
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();

  void Load(const std::string& text) {
    TStringStream stream(text);
    Project->LoadFromStreamProject(&stream);
  }
  // Returns the logged lines that start with the prefix, then empties the whole log, including the
  // lines that did not match. A second call therefore sees only what happened after the first,
  // whichever prefix it asks for.
  TCallLog Calls(const std::string& prefix) {
    TCallLog out;
    for (const std::string& l : Rig.Log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    Rig.Log.clear();
    return out;
  }
};

TEST_F(ProjectFileTest, EveryKeyIsWrittenAndReadBack) {
  Project->ProjectBuildVersion = "1.2.3.4";
  Project->ProjectName = "Demo";
  Project->Resource().FileName = "data\\resources\\main.res";
  Project->StartMapFile = "data\\maps\\start.map";
  Project->Cadencer().SleepLength = 3;
  Project->SaveToGameRoot = true;
  TStringStream out;
  Project->SaveToStreamProject(&out);

  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(out.DataString()));
  ASSERT_EQ(doc.GetCount(), 1);
  const TKVRParserStruct* s = doc.GetSection(0);
  EXPECT_EQ(s->ReadString("BuildVersion"), "1.2.3.4");
  EXPECT_EQ(s->ReadString("ProjectName"), "Demo");
  EXPECT_EQ(s->ReadString("Resource.LoadFromFile"), "data\\resources\\main.res");
  EXPECT_EQ(s->ReadString("StartMapFile"), "data\\maps\\start.map");
  EXPECT_EQ(s->ReadInteger("FrameSleepTime"), 3);
  EXPECT_TRUE(s->ReadBoolean("SaveToGameRoot"));

  // Defaults are written too.
  Project->ProjectName.clear();
  Project->SaveToGameRoot = false;
  // -1 is also what a load gives when FrameSleepTime is missing.
  Project->Cadencer().SleepLength = -1;
  TStringStream defaults;
  Project->SaveToStreamProject(&defaults);
  TKVRParserEx d;
  ASSERT_TRUE(d.LoadFromText(defaults.DataString()));
  // Only the presence of the keys counts here: even the cleared project name must still get its
  // key.
  for (const char* key : {"BuildVersion", "ProjectName", "Resource.LoadFromFile", "StartMapFile", "FrameSleepTime",
                          "SaveToGameRoot"})
    EXPECT_NE(d.GetSection(0)->FindChild(key), nullptr) << key;

  // Read back into a reset project.
  Project->ProjectName = "x";
  Project->StartMapFile = "y";
  // Drops the calls logged so far, so that the count below covers this one read.
  Rig.Log.clear();
  // Reads the first text again, not the defaults saved since. The sleep length is now -1 and the
  // flag false, so 3 and true can only come from the stream.
  TStringStream in(out.DataString());
  Project->LoadFromStreamProject(&in);
  EXPECT_EQ(Project->ProjectName, "Demo");
  EXPECT_EQ(Project->StartMapFile, "data\\maps\\start.map");
  EXPECT_EQ(Project->Cadencer().SleepLength, 3);
  EXPECT_TRUE(Project->SaveToGameRoot);
  EXPECT_EQ(Project->Resource().FileName, "data\\resources\\main.res");
  const TCallLog resource = Calls("resource.");
  ASSERT_EQ(resource.size(), 2u);
  EXPECT_EQ(resource[0], "resource.Reset");
  // The name keeps its backslashes in FileName, but the path handed to the loader has forward
  // slashes.
  EXPECT_EQ(resource[1], "resource.LoadFromFile data/resources/main.res");
}

TEST_F(ProjectFileTest, MissingKeysGiveTheirDefaultsAndNoResourceIsLoaded) {
  Project->StartMapFile = "kept.map";
  Project->ProjectBuildVersion = "7.7";
  Project->Cadencer().SleepLength = 9;
  Project->SaveToGameRoot = true;
  Load("Project : section.begin\nsection.end\n");
  // Missing keys fall into two groups. The start map and the build version keep the values the
  // project had, while the sleep time and the save flag are overwritten with -1 and false.
  EXPECT_EQ(Project->StartMapFile, "kept.map");
  EXPECT_EQ(Project->ProjectBuildVersion, "7.7");
  EXPECT_EQ(Project->Cadencer().SleepLength, -1);
  EXPECT_FALSE(Project->SaveToGameRoot);
  EXPECT_EQ(Calls("resource."), (TCallLog{"resource.Reset"}));
  // The profile of the resource set's (empty) name cannot be selected: "player0".
  EXPECT_EQ(Project->UserProfile().Name(), "player0");
}

TEST_F(ProjectFileTest, TheBuildVersionTextIsSetOnce) {
  Load("P : section.begin\n BuildVersion = 2.5\nsection.end\n");
  EXPECT_EQ(BuildVersionText(), "2.5");
  // The version is recorded on each load, even on the second one below, which no longer changes
  // the shared text.
  EXPECT_EQ(Calls("record.BuildVersion"), (TCallLog{"record.BuildVersion 2.5"}));
  Load("P : section.begin\n BuildVersion = 3.0\nsection.end\n");
  EXPECT_EQ(BuildVersionText(), "2.5");
  // The project's own field follows each file, so after the second load it says 3.0 while the
  // shared text stays at 2.5.
  EXPECT_EQ(Project->ProjectBuildVersion, "3.0");
  EXPECT_EQ(Calls("record.BuildVersion"), (TCallLog{"record.BuildVersion 3.0"}));
  // Build.Ver comes from the shared text and not from the project's field, hence 2.5 and not 3.0.
  EXPECT_EQ(MapHeaderText(), "KVRMap13.Map.Ver[0.0]Build.Ver[2.5]Core.Ver[1]");
  // The program's own version, set at its start, is "%d.%d.%d.%d" of the build's version.
  InitBuildVersionText();
  EXPECT_TRUE(std::regex_match(BuildVersionText(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << BuildVersionText();
}

TEST_F(ProjectFileTest, TheUserFoldersCopyOfTheResourceFileWinsUnlessSavingToTheGameRoot) {
  // The user's copy is looked up by the bare file name: data\resources\main.res becomes main.res
  // in the save folder.
  const std::string userCopy = GetGameSaveFolder() + "main.res";
  std::filesystem::create_directories(GetGameSaveFolder());
  { std::ofstream(userCopy) << "x"; }
  Load("P : section.begin\n Resource.LoadFromFile = data\\resources\\main.res\n SaveToGameRoot = False\nsection.end\n");
  EXPECT_EQ(Calls("resource.LoadFromFile"), (TCallLog{"resource.LoadFromFile " + userCopy}));
  // The user's copy still exists, so the flag alone sends this load to the data folder.
  Load("P : section.begin\n Resource.LoadFromFile = data\\resources\\main.res\n SaveToGameRoot = True\nsection.end\n");
  EXPECT_EQ(Calls("resource.LoadFromFile"), (TCallLog{"resource.LoadFromFile data/resources/main.res"}));
  // A name that climbs out of the data folder is not opened.
  Load("P : section.begin\n Resource.LoadFromFile = ..\\..\\etc\\x.res\n SaveToGameRoot = True\nsection.end\n");
  EXPECT_TRUE(Calls("resource.LoadFromFile").empty());
}

TEST_F(ProjectFileTest, EngineSettingsRoundTripInTableOrder) {
  TXRenderTree* tree = Project->RenderTree();
  // Values such as 2048 for the shadow map and stSM30 for the shader differ from the fallbacks
  // 1024 and stNone in the next test, so a key lost on the way would show up after the load.
  tree->SetHDRType(htNone);
  tree->DOFEnable = false;
  tree->SSAOEnable = true;
  tree->FXAAEnable = true;
  tree->SetShadowEnable(false);
  Project->SetAntiAliasing(aa4x);
  Project->Viewer().SetVSyncMode(vsmSync);
  Project->Viewer().SetTextureFilteringQuality(tfAnisotropic8x);
  SetDDSDetailLevel(2);
  Project->Resource().ParticleEffects().Enabled = false;
  auto& pending = Project->PendingSettings();
  pending.WaterReflection = "wrmHigh";
  // The shadow map's resolution and the light shader's level are the shadow map's own.
  TXShadowMap* shadowMap = dynamic_cast<TXShadowMap*>(tree->ShadowMap());
  ASSERT_NE(shadowMap, nullptr);
  shadowMap->SetShadowMapResolution(2048);
  shadowMap->GetLightShader()->SetShaderLevel(stSM30);
  pending.HorizonRenderEnabled = true;
  pending.CoverEnabled = pending.CoverPPLEnabled = pending.SelfShadowingTerrain = true;

  TKVRParserStruct node;
  Project->SaveEngineSettings(&node);
  std::vector<std::string> names;
  for (const TKVRParserStruct* c : node.Children()) names.push_back(c->Name());
  // Compares the sequence as well as the names. ScreenResolution is absent because the program is
  // the editor, and Sound because the sound manager has no back end.
  EXPECT_EQ(names, (std::vector<std::string>{"GameManager", "HDRType", "DOFEnable", "SSAOEnable", "FXAAEnable",
                                             "AntiAliasing", "VSyncMode", "TextureFilteringQuality", "DDSDetailLevel",
                                             "WaterReflection", "ShadowMap", "ShadowMapEnabled",
                                             "HorizonRenderEnabled", "ShaderType", "CoverEnabled", "CoverPPLEnabled",
                                             "SelfShadowingTerrain", "PFX"}));
  EXPECT_EQ(node.ReadString("AntiAliasing"), "aa4x");
  EXPECT_EQ(node.ReadString("TextureFilteringQuality"), "tfAnisotropic8x");

  TProjectRig* rig = &Rig;
  (void)rig;
  // A second project starts with none of the values set on the first one's render tree, viewer and
  // shadow map, so what it shows there after the load came through the node.
  std::unique_ptr<TXProject> fresh = std::make_unique<TXProject>();
  fresh->LoadEngineSettings(&node);
  TXRenderTree* t = fresh->RenderTree();
  EXPECT_EQ(t->HDRType(), htNone);
  EXPECT_FALSE(t->DOFEnable);
  EXPECT_TRUE(t->SSAOEnable);
  EXPECT_TRUE(t->FXAAEnable);
  EXPECT_FALSE(t->ShadowEnable());
  EXPECT_EQ(fresh->AntiAliasing(), aa4x);
  EXPECT_EQ(fresh->Viewer().VSyncMode(), vsmSync);
  EXPECT_EQ(fresh->Viewer().TextureFilteringQuality(), tfAnisotropic8x);
  EXPECT_EQ(GetDDSDetailLevel(), 2);
  EXPECT_FALSE(fresh->Resource().ParticleEffects().Enabled);
  EXPECT_EQ(fresh->PendingSettings().WaterReflection, "wrmHigh");
  // This test never sets a ShadowMap value in the pending settings, so the saved number was taken
  // from the shadow map itself.
  EXPECT_EQ(node.ReadInteger("ShadowMap"), 2048);
  EXPECT_EQ(node.ReadString("ShaderType"), "stSM30");
  auto* freshShadowMap = dynamic_cast<TXShadowMap*>(t->ShadowMap());
  ASSERT_NE(freshShadowMap, nullptr);
  EXPECT_EQ(freshShadowMap->ShadowMapResolution(), 2048);
  // The loaded resolution must also reach the depth texture, not just the stored setting.
  EXPECT_EQ(freshShadowMap->DepthTextureHeight(), 2048);
  EXPECT_EQ(freshShadowMap->GetLightShader()->ShaderLevel(), stSM30);
  EXPECT_TRUE(freshShadowMap->GetLightShader()->Enabled());
  EXPECT_TRUE(fresh->PendingSettings().HorizonRenderEnabled);
  EXPECT_TRUE(fresh->PendingSettings().CoverEnabled && fresh->PendingSettings().CoverPPLEnabled &&
              fresh->PendingSettings().SelfShadowingTerrain);
  // The detail level is shared by all projects and would otherwise stay at 2 for later tests.
  SetDDSDetailLevel(0);
  // Destroys the fixture's project now, ahead of fresh, which lives until the end of the scope.
  Project.reset();
}

TEST_F(ProjectFileTest, MissingOrUnknownNamesGiveTheTablesDefaults) {
  // Sets values other than the fallbacks first, so that a load which merely skipped the missing
  // keys would fail the checks.
  Project->Viewer().SetVSyncMode(vsmSync);
  Project->RenderTree()->SetHDRType(htNone);
  Project->SetAntiAliasing(aa2x);
  TKVRParserEx doc;
  // Three cases in one text: aaSomething is no known name and falls back to aaDefault, htpseudohdr
  // differs from the real name only in case and is accepted, and wrmNone is not accepted and
  // becomes wrmLow.
  ASSERT_TRUE(doc.LoadFromText("E : section.begin\n AntiAliasing = aaSomething\n HDRType = htpseudohdr\n"
                               " WaterReflection = wrmNone\nsection.end\n"));
  Project->LoadEngineSettings(doc.GetSection(0));
  EXPECT_EQ(Project->Viewer().VSyncMode(), vsmNoSync);
  EXPECT_EQ(Project->RenderTree()->HDRType(), htPseudoHDR);
  EXPECT_EQ(Project->Viewer().DirectAntiAliasing(), aaDefault);
  EXPECT_EQ(Project->Viewer().TextureFilteringQuality(), tfNone);
  EXPECT_TRUE(Project->RenderTree()->DOFEnable);
  EXPECT_TRUE(Project->RenderTree()->ShadowEnable());
  EXPECT_EQ(Project->PendingSettings().WaterReflection, "wrmLow");
  EXPECT_EQ(Project->PendingSettings().ShadowMap, 1024);
  EXPECT_EQ(dynamic_cast<TXShadowMap&>(*Project->RenderTree()->ShadowMap()).GetLightShader()->ShaderLevel(), stNone);
  EXPECT_TRUE(Project->Resource().ParticleEffects().Enabled);
  // The text has no GameManager section, so the game manager must not be asked to load anything.
  EXPECT_EQ(Calls("game.LoadSettings"), TCallLog{});
}

TEST_F(ProjectFileTest, SoundKeysOnlyWithABackEnd) {
  auto& sound = As<TRecordingSound>(Project->SoundManager());
  TKVRParserStruct silent;
  Project->SaveEngineSettings(&silent);
  EXPECT_EQ(silent.FindChild("Sound"), nullptr);

  sound.BackEnd = true;
  // 0.5 and 0.25 have exact binary forms, so they can be compared for equality after the trip
  // through the node.
  sound.Volume[2] = 0.5f;
  sound.Master = 0.25f;
  TKVRParserStruct node;
  Project->SaveEngineSettings(&node);
  for (const char* key : {"Sound.svgMusic", "Sound.svgAmbient", "Sound.svgSFX", "Sound.svgVoice", "Sound.svgInterface",
                          "Sound.Master"})
    EXPECT_NE(node.FindChild(key), nullptr) << key;
  // Moves both volumes away from the saved values, so that the load has to bring them back.
  sound.Volume[2] = 1;
  sound.Master = 1;
  Project->LoadEngineSettings(&node);
  EXPECT_EQ(sound.Volume[2], 0.5f);
  EXPECT_EQ(sound.Master, 0.25f);
}

TEST_F(ProjectFileTest, TheGameAndConfigProgramsKeepTheScreenResolution) {
  TKVRParserStruct editorNode;
  Project->SaveEngineSettings(&editorNode);
  EXPECT_EQ(editorNode.FindChild("ScreenResolution"), nullptr);

  // The fixture's destructor returns the program to the editor.
  SetProjectProgram(ppEngine);
  TKVRParserStruct node;
  Project->SaveEngineSettings(&node);
  EXPECT_EQ(node.GetChild(0)->Name(), "ScreenResolution");
  EXPECT_NE(node.FindChild("ScreenResolution.Frequency"), nullptr);

  class TModes : public TKVRDisplaySystem {
  public:
    TVideoMode DesktopMode() override { return {1280, 1024, 32, 60, ""}; }
    std::vector<TVideoMode> ScreenModes() override {
      // 1024 x 768 is listed twice, at 60 and 75 Hz, so only the frequency can tell the two modes
      // apart.
      return {{800, 600, 32, 60, ""}, {1024, 768, 32, 60, ""}, {1024, 768, 32, 75, ""}, {1280, 1024, 32, 60, ""}};
    }
    bool TestMode(const TVideoMode&) override { return true; }
    bool SetMode(const TVideoMode&, int) override { return true; }
    void RestoreDesktop() override {}
  };
  SetDisplaySystem(std::make_unique<TModes>());
  TKVRFullScreenViewer* fullScreen = Project->Viewer().FullScreenViewer();
  TKVRParserEx exact;
  ASSERT_TRUE(exact.LoadFromText("E : section.begin\n ScreenResolution.Width = 1024\n ScreenResolution.Height = 768\n"
                                 " ScreenResolution.Frequency = 75\nsection.end\n"));
  Project->LoadEngineSettings(exact.GetSection(0));
  EXPECT_EQ(fullScreen->ScreenMode(), FindVideoMode(1024, 768, 32, 75));
  // Index 0 is also the result for a size that cannot be used, so the match must be above it to
  // prove that the mode was found.
  EXPECT_GT(fullScreen->ScreenMode(), 0);
  TKVRParserEx doc;
  // A width of 0 fits no mode. The index chosen by the load before must go back to 0 and not stay.
  ASSERT_TRUE(doc.LoadFromText("E : section.begin\n ScreenResolution.Width = 0\n ScreenResolution.Height = 600\n"
                               "section.end\n"));
  Project->LoadEngineSettings(doc.GetSection(0));
  EXPECT_EQ(fullScreen->ScreenMode(), 0);
  // Replaces the fake, whose fixed mode list would otherwise serve later tests too.
  SetDisplaySystem(CreateXRandRDisplaySystem());
}

}  // namespace
}  // namespace kvr::test
