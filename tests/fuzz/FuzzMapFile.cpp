// Map files read by a whole project: selector 0 hands the input to LoadMapFromStream, selector 1
// serves it as a map file to LoadMapFromFile (which unpacks the zlib form). Whatever the input
// did, the project stays usable: its own world saves and loads back. Every other name found in
// the input opens as an empty file.
#include "tests/support/KVRHeadlessProject.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "project/XMap.h"

namespace {

kvr::headless::TProject& Headless() {
  // The current folder stays: libFuzzer reads and writes its corpus folders there.
  static kvr::headless::TProject* project = new kvr::headless::TProject(false);
  return *project;
}

// A small world: two players, a few objects, one camera setup.
void FillWorld(kvr::TXProject& project) {
  project.Map().NewMap(16, 12, 0);
  for (const char* name : {"Red", "Blue"}) {
    kvr::TXPlayer* player = project.Players().AddPlayer();
    player->Name = name;
    for (int i = 0; i < 3; ++i) player->CreateGameObject("Humans", i % 2 ? "Cart" : "Hut", {float(i), 0, 1});
  }
  project.MapName = "Fuzz";
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXProject& project = *Headless().Project;
  FillWorld(project);
  kvr::TMemoryStream plain;
  project.SaveMapToStream(&plain);
  ASeeds.Add("plain", WithSelector(0, plain.View()));
  project.UseZLib = true;
  // Written in the current folder (the game folder) and removed again.
  if (project.SaveMapToFile("seed.map")) {
    std::string zipped;
    {
      std::ifstream file("seed.map", std::ios::binary);
      zipped.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove("seed.map");
    ASeeds.Add("zipped", WithSelector(1, zipped));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXProject& project = *Headless().Project;
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  {
    kvrfuzz::TServedFile served("fuzz.map", in.Data, in.Size);
    if ((in.Selector & 1) == 0) {
      std::unique_ptr<kvr::TMemoryStream> stream = kvrfuzz::InputStream(in.Data, in.Size);
      project.LoadMapFromStream(stream.get());
    } else {
      project.LoadMapFromFile("fuzz.map");
    }
  }
  // The world left behind saves and reads back.
  kvr::TMemoryStream again;
  project.SaveMapToStream(&again);
  again.Seek(0, kvr::soBeginning);
  if (!project.LoadMapFromStream(&again)) std::abort();
  return 0;
}
