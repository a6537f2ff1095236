#pragma once
// Track nodes: waypoints on the world joined into a graph by named, directed links. A list holds
// the nodes and finds routes through them (Dijkstra over the links, entering a node costs the
// planar distance times its DistFactor); a set holds the lists of a world, one of them active.
// Derived kinds remember the decal laid at a node (road and river graphs of the map generator)
// and mark river key points, kept in their own structured text file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TKVRBoundedReader;
class TKVRParserStruct;
class TStream;
class TXDecal;
class TXDecalInfo;
class TXPath;

class TXTrackNode : public TXScriptTrackNode {
 public:
  TXTrackNode();
  ~TXTrackNode() override;
  const char* ClassName() const override { return "TXTrackNode"; }

  int32_t Index = -1;
  std::string Name;
  std::string Group;
  TAffineVector Position{0, 0, 0};
  float DistFactor = 1;
  int32_t Layer = -1;
  // The names of the linked nodes, in link order, and the nodes they resolved to (not owned). A
  // name that matched no node when the links were resolved has no node, so the two lists may
  // differ in length.
  std::vector<std::string> NeighbourNodes;
  std::vector<TXTrackNode*> Neighbours;
  bool Bounded = false;
  TAffineVector BoundingPosition{0, 0, 0};
  TAffineVector BoundingDirection{1, 0, 0};
  float FOV = 180;  // half-angle in degrees
  bool Enabled = true;
  TAffineVector PathPosition{0, 0, 0};

  // Route search scratch.
  float SearchDistance = 0;
  bool Visited = false;
  TXTrackNode* Previous = nullptr;

  // Sets Position and PathPosition.
  void SetPosition(const TAffineVector& value);
  int32_t NeighbourCount() const { return int32_t(Neighbours.size()); }
  TXTrackNode* GetNeighbour(int32_t index) const;  // nil out of range
  bool LinksTo(const TXTrackNode* node) const;
  // Removes every link from this node to the node, with its name.
  void RemoveNeighbour(const TXTrackNode* node);

  // Text form: "Name", "Group", "Position", "DistFactor", "NeighbourNodes" with a "*" child per
  // link holding "Name". A missing key keeps the current value.
  virtual void LoadFromStruct(const TKVRParserStruct& node);
  virtual void SaveToStruct(TKVRParserStruct& node) const;
  // Binary form: name, position, layer, link count, group, 12 zero bytes, the link names. A count
  // or length that the bytes left cannot hold raises EReadError.
  void Read(TKVRBoundedReader& reader);
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;
};

// What a group route asks of the group: its grid path finder and its own move test (from a point
// toward another, where the group would arrive).
class TXTrackNodeGroup {
 public:
  virtual ~TXTrackNodeGroup() = default;
  virtual TXPath* GroupPathFinder() = 0;
  virtual TAffineVector GroupMoveTest(const TAffineVector& from, const TAffineVector& to) = 0;
};

class TXTrackNodeList {
 public:
  TXTrackNodeList() = default;
  virtual ~TXTrackNodeList();
  TXTrackNodeList(const TXTrackNodeList&) = delete;
  TXTrackNodeList& operator=(const TXTrackNodeList&) = delete;

  TAffineVectorList TrackPoints;  // the points of the last route
  float Offset = 0;               // radius of the random shift of path positions
  float PathLength = 0;           // cost of the last route

  int32_t Count() const { return int32_t(FNodes.size()); }
  TXTrackNode* GetNode(int32_t index) const;  // nil out of range
  // Appends a new node named "TrackNode" + its index.
  TXTrackNode* AddNode();
  // With checkPos, a node within 1e-6 of the position is reused (its group becomes group);
  // otherwise a new node at the position with the layer and group.
  TXTrackNode* AddTrackNode(const std::string& group, int32_t layer, bool checkPos,
                            const TAffineVector& position);
  // Removes every link to the node, frees it and renumbers the rest.
  void DeleteNode(int32_t index);
  void Clear();
  // An empty group clears the list; otherwise every node of that group (without regard to ASCII
  // case) goes, from the last to the first.
  void ClearGroup(const std::string& group);
  int32_t IndexOf(const TXTrackNode* node) const;
  TXTrackNode* FindByName(const std::string& name) const;  // exact name, first one
  // The first node whose position differs by less than 1e-5 in each component.
  TXTrackNode* FindByPosition(const TAffineVector& position) const;
  int32_t CountInLayer(int32_t layer) const;
  TXTrackNode* GetByLayerIndex(int32_t layer, int32_t index) const;
  int32_t CountInGroup(const std::string& group) const;  // exact group

  // Links: both directions, or one; nil nodes are ignored and an existing link is not doubled.
  void Connect(TXTrackNode* a, TXTrackNode* b);
  void OneSideConnect(TXTrackNode* a, TXTrackNode* b);
  // For every link A -> B whose B does not list A's name, B gets A's name and A.
  void ReflectConnections();
  // Rebuilds every node's linked nodes from its names (unknown names stay names only), then
  // reflects the links.
  void ResolveNeighbours();

  // Routes: the points go to TrackPoints (emptied first with clear), the cost to PathLength.
  bool ShortestPath(int32_t a, int32_t b, bool clear);
  bool ShortestPathByNodes(TXTrackNode* a, TXTrackNode* b, bool clear);
  static float EdgeCost(const TXTrackNode& from, const TXTrackNode& to);
  // Whether B can be reached from A over the links, disabled nodes included.
  bool PathExists(const TXTrackNode* a, const TXTrackNode* b) const;
  // The nearest node of the layer (any layer for -1) that sees the point; nil when none.
  TXTrackNode* NearestNode(int32_t layer, float x, float z) const;
  static bool SeesPoint(const TXTrackNode& node, float x, float z);
  // Every node's path position moves by up to Offset in a random direction.
  void RandomizePositions();
  bool GetPathBetweenPoints(const TAffineVector& from, const TAffineVector& to, int32_t layerTo,
                            int32_t layerFrom, bool addTarget);
  // Drops leading route points that lie behind a traveller at the point.
  void TrimPassedPoints(const TAffineVector& from);
  bool GetGroupPath(TXTrackNodeGroup* group, const TAffineVector& from, const TAffineVector& to);
  // Removes each point while the group's move test from the point before it toward the point
  // after it arrives within 0.001 of that point.
  static void SmoothForGroup(TXTrackNodeGroup& group, std::vector<TAffineVector>& points);

  void MergeCloseNodes(float dist);
  void BreakConnections(float dist);

  // List stream: offset, node count, 16 zero bytes, the nodes; the links are resolved by name
  // afterwards. Damage raises EReadError and leaves the list as it was.
  void Read(TKVRBoundedReader& reader);
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;

 protected:
  // A new node of the list's kind.
  virtual std::unique_ptr<TXTrackNode> MakeNode() const;
  TXTrackNode* Append(std::unique_ptr<TXTrackNode> node);
  void Renumber();

  std::vector<std::unique_ptr<TXTrackNode>> FNodes;
};

// The lists of a world; adding a list makes it active.
class TXTrackNodeSet {
 public:
  int32_t ActiveListIndex = -1;

  int32_t Count() const { return int32_t(FLists.size()); }
  TXTrackNodeList* GetList(int32_t index) const;  // nil out of range
  TXTrackNodeList* AddList();
  TXTrackNodeList* GetActiveList() const { return GetList(ActiveListIndex); }
  void Clear();
  // Empties every list (the world was resized).
  void ClearLists();

  // Set stream: list count, the lists, the active index. Damage raises EReadError and leaves the
  // set as it was.
  void LoadFromStream(TStream* stream);
  void SaveToStream(TStream* stream) const;

 private:
  std::vector<std::unique_ptr<TXTrackNodeList>> FLists;
};

// A node of a road or river graph with the decal laid at it (not owned).
class TXDecalTrackNode : public TXTrackNode {
 public:
  TXDecalTrackNode();
  ~TXDecalTrackNode() override;
  const char* ClassName() const override { return "TXDecalTrackNode"; }
  TXDecal* Decal = nullptr;
  TXDecalInfo* DecalInfo = nullptr;
  uint8_t DecalFlag = 0;
};

// An owning list of decal nodes, without routes or names.
class TXDecalTrackNodeList {
 public:
  int32_t Count() const { return int32_t(FNodes.size()); }
  TXDecalTrackNode* GetNode(int32_t index) const;  // nil out of range
  TXDecalTrackNode* AddNode();

 private:
  std::vector<std::unique_ptr<TXDecalTrackNode>> FNodes;
};

// A river key point: where a river course begins or fans out.
class TXRiverKeyPoint : public TXDecalTrackNode {
 public:
  TXRiverKeyPoint();
  ~TXRiverKeyPoint() override;
  const char* ClassName() const override { return "TXRiverKeyPoint"; }
  bool Start = false;
  bool Delta = false;
  int32_t Reserved = 0;

  TXRiverKeyPoint* GetNeighbour(int32_t index) const;
  // The node keys, then "Start" and "Delta".
  void LoadFromStruct(const TKVRParserStruct& node) override;
  void SaveToStruct(TKVRParserStruct& node) const override;
};

// The river key points, in their own structured text file: one section with an empty name holding
// "RiverKeyPoints", one "*" child per key point.
class TXRiverKeyPointsList : public TXTrackNodeList {
 public:
  TXRiverKeyPoint* GetKeyPoint(int32_t index) const;  // nil out of range
  // Appends a key point named "KeyPoint" + its index.
  TXRiverKeyPoint* AddKeyPoint();

  // A missing file leaves the list as it was.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream* stream);
  bool SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream* stream) const;

 protected:
  std::unique_ptr<TXTrackNode> MakeNode() const override;
};

}  // namespace kvr
