#pragma once
// The quarter-size passes of the post-processing: the blur, which averages the eight neighbours of a
// pixel at a distance of Offset (texture coordinates), and the bright pass, which keeps the parts of
// the capture whose brightness lies in a band. Each carries a built-in vertex and fragment text that
// a loaded file replaces; programs are built on the first apply and live until FreeProgram.
#include <memory>
#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "render/materials/KVRMaterialExtra.h"

namespace kvr {

class TKVRProgramHandle;
class TKVRLibMaterial;

// Makes program a new program of the two texts, linked and validated. A compile failure raises the
// shader handle's EKVRShader, a link or validation failure EKVRShader with the program's log; the
// failed program stays in place, so it is not built again (and does not raise again) until it is freed.
void BuildHDRProgram(std::unique_ptr<TKVRProgramHandle>& program, const std::string& vertexText,
                     const std::string& fragmentText);

// A material shader that draws with one GLSL program, replacing the material.
class TXHDRProgramShader : public TKVRShader {
public:
  explicit TXHDRProgramShader(TComponent* owner = nullptr);
  ~TXHDRProgramShader() override;

  // The driver has GLSL objects with vertex and fragment shaders.
  static bool Support();
  bool GetEnable() const { return Support() && Enable; }
  bool Enable = true;
  TKVRProgramHandle* KVRProgram() const { return FProgram.get(); }

  // Nothing when the program exists. A compile, link or validation failure raises EKVRShader (the
  // link and validation ones with the program's log) and keeps the failed program, which draws
  // nothing of its own: the build is tried again only after FreeProgram.
  void BuildProgram();
  void FreeProgram();

  bool DoUnApply(TRenderContextInfo& rci) override;
  void Suspend() override;
  void Resume() override;
  int32_t GetUniformLocation(const std::string& name) override;
  int32_t GetAttribLocation(const std::string& name) override;

protected:
  virtual std::string VertexText() const = 0;
  virtual std::string FragmentText() const = 0;
  // Builds the program when needed and makes it current; false when the shader is off.
  bool UseProgram();

private:
  std::unique_ptr<TKVRProgramHandle> FProgram;
};

class TXBaseGaussShader : public TXHDRProgramShader {
public:
  explicit TXBaseGaussShader(TComponent* owner = nullptr);
  float Offset = 0.0039f;
  virtual std::string GetVPProgram() const = 0;
  virtual std::string GetFPProgram() const = 0;
  std::string VPProgram() const { return GetVPProgram(); }
  std::string FPProgram() const { return GetFPProgram(); }

  // "texUnit0" := 0, "offset" := Offset.
  void DoApply(TRenderContextInfo& rci, void* sender) override;

protected:
  std::string VertexText() const override { return GetVPProgram(); }
  std::string FragmentText() const override { return GetFPProgram(); }
};

class TXPHDRGaussShader : public TXBaseGaussShader {
public:
  using TXBaseGaussShader::TXBaseGaussShader;
  std::string VPFileName, FPFileName;
  // The texts of the two files; a missing file or an empty name gives an empty text, which leaves
  // the built-in one in use.
  void LoadTexts();
  // The loaded text when there is one, else the built-in text.
  std::string GetVPProgram() const override;
  std::string GetFPProgram() const override;
  static const char* const BuiltInVP;
  static const char* const BuiltInFP;

private:
  std::string FVPText, FFPText;
};

class TXPHDRFilterShader : public TXHDRProgramShader {
public:
  explicit TXPHDRFilterShader(TComponent* owner = nullptr);
  TVector4f FilterColor{0.125f, 0.0f, 1.0f, 1.0f};
  float FilterStart = 0.0f;
  float FilterEnd = 1.0f;
  float SmoothStart = 0.5f;
  float SmoothEnd = 1.0f;
  std::string FileVP, FileFP;
  void LoadTexts();
  std::string GetVPProgram() const { return FVPText.empty() ? BuiltInVP : FVPText; }
  std::string GetFPProgram() const { return FFPText.empty() ? BuiltInFP : FFPText; }
  static const char* const BuiltInVP;
  static const char* const BuiltInFP;

  // "texUnit0" := 0, then the filter colour and the four band limits.
  void DoApply(TRenderContextInfo& rci, void* sender) override;

protected:
  std::string VertexText() const override { return GetVPProgram(); }
  std::string FragmentText() const override { return GetFPProgram(); }

private:
  std::string FVPText, FFPText;
};

// The final full-screen pass: scene, blurred scene, blurred bright pass and, by feature, depth and a
// colour curve. Twenty program variants, one per feature combination, all built on the first apply.
class TXPHDRToneMapShader : public TKVRShader {
public:
  static constexpr int VariantCount = 20;
  // The variants' names in index order; the file keys add "VP" and "FP".
  static const char* const VariantNames[VariantCount];

  explicit TXPHDRToneMapShader(TComponent* owner = nullptr);
  ~TXPHDRToneMapShader() override;

  static bool Support() { return TXHDRProgramShader::Support(); }
  bool GetEnable() const { return Support() && Enable; }
  bool Enable = true;

  std::string VPFileNames[VariantCount], FPFileNames[VariantCount];
  float BlurOpacity = 0.4f;
  float HDRIntencity = 0.7f;
  TVector4f MulColor{1, 1, 1, 1};
  float BrightMax = 0.7f;
  float FocalLength = 128, FocalDNear = 256, FocalDFar = 256;
  float Bright = 1, Saturate = 1, Contrast = 1;
  float AvgLumR = 0.5f, AvgLumG = 0.5f, AvgLumB = 0.5f;
  float AfterBlur = 0;
  float VignetteInner = 2, VignetteOuter = 2, VignetteAdjust = 1;
  float Fade = 1;
  // Not owned; the pass binds its texture on unit 4.
  TKVRLibMaterial* ColorCurveMaterial = nullptr;
  float SSAODepthMul = 0.25f;
  float SSAODepthTolerance = 0, SSAOCap = 1, SSAOMultiplier = 500, SSAORange = 20;
  float SSAOToneHDRIntMul = 1.2f;
  TAffineVector SSAOColor{0, 0.1f, 0.2f};
  bool DOF = true;

  bool GetDOF() const { return Support() && DOF; }
  void SetDOF(bool value) { DOF = value; }
  bool GetCont() const { return Support() && (FFeatures & 1); }
  bool GetGamma() const { return Support() && (FFeatures & 2); }
  bool GetSSAO() const { return Support() && (FFeatures & 4); }
  bool GetFXAA() const { return Support() && (FFeatures & 8); }
  void SetCont(bool value) { SetFeature(1, value); }
  void SetGamma(bool value) { SetFeature(2, value); }
  void SetSSAO(bool value) { SetFeature(4, value); }
  void SetFXAA(bool value) { SetFeature(8, value); }

  // The variant index the switches select.
  int SelectedVariant() const;
  TKVRProgramHandle* SelectedProgram() const { return FPrograms[SelectedVariant()].get(); }
  TKVRProgramHandle* Program(int variant) const { return FPrograms[variant].get(); }
  // The selected program, all twenty built first when it is missing.
  TKVRProgramHandle* PrepareProgram();
  // Builds, in index order, every variant not built; the texts pass the vendor preprocessing. A
  // failure raises and keeps that variant's failed program (built again only after FreeAllPrograms).
  void BuildAllPrograms();
  void FreeAllPrograms();
  void LoadTexts();
  // The loaded text when there is one, else the built-in text.
  std::string GetVPProgram(int variant) const;
  std::string GetFPProgram(int variant) const;
  static std::string BuiltInVP(int variant);
  static std::string BuiltInFP(int variant);

  void DoApply(TRenderContextInfo& rci, void* sender) override;
  bool DoUnApply(TRenderContextInfo& rci) override;
  void Suspend() override;
  void Resume() override;
  int32_t GetUniformLocation(const std::string& name) override;
  int32_t GetAttribLocation(const std::string& name) override;

private:
  void SetFeature(uint8_t bit, bool value) { FFeatures = value ? (FFeatures | bit) : (FFeatures & ~bit); }
  std::unique_ptr<TKVRProgramHandle> FPrograms[VariantCount];
  std::string FVPTexts[VariantCount], FFPTexts[VariantCount];
  uint8_t FFeatures = 0;
};

}  // namespace kvr
