// The camera's two stored forms: the settings document (tuning of elastic control, free rotation,
// the bounded camera, the lens and the depth fog) and the binary camera stream of a map.
#include <cmath>
#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/camera/XCamera.h"

namespace kvr {

// ---- Stream fields -------------------------------------------------------------------------------

void WriteCamShortString(TStream* stream, const TCamString& text) {
  // The field has a fixed size, a length byte and cCamStringMax bytes padded with zeros, whatever
  // the text. The copy relies on MakeCamString returning no more than cCamStringMax bytes.
  uint8_t bytes[1 + cCamStringMax] = {};
  const TCamString cut = MakeCamString(text);
  bytes[0] = uint8_t(cut.size());
  std::memcpy(bytes + 1, cut.data(), cut.size());
  stream->WriteBuffer(bytes, sizeof(bytes));
}

// Takes the whole fixed field, even for a short text, so that the next read starts at the right
// byte. The stored length is capped by the bytes received, so an oversized length byte cannot
// reach past them.
TCamString ReadCamShortString(TKVRBoundedReader& r) {
  const uint8_t length = r.U8();
  const std::string_view bytes = r.Bytes(cCamStringMax);
  return MakeCamString(std::string(bytes.substr(0, std::min<size_t>(length, bytes.size()))));
}

// Writes a four-byte count and then the bytes, with no terminator; an empty text is just a zero
// count. LoadFromStream reads this form with String32.
void WriteCamString(TStream* stream, const std::string& text) {
  const int32_t n = int32_t(text.size());
  stream->WriteBuffer(&n, 4);
  if (n) stream->WriteBuffer(text.data(), n);
}

// A rejected value has still been consumed, so the fields after it stay aligned. Keeping the
// previous number stops a NaN or infinity from spreading through the camera's later arithmetic;
// key serves only the log message.
float ReadCamSingle(TKVRBoundedReader& r, float previous, const char* key) {
  const float v = r.Single();
  if (std::isfinite(v)) return v;
  DebugLogError(std::string("Camera: ") + key + " not a finite number, kept " + std::to_string(previous));
  return previous;
}

// ---- Settings document -----------------------------------------------------------------------------

namespace {

// Ties a document key to a member of TXElasticInfo. ReadSettings and WriteSettings loop over the
// same tables, so a new entry is read and written without further code.
struct TSingleKey {
  const char* Key;
  float TXElasticInfo::*Field;
  float Default;
};

// Kept apart from cStepKeys because IntervalTime, an integer with a setter of its own, is handled
// between the two.
const TSingleKey cElasticKeys[] = {
    {"MoveVelocity", &TXElasticInfo::MoveVelocity, 1},
    {"HeightVelocityFactor", &TXElasticInfo::HeightVelocityFactor, 0},
    {"RotationVelocity", &TXElasticInfo::RotationVelocity, 0.2f},
    {"TargetOffset", &TXElasticInfo::TargetOffset, -0.2f},
    {"CameraOffset", &TXElasticInfo::CameraOffset, 2},
};

// Slice lengths for StepAccumulator, as fractions of IntervalTime: 0.05 with an interval of 500 is
// a slice of 25 milliseconds.
const TSingleKey cStepKeys[] = {
    {"StepTimeMove", &TXElasticInfo::StepTimeMove, 0.05f},
    {"StepTimeMoveDirection", &TXElasticInfo::StepTimeMoveDirection, 0.05f},
    {"StepTimeMoveAccel", &TXElasticInfo::StepTimeMoveAccel, 0.05f},
    {"StepTimeMoveDecel", &TXElasticInfo::StepTimeMoveDecel, 0.05f},
    {"StepTimeRotation", &TXElasticInfo::StepTimeRotation, 0.05f},
    {"StepTimeTargetRaycast", &TXElasticInfo::StepTimeTargetRaycast, 0.05f},
    {"StepTimeCameraRaycast", &TXElasticInfo::StepTimeCameraRaycast, 0.05f},
    {"StepTimeCameraDistance", &TXElasticInfo::StepTimeCameraDistance, 0.05f},
};

// A pointer to member is bound to its class, so TXFreeRotationInfo needs a key type separate from
// TSingleKey.
struct TFreeKey {
  const char* Key;
  float TXFreeRotationInfo::*Field;
  float Default;
};

// The angles are in degrees. UpdatePitchLimits blends from the MinHeight pair at HeightFactor 0 to
// the MaxHeight pair at HeightFactor 1.
const TFreeKey cFreeKeys[] = {
    {"MinHeightMinAngle", &TXFreeRotationInfo::MinHeightMinAngle, -20},
    {"MinHeightMaxAngle", &TXFreeRotationInfo::MinHeightMaxAngle, 80},
    {"MaxHeightMinAngle", &TXFreeRotationInfo::MaxHeightMinAngle, -60},
    {"MaxHeightMaxAngle", &TXFreeRotationInfo::MaxHeightMaxAngle, 40},
    {"AngleLerpPower", &TXFreeRotationInfo::AngleLerpPower, 0.3f},
    {"MinDistToTargetObject", &TXFreeRotationInfo::MinDistToTargetObject, 4},
    {"MaxDistToTargetObject", &TXFreeRotationInfo::MaxDistToTargetObject, 10},
    {"MaxHeightLerpFactor", &TXFreeRotationInfo::MaxHeightLerpFactor, 0.1f},
};

// For values held by the camera itself, reached through this, and stored directly in the section,
// not in a child node.
struct TCamKey {
  const char* Key;
  float TXCamera::*Field;
  float Default;
};

// Section-level Singles after "Bounded", in the document's order.
const TCamKey cLensKeys[] = {
    {"DistToGroups", &TXCamera::DistToGroups, 10},
    {"MinFocalLength", &TXCamera::MinFocalLength, 30},
    {"MaxFocalLength", &TXCamera::MaxFocalLength, 50},
    {"FocalLengthPower", &TXCamera::FocalLengthPower, 0.5f},
};
// A table of its own because the raycast switches come between the lens keys and these.
const TCamKey cDofKeys[] = {
    {"PowerDOF", &TXCamera::PowerDOF, 0.5f},       {"MinLengthDOF", &TXCamera::MinLengthDOF, 128},
    {"MaxLengthDOF", &TXCamera::MaxLengthDOF, 128}, {"MinNearDOF", &TXCamera::MinNearDOF, 256},
    {"MaxNearDOF", &TXCamera::MaxNearDOF, 256},     {"MinFarDOF", &TXCamera::MinFarDOF, 256},
    {"MaxFarDOF", &TXCamera::MaxFarDOF, 256},
};
// Follows the DynFogDepth switch in the section. These values are read and written even when that
// switch is off.
const TCamKey cFogKeys[] = {
    {"DynFogStart", &TXCamera::DynFogStart, 1},     {"DynFogEnd", &TXCamera::DynFogEnd, 1},
    {"DynFogDensity", &TXCamera::DynFogDensity, 1}, {"DynFogPower", &TXCamera::DynFogPower, 0.5f},
    {"DynFogOffset", &TXCamera::DynFogOffset, 0},
};

// A Single key; a non-finite value keeps the previous one.
float ReadSettingSingle(const TKVRParserStruct* node, const char* key, float def, float previous) {
  // There are two fallbacks: def is handed to ReadSingle as its default, while previous is used
  // only when the value obtained is not finite.
  const float v = node->ReadSingle(key, def);
  if (std::isfinite(v)) return v;
  DebugLogError(std::string("Camera settings: ") + key + " not a finite number, kept " + std::to_string(previous));
  return previous;
}

}  // namespace

// A missing child node leaves its whole group as it was. The section's own keys are read
// regardless, with their defaults: without "Bounded" the camera becomes unbounded, whereas without
// "RestrictInfo" the limits stay. A null section changes nothing.
void TXCamera::ReadSettings(const TKVRParserStruct* section) {
  if (!section) return;
  if (const TKVRParserStruct* n = section->FindChild("RestrictInfo")) {
    TXRestrictInfo& r = RestrictInfo;
    // Stored under RestrictInfo in the document, although the field belongs to the camera and not
    // to TXRestrictInfo.
    HeightTarget = ReadSettingSingle(n, "HeightTarget", 0.1f, HeightTarget);
    r.HeightTargetMin = ReadSettingSingle(n, "HeightTargetMin", 0.1f, r.HeightTargetMin);
    r.SphereHeight = ReadSettingSingle(n, "SphereHeight", 10, r.SphereHeight);
    r.SphereHeightMin = ReadSettingSingle(n, "SphereHeightMin", 0.5f, r.SphereHeightMin);
    // The two lengths are handed over together to SetSphereLengths instead of being stored one by
    // one like the limits above.
    SetSphereLengths(n->ReadSingle("SphereLength", 10), n->ReadSingle("SphereLengthMin", 1));
  }
  if (const TKVRParserStruct* n = section->FindChild("ElasticInfo")) {
    TXElasticInfo& e = ElasticInfo;
    for (const TSingleKey& k : cElasticKeys) e.*k.Field = ReadSettingSingle(n, k.Key, k.Default, e.*k.Field);
    // The step methods divide by IntervalTime, so it goes through its setter rather than straight
    // into the field.
    SetIntervalTime(n->ReadInteger("IntervalTime", 500));
    for (const TSingleKey& k : cStepKeys) e.*k.Field = ReadSettingSingle(n, k.Key, k.Default, e.*k.Field);
  }
  if (const TKVRParserStruct* n = section->FindChild("FreeRotationInfo")) {
    TXFreeRotationInfo& f = FreeRotationInfo;
    for (const TFreeKey& k : cFreeKeys) f.*k.Field = ReadSettingSingle(n, k.Key, k.Default, f.*k.Field);
  }
  SetBounded(section->ReadBoolean("Bounded", false));
  for (const TCamKey& k : cLensKeys) this->*k.Field = ReadSettingSingle(section, k.Key, k.Default, this->*k.Field);
  // Must follow the RestrictInfo and FreeRotationInfo reads: in elastic mode the setter computes
  // the ceiling and the pitch limits from them at once, and an earlier call would use the old
  // tuning.
  SetFreeRotationMode(section->ReadBoolean("FreeRotationMode", false));
  SetElasticMode(emTargetRaycast, section->ReadBoolean("ElasticTargetRaycastMode", true));
  SetElasticMode(emCameraRaycast, section->ReadBoolean("ElasticCameraRaycastMode", true));
  for (const TCamKey& k : cDofKeys) this->*k.Field = ReadSettingSingle(section, k.Key, k.Default, this->*k.Field);
  DynFogDepth = section->ReadBoolean("DynFogDepth", false);
  for (const TCamKey& k : cFogKeys) this->*k.Field = ReadSettingSingle(section, k.Key, k.Default, this->*k.Field);
}

// Counterpart of ReadSettings; a key written here under another name or node would no longer be
// found there.
void TXCamera::WriteSettings(TKVRParserStruct* section) {
  if (!section) return;
  TKVRParserStruct* r = section->ForceChild("RestrictInfo");
  r->WriteSingle("HeightTarget", HeightTarget);
  r->WriteSingle("HeightTargetMin", RestrictInfo.HeightTargetMin);
  r->WriteSingle("SphereHeight", RestrictInfo.SphereHeight);
  r->WriteSingle("SphereHeightMin", RestrictInfo.SphereHeightMin);
  r->WriteSingle("SphereLength", RestrictInfo.SphereLength);
  r->WriteSingle("SphereLengthMin", RestrictInfo.SphereLengthMin);
  TKVRParserStruct* e = section->ForceChild("ElasticInfo");
  for (const TSingleKey& k : cElasticKeys) e->WriteSingle(k.Key, ElasticInfo.*k.Field);
  e->WriteInteger("IntervalTime", ElasticInfo.IntervalTime);
  for (const TSingleKey& k : cStepKeys) e->WriteSingle(k.Key, ElasticInfo.*k.Field);
  // Written only while the mode is on. ReadSettings takes an absent flag as false, and an absent
  // FreeRotationInfo leaves that tuning as it is.
  if (FreeRotationMode) {
    section->WriteBoolean("FreeRotationMode", true);
    TKVRParserStruct* f = section->ForceChild("FreeRotationInfo");
    for (const TFreeKey& k : cFreeKeys) f->WriteSingle(k.Key, FreeRotationInfo.*k.Field);
  }
  section->WriteBoolean("Bounded", FBounded);
  for (const TCamKey& k : cLensKeys) section->WriteSingle(k.Key, this->*k.Field);
  section->WriteBoolean("ElasticTargetRaycastMode", HasElasticMode(emTargetRaycast));
  section->WriteBoolean("ElasticCameraRaycastMode", HasElasticMode(emCameraRaycast));
  for (const TCamKey& k : cDofKeys) section->WriteSingle(k.Key, this->*k.Field);
  section->WriteBoolean("DynFogDepth", DynFogDepth);
  for (const TCamKey& k : cFogKeys) section->WriteSingle(k.Key, this->*k.Field);
}

// Applies the first section of the document. A refused name, a failed load or a document without
// sections leaves the settings unchanged, and the caller is not told.
void TXCamera::LoadSettingsFromFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return;
  TKVRParserEx doc;
  if (doc.LoadFromFile(resolved) && doc.GetCount() > 0) ReadSettings(doc.GetSection(0));
}

// Builds a new document holding one section, the one LoadSettingsFromFile looks for. The result is
// false for a refused name, otherwise that of the save.
bool TXCamera::SaveSettingsToFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  TKVRParserEx doc;
  WriteSettings(doc.AddSection(nullptr));
  return doc.SaveToFile(resolved);
}

// ---- Camera stream -----------------------------------------------------------------------------------

namespace {

// Writes raw four-byte values in the machine's byte order, in the order of the list; that order is
// part of the stream format.
void WriteSingles(TStream* s, std::initializer_list<float> v) {
  for (float f : v) s->WriteBuffer(&f, 4);
}
void WriteBytes(TStream* s, std::initializer_list<uint8_t> v) {
  for (uint8_t b : v) s->WriteBuffer(&b, 1);
}
// Falls back per component: if only Y is not finite, X and Z are still taken from the stream and Y
// keeps its previous value.
TAffineVector ReadTriple(TKVRBoundedReader& r, const TAffineVector& previous, const char* key) {
  TAffineVector v;
  for (int i = 0; i < 3; ++i) v[i] = ReadCamSingle(r, previous[i], key);
  return v;
}

}  // namespace

// The camera record carries no field names or tags, so the order and width of the writes are the
// format itself. A change here needs the same change in LoadFromStream, or later fields are read
// from the wrong bytes.
void TXCamera::SaveToStream(TStream* stream) {
  if (!stream) return;
  WriteCamShortString(stream, CameraName);
  const TAffineVector t = TargetPosition();
  const TAffineVector p = Position()->GetAsAffineVector();
  const TAffineVector d = Direction()->GetAsAffineVector();
  const TAffineVector u = Up()->GetAsAffineVector();
  // The target goes out as X, Z, Y, while the vectors after it are in X, Y, Z order.
  WriteSingles(stream, {t.X, t.Z, t.Y, p.X, p.Y, p.Z, d.X, d.Y, d.Z, u.X, u.Y, u.Z, FocalLength(), DepthOfView(),
                        MoveSpeedToMark, TurnSpeedToMark});
  WriteBytes(stream, {uint8_t(RelativeMarkQuarter), uint8_t(FMoveToMarkObject), uint8_t(FTurnToMarkObject),
                      uint8_t(AutoRayCast), uint8_t(FTracking)});
  WriteCamString(stream, FMarkPlayerName);
  WriteCamString(stream, FMarkCustomName);
  WriteSingles(stream, {EndPosition.X, EndPosition.Y, EndPosition.Z, EndTarget.X, EndTarget.Y, EndTarget.Z});
  // RotateToTargetDir is written here and again two statements below. Both bytes belong to the
  // layout; the loader discards this one and applies the later one.
  WriteBytes(stream, {uint8_t(FMoveToPosition), uint8_t(RotateToTargetDir), uint8_t(MoveToTargetStyle)});
  WriteSingles(stream, {MoveToTargetX, MoveToTargetY});
  WriteBytes(stream, {uint8_t(RotateToTargetDir), uint8_t(FMoveToTarget)});
  const TXRestrictInfo& r = RestrictInfo;
  WriteSingles(stream, {r.LeftX, r.RightX, r.ForwardY, r.BackwardY, r.HeightTargetMin, r.SphereHeight,
                        r.SphereHeightMin, r.SphereLength, r.SphereLengthMin});
  const TXElasticInfo& e = ElasticInfo;
  // HeightVelocityFactor comes before MoveVelocity here, the reverse of cElasticKeys, so that
  // table cannot be used for the stream.
  WriteSingles(stream, {e.HeightVelocityFactor, e.MoveVelocity, e.RotationVelocity, e.TargetOffset, e.CameraOffset});
  // The one integer among the elastic values; the loader takes it with I32, so the field must stay
  // four bytes wide.
  stream->WriteBuffer(&e.IntervalTime, 4);
  WriteSingles(stream, {e.StepTimeMove, e.StepTimeMoveDirection, e.StepTimeMoveAccel, e.StepTimeMoveDecel,
                        e.StepTimeRotation, e.StepTimeTargetRaycast, e.StepTimeCameraRaycast,
                        e.StepTimeCameraDistance});
  WriteSingles(stream, {HeightTarget});
}

// Restores what SaveToStream wrote. Values that are not finite fall back to the camera's present
// ones, and a null stream changes nothing.
void TXCamera::LoadFromStream(TStream* stream) {
  if (!stream) return;
  // Everything is read and checked before any of it is applied.
  TKVRBoundedReader r(*stream);
  const TCamString name = ReadCamShortString(r);
  const TAffineVector t0 = TargetPosition();
  // Matches the X, Z, Y order in which the target is written.
  const float tx = ReadCamSingle(r, t0.X, "target x");
  const float tz = ReadCamSingle(r, t0.Z, "target z");
  const float ty = ReadCamSingle(r, t0.Y, "target y");
  const TAffineVector pos = ReadTriple(r, Position()->GetAsAffineVector(), "Position");
  const TAffineVector dir = ReadTriple(r, Direction()->GetAsAffineVector(), "Direction");
  const TAffineVector up = ReadTriple(r, Up()->GetAsAffineVector(), "Up");
  const float focal = ReadCamSingle(r, FocalLength(), "FocalLength");
  const float depth = ReadCamSingle(r, DepthOfView(), "DepthOfView");
  const float moveSpeed = ReadCamSingle(r, MoveSpeedToMark, "MoveSpeedToMark");
  const float turnSpeed = ReadCamSingle(r, TurnSpeedToMark, "TurnSpeedToMark");
  // Kept as a plain byte here; its range is checked when it is applied.
  const uint8_t quarter = r.U8();
  const bool moveToMark = r.Bool(), turnToMark = r.Bool(), autoRay = r.Bool(), tracking = r.Bool();
  const std::string playerName = r.String32();
  const std::string customName = r.String32();
  // The fallbacks are the position and target just read, not the old end values, so a damaged
  // number leaves the end at the loaded view.
  const TAffineVector endPos = ReadTriple(r, pos, "EndPosition");
  const TAffineVector endTarget = ReadTriple(r, {tx, ty, tz}, "EndTarget");
  const bool moveToPosition = r.Bool(), rotate1 = r.Bool();
  const uint8_t style = r.U8();
  const float mtx = ReadCamSingle(r, MoveToTargetX, "MoveToTargetX");
  const float mty = ReadCamSingle(r, MoveToTargetY, "MoveToTargetY");
  const bool rotate2 = r.Bool(), moveToTarget = r.Bool();
  (void)rotate1;
  // Works on a copy that starts with the live values: they serve as fallbacks, and the live limits
  // stay untouched while reading goes on.
  TXRestrictInfo ri = RestrictInfo;
  // The order of the pointers is the order of the stream, so it must match the list in
  // SaveToStream.
  for (float* f : {&ri.LeftX, &ri.RightX, &ri.ForwardY, &ri.BackwardY, &ri.HeightTargetMin, &ri.SphereHeight,
                   &ri.SphereHeightMin, &ri.SphereLength, &ri.SphereLengthMin})
    *f = ReadCamSingle(r, *f, "RestrictInfo");
  TXElasticInfo ei = ElasticInfo;
  for (float* f : {&ei.HeightVelocityFactor, &ei.MoveVelocity, &ei.RotationVelocity, &ei.TargetOffset,
                   &ei.CameraOffset})
    *f = ReadCamSingle(r, *f, "ElasticInfo");
  const int32_t interval = r.I32();
  for (float* f : {&ei.StepTimeMove, &ei.StepTimeMoveDirection, &ei.StepTimeMoveAccel, &ei.StepTimeMoveDecel,
                   &ei.StepTimeRotation, &ei.StepTimeTargetRaycast, &ei.StepTimeCameraRaycast,
                   &ei.StepTimeCameraDistance})
    *f = ReadCamSingle(r, *f, "ElasticInfo");
  const float heightTarget = ReadCamSingle(r, HeightTarget, "HeightTarget");
  // Has to stay ahead of the assignments below, which would otherwise take values from a stream
  // not yet checked.
  r.Check("camera stream");
  r.SeekStreamToCursor();

  // The stream holds no followed object. One kept from before would drag the loaded target away at
  // the next step.
  ElasticTargetObject = nullptr;
  CameraName = name;
  SetTargetPosition({tx, ty, tz});
  Position()->SetPoint(pos.X, pos.Y, pos.Z);
  Direction()->SetVector(dir.X, dir.Y, dir.Z);
  Up()->SetVector(up.X, up.Y, up.Z);
  SetFocalLength(focal);
  SetDepthOfView(depth);
  // These are the working values that the step methods ease from; without them the next step would
  // start from the old view.
  CurrentTarget = {tx, ty, tz};
  CurrentPosition = pos;
  // Gives the setters called before the stored ends are assigned an end equal to the loaded view
  // instead of a leftover one.
  EndTarget = CurrentTarget;
  EndPosition = pos;
  MoveSpeedToMark = moveSpeed;
  TurnSpeedToMark = turnSpeed;
  // A byte beyond rqRight is no valid quarter and becomes rqBack.
  RelativeMarkQuarter = quarter <= rqRight ? TXRelativeQuarter(quarter) : rqBack;
  FMoveToMarkObject = moveToMark;
  SetTurnToMarkObject(turnToMark);
  AutoRayCast = autoRay;
  SetTracking(tracking);
  FMarkPlayerName = playerName;
  FMarkCustomName = customName;
  // The object found earlier need not match the names just loaded, so it is dropped.
  FMarkObject = nullptr;
  EndPosition = endPos;
  EndTarget = endTarget;
  // Called after EndPosition and EndTarget are in place, so the move is switched on with its final
  // ends.
  SetMoveToPosition(moveToPosition);
  // Any byte other than movConstantSpeed counts as movConstantTime.
  MoveToTargetStyle = style == movConstantSpeed ? movConstantSpeed : movConstantTime;
  MoveToTargetX = mtx;
  MoveToTargetY = mty;
  RotateToTargetDir = rotate2;
  // Comes after style, offsets and direction flag, which describe the move it switches on.
  SetMoveToTarget(moveToTarget);
  // As in SetRestrictInfo, the present lengths survive the copy so that the loaded pair passes
  // through SetSphereLengths.
  const float keptLength = RestrictInfo.SphereLength, keptLengthMin = RestrictInfo.SphereLengthMin;
  RestrictInfo = ri;
  RestrictInfo.SphereLength = keptLength;
  RestrictInfo.SphereLengthMin = keptLengthMin;
  SetSphereLengths(ri.SphereLength, ri.SphereLengthMin);
  // ei still holds the present IntervalTime, because the loaded one was kept in interval; only the
  // setter brings it in.
  ElasticInfo = ei;
  SetIntervalTime(interval);
  HeightTarget = heightTarget;
}

}  // namespace kvr
