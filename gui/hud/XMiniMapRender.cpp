// The minimap's picture (the map from straight above into its texture, with the costly parts of the
// render tree switched off for the pass and restored after), the top views other renderers borrow,
// the player filter, and the per-frame drawing of the picture and its overlay.
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "gui/hud/XMiniMap.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "terrain/XHeightField.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrain.h"
#include "terrain/shaders/XLightShader.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayers.h"

namespace kvr {

// What a picture pass switches off in the render tree, to be put back afterwards.
struct TXMiniMap::TSavedTerrainStates {
  // The height field and the space partition each keep a view quad and a far quad, so four quads
  // are saved in all.
  TXGroundQuad FieldView{}, FieldFar{}, PartitionView{}, PartitionFar{};
  bool Shadowed = false;
  TXHDRType HDRType = htNone;
  bool LightShaderEnabled = false;
  bool HorizonEnabled = false;
  bool StretchVisible = false, GroupDataVisible = false;
  // Set when the colour mode was really changed; otherwise RestoreTerrainStates leaves the height
  // field's mode as it finds it.
  bool ColourModeSaved = false;
  THeightFieldColorMode ColourMode = hfcmNone;
};

// ---- Render tree states ---------------------------------------------------------------------------

bool TXMiniMap::SaveTerrainStates(TSavedTerrainStates& s, bool colourMode) {
  // Without a render tree or terrain this returns false before it has touched anything or filled
  // the record, so a caller may restore only after a true result.
  TXRenderTree* tree = FRenderTree;
  if (!tree || !tree->Terrain()) return false;
  TXTerrainPart* terrain = tree->Terrain();
  // The terrain is centred on the origin: a width of 256 and a height of 128 give a quad from x
  // -128 to 128 and z -64 to 64.
  const float w = float(terrain->TerrainWidth() / 2), h = float(terrain->TerrainHeight() / 2);
  const TXGroundQuad whole{TAffineVector{-w, 0, -h}, TAffineVector{w, 0, -h}, TAffineVector{w, 0, h},
                           TAffineVector{-w, 0, h}};
  TXHeightFieldPart* field = terrain->HeightField();
  if (field) {
    s.FieldView = field->ViewQuad;
    s.FieldFar = field->FarQuad;
    // Both quads are widened to the whole terrain, because the picture shows the map from edge to
    // edge and not the part the player's camera last covered.
    field->ViewQuad = field->FarQuad = whole;
  }
  TXSpacePartitionPart* partition = tree->SpacePartition();
  s.PartitionView = partition->ViewQuad;
  s.PartitionFar = partition->FarQuad;
  partition->ViewQuad = partition->FarQuad = whole;
  TXShadowMapPart* shadow = tree->ShadowMap();
  s.Shadowed = shadow->Shadowed;
  shadow->Shadowed = false;
  s.HDRType = tree->HDRType();
  tree->SetHDRType(htNone);
  // Only a TXShadowMap carries the light shader. RestoreTerrainStates repeats the same cast, so
  // the saved flag is not used when the part is of another type.
  if (auto* map = dynamic_cast<TXShadowMap*>(shadow)) {
    s.LightShaderEnabled = map->GetLightShader()->Enabled();
    map->GetLightShader()->SetEnabled(false);
  }
  s.HorizonEnabled = tree->HorizonRender()->Enabled;
  tree->HorizonRender()->Enabled = false;
  s.StretchVisible = tree->StretchBrush()->Visible();
  tree->StretchBrush()->SetVisible(false);
  s.GroupDataVisible = tree->GroupDataViewer()->Visible();
  tree->GroupDataViewer()->SetVisible(false);
  // TopViewPass asks for this step, while the off-screen branch of UpdateMiniMap passes false and
  // so keeps the height field's colour mode. The cast also covers a missing field, as casting null
  // gives null.
  if (colourMode)
    if (auto* hf = dynamic_cast<TXHeightField*>(field)) {
      s.ColourModeSaved = true;
      s.ColourMode = hf->ColorMode();
      hf->SetColorMode(hfcmNone);
    }
  return true;
}

// Writes the record back field by field. It must follow a SaveTerrainStates that returned true on
// the same tree, since a record left at its defaults would put empty quads and switched-off parts
// into the tree.
void TXMiniMap::RestoreTerrainStates(const TSavedTerrainStates& s) {
  TXRenderTree* tree = FRenderTree;
  if (!tree) return;
  TXHeightFieldPart* field = tree->Terrain()->HeightField();
  if (field) {
    field->ViewQuad = s.FieldView;
    field->FarQuad = s.FieldFar;
  }
  tree->SpacePartition()->ViewQuad = s.PartitionView;
  tree->SpacePartition()->FarQuad = s.PartitionFar;
  tree->ShadowMap()->Shadowed = s.Shadowed;
  tree->SetHDRType(s.HDRType);
  if (auto* map = dynamic_cast<TXShadowMap*>(tree->ShadowMap())) map->GetLightShader()->SetEnabled(s.LightShaderEnabled);
  tree->HorizonRender()->Enabled = s.HorizonEnabled;
  tree->StretchBrush()->SetVisible(s.StretchVisible);
  tree->GroupDataViewer()->SetVisible(s.GroupDataVisible);
  if (s.ColourModeSaved)
    if (auto* hf = dynamic_cast<TXHeightField*>(field)) hf->SetColorMode(s.ColourMode);
}

// Sets the water shader's flag ahead of a pass. The flag is not part of TSavedTerrainStates, so
// the restore steps here do not lower it again.
void TXMiniMap::RaiseWaterOffScreenFlag() {
  TXTerrain* terrain = FRenderTree ? dynamic_cast<TXTerrain*>(FRenderTree->Terrain()) : nullptr;
  TXWaterManager* water = terrain ? terrain->WaterManager() : nullptr;
  // The terrain's own water manager comes first; the general water service is asked when there is
  // no tree, the terrain is of another type or it has no manager.
  if (!water) water = dynamic_cast<TXWaterManager*>(WaterService());
  if (water) water->Shader().ReleaseAfterOffScreen = true;
}

// ---- Player filter --------------------------------------------------------------------------------

void TXMiniMap::HideFilteredPlayers() {
  FHidden.clear();
  // Two empty name lists mean that no filter is set, and everyone stays in the picture.
  if (!Players || (FIncludePlayers->Count() == 0 && FExcludePlayers->Count() == 0)) return;
  // Records just the objects it has itself switched from visible to hidden. Without the visibility
  // test ShowHiddenObjects would reveal objects that were hidden for reasons of their own.
  const auto hide = [this](TKVRBaseSceneObject* o) {
    if (!o || !o->Visible()) return;
    o->SetVisible(false);
    FHidden.emplace_back(o);
  };
  for (int32_t p = 0; p < Players->Count(); ++p) {
    TXPlayer* player = Players->GetPlayer(p);
    if (!player) continue;
    const std::string name = LowerCase(player->Name);
    // A name on the include list is kept whatever the exclude list says. With include {a} and no
    // exclude list, a stays and b is hidden; with exclude {b} alone, just b is hidden; with
    // include {a} and exclude {b}, a player c is on neither list and stays too.
    if (FIncludePlayers->Count() > 0 && FIncludePlayers->IndexOf(name) >= 0) continue;
    if (FExcludePlayers->Count() > 0 && FExcludePlayers->IndexOf(name) < 0) continue;
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* object = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      if (!object || !object->Visible()) continue;
      hide(object);
      // The decal has a visibility of its own and is hidden along with its object, or its mark
      // would stay on the ground in the picture. The helper accepts null, so an object without a
      // decal needs no test here.
      hide(dynamic_cast<TKVRBaseSceneObject*>(object->Decal));
    }
  }
}

void TXMiniMap::ShowHiddenObjects() {
  // A reference that gives null is skipped, so an object that went away during the pass does no
  // harm. Clearing the list makes a second call do nothing.
  for (auto& ref : FHidden)
    if (TKVRBaseSceneObject* o = ref.Get()) o->SetVisible(true);
  FHidden.clear();
}

// ---- Picture --------------------------------------------------------------------------------------

void TXMiniMap::InstallPrepareHook(bool on) {
  // Switches the picture texture between its two uses. As a render target it gets the upload hook
  // and no compression; as the destination of a copy it has no hook and is compressed with the
  // fast setting.
  TKVRTexture& t = *PictureTexture();
  FHookInstalled = on;
  if (on) {
    // The closure holds this minimap's address, so the hook must not stay on the texture longer
    // than the minimap lives.
    t.OnUploadImage = [this](TKVRTexture* texture, GLenum target) { PrepareTexture(texture, target); };
    t.SetCompression(TKVRTextureCompression::tcNone);
  } else {
    t.OnUploadImage = nullptr;
    t.SetCompression(TKVRTextureCompression::tcHighSpeed);
  }
}

// Takes the place of the texture's normal image upload while the hook is installed. It reserves
// storage of the image's size without sending pixels, because the pass will draw them. Where frame
// buffer objects are missing it gives up that route and uploads the image in the usual way.
void TXMiniMap::PrepareTexture(TKVRTexture* texture, GLenum target) {
  if (!Caps().EXT_framebuffer_object) {
    // The hook goes (the closure that called it with it); what follows uses only this call's values.
    FFBORequest = false;
    InstallPrepareHook(false);
    FChanged = true;
    texture->UploadImage(target);
    return;
  }
  const int32_t w = texture->Image()->GetWidth(), h = texture->Image()->GetHeight();
  // The null pointer reserves memory and leaves the contents undefined until a pass has rendered
  // into the texture.
  GL->glTexImage2D(target, 0, GLint(texture->OpenGLTextureFormat()), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Generating the chain here gives the smaller levels their storage as well; a texture with a
  // mipmapping filter is incomplete in OpenGL, and cannot be sampled properly, while levels are
  // missing.
  if (texture->IsMipmapped() && GL->glGenerateMipmapEXT) GL->glGenerateMipmapEXT(target);
  // The frame buffer takes the new image as its colour target, over a depth buffer of its size,
  // when the next pass renders into it.
  FFBO->DestroyHandle();
}

// Places the camera over the origin at three times the longer map side, with a view depth of four
// times that side. For a 256 by 128 map and heightLess 0 it stands at 768 and sees 1024 deep, well
// past the ground at height 0.
void TXMiniMap::SetupTopCamera(TKVRCamera& camera, int32_t size, float heightLess) {
  const float d = float(std::max(MapWidth, MapHeight));
  camera.SetNearPlaneBias(0.1f);
  // The focal length grows with the picture size, 50 for 128 pixels and 200 for 512, so the ratio
  // of the two, which the near plane in TopViewPass is worked out from, stays the same.
  camera.SetFocalLength(float(size) / 128 * 50);
  camera.SetDepthOfView(4 * d);
  camera.Position()->SetPoint(0, 3 * d - heightLess, 0);
  camera.Direction()->SetVector(0, -1, 0);
  // The camera looks straight down, so the up vector has to lie in the ground plane. With -Z as
  // up, low Z is at the top of the picture and X grows to the right.
  camera.Up()->SetVector(0, 0, -1);
}

void TXMiniMap::UpdateMiniMap() {
  // The driver's capabilities are read when the process makes its first GL context. A minimap
  // drawn before that (the first project of a process, without a view) makes its off-screen
  // buffer's context first, or it would take the unknown capabilities for none and draw nothing.
  // Where no context can be made the capabilities stay unknown and the picture is not drawn.
  if (!FCaps && !KVRGLExtensions.VERSION_1_0) {
    try {
      FPBuffer->InstantiateRenderingContext();
    } catch (const EKVRContext&) {
    } catch (const EOpenGLError&) {
    }
  }
  // With off-screen buffers the picture is made in FPBuffer, by frame buffer object or by copying.
  // Otherwise it is made through the scene's current buffer, with the shared top view code.
  if (OffScreenBuffers()) {
    TKVRCamera* camera = Camera();
    if (!camera) return;
    TKVRSceneBuffer* buffer = FPBuffer->Buffer();
    FPBuffer->SetCamera(camera);
    camera->BeginUpdate();
    SetupTopCamera(*camera, std::max(FTextureWidth, FTextureHeight), 0);
    // Takes the ambient light from the environment's colour table, so that the off-screen buffer
    // lights the map as the environment does.
    if (FRenderTree)
      if (TXColorTablePart* colours = FRenderTree->Environment()->ColorTable())
        buffer->AmbientColor()->SetColor(colours->GetAmbientColor());
    TSavedTerrainStates saved;
    // The result also decides about the background: without terrain neither the tree's states nor
    // the background colour are changed, and the guard below then skips both.
    const bool terrain = SaveTerrainStates(saved, false);
    const uint32_t background = buffer->BackgroundColor();
    // The same value, 38, in each of the three colour bytes gives a dark grey wherever the map
    // does not cover the picture.
    if (terrain) buffer->SetBackgroundColor(38u | (38u << 8) | (38u << 16));
    RaiseWaterOffScreenFlag();
    buffer->SetDrawState(dsPrinting);
    {
      // Everything switched for the pass comes back however the pass ends.
      const TKVRScopeExit restore([&] {
        ShowHiddenObjects();
        camera->EndUpdate();
        if (terrain) {
          RestoreTerrainStates(saved);
          buffer->SetBackgroundColor(background);
        }
      });
      // Runs after the guard has been set up, so players already hidden are shown again even if
      // the hiding or the rendering throws.
      HideFilteredPlayers();
      // Copying is the fallback when frame buffer objects are not enabled, and it is also used on
      // NVidia when the reported GL version number is 212 or less.
      const bool copy = !FBOEnable() || (GetGPUVendor() == gvNVidia && GetGLVersionNumber() <= 212);
      if (copy) {
        InstallPrepareHook(false);
        FPBuffer->Render(TargetObject);
        FPBuffer->CopyToTexture(PictureTexture());
      } else {
        // The hook has to match the route before the texture is next uploaded: here it makes
        // PrepareTexture reserve empty storage for the frame buffer to draw into.
        InstallPrepareHook(true);
        FPBuffer->RenderToTexture(PictureTexture(), FFBO.get(), TargetObject);
      }
    }
  } else {
    // If there is no camera, no scene or no current buffer, the null passed on makes
    // RenderTopViewInBuffer return without drawing.
    TKVRScene* scene = Camera() ? dynamic_cast<TKVRScene*>(Camera()->Scene()) : nullptr;
    RenderTopViewInBuffer(PictureTexture(), FFBO.get(), false, true, TargetObject,
                          scene ? scene->CurrentBuffer() : nullptr);
  }
  FChanged = true;
}


// The common body of the borrowed top views. It switches the camera to an orthographic view of the
// whole map, changes the tree's states, hides filtered players, calls render once and undoes the
// changes through the guard. The caller must already have given this camera to the buffer, and
// render must do its drawing before it returns.
void TXMiniMap::TopViewPass(TKVRCamera& camera, TKVRSceneBuffer& buffer, int32_t size,
                            const std::function<void()>& render) {
  const TKVRCameraStyle style = camera.CameraStyle();
  // The near plane is kept as well as the bias, because the perspective callback below sets it
  // directly during the render.
  const float bias = camera.NearPlaneBias(), nearPlane = camera.NearPlane();
  TSavedTerrainStates saved;
  // Stays false until SaveTerrainStates has succeeded. The guard reads it by reference at the end,
  // so an exception before that point does not write an unfilled record into the tree.
  bool terrain = false;
  const TKVRScopeExit restore([&] {
    if (FRenderTree) FRenderTree->SpacePartition()->SetVisible(true);
    ShowHiddenObjects();
    camera.OnCustomPerspective = nullptr;
    camera.SetCameraStyle(style);
    camera.SetNearPlaneBias(bias);
    camera.SetNearPlane(nearPlane);
    camera.EndUpdate();
    if (terrain) RestoreTerrainStates(saved);
  });
  camera.SetCameraStyle(csCustom);
  // The whole map, orthographic, a little inside its edges.
  camera.OnCustomPerspective = [this, &camera](const TRectangle&, int w, int h, int dpi, float& radius) {
    const double d = std::max(MapWidth, MapHeight);
    // Focal length over picture size, turned from millimetres to dots with 25.4 mm to the inch,
    // times the bias. For a 512 picture at 96 dpi that is 200 * 2 * 96 / (512 * 25.4) * 0.1, about
    // 0.295, and the size cancels out for other pictures.
    const float nearPlane =
        float(double(camera.FocalLength()) * 2 * dpi / (std::max(w, h) * 25.4) * double(camera.NearPlaneBias()));
    camera.SetNearPlane(nearPlane);
    // A map whose longer side is 256 is shown from -127.8 to 127.8 on both axes, so a map that is
    // not square leaves background on two sides. The far plane lies one depth of view behind the
    // near plane.
    GL->glOrtho(-d / 2 + 0.2, d / 2 - 0.2, -d / 2 + 0.2, d / 2 - 0.2, nearPlane, double(nearPlane) + camera.DepthOfView());
    radius = 0;
  };
  RaiseWaterOffScreenFlag();
  buffer.SetDrawState(dsPrinting);
  camera.BeginUpdate();
  // The camera stands 10 lower than in the off-screen picture. In an orthographic view this does
  // not change the scale, it just moves the range between the near and far planes down.
  SetupTopCamera(camera, size, 10);
  terrain = SaveTerrainStates(saved, true);
  HideFilteredPlayers();
  // Borrowed top views leave out the space partition, which the off-screen branch of UpdateMiniMap
  // goes on drawing.
  if (FRenderTree) FRenderTree->SpacePartition()->SetVisible(false);
  render();
}

namespace {

// The buffer settings a top view takes from a settings buffer, and puts back afterwards.
class TBufferSettings {
public:
  // Saves the buffer's settings and then overrides them for as long as the object lives. Fog and
  // lighting come from the arguments and not from the settings buffer. With a null settings buffer
  // nothing is changed, and the two arguments have no effect either.
  TBufferSettings(TKVRSceneBuffer& buffer, const TKVRSceneBuffer* settings, bool fog, bool lighting)
      : FBuffer(buffer), FActive(settings != nullptr) {
    if (!FActive) return;
    FBackground = buffer.BackgroundColor();
    FAmbient = buffer.AmbientColor()->Color();
    FOptions = buffer.ContextOptions();
    FCulling = buffer.FaceCulling();
    FLighting = buffer.Lighting();
    FShade = buffer.ShadeModel();
    FFog = buffer.FogEnable();
    buffer.SetBackgroundColor(settings->BackgroundColor());
    buffer.AmbientColor()->SetColor(settings->AmbientColor()->Color());
    buffer.SetContextOptions(settings->ContextOptions());
    buffer.SetFaceCulling(settings->FaceCulling());
    buffer.SetShadeModel(settings->ShadeModel());
    buffer.SetLighting(lighting);
    buffer.SetFogEnable(fog);
  }
  // Puts the saved values back when the scope ends, also after an exception. An inactive object
  // has saved nothing and must not write its defaults into the buffer.
  ~TBufferSettings() {
    if (!FActive) return;
    FBuffer.SetBackgroundColor(FBackground);
    FBuffer.AmbientColor()->SetColor(FAmbient);
    FBuffer.SetContextOptions(FOptions);
    FBuffer.SetFaceCulling(FCulling);
    FBuffer.SetLighting(FLighting);
    FBuffer.SetShadeModel(FShade);
    FBuffer.SetFogEnable(FFog);
  }
  // A copy would write the old settings back a second time, possibly over later changes.
  TBufferSettings(const TBufferSettings&) = delete;
  TBufferSettings& operator=(const TBufferSettings&) = delete;

private:
  TKVRSceneBuffer& FBuffer;
  bool FActive;
  uint32_t FBackground = 0;
  TVector4f FAmbient{};
  TContextOptions FOptions = 0;
  bool FCulling = false, FLighting = false, FFog = false;
  TKVRShadeModel FShade = smDefault;
};

// The longer side of the image, as the perspective callback also divides by the longer side: a 512
// by 256 texture counts as 512.
int32_t ImageSize(TKVRTexture& texture) {
  return std::max(texture.Image()->GetWidth(), texture.Image()->GetHeight());
}

}  // namespace

// Makes a top view without a frame buffer object: the off-screen buffer takes the size of the
// texture's image, renders, and its contents are copied into the texture.
void TXMiniMap::RenderTopViewCopy(TKVRTexture* texture, TKVRSceneBuffer* settingsBuffer, bool fog, bool lighting,
                                  TKVRBaseSceneObject* target) {
  TKVRCamera* camera = Camera();
  if (!camera || !texture) return;
  if (!target) target = TargetObject;
  const TBufferSettings kept(*FPBuffer->Buffer(), settingsBuffer, fog, lighting);
  const int oldWidth = FPBuffer->Width(), oldHeight = FPBuffer->Height();
  // Destroyed before the settings object above it, so the buffer first gets its size back and then
  // its colours and options.
  const TKVRScopeExit size([&] {
    FPBuffer->SetWidth(oldWidth);
    FPBuffer->SetHeight(oldHeight);
  });
  FPBuffer->SetWidth(texture->Image()->GetWidth());
  FPBuffer->SetHeight(texture->Image()->GetHeight());
  FPBuffer->SetCamera(camera);
  TopViewPass(*camera, *FPBuffer->Buffer(), ImageSize(*texture), [&] {
    FPBuffer->Render(target);
    FPBuffer->CopyToTexture(texture);
  });
}

void TXMiniMap::RenderTopViewFBO(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, bool fog, bool lighting,
                                 TKVRBaseSceneObject* target, TKVRSceneBuffer* settingsBuffer) {
  // Without off-screen buffers the settings buffer changes its role: it becomes the buffer that is
  // drawn into, and a null one means nothing is drawn.
  if (!OffScreenBuffers()) {
    RenderTopViewInBuffer(texture, frameBuffer, fog, lighting, target, settingsBuffer);
    return;
  }
  TKVRCamera* camera = Camera();
  if (!camera || !texture) return;
  if (!target) target = TargetObject;
  const TBufferSettings kept(*FPBuffer->Buffer(), settingsBuffer, fog, lighting);
  FPBuffer->SetCamera(camera);
  TopViewPass(*camera, *FPBuffer->Buffer(), ImageSize(*texture),
              [&] { FPBuffer->RenderToTexture(texture, frameBuffer, target); });
}

// Draws a top view through a buffer that is also used for other rendering, so its camera, fog,
// lighting and draw state are borrowed and given back. Texture, frame buffer and buffer must all
// be present, or nothing happens.
void TXMiniMap::RenderTopViewInBuffer(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, bool fog, bool lighting,
                                      TKVRBaseSceneObject* target, TKVRSceneBuffer* buffer) {
  TKVRCamera* camera = Camera();
  if (!camera || !texture || !frameBuffer || !buffer) return;
  if (!target) target = TargetObject;
  const bool oldLighting = buffer->Lighting(), oldFog = buffer->FogEnable();
  TKVRCamera* oldCamera = buffer->Camera();
  // TopViewPass sets the draw state to printing and does not undo it, so the old one is kept here.
  const TDrawState oldState = buffer->DrawState();
  const TKVRScopeExit restore([&] {
    buffer->SetLighting(oldLighting);
    buffer->SetFogEnable(oldFog);
    buffer->SetCamera(oldCamera);
    buffer->SetDrawState(oldState);
  });
  buffer->SetLighting(lighting);
  buffer->SetFogEnable(fog);
  buffer->SetCamera(camera);
  TopViewPass(*camera, *buffer, ImageSize(*texture), [&] { buffer->RenderToTexture(texture, frameBuffer, target); });
}

// Reads the finished picture back from the graphics card as RGBA bytes. It returns false, with the
// bitmap untouched, when the texture has no handle yet or the buffer has no usable context.
bool TXMiniMap::ReadPicture(TKVRBitmap32& out) {
  TKVRTexture* t = PictureTexture();
  if (!t->IsHandleAllocated()) return false;
  TKVRContext* context = FPBuffer->Buffer()->RenderingContext();
  if (!context || !context->HasPlatformContext()) return false;
  // The context is made current just when it is not so already, and released just in that case, so
  // a caller already working in it does not lose it.
  const bool activate = CurrentKVRContext() != context;
  if (activate) context->Activate();
  const TKVRScopeExit release([context, activate] {
    if (activate) context->Deactivate();
  });
  const int32_t w = t->Image()->GetWidth(), h = t->Image()->GetHeight();
  out.SetWidth(w);
  out.SetHeight(h);
  GLint bound = 0;
  // The texture is bound with a direct GL call, so the binding found here has to be put back for
  // whoever relied on it.
  GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GL->glBindTexture(GL_TEXTURE_2D, t->GetHandle());
  // OpenGL writes width * height * 4 bytes in one go from this address, which needs the bitmap's
  // rows to follow one another in memory from row 0. Four-byte pixels leave no padding between
  // rows.
  GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.ScanLine(0));
  GL->glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return true;
}

// ---- Drawing --------------------------------------------------------------------------------------

namespace {

// The scale from the minimap's own units to device pixels: 1 at 96 dpi, 1.5 at 144, and 1 when the
// resolution is unknown.
float DpiFactor(const TRenderContextInfo& rci) { return rci.RenderDPI > 0 ? float(rci.RenderDPI) / 96 : 1; }

}  // namespace

void TXMiniMap::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TKVRMaterial& material = UseCustomMaterial ? *FCustomMaterial : *FMaterial;
  // The minimap's own picture is drawn once its texture has a handle, while a custom material does
  // not depend on it. Passes without colour skip the picture and overlay but still reach the
  // children below.
  if (renderSelf && !rci.NoColorPass && (UseCustomMaterial || PictureTexture()->IsHandleAllocated()) &&
      rci.GLStates) {
    TKVRStateCache& states = *rci.GLStates;
    const bool depthTest = states.IsEnabled(capDepthTest), depthMask = states.DepthMask();
    // The picture lies on top of what has been drawn, so it neither tests depth nor writes it. The
    // guard stays in force until the overlay is done too.
    states.Disable(capDepthTest);
    states.SetDepthMask(false);
    const TKVRScopeExit restoreDepth([&] {
      states.SetDepthMask(depthMask);
      if (depthTest) states.Enable(capDepthTest);
    });
    const float vw = float(rci.ViewPortSizeX), vh = float(rci.ViewPortSizeY);
    const float f = DpiFactor(rci);
    TKVRCamera* viewer = rci.Buffer ? rci.Buffer->Camera() : nullptr;
    // The view follows the position of the camera that renders this frame; without one it is
    // centred on the middle of the map.
    if (viewer) {
      const TVector4f& at = viewer->AbsolutePositionRef();
      UpdateViewCentre(at.X, at.Z);
    } else {
      UpdateViewCentre(0, 0);
    }
    // Half the side of the visible square in texture coordinates. Zoom 1 gives 0.5, the whole
    // picture around its middle; zoom 2 gives 0.25, half of each side.
    const float r = 0.5f / FZoom, u = CentralX, v = CentralY;
    const float hw = float(Width) * f / 2, hh = float(Height) * f / 2;
    material.Apply(rci);
    // A material may need several passes; the quad is drawn again for as long as UnApply asks for
    // another.
    do {
      // Set inside the loop and after the material has been applied, so that each pass gets the
      // minimap's alpha.
      if (AlphaChannel != 1) {
        states.SetMaterialAlpha(GL_FRONT, AlphaChannel);
        states.SetMaterialAlpha(GL_BACK, AlphaChannel);
      }
      GL->glMatrixMode(GL_MODELVIEW);
      GL->glPushMatrix();
      GL->glLoadIdentity();
      if (vw > 0 && vh > 0) GL->glScalef(2 / vw, 2 / vh, 1);
      // Moves the origin to the minimap's centre, in pixels from the viewport's middle with Y
      // turned upwards. In an 800 by 600 viewport at 96 dpi a centre at 100, 100 becomes -300,
      // 200, which the scale above turns into -0.75, 0.67.
      GL->glTranslatef(AlignXFor(rci.ViewPortSizeX) * f - vw / 2, vh / 2 - AlignYFor(rci.ViewPortSizeY) * f, Position()->Z());
      // The rotation acts on pixel coordinates before the viewport scale does, so a turned minimap
      // is not skewed in a viewport that is not square.
      if (Rotation != 0) GL->glRotatef(Rotation, 0, 0, 1);
      GL->glMatrixMode(GL_PROJECTION);
      GL->glPushMatrix();
      GL->glLoadIdentity();
      GL->glBegin(GL_QUADS);
      GL->glNormal3f(0, 1, 0);
      GL->glTexCoord2f(u - r, v - r);
      GL->glVertex2f(-hw, -hh);
      GL->glTexCoord2f(u + r, v - r);
      GL->glVertex2f(hw, -hh);
      GL->glTexCoord2f(u + r, v + r);
      GL->glVertex2f(hw, hh);
      GL->glTexCoord2f(u - r, v + r);
      GL->glVertex2f(-hw, hh);
      GL->glEnd();
      // The projection matrix is still the current one here, so it is popped first and the model
      // view matrix after the switch.
      GL->glPopMatrix();
      GL->glMatrixMode(GL_MODELVIEW);
      GL->glPopMatrix();
    } while (material.UnApply(rci));
    RenderOverlay(rci, rci.ViewPortSizeX, rci.ViewPortSizeY);
  }
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

// Sets up pixel coordinates with the origin at the minimap's centre, draws the three layers and
// puts matrices and viewport back. With a width of 200, x = 100 lands on the right edge. The
// viewport covers just the minimap, so fog and markers reaching past the edge are clipped.
void TXMiniMap::RenderOverlay(TRenderContextInfo& rci, int32_t viewportWidth, int32_t viewportHeight) {
  // Also keeps the divisions below away from a zero size.
  if (rci.NoColorPass || Width <= 0 || Height <= 0) return;
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glScalef(2 / float(Width), 2 / float(Height), 1);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  // OpenGL counts the viewport's Y from the bottom: in a 600 high viewport, a 200 high minimap
  // centred 100 below the top starts at 600 - 100 - 100 = 400.
  GL->glViewport(RoundInt(double(AlignXFor(viewportWidth) - float(Width) / 2)),
                 RoundInt(double(float(viewportHeight) - AlignYFor(viewportHeight) - float(Height) / 2)), Width, Height);
  const TKVRScopeExit restore([viewportWidth, viewportHeight] {
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPopMatrix();
    GL->glViewport(0, 0, viewportWidth, viewportHeight);
  });
  // With the depth test off the order decides what is on top: markers cover the fog, and the
  // outline covers both.
  DrawFog(rci);
  DrawMarkers(rci);
  DrawOutline(rci);
}

// Draws the cells without visibility as flat rectangles, one for each run of cells in a row, which
// takes far fewer vertices than one for each cell. An explicitly set fog part goes before the
// render tree's.
void TXMiniMap::DrawFog(TRenderContextInfo& rci) {
  TXFogOfWarPart* fow = FogOfWar ? FogOfWar : (FRenderTree ? FRenderTree->FOWRender() : nullptr);
  if (!fow || !fow->Visible() || !fow->FogEnabled()) return;
  // Kept in 64 bits so that the product of columns and rows cannot overflow.
  const int64_t columns = fow->LOSColumns(), rows = fow->LOSRows();
  if (columns <= 0 || rows <= 0 || MapWidth <= 0 || MapHeight <= 0) return;
  const int64_t total = columns * rows;
  FFogVertices.clear();
  // Half a cell in overlay pixels: a width of 200 with 100 columns at zoom 2 gives 2, so a cell is
  // 4 pixels wide.
  const float hx = float(Width) / float(columns) * FZoom / 2, hz = float(Height) / float(rows) * FZoom / 2;
  // The size of a cell in map units. With a map width of 256 and 64 columns a cell is 4 wide, and
  // the centre of column 0 is at 2 - 128 = -126.
  const float cw = float(MapWidth) / float(columns), ch = float(MapHeight) / float(rows);
  const auto centre = [&](int64_t column, int64_t row) {
    return MapToOverlay((float(column) + 0.5f) * cw - float(MapWidth) / 2, (float(row) + 0.5f) * ch - float(MapHeight) / 2);
  };
  for (int64_t i = 0; i < total;) {
    // Cells are numbered row by row. With 10 columns, cell 23 is in row 2, which ends at cell 29;
    // a run stored as ending at 26 covers columns 3 to 6, and the walk goes on at 27.
    const int64_t row = i / columns, rowEnd = (row + 1) * columns - 1;
    // The run's stored end cell, kept within its row: the walk always advances and never leaves
    // the grid, whatever the cell holds.
    const int64_t last = std::clamp<int64_t>(fow->LOSRunEnd(int32_t(i)), i, rowEnd);
    // The first cell stands for its whole run. The rectangle goes from half a cell before the
    // first centre to half a cell behind the last, so neighbouring runs meet without a gap.
    if (fow->LOSVisibility(int32_t(i)) == 0) {
      const TXMapPoint a = centre(i - row * columns, row), b = centre(last - row * columns, row);
      FFogVertices.push_back({a.X - hx, a.Z + hz});
      FFogVertices.push_back({a.X - hx, a.Z - hz});
      FFogVertices.push_back({b.X + hx, b.Z - hz});
      FFogVertices.push_back({b.X + hx, b.Z + hz});
    }
    i = last + 1;
  }
  // With nothing to draw, the function leaves before any GL state has been changed.
  if (FFogVertices.empty() || !rci.GLStates) return;
  TKVRStateCache& states = *rci.GLStates;
  GLfloat colour[4];
  GL->glGetFloatv(GL_CURRENT_COLOR, colour);
  // What the fog changes is read first and put back at the end, since markers and outline are
  // drawn next with the same state cache.
  const bool texturing = states.IsEnabled(capTexture2D), lighting = states.IsEnabled(capLighting),
             blending = states.IsEnabled(capBlend), colourMaterial = states.IsEnabled(capColorMaterial);
  const GLenum face = states.ColorMaterialFace(), mode = states.ColorMaterialMode();
  states.Disable(capTexture2D);
  states.Disable(capLighting);
  states.Disable(capBlend);
  states.Enable(capColorMaterial);
  states.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  const TVector4f fog = fow->FogColor();
  GL->glColor4f(fog.X, fog.Y, fog.Z, fog.W);
  const GLsizei count = GLsizei(FFogVertices.size());
  GL->glEnableClientState(GL_VERTEX_ARRAY);
  // OpenGL reads straight from the vector, so it must not grow before the draw call. A stride of 0
  // needs each element to be exactly two floats.
  GL->glVertexPointer(2, GL_FLOAT, 0, FFogVertices.data());
  const bool lock = Caps().EXT_compiled_vertex_array && GL->glLockArraysEXT && GL->glUnlockArraysEXT;
  if (lock) GL->glLockArraysEXT(0, count);
  GL->glDrawArrays(GL_QUADS, 0, count);
  if (lock) GL->glUnlockArraysEXT();
  GL->glDisableClientState(GL_VERTEX_ARRAY);
  states.SetColorMaterial(face, mode);
  states.SetGLState(capColorMaterial, colourMaterial);
  states.SetGLState(capBlend, blending);
  states.SetGLState(capLighting, lighting);
  states.SetGLState(capTexture2D, texturing);
  GL->glColor4fv(colour);
}

// Draws the markers as textured quads from one atlas material, so a single glBegin block serves
// them all in each material pass.
void TXMiniMap::DrawMarkers(TRenderContextInfo& rci) {
  if (FSlots.empty()) return;
  TKVRMaterial& atlas = FPrimitives->Material();
  atlas.Apply(rci);
  do {
    GL->glBegin(GL_QUADS);
    GL->glNormal3f(0, 1, 0);
    // Going from the last slot to the first puts markers in lower slots on top of the others.
    for (int32_t i = GetPrimitiveCount() - 1; i >= 0; --i) {
      const TXPrimitive* m = FSlots[size_t(i)].get();
      if (!m) {
        // An empty slot met on the way is noted when the remembered free slot is unset or lies
        // beyond the end of the list.
        if (FFreeSlot == -1 || FFreeSlot >= GetPrimitiveCount()) FFreeSlot = i;
        continue;
      }
      if (!m->Visible || m->BlinkHidden()) continue;
      const TXMMPrimitiveItem* d = FPrimitives->GetItem(m->Definition);
      if (!d) continue;
      // A marker with NoZoom keeps its size: 16 wide gives a half width of 8 at any zoom, where
      // another grows to 16 at zoom 2.
      const float s = d->NoZoom ? 0.5f : FZoom * 0.5f;
      const float hw = d->Width * s, hh = d->Height * s;
      const TXMapPoint c = MapToOverlay(m->Position.X, m->Position.Z);
      // The direction is used directly as the sine and cosine of the rotation, so it should have
      // length 1; another length would scale the marker.
      const float dx = m->Direction.X, dz = m->Direction.Z;
      const auto corner = [&](float lx, float ly, float tu, float tv) {
        GL->glTexCoord2f(tu, tv);
        GL->glVertex2f(c.X + dz * lx - dx * ly, c.Z + dx * lx + dz * ly);
      };
      // The atlas corners are assigned half a turn round. For direction 0, -1 the rotation turns
      // each corner back by the same half turn, so a marker facing the top of the map shows its
      // image upright, and for 1, 0 the image's top points right.
      corner(hw, hh, d->LeftTop.X, 1 - d->RightBottom.Z);
      corner(-hw, hh, d->RightBottom.X, 1 - d->RightBottom.Z);
      corner(-hw, -hh, d->RightBottom.X, 1 - d->LeftTop.Z);
      corner(hw, -hh, d->LeftTop.X, 1 - d->LeftTop.Z);
    }
    GL->glEnd();
  } while (atlas.UnApply(rci));
}

void TXMiniMap::DrawOutline(TRenderContextInfo& rci) {
  if (!FrustumVisible) return;
  FFrustumLineStyle->SaveLineState(rci);
  GL->glBegin(GL_LINES);
  GL->glNormal3f(0, 1, 0);
  // Joins the four corners into a closed outline: the remainder makes the last side run from
  // corner 3 back to corner 0. The corners must be stored in order around the quad.
  for (int i = 0; i < 4; ++i) {
    const TAffineVector& p = ViewQuad[size_t(i)];
    const TAffineVector& q = ViewQuad[size_t((i + 1) % 4)];
    const TXMapPoint a = MapToOverlay(p.X, p.Z), b = MapToOverlay(q.X, q.Z);
    GL->glVertex2f(a.X, a.Z);
    GL->glVertex2f(b.X, b.Z);
  }
  GL->glEnd();
  FFrustumLineStyle->ApplyLineState(rci);
}

}  // namespace kvr
