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
  // link and validation ones with the program's log) and leaves no program, so the next apply tries
  // again rather than drawing with a broken one.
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

}  // namespace kvr
