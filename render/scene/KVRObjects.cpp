// Basic scene objects: dummy cube, plane, cube, quadric and sphere, and the wire cube and dodecahedron
// drawing routines.
#include "render/scene/KVRObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

// The name tables are handed to the published enum and set properties together with the numeric
// value, so the order of the names must match the order of the enum values.
const char* const KVRPlaneStyleNames[2] = {"psSingleQuad", "psTileTexture"};
const char* const KVRCubePartNames[6] = {"cpTop", "cpBottom", "cpFront", "cpBack", "cpLeft", "cpRight"};
const char* const KVRNormalDirectionNames[2] = {"ndInside", "ndOutside"};
const char* const KVRNormalSmoothingNames[3] = {"nsFlat", "nsSmooth", "nsNone"};
const char* const KVRCapTypeNames[3] = {"ctNone", "ctCenter", "ctFlat"};

namespace {

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }
// W of 1 lets a matrix's translation act on the point; the W of 0 in AsDirection keeps translation
// out.
TVector4f AsPoint(const TAffineVector& v) { return {v.X, v.Y, v.Z, 1}; }
TVector4f AsDirection(const TAffineVector& v) { return {v.X, v.Y, v.Z, 0}; }
// 90 degrees gives about 1.5708.
float Radians(int degrees) { return static_cast<float>(degrees) * static_cast<float>(M_PI / 180.0); }

// The dodecahedron's vertices and faces.
constexpr float kDodecaA = 0.48541f;  // 0.3 phi
constexpr float kDodecaB = 0.18541f;  // 0.3 / phi
constexpr float kDodecaC = 0.3f;
// All vertices lie about 0.5196 from the centre: sqrt(3 * 0.3^2) for the eight cube corners and
// sqrt(0.48541^2 + 0.18541^2) for the other twelve. Changing one constant alone would break the
// regular shape.
constexpr float kDodecaVertices[20][3] = {
    {-kDodecaA, 0, kDodecaB},          {-kDodecaA, 0, -kDodecaB},          {kDodecaA, 0, -kDodecaB},
    {kDodecaA, 0, kDodecaB},           {kDodecaB, -kDodecaA, 0},           {-kDodecaB, -kDodecaA, 0},
    {-kDodecaB, kDodecaA, 0},          {kDodecaB, kDodecaA, 0},            {0, kDodecaB, -kDodecaA},
    {0, -kDodecaB, -kDodecaA},         {0, -kDodecaB, kDodecaA},           {0, kDodecaB, kDodecaA},
    {-kDodecaC, -kDodecaC, kDodecaC},  {-kDodecaC, -kDodecaC, -kDodecaC},  {kDodecaC, -kDodecaC, -kDodecaC},
    {kDodecaC, -kDodecaC, kDodecaC},   {-kDodecaC, kDodecaC, kDodecaC},    {-kDodecaC, kDodecaC, -kDodecaC},
    {kDodecaC, kDodecaC, -kDodecaC},   {kDodecaC, kDodecaC, kDodecaC}};
// Each row goes around one pentagon by vertex index. The order matters: reversing a row would turn
// both the computed normal and the winding of its triangles.
constexpr int kDodecaFaces[12][5] = {{0, 12, 10, 11, 16}, {1, 17, 8, 9, 13},  {2, 14, 9, 8, 18},  {3, 19, 11, 10, 15},
                                     {4, 14, 2, 3, 15},   {5, 12, 0, 1, 13},  {6, 17, 1, 0, 16},  {7, 19, 3, 2, 18},
                                     {8, 17, 6, 7, 18},   {9, 14, 4, 5, 13},  {10, 12, 5, 4, 15}, {11, 19, 7, 6, 16}};

TAffineVector DodecaVertex(int i) {
  return {kDodecaVertices[i][0], kDodecaVertices[i][1], kDodecaVertices[i][2]};
}

bool OwnerIsDesigning(const TComponent* object) {
  // The state of the owner decides, not that of the object; an object without an owner counts as
  // running.
  const TComponent* owner = object->Owner();
  return owner && (owner->ComponentState() & csDesigning) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Drawing routines
// ---------------------------------------------------------------------------------------------------

void CubeWireframeBuildList(TRenderContextInfo& rci, bool dotted, const TVector4f& color, float size) {
  // The caps, line width, colour tracking setup and current colour are read before anything is
  // changed and put back at the end, so objects drawn later do not inherit the wire settings.
  TKVRStateCache& states = *rci.GLStates;
  const bool lighting = states.IsEnabled(capLighting);
  const bool lineSmooth = states.IsEnabled(capLineSmooth);
  const bool colorMaterial = states.IsEnabled(capColorMaterial);
  const float lineWidth = states.LineWidth();
  const GLenum colorMaterialFace = states.ColorMaterialFace(), colorMaterialMode = states.ColorMaterialMode();
  TVector4f currentColor{1, 1, 1, 1};
  // Asked from GL itself, since the colour is set by direct GL calls in this routine and not
  // through the state object.
  GL->glGetFloatv(GL_CURRENT_COLOR, &currentColor.X);
  DirectDisable(states, capLighting);
  DirectEnable(states, capLineSmooth);

  bool lineStipple = false, blend = false;
  TKVRBlendFactor blendSource = blendOne, blendDestination = blendZero;
  int32_t stippleFactor = 1;
  uint16_t stipplePattern = 0xFFFF;
  // Stipple and blend settings are read, changed and restored only for dotted lines; the initial
  // values above are never applied to GL otherwise.
  if (dotted) {
    lineStipple = states.IsEnabled(capLineStipple);
    blend = states.IsEnabled(capBlend);
    blendSource = states.BlendSource();
    blendDestination = states.BlendDestination();
    stippleFactor = states.LineStippleFactor();
    stipplePattern = states.LineStipplePattern();
    states.Enable(capLineStipple);
    states.Enable(capBlend);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    states.SetLineStippleFactor(1);
    // GL uses the pattern from its lowest bit, so with a factor of 1 this gives two pixels off,
    // then two on.
    states.SetLineStipplePattern(0xCCCC);
  }
  states.SetLineWidth(1);
  states.ResetMaterialColors();
  // Face and mode are chosen before tracking is enabled; otherwise the current colour could be
  // written into whichever material parameter was tracked before.
  states.SetColorMaterial(GL_FRONT, GL_EMISSION);
  states.Enable(capColorMaterial);
  GL->glColor4fv(&color.X);

  const float h = size * 0.5f;
  // The strip's ten vertices give nine edges: the four around +X, one across, three on the -X side
  // and one back. The three separate lines below complete the twelve, with no edge drawn twice.
  GL->glBegin(GL_LINE_STRIP);
  GL->glVertex3f(h, -h, -h);
  GL->glVertex3f(h, h, -h);
  GL->glVertex3f(h, h, h);
  GL->glVertex3f(h, -h, h);
  GL->glVertex3f(h, -h, -h);
  GL->glVertex3f(-h, -h, -h);
  GL->glVertex3f(-h, -h, h);
  GL->glVertex3f(-h, h, h);
  GL->glVertex3f(-h, h, -h);
  GL->glVertex3f(h, h, -h);
  GL->glEnd();
  GL->glBegin(GL_LINES);
  GL->glVertex3f(h, h, h);
  GL->glVertex3f(-h, h, h);
  GL->glVertex3f(-h, -h, -h);
  GL->glVertex3f(-h, h, -h);
  GL->glVertex3f(h, -h, h);
  GL->glVertex3f(-h, -h, h);
  GL->glEnd();

  GL->glColor4fv(&currentColor.X);
  states.SetGLState(capColorMaterial, colorMaterial);
  states.SetColorMaterial(colorMaterialFace, colorMaterialMode);
  states.SetLineWidth(lineWidth);
  if (dotted) {
    states.SetLineStipplePattern(stipplePattern);
    states.SetLineStippleFactor(stippleFactor);
    states.SetGLState(capBlend, blend);
    states.SetBlendFunc(blendSource, blendDestination);
    states.SetGLState(capLineStipple, lineStipple);
  }
  states.SetGLState(capLineSmooth, lineSmooth);
  states.SetGLState(capLighting, lighting);
}

void DodecahedronBuildList() {
  for (const auto& face : kDodecaFaces) {
    // One normal per face, taken from its first three corners. It is set once and holds for all
    // nine vertices of the face, which gives flat shading.
    const TAffineVector n = CalcPlaneNormal(DodecaVertex(face[0]), DodecaVertex(face[1]), DodecaVertex(face[2]));
    GL->glNormal3fv(&n.X);
    GL->glBegin(GL_TRIANGLES);
    // A pentagon becomes three triangles fanned from its first corner: corners 0 1 2, then 0 2 3,
    // then 0 3 4.
    for (int k = 1; k < 4; ++k) {
      GL->glVertex3fv(kDodecaVertices[face[0]]);
      GL->glVertex3fv(kDodecaVertices[face[k]]);
      GL->glVertex3fv(kDodecaVertices[face[k + 1]]);
    }
    GL->glEnd();
  }
}

// ---------------------------------------------------------------------------------------------------
// Dummy cube
// ---------------------------------------------------------------------------------------------------

TKVRDummyCube::TKVRDummyCube(TComponent* owner)
    : TKVRCameraInvariantObject(owner),
      FEdgeColor(std::make_unique<TKVRColor>(this)),
      FGroupList(std::make_unique<TKVRListHandle>()) {
  IncludeObjectStyle(osDirectDraw);
  FEdgeColor->SetColor({1, 1, 1, 1});
}

TKVRDummyCube::~TKVRDummyCube() = default;

void TKVRDummyCube::SetCubeSize(float value) {
  // An equal value returns early, because StructureChanged throws away built lists and would force
  // a needless rebuild. The other setters follow the same pattern.
  if (value == FCubeSize) return;
  FCubeSize = value;
  StructureChanged();
}

void TKVRDummyCube::SetEdgeColor(const TKVRColor* value) {
  // Null is ignored. Only the colour value is copied, so the caller keeps its own object.
  if (!value || VectorEquals(value->Color(), FEdgeColor->Color())) return;
  FEdgeColor->SetColor(value->Color());
  StructureChanged();
}

void TKVRDummyCube::SetVisibleAtRunTime(bool value) {
  if (value == FVisibleAtRunTime) return;
  FVisibleAtRunTime = value;
  StructureChanged();
}

void TKVRDummyCube::SetAmalgamate(bool value) {
  if (value == FAmalgamate) return;
  FAmalgamate = value;
  // FAmalgamate is already false here, so the StructureChanged below will no longer drop the group
  // list; it has to be released explicitly.
  if (!value) FGroupList->DestroyHandle();
  StructureChanged();
}

void TKVRDummyCube::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRDummyCube*>(source)) {
    FCubeSize = src->FCubeSize;
    // Copied by value, so both cubes keep their own colour object.
    FEdgeColor->SetColor(src->FEdgeColor->Color());
    FVisibleAtRunTime = src->FVisibleAtRunTime;
    NotifyChange(this);
  }
  TKVRCameraInvariantObject::Assign(source);
}

void TKVRDummyCube::GetCenterAbsolutePosition(TVector4f& out) {
  const int count = GetCount();
  if (count == 0) {
    TKVRCameraInvariantObject::GetCenterAbsolutePosition(out);
    return;
  }
  // The plain average of the children's centres, whatever their size: two children at X 2 and X 6
  // give X 4. The sum covers W too, so centres with a W of 1 average to a W of 1.
  TVector4f sum{0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    TVector4f c;
    GetChild(i)->GetCenterAbsolutePosition(c);
    sum = VectorSum4(sum, c);
  }
  out = VectorScale(sum, 1.0f / static_cast<float>(count));
}

void TKVRDummyCube::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  // Half the edge length on each axis. The size may be negative, so both 2 and -2 give 1.
  const float h = std::fabs(FCubeSize) * 0.5f;
  out = TVector4f{h, h, h, 0};
}

// The wire cube itself is never hit, even when its edges are drawn.
bool TKVRDummyCube::RayCastIntersect(const TVector4f&, const TVector4f&, TVector4f*, TVector4f*) { return false; }

void TKVRDummyCube::BuildList(TRenderContextInfo& rci) {
  // Edges appear when asked for at run time or while the owner is being designed. Otherwise the
  // list stays empty and only the children show.
  if (FVisibleAtRunTime || OwnerIsDesigning(this)) CubeWireframeBuildList(rci, true, FEdgeColor->Color(), FCubeSize);
}

void TKVRDummyCube::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  // A refusal from the handler hides the children as well, since it returns before any rendering.
  if (OnVisibilityDetermination && !OnVisibilityDetermination(this, rci)) return;
  // GL does not allow one display list to be opened while another is being compiled. Inside a
  // parent's list the cube therefore draws straight into that list and leaves its own group list
  // alone.
  if (!FAmalgamate || rci.InsideParentList) {
    TKVRCameraInvariantObject::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  // The cube and its children are compiled into one list, which is then replayed until
  // StructureChanged or DestroyHandle drops it.
  if (FGroupList->Handle() == 0) {
    FGroupList->AllocateHandle();
    GL->glNewList(FGroupList->Handle(), GL_COMPILE);
    // Tells nested objects that a list is open, so that a nested amalgamated cube does not start
    // its own.
    rci.InsideParentList = true;
    try {
      TKVRCameraInvariantObject::DoRender(rci, renderSelf, renderChildren);
    } catch (...) {
      // The flag is cleared and the list closed before the exception travels on; with the list
      // still open, later GL commands would be recorded instead of executed.
      rci.InsideParentList = false;
      GL->glEndList();
      throw;
    }
    rci.InsideParentList = false;
    GL->glEndList();
  }
  // GL_COMPILE only records, so this call is needed in the building frame as well as in later
  // ones.
  GL->glCallList(FGroupList->Handle());
}

void TKVRDummyCube::StructureChanged() {
  // The group list holds a recording of the old shape, so it must go along with whatever the base
  // class drops.
  if (FAmalgamate) FGroupList->DestroyHandle();
  TKVRCameraInvariantObject::StructureChanged();
}

void TKVRDummyCube::DestroyHandle() {
  TKVRCameraInvariantObject::DestroyHandle();
  // Both lists go: the object's own in the base call and the amalgamated one here.
  FGroupList->DestroyHandle();
}

TKVRBaseSceneObject* TKVRDummyCube::CreateSameClass() const {
  return NewIfExactly<TKVRDummyCube>();
}

void TKVRDummyCube::DefinePublishedProperties(TFiler& filer) {
  DefineVisibleObjectProperties(filer);
  // The condition after each value keeps defaults out of the stream, such as a CubeSize of 1.
  // Reading goes through the setters, so loaded values get the same checks as those set in code.
  DefinePublishedBool(filer, "Amalgamate", FAmalgamate, FAmalgamate, [this](bool v) { SetAmalgamate(v); });
  DefinePublishedEnum(filer, "CamInvarianceMode", KVRCameraInvarianceModeNames, CamInvarianceMode(),
                      CamInvarianceMode() != cimNone,
                      [this](int v) { SetCamInvarianceMode(static_cast<TKVRCameraInvarianceMode>(v)); });
  DefinePublishedFloat(filer, "CubeSize", FCubeSize, FCubeSize != 1, [this](float v) { SetCubeSize(v); });
  DefinePublishedVector(filer, "EdgeColor.Color", FEdgeColor->Color(), true, [this](const TVector4f& v) {
    // SetEdgeColor takes a colour object, so the loaded floats travel in a temporary one without
    // an owner.
    TKVRColor c(nullptr);
    c.SetColor(v);
    SetEdgeColor(&c);
  });
  DefinePublishedBool(filer, "VisibleAtRunTime", FVisibleAtRunTime, FVisibleAtRunTime,
                      [this](bool v) { SetVisibleAtRunTime(v); });
}

// ---------------------------------------------------------------------------------------------------
// Plane
// ---------------------------------------------------------------------------------------------------

TKVRPlane::TKVRPlane(TComponent* owner) : TKVRCustomSceneObject(owner) { IncludeObjectStyle(osDirectDraw); }

template <class T>
void TKVRPlane::SetMeshInput(T& field, T value) {
  // Every input of the tiled mesh must be set through here: BuildList reuses FMesh as long as it
  // is not empty, so a field changed without the clear would keep drawing the old grid.
  if (value == field) return;
  field = value;
  FMesh.clear();
  StructureChanged();
}

void TKVRPlane::SetXOffset(float value) { SetMeshInput(FXOffset, value); }
void TKVRPlane::SetYOffset(float value) { SetMeshInput(FYOffset, value); }
// Scopes are capped at 1 but have no lower limit. The comparison uses the capped value, so passing
// 1.5 to a plane whose scope is 1 changes nothing.
void TKVRPlane::SetXScope(float value) { SetMeshInput(FXScope, std::min(value, 1.0f)); }
void TKVRPlane::SetYScope(float value) { SetMeshInput(FYScope, std::min(value, 1.0f)); }
void TKVRPlane::SetWidth(float value) { SetMeshInput(FWidth, value); }
void TKVRPlane::SetHeight(float value) { SetMeshInput(FHeight, value); }
void TKVRPlane::SetXTiles(uint32_t value) { SetMeshInput(FXTiles, value); }
void TKVRPlane::SetYTiles(uint32_t value) { SetMeshInput(FYTiles, value); }
void TKVRPlane::SetStyle(TPlaneStyles value) { SetMeshInput(FStyle, value); }

void TKVRPlane::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRPlane*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FXOffset = src->FXOffset;
    FYOffset = src->FYOffset;
    FXScope = src->FXScope;
    FYScope = src->FYScope;
    FXTiles = src->FXTiles;
    FYTiles = src->FYTiles;
    FStyle = src->FStyle;
    // The mesh was built from the former values.
    FMesh.clear();
    StructureChanged();
  }
  TKVRCustomSceneObject::Assign(source);
}

void TKVRPlane::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  // The plane lies in local Z = 0, so its depth is 0. The absolute values allow for a negative
  // width or height.
  out = TVector4f{std::fabs(FWidth) * 0.5f, std::fabs(FHeight) * 0.5f, 0, 0};
}

bool TKVRPlane::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                 TVector4f* intersectNormal) {
  // The ray is moved into the plane's own space, where the test reduces to meeting Z = 0 and
  // comparing X and Y with the half sizes.
  const TMatrix4f& inverse = GetInverseAbsoluteMatrix();
  const TVector4f start = TransformVector4(rayStart, inverse);
  const TVector4f direction = TransformVector4(rayVector, inverse);
  const bool front = start.Z >= 0;
  // The ray must head towards the plane from the side it starts on. Written as negations, the
  // tests also reject a parallel ray, whose Z is 0, before the division, and NaN values too.
  if (front ? !(direction.Z < 0) : !(direction.Z > 0)) return false;
  // With these signs t is zero or negative: a start Z of 5 and a direction Z of -1 give -5, so
  // subtracting t * direction moves the point five steps forward.
  const float t = start.Z / direction.Z;
  const float x = start.X - t * direction.X;
  const float y = start.Y - t * direction.Y;
  if (!(std::fabs(x) <= FWidth * 0.5f && std::fabs(y) <= FHeight * 0.5f)) return false;
  if (intersectNormal) {
    GetAbsoluteDirection(*intersectNormal);
    // Turned around for a ray from behind, so the normal points to the side the ray came from.
    if (!front) *intersectNormal = VectorNegated4(*intersectNormal);
  }
  if (intersectPoint) *intersectPoint = TransformVector4(TVector4f{x, y, 0, 1}, GetAbsoluteMatrix());
  return true;
}

std::unique_ptr<TKVRSilhouette> TKVRPlane::GenerateSilhouette(const TSilhouetteRequest& request) {
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  auto silhouette = std::make_unique<TKVRSilhouette>();
  // Corners in local space, in order around the rim, since the edge loop below joins each one to
  // the next.
  silhouette->Vertices.Add(TVector4f{hw, hh, 0, 1});
  silhouette->Vertices.Add(TVector4f{hw, -hh, 0, 1});
  silhouette->Vertices.Add(TVector4f{-hw, -hh, 0, 1});
  silhouette->Vertices.Add(TVector4f{-hw, hh, 0, 1});
  for (int i = 0; i < 4; ++i) {
    silhouette->EdgeIndices.Add(i);
    // The modulo closes the outline: the last edge runs from corner 3 back to corner 0.
    silhouette->EdgeIndices.Add((i + 1) % 4);
  }
  if (request.WithCaps) {
    // Two triangles that share the diagonal between corners 0 and 2 fill the outline.
    for (int i : {0, 1, 2, 2, 3, 0}) silhouette->CapIndices.Add(i);
  }
  return silhouette;
}

void TKVRPlane::BuildList(TRenderContextInfo& rci) {
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  GL->glNormal3f(0, 0, 1);
  float s0, s1, t0, t1;
  // With 4 tiles, a scope of 0.5 and an offset of 0.25, S runs from 0.25 to 2.25. Without tiling
  // the offset is not used and S runs from 0 to the scope.
  if (HasPlaneStyle(psTileTexture)) {
    s0 = FXOffset;
    s1 = static_cast<float>(FXTiles) * FXScope + FXOffset;
    t0 = FYOffset;
    t1 = static_cast<float>(FYTiles) * FYScope + FYOffset;
  } else {
    s0 = 0;
    t0 = 0;
    s1 = FXScope;
    t1 = FYScope;
  }
  // With depth writes off, the plane does not hide things drawn later behind it. They are switched
  // on again at the end, so no early return may be added in between.
  if (FNoZWrite) rci.GLStates->SetDepthMask(false);
  if (HasPlaneStyle(psSingleQuad)) {
    // Two triangles, both counterclockwise seen from +Z to agree with the normal, meet along the
    // diagonal from lower left to upper right.
    GL->glBegin(GL_TRIANGLES);
    mtTexCoord2f(s1, t1);
    GL->glVertex2f(hw, hh);
    mtTexCoord2f(s0, t1);
    GL->glVertex2f(-hw, hh);
    mtTexCoord2f(s0, t0);
    GL->glVertex2f(-hw, -hh);
    // The lower left corner repeats with the texture coordinate still current from the line
    // before.
    GL->glVertex2f(-hw, -hh);
    mtTexCoord2f(s1, t0);
    GL->glVertex2f(hw, -hh);
    mtTexCoord2f(s1, t1);
    GL->glVertex2f(hw, hh);
    GL->glEnd();
  } else {
    // A row of tiles needs one vertex more than it has tiles: 2 by 3 tiles make 3 * 4 = 12
    // vertices, stored row by row.
    const uint32_t columns = FXTiles + 1;
    // Computed once and kept for later builds, until a setter or Assign clears it.
    if (FMesh.empty()) {
      FMesh.resize(static_cast<size_t>(FYTiles + 1) * columns);
      for (uint32_t i = 0; i <= FYTiles; ++i)
        for (uint32_t j = 0; j <= FXTiles; ++j) {
          TVertex& v = FMesh[static_cast<size_t>(i) * columns + j];
          const float fi = static_cast<float>(i), fj = static_cast<float>(j);
          // Spreads the columns evenly around the centre: a width of 2 with 4 tiles gives -1,
          // -0.5, 0, 0.5 and 1.
          v.Position[0] = fj * FWidth / static_cast<float>(FXTiles) - hw;
          v.Position[1] = fi * FHeight / static_cast<float>(FYTiles) - hh;
          v.Position[2] = 0;
          // From 0, not from the offset: the tile texture's extent without its start.
          v.TexCoord[0] = fj * (s1 - s0) / static_cast<float>(FXTiles);
          v.TexCoord[1] = fi * (t1 - t0) / static_cast<float>(FYTiles);
        }
    }
    auto vertex = [&](uint32_t i, uint32_t j) {
      const TVertex& v = FMesh[static_cast<size_t>(i) * columns + j];
      mtTexCoord2fv(v.TexCoord);
      GL->glVertex3fv(v.Position);
    };
    GL->glBegin(GL_TRIANGLES);
    for (uint32_t i = 0; i < FYTiles; ++i)
      for (uint32_t j = 0; j < FXTiles; ++j) {
        // Each tile is split into two triangles along the diagonal from (i, j + 1) to (i + 1, j).
        // Both run counterclockwise seen from +Z, as in the single quad.
        vertex(i, j);
        vertex(i, j + 1);
        vertex(i + 1, j);
        vertex(i + 1, j + 1);
        vertex(i + 1, j);
        vertex(i, j + 1);
      }
    GL->glEnd();
  }
  if (FNoZWrite) rci.GLStates->SetDepthMask(true);
}

TKVRBaseSceneObject* TKVRPlane::CreateSameClass() const {
  return NewIfExactly<TKVRPlane>();
}

void TKVRPlane::DefinePublishedProperties(TFiler& filer) {
  DefineSurfaceObjectProperties(filer);
  DefinePublishedFloat(filer, "Height", FHeight, FHeight != 1, [this](float v) { SetHeight(v); });
  DefinePublishedBool(filer, "NoZWrite", FNoZWrite, FNoZWrite, [this](bool v) { SetNoZWrite(v); });
  DefinePublishedSet(filer, "Style", KVRPlaneStyleNames, FStyle, FStyle != KVRDefaultPlaneStyles,
                     [this](unsigned v) { SetStyle(static_cast<TPlaneStyles>(v)); });
  DefinePublishedFloat(filer, "Width", FWidth, FWidth != 1, [this](float v) { SetWidth(v); });
  DefinePublishedFloat(filer, "XOffset", FXOffset, FXOffset != 0, [this](float v) { SetXOffset(v); });
  DefinePublishedFloat(filer, "XScope", FXScope, FXScope != 1, [this](float v) { SetXScope(v); });
  DefinePublishedInteger(filer, "XTiles", static_cast<int32_t>(FXTiles), FXTiles != 1,
                         [this](int32_t v) { SetXTiles(static_cast<uint32_t>(v)); });
  DefinePublishedFloat(filer, "YOffset", FYOffset, FYOffset != 0, [this](float v) { SetYOffset(v); });
  DefinePublishedFloat(filer, "YScope", FYScope, FYScope != 1, [this](float v) { SetYScope(v); });
  DefinePublishedInteger(filer, "YTiles", static_cast<int32_t>(FYTiles), FYTiles != 1,
                         [this](int32_t v) { SetYTiles(static_cast<uint32_t>(v)); });
}

// ---------------------------------------------------------------------------------------------------
// Cube
// ---------------------------------------------------------------------------------------------------

TKVRCube::TKVRCube(TComponent* owner) : TKVRCustomSceneObject(owner) { IncludeObjectStyle(osDirectDraw); }

void TKVRCube::SetCubeWidth(float value) {
  if (value == FCubeWidth) return;
  FCubeWidth = value;
  StructureChanged();
}

void TKVRCube::SetCubeHeight(float value) {
  if (value == FCubeHeight) return;
  FCubeHeight = value;
  StructureChanged();
}

void TKVRCube::SetCubeDepth(float value) {
  if (value == FCubeDepth) return;
  FCubeDepth = value;
  StructureChanged();
}

void TKVRCube::SetParts(TCubeParts value) {
  // Unknown bits are dropped before the comparison, so a value that differs only in those does not
  // cause a rebuild.
  value &= KVRAllCubeParts;
  if (value == FParts) return;
  FParts = value;
  StructureChanged();
}

void TKVRCube::SetNormalDirection(TNormalDirection value) {
  if (value == FNormalDirection) return;
  FNormalDirection = value;
  StructureChanged();
}

void TKVRCube::DefineProperties(TFiler& filer) {
  TKVRCustomSceneObject::DefineProperties(filer);
  // The three sides travel together as one block of three floats. Reader and writer must keep the
  // order width, height, depth.
  const float size[3] = {FCubeWidth, FCubeHeight, FCubeDepth};
  filer.DefineBinaryProperty(
      "CubeSize",
      [this](TStream& stream) {
        float s[3];
        stream.ReadBuffer(s, sizeof s);
        FCubeWidth = s[0];
        FCubeHeight = s[1];
        FCubeDepth = s[2];
        // The fields are written directly and followed by a single notice, where three setter
        // calls could send three.
        StructureChanged();
      },
      [size](TStream& stream) { stream.WriteBuffer(size, sizeof size); },
      FCubeWidth != 1 || FCubeHeight != 1 || FCubeDepth != 1);
}

void TKVRCube::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRCube*>(source)) {
    FCubeWidth = src->FCubeWidth;
    FCubeHeight = src->FCubeHeight;
    FCubeDepth = src->FCubeDepth;
    FParts = src->FParts;
    FNormalDirection = src->FNormalDirection;
  }
  TKVRCustomSceneObject::Assign(source);
}

void TKVRCube::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  out = TVector4f{FCubeWidth * 0.5f, FCubeHeight * 0.5f, FCubeDepth * 0.5f, 0};
}

bool TKVRCube::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                TVector4f* intersectNormal) {
  // Works in the cube's own space, where it is centred on the origin and its sides lie along the
  // axes.
  const TMatrix4f& inverse = GetInverseAbsoluteMatrix();
  const TAffineVector start = Affine(TransformVector4(rayStart, inverse));
  const TAffineVector direction = AffineVectorNormalize(Affine(TransformVector4(rayVector, inverse)));
  static constexpr TAffineVector kNormals[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const float size[3] = {FCubeWidth, FCubeHeight, FCubeDepth};
  for (int i = 0; i < 6; ++i) {
    const TAffineVector& n = kNormals[i];
    const float nd = static_cast<float>(AffineVectorDotProduct(n, direction));
    // Only directions that run along with the ray are taken. The plane solved for is the one on
    // the opposite side, where the ray enters, so faces it would leave through are skipped.
    if (!(nd > 0)) continue;
    // With a depth of 1, a start at (0, 0, 5) and direction (0, 0, -1), n is (0, 0, -1): t = -(-5
    // + 0.5) / 1 = 4.5 and the hit is (0, 0, 0.5). The modulo pairs each normal and its opposite
    // with the same side length.
    const float t = -(static_cast<float>(AffineVectorDotProduct(n, start)) + size[i % 3] * 0.5f) / nd;
    const TAffineVector p = AffineVectorAdd(start, AffineVectorScale(direction, t));
    // The limit is slightly above one half, since rounding can put a point on the face just
    // outside it. The dot product rejects points behind the start, so a ray that begins inside the
    // cube finds no entry face.
    if (std::fabs(p.X) <= FCubeWidth * 0.5001f && std::fabs(p.Y) <= FCubeHeight * 0.5001f &&
        std::fabs(p.Z) <= FCubeDepth * 0.5001f && AffineVectorDotProduct(AffineVectorSubtract(p, start), direction) > 0) {
      if (intersectPoint) *intersectPoint = TransformVector4(AsPoint(p), GetAbsoluteMatrix());
      // n points along the ray, so its negation is the outward normal of the face that was hit.
      if (intersectNormal) *intersectNormal = TransformVector4(AsDirection(AffineVectorNegate(n)), GetAbsoluteMatrix());
      return true;
    }
  }
  return false;
}

std::unique_ptr<TKVRSilhouette> TKVRCube::GenerateSilhouette(const TSilhouetteRequest& request) {
  const float hw = FCubeWidth * 0.5f, hh = FCubeHeight * 0.5f, hd = FCubeDepth * 0.5f;
  TConnectivity connectivity(true);
  auto quad = [&](TCubePart part, const TAffineVector& a, const TAffineVector& b, const TAffineVector& c,
                  const TAffineVector& d) {
    // Parts that are not drawn add no faces, so the outline follows the openings they leave.
    if (FParts & CubePartBit(part)) connectivity.AddQuad(a, b, c, d);
  };
  // In all six calls the corners run counterclockwise seen from outside; keep that order when
  // changing a face.
  quad(cpFront, {hw, hh, hd}, {-hw, hh, hd}, {-hw, -hh, hd}, {hw, -hh, hd});
  quad(cpBack, {hw, hh, -hd}, {hw, -hh, -hd}, {-hw, -hh, -hd}, {-hw, hh, -hd});
  quad(cpLeft, {-hw, hh, hd}, {-hw, hh, -hd}, {-hw, -hh, -hd}, {-hw, -hh, hd});
  quad(cpRight, {hw, hh, hd}, {hw, -hh, hd}, {hw, -hh, -hd}, {hw, hh, -hd});
  quad(cpTop, {-hw, hh, -hd}, {-hw, hh, hd}, {hw, hh, hd}, {hw, hh, -hd});
  quad(cpBottom, {-hw, -hh, -hd}, {hw, -hh, -hd}, {hw, -hh, hd}, {-hw, -hh, hd});
  std::unique_ptr<TKVRSilhouette> silhouette;
  connectivity.GenerateSilhouette(request, silhouette, false);
  return silhouette;
}

void TKVRCube::BuildList(TRenderContextInfo& rci) {
  (void)rci;
  const float hw = FCubeWidth * 0.5f, hh = FCubeHeight * 0.5f, hd = FCubeDepth * 0.5f;
  // For ndInside this is -1. It turns the normals and, in each face, swaps the second and fourth
  // corners while the first and third stay, which reverses the winding so the inner sides become
  // the front. The texture coordinates keep their place in the sequence, not their corner.
  const float nd = FNormalDirection == ndOutside ? 1.0f : -1.0f;
  static constexpr float kTex00[2] = {0, 0}, kTex01[2] = {0, 1}, kTex10[2] = {1, 0}, kTex11[2] = {1, 1};
  auto corner = [](const float* tex, float x, float y, float z) {
    mtTexCoord2fv(tex);
    GL->glVertex3f(x, y, z);
  };
  // One begin and end pair serves all faces; with no part selected it is simply empty.
  GL->glBegin(GL_QUADS);
  if (FParts & CubePartBit(cpFront)) {
    GL->glNormal3f(0, 0, nd);
    corner(kTex11, hw, hh, hd);
    corner(kTex01, -hw * nd, hh * nd, hd);
    corner(kTex00, -hw, -hh, hd);
    corner(kTex10, hw * nd, -hh * nd, hd);
  }
  if (FParts & CubePartBit(cpBack)) {
    GL->glNormal3f(0, 0, -nd);
    // Seen from behind, +X is on the left, so the left edge of the texture goes there and the
    // image is not mirrored with outward normals.
    corner(kTex01, hw, hh, -hd);
    corner(kTex00, hw * nd, -hh * nd, -hd);
    corner(kTex10, -hw, -hh, -hd);
    corner(kTex11, -hw * nd, hh * nd, -hd);
  }
  if (FParts & CubePartBit(cpLeft)) {
    GL->glNormal3f(-nd, 0, 0);
    corner(kTex11, -hw, hh, hd);
    corner(kTex01, -hw, hh * nd, -hd * nd);
    corner(kTex00, -hw, -hh, -hd);
    corner(kTex10, -hw, -hh * nd, hd * nd);
  }
  if (FParts & CubePartBit(cpRight)) {
    GL->glNormal3f(nd, 0, 0);
    corner(kTex01, hw, hh, hd);
    corner(kTex00, hw, -hh * nd, hd * nd);
    corner(kTex10, hw, -hh, -hd);
    corner(kTex11, hw, hh * nd, -hd * nd);
  }
  if (FParts & CubePartBit(cpTop)) {
    GL->glNormal3f(0, nd, 0);
    // With outward normals the lower edge of the texture lies along the front of the top face; on
    // the bottom face it is the upper edge that meets the front.
    corner(kTex01, -hw, hh, -hd);
    corner(kTex00, -hw * nd, hh, hd * nd);
    corner(kTex10, hw, hh, hd);
    corner(kTex11, hw * nd, hh, -hd * nd);
  }
  if (FParts & CubePartBit(cpBottom)) {
    GL->glNormal3f(0, -nd, 0);
    corner(kTex00, -hw, -hh, -hd);
    corner(kTex10, hw * nd, -hh, -hd * nd);
    corner(kTex11, hw, -hh, hd);
    corner(kTex01, -hw * nd, -hh, hd * nd);
  }
  GL->glEnd();
}

TKVRBaseSceneObject* TKVRCube::CreateSameClass() const {
  return NewIfExactly<TKVRCube>();
}

void TKVRCube::DefinePublishedProperties(TFiler& filer) {
  DefineSurfaceObjectProperties(filer);
  // The sides are not published here because they already travel in the binary "CubeSize"
  // property.
  DefinePublishedEnum(filer, "NormalDirection", KVRNormalDirectionNames, FNormalDirection,
                      FNormalDirection != ndOutside,
                      [this](int v) { SetNormalDirection(static_cast<TNormalDirection>(v)); });
  DefinePublishedSet(filer, "Parts", KVRCubePartNames, FParts, FParts != KVRAllCubeParts,
                     [this](unsigned v) { SetParts(static_cast<TCubeParts>(v)); });
}

// ---------------------------------------------------------------------------------------------------
// Quadric and sphere
// ---------------------------------------------------------------------------------------------------

TKVRQuadricObject::TKVRQuadricObject(TComponent* owner) : TKVRCustomSceneObject(owner) {}

void TKVRQuadricObject::SetNormals(TNormalSmoothing value) {
  if (value == FNormals) return;
  FNormals = value;
  StructureChanged();
}

void TKVRQuadricObject::SetNormalDirection(TNormalDirection value) {
  if (value == FNormalDirection) return;
  FNormalDirection = value;
  StructureChanged();
}

void TKVRQuadricObject::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRQuadricObject*>(source)) {
    FNormals = src->FNormals;
    FNormalDirection = src->FNormalDirection;
  }
  TKVRCustomSceneObject::Assign(source);
}

TKVRBaseSceneObject* TKVRQuadricObject::CreateSameClass() const {
  return NewIfExactly<TKVRQuadricObject>();
}

void TKVRQuadricObject::DefinePublishedProperties(TFiler& filer) {
  DefineSurfaceObjectProperties(filer);
  // Outward and smooth are the defaults, so an untouched object writes neither property. The
  // sphere calls this method for both of them.
  DefinePublishedEnum(filer, "NormalDirection", KVRNormalDirectionNames, FNormalDirection,
                      FNormalDirection != ndOutside,
                      [this](int v) { SetNormalDirection(static_cast<TNormalDirection>(v)); });
  DefinePublishedEnum(filer, "Normals", KVRNormalSmoothingNames, FNormals, FNormals != nsSmooth,
                      [this](int v) { SetNormals(static_cast<TNormalSmoothing>(v)); });
}

TKVRSphere::TKVRSphere(TComponent* owner) : TKVRQuadricObject(owner) { IncludeObjectStyle(osDirectDraw); }

void TKVRSphere::SetRadius(float value) {
  if (value == FRadius) return;
  FRadius = value;
  StructureChanged();
}

void TKVRSphere::SetSlices(int32_t value) {
  // BuildList divides by the slice count, so 0 and negative values become 1. The stack count is
  // held the same way.
  value = std::max(value, 1);
  if (value == FSlices) return;
  FSlices = value;
  StructureChanged();
}

void TKVRSphere::SetStacks(int32_t value) {
  value = std::max(value, 1);
  if (value == FStacks) return;
  FStacks = value;
  StructureChanged();
}

void TKVRSphere::SetTop(int value) {
  // Clamped while still an int, so the cast sees only values within the limits: 120 becomes 90.
  // The other angle setters do the same, with 0 to 360 for start and stop.
  const auto v = static_cast<TAngleLimit1>(std::clamp(value, -90, 90));
  if (v == FTop) return;
  FTop = v;
  StructureChanged();
}

void TKVRSphere::SetBottom(int value) {
  const auto v = static_cast<TAngleLimit1>(std::clamp(value, -90, 90));
  if (v == FBottom) return;
  FBottom = v;
  StructureChanged();
}

void TKVRSphere::SetStart(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStart) return;
  FStart = v;
  StructureChanged();
}

void TKVRSphere::SetStop(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStop) return;
  FStop = v;
  StructureChanged();
}

void TKVRSphere::SetTopCap(TCapType value) {
  if (value == FTopCap) return;
  FTopCap = value;
  StructureChanged();
}

void TKVRSphere::SetBottomCap(TCapType value) {
  if (value == FBottomCap) return;
  FBottomCap = value;
  StructureChanged();
}

void TKVRSphere::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRSphere*>(source)) {
    FRadius = src->FRadius;
    FSlices = src->FSlices;
    FStacks = src->FStacks;
    FBottom = src->FBottom;
    FTop = src->FTop;
    FStart = src->FStart;
    FStop = src->FStop;
  }
  TKVRQuadricObject::Assign(source);
}

void TKVRSphere::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  // The box of the full sphere, even when the angles cut part of it away.
  const float r = std::fabs(FRadius);
  out = TVector4f{r, r, r, 0};
}

bool TKVRSphere::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                                  TVector4f* intersectNormal) {
  const TMatrix4f& inverse = GetInverseAbsoluteMatrix();
  const TVector4f start = TransformVector4(rayStart, inverse);
  TVector4f direction = TransformVector4(rayVector, inverse);
  // Scaling in the inverse matrix can change the ray's length, so the direction is brought back to
  // unit length before the sphere test.
  NormalizeVector(direction);
  TVector4f i1{}, i2{};
  // The whole sphere is tested; the top, bottom, start and stop angles have no influence on
  // picking.
  if (RayCastSphereIntersect(start, direction, TVector4f{0, 0, 0, 1}, FRadius, i1, i2) <= 0) return false;
  if (intersectPoint) *intersectPoint = TransformVector4(TVector4f{i1.X, i1.Y, i1.Z, 1}, GetAbsoluteMatrix());
  // The centre is the local origin, so the hit point is also the direction outward from it. A W of
  // 0 keeps the object's position out of the transformed normal.
  if (intersectNormal) *intersectNormal = TransformVector4(TVector4f{i1.X, i1.Y, i1.Z, 0}, GetAbsoluteMatrix());
  return true;
}

std::unique_ptr<TKVRSilhouette> TKVRSphere::GenerateSilhouette(const TSilhouetteRequest& request) {
  // The finer of the two divisions sets the outline's detail: 16 stacks and 32 slices give 32. It
  // is the outline of the full sphere, without regard to the angles.
  return SphereOutlineSilhouette(request.EyePosition, FRadius, std::max(FStacks, FSlices), request.WithCaps, true);
}

void TKVRSphere::BuildList(TRenderContextInfo& rci) {
  // The surface is built as a unit sphere from angles in radians and scaled to the radius by the
  // matrix. Top 90, bottom -90 and 16 stacks make stepV 11.25 degrees, and a full turn in 16
  // slices makes stepH 22.5.
  const float top = Radians(FTop), bottom = Radians(FBottom);
  const float start = Radians(FStart), stop = Radians(FStop);
  const float stepH = (stop - start) / static_cast<float>(FSlices);
  const float stepV = (top - bottom) / static_cast<float>(FStacks);
  const bool inside = NormalDirection() == ndInside;
  const float sign = inside ? -1.0f : 1.0f;
  // Seen from inside, the same triangles wind the other way, so the front face setting is flipped
  // instead of reordering vertices. The second call at the end flips it back; the two must stay
  // paired.
  if (inside) rci.GLStates->InvertFrontFace();
  GL->glPushMatrix();
  GL->glScalef(FRadius, FRadius, FRadius);

  // A cap at the latitude, its rim running from first by step; up is +1 for the top, -1 for the bottom.
  auto cap = [&](float latitude, TCapType type, float up, float first, float step) {
    // On the unit sphere these are the height of the cap and the radius of its rim: at 30 degrees,
    // 0.5 and about 0.866.
    const float sinL = std::sin(latitude), cosL = std::cos(latitude);
    const TAffineVector centreNormal{0, up * sign, 0};
    GL->glBegin(GL_TRIANGLE_FAN);
    mtTexCoord2f(0.5f, 0.5f);
    GL->glNormal3fv(&centreNormal.X);
    // ctCenter starts the fan at the sphere's centre and so forms a cone reaching inward; the flat
    // cap starts it on the axis at rim height.
    if (type == ctCenter)
      GL->glVertex3f(0, 0, 0);
    else
      GL->glVertex3f(0, sinL, 0);
    for (int i = 0; i <= FSlices; ++i) {
      const float theta = first + static_cast<float>(i) * step;
      const float sinT = std::sin(theta), cosT = std::cos(theta);
      const TAffineVector v{cosL * sinT, sinL, cosL * cosT};
      TAffineVector n = centreNormal;
      // The cone needs normals square to its slope. At latitude 30 with the rim point (0, 0.5,
      // 0.866) the result is (0, 0.75, -0.433), whose dot product with that point is 0.
      if (type == ctCenter) {
        // (0, up, 0) less the rim point's share along it.
        n = AffineVectorSubtract(TAffineVector{0, up, 0}, AffineVectorScale(v, up * sinL));
        // centreNormal already carries the sign, but this normal was built afresh and has to be
        // turned separately.
        if (inside) n = AffineVectorNegate(n);
      }
      // Sine and cosine are mapped from -1..1 to 0..1, so the rim is a circle in the texture
      // around the fan's centre at (0.5, 0.5).
      mtTexCoord2f(sinT * 0.5f + 0.5f, cosT * 0.5f + 0.5f);
      GL->glNormal3fv(&n.X);
      GL->glVertex3fv(&v.X);
    }
    GL->glEnd();
  };

  // A top at 90 degrees ends in the pole and leaves nothing to close.
  if (FTop < 90 && (FTopCap == ctCenter || FTopCap == ctFlat)) cap(top, FTopCap, 1, start, stepH);
  // One strip per stack from top to bottom. The lower angle of a strip is the upper angle of the
  // next, so neighbours meet along the same rim.
  for (int j = 0; j < FStacks; ++j) {
    const float phi = top - static_cast<float>(j) * stepV;
    const float phi2 = phi - stepV;
    const float sinP = std::sin(phi), cosP = std::cos(phi), sinP2 = std::sin(phi2), cosP2 = std::cos(phi2);
    // The texture runs downward from 1: with 16 stacks the first strip covers 1 to 0.9375.
    const float ta = 1 - static_cast<float>(j) / static_cast<float>(FStacks);
    const float tb = 1 - static_cast<float>(j + 1) / static_cast<float>(FStacks);
    GL->glBegin(GL_TRIANGLE_STRIP);
    // One step more than there are slices: on a full turn the last column lies on the first but
    // has U = 1 instead of 0, so the texture does not run backwards across the last slice.
    for (int i = 0; i <= FSlices; ++i) {
      const float theta = start + static_cast<float>(i) * stepH;
      const float sinT = std::sin(theta), cosT = std::cos(theta);
      const float u = static_cast<float>(i) / static_cast<float>(FSlices);
      const TAffineVector v1{cosP * sinT, sinP, cosP * cosT};
      const TAffineVector v2{cosP2 * sinT, sinP2, cosP2 * cosT};
      mtTexCoord2f(u, ta);
      // On a unit sphere around the origin a point is its own normal; the sign turns it inward for
      // ndInside.
      GL->glNormal3f(sign * v1.X, sign * v1.Y, sign * v1.Z);
      GL->glVertex3fv(&v1.X);
      mtTexCoord2f(u, tb);
      GL->glNormal3f(sign * v2.X, sign * v2.Y, sign * v2.Z);
      GL->glVertex3fv(&v2.X);
    }
    GL->glEnd();
  }
  // The rim runs from stop back to start, so the fan is wound to face down where the top cap faces
  // up.
  if (FBottom > -90 && (FBottomCap == ctCenter || FBottomCap == ctFlat)) cap(bottom, FBottomCap, -1, stop, -stepH);

  if (inside) rci.GLStates->InvertFrontFace();
  GL->glPopMatrix();
}

TKVRBaseSceneObject* TKVRSphere::CreateSameClass() const {
  return NewIfExactly<TKVRSphere>();
}

void TKVRSphere::DefinePublishedProperties(TFiler& filer) {
  TKVRQuadricObject::DefinePublishedProperties(filer);
  // The conditions repeat the defaults, so a change to a field's initial value has to be made here
  // as well, or a stored scene would load with a different shape.
  DefinePublishedInteger(filer, "Bottom", FBottom, FBottom != -90, [this](int32_t v) { SetBottom(v); });
  DefinePublishedEnum(filer, "BottomCap", KVRCapTypeNames, FBottomCap, FBottomCap != ctNone,
                      [this](int v) { SetBottomCap(static_cast<TCapType>(v)); });
  DefinePublishedFloat(filer, "Radius", FRadius, FRadius != 0.5f, [this](float v) { SetRadius(v); });
  DefinePublishedInteger(filer, "Slices", FSlices, FSlices != 16, [this](int32_t v) { SetSlices(v); });
  DefinePublishedInteger(filer, "Stacks", FStacks, FStacks != 16, [this](int32_t v) { SetStacks(v); });
  DefinePublishedInteger(filer, "Start", FStart, FStart != 0, [this](int32_t v) { SetStart(v); });
  DefinePublishedInteger(filer, "Stop", FStop, FStop != 360, [this](int32_t v) { SetStop(v); });
  DefinePublishedInteger(filer, "Top", FTop, FTop != 90, [this](int32_t v) { SetTop(v); });
  DefinePublishedEnum(filer, "TopCap", KVRCapTypeNames, FTopCap, FTopCap != ctNone,
                      [this](int v) { SetTopCap(static_cast<TCapType>(v)); });
}

// ---------------------------------------------------------------------------------------------------
// Class registration
// ---------------------------------------------------------------------------------------------------

void RegisterKVRSceneObjectClasses() {
  // Component streams name classes as text, so a class must be registered before an object of it
  // can be created while loading. A new scene class in this group needs its own line here.
  RegisterClass<TKVRCustomSceneObject>();
  RegisterClass<TKVRImmaterialSceneObject>();
  RegisterClass<TKVRCameraInvariantObject>();
  RegisterClass<TKVRSceneObject>();
  RegisterClass<TKVRDirectOpenGL>();
  RegisterClass<TKVRRenderPoint>();
  RegisterClass<TKVRProxyObject>();
  RegisterClass<TKVRDummyCube>();
  RegisterClass<TKVRPlane>();
  RegisterClass<TKVRCube>();
  RegisterClass<TKVRQuadricObject>();
  RegisterClass<TKVRSphere>();
  RegisterClass<TKVRLineBase>();
  RegisterClass<TKVRNodedLines>();
  RegisterClass<TKVRLines>();
  RegisterClass<TKVRSprite>();
}

namespace {
// The classes are registered when the unit starts.
const bool gClassesRegistered = (RegisterKVRSceneObjectClasses(), true);
}  // namespace

}  // namespace kvr
