// The collision kinds: the collision mask (the footprint on the world grid with its priorities and
// test options) and the collision mesh (3D detection, bounding volume, collision inertia and the
// ray queries run on collision).
#include <initializer_list>
#include <iterator>
#include <string>

#include "core/game/XGameObjectTypes.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "world/objects/XProperty.h"

namespace kvr {

// Stores, copies and streams two sets of collision settings: one built around a grid of cells, the
// other a long row of plain values. The mask property treats its fields one by one and holds the
// reflect flag twice, in itself and in the mask it owns, so the two have to be kept in step. The
// mesh property drives copying and both stream directions from one macro list, while its keyed
// form is spelled out in ExchangeKeys. Binary loads go through a scratch object that is assigned
// after Finish; the keyed mask load checks the size before it changes anything.
KVR_PROPERTY_SLOT_ACCESSORS(CollisionMaskProperty)
KVR_PROPERTY_SLOT_ACCESSORS(CollisionMeshProperty)

namespace {
// The largest mask a property takes, as the mask's own binary form does.
constexpr int64_t kMaxMaskCells = int64_t(4096) * 4096;

// A nil node or one without a value gives an empty text, which the mask load turns into a row of
// zeros. The view does not own its characters, so the node has to outlive it.
std::string_view NodeText(const TKVRParserStruct* ANode) {
  return ANode && ANode->HasValue() ? std::string_view(ANode->Value()) : std::string_view();
}
}  // namespace

// ---- Collision mask ----

TXCollisionMaskProperty::TXCollisionMaskProperty(TXProperties* AOwner)
    : TXBaseProperty(AOwner) {
  // The mask starts with a flag of its own; this brings it in line with the property's from the
  // beginning.
  FMask.Reflect = FReflect;
}

// Builds a copy that belongs to another owner. The plain fields are taken in the initializer list;
// the mask and the two string lists need the further steps in the body. A field added to the class
// has to be added here as well as in CopyFrom.
TXCollisionMaskProperty::TXCollisionMaskProperty(TXProperties* AOwner, const TXCollisionMaskProperty& s)
    : TXBaseProperty(AOwner, s),
      Priority(s.Priority),
      NullPriority(s.NullPriority),
      Rotate(s.Rotate),
      ScaleFactor(s.ScaleFactor),
      TransformMaskOptions(s.TransformMaskOptions),
      TransformChildrenMaskOptions(s.TransformChildrenMaskOptions),
      LayerOptions(s.LayerOptions),
      Options(s.Options),
      ChildrenOptions(s.ChildrenOptions),
      TestTypeOption(s.TestTypeOption),
      TestPriorityOption(s.TestPriorityOption),
      TestClassificationUnitOption(s.TestClassificationUnitOption),
      TestBaseNameUnitOption(s.TestBaseNameUnitOption),
      FReflect(s.FReflect),
      FMask(s.FMask) {
  // The size and cells as SetMask copies them: the source's change handler (that of the
  // collision interface showing the class's mask) is not this mask's.
  FMask.SetOnChange(nullptr);
  // The flag is taken from the property, not from the source's mask, so that both copies of it
  // agree in the new object.
  FMask.Reflect = FReflect;
  CopyIntoNewList(FTestClassificationUnitList, s.FTestClassificationUnitList);
  CopyIntoNewList(FTestBaseNameUnitList, s.FTestBaseNameUnitList);
}

TXCollisionMaskProperty::~TXCollisionMaskProperty() = default;

// The flag is stored twice, so a change has to go through here; setting FReflect alone would leave
// the mask with the old value.
void TXCollisionMaskProperty::SetReflect(bool AValue) {
  FReflect = AValue;
  FMask.Reflect = AValue;
}

// A null pointer or the property's own mask changes nothing. The mask takes over the cells and the
// Reflect of the source mask, but FReflect is not set here, which is why CopyFrom calls SetReflect
// afterwards.
void TXCollisionMaskProperty::SetMask(const TXCollisionMask* AValue) {
  if (!AValue || AValue == &FMask) return;
  FMask.CopyItems(*AValue);
  FMask.Reflect = AValue->Reflect;
}

// Null is ignored and does not empty the list; to empty it, pass an empty list. The list itself is
// recognised too, so it is not assigned onto itself.
void TXCollisionMaskProperty::SetTestClassificationUnitList(const TStrings* AValue) {
  if (AValue && AValue != &FTestClassificationUnitList) FTestClassificationUnitList.Assign(*AValue);
}

void TXCollisionMaskProperty::SetTestBaseNameUnitList(const TStrings* AValue) {
  if (AValue && AValue != &FTestBaseNameUnitList) FTestBaseNameUnitList.Assign(*AValue);
}

bool TXCollisionMaskProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // The test cannot be left to the base call as in the other kinds, because the rows are read from
  // S before that call.
  if (!S) return false;
  // The size comes from the file: refuse one that masks may not have before anything changes.
  const std::vector<TKVRParserStruct*> rows = PropertyEntries(*S, "Mask");
  // The sizes are held in 64 bits so that their product does not overflow: 70000 x 70000 is
  // 4,900,000,000, more than 32 bits can hold.
  const int64_t rowCount = int64_t(rows.size());
  // The first row alone sets the width. Rows "101", "1" and "11111" give three columns and the
  // cells 101, 100 and 111: short rows are filled with zeros and long ones cut.
  const int64_t columnCount = rows.empty() ? 0 : int64_t(NodeText(rows[0]).size());
  // The limit applies to the number of cells, 16,777,216, and not to each side: 16384 x 1024 is
  // just accepted, 4097 x 4096 is refused.
  if (rowCount * columnCount > kMaxMaskCells)
    throw EReadError("CollisionMaskProperty: a mask of " + std::to_string(rowCount) + " x " +
                     std::to_string(columnCount) + " cells is larger than 4096 x 4096");
  TXBaseProperty::LoadFromParserStruct(S);

  // The lists, the option sets and the mask are emptied first, so nothing of their former content
  // remains when a key is missing. The numbers and the Test enumerations are not reset here.
  FTestClassificationUnitList.Clear();
  FTestBaseNameUnitList.Clear();
  TransformMaskOptions = TransformChildrenMaskOptions = LayerOptions = Options = ChildrenOptions = 0;
  FMask.Clear();
  // This size stays if the struct has no mask rows, so such a load ends with an empty mask.
  FMask.SetSize(0, 0);

  S->ExchangeInteger(Priority, "Priority");
  S->ExchangeInteger(NullPriority, "NullPriority");
  S->ExchangeInteger(Rotate, "Rotate");
  S->ExchangeSingle(ScaleFactor, "ScaleFactor");
  if (!rows.empty()) {
    // Rows come first, then columns, in the same order as the arguments of SetItem below.
    FMask.SetSize(int32_t(rowCount), int32_t(columnCount));
    for (int32_t r = 0; r < int32_t(rowCount); ++r) {
      const std::string_view text = NodeText(rows[size_t(r)]);
      // The column is compared with this row's own length before its character is read. Only '1'
      // sets a cell; any other character counts as 0.
      for (int32_t c = 0; c < int32_t(columnCount); ++c)
        FMask.SetItem(r, c, size_t(c) < text.size() && text[size_t(c)] == '1' ? 1 : 0);
    }
  }
  // A missing key leaves the flag alone. The value goes through SetReflect because the mask's copy
  // has to follow; exchanging FReflect directly, as saving does, would miss it.
  if (S->FindChild("Reflect")) SetReflect(S->ReadBoolean("Reflect", FReflect));
  ExchangePropertySet(*S, "TransformMaskOptions", cXCollisionTransformMaskOptionNames, TransformMaskOptions);
  // The object's own set and the one for its children share a name table, so a member added to the
  // table is accepted under both keys.
  ExchangePropertySet(*S, "TransformChildrenMaskOptions", cXCollisionTransformMaskOptionNames,
                      TransformChildrenMaskOptions);
  ExchangePropertySet(*S, "LayerOptions", cXCollisionLayerOptionNames, LayerOptions);
  ExchangePropertySet(*S, "Options", cXCollisionOptionNames, Options);
  ExchangePropertySet(*S, "ChildrenOptions", cXCollisionOptionNames, ChildrenOptions);
  ExchangePropertyEnum(*S, "TestTypeOption", cXCollisionTestTypeOptionNames, TestTypeOption);
  ExchangePropertyEnum(*S, "TestPriorityOption", cXCollisionTestPriorityOptionNames, TestPriorityOption);
  ExchangePropertyEnum(*S, "TestClassificationUnitOption", cXCollisionTestUnitOptionNames,
                       TestClassificationUnitOption);
  S->ReadStrings("TestClassificationUnitList", &FTestClassificationUnitList);
  ExchangePropertyEnum(*S, "TestBaseNameUnitOption", cXCollisionTestUnitOptionNames, TestBaseNameUnitOption);
  S->ReadStrings("TestBaseNameUnitList", &FTestBaseNameUnitList);
  return true;
}

bool TXCollisionMaskProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  S->ExchangeInteger(Priority, "Priority");
  S->ExchangeInteger(NullPriority, "NullPriority");
  S->ExchangeInteger(Rotate, "Rotate");
  S->ExchangeSingle(ScaleFactor, "ScaleFactor");
  // The field can be used directly here, since saving does not change it and the mask's copy needs
  // no update.
  S->ExchangeBoolean(FReflect, "Reflect");
  // Makes the key exist even when the mask has no rows and the loop below writes nothing.
  S->ForceChild("Mask");
  for (int32_t r = 0; r < FMask.Height(); ++r) {
    // Each row is written at full width, zeros included: cells 1, 0, 0 become "100" and not "1".
    // The load depends on this, as it takes the width from the first row.
    std::string row(size_t(FMask.Width()), '0');
    for (int32_t c = 0; c < FMask.Width(); ++c)
      if (FMask.GetItem(r, c)) row[size_t(c)] = '1';
    // The row index names the entry, and the rows are added from the top down, the order in which
    // the load numbers them.
    AddPropertyEntry(*S, "Mask", r)->SetValue(row);
  }
  ExchangePropertySet(*S, "TransformMaskOptions", cXCollisionTransformMaskOptionNames, TransformMaskOptions);
  ExchangePropertySet(*S, "TransformChildrenMaskOptions", cXCollisionTransformMaskOptionNames,
                      TransformChildrenMaskOptions);
  ExchangePropertySet(*S, "LayerOptions", cXCollisionLayerOptionNames, LayerOptions);
  ExchangePropertySet(*S, "Options", cXCollisionOptionNames, Options);
  ExchangePropertySet(*S, "ChildrenOptions", cXCollisionOptionNames, ChildrenOptions);
  ExchangePropertyEnum(*S, "TestTypeOption", cXCollisionTestTypeOptionNames, TestTypeOption);
  ExchangePropertyEnum(*S, "TestPriorityOption", cXCollisionTestPriorityOptionNames, TestPriorityOption);
  ExchangePropertyEnum(*S, "TestClassificationUnitOption", cXCollisionTestUnitOptionNames,
                       TestClassificationUnitOption);
  S->ExchangeStrings(&FTestClassificationUnitList, "TestClassificationUnitList");
  ExchangePropertyEnum(*S, "TestBaseNameUnitOption", cXCollisionTestUnitOptionNames, TestBaseNameUnitOption);
  S->ExchangeStrings(&FTestBaseNameUnitList, "TestBaseNameUnitList");
  return true;
}

void TXCollisionMaskProperty::CopyFrom(const TXCollisionMaskProperty& s) {
  Priority = s.Priority;
  NullPriority = s.NullPriority;
  Rotate = s.Rotate;
  ScaleFactor = s.ScaleFactor;
  SetMask(&s.FMask);
  // Has to come after SetMask, which overwrites the mask's flag with that of the source mask; this
  // call sets both copies to the property's value.
  SetReflect(s.FReflect);
  TransformMaskOptions = s.TransformMaskOptions;
  TransformChildrenMaskOptions = s.TransformChildrenMaskOptions;
  LayerOptions = s.LayerOptions;
  Options = s.Options;
  ChildrenOptions = s.ChildrenOptions;
  TestTypeOption = s.TestTypeOption;
  TestPriorityOption = s.TestPriorityOption;
  TestClassificationUnitOption = s.TestClassificationUnitOption;
  // The setter replaces the content of the list this property already has, so both objects keep
  // separate lists.
  SetTestClassificationUnitList(&s.FTestClassificationUnitList);
  TestBaseNameUnitOption = s.TestBaseNameUnitOption;
  SetTestBaseNameUnitList(&s.FTestBaseNameUnitList);
}

KVR_PROPERTY_COPY_OPERATIONS(CollisionMaskProperty)

void TXCollisionMaskProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  // The base part goes first, as ReadBase expects it at the start of the form.
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
  w.Int(Priority);
  w.Int(NullPriority);
  w.Int(Rotate);
  w.Single(ScaleFactor);
  w.Bool(FReflect);
  // The mask writes to the stream itself, between two calls on w, so the order holds only if w has
  // already passed on what it was given.
  FMask.SaveToStream(AStream);
  // A set is not stored as its raw byte but as one flag per member, scale before rotate. A set
  // with only tmoRotate becomes 0, 1, so the form does not depend on the bit values of the
  // members.
  for (uint8_t set : {TransformMaskOptions, TransformChildrenMaskOptions}) {
    w.Bool(set & tmoScale);
    w.Bool(set & tmoRotate);
  }
  w.Bool(LayerOptions & cloTerrain);
  w.Bool(LayerOptions & cloWater);
  w.Bool(LayerOptions & cloSky);
  // Again one flag per member, test before write, first for the object and then for its children.
  for (uint8_t set : {Options, ChildrenOptions}) {
    w.Bool(set & coTest);
    w.Bool(set & coWrite);
  }
  w.Byte(TestTypeOption);
  w.Byte(TestPriorityOption);
  w.Byte(TestClassificationUnitOption);
  w.Strings(FTestClassificationUnitList);
  w.Byte(TestBaseNameUnitOption);
  w.Strings(FTestBaseNameUnitList);
}

void TXCollisionMaskProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
  Priority = r.Int();
  NullPriority = r.Int();
  Rotate = r.Int();
  ScaleFactor = r.Single();
  // The flag stands before the mask in the stream but is applied after it, so that loading the
  // mask cannot leave the two copies of the flag different.
  const bool reflect = r.Bool();
  // The mask reads its own part from the underlying stream, the counterpart of the direct write
  // when saving; r carries on behind it.
  FMask.LoadFromStream(&r.Embedded("CollisionMaskProperty"));
  SetReflect(reflect);
  // Rebuilds a set from one flag per member, in the order given. Every flag is read even when it
  // is 0, because skipping one would shift all that follows. For {tmoScale, tmoRotate} the flags
  // 0, 1 give tmoRotate alone.
  auto bits = [&r](std::initializer_list<uint8_t> AMembers) {
    uint8_t set = 0;
    for (uint8_t m : AMembers)
      if (r.Bool()) set |= m;
    return set;
  };
  TransformMaskOptions = bits({tmoScale, tmoRotate});
  TransformChildrenMaskOptions = bits({tmoScale, tmoRotate});
  LayerOptions = bits({cloTerrain, cloWater, cloSky});
  Options = bits({coTest, coWrite});
  ChildrenOptions = bits({coTest, coWrite});
  // The length of each name table is passed as the number of values, so a table has to list its
  // enumeration completely and in order.
  TestTypeOption = TXCollisionTestTypeOption(r.Ordinal(std::size(cXCollisionTestTypeOptionNames)));
  TestPriorityOption = TXCollisionTestPriorityOption(r.Ordinal(std::size(cXCollisionTestPriorityOptionNames)));
  TestClassificationUnitOption = TXCollisionTestUnitOption(r.Ordinal(std::size(cXCollisionTestUnitOptionNames)));
  r.Strings(FTestClassificationUnitList);
  TestBaseNameUnitOption = TXCollisionTestUnitOption(r.Ordinal(std::size(cXCollisionTestUnitOptionNames)));
  r.Strings(FTestBaseNameUnitList);
}

void TXCollisionMaskProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXCollisionMaskProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  // Comes before Assign on purpose: if it throws, this property has not been changed yet.
  r.Finish("CollisionMaskProperty");
  Assign(&read);
}

// ---- Collision mesh ----

// The fields in the order of the binary form.
#define KVR_COLLISION_MESH_FIELDS(X)                                                                  \
  X(Detection) X(RayCastIntersect) X(Priority) X(CollidedStateName) X(UncollidedStateName) X(BoundingMode) \
  X(BoundingData) X(BoundingSpace) X(CustomBoundingAABBMinX) X(CustomBoundingAABBMinY)                  \
  X(CustomBoundingAABBMinZ) X(CustomBoundingAABBMaxX) X(CustomBoundingAABBMaxY) X(CustomBoundingAABBMaxZ) \
  X(CustomBoundingSphere) X(UseCustAABBinSP) X(UseCameraCollision) X(UseNoSPCull) X(UseCustTransformed)  \
  X(UncollideDelta) X(RayCastUsingTLF) X(RayCastNotifyState) X(CIEnabled) X(CIMovable) X(CIMass)        \
  X(CIIntersectRadius) X(CIMaxDistKoef) X(CIDeltaStep) X(CIRotationSpeed) X(CIStuckAngle) X(CIEpsilonAngle) \
  X(CIEpsilonShift) X(CIEpsilonMove) X(CIDistExtPointEpsilon) X(CIAvoidPointMaxAngle) X(CIMaxCollideCounter) \
  X(CIMaxProcessObject) X(BVTestEnabled) X(BVTestShpereRadius) X(BVRayCastIntersect) X(BVUseTrackNode)  \
  X(CollidedExecRQFr) X(CollidedExecRQFOVFr) X(CollidedExecMMNoneFr) X(CollidedExecRQEn)                \
  X(CollidedExecRQFOVEn) X(CollidedExecMMNoneEn) X(CollidedExecRQNl) X(CollidedExecRQFOVNl)             \
  X(CollidedExecMMNoneNl) X(UnCollidedExecRQFr) X(UnCollidedExecRQFOVFr) X(UnCollidedExecRQTestAllFrontFr) \
  X(UnCollidedExecMMNoneFr) X(UnCollidedExecRQEn) X(UnCollidedExecRQFOVEn) X(UnCollidedExecMMNoneEn)    \
  X(UnCollidedExecRQNl) X(UnCollidedExecRQFOVNl) X(UnCollidedExecMMNoneNl)

// Holds the keyed form for both directions. It does not use the macro field list, so a new field
// has to be entered here as well, with the value a missing key reads as. Keys are found by name,
// so their order need not be that of the binary form.
void TXCollisionMeshProperty::ExchangeKeys(TKVRParserStruct& S, bool AWriting) {
  TXDirectKeys k(S, AWriting);
  k.Bool("Detection", Detection, false);
  k.Bool("RayCastIntersect", RayCastIntersect, false);
  k.Int("Priority", Priority, 0);
  // A name that matches no value reads as the first value.
  k.Enum("BoundingMode", BoundingMode, cXCollisionBoundingModeNames, cbmAABB, cbmAABB);
  // The last two arguments are the value for a missing key and the one for a name that is not in
  // the table.
  k.Enum("BoundingData", BoundingData, cXCollisionBoundingDataNames, cbdGeometry, cbdGeometry);
  k.Enum("BoundingSpace", BoundingSpace, cXCollisionBoundingSpaceNames, cbsProj, cbsProj);
  // The corners are six separate fields but only two keys, so they are gathered into vectors for
  // the exchange.
  TAffineVector boxMin{CustomBoundingAABBMinX, CustomBoundingAABBMinY, CustomBoundingAABBMinZ};
  TAffineVector boxMax{CustomBoundingAABBMaxX, CustomBoundingAABBMaxY, CustomBoundingAABBMaxZ};
  // The fallback corners give a box with sides of length 1 centred on the origin.
  k.Vector("CustomBoundingAABBMin", boxMin, {-0.5f, -0.5f, -0.5f});
  k.Vector("CustomBoundingAABBMax", boxMax, {0.5f, 0.5f, 0.5f});
  // Carries the corners back into the fields. On loading, the values read would otherwise be lost
  // with the local vectors; on saving, this puts back what was gathered above.
  CustomBoundingAABBMinX = boxMin.X;
  CustomBoundingAABBMinY = boxMin.Y;
  CustomBoundingAABBMinZ = boxMin.Z;
  CustomBoundingAABBMaxX = boxMax.X;
  CustomBoundingAABBMaxY = boxMax.Y;
  CustomBoundingAABBMaxZ = boxMax.Z;
  k.Single("CustomBoundingSphere", CustomBoundingSphere, 0.5f);
  k.String("CollidedStateName", CollidedStateName, "");
  k.String("UncollidedStateName", UncollidedStateName, "");
  k.Bool("UseCustAABBinSP", UseCustAABBinSP, false);
  k.Bool("UseCameraCollision", UseCameraCollision, false);
  k.Bool("UseNoSPCull", UseNoSPCull, false);
  k.Bool("UseCustTransformed", UseCustTransformed, false);
  k.Single("UncollideDelta", UncollideDelta, 0.05f);
  k.Bool("RayCastUsingTLF", RayCastUsingTLF, false);
  k.String("RayCastNotifyState", RayCastNotifyState, "");
  k.Bool("CIEnabled", CIEnabled, false);
  // Among the flags with a fixed fallback, this is the one that reads as true when its key is
  // missing.
  k.Bool("CIMovable", CIMovable, true);
  k.Single("CIMass", CIMass, 1.0f);
  k.Single("CIIntersectRadius", CIIntersectRadius, 0.08f);
  k.Single("CIMaxDistKoef", CIMaxDistKoef, 1.5f);
  k.Single("CIDeltaStep", CIDeltaStep, 0.01f);
  k.Single("CIRotationSpeed", CIRotationSpeed, 5.0f);
  k.Single("CIStuckAngle", CIStuckAngle, 0.5f);
  k.Single("CIEpsilonAngle", CIEpsilonAngle, 4.0f);
  k.Single("CIEpsilonShift", CIEpsilonShift, 0.01f);
  k.Single("CIEpsilonMove", CIEpsilonMove, 0.02f);
  k.Single("CIDistExtPointEpsilon", CIDistExtPointEpsilon, 0.003f);
  k.Single("CIAvoidPointMaxAngle", CIAvoidPointMaxAngle, 45.0f);
  k.Int("CIMaxCollideCounter", CIMaxCollideCounter, 4);
  k.Int("CIMaxProcessObject", CIMaxProcessObject, 4);
  k.Bool("BVTestEnabled", BVTestEnabled, false);
  k.Single("BVTestShpereRadius", BVTestShpereRadius, 0);
  k.Bool("BVRayCastIntersect", BVRayCastIntersect, false);
  k.Bool("BVUseTrackNode", BVUseTrackNode, false);
  // The ray-query keys keep their values when missing, and a name that matches no value as well.
  const TKVRNameTable rq = cXCollidedExecRQNames;
  // The field itself is passed as both fallbacks. Loading into an object already in use therefore
  // keeps its earlier query settings, whereas the keys further up return to fixed values.
  k.Enum("CollidedExecRQFr", CollidedExecRQFr, rq, CollidedExecRQFr, CollidedExecRQFr);
  k.Single("CollidedExecRQFOVFr", CollidedExecRQFOVFr, CollidedExecRQFOVFr);
  k.Bool("CollidedExecMMNoneFr", CollidedExecMMNoneFr, CollidedExecMMNoneFr);
  k.Enum("CollidedExecRQEn", CollidedExecRQEn, rq, CollidedExecRQEn, CollidedExecRQEn);
  k.Single("CollidedExecRQFOVEn", CollidedExecRQFOVEn, CollidedExecRQFOVEn);
  k.Bool("CollidedExecMMNoneEn", CollidedExecMMNoneEn, CollidedExecMMNoneEn);
  k.Enum("CollidedExecRQNl", CollidedExecRQNl, rq, CollidedExecRQNl, CollidedExecRQNl);
  k.Single("CollidedExecRQFOVNl", CollidedExecRQFOVNl, CollidedExecRQFOVNl);
  k.Bool("CollidedExecMMNoneNl", CollidedExecMMNoneNl, CollidedExecMMNoneNl);
  k.Enum("UnCollidedExecRQFr", UnCollidedExecRQFr, rq, UnCollidedExecRQFr, UnCollidedExecRQFr);
  k.Single("UnCollidedExecRQFOVFr", UnCollidedExecRQFOVFr, UnCollidedExecRQFOVFr);
  // Only this group has such a flag; the En and Nl groups have no counterpart, so the groups
  // cannot be handled as equal blocks.
  k.Bool("UnCollidedExecRQTestAllFrontFr", UnCollidedExecRQTestAllFrontFr, UnCollidedExecRQTestAllFrontFr);
  k.Bool("UnCollidedExecMMNoneFr", UnCollidedExecMMNoneFr, UnCollidedExecMMNoneFr);
  k.Enum("UnCollidedExecRQEn", UnCollidedExecRQEn, rq, UnCollidedExecRQEn, UnCollidedExecRQEn);
  k.Single("UnCollidedExecRQFOVEn", UnCollidedExecRQFOVEn, UnCollidedExecRQFOVEn);
  k.Bool("UnCollidedExecMMNoneEn", UnCollidedExecMMNoneEn, UnCollidedExecMMNoneEn);
  k.Enum("UnCollidedExecRQNl", UnCollidedExecRQNl, rq, UnCollidedExecRQNl, UnCollidedExecRQNl);
  k.Single("UnCollidedExecRQFOVNl", UnCollidedExecRQFOVNl, UnCollidedExecRQFOVNl);
  k.Bool("UnCollidedExecMMNoneNl", UnCollidedExecMMNoneNl, UnCollidedExecMMNoneNl);
}

bool TXCollisionMeshProperty::LoadFromParserStruct(TKVRParserStruct* S) {
  // As with the child entries, the base call has to return false for a null S, since S is
  // dereferenced right after it.
  if (!TXBaseProperty::LoadFromParserStruct(S)) return false;
  ExchangeKeys(*S, false);
  return true;
}

bool TXCollisionMeshProperty::SaveToParserStruct(TKVRParserStruct* S) {
  if (!TXBaseProperty::SaveToParserStruct(S)) return false;
  ExchangeKeys(*S, true);
  return true;
}

void TXCollisionMeshProperty::CopyFrom(const TXCollisionMeshProperty& s) {
// Expands to one assignment per listed field, such as Detection = s.Detection. A field missing
// from the list would be neither copied nor streamed.
#define KVR_COPY_FIELD(F) F = s.F;
  KVR_COLLISION_MESH_FIELDS(KVR_COPY_FIELD)
#undef KVR_COPY_FIELD
}

KVR_PROPERTY_COPY_OPERATIONS(CollisionMeshProperty)

namespace {
// One field of the binary form by its type: flags and enumerations one byte, numbers 4 bytes,
// strings with their length.
void Put(TXPropertyWriter& w, bool v) { w.Bool(v); }
void Put(TXPropertyWriter& w, int32_t v) { w.Int(v); }
void Put(TXPropertyWriter& w, float v) { w.Single(v); }
void Put(TXPropertyWriter& w, const std::string& v) { w.String(v); }
// The enumerations need overloads of their own: without one, the value would convert to int32_t
// and silently take four bytes instead of one. Get would not compile in that case, since an
// enumeration does not bind to an int32_t reference.
void Put(TXPropertyWriter& w, TXCollisionBoundingMode v) { w.Byte(v); }
void Put(TXPropertyWriter& w, TXCollisionBoundingData v) { w.Byte(v); }
void Put(TXPropertyWriter& w, TXCollisionBoundingSpace v) { w.Byte(v); }
void Put(TXPropertyWriter& w, TXCollidedExecRQ v) { w.Byte(v); }
// The reading side takes the field by reference, so the type of the field picks the overload and
// with it the number of bytes consumed.
void Get(TXPropertyReader& r, bool& v) { v = r.Bool(); }
void Get(TXPropertyReader& r, int32_t& v) { v = r.Int(); }
void Get(TXPropertyReader& r, float& v) { v = r.Single(); }
void Get(TXPropertyReader& r, std::string& v) { v = r.String(); }
void Get(TXPropertyReader& r, TXCollisionBoundingMode& v) {
  // Ordinal is told how many modes there are by the length of the name table, which has to match
  // the enumeration.
  v = TXCollisionBoundingMode(r.Ordinal(std::size(cXCollisionBoundingModeNames)));
}
void Get(TXPropertyReader& r, TXCollisionBoundingData& v) {
  v = TXCollisionBoundingData(r.Ordinal(std::size(cXCollisionBoundingDataNames)));
}
void Get(TXPropertyReader& r, TXCollisionBoundingSpace& v) {
  v = TXCollisionBoundingSpace(r.Ordinal(std::size(cXCollisionBoundingSpaceNames)));
}
void Get(TXPropertyReader& r, TXCollidedExecRQ& v) { v = TXCollidedExecRQ(r.Ordinal(std::size(cXCollidedExecRQNames))); }
}  // namespace

void TXCollisionMeshProperty::SaveToStream(TStream* AStream) {
  if (!AStream) return;
  TXBaseProperty::SaveToStream(AStream);
  TXPropertyWriter w(*AStream);
// Writes the fields in list order without names or marks between them. The first three, two flags
// and an integer, take 1 + 1 + 4 = 6 bytes. Moving an entry in the list or changing a field's type
// therefore changes the form, and data saved before no longer fits.
#define KVR_PUT_FIELD(F) Put(w, F);
  KVR_COLLISION_MESH_FIELDS(KVR_PUT_FIELD)
#undef KVR_PUT_FIELD
}

void TXCollisionMeshProperty::ReadFields(TXPropertyReader& r) {
  ReadBase(r);
// Uses the same list as saving, so the order agrees by construction; what must still agree is each
// Put with the Get for the same type.
#define KVR_GET_FIELD(F) Get(r, F);
  KVR_COLLISION_MESH_FIELDS(KVR_GET_FIELD)
#undef KVR_GET_FIELD
}

void TXCollisionMeshProperty::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Read into a scratch object first, so that a damaged form leaves the property as it was.
  TXCollisionMeshProperty read(Owner());
  TXPropertyReader r(*AStream);
  read.ReadFields(r);
  r.Finish("CollisionMeshProperty");
  // Reached once the fields have been read and Finish has returned, so an exception from either
  // leaves this object as it was.
  Assign(&read);
}

#undef KVR_COLLISION_MESH_FIELDS

}  // namespace kvr
