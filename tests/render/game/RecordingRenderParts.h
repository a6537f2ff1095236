/*
 * Replacements for the render tree's parts append short strings to one shared log, so that a test
 * can compare the order in which the tree draws, steps and resets them. TRecordingParts empties
 * the log and registers a maker for each class name; a tree built while it lives gets its parts
 * from those makers, so it has to exist before the tree does. A recorded part writes its entry and
 * then hands on to its base class, while others only note the call or answer fixed values that
 * tests trace through the tree's calculations.
 */
#pragma once
// Parts of the game render tree that write what is asked of them into one log, registered in the part
// factory under the real classes' names for the time of a test.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "render/game/XRender.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"

namespace kvrtest {

using namespace kvr;

// One log for the whole test program, created on first use. It keeps growing until somebody clears
// it, so entries from building a tree stay ahead of a frame's entries unless the test clears in
// between.
inline std::vector<std::string>& PartLog() {
  static std::vector<std::string> log;
  return log;
}
inline void Note(const std::string& s) { PartLog().push_back(s); }

// Draws and steps as the base does, noting both under its tag.
template <class TBase>
class TRecorded : public TBase {
public:
  // A part whose tag was never set shows up in the log as "?.render" or "?.progress".
  std::string Tag = "?";
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override {
    // Noted before the base runs, so a parent's entry stands ahead of those of the children the
    // base draws.
    Note(Tag + ".render");
    TBase::DoRender(rci, renderSelf, renderChildren);
  }
  void DoProgress(const TKVRProgressTimes& t) override {
    Note(Tag + ".progress");
    TBase::DoProgress(t);
  }
};

class TRecCubes : public TXParticleCubeManagerPart {
public:
  void RenderCubes(TRenderContextInfo&, bool, bool renderChildren) override {
    // The two cases give different strings, so a test looking for "cubes.render" does not match a
    // call that also asked for the children.
    Note(renderChildren ? "cubes.render+children" : "cubes.render");
  }
  void ProgressCubes(const TKVRProgressTimes&) override { Note("cubes.progress"); }
};

class TRecLights : public TXLightSourceManagerPart {
public:
  // The main light shines from the start, so shadows are on unless a test turns something off. The
  // shadow light's three coordinates differ, which lets a mixed-up axis show.
  TRecLights() {
    Shadow.Position()->SetPoint(1, 20, 3);
    Main.SetShining(true);
  }
  TKVRLightSource* GetShadowLight() override { return HasShadow ? &Shadow : nullptr; }
  TKVRLightSource* GetMainLight() override { return &Main; }
  bool HasShadow = true;
  TKVRLightSource Shadow, Main;
};

class TRecColors : public TXColorTablePart {
public:
  TVector4f GetShadowBlendingDiffuse() override { return {0.25f, 0.5f, 0.75f, 1}; }
  float GetSpaceHeightScale() override { return 3; }
};

class TRecEnvironment : public TRecorded<TXEnvironmentPart> {
public:
  TRecEnvironment() { Tag = "environment"; }
  // The sub-parts are members handed out by address, so these pointers last only as long as the
  // environment.
  TXParticleCubeManagerPart* ParticleCubeManager() override { return &Cubes; }
  TXLightSourceManagerPart* LightSourceManager() override { return &Lights; }
  TXColorTablePart* ColorTable() override { return &Colors; }
  void RenderAfterScene(TRenderContextInfo&) override { Note("environment.afterScene"); }
  TRecCubes Cubes;
  TRecLights Lights;
  TRecColors Colors;
};

class TRecTerrain : public TRecorded<TXTerrainPart> {
public:
  TRecTerrain() { Tag = "terrain"; }
  TXHeightFieldPart* HeightField() override { return &Field; }
  TXHeightRange HeightRange(const TXGroundQuad&) const override { return Range; }
  // Width and height differ, so swapping them would be seen: the fog test expects "64x32".
  int32_t TerrainWidth() const override { return 64; }
  int32_t TerrainHeight() const override { return 32; }
  void Reset() override { Note("terrain.reset"); }
  TXHeightFieldPart Field;
  TXHeightRange Range;
};

class TRecPartition : public TRecorded<TXSpacePartitionPart> {
public:
  TRecPartition() { Tag = "partition"; }
  void Reset() override { Note("partition.reset"); }
  void ResetStatistics() override { Note("partition.statistics"); }
};

class TRecBorders : public TXTerrainBordersPart {
public:
  void Layout() override { Note("borders.layout"); }
  void ResetStatistics() override { Note("borders.statistics"); }
};

class TRecHorizon : public TRecorded<TXHorizonRenderPart> {
public:
  TRecHorizon() { Tag = "horizon"; }
  TXTerrainBordersPart* TerrainBorders() override { return &Borders; }
  void SetupFarPerspective(TRenderContextInfo&) override { Note("horizon.farPerspective"); }
  // Larger than the terrain's 64 by 32, so a quad built from the world size can be told from one
  // built from the terrain: 80 by 40 gives corners at 40 and 20 either side of the origin.
  float WorldWidth() const override { return 80; }
  float WorldHeight() const override { return 40; }
  TRecBorders Borders;
};

// Answers the corner heights it is given and a quad that names the heights asked for: point i is
// (heights[i], count, call number), zeros past the heights.
class TRecFrustum : public TXViewFrustumPart {
public:
  std::array<float, 4> Corners{};  // top-near-left, top-far-left, bottom-near-left, bottom-far-left
  std::vector<std::vector<float>> Asked;
  void ExtractPlanes(const TMatrix4f&, const TMatrix4f&) override { Note("frustum.extract"); }
  float TopNearLeftHeight() const override { return Corners[0]; }
  float TopFarLeftHeight() const override { return Corners[1]; }
  float BottomNearLeftHeight() const override { return Corners[2]; }
  float BottomFarLeftHeight() const override { return Corners[3]; }
  TXGroundQuad GroundQuad(const std::vector<float>& heights) override {
    // Stored before the quad is filled, so the size of Asked is this call's number, counted from
    // 1. A second call with heights 1, 9.99, 5.01, 17 gives point 0 as (1, 4, 2).
    Asked.push_back(heights);
    TXGroundQuad q{};
    for (size_t i = 0; i < heights.size() && i < 4; ++i)
      q[i] = TAffineVector{heights[i], float(heights.size()), float(Asked.size())};
    return q;
  }
};

class TRecProgressBar : public TRecorded<TXProgressBarPart> {
public:
  TRecProgressBar() { Tag = "progressBar"; }
  bool Running() const override { return IsRunning; }
  bool IsRunning = false;
};

class TRecGuiRoot : public TRecorded<TXGuiRootPart> {
public:
  TRecGuiRoot() { Tag = "gui"; }
  // Notes whether it was drawn while suppressed.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override {
    Note(Suppressed ? "gui.render(suppressed)" : "gui.render");
    // Calls the part's own base and skips TRecorded, which would log a second entry for the same
    // draw.
    TXGuiRootPart::DoRender(rci, renderSelf, renderChildren);
  }
  void MarkFixed(TKVRBaseSceneObject* child) { AddFixedChild(child); }
};

// Stays visible (the tree makes the cursor layer hidden), so that frames show where it is drawn.
class TRecCursorLayer : public TRecorded<TXCursorLayerPart> {
public:
  TRecCursorLayer() { Tag = "cursor"; }
  void SetVisible(bool) override { TXCursorLayerPart::SetVisible(true); }
};

class TRecSoundVolumes : public TRecorded<TXSoundVolumesPart> {
public:
  TRecSoundVolumes() { Tag = "soundVolumes"; }
  void Clear() override { Note("soundVolumes.clear"); }
};

class TRecFog : public TRecorded<TXFogOfWarPart> {
public:
  TRecFog() { Tag = "fog"; }
  void SetSize(int32_t w, int32_t h) override { Note("fog.size " + std::to_string(w) + "x" + std::to_string(h)); }
};

class TRecCameraList : public TXCameraListPart {
public:
  void Clear() override {
    Note("cameraList.clear");
    // The base still runs, because the ClearWorld test checks that the map width falls back to 1.
    TXCameraListPart::Clear();
  }
};

template <class T>
T* As(TObject* o) {
  // Gives null when the object is of another class, which is how tests tell a recording part from
  // a neutral one.
  return dynamic_cast<T*>(o);
}

// Registers the recording parts for the life of the object; a plain recorded part for every other
// class name of the tree.
class TRecordingParts {
public:
  // FRealParts is constructed before this body runs, so the earlier registrations are already kept
  // when the first one is replaced.
  TRecordingParts() {
    PartLog().clear();
    Add<TRecEnvironment>("TXEnvironment");
    Add<TRecTerrain>("TXTerrain");
    Add<TRecPartition>("TXSpacePartition");
    Add<TRecHorizon>("TXHorizonRender");
    Add<TRecFrustum>("TXViewFrustum");
    Add<TRecProgressBar>("TXProgressBar");
    Add<TRecGuiRoot>("TXBaseControl");
    Add<TRecSoundVolumes>("TXSoundVolumes");
    Add<TRecFog>("TKVRFOWRender");
    Add<TRecCameraList>("TXCameraList");
    Tagged<TRecorded<TXShadowMapPart>>("TXShadowMap", "shadowMap");
    Tagged<TRecorded<TXScenePart>>("TXGroupDataViewer", "groupData");
    Tagged<TRecorded<TXScenePart>>("TXStretchBrush", "stretch");
    Add<TRecCursorLayer>("TXCursorLayer");
    // Collections share this class name and thus the tag, so a frame logs "collection.render" more
    // than once.
    Tagged<TRecorded<TXScenePart>>("TXDummyCollection", "collection");
    Tagged<TRecorded<TXMiniMapPart>>("TXMiniMap", "miniMap");
    for (const char* n : {"TXWorldViewer", "TXPatternMask", "TXArmiesViewer", "TXAIRegionViewer"})
      Tagged<TRecorded<TXTerrainOverlayPart>>(n, n);
    for (const char* n : {"TXTracerFXRenderer", "TKVRThorFXRenderer", "TKVRFountainFXRenderer", "TKVRFireFXRenderer",
                          "TKVRTrailFXRenderer", "TKVRAtmosphereFXRenderer", "TKVRParticleFXRenderer",
                          "TKVRSpriteFXRenderer", "TKVRAnimatedSpriteFXRenderer"})
      Tagged<TRecorded<TXEffectRendererPart>>(n, n);
  }


  template <class T>
  static void Add(const char* name) {
    RegisterRenderPart(name, [] { return new T(); });
  }
  template <class T>
  static void Tagged(const char* name, const std::string& tag) {
    // The tag is copied into the maker, which runs later, when the argument of Tagged is gone.
    RegisterRenderPart(name, [tag] {
      auto* p = new T();
      p->Tag = tag;
      return p;
    });
  }

private:
  // The parts installed before come back when the recording ones go.
  TXRenderPartsScope FRealParts;
};

}  // namespace kvrtest
