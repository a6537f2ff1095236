// Zip archives: read by the file layer (a zip file opened for reading yields its first entry
// unpacked) and as a whole archive with every entry unpacked.
#include "FuzzSupport.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRZipFile.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  {
    kvr::TZipFile zip;
    zip.AddFile("readme.txt", 0);
    zip.SetData(0, text);
    zip.AddFile("folder/empty.bin", 0x10);
    zip.SetData(1, std::string());
    zip.AddFile("b.bin", 0);
    zip.SetData(2, std::string("\x00\x01\x02\xff", 4));
    zip.SetComment("archive comment");
    kvr::TMemoryStream s;
    zip.SaveToStream(&s);
    ASeeds.Add("three", s);
  }
  {
    kvr::TZipFile zip;
    kvr::TMemoryStream s;
    zip.SaveToStream(&s);
    ASeeds.Add("empty", s);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  char buffer[4096];
  {
    kvrfuzz::TServedFile file("fuzz.zip", AData, ASize);
    if (std::unique_ptr<kvr::TStream> s = kvr::CreateFileZipStream(file.Name())) {
      try {
        while (s->Read(buffer, sizeof buffer) > 0) {
        }
      } catch (const std::exception&) {
      }
    }
  }
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TZipFile zip;
  try {
    zip.LoadFromStream(input.get());
  } catch (const std::exception&) {
    return 0;
  }
  for (int i = 0; i < zip.Count(); ++i) {
    try {
      (void)zip.GetData(i);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
