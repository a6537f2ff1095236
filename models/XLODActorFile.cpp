// The LOD actor file: one structured text section holding the actor's scene-object coordinates,
// its animation settings, pool distances, shader LOD list, dynamic uniforms and its sets with their
// levels and impostor settings. Writing writes every key; reading looks keys up by name, keeps the
// defaults of missing keys and the current value of unknown enumeration names. The editor scales
// every distance it reads by its LOD factor; saves write the values as they are held.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/text/KVRParser.h"
#include "models/KVRImposter.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XShaderLOD.h"
#include "render/scene/KVRScene.h"

namespace kvr {

namespace {

// Each table's order is part of the code: ReadEnum and WriteEnum take a name's position as the
// enumeration value, and the set helpers take it as the bit number. So "poFull" is 2. Keep every
// table in step with its enumeration, since a name moved or inserted here changes what the casts
// below produce.
constexpr std::string_view kPoolOptionNames[] = {"poNone", "poLibMat", "poFull"};
constexpr std::string_view kVisibilityCullingNames[] = {"vcInherited", "vcNone", "vcObjectBased", "vcHierarchical"};
constexpr std::string_view kObjectsSortingNames[] = {"osInherited", "osNone", "osRenderFarthestFirst",
                                                     "osRenderBlendedLast", "osRenderNearestFirst"};
constexpr std::string_view kActorOptionNames[] = {"aoNone", "aoRenderOptimize"};
constexpr std::string_view kRenderOptimizeNames[] = {"baroCompileFrameOnRequest"};
// These are the six bits that the style loop in LoadFromParserStruct walks with a fixed bound, so
// a name added here needs that bound raised too.
constexpr std::string_view kObjectStyleNames[] = {"osDirectDraw", "osDoesTemperWithColorsOrFaceWinding",
                                                  "osIgnoreDepthBuffer", "osNoVisibilityCulling",
                                                  "osParentMatrix", "osIdentityChild"};
constexpr std::string_view kImposterOptionNames[] = {"impoBlended", "impoAlphaTest", "impoPerspectiveCorrection",
                                                     "impoRotated"};
constexpr std::string_view kCompressionNames[] = {"tcDefault", "tcNone", "tcStandard", "tcHighQuality",
                                                  "tcHighSpeed"};
constexpr std::string_view kMagFilterNames[] = {"maNearest", "maLinear"};
constexpr std::string_view kMinFilterNames[] = {"miNearest",          "miLinear",
                                                "miNearestMipmapNearest", "miLinearMipmapNearest",
                                                "miNearestMipmapLinear",  "miLinearMipmapLinear"};

// N is deduced from the table, so the highest index handed to the search follows the table's
// length. "vcObjectBased" in kVisibilityCullingNames gives 2. Current comes back for a missing key
// and serves as the fallback of the search; callers pass either the present value or a fixed
// default, and that choice decides what an incomplete file leaves behind.
template <size_t N>
int ReadEnum(const TKVRParserStruct* Node, std::string_view Key, const std::string_view (&Names)[N], int Current) {
  const TKVRParserStruct* child = Node->FindChild(Key);
  if (child == nullptr) return Current;
  return StringArrayIndexOf(TKVRNameTable(Names), static_cast<int>(N) - 1, child->ReadString(), Current);
}

// A value outside the table is written as its first name instead of indexing past the end: 3 with
// kPoolOptionNames, whose last index is 2, writes "poNone".
template <size_t N>
void WriteEnum(TKVRParserStruct* Node, std::string_view Key, const std::string_view (&Names)[N], int Value) {
  Node->WriteString(Key, Value >= 0 && Value < static_cast<int>(N) ? Names[Value] : Names[0]);
}

// Builds the set from empty in a single byte, so names not listed in the file end up cleared
// instead of merged with an earlier value. One byte has room for eight names; a longer table needs
// a wider type and a larger size argument, here and in WriteSet.
template <size_t N>
uint8_t ReadSet(const TKVRParserStruct* Node, std::string_view Key, const std::string_view (&Names)[N]) {
  uint8_t set = 0;
  Node->ReadBooleanSet(Key, TKVRNameTable(Names), &set, 1);
  return set;
}

template <size_t N>
void WriteSet(TKVRParserStruct* Node, std::string_view Key, const std::string_view (&Names)[N], uint8_t Set) {
  Node->WriteBooleanSet(Key, TKVRNameTable(Names), &Set, 1);
}

// Drops W, which the file does not carry; ReadImposterBuilder puts it back as 1 for the build
// offset.
TAffineVector Affine(const TVector4f& V) { return {V.X, V.Y, V.Z}; }

// 65536, the upper end of the clamp in ReadLevel. A frame number up to 32767 multiplied by it
// still fits a signed 32-bit integer; 32768 times it is 2147483648, one too many.
constexpr int32_t kMaxScaleFrames = 1 << 16;

// A name a file gives for another file: the confined name when it is acceptable and present.
bool ConfinedExisting(const std::string& Name, std::string& Resolved) {
  // The tests run in this order because ConfineFileName fills Resolved and the existence check
  // then uses it. Use Resolved only after a true result. Callers open the file by Resolved but
  // keep Name for saving.
  return !Name.empty() && ConfineFileName(Name, Resolved) && FileStreamExists(Resolved);
}

// The file holds three components, so W is taken from the coordinates' present value and survives
// the load.
void ReadCoordinates(const TKVRParserStruct* Node, std::string_view Key, TKVRCoordinates& C, const TAffineVector& Default) {
  const TAffineVector v = Node->ReadAffineVector(Key, Default);
  C.SetAsVector({v.X, v.Y, v.Z, C.W()});
}

}  // namespace

// ---- Impostor settings of a set ------------------------------------------------------------------

static void ReadImposterBuilder(TXLODActor& Actor, TXLODActorCollection& Set, const TKVRParserStruct* Node) {
  // A set without an ImposterBuilder node keeps its impostor state untouched.
  if (Node == nullptr) return;
  const float f = GetConstLODFactor();
  const bool impostored = Node->ReadBoolean("Impostored", false);
  // The builder is made through the actor, by set index, and only when the file asks for one and
  // the set has none. That is why the builder is fetched again below instead of being held from
  // before this call.
  if (Set.ImposterBuilder() == nullptr && impostored) Actor.SetImpostored(Set.Index, true);
  // Read ahead of the null test so that a set without a builder gets its frame too;
  // WriteImposterBuilder writes this key in the same position.
  Set.ImposterFrame = Node->ReadInteger("ImposterFrame", 0);
  TKVRStaticImposterBuilder* b = Set.ImposterBuilder();
  if (b == nullptr) return;
  b->SetSampleSize(Node->ReadInteger("SampleSize", 64));
  b->SetSamplingRatioBias(Node->ReadSingle("SamplingRatioBias", 1.5f));
  // A non-empty list replaces all coronas. With a missing or empty list the existing coronas stay,
  // and the single "Samples" key sets the count of the first one, if there is one.
  if (const TKVRParserStruct* coronas = Node->FindChild("Coronas"); coronas != nullptr && coronas->GetCount() > 0) {
    // Clearing and adding happen inside one update, so BeginUpdate and EndUpdate must stay paired
    // around the whole loop.
    b->Coronas().BeginUpdate();
    b->Coronas().Clear();
    for (int i = 0; i < coronas->GetCount(); ++i) {
      const TKVRParserStruct* c = coronas->GetChild(i);
      // Only the first corona defaults to 8 samples; a later entry without the key gets 0.
      b->Coronas().AddCorona(c->ReadSingle("Elevation", 0), c->ReadInteger("Samples", i == 0 ? 8 : 0));
    }
    b->Coronas().EndUpdate();
  } else if (b->Coronas().Count() > 0) {
    b->Coronas().Items(0)->SetSamples(Node->ReadInteger("Samples", 8));
  }
  // Lighting and ImposterReference are stored as numbers, not names, so ReadEnum cannot screen
  // them. Each is range-checked before its cast: a lighting number outside the enumeration becomes
  // siblLocalLighting, and a reference outside its own becomes irCenter.
  const int lighting = Node->ReadInteger("Lighting", 2);
  b->SetLighting(lighting >= siblNoLighting && lighting <= siblLocalLighting ? static_cast<TSIBLigthing>(lighting)
                                                                            : siblLocalLighting);
  b->SetSamplesAlphaScale(Node->ReadSingle("SamplesAlphaScale", 1));
  b->SetBackColor(Node->ReadColor("BackColor", {0, 0, 0, 0}));
  const TAffineVector offset = Node->ReadAffineVector("BuildOffset", {0, 0, 0});
  b->SetBuildOffset({offset.X, offset.Y, offset.Z, 1});
  // ReadSet starts from empty, so without this test a file lacking the key would wipe the options
  // the builder already has.
  if (Node->FindChild("ImposterOptions") != nullptr)
    b->ImposterOptions = ReadSet(Node, "ImposterOptions", kImposterOptionNames);
  // Applied whether or not the options were read, so impoRotated is on after each load even if the
  // file's set omits it.
  b->ImposterOptions |= ImposterOptionBit(impoRotated);
  const int reference = Node->ReadInteger("ImposterReference", 0);
  b->SetImposterReference(reference >= irCenter && reference <= irBottom ? static_cast<TImposterReference>(reference)
                                                                         : irCenter);
  b->AlphaTreshold = Node->ReadSingle("AlphaTreshold", 0.3f);
  // Compression and the two filters pass fixed fallbacks, not the builder's present values: a
  // missing or unknown name gives tcNone, maLinear or miLinear.
  b->Compression = static_cast<TKVRTextureCompression>(
      ReadEnum(Node, "Compression", kCompressionNames, static_cast<int>(TKVRTextureCompression::tcNone)));
  b->MagFilter = static_cast<TKVRMagFilter>(ReadEnum(Node, "MagFilter", kMagFilterNames, maLinear));
  b->MinFilter = static_cast<TKVRMinFilter>(ReadEnum(Node, "MinFilter", kMinFilterNames, miLinear));
  // Without the key the builder keeps its own minimum distance, which must not be multiplied by
  // the factor a second time.
  if (Node->FindChild("MinDistance") != nullptr) b->SetMinDistance(Node->ReadSingle("MinDistance", 0) * f);
}

// The first two keys are written for each set, with or without a builder, because the reader needs
// "Impostored" to decide whether to create one. The remaining keys exist only when there is a
// builder to take them from.
static void WriteImposterBuilder(const TXLODActorCollection& Set, TKVRParserStruct* Node) {
  Node->WriteBoolean("Impostored", Set.Impostored);
  Node->WriteInteger("ImposterFrame", Set.ImposterFrame);
  TKVRStaticImposterBuilder* b = Set.ImposterBuilder();
  if (b == nullptr) return;
  Node->WriteInteger("SampleSize", b->SampleSize());
  Node->WriteSingle("SamplingRatioBias", b->SamplingRatioBias());
  // Repeats the first corona's count beside the full list. Coronas with 24 and 16 samples give
  // "Samples" 24, which the reader uses only when the list is missing or empty.
  if (b->Coronas().Count() > 0) Node->WriteInteger("Samples", b->Coronas().Items(0)->Samples());
  TKVRParserStruct* coronas = Node->ForceChild("Coronas");
  // Emptied first so that writing into a node that already holds coronas does not leave old
  // entries behind the new ones.
  coronas->Clear();
  for (int i = 0; i < b->Coronas().Count(); ++i) {
    // All coronas share one name, so the reader tells them apart by position; their order in the
    // file is their order in the builder.
    TKVRParserStruct* c = coronas->ForceChild("*");
    c->WriteSingle("Elevation", b->Coronas().Items(i)->Elevation());
    c->WriteInteger("Samples", b->Coronas().Items(i)->Samples());
  }
  Node->WriteInteger("Lighting", b->Lighting());
  Node->WriteSingle("SamplesAlphaScale", b->SamplesAlphaScale());
  Node->WriteColor("BackColor", b->BackColor());
  Node->WriteAffineVector("BuildOffset", Affine(b->BuildOffset()));
  WriteSet(Node, "ImposterOptions", kImposterOptionNames, b->ImposterOptions);
  Node->WriteInteger("ImposterReference", b->ImposterReference());
  Node->WriteSingle("AlphaTreshold", b->AlphaTreshold);
  WriteEnum(Node, "Compression", kCompressionNames, static_cast<int>(b->Compression));
  WriteEnum(Node, "MagFilter", kMagFilterNames, b->MagFilter);
  WriteEnum(Node, "MinFilter", kMinFilterNames, b->MinFilter);
  Node->WriteSingle("MinDistance", b->MinDistance());
}

// ---- Levels --------------------------------------------------------------------------------------

static void ReadLevel(TXLODActorCollection& Set, const TKVRParserStruct* Node) {
  // The range identifies a level, so an entry lacking either end is skipped whole, including its
  // mesh.
  if (Node->FindChild("DistanceMin") == nullptr || Node->FindChild("DistanceMax") == nullptr) return;
  const float f = GetConstLODFactor();
  const float dmin = Node->ReadSingle("DistanceMin", 0) * f;
  const float dmax = Node->ReadSingle("DistanceMax", 0) * f;
  // The lookup uses scaled distances because levels hold them that way: with a factor of 0.5, a
  // stored range of 20 to 80 is searched as 10 to 40. A level found this way is overwritten by
  // this entry; otherwise one is added and given the range, so a repeated range does not add a
  // second level.
  TXLODActorItem* level = Set.FindLevelByRange(dmin, dmax);
  if (level == nullptr) {
    level = Set.AddLevel();
    level->SetDistanceMin(dmin);
    level->SetDistanceMax(dmax);
  }
  // A level stores at least one actor frame per stored frame: below 1 would divide by zero. Far
  // more frames per stored frame than any animation has would overflow the frame arithmetic.
  level->ScaleFrames = std::clamp(Node->ReadInteger("ScaleFrames", 1), 1, kMaxScaleFrames);
  // The fallback is afpNone, not the level's present value, so a reused level does not keep its
  // old interpolation when the key is missing.
  level->FrameInterpolation = static_cast<TActorFrameInterpolation>(
      ReadEnum(Node, "FrameInterpolation", cActorFrameInterpolationNames, afpNone));
  level->TangentSpace = Node->ReadBoolean("TangentSpace", false);
  level->TangentSpaceFake = Node->ReadBoolean("TangentSpaceFake", false);
  level->BinormalsTexCoordIndex = Node->ReadInteger("BinormalsTexCoordIndex", 1);
  level->TangentsTexCoordIndex = Node->ReadInteger("TangentsTexCoordIndex", 2);
  level->WeightsTexCoordIndex = Node->ReadInteger("WeightsTexCoordIndex", 4);
  level->MatIndicesTexCoordIndex = Node->ReadInteger("MatIndicesTexCoordIndex", 5);
  level->TangentSpaceFileName = Node->ReadString("TangentSpaceFileName");
  const std::string mesh = Node->ReadString("MeshObjects.LoadFromFile");
  std::string resolved;
  // The data comes from the resolved file, while LoadLODMesh is told the name as the file gives
  // it. If the name is refused, the file is absent or the stream cannot be opened, the level still
  // exists with its range and settings, but no mesh is loaded here.
  if (ConfinedExisting(mesh, resolved)) {
    if (std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmFileLoad)) level->LoadLODMesh(mesh, stream.get());
  }
  // The name stays with the level even when its file is missing, so a save keeps it.
  level->FileName = mesh;
}

// Both distance keys are always written, which ReadLevel requires before it accepts an entry.
static void WriteLevel(const TXLODActorItem& Level, TKVRParserStruct* Node) {
  Node->WriteInteger("ScaleFrames", Level.ScaleFrames);
  Node->WriteSingle("DistanceMin", Level.DistanceMin());
  Node->WriteSingle("DistanceMax", Level.DistanceMax());
  WriteEnum(Node, "FrameInterpolation", cActorFrameInterpolationNames, Level.FrameInterpolation);
  Node->WriteBoolean("TangentSpace", Level.TangentSpace);
  Node->WriteBoolean("TangentSpaceFake", Level.TangentSpaceFake);
  Node->WriteInteger("BinormalsTexCoordIndex", Level.BinormalsTexCoordIndex);
  Node->WriteInteger("TangentsTexCoordIndex", Level.TangentsTexCoordIndex);
  Node->WriteInteger("WeightsTexCoordIndex", Level.WeightsTexCoordIndex);
  Node->WriteInteger("MatIndicesTexCoordIndex", Level.MatIndicesTexCoordIndex);
  Node->WriteString("TangentSpaceFileName", Level.TangentSpaceFileName);
  Node->WriteString("MeshObjects.LoadFromFile", Level.FileName);
}

// ---- The actor -----------------------------------------------------------------------------------

void TXLODActor::LoadFromParserStruct(const TKVRParserStruct* Node) {
  // Reads everything except the active set and level, the start, end and current frame and the
  // frame delta. ApplyLoaded reads those from the same node once this method has filled the sets
  // and animations they refer to, so a caller using this method alone does not get them.
  const float f = GetConstLODFactor();
  AutoCentering = ReadSet(Node, "AutoCentering", cMeshAutoCenteringNames);
  // The defaults for Direction and Up are perpendicular, so a file with neither key still gives a
  // valid orientation. Keep them so if either is changed.
  ReadCoordinates(Node, "Direction", *Direction(), {0, 1, 0});
  ReadCoordinates(Node, "Up", *Up(), {0, 0, -1});
  ReadCoordinates(Node, "Position", *Position(), {0, 0, 0});
  ReadCoordinates(Node, "Scale", *TKVRBaseSceneObject::Scale(), {1, 1, 1});
  HorizonRadiusFactor = Node->ReadSingle("HorizonRadiusFactor", 1);
  SortID = Node->ReadInteger("SortID", 0);
  CustomExtents = Node->ReadBoolean("CustomExtents", false);
  // The extents are read only with the flag on; otherwise the members keep their values.
  // SaveToParserStruct writes them under the same condition.
  if (CustomExtents) {
    CustomExtentsMin = Node->ReadAffineVector("CustomExtentsMin", {-0.5f, -0.5f, -0.5f});
    CustomExtentsMax = Node->ReadAffineVector("CustomExtentsMax", {0.5f, 0.5f, 0.5f});
  }
  MeshPooled = Node->ReadBoolean("MeshPooled", false);
  MeshChildPooled = static_cast<TXPoolOption>(ReadEnum(Node, "MeshChildPooled", kPoolOptionNames, MeshChildPooled));
  MeshPoolMinDist.Set(Node->ReadSingle("MeshPoolMinDist", 0) * f);
  MeshPoolMaxDist.Set(Node->ReadSingle("MeshPoolMaxDist", 0) * f);
  MeshChildPoolMaxDist.Set(Node->ReadSingle("MeshChildPoolMaxDist", 0) * f);
  // The presence of the key, not its value, selects the older form, and "ShaderLODList" is then
  // ignored. Saving writes only "ShaderLODList", so an older file that is loaded and saved comes
  // out in the newer form.
  if (Node->FindChild("MatPooled") != nullptr) {
    // The older pool form: one shader LOD over the pooled band.
    TXShaderLODList& list = ShaderLODList();
    list.Clear();
    list.Enabled = Node->ReadBoolean("MatPooled", false);
    list.ChildPooled = static_cast<TXPoolOption>(ReadEnum(Node, "MatChildPooled", kPoolOptionNames, list.ChildPooled));
    // The list was cleared above, so a file with "MatPooled" false ends with no shader LOD. When
    // it is true, the plain and IM ranges get the same band: 10 to 200 with a factor of 0.5
    // becomes 5 to 100 for both.
    if (list.Enabled) {
      TXShaderLOD* lod = list.Add();
      const float lo = Node->ReadSingle("MatPoolMinDist", 0) * f;
      const float hi = Node->ReadSingle("MatPoolMaxDist", 0) * f;
      lod->SetMinDist(lo);
      lod->SetMinDistIM(lo);
      lod->SetMaxDist(hi);
      lod->SetMaxDistIM(hi);
      lod->ShaderID = -1;
      lod->ShaderIDIM = -2;
    }
    list.SetChildPoolMax(Node->ReadSingle("MatChildPoolMaxDist", 0) * f);
    // Called after the entry and the child limit are in place, so the list's range is worked out
    // from the new distances.
    list.UpdateRange();
  } else {
    ShaderLODList().LoadFromParserStruct(Node->FindChild("ShaderLODList"));
  }
  DynamicUniforms().LoadFromParserStruct(Node->FindChild("DynamicUniforms"));
  // The default is scaled as well: without the key and with a factor of 0.5 the actor gets 50, not
  // 100.
  SetDistanceMax(Node->ReadSingle("DistanceMax", 100) * f);
  // The angles are stored as read: Direction and Up already carry the rotation.
  Rotation()->Initialize({Node->ReadSingle("PitchAngle", 0), Node->ReadSingle("TurnAngle", 0),
                          Node->ReadSingle("RollAngle", 0), Rotation()->W()});
  SetShowAxes(Node->ReadBoolean("ShowAxes", false));
  SetTag(Node->ReadInteger("Tag", 0));
  // TagFloat goes through the LOD factor like the distances, so code that reads it sees the scaled
  // number.
  TagFloat = Node->ReadSingle("TagFloat", 0) * f;
  SetVisibilityCulling(static_cast<TKVRVisibilityCulling>(
      ReadEnum(Node, "VisibilityCulling", kVisibilityCullingNames, VisibilityCulling())));
  // A file without the key hides the actor.
  SetVisible(Node->ReadBoolean("Visible", false));
  SetNormalsOrientation(static_cast<TMeshNormalsOrientation>(
      ReadEnum(Node, "NormalsOrientation", cMeshNormalsOrientationNames, NormalsOrientation())));
  SetObjectsSorting(static_cast<TKVRObjectsSorting>(ReadEnum(Node, "ObjectsSorting", kObjectsSortingNames, ObjectsSorting())));
  SetOptions(ReadSet(Node, "Options", kActorOptionNames));
  SetRenderOptimizeOptions(ReadSet(Node, "RenderOptimizeOptions", kRenderOptimizeNames));
  const uint8_t styles = ReadSet(Node, "ObjectStyle", kObjectStyleNames);
  // Every style is either included or excluded, so those absent from the file are switched off
  // instead of lingering. A file naming only osIgnoreDepthBuffer yields the byte 4: style 2 is
  // included, and 0, 1, 3, 4 and 5 are excluded.
  for (int s = 0; s < 6; ++s) {
    if (styles & (1u << s)) {
      IncludeObjectStyle(s);
    } else {
      ExcludeObjectStyle(s);
    }
  }
  AnimationMode = static_cast<TActorAnimationMode>(
      ReadEnum(Node, "AnimationMode", cActorAnimationModeNames, AnimationMode));
  FrameInterpolation = static_cast<TActorFrameInterpolation>(
      ReadEnum(Node, "FrameInterpolation", cActorFrameInterpolationNames, FrameInterpolation));
  // Both members start equal, but saving writes OrignInterval, so a later change to Interval alone
  // does not reach the file.
  Interval = OrignInterval = Node->ReadInteger("Interval", 100);
  Reference = static_cast<TActorAnimationReference>(
      ReadEnum(Node, "Reference", cActorAnimationReferenceNames, Reference));
  std::string resolved;
  const std::string animations = Node->ReadString("Animations.LoadFromFile");
  // Loading uses the resolved name, then FileName is set back to the name as read. The assignment
  // has to follow the load and runs even when nothing was loaded, so a save repeats the original
  // entry.
  if (ConfinedExisting(animations, resolved)) {
    OwnAnimations().LoadFromFile(resolved);
  }
  OwnAnimations().FileName = animations;
  // Only the name is taken here; ApplyLoaded loads the frames after this method returns.
  FileNameTransformationFrameList = Node->ReadString("TransformationFrameList.LoadFromFile");
  SetUseMeshMaterials(Node->ReadBoolean("UseMeshMaterials", false));
  IgnoreMissingTextures = Node->ReadBoolean("IgnoreMissingTextures", true);
  // Entries are matched to sets by name, not by position or node name. An entry whose name is
  // already known adds its levels to that set, and two entries with one name therefore end up in a
  // single set.
  if (const TKVRParserStruct* items = Node->FindChild("ActorList.Items")) {
    for (const TKVRParserStruct* child : items->Children()) {
      const std::string name = child->ReadString("Name");
      TXLODActorCollection* set = FindCollectionByName(name);
      if (set == nullptr) {
        set = AddCollection();
        set->Name = name;
      }
      if (const TKVRParserStruct* levels = child->FindChild("LODList.Items"))
        for (const TKVRParserStruct* level : levels->Children()) ReadLevel(*set, level);
      set->CollisionMeshIndex = child->ReadInteger("collisionmeshindex", 0);
      ReadImposterBuilder(*this, *set, child->FindChild("ImposterBuilder"));
      // Also dropped for a set that was found by name, since its levels and impostor settings may
      // just have changed.
      set->Precompiled = false;
    }
  }
}

// Fills the given node with the keys that both LoadFromParserStruct and ApplyLoaded look up, so a
// key added to either reader belongs here as well. Distances go out without dividing by the LOD
// factor.
void TXLODActor::SaveToParserStruct(TKVRParserStruct* Node) {
  WriteSet(Node, "AutoCentering", cMeshAutoCenteringNames, AutoCentering);
  Node->WriteAffineVector("Direction", Direction()->GetAsAffineVector());
  Node->WriteAffineVector("Up", Up()->GetAsAffineVector());
  Node->WriteAffineVector("Position", Position()->GetAsAffineVector());
  Node->WriteAffineVector("Scale", TKVRBaseSceneObject::Scale()->GetAsAffineVector());
  Node->WriteSingle("HorizonRadiusFactor", HorizonRadiusFactor);
  Node->WriteInteger("SortID", SortID);
  Node->WriteBoolean("CustomExtents", CustomExtents);
  if (CustomExtents) {
    Node->WriteAffineVector("CustomExtentsMin", CustomExtentsMin);
    Node->WriteAffineVector("CustomExtentsMax", CustomExtentsMax);
  }
  Node->WriteBoolean("MeshPooled", MeshPooled);
  WriteEnum(Node, "MeshChildPooled", kPoolOptionNames, MeshChildPooled);
  Node->WriteSingle("MeshPoolMinDist", MeshPoolMinDist.Value);
  Node->WriteSingle("MeshPoolMaxDist", MeshPoolMaxDist.Value);
  Node->WriteSingle("MeshChildPoolMaxDist", MeshChildPoolMaxDist.Value);
  ShaderLODList().SaveToParserStruct(Node->ForceChild("ShaderLODList"));
  DynamicUniforms().SaveToParserStruct(Node->ForceChild("DynamicUniforms"));
  Node->WriteSingle("DistanceMax", DistanceMax());
  Node->WriteSingle("RollAngle", RollAngle());
  Node->WriteSingle("PitchAngle", PitchAngle());
  Node->WriteSingle("TurnAngle", TurnAngle());
  Node->WriteBoolean("ShowAxes", ShowAxes());
  Node->WriteInteger("Tag", Tag());
  Node->WriteSingle("TagFloat", TagFloat);
  WriteEnum(Node, "VisibilityCulling", kVisibilityCullingNames, VisibilityCulling());
  Node->WriteBoolean("Visible", Visible());
  WriteEnum(Node, "NormalsOrientation", cMeshNormalsOrientationNames, NormalsOrientation());
  WriteEnum(Node, "ObjectsSorting", kObjectsSortingNames, ObjectsSorting());
  WriteSet(Node, "Options", kActorOptionNames, Options());
  WriteSet(Node, "RenderOptimizeOptions", kRenderOptimizeNames, RenderOptimizeOptions());
  WriteSet(Node, "ObjectStyle", kObjectStyleNames, ObjectStyle());
  WriteEnum(Node, "AnimationMode", cActorAnimationModeNames, AnimationMode);
  // This key, the delta, the start and end frames and the two indices further down are the ones
  // ApplyLoaded reads back.
  Node->WriteInteger("CurrentFrame", CurrentFrame());
  Node->WriteSingle("CurrentFrameDelta", CurrentFrameDelta);
  Node->WriteInteger("StartFrame", StartFrame());
  Node->WriteInteger("EndFrame", EndFrame());
  WriteEnum(Node, "FrameInterpolation", cActorFrameInterpolationNames, FrameInterpolation);
  Node->WriteInteger("Interval", OrignInterval);
  WriteEnum(Node, "Reference", cActorAnimationReferenceNames, Reference);
  Node->WriteString("Animations.LoadFromFile", OwnAnimations().FileName);
  Node->WriteString("TransformationFrameList.LoadFromFile", FileNameTransformationFrameList);
  Node->WriteBoolean("UseMeshMaterials", UseMeshMaterials());
  Node->WriteBoolean("IgnoreMissingTextures", IgnoreMissingTextures);
  Node->WriteInteger("LODIndex", LODIndex());
  Node->WriteInteger("ActorIndex", ActorIndex());
  TKVRParserStruct* items = Node->ForceChild("ActorList.Items");
  // Clearing removes sets left from an earlier save into the same node, for instance when the
  // actor now has two sets and had three. The level lists below need no clearing of their own
  // because their parents are new.
  items->Clear();
  for (int s = 0; s < ActorCount(); ++s) {
    const TXLODActorCollection& set = *GetCollection(s);
    TKVRParserStruct* child = items->ForceChild(std::to_string(s));
    child->WriteString("Name", set.Name);
    TKVRParserStruct* levels = child->ForceChild("LODList.Items");
    for (int l = 0; l < set.GetCount(); ++l) WriteLevel(*set.GetItem(l), levels->ForceChild(std::to_string(l)));
    WriteImposterBuilder(set, child->ForceChild("ImposterBuilder"));
  }
}

// Parses into a temporary document and drops the result; callers that need to know whether reading
// worked use the overload that takes a document.
void TXLODActor::LoadFromStream(const std::string& FileName, TStream* Stream) {
  TKVRParserEx doc;
  LoadFromStream(FileName, Stream, doc);
}

bool TXLODActor::LoadFromStream(const std::string& FileName, TStream* Stream, TKVRParserEx& Document) {
  (void)FileName;
  // The actor is emptied before parsing, so a null stream or a failed read leaves it without its
  // former contents.
  BeginLoading();
  Document.SetWriting(false);
  const bool read = Stream != nullptr && Document.LoadFromStream(Stream);
  // ApplyLoaded runs even with a null node, so the emptied actor still has its matrix and ranges
  // brought up to date. The return value reports only the parse: a document that reads correctly
  // but has no section returns true.
  ApplyLoaded(read && Document.GetCount() > 0 ? Document.GetSection(0) : nullptr);
  return read;
}

// For a document that is already parsed. Only its first section is used, and one without sections
// leaves the actor emptied.
void TXLODActor::LoadFromDocument(const TKVRParserEx& Document) {
  BeginLoading();
  ApplyLoaded(Document.GetCount() > 0 ? Document.GetSection(0) : nullptr);
}

// Common first step of both loading paths; it must run before ApplyLoaded, which adds to whatever
// sets are present.
void TXLODActor::BeginLoading() {
  ClearCollections();
  FinishLoading();
  ResetLODState();
  // Without this, a load that ends with no node would find the previous actor's name here, and
  // ApplyLoaded would load those frames again.
  FileNameTransformationFrameList.clear();
}

// Second half of a load. The order matters: first the keys, then the transformation frames, then
// the matrix, scaling and centring over the loaded data, and last the selections and derived
// ranges.
void TXLODActor::ApplyLoaded(const TKVRParserStruct* node) {
  if (node != nullptr) LoadFromParserStruct(node);
  std::string resolved;
  if (ConfinedExisting(FileNameTransformationFrameList, resolved)) {
    // The name is copied before the load and restored after it, so the member keeps the file's own
    // wording and not the resolved name, whatever the loader stores there.
    const std::string name = FileNameTransformationFrameList;
    LoadTransformationFrames(resolved);
    FileNameTransformationFrameList = name;
  }
  TransformationChanged();
  RebuildMatrix();
  PerformLoadScale();
  PerformAutoCentering();
  CheckVertexColors();
  // These select among sets, levels and frames, so they wait until all of those are loaded. A
  // missing key selects 0.
  if (node != nullptr) {
    SetActorIndex(node->ReadInteger("ActorIndex", 0));
    SetLODIndex(node->ReadInteger("LODIndex", 0));
    SetStartFrame(node->ReadInteger("StartFrame", 0));
    SetEndFrame(node->ReadInteger("EndFrame", 0));
    SetCurrentFrame(node->ReadInteger("CurrentFrame", 0));
  }
  // Blend and delta are set after SetCurrentFrame so that the values given here are the ones that
  // remain. With no node the delta is 0.
  CurrentFrameBlend = -1;
  CurrentFrameDelta = node != nullptr ? node->ReadSingle("CurrentFrameDelta", 0) : 0;
  // Run last, and also without a node, because the pool and LOD distances may have changed or
  // gone.
  UpdateMeshPoolIMRanges();
  UpdateDistanceMax();
}

void TXLODActor::LoadFromFile(const std::string& FileName) {
  // A missing file returns before anything is cleared, so the actor keeps its contents, unlike a
  // file that opens but fails to parse.
  if (!FileStreamExists(FileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad);
  if (stream) LoadFromStream(FileName, stream.get());
}

void TXLODActor::SaveToStream(const std::string& FileName, TStream* Stream) {
  (void)FileName;
  TKVRParserEx doc;
  // The document gets exactly one section, the one both loaders take with GetSection(0).
  SaveToParserStruct(doc.AddSection(nullptr));
  doc.SaveToStream(Stream);
}

void TXLODActor::SaveToFile(const std::string& FileName) {
  TKVRParserEx doc;
  SaveToParserStruct(doc.AddSection(nullptr));
  // The caller gets no result from a failed save; the debug log is the only sign of it.
  if (!doc.SaveToFile(FileName)) DebugLogError("TXLODActor.SaveToFile: " + FileName + " could not be saved");
}

}  // namespace kvr
