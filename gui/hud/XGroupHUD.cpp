/*
 * Each frame the collection places its markers on the screen positions of their world targets,
 * pushes the shown ones out of the reserved bands, orders all of them by camera distance and only
 * then draws. DoRender drives this: Place fills a marker's Distance, State, blend, scale and
 * position, KeepInPlace corrects that position, and SortByDistance reads the Distance just found.
 * Markers are both owned by the collection and its children, and the lookups count only children
 * that meet both conditions. Targets are held weakly, so they are looked up again at each use, and
 * a marker whose target has gone can delete itself in DoProgress.
 */
#include "gui/hud/XGroupHUD.h"

#include <cmath>
#include <limits>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "render/gl/KVRScopeExit.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayers.h"

namespace kvr {

// ---- Marker ---------------------------------------------------------------------------------------

TXGroupHUDItem::TXGroupHUDItem(TComponent* owner) : TKVRDummyGuiControl(owner) {}

// The weak pointer watches a shared cell that holds the group's address. Locking it keeps the cell
// alive for this call, not the group, so the result should not be stored across frames.
TXGroup* TXGroupHUDItem::Group() const {
  const std::shared_ptr<TXGroup*> life = FGroup.lock();
  return life ? *life : nullptr;
}

// Null empties the weak pointer, after which Group() gives null and the game object, if set,
// becomes the target.
void TXGroupHUDItem::SetGroup(TXGroup* group) { FGroup = group ? group->WeakReference() : std::weak_ptr<TXGroup*>(); }

TXGameObject* TXGroupHUDItem::GameObject() const { return FGameObject.Get(); }

void TXGroupHUDItem::SetGameObject(TXGameObject* object) { FGameObject = object; }

void TXGroupHUDItem::DoProgress(const TKVRProgressTimes& progressTime) {
  TXGroup* group = Group();
  // A living group without objects ends the marker even if a game object is set, while a freed
  // group does so only when there is no game object to fall back on.
  if (Settings.AutoDestroy && ((group && group->GetCountGameObjects() == 0) || (!group && !GameObject()))) {
    // The marker must have been made with new. Nothing of it may be touched afterwards, so the
    // base step is skipped.
    delete this;
    return;
  }
  TKVRDummyGuiControl::DoProgress(progressTime);
}

namespace {

// The frustum planes face inwards, so a value of 0 or more is inside; a point exactly on a plane
// counts as inside.
bool Inside(const TVector4f& plane, const TAffineVector& p) { return PlaneEvaluatePoint(plane, p) >= 0; }

}  // namespace

bool TXGroupHUDItem::Place(const TRenderContextInfo& rci, const std::function<float(float x, float z)>& groundHeight) {
  // Start from hidden, so that each early return below leaves the marker invisible without further
  // work.
  State = ghsHidden;
  SetVisible(false);
  TXGroup* group = Group();
  TXGameObject* object = GameObject();
  if (!Enabled || (!group && !object)) return false;
  TAffineVector point;
  if (group) {
    // A group stands at its flagman when it has one, at that object's own height. Without one it
    // stands at the group's position, whose Y is replaced by the ground height, or by 0 without a
    // height function.
    if (TXGameObject* anchor = group->Flagman()) {
      const TVector4f& at = anchor->AbsolutePositionRef();
      point = {at.X, at.Y, at.Z};
    } else {
      point = group->Position;
      point.Y = groundHeight ? groundHeight(point.X, point.Z) : 0;
    }
  } else {
    const TVector4f& at = object->AbsolutePositionRef();
    point = {at.X, at.Y, at.Z};
  }
  point.Y += Settings.TerrainOffset;
  const TVector4f& eye = rci.CameraPosition;
  const float dx = point.X - eye.X, dy = point.Y - eye.Y, dz = point.Z - eye.Z;
  // Distance is stored before the range test, so markers rejected for being too near or too far
  // still sort by a current value. A disabled marker or one without a target keeps its previous
  // value.
  Distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (Distance < Settings.MinDistance || Distance > Settings.MaxDistance) return false;
  // Linear fade between MinDistance and MidDistance: with 1 and 10, a distance of 5.5 gives 1 -
  // 4.5 / 9 = 0.5. The divisor cannot be 0 here, because a distance below MidDistance and not
  // below MinDistance means the two differ.
  SetUserBlend(Distance >= Settings.MidDistance
                   ? 1
                   : 1 - (Settings.MidDistance - Distance) / (Settings.MidDistance - Settings.MinDistance));
  float scale = 1;
  // Scaling needs 0 < MinScale < MaxScale; otherwise the scale stays 1, as with the collection's
  // defaults of 0 and 0.
  if (Settings.MinScale > 0 && Settings.MinScale < Settings.MaxScale) {
    const float span = Settings.MaxScaleDistance - Settings.MinScaleDistance;
    if (span > 0) {
      // t is 1 at MinScaleDistance and 0 at MaxScaleDistance. With scales 0.5 to 1 and distances
      // 10 to 30, a distance of 20 gives t = 0.5 and a scale of 0.75; the clamp holds the ends
      // outside that span.
      const float t = (Settings.MaxScaleDistance - Distance) / span;
      scale = std::clamp(Settings.MinScale + (Settings.MaxScale - Settings.MinScale) * t, Settings.MinScale,
                         Settings.MaxScale);
    } else {
      scale = Settings.MaxScale;
    }
  }
  Scale()->SetVector(scale, scale, Scale()->Z());

  const TFrustumPlanes& f = rci.rcci.Frustum;
  // With AlwaysShow the far plane is not tested, so a target beyond it but between the side planes
  // still counts as in view.
  if (Inside(f.LeftClipPlane, point) && Inside(f.TopClipPlane, point) && Inside(f.RightClipPlane, point) &&
      Inside(f.BottomClipPlane, point) && Inside(f.NearClipPlane, point) &&
      (Settings.AlwaysShow || Inside(f.FarClipPlane, point))) {
    State = ghsInView;
  } else {
    if (!Settings.AlwaysShow) return false;
    // The ray from the far plane's centre towards the target leaves the view through the nearest
    // side plane it meets ahead; the marker is held there.
    TAffineVector corners[4];
    const TVector4f* sides[4][2] = {{&f.LeftClipPlane, &f.TopClipPlane},
                                    {&f.RightClipPlane, &f.TopClipPlane},
                                    {&f.RightClipPlane, &f.BottomClipPlane},
                                    {&f.LeftClipPlane, &f.BottomClipPlane}};
    TAffineVector centre{0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      // Each corner is where the far plane meets two neighbouring side planes; the mean of the
      // four is the centre the ray starts from.
      PlanesIntersectionPoint(f.FarClipPlane, *sides[i][0], *sides[i][1], corners[i]);
      centre = {centre.X + corners[i].X / 4, centre.Y + corners[i].Y / 4, centre.Z + corners[i].Z / 4};
    }
    const TAffineVector ray = VectorSubtract3(point, centre);
    const float rayLength = float(AffineVectorLength(ray));
    const TVector4f* planes[4] = {&f.LeftClipPlane, &f.TopClipPlane, &f.RightClipPlane, &f.BottomClipPlane};
    const uint8_t states[4] = {ghsLeft, ghsTop, ghsRight, ghsBottom};
    float best = std::numeric_limits<float>::max();
    for (int i = 0; i < 4; ++i) {
      TAffineVector hit;
      if (IntersectLinePlane(centre, ray, *planes[i], &hit) != 1) continue;
      const TAffineVector toHit = VectorSubtract3(hit, centre);
      const float length = float(AffineVectorLength(toHit));
      if (length <= 0 || rayLength <= 0) continue;
      // The hit lies on the ray's line, so the cosine is close to 1 ahead and -1 behind. Hits
      // behind the centre are dropped, as they would pin the marker to the opposite edge.
      const float cosine = float(AffineVectorDotProduct(toHit, ray)) / (length * rayLength);
      if (cosine <= 0.0001f || length >= best) continue;
      best = length;
      // The target point itself is replaced by the hit, so the projection below serves both cases.
      point = hit;
      State = states[i];
    }
    if (State == ghsHidden) return false;
  }
  if (!rci.Buffer) {
    State = ghsHidden;
    return false;
  }
  const TAffineVector screen = rci.Buffer->WorldToScreen(point);
  PositionX = RoundInt(double(screen.X));
  // WorldToScreen counts Y from the bottom of the viewport and the GUI from the top, hence the
  // subtraction.
  PositionY = RoundInt(double(float(rci.ViewPortSizeY) - screen.Y));
  SetVisible(true);
  return true;
}

// ---- Collection -----------------------------------------------------------------------------------

TXGroupHUDCollection::TXGroupHUDCollection(TComponent* owner) : TKVRDummyGuiControl(owner) {}

// The marker gets this collection as owner and as parent; Items() finds it only with both. The
// defaults are copied in at this moment.
TXGroupHUDItem* TXGroupHUDCollection::NewItem() {
  auto* item = new TXGroupHUDItem(this);
  item->Settings = Defaults;
  AddChild(item);
  return item;
}

std::vector<TXGroupHUDItem*> TXGroupHUDCollection::Items() const {
  std::vector<TXGroupHUDItem*> items;
  for (int i = 0; i < GetCount(); ++i)
    if (auto* item = dynamic_cast<TXGroupHUDItem*>(GetChild(i)); item && item->Owner() == this) items.push_back(item);
  return items;
}

TXGroupHUDItem* TXGroupHUDCollection::AddGroup(TXGroup* group) {
  if (!group) return nullptr;
  if (TXGroupHUDItem* existing = FindGroupItem(group)) return existing;
  TXGroupHUDItem* item = NewItem();
  item->SetGroup(group);
  return item;
}

TXGroupHUDItem* TXGroupHUDCollection::AddGameObject(TXGameObject* object) {
  if (!object) return nullptr;
  if (TXGroupHUDItem* existing = FindGameObjectItem(object)) return existing;
  TXGroupHUDItem* item = NewItem();
  item->SetGameObject(object);
  return item;
}

TXGroupHUDItem* TXGroupHUDCollection::FindGroupItem(const TXGroup* group) const {
  TXGroupHUDItem* found = nullptr;
  // Without this test, null would match markers that have no group or whose group was freed.
  if (group)
    for (TXGroupHUDItem* item : Items())
      if (item->Group() == group) found = item;
  return found;
}

TXGroupHUDItem* TXGroupHUDCollection::FindGameObjectItem(const TXGameObject* object) const {
  TXGroupHUDItem* found = nullptr;
  if (object)
    for (TXGroupHUDItem* item : Items())
      if (item->GameObject() == object) found = item;
  return found;
}

// Frees the marker, not the group; when none is found, deleting null does nothing.
void TXGroupHUDCollection::DeleteGroup(const TXGroup* group) { delete FindGroupItem(group); }

void TXGroupHUDCollection::DeleteGameObject(const TXGameObject* object) { delete FindGameObjectItem(object); }

void TXGroupHUDCollection::DeletePlayer(const TXPlayer* player) {
  if (!player) return;
  // Items() returns a separate list, so deleting markers does not upset the loop.
  for (TXGroupHUDItem* item : Items()) {
    const TXGroup* group = item->Group();
    const TXGameObject* object = item->GameObject();
    if ((group && group->GetPlayer() == player) || (object && object->Player == player)) delete item;
  }
}

void TXGroupHUDCollection::KeepInPlace(TXGroupHUDItem& marker) const {
  int32_t x = marker.PositionX, y = marker.PositionY;
  const int32_t w = marker.LogicWidth(), h = marker.LogicHeight();
  // The lines are applied from the last added to the first, each on the position the previous one
  // left, so an earlier line has the later say. The collection's own area is applied after all of
  // them.
  for (auto it = FLines.rbegin(); it != FLines.rend(); ++it) {
    const int32_t a = RoundInt(double(it->A)), b = RoundInt(double(it->B)), c = RoundInt(double(it->C));
    switch (it->Kind) {
      case rkLeft:
        if (a <= y && y <= b && x < c) x = c;
        break;
      case rkTop:
        if (a <= x && x <= b && y < c) y = c;
        break;
      case rkRight:
        // Right and bottom lines act on the marker's far edge: with c = 200, w = 30 and x = 180
        // the edge is at 210, so x becomes 170.
        if (a <= y && y <= b && c < x + w) x = c - w;
        break;
      case rkBottom:
        if (a <= x && x <= b && c < y + h) y = c - h;
        break;
      default:
        break;
    }
  }
  if (x < 0)
    x = 0;
  else if (x + w > LogicWidth())
    x = LogicWidth() - w;
  if (y < 0)
    y = 0;
  else if (y + h > LogicHeight())
    y = LogicHeight() - h;
  marker.PositionX = x;
  marker.PositionY = y;
}

void TXGroupHUDCollection::SortByDistance() {
  const int n = GetCount();
  if (n < 2) return;
  std::vector<TKVRBaseSceneObject*> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[size_t(i)] = GetChild(i);
  // The distance a child sorts by: not a number for children that are not this collection's markers.
  const auto key = [this](const TKVRBaseSceneObject* child) {
    const auto* item = dynamic_cast<const TXGroupHUDItem*>(child);
    return item && item->Owner() == this ? item->Distance : std::numeric_limits<float>::quiet_NaN();
  };
  // Farthest first; children without a number are passed over by both scans.
  const std::function<void(int, int)> sort = [&](int lo, int hi) {
    int i;
    do {
      i = lo;
      int j = hi;
      const float pivot = key(order[size_t((lo + hi) / 2)]);
      if (std::isnan(pivot)) return;
      do {
        while (i <= hi && !(key(order[size_t(i)]) <= pivot)) ++i;
        while (j >= lo && !(key(order[size_t(j)]) >= pivot)) --j;
        if (i <= j) {
          std::swap(order[size_t(i)], order[size_t(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (lo < j) sort(lo, j);
      lo = i;
    } while (i < hi);
  };
  sort(0, n - 1);
  // Going from the front, the places before i are already final, so a child is only moved forward
  // from a later index.
  for (int i = 0; i < n; ++i)
    if (GetChild(i) != order[size_t(i)]) order[size_t(i)]->SetIndex(i);
}

float TXGroupHUDCollection::DefaultGroundHeight(float x, float z) const {
  const TXProjectService* project = ProjectService();
  const TXWorldTerrainSource* terrain = project ? project->GetTerrainSource() : nullptr;
  // The terrain source is asked with z negated.
  return terrain ? terrain->GetInterpolatedHeight(x, -z) : 0;
}

void TXGroupHUDCollection::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TKVRSceneBase* scene = Scene();
  // Placing changes visibility, scale and child order, so it all happens inside one scene update,
  // which is closed before drawing starts.
  if (scene) scene->BeginUpdate();
  {
    // The update closes however the placing ends.
    const TKVRScopeExit closeUpdate([scene] {
      if (scene) scene->EndUpdate();
    });
    const std::function<float(float, float)> ground =
        GroundHeight ? GroundHeight : [this](float x, float z) { return DefaultGroundHeight(x, z); };
    for (TXGroupHUDItem* item : Items())
      if (item->Place(rci, ground)) KeepInPlace(*item);
    SortByDistance();
  }
  TKVRDummyGuiControl::DoRender(rci, renderSelf, renderChildren);
}

}  // namespace kvr
