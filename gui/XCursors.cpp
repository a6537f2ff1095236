/*
 * Keeps a numbered set of mouse cursors, reads and writes them as a parser document, and shows the
 * current one through the game window or as a textured quad. The collection owns a material
 * library, and its items each add one material to it and build a system cursor and a texture from
 * their files. Item fields are plain data, so BuildCursor has to run after the files, hot spot or
 * Index change. The layer finds its item by Index, not by place in the collection, and needs a
 * Refresh after the collection's contents or UseIconCursors change.
 */
#include "gui/XCursors.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace kvr {

namespace {

// The resolved name of an existing file named from outside; empty when refused or missing.
std::string ExistingFile(const std::string& name) {
  std::string resolved;
  // The order matters: ConfineFileName fills in the resolved name, and only that name is tested
  // for existence and handed back.
  if (name.empty() || !ConfineFileName(name, resolved) || !FileStreamExists(resolved)) return std::string();
  return resolved;
}

// The picture (row 0 at the bottom) as a Qt image, top row first, alpha kept.
QImage ToImage(const TKVRGraphic& picture) {
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGBA8888);
  // Rows are copied singly because their order is reversed: with a height of 3, image row 0 takes
  // picture row 2. Four bytes per pixel match Format_RGBA8888.
  for (int32_t y = 0; y < picture.Height(); ++y)
    std::memcpy(image.scanLine(y), picture.Pixel(0, picture.Height() - 1 - y), size_t(picture.Width()) * 4);
  return image;
}

}  // namespace

// ---- HUD sprite -------------------------------------------------------------------------------------

TKVRHUDSprite::TKVRHUDSprite(TComponent* owner) : TKVRSprite(owner) {
  SetWidth(16);
  SetHeight(16);
  // The quad is placed by its own matrices in DoRender, so its scene position says nothing about
  // whether it is on screen; culling by that position could drop a visible sprite.
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
}

void TKVRHUDSprite::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (rci.NoColorPass) return;
  if (renderSelf) {
    const float vw = float(rci.ViewPortSizeX), vh = float(rci.ViewPortSizeY);
    // 96 dots per inch is scale 1. At 192 both the position and the size double, so a 16 pixel
    // sprite covers 32 viewport pixels.
    const float s = rci.RenderDPI > 0 ? float(rci.RenderDPI) / 96 : 1;
    const float halfW = s * Width() / 2, halfH = s * Height() / 2;
    const TVector4f& at = Position()->AsVector();
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    // Maps pixels to clip coordinates, where the viewport spans -1 to 1. With an 800 by 600
    // viewport at scale 1, position (0, 0) is translated to (-400, 300) and scaled to (-1, 1), the
    // top left corner. The test avoids a division by zero for an empty viewport.
    if (vw > 0 && vh > 0) GL->glScalef(2 / vw, 2 / vh, 1);
    GL->glTranslatef(s * at.X - vw / 2, vh / 2 - s * at.Y, at.Z);
    // Rotating after the translation turns the quad about its own centre. The rotation is applied
    // in pixel units, before the uneven viewport scale, so the sprite is not skewed.
    if (Rotation() != 0) GL->glRotatef(Rotation(), 0, 0, 1);
    // The old depth state is read before it is changed, so that the scope exit below can put it
    // back.
    const bool depthTest = rci.GLStates ? rci.GLStates->IsEnabled(capDepthTest) : true;
    const bool depthMask = rci.GLStates ? rci.GLStates->DepthMask() : true;
    if (rci.GLStates) {
      rci.GLStates->Disable(capDepthTest);
      rci.GLStates->SetDepthMask(false);
    }
    // Runs at the end of this block, also when drawing throws. The children are therefore drawn
    // with the caller's matrices and depth state again, and the matrix mode is left at
    // GL_MODELVIEW.
    const TKVRScopeExit restore([&] {
      if (rci.GLStates) {
        rci.GLStates->SetDepthMask(depthMask);
        if (depthTest) rci.GLStates->Enable(capDepthTest);
      }
      GL->glMatrixMode(GL_PROJECTION);
      GL->glPopMatrix();
      GL->glMatrixMode(GL_MODELVIEW);
      GL->glPopMatrix();
    });
    Material()->Apply(rci);
    do {
      // Set inside the loop because applying a further pass may set the material colours anew.
      if (AlphaChannel() != 1 && rci.GLStates) rci.GLStates->SetMaterialAlpha(GL_FRONT, AlphaChannel());
      GL->glBegin(GL_QUADS);
      GL->glNormal3f(0, 0, 1);
      GL->glTexCoord2f(0, 0);
      GL->glVertex2f(-halfW, -halfH);
      GL->glTexCoord2f(float(XTiles), 0);
      GL->glVertex2f(halfW, -halfH);
      GL->glTexCoord2f(float(XTiles), float(YTiles));
      GL->glVertex2f(halfW, halfH);
      GL->glTexCoord2f(0, float(YTiles));
      GL->glVertex2f(-halfW, halfH);
      GL->glEnd();
    } while (Material()->UnApply(rci));
  }
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

// ---- Cursor items -----------------------------------------------------------------------------------

TXCursorItem::TXCursorItem(TCollection* collection) : TCollectionItem(collection) {
  if (auto* cursors = dynamic_cast<TXCursorsCollection*>(collection)) {
    // The material lives in the collection's library under a name built from the item's ID, which
    // the cursor layer later uses to select it. In another kind of collection FMaterial stays
    // null, which BuildCursor and Refresh check for.
    FMaterial = cursors->MaterialLibrary().Materials().Add();
    FMaterial->SetName("mat_" + std::to_string(ID()));
  }
}

TXCursorItem::~TXCursorItem() {
  DestroyCursor();
  delete FMaterial;
}

void TXCursorItem::DestroyCursor() {
  if (!FCursor) return;
  // Uses the number stored at registration, because Index is a public field and may have changed
  // since then.
  UnregisterSystemCursor(FRegisteredIndex, this);
  FCursor.reset();
}

void TXCursorItem::Assign(const TPersistent* source) {
  const auto* item = dynamic_cast<const TXCursorItem*>(source);
  if (!item) {
    TCollectionItem::Assign(source);
    return;
  }
  // The number too: a copy without it (every cursor 0) would lose what elements refer to.
  Index = item->Index;
  Name = item->Name;
  FileIcon = item->FileIcon;
  FileTexture = item->FileTexture;
  SpotX = item->SpotX;
  SpotY = item->SpotY;
  CursorWidth = item->CursorWidth;
  CursorHeight = item->CursorHeight;
  BuildCursor();
}

void TXCursorItem::BuildCursor() {
  // The old cursor goes first, so an item whose icon file is now missing or unreadable ends up
  // with no system cursor instead of a stale one.
  DestroyCursor();
  // Cursors of the window toolkit need its application; without one no window shows them.
  const std::string icon = ExistingFile(FileIcon);
  // The cast gives null both without an application and with a plain QCoreApplication, which
  // cannot make pixmaps. Index 0 and below are never registered.
  if (!icon.empty() && Index > 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    try {
      // A ".cur" file brings its own hot spot, so SpotX and SpotY are used only for other
      // pictures. The extension is compared without regard to case.
      if (SameText(ExtractFileExt(icon), ".cur")) {
        TKVRICOGraphic cursor;
        if (LoadGraphic(icon, &cursor) && !cursor.Empty())
          FCursor = std::make_unique<QCursor>(QPixmap::fromImage(ToImage(cursor)), cursor.HotSpotX, cursor.HotSpotY);
      } else if (std::unique_ptr<TKVRGraphic> picture = LoadPicture(icon); picture && !picture->Empty()) {
        FCursor = std::make_unique<QCursor>(QPixmap::fromImage(ToImage(*picture)), SpotX, SpotY);
      }
    } catch (const Exception& e) {
      // A failed load is only logged. FCursor stays empty, nothing is registered, and the texture
      // below is still tried.
      DebugLogError("TXCursorItem: " + e.Message());
      FCursor.reset();
    }
    if (FCursor) {
      FRegisteredIndex = Index;
      RegisterSystemCursor(Index, *FCursor, this);
    }
  }
  // The texture does not depend on the window toolkit or on Index, so the sprite display works
  // where no system cursor can be made.
  const std::string texture = ExistingFile(FileTexture);
  if (!texture.empty() && FMaterial) {
    TKVRTexture& t = FMaterial->Material().Texture();
    t.SetDisabled(false);
    if (t.GetImageClassName() != "TKVRPersistentImage") t.SetImageClassName("TKVRPersistentImage");
    try {
      t.Image()->LoadFromFile(texture);
    } catch (const Exception& e) {
      DebugLogError("TXCursorItem: " + e.Message());
    }
  }
}

// ---- Cursor collection ------------------------------------------------------------------------------

TXCursorsCollection::TXCursorsCollection()
    : TCollection(ItemClassOf<TXCursorItem>()), FMaterials(std::make_unique<TKVRMaterialLibrary>()) {}

// The items free their materials in the library, which must still be there.
TXCursorsCollection::~TXCursorsCollection() { Clear(); }

TXCursorItem* TXCursorsCollection::AddItem() {
  auto* item = static_cast<TXCursorItem*>(Add());
  // Add has already counted the new item, so the first one is named "DefaultName0".
  item->Name = "DefaultName" + std::to_string(Count() - 1);
  return item;
}

TXCursorItem* TXCursorsCollection::GetItem(int index) const {
  // The cast relies on the constructor having given TXCursorItem as the item class. A position out
  // of range gives null.
  return index >= 0 && index < Count() ? static_cast<TXCursorItem*>(Items(index)) : nullptr;
}

TXCursorItem* TXCursorsCollection::FindByIndex(int32_t index) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Index == index) return GetItem(i);
  return nullptr;
}

TXCursorItem* TXCursorsCollection::FindByName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->Name, name)) return GetItem(i);
  return nullptr;
}

void TXCursorsCollection::LoadFromFile(const std::string& name) {
  const std::string resolved = ExistingFile(name);
  if (resolved.empty()) return;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmFileLoad);
  if (!stream) return;
  LoadFromStream(stream.get());
  // Keeps the name as the caller gave it, not the resolved one. It is set last, so an exception
  // while reading leaves the previous name.
  FileName = name;
}

void TXCursorsCollection::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  TKVRParserEx doc;
  if (!doc.LoadFromStream(stream) || doc.GetCount() == 0) return;
  const TKVRParserStruct* section = doc.GetSection(0);
  // The current value serves as the default, so a document without this key leaves the flag alone.
  // Clear does not reset it either.
  UseIconCursors = section->ReadBoolean("UseIconCursors", UseIconCursors);
  const TKVRParserStruct* list = section->FindChild("Cursors");
  if (!list) return;
  // Children are taken whatever their names are. A missing key keeps the value the new item
  // started with, such as its default name.
  for (const TKVRParserStruct* node : list->Children()) {
    TXCursorItem* item = AddItem();
    item->Name = node->ReadString("Name", item->Name);
    item->Index = node->ReadInteger("Index", item->Index);
    item->CursorWidth = node->ReadInteger("CurWidth", item->CursorWidth);
    item->CursorHeight = node->ReadInteger("CurHeight", item->CursorHeight);
    item->FileIcon = node->ReadString("FileIcon", item->FileIcon);
    item->FileTexture = node->ReadString("FileTexture", item->FileTexture);
    item->SpotX = node->ReadInteger("SpotX", 0);
    item->SpotY = node->ReadInteger("SpotY", 0);
    if (const TKVRParserStruct* material = node->FindChild("TextureMaterial"))
      item->Material()->Material().LoadFromParserStruct(material);
    // Built last because it needs the number, files and hot spot read above. The texture from
    // FileTexture is also loaded after the material's own settings and so replaces the texture
    // image they gave.
    item->BuildCursor();
  }
}

bool TXCursorsCollection::SaveToFile(const std::string& name) {
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return false;
  return SaveFile(resolved, [this](TStream& s) { SaveToStream(&s); });
}

void TXCursorsCollection::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  section->WriteBoolean("UseIconCursors", UseIconCursors);
  TKVRParserStruct* list = section->ForceChild("Cursors");
  for (int i = 0; i < Count(); ++i) {
    const TXCursorItem* item = GetItem(i);
    TKVRParserStruct* node = list->ForceChild("*");
    // These keys must match the ones LoadFromStream reads; a key renamed on one side only would
    // silently read back as its default.
    node->WriteString("Name", item->Name);
    node->WriteInteger("Index", item->Index);
    node->WriteInteger("CurWidth", item->CursorWidth);
    node->WriteInteger("CurHeight", item->CursorHeight);
    node->WriteString("FileIcon", item->FileIcon);
    node->WriteString("FileTexture", item->FileTexture);
    node->WriteInteger("SpotX", item->SpotX);
    node->WriteInteger("SpotY", item->SpotY);
    item->Material()->Material().SaveToParserStruct(node->ForceChild("TextureMaterial"));
  }
  doc.SaveToStream(stream);
}

void TXCursorsCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TXCursorsCollection*>(source);
  if (!other) {
    TCollection::Assign(source);
    return;
  }
  FileName = other->FileName;
  TCollection::Assign(source);
}

// ---- Cursor layer -----------------------------------------------------------------------------------

TXCursorLayer::TXCursorLayer(TComponent* owner) : TKVRHUDSprite(owner) {}

TXViewer* TXCursorLayer::Viewer() const { return FViewer.Get(); }

void TXCursorLayer::SetPosition(int x, int y) {
  const TVector4f& p = Position()->AsVector();
  // Only x and y change; z and w are kept. DoRender reads the position at the time of drawing, so
  // the move shows without a notice.
  Position()->SetVector4NoNotify(float(x), float(y), p.Z, p.W);
}

void TXCursorLayer::SetCursorIndex(int32_t index) {
  // An unchanged number does nothing, so after editing the current cursor's item call Refresh
  // directly.
  if (index == FCursorIndex) return;
  FCursorIndex = index;
  Refresh();
}

void TXCursorLayer::SetShowCursor(bool value) {
  if (value == FShowCursor) return;
  FShowCursor = value;
  Refresh();
}

void TXCursorLayer::SetCursors(TXCursorsCollection* collection) {
  // The collection is not owned and has to outlive its use here. There is no test for an equal
  // pointer, so setting the same collection again refreshes the display.
  FCursors = collection;
  Refresh();
}

void TXCursorLayer::SetViewer(TXViewer* viewer) {
  FViewer = viewer;
  Refresh();
}

void TXCursorLayer::Refresh() {
  TXViewer* viewer = Viewer();
  if (!viewer || !FCursors) return;
  if (FCursors->UseIconCursors) {
    // -1 asks the viewer for no cursor. The sprite is hidden in this mode, so the two displays
    // never show together.
    viewer->SetCursorIndex(FShowCursor ? FCursorIndex : -1);
    SetVisible(false);
    return;
  }
  viewer->SetCursorIndex(-1);
  // With duplicate numbers the first item wins. A hidden cursor or an unknown number gives null,
  // which hides the sprite and clears its material name below.
  const TXCursorItem* item = FShowCursor ? FCursors->FindByIndex(FCursorIndex) : nullptr;
  SetVisible(item != nullptr);
  if (item && item->Material()) {
    // The library is set before the name, since the name is looked up in it. The item's size is in
    // unscaled pixels; DoRender applies the dots per inch.
    Material()->SetMaterialLibrary(&FCursors->MaterialLibrary());
    Material()->SetLibMaterialName(item->Material()->Name());
    SetWidth(float(item->CursorWidth));
    SetHeight(float(item->CursorHeight));
  } else {
    Material()->SetLibMaterialName(std::string());
  }
}

}  // namespace kvr
