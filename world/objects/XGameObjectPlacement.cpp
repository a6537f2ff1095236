// The game object on the ground: what happens when its position or orientation changes, putting
// it on the terrain or on other objects' meshes, the placement properties, orientation queries,
// relative quarters, the collision begin and end handlers with their rule tables, the collided
// object queries, collision inertia and ray casts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <numbers>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlRandom.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "script/logic/XStateMachine.h"
#include "render/scene/KVRGeometryBB.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionInertia.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XTrackPoint.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// Multiplying by this turns degrees into radians; the angle queries below divide by it to go from
// radians to degrees.
constexpr double cDegToRad = std::numbers::pi / 180;

TXSpaceChild* ChildOf(TXSpaceChildLink* ALink) { return SpaceEntryOf(ALink); }

// The ground of the object's project; nil for flat ground at height 0.
const TXWorldTerrainSource* TerrainOf(const TXGameObject& AObject) {
  TXProjectService* project = AObject.GetProject();
  return project ? project->GetTerrainSource() : nullptr;
}

}  // namespace

// ---- Ground heights -------------------------------------------------------------------------------

namespace {

// The terrain's height under a scene point (the source takes the negated Z).
float TerrainHeightAt(const TXWorldTerrainSource& ATerrain, float AX, float AZ) {
  return ATerrain.GetInterpolatedHeight(AX, -AZ);
}

// The terrain triangle under a scene point, split as the source's interpolation splits the cell,
// in scene coordinates.
void TerrainTriangleAt(const TXWorldTerrainSource& ATerrain, float AX, float AZ, TAffineVector (&ACorners)[3]) {
  // Floor, not truncation, picks the cell, so that X = -0.5 falls into the cell starting at -1.
  // For X = 2.3, Z = 5.7 the cell starts at (2, 5), and since 0.7 >= 0.3 the corners are (3, 6),
  // (2, 5) and (2, 6); on the other half the third corner is (3, 5).
  const double fx = std::floor(double(AX)), fz = std::floor(double(AZ));
  auto corner = [&](double ASceneX, double ASceneZ) {
    return TAffineVector{float(ASceneX), ATerrain.GetInterpolatedHeight(float(ASceneX), float(-ASceneZ)),
                         float(ASceneZ)};
  };
  const bool near = double(AZ) - fz >= double(AX) - fx;
  ACorners[0] = corner(fx + 1, fz + 1);
  ACorners[1] = corner(fx, fz);
  ACorners[2] = near ? corner(fx, fz + 1) : corner(fx + 1, fz);
}

// The ground under a point by the object's sampler, plus the offset.
float SampleGround(const TXWorldTerrainSource* ATerrain, TXGroundSampler ASampler, float AX, float AZ,
                   float AOffset) {
  // Without a terrain the ground is flat at height 0 and there is no water.
  const float ground = ATerrain ? TerrainHeightAt(*ATerrain, AX, AZ) : 0.0f;
  // Only the water samplers ask for the water: a map's objects mostly stand on the terrain, and
  // the water's lookup at their place is another miss of the caches for each.
  if (ASampler != gsWater && ASampler != gsTerrainWater) return ground + AOffset;
  // With ground 2, water 3 and offset 0.5 both water samplers give 3.5. With ground 4, gsWater
  // still gives 3.5 while gsTerrainWater takes the higher surface and gives 4.5. Where there is no
  // water both fall back to the ground.
  float water = 0;
  const bool wet = ATerrain && ATerrain->GetWaterLevel(AX, AZ, water);
  if (ASampler == gsWater) return (wet ? water : ground) + AOffset;
  return (wet && water > ground ? water : ground) + AOffset;
}

TAffineVector Sub(const TAffineVector& A, const TAffineVector& B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
TAffineVector Add(const TAffineVector& A, const TAffineVector& B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
TAffineVector Mul(const TAffineVector& A, double F) { return {float(A.X * F), float(A.Y * F), float(A.Z * F)}; }
// The products are summed in double, so that the lengths and angles derived from them lose less
// precision than in float.
double Dot(const TAffineVector& A, const TAffineVector& B) {
  return double(A.X) * B.X + double(A.Y) * B.Y + double(A.Z) * B.Z;
}
// W is 1 for a point, so that a matrix's translation applies to it; directions in this file are
// built with W = 0.
TVector4f Point4(const TAffineVector& A) { return {A.X, A.Y, A.Z, 1}; }
TAffineVector Affine3(const TVector4f& A) { return {A.X, A.Y, A.Z}; }

}  // namespace

// ---- Position and orientation -------------------------------------------------------------------

void TXGameObject::TransformationChanged() {
  // While the notice is deferred neither the grid nor the base class hears of the change.
  // Otherwise the grid interface is stood in its cell before the base class passes the notice on.
  if (FTransformationDeferred) return;
  UpdateGridCell();
  TKVRBaseSceneObject::TransformationChanged();
}

void TXGameObject::UpdateGridCell() {
  // An own interface bound to the map's world grid stands where its object is: the first
  // notice of the object's place (when it is made or read) stands it, later ones move it along.
  if (FTopLevel && FOwnCollisionInterface && FOwnCollisionInterface->World()) {
    TXCollisionInterface& intf = *FOwnCollisionInterface;
    const TXCellPoint cell = intf.World()->WorldToCell(Position()->GetAsAffineVector());
    // If the mask test fails for the new cell, nothing is written, and the interface keeps its
    // former cell and angle.
    if (intf.TestMaskAtCell(cell.X, cell.Y)) {
      if (intf.TransformMaskOptions & tmoRotate) {
        // The angle is measured from the X axis in whole degrees. Facing (0, 0, 1) gives acos(0) =
        // 90; facing (0, 0, -1) gives the same 90, which the sign of Z turns into 270. A direction
        // of zero length counts as angle 0, and the clamp keeps rounding from pushing acos out of
        // its domain.
        const TAffineVector d = GetTransformedVirtualDirection();
        const double len = std::sqrt(Dot(d, d));
        const double c = len > 0 ? std::clamp(d.X / len, -1.0, 1.0) : 1.0;
        const int32_t a = RoundInt(std::acos(c) / cDegToRad);
        // The Y of d x (1, 0, 0) is d.Z.
        intf.Rotate = d.Z >= 0 ? a : 360 - a;
      }
      intf.Stand(cell.X, cell.Y);
    }
  }
}

// The work after a position change, for top-level objects only: the decal follows, the object is
// put on its ground, then the automatic steps of the offset property run. The conditions here are
// repeated in PositionChangeActs and TransformationWaitsForPositionNotice; a new step needs its
// condition in both.
void TXGameObject::OnPositionChanged() {
  if (!FTopLevel) return;
  if (Decal) Decal->SetDecalPosition(Position()->GetAsAffineVector());
  if (GroundHeight != gsNone && !TrackPoint()->Fly) DoRayCastTerrain(false);
  TXOffsetProperty* offset = FProperties ? FProperties->OffsetProperty() : nullptr;
  if (!offset || !offset->Enabled || !offset->AutoExt) return;
  // The plateau comes first because it changes the heights from which the normalising step takes
  // its slope. Turning to the centre comes last, as the normalising step rewrites the orientation.
  if (offset->AutoPlateauTerrain) PlateauTerrain(false);
  if (offset->AutoNormalizeTerrain) DoRayCastNormalize(0, false);
  if (offset->AutoDirectToCenter) DirectToCenter();
}

// Foretells whether OnPositionChanged would do any work, without doing it. WriteRecordPlacement
// relies on a false answer to leave the notice out, so an answer that is wrongly false would lose
// a placement.
bool TXGameObject::PositionChangeActs() const {
  if (!FTopLevel) return false;
  // The ground placement is done once until the next step lets it go (GroundPlaced): an object
  // made on the ground and then read from its record is placed already, and its record's
  // position notice would leave it where it is.
  if (Decal || (GroundHeight != gsNone && !TrackPoint()->Fly && !GroundPlaced)) return true;
  const TXOffsetProperty* offset = FProperties ? FProperties->OffsetProperty() : nullptr;
  return offset && offset->Enabled && offset->AutoExt &&
         (offset->AutoPlateauTerrain || offset->AutoNormalizeTerrain || offset->AutoDirectToCenter);
}

// Answers whether the transformation notice can be left to the position notice that follows. It is
// true only when none of the tests below finds something that would see, or act on, the state in
// between; in doubt it must answer false, which only costs the extra notice.
bool TXGameObject::TransformationWaitsForPositionNotice() const {
  if (!FTopLevel || !FOwnCollisionInterface || !FOwnCollisionInterface->World()) return false;
  // A turning mask takes its angle from the virtual axes the direction notice derives.
  if (FOwnCollisionInterface->TransformMaskOptions & tmoRotate) return false;
  if (CollisionInertiaOn && CollisionInertia) return false;
  // The position notice's own work comes before its stand: only a ground placement on the
  // terrain, which changes the height and keeps the cell.
  if (Decal) return false;
  const TXOffsetProperty* offset = FProperties ? FProperties->OffsetProperty() : nullptr;
  if (offset && offset->Enabled && offset->AutoExt &&
      (offset->AutoPlateauTerrain || offset->AutoNormalizeTerrain || offset->AutoDirectToCenter))
    return false;
  // A plain terrain placement changes nothing but the height. Standing on other objects may run
  // their notify states, and the bounding-volume sweep may end at another X and Z, so either one
  // rules the shortcut out.
  if (GroundHeight != gsNone && !TrackPoint()->Fly && !GroundPlaced) {
    const TXCollisionMeshProperty* mesh = FProperties ? FProperties->CollisionMeshProperty() : nullptr;
    if (RayCastCollidedCount > 0 || (mesh && mesh->BVTestEnabled && BVCollidedCount > 0)) return false;
  }
  // The filing in the space partition: no collision check, and no AI region whose events it could
  // raise. Filed again at a new height only, the object falls into the same sectors.
  if (OnTransformationChanged) {
    const auto* child = SpaceEntryOf(FSpaceChild);
    if (!child || child->GetDetection() || child->Partition().AnySectorInAIRegion()) return false;
  }
  return true;
}

// Writes the four vectors of a record directly and answers whether the usual notices are still
// needed. False means that they would change nothing, so the caller can leave them out; each test
// below covers one listener that could still react. The values are written in either case.
bool TXGameObject::WriteRecordPlacement(const TAffineVector& ADirection, const TAffineVector& AUp,
                                        const TAffineVector& APosition, const TAffineVector& AScale) {
  TKVRCoordinates* const coordinates[] = {Direction(), Up(), Position(), Scale()};
  const TAffineVector values[] = {ADirection, AUp, APosition, AScale};
  bool same = true;
  for (size_t i = 0; i < std::size(coordinates); ++i) {
    // The old value is copied before the write and compared bit by bit afterwards, so a change
    // from 0 to -0 counts as a change. All four vectors are written even after a difference has
    // been found.
    const TVector4f held = coordinates[i]->AsVector();
    coordinates[i]->DirectSetAsAffineVector(values[i]);
    same = same && std::memcmp(&held, &coordinates[i]->AsVector(), sizeof held) == 0;
  }
  if (!same) return true;
  // The direction notice normalises the direction and squares the up vector to it; the record's
  // up vector is put back after it. Both must leave the values as they are: a -0 the squaring
  // makes in place of a 0 changes no box the filing below computes.
  const TVector4f& d = Direction()->AsVector();
  // A direction of zero length cannot be normalised here, so it is left to the ordinary notice.
  if (Direction()->VectorLength() == 0) return true;
  const TAffineVector n = AffineVectorNormalize(Affine3(d));
  const TVector4f normalised{n.X, n.Y, n.Z, 0};
  if (std::memcmp(&normalised, &d, sizeof d) != 0) return true;
  const TAffineVector u = Up()->GetAsAffineVector(), squared = UpSquaredTo(n, u);
  // Written as a negated equality so that a NaN in either vector also ends in true. Unlike the
  // bitwise tests above, it lets 0 and -0 pass as equal.
  if (!(squared.X == u.X && squared.Y == u.Y && squared.Z == u.Z)) return true;
  // The position notice's listeners.
  if ((CollisionInertiaOn && CollisionInertia) || PositionChangeActs()) return true;
  // The grid cell: the caller stands the interface again in its cell, which a rotating mask would
  // compute from the virtual axes squared to the transient up vector.
  if (FTopLevel && FOwnCollisionInterface && FOwnCollisionInterface->World() &&
      (FOwnCollisionInterface->TransformMaskOptions & tmoRotate))
    return true;
  // The filing in the space partition: the same values fall into the same sectors, so filing
  // again changes nothing as long as the object is filed where its current matrices put it and
  // checks no collisions.
  if (OnTransformationChanged) {
    const auto* child = SpaceEntryOf(FSpaceChild);
    if (!child || child->GetDetection() || child->Sectors().empty() || HasChange(cfLocalMatrixStale) ||
        HasChange(cfAbsoluteMatrixStale))
      return true;
  }
  return false;
}

// GroundPlaced is raised around the write so that DoRayCastTerrain, reached through the position
// notice, returns at once and the given height stays. It is lowered afterwards whatever it was
// before, which lets the next placement act again.
void TXGameObject::SetPositionDirect(const TAffineVector& APosition) {
  GroundPlaced = true;
  Position()->SetAsAffineVector(APosition);
  GroundPlaced = false;
}

// Chooses the sampler that later ground placements use; gsNone switches them off. Child objects
// and objects without an enabled offset property always end at gsNone.
void TXGameObject::SetAutoOffset(bool AOn) {
  TXOffsetProperty* offset = FProperties ? FProperties->OffsetProperty() : nullptr;
  if (!FTopLevel || !offset || !offset->Enabled) {
    GroundHeight = gsNone;
    return;
  }
  // A static object's stored setting is left alone, but GroundHeight below still follows AOn for
  // the running object.
  if (!FProperties->MainProperty()->Static) offset->AutoOffset = AOn;
  // The collide option is cast straight to a sampler, so the two enumerations have to keep
  // matching values.
  if (!AOn || offset->OffsetCollideOption == ocoNone)
    GroundHeight = gsNone;
  else
    GroundHeight = TXGroundSampler(offset->OffsetCollideOption);
}

// A flying object counts as having no automatic offset even while a sampler is set, which matches
// the test in OnPositionChanged.
bool TXGameObject::GetAutoOffset() const { return GroundHeight != gsNone && !TrackPoint()->Fly; }

float TXGameObject::GetOffsetY() const {
  return GetAutoOffset() && FProperties ? FProperties->OffsetProperty()->Offset.Y : 0.0f;
}

// The radius is 0 unless the object is top-level and the plateau option of its enabled offset
// property is on; PlateauTerrain takes its size from here.
float TXGameObject::GetPlateauRadius() const {
  TXOffsetProperty* offset = FProperties ? FProperties->OffsetProperty() : nullptr;
  return FTopLevel && offset && offset->Enabled && offset->AutoPlateauTerrain ? offset->AutoPlateauTerrainRadius : 0;
}

namespace {

// The objects a ray or a sweep meets among the collided objects: each with the flag, and their
// child objects with it, recursively.
template <class TVisit>
void VisitCastTargets(TXGameObject& AObject, bool (TXGameObject::*AFlag)() const, TVisit AVisit) {
  // An object without the flag ends the descent, so its children are not visited even if they
  // carry the flag themselves. The loop leaves out child 0.
  if (!(AObject.*AFlag)()) return;
  AVisit(AObject);
  for (int i = 1; i < AObject.GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(AObject.GetChild(i))) VisitCastTargets(*child, AFlag, AVisit);
}

}  // namespace

// Puts the object on its ground once and then sets GroundPlaced, so further calls return at once
// until that flag is cleared. There are two ways: a swept sphere when bounding-volume contacts
// exist, otherwise a height sample that StandOnObjects may raise. With ANotify false the caller
// gets no transformation notice from here.
void TXGameObject::DoRayCastTerrain(bool ANotify) {
  if (GroundPlaced) return;
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  const float offsetY = FProperties ? FProperties->OffsetProperty()->Offset.Y : 0.0f;
  const TAffineVector before = Position()->GetAsAffineVector();
  const TXCollisionMeshProperty* mesh = FProperties ? FProperties->CollisionMeshProperty() : nullptr;
  const float r = mesh ? mesh->BVTestShpereRadius : 0;
  if (mesh && mesh->BVTestEnabled && BVCollidedCount > 0) {
    // Bounding-volume ground: sweep from where the object was last drawn to the new position at
    // the old height, then drop from there to the ground.
    const TAffineVector up = GetTransformedVirtualUp();
    // Row 3 of the local matrix is its translation, which still holds the place of the last matrix
    // update and not the position just set.
    const TAffineVector last = Affine3(GetLocalMatrixRef()[3]);
    // Sweeps work on the sphere's centre, while positions are the object's foot. The lift of one
    // radius along the up axis goes from foot to centre; BVSweep takes it off its result again,
    // which is why it is added once more for the drop.
    const TAffineVector lift = Mul(up, r);
    TAffineVector resolved, normal;
    const TAffineVector target{before.X, last.Y, before.Z};
    bool hit = BVSweep(Add(last, lift), Add(target, lift), r, resolved, normal);
    TAffineVector at = Add(resolved, lift);
    if (hit) {
      TXTrackPoint* tp = TrackPoint();
      // The track point gets the wall's normal and the way from the wanted place to the reached
      // one, so that it can correct its target.
      tp->CorrectTargetOnWall(last, resolved, normal, Sub(resolved, target));
    }
    // The drop aims a thousandth above the sampled ground. With a sample of 5, a radius of 0.5 and
    // an upright object, the sphere's centre goes down to 5.501, and with nothing in the way the
    // foot ends at 5.001.
    const float ground = SampleGround(terrain, GroundHeight, at.X, at.Z, offsetY) + 0.001f;
    TAffineVector dropped, dropNormal;
    const TAffineVector bottom{at.X, ground + float(lift.Y), at.Z};
    const bool hit2 = BVSweep(at, bottom, r, dropped, dropNormal);
    if (hit || hit2) {
      // The result of a hit is already at foot level; the free bottom is a centre and needs the
      // lift taken off.
      const TAffineVector p = hit2 ? dropped : Sub(bottom, lift);
      Position()->DirectSetAsAffineVector(hit2 ? p : p);
    } else {
      // Neither sweep touched anything, so the object takes the new X and Z with the plain ground
      // height there.
      Position()->DirectSetAsAffineVector({before.X, SampleGround(terrain, GroundHeight, before.X, before.Z, offsetY),
                                           before.Z});
    }
  } else {
    float h = SampleGround(terrain, GroundHeight, before.X, before.Z, offsetY);
    // StandOnObjects can run script states, and one of these may free this object. After it no
    // member may be touched until the watch confirms that the object is alive.
    TFreeWatch watch = WatchFree();
    if (RayCastCollidedCount > 0) StandOnObjects(h);
    if (!watch.OwnerAlive()) return;
    if (h != Position()->GetAsAffineVector().Y) {
      // X and Z are read again because a notify state may have moved the object since the position
      // was first read.
      const TAffineVector at = Position()->GetAsAffineVector();
      Position()->DirectSetAsAffineVector({at.X, h, at.Z});
    }
  }
  const TAffineVector after = Position()->GetAsAffineVector();
  // The position was set directly above, so the notice is raised here, and only if some coordinate
  // really differs.
  if (ANotify && (after.X != before.X || after.Y != before.Y || after.Z != before.Z)) TransformationChanged();
  GroundPlaced = true;
}

// Casts a ray straight down on the collided objects that take ray casts, and raises AHeight to the
// highest surface found. AHeight must come in holding the ground height, since lower hits are
// ignored. The result tells whether any object raised it; ATriangle, if given, receives the
// triangle of the last one that did.
bool TXGameObject::StandOnObjects(float& AHeight, TAffineVector (*ATriangle)[3]) {
  TXSpaceChild* child = ChildOf(FSpaceChild);
  if (!child) return false;
  const TAffineVector at = Position()->GetAsAffineVector();
  // The ray starts 0.2 above the object, which sets the highest step it can climb. From a height
  // of 1 it starts at 1.2, so a surface at 1.15 is found and one at 1.3 is not.
  const TVector4f start{at.X, at.Y + 0.2f, at.Z, 1}, down{0, -1, 0, 0};
  // Collect first: a notify state may move or free objects of the list.
  std::vector<TComponentRef<TXGameObject>> targets;
  for (int32_t i = 0; i < child->CollidedCount(); ++i)
    if (TXGameObject* other = child->Collided(i)->GameObject())
      VisitCastTargets(*other, &TXGameObject::GetRayCastIntersectEnabled,
                       [&](TXGameObject& AHit) { targets.emplace_back(&AHit); });
  bool stood = false;
  TFreeWatch watch = WatchFree();
  for (auto& ref : targets) {
    // A target freed by an earlier notify state gives null here and is passed over.
    TXGameObject* target = ref.Get();
    if (!target) continue;
    TVector4f point, normal, triangle[3];
    if (!target->FProxyActor->RayCastIntersectTriangle(start, down, &point, &normal, triangle)) continue;
    // With an offset of 0.1 and AHeight 2, a hit at 2.5 raises AHeight to 2.6, and a later hit at
    // 1.8 changes nothing.
    if (point.Y <= AHeight) continue;
    AHeight = GetOffsetY() + point.Y;
    stood = true;
    if (ATriangle)
      for (int k = 0; k < 3; ++k) (*ATriangle)[k] = Affine3(triangle[k]);
    // The state runs for a target as soon as it raises the height, even if a later target turns
    // out higher.
    const std::string state = target->GetRayCastNotifyState();
    if (state.empty()) continue;
    // The handles must be in the registers before the state runs: register 0 holds the object
    // stood on, register 1 the one standing on it.
    if (TXIntRegisterWriter writer = IntRegisterWriter()) {
      writer(0, target->ScriptHandle());
      writer(1, ScriptHandle());
    }
    target->SwitchToStateAndRun(state);
    // The state may have freed this object; only the local result is used from here on.
    if (!watch.OwnerAlive()) return stood;
  }
  return stood;
}

// Moves a sphere from AStart to ATarget against the collided objects and lets it slide along what
// it meets, in at most four sweeps. Both inputs are centres, but AResolved comes back lowered by
// one radius to foot level. ANormal is the most horizontal contact normal met, or straight up if
// none was.
bool TXGameObject::BVSweep(const TAffineVector& AStart, const TAffineVector& ATarget, float ARadius,
                           TAffineVector& AResolved, TAffineVector& ANormal) {
  ANormal = {0, 1, 0};
  // A sphere this small is not swept; the target is handed back as reached.
  if (ARadius < 1e-6f) {
    AResolved = ATarget;
    return false;
  }
  std::vector<TXGameObject*> targets;
  if (TXSpaceChild* child = ChildOf(FSpaceChild))
    for (int32_t i = 0; i < child->CollidedCount(); ++i)
      if (TXGameObject* other = child->Collided(i)->GameObject())
        VisitCastTargets(*other, &TXGameObject::GetBVRayCastIntersectEnabled,
                         [&](TXGameObject& AHit) { targets.push_back(&AHit); });
  TAffineVector start = AStart, target = ATarget;
  AResolved = ATarget;
  bool hit = false;
  TAffineVector kept{0, 1, 0};
  for (int sweep = 1; sweep <= 4; ++sweep) {
    const TAffineVector move = Sub(target, start);
    const double length = std::sqrt(Dot(move, move));
    bool found = false;
    double best = 0;
    TAffineVector contact;
    // A move of zero length has no direction to sweep along. Nothing is tested, and the target
    // stands as the result.
    if (length > 0)
      for (TXGameObject* t : targets) {
        TVector4f p, n;
        const TVector4f dir{float(move.X / length), float(move.Y / length), float(move.Z / length), 0};
        if (!t->FProxyActor->OctreeSphereSweepIntersect(Point4(start), dir, float(length), ARadius, &p, &n)) continue;
        const TAffineVector q = Affine3(p);
        // Squared distances from the start are enough to pick the nearest contact among all
        // targets.
        const double d = Dot(Sub(q, start), Sub(q, start));
        if (!found || d < best) found = true, best = d, contact = q;
      }
    if (!found) {
      AResolved = target;
      break;
    }
    hit = true;
    // On the first sweep AResolved is still the target, and later it is the start of the current
    // sweep. A contact within 1e-6 of it means that sliding gains nothing more, so the loop ends
    // there.
    const TAffineVector gap = Sub(contact, AResolved);
    if (Dot(gap, gap) <= 1e-12 || sweep == 4) {
      AResolved = contact;
      break;
    }
    // The contact normal runs from the sphere's centre at contact to the contact point.
    const double along = std::max(0.0, std::sqrt(best) - ARadius);
    const TAffineVector centre = length > 0 ? Add(start, Mul(move, along / length)) : start;
    TAffineVector n = Sub(contact, centre);
    const double nl = std::sqrt(Dot(n, n));
    // If centre and contact coincide there is no direction to take, and straight up is used
    // instead of dividing by zero.
    n = nl > 0 ? Mul(n, 1 / nl) : TAffineVector{0, 1, 0};
    // The normal with the smallest vertical part wins, so a wall is reported in preference to a
    // floor touched in the same move.
    if (std::fabs(n.Y) < std::fabs(kept.Y)) kept = n;
    // Projects the target onto the plane through the contact, which makes the slide. With contact
    // (2, 0, 0), normal (1, 0, 0) and target (5, 0, 3), the correction is -3 along X and the new
    // target is (2, 0, 3).
    target = Add(target, Mul(n, Dot(Sub(contact, target), n)));
    start = contact;
    start = Add(start, Mul(n, 1e-6));
    target = Add(target, Mul(n, 1e-6));
    AResolved = start;
  }
  // Goes from the sphere's centre back to foot level, the counterpart of the lift that
  // DoRayCastTerrain adds.
  AResolved = Sub(AResolved, Mul(GetTransformedVirtualUp(), ARadius));
  const double kl = std::sqrt(Dot(kept, kept));
  ANormal = kl > 0 ? Mul(kept, 1 / kl) : TAffineVector{0, 1, 0};
  return hit;
}

// Tilts the object so that its up axis follows the slope under it while its heading is kept as far
// as possible. The slope comes from the object it stands on, else from the terrain triangle, else
// it is level. Position and scale are kept.
void TXGameObject::DoRayCastNormalize(int32_t AAtFrame, bool AUseAnimation) {
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  TAffineVector ground;
  if (AUseAnimation && GetLODActor()) {
    // With animation the slope is sampled under the centre of the actor's box instead of under the
    // object's origin.
    TAxisAlignedBox box;
    FProxyActor->AxisAlignedBoundingBoxUnscaled(box);
    (void)AAtFrame;  // the box of the actor collection is the same at every frame here
    const TAffineVector centre = Mul(Add(box.MinCorner, box.MaxCorner), 0.5);
    LocalToAbsolute(centre, ground);
  } else {
    ground = Affine3(AbsolutePositionRef());
  }
  TAffineVector corners[3];
  // This height is only the threshold for StandOnObjects: an object's surface counts if it lies
  // above the terrain plus the offset.
  float h = (terrain ? TerrainHeightAt(*terrain, ground.X, ground.Z) : 0.0f) + GetOffsetY();
  bool onObject = false;
  if (RayCastCollidedCount > 0) {
    float standing = h;
    onObject = StandOnObjects(standing, &corners);
  }
  TAffineVector normal{0, 1, 0};
  if (onObject || terrain) {
    if (!onObject) TerrainTriangleAt(*terrain, ground.X, ground.Z, corners);
    TAffineVector n = AffineVectorCrossProduct(Sub(corners[1], corners[0]), Sub(corners[2], corners[0]));
    // The two halves of a terrain cell list their corners in opposite turns. On level ground the
    // corners (3, 6), (2, 5), (2, 6) give a Y of 1, but with (3, 5) as the third the Y is -1; the
    // flip makes both point up.
    if (n.Y < 0) n = Mul(n, -1);
    const double nl = std::sqrt(Dot(n, n));
    // A triangle without area has no normal, and the level one is kept.
    if (nl > 0) normal = Mul(n, 1 / nl);
  }
  TAffineVector up = normal;
  // The normal is in world space, but the matrix set below is relative to the parent. W = 0 keeps
  // the parent's translation out of the conversion.
  if (!FTopLevel && Parent()) {
    TVector4f local;
    Parent()->AbsoluteVectorToLocal({up.X, up.Y, up.Z, 0}, local);
    up = AffineVectorNormalize(Affine3(local));
  }
  TAffineVector dir = Direction()->GetAsAffineVector();
  // Takes the part along the new up axis out of the direction. For direction (0, 0, 1) and up (0,
  // 0.8, 0.6) this leaves (0, -0.48, 0.64), which normalises to (0, -0.6, 0.8), at a right angle
  // to up.
  dir = Sub(dir, Mul(up, Dot(dir, up)));
  const double dl = std::sqrt(Dot(dir, dir));
  // If the old direction runs along the new up axis nothing is left of it, and a heading square to
  // up is made from the X axis.
  dir = dl > 1e-6 ? Mul(dir, 1 / dl) : AffineVectorNormalize(AffineVectorCrossProduct(AxisX, up));
  const TAffineVector right = AffineVectorCrossProduct(up, dir);
  const TAffineVector s = Scale()->GetAsAffineVector(), at = Position()->GetAsAffineVector();
  (void)h;
  TMatrix4f m;
  // The rows are right, up, direction and position. The three axes are unit vectors here, so each
  // has to be multiplied by its scale or the object would lose its size.
  m[0] = {right.X * s.X, right.Y * s.X, right.Z * s.X, 0};
  m[1] = {up.X * s.Y, up.Y * s.Y, up.Z * s.Y, 0};
  m[2] = {dir.X * s.Z, dir.Y * s.Z, dir.Z * s.Z, 0};
  m[3] = {at.X, at.Y, at.Z, 1};
  SetMatrix(m);
  VirtualAxesChanged = true;
  // Marks the ground placement as done, so that DoRayCastTerrain leaves the object where this put
  // it.
  GroundPlaced = true;
}

// Levels the terrain around the object to the height at its nearest grid point and smooths the
// surroundings. This changes the project's terrain itself, not just this object. Without a terrain
// nothing happens.
void TXGameObject::PlateauTerrain(bool ANotify) {
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  if (!terrain) return;
  const int32_t radius = RoundInt(double(GetPlateauRadius()));
  const TAffineVector at = Position()->GetAsAffineVector();
  // The source counts Z the other way round: a position with X 10.2 and Z -7.8 gives the grid
  // point (10, 8).
  const int32_t x = RoundInt(double(at.X)), z = -RoundInt(double(at.Z));
  // The height must be read before flattening, as it is the level that the plateau gets.
  const float height = terrain->GetHeight(x, z);
  terrain->FlattenHeights(x, z, radius, height);
  // Smoothing reaches twice the radius, so a plateau of radius 3 is blended over 6. It has to
  // follow the flattening to soften the rim that this leaves.
  for (int i = 0; i < 10; ++i) terrain->SmoothHeights(x, z, 2 * radius);
  if (GetAutoOffset()) DoRayCastTerrain(ANotify);
}

// Turns the object about its vertical so that its virtual direction points at X = 0, Z = 0 of the
// world; heights play no part.
void TXGameObject::DirectToCenter() {
  const TAffineVector at = Affine3(AbsolutePositionRef());
  TAffineVector f = GetTransformedVirtualDirection();
  f.Y = 0;
  TAffineVector toCentre{-at.X, 0, -at.Z};
  const double fl = std::sqrt(Dot(f, f)), cl = std::sqrt(Dot(toCentre, toCentre));
  // An object at the centre, or one that faces straight up or down, has no horizontal angle to
  // turn by.
  if (fl <= 0 || cl <= 0) return;
  const double c = std::clamp(Dot(f, toCentre) / (fl * cl), -1.0, 1.0);
  const double angle = std::acos(c) / cDegToRad;
  // A positive turn takes the facing from X toward Z, the way opposite to a positive Y of the
  // cross product: turning by the negated angle there brings it onto the centre.
  VirtualTurn(float(AffineVectorCrossProduct(f, toCentre).Y > 0 ? -angle : angle));
  VirtualAxesChanged = true;
}

// ---- Placement properties -------------------------------------------------------------------------

void TXGameObject::ApplyScaleProperty(TXBaseProperty* AProperty) {
  // A property of another kind gives null and is ignored. The values come from the property passed
  // in, but the object's own scale property decides whether scaling is enabled.
  auto* p = AsPropertyKind<TXScaleProperty>(AProperty);
  if (!p || !FTopLevel || !FProperties || !FProperties->ScaleProperty()->Enabled) return;
  // Starting again from the default scale keeps repeated calls from multiplying one factor onto
  // another.
  Scale()->DirectSetAsAffineVector(p->DefaultScale);
  double factor = p->DefaultScaleFactor;
  // The two limits may come in either order: 0.8 and 1.2, or 1.2 and 0.8, both start at 0.8 and
  // add a random part of 0.4. Equal limits leave the default factor in force.
  if (p->RandomScale && p->MinScaleFactor != p->MaxScaleFactor)
    factor = std::min(p->MinScaleFactor, p->MaxScaleFactor) + Random() * std::fabs(p->MinScaleFactor - p->MaxScaleFactor);
  const TAffineVector s = Scale()->GetAsAffineVector();
  Scale()->DirectSetAsAffineVector({float(s.X * factor), float(s.Y * factor), float(s.Z * factor)});
}

namespace {

// One angle of the direction-up property: random (snapped down to a multiple of the rounded
// delta; a delta that rounds to 0 means no snapping) or the default, rounded.
int32_t PlacementAngle(bool ARandom, float ADelta, float ADefault) {
  if (!ARandom) return RoundInt(double(ADefault));
  // Random(360) gives whole degrees from 0 to 359. With a delta of 45, a draw of 200 becomes 200 /
  // 45 = 4, times 45 = 180.
  int32_t a = Random(360);
  if (ADelta > 0) {
    const int32_t d = RoundInt(double(ADelta));
    // The rounded delta is tested again because one such as 0.4 becomes 0 and would divide by
    // zero.
    if (d > 0) a = (a / d) * d;
  }
  return a;
}

}  // namespace

void TXGameObject::ApplyDirectionUpProperty(TXBaseProperty* AProperty) {
  auto* p = AsPropertyKind<TXDirectionUpProperty>(AProperty);
  if (!p || !FTopLevel || !FProperties || !FProperties->DirectionUpProperty()->Enabled) return;
  // Both axes are put back to their defaults before any angle is applied, so applying the property
  // again does not add to an earlier orientation.
  Direction()->Initialize(p->DefaultDirection);
  Up()->Initialize(p->DefaultUp);
  VirtualAxesChanged = true;
  // An angle of 0 skips its setter. Rotations do not commute in general, so the order of pitch,
  // roll and turn is part of the result.
  if (const int32_t a = PlacementAngle(p->RandomPitchAngle, p->DeltaPitchAngle, p->DefaultPitchAngle)) SetPitchAngle(float(a));
  if (const int32_t a = PlacementAngle(p->RandomRollAngle, p->DeltaRollAngle, p->DefaultRollAngle)) SetRollAngle(float(a));
  if (const int32_t a = PlacementAngle(p->RandomTurnAngle, p->DeltaTurnAngle, p->DefaultTurnAngle)) SetTurnAngle(float(a));
}

void TXGameObject::ApplyDispersitionProperty(TXBaseProperty* AProperty) {
  auto* p = AsPropertyKind<TXDispersitionProperty>(AProperty);
  if (!p || !FTopLevel || !FProperties || !FProperties->DispersitionProperty()->Enabled) return;
  // A maximum that is not above 0 switches the whole step off, the default angle included; the
  // negated form catches a NaN as well.
  if (!(p->MaxDispersition > 0)) return;
  double a = p->DefaultDispersition;
  if (p->RandomDispersition) {
    // The draw is in whole degrees below the rounded maximum: 10 gives 0 to 9. A maximum that
    // rounds to 0 gives 0 without asking for a random number.
    const int32_t n = RoundInt(double(p->MaxDispersition));
    a = n > 0 ? Random(n) : 0;
  }
  // A second draw picks the compass direction of the sideways part, spread over the full circle.
  // The vector c completes the frame of Up and Direction that this circle lies in.
  const double theta = Random() * 2 * std::numbers::pi;
  const TAffineVector u = Up()->GetAsAffineVector(), d = Direction()->GetAsAffineVector();
  const TAffineVector c = AffineVectorCrossProduct(u, d);
  const double ar = a * cDegToRad;
  const TAffineVector up = Add(Add(Mul(u, -std::cos(ar)), Mul(d, std::sin(ar) * std::cos(theta))),
                               Mul(c, std::sin(ar) * std::sin(theta)));
  Up()->DirectSetAsAffineVector(up);
  VirtualAxesChanged = true;
}

// ---- Orientation queries ------------------------------------------------------------------------

TAffineVector TXGameObject::GetFromGroupDirection() {
  TXGroupLink* group = GetGroupLink();
  TXTrackPointOwner* flagman = group ? group->GetFlagman() : nullptr;
  if (flagman) {
    const TAffineVector c = flagman->GetWorldPosition(), at = GetWorldPosition();
    const TAffineVector d = Sub(at, c);
    // The flagman itself lands here with a difference of zero, which cannot be normalised.
    if (std::fabs(d.X) > 1e-5f || std::fabs(d.Y) > 1e-5f || std::fabs(d.Z) > 1e-5f) return AffineVectorNormalize(d);
  }
  return GetTransformedVirtualDirection();
}

// Gives the horizontal direction of the path leg being walked. With fewer than two points, at the
// end of the path, or on a leg shorter than 0.1, it falls back to the virtual direction.
TAffineVector TXGameObject::GetPathDirection() {
  TXTrackPoint* tp = TrackPoint();
  if (tp->GetPointCount() > 1 && !tp->IsEndPointIndex()) {
    // The larger of PathTag and the current index is the leg's end. With PathTag 2 and index 4 the
    // leg runs from point 3 to point 4; the range test below keeps both indices inside the list.
    const int32_t end = tp->PathTag >= tp->GetCurrentPointIndex() ? tp->PathTag : tp->GetCurrentPointIndex();
    if (end > 0 && end < tp->GetPointCount()) {
      TAffineVector d = Sub(tp->GetPoint(end)->Position, tp->GetPoint(end - 1)->Position);
      d.Y = 0;
      const double l = std::sqrt(Dot(d, d));
      if (l >= 0.1) return Mul(d, 1 / l);
    }
  }
  return GetTransformedVirtualDirection();
}

// Takes VirtualDirection as components along the object's absolute right, up and direction axes. A
// virtual direction of (0, 0, 1) therefore gives the absolute direction itself.
TAffineVector TXGameObject::GetAbsoluteVirtualDirection() {
  TVector4f d, u;
  GetAbsoluteDirection(d);
  GetAbsoluteUp(u);
  const TAffineVector dd = AffineVectorNormalize(Affine3(d)), uu = AffineVectorNormalize(Affine3(u));
  const TAffineVector r = AffineVectorNormalize(AffineVectorCrossProduct(uu, dd));
  const TAffineVector v = VirtualDirection;
  return Add(Add(Mul(r, v.X), Mul(uu, v.Y)), Mul(dd, v.Z));
}

// The position goes through the notifying setter, so the ground placement and the other steps of
// OnPositionChanged can follow. A negative distance moves the object backwards.
void TXGameObject::VirtualMove(float ADistance) {
  const TAffineVector d = GetTransformedVirtualDirection(), at = Position()->GetAsAffineVector();
  Position()->SetAsAffineVector(Add(at, Mul(d, ADistance)));
}

// Moves the object on a sphere around ACentre, keeping its distance: first the pitch about a
// sideways axis, then the turn about the object's up axis. Both deltas are in degrees, and ACentre
// is an absolute point.
void TXGameObject::MoveAround(float APitchDelta, float ATurnDelta, const TAffineVector& ACentre) {
  TVector4f up4;
  GetAbsoluteUp(up4);
  const TAffineVector up = AffineVectorNormalize(Affine3(up4));
  const TAffineVector offset = Sub(Affine3(AbsolutePositionRef()), ACentre);
  const double length = std::sqrt(Dot(offset, offset));
  // On the centre itself there is no radius to turn, and the object stays.
  if (length <= 0) return;
  const TAffineVector o = Mul(offset, 1 / length);
  // Pitch: the angle from the up axis changes and stays 0.025 radians off either pole.
  TAffineVector axis = AffineVectorCrossProduct(up, o);
  const double axisLength = std::sqrt(Dot(axis, axis));
  TAffineVector moved = offset;
  const double from = std::acos(std::clamp(Dot(o, up), -1.0, 1.0));
  // Starting at 90 degrees, a pitch of 100 would reach 190; the clamp stops it at 3.1165926
  // radians, about 178.6 degrees. Only the difference to the starting angle is then applied.
  const double to = std::clamp(from + APitchDelta * cDegToRad, 0.025, 3.1165926);
  // When the object stands almost straight above or below the centre, the cross product is too
  // short to give an axis, and the X axis stands in for it.
  axis = axisLength < 0.001 ? AxisX : Mul(axis, 1 / axisLength);
  moved = AffineVectorRotateAroundAxis(moved, axis, float(to - from));
  moved = AffineVectorRotateAroundAxis(moved, axisLength < 0.001 ? AxisX : up, float(ATurnDelta * cDegToRad));
  TAffineVector target = Add(ACentre, moved), local = target;
  // The target was computed in absolute coordinates, while Position is relative to the parent.
  if (Parent()) Parent()->AbsoluteToLocal(target, local);
  Position()->SetAsAffineVector(local);
}

TXRelativeQuarter TXGameObject::RelativeQuarter(TXGameObject* AOther) { return RelativeQuarterFOV(AOther, 90); }

// A null object counts as being in front. AFov is in degrees, and RelativeQuarter uses 90 for it.
TXRelativeQuarter TXGameObject::RelativeQuarterFOV(TXGameObject* AOther, float AFov) {
  return AOther ? RelativeQuarterToPoint(AOther->Position()->GetAsAffineVector(), AFov) : rqFront;
}

// Tells on which side of the horizontal facing the other object lies. Facing (0, 0, 1) with the
// other toward +X gives a positive Y and so 2. The other side gives 1, as do exactly ahead,
// exactly behind and null.
int32_t TXGameObject::RelativePosition(TXGameObject* AOther) {
  if (!AOther) return 1;
  TAffineVector f = GetTransformedVirtualDirection();
  f.Y = 0;
  TAffineVector d = Sub(AOther->Position()->GetAsAffineVector(), Position()->GetAsAffineVector());
  d.Y = 0;
  return AffineVectorCrossProduct(f, d).Y > 0 ? 2 : 1;
}

// The angle between the two facings, from 0 to 180 degrees, not the angle at which the other
// object is seen: two objects facing opposite ways give 180. Null or a direction of zero length
// gives 0.
float TXGameObject::RelativeAngle(TXGameObject* AOther) {
  if (!AOther) return 0;
  const TAffineVector a = GetTransformedVirtualDirection(), b = AOther->GetTransformedVirtualDirection();
  const double la = std::sqrt(Dot(a, a)), lb = std::sqrt(Dot(b, b));
  if (la <= 0 || lb <= 0) return 0;
  return float(std::acos(std::clamp(Dot(a, b) / (la * lb), -1.0, 1.0)) / cDegToRad);
}

TXGameObject* TXGameObject::GetRootGameObject() {
  // Climbs until it meets a top-level object or one without a parent object, so the result is
  // never null.
  TXGameObject* parent = ParentObject();
  return FTopLevel || !parent ? this : parent->GetRootGameObject();
}

// ---- Collision events -----------------------------------------------------------------------------

namespace {

// One line of the collision rules: which quarter the other object must be in, the field of view
// for that test, and whether a moving partner blocks the state.
struct TRule {
  TXCollidedExecRQ Rule;
  float Fov;
  bool MovingTest;
};

bool MovementActive(TXGameObject* AObject) { return AObject->TrackPoint()->GetMovementMode() != mmNone; }

}  // namespace

void TXGameObject::OnCollided(TXGameObject* AOther) { CollisionEvent(AOther, true); }

void TXGameObject::OnUncollided(TXGameObject* AOther) { CollisionEvent(AOther, false); }

// Handles the beginning and the end of a contact for this object. The counters and caches are
// brought up to date in any case; only then is the rule for the partner's relation looked up and
// the named state run if it allows. The state comes last because a script may change the objects
// involved.
void TXGameObject::CollisionEvent(TXGameObject* AOther, bool ABegin) {
  if (!AOther) return;
  // The cached counts of both objects depend on who touches whom; -1 makes their getters count
  // again.
  CollidedMySTOCount = CollidedFrontFriendsCount = -1;
  AOther->CollidedMySTOCount = AOther->CollidedFrontFriendsCount = -1;
  const int32_t step = ABegin ? 1 : -1;
  // The counters stop at 0, so an end without a counted beginning cannot make them negative.
  auto count = [step](int32_t& ACounter) { ACounter = std::max(0, ACounter + step); };
  const bool rayA = GetRayCastIntersectEnabled(), rayB = AOther->GetRayCastIntersectEnabled();
  // Only a mixed pair counts, and the count goes to the object that does not take ray casts. A
  // unit on a bridge that takes them gets its own counter raised, which is what makes
  // DoRayCastTerrain look for objects to stand on.
  if (rayA != rayB) count(rayA ? AOther->RayCastCollidedCount : RayCastCollidedCount);
  const bool bvA = GetBVRayCastIntersectEnabled(), bvB = AOther->GetBVRayCastIntersectEnabled();
  if (bvA != bvB) {
    TXGameObject* plain = bvA ? AOther : this;
    TXGameObject* casting = bvA ? this : AOther;
    count(plain->BVCollidedCount);
    // Contacts with casters that route through track nodes are counted on the object and on its
    // group, which holds the sum of its members' counts (it adds and subtracts them as they come
    // and go).
    if (casting->FProperties && casting->FProperties->CollisionMeshProperty()->BVUseTrackNode) {
      const int32_t before = plain->BVRayCastIntersected;
      count(plain->BVRayCastIntersected);
      // The group keeps a sum of its members' counts. When the counter stopped at 0 nothing
      // changed, and passing the step on would make the sum wrong.
      if (plain->BVRayCastIntersected != before)
        if (TXGroupLink* group = plain->GetGroupLink()) group->MemberRayCastContactChanged(step);
    }
  }
  // Inertia acts only at the beginning of a contact, when this object is moving and both sides
  // have inertia switched on.
  if (ABegin && CollisionInertiaOn && CollisionInertia && MovementActive(this) && AOther->CollisionInertiaOn)
    CollisionInertia->Contact(AOther);
  if (!FProperties) return;
  const TXCollisionMeshProperty& m = *FProperties->CollisionMeshProperty();
  const std::string& name = ABegin ? m.CollidedStateName : m.UncollidedStateName;
  if (name.empty()) return;
  // The target is set before the rules are tested, so it names the latest partner even if no state
  // runs.
  FCollisionTarget = AOther;
  // Objects of the same player count as friends and never as enemies. If either has no player both
  // flags stay false, which leaves the neutral rule.
  const bool friendly = Player && AOther->Player && (Player == AOther->Player || Player->IsFriend(AOther->Player));
  const bool enemy = Player && AOther->Player && Player != AOther->Player && Player->IsEnemy(AOther->Player);
  const TRule fr = ABegin ? TRule{m.CollidedExecRQFr, m.CollidedExecRQFOVFr, m.CollidedExecMMNoneFr}
                          : TRule{m.UnCollidedExecRQFr, m.UnCollidedExecRQFOVFr, m.UnCollidedExecMMNoneFr};
  const TRule en = ABegin ? TRule{m.CollidedExecRQEn, m.CollidedExecRQFOVEn, m.CollidedExecMMNoneEn}
                          : TRule{m.UnCollidedExecRQEn, m.UnCollidedExecRQFOVEn, m.UnCollidedExecMMNoneEn};
  const TRule nl = ABegin ? TRule{m.CollidedExecRQNl, m.CollidedExecRQFOVNl, m.CollidedExecMMNoneNl}
                          : TRule{m.UnCollidedExecRQNl, m.UnCollidedExecRQFOVNl, m.UnCollidedExecMMNoneNl};
  // A relation whose rule is cerqNone falls through to the next test.
  const bool isFriendRule = fr.Rule != cerqNone && friendly;
  // An enemy whose rule is cerqNone is treated by the neutral rule, and so is a friend whose rule
  // is cerqNone. Only if the chosen rule is cerqNone as well does nothing happen.
  const TRule& rule = isFriendRule ? fr : (en.Rule != cerqNone && enemy ? en : nl);
  if (rule.Rule == cerqNone) return;
  if (rule.MovingTest && MovementActive(AOther)) return;
  const int32_t index = ABegin ? GetCollidedStateIndex() : GetUncollidedStateIndex();
  // At the end of a friendly contact this option runs the state wherever the partner is, without
  // the quarter test.
  if (!ABegin && isFriendRule && m.UnCollidedExecRQTestAllFrontFr) {
    ExecuteStateByIndex(index);
    return;
  }
  // The cast compares the rule with a quarter directly, so apart from cerqNone and cerqFull the
  // two enumerations must keep the same values.
  if (rule.Rule == cerqFull || RelativeQuarterFOV(AOther, rule.Fov) == TXRelativeQuarter(rule.Rule))
    ExecuteStateByIndex(index);
}

int32_t TXGameObject::GetCountCollidedObjects() const {
  TXSpaceChild* child = ChildOf(FSpaceChild);
  return child ? child->CollidedCount() : 0;
}

TXGameObject* TXGameObject::GetCollidedObject(int32_t AIndex) const {
  // The list belongs to the space child; without one, or without a neighbour at the index, the
  // result is null. Callers stay within GetCountCollidedObjects.
  TXSpaceChild* child = ChildOf(FSpaceChild);
  TXSpaceChild* other = child ? child->Collided(AIndex) : nullptr;
  return other ? other->GameObject() : nullptr;
}

bool TXGameObject::GetEnemyInCollisionList() const {
  for (int32_t i = 0; i < GetCountCollidedObjects(); ++i)
    if (TXGameObject* other = GetCollidedObject(i); other && Player && other->Player && Player->IsEnemy(other->Player))
      return true;
  return false;
}

// Counts the collided objects of the same or a friendly player in the front quarter. The result is
// kept until something sets it back to -1, as CollisionEvent and SetCollisionRadius do, so a turn
// alone does not refresh it.
int32_t TXGameObject::GetCollidedFrontFriendsCount() {
  if (CollidedFrontFriendsCount >= 0) return CollidedFrontFriendsCount;
  int32_t n = 0;
  for (int32_t i = 0; i < GetCountCollidedObjects(); ++i) {
    TXGameObject* other = GetCollidedObject(i);
    if (!other || !Player || !other->Player) continue;
    if ((other->Player == Player || Player->IsFriend(other->Player)) && RelativeQuarter(other) == rqFront) ++n;
  }
  return CollidedFrontFriendsCount = n;
}

// Counts the collided objects whose state currently targets this one, cached in the same way as
// the front friends.
int32_t TXGameObject::GetCollidedMySTOCount() {
  if (CollidedMySTOCount >= 0) return CollidedMySTOCount;
  int32_t n = 0;
  for (int32_t i = 0; i < GetCountCollidedObjects(); ++i)
    if (TXGameObject* other = GetCollidedObject(i); other && other->StateTargetObject() == static_cast<TXScriptObject*>(this)) ++n;
  return CollidedMySTOCount = n;
}

// Looks the state's index up by name on first use and keeps it. As long as the index is negative,
// for want of a machine or a name, each call tries again.
int32_t TXGameObject::GetCollidedStateIndex() {
  if (CollidedStateIndex < 0 && FProperties) {
    TXStateMachine* machine = GetStateMachine();
    const std::string& name = FProperties->CollisionMeshProperty()->CollidedStateName;
    CollidedStateIndex = machine && !name.empty() ? machine->IndexOfState(name) : -1;
  }
  return CollidedStateIndex;
}

int32_t TXGameObject::GetUncollidedStateIndex() {
  if (UncollidedStateIndex < 0 && FProperties) {
    TXStateMachine* machine = GetStateMachine();
    const std::string& name = FProperties->CollisionMeshProperty()->UncollidedStateName;
    UncollidedStateIndex = machine && !name.empty() ? machine->IndexOfState(name) : -1;
  }
  return UncollidedStateIndex;
}

void TXGameObject::SetCollidedStateName(const std::string& AName) {
  if (!FProperties) return;
  FProperties->CollisionMeshProperty()->CollidedStateName = AName;
  // The cached index belongs to the old name and must go. An empty name needs no reset, because
  // CollisionEvent stops at the empty name before it asks for the index.
  if (!AName.empty()) CollidedStateIndex = -1;
}

void TXGameObject::SetUncollidedStateName(const std::string& AName) {
  if (!FProperties) return;
  FProperties->CollisionMeshProperty()->UncollidedStateName = AName;
  if (!AName.empty()) UncollidedStateIndex = -1;
}

// A top-level object filed in the space partition uses the radius kept there; others use their
// bounding sphere.
float TXGameObject::GetCollisionRadius() {
  TXSpaceChild* child = FTopLevel ? ChildOf(FSpaceChild) : nullptr;
  return child ? child->CollisionRadius() : BoundingSphereRadius();
}

void TXGameObject::SetCollisionRadius(float ARadius) {
  // Another radius can change which objects touch, so the cached counts are dropped. The radius
  // itself is stored only for a top-level object with a space child.
  CollidedMySTOCount = CollidedFrontFriendsCount = -1;
  if (TXSpaceChild* child = FTopLevel ? ChildOf(FSpaceChild) : nullptr) child->SetCustomBoundingSphere(ARadius);
}

int32_t TXGameObject::GetCollisionPriority() const {
  TXSpaceChild* child = FTopLevel ? ChildOf(FSpaceChild) : nullptr;
  return child ? child->Priority : 0;
}

void TXGameObject::SetCollisionPriority(int32_t AValue) {
  if (TXSpaceChild* child = FTopLevel ? ChildOf(FSpaceChild) : nullptr) child->Priority = AValue;
}

namespace {

// Gate for the accessors below: a disabled collision mesh reads as off, zero or empty, and setters
// leave it unchanged. The state names and execution rules are read and written without this gate.
TXCollisionMeshProperty* EnabledMesh(TXProperties* AProperties) {
  TXCollisionMeshProperty* mesh = AProperties ? AProperties->CollisionMeshProperty() : nullptr;
  return mesh && mesh->Enabled ? mesh : nullptr;
}

}  // namespace

void TXGameObject::SetBVTestEnabled(bool AValue) {
  if (TXCollisionMeshProperty* m = EnabledMesh(FProperties.get())) m->BVTestEnabled = AValue;
}

void TXGameObject::SetBVTestShpereRadius(float AValue) {
  if (TXCollisionMeshProperty* m = EnabledMesh(FProperties.get())) m->BVTestShpereRadius = AValue;
}

bool TXGameObject::GetRayCastIntersectEnabled() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m && m->RayCastIntersect;
}

bool TXGameObject::GetBVRayCastIntersectEnabled() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m && m->BVRayCastIntersect;
}

bool TXGameObject::GetRayCastUsingTLF() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m && m->RayCastUsingTLF;
}

bool TXGameObject::GetBVTestEnabled() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m && m->BVTestEnabled;
}

float TXGameObject::GetBVTestShpereRadius() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m ? m->BVTestShpereRadius : 0;
}

std::string TXGameObject::GetRayCastNotifyState() const {
  const TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  return m ? m->RayCastNotifyState : std::string();
}

// ---- Collision mesh set-up and inertia ----------------------------------------------------------

void TXGameObject::ApplyCollisionMeshProperty() {
  // Carries the collision settings over to the space child. The bounds are set first, then the
  // child is filed with them, and detection is switched last, so that the search for partners
  // starts from the final box and place.
  TXCollisionMeshProperty* m = EnabledMesh(FProperties.get());
  if (!m) return;
  if (TXSpaceChild* child = FTopLevel ? ChildOf(FSpaceChild) : nullptr) {
    const bool custom = child->SetUseCustAABBinSPQuiet(m->UseCustAABBinSP);
    (void)custom;
    child->SetBoundingMode(m->BoundingMode);
    child->SetBoundingData(m->BoundingData);
    child->SetBoundingSpace(m->BoundingSpace);
    child->SetCustomBoundingAABB({m->CustomBoundingAABBMinX, m->CustomBoundingAABBMinY, m->CustomBoundingAABBMinZ},
                                 {m->CustomBoundingAABBMaxX, m->CustomBoundingAABBMaxY, m->CustomBoundingAABBMaxZ});
    child->SetCustomBoundingSphere(m->CustomBoundingSphere);
    child->UncollideDelta = m->UncollideDelta;
    child->SetUseCameraCollision(m->UseCameraCollision);
    child->SetUseNoSPCull(m->UseNoSPCull);
    child->SetUseCustTransformed(m->UseCustTransformed);
    // Inertia needs detection as well as its own switch. The space child is non-null only for a
    // top-level object, so SetCollisionInertia(true) has made CollisionInertia by the time its
    // settings are assigned.
    if (m->Detection && m->CIEnabled) {
      SetCollisionInertia(true);
      CollisionInertia->AssignSettings(*m);
    } else {
      SetCollisionInertia(false);
    }
    // The position may have been written without notice (set-up): the child is filed where the
    // object is before it looks for partners.
    TransformationChanged();
    child->UpdateSectors();
    // Switching detection on can raise collisions whose states may free this object, so the watch
    // is asked before FrameChangedHandler is touched.
    TFreeWatch watch = WatchFree();
    child->SetDetection(m->Detection);
    if (!watch.OwnerAlive()) return;
  }
  if (m->Detection && m->RayCastIntersect && m->RayCastUsingTLF)
    FrameChangedHandler = [](TXGameObject* AObject) { AObject->ReleaseGroundOfCollided(); };
  else
    FrameChangedHandler = nullptr;
}

// When the frame of an animated object changes, the surface that others stand on may have moved.
// Clearing GroundPlaced on the collided objects that do not take ray casts themselves lets their
// next ground placement run again.
void TXGameObject::ReleaseGroundOfCollided() {
  TXLODActor* actor = GetLODActor();
  if (!GetRayCastUsingTLF() || !actor || actor->Reference != aarTransform || GetAnimationMode() == aamNone) return;
  // Contacts are recorded at the top-level object, so a child object looks in its parent's list.
  TXGameObject* holder = FTopLevel ? this : ParentObject();
  TXSpaceChild* child = holder ? ChildOf(holder->FSpaceChild) : nullptr;
  if (!child) return;
  for (int32_t i = 0; i < child->CollidedCount(); ++i)
    if (TXGameObject* other = child->Collided(i)->GameObject(); other && !other->GetRayCastIntersectEnabled())
      other->GroundPlaced = false;
}

// Keeps three things in step: the flag, the owned inertia object and the plain pointer to it in
// the space child. Child objects never get inertia.
void TXGameObject::SetCollisionInertia(bool AOn) {
  if (!FTopLevel || AOn == CollisionInertiaOn) return;
  TXSpaceChild* child = ChildOf(FSpaceChild);
  if (AOn) {
    if (!CollisionInertia) CollisionInertia = std::make_unique<TXCollisionInertia>(this);
    if (child) child->CollisionInertia = CollisionInertia.get();
  } else {
    // The space child's pointer is cleared before the inertia object is destroyed, so that it
    // never points at freed memory.
    if (child) child->CollisionInertia = nullptr;
    CollisionInertia.reset();
  }
  CollisionInertiaOn = AOn;
}

float TXGameObject::GetCollisionIntersectRadius() const {
  return CollisionInertia ? CollisionInertia->CIIntersectRadius : 0.0f;
}

// The mark is kept in the inertia object if there is one, otherwise in the object's own flag.
void TXGameObject::ClearPusher() {
  if (CollisionInertia)
    CollisionInertia->ClearPusher();
  else
    PushMarked = false;
}

// ---- Water --------------------------------------------------------------------------------------

float TXGameObject::GetDepthUnderWater() {
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  const TAffineVector at = Position()->GetAsAffineVector();
  float level = 0;
  // With the water at 3, an object at height 1 gives 2 and one at height 4 gives -1. No water
  // gives -1 too, so use GetPositionInWater to ask whether the object is below the surface.
  if (!terrain || !terrain->GetWaterLevel(at.X, at.Z, level)) return -1;
  return level - at.Y;
}

bool TXGameObject::GetPositionInWater() {
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  const TAffineVector at = Position()->GetAsAffineVector();
  float level = 0;
  return terrain && terrain->GetWaterLevel(at.X, at.Z, level) && level > at.Y;
}

int32_t TXGameObject::GetTileInPosition() {
  const TXWorldTerrainSource* terrain = TerrainOf(*this);
  const TAffineVector at = Position()->GetAsAffineVector();
  return terrain ? terrain->GetTileBlockIdAt(at.X, at.Z) : 0;
}

// ---- Ray casts and bounds -----------------------------------------------------------------------

bool TXGameObject::RayCastIntersectChildren(const TVector4f& AStart, const TVector4f& ADirection, TVector4f& APoint,
                                            TVector4f& ANormal) {
  // Finds the nearest hit among this object and its visible child game objects; the loop goes one
  // level down and leaves out child 0. APoint and ANormal are written only when something is hit.
  bool found = false;
  double best = 0;
  auto test = [&](TXGameObject& AObject) {
    TVector4f p, n;
    if (!AObject.RayCastIntersect(AStart, ADirection, &p, &n)) return;
    const double dx = p.X - AStart.X, dy = p.Y - AStart.Y, dz = p.Z - AStart.Z;
    const double d = dx * dx + dy * dy + dz * dz;
    // Squared distances suffice for the comparison; at equal distance the object tested first is
    // kept.
    if (found && d >= best) return;
    found = true;
    best = d;
    APoint = p;
    const TAffineVector nn = AffineVectorNormalize(Affine3(n));
    ANormal = {nn.X, nn.Y, nn.Z, 0};
  };
  test(*this);
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i)); child && child->GetVisible()) test(*child);
  return found;
}

void TXGameObject::AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& AOut) {
  // Starts with the proxy actor's box and widens it by the boxes of the child game objects, each
  // built the same way down the tree. This object's own scale and rotation are not applied.
  FProxyActor->AxisAlignedBoundingBoxUnscaled(AOut);
  for (int i = 0, n = GetCount(); n > 1 && i < n; ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    if (child == nullptr) continue;
    TAxisAlignedBox childBox;
    child->AxisAlignedBoundingBoxUnscaled(childBox);
    // A child's box is in the child's own space and must be brought into this object's space
    // before the two can be joined.
    TransformAxisAlignedBox(childBox, child->GetLocalMatrixRef());
    IncludeInBoundingBox(AOut, childBox);
  }
}

// The translation stays out: the callers move the box by the object's position themselves.
void TXGameObject::AxisAlignedBoundingBox(TAxisAlignedBox& AOut) {
  TAxisAlignedBox box;
  AxisAlignedBoundingBoxUnscaled(box);
  // Each axis of the result takes the smaller and the larger product of every matrix entry with
  // the box's extent on that axis: the same box as turning its eight corners, at a third the cost.
  // The three axes go side by side in SSE lanes, row by row in the same order of sums as one axis
  // at a time; _mm_min_ps(b, a) and _mm_max_ps(b, a) are std::min(a, b) and std::max(a, b), NaNs
  // and signed zeros included.
  const TMatrix4f& m = GetLocalMatrixRef();
  // The sums start at zero instead of at the matrix's translation, which is what keeps the
  // position out of the box.
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
  for (int i = 0; i < 3; ++i) {
    // The rows are loaded unaligned, so the matrix needs no 16-byte alignment. The fourth lane is
    // carried along and dropped when the corners are written.
    const __m128 row = _mm_loadu_ps(&m[i].X);
    const __m128 a = _mm_mul_ps(row, _mm_set1_ps(box.MinCorner[i]));
    const __m128 b = _mm_mul_ps(row, _mm_set1_ps(box.MaxCorner[i]));
    // A matrix entry of -2 with a box from 1 to 3 gives the products -2 and -6. Sorting them puts
    // -6 into the lower sum and -2 into the upper, so negative entries cannot turn the box inside
    // out.
    lo = _mm_add_ps(lo, _mm_min_ps(b, a));
    hi = _mm_add_ps(hi, _mm_max_ps(b, a));
  }
  // _mm_store_ps requires addresses aligned to 16 bytes, hence the alignas.
  alignas(16) float l[4], h[4];
  _mm_store_ps(l, lo);
  _mm_store_ps(h, hi);
  AOut.MinCorner = {l[0], l[1], l[2]};
  AOut.MaxCorner = {h[0], h[1], h[2]};
}

}  // namespace kvr
