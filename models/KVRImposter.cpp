/*
 * Draws objects as textured quads turned to the viewer. A builder keeps a register of impostors,
 * one per object and material requested, and PrepareImposters fills each missing texture from a
 * handler's bitmap or by rendering. An impostor then draws between BeginRender and EndRender, or
 * collects quads between BeginBatch and DrawBatch; SetupDraw saves the GL state that RestoreDraw
 * puts back, so the calls must pair up. The static builder renders views from rings around the
 * object into cells of one texture and picks a cell by view direction. Changed settings release
 * the textures, which makes the next preparation rebuild them.
 */
#include "models/KVRImposter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

namespace {

constexpr GLenum kMaxAnisotropy = 0x84FE;  // GL_TEXTURE_MAX_ANISOTROPY_EXT
constexpr GLenum kGenerateMipmap = 0x8191;  // GL_GENERATE_MIPMAP_SGIS

bool IsMipmapFilter(TKVRMinFilter f) { return f != miNearest && f != miLinear; }

TAffineVector Affine(const TVector4f& v) { return {v.X, v.Y, v.Z}; }

float Distance4(const TVector4f& a, const TVector4f& b) {
  // The differences are squared in double, where large float coordinates do not overflow.
  const double d[4] = {double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z, double(a.W) - b.W};
  return static_cast<float>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]));
}

TKVRLightSource* FirstLight(const TRenderContextInfo& rci) {
  // A context whose scene is null or no TKVRScene counts as having no light; the callers handle
  // the null result.
  auto* scene = dynamic_cast<TKVRScene*>(rci.Scene);
  return scene != nullptr ? scene->GetFirstLightSource() : nullptr;
}

TVector4f SceneAmbient(const TRenderContextInfo& rci) {
  if (rci.Buffer != nullptr && rci.Buffer->AmbientColor() != nullptr) return rci.Buffer->AmbientColor()->Color();
  return rci.AmbientLightColor;
}

int MaxLights() {
  // Eight is the least number of lights GL guarantees and stays in place if the query writes
  // nothing.
  GLint n = 8;
  GL->glGetIntegerv(GL_MAX_LIGHTS, &n);
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TImposter
// ---------------------------------------------------------------------------------------------
TImposter::TImposter(TKVRImposterBuilder* builder) : FBuilder(builder) {
  // An impostor without a builder stands alone: it is in no register, and the drawing code falls
  // back to defaults.
  if (FBuilder == nullptr) return;
  FBuilder->FImposters.push_back(this);
  if (FBuilder->FBOEnable()) FFBO = std::make_unique<TKVRFBOHandle>();
}

TImposter::~TImposter() {
  // ClearImposters sets FBuilder to null before deleting, so this removal is skipped while the
  // whole register is being emptied.
  if (FBuilder != nullptr) {
    auto& list = FBuilder->FImposters;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Zero means not built yet; PrepareImposters uses exactly this to find the work to do.
GLuint TImposter::TextureName() const { return FTexture ? FTexture->Handle() : 0; }

void TImposter::ReleaseTexture() {
  FTexture.reset();
  // The frame buffer object is renewed as well, because the texture attached to it has just been
  // released.
  if (FFBO) FFBO = std::make_unique<TKVRFBOHandle>();
  MipmapsGenerated = false;
}

void TImposter::SetFBOUsed(bool used) {
  if (used && !FFBO) FFBO = std::make_unique<TKVRFBOHandle>();
  if (!used) FFBO.reset();
}

void TImposter::PrepareTexture() {
  // Creates the texture name and its parameters but no image; the callers upload that. An existing
  // texture returns early without being bound, while a new one is left bound, which RenderSamples
  // relies on for its glTexImage2D.
  if (TextureName() != 0) return;
  FTexture = std::make_unique<TKVRTextureHandle>();
  FTexture->AllocateHandle();
  GL->glBindTexture(GL_TEXTURE_2D, FTexture->Handle());
  const bool edgeClamp = KVRGLExtensions.VERSION_1_2 || KVRGLExtensions.EXT_texture_edge_clamp ||
                         KVRGLExtensions.SGIS_texture_edge_clamp;
  // Plain GL_CLAMP lets linear filtering mix in the border colour at the edges of the quad, so it
  // is used only where edge clamping does not exist.
  const GLint wrap = edgeClamp ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  const TKVRMinFilter minFilter = FBuilder != nullptr ? FBuilder->MinFilter : miLinear;
  const TKVRMagFilter magFilter = FBuilder != nullptr ? FBuilder->MagFilter : maLinear;
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(MinFilterToGL(minFilter)));
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagFilterToGL(magFilter)));
  if (KVRGLExtensions.EXT_texture_filter_anisotropic && GlobalTextureFilteringQuality >= tfAnisotropic) {
    // The wanted degree is cut to what the hardware supports.
    const float degree = std::min(float(AnisotropyDegree(GlobalTextureFilteringQuality)), MaxTextureAnisotropy());
    GL->glTexParameterf(GL_TEXTURE_2D, kMaxAnisotropy, degree);
  }
}

void TImposter::ApplyLocalLighting(TRenderContextInfo& rci) {
  // Records which way the colours were set, so that RestoreLocalLighting undoes the same one: a
  // material applied as a whole, or colours set directly.
  FHadLight = false;
  if (ImpostoredMaterial == nullptr) {
    FNormal = CalcPlaneNormal(FCorners[0], FCorners[1], FCorners[2]);
    return;
  }
  TKVRLightSource* light = FirstLight(rci);
  if (light == nullptr) {
    FNormal = CalcPlaneNormal(FCorners[0], FCorners[1], FCorners[2]);
    ImpostoredMaterial->Apply(rci);
    return;
  }
  FHadLight = true;
  TAffineVector v = Affine(rci.CameraDirection);
  if (!AffineVectorIsNull(v)) NormalizeAffineVector(v);
  // Without its height the light gives only a heading. The factor f below is 0 when the view
  // direction runs against that heading, 0.25 across it and 0.5 along it, so the light's direction
  // never outweighs the direction back to the viewer in the normal.
  TAffineVector lh = Affine(light->AbsolutePositionRef());
  lh.Y = 0;
  const float lhLength = static_cast<float>(AffineVectorLength(lh));
  // A light straight above the origin has no horizontal direction: the middle of the range.
  const float f = lhLength == 0 ? 0.25f
                                : static_cast<float>((AffineVectorDotProduct(v, lh) + lhLength) / (2 * lhLength) * 0.5);
  TAffineVector toLight = Affine(light->Position()->AsVector());
  if (!AffineVectorIsNull(toLight)) NormalizeAffineVector(toLight);
  TAffineVector n = AffineVectorLerp(AffineVectorNegate(v), toLight, f);
  // Looking straight at a light on the horizon gives f = 0.5 with two opposite unit vectors, which
  // cancel out; the fixed normal avoids normalizing a null vector.
  FNormal = AffineVectorIsNull(n) ? TAffineVector{0, 0, 1} : AffineVectorNormalize(n);
  TKVRFaceProperties& front = ImpostoredMaterial->Material().FrontProperties();
  const TVector4f white{1, 1, 1, 1};
  // Blends towards white by f: a diffuse component of 0.4 becomes 0.7 at f = 0.5.
  const TVector4f ambient = VectorLerp(front.Ambient().Color(), white, f);
  const TVector4f diffuse = VectorLerp(front.Diffuse().Color(), white, f);
  if (rci.GLStates->IsEnabled(capLighting)) {
    rci.GLStates->SetMaterialColors(GL_FRONT, front.Emission().Color(), ambient, diffuse, front.Specular().Color(),
                                    front.Shininess());
  } else {
    // With GL lighting off, material colours have no effect, so the diffuse colour is passed as
    // the current colour; RestoreDraw puts the old one back.
    GL->glColor4fv(&diffuse.X);
  }
}

void TImposter::RestoreLocalLighting(TRenderContextInfo& rci) {
  // Without a material ApplyLocalLighting only computed a normal, so there is nothing to undo.
  if (ImpostoredMaterial == nullptr) return;
  if (FHadLight) rci.GLStates->ResetMaterialColors();
  else ImpostoredMaterial->UnApply(rci);
}

void TImposter::SetupDraw(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Computes the four corners as offsets for a size factor of 1 and sets the drawing state.
  // RenderQuad and WriteQuad later scale the offsets and add each object's position, so one setup
  // serves many quads.
  FLocalLit = FBuilder != nullptr && FBuilder->Lighting() == siblLocalLighting;
  const TImposterOptions options = FBuilder != nullptr ? FBuilder->ImposterOptions : 0;
  // The quad's axes from the model-view matrix.
  TMatrix4f m;
  GL->glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
  // GL returns the matrix column by column, so these elements are the first two rows of its
  // rotation part: the viewer's right and up directions in the coordinates the quads are drawn in.
  TAffineVector right{m[0][0], m[1][0], m[2][0]}, up{m[0][1], m[1][1], m[2][1]};
  if (!AffineVectorIsNull(right)) NormalizeAffineVector(right);
  if (!AffineVectorIsNull(up)) NormalizeAffineVector(up);
  FSizeFactor = 1;
  if (options & ImposterOptionBit(impoPerspectiveCorrection)) {
    // Pulls the quad upright and enlarges it as the camera tilts. A level view has up.Y = 1 and a
    // factor of 1; a tilt of 30 degrees has 0.866 and about 1.155; at 60 degrees 1 / 0.5 is cut to
    // 1.414. An upside-down view keeps 1.
    const float d = up.Y;
    up = AffineVectorLerp(up, TAffineVector{0, 1, 0}, std::fabs(d));
    if (!AffineVectorIsNull(up)) NormalizeAffineVector(up);
    FSizeFactor = d > 0 ? std::clamp(1 / d, 1.0f, 1.414f) : (d < 0 ? 1.0f : 1.414f);
  }
  const float q = FSizeFactor * Size;
  // Splitting the root over both sides gives w / h = AspectRatio without changing the area: a
  // ratio of 4 with q = 1 gives w = 2 and h = 0.5. The ratio must be above 0.
  const float a = std::sqrt(AspectRatio);
  const float w = a * q, h = q / a;
  // Shifts the quad by one half-height up or down or not at all. With irTop the factor is -1, so
  // the top edge lies at the object's position and the bottom edge 2h below it.
  const float o = (FBuilder != nullptr ? FBuilder->ReferenceFactor() : 0) * q / a;
  const TAffineVector offset = Affine(BuildOffset);
  auto corner = [&](float rw, float uh) {
    return AffineVectorSubtract(AffineVectorAdd(AffineVectorScale(right, rw), AffineVectorScale(up, uh)), offset);
  };
  // The order is top right, top left, bottom left, bottom right. The s and t arrays in RenderQuad
  // and WriteQuad follow it and must change with it.
  FCorners[0] = corner(w, h + o);
  FCorners[1] = corner(-w, h + o);
  FCorners[2] = corner(-w, o - h);
  FCorners[3] = corner(w, o - h);

  // The caller's states and colour are saved before local lighting changes the colour.
  FSavedLighting = states.IsEnabled(capLighting);
  FSavedCull = states.IsEnabled(capCullFace);
  FSavedTexture2D = states.IsEnabled(capTexture2D);
  FSavedAlphaTest = states.IsEnabled(capAlphaTest);
  FSavedBlend = states.IsEnabled(capBlend);
  FSavedAlphaFunc = states.AlphaFunc();
  FSavedAlphaRef = states.AlphaRef();
  FSavedBlendSrc = states.BlendSource();
  FSavedBlendDst = states.BlendDestination();
  GL->glGetFloatv(GL_CURRENT_COLOR, &FSavedColor.X);
  if (FLocalLit) ApplyLocalLighting(rci);

  // With local lighting the caller's lighting state stays in force. Otherwise the texture already
  // holds the final colours, so lighting is switched off and the quad is visible from both sides.
  if (FLocalLit) {
    states.Enable(capCullFace);
  } else {
    states.Disable(capLighting);
    states.Disable(capCullFace);
  }
  states.Enable(capTexture2D);
  if (options & ImposterOptionBit(impoAlphaTest)) {
    states.Enable(capAlphaTest);
    // FBuilder is not null here: without a builder the options are 0 and no bit is set.
    states.SetAlphaFunc(testGreaterEqual, FBuilder->AlphaTreshold);
  } else {
    states.Disable(capAlphaTest);
  }
  if (options & ImposterOptionBit(impoBlended)) {
    states.Enable(capBlend);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
  } else {
    states.Disable(capBlend);
  }
  states.SetTextureBinding(0, GL_TEXTURE_2D, TextureName());
  if (FBuilder != nullptr) {
    // The filters are set again at each setup, so a change of the builder's filters takes effect
    // without rebuilding the texture.
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(MinFilterToGL(FBuilder->MinFilter)));
    GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagFilterToGL(FBuilder->MagFilter)));
    // Textures rendered through a frame buffer object get their smaller levels at the first draw
    // that needs them. RenderSamples clears the flag after writing new cells, so they are made
    // again from the new image.
    if (!MipmapsGenerated && FFBO && IsMipmapFilter(FBuilder->MinFilter) && TextureName() != 0) {
      GL->glGenerateMipmapEXT(GL_TEXTURE_2D);
      MipmapsGenerated = true;
    }
  }
  if (!FLocalLit) {
    GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, Modulate ? GL_MODULATE : GL_REPLACE);
    // White leaves the texture unchanged under GL_MODULATE; a colour set after this call tints the
    // quads.
    if (Modulate) GL->glColor4f(1, 1, 1, 1);
  }
}

void TImposter::RestoreDraw(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Puts back what SetupDraw saved. The texture binding, the filters and the texture environment
  // mode are not saved and stay as the drawing left them.
  states.SetGLState(capBlend, FSavedBlend);
  states.SetBlendFunc(static_cast<TKVRBlendFactor>(FSavedBlendSrc), static_cast<TKVRBlendFactor>(FSavedBlendDst));
  states.SetGLState(capAlphaTest, FSavedAlphaTest);
  states.SetAlphaFunc(static_cast<TKVRTestFunction>(FSavedAlphaFunc), FSavedAlphaRef);
  states.SetGLState(capTexture2D, FSavedTexture2D);
  states.SetGLState(capCullFace, FSavedCull);
  states.SetGLState(capLighting, FSavedLighting);
  GL->glColor4fv(&FSavedColor.X);
  if (FLocalLit) RestoreLocalLighting(rci);
}

void TImposter::BeginRender(TRenderContextInfo& rci) {
  // The setup has to come before glBegin, since GL accepts no state changes inside it. Until
  // EndRender only vertex data may be sent, as Render does.
  SetupDraw(rci);
  GL->glBegin(GL_QUADS);
}

void TImposter::EndRender(TRenderContextInfo& rci) {
  GL->glEnd();
  RestoreDraw(rci);
}

void TImposter::RenderQuad(const TImposterExtents& e, const TVector4f& position, float f) {
  // Texture coordinates in corner order, so the top right corner gets (Right, Top).
  const float s[4] = {e.Right, e.Left, e.Left, e.Right};
  const float t[4] = {e.Top, e.Top, e.Bottom, e.Bottom};
  const TAffineVector p = Affine(position);
  for (int i = 0; i < 4; ++i) {
    GL->glTexCoord2f(s[i], t[i]);
    if (FLocalLit) GL->glNormal3fv(&FNormal.X);
    // Each corner offset is scaled by f and moved to the object: offset (1, 1, 0) with f = 2 at
    // (5, 0, 0) lands at (7, 2, 0).
    const TAffineVector v = AffineVectorCombine(p, FCorners[i], f);
    GL->glVertex3fv(&v.X);
  }
}

void TImposter::Render(TRenderContextInfo&, const TVector4f& objectPosition, const TVector4f&, float size) {
  RenderQuad(TImposterExtents{}, objectPosition, size);
}

void TImposter::RenderOnce(TRenderContextInfo& rci, const TVector4f& objectPosition, const TVector4f& cameraVector,
                           float size) {
  BeginRender(rci);
  Render(rci, objectPosition, cameraVector, size);
  EndRender(rci);
}

void TImposter::BeginBatch(TRenderContextInfo& rci, int count) {
  // Four corners per quad, for the larger of the caller's count and the requests made so far. The
  // lists grow but do not shrink here, so later batches reuse their memory.
  const int n = 4 * std::max(count, RequestCount);
  // Set ahead of SetupDraw, which sets it again, because it decides here whether a list of normals
  // is needed.
  FLocalLit = FBuilder != nullptr && FBuilder->Lighting() == siblLocalLighting;
  if (!FBatchPositions) FBatchPositions = std::make_unique<TAffineVectorList>();
  if (!FBatchTexCoords) FBatchTexCoords = std::make_unique<TAffineVectorList>();
  if (FBatchPositions->Count() < n) FBatchPositions->SetCount(n);
  if (FBatchTexCoords->Count() < n) FBatchTexCoords->SetCount(n);
  if (FLocalLit) {
    if (!FBatchNormals) FBatchNormals = std::make_unique<TAffineVectorList>();
    if (FBatchNormals->Count() < n) FBatchNormals->SetCount(n);
  }
  SetupDraw(rci);
}

void TImposter::WriteQuad(const TImposterExtents& e, const TVector4f& position, float f, int index) {
  // Quads sent before the first BeginBatch, or with a negative index, are dropped.
  if (index < 0 || !FBatchPositions) return;
  // Quad 3 takes entries 12 to 15. An index that is skipped leaves its entries as they were, so
  // the caller should fill 0 to count - 1 before DrawBatch.
  const int first = 4 * index;
  // An index beyond what BeginBatch sized grows the lists.
  if (FBatchPositions->Count() < first + 4) FBatchPositions->SetCount(first + 4);
  if (FBatchTexCoords->Count() < first + 4) FBatchTexCoords->SetCount(first + 4);
  if (FLocalLit && FBatchNormals->Count() < first + 4) FBatchNormals->SetCount(first + 4);
  const float s[4] = {e.Right, e.Left, e.Left, e.Right};
  const float t[4] = {e.Top, e.Top, e.Bottom, e.Bottom};
  const TAffineVector p = Affine(position);
  for (int i = 0; i < 4; ++i) {
    (*FBatchPositions)[first + i] = AffineVectorCombine(p, FCorners[i], f);
    (*FBatchTexCoords)[first + i] = {s[i], t[i], 0};
    if (FLocalLit) (*FBatchNormals)[first + i] = FNormal;
  }
}

void TImposter::AddQuad(const TVector4f& position, const TVector4f&, int index, float sizeFactor) {
  WriteQuad(TImposterExtents{}, position, sizeFactor, index);
}

namespace {
// The position and the size factor (the longest axis) of an absolute matrix.
void PlacementOf(const TMatrix4f& m, TVector4f& position, float& sizeFactor) {
  // The fourth row is the translation. The longest axis serves as the size, so an object scaled by
  // (1, 2, 1) gets a factor of 2 and its quad still covers it.
  position = m[3];
  sizeFactor = 0;
  for (int i = 0; i < 3; ++i)
    sizeFactor = std::max(sizeFactor, static_cast<float>(AffineVectorLength(Affine(m[i]))));
}
}  // namespace

void TImposter::AddRotatedQuad(TRenderContextInfo&, const TMatrix4f& absoluteMatrix, int index) {
  TVector4f position;
  float f;
  PlacementOf(absoluteMatrix, position, f);
  WriteQuad(TImposterExtents{}, position, f, index);
}

void TImposter::DrawBatch(TRenderContextInfo& rci, int count) {
  // Too few stored corners draw nothing rather than reading past the lists. RestoreDraw runs
  // either way, so a batch of 0 quads must end here too.
  if (count > 0 && FBatchPositions && FBatchPositions->Count() >= 4 * count) {
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glVertexPointer(3, GL_FLOAT, 0, FBatchPositions->List());
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The coordinates are stored as three floats with an unused third, so GL reads two of them at
    // a stride of 12 bytes.
    GL->glTexCoordPointer(2, GL_FLOAT, 12, FBatchTexCoords->List());
    if (FLocalLit) {
      GL->glEnableClientState(GL_NORMAL_ARRAY);
      GL->glNormalPointer(GL_FLOAT, 0, FBatchNormals->List());
    }
    const bool lock = KVRGLExtensions.EXT_compiled_vertex_array;
    // The lock promises GL that the arrays stay unchanged until the unlock, which lets it reuse
    // transformed vertices.
    if (lock) GL->glLockArraysEXT(0, 4 * count);
    GL->glDrawArrays(GL_QUADS, 0, 4 * count);
    if (lock) GL->glUnlockArraysEXT();
    if (FLocalLit) GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
  }
  RestoreDraw(rci);
}

// ---------------------------------------------------------------------------------------------
// TStaticImposter: the cell of the sample that matches the view
// ---------------------------------------------------------------------------------------------
TKVRStaticImposterBuilder* TStaticImposter::Static() const { return dynamic_cast<TKVRStaticImposterBuilder*>(FBuilder); }

void TStaticImposter::Render(TRenderContextInfo&, const TVector4f& objectPosition, const TVector4f& cameraVector,
                             float size) {
  // The cell depends on the view direction, so objects in one batch can show different samples of
  // the same texture. Without a static builder the default extents are used.
  TKVRStaticImposterBuilder* b = Static();
  RenderQuad(b != nullptr ? b->CellExtents(b->SampleFor(cameraVector)) : TImposterExtents{}, objectPosition, size);
}

void TStaticImposter::AddQuad(const TVector4f& position, const TVector4f& cameraVector, int index, float sizeFactor) {
  TKVRStaticImposterBuilder* b = Static();
  WriteQuad(b != nullptr ? b->CellExtents(b->SampleFor(cameraVector)) : TImposterExtents{}, position, sizeFactor, index);
}

void TStaticImposter::AddRotatedQuad(TRenderContextInfo& rci, const TMatrix4f& absoluteMatrix, int index) {
  TVector4f position;
  float f;
  PlacementOf(absoluteMatrix, position, f);
  TKVRStaticImposterBuilder* b = Static();
  if (b == nullptr) return WriteQuad(TImposterExtents{}, position, f, index);
  // The vector from the object to the camera. AddQuad gets it from its caller; here it is worked
  // out from the matrix and the context.
  const TVector4f cameraVector = VectorDifference4(rci.CameraPosition, position);
  TAffineVector row = Affine(absoluteMatrix[1]);
  if (!AffineVectorIsNull(row)) NormalizeAffineVector(row);
  const float heading = FastArcTan2(row.Z, row.X);
  WriteQuad(b->CellExtents(b->SampleFor(cameraVector, heading)), position, f, index);
}

// ---------------------------------------------------------------------------------------------
// TKVRImposterBuilder
// ---------------------------------------------------------------------------------------------
TKVRImposterBuilder::TKVRImposterBuilder(TComponent* owner) : TKVRUpdateAbleComponent(owner) {}

TKVRImposterBuilder::~TKVRImposterBuilder() {
  // Then the render point is told to forget this builder, since its callback would otherwise reach
  // a destroyed object.
  ClearImposters();
  SetRenderPoint(nullptr);
}

void TKVRImposterBuilder::NotifyChange(TObject* sender) {
  // Only the textures go; the impostors and their request counts stay, and PrepareImposters finds
  // the missing textures and rebuilds them.
  for (TImposter* imposter : FImposters) imposter->ReleaseTexture();
  TKVRUpdateAbleComponent::NotifyChange(sender);
}

TImposter* TKVRImposterBuilder::CreateImposter(TKVRBaseSceneObject* object) {
  // The constructor enters the new impostor in the register, which ClearImposters and Notification
  // use to delete it.
  auto* imposter = new TImposter(this);
  imposter->ImpostoredObject = object;
  return imposter;
}

void TKVRImposterBuilder::SetPixelBuffer(TKVRMemoryViewer* value) {
  if (value == FPixelBuffer) return;
  // The notifications are moved along with the pointer, so Notification can clear FPixelBuffer
  // when the viewer is destroyed.
  if (FPixelBuffer != nullptr) RemoveFreeNotification(FPixelBuffer);
  FPixelBuffer = value;
  if (FPixelBuffer != nullptr) FPixelBuffer->FreeNotification(this);
}

TImposter* TKVRImposterBuilder::FindImposterFor(TKVRBaseSceneObject* object, TKVRLibMaterial* material) const {
  for (TImposter* imposter : FImposters)
    if (imposter->ImpostoredObject == object && imposter->ImpostoredMaterial == material) return imposter;
  return nullptr;
}

TImposter* TKVRImposterBuilder::RequestImposterFor(TKVRBaseSceneObject* object, TKVRLibMaterial* material) {
  if (object == nullptr) return nullptr;
  // Object and material together are the key, and a null material is a key of its own. Asking
  // again returns the same impostor and raises RequestCount, which BeginBatch uses as its smallest
  // size.
  TImposter* imposter = FindImposterFor(object, material);
  if (imposter == nullptr) {
    imposter = CreateImposter(object);
    imposter->ImpostoredMaterial = material;
    // The object's removal frees its impostors (Notification).
    object->FreeNotification(this);
  }
  ++imposter->RequestCount;
  return imposter;
}

void TKVRImposterBuilder::ClearImposters() {
  // The register is emptied before anything is deleted. The clear is needed because a moved-from
  // vector is valid but not certain to be empty.
  std::vector<TImposter*> list = std::move(FImposters);
  FImposters.clear();
  for (TImposter* imposter : list) {
    imposter->FBuilder = nullptr;
    delete imposter;
  }
}

void TKVRImposterBuilder::PrepareImposters(TObject*, TRenderContextInfo& rci) {
  // A copy: an event may free impostors of the register.
  const std::vector<TImposter*> list = FImposters;
  for (TImposter* imposter : list) {
    // Compares pointers only, so an impostor freed by an earlier event is skipped without being
    // touched. Impostors added by an event wait for the next call.
    if (std::find(FImposters.begin(), FImposters.end(), imposter) == FImposters.end()) continue;
    if (imposter->ImpostoredObject == nullptr || imposter->TextureName() != 0) continue;
    // The handler hands its bitmap over: it is deleted here after the upload. A null result means
    // the impostor has to be rendered.
    std::unique_ptr<TKVRBitmap32> bitmap;
    if (OnLoadingImposter)
      bitmap.reset(OnLoadingImposter(this, imposter->ImpostoredObject, imposter->ImpostoredMaterial, imposter));
    if (bitmap) LoadImposterBitmap(imposter, *bitmap);
    else BuildImposter(rci, imposter);
    if (OnImposterLoaded) OnImposterLoaded(this, imposter->ImpostoredObject, imposter->ImpostoredMaterial, imposter);
  }
}

GLenum TKVRImposterBuilder::GetTextureFormat() const {
  // The default setting is looked up in the global fallback, and a fallback that is itself the
  // default means no compression.
  TKVRTextureCompression c = TKVRTextureCompression::tcNone;
  if (KVRGLExtensions.ARB_texture_compression && GetGPUVendor() != gvNVidia) {
    c = Compression;
    if (c == TKVRTextureCompression::tcDefault) c = FallbackTextureCompression;
    if (c == TKVRTextureCompression::tcDefault) c = TKVRTextureCompression::tcNone;
  }
  // Textures to be rendered into stay uncompressed, as GL cannot render to a compressed format;
  // with a loading handler set, the chosen compression is kept.
  if (c == TKVRTextureCompression::tcNone || (FFBOEnable && !OnLoadingImposter)) return GL_RGBA8;
  GLenum hint = GL_DONT_CARE;
  if (c == TKVRTextureCompression::tcHighQuality) hint = GL_NICEST;
  if (c == TKVRTextureCompression::tcHighSpeed) hint = GL_FASTEST;
  GL->glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, hint);
  return GL_COMPRESSED_RGBA_ARB;
}

void TKVRImposterBuilder::PrepareImposterTexture(TImposter* imposter) { imposter->PrepareTexture(); }

void TKVRImposterBuilder::LoadImposterBitmap(TImposter* destination, TKVRBitmap32& bitmap) {
  destination->PrepareTexture();
  // Bound again because PrepareTexture does not bind a texture that already exists.
  GL->glBindTexture(GL_TEXTURE_2D, destination->TextureName());
  const GLenum format = GetTextureFormat();
  if (IsMipmapFilter(MinFilter))
    GL->gluBuild2DMipmaps(GL_TEXTURE_2D, static_cast<GLint>(format), bitmap.Width(), bitmap.Height(), GL_RGBA,
                          GL_UNSIGNED_BYTE, bitmap.Data());
  else
    GL->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), bitmap.Width(), bitmap.Height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, bitmap.Data());
}

bool TKVRImposterBuilder::IsTextureValid(TRenderContextInfo& rci, TImposter* imposter, float colorLimit,
                                         float lightLimit) const {
  // Only static lighting bakes the scene's lights into the texture, so in the other modes a change
  // of light cannot outdate it.
  if (FLighting != siblStaticLighting) return true;
  // Compared with the values RenderSamples recorded. An ambient change from (0.2, 0.2, 0.2, 1) to
  // (0.3, 0.2, 0.2, 1) is a distance of 0.1 and passes a limit of 0.2. Only the first light is
  // checked after that.
  if (Distance4(SceneAmbient(rci), imposter->RecordedAmbient) > colorLimit) return false;
  TKVRLightSource* light = FirstLight(rci);
  if (light == nullptr) return true;
  if (Distance4(light->AbsolutePositionRef(), imposter->RecordedLightPosition) > lightLimit) return false;
  if (Distance4(light->Diffuse()->Color(), imposter->RecordedLightDiffuse) > colorLimit) return false;
  return Distance4(light->Specular()->Color(), imposter->RecordedLightSpecular) <= colorLimit;
}

// The render point is going away itself, so the pointer is dropped without unregistering.
void TKVRImposterBuilder::RenderPointFreed(TObject*) { FRenderPoint = nullptr; }

void TKVRImposterBuilder::SetRenderPoint(TKVRRenderPoint* value) {
  if (value == FRenderPoint) return;
  // The old point is left before the new one is joined, so PrepareImposters is registered with one
  // point at a time.
  if (FRenderPoint != nullptr)
    FRenderPoint->UnRegisterCallback(KVRRenderMethod<TKVRImposterBuilder, &TKVRImposterBuilder::PrepareImposters>(this));
  FRenderPoint = value;
  if (FRenderPoint != nullptr)
    FRenderPoint->RegisterCallback(KVRRenderMethod<TKVRImposterBuilder, &TKVRImposterBuilder::PrepareImposters>(this),
                                   KVRNotifyMethod<TKVRImposterBuilder, &TKVRImposterBuilder::RenderPointFreed>(this));
}

void TKVRImposterBuilder::SetImposterReference(TImposterReference value) {
  if (value == FImposterReference) return;
  FImposterReference = value;
  NotifyChange(this);
}

void TKVRImposterBuilder::SetLighting(TSIBLigthing value) {
  if (value == FLighting) return;
  FLighting = value;
  NotifyChange(this);
}

float TKVRImposterBuilder::ReferenceFactor() const {
  // In half-heights of the quad. SetupDraw shifts the quad and RenderSamples shifts the projection
  // by the same factor, so the picture stays in line with the quad.
  switch (FImposterReference) {
    case irTop: return -1;
    case irBottom: return 1;
    default: return 0;
  }
}

void TKVRImposterBuilder::SetFBOEnable(bool value) {
  // Without the extension a request to switch on counts as off, so FBO handles are not created
  // through this setter.
  if (value && !KVRGLExtensions.EXT_framebuffer_object) value = false;
  if (value == FFBOEnable) return;
  FFBOEnable = value;
  for (TImposter* imposter : FImposters) {
    // The textures go as well, since the setting changes how they are filled and in which format.
    imposter->ReleaseTexture();
    imposter->SetFBOUsed(value);
  }
}

void TKVRImposterBuilder::Notification(TComponent* component, TOperation operation) {
  TKVRUpdateAbleComponent::Notification(component, operation);
  // The loop below runs by index from the back, because each deletion erases its own entry and
  // moves only entries that were already visited.
  if (operation != opRemove) return;
  if (component == FRenderPoint) FRenderPoint = nullptr;
  if (FPixelBuffer != nullptr && component == static_cast<TComponent*>(FPixelBuffer)) FPixelBuffer = nullptr;
  // Every impostor of the removed object goes (one per material), none keeps a freed object.
  for (int i = static_cast<int>(FImposters.size()) - 1; i >= 0; --i)
    if (i < static_cast<int>(FImposters.size()) && FImposters[i]->ImpostoredObject == component)
      delete FImposters[i];  // unregisters itself
}

// ---------------------------------------------------------------------------------------------
// Coronas
// ---------------------------------------------------------------------------------------------
void TKVRStaticImposterBuilderCorona::SetSamples(int32_t value) {
  // At least one sample, because SampleFor takes a remainder by this count.
  value = std::max(value, 1);
  if (value == FSamples) return;
  FSamples = value;
  if (FOwner != nullptr) FOwner->Changed();
}

void TKVRStaticImposterBuilderCorona::SetElevation(float value) {
  // Stops short of the vertical, where the view direction would be parallel to the up vector given
  // to gluLookAt.
  value = std::clamp(value, -89.0f, 89.0f);
  if (value == FElevation) return;
  FElevation = value;
  if (FOwner != nullptr) FOwner->Changed();
}

std::string TKVRStaticImposterBuilderCorona::DisplayName() const {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f\xC2\xB0 / %d samples", double(FElevation), FSamples);
  return text;
}

TKVRStaticImposterBuilderCorona* TKVRStaticImposterBuilderCoronas::AddCorona(float elevation, int32_t samples) {
  // The two setters and the insertion together cause one notification, at EndUpdate. The list owns
  // the corona; the returned pointer stays valid when the list is sorted, but not after Clear or
  // Assign.
  BeginUpdate();
  FItems.push_back(std::make_unique<TKVRStaticImposterBuilderCorona>(this));
  TKVRStaticImposterBuilderCorona* c = FItems.back().get();
  c->SetElevation(elevation);
  c->SetSamples(samples);
  EndUpdate();
  return c;
}

void TKVRStaticImposterBuilderCoronas::Clear() {
  FItems.clear();
  Changed();
}

void TKVRStaticImposterBuilderCoronas::Assign(const TKVRStaticImposterBuilderCoronas& source) {
  // Assigning a list to itself would clear the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  FItems.clear();
  for (const auto& c : source.FItems) AddCorona(c->Elevation(), c->Samples());
  EndUpdate();
}

int32_t TKVRStaticImposterBuilderCoronas::SampleCount() const {
  int32_t n = 0;
  for (const auto& c : FItems) n += c->Samples();
  return n;
}

void TKVRStaticImposterBuilderCoronas::PrepareSampleBaseIndices() {
  // Running totals: coronas of 8, 6 and 4 samples start at 0, 8 and 14. RenderSamples numbers the
  // cells in the same list order, so this must run after the list has been sorted.
  int32_t base = 0;
  for (const auto& c : FItems) {
    c->SampleBaseIndex = base;
    base += c->Samples();
  }
}

void TKVRStaticImposterBuilderCoronas::PrepareTangentRanges() {
  // Sorted by elevation so that neighbours share a limit halfway between them. Elevations of 0 and
  // 30 degrees meet at tan(15 degrees) = 0.268; the outer limits are so large that no view falls
  // outside.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const auto& a, const auto& b) { return a->Elevation() < b->Elevation(); });
  for (size_t i = 0; i < FItems.size(); ++i) {
    FItems[i]->MinTan = i == 0 ? -1e30f : FItems[i - 1]->MaxTan;
    if (i + 1 == FItems.size()) {
      FItems[i]->MaxTan = 1e30f;
    } else {
      const float mean = (FItems[i]->Elevation() + FItems[i + 1]->Elevation()) / 2;
      FItems[i]->MaxTan = std::tan(DegreesToRadians(mean));
    }
  }
}

TKVRStaticImposterBuilderCorona* TKVRStaticImposterBuilderCoronas::CoronaForTangent(float tangent) const {
  if (FItems.empty()) return nullptr;
  // Relies on the limits from PrepareTangentRanges. A tangent exactly on a limit belongs to the
  // lower corona, and NaN, which fails each comparison, ends at the last one.
  if (FItems.size() == 1 || tangent <= FItems.front()->MaxTan) return FItems.front().get();
  if (tangent > FItems.back()->MinTan) return FItems.back().get();
  for (const auto& c : FItems)
    if (tangent > c->MinTan && tangent <= c->MaxTan) return c.get();
  return FItems.back().get();
}

void TKVRStaticImposterBuilderCoronas::EndUpdate() {
  // Nested updates notify once, when the outermost one ends; a surplus call does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TKVRStaticImposterBuilderCoronas::Changed() {
  // The builder's NotifyChange releases the textures, so a change to any corona leads to a
  // rebuild.
  if (FUpdateCount == 0 && FBuilder != nullptr) FBuilder->NotifyChange(FBuilder);
}

// ---------------------------------------------------------------------------------------------
// TKVRStaticImposterBuilder
// ---------------------------------------------------------------------------------------------
TKVRStaticImposterBuilder::TKVRStaticImposterBuilder(TComponent* owner)
    : TKVRImposterBuilder(owner), FCoronas(std::make_unique<TKVRStaticImposterBuilderCoronas>(this)) {
  // Starts with one level ring of eight views, 45 degrees apart.
  FCoronas->AddCorona(0, 8);
}

// Done here while the coronas still exist; the base destructor then finds an empty register.
TKVRStaticImposterBuilder::~TKVRStaticImposterBuilder() { ClearImposters(); }

TImposter* TKVRStaticImposterBuilder::CreateImposter(TKVRBaseSceneObject* object) {
  auto* imposter = new TStaticImposter(this);
  imposter->ImpostoredObject = object;
  return imposter;
}

void TKVRStaticImposterBuilder::SetCoronas(const TKVRStaticImposterBuilderCoronas& value) {
  FCoronas->Assign(value);
  NotifyChange(this);
}

void TKVRStaticImposterBuilder::SetSampleSize(int32_t value) {
  // Rounds up to a power of two from 8 to 1024: 100 gives 128, 5 gives 8 and 5000 gives 1024.
  int32_t p = 8;
  while (p < value && p < 1024) p *= 2;
  if (p == FSampleSize) return;
  FSampleSize = p;
  NotifyChange(this);
}

void TKVRStaticImposterBuilder::SetSamplingRatioBias(float value) {
  // Bounded away from 0 so that the inverse is finite. A bias of 2 halves the size in
  // SetupImposter, and the object fills more of its cell.
  value = std::clamp(value, 0.1f, 10.0f);
  if (value == FSamplingRatioBias) return;
  FSamplingRatioBias = value;
  FInvSamplingRatioBias = 1 / value;
  NotifyChange(this);
}

void TKVRStaticImposterBuilder::SetSamplesAlphaScale(float value) {
  if (value == FSamplesAlphaScale) return;
  FSamplesAlphaScale = value;
  NotifyChange(this);
}

void TKVRStaticImposterBuilder::ComputeTextureSize() {
  // Assumed when there is no context to ask.
  int32_t largest = 16384;
  if (CurrentKVRContext() != nullptr) {
    GLint v = 0;
    GL->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    if (v > 0) largest = v;
  }
  // Both sides start at the sample size and double, so they are multiples of it and enough area
  // also means enough whole cells.
  const int64_t needed = int64_t(FCoronas->SampleCount()) * FSampleSize * FSampleSize;
  int32_t start = 1;
  while (start < FSampleSize) start *= 2;
  int64_t bestArea = 0;
  int32_t bestW = 0, bestH = 0;
  for (int64_t w = start; w <= largest; w *= 2)
    for (int64_t h = start; h <= largest; h *= 2) {
      const int64_t area = w * h;
      if (area < needed) continue;
      const int64_t longer = std::max(w, h);
      // The smallest area wins, then the shorter longest side. Eight samples of 32 need 8192
      // texels: 32 x 256 is found first, then replaced by 64 x 128. If nothing fits, the size
      // stays 0 x 0, which RenderSamples checks.
      if (bestArea == 0 || area < bestArea || (area == bestArea && longer < std::max(bestW, bestH))) {
        bestArea = area;
        bestW = static_cast<int32_t>(w);
        bestH = static_cast<int32_t>(h);
      }
    }
  FTextureWidth = bestW;
  FTextureHeight = bestH;
}

float TKVRStaticImposterBuilder::TextureFillRatio() {
  // Recomputes the stored width and height as a side effect, which TextureSizeInfo uses: six
  // samples of 32 in 64 x 128 read as "64 x 128 (75.0%)".
  ComputeTextureSize();
  const double area = double(FTextureWidth) * FTextureHeight;
  if (area == 0) return 0;
  return static_cast<float>(double(FCoronas->SampleCount()) * FSampleSize * FSampleSize / area);
}

std::string TKVRStaticImposterBuilder::TextureSizeInfo() {
  const float ratio = TextureFillRatio();
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d", FTextureWidth, FTextureHeight);
  std::string result = text;
  if (ratio < 1 && ratio > 0) {
    std::snprintf(text, sizeof text, " (%.1f%%)", double(ratio) * 100);
    result += text;
  }
  return result;
}

float TKVRStaticImposterBuilder::ImposterRadius(TImposter* imposter) const {
  // A callback replaces the object's bounding sphere; with neither, the radius is 0.
  if (imposter->RadiusCallback) return imposter->RadiusCallback(imposter);
  return imposter->ImpostoredObject != nullptr ? imposter->ImpostoredObject->BoundingSphereRadius() : 0;
}

void TKVRStaticImposterBuilder::SetupImposter(TImposter* imposter) {
  // Sorting has to come first, because the base indices follow the list order. The texture size
  // must already be set, by ComputeTextureSize or from a loaded bitmap.
  FCoronas->PrepareTangentRanges();
  FCoronas->PrepareSampleBaseIndices();
  FSamplesPerAxisX = FTextureWidth / FSampleSize;
  FSamplesPerAxisY = FTextureHeight / FSampleSize;
  FInvSamplesPerAxisX = FSamplesPerAxisX > 0 ? 1.0f / FSamplesPerAxisX : 0;
  FInvSamplesPerAxisY = FSamplesPerAxisY > 0 ? 1.0f / FSamplesPerAxisY : 0;
  float size = ImposterRadius(imposter) * FInvSamplingRatioBias;
  // With an edge as reference the quad reaches 2 * Size away from it, so half the size makes it
  // span one radius.
  if (ImposterReference() != irCenter) size *= 0.5f;
  imposter->Size = size;
  imposter->BuildOffset = BuildOffset();
}

int TKVRStaticImposterBuilder::SampleFor(const TVector4f& l, float heading) const {
  // The tangent of the view's elevation picks the corona. Straight above or below there is no
  // horizontal part, and the huge value leads to the highest or lowest corona.
  const float horizontal = std::sqrt(l.X * l.X + l.Z * l.Z);
  const float t = horizontal > 0 ? l.Y / horizontal : (l.Y >= 0 ? 1e30f : -1e30f);
  const TKVRStaticImposterBuilderCorona* c = FCoronas->CoronaForTangent(t);
  if (c == nullptr) return 0;
  // Half a turn is added because RenderSamples places the eye of sample 0 on the negative X side.
  // From positive X the angle is pi, which with eight samples is sample 4. The next line wraps
  // into one turn, so -pi/2 becomes 3pi/2.
  float azimuth = FastArcTan2(l.Z, l.X) + ConstPi - heading;
  azimuth -= Const2Pi * std::floor(azimuth / Const2Pi);
  // The nearest sample; a view just short of a full turn is nearest to sample 0, not the last one.
  const int k = std::clamp(static_cast<int>(std::lround(c->Samples() * azimuth / Const2Pi)), 0, c->Samples()) %
                c->Samples();
  return k + c->SampleBaseIndex;
}

TImposterExtents TKVRStaticImposterBuilder::CellExtents(int sample) const {
  // Before the first SetupImposter there is no grid, and the default extents are returned.
  if (FSamplesPerAxisX <= 0 || FSamplesPerAxisY <= 0) return {};
  // Cells run along a row first, as in RenderSamples. With 2 columns and 4 rows, sample 5 is
  // column 1, row 2: 0.5 to 1 across and 0.5 to 0.75 along the other axis.
  const int column = sample % FSamplesPerAxisX, row = sample / FSamplesPerAxisX;
  return {column * FInvSamplesPerAxisX, (column + 1) * FInvSamplesPerAxisX, row * FInvSamplesPerAxisY,
          (row + 1) * FInvSamplesPerAxisY};
}

void TKVRStaticImposterBuilder::LoadImposterBitmap(TImposter* destination, TKVRBitmap32& bitmap) {
  TKVRImposterBuilder::LoadImposterBitmap(destination, bitmap);
  // The bitmap's own size replaces the computed one, so its cells must have the builder's sample
  // size and follow the order CellExtents expects.
  FTextureWidth = bitmap.Width();
  FTextureHeight = bitmap.Height();
  SetupImposter(destination);
}

TKVRMemoryViewer* TKVRStaticImposterBuilder::UsablePixelBuffer(TRenderContextInfo& rci) {
  TKVRMemoryViewer* viewer = PixelBuffer();
  if (viewer == nullptr || rci.Buffer == nullptr) return nullptr;
  TKVRSceneBuffer* buffer = viewer->Buffer();
  // The scene's settings are copied only when the context is first made; later changes to the
  // scene's buffer are not carried over.
  if (!buffer->HasRenderingContext()) {
    // The off-screen buffer draws like the scene's, with destination alpha for the cells.
    TKVRSceneBuffer& scene = *rci.Buffer;
    buffer->SetBackgroundColor(scene.BackgroundColor());
    buffer->SetAmbientColor(scene.AmbientColor());
    buffer->SetContextOptions(scene.ContextOptions() | ContextOptionBit(roDestinationAlpha));
    buffer->SetFaceCulling(scene.FaceCulling());
    buffer->SetLighting(scene.Lighting());
    buffer->SetShadeModel(scene.ShadeModel());
    TKVRContext* current = CurrentKVRContext();
    viewer->InstantiateRenderingContext();
    // The samples are copied into the impostor's texture, a name of the scene's context.
    if (current != nullptr && buffer->RenderingContext() != nullptr) current->ShareObjectsWith(buffer->RenderingContext());
    if (current != nullptr) current->Activate();
  }
  // Creating the context can fail, and the caller then builds nothing.
  if (!buffer->HasRenderingContext()) return nullptr;
  return viewer;
}

namespace {

// Multiplies the alpha of every pixel of the current viewport by Scale and leaves the colours:
// quads over the viewport blended into the alpha channel alone. A scale below 1 multiplies by
// the quad's alpha; above 1 each pass adds up to once the pixel's own alpha, and alpha saturates
// at 1. The samples are drawn into frame buffer objects, which have no pixel transfer to scale.
void ScaleViewportAlpha(TKVRStateCache& States, float Scale) {
  // The negated test also turns away NaN. A scale of 0 is allowed and clears the alpha.
  if (!(Scale >= 0) || Scale == 1) return;
  const bool depth = States.IsEnabled(capDepthTest), texture = States.IsEnabled(capTexture2D),
             lighting = States.IsEnabled(capLighting), alphaTest = States.IsEnabled(capAlphaTest),
             blend = States.IsEnabled(capBlend), cull = States.IsEnabled(capCullFace);
  const TKVRBlendFactor source = States.BlendSource(), destination = States.BlendDestination();
  TVector4f color;
  GL->glGetFloatv(GL_CURRENT_COLOR, &color.X);
  States.Disable(capDepthTest);
  States.Disable(capTexture2D);
  States.Disable(capLighting);
  States.Disable(capAlphaTest);
  States.Disable(capCullFace);
  States.Enable(capBlend);
  // With both matrices at identity, the corners at -1 and 1 cover exactly the viewport.
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  auto quad = [](float Alpha) {
    GL->glColor4f(1, 1, 1, Alpha);
    GL->glBegin(GL_QUADS);
    GL->glVertex2f(-1, -1);
    GL->glVertex2f(1, -1);
    GL->glVertex2f(1, 1);
    GL->glVertex2f(-1, 1);
    GL->glEnd();
  };
  if (Scale < 1) {
    States.SetBlendFunc(blendZero, blendSrcAlpha);  // a x Scale
    quad(Scale);
  } else {
    States.SetBlendFunc(blendDstAlpha, blendOne);  // a x (1 + f) per pass
    // A scale of 3 takes two passes: the first doubles, the second multiplies by 1.5. An infinite
    // scale fails the upper limit and draws nothing instead of looping without end.
    for (float left = Scale; left > 1.0f && left < 1e6f; left /= 2) quad(std::min(left, 2.0f) - 1);
  }
  GL->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPopMatrix();
  // Finishing in model-view mode matters: RenderSamples goes on to load the next sample's view
  // without selecting the mode again.
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPopMatrix();
  GL->glColor4f(color.X, color.Y, color.Z, color.W);
  States.SetBlendFunc(source, destination);
  States.SetGLState(capBlend, blend);
  States.SetGLState(capCullFace, cull);
  States.SetGLState(capAlphaTest, alphaTest);
  States.SetGLState(capLighting, lighting);
  States.SetGLState(capTexture2D, texture);
  States.SetGLState(capDepthTest, depth);
}

}  // namespace

void TKVRStaticImposterBuilder::RenderSamples(TRenderContextInfo& rci, TImposter* destination) {
  if (destination == nullptr || destination->ImpostoredObject == nullptr || rci.GLStates == nullptr) return;
  // The samples render into the impostor's frame buffer object, else into the pixel buffer's
  // off-screen context and are copied cell by cell; without either nothing is built.
  TKVRFBOHandle* fbo = FBOEnable() ? destination->FBO() : nullptr;
  TKVRMemoryViewer* pixelBuffer = fbo == nullptr ? UsablePixelBuffer(rci) : nullptr;
  if (fbo == nullptr && pixelBuffer == nullptr) return;
  // The lighting the build sees.
  destination->RecordedAmbient = SceneAmbient(rci);
  // IsTextureValid later compares the scene with these values. Without a light the earlier ones
  // remain.
  if (TKVRLightSource* light = FirstLight(rci)) {
    destination->RecordedLightPosition = light->AbsolutePositionRef();
    destination->RecordedLightCoordinates = light->Position()->AsVector();
    destination->RecordedLightDiffuse = light->Diffuse()->Color();
    destination->RecordedLightSpecular = light->Specular()->Color();
  }
  // Must come before SetupImposter, which divides the texture into cells.
  ComputeTextureSize();
  if (FTextureWidth == 0 || FTextureHeight == 0) {
    // No texture holds the samples: the next preparation builds with the smaller size.
    SetSampleSize(FSampleSize / 2);
    return;
  }
  // A pixel buffer smaller than a sample has no centre square to copy.
  if (pixelBuffer != nullptr && (pixelBuffer->Width() < FSampleSize || pixelBuffer->Height() < FSampleSize)) return;
  SetupImposter(destination);
  // Half the side of the square each sample covers; the projection and the eye distance are
  // multiples of it.
  const float s = destination->Size;
  // An existing texture keeps its storage and has its cells drawn over.
  if (destination->TextureName() == 0) {
    destination->PrepareTexture();
    const bool mipmaps = IsMipmapFilter(MinFilter);
    if (fbo == nullptr && mipmaps && KVRGLExtensions.SGIS_generate_mipmap)
      GL->glTexParameteri(GL_TEXTURE_2D, kGenerateMipmap, GL_TRUE);
    // Allocates the image without data; the samples fill it below.
    GL->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GetTextureFormat()), FTextureWidth, FTextureHeight, 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (fbo != nullptr) {
      // Creates the smaller levels, without which the texture would be incomplete under a mipmap
      // filter.
      if (mipmaps) GL->glGenerateMipmapEXT(GL_TEXTURE_2D);
      fbo->AttachTexture(GL_TEXTURE_2D, destination->TextureName(), FTextureWidth, FTextureHeight, nullptr, false);
    }
    // PrepareTexture binds directly in GL, so the cache has to forget what it believes to be
    // bound.
    rci.GLStates->ResetTextureBindings();
  }
  // The samples draw with the target's own state cache.
  TKVRContext* sceneContext = CurrentKVRContext();
  // A copy, so the switch to another buffer and state cache does not reach the caller's context
  // info.
  TRenderContextInfo target = rci;
  if (pixelBuffer != nullptr) {
    pixelBuffer->Buffer()->RenderingContext()->Activate();
    target.Buffer = pixelBuffer->Buffer();
    target.GLStates = &pixelBuffer->Buffer()->GLStates();
  }
  TKVRStateCache& states = *target.GLStates;
  // Everything the samples change, restored on every way out (a GL error raised included).
  GLint viewport[4];
  // Read after the context switch above, so the saved values belong to the context that is about
  // to be changed.
  GL->glGetIntegerv(GL_VIEWPORT, viewport);
  TVector4f clearColor;
  GL->glGetFloatv(GL_COLOR_CLEAR_VALUE, &clearColor.X);
  const bool fog = states.IsEnabled(capFog), lighting = states.IsEnabled(capLighting);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  if (fbo != nullptr) states.PushFrameBuffer(fbo);
  auto* scene = dynamic_cast<TKVRScene*>(rci.Scene);
  const int maxLights = MaxLights();
  const GLuint texture = destination->TextureName();
  auto restore = [&] {
    if (fbo != nullptr) states.PopFrameBuffer(fbo);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPopMatrix();
    GL->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    GL->glClearColor(clearColor.X, clearColor.Y, clearColor.Z, clearColor.W);
    states.SetGLState(capFog, fog);
    states.SetGLState(capLighting, lighting);
    if (pixelBuffer != nullptr) {
      GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      states.ResetTextureBindings();
      pixelBuffer->Buffer()->RenderingContext()->Deactivate();
      if (sceneContext != nullptr) sceneContext->Activate();
    } else if (Lighting() == siblStaticLighting && scene != nullptr) {
      // The lights were last placed for the view of the final sample, so they are set up again
      // under the caller's restored matrix. With a pixel buffer this happened in another context.
      scene->ConfigureLights(maxLights);
    }
    // Any smaller levels now belong to the old image; SetupDraw makes new ones for frame buffer
    // textures.
    destination->MipmapsGenerated = false;
  };
  try {
    const int width = fbo != nullptr ? FSampleSize : pixelBuffer->Width();
    const int height = fbo != nullptr ? FSampleSize : pixelBuffer->Height();
    GL->glViewport(0, 0, width, height);
    GL->glClearColor(BackColor().X, BackColor().Y, BackColor().Z, BackColor().W);
    // In the other modes the samples record unlit colours, so that light is not baked into the
    // texture.
    if (Lighting() != siblStaticLighting) states.Disable(capLighting);
    states.Disable(capFog);
    if (pixelBuffer != nullptr && pixelBuffer->Buffer()->AmbientColor() != nullptr)
      GL->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, pixelBuffer->Buffer()->AmbientColor()->GetAsAddress());
    // Widens the view so that the centre square of one sample spans -s to s. A pixel buffer 256
    // wide with samples of 64 gives fx = 4s; a frame buffer object gives exactly s.
    const double fx = double(width) * s / FSampleSize, fy = double(height) * s / FSampleSize;
    const double r = ReferenceFactor();
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    // The eye stays 2s from the origin, so these limits reach from 1.5s in front of the centre to
    // 3s behind it.
    GL->glOrtho(-fx, fx, r * s - fy, r * s + fy, 0.5 * s, 5 * s);
    GL->glMatrixMode(GL_MODELVIEW);
    // One clear for all cells: glClear ignores the viewport, so clearing per sample would wipe the
    // cells already drawn.
    if (fbo != nullptr) GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Counts on across the coronas, which makes it equal to SampleBaseIndex + n, the number
    // SampleFor returns.
    int i = 0;
    for (int c = 0; c < FCoronas->Count(); ++c) {
      const TKVRStaticImposterBuilderCorona& corona = *FCoronas->Items(c);
      const float e = DegreesToRadians(corona.Elevation());
      for (int n = 0; n < corona.Samples(); ++n, ++i) {
        const float theta = n * Const2Pi / corona.Samples();
        // A point on a sphere of radius 2s. At elevation 0 sample 0 sits at (-2s, 0, 0), and theta
        // = pi at (2s, 0, 0).
        const double ex = -2.0 * s * std::cos(e) * std::cos(theta), ey = 2.0 * s * std::sin(e),
                     ez = -2.0 * s * std::cos(e) * std::sin(theta);
        const int cellX = (i % FSamplesPerAxisX) * FSampleSize, cellY = (i / FSamplesPerAxisX) * FSampleSize;
        if (fbo != nullptr) GL->glViewport(cellX, cellY, FSampleSize, FSampleSize);
        else GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GL->glLoadIdentity();
        GL->gluLookAt(ex, ey, ez, 0, 0, 0, 0, 1, 0);
        // After gluLookAt, because GL transforms light positions by the matrix current when they
        // are set, and before the offset, which should move the object alone.
        if (Lighting() == siblStaticLighting && scene != nullptr) scene->ConfigureLights(maxLights);
        // SetupDraw subtracts the same offset from the corners, so the object appears at its own
        // place.
        GL->glTranslatef(BuildOffset().X, BuildOffset().Y, BuildOffset().Z);
        if (destination->RenderCallback) destination->RenderCallback(target, destination);
        else destination->ImpostoredObject->Render(target);
        states.ResetGLStates();
        // Run per sample, while the viewport still limits the quads to this sample's area;
        // otherwise earlier cells would be scaled again.
        ScaleViewportAlpha(states, FSamplesAlphaScale);
        CheckOpenGLError();
        if (pixelBuffer != nullptr) {
          // The centre square of the viewport into the sample's cell.
          GL->glBindTexture(GL_TEXTURE_2D, texture);
          // A buffer 256 wide with samples of 64 is read from pixel 96 on. The copy has to happen
          // before the next sample clears the buffer.
          GL->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, cellX, cellY, (width - FSampleSize) / 2,
                                  (height - FSampleSize) / 2, FSampleSize, FSampleSize);
          states.ResetTextureBindings();
        }
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace kvr
