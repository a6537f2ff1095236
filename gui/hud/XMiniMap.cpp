// The minimap: construction, markers, layout and screen-to-map conversion, the settings file, the
// progress step. The picture and the drawing are in XMiniMapRender.cpp.
#include "gui/hud/XMiniMap.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/hud/XMiniMapPrimitiveBehaviour.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

// ---- TXPrimitive ----------------------------------------------------------------------------------

void TXPrimitive::StartBlink(int32_t count, float interval) {
  // A positive interval marks a blink already set up, and a second call leaves its count and
  // timing alone. StopBlink makes the interval negative, which lets the next call through.
  if (BlinkInterval > 0) return;
  BlinkInterval = interval;
  BlinkCount = count;
  BlinkTime = 0;
}

void TXPrimitive::StopBlink() {
  BlinkInterval = -1;
  BlinkCount = 0;
}

void TXPrimitive::AdvanceBlink(float deltaTime) {
  if (!IsBlinking()) return;
  BlinkTime += deltaTime;
  // At most one count is used per call, and the time past the interval is dropped. With an
  // interval of 0.5 and steps of 0.2, the third step reaches 0.6, lowers the count and starts
  // again from 0.
  if (BlinkTime > BlinkInterval) {
    BlinkTime = 0;
    --BlinkCount;
  }
}

// ---- Marker definitions ---------------------------------------------------------------------------

namespace {

// The picture file into the texture's image; a name outside the data folder, a missing file or a
// picture that cannot be read leaves the image empty.
bool LoadImageQuietly(TKVRTexture& texture, const std::string& fileName) {
  // The existence test and the load both use the resolved name, never the one passed in.
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return false;
  try {
    texture.Image()->LoadFromFile(resolved);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// A missing key gives the default shown, so loading replaces these fields rather than merging into
// them. A null node leaves the item as it was.
void TXMMPrimitiveItem::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  Name = node->ReadString("Name", "<noname>");
  Width = node->ReadSingle("Width", 2);
  Height = node->ReadSingle("Height", 2);
  LeftTop.X = node->ReadSingle("LeftTop.X", 0);
  // The file calls the second coordinate Y while the field is Z; SaveToParserStruct uses the same
  // pairing, and the two must stay in step.
  LeftTop.Z = node->ReadSingle("LeftTop.Y", 0);
  RightBottom.X = node->ReadSingle("RightBottom.X", 0);
  RightBottom.Z = node->ReadSingle("RightBottom.Y", 0);
  CriticalScale = node->ReadSingle("CriticalScale", 0);
  CriticalColor = node->ReadColor("CriticalColor", TVector4f{0, 0, 0, 0});
  NoZoom = node->ReadBoolean("NoZoom", false);
}

void TXMMPrimitiveItem::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  node->WriteString("Name", Name);
  node->WriteSingle("Width", Width);
  node->WriteSingle("Height", Height);
  node->WriteSingle("LeftTop.X", LeftTop.X);
  node->WriteSingle("LeftTop.Y", LeftTop.Z);
  node->WriteSingle("RightBottom.X", RightBottom.X);
  node->WriteSingle("RightBottom.Y", RightBottom.Z);
  node->WriteSingle("CriticalScale", CriticalScale);
  node->WriteColor("CriticalColor", CriticalColor);
  node->WriteBoolean("NoZoom", NoZoom);
}

TXMMPrimitiveCollection::TXMMPrimitiveCollection() : FMaterial(std::make_unique<TKVRMaterial>(nullptr)) {}

// Defined here, where TKVRMaterial is a complete type, as destroying the unique_ptr requires.
TXMMPrimitiveCollection::~TXMMPrimitiveCollection() = default;

TXMMPrimitiveItem* TXMMPrimitiveCollection::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// Names are compared without regard to case, and the first of several equal names wins.
int32_t TXMMPrimitiveCollection::IndexOfName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FItems[size_t(i)]->Name, name)) return i;
  return -1;
}

// An unknown name gives index -1, which GetItem turns into null.
TXMMPrimitiveItem* TXMMPrimitiveCollection::FindByName(const std::string& name) const {
  return GetItem(IndexOfName(name));
}

// The collection keeps ownership. The item is allocated on its own, so the pointer stays good
// while the list grows, until the item is removed.
TXMMPrimitiveItem* TXMMPrimitiveCollection::AddItem() {
  FItems.push_back(std::make_unique<TXMMPrimitiveItem>());
  return FItems.back().get();
}

void TXMMPrimitiveCollection::SetTextureImage(const std::string& fileName) {
  if (SameText(fileName, FTextureImage)) return;
  // The name is recorded before the load is tried, so a file that failed is not tried again under
  // the same name, and SaveToParserStruct still writes it.
  FTextureImage = fileName;
  TKVRTexture& t = FMaterial->Texture();
  t.SetEnabled(true);
  LoadImageQuietly(t, fileName);
}

bool TXMMPrimitiveCollection::LoadFromParserStruct(const TKVRParserStruct* node) {
  // Clearing comes before the null check, so a settings section without a collection drops the old
  // definitions instead of keeping them.
  Clear();
  if (!node) return false;
  if (const TKVRParserStruct* items = node->FindChild("Items"))
    for (const TKVRParserStruct* child : items->Children()) AddItem()->LoadFromParserStruct(child);
  if (const TKVRParserStruct* material = node->FindChild("Material")) FMaterial->LoadFromParserStruct(material);
  // Forget the old name first; otherwise SetTextureImage would return early when the new settings
  // name the same file, and the picture would not be read again.
  FTextureImage.clear();
  SetTextureImage(node->ReadString("Material.Texture.Image", ""));
  return true;
}

void TXMMPrimitiveCollection::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  TKVRParserStruct* items = node->ForceChild("Items");
  // Each "*" asked for is a new child.
  for (const auto& item : FItems) item->SaveToParserStruct(items->ForceChild("*"));
  FMaterial->SaveToParserStruct(node->ForceChild("Material"));
  node->WriteString("Material.Texture.Image", FTextureImage);
}

// ---- TXMiniMap: construction ----------------------------------------------------------------------

namespace {

// Object classes and map records make the behaviour that keeps a marker on its object by class
// name; every program with a minimap has it.
const TXBehaviourClassesRegistration MarkerBehaviourRegistration{KVRItemClassOf<TXMiniMapPrimitiveBehaviour>()};

// Both minimap materials get the same flat look: no fog, no lighting, both faces drawn. The linear
// minifying filter reads no mipmap levels, so the picture needs none.
void SetUpPlainMaterial(TKVRMaterial& m) {
  m.SetMaterialOptions(MaterialOptionBit(moIgnoreFog) | MaterialOptionBit(moNoLighting));
  m.SetFaceCulling(fcNoCull);
  TKVRTexture& t = m.Texture();
  t.SetMinFilter(miLinear);
  t.SetMagFilter(maLinear);
  t.SetEnabled(true);
}

}  // namespace

TXMiniMap::TXMiniMap(TComponent* owner)
    : FPBuffer(std::make_unique<TKVRMemoryViewer>(nullptr)),
      FMaterial(std::make_unique<TKVRMaterial>(nullptr)),
      FCustomMaterial(std::make_unique<TKVRMaterial>(nullptr)),
      FFrustumLineStyle(std::make_unique<TKVRLineBase>(nullptr)),
      FFBO(std::make_unique<TKVRFBOHandle>()),
      FPrimitives(std::make_unique<TXMMPrimitiveCollection>()),
      FExcludePlayers(std::make_unique<TStringList>()),
      FIncludePlayers(std::make_unique<TStringList>()) {
  (void)owner;
  FPBuffer->SetWidth(256);
  FPBuffer->SetHeight(256);
  FPBuffer->SetBufferCount(1);
  TKVRSceneBuffer* b = FPBuffer->Buffer();
  b->AmbientColor()->SetColor(TVector4f{1, 1, 1, 1});
  b->SetFogEnable(false);
  b->SetShadeModel(smSmooth);
  SetUpPlainMaterial(*FCustomMaterial);
  SetUpPlainMaterial(*FMaterial);
  TKVRTexture& t = FMaterial->Texture();
  t.SetTextureFormat(tfRGB);
  // A blank image gives the texture a size without any file behind it. The cast below guards the
  // case where the texture holds another image class.
  t.SetImageClassName(TKVRBlankImage::ClassInfo.Name);
  if (auto* blank = dynamic_cast<TKVRBlankImage*>(t.Image())) {
    blank->SetWidth(FTextureWidth);
    blank->SetHeight(FTextureHeight);
  }
  InstallPrepareHook(true);
  Width = 256;
  Height = 256;
  Position()->SetPoint(0, 0, 0);
  // The minimap stays hidden until something shows it, such as a settings section with Visible
  // set.
  SetVisible(false);
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  VAlign = valBottom;
  HAlign = halLeft;
  // Only the first minimap becomes the service. A later one does not displace it, and the
  // destructor withdraws the service only if it is this very object.
  if (!MiniMapService()) SetMiniMapService(this);
}

TXMiniMap::~TXMiniMap() {
  if (MiniMapService() == this) SetMiniMapService(nullptr);
  ShowHiddenObjects();
  // The handler and the camera are detached while the members still exist, so nothing can call
  // back into, or look through, a half-destroyed minimap.
  FMaterial->Texture().OnUploadImage = nullptr;
  FPBuffer->SetCamera(nullptr);
  ClearPrimitives();
  // The game frees its frame buffer and off-screen viewer without deleting render buffers or
  // releasing the context, except on NVIDIA drivers; the switch gets its old value back.
  if (GameProgram && GetGPUVendor() != gvNVidia) {
    const bool skip = GetSkipGLReleaseCalls();
    SetSkipGLReleaseCalls(true);
    const TKVRScopeExit restore([skip] { SetSkipGLReleaseCalls(skip); });
    // Both are freed explicitly inside this block, because member destructors would run after the
    // switch has its old value back. When the condition above is false, those destructors free
    // them.
    FFBO.reset();
    FPBuffer.reset();
  }
}

// FCaps, when set, stands in for the global extension flags. OffScreenBuffers and FBOEnable both
// ask through here, so they agree about the driver.
const TKVRGLExtensionFlags& TXMiniMap::Caps() const { return FCaps ? *FCaps : KVRGLExtensions; }

bool TXMiniMap::OffScreenBuffers() const { return Caps().WGL_ARB_pbuffer || Caps().EXT_framebuffer_object; }

void TXMiniMap::SetRenderTree(TKVRBaseSceneObject* tree) {
  // A tree of another class becomes null, and the base class is given that null too, so both hold
  // the same tree.
  FRenderTree = dynamic_cast<TXRenderTree*>(tree);
  TXMiniMapPart::SetRenderTree(FRenderTree);
}

void TXMiniMap::SetCamera(TKVRCamera* camera) {
  TXMiniMapPart::SetCamera(camera);
  FPBuffer->SetCamera(camera);
  // DoProgress calls UpdateMiniMap only while FChanged is false, so clearing it asks for a picture
  // from the new camera.
  FChanged = false;
}

TKVRTexture* TXMiniMap::PictureTexture() const { return &FMaterial->Texture(); }

// This follows UseCustomMaterial, whereas PictureTexture always means the minimap's own picture.
TKVRTextureImage* TXMiniMap::MiniMapImage() {
  return UseCustomMaterial ? FCustomMaterial->Texture().Image() : FMaterial->Texture().Image();
}

void TXMiniMap::SetTextureWidth(int32_t value) {
  FTextureWidth = value;
  // The size is held by the field, the blank image and the off-screen buffer, and they have to
  // match. An image of another class has no size to set, so it is left alone.
  if (auto* blank = dynamic_cast<TKVRBlankImage*>(PictureTexture()->Image())) blank->SetWidth(FTextureWidth);
  FPBuffer->SetWidth(FTextureWidth);
  FChanged = true;
}

void TXMiniMap::SetTextureHeight(int32_t value) {
  FTextureHeight = value;
  if (auto* blank = dynamic_cast<TKVRBlankImage*>(PictureTexture()->Image())) blank->SetHeight(FTextureHeight);
  FPBuffer->SetHeight(FTextureHeight);
  FChanged = true;
}

// The request is kept apart from what the driver can do: this is true only when both agree, while
// SetFBOEnable compares with and stores the request alone.
bool TXMiniMap::FBOEnable() const { return FFBORequest && Caps().EXT_framebuffer_object; }

void TXMiniMap::SetFBOEnable(bool value) {
  if (value == FFBORequest) return;
  FFBORequest = value;
  InstallPrepareHook(value);
  FChanged = true;
}

void TXMiniMap::SetFrustumLineStyle(const TKVRLineBase* style) {
  if (style) FFrustumLineStyle->Assign(style);
}

// Returns false and keeps the old zoom for a rejected value. The test is written as a negated
// comparison so that NaN is refused as well; isfinite catches infinity.
bool TXMiniMap::SetZoom(float value) {
  // A zoom of 0 or less would divide by zero in the texture window and the screen-to-map conversion.
  if (!(value > 0) || !std::isfinite(value)) return false;
  FZoom = value;
  return true;
}

void TXMiniMap::SetMapSize(int32_t width, int32_t height) {
  MapWidth = width;
  MapHeight = height;
  // As in SetCamera, this lets the next progress step update the picture.
  FChanged = false;
}

// ---- Layout -------------------------------------------------------------------------------------

float TXMiniMap::GetAlignX() const { return AlignXFor(ViewportWidth()); }

float TXMiniMap::GetAlignY() const { return AlignYFor(ViewportHeight()); }

// Gives the X of the minimap's centre, not of its left edge. With a width of 256 in a viewport of
// 1024 and no offset, halLeft gives 128, halMiddle 512 and halRight 896. The halves are integer
// divisions, so a width of 255 counts as 127; an alignment not listed gives 0 and ignores the
// position.
float TXMiniMap::AlignXFor(int32_t viewportWidth) const {
  const int32_t w = RoundInt(double(Width));
  const float px = Position()->X();
  switch (HAlign) {
    case halLeft: return float(w / 2) + px;
    case halMiddle: return float(viewportWidth / 2) + px;
    case halRight: return float(viewportWidth - w / 2) + px;
    default: return 0;
  }
}

// The vertical counterpart, again for the centre: a height of 256 in a viewport of 768 gives 640
// for valBottom.
float TXMiniMap::AlignYFor(int32_t viewportHeight) const {
  const int32_t h = RoundInt(double(Height));
  const float py = Position()->Y();
  switch (VAlign) {
    case valTop: return float(h / 2) + py;
    case valMiddle: return float(viewportHeight / 2) + py;
    case valBottom: return float(viewportHeight - h / 2) + py;
    default: return 0;
  }
}

namespace {

// Pixels per world unit at zoom 1; 0 for a map or minimap without size.
float PixelsPerUnit(int32_t width, int32_t height, int32_t mapWidth, int32_t mapHeight) {
  if (mapWidth <= 0 || mapHeight <= 0) return 0;
  // The smaller ratio lets the whole map fit without distortion: 256 by 256 pixels over a map of
  // 1024 by 512 gives min(0.25, 0.5) = 0.25.
  return std::min(float(width) / float(mapWidth), float(height) / float(mapHeight));
}

}  // namespace

float TXMiniMap::ScreenToMapX(float x) const {
  const float a = PixelsPerUnit(Width, Height, MapWidth, MapHeight);
  if (a <= 0) return 0;
  const float d = float(std::max(MapWidth, MapHeight));
  // The pixel offset from the minimap's centre is turned into world units, then the view centre is
  // added. With 0.25 pixels per unit, zoom 2, a map of 1024 by 1024 and CentralX 0.75, a point 64
  // pixels right of the centre gives 64 / 0.25 / 2 + 1024 * 0.25 = 384.
  return (x - GetAlignX()) / a / FZoom + d * (CentralX - 0.5f);
}

float TXMiniMap::ScreenToMapY(float y) const {
  const float a = PixelsPerUnit(Width, Height, MapWidth, MapHeight);
  if (a <= 0) return 0;
  const float d = float(std::max(MapWidth, MapHeight));
  // CentralY enters with the opposite sign to CentralX because UpdateViewCentre stores it as 1
  // minus the share of z. On a map 1024 high at zoom 2, z = 256 is stored as 0.25, and 1024 * (0.5
  // - 0.25) gives 256 again at the centre.
  return (y - GetAlignY()) / a / FZoom + d * (0.5f - CentralY);
}

// The result is an offset from the view centre. For a 256-pixel minimap over a 1024-unit square
// map at zoom 2 with CentralX 0.75, world x = 256 gives 0.25 * 2 * 256 - 0.25 * 256 * 2 = 0.
TXMapPoint TXMiniMap::MapToOverlay(float x, float z) const {
  const float a = PixelsPerUnit(Width, Height, MapWidth, MapHeight);
  const float ox = (CentralX - 0.5f) * float(Width) * FZoom;
  const float oy = (0.5f - CentralY) * float(Height) * FZoom;
  return {a * FZoom * x - ox, oy - a * FZoom * z};
}

void TXMiniMap::UpdateViewCentre(float cx, float cz) {
  // A map without size would divide by zero below, so the view rests on the middle.
  if (MapWidth <= 0 || MapHeight <= 0) {
    CentralX = CentralY = 0.5f;
    return;
  }
  const float d = float(std::max(MapWidth, MapHeight));
  // World coordinates have their origin in the middle of the map; adding half the size turns them
  // into a share from 0 to 1.
  float u = (cx + float(MapWidth / 2)) / float(MapWidth);
  float v = 1 - (cz + float(MapHeight / 2)) / float(MapHeight);
  const auto clampInto = [&](float t, int32_t size) {
    // The centre may move only when this side of the map, at this zoom, is longer than the window;
    // otherwise the side is centred at 0.5. The same condition guarantees lo < hi.
    if (float(size) / d * FZoom > 1) {
      // The limits stop the window at the map's edge: a square map at zoom 2 shows half of it at
      // once, so the centre is held between 0.25 and 0.75.
      const float lo = 0.5f - float(size) / (2 * d) + 0.5f / FZoom;
      const float hi = 0.5f + float(size) / (2 * d) - 0.5f / FZoom;
      return std::max(std::min(t, hi), lo);
    }
    return 0.5f;
  };
  u = clampInto(u, MapWidth);
  v = clampInto(v, MapHeight);
  CentralX = u;
  CentralY = v;
}

// ---- Markers --------------------------------------------------------------------------------------

TXPrimitive* TXMiniMap::CreatePrimitive(const std::string& name) {
  // An unknown name returns null before any slot is touched.
  const int32_t definition = FPrimitives->IndexOfName(name);
  if (definition < 0) return nullptr;
  auto marker = std::make_unique<TXPrimitive>();
  // The marker refers to its definition by index, so the number holds only while the definitions
  // keep their order.
  marker->Definition = definition;
  int32_t slot;
  // Just the most recently freed slot is remembered. It is reused only if it still exists and is
  // still empty; otherwise the list grows by one, even if it has other holes.
  if (FFreeSlot >= 0 && FFreeSlot < GetPrimitiveCount() && !FSlots[size_t(FFreeSlot)]) {
    slot = FFreeSlot;
  } else {
    slot = GetPrimitiveCount();
    FSlots.emplace_back();
  }
  marker->Slot = slot;
  FSlots[size_t(slot)] = std::move(marker);
  FFreeSlot = -1;
  // Ownership has moved into the slot, so the pointer is taken from there; the local one is null
  // by now.
  return FSlots[size_t(slot)].get();
}

// Null means either an index out of range or an empty slot, so callers need a single test.
TXPrimitive* TXMiniMap::GetPrimitive(int32_t index) const {
  return index >= 0 && index < GetPrimitiveCount() ? FSlots[size_t(index)].get() : nullptr;
}

void TXMiniMap::FreePrimitiveSlot(int32_t index) {
  if (index < 0 || index >= GetPrimitiveCount()) return;
  // The slot is emptied but not erased, because erasing it would shift the numbers of the markers
  // behind it. The marker itself is destroyed on return.
  std::unique_ptr<TXPrimitive> marker = std::move(FSlots[size_t(index)]);
  FFreeSlot = index;
}

void TXMiniMap::RemovePrimitive(TXPrimitive* marker) {
  if (!marker) return;
  int32_t slot = marker->Slot;
  // The marker's own slot number is believed only if that slot really holds it; if not, all slots
  // are searched.
  if (GetPrimitive(slot) != marker) {
    slot = -1;
    for (int32_t i = 0; i < GetPrimitiveCount(); ++i)
      if (FSlots[size_t(i)].get() == marker) slot = i;
  }
  if (slot < 0) {
    // A marker in no slot is not owned by this minimap, so it is deleted directly. Either way the
    // caller's pointer is dead after this call.
    delete marker;
    return;
  }
  FreePrimitiveSlot(slot);
}

// All marker pointers and slot numbers handed out earlier become invalid here.
void TXMiniMap::ClearPrimitives() {
  FSlots.clear();
  FFreeSlot = -1;
}

// This and the two setters below work with slot numbers instead of pointers: -1 reports an unknown
// definition, and false an empty or missing slot.
int32_t TXMiniMap::CreatePrimitiveSlot(const std::string& definitionName) {
  TXPrimitive* marker = CreatePrimitive(definitionName);
  return marker ? marker->Slot : -1;
}

bool TXMiniMap::SetPrimitivePlace(int32_t index, float x, float z, float directionX, float directionZ) {
  TXPrimitive* marker = GetPrimitive(index);
  if (!marker) return false;
  marker->SetPosition(x, z);
  marker->SetDirection(directionX, directionZ);
  return true;
}

bool TXMiniMap::SetPrimitiveVisible(int32_t index, bool visible) {
  TXPrimitive* marker = GetPrimitive(index);
  if (!marker) return false;
  marker->Visible = visible;
  return true;
}

// ---- Progress ---------------------------------------------------------------------------------------

void TXMiniMap::DoProgress(const TKVRProgressTimes& progressTime) {
  // The inherited step may free this minimap, so the watch is taken before it and no member is
  // touched afterwards unless the owner is still alive.
  const TFreeWatch watch = WatchFree();
  TXMiniMapPart::DoProgress(progressTime);
  if (!watch.OwnerAlive()) return;
  int32_t used = 0;
  for (int32_t i = GetPrimitiveCount() - 1; i >= 0; --i) {
    TXPrimitive* marker = FSlots[size_t(i)].get();
    if (!marker) continue;
    marker->AdvanceBlink(float(progressTime.deltaTime));
    // The walk runs from the back, so the first marker met fixes the length to keep; the later
    // ones only advance their blinking.
    if (used == 0) used = i + 1;
  }
  // Only empty slots at the end are cut, so the numbers of living markers do not change. With
  // markers in slots 0 and 2 of five, three slots remain and slot 1 stays a hole. At least one
  // slot is kept, even if empty.
  FSlots.resize(size_t(std::max(used, 1)));
  // The remembered free slot may just have been cut off.
  if (FFreeSlot >= GetPrimitiveCount()) FFreeSlot = -1;
  if ((FBOEnable() || OffScreenBuffers()) && !FChanged) UpdateMiniMap();
}

// ---- Settings file ----------------------------------------------------------------------------------

namespace {

// The position in the name table is the enum value, so the table must follow the enum's order. An
// unknown name keeps the current alignment.
template <class TEnum>
TEnum AlignByName(const std::string& name, const std::string_view (&names)[8], TEnum current) {
  for (int i = 0; i < 8; ++i)
    if (SameText(names[i], name)) return TEnum(i);
  return current;
}

}  // namespace

void TXMiniMap::ReadSection(const TKVRParserStruct* s) {
  // The picture's size is bounded: it sizes the buffers of the off-screen pass.
  SetTextureWidth(std::clamp(s->ReadInteger("ImageWidth", 256), 1, MaxTextureSize));
  SetTextureHeight(std::clamp(s->ReadInteger("ImageHeight", 256), 1, MaxTextureSize));
  FrustumVisible = s->ReadBoolean("FrustumVisible", false);
  const auto size = [s](const char* key) {
    // The value is limited before rounding, so that it fits a 32-bit integer; NaN and infinity
    // become 256, the same as a missing key.
    const float v = s->ReadSingle(key, 256);
    return std::isfinite(v) ? KVRGuiBounded(RoundInt(double(std::clamp(v, -1e7f, 1e7f)))) : 256;
  };
  Width = size("Width");
  Height = size("Height");
  VAlign = AlignByName(s->ReadString("VAlign", ""), KVRVAlignNames, VAlign);
  HAlign = AlignByName(s->ReadString("HAlign", ""), KVRHAlignNames, HAlign);
  const TVector4f p = s->ReadVector("Position", TVector4f{0, 0, 0, 0});
  Position()->SetPoint(p.X, p.Y, p.Z);
  SetVisible(s->ReadBoolean("Visible", false));
  // A missing line style keeps the current one, whereas a missing marker collection, passed on as
  // null below, empties the definitions.
  if (TKVRParserStruct* style = s->FindChild("FrustumLineStyle")) FFrustumLineStyle->LoadFromParserStruct(style);
  FPrimitives->LoadFromParserStruct(s->FindChild("PrimitiveCollection"));
}

// Uses the same keys as ReadSection, so the two must change together. The zoom, the map size and
// the custom material are not saved.
void TXMiniMap::WriteSection(TKVRParserStruct* s) {
  s->WriteInteger("ImageWidth", FTextureWidth);
  s->WriteInteger("ImageHeight", FTextureHeight);
  s->WriteBoolean("FrustumVisible", FrustumVisible);
  s->WriteSingle("Width", float(Width));
  s->WriteSingle("Height", float(Height));
  s->WriteString("VAlign", KVRVAlignNames[VAlign]);
  s->WriteString("HAlign", KVRHAlignNames[HAlign]);
  const TVector4f& p = Position()->AsVector();
  s->WriteVector("Position", TVector4f{p.X, p.Y, p.Z, p.W});
  s->WriteBoolean("Visible", Visible());
  FFrustumLineStyle->SaveToParserStruct(s->ForceChild("FrustumLineStyle"));
  FPrimitives->SaveToParserStruct(s->ForceChild("PrimitiveCollection"));
}

void TXMiniMap::LoadFromFile(const std::string& fileName) {
  // A resource set without a minimap file keeps the default (hidden) minimap.
  if (fileName.empty()) return;
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  TKVRParserEx doc;
  if (!doc.LoadFromFile(resolved)) return;
  // Sections are applied in turn to the same minimap, so the last one decides. Most keys it lacks
  // return to their defaults instead of keeping what an earlier section set.
  for (const TKVRParserStruct* section : doc.Sections()) ReadSection(section);
}

void TXMiniMap::LoadFromStream(TStream& stream) {
  TKVRParserEx doc;
  if (!doc.LoadFromStream(&stream)) return;
  for (const TKVRParserStruct* section : doc.Sections()) ReadSection(section);
}

bool TXMiniMap::SaveToFile(const std::string& fileName) {
  std::string resolved;
  // Saving needs the name to be confined to the data folder but not the file to exist, unlike
  // loading.
  if (!ConfineFileName(fileName, resolved)) return false;
  TKVRParserEx doc;
  WriteSection(doc.AddSection(nullptr));
  return doc.SaveToFile(resolved);
}

void TXMiniMap::SaveToStream(TStream& stream) {
  TKVRParserEx doc;
  WriteSection(doc.AddSection(nullptr));
  doc.SaveToStream(&stream);
}

void TXMiniMap::LoadCustomMaterialFromTextFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) return;
  TKVRParserEx doc;
  // The count is checked before the first section is fetched. Every failure on the way leaves the
  // custom material unchanged.
  if (!doc.LoadFromFile(resolved) || doc.GetCount() == 0) return;
  if (const TKVRParserStruct* m = doc.GetSection(0)->FindChild("Material")) FCustomMaterial->LoadFromParserStruct(m);
}

void TXMiniMap::LoadCustomTextureFromImageFile(const std::string& fileName) {
  TKVRTexture& t = FCustomMaterial->Texture();
  std::string resolved;
  if (!ConfineFileName(fileName, resolved) || !FileStreamExists(resolved)) {
    // A name that is refused or missing switches the custom texture off, so the previous picture
    // is not shown in its place.
    t.SetEnabled(false);
    return;
  }
  // The image class has to suit the file before loading: a .dds file, in any letter case, needs
  // its own class, and other files share the general picture class.
  const std::string wanted =
      SameText(ExtractFileExt(resolved), ".dds") ? TKVRDDSImage::ClassInfo.Name : TKVRPicFileImage::ClassInfo.Name;
  if (t.GetImageClassName() != wanted) t.SetImageClassName(wanted);
  // The name goes in as it was given, because LoadImageQuietly resolves it itself.
  LoadImageQuietly(t, fileName);
  t.SetEnabled(true);
}

bool TXMiniMap::SaveToBitmap(const std::string& fileName) {
  TKVRBitmap32 bitmap;
  // The picture is read before any file is opened, so a failed read leaves an existing file
  // untouched.
  if (!ReadPicture(bitmap)) return false;
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  TKVRBMPGraphic graphic;
  graphic.AssignFrom(bitmap);
  return SaveFile(resolved, [&](TStream& stream) { graphic.SaveToStream(stream); });
}

}  // namespace kvr
