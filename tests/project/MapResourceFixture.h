#pragma once
// A headless project with the real map container and resource set; the libraries and map
// managers of later subsystems are recording doubles that log the names they are given, in one
// log, in call order. The test runs in a work folder of its own, so relative library names land
// there.
#include "ProjectFixture.h"

#include <map>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/XMap.h"
#include "project/XMapRoles.h"
#include "project/XResource.h"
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
    Libraries.emplace_back(std::make_unique<TRecordingSoundLibrary>("ambient"));
  }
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
  TRecordingFileTarget(TCallLog& log, std::string prefix) : TLogged(log, std::move(prefix)) {}
  void LoadResourceFile(const std::string& key, const std::string& f) override { Log(key + " " + f); }
};

class TRecordingCover final : public TXCoverManagerRole, TLogged {
public:
  explicit TRecordingCover(TCallLog& log) : TLogged(log, "cover") {}
  void LoadFromFile(const std::string& f) override { Log("LoadFromFile " + f); }
};

class TRecordingAmbient final : public TXAmbientSoundRole, TLogged {
public:
  explicit TRecordingAmbient(TCallLog& log) : TLogged(log, "ambient") {}
  void SetLibrary(TXSoundLibraryRole* library) override { Log("SetLibrary " + (library ? library->Name() : "none")); }
};

// The rig with the map and resource set left to the project's own makers.
class TMapResourceRig {
public:
  TMapResourceRig() {
    TXProjectMakers& m = ProjectMakers();
    m.Map = nullptr;
    m.Resource = nullptr;
    TXResourceMakers& r = ResourceMakers();
    r.Decals = [this] { return std::make_unique<TRecordingDecals>(Rig.Log); };
    r.SoundLibraries = [this] { return std::make_unique<TRecordingSoundLibraries>(Rig.Log); };
    r.ParticleEffects = [this] { return std::make_unique<TRecordingEffectsLibrary>(Rig.Log); };
    r.ParticleSources = [this] { return std::make_unique<TRecordingSources>(Rig.Log); };
    r.Patterns = [this] { return std::make_unique<TRecordingPatterns>(Rig.Log); };
    r.DecalSets = [this] { return std::make_unique<TRecordingFileTarget>(Rig.Log, "decalsets"); };
    r.CoverManager = [this] { return std::make_unique<TRecordingCover>(Rig.Log); };
    r.AmbientSound = [this] { return std::make_unique<TRecordingAmbient>(Rig.Log); };
  }
  ~TMapResourceRig() { ResourceMakers() = TXResourceMakers{}; }
  TMapResourceRig(const TMapResourceRig&) = delete;
  TMapResourceRig& operator=(const TMapResourceRig&) = delete;

  TWorkFolder Work;
  TProjectRig Rig;
  // The calls whose text starts with the prefix, taken out of the log.
  TCallLog Take(const std::string& prefix) {
    TCallLog out, rest;
    for (std::string& l : Rig.Log) (l.rfind(prefix, 0) == 0 ? out : rest).push_back(std::move(l));
    Rig.Log = std::move(rest);
    return out;
  }
};

// A resource-set document of one section holding the keys given.
inline std::string ResourceDocument(const std::vector<std::pair<std::string, std::string>>& keys) {
  TKVRParserEx doc;
  TKVRParserStruct* s = doc.AddSection(nullptr);
  for (const auto& [k, v] : keys) s->WriteString(k, v);
  TStringStream out;
  doc.SaveToStream(&out);
  return out.DataString();
}

}  // namespace kvr::test
