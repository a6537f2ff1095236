// The demo world's objects: low-polygon models (kvm morph meshes with a colour per vertex), their
// LOD actors and the actor library, the state machines of the units, one object class per kind of
// unit, building and tree, the races' object collections, the race file and the collision tags;
// then the players of the demo map with their bases, groups of units and the forest.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "gui/hud/XMiniMapPrimitiveBehaviour.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "project/XProject.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "project/XResource.h"
#include "render/game/XRender.h"
#include "script/logic/XStateMachine.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "tools/demogen/DemoGen.h"
#include "tools/demogen/DemoNoise.h"
#include "world/data/XCollisionTags.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/players/XPlayers.h"

namespace kvr::demo {

namespace {

constexpr const char* cInterfacesFile = ".\\data\\objects\\interfaces.txt";
constexpr const char* cMaterialsFile = ".\\data\\objects\\materials.mat";
constexpr const char* cInterfaceName = "Objects";
constexpr const char* cMaterialName = "Painted";
constexpr const char* cActorLibraryFile = ".\\data\\objects\\actors.txt";
constexpr const char* cRacesFile = ".\\data\\objects\\races.txt";
constexpr const char* cTileTagsFile = ".\\data\\objects\\tiletags.txt";
constexpr const char* cAngleTagsFile = ".\\data\\objects\\angletags.txt";

// ---- Models --------------------------------------------------------------------------------------

struct TRgb {
  float R, G, B;
};

// A model under construction: flat-shaded faces, each with its own corners and colour, standing
// on y = 0 with its centre over the origin.
struct TModel {
  std::vector<TAffineVector> Corners;
  std::vector<TRgb> Colours;

  // A convex polygon given counter-clockwise as seen from outside, as a fan of triangles.
  void Face(std::initializer_list<TAffineVector> points, TRgb colour) {
    const std::vector<TAffineVector> p(points);
    for (size_t i = 1; i + 1 < p.size(); ++i)
      for (const TAffineVector& v : {p[0], p[i], p[i + 1]}) Corners.push_back(v), Colours.push_back(colour);
  }
  // A box from (x0, y0, z0) to (x1, y1, z1); the sides a little darker than the top.
  void Box(float x0, float y0, float z0, float x1, float y1, float z1, TRgb c) {
    const TRgb side{c.R * 0.8f, c.G * 0.8f, c.B * 0.8f}, dark{c.R * 0.65f, c.G * 0.65f, c.B * 0.65f};
    Face({{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}, c);
    Face({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, side);
    Face({{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}, dark);
    Face({{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}, side);
    Face({{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, dark);
  }
  // A pyramid of n sides over a circle of radius r at height y0, its apex at y1.
  void Cone(int n, float r, float y0, float y1, TRgb c) {
    const float pi = 3.14159265f;
    for (int i = 0; i < n; ++i) {
      const float a = 2 * pi * float(i) / float(n), b = 2 * pi * float(i + 1) / float(n);
      const float shade = 0.7f + 0.3f * std::cos(a + pi / float(n) - 0.8f);
      Face({{r * std::cos(b), y0, r * std::sin(b)}, {r * std::cos(a), y0, r * std::sin(a)}, {0, y1, 0}},
           {c.R * shade, c.G * shade, c.B * shade});
    }
  }
  // A gable roof over x0..x1 and z0..z1 from height y0, its ridge along x at height y1.
  void Roof(float x0, float z0, float x1, float z1, float y0, float y1, TRgb c) {
    const float zm = (z0 + z1) / 2;
    const TRgb dark{c.R * 0.75f, c.G * 0.75f, c.B * 0.75f};
    Face({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, zm}, {x0, y1, zm}}, c);
    Face({{x1, y0, z0}, {x0, y0, z0}, {x0, y1, zm}, {x1, y1, zm}}, dark);
    Face({{x1, y0, z1}, {x1, y0, z0}, {x1, y1, zm}}, dark);
    Face({{x0, y0, z0}, {x0, y0, z1}, {x0, y1, zm}}, dark);
  }

  // The model as a morph mesh of one frame, written through the kvm writer. Game objects stand
  // with their Direction up and their Up against the world's z, so the model's height runs along
  // its z and its front along x: built with y up, it is turned about x by a quarter.
  bool Save(const std::string& name, TWritten& out) const {
    TKVRBaseMesh mesh;
    auto* m = new TMorphableMeshObject(&mesh.MeshObjects());
    auto* target = new TMeshMorphTarget(&m->MorphTargets);
    auto* faces = new TFGIndexTexCoordList(&m->Groups);
    for (size_t i = 0; i < Corners.size(); ++i) {
      target->Positions.Add(TAffineVector{Corners[i].X, -Corners[i].Z, Corners[i].Y});
      faces->AddIndexTexCoord(int32_t(i), 0, 0);
      m->VertexColors.Add(TVector4f{Colours[i].R, Colours[i].G, Colours[i].B, 1});
    }
    target->ComputeNormals(faces->Indices, 0);
    m->MorphTo(0);
    mesh.SaveToFile(name);
    return Saved(FileStreamExists(name), name, out);
  }
};

// ---- Object kinds --------------------------------------------------------------------------------

enum TKindClass { kcUnit, kcBuilding, kcTree };

struct TKind {
  const char* Name;
  const char* Race;
  TKindClass Class;
  const char* Machine;  // the state-machine file's short name; empty for none
  int Footprint;        // the collision mask's side in grid cells of half a unit (buildings and trees)
};

const TKind cKinds[] = {
    {"Worker", "Settlers", kcUnit, "wander", 0},  {"Soldier", "Settlers", kcUnit, "patrol", 0},
    {"Scout", "Settlers", kcUnit, "walkto", 0},   {"Guard", "Settlers", kcUnit, "idle", 0},
    {"Hall", "Settlers", kcBuilding, "", 18},     {"House", "Settlers", kcBuilding, "", 10},
    {"Tower", "Settlers", kcBuilding, "", 7},     {"Pine", "Nature", kcTree, "", 2},
    {"Oak", "Nature", kcTree, "", 2},
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
std::string ModelFile(const TKind& k) { return ".\\data\\models\\" + Lower(k.Name) + ".kvm"; }
std::string ActorFile(const TKind& k) { return ".\\data\\models\\" + Lower(k.Name) + ".lod"; }
std::string PropertiesFile(const TKind& k) { return ".\\data\\objects\\" + Lower(k.Name) + ".prop"; }
std::string CollectionFile(const std::string& race) { return ".\\data\\objects\\" + Lower(race) + ".txt"; }
std::string MachineFile(const std::string& name) { return ".\\data\\ai\\" + name + ".aix"; }

TModel ModelOf(const TKind& k) {
  TModel m;
  const std::string name = k.Name;
  const TRgb skin{0.93f, 0.76f, 0.60f}, wood{0.45f, 0.30f, 0.16f}, stone{0.62f, 0.60f, 0.56f};
  if (k.Class == kcUnit) {
    // A body, a head and a kind's mark: workers carry a brown tool, soldiers a grey shield,
    // scouts a green cap, guards a tall red helmet.
    const TRgb body = name == "Worker" ? TRgb{0.55f, 0.42f, 0.25f}
                      : name == "Soldier" ? TRgb{0.35f, 0.38f, 0.62f}
                      : name == "Scout" ? TRgb{0.30f, 0.55f, 0.30f}
                                        : TRgb{0.60f, 0.20f, 0.18f};
    m.Box(-0.30f, 0, -0.20f, 0.30f, 0.85f, 0.20f, body);
    m.Box(-0.18f, 0.85f, -0.18f, 0.18f, 1.20f, 0.18f, skin);
    if (name == "Worker") m.Box(0.30f, 0.2f, -0.05f, 0.40f, 1.10f, 0.05f, wood);
    if (name == "Soldier") m.Box(-0.25f, 0.15f, 0.20f, 0.25f, 0.75f, 0.28f, stone);
    if (name == "Scout") m.Cone(6, 0.22f, 1.20f, 1.45f, body);
    if (name == "Guard") m.Cone(4, 0.22f, 1.20f, 1.70f, body);
    // Somewhat larger than life, so that units stay visible from the strategy camera's height.
    for (TAffineVector& v : m.Corners) v = {v.X * 1.6f, v.Y * 1.6f, v.Z * 1.6f};
  } else if (k.Class == kcBuilding) {
    if (name == "Hall") {
      m.Box(-4.5f, 0, -3.5f, 4.5f, 3.0f, 3.5f, TRgb{0.78f, 0.70f, 0.55f});
      m.Roof(-4.8f, -3.8f, 4.8f, 3.8f, 3.0f, 5.5f, TRgb{0.62f, 0.22f, 0.16f});
      m.Box(-0.8f, 0, 3.5f, 0.8f, 1.8f, 3.6f, wood);
    } else if (name == "House") {
      m.Box(-2.5f, 0, -2.0f, 2.5f, 2.2f, 2.0f, TRgb{0.85f, 0.80f, 0.66f});
      m.Roof(-2.8f, -2.3f, 2.8f, 2.3f, 2.2f, 3.8f, TRgb{0.50f, 0.30f, 0.18f});
    } else {
      m.Box(-1.6f, 0, -1.6f, 1.6f, 6.0f, 1.6f, stone);
      m.Cone(4, 2.2f, 6.0f, 8.0f, TRgb{0.40f, 0.25f, 0.20f});
    }
  } else {
    m.Box(-0.18f, 0, -0.18f, 0.18f, 1.2f, 0.18f, wood);
    if (name == "Pine") {
      m.Cone(7, 1.3f, 1.0f, 3.2f, TRgb{0.13f, 0.36f, 0.17f});
      m.Cone(7, 0.9f, 2.4f, 4.4f, TRgb{0.16f, 0.42f, 0.20f});
    } else {
      m.Box(-1.1f, 1.2f, -1.1f, 1.1f, 3.2f, 1.1f, TRgb{0.25f, 0.50f, 0.18f});
      m.Box(-0.7f, 3.2f, -0.7f, 0.7f, 3.8f, 0.7f, TRgb{0.30f, 0.56f, 0.22f});
    }
  }
  return m;
}

// The objects' one material: untextured and unlit, so that the models show their vertex colours
// until the environment lights the world.
void WriteMaterials(TWritten& out) {
  TXMaterialLibraryInterface materials;
  if (TKVRLibMaterial* m = materials.AddMaterial(cMaterialName)) m->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
  materials.SaveToFile(cMaterialsFile);
  Saved(FileStreamExists(cMaterialsFile), cMaterialsFile, out);
  TXMaterialLibraryInterfaceCollection interfaces;
  TXMaterialLibraryInterfaceItem* item = interfaces.Add();
  item->MaterialLibraryInterfaceName = cInterfaceName;
  item->SetMaterialLibraryInterfaceFileName(cMaterialsFile);
  interfaces.SaveToFile(cInterfacesFile);
  Saved(FileStreamExists(cInterfacesFile), cInterfacesFile, out);
}

void WriteModelsAndActors(TWritten& out) {
  WriteMaterials(out);
  TXLODActorLibrary library;
  for (const TKind& k : cKinds) {
    if (!ModelOf(k).Save(ModelFile(k), out)) continue;
    TXLODActor actor;
    TXLODActorCollection* set = actor.AddCollection();
    set->Name = k.Name;
    TXLODActorItem* level = set->AddLevel();
    level->FileName = ModelFile(k);
    level->SetDistanceMin(0);
    level->SetDistanceMax(1000);
    actor.SetDistanceMax(1000);
    // One frame of a morph mesh, drawn through the mesh pool up to the far plane.
    actor.Reference = aarMorph;
    actor.MeshPooled = true;
    actor.MeshPoolMaxDist.Set(600);
    const std::string file = ActorFile(k);
    actor.SaveToFile(file);
    Saved(FileStreamExists(file), file, out);
    TXLODActorLibItem* item = library.Add();
    item->SetLibActorName(k.Name);
    item->SetLODActorFileName(file);
    item->SetMaterialLibraryInterfaceName(cInterfaceName);
  }
  Saved(library.SaveToFile(cActorLibraryFile), cActorLibraryFile, out);
}

// ---- State machines ------------------------------------------------------------------------------

}  // namespace

void WriteMachine(const std::string& name, std::initializer_list<TStateText> states, TWritten& out) {
  TXStateMachine machine;
  for (const TStateText& s : states) {
    auto* state = new TXDWSState();
    state->Name = s.Name;
    state->SetCodeText(s.Code);
    machine.AddState(state);
  }
  const std::string file = MachineFile(name);
  Saved(machine.SaveToFile(file), file, out);
}

namespace {

// The units' behaviours. A machine's first state runs when its object is made, also when a map
// makes it again before its record is read back; so "Idle" only hands over to "Start", which the
// object's next step runs with the values its record brought (the points the map names).
void WriteMachines(TWritten& out) {
  const char* handOver = "begin\r\n  SwitchTo('Start');\r\nend;";
  WriteMachine("idle", {{"Idle", "// The unit stands where it is.\r\nbegin\r\nend;"}}, out);
  // Wander: a new goal inside the square of the area whenever the last one is reached.
  WriteMachine("wander",
               {{"Idle", handOver},
                {"Start",
                 "var x, z, r: Float;\r\n"
                 "begin\r\n"
                 "  r := GetFloatValueByName('AreaRadius');\r\n"
                 "  x := GetFloatValueByName('AreaX') + (Random * 2 - 1) * r;\r\n"
                 "  z := GetFloatValueByName('AreaZ') + (Random * 2 - 1) * r;\r\n"
                 "  SetFloatValueByName('GoalX', x);\r\n"
                 "  SetFloatValueByName('GoalZ', z);\r\n"
                 "  GameObjectMyTrackPointClear();\r\n"
                 "  GameObjectMyTrackPointAdd(x, GetGameObjectMyPositionY(), z);\r\n"
                 "  SetGameObjectMyTrackPointMovementMode('mmDoTrackOnce');\r\n"
                 "  SwitchTo('Wander');\r\n"
                 "end;"},
                {"Wander",
                 "var dx, dz: Float;\r\n"
                 "begin\r\n"
                 "  dx := GetGameObjectMyPositionX() - GetFloatValueByName('GoalX');\r\n"
                 "  dz := GetGameObjectMyPositionZ() - GetFloatValueByName('GoalZ');\r\n"
                 "  if (GetGameObjectMyTrackPointMovementModeInt() = 0) or (dx * dx + dz * dz < 0.25) then\r\n"
                 "    SwitchTo('Start');\r\n"
                 "end;"}},
               out);
  // Patrol: to and fro between the two points, for ever.
  WriteMachine("patrol",
               {{"Idle", handOver},
                {"Start",
                 "begin\r\n"
                 "  GameObjectMyTrackPointClear();\r\n"
                 "  GameObjectMyTrackPointAdd(GetFloatValueByName('PointBX'), GetFloatValueByName('PointBY'), "
                 "GetFloatValueByName('PointBZ'));\r\n"
                 "  GameObjectMyTrackPointAdd(GetFloatValueByName('PointAX'), GetFloatValueByName('PointAY'), "
                 "GetFloatValueByName('PointAZ'));\r\n"
                 "  SetGameObjectMyTrackPointMovementMode('mmDoTrackListLoop');\r\n"
                 "  SwitchTo('Patrol');\r\n"
                 "end;"},
                {"Patrol",
                 "begin\r\n"
                 "  if GetGameObjectMyTrackPointMovementModeInt() = 0 then\r\n"
                 "    SwitchTo('Start');\r\n"
                 "end;"}},
               out);
  // Walk to: the target the map names, once; there the unit stays.
  WriteMachine("walkto",
               {{"Idle", handOver},
                {"Start",
                 "begin\r\n"
                 "  GameObjectMyTrackPointClear();\r\n"
                 "  GameObjectMyTrackPointAdd(GetFloatValueByName('TargetX'), GetFloatValueByName('TargetY'), "
                 "GetFloatValueByName('TargetZ'));\r\n"
                 "  SetGameObjectMyTrackPointMovementMode('mmDoTrackOnce');\r\n"
                 "  SwitchTo('Walk');\r\n"
                 "end;"},
                {"Walk",
                 "var dx, dz: Float;\r\n"
                 "begin\r\n"
                 "  dx := GetGameObjectMyPositionX() - GetFloatValueByName('TargetX');\r\n"
                 "  dz := GetGameObjectMyPositionZ() - GetFloatValueByName('TargetZ');\r\n"
                 "  if dx * dx + dz * dz < 0.25 then\r\n"
                 "    SwitchTo('Arrived');\r\n"
                 "end;"},
                {"Arrived", "// The unit has reached its target and stays there.\r\nbegin\r\nend;"}},
               out);
}

// ---- Object classes, collections, races ----------------------------------------------------------

void FillProperties(TXProperties& p, const TKind& k, TXStateMachineLibrary& machines) {
  p.MainProperty()->Enabled = true;
  p.MainProperty()->BaseName = k.Name;
  p.MainProperty()->RaceName = k.Race;
  p.MainProperty()->Priority = k.Class == kcUnit ? 10 : k.Class == kcBuilding ? 50 : 40;
  p.MainProperty()->PlayableObject = k.Class == kcUnit;
  p.MainProperty()->StaticObject = k.Class != kcUnit;
  p.StringProperty()->Enabled = true;
  p.StringProperty()->CategorieName = k.Class == kcUnit ? "Units" : k.Class == kcBuilding ? "Buildings" : "Trees";
  p.ActorProperty()->Enabled = true;
  p.ActorProperty()->LODActorName = k.Name;
  // Standing upright (see TModel::Save), facing east; kept on the ground wherever the object goes.
  TXDirectionUpProperty& axes = *p.DirectionUpProperty();
  axes.Enabled = true;
  axes.DefaultDirection = {0, 1, 0, 0};
  axes.DefaultUp = {0, 0, -1, 0};
  TXOffsetProperty& offset = *p.OffsetProperty();
  offset.Enabled = true;
  offset.AutoOffset = true;
  offset.OffsetCollideOption = ocoTerrain;
  p.MaterialProperty()->Enabled = true;
  p.MaterialProperty()->AddMesh()->DefaultMaterialName = cMaterialName;
  if (k.Class != kcUnit) {
    // Buildings and trees hold their cells of the world grid.
    TXCollisionMaskProperty& mask = *p.CollisionMaskProperty();
    mask.Enabled = true;
    mask.Priority = p.MainProperty()->Priority;
    mask.ScaleFactor = 1;
    mask.Options = coWrite;
    mask.Mask().SetSize(k.Footprint, k.Footprint);
    for (int r = 0; r < k.Footprint; ++r)
      for (int c = 0; c < k.Footprint; ++c) mask.Mask().SetItem(r, c, 1);
  }
  if (k.Class != kcTree) {
    // Units and buildings carry a marker of the minimap. Its kind, which gives the owner's colour,
    // differs by player while both players share the race's classes: each object of a map stores it.
    TXPFXProperty& pfx = *p.PFXProperty();
    pfx.Enabled = true;
    pfx.BehaviourClass = TXMiniMapPrimitiveBehaviour::ClassCaption();
    pfx.BehaviourStruct().WriteInteger("Interval", 250);
    pfx.BehaviourStruct().WriteBoolean("Enabled", true);
    pfx.BehavioursStored = true;
  }
  if (*k.Machine) {
    TXStateMachineProperty& sm = *p.StateMachineProperty();
    sm.Enabled = true;
    sm.Active = true;
    sm.SetStateMachine(machines.GetMachine(MachineFile(k.Machine)));
    sm.InitStateName = "Idle";
    sm.ProgressOption = smpoAlways;
    sm.Interval = 250;
    TXMoveProperty& move = *p.MoveProperty();
    move.Enabled = true;
    // Two cells a second, a whole turn a second.
    move.MoveStep = 0.1f;
    move.MoveStepInterval = 50;
    move.EpsilonDistance = 0.2f;
    TXRotateProperty& turn = *p.RotateProperty();
    turn.Enabled = true;
    turn.TurnStep = 18;
    turn.TurnStepInterval = 50;
    turn.EpsilonAngle = 0.998f;
  }
}

void WriteClassesAndRaces(TWritten& out) {
  TXStateMachineLibrary machines;
  TXRaces races(nullptr, &machines);
  for (const char* raceName : {"Settlers", "Nature"}) {
    TXRace* race = races.Add();
    race->Name = raceName;
    race->Enabled = true;
    race->Description = std::string(raceName) == "Nature" ? "Trees of the forest." : "The people of both bases.";
    TXObjectCollection& collection = *race->ObjectCollection();
    collection.FileName = CollectionFile(raceName);
    for (const TKind& k : cKinds) {
      if (race->Name != k.Race) continue;
      TXObjectItem* item = collection.Add();
      FillProperties(*item->Properties(), k, machines);
      item->PropertiesFileName = PropertiesFile(k);
      Saved(item->Properties()->SaveToFile(item->PropertiesFileName), item->PropertiesFileName, out);
    }
    Saved(collection.SaveToFile(collection.FileName), collection.FileName, out);
  }
  Saved(races.SaveToFile(cRacesFile), cRacesFile, out);
}

// Every ground is walkable (world grid code 1); slopes steeper than 35 degrees are cliffs that
// nothing below their code passes.
constexpr int32_t cFreeTag = 1, cCliffTag = 100;

void WriteCollisionTags(TWritten& out) {
  TXTileCollisionTagCollection tiles;
  for (int g = 0; g < gGroundCount; ++g) {
    TXTileCollisionTag* t = tiles.Add();
    t->TileBlock = cGroundNames[g];
    t->Tag = cFreeTag;
  }
  Saved(tiles.SaveToFile(cTileTagsFile), cTileTagsFile, out);
  TXAngleCollisionTagCollection angles;
  TXAngleCollisionTag* steep = angles.AddTag();
  steep->StartAngle = 35, steep->EndAngle = 90, steep->Tag = cCliffTag;
  Saved(angles.SaveToFile(cAngleTagsFile), cAngleTagsFile, out);
}

// ---- Placing -------------------------------------------------------------------------------------

// The ground of the project's terrain at grid coordinates (gx east, gz south, in cells).
struct TGroundView {
  TXTerrainData& D;
  int32_t W, H;
  float HeightAt(double gx, double gz) const {
    const int32_t i = std::clamp(int32_t(std::lround(gx)), 0, W), j = std::clamp(H - int32_t(std::lround(gz)), 0, H);
    return D.GetHeight(i, j);
  }
  // Land above the water, not too steep, inside the map with a margin.
  bool Dry(double gx, double gz, double radius) const {
    if (gx < radius + 2 || gz < radius + 2 || gx > W - radius - 2 || gz > H - radius - 2) return false;
    float lo = 1e9f, hi = -1e9f;
    for (double dx : {-radius, 0.0, radius})
      for (double dz : {-radius, 0.0, radius}) {
        const float h = HeightAt(gx + dx, gz + dz);
        lo = std::min(lo, h), hi = std::max(hi, h);
      }
    return lo > 0.45f && hi - lo < 0.9f * std::max(1.0, radius);
  }
  TAffineVector At(double gx, double gz) const { return {float(gx - W / 2.0), HeightAt(gx, gz), float(gz - H / 2.0)}; }
};

struct TPlaced {
  double GX, GZ, R;
};

bool Clear(const std::vector<TPlaced>& taken, double gx, double gz, double r) {
  for (const TPlaced& p : taken)
    if (std::hypot(p.GX - gx, p.GZ - gz) < p.R + r) return false;
  return true;
}

TXGameObject* Place(TXPlayer& player, const char* race, const char* kind, const TGroundView& g, double gx, double gz,
                    double r, std::vector<TPlaced>& taken) {
  auto* o = dynamic_cast<TXGameObject*>(player.CreateGameObject(race, kind, g.At(gx, gz)));
  if (o) taken.push_back({gx, gz, r});
  return o;
}

TXPlayer& AddPlayer(TXProject& project, const char* name, const char* race, uint8_t control) {
  TXPlayer& p = *project.Players().AddPlayer();
  p.Name = name;
  p.ControlMode = control;
  // The players' and groups' machines hold no save and load states.
  p.GlobalBeforeSaveStateName.clear();
  p.GlobalAfterLoadStateName.clear();
  p.GroupsBeforeSaveStateName.clear();
  p.GroupsAfterLoadStateName.clear();
  // A made player draws its dice from the process's random generator; the generated ones are fixed.
  p.Seed = int32_t(Hash(cDemoSeed, project.Players().Count(), 0) % 233280u);
  p.CastDice();
  if (TXRaces* races = project.GetRaces()) p.SetRace(races->FindRace(race));
  return p;
}

// Ground a unit may walk over: dry, gentle (well below the cliffs' slope) and clear of what stands.
bool Walkable(const TGroundView& g, const std::vector<TPlaced>& taken, double gx, double gz) {
  return g.Dry(gx, gz, 0.6) && std::fabs(g.HeightAt(gx + 0.5, gz) - g.HeightAt(gx - 0.5, gz)) < 0.5 &&
         std::fabs(g.HeightAt(gx, gz + 0.5) - g.HeightAt(gx, gz - 0.5)) < 0.5 && Clear(taken, gx, gz, 0.8);
}

// Every point of the straight way from a to b (half a cell apart) is walkable.
bool WayClear(const TGroundView& g, const std::vector<TPlaced>& taken, double ax, double az, double bx, double bz) {
  const int steps = std::max(1, int(std::ceil(std::hypot(bx - ax, bz - az) * 2)));
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    if (!Walkable(g, taken, ax + (bx - ax) * t, az + (bz - az) * t)) return false;
  }
  return true;
}

// Keeps later objects off a way the units walk.
void Reserve(std::vector<TPlaced>& taken, double ax, double az, double bx, double bz) {
  const int steps = std::max(1, int(std::ceil(std::hypot(bx - ax, bz - az))));
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    taken.push_back({ax + (bx - ax) * t, az + (bz - az) * t, 0.5});
  }
}

TXGroup* AddGroup(TXPlayer& player, const char* name) {
  auto* group = dynamic_cast<TXGroup*>(player.AddGroup());
  if (group) group->Name = name;
  return group;
}

// A unit of the group at (gx, gz); its machine's values name where its behaviour takes it.
TXGameObject* PlaceUnit(TXPlayer& player, TXGroup* group, const char* kind, const TGroundView& g, double gx, double gz,
                        std::vector<TPlaced>& taken) {
  TXGameObject* o = Place(player, "Settlers", kind, g, gx, gz, 0.7, taken);
  if (o && group) group->AddGameObject(o);
  return o;
}

void SetPoint(TXStateMachine& m, const std::string& name, const TAffineVector& at) {
  m.SetFloatValue(name + "X", at.X);
  m.SetFloatValue(name + "Y", at.Y);
  m.SetFloatValue(name + "Z", at.Z);
}

// The candidates of a search around a point: a golden-angle spiral outwards.
TSite Spiral(double gx, double gz, int attempt, double spacing) {
  const double a = attempt * 2.39996, d = spacing * std::sqrt(double(attempt));
  return {gx + d * std::cos(a), gz + d * std::sin(a)};
}

// Guards stand by the hall: idle.
void PlaceGuards(TXPlayer& player, const TGroundView& g, double gx, double gz, std::vector<TPlaced>& taken) {
  TXGroup* group = AddGroup(player, "Guards");
  int placed = 0;
  for (int attempt = 0; placed < 3 && attempt < 300; ++attempt) {
    const TSite at = Spiral(gx, gz, attempt, 1.2);
    if (Walkable(g, taken, at.GX, at.GZ) && PlaceUnit(player, group, "Guard", g, at.GX, at.GZ, taken)) ++placed;
  }
}

// Workers wander inside a square of walkable ground near the point.
void PlaceWorkers(TXPlayer& player, const TGroundView& g, double gx, double gz, std::vector<TPlaced>& taken) {
  TXGroup* group = AddGroup(player, "Workers");
  const double r = 5;
  for (int attempt = 0; attempt < 400; ++attempt) {
    const TSite c = Spiral(gx, gz, attempt, 1.5);
    bool clear = true;
    for (double dz = -r; dz <= r && clear; dz += 1)
      for (double dx = -r; dx <= r && clear; dx += 1) clear = Walkable(g, taken, c.GX + dx, c.GZ + dz);
    if (!clear) continue;
    const TAffineVector centre = g.At(c.GX, c.GZ);
    for (int i = 0; i < 4; ++i) {
      TXGameObject* o = PlaceUnit(player, group, "Worker", g, c.GX - 3 + 2 * i, c.GZ + (i % 2 ? 2 : -2), taken);
      if (TXStateMachine* m = o ? o->GetStateMachine() : nullptr) {
        SetPoint(*m, "Area", centre);
        m->SetFloatValue("AreaRadius", float(r - 1));
      }
    }
    for (double dz = -r; dz <= r; dz += 2) Reserve(taken, c.GX - r, c.GZ + dz, c.GX + r, c.GZ + dz);
    return;
  }
}

// Soldiers patrol to and fro between two points, each on a way of its own beside the others'.
void PlacePatrol(TXPlayer& player, const TGroundView& g, double gx, double gz, std::vector<TPlaced>& taken) {
  TXGroup* group = AddGroup(player, "Patrol");
  const double half = 10;
  for (int attempt = 0; attempt < 400; ++attempt) {
    const TSite c = Spiral(gx, gz, attempt, 1.5);
    const double a = attempt * 0.7, ux = std::cos(a), uz = std::sin(a);
    bool clear = true;
    for (int i = 0; i < 3 && clear; ++i) {
      const double ox = -uz * 1.5 * i, oz = ux * 1.5 * i;
      clear = WayClear(g, taken, c.GX - ux * half + ox, c.GZ - uz * half + oz, c.GX + ux * half + ox, c.GZ + uz * half + oz);
    }
    if (!clear) continue;
    for (int i = 0; i < 3; ++i) {
      const double ox = -uz * 1.5 * i, oz = ux * 1.5 * i;
      const double ax = c.GX - ux * half + ox, az = c.GZ - uz * half + oz, bx = c.GX + ux * half + ox, bz = c.GZ + uz * half + oz;
      TXGameObject* o = PlaceUnit(player, group, "Soldier", g, ax, az, taken);
      if (TXStateMachine* m = o ? o->GetStateMachine() : nullptr) {
        SetPoint(*m, "PointA", g.At(ax, az));
        SetPoint(*m, "PointB", g.At(bx, bz));
      }
      Reserve(taken, ax, az, bx, bz);
    }
    return;
  }
}

// Scouts walk to a point the map names for them: a lookout some way out from the base.
void PlaceScouts(TXPlayer& player, const TGroundView& g, double gx, double gz, std::vector<TPlaced>& taken) {
  TXGroup* group = AddGroup(player, "Scouts");
  int placed = 0;
  for (int attempt = 0; placed < 2 && attempt < 400; ++attempt) {
    const TSite from = Spiral(gx, gz, attempt, 1.5);
    const double a = 0.9 * attempt + placed, tx = from.GX + 28 * std::cos(a), tz = from.GZ + 28 * std::sin(a);
    if (!WayClear(g, taken, from.GX, from.GZ, tx, tz)) continue;
    TXGameObject* o = PlaceUnit(player, group, "Scout", g, from.GX, from.GZ, taken);
    if (TXStateMachine* m = o ? o->GetStateMachine() : nullptr) {
      m->SetValue("TargetName", player.Name + " lookout " + std::to_string(placed + 1));
      SetPoint(*m, "Target", g.At(tx, tz));
    }
    Reserve(taken, from.GX, from.GZ, tx, tz);
    ++placed;
  }
}

void PlaceBase(TXPlayer& player, const TGroundView& g, const TSite& base, int side, std::vector<TPlaced>& taken) {
  // The hall in the middle, houses beside it, a tower towards the map's middle.
  Place(player, "Settlers", "Hall", g, base.GX, base.GZ, 6.5, taken);
  Place(player, "Settlers", "House", g, base.GX - 9, base.GZ + 5, 4, taken);
  Place(player, "Settlers", "House", g, base.GX + 9, base.GZ + 5, 4, taken);
  Place(player, "Settlers", "Tower", g, base.GX + side * 11, base.GZ - 9, 3, taken);
  PlaceGuards(player, g, base.GX, base.GZ + 9, taken);
  PlaceWorkers(player, g, base.GX - side * 14, base.GZ - 4, taken);
  PlacePatrol(player, g, base.GX + side * 4, base.GZ - 16, taken);
  PlaceScouts(player, g, base.GX - side * 4, base.GZ - 12, taken);
}

// Trees where the forest's noise is dense, on dry ground clear of the bases.
int PlaceForest(TXPlayer& nature, const TGroundView& g, uint32_t seed, const std::vector<TSite>& bases,
                std::vector<TPlaced>& taken, int limit, double density) {
  int placed = 0;
  for (int32_t b = 4; b < g.H - 4 && placed < limit; b += 3)
    for (int32_t a = 4; a < g.W - 4 && placed < limit; a += 3) {
      const double x = a + 2.2 * (Unit(seed, a, b) - 0.5), z = b + 2.2 * (Unit(seed ^ 0x51ED2701u, a, b) - 0.5);
      if (Fractal(seed ^ 0x0F0E57u, x / 30, z / 30, 3) < 1 - density) continue;
      bool nearBase = false;
      for (const TSite& s : bases) nearBase = nearBase || std::hypot(s.GX - x, s.GZ - z) < 30;
      if (nearBase || !g.Dry(x, z, 1.0) || !Clear(taken, x, z, 1.0)) continue;
      if (Place(nature, "Nature", Unit(seed ^ 7u, a, b) < 0.6 ? "Pine" : "Oak", g, x, z, 1.0, taken)) ++placed;
    }
  return placed;
}

// Gives every marker of the player's units and buildings the kinds in the player's colour (the
// minimap's marker kinds are numbered by player).
void MarkOnMiniMap(TXPlayer& player, int number) {
  for (int32_t i = 0; i < player.GameObjectCount(); ++i) {
    auto* o = dynamic_cast<TXGameObject*>(player.GetGameObject(i));
    auto* marker = o && o->HasBehaviours()
                       ? dynamic_cast<TXMiniMapPrimitiveBehaviour*>(o->Behaviours()->GetByClass(KVRItemClassOf<TXMiniMapPrimitiveBehaviour>()))
                       : nullptr;
    if (marker) marker->GetOrCreatePrimitive((o->GetPlayableObject() ? cUnitMarker : cBuildingMarker) + std::to_string(number));
  }
}

// The players of a map: two sides with a base each and the forest's owner, its trees as dense as
// asked and as many as keep the map's objects within the limit. The count of objects made.
int PlacePlayers(TXProject& project, const std::vector<TSite>& bases, uint32_t seed, int limit, double density) {
  auto* terrain = dynamic_cast<TXTerrain*>(project.RenderTree()->Terrain());
  if (!terrain || !terrain->GetTerrainData()) return 0;
  TXTerrainData& d = *terrain->GetTerrainData();
  const TGroundView g{d, d.Width(), d.Height()};
  std::vector<TPlaced> taken;
  TXPlayer& red = AddPlayer(project, "Red", "Settlers", cmPlayer);
  TXPlayer& blue = AddPlayer(project, "Blue", "Settlers", cmPC);
  TXPlayer& nature = AddPlayer(project, "Nature", "Nature", cmNone);
  red.AddEnemy(&blue);
  blue.AddEnemy(&red);
  for (size_t i = 0; i < bases.size() && i < 2; ++i) PlaceBase(i == 0 ? red : blue, g, bases[i], i == 0 ? 1 : -1, taken);
  MarkOnMiniMap(red, 1);
  MarkOnMiniMap(blue, 2);
  const int sides = red.GameObjectCount() + blue.GameObjectCount();
  return sides + PlaceForest(nature, g, seed, bases, taken, limit - sides, density);
}

}  // namespace

void WriteObjectLibraries(TWritten& out) {
  WriteModelsAndActors(out);
  WriteMachines(out);
  WriteClassesAndRaces(out);
  WriteCollisionTags(out);
}

void NameObjectLibraries(TXResource& resource) {
  resource.RacesFileName = cRacesFile;
  resource.LODActorLibraryFileName = cActorLibraryFile;
  resource.MaterialLibraryInterfaceCollectionFileName = cInterfacesFile;
  resource.TileCollisionTagCollectionFileName = cTileTagsFile;
  resource.AngleCollisionTagCollectionFileName = cAngleTagsFile;
}

void PlaceDemoObjects(TXProject& project, const std::vector<TSite>& bases, uint32_t seed) {
  PlacePlayers(project, bases, seed, 1000, 0.3);
}

int PlaceStressObjects(TXProject& project, const std::vector<TSite>& bases, uint32_t seed, int count) {
  return PlacePlayers(project, bases, seed, count, 0.8);
}

}  // namespace kvr::demo
