// The interface's files: selector 0 the button collection (read, written and read back: as many
// definitions), 1 a button's binary record (read, written, read again to the same size), 2 a layer
// file's section with its child list, 3 the GUI description file followed by the root's map piece.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XGuiLayer.h"

namespace {

// One item has a style and a texture, the other just a name, so the seed holds both a changed
// button and a default one.
std::string CollectionSeed() {
  kvr::TXButtonCollection c;
  kvr::TXButtonItem* ok = c.Add();
  ok->Name = "OK";
  ok->Button().ButtonStyle = kvr::bsCheckbox;
  ok->Button().UpProperty().TextureName = "ok.up";
  c.Add()->Name = "cancel";
  kvr::TMemoryStream s;
  c.SaveToStream(&s);
  return std::string(s.View());
}

std::string RecordSeed() {
  kvr::TXButton b;
  b.DownProperty().TextureName = "down";
  b.Width = 40;
  b.SetCaption("caption");
  kvr::TMemoryStream s;
  b.SaveToStream(&s);
  return std::string(s.View());
}

std::string LayerSeed() {
  kvr::TXGuiLayer layer;
  layer.Inherited = "data\\gui\\template.cfg";
  auto* b = layer.AddNewChild<kvr::TXButton>();
  b->ElementName = "ok";
  // The panel has a child of its own, which gives the seed a child list nested inside another.
  auto* sub = layer.AddNewChild<kvr::TXGuiLayer>();
  sub->ElementName = "panel";
  sub->AddNewChild<kvr::TXGuiVScroll>()->ElementName = "list";
  kvr::TKVRParserEx doc;
  layer.SaveToParserStruct(doc.AddSection(nullptr));
  return doc.SaveToText();
}

std::string RootSeed() {
  kvr::TXBaseControl root;
  root.StateNames[kvr::gsCreateGUI] = "Create";
  root.DescriptionFileName = "data\\gui\\gui.cfg";
  kvr::TMemoryStream s;
  root.SaveToStream(&s);
  const std::string description(s.View());
  kvr::TMemoryStream piece;
  root.WriteMapSection(piece);
  // The description's length first, so that the target can split the input.
  const uint32_t n = uint32_t(description.size());
  // The length is copied as it lies in memory, while the target takes the lowest byte first; the
  // two agree on a little-endian machine.
  return std::string(reinterpret_cast<const char*>(&n), 4) + description + std::string(piece.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("collection", WithSelector(0, CollectionSeed()));
  ASeeds.Add("record", WithSelector(1, RecordSeed()));
  ASeeds.Add("layer", WithSelector(2, LayerSeed()));
  ASeeds.Add("root", WithSelector(3, RootSeed()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  // Cases 0 to 2 read this stream; the root case cuts its own two streams out of the same bytes.
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  switch (in.Selector % 4) {
    case 0: {
      kvr::TXButtonCollection c;
      c.LoadFromStream(input.get());
      kvr::TMemoryStream written;
      c.SaveToStream(&written);
      // The second collection reads from the start of what was just written, so the position must
      // go back from the end.
      written.SetPosition(0);
      kvr::TXButtonCollection again;
      again.LoadFromStream(&written);
      // The names and buttons are not compared, only how many came back.
      if (again.Count() != c.Count()) std::abort();
      break;
    }
    case 1: {
      kvr::TXButton b;
      try {
        b.LoadFromStream(input.get());
      } catch (const kvr::EReadError&) {
        // Input that ends too early or is malformed is no failure; the read of the control's own
        // output further down has no such guard.
        break;
      }
      kvr::TMemoryStream written;
      b.SaveToStream(&written);
      written.SetPosition(0);
      kvr::TXButton again;
      again.LoadFromStream(&written);
      // The second read must use up the whole record, or the two directions disagree about its
      // layout.
      if (written.Position() != written.Size()) std::abort();
      break;
    }
    case 2: {
      kvr::TKVRParserEx doc;
      if (!doc.LoadFromStream(input.get()) || doc.GetCount() == 0) break;
      // Declared before the layer, which is given its address, so that it is destroyed after the
      // layer.
      kvr::TXButtonCollection buttons;
      kvr::TXGuiLayer layer;
      // The collection is set before the section is read, so it is already in place while the
      // children are created.
      layer.SetButtonCollection(&buttons);
      layer.LoadFromParserStruct(doc.GetSection(0), true);
      kvr::TKVRParserEx out;
      layer.SaveToParserStruct(out.AddSection(nullptr));
      break;
    }
    default: {
      // The length word needs four bytes, and the subtractions below would wrap around on a
      // shorter input.
      if (in.Size < 4) break;
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n |= uint32_t(in.Data[i]) << (8 * i);
      // A length beyond the input is cut to what remains: with 104 bytes and a stored 300, n
      // becomes 100 and the map piece is empty. This also keeps in.Size - 4 - n from wrapping.
      if (n > in.Size - 4) n = uint32_t(in.Size - 4);
      kvr::TXBaseControl root;
      auto description = kvrfuzz::InputStream(in.Data + 4, n);
      root.LoadFromStream(description.get());
      auto piece = kvrfuzz::InputStream(in.Data + 4 + n, in.Size - 4 - n);
      // Just the map piece may fail with a read error; the description is read outside the try, so
      // an exception there ends the run.
      try {
        root.ReadMapSection(*piece);
      } catch (const kvr::EReadError&) {
      }
      break;
    }
  }
  return 0;
}
