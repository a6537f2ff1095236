/*
 * Stands in for the sections of a map file and the libraries a resource set loads, so that a test
 * can follow a map through writing and reading. Each section double holds a number, puts it in the
 * stream as a named text block and checks the name on reading, which turns a wrong section order
 * into an exception. TMapResourceRig adds makers for these doubles on top of the ones TProjectRig
 * installs, and TMapProject builds a project from them. The makers capture the rig, so it must
 * exist before the project and outlast it.
 */
#pragma once
// A headless project with the real map container and resource set; the libraries and map
// managers of later subsystems are recording doubles that log the names they are given, in one
// log, in call order. The test runs in a work folder of its own, so relative library names land
// there.
#include "ProjectFixture.h"

#include <charconv>
#include <map>

#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "project/XMapRoles.h"
#include "project/XResource.h"
#include "render/game/XRender.h"
#include "support/KVRTestSupport.h"

namespace kvr::test {

class TRecordingDecals final : public TXDecalLibraryRole, TLogged {
public:
  explicit TRecordingDecals(TCallLog& log) : TLogged(log, "decals") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f); }
  void LoadMaterials(const std::string& f) override { Log("LoadMaterials " + f); }
  void Clear() override { Log("Clear"); }
};

class TRecordingSoundLibrary final : public TXSoundLibraryRole {
public:
  explicit TRecordingSoundLibrary(std::string name) : FName(std::move(name)) {}
  std::string Name() const override { return FName; }

private:
  std::string FName;
};

class TRecordingSoundLibraries final : public TXSoundLibrariesRole, TLogged {
public:
  explicit TRecordingSoundLibraries(TCallLog& log) : TLogged(log, "sounds") {}
  void LoadFromFile(const std::string& f) override {
    Log("LoadFromFile " + f);
    // The file is not opened: each load adds one library named "ambient", whatever the path. Two
    // loads leave two entries, and FindLibrary returns the first.
    Libraries.emplace_back(std::make_unique<TRecordingSoundLibrary>("ambient"));
  }
  // Returns null until a load has added a match. The pointer stays owned by Libraries; the entries
  // are held by unique_ptr, so it remains valid when a later load makes the vector grow.
  TXSoundLibraryRole* FindLibrary(const std::string& name) override {
    for (auto& l : Libraries)
      if (SameText(l->Name(), name)) return l.get();
    return nullptr;
  }
  std::vector<std::unique_ptr<TRecordingSoundLibrary>> Libraries;
};

class TRecordingEffectsLibrary final : public TXParticleEffectsRole, TLogged {
public:
  explicit TRecordingEffectsLibrary(TCallLog& log) : TLogged(log, "pfx") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f); }
};

class TRecordingSources final : public TXParticleSourcesRole, TLogged {
public:
  explicit TRecordingSources(TCallLog& log) : TLogged(log, "sources") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f); }
};

class TRecordingPatterns final : public TXPatternLibraryRole, TLogged {
public:
  explicit TRecordingPatterns(TCallLog& log) : TLogged(log, "patterns") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f + " in " + RootDir + "*" + RootExt); }
};

class TRecordingFileTarget final : public TXResourceFileTarget, TLogged {
public:
  // The prefix comes from the maker, so one class can serve several file targets and their entries
  // still differ in the log.
  TRecordingFileTarget(TCallLog& log, std::string prefix) : TLogged(log, std::move(prefix)) {}
  void LoadResourceFile(const std::string& key, const std::string& f) override { Log(key + " " + f); }
};

class TRecordingCover final : public TXCoverManagerRole, TLogged {
public:
  explicit TRecordingCover(TCallLog& log) : TLogged(log, "cover") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f); }
};

// A block of the map file that names its writer: "<name> block <n>". Reading checks the name and
// raises EReadError for anything else.
inline void WriteBlock(TStream& stream, const std::string& name, int32_t n) {
  // For the section "ai" with the value 7 the stream gets the string "ai block 7".
  WriteStreamString(&stream, name + " block " + std::to_string(n));
}
inline void ReadBlock(TStream& stream, const std::string& name, int32_t& n) {
  std::string text;
  ReadStreamString(&stream, text);
  const std::string prefix = name + " block ";
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // test. A section that meets another's block stops here, and the message names the section that
  // was reading.
  if (text.rfind(prefix, 0) != 0) throw EReadError("Stream read error (" + name + ")");
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size();
  // The parse has to end exactly at the end of the text: "ai block 12x" stops at the x and raises.
  // A leading minus is accepted, so negative values come back as they were written.
  if (std::from_chars(first, last, n).ptr != last) throw EReadError("Stream read error (" + name + ")");
}

class TRecordingSection final : public TXMapStreamRole, TLogged {
public:
  // The base is initialised before FName, so it must get a copy of the name; moving it there would
  // leave FName empty and break the block names.
  TRecordingSection(TCallLog& log, std::string name) : TLogged(log, name), FName(std::move(name)) {}
  void WriteMapStream(TStream& s) override { WriteBlock(s, FName, Value); }
  void ReadMapStream(TStream& s, int32_t version) override {
    // The log entry comes after the block has been read, so a block with a wrong name raises and
    // leaves no "Read" entry.
    ReadBlock(s, FName, Value);
    Log("Read v" + std::to_string(version));
  }
  void Clear() override {
    Value = 0;
    Log("Clear");
  }
  int32_t Value = 0;

private:
  std::string FName;
};

class TRecordingAIRegionsSection final : public TXAIRegionsRole, TLogged {
public:
  explicit TRecordingAIRegionsSection(TCallLog& log) : TLogged(log, "ai") {}
  void WriteMapStream(TStream& s) override { WriteBlock(s, "ai", Value); }
  void ReadMapStream(TStream& s, int32_t version) override {
    ReadBlock(s, "ai", Value);
    Log("Read v" + std::to_string(version));
  }
  // Unlike TRecordingSection, this resets the value without a log entry; a test has to look at
  // Value to see it.
  void Clear() override { Value = 0; }
  int32_t Value = 0;
};

class TRecordingAmbientSection final : public TXAmbientSoundRole, TLogged {
public:
  explicit TRecordingAmbientSection(TCallLog& log) : TLogged(log, "ambient") {}
  // A null library is allowed and shows up as "ambient.SetLibrary none".
  void SetLibrary(TXSoundLibraryRole* library) override { Log("SetLibrary " + (library ? library->Name() : "none")); }
  void WriteMapStream(TStream& s) override { WriteBlock(s, "ambient", Value); }
  // The version is ignored and nothing is logged, so only Value tells that the section was read.
  void ReadMapStream(TStream& s, int32_t) override { ReadBlock(s, "ambient", Value); }
  void Clear() override { Value = 0; }
  int32_t Value = 0;
};

// A terrain of the map's size whose own stream is a block holding its size and a value.
class TRecordingTerrain final : public TXTerrainPart, public TXMapTerrainRole {
public:
  int32_t TerrainWidth() const override { return Width; }
  int32_t TerrainHeight() const override { return Height; }
  void SetMapSize(int32_t w, int32_t h) override { Width = w, Height = h; }
  void WriteMapStream(TStream& s) override {
    WriteBlock(s, "terrain", Value);
    // Width and height follow the block in this order, and ReadMapStream must take them in the
    // same order.
    WriteStreamInteger(&s, Width);
    WriteStreamInteger(&s, Height);
  }
  void ReadMapStream(TStream& s, bool oldForm) override {
    ReadBlock(s, "terrain", Value);
    // The size from the stream replaces whatever SetMapSize gave before.
    Width = ReadStreamInteger(&s);
    Height = ReadStreamInteger(&s);
    OldForm = oldForm;
    // Counted last, so a read that raised on the way is not included.
    ++Reads;
  }
  void SetTerrainSet(TXTerrainSet* set) override { Set = set; }
  TXTerrainSet* TerrainSet() const override { return Set; }
  void FillTiles(int32_t brush) override { FilledWith = brush; }
  int32_t ColorMode() const override { return Mode; }
  // FilledWith starts at -1 so that a fill with brush 0 can be told from no fill at all.
  int32_t Width = 0, Height = 0, Value = 0, Mode = 0, Reads = 0, FilledWith = -1;
  bool OldForm = false;
  TXTerrainSet* Set = nullptr;
};

class TRecordingSoundVolumes final : public TXSoundVolumesPart, public TXMapStreamRole {
public:
  void WriteMapStream(TStream& s) override { WriteBlock(s, "volumes", Value); }
  void ReadMapStream(TStream& s, int32_t) override { ReadBlock(s, "volumes", Value); }
  int32_t Value = 0;
};

// The rig with the map and resource set left to the project's own makers.
class TMapResourceRig {
public:
  TMapResourceRig() {
    TXProjectMakers& m = ProjectMakers();
    // The Rig member is complete before this body runs and has just installed its recording map
    // and resource set. Both have to be cleared here, afterwards; its other doubles, such as the
    // edit and game managers, stay in place.
    m.Map = nullptr;
    m.Resource = nullptr;
    TXResourceMakers& r = ResourceMakers();
    // This and the makers below capture the rig's address and hand out its log by reference, which
    // is why the rig can be neither copied nor assigned.
    r.Decals = [this] { return std::make_unique<TRecordingDecals>(Rig.Log); };
    r.SoundLibraries = [this] { return std::make_unique<TRecordingSoundLibraries>(Rig.Log); };
    r.ParticleEffects = [this] { return std::make_unique<TRecordingEffectsLibrary>(Rig.Log); };
    r.ParticleSources = [this] { return std::make_unique<TRecordingSources>(Rig.Log); };
    r.Patterns = [this] { return std::make_unique<TRecordingPatterns>(Rig.Log); };
    r.DecalSets = [this] { return std::make_unique<TRecordingFileTarget>(Rig.Log, "decalsets"); };
    r.CoverManager = [this] { return std::make_unique<TRecordingCover>(Rig.Log); };
    r.AmbientSound = [this] { return std::make_unique<TRecordingAmbientSection>(Rig.Log); };
    r.AIRegions = [this] { return std::make_unique<TRecordingAIRegionsSection>(Rig.Log); };
    // This section and the next share a class; their names keep both the log entries and the
    // stream blocks apart.
    r.DecalManager = [this] { return std::make_unique<TRecordingSection>(Rig.Log, "decalmanager"); };
    r.WaterFields = [this] { return std::make_unique<TRecordingSection>(Rig.Log, "waterfields"); };
    // TProjectRig has already registered TFlatTerrain under this name. Terrain() in TMapProject
    // casts to TRecordingTerrain and so depends on this later registration.
    Rig.Register("TXTerrain", [] { return new TRecordingTerrain; });
    Rig.Register("TXSoundVolumes", [] { return new TRecordingSoundVolumes; });
  }
  // Runs before the members go, so the makers that point at this rig are dropped while its log
  // still exists. The project makers are reset afterwards by Rig's own destructor.
  ~TMapResourceRig() { ResourceMakers() = TXResourceMakers{}; }
  TMapResourceRig(const TMapResourceRig&) = delete;
  TMapResourceRig& operator=(const TMapResourceRig&) = delete;

  // Declared first, so the folder is there before Rig is built and goes after it.
  TWorkFolder Work;
  TProjectRig Rig;
  // The calls whose text starts with the prefix, taken out of the log.
  TCallLog Take(const std::string& prefix) {
    TCallLog out, rest;
    // Both lists keep the order of the calls. An empty prefix matches every entry, so Take("")
    // empties the log.
    for (std::string& l : Rig.Log) (l.rfind(prefix, 0) == 0 ? out : rest).push_back(std::move(l));
    Rig.Log = std::move(rest);
    return out;
  }
};

// A project built on the rig, with its map and the map's recording managers at hand.
class TMapProject {
public:
  TMapResourceRig R;
  // Declared after R: the project is built when the makers are in place and destroyed while the
  // log its doubles write to is still there.
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();
  // This cast and the ones below are to references, so a part of another type raises std::bad_cast
  // instead of giving a null pointer.
  TXMap& Map() { return dynamic_cast<TXMap&>(Project->Map()); }
  TRecordingTerrain& Terrain() { return dynamic_cast<TRecordingTerrain&>(*Project->RenderTree()->Terrain()); }
  TRecordingSection& Decals() { return dynamic_cast<TRecordingSection&>(Map().DecalManager()); }
  TRecordingSection& WaterFields() { return dynamic_cast<TRecordingSection&>(Map().WaterFields()); }
  TRecordingAIRegionsSection& AI() { return dynamic_cast<TRecordingAIRegionsSection&>(Map().AIRegionManager()); }
  TRecordingAmbientSection& Ambient() { return dynamic_cast<TRecordingAmbientSection&>(Map().AmbientSound()); }
};

// The bytes a memory stream holds, and a stream at the start of the bytes given.
inline std::string Bytes(TMemoryStream& s) {
  // Copies the whole buffer from its start, wherever the stream is positioned, and leaves that
  // position alone.
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}
inline std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; without this step the first read would find nothing.
  s->Seek(0, soBeginning);
  return s;
}

// A resource-set document of one section holding the keys given.
inline std::string ResourceDocument(const std::vector<std::pair<std::string, std::string>>& keys) {
  // The text is produced by the parser's own writer, so a test need not spell out the file format.
  // The pairs are written in the order given.
  TKVRParserEx doc;
  TKVRParserStruct* s = doc.AddSection(nullptr);
  for (const auto& [k, v] : keys) s->WriteString(k, v);
  TStringStream out;
  doc.SaveToStream(&out);
  return out.DataString();
}

}  // namespace kvr::test
