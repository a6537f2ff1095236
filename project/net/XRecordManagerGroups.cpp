// The record manager and the game's groups: the groups' questions before their orders, and the
// groups as the records read, restore and order them.
#include "project/net/XRecordManager.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroups.h"

namespace kvr {

// These forwarders add no check of their own: the group, index or target reaches the Record method
// exactly as given, and its bool goes back to the asker unchanged. To alter what a question
// answers, change the Record method, not the wrapper.
bool TXRecordManager::RecordGroupAddWaypoint(TXGroup* Group) { return RecordAddWaypoint(Group); }
bool TXRecordManager::RecordGroupClearWaypoints(TXGroup* Group) { return RecordClearWaypoints(Group); }
bool TXRecordManager::RecordGroupDeleteWaypoint(TXGroup* Group, int32_t Index) {
  return RecordDeleteWaypoint(Group, Index);
}
bool TXRecordManager::RecordGroupApplyFormation(TXGroup* Group) { return RecordApplyFormation(Group); }
// The names part here: a rebuild of the grid is recorded as grid settings, so follow
// RecordGridSettings when tracing it.
bool TXRecordManager::RecordGroupGridRebuild(TXGroup* Group) { return RecordGridSettings(Group); }
bool TXRecordManager::RecordGroupPlanMove(TXGroup* Group, const TAffineVector& Target) {
  return RecordGroupMove(Group, Target);
}
bool TXRecordManager::RecordGroupMoveAsWall(TXGroup* Group) { return RecordGroupWall(Group); }
bool TXRecordManager::RecordGroupMoveAsCircle(TXGroup* Group) { return RecordGroupCircle(Group); }

namespace {

// Every group of a player's collection is a TXGroup once the groups library made the collection.
TXGroup& AsGroup(TXPlayerGroup* group) { return *static_cast<TXGroup*>(group); }

// Adapter between the records, which know a TXPlayerGroup, and the TXGroup behind it. It holds no
// data, so one instance serves all groups, and the group comes in with every call. AsGroup is a
// static_cast without a runtime check, so a null pointer or a group of another class must not be
// passed in.
class TXGameRecordGroups : public TXRecordGroups {
public:
  TXPlayer* GetPlayer(TXPlayerGroup* g) const override { return AsGroup(g).GetPlayer(); }
  bool GetFormationChanged(TXPlayerGroup* g) const override { return AsGroup(g).FormationChanged; }
  void SetFormationChanged(TXPlayerGroup* g, bool value) override { AsGroup(g).FormationChanged = value; }
  // Counterpart of SetFormation: the same five values are read here and written there. A field
  // added to the formation has to go into both, or it is lost between reading and restoring.
  void GetFormation(TXPlayerGroup* g, TXGroupFormationFields& f) const override {
    const TXGroup& group = AsGroup(g);
    f.RandomOffset = group.GetRandomOffset();
    f.MinX = group.GetMinX();
    f.MinY = group.GetMinY();
    f.OffsetX = group.GetOffsetX();
    f.OffsetY = group.GetOffsetY();
  }
  void SetFormation(TXPlayerGroup* g, const TXGroupFormationFields& f) override {
    TXGroup& group = AsGroup(g);
    group.SetRandomOffset(f.RandomOffset);
    group.SetMinX(f.MinX);
    group.SetMinY(f.MinY);
    group.SetOffsetX(f.OffsetX);
    group.SetOffsetY(f.OffsetY);
  }
  // The move vectors are the measured centre and direction the plan starts from; the option byte
  // after Circular is whether the last move stood on rings.
  void GetMove(TXPlayerGroup* g, TXGroupMoveFields& f) const override {
    // Fills the whole structure whatever the caller needs; the choice between a short and a full
    // restore is made in SetMove.
    const TXGroup& group = AsGroup(g);
    f.MoveVector1 = group.CentralPosition;
    f.MoveVector2 = group.CentralDirection;
    f.CircularOption = group.CircularBuilded;
    f.Center = group.Position;
    f.Direction = group.Direction;
    f.Angle = group.Angle;
    f.DesignTime = group.DesignTime;
    f.MakeCollectingPoints = group.MakeCollectingPoints;
    f.SmoothPointsStart = group.SmoothPointsStart;
    f.SmoothPointsEnd = group.SmoothPointsEnd;
    f.UseArrowAngle = group.UseArrowAngle;
    f.Circular = group.Circular;
    f.PermitWidthReflection = group.PermitWidthReflection;
    f.PermitHeightReflection = group.PermitHeightReflection;
    f.NearestPoint = group.NearestPoint;
    f.AdditingMode = group.AdditingMode;
    f.CCDirToPos = group.CCDirToPos;
    f.ExtPointsBuild = group.ExtPointsBuild;
    f.ExtPointsAngle = group.ExtPointsAngle;
    f.ExtPointsMinDist = group.ExtPointsMinDist;
    f.ExtPointsMaxDist = group.ExtPointsMaxDist;
  }
  // Restores a move in two sizes. The short form writes seven values: position, direction, angle,
  // design time, the arrow flag and the two circular flags. With full set, the measured vectors
  // and the planning options follow. After a short restore the group keeps its own smoothing,
  // reflection and extra point settings, so a caller must not expect those to match the fields it
  // passed.
  void SetMove(TXPlayerGroup* g, const TXGroupMoveFields& f, bool full) override {
    TXGroup& group = AsGroup(g);
    group.Position = f.Center;
    group.Direction = f.Direction;
    group.SetAngle(f.Angle);
    group.SetDesignTime(f.DesignTime);
    group.UseArrowAngle = f.UseArrowAngle;
    group.Circular = f.Circular;
    // Belongs to the short part, so the group knows how its last move stood even when the planning
    // options are not restored.
    group.CircularBuilded = f.CircularOption;
    if (!full) return;
    // The two vectors are read as separate fields in GetMove but go back through one call, as a
    // pair.
    group.SetCentralPositionAndDirection(f.MoveVector1, f.MoveVector2);
    group.MakeCollectingPoints = f.MakeCollectingPoints;
    group.SmoothPointsStart = f.SmoothPointsStart;
    group.SmoothPointsEnd = f.SmoothPointsEnd;
    group.PermitWidthReflection = f.PermitWidthReflection;
    group.PermitHeightReflection = f.PermitHeightReflection;
    group.NearestPoint = f.NearestPoint;
    group.AdditingMode = f.AdditingMode;
    group.CCDirToPos = f.CCDirToPos;
    group.ExtPointsBuild = f.ExtPointsBuild;
    // The angle and distances are taken over when the option is on. With it off, the group keeps
    // its earlier values: fields holding false and an angle of 30 leave a group's angle of 45 at
    // 45, although GetMove reads the angle in either case.
    if (f.ExtPointsBuild) {
      group.ExtPointsAngle = f.ExtPointsAngle;
      group.ExtPointsMinDist = f.ExtPointsMinDist;
      group.ExtPointsMaxDist = f.ExtPointsMaxDist;
    }
  }
  void GetGrid(TXPlayerGroup* g, TXGroupGridFields& f) const override {
    const TXGameObjectsGrid& grid = AsGroup(g).GameObjectsGrid();
    // Column counts travel as 16-bit numbers, here and in MinCols and MaxCols, so they have to
    // stay within 32767 to come back unchanged.
    f.Columns = int16_t(grid.GridCols());
    f.Format = uint8_t(grid.GridFormat());
    f.MinCols = int16_t(grid.MinCols);
    f.MaxCols = int16_t(grid.MaxCols);
    f.DefragModes = grid.DefragModes;
    f.UsePriorities = grid.UsePriorities();
    f.NeedDefragmentation = grid.NeedDefragmentation;
    f.GridAfterDefrag = grid.GridAfterDefrag;
  }
  // Writes the settings back and rebuilds the grid in one step, so the caller needs no update of
  // its own.
  void SetGridAndUpdate(TXPlayerGroup* g, const TXGroupGridFields& f) override {
    TXGameObjectsGrid& grid = AsGroup(g).GameObjectsGrid();
    grid.SetColumns(f.Columns);
    // The format went out as a byte and is cast back without a range check, so the number must be
    // one of TXGridFormat's values.
    grid.SetFormat(TXGridFormat(f.Format));
    grid.MinCols = f.MinCols;
    grid.MaxCols = f.MaxCols;
    grid.DefragModes = f.DefragModes;
    grid.SetUsePriorities(f.UsePriorities);
    grid.NeedDefragmentation = f.NeedDefragmentation;
    grid.GridAfterDefrag = f.GridAfterDefrag;
    // Has to stay last: an update before the final assignment would run on a mixture of old and
    // new settings.
    grid.Update();
  }
  // Reads the target of a stretched formation; the column count is narrowed to 16 bits, as in
  // GetGrid.
  void GetFormationTarget(TXPlayerGroup* g, TXGroupFormationTarget& t) const override {
    const TXGroup& group = AsGroup(g);
    t.Angle = group.StretchTargetAngle;
    t.Position = group.StretchTargetPosition;
    t.Columns = int16_t(group.StretchCols);
    t.Additive = group.StretchAdditive;
    t.StretchWallMode = group.StretchWallMode;
  }
  // Plain assignments with no update behind them: restoring the target starts no planning or
  // forming here, which takes a separate call.
  void SetFormationTarget(TXPlayerGroup* g, const TXGroupFormationTarget& t) override {
    TXGroup& group = AsGroup(g);
    group.StretchTargetAngle = t.Angle;
    group.StretchTargetPosition = t.Position;
    group.StretchCols = t.Columns;
    group.StretchAdditive = t.Additive;
    group.StretchWallMode = t.StretchWallMode;
  }
  int32_t GetMemberCount(TXPlayerGroup* g) const override { return AsGroup(g).GetCountGameObjects(); }
  // The index goes to the group unchecked; a walk takes its upper bound from GetMemberCount.
  TXGameObject* GetMember(TXPlayerGroup* g, int32_t index) const override { return AsGroup(g).GetGameObject(index); }
  // These orders call the group's own methods and return nothing, unlike the RecordGroup questions
  // at the top, which return an answer.
  void ApplyFormation(TXPlayerGroup* g) override { AsGroup(g).ApplyFormation(); }
  void AddWaypoint(TXPlayerGroup* g) override { AsGroup(g).AddWaypoint(); }
  void ClearWaypoints(TXPlayerGroup* g) override { AsGroup(g).ClearWaypoints(); }
  void DeleteWaypoint(TXPlayerGroup* g, int32_t index) override { AsGroup(g).DeleteWaypoint(index); }
  TXScriptObject* GetStateTargetObject(TXPlayerGroup* g) const override { return AsGroup(g).GetStateTargetObject(); }
  void SetStateTargetObject(TXPlayerGroup* g, TXScriptObject* target) override {
    AsGroup(g).SetStateTargetObject(target);
  }
  TAffineVector GetStateTargetPosition(TXPlayerGroup* g) const override { return AsGroup(g).GetStateTargetPosition(); }
  void SetStateTargetPosition(TXPlayerGroup* g, const TAffineVector& p) override {
    AsGroup(g).SetStateTargetPosition(p);
  }
  float GetStateTargetArrowAngle(TXPlayerGroup* g) const override { return AsGroup(g).StateTargetArrowAngle; }
  // Written through the group's setter although the getter reads the field directly; keep the
  // setter, so that whatever it does beyond storing is not bypassed.
  void SetStateTargetArrowAngle(TXPlayerGroup* g, float a) override { AsGroup(g).SetStateTargetArrowAngle(a); }
};

// Runs the movement orders on the group itself. PlanMove brings its target along, while the wall
// and circle orders receive just the group, so anything particular to the move has to be set on
// the group beforehand.
class TXGameGroupPlanner : public TXGroupPlanner {
public:
  void PlanMove(TXPlayerGroup* g, const TAffineVector& target) override { AsGroup(g).PlanMove(target); }
  void MoveAsWall(TXPlayerGroup* g) override { AsGroup(g).MoveAsWall(); }
  void MoveAsCircle(TXPlayerGroup* g) override { AsGroup(g).MoveAsCircle(); }
};

}  // namespace

// The planner is created at the first call and lives until the program ends, so callers may keep
// the address but must not delete it. Sharing it is possible because it has no state.
TXGroupPlanner& GameGroupPlanner() {
  static TXGameGroupPlanner planner;
  return planner;
}

// Shared in the same way as the planner: one stateless object, owned by this function.
TXRecordGroups& GameRecordGroups() {
  static TXGameRecordGroups groups;
  return groups;
}

}  // namespace kvr
