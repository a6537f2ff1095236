// The material library container file, read as a file of the file layer; the images it names
// open as empty files (names climbing out are refused before that).
#include "FuzzSupport.h"

#include "core/maths/KVRVectorTypes.h"
#include "core/text/KVRParser.h"
#include "models/XMaterialLibraryContainer.h"

// The seed is a text document with one section per material, each holding a Material child with
// its texture, tile rectangle and second texture name. An input is loaded as such a container with
// no selector byte, so all of it is file content. Exceptions derived from std::exception are
// swallowed because refusing a malformed file is a normal outcome.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TKVRParserEx doc;
  struct TSeed {
    const char* Name;
    const char* Image;
    int ImageW;
    const char* Second;
  };
  // The second entry pairs an image width of 0 with a height of 256, and the third has a path that
  // leaves the folder, so mutation starts from both edge cases.
  const TSeed seeds[] = {{"Grass", "tiles/grass.bmp", 512, "Rock"},
                         {"Rock", "tiles/rock.dds", 0, "[nil]"},
                         {"Up", "../outside.bmp", 64, "NULL"}};
  for (const TSeed& s : seeds) {
    kvr::TKVRParserStruct* m = doc.AddSection(nullptr, s.Name)->ForceChild("Material");
    m->WriteString("name", s.Name);
    m->WriteInteger("Tag", 3);
    m->WriteString("Texture.Image", s.Image);
    m->WriteString("Texture.TextureMode", "tmBlend");
    m->WriteVector("TextureOffset", kvr::TVector4f{0.5f, 0.25f, 0, 0}, 3);
    m->WriteVector("TextureScale", kvr::TVector4f{2, 2, 1, 0}, 3);
    m->WriteInteger("TextureCoord.ImageW", s.ImageW);
    m->WriteInteger("TextureCoord.ImageH", 256);
    m->WriteInteger("TextureCoord.CoordX", 128);
    m->WriteInteger("TextureCoord.CoordY", 64);
    m->WriteInteger("TextureCoord.CoordW", 64);
    m->WriteInteger("TextureCoord.CoordH", 32);
    m->WriteString("Texture2Name", s.Second);
  }
  ASeeds.Add("container", doc.SaveToText());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::TServedFile file("fuzz.container", AData, ASize);
  kvr::TXMaterialLibraryContainer container;
  try {
    container.LoadFromFile(file.Name());
  } catch (const std::exception&) {
  }
  return 0;
}
