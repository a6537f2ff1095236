/*
 * Keeps the named camera setups of a map, applies them to the camera, and stores them as a binary
 * stream or as parser text. A camera can be moved only after Build; without one, applying a setup
 * just updates the current and previous setups. Name lookups go through IndexOf, and applying ends
 * in ApplyCameraInfo, which jumps or starts a glide depending on SmoothingChange. Both loaders
 * fill FItems and finish in ApplyAfterLoad. The binary form has no keys, so its writer and reader
 * must go through the fields in the same order.
 */
#include "gui/camera/XCameraList.h"

#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRObjects.h"

namespace kvr {

namespace {

// The smallest record of the binary form: name, 20 Singles, four flag bytes, two empty strings and
// the AutoRayCast byte.
constexpr size_t cMinRecordBytes = 21 + 16 * 4 + 4 + 4 * 4 + 4 + 4 + 1;

}  // namespace

TXCameraList::TXCameraList() = default;

TXCameraList::~TXCameraList() { ClearCameras(); }

// The base Build runs first, because GetCamera can find a camera only after it. FItems is left
// alone, so setups already listed survive, while smoothing and the current and previous setups
// return to their starting values.
void TXCameraList::Build(TKVRBaseSceneObject* node) {
  TXCameraListPart::Build(node);
  if (node) node->Position()->SetPoint(0, 0, 0);
  if (TXCamera* camera = GetCamera()) {
    camera->CameraList = this;
    camera->SetDefaultView();
  }
  SmoothingChange = true;
  SmoothingTime = 3000;
  FCurrent = {};
  FPrevious = {};
}

// Gives null when there is no camera or it is of another class, so callers test the result.
TXCamera* TXCameraList::GetCamera() const { return dynamic_cast<TXCamera*>(Camera()); }

// Unlike Build, this leaves SmoothingChange and SmoothingTime as they are.
void TXCameraList::Clear() {
  ClearCameras();
  MapWidth = 1;
  MapHeight = 1;
  if (TKVRBaseSceneObject* node = TargetNode()) node->Position()->SetPoint(0, 0, 0);
  if (TXCamera* camera = GetCamera()) camera->SetDefaultView();
  FCurrent = {};
  FPrevious = {};
}

// Popping from the back fixes the order of destruction, which vector::clear does not promise.
// FCurrent and FPrevious are separate copies and are not touched.
void TXCameraList::ClearCameras() {
  while (!FItems.empty()) FItems.pop_back();
}

bool TXCameraList::InitInfo(TXCameraInfo* info) {
  if (!info) return false;
  // The name is moved out first because the reset would wipe it. The other fields return to the
  // defaults of TXCameraInfo, for example PosY 12 and FocalLength 50.
  TCamString name = std::move(info->Name);
  *info = {};
  info->Name = std::move(name);
  return true;
}

// Searches in list order, so the first match wins. AddCamera refuses a name in use, but the
// loaders append without that test, and a later duplicate is then reachable only by index.
int32_t TXCameraList::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name, name)) return int32_t(i);
  return -1;
}

// Returns the new setup's index, or -1 when the name is taken. The setup goes to the end, so
// existing indexes stay valid.
int32_t TXCameraList::AddCamera(const std::string& name) {
  if (IndexOf(name) >= 0) return -1;
  auto info = std::make_unique<TXCameraInfo>();
  info->Name = MakeCamString(name);
  FItems.push_back(std::move(info));
  return int32_t(FItems.size()) - 1;
}

// Later setups move down by one: after index 1 is deleted, the old index 2 is found at 1. Pointers
// to the other setups stay valid, because the vector holds owning pointers and not the setups
// themselves.
bool TXCameraList::DeleteByIndex(int32_t index) {
  if (index < 0 || index >= Count()) return false;
  FItems.erase(FItems.begin() + index);
  return true;
}

// An unknown name becomes -1, which DeleteByIndex turns down.
bool TXCameraList::DeleteCamera(const std::string& name) { return DeleteByIndex(IndexOf(name)); }

bool TXCameraList::AssignCameraInfo(const std::string& name, const TXCameraInfo* info) {
  const int32_t i = IndexOf(name);
  if (!info || i < 0) return false;
  return CopyInfo(info, FItems[size_t(i)].get());
}

// Copies everything but the name. AssignCameraInfo can so overwrite a listed setup and still have
// it found under its old name, and FCurrent does not take over the name of an applied setup.
bool TXCameraList::CopyInfo(const TXCameraInfo* source, TXCameraInfo* dest) {
  if (!source || !dest) return false;
  TCamString name = dest->Name;
  *dest = *source;
  dest->Name = std::move(name);
  return true;
}

// Never returns null. On a miss the pointer leads to FCurrent, and writing through it changes the
// current setup; IndexOf tells a miss from a hit.
TXCameraInfo* TXCameraList::GetInfo(const std::string& name) {
  const int32_t i = IndexOf(name);
  return i < 0 ? &FCurrent : FItems[size_t(i)].get();
}

TXCameraInfo* TXCameraList::GetInfoByIndex(int32_t index) {
  return index < 0 || index >= Count() ? &FCurrent : FItems[size_t(index)].get();
}

bool TXCameraList::ApplyCameraByName(const std::string& name) {
  const int32_t i = IndexOf(name);
  return i >= 0 && ApplyCameraInfo(FItems[size_t(i)].get());
}

// Fails only for a null info; with no camera the setup is still recorded as current. With
// smoothing on, the new settings are loaded, the old place and focal length are put back, and the
// new ones become the goal of the glide.
bool TXCameraList::ApplyCameraInfo(const TXCameraInfo* info) {
  if (!info) return false;
  TXCamera* camera = GetCamera();
  TKVRBaseSceneObject* node = TargetNode();
  TVector4f nodePos{0, 0, 0, 1}, cameraPos{0, 0, 0, 1};
  // Taken before LoadFromCameraInfo can change them, so that the glide starts from the present
  // view.
  if (SmoothingChange && camera && node) {
    nodePos = node->Position()->AsVector();
    camera->GetAbsolutePosition(cameraPos);
  }
  // The order matters: after applying A and then B, FPrevious holds A's values and FCurrent holds
  // B's.
  FPrevious = FCurrent;
  CopyInfo(info, &FCurrent);
  if (!camera) return true;
  const float focal = camera->FocalLength();
  camera->LoadFromCameraInfo(info);
  auto setEnds = [&] {
    camera->EndTarget = {info->TargetX, info->TargetY, info->TargetZ};
    camera->EndPosition = {info->PosX, info->PosY, info->PosZ};
  };
  if (SmoothingChange) {
    camera->SetFocalLength(focal);
    // The node goes back before the camera. The camera is its child, so an absolute position set
    // first would shift when the node moved.
    if (node) node->Position()->SetPoint(nodePos.X, nodePos.Y, nodePos.Z);
    camera->SetAbsolutePosition(cameraPos);
    camera->CurrentTarget = {nodePos.X, nodePos.Y, nodePos.Z};
    // Read only now, since the local position depends on the absolute one just restored. It is in
    // the same terms as EndPosition, an offset from the target node.
    camera->CurrentPosition = camera->Position()->GetAsAffineVector();
    // Tracking and the two mark modes get no end point here, so no glide to a fixed place is
    // started for them.
    if (info->Tracking || info->MoveToMarkObject || info->TurnToMarkObject) return true;
    setEnds();
    camera->SetMoveToPosition(true);
    camera->EndLens.FocalLength = info->FocalLength;
  } else if (camera->MoveToPosition()) {
    // A jump in the middle of a glide replaces the ends before stopping it, so the old goal is not
    // left behind.
    setEnds();
    camera->SetMoveToPosition(false);
  }
  return true;
}

void TXCameraList::ApplyAfterLoad(bool noneRead) {
  // A load moves the camera at once: smoothing is off for this one apply.
  const bool smoothing = SmoothingChange;
  SmoothingChange = false;
  if (noneRead || FItems.empty()) {
    TCamString name = FCurrent.Name;
    FCurrent = {};
    FCurrent.Name = name;
    // A copy is passed because ApplyCameraInfo writes FCurrent while it reads info. FCurrent was
    // reset just above, so FPrevious ends up with the defaults too.
    TXCameraInfo defaults = FCurrent;
    ApplyCameraInfo(&defaults);
  } else {
    ApplyCameraInfo(FItems.front().get());
  }
  SmoothingChange = smoothing;
}

// ---- Binary form ---------------------------------------------------------------------------------

void TXCameraList::SaveToStream(TStream* stream) const {
  if (!stream) return;
  const int32_t count = Count();
  // Layout: a 4-byte count, the records, one smoothing byte and the 4 bytes of SmoothingTime.
  stream->WriteBuffer(&count, 4);
  for (const auto& p : FItems) {
    const TXCameraInfo& i = *p;
    WriteCamShortString(stream, i.Name);
    const float singles[16] = {i.TargetX, i.TargetY, i.TargetZ, i.PosX, i.PosY, i.PosZ,
                               i.DirX, i.DirY, i.DirZ, i.UpX, i.UpY, i.UpZ,
                               i.FocalLength, i.DepthOfView, i.MoveSpeedToMark, i.TurnSpeedToMark};
    stream->WriteBuffer(singles, sizeof(singles));
    const uint8_t flags[4] = {uint8_t(i.RelativeMarkQuarter), uint8_t(i.MoveToMarkObject), uint8_t(i.TurnToMarkObject),
                              uint8_t(i.Tracking)};
    stream->WriteBuffer(flags, 4);
    const float tracking[4] = {i.TrackingDistance, i.TrackingOffsetX, i.TrackingOffsetY, i.TrackingOffsetZ};
    stream->WriteBuffer(tracking, sizeof(tracking));
    WriteCamString(stream, i.MarkCustomName);
    WriteCamString(stream, i.MarkPlayerName);
    const uint8_t ray = i.AutoRayCast ? 1 : 0;
    stream->WriteBuffer(&ray, 1);
  }
  const uint8_t smoothing = SmoothingChange ? 1 : 0;
  stream->WriteBuffer(&smoothing, 1);
  stream->WriteBuffer(&SmoothingTime, 4);
}

// Everything is read into locals, and the list changes only after the last check, so a stream that
// ends early leaves setups and smoothing as they were. With clear false the new setups are
// appended.
bool TXCameraList::LoadFromStream(TStream* stream, bool clear) {
  if (!stream) return SmoothingChange;
  TKVRBoundedReader r(*stream);
  const int32_t count = r.I32();
  // The smallest record takes 21 + 64 + 4 + 16 + 4 + 4 + 1 = 114 bytes, so a count of 1000 needs
  // at least 114000 more. Testing this before the reserve keeps a damaged count from asking for a
  // huge block.
  if (!r.Need(count, cMinRecordBytes)) r.Check("camera setups count");
  std::vector<std::unique_ptr<TXCameraInfo>> read;
  // A negative count would otherwise turn into an enormous size_t.
  read.reserve(size_t(std::max(count, 0)));
  for (int32_t n = 0; n < count; ++n) {
    auto info = std::make_unique<TXCameraInfo>();
    TXCameraInfo& i = *info;
    i.Name = ReadCamShortString(r);
    float* singles[16] = {&i.TargetX, &i.TargetY, &i.TargetZ, &i.PosX, &i.PosY, &i.PosZ,
                          &i.DirX, &i.DirY, &i.DirZ, &i.UpX, &i.UpY, &i.UpZ,
                          &i.FocalLength, &i.DepthOfView, &i.MoveSpeedToMark, &i.TurnSpeedToMark};
    for (float* f : singles) *f = ReadCamSingle(r, *f, "camera setup");
    const uint8_t q = r.U8();
    // A byte above rqRight would be no valid quarter, so it falls back to rqBack.
    i.RelativeMarkQuarter = q <= rqRight ? TXRelativeQuarter(q) : rqBack;
    i.MoveToMarkObject = r.Bool();
    i.TurnToMarkObject = r.Bool();
    i.Tracking = r.Bool();
    float* tracking[4] = {&i.TrackingDistance, &i.TrackingOffsetX, &i.TrackingOffsetY, &i.TrackingOffsetZ};
    for (float* f : tracking) *f = ReadCamSingle(r, *f, "camera setup");
    i.MarkCustomName = r.String32();
    i.MarkPlayerName = r.String32();
    i.AutoRayCast = r.Bool();
    r.Check("camera setup");
    read.push_back(std::move(info));
  }
  const bool smoothing = r.Bool();
  const float time = ReadCamSingle(r, SmoothingTime, "SmoothingTime");
  r.Check("camera setups");
  // Leaves the stream just behind SmoothingTime, where the next reader goes on.
  r.SeekStreamToCursor();
  if (clear) ClearCameras();
  for (auto& info : read) FItems.push_back(std::move(info));
  SmoothingChange = smoothing;
  SmoothingTime = time;
  ApplyAfterLoad(count < 1);
  return SmoothingChange;
}

// ---- Text form -----------------------------------------------------------------------------------

void TXCameraList::WriteText(TKVRParserStruct* section) const {
  if (!section) return;
  TKVRParserStruct* cameras = section->ForceChild("Cameras");
  for (const auto& p : FItems) {
    const TXCameraInfo& i = *p;
    // ReadText takes the children in order without looking at their own names, so the setup's name
    // is stored as a value.
    TKVRParserStruct* item = cameras->ForceChild("*");
    item->WriteString("Name", i.Name);
    const std::pair<const char*, float> singles[] = {
        {"TargetX", i.TargetX}, {"TargetY", i.TargetY}, {"TargetZ", i.TargetZ}, {"PosX", i.PosX},
        {"PosY", i.PosY}, {"PosZ", i.PosZ}, {"DirX", i.DirX}, {"DirY", i.DirY}, {"DirZ", i.DirZ},
        {"UpX", i.UpX}, {"UpY", i.UpY}, {"UpZ", i.UpZ}, {"FocalLength", i.FocalLength},
        {"DepthOfView", i.DepthOfView}, {"MoveSpeedToMark", i.MoveSpeedToMark},
        {"TurnSpeedToMark", i.TurnSpeedToMark}};
    for (const auto& [key, v] : singles) item->WriteSingle(key, v);
    item->WriteString("RelativeMarkQuarter", RelativeQuarterToName(i.RelativeMarkQuarter));
    item->WriteBoolean("MoveToMarkObject", i.MoveToMarkObject);
    item->WriteBoolean("TurnToMarkObject", i.TurnToMarkObject);
    item->WriteBoolean("Tracking", i.Tracking);
    item->WriteSingle("TrackingDistance", i.TrackingDistance);
    item->WriteSingle("TrackingOffsetX", i.TrackingOffsetX);
    item->WriteSingle("TrackingOffsetY", i.TrackingOffsetY);
    item->WriteSingle("TrackingOffsetZ", i.TrackingOffsetZ);
    item->WriteString("MarkCustomName", i.MarkCustomName);
    item->WriteString("MarkPlayerName", i.MarkPlayerName);
    item->WriteBoolean("AutoRayCast", i.AutoRayCast);
  }
  section->WriteBoolean("SmoothingChange", SmoothingChange);
  section->WriteSingle("SmoothingTime", SmoothingTime);
}

// Unlike LoadFromStream, this clears the list before it reads.
void TXCameraList::ReadText(const TKVRParserStruct* section, bool clear) {
  if (!section) return;
  if (clear) ClearCameras();
  if (const TKVRParserStruct* cameras = section->FindChild("Cameras")) {
    for (const TKVRParserStruct* item : cameras->Children()) {
      auto info = std::make_unique<TXCameraInfo>();
      TXCameraInfo& i = *info;
      i.Name = MakeCamString(item->ReadString("Name"));
      const std::pair<const char*, float*> singles[] = {
          {"TargetX", &i.TargetX}, {"TargetY", &i.TargetY}, {"TargetZ", &i.TargetZ}, {"PosX", &i.PosX},
          {"PosY", &i.PosY}, {"PosZ", &i.PosZ}, {"DirX", &i.DirX}, {"DirY", &i.DirY}, {"DirZ", &i.DirZ},
          {"UpX", &i.UpX}, {"UpY", &i.UpY}, {"UpZ", &i.UpZ}, {"FocalLength", &i.FocalLength},
          {"DepthOfView", &i.DepthOfView}, {"MoveSpeedToMark", &i.MoveSpeedToMark},
          {"TurnSpeedToMark", &i.TurnSpeedToMark}, {"TrackingDistance", &i.TrackingDistance},
          {"TrackingOffsetX", &i.TrackingOffsetX}, {"TrackingOffsetY", &i.TrackingOffsetY},
          {"TrackingOffsetZ", &i.TrackingOffsetZ}};
      // The fallback here is 0, not the default of TXCameraInfo, where FocalLength for instance
      // starts at 50.
      for (const auto& [key, v] : singles) *v = item->ReadSingle(key, 0);
      i.RelativeMarkQuarter = NameToRelativeQuarter(item->ReadString("RelativeMarkQuarter"));
      i.MoveToMarkObject = item->ReadBoolean("MoveToMarkObject", false);
      i.TurnToMarkObject = item->ReadBoolean("TurnToMarkObject", false);
      i.Tracking = item->ReadBoolean("Tracking", false);
      i.MarkCustomName = item->ReadString("MarkCustomName");
      i.MarkPlayerName = item->ReadString("MarkPlayerName");
      i.AutoRayCast = item->ReadBoolean("AutoRayCast", false);
      FItems.push_back(std::move(info));
    }
  }
  SmoothingChange = section->ReadBoolean("SmoothingChange", false);
  SmoothingTime = section->ReadSingle("SmoothingTime", 0);
  // Looked up again because the earlier pointer lives only inside its if. The test looks at the
  // section and not at FItems, so with clear false an empty section still resets the current
  // setup.
  const TKVRParserStruct* cameras = section->FindChild("Cameras");
  ApplyAfterLoad(!cameras || cameras->GetCount() == 0);
}

bool TXCameraList::SaveToTextFile(const std::string& fileName) const {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  TKVRParserEx doc;
  // The whole text goes into the first section, the only one LoadFromTextFile reads.
  WriteText(doc.AddSection(nullptr));
  return doc.SaveToFile(resolved);
}

void TXCameraList::LoadFromTextFile(const std::string& fileName, bool clear) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return;
  TKVRParserEx doc;
  // A file that cannot be loaded, or that has no section, leaves the list untouched even with
  // clear true, since the clearing is done in ReadText.
  if (!doc.LoadFromFile(resolved)) return;
  if (doc.GetCount() > 0) ReadText(doc.GetSection(0), clear);
}

}  // namespace kvr
