/*
 * Draws an arrow between two points in immediate-mode OpenGL. BuildList reduces the points to a
 * ground direction d and a sideways direction n, from which the outline or the textured ribbon is
 * laid out; Place then gives each vertex its height just before it is sent. The same call stores
 * the pair of points that GetAngle reads later and that the ribbon starts from, so they must be
 * set before the ribbon is drawn. One table of keyed sizes serves both loading and saving.
 */
#include "render/game/XArrowBrush.h"

#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/game/XBrushSupport.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

namespace {

constexpr float kCoincident = 0.00001f;
constexpr float kQuarterTurn = 1.5707964f;

TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return AffineVectorAdd(a, b); }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return AffineVectorSubtract(a, b); }
TAffineVector Scaled(const TAffineVector& a, float f) { return AffineVectorScale(a, f); }

// The direction from a to b on the ground, or false when a and b lie above each other (their ground
// distance has no direction).
bool GroundDirection(const TAffineVector& a, const TAffineVector& b, TAffineVector& d) {
  d = Sub(b, a);
  d.Y = 0;
  // The negated comparison refuses a NaN length too. On false d holds the raw difference, so the
  // caller must replace it before use.
  if (!(AffineVectorLength(d) > kCoincident)) return false;
  NormalizeAffineVector(d);
  return true;
}

// The keyed sizes, in stored order, with their defaults.
struct TSizeKey {
  const char* Name;
  float TXArrowBrush::*Field;
  float Default;
};
// Loading and saving both walk this table, so a size added to the class is stored only once it has
// a row here. The defaults repeat the initial values in the class and must be changed together
// with them.
constexpr TSizeKey kSizeKeys[] = {
    {"ArrowWidth", &TXArrowBrush::ArrowWidth, 0.1f},
    {"ArrowHeight", &TXArrowBrush::ArrowHeight, 0.3f},
    {"ArrowThickBase", &TXArrowBrush::ArrowThickBase, 0.05f},
    {"ArrowThickMiddle", &TXArrowBrush::ArrowThickMiddle, 0.05f},
    {"ArrowThickTop", &TXArrowBrush::ArrowThickTop, 0.05f},
    {"ArrowMaterialWidth", &TXArrowBrush::ArrowMaterialWidth, 1},
    {"ArrowOffsetBase", &TXArrowBrush::ArrowOffsetBase, 0.05f},
    {"ArrowOffsetTop", &TXArrowBrush::ArrowOffsetTop, 0.05f},
};

}  // namespace

TXArrowBrush::TXArrowBrush(TComponent* owner)
    : TKVRBaseSceneObject(owner),
      FLineStyle(std::make_unique<TKVRLineBase>()),
      FStartPosition(std::make_unique<TKVRCoordinates>(nullptr, TVector4f{0, 0, 0, 1}, csPoint)),
      FEndPosition(std::make_unique<TKVRCoordinates>(nullptr, TVector4f{0, 0, 0, 1}, csPoint)),
      FDirectionStart(std::make_unique<TKVRCoordinates>(nullptr, TVector4f{0, 0, 0, 1}, csPoint)),
      FDirectionEnd(std::make_unique<TKVRCoordinates>(nullptr, TVector4f{0, 0, 0, 1}, csPoint)) {
  FLineStyle->SetLineColor(TVector4f{1, 1, 0, 1});
  Direction()->SetVector(1, 0, 0);
  Position()->SetY(0);
  IncludeOverlayStyles(*this);
  IncludeOverlayStyles(*FLineStyle);
}

TXArrowBrush::~TXArrowBrush() = default;

void TXArrowBrush::SetMaterialLibrary(TXMaterialLibraryInterface* library) { FMaterialLibrary = library; }

void TXArrowBrush::SetMaterialName(const std::string& name) {
  if (SameText(name, FMaterialName)) return;
  FMaterialName = name;
}

// Looked up at every use: the interface may load another library or drop the material meanwhile.
TKVRLibMaterial* TXArrowBrush::LibMaterial() const {
  TXMaterialLibraryInterface* library = FMaterialLibrary.Get();
  if (!library || FMaterialName.empty()) return nullptr;
  return library->GetMaterialByName(FMaterialName);
}

float TXArrowBrush::GetAngle() const {
  // The vector runs from end to start, and the arc cosine covers only 0 to 180 degrees, so the
  // sign of Z picks the half turn. An arrow towards +X gives v = (-1, 0, 0) and 180; towards +Z
  // gives 90, towards -Z 270, and towards -X 360 rather than 0.
  TAffineVector v = Sub(FAngleStart, FAngleEnd);
  v.Y = 0;
  if (AffineVectorNorm(v) <= kCoincident) return 0;
  NormalizeAffineVector(v);
  const float a = RadiansToDegrees(ArcCosFloat(v.X));
  return v.Z >= 0 ? 360 - a : a;
}

void TXArrowBrush::Place(TAffineVector& v) const {
  if (Intersected) {
    v.Y = ZOffset;
    return;
  }
  // The handler's second argument is the negated Z: the vertex (3, 1, -5) asks for the ground at
  // (3, 5) with z = 1 coming in. A handler that leaves z alone keeps the height the vertex had.
  float z = v.Y;
  if (OnGetLineNode)
    OnGetLineNode(v.X, -v.Z, z);
  else
    z = 0;
  v.Y = z;
}

void TXArrowBrush::BuildList(TRenderContextInfo& rci) {
  // Leaves before the angle points are written, so GetAngle keeps the answer of the last colour
  // pass.
  if (rci.NoColorPass) return;
  const TAffineVector s = FStartPosition->GetAsAffineVector(), e = FEndPosition->GetAsAffineVector();
  FAngleStart = s;
  FAngleEnd = e;
  TAffineVector d;
  // Ends on one spot of the ground (also when only their heights differ) take the direction points,
  // and +X when those coincide too.
  if (!GroundDirection(s, e, d)) {
    const TAffineVector ds = FDirectionStart->GetAsAffineVector(), de = FDirectionEnd->GetAsAffineVector();
    if (GroundDirection(ds, de, d)) {
      FAngleStart = ds;
      FAngleEnd = de;
    } else {
      d = {1, 0, 0};
      FAngleStart = {0, 0, 0};
      FAngleEnd = {1, 0, 0};
    }
  }
  // Widths are measured along n and lengths along d; both lie flat, so heights come from the
  // points and Place alone.
  TAffineVector n = VectorRotateAroundY(d, -kQuarterTurn);
  NormalizeAffineVector(n);
  // A material name that is not found falls back to the outline instead of drawing nothing.
  TKVRLibMaterial* lib = FProcedural ? nullptr : LibMaterial();
  if (lib)
    DrawRibbon(rci, *lib, s, e, d, n);
  else
    DrawOutline(rci, s, e, d, n);
}

void TXArrowBrush::DrawOutline(TRenderContextInfo& rci, const TAffineVector& s, const TAffineVector& e,
                               const TAffineVector& d, const TAffineVector& n) {
  const TAffineVector tb = Scaled(n, ArrowThickBase), tm = Scaled(n, ArrowThickMiddle), tt = Scaled(n, ArrowThickTop);
  const TAffineVector w = Scaled(n, ArrowWidth), h = Scaled(d, ArrowHeight);
  const TAffineVector ot = Scaled(d, ArrowOffsetTop), ob = Scaled(d, ArrowOffsetBase);
  const TAffineVector m = Scaled(Add(s, e), 0.5f);
  // Goes up one side, round the head and back down the other. With the default sizes, s at the
  // origin and e at (10, 0, 0), the notch sits at x = 0.05, the barbs at x = 9.95 and 0.1 to
  // either side, and the tip at x = 10.3.
  TAffineVector points[10] = {
      Add(s, ob),           // K: tail notch
      Add(s, tb),           // A
      Add(m, tm),           // B
      Add(e, tt),           // C
      Sub(Add(e, w), ot),   // D: barb
      Add(e, h),            // P: tip
      Sub(Sub(e, w), ot),   // F: barb
      Sub(e, tt),           // G
      Sub(m, tm),           // J
      Sub(s, tb),           // L
  };
  FLineStyle->SaveLineState(rci);
  GL->glBegin(GL_LINE_STRIP);
  // Taken by reference so the heights stay in the array: the closing vertex below then meets the
  // first one exactly, without asking the handler again.
  for (TAffineVector& p : points) {
    Place(p);
    GL->glVertex3fv(&p.X);
  }
  GL->glVertex3fv(&points[0].X);
  GL->glEnd();
  FLineStyle->ApplyLineState(rci);
}

void TXArrowBrush::DrawRibbon(TRenderContextInfo& rci, TKVRLibMaterial& lib, const TAffineVector& s,
                              const TAffineVector& e, const TAffineVector& d, const TAffineVector& n) {
  // Half the width, as the ribbon spreads to both sides of its centre line.
  const TAffineVector q = Scaled(n, ArrowMaterialWidth / 2);
  const TAffineVector r = Scaled(d, static_cast<float>(AffineVectorDistance(e, s)));
  TKVRMaterial& material = lib.Material();
  material.Apply(rci);
  if (BlendMode) {
    TKVRStateCache& states = *rci.GLStates;
    // Set after Apply so that the material's own states do not replace them.
    states.Enable(capBlend);
    states.Enable(capAlphaTest);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    // Lets the glColor below supply the ambient and diffuse colour when lighting is on.
    states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    // A material that refers to a library material takes its colour from that one.
    TKVRMaterial& colored = material.LibMaterial() ? material.LibMaterial()->Material() : material;
    TVector4f color = colored.FrontProperties().Diffuse().Color();
    // Changes a local copy, not the material. A diffuse alpha of 0.8 with Blend 0.5 gives 0.4; the
    // default Blend of 0 gives alpha 0.
    color.W *= Blend;
    GL->glColor4fv(&color.X);
  }
  // A material may need several passes; the strips are sent again until UnApply answers false.
  do {
    DrawRibbonStrips(q, r);
  } while (material.UnApply(rci));
}

void TXArrowBrush::DrawRibbonStrips(const TAffineVector& q, const TAffineVector& r) {
  static const float up[3] = {0, 1, 0};
  // q is half the width, so halfQ is a quarter of it: a ribbon of width 1 has strips starting at
  // -0.5, -0.25, 0 and 0.25 from the centre line.
  const TAffineVector quarter = Scaled(r, 0.25f), halfQ = Scaled(q, 0.5f);
  for (int i = 0; i < 4; ++i) {
    TAffineVector left = Add(Sub(FAngleStart, q), Scaled(q, static_cast<float>(i) / 2));
    TAffineVector right = Add(left, halfQ);
    Place(left);
    Place(right);
    // Texture s runs across the whole ribbon, not per strip: strip 1 covers 0.25 to 0.5.
    const float s0 = static_cast<float>(i) / 4, s1 = static_cast<float>(i + 1) / 4;
    GL->glBegin(GL_TRIANGLE_STRIP);
    // The normal stays vertical even where Place tilts the quads.
    GL->glNormal3fv(up);
    mtTexCoord2f(s1, 0);
    GL->glVertex3fv(&right.X);
    mtTexCoord2f(s0, 0);
    GL->glVertex3fv(&left.X);
    for (int j = 0; j < 4; ++j) {
      // Steps on from the placed vertices. The step has no height part, so a handler receives the
      // previous row's height as its incoming z.
      right = Add(right, quarter);
      left = Add(left, quarter);
      Place(right);
      Place(left);
      const float t = static_cast<float>(j + 1) / 4;
      mtTexCoord2f(s1, t);
      GL->glVertex3fv(&right.X);
      mtTexCoord2f(s0, t);
      GL->glVertex3fv(&left.X);
    }
    GL->glEnd();
  }
}

bool TXArrowBrush::LoadFromFile(const std::string& fileName) {
  return LoadSettingsFile(fileName, [this](TKVRParserStruct* node) { return LoadFromParserStruct(node); });
}

bool TXArrowBrush::SaveToFile(const std::string& fileName) {
  return SaveSettingsFile(fileName, [this](TKVRParserStruct* node) { return SaveToParserStruct(node); });
}

bool TXArrowBrush::LoadFromParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  for (const TSizeKey& key : kSizeKeys) this->*key.Field = node->ReadSingle(key.Name, key.Default);
  // A node that names a material but lacks this key still draws the outline, because BuildList
  // ignores the library while FProcedural is true.
  SetProcedural(node->ReadBoolean("Procedural", true));
  SetMaterialName(node->ReadString("MaterialName"));
  if (TKVRParserStruct* setup = node->FindChild("LineSetup")) FLineStyle->LoadFromParserStruct(setup);
  return true;
}

bool TXArrowBrush::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  for (const TSizeKey& key : kSizeKeys) node->WriteSingle(key.Name, this->*key.Field);
  node->WriteBoolean("Procedural", FProcedural);
  node->WriteString("MaterialName", FMaterialName);
  // Written in ribbon mode too, so the outline's style is not lost from the saved settings.
  FLineStyle->SaveToParserStruct(node->ForceChild("LineSetup"));
  return true;
}

}  // namespace kvr
