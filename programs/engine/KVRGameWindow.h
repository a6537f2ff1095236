#pragma once
// The game's main window. The settings dialog, update check and intro videos of the game's start-up
// come later; until then the window goes straight to the world: the project is made on the window's
// view from the bundled project file, and once the window shows, the start map the project file
// names (or the one given on the command line) is loaded with the loading screen showing, the
// project switches to run mode and the cadencer runs the world as fast as the view draws it.
//
// A map that cannot be found or read, or a resource set naming library files that are not there,
// is said in a message box over the window (and in the log); the window stays, with whatever the
// project could load.
//
// The strategy camera answers the keyboard and the mouse: the arrow keys and the mouse at the
// view's edges scroll, the wheel or Page Up / Page Down zoom, Q and E or dragging with the right
// button turn the view around the point it looks at, Home returns to the start view.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QWidget>

#include <memory>
#include <set>
#include <string>

namespace kvr {

class TKVRCadencer;
class TXCamera;
class TXProject;
class TXViewer;

// The bundled project file the game opens.
inline constexpr const char* cGameProjectFile = ".\\data\\projects\\project.main.prj";

// The keyboard and mouse control of the strategy camera, stepped with the world.
class TKVRStrategyCameraInput {
public:
  // Scroll speed in cells a second at the start height, zoom range of the camera's height above its
  // target, turn speed in degrees a second, the edge band in pixels.
  float ScrollSpeed = 40, MinHeight = 8, MaxHeight = 90, TurnSpeed = 90;
  int EdgeBand = 8;

  void KeyDown(int key) { FKeys.insert(key); }
  void KeyUp(int key) { FKeys.erase(key); }
  void ReleaseAll() { FKeys.clear(); }
  // The cursor in view pixels (y from the top) and the view's size; a cursor outside the view does
  // not scroll.
  void MouseAt(int x, int y, int width, int height);
  void MouseLeft() { FInside = false; }
  // Right-button drag: turns by the horizontal distance dragged.
  void DragBy(int dx) { FPendingTurn += float(dx) * 0.4f; }
  // One notch of the wheel (120) zooms by a tenth of the range.
  void Wheel(int delta) { FPendingZoom -= float(delta) / 120.0f * (MaxHeight - MinHeight) / 10; }

  // Moves the camera for a step of the given length, keeping its target over the map.
  void Step(TXCamera& camera, double deltaTime, float mapWidth, float mapHeight);

private:
  std::set<int> FKeys;
  bool FInside = false;
  int FEdgeX = 0, FEdgeY = 0;
  float FPendingTurn = 0, FPendingZoom = 0;
};

class TKVRGameWindow : public QWidget {
public:
  // The start map: the given name, else the project file's.
  explicit TKVRGameWindow(std::string startMapFile = {});
  ~TKVRGameWindow() override;

  TXProject& Project() const { return *FProject; }
  TXViewer& Viewer() const;
  TKVRCadencer& Cadencer() const;
  TXCamera* Camera() const;
  TKVRStrategyCameraInput& CameraInput() { return FCameraInput; }
  // The map asked for, whether it loaded, and the message shown when something went wrong (empty
  // when nothing did).
  const std::string& MapFile() const { return FMapFile; }
  bool MapLoaded() const { return FMapLoaded; }
  bool MapLoadTried() const { return FMapLoadTried; }
  const std::string& Failure() const { return FFailure; }
  // The camera over the first base, looking north.
  void StartView();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void LoadStartMap();
  void BindInput();
  void Fail(const std::string& message);

  std::unique_ptr<TXProject> FProject;
  TKVRStrategyCameraInput FCameraInput;
  std::string FMapFile;
  std::string FFailure;
  bool FShown = false;
  bool FMapLoadTried = false;
  bool FMapLoaded = false;
  int FDragX = 0;
  bool FDragging = false;
};

}  // namespace kvr
