#pragma once
// TXMiniMap: the render tree's one minimap. A screen-aligned picture of the whole map seen from
// straight above, rendered into a texture of its own only when asked for (Changed false) and at
// most once per step, with an overlay drawn at every frame in minimap pixels: the fog of war as one
// vertex array of quads, the markers ("primitives") from the atlas of their definitions in stable
// numbered slots, and the outline of what the main camera sees.
//
// The picture goes through the off-screen viewer: straight into the texture through a frame
// buffer (the texture's upload hook attaches it), or rendered and then copied where the driver has
// no frame buffer objects (and on old drivers of one vendor). Without off-screen buffers it is
// rendered through the scene's own buffer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "render/game/XRenderParts.h"
#include "world/XWorldServices.h"

namespace kvr {

class TKVRBitmap32;
class TKVRFBOHandle;
class TKVRLineBase;
class TKVRMaterial;
class TKVRMemoryViewer;
class TKVRParserStruct;
class TKVRSceneBuffer;
class TKVRTexture;
class TStream;
class TStringList;
class TXPlayers;
class TXRenderTree;
struct TKVRGLExtensionFlags;

// A point of the minimap's world plane: world X and world Z.
struct TXMapPoint {
  float X = 0, Z = 0;
  bool operator==(const TXMapPoint&) const = default;
};

// One live marker.
class TXPrimitive {
public:
  bool Visible = true;
  // The object a following behaviour ties the marker to; reads nil once it is freed.
  TComponentRef<TKVRBaseSceneObject> Owner;
  TXMapPoint Position{0, 0};
  // Heading as world X and world Z; (1, 0) points right on the minimap.
  TXMapPoint Direction{1, 0};
  float BlinkInterval = 0;
  float BlinkTime = 0;
  // Index of its definition in the minimap's definitions.
  int32_t Definition = -1;
  int32_t Tag = 0;
  int32_t BlinkCount = 0;
  // Its index in the minimap's slots.
  int32_t Slot = -1;

  void SetPosition(float x, float z) { Position = {x, z}; }
  void SetDirection(float x, float z) { Direction = {x, z}; }
  // Nothing while BlinkInterval is above 0 (also after a finished blink, until StopBlink).
  void StartBlink(int32_t count, float interval);
  void StopBlink();
  // While blinking: a step ends when BlinkTime exceeds BlinkInterval, and the count drops.
  void AdvanceBlink(float deltaTime);
  bool IsBlinking() const { return BlinkCount > 0 && BlinkInterval > 0; }
  // Hidden for this frame: blinking with an odd count.
  bool BlinkHidden() const { return IsBlinking() && (BlinkCount & 1) != 0; }
};

// One marker definition: its rectangle in the atlas (texture units, Y counted downward from the top
// of the image) and its size in minimap pixels at zoom 1.
class TXMMPrimitiveItem {
public:
  std::string Name = "<noname>";
  TXMapPoint LeftTop{0, 0}, RightBottom{0, 0};
  float Width = 2, Height = 2;
  // Kept in the file; not used for drawing.
  float CriticalScale = 0;
  TVector4f CriticalColor{0, 0, 0, 0};
  // The size does not follow the zoom.
  bool NoZoom = false;

  // Both do nothing for a nil node.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;
};

// The marker definitions with their shared atlas.
class TXMMPrimitiveCollection {
public:
  TXMMPrimitiveCollection();
  ~TXMMPrimitiveCollection();
  TXMMPrimitiveCollection(const TXMMPrimitiveCollection&) = delete;
  TXMMPrimitiveCollection& operator=(const TXMMPrimitiveCollection&) = delete;

  int32_t Count() const { return int32_t(FItems.size()); }
  // Nil outside the list.
  TXMMPrimitiveItem* GetItem(int32_t index) const;
  // The first item of that name, case ignored; nil when none.
  TXMMPrimitiveItem* FindByName(const std::string& name) const;
  int32_t IndexOfName(const std::string& name) const;
  // Appends an item named "<noname>".
  TXMMPrimitiveItem* AddItem();
  void Clear() { FItems.clear(); }
  TKVRMaterial& Material() const { return *FMaterial; }
  const std::string& TextureImage() const { return FTextureImage; }
  // A name other than the stored one (case ignored) is stored, the atlas texture enabled and the
  // picture file loaded into it.
  void SetTextureImage(const std::string& fileName);
  // The list is cleared first; false for a nil node. Each child of "Items" becomes an item, "Material"
  // loads the atlas material and "Material.Texture.Image" names the atlas picture.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

private:
  std::vector<std::unique_ptr<TXMMPrimitiveItem>> FItems;
  std::unique_ptr<TKVRMaterial> FMaterial;
  std::string FTextureImage;
};

class TXMiniMap : public TXMiniMapPart, public TXMiniMapService {
public:
  explicit TXMiniMap(TComponent* owner = nullptr);
  ~TXMiniMap() override;

  // ---- Links ----
  // Anything that is not a render tree stores nil.
  void SetRenderTree(TKVRBaseSceneObject* tree) override;
  TXRenderTree* GetRenderTree() const { return FRenderTree; }
  // Also the off-screen viewer's camera; a new camera asks for a new picture.
  void SetCamera(TKVRCamera* camera) override;
  void AssignCamera(TKVRCamera* camera) { SetCamera(camera); }
  void SetTargetObject(TKVRBaseSceneObject* target) { TargetObject = target; }
  // The fog of war the overlay draws (nil: the render tree's).
  TXFogOfWarPart* FogOfWar = nullptr;
  // The players the filter walks; nil hides nobody.
  TXPlayers* Players = nullptr;
  // Set in the game program, whose minimap is freed with the GL clean-up suspended.
  bool GameProgram = false;
  // The driver's extension flags the minimap goes by (nil: the driver's own).
  void SetGLCapabilities(const TKVRGLExtensionFlags* caps) { FCaps = caps; }
  // The driver offers off-screen buffers.
  bool OffScreenBuffers() const;

  // ---- Picture ----
  TKVRMemoryViewer* PBuffer() const { return FPBuffer.get(); }
  TKVRTexture* PictureTexture() const;
  TKVRTextureImage* MiniMapImage() override;
  TKVRMaterial& SpriteMaterial() const { return *FMaterial; }
  bool Changed() const { return FChanged; }
  // The largest picture side a settings file may ask for.
  static constexpr int32_t MaxTextureSize = 4096;
  int32_t TextureWidth() const { return FTextureWidth; }
  int32_t TextureHeight() const { return FTextureHeight; }
  // Store the size, resize the picture and the off-screen viewer and mark the picture current.
  void SetTextureWidth(int32_t value);
  void SetTextureHeight(int32_t value);
  bool FBOEnable() const;
  void SetFBOEnable(bool value);
  bool UseCustomMaterial = false;
  TKVRMaterial& CustomMaterial() const { return *FCustomMaterial; }
  float AlphaChannel = 1;
  float Rotation = 0;

  // ---- Layout and view ----
  int32_t MapWidth = 1, MapHeight = 1;
  bool FrustumVisible = true;
  TKVRLineBase& FrustumLineStyle() const { return *FFrustumLineStyle; }
  void SetFrustumLineStyle(const TKVRLineBase* style);
  float Zoom() const { return FZoom; }
  // A zoom of 0 or less (or not a number) is refused and the zoom kept; answers whether it was taken.
  bool SetZoom(float value);
  float CentralX = 0.5f, CentralY = 0.5f;
  // The screen position of the minimap's centre in the scene's current viewport, or in a viewport of
  // the given size.
  float GetAlignX() const;
  float GetAlignY() const;
  float AlignXFor(int32_t viewportWidth) const;
  float AlignYFor(int32_t viewportHeight) const;
  float ScreenToMapX(float x) const;
  float ScreenToMapY(float y) const;
  // The world point (X, Z) in overlay pixels: origin at the minimap's centre, x right, y up.
  TXMapPoint MapToOverlay(float x, float z) const;
  // The view centre (CentralX, CentralY) for a camera at world (cx, cz).
  void UpdateViewCentre(float cx, float cz);

  // ---- Markers ----
  TXMMPrimitiveCollection& MMPrimitives() const { return *FPrimitives; }
  TXPrimitive* CreatePrimitive(const std::string& name);
  TXPrimitive* GetPrimitive(int32_t index) const;
  int32_t GetPrimitiveCount() const { return int32_t(FSlots.size()); }
  void RemovePrimitive(TXPrimitive* marker);
  void FreePrimitiveSlot(int32_t index) override;
  void ClearPrimitives();
  int32_t FreeSlotHint() const { return FFreeSlot; }

  // ---- Player filter ----
  TStringList& ExcludePlayers() const { return *FExcludePlayers; }
  TStringList& IncludePlayers() const { return *FIncludePlayers; }

  // ---- Files ----
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& stream);
  bool SaveToFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  // The GUI record writer stays reachable beside the settings writer.
  using TXMiniMapPart::SaveToStream;
  void LoadCustomMaterialFromTextFile(const std::string& fileName);
  void LoadCustomTextureFromImageFile(const std::string& fileName);
  // The picture read back and saved as a Windows bitmap; false when nothing could be read or saved.
  bool SaveToBitmap(const std::string& fileName);
  // The picture texture's pixels (RGBA, bottom row first); false without a picture.
  bool ReadPicture(TKVRBitmap32& out);

  // ---- Rendering ----
  void UpdateMiniMap() override;
  void RenderTopViewCopy(TKVRTexture* texture, TKVRSceneBuffer* settingsBuffer, bool fog, bool lighting,
                         TKVRBaseSceneObject* target) override;
  void RenderTopViewFBO(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, bool fog, bool lighting,
                        TKVRBaseSceneObject* target, TKVRSceneBuffer* settingsBuffer) override;
  void RenderTopViewInBuffer(TKVRTexture* texture, TKVRFBOHandle* frameBuffer, bool fog, bool lighting,
                             TKVRBaseSceneObject* target, TKVRSceneBuffer* buffer);
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // The overlay alone, in the current viewport of the given size.
  void RenderOverlay(TRenderContextInfo& rci, int32_t viewportWidth, int32_t viewportHeight);
  // The fog quads of the last overlay (four corners each, overlay pixels).
  const std::vector<TXMapPoint>& FogVertices() const { return FFogVertices; }

  // ---- Minimap service ----
  int32_t CreatePrimitiveSlot(const std::string& definitionName) override;
  bool SetPrimitivePlace(int32_t index, float x, float z, float directionX, float directionZ) override;
  bool SetPrimitiveVisible(int32_t index, bool visible) override;
  bool GetChanged() const override { return FChanged; }
  void SetChanged(bool value) override { FChanged = value; }
  void SetMapSize(int32_t width, int32_t height) override;

private:
  struct TSavedTerrainStates;
  const TKVRGLExtensionFlags& Caps() const;
  void ReadSection(const TKVRParserStruct* section);
  void WriteSection(TKVRParserStruct* section);
  void InstallPrepareHook(bool on);
  void PrepareTexture(TKVRTexture* texture, GLenum target);
  void HideFilteredPlayers();
  void ShowHiddenObjects();
  bool SaveTerrainStates(TSavedTerrainStates& saved, bool colourMode);
  void RestoreTerrainStates(const TSavedTerrainStates& saved);
  void RaiseWaterOffScreenFlag();
  void SetupTopCamera(TKVRCamera& camera, int32_t size, float heightLess);
  // One top view with the camera's orthographic projection: everything switched for it is put back
  // however render ends.
  void TopViewPass(TKVRCamera& camera, TKVRSceneBuffer& buffer, int32_t size, const std::function<void()>& render);
  void DrawFog(TRenderContextInfo& rci);
  void DrawMarkers(TRenderContextInfo& rci);
  void DrawOutline(TRenderContextInfo& rci);

  TXRenderTree* FRenderTree = nullptr;
  std::unique_ptr<TKVRMemoryViewer> FPBuffer;
  std::unique_ptr<TKVRMaterial> FMaterial;
  std::unique_ptr<TKVRMaterial> FCustomMaterial;
  std::unique_ptr<TKVRLineBase> FFrustumLineStyle;
  std::unique_ptr<TKVRFBOHandle> FFBO;
  std::unique_ptr<TXMMPrimitiveCollection> FPrimitives;
  std::vector<std::unique_ptr<TXPrimitive>> FSlots;
  std::vector<TComponentRef<TKVRBaseSceneObject>> FHidden;
  std::unique_ptr<TStringList> FExcludePlayers, FIncludePlayers;
  std::vector<TXMapPoint> FFogVertices;
  const TKVRGLExtensionFlags* FCaps = nullptr;
  int32_t FFreeSlot = -1;
  int32_t FTextureWidth = 256, FTextureHeight = 256;
  float FZoom = 1;
  bool FChanged = false;
  bool FFBORequest = true;
  bool FHookInstalled = false;
};

}  // namespace kvr
