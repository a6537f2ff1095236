// The interface's control files: selector 0 an edit control's binary record (read, written, read
// again to the same size), 1 its keyed text, 2 a progress-screen section (read, given stages and
// driven through its window, written), 3 the progress-screen list, 4 the cursor file (read,
// written, read back to as many cursors). Every file name the input holds is served as an empty
// file.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XCursors.h"
#include "gui/XEditControl.h"
#include "gui/XProgressBar.h"

namespace {

using namespace kvr;

void ConfigureEdit(TXEditControl& e) {
  e.SetEditChar("_");
  e.EditFilter = "0123456789";
  e.SetNormalMat("edit.normal");
  e.SetHoverMat("edit.hover");
  // In UTF-8 this is three characters in four bytes, and the last one is not among the digits of
  // EditFilter.
  e.SetCaption("12\xC3\xA9");
  e.SetMaxLength(8);
  e.SetSelStart(2);
}

std::string ScreenSeed() {
  TXProgressBar bar;
  auto* pic = bar.AddNewChild<TXButton>();
  // The progress items below refer to the button by this name.
  pic->ElementName = "pic";
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  bar.SaveToParserStruct(section);
  section->WriteBoolean("FullScreen", true);
  const char* kinds[] = {"TXProgressBarTypeStretchWidth", "TXProgressBarTypeRotate", "TXProgressBarTypeSetup",
                         "TXProgressBarTypeRandomMat", "TXProgressBarTypeRandomTextW"};
  for (const char* kind : kinds) {
    TKVRParserStruct* item = section->ForceChild("progress")->ForceChild("*");
    // The pointer comparison holds because kind is copied from the array: the first item names the
    // screen itself, the other four the button.
    item->WriteString("name", kind == kinds[0] ? "self" : "pic");
    item->WriteString("class", kind);
    item->WriteInteger("min", 10);
    item->WriteInteger("max", 90);
    item->ForceChild("setup")->ForceChild("*")->SetValue("0041");
  }
  return doc.SaveToText();
}

std::string ListSeed() {
  TKVRParserEx doc;
  TKVRParserStruct* s = doc.AddSection(nullptr);
  s->WriteString("name", "Load");
  s->WriteString("filename", "data\\gui\\load.cfg");
  return doc.SaveToText();
}

std::string CursorSeed() {
  TXCursorsCollection c;
  TXCursorItem* a = c.AddItem();
  a->Index = 2;
  a->FileIcon = "arrow.cur";
  a->FileTexture = "arrow.tga";
  a->CursorWidth = 32;
  // The second item sets its icon file alone, so the seed also holds a cursor with its other
  // fields at their defaults.
  c.AddItem()->FileIcon = "hand.bmp";
  TMemoryStream s;
  c.SaveToStream(&s);
  // The bytes are copied into a string because the stream ends with this function.
  return std::string(s.View());
}

}  // namespace

// The same edit control is saved as a record and as keyed text, so seeds 0 and 1 describe one
// state in two forms.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TXEditControl edit;
  ConfigureEdit(edit);
  TMemoryStream record;
  edit.SaveToStream(&record);
  ASeeds.Add("edit_record", WithSelector(0, record.View()));
  TKVRParserEx doc;
  edit.SaveToParserStruct(doc.AddSection(nullptr));
  ASeeds.Add("edit_text", WithSelector(1, doc.SaveToText()));
  ASeeds.Add("screen", WithSelector(2, ScreenSeed()));
  ASeeds.Add("screen_list", WithSelector(3, ListSeed()));
  ASeeds.Add("cursors", WithSelector(4, CursorSeed()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The comma expression registers the classes and yields true; as the initialiser of a static
  // local it runs once per process, before the first input is read.
  static const bool registered = (RegisterXGuiClasses(), true);
  (void)registered;
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  // Names in the input open as empty files.
  const kvrfuzz::TServedFile served("input", AData, 0);
  // The modulo gives every selector byte a case: 7 reads a progress screen, 9 falls to the cursor
  // file under default.
  switch (in.Selector % 5) {
    case 0: {
      TXEditControl e;
      try {
        e.LoadFromStream(input.get());
      } catch (const EReadError&) {
        // A record that cannot be read is an expected outcome and ends the case without a failure.
        break;
      }
      char c = '7';
      // The key press comes between reading and writing, so the record saved is that of a control
      // that has also handled input.
      e.KeyPress(c);
      TMemoryStream written;
      e.SaveToStream(&written);
      // Writing leaves the position at the end; without the rewind the second read would find
      // nothing.
      written.SetPosition(0);
      TXEditControl again;
      // This read stands outside the try: an exception on the control's own output is a failure.
      again.LoadFromStream(&written);
      // Bytes left over mean that the reader and the writer disagree about the record's length.
      if (written.Position() != written.Size()) std::abort();
      break;
    }
    case 1: {
      TKVRParserEx doc;
      // Section 0 is used below, so a document that parses but has no sections must stop here.
      if (!doc.LoadFromStream(input.get()) || doc.GetCount() == 0) break;
      TXEditControl e;
      e.LoadFromParserStruct(doc.GetSection(0), true);
      for (uint16_t key : {37, 8, 46, 38, 40, 36, 35}) {
        uint16_t k = key;
        e.KeyRepeat(k, 0);
      }
      TKVRParserEx out;
      e.SaveToParserStruct(out.AddSection(nullptr));
      break;
    }
    case 2: {
      TKVRParserEx doc;
      if (!doc.LoadFromStream(input.get()) || doc.GetCount() == 0) break;
      TXProgressBar bar;
      bar.LoadFromParserStruct(doc.GetSection(0), true);
      // These become stages 0 and 1, the indices used in the loop, so both must be added before
      // any progress is set.
      bar.AddStage(30);
      bar.AddStage(70);
      bar.BeginProgress();
      for (int32_t v : {0, 50, 100}) {
        bar.SetStageProgress(0, v);
        // Stage 1 runs at half the pace: the pairs are 0 and 0, 50 and 25, 100 and 50, so it is
        // still unfinished when the stages are cleared.
        bar.SetStageProgress(1, v / 2);
      }
      bar.ClearStages();
      bar.EndProgress();
      TKVRParserEx out;
      bar.SaveToParserStruct(out.AddSection(nullptr));
      break;
    }
    case 3: {
      TXProgressBarCollection c;
      c.LoadFromStream(input.get());
      // The index found is not compared with i, since two entries of the input may share a name.
      for (int i = 0; i < c.Count(); ++i) (void)c.IndexOfName(c.GetName(i));
      break;
    }
    default: {
      TXCursorsCollection c;
      c.LoadFromStream(input.get());
      TMemoryStream written;
      c.SaveToStream(&written);
      written.SetPosition(0);
      TXCursorsCollection again;
      again.LoadFromStream(&written);
      // Only the number of cursors is compared, not their fields.
      if (again.Count() != c.Count()) std::abort();
      break;
    }
  }
  return 0;
}
