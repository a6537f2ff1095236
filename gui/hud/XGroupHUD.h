#pragma once
// Screen-space markers over groups and single game objects of the 3D world. A marker
// (TXGroupHUDItem) is an invisible GUI container whose children (icons, bars, text) follow its
// target on the screen: it fades out when the camera comes close, disappears beyond a maximum
// distance, may shrink with distance, and may stay on the screen edge while its target is out of
// view. The markers live in a TXGroupHUDCollection, which holds the defaults for new markers, keeps
// markers out of the screen bands the interface reserves (restrict lines) and inside its own area,
// and draws far markers before near ones.
//
// Targets are held weakly: a freed group or object reads nil, and a marker with AutoDestroy frees
// itself at its next step.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "render/gui/KVRGui.h"

namespace kvr {

class TXGameObject;
class TXGroup;
class TXPlayer;

// Where a marker stands after its last placing.
enum TXGroupHUDState : uint8_t { ghsHidden, ghsInView, ghsLeft, ghsTop, ghsRight, ghsBottom };

// The settings a marker takes from its collection when it is made.
struct TXGroupHUDSettings {
  bool AlwaysShow = true;
  float MidDistance = 10;
  float MinDistance = 1;
  float TerrainOffset = 1;
  float MaxDistance = 100;
  float MinScaleDistance = 10;
  float MaxScaleDistance = 30;
  bool AutoDestroy = true;
  float MaxScale = 1, MinScale = 1;
};

class TXGroupHUDItem : public TKVRDummyGuiControl {
public:
  explicit TXGroupHUDItem(TComponent* owner = nullptr);

  // Nil once the group is freed.
  TXGroup* Group() const;
  void SetGroup(TXGroup* group);
  // The target used when there is no group; nil once it is freed.
  TXGameObject* GameObject() const;
  void SetGameObject(TXGameObject* object);

  uint8_t State = ghsHidden;
  TXGroupHUDSettings Settings;
  bool Enabled = true;
  // Camera distance found at the last placing.
  float Distance = 0;

  // The marker's own defaults.
  void ResetDefaults() { Settings = TXGroupHUDSettings{}; }
  // Frees the marker when AutoDestroy is set and its target is gone (a group without objects, or
  // neither group nor object); else the control's step.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // Places the marker for the frame: state, visibility, blend, scale and screen position. False
  // when it is not shown.
  bool Place(const TRenderContextInfo& rci, const std::function<float(float x, float z)>& groundHeight);

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGroupHUDItem(); }

private:
  std::weak_ptr<TXGroup*> FGroup;
  TComponentRef<TXGameObject> FGameObject;
};

// A band of the screen a marker is kept out of.
enum TXRestrictKind : uint8_t { rkLeft, rkTop, rkRight, rkBottom };
struct TXRestrictLine {
  float A = 0, B = 0, C = 0;
  uint8_t Kind = rkLeft;
};

class TXGroupHUDCollection : public TKVRDummyGuiControl {
public:
  explicit TXGroupHUDCollection(TComponent* owner = nullptr);

  // The defaults new markers take (later changes do not reach existing markers).
  TXGroupHUDSettings Defaults{true, 10, 1, 1, 100, 10, 30, true, 0, 0};
  void ResetDefaults() { Defaults = TXGroupHUDSettings{true, 10, 1, 1, 100, 10, 30, true, 0, 0}; }
  // The ground height under world point (x, z) that group markers stand on; without one, the
  // project's terrain.
  std::function<float(float x, float z)> GroundHeight;

  // The existing marker of the target, else a new one; nil for nil.
  TXGroupHUDItem* AddGroup(TXGroup* group);
  TXGroupHUDItem* AddGameObject(TXGameObject* object);
  // The last of the collection's markers with that target; nil when none.
  TXGroupHUDItem* FindGroupItem(const TXGroup* group) const;
  TXGroupHUDItem* FindGameObjectItem(const TXGameObject* object) const;
  void DeleteGroup(const TXGroup* group);
  void DeleteGameObject(const TXGameObject* object);
  // Frees every marker whose group or game object belongs to the player.
  void DeletePlayer(const TXPlayer* player);

  // Restrict lines: left (y1, y2, x), top (x1, x2, y), right (y1, y2, x), bottom (x1, x2, y).
  void AddLeftLine(float y1, float y2, float x) { FLines.push_back({y1, y2, x, rkLeft}); }
  void AddTopLine(float x1, float x2, float y) { FLines.push_back({x1, x2, y, rkTop}); }
  void AddRightLine(float y1, float y2, float x) { FLines.push_back({y1, y2, x, rkRight}); }
  void AddBottomLine(float x1, float x2, float y) { FLines.push_back({x1, x2, y, rkBottom}); }
  void ClearLines() { FLines.clear(); }
  const std::vector<TXRestrictLine>& Lines() const { return FLines; }

  // The marker's position moved out of the restrict lines and into the collection's area.
  void KeepInPlace(TXGroupHUDItem& marker) const;
  // The collection's markers, farthest first; children that are not its markers and markers whose
  // distance is not a number keep their places.
  void SortByDistance();
  // Places and orders the markers, then draws the children.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGroupHUDCollection(); }

private:
  TXGroupHUDItem* NewItem();
  std::vector<TXGroupHUDItem*> Items() const;
  float DefaultGroundHeight(float x, float z) const;
  std::vector<TXRestrictLine> FLines;
};

}  // namespace kvr
