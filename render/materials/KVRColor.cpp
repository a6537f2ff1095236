/*
 * Holds float colours that report their changes to an owner, bundles four of them with shininess
 * and polygon mode into the look of one face, and sends that look to OpenGL. A setter stores its
 * value first and then calls NotifyChange, so listeners see the new state. The face owns its
 * colours and copies into them silently, so that one notice of its own covers the whole edit.
 * Separate helpers convert packed integer colours to float colours and back, with one replaceable
 * resolver shared by the whole program for system colours.
 */
#include "render/materials/KVRColor.h"

#include <cmath>
#include <cstring>

#include "core/game/XTypes.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRScene.h"

namespace kvr {

namespace {
// While this is empty, system colours come from DefaultSystemColor.
std::function<uint32_t(uint32_t)> GSystemColorResolver;
}

TKVRColor::TKVRColor(TPersistent* owner) : TKVRUpdateAbleObject(owner), FColor{0, 0, 0, 1} {}

// The colour is set in the initialiser list and the handler is attached afterwards, so
// construction sends no notice.
TKVRColor::TKVRColor(TPersistent* owner, const TVector4f& color, std::function<void(TObject*)> onChange)
    : TKVRUpdateAbleObject(owner), FColor(color) {
  OnNotifyChange = std::move(onChange);
}

void TKVRColor::SetColorVector(const TVector4f& color) {
  FColor = color;
  NotifyChange(this);
}

void TKVRColor::SetColorRGBA(float red, float green, float blue, float alpha) {
  FColor = {red, green, blue, alpha};
  NotifyChange(this);
}

// The comparison is exact, so even a tiny difference counts as a change. The index is used as
// given and must be 0 to 3.
void TKVRColor::SetComponent(int index, float value) {
  if (FColor[index] == value) return;
  FColor[index] = value;
  NotifyChange(this);
}

std::string TKVRColor::GetAsString() const {
  return "(" + FloatToStr(double(FColor.X)) + "; " + FloatToStr(double(FColor.Y)) + "; " +
         FloatToStr(double(FColor.Z)) + "; " + FloatToStr(double(FColor.W)) + ")";
}

void TKVRColor::Assign(const TPersistent* source) {
  if (auto* color = dynamic_cast<const TKVRColor*>(source)) {
    FColor = color->FColor;
    NotifyChange(this);
    return;
  }
  TKVRUpdateAbleObject::Assign(source);
}

// Without an owner the method returns before the inherited notification, so an unowned colour
// changes silently. When the owner is a scene object, its structure is marked changed first, and
// then the inherited notification runs.
void TKVRColor::NotifyChange(TObject* sender) {
  TPersistent* owner = GetOwner();
  if (!owner) return;
  if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(owner)) object->StructureChanged();
  TKVRUpdateAbleObject::NotifyChange(sender);
}

void TKVRColor::WriteData(TWriter& writer) const {
  writer.WriteInteger(int32_t(0));
  writer.Write(&FColor, sizeof FColor);
}

// Mirrors WriteData: the leading integer must be consumed, though its value is ignored, or the
// four floats would be read from the wrong position. The floats go straight into the field, so
// loading sends no notice.
void TKVRColor::ReadData(TReader& reader) {
  reader.ReadInteger();
  reader.Read(&FColor, sizeof FColor);
}

// This form holds only the 16 raw bytes, without the leading integer of WriteData, so the two
// formats cannot be read by each other's reader.
void TKVRColor::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Color", [this](TStream& s) { s.ReadBuffer(&FColor, sizeof FColor); },
      [this](TStream& s) { s.WriteBuffer(&FColor, sizeof FColor); }, true);
}

GLenum PolygonModeToGL(TPolygonMode mode) {
  switch (mode) {
    case pmLines:
      return GL_LINE;
    case pmPoints:
      return GL_POINT;
    case pmFill:
      break;
  }
  return GL_FILL;
}

// ---- TKVRFaceProperties ------------------------------------------------------------------------

TKVRFaceProperties::TKVRFaceProperties(TPersistent* owner)
    : TKVRUpdateAbleObject(owner),
      FAmbient(new TKVRColor(this, {0.2f, 0.2f, 0.2f, 1}, nullptr)),
      FDiffuse(new TKVRColor(this, {0.8f, 0.8f, 0.8f, 1}, nullptr)),
      FEmission(new TKVRColor(this, {0, 0, 0, 1}, nullptr)),
      FSpecular(new TKVRColor(this, {0, 0, 0, 1}, nullptr)) {}

// The colours were created with new in the constructor and belong to this face, so references
// handed out by its accessors end with it.
TKVRFaceProperties::~TKVRFaceProperties() {
  delete FAmbient;
  delete FDiffuse;
  delete FEmission;
  delete FSpecular;
}

// SetColor bypasses the colour's own notice, so the face notifies once, even when the colour is
// equal to the old one.
void TKVRFaceProperties::CopyColor(TKVRColor& target, const TKVRColor& source) {
  target.SetColor(source.Color());
  NotifyChange(this);
}

void TKVRFaceProperties::SetAmbient(const TKVRColor& color) { CopyColor(*FAmbient, color); }
void TKVRFaceProperties::SetDiffuse(const TKVRColor& color) { CopyColor(*FDiffuse, color); }
void TKVRFaceProperties::SetEmission(const TKVRColor& color) { CopyColor(*FEmission, color); }
void TKVRFaceProperties::SetSpecular(const TKVRColor& color) { CopyColor(*FSpecular, color); }

// Keeps the stored value within 1 to 128: 200 becomes 128 and 0 becomes 1.
void TKVRFaceProperties::SetShininess(TShininess value) {
  if (value > 128) value = 128;
  if (value == FShininess) return;
  FShininess = value == 0 ? 1 : value;
  NotifyChange(this);
}

void TKVRFaceProperties::SetPolygonMode(TPolygonMode value) {
  if (value == FPolygonMode) return;
  FPolygonMode = value;
  NotifyChange(this);
}

// A source of another type is ignored silently. The fields are written directly, so listeners get
// a single notice once everything is copied; the shininess needs no clamping because the source
// already keeps its range.
void TKVRFaceProperties::Assign(const TPersistent* source) {
  auto* face = dynamic_cast<const TKVRFaceProperties*>(source);
  if (!face) return;
  FAmbient->SetColor(face->FAmbient->Color());
  FDiffuse->SetColor(face->FDiffuse->Color());
  FSpecular->SetColor(face->FSpecular->Color());
  FShininess = face->FShininess;
  FPolygonMode = face->FPolygonMode;
  FEmission->SetColor(face->FEmission->Color());
  NotifyChange(this);
}

void TKVRFaceProperties::Apply(TKVRStateCache& state, GLenum face) {
  state.SetMaterialColors(face, FEmission->Color(), FAmbient->Color(), FDiffuse->Color(), FSpecular->Color(),
                          FShininess);
  state.SetPolygonMode(face, PolygonModeToGL(FPolygonMode));
}

// The current colour in OpenGL is not kept per face, so when this is called for front and back,
// the diffuse colour of the later call stays in force. Only the polygon mode goes through the
// state cache.
void TKVRFaceProperties::ApplyUnlit(TKVRStateCache& state, GLenum face) {
  GL->glColor4fv(FDiffuse->GetAsAddress());
  state.SetPolygonMode(face, PolygonModeToGL(FPolygonMode));
}

// ---- Conversions -------------------------------------------------------------------------------

void SetSystemColorResolver(std::function<uint32_t(uint32_t)> resolver) { GSystemColorResolver = std::move(resolver); }

uint32_t DefaultSystemColor(uint32_t index) {
  // The usual light desktop scheme, packed 0x00BBGGRR, by system colour index.
  static const uint32_t table[31] = {
      0x00C8C8C8,  //  0 scroll bar
      0x00000000,  //  1 desktop background
      0x00D1B499,  //  2 active caption
      0x00DBCDBF,  //  3 inactive caption
      0x00F0F0F0,  //  4 menu
      0x00FFFFFF,  //  5 window
      0x00646464,  //  6 window frame
      0x00000000,  //  7 menu text
      0x00000000,  //  8 window text
      0x00000000,  //  9 caption text
      0x00B4B4B4,  // 10 active border
      0x00FCF7F4,  // 11 inactive border
      0x00ABABAB,  // 12 application workspace
      0x00D77800,  // 13 highlight
      0x00FFFFFF,  // 14 highlight text
      0x00F0F0F0,  // 15 button face
      0x00A0A0A0,  // 16 button shadow
      0x006D6D6D,  // 17 grey text
      0x00000000,  // 18 button text
      0x00000000,  // 19 inactive caption text
      0x00FFFFFF,  // 20 button highlight
      0x00696969,  // 21 3D dark shadow
      0x00E3E3E3,  // 22 3D light
      0x00000000,  // 23 tooltip text
      0x00E1FFFF,  // 24 tooltip background
      0x00B8B8B8,  // 25 (unused)
      0x00CC6600,  // 26 hot light
      0x00EAD1B9,  // 27 gradient active caption
      0x00F2E4D7,  // 28 gradient inactive caption
      0x00D77800,  // 29 menu highlight
      0x00F0F0F0,  // 30 menu bar
  };
  return index < 31 ? table[index] : 0;
}

// Any non-zero high byte selects the system colour path, and the low 24 bits become the index. For
// example 0xFF00000F gives index 15, which the default table resolves to 0x00F0F0F0, so each
// channel is 240 / 255, about 0.94. Red sits in the lowest byte, and alpha comes only from the
// parameter.
TVector4f ConvertWinColorToColorVector(uint32_t color, float alpha) {
  if (color & 0xFF000000u) {
    const uint32_t index = color & 0x00FFFFFFu;
    color = GSystemColorResolver ? GSystemColorResolver(index) : DefaultSystemColor(index);
  }
  return {float(color & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f, float((color >> 16) & 0xFF) / 255.0f,
          alpha};
}

// Alpha is dropped. Components are expected within 0 to 1, since only the low 8 bits of each
// scaled value are kept and nothing is clamped. For example (1, 0.5, 0) gives bytes 255, 128 and
// 0, packed as 0x000080FF.
uint32_t ConvertColorVectorToWinColor(const TVector4f& color) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  auto byte = [](float c) { return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(double(c) * 255.0))) & 0xFF; };
  return byte(color.X) + 256u * byte(color.Y) + 65536u * byte(color.Z);
}

// ---- Face node -------------------------------------------------------------------------------------

const std::string_view KVRPolygonModeNames[3] = {"pmFill", "pmLines", "pmPoints"};

namespace {

// The order must match the colors arrays in the save and load methods below, which pair key and
// colour by index.
constexpr std::string_view KColorKeys[4] = {"Ambient", "Diffuse", "Emission", "Specular"};
constexpr std::string_view KComponentKeys[4] = {"Red", "Green", "Blue", "Alpha"};

}  // namespace

bool TKVRFaceProperties::SaveToParserStruct(TKVRParserStruct* node) {
  if (node == nullptr) return false;
  TKVRColor* colors[4] = {FAmbient, FDiffuse, FEmission, FSpecular};
  for (int i = 0; i < 4; ++i) node->WriteColor(KColorKeys[i], colors[i]->Color());
  node->WriteInteger("Shininess", FShininess);
  node->WriteString("PolygonMode", EnumValueToName(KVRPolygonModeNames, FPolygonMode));
  return true;
}

bool TKVRFaceProperties::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return false;
  TKVRColor* colors[4] = {FAmbient, FDiffuse, FEmission, FSpecular};
  for (int i = 0; i < 4; ++i) {
    const TKVRParserStruct* c = node->FindChild(KColorKeys[i]);
    if (c == nullptr) continue;
    // Starting from the current colour lets each missing component fall back to its present value.
    TVector4f value = colors[i]->Color();
    for (int k = 0; k < 4; ++k) value[k] = c->ReadSingle(KComponentKeys[k], value[k]);
    colors[i]->SetColorVector(value);
  }
  if (node->PathExists("Shininess")) {
    // The mask comes before the clamp in SetShininess: 300 is cut to 44, while 255 passes the mask
    // and is then limited to 128.
    SetShininess(static_cast<TShininess>(node->ReadInteger("Shininess", FShininess) & 0xFF));
  }
  SetPolygonMode(static_cast<TPolygonMode>(
      EnumNameToOrdinal(KVRPolygonModeNames, node->ReadString("PolygonMode", {}), FPolygonMode)));
  return true;
}

}  // namespace kvr
