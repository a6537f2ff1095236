#pragma once
// The light shader selector: the one material shader of the scene through which the terrain,
// decals, grass, game objects and the other lit geometry draw with GLSL programs. It holds two
// complete shader sets, for shader model 2.0 and 3.0; the level picks the set, and a target (or a
// shader ID) picks the program within it: a fixed program for the height field, default geometry,
// unlit geometry, grass, decals and cube-mapped decals, or a program of the level's custom library.
// Before a program is applied the selector fills the environment record, whose values reach the
// program through the register uniforms.
//
// On the state cache's shader stack the selector saves its selection when another shader is
// pushed over it and restores it when it is on top again; while it is active the cache hands it
// the colour-material and fog switches and the texture mapping mode, which the program takes as
// uniforms.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/maths/KVRVectorTypes.h"
#include "models/XLODActor.h"
#include "render/materials/KVRMaterialExtra.h"

namespace kvr {

class TStream;
class TKVRParserEx;
class TXCustomShader;
class TXCustomShaderLibrary;
struct TKVRGLExtensionFlags;

enum TXShaderType : uint8_t { stNone, stSM20, stSM30 };
std::string ShaderTypeName(TXShaderType type);
// Case ignored; stNone for an unknown name.
TXShaderType ShaderTypeByName(std::string_view name);

enum TXShaderTarget : uint8_t { stHF, stDef, stNon, stGrass, stDecal, stDecalCubeMap, stCustom };

// The fixed shader IDs; 0 and above index the level's custom library.
inline constexpr int32_t cShaderIDDef = -1, cShaderIDNone = -2, cShaderIDHF = -3, cShaderIDGrass = -4,
                         cShaderIDDecal = -5, cShaderIDDecalCubeMap = -6, cShaderIDNon = -7;

// The engine values a program may take as uniforms, in the order of their bits.
enum TXShaderRegister : uint8_t {
  srShadowColor, srEyePos, srCameraMVM, srFogMode, srShadowed, srVertexColor, srTexShadow, srNewTime,
  srTexGen, srShadowSize, srPostProc
};
inline constexpr int cShaderRegisterCount = 11;
// The registers' GLSL uniform names, shared by every selector and by the keys of the shader
// sections ("shadowColor" .. "postProc" until a shader set file renames them).
const std::string& ShaderRegisterName(int reg);
void SetShaderRegisterName(int reg, const std::string& name);
// The key under "Register" of the shader set file ("srShadowColor" ...).
std::string_view ShaderRegisterKey(int reg);

struct TXCustomShaderEnv {
  TVector4f ShadowColor{1, 1, 1, 1};
  TVector4f EyePos{0, 0, 0, 0};
  TMatrix4f CameraMVM{};
  bool FogEnabled = false;
  uint8_t FogMode = 0;
  bool Shadowed = true;
  int32_t VertexColor = 0;
  int32_t TexShadow = 3;
  float NewTime = 0;
  int32_t TexGen = 0;
  int32_t ShadowSize = 1024;
  std::array<float, 6> PostProc{};
};

class TXLightShader : public TKVRShader, public TXSkinningShaderQuery {
public:
  explicit TXLightShader(TComponent* owner = nullptr);
  ~TXLightShader() override;

  // The driver's extension flags unless a table is given (nil puts the driver's back).
  void SetGLCapabilities(const TKVRGLExtensionFlags* flags) { FCaps = flags; }
  bool GetGLSLSupport() const;

  TXShaderType ShaderLevel() const { return FShaderLevel; }
  // Leaves an applied program first; stNone disables the selector, a model level enables it.
  void SetShaderLevel(TXShaderType level);
  TXShaderTarget ShaderTarget() const { return FShaderTarget; }
  // Sets the ID of a fixed target (stCustom keeps the ID).
  void SetShaderTarget(TXShaderTarget target);
  int32_t ShaderID() const { return FShaderID; }
  // Nothing at level stNone. A library index or a fixed ID selects; -2 switches the level to
  // stNone and leaves Enabled as it is; any other ID changes nothing.
  void SetCustomShader(int32_t id);

  // The program the selection names at the current level; nil at stNone.
  TXCustomShader* GetCurrentShader() const;
  // The program applied last, while it is applied and GLSL is there; else nil.
  TXCustomShader* GetAppliedShader() const;
  TXCustomShader* DirectShaderApplied() const { return FDirectShaderApplied; }
  TXCustomShader* GetShaderByID(int32_t id) const { return GetShaderByIDForLevel(id, FShaderLevel); }
  TXCustomShader* GetShaderByIDForLevel(int32_t id, TXShaderType level) const;
  // The current level's library; nil at stNone.
  TXCustomShaderLibrary* GetLibrary() const;
  bool IsValidShaderID(int32_t id) const;
  // A fixed program of a level (stSM20 or stSM30) by target (stHF .. stDecalCubeMap).
  TXCustomShader* FixedShader(TXShaderType level, TXShaderTarget target) const;
  TXCustomShaderLibrary* Library(TXShaderType level) const;

  void BuildAll();
  void InvalidateAll();
  bool Built() const { return FBuilt; }

  // The shader set file: a missing file leaves every program as it was.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream* stream);
  // False when the save cannot begin; the old file stays intact.
  bool SaveToFile(const std::string& fileName);
  void SaveToStream(TStream* stream);
  const std::string& FileName() const { return FFileName; }

  void SetPostProcessParams(uint8_t active, uint8_t depthOfField, uint8_t valueA, uint8_t valueB, uint8_t ssao,
                            uint8_t fxaa);
  TXCustomShaderEnv& Condition() { return *FCondition; }
  const TXCustomShaderEnv& Condition() const { return *FCondition; }
  // The saved selections (at most eight).
  int SavedSelectionCount() const { return FSavedCount; }

  // TKVRShader.
  void DoApply(TRenderContextInfo& rci, void* sender) override;
  bool DoUnApply(TRenderContextInfo& rci) override;
  bool IsSame(const TKVRStateShader* other) const override;
  void Suspend() override;
  void Resume() override;
  void EnableState(TKVRCapability state) override;
  void DisableState(TKVRCapability state) override;
  void TextureMappingModeChanged(int mode) override;
  int32_t GetUniformLocation(const std::string& name) override;
  int32_t GetAttribLocation(const std::string& name) override;

  // TXSkinningShaderQuery: set 0 is the SM2.0 set, set 1 the SM3.0 set.
  bool GLSLSupport() const override { return GetGLSLSupport(); }
  bool SkinningShaderCapacity(int set, int32_t shaderID, int32_t& boneCapacity) const override;

private:
  void SwitchState(TKVRCapability state, bool enable);
  void WriteDocument(TKVRParserEx& doc) const;
  const TKVRGLExtensionFlags* FCaps = nullptr;
  // [level - 1][target] for the two model levels.
  std::array<std::array<std::unique_ptr<TXCustomShader>, 6>, 2> FFixed;
  std::array<std::unique_ptr<TXCustomShaderLibrary>, 2> FLibs;
  TXShaderType FShaderLevel = stNone;
  TXShaderTarget FShaderTarget = stDef;
  int32_t FShaderID = 0;
  std::string FFileName;
  bool FBuilt = false;
  TXCustomShader* FDirectShaderApplied = nullptr;
  TXShaderTarget FAppliedTarget = stDef;
  int32_t FAppliedID = 0;
  std::array<int32_t, 8> FSaved{};
  int FSavedCount = 0;
  std::unique_ptr<TXCustomShaderEnv> FCondition;
};

}  // namespace kvr
