#pragma once
// The observable RGBA colour of materials and lights (TKVRColor), the four material colours of one
// face with its shininess and polygon mode (TKVRFaceProperties), and the conversions between packed
// 0x00BBGGRR colour values and float colours.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/maths/KVRVectorTypes.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRParserStruct;

class TKVRColor : public TKVRUpdateAbleObject {
public:
  explicit TKVRColor(TPersistent* owner);
  TKVRColor(TPersistent* owner, const TVector4f& color, std::function<void(TObject*)> onChange);

  const TVector4f& Color() const { return FColor; }
  // Without a change notice (used while constructing).
  void SetColor(const TVector4f& color) { FColor = color; }
  void SetColorVector(const TVector4f& color);
  void SetColorRGBA(float red, float green, float blue, float alpha);
  float GetComponent(int index) const { return FColor[index]; }
  // Stores and notifies only when the value differs.
  void SetComponent(int index, float value);
  float Red() const { return FColor[0]; }
  float Green() const { return FColor[1]; }
  float Blue() const { return FColor[2]; }
  float Alpha() const { return FColor[3]; }
  const float* GetAsAddress() const { return &FColor.X; }
  std::string GetAsString() const;

  void Assign(const TPersistent* source) override;
  void NotifyChange(TObject* sender) override;
  // The form owners use for a colour property: the integer 0, then the 16 bytes of the four floats.
  void WriteData(TWriter& writer) const;
  void ReadData(TReader& reader);

protected:
  void DefineProperties(TFiler& filer) override;

private:
  TVector4f FColor;
};

enum TPolygonMode { pmFill, pmLines, pmPoints };
extern const std::string_view KVRPolygonModeNames[3];
GLenum PolygonModeToGL(TPolygonMode mode);

// 0..128; 0 is stored as 1.
using TShininess = uint8_t;

class TKVRFaceProperties : public TKVRUpdateAbleObject {
public:
  explicit TKVRFaceProperties(TPersistent* owner);
  ~TKVRFaceProperties() override;

  TKVRColor& Ambient() { return *FAmbient; }
  TKVRColor& Diffuse() { return *FDiffuse; }
  TKVRColor& Emission() { return *FEmission; }
  TKVRColor& Specular() { return *FSpecular; }
  void SetAmbient(const TKVRColor& color);
  void SetDiffuse(const TKVRColor& color);
  void SetEmission(const TKVRColor& color);
  void SetSpecular(const TKVRColor& color);
  TShininess Shininess() const { return FShininess; }
  void SetShininess(TShininess value);
  TPolygonMode PolygonMode() const { return FPolygonMode; }
  void SetPolygonMode(TPolygonMode value);

  void Assign(const TPersistent* source) override;
  // Sends the material colours and the polygon mode of the face (GL_FRONT or GL_BACK) through the
  // state cache, which passes on only what changed.
  void Apply(TKVRStateCache& state, GLenum face);
  // Without lighting: the diffuse colour as the current colour, and the polygon mode.
  void ApplyUnlit(TKVRStateCache& state, GLenum face);

  // The face node of the material library file: the colour nodes Ambient, Diffuse, Emission and
  // Specular (Red, Green, Blue, Alpha), Shininess and PolygonMode by name. Reading keeps what is
  // missing (a colour component too) and takes the low 8 bits of the shininess. False for no node.
  bool SaveToParserStruct(TKVRParserStruct* node);
  bool LoadFromParserStruct(const TKVRParserStruct* node);

private:
  void CopyColor(TKVRColor& target, const TKVRColor& source);
  TKVRColor* FAmbient;
  TKVRColor* FDiffuse;
  TKVRColor* FEmission;
  TKVRColor* FSpecular;
  TShininess FShininess = 1;
  TPolygonMode FPolygonMode = pmFill;
};

// A packed colour value to a float colour. Values with the high byte set name system colours; they are
// resolved through the installed resolver (index in the low bytes -> 0x00BBGGRR), or through the
// default table without one.
TVector4f ConvertWinColorToColorVector(uint32_t color, float alpha = 1.0f);
// The default system colours (a light desktop scheme) by index 0..30, packed 0x00BBGGRR; black for
// other indexes. Index 15 is the button face, 0x00F0F0F0.
uint32_t DefaultSystemColor(uint32_t index);
// Red, green and blue times 255, rounded half to even, packed as red + 256 green + 65536 blue.
uint32_t ConvertColorVectorToWinColor(const TVector4f& color);
// Null puts the default table back.
void SetSystemColorResolver(std::function<uint32_t(uint32_t index)> resolver);

}  // namespace kvr
