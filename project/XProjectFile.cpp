// The project file (resource set, start map, run-time options) and the engine settings block of a
// user profile.
#include <QWidget>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "platform/KVRDisplayModes.h"
#include "project/XProject.h"
#include "project/XUserProfile.h"
#include "render/game/XPHDR.h"
#include "render/game/XRender.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVRFullScreenViewer.h"
#include "render/scene/KVRCadencer.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr {

namespace {

// The position of a name in these tables is the value of its enum: loading casts the index found
// to the enum and saving indexes the table with the enum's value. Moving or inserting an entry
// would therefore change what stored settings mean.
constexpr std::string_view cHDRTypeNames[] = {"htNone", "htPseudoHDR"};
constexpr std::string_view cAntiAliasingNames[] = {"aaDefault", "aaNone", "aa2x", "aa2xHQ", "aa4x", "aa4xHQ"};
constexpr std::string_view cVSyncModeNames[] = {"vsmSync", "vsmNoSync"};
constexpr std::string_view cTextureFilteringNames[] = {"tfNone",          "tfIsotropic",     "tfAnisotropic",
                                                       "tfAnisotropic4x", "tfAnisotropic8x", "tfAnisotropic16x"};
constexpr std::string_view cWaterReflectionNames[] = {"wrmLow", "wrmMedium", "wrmHigh", "wrmUltra"};
constexpr std::string_view cShaderTypeNames[] = {"stNone", "stSM20", "stSM30"};

// The index of a name in the table, searched from the last entry to the first without regard to
// case; the default for a name that is missing or unknown.
template <size_t N>
int ReadName(const TKVRParserStruct* node, std::string_view key, const std::string_view (&names)[N], int fallback) {
  // For example "AA4X" against the anti-aliasing names matches "aa4x" and gives 4, while a missing
  // key or "aa16x" gives the fallback.
  const TKVRParserStruct* child = node->FindChild(key);
  if (!child) return fallback;
  for (int i = int(N) - 1; i >= 0; --i)
    if (SameText(names[i], child->Value())) return i;
  return fallback;
}

// A name key whose target comes with a later subsystem: the stored text when it names an entry,
// else the default, so that it is written back as read.
template <size_t N>
std::string ReadKeptName(const TKVRParserStruct* node, std::string_view key, const std::string_view (&names)[N],
                         const std::string& current) {
  // The current text is looked up first, so that it can serve as the default. With current
  // "wrmHigh" and no key in the node the index stays 2 and "wrmHigh" comes back; a current text
  // that matches no entry leaves -1, which turns into entry 0, "wrmLow".
  int index = -1;
  for (int i = int(N) - 1; i >= 0 && index < 0; --i)
    if (SameText(names[i], current)) index = i;
  index = ReadName(node, key, names, index < 0 ? 0 : index);
  // The table's own spelling is returned, so "WRMULTRA" in the file is kept as "wrmUltra".
  return std::string(names[index]);
}

// The group indexes the name table unchecked, so it must lie in 0 to cSoundGroupCount - 1, as in
// the loops of the settings code.
std::string SoundKey(int32_t group) { return std::string("Sound.") + cSoundGroupNames[group]; }

}  // namespace

// The project file is the program's own choice (its settings or command line); the names inside it
// are confined.
void TXProject::LoadFromFileProject(const std::string& fileName) {
  // A missing file or a stream that cannot be opened leaves the loaded project and its file name
  // as they were.
  if (!FileStreamExists(fileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmOpenRead | fmShareDenyNone);
  if (!stream) return;
  LoadFromStreamProject(stream.get());
  FileNameProject = fileName;
}

void TXProject::LoadFromStreamProject(TStream* stream) {
  DebugLogTimer("LoadFromStreamProject start");
  if (stream) {
    // The reset comes before the text is parsed, so a document without a section leaves a reset
    // project and not the former one.
    ResetProject();
    DebugLogTimer("ResetProject");
    TKVRParserEx doc;
    doc.LoadFromStream(stream);
    if (doc.GetCount() > 0) {
      const TKVRParserStruct* section = doc.GetSection(0);
      // The present value is passed as the default, so a file without the key keeps it.
      ProjectBuildVersion = section->ReadString("BuildVersion", ProjectBuildVersion);
      // The program's build text is filled from the project only while it still reads "0.0"; a
      // version set from elsewhere stays.
      if (BuildVersionText() == "0.0") SetBuildVersionText(ProjectBuildVersion);
      FRecordManager->SetBuildVersion(ProjectBuildVersion);
      FCadencer->SleepLength = section->ReadInteger("FrameSleepTime", -1);
      SaveToGameRoot = section->ReadBoolean("SaveToGameRoot", false);
      if (section->FindChild("ProjectName")) ProjectName = section->ReadString("ProjectName");
      if (const TKVRParserStruct* resource = section->FindChild("Resource.LoadFromFile")) {
        // The name is kept as the file spells it, not as the path that is opened in the end,
        // because SaveToStreamProject writes this field back.
        FResource->FileName = resource->Value();
        // The resource file is outside input: it opens only through the confining routine. The
        // user folder's copy of its bare name wins unless the project saves to the game root.
        std::string name = FResource->FileName;
        // A resource named "data/base.res" is looked for as "base.res" in the save folder. Only
        // the bare name is joined on, so folders in the project file play no part in the copy's
        // path.
        if (!SaveToGameRoot) {
          const std::string userCopy = GetGameSaveFolder() + ExtractFileName(name);
          if (FileExistsOnDisk(userCopy)) name = userCopy;
        }
        std::string resolved;
        // The name differs from the stored one only when the user's copy was chosen. That path was
        // built here and opens directly; a name from the project file has to pass ConfineFileName,
        // and one that is refused loads no resource.
        if (name != FResource->FileName)
          FResource->LoadFromFile(name);
        else if (ConfineFileName(name, resolved))
          FResource->LoadFromFile(resolved);
      }
      StartMapFile = section->ReadString("StartMapFile", StartMapFile);
      // The profile name is read from the resource, so the choice of profile has to follow the
      // resource load. When that profile cannot be selected, "player0" is created.
      if (!FUserProfile->SelectProfile(FResource->ProfileName)) FUserProfile->CreateProfile("player0");
    }
  }
  DebugLogTimer("LoadFromStreamProject end");
}

bool TXProject::SaveToFileProject(const std::string& fileName) {
  return SaveFile(fileName, [this](TStream& stream) { SaveToStreamProject(&stream); });
}

void TXProject::SaveToStreamProject(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  // One section holds everything, since the loader looks at section 0 alone.
  TKVRParserStruct* section = doc.AddSection(nullptr);
  section->WriteString("BuildVersion", ProjectBuildVersion);
  section->WriteString("ProjectName", ProjectName);
  section->WriteString("Resource.LoadFromFile", FResource->FileName);
  section->WriteString("StartMapFile", StartMapFile);
  section->WriteInteger("FrameSleepTime", FCadencer->SleepLength);
  section->WriteBoolean("SaveToGameRoot", SaveToGameRoot);
  doc.SaveToStream(stream);
}

// Most keys that are missing fall back to the fixed defaults given here, not to the settings in
// force. The DDS detail level and the water reflection keep their present values instead. Settings
// held in FPending are remembered so that SaveEngineSettings can write them out again.
void TXProject::LoadEngineSettings(const TKVRParserStruct* node) {
  if (!node) return;
  TXRenderTree* tree = RenderTree();
  // Programs other than the engine and the configuration tool leave the screen mode alone.
  if (IsEngineOrConfigProgram()) {
    TKVRFullScreenViewer* fullScreen = FViewer->FullScreenViewer();
    const int32_t width = node->ReadInteger("ScreenResolution.Width", 0);
    const int32_t height = node->ReadInteger("ScreenResolution.Height", 0);
    const int32_t frequency = node->ReadInteger("ScreenResolution.Frequency", 0);
    if (fullScreen) {
      // Both sizes must be positive for a mode to be looked up; a missing or zero width or height
      // selects mode 0. The modes are enumerated first because FindVideoMode searches them.
      if (width > 0 && height > 0) {
        EnumerateVideoModes();
        fullScreen->SetScreenMode(FindVideoMode(width, height, 32, frequency));
      } else {
        fullScreen->SetScreenMode(0);
      }
    }
  }
  if (const TKVRParserStruct* game = node->FindChild("GameManager")) {
    FGameManager->LoadSettings(game);
    // The node belongs to the caller, so the block is copied. SaveEngineSettings starts from this
    // copy and lets the game manager write over it.
    FPending.GameManager = std::make_unique<TKVRParserStruct>();
    FPending.GameManager->AssignStruct(game, true);
  }
  tree->SetHDRType(TXHDRType(ReadName(node, "HDRType", cHDRTypeNames, htNone)));
  tree->DOFEnable = node->ReadBoolean("DOFEnable", true);
  tree->SSAOEnable = node->ReadBoolean("SSAOEnable", false);
  tree->FXAAEnable = node->ReadBoolean("FXAAEnable", false);
  SetAntiAliasing(TKVRAntiAliasing(ReadName(node, "AntiAliasing", cAntiAliasingNames, aaDefault)));
  FViewer->SetVSyncMode(TVSyncMode(ReadName(node, "VSyncMode", cVSyncModeNames, vsmNoSync)));
  FViewer->SetTextureFilteringQuality(
      TKVRTextureFilteringQuality(ReadName(node, "TextureFilteringQuality", cTextureFilteringNames, tfNone)));
  SetDDSDetailLevel(uint8_t(node->ReadInteger("DDSDetailLevel", GetDDSDetailLevel())));
  FPending.WaterReflection = ReadKeptName(node, "WaterReflection", cWaterReflectionNames, FPending.WaterReflection);
  // The size is kept even when the render tree has no TXShadowMap to take it, and is then what the
  // next save writes.
  FPending.ShadowMap = node->ReadInteger("ShadowMap", 1024);
  TXShadowMap* shadowMap = dynamic_cast<TXShadowMap*>(tree->ShadowMap());
  if (shadowMap) shadowMap->SetShadowMapResolution(FPending.ShadowMap);
  tree->SetShadowEnable(node->ReadBoolean("ShadowMapEnabled", true));
  FPending.HorizonRenderEnabled = node->ReadBoolean("HorizonRenderEnabled", false);
  // An unknown or missing name becomes entry 0, "stNone", so the text passed on to
  // ShaderTypeByName is one from the table.
  FPending.ShaderType = std::string(cShaderTypeNames[ReadName(node, "ShaderType", cShaderTypeNames, 0)]);
  if (shadowMap) shadowMap->GetLightShader()->SetShaderLevel(ShaderTypeByName(FPending.ShaderType));
  FPending.CoverEnabled = node->ReadBoolean("CoverEnabled", false);
  FPending.CoverPPLEnabled = node->ReadBoolean("CoverPPLEnabled", false);
  FPending.SelfShadowingTerrain = node->ReadBoolean("SelfShadowingTerrain", false);
  FResource->ParticleEffects().Enabled = node->ReadBoolean("PFX", true);
  // Without a sound back end the volumes are neither read here nor written by SaveEngineSettings.
  if (FSoundManager->HasBackEnd()) {
    for (int32_t g = 0; g < cSoundGroupCount; ++g) FSoundManager->SetGroupVolume(g, node->ReadSingle(SoundKey(g), 1));
    FSoundManager->SetMasterVolume(node->ReadSingle("Sound.Master", 1));
  }
}

void TXProject::SaveEngineSettings(TKVRParserStruct* node) {
  if (!node) return;
  TXRenderTree* tree = RenderTree();
  if (IsEngineOrConfigProgram()) {
    TKVRFullScreenViewer* fullScreen = FViewer->FullScreenViewer();
    node->WriteInteger("ScreenResolution.Width", fullScreen ? fullScreen->Width() : 0);
    node->WriteInteger("ScreenResolution.Height", fullScreen ? fullScreen->Height() : 0);
    node->WriteInteger("ScreenResolution.Frequency", fullScreen ? fullScreen->RefreshRate : 0);
  }
  TKVRParserStruct* game = node->ForceChild("GameManager");
  // The remembered block goes in first and the manager's current values after it; the other way
  // round, old values would cover the new ones.
  if (FPending.GameManager) game->AssignStruct(FPending.GameManager.get(), true);
  FGameManager->SaveSettings(game);
  node->WriteString("HDRType", XRenderHDRTypeName(tree->HDRType()));
  node->WriteBoolean("DOFEnable", tree->DOFEnable);
  node->WriteBoolean("SSAOEnable", tree->SSAOEnable);
  node->WriteBoolean("FXAAEnable", tree->FXAAEnable);
  // The enum values index the tables directly, so each new enum value needs its name at the same
  // position.
  node->WriteString("AntiAliasing", std::string(cAntiAliasingNames[AntiAliasing()]));
  node->WriteString("VSyncMode", std::string(cVSyncModeNames[FViewer->VSyncMode()]));
  node->WriteString("TextureFilteringQuality", std::string(cTextureFilteringNames[FViewer->TextureFilteringQuality()]));
  node->WriteInteger("DDSDetailLevel", GetDDSDetailLevel());
  node->WriteString("WaterReflection", FPending.WaterReflection);
  TXShadowMap* shadowMap = dynamic_cast<TXShadowMap*>(tree->ShadowMap());
  // The live shadow map's resolution wins; the pending number is written only when there is no
  // such map.
  node->WriteInteger("ShadowMap", shadowMap ? shadowMap->ShadowMapResolution() : FPending.ShadowMap);
  node->WriteBoolean("ShadowMapEnabled", tree->ShadowEnable());
  node->WriteBoolean("HorizonRenderEnabled", FPending.HorizonRenderEnabled);
  node->WriteString("ShaderType",
                    shadowMap ? ShaderTypeName(shadowMap->GetLightShader()->ShaderLevel()) : FPending.ShaderType);
  node->WriteBoolean("CoverEnabled", FPending.CoverEnabled);
  node->WriteBoolean("CoverPPLEnabled", FPending.CoverPPLEnabled);
  node->WriteBoolean("SelfShadowingTerrain", FPending.SelfShadowingTerrain);
  node->WriteBoolean("PFX", FResource->ParticleEffects().Enabled);
  if (FSoundManager->HasBackEnd()) {
    for (int32_t g = 0; g < cSoundGroupCount; ++g) node->WriteSingle(SoundKey(g), FSoundManager->GroupVolume(g));
    node->WriteSingle("Sound.Master", FSoundManager->MasterVolume());
  }
}

void TXProject::SetDisplayMode(TXDisplayMode mode) {
  QWidget* form = FViewer->Form();
  if (!form) return;
  // The window is rebuilt only for a real change of mode in an engine or configuration program. In
  // other cases, dmUndef included, the mode is merely recorded at the end.
  if (IsEngineOrConfigProgram() && mode != dmUndef && mode != FResource->DisplayMode) {
    // The viewer lets go of the window before the flags change, since Qt may then replace the
    // native window and the old handle would no longer be valid.
    FViewer->SetHandle(nullptr);
    // Visibility is read now because setWindowFlags hides the widget; without the later show() the
    // window would stay hidden.
    const bool visible = form->isVisible();
    Qt::WindowFlags flags = Qt::Window;
    if (mode == dmWindow)
      flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    else
      flags |= Qt::FramelessWindowHint;
    form->setWindowFlags(flags);
    if (mode == dmFullScreen) {
      if (TKVRFullScreenViewer* fullScreen = FViewer->FullScreenViewer()) fullScreen->SetForm(form);
      FViewer->SetViewerMode(vmFullScreen);
    } else {
      FViewer->SetViewerMode(vmWindow);
    }
    // The viewer is attached again once the flags and the viewer mode are set, so it takes the
    // handle of the window in its final form.
    FViewer->SetHandle(form);
    if (visible) form->show();
    Resize();
    if (TXPHDR* phdr = RenderTree()->PHDR()) phdr->MarkDirty();
  }
  FResource->DisplayMode = mode;
}

}  // namespace kvr
