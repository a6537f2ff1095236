#pragma once
// The game's mouse cursors. A cursor file of the resource set defines them by number: each
// definition can become a system cursor of the game window (from a ".cur" file or from a picture
// with a hot spot) and carries a texture material. The cursor layer, which the render tree makes
// and draws after the interface, shows the current cursor either as the window's system cursor or
// as a textured sprite that follows the mouse, as the collection says.
//
// TKVRHUDSprite, the cursor layer's base, is a sprite placed in viewport pixels (origin top-left,
// y down), scaled with the render context's dots per inch and centred on its position.
#include <cstdint>
#include <memory>
#include <string>

#include "core/rtl/RtlCollection.h"
#include "render/game/XRenderParts.h"
#include "render/scene/KVRObjects.h"

class QCursor;

namespace kvr {

class TKVRLibMaterial;
class TKVRMaterialLibrary;
class TStream;
class TXViewer;

class TKVRHUDSprite : public TKVRSprite {
public:
  explicit TKVRHUDSprite(TComponent* owner = nullptr);
  // How often the texture repeats across and down the quad.
  int32_t XTiles = 1, YTiles = 1;
  // The quad through every pass of the material, without depth test or depth writes, with an
  // identity projection; then the children. Nothing in passes without colour.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TKVRHUDSprite(); }
};

class TXCursorsCollection;

class TXCursorItem : public TCollectionItem {
public:
  // Made with its library material ("mat_" and the item's identity) when the collection is a
  // cursor collection.
  explicit TXCursorItem(TCollection* collection);
  ~TXCursorItem() override;

  int32_t Index = 0;
  std::string Name = "<noname>";
  std::string FileIcon;
  std::string FileTexture;
  int32_t CursorWidth = 0, CursorHeight = 0;
  int32_t SpotX = 0, SpotY = 0;
  TKVRLibMaterial* Material() const { return FMaterial; }
  // The system cursor made by the last build; nil when none.
  const QCursor* SystemCursor() const { return FCursor.get(); }

  // Index, name, files, hot spot and size, then the cursor rebuilt.
  void Assign(const TPersistent* source) override;
  // The system cursor from FileIcon, registered as the window's cursor number Index (only for an
  // Index above 0 and with the window toolkit running), and the material's texture from
  // FileTexture. Missing files are skipped; names from outside are confined.
  void BuildCursor();

private:
  void DestroyCursor();
  TKVRLibMaterial* FMaterial = nullptr;
  std::unique_ptr<QCursor> FCursor;
  int32_t FRegisteredIndex = 0;
};

class TXCursorsCollection : public TCollection {
public:
  TXCursorsCollection();
  ~TXCursorsCollection() override;

  bool UseIconCursors = true;
  std::string FileName;
  TKVRMaterialLibrary& MaterialLibrary() const { return *FMaterials; }

  // A new item "DefaultName<position>".
  TXCursorItem* AddItem();
  TXCursorItem* GetItem(int index) const;
  // The first item with that Index / that name (case ignored); nil when none.
  TXCursorItem* FindByIndex(int32_t index) const;
  TXCursorItem* FindByName(const std::string& name) const;
  void SetUseIconCursors(bool value) { UseIconCursors = value; }

  // Reads the file when it exists and keeps its name; a missing or refused file changes nothing.
  void LoadFromFile(const std::string& name);
  // Empties the collection, then reads the cursor document (nothing more for nil).
  void LoadFromStream(TStream* stream);
  // Atomic: the old file stays when the save fails.
  bool SaveToFile(const std::string& name);
  void SaveToStream(TStream* stream);
  // From another collection, FileName and the items.
  void Assign(const TPersistent* source) override;

private:
  std::unique_ptr<TKVRMaterialLibrary> FMaterials;
};

// The render tree's cursor layer.
class TXCursorLayer : public TKVRHUDSprite {
public:
  explicit TXCursorLayer(TComponent* owner = nullptr);

  int32_t CursorIndex() const { return FCursorIndex; }
  bool ShowCursor() const { return FShowCursor; }
  TXCursorsCollection* Cursors() const { return FCursors; }
  TXViewer* Viewer() const;
  // The sprite's position in viewport pixels, without a change notice.
  void SetPosition(int x, int y);
  // A different value is stored and shown at once.
  void SetCursorIndex(int32_t index);
  void SetShowCursor(bool value);
  void SetCursors(TXCursorsCollection* collection);
  void SetViewer(TXViewer* viewer);
  // Shows the current cursor as the collection says: the window's system cursor (hidden: none),
  // or the sprite of the item with that number.
  void Refresh();

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXCursorLayer(); }

private:
  int32_t FCursorIndex = -1;
  TXCursorsCollection* FCursors = nullptr;
  TComponentRef<TXViewer> FViewer;
  bool FShowCursor = true;
};

}  // namespace kvr
