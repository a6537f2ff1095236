// The resource set's two readers of outside input: the resource-set file (a structured text
// document whose names load libraries) and the Resource section of map files. A section either
// reads or raises EReadError and keeps the set; a file the set writes reads back to the same
// file. Every name found in the input opens as an empty file.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "project/XResource.h"

namespace {

std::string Saved(const kvr::TXResource& res) {
  kvr::TStringStream out;
  res.SaveToStream(&out);
  return out.DataString();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXResource res(nullptr);
  res.Name = "Demo";
  res.SetDirPath(".\\data\\resources\\");
  res.FileName = "data\\resources\\demo.res";
  res.RacesFileName = "races.cfg";
  res.DisplayMode = kvr::dmWindow;
  ASeeds.Add("document", WithSelector(1, Saved(res)));
  kvr::TMemoryStream section;
  res.WriteSection(&section);
  ASeeds.Add("section", WithSelector(0, section.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvrfuzz::TServedFile served("fuzz.res", in.Data, in.Size);
  kvr::TXResource res(nullptr);
  res.Name = "Kept";
  if ((in.Selector & 1) == 0) {
    std::unique_ptr<kvr::TMemoryStream> stream = kvrfuzz::InputStream(in.Data, in.Size);
    try {
      res.ReadSection(stream.get());
    } catch (const kvr::EReadError&) {
      if (res.Name != "Kept") std::abort();
      return 0;
    }
    // What the set wrote reads back without a change.
    const std::string name = res.Name, dir = res.DirPath(), file = res.FileName;
    kvr::TMemoryStream again;
    res.WriteSection(&again);
    again.Seek(0, kvr::soBeginning);
    res.ReadSection(&again);
    if (res.Name != name || res.DirPath() != dir || res.FileName != file) std::abort();
    return 0;
  }
  res.LoadFromFile("fuzz.res");
  // A written file reads back to itself once a load has given every key its value (a document
  // that did not parse leaves the set's first values, whose blank defaults a load fills in).
  kvr::TXResource second(nullptr), third(nullptr);
  kvr::TStringStream text(Saved(res));
  second.LoadFromStream(&text, false);
  const std::string written = Saved(second);
  kvr::TStringStream again(written);
  third.LoadFromStream(&again, false);
  if (Saved(third) != written) std::abort();
  return 0;
}
