// Custom, immaterial, camera-invariant, direct-GL, render-point and proxy objects.
#include "render/scene/KVRCustomObjects.h"

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlFlagScope.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

const char* const KVRCameraInvarianceModeNames[3] = {"cimNone", "cimPosition", "cimOrientation"};
// TKVRProxyObject gives this table to DefinePublishedSet for ProxyOptions, so the spelling and
// order of the names are tied to saved data.
const char* const KVRProxyObjectOptionNames[3] = {"pooEffects", "pooObjects", "pooTransformation"};

// ---------------------------------------------------------------------------------------------------
// Custom scene object
// ---------------------------------------------------------------------------------------------------

TKVRCustomSceneObject::TKVRCustomSceneObject(TComponent* owner)
    : TKVRBaseSceneObject(owner), FMaterial(std::make_unique<TKVRMaterial>(this)) {}

// Defined here, where KVRMaterial.h is included, because the unique_ptr needs the complete
// material type to delete it.
TKVRCustomSceneObject::~TKVRCustomSceneObject() = default;

void TKVRCustomSceneObject::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRCustomSceneObject*>(source)) {
    // The settings are copied into this object's own material; the two objects do not share one
    // afterwards.
    FMaterial->Assign(src->FMaterial.get());
    Hint = src->Hint;
  }
  TKVRBaseSceneObject::Assign(source);
}

void TKVRCustomSceneObject::Loaded() {
  TKVRBaseSceneObject::Loaded();
  FMaterial->PrepareTextureEx();
}

void TKVRCustomSceneObject::DestroyHandle() {
  TKVRBaseSceneObject::DestroyHandle();
  // The material has handles of its own besides those the base class releases, so both must go
  // together.
  FMaterial->DestroyHandles();
}

bool TKVRCustomSceneObject::Blended() const { return FMaterial->Blended(); }

void TKVRCustomSceneObject::DrawSelf(TRenderContextInfo& rci) {
  // Within a parent's display list the geometry has to be issued directly, since OpenGL does not
  // allow one list to be compiled inside another. Objects with osDirectDraw also issue it at each
  // drawing; the others replay the list that GetHandle supplies.
  if (HasStyle(osDirectDraw) || rci.InsideParentList)
    BuildList(rci);
  else
    GL->glCallList(GetHandle(rci));
}

void TKVRCustomSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf) {
    // An object outside a scene has no scene to tell, hence the test.
    if (TKVRSceneBase* scene = Scene()) scene->SetCurrentRenderedObject(this);
    // A pass without colour needs only the geometry, so the material is neither applied nor
    // unapplied and a multi-pass material costs one drawing.
    if (rci.NoColorPass) {
      DrawSelf(rci);
    } else {
      FMaterial->Apply(rci);
      // UnApply returns true while the material wants another pass. If it does so once, the
      // geometry is drawn twice under a single Apply. The loop tests at the end because the first
      // pass is always due after Apply.
      do {
        DrawSelf(rci);
      } while (FMaterial->UnApply(rci));
    }
  }
  // Children come after the last UnApply, so they are not drawn with this object's material in
  // force.
  if (renderChildren) RenderChildren(0, GetCount() - 1, rci);
}

TKVRBaseSceneObject* TKVRCustomSceneObject::CreateSameClass() const {
  return NewIfExactly<TKVRCustomSceneObject>();
}

void TKVRCustomSceneObject::DefineVisibleObjectProperties(TFiler& filer) {
  DefineSceneObjectProperties(filer, KVRAllPublishedProperties);
  filer.DefineProperty(
      "Hint", [this](TReader& reader) { Hint = reader.ReadString(); },
      [this](TWriter& writer) { writer.WriteString(Hint); }, !Hint.empty());
}

void TKVRCustomSceneObject::DefineSurfaceObjectProperties(TFiler& filer) {
  // The prefix keeps the material's property names apart from the object's own in the same stream.
  TPrefixedFiler material(filer, "Material");
  FMaterial->DefineProperties(material);
  DefineVisibleObjectProperties(filer);
}

// ---------------------------------------------------------------------------------------------------
// Immaterial and camera-invariant objects
// ---------------------------------------------------------------------------------------------------

void TKVRImmaterialSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  // Calls the base version past TKVRCustomSceneObject's, so the Apply and UnApply loop of the
  // material is not run for these objects.
  TKVRBaseSceneObject::DoRender(rci, renderSelf, renderChildren);
}

TKVRBaseSceneObject* TKVRImmaterialSceneObject::CreateSameClass() const {
  return NewIfExactly<TKVRImmaterialSceneObject>();
}

void TKVRCameraInvariantObject::SetCamInvarianceMode(TKVRCameraInvarianceMode value) {
  if (value == FCamInvarianceMode) return;
  FCamInvarianceMode = value;
  // The mode is evaluated in DoRender at each drawing, so a change needs a notice but no
  // rebuilding of geometry.
  NotifyChange(this);
}

void TKVRCameraInvariantObject::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRCameraInvariantObject*>(source)) FCamInvarianceMode = src->FCamInvarianceMode;
  TKVRCustomSceneObject::Assign(source);
}

void TKVRCameraInvariantObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (FCamInvarianceMode == cimNone) {
    TKVRImmaterialSceneObject::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  // The matrix is replaced below rather than multiplied, so it must be saved first. The destructor
  // restores it even when the drawing throws.
  struct TPushed {
    TPushed() { GL->glPushMatrix(); }
    ~TPushed() { GL->glPopMatrix(); }
  } pushed;
  // Loading a matrix discards what the parents contributed. The object is then placed relative to
  // the camera position: with the camera at (5, 0, 0) and a local matrix that moves by (0, 0,
  // -10), its origin lands at (5, 0, -10) in the space of the loaded matrix, and it follows the
  // camera as that moves.
  if (FCamInvarianceMode == cimPosition) {
    if (rci.ModelViewMatrix)
      GL->glLoadMatrixf(&(*rci.ModelViewMatrix)[0][0]);
    else
      GL->glLoadIdentity();
    GL->glTranslatef(rci.CameraPosition.X, rci.CameraPosition.Y, rci.CameraPosition.Z);
  } else {
    // Here the camera's position and rotation both drop out. The scale turns y and z around, so a
    // local (0, 1, 2) becomes (0, -1, -2). Two negative factors amount to a half turn about x, not
    // a mirror image, so the winding of faces is kept.
    GL->glLoadIdentity();
    GL->glScalef(1, -1, -1);
  }
  GL->glMultMatrixf(&GetLocalMatrixRef()[0][0]);
  TMatrix4f modelView;
  // The composed matrix is read back from OpenGL so that the buffer's own model-view stack agrees
  // with it while the object and its children draw.
  GL->glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0][0]);
  TKVRSceneBuffer* buffer = rci.Buffer ? rci.Buffer : (Scene() ? Scene()->CurrentBuffer() : nullptr);
  // With no buffer from either source both the push and the pop are skipped. As this guard is
  // built after the matrix guard, it is undone first.
  struct TStacked {
    explicit TStacked(TKVRSceneBuffer* b, const TMatrix4f& m) : Buffer(b) {
      if (Buffer) Buffer->PushModelViewMatrix(m);
    }
    ~TStacked() {
      if (Buffer) Buffer->PopModelViewMatrix();
    }
    TKVRSceneBuffer* Buffer;
  } stacked(buffer, modelView);
  TKVRImmaterialSceneObject::DoRender(rci, renderSelf, renderChildren);
}

TKVRBaseSceneObject* TKVRCameraInvariantObject::CreateSameClass() const {
  return NewIfExactly<TKVRCameraInvariantObject>();
}

// ---------------------------------------------------------------------------------------------------
// Scene object
// ---------------------------------------------------------------------------------------------------

void TKVRSceneObject::SetMaterial(const TKVRMaterial* material) {
  // The contents are copied, so the caller keeps its own material and may change or free it
  // afterwards.
  Material()->Assign(material);
  NotifyChange(this);
}

TKVRBaseSceneObject* TKVRSceneObject::CreateSameClass() const {
  return NewIfExactly<TKVRSceneObject>();
}

void TKVRSceneObject::DefinePublishedProperties(TFiler& filer) { DefineSurfaceObjectProperties(filer); }

// ---------------------------------------------------------------------------------------------------
// Direct GL
// ---------------------------------------------------------------------------------------------------

TKVRDirectOpenGL::TKVRDirectOpenGL(TComponent* owner) : TKVRImmaterialSceneObject(owner) {
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osDoesTemperWithColorsOrFaceWinding);
}

// There is no separate field for this setting: it is stored, inverted, in the osDirectDraw style,
// which the constructor includes. With the style the handler's drawing is issued each time;
// without it, it can be kept in a list.
void TKVRDirectOpenGL::SetUseBuildList(bool value) {
  if (value == UseBuildList()) return;
  if (value)
    ExcludeObjectStyle(osDirectDraw);
  else
    IncludeObjectStyle(osDirectDraw);
}

void TKVRDirectOpenGL::SetBlend(bool value) {
  if (value == FBlend) return;
  FBlend = value;
  StructureChanged();
}

// The handler call must stay the last statement, because any member used after it could belong to
// a freed object.
void TKVRDirectOpenGL::BuildList(TRenderContextInfo& rci) {
  if (!OnRender) return;
  UseMainTexUnit();
  // The handler may free the object (the callers keep off it then).
  CallHandlerCopy(OnRender, this, rci);
}

void TKVRDirectOpenGL::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRDirectOpenGL*>(source)) {
    // Goes through the setter because the setting lives in the object styles, not in a field that
    // could be copied.
    SetUseBuildList(src->UseBuildList());
    OnRender = src->OnRender;
    OnProgress = src->OnProgress;
    FBlend = src->FBlend;
  }
  TKVRCustomSceneObject::Assign(source);
}

TKVRBaseSceneObject* TKVRDirectOpenGL::CreateSameClass() const {
  return NewIfExactly<TKVRDirectOpenGL>();
}

void TKVRDirectOpenGL::DefinePublishedProperties(TFiler& filer) {
  DefineVisibleObjectProperties(filer);
  // The value is passed twice, as the value and as the condition for storing it, so only true is
  // written.
  DefinePublishedBool(filer, "UseBuildList", UseBuildList(), UseBuildList(), [this](bool v) { SetUseBuildList(v); });
  DefinePublishedBool(filer, "Blend", FBlend, FBlend, [this](bool v) { SetBlend(v); });
}

// ---------------------------------------------------------------------------------------------------
// Render point
// ---------------------------------------------------------------------------------------------------

TKVRRenderPoint::TKVRRenderPoint(TComponent* owner) : TKVRImmaterialSceneObject(owner) {
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osDoesTemperWithColorsOrFaceWinding);
}

// Clear runs the free events, which tell those who registered that the point is going away.
TKVRRenderPoint::~TKVRRenderPoint() { Clear(); }

// The two lists are parallel: entry i of one belongs to entry i of the other, so every change must
// be made to both. Duplicates are not filtered; an event registered twice is called twice per
// drawing.
void TKVRRenderPoint::RegisterCallback(const TKVRRenderMethod& renderEvent, const TKVRNotifyMethod& freeEvent) {
  FRenderCallbacks.push_back(renderEvent);
  FFreeCallbacks.push_back(freeEvent);
}

// Removes the first matching registration only, so an event registered twice needs two calls. The
// free event is not run, since the caller gives up the registration itself.
void TKVRRenderPoint::UnRegisterCallback(const TKVRRenderMethod& renderEvent) {
  for (size_t i = 0; i < FRenderCallbacks.size(); ++i)
    if (FRenderCallbacks[i] == renderEvent) {
      FRenderCallbacks.erase(FRenderCallbacks.begin() + static_cast<std::ptrdiff_t>(i));
      FFreeCallbacks.erase(FFreeCallbacks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TKVRRenderPoint::Clear() {
  // The registration leaves the lists before its free event runs, so a free event that unregisters
  // or registers callbacks cannot make the loop call anything twice.
  while (!FRenderCallbacks.empty()) {
    // A copy, because pop_back destroys the stored one before it is called. Taking entries from
    // the end makes the last registered the first to be freed.
    const TKVRNotifyMethod freeEvent = FFreeCallbacks.back();
    FRenderCallbacks.pop_back();
    FFreeCallbacks.pop_back();
    if (freeEvent) freeEvent(this);
  }
}

void TKVRRenderPoint::BuildList(TRenderContextInfo& rci) {
  // By index: a callback may register or unregister others while the point draws.
  for (size_t i = 0; i < FRenderCallbacks.size(); ++i) {
    // The copy keeps the callable alive while it runs, even if it unregisters itself or a new
    // registration makes the vector move its elements.
    const TKVRRenderMethod event = FRenderCallbacks[i];
    if (event) event(this, rci);
  }
}

TKVRBaseSceneObject* TKVRRenderPoint::CreateSameClass() const {
  return NewIfExactly<TKVRRenderPoint>();
}

// ---------------------------------------------------------------------------------------------------
// Proxy
// ---------------------------------------------------------------------------------------------------

TKVRProxyObject::TKVRProxyObject(TComponent* owner) : TKVRBaseSceneObject(owner) {
  IncludeObjectStyle(osDoesTemperWithColorsOrFaceWinding);
}

// Withdraws the free notification, so the master does not keep a pointer to a destroyed proxy.
TKVRProxyObject::~TKVRProxyObject() { SetMasterObject(nullptr); }

void TKVRProxyObject::SetMasterObject(TKVRBaseSceneObject* value) {
  if (value == FMasterObject) return;
  // The old master is left before the new one is joined, so at most one master at a time is asked
  // to report its removal to this proxy.
  if (FMasterObject) FMasterObject->RemoveFreeNotification(this);
  FMasterObject = value;
  if (FMasterObject) FMasterObject->FreeNotification(this);
}

void TKVRProxyObject::SetProxyOptions(TKVRProxyObjectOptions value) {
  if (value == FProxyOptions) return;
  FProxyOptions = value;
  StructureChanged();
}

void TKVRProxyObject::Notification(TComponent* component, TOperation operation) {
  // The master is being removed, so the pointer is only dropped here; the setter would call back
  // into that object.
  if (operation == opRemove && component == FMasterObject) FMasterObject = nullptr;
  TKVRBaseSceneObject::Notification(component, operation);
}

void TKVRProxyObject::Assign(const TPersistent* source) {
  // Both proxies then show the same master; the master itself is not copied.
  if (auto* src = dynamic_cast<const TKVRProxyObject*>(source)) SetMasterObject(src->FMasterObject);
  TKVRBaseSceneObject::Assign(source);
}

void TKVRProxyObject::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  if (FMasterObject)
    FMasterObject->AxisAlignedDimensionsUnscaled(out);
  else
    TKVRBaseSceneObject::AxisAlignedDimensionsUnscaled(out);
}

bool TKVRProxyObject::RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector,
                                       TVector4f* intersectPoint, TVector4f* intersectNormal) {
  if (!FMasterObject) return false;
  TVector4f localStart, localVector, masterStart, masterVector;
  // The ray is moved from the proxy to the master by taking its coordinates local to the proxy as
  // local to the master. With an unrotated proxy at (10, 0, 0) and the master at the origin, a
  // start of (10, 0, 5) becomes (0, 0, 5), and the master tests it as if it stood in the proxy's
  // place.
  AbsoluteVectorToLocal(rayStart, localStart);
  FMasterObject->LocalVectorToAbsolute(localStart, masterStart);
  AbsoluteVectorToLocal(rayVector, localVector);
  FMasterObject->LocalVectorToAbsolute(localVector, masterVector);
  // Different scales of the proxy and the master can change the length of the direction, so it is
  // brought back to unit length before the test.
  NormalizeVector(masterVector);
  TVector4f point{}, normal{};
  if (!FMasterObject->RayCastIntersect(masterStart, masterVector, intersectPoint ? &point : nullptr, &normal))
    return false;
  TVector4f local;
  // The results take the opposite way, from the master's local space to the proxy's. In the
  // example above a hit at (0, 0, 1) is returned as (10, 0, 1). Without a hit the caller's outputs
  // are left as they were.
  if (intersectNormal) {
    FMasterObject->AbsoluteVectorToLocal(normal, local);
    LocalVectorToAbsolute(local, *intersectNormal);
  }
  if (intersectPoint) {
    FMasterObject->AbsoluteVectorToLocal(point, local);
    LocalVectorToAbsolute(local, *intersectPoint);
  }
  return true;
}

std::unique_ptr<TKVRSilhouette> TKVRProxyObject::GenerateSilhouette(const TSilhouetteRequest& request) {
  if (FMasterObject) return FMasterObject->GenerateSilhouette(request);
  return nullptr;
}

void TKVRProxyObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  // The master's tree may contain this proxy, for instance when the master is its parent. Drawing
  // the master then comes back here, and the flag ends the recursion at the second entry.
  if (FRendering) return;
  {
    TFlagScope rendering(FRendering, true);
    TKVRBaseSceneObject* master = FMasterObject;
    // Decided before anything is drawn, because the master may no longer exist when the effects
    // are due.
    const bool renderEffects = master && HasProxyOption(pooEffects) && master->HasEffects();
    // The master's drawing may free it (a direct-GL render handler).
    const TFreeWatch masterAlive = master ? master->WatchFree() : WatchFree();
    if (master && HasProxyOption(pooObjects)) {
      TFlagScope insideProxy(rci.InsideProxy, true);
      // The matrix is not restored in this method, so the master's transformation also holds for
      // the proxy's own children and the post effects below. Without the option the master appears
      // at the proxy's transformation alone.
      if (HasProxyOption(pooTransformation)) GL->glMultMatrixf(&master->GetLocalMatrixRef()[0][0]);
      // The master's children are drawn whenever it has some; renderChildren concerns only the
      // proxy's own children.
      master->DoRender(rci, renderSelf, master->GetCount() > 0);
    }
    if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
    // renderEffects is true only with a master, so the watch taken on the proxy itself when there
    // is none does not decide anything here.
    if (renderEffects && masterAlive.OwnerAlive())
      master->Effects()->RenderPostEffects(Scene() ? Scene()->CurrentBuffer() : nullptr, rci);
  }
  ClearStructureChanged();
}

void TKVRProxyObject::Loaded() {
  TKVRBaseSceneObject::Loaded();
  // The stream may name the master before that object has been read, so the name is turned into a
  // pointer once loading is done. The setter is used so that the free notification is requested as
  // well.
  FMasterReference.Resolve(this, [this](TKVRBaseSceneObject* master) { SetMasterObject(master); });
}

TKVRBaseSceneObject* TKVRProxyObject::CreateSameClass() const {
  return NewIfExactly<TKVRProxyObject>();
}

void TKVRProxyObject::DefinePublishedProperties(TFiler& filer) {
  FMasterReference.Define(filer, "MasterObject", FMasterObject, this,
                          [this](TKVRBaseSceneObject* master) { SetMasterObject(master); });
  // The options are written only when they differ from the default, and come back as a bit mask
  // through the setter.
  DefinePublishedSet(filer, "ProxyOptions", KVRProxyObjectOptionNames, FProxyOptions,
                     FProxyOptions != KVRDefaultProxyOptions,
                     [this](unsigned v) { SetProxyOptions(static_cast<TKVRProxyObjectOptions>(v)); });
  // All common scene object properties are published except visibility culling, which is masked
  // out.
  DefineSceneObjectProperties(filer, KVRAllPublishedProperties & ~ppVisibilityCulling);
}

}  // namespace kvr
