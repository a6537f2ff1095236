#pragma once
// The game's main window. The main form and its start-up (settings, hardware report, project, start
// map) fill it as they are built. Until then it shows a scene through the game viewer: a group (a
// dotted wire cube with its axes shown) holding a cube and a sphere under a light, turned by the
// cadencer at every step.
#include <QWidget>

#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRCamera;
class TKVRCube;
class TKVRLightSource;
class TKVRSphere;

class TKVRGameWindow : public QWidget {
public:
  TKVRGameWindow();
  ~TKVRGameWindow() override;

  TXViewer& Viewer() { return FViewer; }
  TKVRCadencer& Cadencer() { return FCadencer; }
  // The group the cadencer turns, and what it holds.
  TKVRBaseSceneObject* Shape() const { return FShape; }
  TKVRCube* Cube() const { return FCube; }
  TKVRSphere* Sphere() const { return FSphere; }
  TKVRLightSource* Light() const { return FLight; }
  TKVRCamera* Camera() const { return FCamera; }

private:
  // Declared in this order so that the cadencer stops first and the viewer lets go of the scene
  // before the scene goes.
  TKVRScene FScene;
  TXViewer FViewer;
  TKVRCadencer FCadencer;
  TKVRBaseSceneObject* FShape = nullptr;
  TKVRCube* FCube = nullptr;
  TKVRSphere* FSphere = nullptr;
  TKVRLightSource* FLight = nullptr;
  TKVRCamera* FCamera = nullptr;
};

}  // namespace kvr
