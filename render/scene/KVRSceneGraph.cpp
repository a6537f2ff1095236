// The scene: roots, light slots, buffers, update brackets, picking and the scene's part of a frame;
// and the fog environment of a scene buffer.
#include "render/scene/KVRSceneGraph.h"

#include <algorithm>
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRPublished.h"
#include "render/gl/KVRScopeExit.h"

namespace kvr {

// Keeps what a frame needs between frames and draws it. Lights sit in numbered slots that fix
// their GL light ids, and change notices travel from the scene to the buffers registered with it
// unless an update bracket holds them back. RenderScene expects the buffer to have set up view,
// lights and fog, then draws the object tree and the after-scene list through one render context.
// RenderSceneToTexture does that setup itself, between pushing and popping the frame buffer. The
// fog environment writes its settings straight into the GL state of its buffer's context.
const char* const KVRFogModeNames[3] = {"fmLinear", "fmExp", "fmExp2"};
const char* const KVRFogDistanceNames[3] = {"fdDefault", "fdEyeRadial", "fdEyePlane"};

namespace {

// The parent's absolute matrix as the children see it (a root's does not reach them).
TMatrix4f ParentAbsoluteMatrix(TKVRBaseSceneObject& object) {
  TKVRBaseSceneObject* parent = object.Parent();
  if (!parent || parent->IsRoot()) return IdentityMatrix;
  return parent->GetAbsoluteMatrix();
}

// -1 means that no mode has been read yet. The value is shared by every fog environment in the
// process and filled by ApplyFog the first time it meets fdDefault.
int32_t vDriverFogDistanceMode = -1;

// The fog distance extension's values.
constexpr GLenum kFogDistanceModeNV = GL_FOG_DISTANCE_MODE_NV;
constexpr GLenum kEyeRadialNV = GL_EYE_RADIAL_NV;
// The extension reuses the core GL_EYE_PLANE constant for this mode, hence no NV suffix on the
// right.
constexpr GLenum kEyePlaneNV = GL_EYE_PLANE;

// Textures that follow the light of slot 0 find it through the scene of the render context.
const bool vLight0LookupInstalled = [] {
  // The bool exists only so that this call runs during static initialisation. The cast yields null
  // for a missing scene or another scene class, and the lookup then reports no light.
  SetSceneLight0Lookup([](const TRenderContextInfo& rci) -> TKVRBaseSceneObject* {
    auto* scene = dynamic_cast<TKVRScene*>(rci.Scene);
    return scene ? scene->LightSlot(0) : nullptr;
  });
  return true;
}();

}  // namespace

int32_t DriverFogDistanceMode() { return vDriverFogDistanceMode; }
// After this the next fdDefault pass of ApplyFog reads the mode from GL again instead of writing
// the remembered one.
void ResetDriverFogDistanceMode() { vDriverFogDistanceMode = -1; }

// ---- Roots -------------------------------------------------------------------------------------------

TKVRSceneRootObject::TKVRSceneRootObject(TKVRSceneBase* scene) : TKVRBaseSceneObject(nullptr) {
  IncludeObjectStyle(osDirectDraw);
  SetScene(scene);
}

// ---- Scene -------------------------------------------------------------------------------------------

TKVRScene::TKVRScene(TComponent* owner)
    : TKVRSceneBase(owner),
      FObjects(std::make_unique<TKVRSceneRootObject>(this)),
      FCameras(std::make_unique<TKVRSceneRootObject>(this)) {
  // Both roots were built in the initialiser list, when only the TKVRSceneBase part of the scene
  // was complete, so the root constructor must not rely on anything TKVRScene adds.
  FObjects->SetName("ObjectRoot");
  FCameras->SetName("CameraRoot");
}

// The order matters: handles are destroyed while the object tree still stands, and the buffer list
// is emptied before the roots go, so NotifyChange returns at once for a change reported during the
// teardown.
TKVRScene::~TKVRScene() {
  FObjects->DestroyHandles();
  // No buffer renders a scene that is going away; they keep their own weak references.
  FBuffers.clear();
  SetCurrentBuffer(nullptr);
  FCameras.reset();
  FObjects.reset();
  FLights.fill(nullptr);
}

void TKVRScene::NotifyChange(TObject* sender) {
  (void)sender;
  // A notice dropped here is not remembered. EndUpdate makes up for it by sending one notice
  // whether or not anything changed; the silent bracket sends none.
  if (FUpdateCount != 0 || FSilentUpdateCount != 0 || FBuffers.empty()) return;
  // A viewer's handler may free buffers or the scene itself: walk a copy, pass over the buffers
  // that left, and stop once the scene (and with it its object tree) is gone.
  const std::vector<TKVRSceneBuffer*> buffers = FBuffers;
  const TKVRBaseSceneObject::TFreeWatch watch = FObjects->WatchFree();
  for (TKVRSceneBuffer* buffer : buffers) {
    // Must come before the search below, because FBuffers is itself a member of the scene that may
    // be gone.
    if (!watch.OwnerAlive()) return;
    if (std::find(FBuffers.begin(), FBuffers.end(), buffer) != FBuffers.end()) buffer->NotifyChange(this);
  }
}

void TKVRScene::BeginUpdate() { ++FUpdateCount; }

// Brackets nest: after two BeginUpdate calls the first EndUpdate takes the count from 2 to 1 and
// stays quiet, the second reaches 0 and sends a single notice. A call without a matching
// BeginUpdate is ignored, so the count cannot go negative.
void TKVRScene::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) NotifyChange(this);
}

// Works on a counter of its own, so it does not close a BeginUpdate bracket, and changes made
// meanwhile stay unannounced.
void TKVRScene::EndUpdateSilent() {
  if (FSilentUpdateCount > 0) --FSilentUpdateCount;
}

void TKVRScene::SetObjectsSorting(TKVRObjectsSorting value) {
  // The scene has nothing above it to inherit from, so the value is replaced before the
  // comparison. Setting osInherited on a scene already at osRenderBlendedLast therefore sends no
  // notice.
  if (value == osInherited) value = osRenderBlendedLast;
  if (value == FObjectsSorting) return;
  FObjectsSorting = value;
  NotifyChange(this);
}

void TKVRScene::SetVisibilityCulling(TKVRVisibilityCulling value) {
  // As with the sorting, the inherited value is resolved first, here to vcNone, so the field never
  // receives vcInherited from this setter.
  if (value == vcInherited) value = vcNone;
  if (value == FVisibilityCulling) return;
  FVisibilityCulling = value;
  NotifyChange(this);
}

// ---- Light slots -------------------------------------------------------------------------------------

void TKVRScene::AddLight(TKVRLightSource* light) {
  // A light holds at most one slot; adding it again keeps its present number.
  if (!light || std::find(FLights.begin(), FLights.end(), light) != FLights.end()) return;
  for (size_t i = 0; i < FLights.size(); ++i)
    if (!FLights[i]) {
      // The lowest free slot wins, and its index becomes the GL id: slot 2 gives GL_LIGHT0 + 2,
      // which is GL_LIGHT2. When all slots are taken the loop ends without adding the light or
      // reporting it.
      FLights[i] = light;
      light->SetLightNumber(GL_LIGHT0 + static_cast<uint32_t>(i));
      return;
    }
}

// Leaves a hole rather than moving the others up, because their GL ids are tied to their slots.
// The next AddLight fills the lowest hole.
void TKVRScene::RemoveLight(TKVRLightSource* light) {
  for (TKVRLightSource*& slot : FLights)
    if (slot == light) slot = nullptr;
}

// Goes depth first with a parent ahead of its children, so when slots run short the lights met
// earlier in the tree get them.
void TKVRScene::AddLights(TKVRBaseSceneObject* subtree) {
  if (!subtree) return;
  if (TKVRLightSource* light = subtree->AsLightSource()) AddLight(light);
  for (int i = 0; i < subtree->GetCount(); ++i) AddLights(subtree->GetChild(i));
}

void TKVRScene::RemoveLights(TKVRBaseSceneObject* subtree) {
  if (!subtree) return;
  if (TKVRLightSource* light = subtree->AsLightSource()) RemoveLight(light);
  for (int i = 0; i < subtree->GetCount(); ++i) RemoveLights(subtree->GetChild(i));
}

// Takes the lowest occupied slot, whether or not that light is shining; it differs from slot 0
// once the light there has been removed.
TKVRLightSource* TKVRScene::GetFirstLightSource() const {
  for (TKVRLightSource* light : FLights)
    if (light) return light;
  return nullptr;
}

void TKVRScene::ConfigureLights(int maxLights) {
  const int n = std::min(KVR_LIGHT_SLOTS, maxLights);
  // GL transforms light positions and spot directions by the model-view matrix in force when they
  // are set. That matrix must be current and hold the view on entry; this push keeps a copy of it.
  GL->glPushMatrix();
  for (int i = 0; i < n; ++i) {
    TKVRLightSource* light = FLights[static_cast<size_t>(i)];
    if (!light) {
      // With no light to ask, the id comes from the slot index. GL keeps a light enabled until
      // told otherwise, so a slot emptied since the last frame has to be switched off.
      GL->glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
      continue;
    }
    const GLenum id = light->LightNumber();
    if (!light->Shining()) {
      GL->glDisable(id);
      continue;
    }
    GL->glEnable(id);
    // Pop and push together bring back the plain view matrix, dropping what the previous light
    // multiplied in, and leave exactly one saved level for the final glPopMatrix.
    GL->glPopMatrix();
    GL->glPushMatrix();
    light->RebuildMatrix();
    const TLightStyle style = light->LightStyle();
    // A parallel light is turned by its own absolute matrix, and W = 0 tells GL that the vector is
    // a direction and not a place.
    if (style == lsParallel) {
      GL->glMultMatrixf(&light->GetAbsoluteMatrix()[0][0]);
      TVector4f direction = light->SpotDirection()->AsVector();
      direction.W = 0;
      GL->glLightfv(id, GL_POSITION, &direction.X);
    } else {
      // The position is expressed in the parent's space, so only the parent's matrix is applied,
      // not the light's own.
      const TMatrix4f parent = ParentAbsoluteMatrix(*light);
      GL->glMultMatrixf(&parent[0][0]);
      GL->glLightfv(id, GL_POSITION, light->Position()->AsAddress());
    }
    GL->glLightfv(id, GL_AMBIENT, light->Ambient()->GetAsAddress());
    GL->glLightfv(id, GL_DIFFUSE, light->Diffuse()->GetAsAddress());
    GL->glLightfv(id, GL_SPECULAR, light->Specular()->GetAsAddress());
    if (style == lsSpot) {
      // At a cutoff of 180 GL spreads the light evenly in all directions, and neither spot
      // direction nor exponent has any effect.
      if (light->SpotCutOff() != 180) {
        GL->glLightfv(id, GL_SPOT_DIRECTION, light->SpotDirection()->AsAddress());
        GL->glLightf(id, GL_SPOT_EXPONENT, light->SpotExponent());
      }
      GL->glLightf(id, GL_SPOT_CUTOFF, light->SpotCutOff());
    } else {
      // Light parameters persist in GL, so a slot formerly used by a spot would keep its cone
      // without this reset.
      GL->glLightf(id, GL_SPOT_CUTOFF, 180);
    }
    GL->glLightf(id, GL_CONSTANT_ATTENUATION, light->ConstAttenuation());
    GL->glLightf(id, GL_LINEAR_ATTENUATION, light->LinearAttenuation());
    GL->glLightf(id, GL_QUADRATIC_ATTENUATION, light->QuadraticAttenuation());
  }
  GL->glPopMatrix();
  // Covers a driver with more lights than the scene has slots. With fewer, n equals maxLights,
  // this loop does nothing and the lights in the higher slots are not configured.
  for (int i = n; i < maxLights; ++i) GL->glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
}

// ---- Buffers -----------------------------------------------------------------------------------------

void TKVRScene::AddBuffer(TKVRSceneBuffer* buffer) {
  if (!buffer || std::find(FBuffers.begin(), FBuffers.end(), buffer) != FBuffers.end()) return;
  FBuffers.push_back(buffer);
  // The first buffer that brings a context becomes the sharing source; each later one with a
  // different context is joined to it. A buffer without a context is listed but not shared. The
  // pointer is borrowed, since the buffer owns its context.
  if (!FSharedContext)
    FSharedContext = buffer->RenderingContext();
  else if (FBuffers.size() > 1 && buffer->RenderingContext() && buffer->RenderingContext() != FSharedContext)
    FSharedContext->ShareObjectsWith(buffer->RenderingContext());
}

void TKVRScene::RemoveBuffer(TKVRSceneBuffer* buffer) {
  const auto it = std::find(FBuffers.begin(), FBuffers.end(), buffer);
  if (it == FBuffers.end()) return;
  FBuffers.erase(it);
  // The front buffer of those left takes over as sharing source: with two registered, removing the
  // first makes the second's context the shared one. It may be null if that buffer has no context.
  FSharedContext = FBuffers.empty() ? nullptr : FBuffers.front()->RenderingContext();
  if (CurrentBuffer() == buffer) SetCurrentBuffer(nullptr);
}

// ---- Steps, picking, streaming -------------------------------------------------------------------------

void TKVRScene::Progress(double deltaTime, double newTime) {
  const TKVRProgressTimes times{deltaTime, newTime};
  // A progress handler may free the scene, and its object tree with it.
  const TKVRBaseSceneObject::TFreeWatch watch = FObjects->WatchFree();
  FObjects->DoProgress(times);
  // FCameras belongs to the scene too, so it may be touched only while the watch reports the tree
  // alive. Cameras step after the objects.
  if (watch.OwnerAlive()) FCameras->DoProgress(times);
}

TKVRBaseSceneObject* TKVRScene::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                                 TVector4f* intersectPoint, TVector4f* intersectNormal) {
  // Starting value for the nearest hit; a hit whose VectorDistance2 from the start is 1e20 or more
  // is not taken.
  double best = 1e20;
  TKVRBaseSceneObject* result = nullptr;
  const std::function<void(TKVRBaseSceneObject*)> walk = [&](TKVRBaseSceneObject* parent) {
    for (int i = 0; i < parent->GetCount(); ++i) {
      TKVRBaseSceneObject* object = parent->GetChild(i);
      // Skips the whole subtree, since the descent below is not reached.
      if (!object->Visible()) continue;
      TVector4f point{0, 0, 0, 1}, normal{0, 0, 0, 0};
      if (object->RayCastIntersect(rayStart, rayVector, &point, intersectNormal ? &normal : nullptr)) {
        const double d = VectorDistance2(rayStart, point);
        // The strict comparison keeps the first object found when two hits are equally far. Both
        // outputs are written only here, so they keep the caller's values when nothing is hit.
        if (d < best) {
          best = d;
          result = object;
          if (intersectPoint) *intersectPoint = point;
          if (intersectNormal) *intersectNormal = normal;
        }
      }
      // Stands outside the hit test: children are searched even when the ray misses their parent.
      walk(object);
    }
  };
  walk(FObjects.get());
  return result;
}

void TKVRScene::AdoptStreamedObject(TKVRBaseSceneObject* object) {
  if (!object) return;
  if (dynamic_cast<TKVRCamera*>(object))
    FCameras->AddChild(object);
  else
    FObjects->AddChild(object);
}

void TKVRScene::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const {
  (void)root;
  // Reports only the direct children of the two roots, never the roots themselves;
  // AdoptStreamedObject sorts objects back under the right root by the same division.
  for (int i = 0; i < FObjects->GetCount(); ++i) proc(FObjects->GetChild(i));
  for (int i = 0; i < FCameras->GetCount(); ++i) proc(FCameras->GetChild(i));
}

void TKVRScene::SetChildOrder(TComponent* child, int order) {
  if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(child)) object->SetIndex(order);
}

void TKVRScene::ReadState(TReader& reader) {
  // The scene's owner stands in as root only while the properties are read. Both the normal and
  // the failing path restore the former root, so the caller's reader is left as it was.
  TPersistent* former = reader.Root();
  reader.SetRoot(Owner());
  try {
    reader.ReadProperties(*this);
  } catch (...) {
    reader.SetRoot(former);
    throw;
  }
  reader.SetRoot(former);
}

// ---- Frame ---------------------------------------------------------------------------------------------

void TKVRScene::RenderScene(TKVRSceneBuffer* buffer, int viewPortSizeX, int viewPortSizeY, TDrawState drawState,
                            TKVRBaseSceneObject* baseObject) {
  SetCurrentRenderedObject(nullptr);
  // The list holds plain pointers put there during an earlier frame, so it must be empty before
  // this frame's objects add themselves.
  buffer->AfterRenderList().clear();
  SetCurrentBuffer(buffer);
  TKVRCamera* camera = buffer->Camera();
  TVector4f direction = camera ? camera->AppliedDirection() : TVector4f{0, 0, -1, 0};
  direction.W = 0;
  TRenderContextInfo rci;
  buffer->FillRenderContext(rci, this, drawState, camera, buffer->CameraAbsolutePosition(), VectorNormalize(direction),
                            &buffer->ModelViewMatrix(), viewPortSizeX, viewPortSizeY);
  TKVRStateCache& states = buffer->GLStates();
  states.ResetAllGLStates();
  // A pass without colour blocks writes to all four channels, while depth writing is not touched
  // by this mask.
  const GLboolean write = rci.NoColorPass ? GL_FALSE : GL_TRUE;
  GL->glColorMask(write, write, write, write);
  // The buffer's frame handlers may free it; the frame then ends without touching it.
  const TKVRSceneBuffer::TFreeWatch bufferAlive = buffer->WatchFree();
  CallHandlerCopy(buffer->InitiateRendering, buffer, rci);
  if (!bufferAlive.OwnerAlive()) return;
  (baseObject ? baseObject : FObjects.get())->Render(rci);
  if (!bufferAlive.OwnerAlive()) return;
  // An after-scene pass may add to the list; walk it by index.
  std::vector<TKVRAfterSceneRenderer*>& after = buffer->AfterRenderList();
  for (size_t i = 0; i < after.size(); ++i) after[i]->RenderAfterScene(buffer, rci);
  CallHandlerCopy(buffer->WrapUpRendering, buffer, rci);
  if (bufferAlive.OwnerAlive()) LeaveFrameStates(states);
}

// Shared end state of both frame paths: no blending or texturing, and an alpha test that passes
// only fragments with alpha above 0.
void TKVRScene::LeaveFrameStates(TKVRStateCache& states) {
  states.Disable(capBlend);
  states.Disable(capTexture2D);
  states.Disable(capTextureRect);
  states.Enable(capAlphaTest);
  states.SetAlphaFunc(testGreater, 0);
}

// Height comes before width in the parameters, while the calls below take width first. GL is
// called directly, so the buffer's context must already be current.
void TKVRScene::RenderSceneToTexture(TKVRTexture* texture, TKVRFBOHandle* frameBuffer,
                                     TKVRBaseSceneObject* baseObject, TDrawState drawState, int height, int width,
                                     TKVRSceneBuffer* buffer) {
  const TVector4f background = buffer->BackgroundColorVector();
  SetCurrentRenderedObject(nullptr);
  buffer->AfterRenderList().clear();
  SetCurrentBuffer(buffer);
  TKVRStateCache& states = buffer->GLStates();
  states.ResetAllGLStates();
  // A texture without a GL name gets one with an image of its size, and becomes the frame buffer's
  // colour target over a depth render buffer of the same size.
  if (!texture->IsHandleAllocated() || frameBuffer->Handle() == 0) {
    const GLuint name = texture->GetHandle();
    frameBuffer->AttachTexture(texture->Image()->ImageTarget(), name, width, height, nullptr, false);
  }
  // Declared outside the inner block because the mipmap step after it still needs the filled
  // context.
  TRenderContextInfo rci;
  states.PushFrameBuffer(frameBuffer);
  {
    // Later frames must not draw into the texture when this one fails.
    TKVRScopeExit popFrameBuffer([&states, frameBuffer] { states.PopFrameBuffer(frameBuffer); });
    const TRectangle& viewport = buffer->Viewport();
    // The drawn area follows the buffer's viewport; width and height go only to the attachment and
    // the render context.
    GL->glViewport(viewport.Left, viewport.Top, viewport.Width, viewport.Height);
    buffer->PrepareViewMatrices(viewport, buffer->RenderDPI(), nullptr);
    UseNoTexCoords();
    UseMainTexUnit();
    // Has to follow PrepareViewMatrices, as light positions are transformed by the view matrix in
    // force.
    buffer->ConfigureLightsAndFog(*this);
    GL->glClearColor(background.X, background.Y, background.Z, background.W);
    buffer->ClearBuffers();
    CheckOpenGLError();
    TKVRCamera* camera = buffer->Camera();
    TVector4f direction = camera ? camera->AppliedDirection() : TVector4f{0, 0, -1, 0};
    direction.W = 0;
    buffer->FillRenderContext(rci, this, drawState, camera, buffer->CameraAbsolutePosition(),
                              VectorNormalize(direction), &buffer->ModelViewMatrix(), width, height);
    const GLboolean write = rci.NoColorPass ? GL_FALSE : GL_TRUE;
    GL->glColorMask(write, write, write, write);
    (baseObject ? baseObject : FObjects.get())->Render(rci);
    LeaveFrameStates(states);
  }
  // Runs after the frame buffer is popped, when the finished image is no longer being drawn into.
  // The second test checks that the driver supplied the entry point; without it the lower levels
  // are not generated.
  if (texture->IsMipmapped() && GL->glGenerateMipmapEXT) {
    texture->Apply(rci);
    GL->glGenerateMipmapEXT(texture->Image()->ImageTarget());
    texture->UnApply(rci);
  }
}

// ---- Fog environment -------------------------------------------------------------------------------------

TKVRFogEnvironment::TKVRFogEnvironment(TKVRSceneBuffer* buffer)
    : TKVRUpdateAbleObject(buffer), FSceneBuffer(buffer), FFogColor(std::make_unique<TKVRColor>(this)) {
  // Opaque black is also the colour that IsAtDefaults compares with, so the two must change
  // together.
  FFogColor->SetColor(TVector4f{0, 0, 0, 1});
}

TKVRFogEnvironment::~TKVRFogEnvironment() = default;

void TKVRFogEnvironment::SetFogColor(const TKVRColor* color) {
  if (color) FFogColor->SetColor(color->Color());
}

void TKVRFogEnvironment::Assign(const TPersistent* source) {
  // Copies values only: the colour object and the link to the scene buffer remain this
  // environment's own. The notice goes out once all fields are in place; other source types are
  // left to the base class.
  if (const auto* fog = dynamic_cast<const TKVRFogEnvironment*>(source)) {
    FFogColor->SetColor(fog->FFogColor->Color());
    FFogStart = fog->FFogStart;
    FFogEnd = fog->FFogEnd;
    FFogMode = fog->FFogMode;
    FFogDistance = fog->FFogDistance;
    NotifyChange(this);
    return;
  }
  TKVRUpdateAbleObject::Assign(source);
}

bool TKVRFogEnvironment::IsAtDefaults() const {
  const TVector4f& c = FFogColor->Color();
  // The numbers 10 and 1000 recur as default tests in DefinePrefixedProperties and must stay in
  // step with them.
  return c.X == 0 && c.Y == 0 && c.Z == 0 && c.W == 1 && FFogStart == 10 && FFogEnd == 1000 && FFogMode == fmLinear &&
         FFogDistance == fdDefault;
}

void TKVRFogEnvironment::ApplyFog(bool checkContext) {
  TKVRContext* context = FSceneBuffer ? FSceneBuffer->RenderingContext() : nullptr;
  if (!context || !context->HasPlatformContext()) return;
  // With checkContext false nothing is activated, and the caller must have made the buffer's
  // context current. The flag also ensures that only a context activated here is deactivated here.
  const bool activate = checkContext && CurrentKVRContext() != context;
  if (activate) context->Activate();
  try {
    switch (FFogMode) {
      case fmLinear:
        // Linear fog fades between start and end: with 10 and 1000, a fragment at distance 505
        // keeps (1000 - 505) / (1000 - 10) = 0.5 of its own colour.
        GL->glFogi(GL_FOG_MODE, GL_LINEAR);
        break;
      case fmExp:
      case fmExp2:
        GL->glFogi(GL_FOG_MODE, FFogMode == fmExp ? GL_EXP : GL_EXP2);
        // The exponential modes take their density from the alpha of the fog colour, so changing
        // that alpha changes how thick the fog is.
        GL->glFogf(GL_FOG_DENSITY, FFogColor->Alpha());
        break;
    }
    GL->glFogfv(GL_FOG_COLOR, FFogColor->GetAsAddress());
    GL->glFogf(GL_FOG_START, FFogStart);
    GL->glFogf(GL_FOG_END, FFogEnd);
    const auto* extensions = reinterpret_cast<const char*>(GL->glGetString(GL_EXTENSIONS));
    if (extensions && CheckExtension(extensions, "GL_NV_fog_distance")) {
      switch (FFogDistance) {
        case fdEyeRadial:
          GL->glFogi(kFogDistanceModeNV, kEyeRadialNV);
          break;
        case fdEyePlane:
          GL->glFogi(kFogDistanceModeNV, kEyePlaneNV);
          break;
        case fdDefault:
          // The first fdDefault pass only reads the mode in force and remembers it. Later passes
          // write it back, which is needed when an environment with another distance setting has
          // changed it meanwhile.
          if (vDriverFogDistanceMode == -1) {
            GLint mode = -1;
            GL->glGetIntegerv(kFogDistanceModeNV, &mode);
            vDriverFogDistanceMode = mode;
          } else {
            GL->glFogi(kFogDistanceModeNV, vDriverFogDistanceMode);
          }
          break;
      }
    }
  } catch (...) {
    if (activate) context->Deactivate();
    throw;
  }
  if (activate) context->Deactivate();
}

// The prefix lets an owner stream these settings among its own under a dotted path; values read
// back go through the setters. The default tests decide per setting, while the colour is passed
// with a constant true.
void TKVRFogEnvironment::DefinePrefixedProperties(TFiler& filer, const std::string& prefix) {
  DefinePublishedVector(filer, prefix + "FogColor.Color", FFogColor->Color(), true,
                        [this](const TVector4f& c) { FFogColor->SetColor(c); });
  const std::string distance = prefix + "FogDistance", end = prefix + "FogEnd", mode = prefix + "FogMode",
                    start = prefix + "FogStart";
  DefinePublishedEnum(filer, distance.c_str(), KVRFogDistanceNames, FFogDistance, FFogDistance != fdDefault,
                      [this](int v) { SetFogDistance(static_cast<TFogDistance>(v)); });
  DefinePublishedFloat(filer, end.c_str(), FFogEnd, FFogEnd != 1000, [this](float v) { SetFogEnd(v); });
  DefinePublishedEnum(filer, mode.c_str(), KVRFogModeNames, FFogMode, FFogMode != fmLinear,
                      [this](int v) { SetFogMode(static_cast<TFogMode>(v)); });
  DefinePublishedFloat(filer, start.c_str(), FFogStart, FFogStart != 10, [this](float v) { SetFogStart(v); });
}

void TKVRFogEnvironment::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  DefinePrefixedProperties(filer, std::string());
}

}  // namespace kvr
