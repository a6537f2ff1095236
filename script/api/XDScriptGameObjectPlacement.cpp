// The game object natives of placement: position, angles, scale, the virtual axes, the scene
// graph's relative moves and turns and the transforms through the object's matrices. Most forward
// to one operation of the object without checks.
#include <string>

#include "core/maths/KVRGeometry.h"
#include "script/api/XDScriptGameObjectForms.h"
#include "script/cpu/KVRNatives.h"
#include "script/runtime/XDMScript.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyPlacement.h"

namespace kvr::gonatives {

namespace {

// ---- Position, bounding sphere, transforms ----

float GetPositionX(TXGameObject& o) { return o.Position()->X(); }
// A script reads the position one component at a time. Each call fetches the current coordinates
// anew, so nothing is cached between the three getters.
float GetPositionY(TXGameObject& o) { return o.Position()->Y(); }
float GetPositionZ(TXGameObject& o) { return o.Position()->Z(); }
// The components go in without the change notice; the matrices are rebuilt and the notice follows
// once (a placed object then updates its collision inertia, decal and offset).
void SetPosition(TXGameObject& o, float x, float y, float z) {
  // This write is silent, so the calls after it are what make the new position take effect.
  // Leaving one out would leave the matrices, or whatever depends on the position, at the old
  // place.
  o.Position()->DirectSetAsAffineVector({x, y, z});
  o.TransformationChanged();
  // The rebuild comes before the notice, so that code reacting to the notice already finds
  // matrices that match the new position.
  o.RebuildMatrix();
  // The notice is given the position's own coordinates object, which tells the receiver which set
  // of coordinates has changed.
  o.CoordinateChanged(o.Position());
}
float GetBoundingSphere(TXGameObject& o) { return o.BoundingSphereRadius(); }

// The point in the variables through one of the object's matrices; unchanged for a missing object.
template <const TMatrix4f& (TKVRBaseSceneObject::*Matrix)()>
void TransformVars(int32_t gohnd, TKVRVar<float> x, TKVRVar<float> y, TKVRVar<float> z) {
  // The lookup is done here by hand because these natives write back through their variables
  // instead of returning a value, so they are registered without one of the forms.
  TXGameObject* o = ByHandle(gohnd);
  if (!o) return;
  // All three variables are read before the first one is written. Writing x back earlier would
  // feed an already transformed component into the rest of the calculation.
  const TAffineVector v = AffineVectorTransform({x.Get(), y.Get(), z.Get()}, (o->*Matrix)());
  // The results go back in the order x, y, z. If a script passes one variable for all three
  // parameters, it ends up holding the z result.
  x.Set(v.X);
  y.Set(v.Y);
  z.Set(v.Z);
}

// ---- Relative moves and turns ----

void VirtualMove(TXGameObject& o, float distance) { o.VirtualMove(distance); }
void VirtualTurn(TXGameObject& o, float angle) { o.VirtualTurn(angle); }
void Lift(TXGameObject& o, float distance) { o.Lift(distance); }
// The qualified name binds the call to the base class's Move. A plain o.Move would pick a Move
// that the game object class declares or overrides, which could act differently.
void Move(TXGameObject& o, float distance) { o.TKVRBaseSceneObject::Move(distance); }
void Slide(TXGameObject& o, float distance) { o.Slide(distance); }
void Translate(TXGameObject& o, float tx, float ty, float tz) { o.Translate(tx, ty, tz); }
void MoveAround(TXGameObject& o, float pitchdelta, float turndelta, float anx, float any, float anz) {
  o.MoveAround(pitchdelta, turndelta, {anx, any, anz});
}
// These three turn by an amount, starting from the present orientation: two calls of Pitch with 10
// pitch by 20 in all. SetPitchAngle and its siblings further down take the angle itself instead.
void Pitch(TXGameObject& o, float angle) { o.PitchBy(angle); }
void Roll(TXGameObject& o, float angle) { o.RollBy(angle); }
void Turn(TXGameObject& o, float angle) { o.TurnBy(angle); }
void ResetRotations(TXGameObject& o) { o.ResetRotations(); }
void ResetAndPitchTurnRoll(TXGameObject& o, float degx, float degy, float degz) { o.ResetAndPitchTurnRoll(degx, degy, degz); }
void RotateAbsolute(TXGameObject& o, float rx, float ry, float rz) { o.RotateAbsolute(rx, ry, rz); }
void PointTo(TXGameObject& o, float px, float py, float pz, float upx, float upy, float upz) {
  // The fourth component tells a point from a direction. With 1 the target is subject to
  // translation, with 0 the up vector is not: a shift by (5, 0, 0) takes (1, 0, 0, 1) to (6, 0, 0,
  // 1) but leaves (0, 1, 0, 0) as it is.
  o.PointTo(TVector4f{px, py, pz, 1}, TVector4f{upx, upy, upz, 0});
}

// ---- Angles, scale and virtual axes ----

float GetPitchAngle(TXGameObject& o) { return o.PitchAngle(); }
float GetTurnAngle(TXGameObject& o) { return o.TurnAngle(); }
float GetRollAngle(TXGameObject& o) { return o.RollAngle(); }
void SetPitchAngle(TXGameObject& o, float pitchangle) { o.SetPitchAngle(pitchangle); }
void SetTurnAngle(TXGameObject& o, float turnangle) { o.SetTurnAngle(turnangle); }
void SetRollAngle(TXGameObject& o, float rollangle) { o.SetRollAngle(rollangle); }
// Unlike SetPosition this uses the coordinates' own SetVector and adds no rebuild or notice, so
// whatever has to follow from a new scale is left to that call.
void SetScale(TXGameObject& o, float x, float y, float z) { o.Scale()->SetVector(x, y, z); }
float GetVirtualUpX(TXGameObject& o) { return o.VirtualUp.X; }
float GetVirtualUpY(TXGameObject& o) { return o.VirtualUp.Y; }
float GetVirtualUpZ(TXGameObject& o) { return o.VirtualUp.Z; }
// The transformed up follows only at the object's next change of orientation.
void SetVirtualUp(TXGameObject& o, float x, float y, float z) { o.VirtualUp = {x, y, z}; }
// The direction goes through a setter of the object, whereas the up vector above is a plain field
// write. The two are therefore not interchangeable in form, and the setter should not be replaced
// by an assignment.
void SetVirtualDirection(TXGameObject& o, float x, float y, float z) { o.SetVirtualDirection({x, y, z}); }
// Each of these getters asks for the whole vector and keeps one component. A script that needs all
// three must read them without turning the object in between, or it mixes parts of two
// orientations.
float GetTransformedDirectionX(TXGameObject& o) { return o.GetTransformedVirtualDirection().X; }
float GetTransformedDirectionY(TXGameObject& o) { return o.GetTransformedVirtualDirection().Y; }
float GetTransformedDirectionZ(TXGameObject& o) { return o.GetTransformedVirtualDirection().Z; }
float GetTransformedUpX(TXGameObject& o) { return o.GetTransformedVirtualUp().X; }
float GetTransformedUpY(TXGameObject& o) { return o.GetTransformedVirtualUp().Y; }
float GetTransformedUpZ(TXGameObject& o) { return o.GetTransformedVirtualUp().Z; }
float GetFromGroupDirectionX(TXGameObject& o) { return o.GetFromGroupDirection().X; }
float GetFromGroupDirectionY(TXGameObject& o) { return o.GetFromGroupDirection().Y; }
float GetFromGroupDirectionZ(TXGameObject& o) { return o.GetFromGroupDirection().Z; }
void SetOffsetY(TXGameObject& o, float y) {
  TXProperties* p = o.Properties();
  // Both the property set and the offset property in it may be absent. The conditional covers the
  // first case and the if the second; in either one the value is dropped without an error.
  if (TXOffsetProperty* offset = p ? p->OffsetProperty() : nullptr) offset->Offset.Y = y;
}
// The read goes through the object and needs no null tests here. After SetOffsetY on an object
// without an offset property, it has no stored value from that call to return.
float GetOffsetY(TXGameObject& o) { return o.GetOffsetY(); }

float GetScaleX(TXGameObject& o) { return o.Scale()->X(); }
float GetScaleY(TXGameObject& o) { return o.Scale()->Y(); }
float GetScaleZ(TXGameObject& o) { return o.Scale()->Z(); }

}  // namespace

// Each call pairs a C++ function, given as a template argument, with the script declaration it
// answers to. The My form acts on the script's current object. The handle form adds a leading
// gohandle to the declaration, looks the object up and passes it on as the first argument.
// Parameter order and types in the text must match those of the function.
void RegisterPlacementNatives(TXDMScript& m) {
  // Position, bounding sphere, transforms
  m.Register<MyForm<&GetPositionX>>(" function GetGameObjectMyPositionX(): Float");
  m.Register<MyForm<&GetPositionY>>(" function GetGameObjectMyPositionY(): Float");
  m.Register<MyForm<&GetPositionZ>>(" function GetGameObjectMyPositionZ(): Float");
  m.Register<HandleForm<&GetPositionX>>(" function GetGameObjectPositionXByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&GetPositionY>>(" function GetGameObjectPositionYByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&GetPositionZ>>(" function GetGameObjectPositionZByHandle(gohandle: Integer): Float");
  m.Register<MyForm<&SetPosition>>("procedure SetGameObjectMyPosition(x: Float; y: Float; z: Float)");
  m.Register<HandleForm<&SetPosition>>("procedure SetGameObjectPositionByHandle(gohandle: Integer; x: Float; y: Float; z: Float)");
  // Only the handle form exists for the radius, so a script that asks about its own object has to
  // pass that object's handle.
  m.Register<HandleForm<&GetBoundingSphere>>(" function GetGameObjectBoundingSphereByHandle(gohandle: Integer): Float");
  m.Register<&TransformVars<&TKVRBaseSceneObject::GetLocalMatrixRef>>("procedure GetGameObjectVectorTransformByHandle(gohnd : Integer; var x, y, z : Float)");
  // This native and the one before share one function body and differ only in the matrix getter,
  // which is fixed at compile time.
  m.Register<&TransformVars<&TKVRBaseSceneObject::GetAbsoluteMatrix>>("procedure GetGameObjectAbsoluteVectorTransformByHandle(gohnd : Integer; var x, y, z : Float)");

  // Relative moves and turns
#define KVR_FORMS(NAME, OP, PARAMS)                                                              \
  m.Register<MyForm<&OP>>("procedure GameObjectMy" NAME "(" PARAMS ")");                          \
  m.Register<HandleForm<&OP>>("procedure GameObject" NAME "ByHandle(gohandle: Integer; " PARAMS ")");
  // The adjacent string literals join into the declarations. This line yields
  // GameObjectMyVirtualMove(distance: Float) and GameObjectVirtualMoveByHandle(gohandle: Integer;
  // distance: Float). The macro brings its own semicolons, so its uses have none.
  KVR_FORMS("VirtualMove", VirtualMove, "distance: Float")
  KVR_FORMS("VirtualTurn", VirtualTurn, "angle: Float")
  KVR_FORMS("Lift", Lift, "distance: Float")
  KVR_FORMS("Move", Move, "distance: Float")
  KVR_FORMS("Slide", Slide, "distance: Float")
  KVR_FORMS("Translate", Translate, "tx: Float; ty: Float; tz: Float")
  KVR_FORMS("MoveAround", MoveAround, "pitchdelta: Float; turndelta: Float; anx: Float; any: Float; anz: Float")
  KVR_FORMS("Pitch", Pitch, "angle: Float")
  KVR_FORMS("Roll", Roll, "angle: Float")
  KVR_FORMS("Turn", Turn, "angle: Float")
  KVR_FORMS("ResetAndPitchTurnRoll", ResetAndPitchTurnRoll, "degx: Float; degy: Float; degz: Float")
  KVR_FORMS("RotateAbsolute", RotateAbsolute, "rx: Float; ry: Float; rz: Float")
  KVR_FORMS("PointTo", PointTo, "px: Float; py: Float; pz: Float; upx: Float; upy: Float; upz: Float")
#undef KVR_FORMS
  m.Register<MyForm<&ResetRotations>>("procedure GameObjectMyResetRotations()");
  // The pair for ResetRotations is written out because the macro always puts a semicolon after
  // gohandle: Integer, which would be left dangling with an empty parameter list.
  m.Register<HandleForm<&ResetRotations>>("procedure GameObjectResetRotationsByHandle(gohandle: Integer)");

  // Angles, scale and virtual axes
#define KVR_GET(NAME, OP)                                                                         \
  m.Register<MyForm<&OP>>(" function GetGameObjectMy" NAME "(): Float");                          \
  m.Register<HandleForm<&OP>>(" function GetGameObject" NAME "ByHandle(gohandle: Integer): Float");
// The word Set goes before GameObject, not before the name: "Scale" gives SetGameObjectMyScale and
// SetGameObjectScaleByHandle.
#define KVR_SET(NAME, OP, PARAMS)                                                                 \
  m.Register<MyForm<&OP>>("procedure SetGameObjectMy" NAME "(" PARAMS ")");                       \
  m.Register<HandleForm<&OP>>("procedure SetGameObject" NAME "ByHandle(gohandle: Integer; " PARAMS ")");
  KVR_GET("PitchAngle", GetPitchAngle)
  KVR_GET("TurnAngle", GetTurnAngle)
  KVR_GET("RollAngle", GetRollAngle)
  KVR_SET("PitchAngle", SetPitchAngle, "pitchangle: Float")
  KVR_SET("TurnAngle", SetTurnAngle, "turnangle: Float")
  KVR_SET("RollAngle", SetRollAngle, "rollangle: Float")
  KVR_SET("Scale", SetScale, "x: Float; y: Float; z: Float")
  KVR_GET("VirtualUpX", GetVirtualUpX)
  KVR_GET("VirtualUpY", GetVirtualUpY)
  KVR_GET("VirtualUpZ", GetVirtualUpZ)
  KVR_SET("VirtualUp", SetVirtualUp, "x: Float; y: Float; z: Float")
  KVR_SET("VirtualDirection", SetVirtualDirection, "x: Float; y: Float; z: Float")
  KVR_GET("TransformedVirtualDirectionX", GetTransformedDirectionX)
  KVR_GET("TransformedVirtualDirectionY", GetTransformedDirectionY)
  KVR_GET("TransformedVirtualDirectionZ", GetTransformedDirectionZ)
  KVR_GET("FromGroupDirectionX", GetFromGroupDirectionX)
  KVR_GET("FromGroupDirectionY", GetFromGroupDirectionY)
  KVR_GET("FromGroupDirectionZ", GetFromGroupDirectionZ)
  KVR_SET("OffsetY", SetOffsetY, "y: Float")
  KVR_GET("OffsetY", GetOffsetY)
#undef KVR_GET
#undef KVR_SET
  m.Register<HandleForm<&GetTransformedUpX>>(" function GetGameObjectTransformedVirtualUpXByHandle(gohandle: Integer): Float");
  // The transformed up is offered by handle only, while the transformed direction above has both
  // forms.
  m.Register<HandleForm<&GetTransformedUpY>>(" function GetGameObjectTransformedVirtualUpYByHandle(gohandle: Integer): Float");
  m.Register<HandleForm<&GetTransformedUpZ>>(" function GetGameObjectTransformedVirtualUpZByHandle(gohandle: Integer): Float");
  // The scale reads 1.0 for a missing object.
  m.Register<MyFormOr<&GetScaleX, cOneF>>(" function GetGameObjectMyScaleX(): Float");
  // A factor of 1.0 leaves a value unchanged when a script multiplies or divides by it, which 0
  // would not.
  m.Register<MyFormOr<&GetScaleY, cOneF>>(" function GetGameObjectMyScaleY(): Float");
  m.Register<MyFormOr<&GetScaleZ, cOneF>>(" function GetGameObjectMyScaleZ(): Float");
  // The fallback also means that a script cannot tell a missing object from an unscaled one by
  // this value.
  m.Register<HandleFormOr<&GetScaleX, cOneF>>(" function GetGameObjectScaleXByHandle(gohandle: Integer): Float");
  m.Register<HandleFormOr<&GetScaleY, cOneF>>(" function GetGameObjectScaleYByHandle(gohandle: Integer): Float");
  m.Register<HandleFormOr<&GetScaleZ, cOneF>>(" function GetGameObjectScaleZByHandle(gohandle: Integer): Float");
}

}  // namespace kvr::gonatives
