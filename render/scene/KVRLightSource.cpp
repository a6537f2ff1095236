// The light source scene object: its GL light settings and their structured-text form.
#include "render/scene/KVRLightSource.h"

#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

// Indexed by the TLightStyle value, so the order must follow the enum. Both the structured text
// and the published property use these names.
const char* const KVRLightStyleNames[3] = {"lsSpot", "lsOmni", "lsParallel"};

// The direction and the three colours are created with the light as their owner. The direction
// starts along -Z with W = 0.
TKVRLightSource::TKVRLightSource(TComponent* owner)
    : TKVRBaseSceneObject(owner),
      FSpotDirection(std::make_unique<TKVRCoordinates>(this, TVector4f{0, 0, -1, 0}, csVector)),
      FAmbient(std::make_unique<TKVRColor>(this)),
      FDiffuse(std::make_unique<TKVRColor>(this)),
      FSpecular(std::make_unique<TKVRColor>(this)) {
  // Ambient and specular start black and diffuse white, so at first only the diffuse colour
  // contributes light.
  FAmbient->SetColor(TVector4f{0, 0, 0, 1});
  FDiffuse->SetColor(TVector4f{1, 1, 1, 1});
  FSpecular->SetColor(TVector4f{0, 0, 0, 1});
}

// The cast gives null when there is no scene or it is not a TKVRScene, and the removal is then
// skipped.
TKVRLightSource::~TKVRLightSource() {
  // The base destructor no longer sees a light here: leave the slot now.
  if (auto* scene = dynamic_cast<TKVRScene*>(Scene())) scene->RemoveLight(this);
  // Freed after RemoveLight, so the light still has its direction and colours while the scene
  // drops it.
  FSpotDirection.reset();
  FAmbient.reset();
  FDiffuse.reset();
  FSpecular.reset();
}

// Null is ignored. The value is copied into the light's own object, whose address
// CoordinateChanged compares. W is cleared after the copy, since the copy would bring the source's
// W back.
void TKVRLightSource::SetSpotDirection(const TKVRCoordinates* value) {
  if (!value) return;
  TVector4f v = value->AsVector();
  FSpotDirection->Initialize(v);
  FSpotDirection->SetW(0);
  NotifyChange(this);
}

// An equal value returns early, so it causes no notice; the other scalar setters do the same.
void TKVRLightSource::SetSpotExponent(float value) {
  if (value == FSpotExponent) return;
  FSpotExponent = value;
  NotifyChange(this);
}

// Only 0 to 90 and the special value 180 are accepted. Anything else, such as 120 or NaN, leaves
// the old angle in place without a notice.
void TKVRLightSource::SetSpotCutOff(float value) {
  if (value == FSpotCutOff || !((value >= 0 && value <= 90) || value == 180)) return;
  FSpotCutOff = value;
  NotifyChange(this);
}

// The three terms form GL's falloff 1 / (c + l * d + q * d * d): with c = 1, l = 0.5 and q = 0,
// distance 2 gives half strength.
void TKVRLightSource::SetConstAttenuation(float value) {
  if (value == FConstAttenuation) return;
  FConstAttenuation = value;
  NotifyChange(this);
}

void TKVRLightSource::SetLinearAttenuation(float value) {
  if (value == FLinearAttenuation) return;
  FLinearAttenuation = value;
  NotifyChange(this);
}

void TKVRLightSource::SetQuadraticAttenuation(float value) {
  if (value == FQuadraticAttenuation) return;
  FQuadraticAttenuation = value;
  NotifyChange(this);
}

void TKVRLightSource::SetShining(bool value) {
  if (value == FShining) return;
  FShining = value;
  NotifyChange(this);
}

// The value must be a valid index into KVRLightStyleNames, because the text code looks the name up
// unchecked.
void TKVRLightSource::SetLightStyle(TLightStyle value) {
  if (value == FLightStyle) return;
  FLightStyle = value;
  NotifyChange(this);
}

// Copies the colour and keeps no pointer to the argument. Unlike the scalar setters it notifies
// every time, even for null or an equal colour; SetDiffuse and SetSpecular match it.
void TKVRLightSource::SetAmbient(const TKVRColor* value) {
  if (value) FAmbient->SetColor(value->Color());
  NotifyChange(this);
}

void TKVRLightSource::SetDiffuse(const TKVRColor* value) {
  if (value) FDiffuse->SetColor(value->Color());
  NotifyChange(this);
}

void TKVRLightSource::SetSpecular(const TKVRColor* value) {
  if (value) FSpecular->SetColor(value->Color());
  NotifyChange(this);
}

void TKVRLightSource::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  (void)renderSelf;
  // The light has no drawing of its own and only passes the call to its children. The count check
  // avoids a range of 0 to -1.
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

bool TKVRLightSource::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                       TVector4f* intersectPoint, TVector4f* intersectNormal) {
  (void)rayStart;
  (void)rayVector;
  (void)intersectPoint;
  (void)intersectNormal;
  // A ray never hits a light, and the output arguments stay unwritten.
  return false;
}

std::unique_ptr<TKVRSilhouette> TKVRLightSource::GenerateSilhouette(const TSilhouetteRequest& request) {
  (void)request;
  return nullptr;
}

// Zero is never a valid GL display list name, and nothing is compiled for a light.
uint32_t TKVRLightSource::GetHandle(TRenderContextInfo& rci) {
  (void)rci;
  return 0;
}

// The base handles every sender first; a change of the spot direction then also counts as a
// transformation change.
void TKVRLightSource::CoordinateChanged(TKVRCoordinates* sender) {
  TKVRBaseSceneObject::CoordinateChanged(sender);
  if (sender == FSpotDirection.get()) TransformationChanged();
}

// ---- Structured text ----------------------------------------------------------------------------------

bool TKVRLightSource::LoadFromParser(TKVRParserStruct* node) {
  if (!node) return false;
  // Each read is handed the current value as its fallback, and the result goes through the setter,
  // so the range rule and the notices apply here too.
  SetConstAttenuation(node->ReadSingle("constattenuation", FConstAttenuation));
  SetLinearAttenuation(node->ReadSingle("linearattenuation", FLinearAttenuation));
  SetQuadraticAttenuation(node->ReadSingle("quadraticattenuation", FQuadraticAttenuation));
  SetSpotCutOff(node->ReadSingle("spotcutoff", FSpotCutOff));
  const std::string style = node->ReadString("lightstyle", KVRLightStyleNames[FLightStyle]);
  // The comparison ignores case. A name that matches none of the three leaves the style alone.
  for (int i = 2; i >= 0; --i)
    if (SameText(style, KVRLightStyleNames[i])) {
      SetLightStyle(static_cast<TLightStyle>(i));
      break;
    }
  SetShining(node->ReadBoolean("shining", FShining));
  // One ownerless colour carries all three values in turn, which works because the setters copy
  // from it.
  TKVRColor color(nullptr);
  color.SetColor(node->ReadColor("ambient", FAmbient->Color()));
  SetAmbient(&color);
  color.SetColor(node->ReadColor("diffuse", FDiffuse->Color()));
  SetDiffuse(&color);
  color.SetColor(node->ReadColor("specular", FSpecular->Color()));
  SetSpecular(&color);
  Position()->SetAsVector(node->ReadVector("position", Position()->AsVector()));
  // Written straight into the coordinates object, without going through SetSpotDirection.
  FSpotDirection->SetAsVector(node->ReadVector("spotdirection", FSpotDirection->AsVector()));
  SetSpotExponent(node->ReadSingle("spotexponent", FSpotExponent));
  SetName(node->ReadString("name", Name()));
  // True means only that a node was given, not that any key was found.
  return true;
}

// Writes the same keys that LoadFromParser reads, so a key renamed in one must be renamed in the
// other.
bool TKVRLightSource::SaveToParser(TKVRParserStruct* node) {
  if (!node) return false;
  node->WriteSingle("constattenuation", FConstAttenuation);
  node->WriteSingle("linearattenuation", FLinearAttenuation);
  node->WriteSingle("quadraticattenuation", FQuadraticAttenuation);
  node->WriteSingle("spotcutoff", FSpotCutOff);
  node->WriteString("lightstyle", KVRLightStyleNames[FLightStyle]);
  node->WriteBoolean("shining", FShining);
  node->WriteColor("ambient", FAmbient->Color());
  node->WriteColor("diffuse", FDiffuse->Color());
  node->WriteColor("specular", FSpecular->Color());
  node->WriteVector("position", Position()->AsVector());
  node->WriteVector("spotdirection", FSpotDirection->AsVector());
  node->WriteSingle("spotexponent", FSpotExponent);
  node->WriteString("name", Name());
  return true;
}

// ---- Component streams -----------------------------------------------------------------------------------

void TKVRLightSource::DefinePublishedProperties(TFiler& filer) {
  // Each call passes the name, the current value, whether to store it, and the routine that takes
  // a value read back. Colours are stored unconditionally and set directly, bypassing SetAmbient
  // and its notice.
  DefinePublishedVector(filer, "Ambient.Color", FAmbient->Color(), true,
                        [this](const TVector4f& c) { FAmbient->SetColor(c); });
  // Stored only when it differs from 1. The constant in such a test must equal the field's initial
  // value, or a skipped property would load as something else.
  DefinePublishedFloat(filer, "ConstAttenuation", FConstAttenuation, FConstAttenuation != 1,
                       [this](float v) { SetConstAttenuation(v); });
  DefinePublishedVector(filer, "Diffuse.Color", FDiffuse->Color(), true,
                        [this](const TVector4f& c) { FDiffuse->SetColor(c); });
  DefinePublishedFloat(filer, "LinearAttenuation", FLinearAttenuation, FLinearAttenuation != 0,
                       [this](float v) { SetLinearAttenuation(v); });
  DefinePublishedFloat(filer, "QuadraticAttenuation", FQuadraticAttenuation, FQuadraticAttenuation != 0,
                       [this](float v) { SetQuadraticAttenuation(v); });
  DefineSceneObjectProperties(filer, ppPosition);
  // Stored by name and left out for lsSpot; the index read back is cast to the enum.
  DefinePublishedEnum(filer, "LightStyle", KVRLightStyleNames, FLightStyle, FLightStyle != lsSpot,
                      [this](int v) { SetLightStyle(static_cast<TLightStyle>(v)); });
  DefinePublishedBool(filer, "Shining", FShining, !FShining, [this](bool v) { SetShining(v); });
  DefinePublishedVector(filer, "Specular.Color", FSpecular->Color(), true,
                        [this](const TVector4f& c) { FSpecular->SetColor(c); });
  // A cutoff of 45 is stored and 180 is left out. Reading goes through SetSpotCutOff, so an angle
  // outside its range is dropped.
  DefinePublishedFloat(filer, "SpotCutOff", FSpotCutOff, FSpotCutOff != 180, [this](float v) { SetSpotCutOff(v); });
  DefinePublishedVector(filer, "SpotDirection.Coordinates", FSpotDirection->AsVector(), true,
                        [this](const TVector4f& v) { FSpotDirection->Initialize(v); });
  DefinePublishedFloat(filer, "SpotExponent", FSpotExponent, FSpotExponent != 0,
                       [this](float v) { SetSpotExponent(v); });
}

}  // namespace kvr
