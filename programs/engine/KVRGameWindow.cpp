/*
 * Runs the game's window: it builds the project on a panel, loads the start map after the first
 * show and lets keys and mouse steer the camera. BindInput passes key and mouse button events to
 * the project as well as to the window's own steering. Camera movement itself happens in
 * TKVRStrategyCameraInput::Step, once per cadencer step, from the input held or pending at that
 * time. Failures are collected by Fail and do not stop the window, which keeps drawing without a
 * map.
 */
#include "programs/engine/KVRGameWindow.h"

#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "platform/KVRProgramFrame.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "render/game/XRender.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

namespace {

// Windows virtual-key codes, as the view reports keys.
constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kPageUp = 33, kPageDown = 34, kHome = 36;

bool Held(const std::set<int>& keys, std::initializer_list<int> any) {
  return std::any_of(any.begin(), any.end(), [&keys](int k) { return keys.count(k) > 0; });
}

// The library files the resource set's file names that are not there (the names it leaves blank
// are no library of the set).
std::vector<std::string> MissingLibraries(TXProject& project) {
  std::vector<std::string> missing;
  auto* resource = dynamic_cast<TXResource*>(&project.Resource());
  std::string file;
  // An empty result also comes back when the set has no file or it cannot be read, so it does not
  // prove that the libraries are there.
  if (!resource || resource->FileName.empty() || !ConfineFileName(resource->FileName, file)) return missing;
  TKVRParserEx doc;
  std::unique_ptr<TStream> stream = CreateFileStream(file, fmOpenRead | fmShareDenyNone);
  if (!stream || !doc.LoadFromStream(stream.get()) || doc.GetCount() == 0) return missing;
  for (const TKVRParserStruct* key : doc.GetSection(0)->Children()) {
    const std::string& name = key->Name();
    const std::string value = key->Value();
    // Only filled-in keys ending in "FileName" count, in exactly that case: "MeshFileName" does,
    // "Scale" does not. The length test comes first because size() - 8 would wrap around for a
    // shorter name.
    if (value.empty() || name.size() < 8 || name.compare(name.size() - 8, 8, "FileName") != 0) continue;
    std::string resolved;
    // Library names are relative to the set's folder. A name that ConfineFileName rejects is
    // listed as missing too, and the list shows the value as written in the set.
    if (!ConfineFileName(resource->DirPath() + value, resolved) || !FileStreamExists(resolved)) missing.push_back(value);
  }
  return missing;
}

}  // namespace

// ---- Strategy camera input ------------------------------------------------------------------------

void TKVRStrategyCameraInput::MouseAt(int x, int y, int width, int height) {
  // Outside the view both edges become 0, which ends edge scrolling.
  FInside = x >= 0 && y >= 0 && x < width && y < height;
  // With an EdgeBand of 10 and a width of 1024, x from 0 to 9 gives -1 and x from 1014 to 1023
  // gives 1. The near edge is tested first and wins where the two bands overlap in a very small
  // view.
  FEdgeX = !FInside ? 0 : x < EdgeBand ? -1 : x >= width - EdgeBand ? 1 : 0;
  FEdgeY = !FInside ? 0 : y < EdgeBand ? -1 : y >= height - EdgeBand ? 1 : 0;
}

void TKVRStrategyCameraInput::Step(TXCamera& camera, double deltaTime, float mapWidth, float mapHeight) {
  // A step counts for a quarter of a second at most, so after a stall of 2 seconds the camera
  // moves as if 0.25 had passed and does not leap.
  const float dt = float(std::min(deltaTime, 0.25));
  // Scrolling follows the view's heading on the ground: "up" moves the target away from the camera.
  float right = float(FEdgeX), forward = float(-FEdgeY);
  // An arrow and its letter count as one, while opposite directions cancel out. The edge adds to
  // the keys: the mouse at the left edge with Left held gives right = -2, twice the speed.
  if (Held(FKeys, {kLeft, 'A'})) right -= 1;
  if (Held(FKeys, {kRight, 'D'})) right += 1;
  if (Held(FKeys, {kUp, 'W'})) forward += 1;
  if (Held(FKeys, {kDown, 'S'})) forward -= 1;
  // Pending turn and zoom are finished amounts, so they are used whole and cleared, without dt.
  // Held keys are speeds and are scaled by dt.
  float turn = FPendingTurn;
  FPendingTurn = 0;
  if (Held(FKeys, {'Q'})) turn -= TurnSpeed * dt;
  if (Held(FKeys, {'E'})) turn += TurnSpeed * dt;
  float zoom = FPendingZoom;
  FPendingZoom = 0;
  // Holding the key for one second covers the whole range of heights; Page Up lowers the camera
  // and Page Down raises it.
  if (Held(FKeys, {kPageUp})) zoom -= (MaxHeight - MinHeight) * dt;
  if (Held(FKeys, {kPageDown})) zoom += (MaxHeight - MinHeight) * dt;

  if (turn != 0) camera.TurnAroundTarget(turn);
  // The clamp applies only while zooming, so a height set elsewhere outside the range stays until
  // the player zooms.
  if (zoom != 0) camera.SetPositionY(std::clamp(camera.GetPositionY() + zoom, MinHeight, MaxHeight));
  if (right != 0 || forward != 0) {
    // The camera sits at an offset from its target: the ground direction from camera to target.
    const TAffineVector offset = camera.Position()->GetAsAffineVector();
    float fx = -offset.X, fz = -offset.Z;
    const float len = std::hypot(fx, fz);
    // A camera straight above its target has no ground direction. Forward is then fixed at -Z,
    // which avoids dividing by zero.
    if (len > 1e-4f) fx /= len, fz /= len;
    else fx = 0, fz = -1;
    // Faster when high up, so that the view crosses the screen in about the same time.
    const float speed = ScrollSpeed * std::max(camera.GetPositionY(), MinHeight) / 30.0f * dt;
    // Right is forward turned a quarter on the ground: with the camera offset toward +Z, forward
    // is (0, -1) and right is (1, 0).
    const float rx = -fz, rz = fx;
    const float half = mapWidth / 2, halfH = mapHeight / 2;
    const float x = camera.GetTargetX() + (fx * forward + rx * right) * speed;
    // The target's second coordinate is the ground's Z axis, although its accessors are named for
    // Y.
    const float z = camera.GetTargetY() + (fz * forward + rz * right) * speed;
    // The map is centred on the origin, so a width of 200 keeps the target between -100 and 100. A
    // size of 0 sets no limit.
    camera.SetTargetX(half > 0 ? std::clamp(x, -half, half) : x);
    camera.SetTargetY(halfH > 0 ? std::clamp(z, -halfH, halfH) : z);
  }
}

// ---- The window -----------------------------------------------------------------------------------

TKVRGameWindow::TKVRGameWindow(std::string startMapFile) : FMapFile(std::move(startMapFile)) {
  setWindowTitle("Kelvaros");
  resize(1024, 768);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QWidget(this);
  layout->addWidget(panel);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);

  SetProjectProgram(ppEngine);
  FProject = std::make_unique<TXProject>(nullptr, this, panel, vmWindow, cGameProjectFile);
  // A map named by the caller wins; the project's own start map fills in only when none was given.
  if (FMapFile.empty()) FMapFile = FProject->StartMapFile;
  TXViewer& viewer = FProject->Viewer();
  if (TKVRSceneViewer* view = viewer.WindowViewer()) panelLayout->addWidget(view);
  viewer.SetAfterRender([](TObject*) { ProgramFramePainted(); });
  // The sky's place until the environment draws one: a hazy blue behind the horizon.
  if (TKVRSceneBuffer* buffer = viewer.Buffer()) buffer->SetBackgroundColor(0x00C8A070u);
  BindInput();
  // An empty FileNameProject means that the project file was not found. The window still opens,
  // and LoadStartMap then skips the library check.
  if (FProject->FileNameProject.empty())
    Fail("The project file " + std::string(cGameProjectFile) + " could not be found: the game has no world to show.");
}

TKVRGameWindow::~TKVRGameWindow() {
  // Stepping ends before the project is freed, because the OnProgressEnd handler uses it.
  FProject->Cadencer().SetEnabled(false);
  FProject.reset();
}

TXViewer& TKVRGameWindow::Viewer() const { return FProject->Viewer(); }
TKVRCadencer& TKVRGameWindow::Cadencer() const { return FProject->Cadencer(); }
// Null when the project's camera is of another type, so callers have to test the result.
TXCamera* TKVRGameWindow::Camera() const { return dynamic_cast<TXCamera*>(FProject->Camera()); }

void TKVRGameWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FShown) return;
  FShown = true;
  FProject->Viewer().InitializeRendering();
  // The map loads from the event loop, so that the window and its loading screen are on the
  // screen first.
  QTimer::singleShot(0, this, [this] { LoadStartMap(); });
}

void TKVRGameWindow::Fail(const std::string& message) {
  // Messages add up, so the newest box shows all failures so far, one to a line.
  FFailure = FFailure.empty() ? message : FFailure + "\n" + message;
  DebugLogError("Game: " + message);
  std::fprintf(stderr, "kelvaros: %s\n", message.c_str());
  auto* box = new QMessageBox(QMessageBox::Warning, "Kelvaros", QString::fromStdString(FFailure), QMessageBox::Ok, this);
  // The box is shown without waiting, so loading goes on behind it, and it frees itself when
  // closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void TKVRGameWindow::LoadStartMap() {
  // Set before the checks, so it tells that loading was tried, whatever came of it.
  FMapLoadTried = true;
  if (!FProject->FileNameProject.empty()) {
    // Missing libraries are reported, but the map is still loaded.
    const std::vector<std::string> missing = MissingLibraries(*FProject);
    if (!missing.empty()) {
      std::string list;
      for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
      Fail("The resource set names library files that are not there: " + list + ".");
    }
  }
  std::string resolved;
  // The tests run from no name, to no file, to an unreadable file, so the message gives the first
  // cause that applies. The existence test needs the path that ConfineFileName resolves.
  if (FMapFile.empty()) {
    Fail("No start map is named: give one with -startmapfile NAME.");
  } else if (!ConfineFileName(FMapFile, resolved) || !FileStreamExists(resolved)) {
    Fail("The map " + FMapFile + " could not be found.");
  } else if (!FProject->LoadMapFromFile(FMapFile)) {
    Fail("The map " + FMapFile + " could not be read: the file is damaged or not a map.");
  } else {
    FMapLoaded = true;
    StartView();
  }
  // Reached after a failure as well: the project runs and the view is repainted even without a
  // map.
  FProject->SetMode(pmRun);
  TKVRCadencer& cadencer = FProject->Cadencer();
  cadencer.OnProgressEnd = [this](TObject*, double deltaTime, double) {
    // The camera moves before DoProgressEnd and the repaint, so the frame shows this step's input.
    // Without a loaded map the camera stays put.
    if (TXCamera* camera = Camera(); camera && FMapLoaded) FCameraInput.Step(*camera, deltaTime, float(FProject->MapWidth()), float(FProject->MapHeight()));
    FProject->DoProgressEnd();
    FProject->Viewer().Invalidate();
  };
  cadencer.SetMode(cmASAP);
  cadencer.SetEnabled(true);
  FProject->Viewer().Invalidate();
}

void TKVRGameWindow::StartView() {
  TXCamera* camera = Camera();
  if (!camera) return;
  // The keyboard and the mouse steer the camera's target directly: no elastic control, and no bound
  // around the player's forces (the demo has none yet).
  camera->SetAllowElasticMode(false);
  camera->SetBounded(false);
  camera->ResetMovement();
  // The map's "Start" setup when it has one, else a view over the map's south-west.
  auto* cameras = dynamic_cast<TXCameraList*>(FProject->RenderTree()->CameraList());
  if (cameras && cameras->IndexOf("Start") >= 0) {
    // Smoothing is off just for this jump to the start setup; the list's own setting is put back
    // afterwards.
    const bool smoothing = cameras->SmoothingChange;
    cameras->SmoothingChange = false;
    cameras->ApplyCameraByName("Start");
    cameras->SmoothingChange = smoothing;
    return;
  }
  camera->ViewMapSouthWest(float(FProject->MapWidth()), float(FProject->MapHeight()));
}

void TKVRGameWindow::BindInput() {
  TXViewer& viewer = FProject->Viewer();
  TKVRFormEvents& e = viewer.Events;
  e.OnKeyDown = [this](TObject*, uint16_t& key, TKVRShiftState shift) {
    // Home brings back the start view and is still passed on like the other keys.
    if (key == kHome) StartView();
    FCameraInput.KeyDown(key);
    FProject->KeyDown(key, shift);
  };
  e.OnKeyUp = [this](TObject*, uint16_t& key, TKVRShiftState shift) {
    FCameraInput.KeyUp(key);
    FProject->KeyUp(key, shift);
  };
  e.OnMouseMove = [this](TObject*, TKVRShiftState shift, int x, int y) {
    // Only sideways movement counts, measured from the last position: x going 100, 104, 110 during
    // a drag gives 4 and then 6.
    if (FDragging) FCameraInput.DragBy(x - FDragX), FDragX = x;
    FCameraInput.MouseAt(x, y, FProject->Viewer().Width(), FProject->Viewer().Height());
    FProject->MouseMove(shift, x, y);
  };
  e.OnMouseDown = [this](TObject*, TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
    if (button == mbRight) FDragging = true, FDragX = x;
    FProject->MouseDown(button, shift, x, y);
  };
  e.OnMouseUp = [this](TObject*, TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
    if (button == mbRight) FDragging = false;
    FProject->MouseUp(button, shift, x, y);
  };
  e.OnMouseLeave = [this](TObject*) { FCameraInput.MouseLeft(); };
  e.OnMouseWheel = [this](TObject*, TKVRShiftState shift, int delta, int x, int y, bool& handled) {
    FCameraInput.Wheel(delta);
    FProject->MouseWheel(shift, delta, x, y, handled);
    // The wheel counts as handled whatever the project answered.
    handled = true;
  };
  // Once the window is inactive, key releases go elsewhere; keys still marked as held would keep
  // the camera moving.
  e.OnDeactivate = [this](TObject*) { FCameraInput.ReleaseAll(); };
  viewer.EventsChanged();
}

}  // namespace kvr
