/*
 * Supplies the pixels of textures from several kinds of source: blank buffers, picture files,
 * embedded pictures, DDS files and cube maps. AcquireBitmap fills a buffer on demand from the
 * source's size, file name or picture, and except in the cube map that buffer is reused until
 * Invalidate releases it. Invalidate also tells the owning texture, which then uploads again at
 * its next use. Two registries at the end find an image class by name, for creating images, and an
 * editor by class, for the interactive dialogs.
 */
#include "render/materials/KVRTextureImages.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// One instantiation for each class gives ClassInfo a plain function pointer that creates the
// object and returns it as the base type.
template <class T>
std::unique_ptr<TKVRTextureImage> NewImage(TKVRTextureImageOwner* owner) {
  return std::make_unique<T>(owner);
}

// The list is built at the first call, so code that registers a class during static initialisation
// finds it ready. It holds pointers only: a registered class record must outlive its use here.
std::vector<const TKVRTextureImageClass*>& Registry() {
  static std::vector<const TKVRTextureImageClass*> classes = {
      &TKVRBlankImage::ClassInfo, &TKVRPersistentImage::ClassInfo, &TKVRPicFileImage::ClassInfo,
      &TKVRCubeMapImage::ClassInfo, &TKVRFloatDataImage::ClassInfo,
      &TKVRDDSImage::ClassInfo, &TKVRRefTextureImage::ClassInfo};
  return classes;
}

struct TEditorEntry {
  const TKVRTextureImageClass* ImageClass;
  TKVRTextureImageEditor Editor;
};
// Entries are searched from the front, so a built-in editor is found before one added later for
// the same class.
std::vector<TEditorEntry>& Editors() {
  static std::vector<TEditorEntry> editors = {{&TKVRBlankImage::ClassInfo, &EditBlankImage},
                                              {&TKVRPersistentImage::ClassInfo, &EditPersistentImage},
                                              {&TKVRPicFileImage::ClassInfo, &EditPicFileImage}};
  return editors;
}

}  // namespace

// The name of a record is the key for FindImageClass, while its address is the key for the
// editors, so each class needs a single record of its own.
const TKVRTextureImageClass TKVRBlankImage::ClassInfo = {"TKVRBlankImage", &NewImage<TKVRBlankImage>};
const TKVRTextureImageClass TKVRFloatDataImage::ClassInfo = {"TKVRFloatDataImage", &NewImage<TKVRFloatDataImage>};
const TKVRTextureImageClass TKVRPersistentImage::ClassInfo = {"TKVRPersistentImage", &NewImage<TKVRPersistentImage>};
const TKVRTextureImageClass TKVRPicFileImage::ClassInfo = {"TKVRPicFileImage", &NewImage<TKVRPicFileImage>};
const TKVRTextureImageClass TKVRCubeMapImage::ClassInfo = {"TKVRCubeMapImage", &NewImage<TKVRCubeMapImage>};
const TKVRTextureImageClass TKVRDDSImage::ClassInfo = {"TKVRDDSImage", &NewImage<TKVRDDSImage>};
const TKVRTextureImageClass TKVRRefTextureImage::ClassInfo = {"TKVRRefTextureImage", &NewImage<TKVRRefTextureImage>};

// ---- Base ------------------------------------------------------------------------------------------

TKVRTextureImage::TKVRTextureImage(TKVRTextureImageOwner* owner)
    : TKVRUpdateAbleObject(nullptr), FOwnerTexture(owner) {}

// The handler works on a copy of the name. Without a handler the name comes back unchanged.
std::string TKVRTextureImage::NeededFileName(const std::string& fileName) {
  std::string name = fileName;
  if (OnTextureNeeded) OnTextureNeeded(this, name);
  return name;
}

// Only raises the event and drops the resulting name; derived classes that just remember a file
// name call it before storing that name.
void TKVRTextureImage::LoadFromFile(const std::string& fileName) { (void)NeededFileName(fileName); }

// The bitmap goes first, so that an owner reacting to the notice cannot pick up the old pixels.
void TKVRTextureImage::Invalidate() {
  ReleaseBitmap();
  if (FOwnerTexture) FOwnerTexture->ImageChanged();
}

// Unlike Invalidate, this does not release the bitmap: the owner is told to upload again, then the
// notice goes on through the base class.
void TKVRTextureImage::NotifyChange(TObject* sender) {
  if (FOwnerTexture) FOwnerTexture->ImageChanged();
  TKVRUpdateAbleObject::NotifyChange(sender);
}

bool TKVRTextureImage::Edit() { return EditKVRTextureImage(*this); }

// ---- Blank and float data ----------------------------------------------------------------------------

void TKVRBlankImage::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRBlankImage*>(source)) {
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    Invalidate();
    return;
  }
  TKVRTextureImage::Assign(source);
}

// Sizes below 1 are stored as 1, for example 0 or -5, so the setter never leaves an empty buffer
// size.
void TKVRBlankImage::SetWidth(int32_t value) {
  if (value == FWidth) return;
  FWidth = std::max(1, value);
  Invalidate();
}

void TKVRBlankImage::SetHeight(int32_t value) {
  if (value == FHeight) return;
  FHeight = std::max(1, value);
  Invalidate();
}

// Writes three lines: the section name, then for example Width=256 and Height=128. LoadFromFile
// skips the first because it has no equals sign.
void TKVRBlankImage::SaveToFile(const std::string& fileName) {
  SaveStringToFile(fileName, std::string(FileSection()) + "\r\nWidth=" + IntToStr(FWidth) +
                                 "\r\nHeight=" + IntToStr(FHeight));
}

// A file that does not exist leaves the size as it was, without an error.
void TKVRBlankImage::LoadFromFile(const std::string& fileName) {
  const std::string name = NeededFileName(fileName);
  if (!FileStreamExists(name)) return;
  const std::string text = LoadStringFromFile(name);
  size_t start = 0;
  while (start <= text.size()) {
    // Either line-end character closes a line, so CR LF yields an extra empty line that is
    // skipped. In "Width=64" CR LF "Height=32" the first line ends at 8, the empty one at 9, and
    // Height starts at 10. At the end of the text, start becomes size + 1 and the loop stops.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      // Keys must match exactly, including case and blanks; other keys are ignored.
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "Width") FWidth = StrToInt(value);
      if (key == "Height") FHeight = StrToInt(value);
    }
    start = end + 1;
  }
}

TKVRBitmap32* TKVRBlankImage::AcquireBitmap(GLenum) {
  if (!FBitmap) {
    FBitmap = std::make_unique<TKVRBitmap32>();
    FBitmap->SetWidth(FWidth);
    FBitmap->SetHeight(FHeight);
  }
  return FBitmap.get();
}

// ---- Picture file ------------------------------------------------------------------------------------

void TKVRPicFileImage::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRPicFileImage*>(source)) {
    FFileName = other->FFileName;
    return;
  }
  TKVRTextureImage::Assign(source);
}

// Setting the same name again does not reread the file, even if its contents have changed; that
// takes an Invalidate.
void TKVRPicFileImage::SetPictureFileName(const std::string& value) {
  if (value == FFileName) return;
  FFileName = value;
  Invalidate();
}

// Stores the path of the picture as text, not the picture itself.
void TKVRPicFileImage::SaveToFile(const std::string& fileName) { SaveStringToFile(fileName, FFileName); }

// Nothing is decoded here. The name is kept as given, because AcquireBitmap asks the handler again
// when it reads the file.
void TKVRPicFileImage::LoadFromFile(const std::string& fileName) {
  TKVRTextureImage::LoadFromFile(fileName);
  SetPictureFileName(fileName);
}

// The buffer is created before the file is looked for, so a missing file or an empty name is
// remembered as an empty buffer and not tried again until Invalidate.
TKVRBitmap32* TKVRPicFileImage::AcquireBitmap(GLenum) {
  if (FBitmap) return FBitmap.get();
  FBitmap = std::make_unique<TKVRBitmap32>();
  if (FFileName.empty()) return FBitmap.get();
  const std::string name = NeededFileName(FFileName);
  if (FileStreamExists(name)) {
    // A damaged file leaves the buffer empty (the texture then uploads nothing), reported once per read.
    try {
      // LoadPicture may return null, which also leaves the buffer empty. Exceptions other than
      // EInvalidGraphic pass to the caller.
      if (std::unique_ptr<TKVRGraphic> picture = LoadPicture(name)) picture->AssignTo(*FBitmap);
    } catch (const EInvalidGraphic& e) {
      DebugLogError(Format("Picture file %s: %s", name.c_str(), e.what()));
    }
  }
  return FBitmap.get();
}

// ---- Persistent picture ------------------------------------------------------------------------------

void TKVRPersistentImage::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRPersistentImage*>(source)) {
    FPicture.reset();
    if (other->FPicture) {
      // The copy is created from the source's own graphic class, so it keeps that kind of picture
      // and the two images own separate objects.
      FPicture = other->FPicture->Class().Create();
      FPicture->CopyFrom(*other->FPicture);
    }
    Invalidate();
    return;
  }
  TKVRTextureImage::Assign(source);
}

// Takes ownership of the picture; null removes the current one.
void TKVRPersistentImage::SetPicture(std::unique_ptr<TKVRGraphic> picture) {
  FPicture = std::move(picture);
  Invalidate();
}

// Without a picture no file is written and no error is raised.
void TKVRPersistentImage::SaveToFile(const std::string& fileName) {
  if (!FPicture) return;
  SaveFile(fileName, [this](TStream& file) { FPicture->SaveToStream(file); });
}

// A missing file clears the picture before throwing, and the message names the file as requested,
// not as the handler changed it. If LoadPicture throws, SetPicture is never entered and the old
// picture stays.
void TKVRPersistentImage::LoadFromFile(const std::string& fileName) {
  const std::string name = NeededFileName(fileName);
  if (!FileStreamExists(name)) {
    SetPicture(nullptr);
    throw ETexture(Format("Could not open file: %s", fileName.c_str()));
  }
  SetPicture(LoadPicture(name));
}

TKVRBitmap32* TKVRPersistentImage::AcquireBitmap(GLenum) {
  if (!FBitmap) {
    FBitmap = std::make_unique<TKVRBitmap32>();
    if (FPicture) FPicture->AssignTo(*FBitmap);
  }
  return FBitmap.get();
}

// ---- DDS -------------------------------------------------------------------------------------------

void TKVRDDSImage::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRDDSImage*>(source)) {
    // Going through the setter keeps already loaded data when both images name the same file.
    SetDDSFileName(other->FFileName);
    return;
  }
  TKVRTextureImage::Assign(source);
}

void TKVRDDSImage::SetDDSFileName(const std::string& value) {
  if (value == FFileName) return;
  FFileName = value;
  Invalidate();
}

void TKVRDDSImage::SaveToFile(const std::string& fileName) { SaveStringToFile(fileName, FFileName); }

void TKVRDDSImage::LoadFromFile(const std::string& fileName) {
  TKVRTextureImage::LoadFromFile(fileName);
  SetDDSFileName(fileName);
}

// The file data must be freed as well as the bitmap, since GetDDSImage reads the file only while
// there is no data.
void TKVRDDSImage::Invalidate() {
  FDDS.FreeData();
  TKVRTextureImage::Invalidate();
}

// Reads the file at first need. The result is never null but may hold no data, so callers must
// check Data().
TDDSImage32* TKVRDDSImage::GetDDSImage(GLenum) {
  if (FDDS.Data() == nullptr && !FFileName.empty() && FileStreamExists(FFileName)) {
    FDDS.LoadFromFile(FFileName, IgnoreDDSDetailLevel);
  }
  return &FDDS;
}

TKVRBitmap32* TKVRDDSImage::AcquireBitmap(GLenum target) {
  if (FBitmap) return FBitmap.get();
  TDDSImage32* dds = GetDDSImage(target);
  // Here null is returned instead of an empty buffer, and nothing is cached, so a later call tries
  // the file again.
  if (dds->Data() == nullptr || dds->DataRead() <= 0) return nullptr;
  FBitmap = std::make_unique<TKVRBitmap32>();
  dds->DecodeLevel0(*FBitmap);
  return FBitmap.get();
}

// ---- Cube map --------------------------------------------------------------------------------------

namespace {
constexpr uint16_t KCubeMapFileVersion = 0x0100;

// Makes an independent copy of the same graphic class; null stays null, which stands for an empty
// face.
std::unique_ptr<TKVRGraphic> CopyGraphic(const TKVRGraphic* graphic) {
  if (graphic == nullptr) return nullptr;
  std::unique_ptr<TKVRGraphic> copy = graphic->Class().Create();
  copy->CopyFrom(*graphic);
  return copy;
}
}  // namespace

TKVRCubeMapImage::TKVRCubeMapImage(TKVRTextureImageOwner* owner) : TKVRTextureImage(owner) {}

void TKVRCubeMapImage::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRCubeMapImage*>(source)) {
    if (other == this) return;
    for (int i = 0; i < FaceCount; ++i) {
      FFaces[i] = CopyGraphic(other->FFaces[i].get());
      FFaceFileNames[i] = other->FFaceFileNames[i];
    }
    Invalidate();
    return;
  }
  TKVRTextureImage::Assign(source);
}

TKVRGraphic* TKVRCubeMapImage::GetPictureByIndex(int face) const {
  return face >= 0 && face < FaceCount ? FFaces[face].get() : nullptr;
}

// Stores a copy, so the caller keeps its graphic; null empties the face, and an index out of range
// is ignored.
void TKVRCubeMapImage::SetPictureByIndex(int face, const TKVRGraphic* graphic) {
  if (face < 0 || face >= FaceCount) return;
  FFaces[face] = CopyGraphic(graphic);
  Invalidate();
}

// The static empty string gives an invalid index something that a reference can safely outlive the
// call with.
const std::string& TKVRCubeMapImage::FaceFileName(int face) const {
  static const std::string none;
  return face >= 0 && face < FaceCount ? FFaceFileNames[face] : none;
}

// Only records the name; the face's picture is neither loaded nor changed.
void TKVRCubeMapImage::SetFaceFileName(int face, const std::string& name) {
  if (face >= 0 && face < FaceCount) FFaceFileNames[face] = name;
}

// The six face targets are consecutive GL constants, so the difference is the face index:
// NEGATIVE_X gives 1 and NEGATIVE_Z gives 5. POSITIVE_X and targets that are no face give 0.
int TKVRCubeMapImage::FaceOfTarget(GLenum target) {
  if (target > GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB) {
    return static_cast<int>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB);
  }
  return 0;
}

int32_t TKVRCubeMapImage::FaceWidth(int face) const {
  const TKVRGraphic* g = GetPictureByIndex(face);
  return g ? g->Width() : 0;
}

int32_t TKVRCubeMapImage::FaceHeight(int face) const {
  const TKVRGraphic* g = GetPictureByIndex(face);
  return g ? g->Height() : 0;
}

// One buffer serves all faces, so it is rebuilt at each call; a pointer from an earlier call is
// then no longer valid.
TKVRBitmap32* TKVRCubeMapImage::AcquireBitmap(GLenum target) {
  FBitmap = std::make_unique<TKVRBitmap32>();
  // Must be set before AssignTo fills the buffer.
  FBitmap->KeepSourceRowOrder = true;
  if (const TKVRGraphic* g = FFaces[FaceOfTarget(target)].get()) g->AssignTo(*FBitmap);
  return FBitmap.get();
}

void TKVRCubeMapImage::SaveToStream(TStream& stream) const {
  // Split by hand into low byte, then high byte, so the file is the same on any host: 0x0100 is
  // written as 00 01.
  const uint8_t version[2] = {static_cast<uint8_t>(KCubeMapFileVersion & 0xFF), static_cast<uint8_t>(KCubeMapFileVersion >> 8)};
  stream.WriteBuffer(version, 2);
  for (const auto& face : FFaces) {
    // Faces are converted to BMP whatever their class. An empty face still writes an empty bitmap,
    // because the stream has no face numbers and the reader relies on the order.
    TKVRBMPGraphic bitmap;
    if (face) bitmap.CopyFrom(*face);
    bitmap.SaveToStream(stream);
  }
}

void TKVRCubeMapImage::SaveToFile(const std::string& fileName) {
  if (!SaveFile(fileName, [this](TStream& file) { SaveToStream(file); }))
    throw ETexture(Format("Could not create file: %s", fileName.c_str()));
}

void TKVRCubeMapImage::LoadFromStream(TStream& stream) {
  uint8_t version[2];
  if (stream.Read(version, 2) != 2) throw EInvalidGraphic("Invalid cube map: no version");
  // Faces are read into locals first, so an exception partway leaves the current cube map
  // untouched.
  std::unique_ptr<TKVRGraphic> faces[FaceCount];
  for (auto& face : faces) {
    auto bitmap = std::make_unique<TKVRBMPGraphic>();
    bitmap->LoadFromStream(stream);
    // An empty bitmap marks a face that had no picture when saved, so it becomes null again.
    if (!bitmap->Empty()) face = std::move(bitmap);
  }
  for (int i = 0; i < FaceCount; ++i) FFaces[i] = std::move(faces[i]);
  Invalidate();
}

void TKVRCubeMapImage::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> file = CreateFileStream(fileName, fmFileLoad, false);
  if (!file) throw ETexture(Format("Could not open file: %s", fileName.c_str()));
  LoadFromStream(*file);
}

// ---- Registries --------------------------------------------------------------------------------------

void RegisterImageClass(const TKVRTextureImageClass* imageClass) { Registry().push_back(imageClass); }

// Compares names exactly, with case, and returns the first match; null means the name is not
// registered.
const TKVRTextureImageClass* FindImageClass(const std::string& name) {
  for (const TKVRTextureImageClass* c : Registry()) {
    if (name == c->Name) return c;
  }
  return nullptr;
}

// This is the live list: registering a class while iterating over it can invalidate the iterators.
const std::vector<const TKVRTextureImageClass*>& ImageClasses() { return Registry(); }

void RegisterImageEditor(const TKVRTextureImageClass* imageClass, TKVRTextureImageEditor editor) {
  Editors().push_back({imageClass, editor});
}

// Removes the editor from each class it was registered for.
void UnregisterImageEditor(TKVRTextureImageEditor editor) {
  auto& e = Editors();
  e.erase(std::remove_if(e.begin(), e.end(), [&](const TEditorEntry& x) { return x.Editor == editor; }), e.end());
}

bool EditKVRTextureImage(TKVRTextureImage& image) {
  for (const TEditorEntry& e : Editors()) {
    // The match is on the exact class record; a derived class with its own record does not inherit
    // its parent's editor.
    if (e.ImageClass == &image.ImageClass()) return e.Editor(image);
  }
  ShowInformation(std::string(image.ImageClass().Name) + ": editing not supported.");
  return false;
}

// Splits at the first lower-case x: "512 x 64" gives 512 and 64. A part that is no number becomes
// 256, so "abc x 64" gives 256 and 64. Without an x the outputs are left untouched.
bool ParseBlankImageSize(const std::string& text, int32_t& width, int32_t& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  width = StrToIntDef(Trim(text.substr(0, x)), 256);
  height = StrToIntDef(Trim(text.substr(x + 1)), 256);
  return true;
}

bool EditBlankImage(TKVRTextureImage& image) {
  auto* blank = dynamic_cast<TKVRBlankImage*>(&image);
  if (blank == nullptr) return false;
  const std::string answer =
      InputText("Blank Image", "Enter size", Format("%d x %d", blank->GetWidth(), blank->GetHeight()));
  int32_t w = 0, h = 0;
  if (!ParseBlankImageSize(answer, w, h)) {
    ShowInformation("Invalid size");
    return false;
  }
  blank->SetWidth(w);
  blank->SetHeight(h);
  return true;
}

bool EditPersistentImage(TKVRTextureImage& image) {
  std::string fileName;
  if (!OpenPictureDialog(fileName, "")) return false;
  image.LoadFromFile(fileName);
  // The load has already marked the texture through Invalidate; this also passes the change on
  // through the base class notification.
  image.NotifyChange(&image);
  return true;
}

bool EditPicFileImage(TKVRTextureImage& image) {
  auto* pic = dynamic_cast<TKVRPicFileImage*>(&image);
  if (pic == nullptr) return false;
  const std::string answer = InputText("PicFile Image", "Enter filename", pic->PictureFileName());
  // An unchanged name counts as no edit, so the caller gets false.
  if (answer == pic->PictureFileName()) return false;
  pic->SetPictureFileName(answer);
  return true;
}

}  // namespace kvr
