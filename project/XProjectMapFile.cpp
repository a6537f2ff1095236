// Map files, saved games and replays: the project's map operations. A map file is a header, the
// map's id, a preview picture, the record section with the replay data and the map body in which
// every subsystem writes its own section; on disk either that stream or a one-entry zip of it.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRAtomicFileStream.h"
#include "core/files/KVRStreamFields.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "gui/XBaseControl.h"
#include "gui/XProgressBar.h"
#include "project/XMap.h"
#include "project/XMapProgressStream.h"
#include "project/XMapStreamReads.h"
#include "project/XSceneUpdate.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "project/net/XLanManager.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XPHDR.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XWorld.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// Readers accept a file when this text occurs anywhere in its header string, so the text that
// MapHeaderText returns has to contain it.
constexpr const char* cMapSignature = "KVRMap13";
// The size of the id block on disk: one length byte and at most 31 characters.
constexpr int32_t cIdLength = 32;
// SaveMapToStream and SaveMapToStreamAs write this many zeros and ReadMapStream skips as many, so
// a change here breaks the reading of existing files.
constexpr int32_t cReservedBytes = 76;
// The largest width, height or cell count that a generation request may ask for.
constexpr int32_t cGenSizeLimit = 4096;

using mapread::Damaged;
using mapread::ReadInt;
using mapread::ReadString;
using mapread::Remaining;

void WriteZeros(TStream& stream, int32_t count) {
  // The count must not exceed the 128 bytes of this buffer.
  static const uint8_t zeros[128] = {};
  stream.WriteBuffer(zeros, count);
}

// The core version in a header: the digits after "Core.Ver[" up to the next "]"; 0 when there is
// no such field or no number.
int32_t CoreVersionOf(const std::string& header) {
  const size_t at = header.find("Core.Ver");
  if (at == std::string::npos) return 0;
  // The 9 is the eight letters of "Core.Ver" and the bracket. In "Core.Ver[12]" the field is at 0,
  // the digits start at 9, the bracket is at 11, and the result is 12.
  const size_t from = at + 9;
  // A header that ends right after "Core.Ver" puts the start one past the end, where substr would
  // throw.
  if (from > header.size()) return 0;
  const size_t to = header.find(']', from);
  return StrToIntDef(header.substr(from, to == std::string::npos ? std::string::npos : to - from), 0);
}

// The layout is that of a fixed 32-byte short string. The id "abc" is written as the integer 32,
// the byte 3, the three letters and 28 zeros; an id over 31 bytes is cut.
void WriteIdBlock(TStream& stream, const std::string& id) {
  WriteStreamInteger(&stream, cIdLength);
  uint8_t bytes[cIdLength] = {};
  const size_t length = std::min<size_t>(id.size(), cIdLength - 1);
  bytes[0] = uint8_t(length);
  std::memcpy(bytes + 1, id.data(), length);
  stream.WriteBuffer(bytes, cIdLength);
}

std::string IdOf(const uint8_t (&bytes)[cIdLength]) {
  // The length byte comes from the file, so it is limited: a stored 200 reads as 31 and the copy
  // stays inside the block.
  const size_t length = std::min<size_t>(bytes[0], cIdLength - 1);
  return std::string(reinterpret_cast<const char*>(bytes + 1), length);
}

// Repaints the view and lets the application process its pending events.
void Repaint(TXProject& project) {
  // Without a rendering context only the events are processed. Event handlers can run in here, in
  // the middle of a load or save, so callers must leave the project in a state those handlers can
  // meet.
  if (TKVRSceneBuffer* buffer = project.Viewer().Buffer(); buffer && buffer->HasRenderingContext()) buffer->Render();
  QCoreApplication::processEvents();
}

bool HasRenderBuffer(TXProject& project) {
  TKVRSceneBuffer* buffer = project.Viewer().Buffer();
  return buffer && buffer->HasRenderingContext();
}

// The rendering context made current for a scope when the scene has a render buffer and no context
// is current on the thread.
class TContextScope {
public:
  explicit TContextScope(TXProject& project) {
    // When a context is already current FContext stays null, and the destructor then leaves that
    // context active for whoever activated it.
    if (!HasRenderBuffer(project) || CurrentKVRContext()) return;
    FContext = project.Viewer().Buffer()->RenderingContext();
    if (FContext) FContext->Activate();
  }
  ~TContextScope() {
    if (FContext) FContext->Deactivate();
  }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

private:
  TKVRContext* FContext = nullptr;
};

// The path thread paused for a scope, when there is one.
class TPathPause {
public:
  // Suspend and Resume are paired by the scope, so early returns and exceptions in the map
  // operations also set the thread running again.
  explicit TPathPause(TPathDataThread* thread) : FThread(thread) {
    if (FThread) FThread->Suspend();
  }
  ~TPathPause() {
    if (FThread) FThread->Resume();
  }
  TPathPause(const TPathPause&) = delete;
  TPathPause& operator=(const TPathPause&) = delete;

private:
  TPathDataThread* FThread;
};

template <class TRole, class T>
TRole* Role(T* object) {
  // Gives null both for a null object and for one without the role, so callers test the result
  // once.
  return dynamic_cast<TRole*>(object);
}

}  // namespace

// ---- The progress bar ----

TXProgressBar* TXProject::MapProgressBar() const {
  TXRenderTree* tree = RenderTree();
  // Null also when the tree's bar is of another class; the progress methods then do nothing.
  return tree ? dynamic_cast<TXProgressBar*>(tree->ProgressBar()) : nullptr;
}

int32_t TXProject::MapProgressLast() const {
  TXProgressBar* bar = MapProgressBar();
  return bar ? bar->LastPercent() : -1;
}

void TXProject::BeginMapProgress(bool saving) {
  TXProgressBar* bar = MapProgressBar();
  if (!bar) return;
  bar->ClearStages();
  if (saving) {
    bar->AddStage(100);
  } else {
    // The four stages add up to 100. Stage 0 is the reading of the stream, stage 1 the actors and
    // materials, stage 2 the terrain sectors and stage 3 the sound samples. The numbers passed to
    // ReportProgress depend on this order.
    for (int32_t weight : {65, 25, 5, 5}) bar->AddStage(weight);
  }
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  auto* resource = dynamic_cast<TXResource*>(FResource.get());
  if (map && resource) {
    // The map keeps separate picks for saving and loading, both indexes into the resource's
    // collection of bars.
    const std::string file =
        resource->ProgressBarCollection().GetFileName(saving ? map->PBarActiveSaveIndex : map->PBarActiveLoadIndex);
    std::string resolved;
    if (!file.empty() && ConfineFileName(file, resolved)) bar->LoadFromFile(resolved);
  }
  // The bar starts even when no file was named or the name was refused.
  bar->BeginProgress();
  if (HasRenderBuffer(*this)) Repaint(*this);
}

void TXProject::ReportProgress(int32_t stage, int32_t value) {
  TXProgressBar* bar = MapProgressBar();
  // SetStageProgress is called for the value in any case; the repaint, which is costly, follows
  // only when it returns true and there is something to draw on.
  if (bar && bar->SetStageProgress(stage, value) && HasRenderBuffer(*this)) Repaint(*this);
}

std::unique_ptr<TStream> TXProject::WithProgress(std::unique_ptr<TStream> stream, bool reading) {
  // The callback holds a plain pointer to the project, so the wrapped stream must be gone before
  // the project is.
  auto report = [this](int32_t percent) { DoStreamProgress(percent); };
  return reading ? MakeMapReadProgressStream(std::move(stream), report) : MakeMapProgressStream(std::move(stream), report);
}

void TXProject::DoStreamProgress(int32_t percent) {
  // Only a rise is passed on as stage 0: after 40, another 40 or a 35 is dropped and 41 is shown.
  if (percent > MapProgressLast()) ReportProgress(0, percent);
}

// ---- Saving ----

bool TXProject::SaveMapToFile(const std::string& fileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  // The path thread stands still from here to the return, so it does not work on the world while
  // the sections are written.
  TPathPause pause(PathThread());
  bool saved = false;
  BeginMapProgress(true);
  try {
    std::unique_ptr<TStream> file =
        UseZLib ? CreateFileZipStream(resolved, fmCreate, true) : std::unique_ptr<TStream>(CreateFileSaveStream(resolved));
    if (file) {
      // Ownership moves into the progress wrapper on the next line, but the commit needs the file
      // stream itself, hence the plain pointer. It may be used only while the wrapper lives.
      TStream* target = file.get();
      std::unique_ptr<TStream> progress = WithProgress(std::move(file));
      SaveMapToStream(progress.get());
      // The commit comes after the whole map is written. An exception on the way skips it, and
      // with it the change of FileNameGameMap.
      CommitFileStream(target);
      saved = true;
      // The name is kept as the caller gave it, not as the resolved path.
      FileNameGameMap = fileName;
    }
  } catch (const Exception& e) {
    // The old file stays: nothing reached it before the commit.
    DebugLogError("SaveMapToFile: " + fileName + ": " + e.Message());
  }
  if (TXProgressBar* bar = MapProgressBar()) bar->ForceHide();
  return saved;
}

void TXProject::EndMapProgress() {
  TXProgressBar* bar = MapProgressBar();
  if (!bar) return;
  if (bar->IsLoaded())
    bar->EndProgress();
  else
    bar->ForceHide();
}

void TXProject::WriteMapHead(TStream& stream, TXGameMapType type, bool replayPlayers) {
  MapCoreVersion = 1;
  FileGameMapVersion = MapHeaderText();
  WriteStreamString(&stream, FileGameMapVersion);
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  // Without a TXMap an empty id is written and not left out, so the layout after the header stays
  // the same.
  WriteIdBlock(stream, map ? map->UniqueId : std::string());
  (void)replayPlayers;
  (void)type;
}

void TXProject::WriteMapPreview(TStream& stream) {
  WriteStreamString(&stream, "GameMapSnapShotBegin");
  // The integer tells the reader whether a picture follows: 0 for none, 1 for one. No length is
  // stored with the picture.
  if (FSnapShot->Empty()) {
    WriteStreamInteger(&stream, 0);
  } else {
    WriteStreamInteger(&stream, 1);
    FSnapShot->SaveToStream(stream);
  }
  WriteStreamString(&stream, "GameMapSnapShotEnd");
}

void TXProject::WriteMapRecord(TStream& stream, TXGameMapType type) {
  WriteStreamString(&stream, "GameMapRecordBegin");
  // The type takes one byte, and ReadMapStream refuses values above gmtReplay, so a type added
  // after that one needs the check there moved as well.
  const uint8_t kind = uint8_t(type);
  stream.WriteValue(kind);
  FRecordManager->WriteReplayData(stream);
  WriteStreamString(&stream, "GameMapRecordEnd");
}

void TXProject::WriteMapBody(TStream& stream, bool replayPlayers) {
  // The parts carry no common index, so their order is the format: script globals, resource,
  // terrain, environment, players, local player's name, walls, final script data. ReadMapStream
  // reads them in the same order, and the two must change together.
  GetDMScript()->WriteScriptGlobals(stream);
  if (auto* resource = dynamic_cast<TXResource*>(FResource.get())) resource->WriteSection(&stream);
  if (auto* map = dynamic_cast<TXMap*>(FMap.get())) map->SaveTerrainMap(&stream);
  // The tags are written even when the environment has no stream role, which leaves an empty
  // section that the reader can still find.
  WriteStreamString(&stream, "EnvironmentBegin");
  if (auto* environment = Role<TXMapStreamRole>(RenderTree()->Environment())) environment->WriteMapStream(stream);
  WriteStreamString(&stream, "EnvironmentEnd");
  // A replay map holds only the players nobody controls.
  if (replayPlayers)
    FPlayers->SaveToStreamByControlMode(&stream, cmNone);
  else
    FPlayers->SaveToStream(&stream);
  const TXPlayer* local = LocalPlayer();
  // With no local player an empty string holds the place; the reader expects a string here in
  // either case.
  WriteStreamString(&stream, local ? local->Name : std::string());
  if (auto* walls = Role<TXMapStreamRole>(FWallConstructor.get())) walls->WriteMapStream(stream);
  GetDMScript()->SerialFinal(stream);
}

void TXProject::WriteGeneratedBody(TStream& stream) {
  // ReadGenerationRequest takes these fields back in exactly this order: three strings, three
  // sizes, the random key, three indexes, ten strings, the border byte and a last string.
  for (const std::string* s : {&NeededGenMapFile, &NeededGenZone, &NeededGenPreset}) WriteStreamString(&stream, *s);
  for (int32_t v : {NeededGenWidth, NeededGenHeight, NeededGenNumCells}) WriteStreamInteger(&stream, v);
  // The key is written as raw bytes, so its declared type fixes its size in the file.
  stream.WriteValue(NeededGenRandKey);
  for (int32_t v : {NeededGenSeasonSetLibInd, NeededGenSeasonInd, NeededGenWaterInd}) WriteStreamInteger(&stream, v);
  for (const std::string* s : {&NeededGenMapInfoFile, &NeededGenTrigFile, &NeededGenSndVolFile, &NeededGenAmbSndFile,
                               &NeededGenInitMachineFile, &NeededGenInitMachineState, &NeededGenGuiFile,
                               &NeededGenGuiState, &NeededGenLightName, &NeededGenCastleTypeName})
    WriteStreamString(&stream, *s);
  const uint8_t border = NeededGenBorder ? 1 : 0;
  stream.WriteValue(border);
  WriteStreamString(&stream, NeededGenPostGenerationState);
}

void TXProject::SaveMapToStream(TStream* stream) {
  if (!stream) return;
  DebugLogTimer("Map saving...");
  WriteMapHead(*stream, GameMapType, false);
  // The players' states run before the preview, the record and the body are written, so that what
  // they change in the world still goes into this save.
  FPlayers->RunBeforeSaveStates();
  WriteMapPreview(*stream);
  WriteMapRecord(*stream, GameMapType);
  WriteStreamString(stream, "GameMapBegin");
  // The raw clock value; ReadMapStream takes a double from this place.
  stream->WriteValue(NewTime);
  TStringList names;
  FPlayers->GetPlayerNamesByControlMode(&names, cmPlayer);
  WriteStreamInteger(stream, names.Count());
  for (int32_t i = 0; i < names.Count(); ++i) WriteStreamString(stream, names.Get(i));
  for (const std::string* s : {&ProjectName, &FileNameProject, &MapName, &MapDescription}) WriteStreamString(stream, *s);
  // Body form 0 announces a complete map body, whatever FormatMap holds. SaveMapToStreamAs writes
  // FormatMap in this place.
  WriteStreamInteger(stream, 0);
  WriteZeros(*stream, cReservedBytes);
  WriteMapBody(*stream, false);
  WriteStreamString(stream, "GameMapEnd");
  DebugLogTimer("Map saved");
}

void TXProject::SaveMapToStreamAs(TStream* stream, TXGameMapType type) {
  if (!stream) return;
  // A picture is taken, with the interface hidden, only when there is none yet; an existing
  // preview is used again.
  if (FSnapShot->Empty()) MakeSnapShot(true);
  WriteMapHead(*stream, type, true);
  FPlayers->RunBeforeSaveStates();
  WriteMapPreview(*stream);
  WriteMapRecord(*stream, type);
  WriteStreamString(stream, "GameMapBegin");
  stream->WriteValue(NewTime);
  TStringList names;
  // A replay lists no players: the name list stays empty and its count is written as 0.
  if (type != gmtReplay) FPlayers->GetPlayerNamesByControlMode(&names, cmPlayer);
  WriteStreamInteger(stream, names.Count());
  for (int32_t i = 0; i < names.Count(); ++i) WriteStreamString(stream, names.Get(i));
  for (const std::string* s : {&ProjectName, &FileNameProject, &MapName, &MapDescription}) WriteStreamString(stream, *s);
  WriteStreamInteger(stream, FormatMap);
  WriteZeros(*stream, cReservedBytes);
  // This test mirrors the one on the body form in ReadMapStream: below 1 a full body follows, from
  // 1 on only the request from which the map is generated again.
  if (FormatMap < 1) {
    WriteMapBody(*stream, true);
  } else {
    WriteGeneratedBody(*stream);
    // The name follows the request because ReadMapStream reads one more string after it; it is
    // empty when the game manager has no such role.
    std::string human;
    if (auto* game = Role<TXControlledPlayerRole>(FGameManager.get())) human = game->CurrentPlayerName();
    WriteStreamString(stream, human);
  }
  WriteStreamString(stream, "GameMapEnd");
}

// ---- Replays ----

bool TXProject::SaveReplayToFile(const std::string& fileName, const std::string& sourceMapFileName) {
  std::string resolved;
  if (!ConfineFileName(fileName, resolved)) return false;
  TPathPause pause(PathThread());
  try {
    return SaveFile(resolved, [&](TStream& stream) { SaveReplayToStream(&stream, sourceMapFileName); });
  } catch (const Exception& e) {
    DebugLogError("SaveReplayToFile: " + fileName + ": " + e.Message());
    return false;
  }
}

void TXProject::SaveReplayToStream(TStream* stream, const std::string& sourceMapFileName) {
  if (!stream) return;
  std::string source;
  // With no source map that can be opened, the replay is made from the world as it stands now.
  if (sourceMapFileName.empty() || !ConfineFileName(sourceMapFileName, source) || !FileStreamExists(source)) {
    SaveMapToStreamAs(stream, gmtReplay);
    return;
  }
  // 1. Maps are zlib by default: the source opens unpacked.
  std::unique_ptr<TStream> map = CreateFileZipStream(source, fmOpenRead | fmShareDenyWrite, true);
  if (!map) return;
  // 2.
  std::string header;
  ReadStreamString(map.get(), header);
  // Nothing has been written to the target up to this point, so the fallback can still begin a
  // fresh map at its start.
  if (header.find(cMapSignature) == std::string::npos) {
    SaveMapToStreamAs(stream, gmtReplay);
    return;
  }
  WriteStreamString(stream, header);
  const int32_t idLength = ReadStreamInteger(map.get());
  WriteStreamInteger(stream, idLength);
  uint8_t id[cIdLength] = {};
  // The id is carried over, so the replay bears the same one as the map it was recorded on.
  map->ReadBuffer(id, cIdLength);
  stream->WriteBuffer(id, cIdLength);
  // 3.
  if (MatchStreamTag(map.get(), "GameMapSnapShotBegin", true)) {
    WriteStreamString(stream, "GameMapSnapShotBegin");
    const int32_t flag = ReadStreamInteger(map.get());
    WriteStreamInteger(stream, flag);
    if (flag != 0) {
      // The picture has to be decoded and written anew, because the file does not say how many
      // bytes it takes.
      TKVRBMPGraphic picture;
      picture.LoadFromStream(*map);
      picture.SaveToStream(*stream);
    }
    WriteStreamString(stream, "GameMapSnapShotEnd");
    // The source is moved past its own end tag, whose copy has just been written, so that the next
    // match looks at the record section.
    SeekStreamTag(map.get(), "GameMapSnapShotEnd");
  }
  // 4.
  WriteMapRecord(*stream, gmtReplay);
  // The source's record is skipped, as the current recorder's data has taken its place.
  if (MatchStreamTag(map.get(), "GameMapRecordBegin", true)) SeekStreamTag(map.get(), "GameMapRecordEnd");
  // 5.
  std::vector<uint8_t> rest(size_t(std::max<int64_t>(0, Remaining(*map))));
  // What is left, from "GameMapBegin" to the end, is copied as bytes without being understood. It
  // is held in memory as a whole for that.
  if (!rest.empty()) {
    map->ReadBuffer(rest.data(), int64_t(rest.size()));
    stream->WriteBuffer(rest.data(), int64_t(rest.size()));
  }
}

// ---- Previews ----

void TXProject::MakeSnapShot(bool hideGui) {
  // Without a rendering context the old preview stays.
  TKVRSceneBuffer* buffer = FViewer->Buffer();
  if (!buffer || !buffer->HasRenderingContext()) return;
  TXBaseControl* gui = GuiRoot();
  // Remembered so that an interface which was already hidden is not switched on at the end.
  const bool wasVisible = gui && gui->Visible();
  if (hideGui && wasVisible) gui->SetVisible(false);
  try {
    buffer->Render();
    if (std::unique_ptr<TKVRBitmap32> frame = buffer->CreateSnapShot(); frame && !frame->HasNoPixels()) {
      TKVRBMPGraphic full;
      full.AssignFrom(*frame);
      // The preview has a fixed size of 4 to 3, so a wider frame is squeezed to fit.
      constexpr int32_t w = 256, h = 192;
      FSnapShot->SetSize(w, h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Each preview pixel takes one pixel of the frame, without blending. For a frame 1024
          // wide, x = 10 reads column 40 and the last one, x = 255, reads column 1020, so the
          // index stays inside the frame.
          const uint8_t* from = full.Pixel(x * full.Width() / w, y * full.Height() / h);
          uint8_t* to = FSnapShot->Pixel(x, y);
          // The alpha is set to 255 whatever the frame held, which makes the preview opaque.
          to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
        }
    }
  } catch (...) {
    // The interface is shown again before the exception goes on; otherwise a failed render would
    // leave it hidden.
    if (hideGui && wasVisible) gui->SetVisible(true);
    throw;
  }
  if (hideGui && wasVisible) gui->SetVisible(true);
}

// Reads just the front of a map file, up to the picture, and touches nothing of the loaded
// project. A stream that fails before the picture flag leaves the bitmap as it was; a missing or
// unreadable picture clears it. The result is true only for a picture that was read.
bool TXProject::LoadMapSnapShot(TStream* stream, TKVRGraphic& bitmap) {
  if (!stream) return false;
  std::string header;
  ReadStreamString(stream, header);
  if (header.find(cMapSignature) == std::string::npos) return false;
  ReadStreamInteger(stream);
  uint8_t id[cIdLength];
  // Read reports how much it got, so a file that ends inside the id gives false here.
  if (stream->Read(id, cIdLength) != cIdLength) return false;
  if (!MatchStreamTag(stream, "GameMapSnapShotBegin", true)) return false;
  if (ReadStreamInteger(stream) == 0) {
    bitmap.Clear();
    return false;
  }
  try {
    bitmap.LoadFromStream(*stream);
  } catch (const Exception&) {
    bitmap.Clear();
    return false;
  }
  return true;
}

// ---- Loading ----

bool TXProject::LoadMapFromFile(const std::string& fileName) {
  bool result = false;
  std::string resolved;
  if (ConfineFileName(fileName, resolved) && FileStreamExists(resolved)) {
    TPathPause pause(PathThread());
    BeginMapProgress(false);
    // The file is unpacked straight into the memory the sections are read from.
    std::unique_ptr<TStream> file = CreateFileStream(resolved, fmOpenRead | fmShareDenyWrite, true);
    std::unique_ptr<TStream> progress;
    try {
      if (file) progress = WithProgress(std::move(file), true);
    } catch (...) {
      DebugLogError("LoadMapFromFile: cannot unpack " + fileName);
    }
    // A file that does not unpack leaves the loaded map as it was, and so its file name: a later
    // save must not write the old map over the file that failed.
    if (progress) FileNameGameMap = fileName;
    try {
      // After a failed unpacking the stream is null, and LoadMapFromStream returns false before it
      // touches the world.
      result = LoadMapFromStream(progress.get());
    } catch (...) {
      // The stream goes first, since it reports to the bar that is closed next. Both ways out keep
      // this order.
      progress.reset();
      EndMapProgress();
      throw;
    }
    progress.reset();
    EndMapProgress();
    FreeSharedLoadingCaches();
  }
  // The request for a map is dropped whether or not the load succeeded, so a file that is missing
  // or refused is not asked for again from here.
  NeededMap = false;
  NeededMapFileName.clear();
  return result;
}

void TXProject::ReleaseWorldResources() {
  TXRenderTree* tree = RenderTree();
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  auto* resource = dynamic_cast<TXResource*>(FResource.get());
  // OpenGL objects can be freed only while a context is current, so the scope spans all the
  // releases below.
  TContextScope context(*this);
  if (map) {
    map->DecalManager().Clear();
    map->WaterFields().Clear();
  }
  // The terrain frees its cliff and water proxies before the partition, which holds them, is emptied.
  if (tree && tree->Terrain()) tree->Terrain()->Reset();
  if (tree && tree->SpacePartition()) tree->SpacePartition()->Reset();
  if (resource) {
    resource->SoundLibraryCollection().UnloadSamples();
    resource->ReloadTextures(false);
    resource->LODActorLibrary().UnloadAll();
  }
}

namespace {

// The standing interfaces of the world that the players' objects take with them when every player
// goes, when no code of anyone else's runs meanwhile (see TXGameObject::QuietLeaving); else -1.
// Nor may the partition tell anyone of children leaving sectors covered by AI regions.
int32_t QuietlyLeavingInterfaces(TXPlayers& players, const TXWorld* world, TXSpacePartition* partition) {
  // The answer -1 means that the players must be cleared the ordinary way, each object cleaning up
  // after itself.
  if (!world || (partition && partition->AnySectorInAIRegion() && partition->OnChildSectorsChanged)) return -1;
  int32_t standing = 0;
  for (int32_t p = 0; p < players.Count(); ++p) {
    TXPlayer* player = players.GetPlayer(p);
    const int32_t count = player->GameObjectCount();
    // The objects lie scattered: those some places ahead are fetched while this one is asked.
    constexpr int32_t kAhead = 8;
    for (int32_t i = 0; i < count; ++i) {
      // With 20 objects the last one fetched ahead is number 19, while number 11 is asked; the
      // test keeps the index inside the list.
      if (i + kAhead < count) TXGameObjectRole::PrefetchBlockOf(player->GetGameObject(i + kAhead));
      const TXGameObject* object = GameObjectOfRole(player->GetGameObject(i));
      const int32_t leaving = object ? object->QuietLeaving(world) : -1;
      // One object that cannot leave quietly decides for all. Objects with 2, 1 and 4 interfaces
      // give 7, but a single -1 among them makes the whole result -1.
      if (leaving < 0) return -1;
      standing += leaving;
    }
  }
  return standing;
}

}  // namespace

void TXProject::ClearPlayersForNextMap() {
  // The load works out the flags of every block of the grid again (the terrain's hand-over to the
  // grid, else UpdateBlockFlags at the end), so the objects leaving now leave the flags of their
  // blocks raised rather than each walking its window.
  TXWorld* world = GetWorld();
  // The three scope objects must be named variables: they do their work when the method ends,
  // after FPlayers->Clear(), and are destroyed in the reverse of their order here.
  TXWorld::TBlockFlagsHold hold(world);
  // When nothing can look at the grid while the objects go and theirs are all the interfaces
  // standing in it, its cells are emptied in one pass at the end instead of by each interface.
  auto* partition = dynamic_cast<TXSpacePartition*>(RenderTree()->SpacePartition());
  // The count describes the grid as it stands now, so nothing may add or remove objects between
  // here and the Clear. A result of 0 still counts as quiet; only -1 turns the quick way off.
  const int32_t leaving = QuietlyLeavingInterfaces(*FPlayers, world, partition);
  TXWorld::TReleaseAll release(world, leaving);
  // Likewise the partition's sector lists, which the objects leave by the thousand.
  TXSpacePartition::TReleaseAll sectors(partition, leaving >= 0);
  FPlayers->Clear();
}

// A load that breaks off leaves players and map half read, so both are emptied. The file name goes
// into the log before it is cleared.
void TXProject::ResetAfterDamage(const std::string& what) {
  DebugLogError("LoadMapFromStream: damaged map " + FileNameGameMap + " (" + what + ")");
  FPlayers->Clear();
  FMap->Reset();
  // Without a name the emptied map is no longer tied to the file that failed.
  FileNameGameMap.clear();
}

bool TXProject::LoadMapFromStream(TStream* stream) {
  // 1.
  NeededMap = false;
  NeededMapFileName.clear();
  if (!stream) return false;
  // 2.
  if (TPathDataThread* thread = PathThread()) thread->SafeClean();
  // The mode is left for the change of map, and its value goes along to ReadMapStream, which sets
  // it again at the end.
  const TXProjectMode mode = LeaveModeForMapChange();
  FRecordManager->Reset();
  ClearGroupDataViewer();
  // The highlight list and the group viewer are emptied while the objects of the old map still
  // exist.
  if (RenderTree()->HighlightRender()) RenderTree()->HighlightRender()->ClearObjects();
  // 3.
  FileGameMapVersion.clear();
  ReadStreamString(stream, FileGameMapVersion);
  MapCoreVersion = CoreVersionOf(FileGameMapVersion);
  // 4. A stream that is no map reads nothing.
  if (FileGameMapVersion.find(cMapSignature) == std::string::npos) return false;
  // ReadMapStream gets this string by reference and renames it as it goes, so the handlers below
  // can log where the reading stopped.
  std::string section = "header";
  bool read = false;
  try {
    // Read errors and invalid pictures are treated as damage and end in an empty map and false.
    // Other exceptions pass to the caller.
    ReadMapStream(*stream, mode, section);
    read = FLastLoadResult;
  } catch (const EReadError&) {
    ResetAfterDamage(section);
  } catch (const EInvalidGraphic&) {
    ResetAfterDamage(section);
  }
  // The camera list reads the world of the map now loaded (or of the empty one after damage).
  BindCameraLinks();
  return read;
}

// Empties the old world, then reads the sections in the order in which the save methods write
// them. FLastLoadResult turns true only at the two regular ends, so a stream without
// "GameMapBegin" gives false although the old world is already gone.
void TXProject::ReadMapStream(TStream& stream, TXProjectMode mode, std::string& section) {
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  auto* resource = dynamic_cast<TXResource*>(FResource.get());
  FLastLoadResult = false;
  // 5.
  GameMapType = gmtOriginal;
  section = "id";
  // The id block is optional. If the next integer is not 32, the position is put back and a new id
  // is made; in a file without the block that integer is the length of the "GameMapSnapShotBegin"
  // text, which is 20.
  const int64_t idAt = stream.Position();
  if (ReadInt(stream) == cIdLength) {
    uint8_t id[cIdLength];
    stream.ReadBuffer(id, cIdLength);
    if (map) map->UniqueId = IdOf(id);
  } else {
    if (map) map->GenerateUniqueId();
    stream.SetPosition(idAt);
  }
  // 6.
  FMap->AIRegionManager().Clear();
  if (auto* partition = dynamic_cast<TXSpacePartition*>(RenderTree()->SpacePartition())) partition->ClearUniqIds();
  // The players' objects leave first, while the terrain and the partition they stand in are still
  // filled; only then are those reset.
  ClearPlayersForNextMap();
  ReleaseWorldResources();
  // 7.
  section = "preview";
  if (MatchStreamTag(&stream, "GameMapSnapShotBegin", true)) {
    // Only the flag 1 is followed by a picture; other values clear the preview. The seek to the
    // end tag afterwards skips what is left of the section.
    if (ReadInt(stream) == 1)
      FSnapShot->LoadFromStream(stream);
    else
      FSnapShot->Clear();
    SeekStreamTag(&stream, "GameMapSnapShotEnd");
  }
  // 8.
  section = "record section";
  if (MatchStreamTag(&stream, "GameMapRecordBegin", true)) {
    uint8_t type = 0;
    stream.ReadValue(type);
    // Checked before the cast, so that GameMapType holds no value outside its enum.
    if (type > gmtReplay) Damaged("map type");
    GameMapType = TXGameMapType(type);
    FRecordManager->ReadReplayData(stream);
    SeekStreamTag(&stream, "GameMapRecordEnd");
  }
  // 9.
  if (!SeekStreamTag(&stream, "GameMapBegin")) return;
  // 10.
  section = "map head";
  // The stored time is read to move past it and is not used further.
  double time = 0;
  stream.ReadValue(time);
  // The managers start without a controlled player or a running interaction; step 11 sets the
  // player of the new map.
  if (auto* game = Role<TXControlledPlayerRole>(FGameManager.get())) game->SetCurrentPlayer(nullptr);
  FGameManager->ClearCurrentPlayer();
  FGameManager->ResetInteraction();
  FEditManager->ResetInteraction();
  const int32_t players = ReadInt(stream);
  // Each name takes at least its four length bytes.
  if (players < 0 || players > Remaining(stream) / 4) Damaged("player names");
  // The names are read only to get past them, as the players section brings the players
  // themselves.
  for (int32_t i = 0; i < players; ++i) ReadString(stream, "player names");
  ProjectName = ReadString(stream, "project name");
  const std::string projectFile = ReadString(stream, "project file");
  namespace fs = std::filesystem;
  // Two spellings of one path should compare equal: "maps/../game.prj" and "game.prj" expand to
  // the same absolute name. If the path cannot be made absolute, the name is compared as written.
  auto expanded = [](const std::string& name) {
    if (name.empty()) return name;
    std::error_code error;
    const fs::path full = fs::absolute(fs::path(name), error);
    return error ? name : full.lexically_normal().string();
  };
  // The name stored in the map only decides whether the project is read again. The file that is
  // loaded is the current FileNameProject, not the one the map names.
  if (!SameText(expanded(projectFile), expanded(FileNameProject))) LoadFromFileProject(FileNameProject);
  MapName = ReadString(stream, "map name");
  MapDescription = ReadString(stream, "map description");
  const int32_t bodyForm = ReadInt(stream);
  mapread::Skip(stream, cReservedBytes, "reserved bytes");
  if (bodyForm < 1) {
    // 11.
    section = "script globals";
    GetDMScript()->ReadScriptGlobals(stream);
    section = "Resource section";
    if (resource) resource->ReadSection(&stream);
    section = "TerrainMap section";
    if (map) map->LoadTerrainMap(&stream);
    section = "environment";
    // When the environment tag is not found the position is put back, so the players section is
    // read from where the terrain ended.
    const int64_t environmentAt = stream.Position();
    if (SeekStreamTag(&stream, "EnvironmentBegin")) {
      if (auto* environment = Role<TXMapStreamRole>(RenderTree()->Environment())) environment->ReadMapStream(stream, 0);
      SeekStreamTag(&stream, "EnvironmentEnd");
    } else {
      stream.SetPosition(environmentAt);
    }
    TXAIRegionsRole& regions = FMap->AIRegionManager();
    const bool regionsEnabled = regions.Enabled();
    // The regions are off while players and walls come in, so they do not react to each object of
    // a half-read world. Afterwards the earlier setting returns and Reevaluate takes stock once.
    regions.SetEnabled(false);
    section = "players section";
    FPlayers->LoadFromStream(&stream);
    const std::string human = ReadString(stream, "player name");
    // In a network game every side plays the player its own client record names.
    TXPlayer* local = nullptr;
    if (auto* lan = dynamic_cast<TXLanManager*>(FRecordManager.get()); lan && lan->GetGameState() != 0) {
      const TXLanClientInfo* own = lan->GetOwnClientInfo();
      // In a network game there is no falling back on the name in the file: without an own client
      // record, or without a player of its name, nobody is controlled.
      local = own ? FPlayers->FindPlayer(own->PlayerName) : nullptr;
    } else {
      local = FPlayers->GetHumanPlayer(human);
    }
    if (local) local->ControlMode = cmPlayer;
    // A null player is passed on as well, which leaves the game without a controlled one.
    if (auto* game = Role<TXControlledPlayerRole>(FGameManager.get())) game->SetCurrentPlayer(local);
    section = "walls section";
    if (auto* walls = Role<TXMapStreamRole>(FWallConstructor.get())) walls->ReadMapStream(stream, 0);
    regions.SetEnabled(regionsEnabled);
    regions.Reevaluate();
    section = "script save data";
    GetDMScript()->UnserialFinal(stream);
  } else {
    // 12.
    section = "generation request";
    ReadGenerationRequest(stream);
    // SaveMapToStreamAs writes a player name after the request; it is read and dropped.
    ReadString(stream, "player name");
    NeededGenMap = true;
    GenerateNeededMap(true);
  }
  // 13.
  if (map) map->World().UpdateBlockFlags();
  SeekStreamTag(&stream, "GameMapEnd");
  // A generated map ends here, without the topology build and the warm-up of the full body below.
  if (bodyForm >= 1) {
    {
      // The inner block closes the scene update before recording starts and the interface is
      // refreshed.
      TSceneUpdate bracket(Scene());
      SetMode(mode);
    }
    // Recording was reset at the start of the load and begins again only once the mode is set,
    // here and at the end of the full path.
    FRecordManager->EnableRecording();
    if (FMode == pmRun)
      if (TXBaseControl* gui = GuiRoot()) gui->UpdateGUI();
    FLastLoadResult = true;
    return;
  }
  if (map && map->World().Topology()) map->World().Topology()->Build();
  // The states are compiled before the after-load states run, which need them ready.
  CompileAllStates();
  // The warm-up: what the first frame would build, built while the progress bar shows.
  const bool warmUp = HasRenderBuffer(*this) && KVRGLExtensions.ARB_multitexture;
  // Held in an optional because the context has to span several steps and yet be released before
  // the repaint at the end, earlier than the method's own scope would do it.
  std::optional<TContextScope> context;
  TRenderContextInfo rci;
  rci.Clear();
  if (warmUp) {
    context.emplace(*this);
    FillWarmUpContext(rci);
    WarmUpTerrain();
  }
  FPlayers->RunAfterLoadStates();
  if (map) map->RunLoadFullState();
  if (TXBaseControl* gui = GuiRoot()) gui->DoAfterFullLoadMap();
  {
    TSceneUpdate bracket(Scene());
    SetMode(mode);
  }
  if (warmUp) WarmUpResources(rci);
  context.reset();
  // Without the warm-up stages 1 to 3 have reported nothing, so they are completed here in any
  // case.
  for (int32_t stage = 1; stage <= 3; ++stage) ReportProgress(stage, 100);
  // 14.
  if (HasRenderBuffer(*this)) {
    Repaint(*this);
    // The minimap is renewed after the repaint, once the world has been drawn with the new map.
    RenewMiniMap(true);
    if (TXPHDR* phdr = RenderTree()->PHDR()) phdr->MarkDirty();
  } else {
    RenewMiniMap(false);
  }
  FRecordManager->EnableRecording();
  if (FMode == pmRun)
    if (TXBaseControl* gui = GuiRoot()) gui->UpdateGUI();
  FLastLoadResult = true;
}

void TXProject::RenewMiniMap(bool rendering) {
  TXRenderTree* tree = RenderTree();
  TXMiniMapPart* part = tree ? tree->MiniMap() : nullptr;
  auto* miniMap = dynamic_cast<TXMiniMapService*>(part);
  if (!miniMap) return;
  // With nothing to draw on, the minimap updates its data directly. Otherwise a very short
  // progress step is run by hand and a repaint shows the result.
  if (!rendering) {
    miniMap->UpdateMiniMap();
    return;
  }
  miniMap->SetChanged(false);
  part->DoProgress({0.00001, NewTime});
  Repaint(*this);
}

void TXProject::ReadGenerationRequest(TStream& stream) {
  NeededGenMapFile = ReadString(stream, "generation request");
  NeededGenZone = ReadString(stream, "generation request");
  NeededGenPreset = ReadString(stream, "generation request");
  const int32_t width = ReadInt(stream), height = ReadInt(stream), cells = ReadInt(stream);
  // The three sizes are checked before one of them is stored, so a refused request does not
  // replace the previous sizes. 1 and 4096 pass, while 0 and 4097 count as damage.
  for (int32_t v : {width, height, cells})
    if (v < 1 || v > cGenSizeLimit) Damaged("generation size");
  NeededGenWidth = width, NeededGenHeight = height, NeededGenNumCells = cells;
  stream.ReadValue(NeededGenRandKey);
  NeededGenSeasonSetLibInd = ReadInt(stream);
  NeededGenSeasonInd = ReadInt(stream);
  NeededGenWaterInd = ReadInt(stream);
  // The list must name the same fields in the same order as the one in WriteGeneratedBody, since
  // the strings are told apart only by their place.
  for (std::string* s : {&NeededGenMapInfoFile, &NeededGenTrigFile, &NeededGenSndVolFile, &NeededGenAmbSndFile,
                         &NeededGenInitMachineFile, &NeededGenInitMachineState, &NeededGenGuiFile, &NeededGenGuiState,
                         &NeededGenLightName, &NeededGenCastleTypeName})
    *s = ReadString(stream, "generation request");
  uint8_t border = 0;
  stream.ReadValue(border);
  NeededGenBorder = border != 0;
  NeededGenPostGenerationState = ReadString(stream, "generation request");
}

// The buffer is used without a test, so this may be called only when HasRenderBuffer holds, as the
// warm-up makes sure.
void TXProject::FillWarmUpContext(TRenderContextInfo& rci) {
  TKVRSceneBuffer* buffer = Viewer().Buffer();
  auto* camera = dynamic_cast<TKVRCamera*>(Camera());
  // Without a camera the view is from the origin along negative Z.
  TVector4f position{0, 0, 0, 1}, direction{0, 0, -1, 0};
  if (camera) {
    camera->GetAbsolutePosition(position);
    direction = camera->AppliedDirection();
    // A direction has W = 0; a value left in W would also enter the length used for normalizing.
    direction.W = 0;
    direction = VectorNormalize(direction);
  }
  buffer->FillRenderContext(rci, Scene(), dsRendering, camera, position, direction, &buffer->ModelViewMatrix(),
                            buffer->GetViewportWidth(), buffer->GetViewportHeight());
  if (camera) rci.rcci.FarClippingDistance = camera->DepthOfView() + camera->FocalLength();
}

void TXProject::WarmUpTerrain() {
  auto* terrain = dynamic_cast<TXTerrain*>(RenderTree()->Terrain());
  TXHeightField* field = terrain ? terrain->GetHeightField() : nullptr;
  if (!field) return;
  // The old sectors are dropped and the new set laid out before the rows and columns are counted,
  // so the counts belong to the map just loaded.
  field->DropSectors();
  field->PrepareSectors();
  const int32_t rows = field->RowCount(), columns = field->ColumnCount();
  const int32_t total = rows * columns;
  int32_t done = 0;
  for (int32_t row = rows - 1; row >= 0; --row)
    for (int32_t column = columns - 1; column >= 0; --column) {
      field->RebuildSector(column, row);
      // With 4 rows and 4 columns the fifth sector reports 5 * 100 / 16 = 31. An empty field skips
      // the loop, so there is no division by zero.
      ReportProgress(2, ++done * 100 / total);
    }
}

void TXProject::WarmUpResources(TRenderContextInfo& rci) {
  if (auto* resource = dynamic_cast<TXResource*>(FResource.get())) {
    TXLODActorLibrary& actors = resource->LODActorLibrary();
    TXMaterialLibraryInterfaceCollection& interfaces = resource->MaterialLibraryInterfaceCollection();
    // Actors held for the map come first; then every loaded actor prepares its levels of detail.
    std::vector<TXLODActor*> loaded;
    for (int32_t i = 0; i < actors.Count(); ++i)
      if (TXLODActorLibItem* item = actors.GetItem(i)) {
        // An actor marked as held is loaded here if it is not yet, and the test on the next line
        // then picks it up like those loaded before.
        if (item->HoldRequested && !item->LODActorLoaded()) item->LoadLODActor();
        if (item->LODActorLoaded() && item->LODActor()) loaded.push_back(item->LODActor());
      }
    // Actors and material interfaces share stage 1: three actors and one interface step it through
    // 25, 50, 75 and 100.
    const int32_t total = int32_t(loaded.size()) + interfaces.Count();
    int32_t done = 0;
    auto counted = [&] {
      if (total > 0) ReportProgress(1, ++done * 100 / total);
    };
    for (TXLODActor* actor : loaded) {
      actor->PrepareSets(rci);
      counted();
    }
    // The textures of the materials a library marks as requested.
    if (TXMaterialLibraryInterface* brushes = resource->BrushMaterialLibrary()) brushes->AllocateRequestedHandles();
    resource->PFXMaterialLibrary().AllocateRequestedHandles();
    for (int32_t i = 0; i < interfaces.Count(); ++i) {
      // An empty place in the collection is still counted, as it is part of the total.
      if (TXMaterialLibraryInterfaceItem* item = interfaces.GetItems(i)) item->MaterialLibraryInterface().AllocateRequestedHandles();
      counted();
    }
    ReportProgress(1, 100);
    // Completes the terrain stage too, which WarmUpTerrain leaves without a report when there is
    // no height field.
    ReportProgress(2, 100);
    resource->SoundLibraryCollection().LoadPreloadedSamples([this](int32_t percent) { ReportProgress(3, percent); });
  }
  // Repeated outside the block, so the sound stage also ends when there is no TXResource.
  ReportProgress(3, 100);
}

void TXProject::CompileAllStates() {
  // The interface and the map may have no state machine, so null is passed over here and not at
  // each call.
  auto compile = [](TXStateMachine* machine) {
    if (machine) machine->CompileStates();
  };
  if (TXBaseControl* gui = GuiRoot()) compile(gui->StateMachine());
  if (auto* map = dynamic_cast<TXMap*>(FMap.get())) compile(map->StateMachine());
  for (int32_t i = 0; i < FPlayers->Count(); ++i)
    if (TXPlayer* player = FPlayers->GetPlayer(i)) {
      // Each player brings two machines of its own, which is why this can run only after the
      // players section is read.
      compile(&player->GlobalStateMachine());
      compile(&player->GroupsStateMachine());
    }
}

void TXProject::FreeSharedLoadingCaches() { FreeSharedDDSBuffer(); }

TPathDataThread* TXProject::PathThread() const {
  // The thread is part of the map's world and is not owned by the caller. Without a TXMap the
  // result is null, which TPathPause accepts.
  auto* map = dynamic_cast<TXMap*>(FMap.get());
  return map ? &map->World().PathThread() : nullptr;
}

}  // namespace kvr
