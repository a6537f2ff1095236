#pragma once
// The game's main window. The main form and its start-up (settings, hardware report, project, start
// map) fill it as they are built. Until the project owns the game's renderer, the window owns one:
// the game render tree, post-processed with the presets of data/postprocessing/presets.txt, shown
// through the game viewer with the strategy camera. Under the tree's game-object container a backdrop
// fills the view with the background colour (the sky's place), and a group (a dotted wire cube with
// its axes shown) holds a cube and a sphere under a light, turned by the cadencer at every step.
#include <QWidget>

#include "render/game/XPHDRCollection.h"
#include "render/game/XRender.h"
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
  TXRender& Render() { return FRender; }
  TXPHDRCollection& Presets() { return FPresets; }
  // The group the cadencer turns, and what it holds.
  TKVRBaseSceneObject* Shape() const { return FShape; }
  TKVRCube* Cube() const { return FCube; }
  TKVRSphere* Sphere() const { return FSphere; }
  TKVRLightSource* Light() const { return FLight; }
  TKVRCamera* Camera() const { return FCamera; }

private:
  // Declared in this order so that the cadencer stops first, the viewer lets go of the scene before
  // the scene goes, and the presets outlive the pipeline that points at them.
  TXPHDRCollection FPresets;
  TXRender FRender;
  TXViewer FViewer;
  TKVRCadencer FCadencer;
  TKVRBaseSceneObject* FShape = nullptr;
  TKVRCube* FCube = nullptr;
  TKVRSphere* FSphere = nullptr;
  TKVRLightSource* FLight = nullptr;
  TKVRCamera* FCamera = nullptr;
};

}  // namespace kvr
