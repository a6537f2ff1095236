/*
 * Turns a texture's image and settings into a GL texture object and the fixed-function state that
 * draws with it. Changes are recorded as flags, and GetHandle acts on them at the next use: it
 * makes the GL name when there is none, sets the parameters and uploads the image. Apply and
 * ApplyOnUnit bind that name, load a texture matrix and start coordinate generation. Their UnApply
 * counterparts decide what to undo from the current settings, so the settings must not change in
 * between. The same settings also pass through component streams and structured text, where enums
 * are stored by the names in the tables below.
 */
#include "render/materials/KVRTexture.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "core/files/KVRApplicationFileIO.h"
#include "core/game/XTypes.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"

namespace kvr {

using enum TKVRTextureCompression;

// These tables are indexed by the enum's ordinal, so their order must follow the enums. The names
// are also the stored form in component streams and structured text: changing one makes existing
// files lose that value or fail to load.
const std::string_view KVRTextureModeNames[4] = {"tmDecal", "tmModulate", "tmBlend", "tmReplace"};
const std::string_view KVRTextureWrapNames[4] = {"twBoth", "twNone", "twVertical", "twHorizontal"};
const std::string_view KVRMinFilterNames[6] = {"miNearest", "miLinear", "miNearestMipmapNearest",
                                               "miLinearMipmapNearest", "miNearestMipmapLinear",
                                               "miLinearMipmapLinear"};
const std::string_view KVRMagFilterNames[2] = {"maNearest", "maLinear"};
const std::string_view KVRTextureFormatNames[15] = {
    "tfDefault", "tfRGB",   "tfRGBA",    "tfRGB16",   "tfRGBA16",    "tfAlpha",         "tfLuminance",
    "tfLuminanceAlpha", "tfIntensity", "tfDepth", "tfDepth16", "tfDepth24", "tfNormalMap", "tfRGBAFloat16",
    "tfRGBAFloat32"};
const std::string_view KVRTextureCompressionNames[5] = {"tcDefault", "tcNone", "tcStandard", "tcHighQuality",
                                                        "tcHighSpeed"};
const std::string_view KVRTextureFilteringQualityNames[6] = {"tfNone",          "tfIsotropic",     "tfAnisotropic",
                                                             "tfAnisotropic4x", "tfAnisotropic8x", "tfAnisotropic16x"};
const std::string_view KVRTextureMappingModeNames[9] = {
    "tmmUser",          "tmmObjectLinear",  "tmmEyeLinear", "tmmSphere",       "tmmCubeMapReflection",
    "tmmCubeMapNormal", "tmmCubeMapLight0", "tmmEyePlane",  "tmmCubeMapCamera"};
const std::string_view KVRTextureImageAlphaNames[9] = {
    "tiaDefault",        "tiaAlphaFromIntensity", "tiaSuperBlackTransparent", "tiaLuminance",
    "tiaLuminanceSqrt",  "tiaOpaque",             "tiaTopLeftPointColorTransparent",
    "tiaInverseLuminance", "tiaInverseLuminanceSqrt"};

// These two stand in for tfDefault and tcDefault when ResolveFormat runs. Changing them marks no
// texture as changed, so one already uploaded keeps its format until something else makes it
// upload again.
TKVRTextureFormat FallbackTextureFormat = tfRGBA;
TKVRTextureCompression FallbackTextureCompression = tcNone;
// At tfNone each texture's own filtering quality counts. Another value overrides it in
// SetupParameters, with an exception there for tfAlpha textures.
TKVRTextureFilteringQuality GlobalTextureFilteringQuality = tfNone;

namespace {

constexpr GLenum KGL_TEXTURE_MAX_ANISOTROPY = 0x84FE;
constexpr GLenum KGL_MAX_TEXTURE_MAX_ANISOTROPY = 0x84FF;

// Negative means that GL has not been asked yet; MaxTextureAnisotropy then fills it in. There is
// one value for the whole process, not one per context.
float GMaxAnisotropy = -1.0f;
// Null until SetSceneLight0Lookup is called; LoadCubeMapMatrix treats that like a scene without
// the light.
TKVRSceneLight0Lookup GSceneLight0Lookup = nullptr;

// The entries with 0 as compressed format are the depth and float ones. ResolveFormat turns
// compression off for exactly those, so the 0 is not passed to GL.
struct TFormatEntry {
  GLenum Uncompressed, Compressed;
};
// By TKVRTextureFormat; 0 where the format is never compressed.
constexpr TFormatEntry KFormats[15] = {
    {GL_RGBA8, GL_COMPRESSED_RGBA_ARB},  // tfDefault, resolved before use
    {GL_RGB8, GL_COMPRESSED_RGB_ARB},
    {GL_RGBA8, GL_COMPRESSED_RGBA_ARB},
    {GL_RGB5, GL_COMPRESSED_RGB_ARB},
    {GL_RGBA4, GL_COMPRESSED_RGBA_ARB},
    {GL_ALPHA8, GL_COMPRESSED_ALPHA_ARB},
    {GL_LUMINANCE8, GL_COMPRESSED_LUMINANCE_ARB},
    {GL_LUMINANCE8_ALPHA8, GL_COMPRESSED_LUMINANCE_ALPHA_ARB},
    {GL_INTENSITY8, GL_COMPRESSED_INTENSITY_ARB},
    {GL_DEPTH_COMPONENT, 0},
    {GL_DEPTH_COMPONENT16, 0},
    {GL_DEPTH_COMPONENT24, 0},
    {GL_RGB8, GL_COMPRESSED_RGB_ARB},
    {KVR_GL_RGBA_FLOAT16_ATI, 0},
    {KVR_GL_RGBA_FLOAT32_ATI, 0},
};

bool IsFloat(TKVRTextureFormat f) { return f == tfRGBAFloat16 || f == tfRGBAFloat32; }
bool IsDepth(TKVRTextureFormat f) { return f == tfDepth || f == tfDepth16 || f == tfDepth24; }

// Relies on the six face targets being consecutive values, from positive X to negative Z.
bool IsCubeFaceTarget(GLenum target) {
  return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB;
}

// Loads m as the current matrix, m being a row-vector matrix that GL must take transposed.
void LoadTransposed(TMatrix4f m) {
  if (KVRGLExtensions.ARB_transpose_matrix && GL->glLoadTransposeMatrixfARB != nullptr) {
    GL->glLoadTransposeMatrixfARB(&m[0].X);
  } else {
    // m was passed by value, so transposing it in place leaves the caller's matrix as it was.
    TransposeMatrixInPlace(m);
    GL->glLoadMatrixf(&m[0].X);
  }
}

// Works on the active texture unit, so the caller selects the unit first. It ends in GL_MODELVIEW,
// the matrix mode the other methods here also leave behind.
void ResetTextureMatrixDirect() {
  GL->glMatrixMode(GL_TEXTURE);
  GL->glLoadIdentity();
  GL->glMatrixMode(GL_MODELVIEW);
}

template <class E, size_t N>
E ReadEnum(const TKVRParserStruct* node, std::string_view key, const std::string_view (&names)[N], E current) {
  // A missing key reads as empty text, which matches no name. Like an unknown name it gives the
  // current value back, so a damaged setting does not stop the load; DefineEnum raises instead.
  const std::string text = node->ReadString(key, {});
  return static_cast<E>(EnumNameToOrdinal(names, text, static_cast<int>(current)));
}

template <class E, size_t N>
void WriteEnum(TKVRParserStruct* node, std::string_view key, const std::string_view (&names)[N], E value) {
  node->WriteString(key, EnumValueToName(names, static_cast<int>(value)));
}

// Indexed by face in the order of the GL face targets. The names serve both as structured text
// keys and, after "Image.", as component stream names.
constexpr const char* KFaceKeys[TKVRCubeMapImage::FaceCount] = {"PicturePX", "PictureNX", "PicturePY",
                                                                "PictureNY", "PicturePZ", "PictureNZ"};

}  // namespace

// Also decides the stored form of the image: under these modes SaveToParserStruct can write six
// face names, and LoadFromParserStruct reads six instead of one.
bool IsCubeMapMappingMode(TKVRTextureMappingMode mode) {
  return mode == tmmCubeMapReflection || mode == tmmCubeMapNormal || mode == tmmCubeMapLight0 ||
         mode == tmmCubeMapCamera;
}

GLenum TextureModeToGL(TKVRTextureMode mode) {
  static constexpr GLenum modes[4] = {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE};
  return modes[mode];
}

GLenum MinFilterToGL(TKVRMinFilter filter) {
  static constexpr GLenum filters[6] = {GL_NEAREST,
                                        GL_LINEAR,
                                        GL_NEAREST_MIPMAP_NEAREST,
                                        GL_LINEAR_MIPMAP_NEAREST,
                                        GL_NEAREST_MIPMAP_LINEAR,
                                        GL_LINEAR_MIPMAP_LINEAR};
  return filters[filter];
}

GLenum MagFilterToGL(TKVRMagFilter filter) { return filter == maNearest ? GL_NEAREST : GL_LINEAR; }

// Each step of the enum after tfIsotropic doubles the degree: tfIsotropic gives 1 << 0 = 1,
// tfAnisotropic 2, tfAnisotropic4x 4 and tfAnisotropic16x 1 << 4 = 16. The 0 for tfNone tells
// SetupParameters to set no degree.
int AnisotropyDegree(TKVRTextureFilteringQuality quality) {
  return quality == tfNone ? 0 : 1 << (static_cast<int>(quality) - 1);
}

// The answer of the first call is kept, so that call has to come after the extensions of a current
// context are known. Before then it would store 1.0 and later calls would not ask GL again.
float MaxTextureAnisotropy() {
  if (GMaxAnisotropy < 0) {
    GMaxAnisotropy = 1.0f;
    if (KVRGLExtensions.EXT_texture_filter_anisotropic) {
      GLfloat value = 0;
      GL->glGetFloatv(KGL_MAX_TEXTURE_MAX_ANISOTROPY, &value);
      GMaxAnisotropy = value;
    }
  }
  return GMaxAnisotropy;
}

// Replaces the value GL would give. A negative value makes the next MaxTextureAnisotropy call ask
// GL again, and 0 stops SetupParameters from setting a degree.
void SetMaxTextureAnisotropy(float value) { GMaxAnisotropy = value; }

void SetSceneLight0Lookup(TKVRSceneLight0Lookup lookup) { GSceneLight0Lookup = lookup; }

// ---- Mipmap control ----------------------------------------------------------------------------------

TPersistent* TKVRMipmapControl::GetOwner() const { return FOwner; }

// Marks the owning texture, so its next GetHandle passes the new levels to GL. A control without
// an owner just holds its values.
void TKVRMipmapControl::Changed() {
  if (FOwner) FOwner->MarkParametersChanged();
}

void TKVRMipmapControl::SetBaseLevel(int32_t value) { Store(FBaseLevel, value); }

void TKVRMipmapControl::SetMaxLevel(int32_t value) { Store(FMaxLevel, value); }

void TKVRMipmapControl::SetMinLOD(float value) { Store(FMinLOD, value); }

void TKVRMipmapControl::SetMaxLOD(float value) { Store(FMaxLOD, value); }

// The fields are copied directly and followed by one notice, where the setters could send one for
// each value.
void TKVRMipmapControl::Assign(const TPersistent* source) {
  if (source == nullptr) return;
  if (const auto* other = dynamic_cast<const TKVRMipmapControl*>(source)) {
    FBaseLevel = other->FBaseLevel;
    FMaxLevel = other->FMaxLevel;
    FMinLOD = other->FMinLOD;
    FMaxLOD = other->FMaxLOD;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

// ---- Texture: construction and notices ----------------------------------------------------------------

TKVRTexture::TKVRTexture(TPersistent* owner)
    : TKVRUpdateAbleObject(owner),
      FHandle(std::make_unique<TKVRTextureHandle>()),
      FEnvColor(std::make_unique<TKVRColor>(this)) {
  FEnvColor->SetColor(TVector4f{0, 0, 0, 0});
  // From here on the texture has an image: the code that replaces it puts another in its place,
  // which is why FImage is used without a null test until the destructor.
  NewImage(TKVRPersistentImage::ClassInfo);
}

TKVRTexture::~TKVRTexture() {
  FHandle->DestroyHandle();
  // The image goes before the texture's members it may still reach.
  FImage.reset();
}

// Null for a texture without an owner and for an owner of another kind, so callers test the
// result.
TKVRTextureOwner* TKVRTexture::TextureOwner() const { return dynamic_cast<TKVRTextureOwner*>(GetOwner()); }

// The owner of a texture unit hears of the change as a material change before the usual notice
// goes out. For other owners the usual notice is enough.
void TKVRTexture::NotifyChange(TObject* sender) {
  if (TKVRTextureOwner* owner = TextureOwner(); owner && owner->IsTextureUnitItem()) owner->NotifyMaterialChange(this);
  TKVRUpdateAbleObject::NotifyChange(sender);
}

// GetHandle does not tell this flag from the one for parameters: either makes it set the
// parameters and upload the image again. Nothing touches GL here, so marking needs no current
// context.
void TKVRTexture::MarkImageChanged() {
  FImageChanged = true;
  NotifyChange(this);
}

void TKVRTexture::MarkParametersChanged() {
  FParametersChanged = true;
  NotifyChange(this);
}

// The previous image is destroyed, so pointers to it end here. It marks nothing as changed;
// callers on a texture in use follow it with MarkImageChanged.
void TKVRTexture::NewImage(const TKVRTextureImageClass& imageClass) {
  FImage = imageClass.Create(this);
  // The texture's handler is looked up when the image asks for its file, not now, so a handler
  // assigned later still works and survives a change of image.
  FImage->OnTextureNeeded = [this](TObject* sender, std::string& fileName) {
    if (OnTextureNeeded) OnTextureNeeded(sender, fileName);
  };
}

std::string TKVRTexture::LogName() const {
  std::string name = FImage->GetImageFileName();
  return name.empty() ? FImage->KindName() : name;
}

// ---- Properties ------------------------------------------------------------------------------------------

#define KVR_TEXTURE_SETTER(Setter, Type, Field, Mark) \
  void TKVRTexture::Setter(Type value) {              \
    if (value == Field) return;                       \
    Field = value;                                    \
    Mark();                                           \
  }

// Setting the value already held does nothing, which avoids a needless upload. Values that alter
// the pixels (alpha, brightness, gamma) mark the image; the others mark the parameters.
KVR_TEXTURE_SETTER(SetTextureMode, TKVRTextureMode, FTextureMode, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetTextureWrap, TKVRTextureWrap, FTextureWrap, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetTextureFormat, TKVRTextureFormat, FTextureFormat, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetCompression, TKVRTextureCompression, FCompression, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetMinFilter, TKVRMinFilter, FMinFilter, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetMagFilter, TKVRMagFilter, FMagFilter, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetFilteringQuality, TKVRTextureFilteringQuality, FFilteringQuality, MarkParametersChanged)
KVR_TEXTURE_SETTER(SetImageAlpha, TKVRTextureImageAlpha, FImageAlpha, MarkImageChanged)
KVR_TEXTURE_SETTER(SetImageBrightness, float, FImageBrightness, MarkImageChanged)
KVR_TEXTURE_SETTER(SetImageGamma, float, FImageGamma, MarkImageChanged)
#undef KVR_TEXTURE_SETTER

void TKVRTexture::SetNormalMapScale(float value) {
  if (value == FNormalMapScale) return;
  FNormalMapScale = value;
  // The scale affects the pixels just for a normal map. For other formats it is stored quietly,
  // and a later switch to tfNormalMap causes its own upload, which uses it.
  if (FTextureFormat == tfNormalMap) MarkImageChanged();
}

void TKVRTexture::SetEnvColor(const TKVRColor& value) {
  FEnvColor->Assign(&value);
  MarkParametersChanged();
}

void TKVRTexture::SetMappingMode(TKVRTextureMappingMode value) {
  if (value == FMappingMode) return;
  // True when exactly one of the old and new modes is tmmUser. From tmmUser to tmmSphere is a
  // switch; from tmmSphere to tmmEyeLinear is not and sends the ordinary notice.
  const bool switched = (FMappingMode == tmmUser) != (value == tmmUser);
  FMappingMode = value;
  // A switch between geometry and generated coordinates changes how a material draws.
  if (TKVRTextureOwner* owner = TextureOwner(); switched && owner && !owner->IsTextureUnitItem()) {
    owner->NotifyTexMapChange(this);
    return;
  }
  NotifyChange(this);
}

// The GL name and the change flags are left alone, so switching a texture off and on again costs
// no upload. A texture owner is told that the mapping changed; without an owner the ordinary
// notice is sent.
void TKVRTexture::SetDisabled(bool value) {
  if (value == FDisabled) return;
  FDisabled = value;
  if (TKVRTextureOwner* owner = TextureOwner()) {
    owner->NotifyTexMapChange(this);
  } else if (GetOwner() == nullptr) {
    NotifyChange(this);
  }
}

// Made on first need, so a null entry stands for the default plane: index 0 gives (1, 0, 0, 0) and
// index 1 gives (0, 1, 0, 0). The index must be 0 to 3, for S, T, R and Q.
TKVRCoordinates4& TKVRTexture::MappingCoordinates(int index) {
  std::unique_ptr<TKVRCoordinates4>& c = FMap[index];
  if (!c) {
    TVector4f axis{0, 0, 0, 0};
    axis[index] = 1;
    c = std::make_unique<TKVRCoordinates4>(this, axis, csVector);
  }
  return *c;
}

// The control exists just while it is enabled. Disabling discards its values, and enabling again
// starts from a new control.
void TKVRTexture::SetMipmapControlEnabled(bool value) {
  if (value == MipmapControlEnabled()) return;
  if (value) {
    FMipmapControl = std::make_unique<TKVRMipmapControl>(this);
  } else {
    FMipmapControl.reset();
  }
  MarkParametersChanged();
}

// Without a control the four getters answer with GL's own defaults: levels 0 to 1000 and a level
// of detail from -1000 to 1000.
int32_t TKVRTexture::MipmapControlBaseLevel() const { return FMipmapControl ? FMipmapControl->BaseLevel() : 0; }
int32_t TKVRTexture::MipmapControlMaxLevel() const { return FMipmapControl ? FMipmapControl->MaxLevel() : 1000; }
float TKVRTexture::MipmapControlMinLOD() const { return FMipmapControl ? FMipmapControl->MinLOD() : -1000.0f; }
float TKVRTexture::MipmapControlMaxLOD() const { return FMipmapControl ? FMipmapControl->MaxLOD() : 1000.0f; }
// This and the next three setters do nothing without a control, so SetMipmapControlEnabled(true)
// has to come first.
void TKVRTexture::SetMipmapControlBaseLevel(int32_t value) {
  if (FMipmapControl) FMipmapControl->SetBaseLevel(value);
}
void TKVRTexture::SetMipmapControlMaxLevel(int32_t value) {
  if (FMipmapControl) FMipmapControl->SetMaxLevel(value);
}
void TKVRTexture::SetMipmapControlMinLOD(float value) {
  if (FMipmapControl) FMipmapControl->SetMinLOD(value);
}
void TKVRTexture::SetMipmapControlMaxLOD(float value) {
  if (FMipmapControl) FMipmapControl->SetMaxLOD(value);
}

// ---- Image -------------------------------------------------------------------------------------------------

void TKVRTexture::SetImage(const TKVRTextureImage* image) {
  // Passing the texture's own image must stop here, because NewImage and Assign would otherwise
  // work on the object being read.
  if (image == FImage.get()) return;
  if (image == nullptr) {
    NewImage(TKVRPersistentImage::ClassInfo);
    MarkImageChanged();
    return;
  }
  // The source stays with its owner. The texture makes an image of the same class when the classes
  // differ, then copies the contents into it.
  if (&image->ImageClass() != &FImage->ImageClass()) NewImage(image->ImageClass());
  FImage->Assign(image);
  MarkImageChanged();
}

// Switching to another class drops the current image with its contents. Naming the class it
// already has returns early and keeps them.
void TKVRTexture::SetImageClassName(const std::string& name) {
  if (name.empty() || name == GetImageClassName()) return;
  const TKVRTextureImageClass* imageClass = FindImageClass(name);
  if (imageClass == nullptr) return;  // an unknown class keeps the current image usable
  NewImage(*imageClass);
  MarkImageChanged();
}

void TKVRTexture::Assign(const TPersistent* source) {
  // Assigning null resets the texture to a disabled one with an empty persistent image, and leaves
  // the other settings as they are.
  if (source == nullptr) {
    FDisabled = true;
    SetImage(nullptr);
    FImageChanged = FParametersChanged = true;
    return;
  }
  if (const auto* other = dynamic_cast<const TKVRTexture*>(source)) {
    if (other == this) return;
    // The fields are written directly, without a notice for each; the one SetImage sends tells the
    // owner.
    FImageAlpha = other->FImageAlpha;
    FTextureMode = other->FTextureMode;
    FTextureWrap = other->FTextureWrap;
    FTextureFormat = other->FTextureFormat;
    FCompression = other->FCompression;
    FMinFilter = other->FMinFilter;
    FMagFilter = other->FMagFilter;
    FMappingMode = other->FMappingMode;
    for (int i = 0; i < 2; ++i) {
      if (other->FMap[i]) MappingCoordinates(i).Assign(other->FMap[i].get());
    }
    FDisabled = other->FDisabled;
    SetImage(other->FImage.get());
    BorderClamp = other->BorderClamp;
    OnUploadImage = other->OnUploadImage;
    OnSetupParameters = other->OnSetupParameters;
    OnApplyCoordinateGeneration = other->OnApplyCoordinateGeneration;
    OnUnApplyCoordinateGeneration = other->OnUnApplyCoordinateGeneration;
    OnLoadTextureMatrix = other->OnLoadTextureMatrix;
    UseTextureMatrix = other->UseTextureMatrix;
    TextureMatrix = other->TextureMatrix;
    FEnvColor->SetColor(other->FEnvColor->Color());
    FNormalMapScale = other->FNormalMapScale;
    // Must come before the copy below, as it makes or removes the control. Afterwards this texture
    // has one exactly when the source has one, so neither side of the copy is null.
    SetMipmapControlEnabled(other->MipmapControlEnabled());
    if (FMipmapControl) FMipmapControl->Assign(other->FMipmapControl.get());
    // The GL name is not shared with the source. This texture keeps its own and fills it from the
    // copied image at the next GetHandle.
    FImageChanged = FParametersChanged = true;
    return;
  }
  TKVRUpdateAbleObject::Assign(source);
}

// Only a persistent image can hold a picture directly, so another kind of image raises and stays
// as it was. The picture is copied through its own class, and the caller keeps the one it passed.
void TKVRTexture::AssignGraphic(const TKVRGraphic& graphic) {
  auto* persistent = dynamic_cast<TKVRPersistentImage*>(FImage.get());
  if (persistent == nullptr) {
    throw EConvertError("Cannot assign a " + std::string(graphic.Class().Name) + " to a " + GetImageClassName());
  }
  std::unique_ptr<TKVRGraphic> copy = graphic.Class().Create();
  copy->CopyFrom(graphic);
  persistent->SetPicture(std::move(copy));
}

// ---- GL ------------------------------------------------------------------------------------------------------

bool TKVRTexture::IsHandleAllocated() const { return FHandle->Handle() != 0; }

// Both flags are set so that the next GetHandle makes a new name and uploads into it. A compressed
// size of -1 means that it is not known.
void TKVRTexture::DestroyHandles() {
  FHandle->DestroyHandle();
  FImageChanged = FParametersChanged = true;
  FCompressedSize = -1;
}

// Leaves the texture bound on the active unit, ready for an upload. It clears both flags before
// anything has been uploaded, so a caller must upload the image itself, as GetHandle does. Returns
// 0 when GL gives no name.
GLuint TKVRTexture::AllocateHandle(GLenum target) {
  if (FHandle->Handle() == 0) FHandle->AllocateHandle();
  const GLuint name = FHandle->Handle();
  if (name == 0) return 0;
  if (target != GL_TEXTURE_CUBE_MAP_ARB || KVRGLExtensions.ARB_texture_cube_map) {
    GL->glBindTexture(target, name);
    SetupParameters(target);
  }
  FImageChanged = FParametersChanged = false;
  return name;
}

// With a name and no change flag this returns at once. Otherwise it needs a current context and
// changes the binding of the active unit, so ApplyOnUnit selects its unit before it calls this.
GLuint TKVRTexture::GetHandle() {
  if (FHandle->Handle() == 0 || FImageChanged || FParametersChanged) {
    const GLenum target = NativeTarget();
    if (AllocateHandle(target) == 0) return 0;
    if (target == GL_TEXTURE_CUBE_MAP_ARB) {
      if (KVRGLExtensions.ARB_texture_cube_map) {
        // Every face square and of the first face's size, or nothing is uploaded.
        const auto* cube = dynamic_cast<const TKVRCubeMapImage*>(FImage.get());
        const int32_t w = FImage->GetWidth();
        bool uniform = cube != nullptr && w > 0;
        for (int face = 0; uniform && face < TKVRCubeMapImage::FaceCount; ++face) {
          uniform = cube->FaceWidth(face) == w && cube->FaceHeight(face) == w;
        }
        if (uniform) {
          // Walks the six consecutive face targets; UploadImage gets the bitmap of the face from
          // the image by that target.
          for (GLenum t = GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB; t <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB; ++t) UploadImage(t);
        }
      }
    } else {
      UploadImage(target);
    }
  }
  return FHandle->Handle();
}

bool TKVRTexture::HasDDSData() { return FImage->GetDDSImage(NativeTarget()) != nullptr; }

namespace {
// The resolved format and compression of a texture's settings; hint 0 when it does not compress.
struct TResolvedFormat {
  TKVRTextureFormat Format;
  GLenum InternalFormat;
  GLenum Hint;
};

// Example: tfDefault and tcDefault with the fallbacks as set above give GL_RGBA8 and hint 0. With
// tcHighQuality and the compression extension present, the same format gives
// GL_COMPRESSED_RGBA_ARB and GL_NICEST.
TResolvedFormat ResolveFormat(TKVRTextureFormat format, TKVRTextureCompression compression) {
  if (format == tfDefault) format = FallbackTextureFormat;
  // The fallback variable may itself hold tfDefault. This second step makes sure a real format
  // comes out; the compression below is handled the same way.
  if (format == tfDefault) format = tfRGBA;
  TKVRTextureCompression c = tcNone;
  if (KVRGLExtensions.ARB_texture_compression) {
    c = compression == tcDefault ? FallbackTextureCompression : compression;
    if (c == tcDefault) c = tcNone;
  }
  if (IsFloat(format) || IsDepth(format)) c = tcNone;
  TResolvedFormat r{format, KFormats[format].Uncompressed, 0};
  if (c != tcNone) {
    // Indexed by the compression. The first two entries are not reached, because tcDefault and
    // tcNone have been settled before.
    static constexpr GLenum hints[5] = {0, 0, GL_DONT_CARE, GL_NICEST, GL_FASTEST};
    r.Hint = hints[static_cast<int>(c)];
    r.InternalFormat = KFormats[format].Compressed;
  }
  // Without the ATI extension the float formats take the NV internal formats in place of the
  // table's.
  if (!KVRGLExtensions.ATI_texture_float) {
    if (format == tfRGBAFloat16) r.InternalFormat = KVR_GL_FLOAT_RGBA16_NV;
    if (format == tfRGBAFloat32) r.InternalFormat = KVR_GL_FLOAT_RGBA32_NV;
  }
  return r;
}
}  // namespace

// Also sets the compression hint, so it belongs right before an upload. DDSInternalFormat gives
// the same format without calling GL.
GLenum TKVRTexture::OpenGLTextureFormat() {
  const TResolvedFormat r = ResolveFormat(FTextureFormat, FCompression);
  if (r.Hint != 0) GL->glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, r.Hint);
  return r.InternalFormat;
}

GLenum TKVRTexture::DDSInternalFormat() const { return ResolveFormat(FTextureFormat, FCompression).InternalFormat; }

// The first source that applies wins: the event handler, then DDS data, then a depth copy, and
// last the image's bitmap. The texture must already be bound, which AllocateHandle sees to.
void TKVRTexture::UploadImage(GLenum target) {
  if (OnUploadImage) {
    OnUploadImage(this, target);
    return;
  }
  // DDS data skips the normal map, alpha, brightness and gamma steps below, so those settings have
  // no effect on it.
  if (TDDSImage32* dds = FImage->GetDDSImage(NativeTarget())) {
    dds->UploadToTexture(NativeTarget());
    FUploadedWidth = FImage->GetWidth();
    FUploadedHeight = FImage->GetHeight();
    return;
  }
  const GLenum format = OpenGLTextureFormat();
  if (HasDepthFormat()) {
    FUploadedWidth = FImage->GetWidth();
    FUploadedHeight = FImage->GetHeight();
    // A depth texture takes its contents from the current framebuffer, starting at its lower left
    // corner. The image gives only the size.
    GL->glCopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, FUploadedWidth, FUploadedHeight, 0);
    return;
  }
  TKVRBitmap32* bitmap = FImage->AcquireBitmap(target);
  // AcquireBitmap is paired with ReleaseBitmap here too. Past this test the bitmap has at least
  // one pixel, which the top left colour case below relies on.
  if (bitmap == nullptr || bitmap->HasNoPixels()) {
    FImage->ReleaseBitmap();
    return;
  }
  // The conversion to normals comes before the alpha, brightness and gamma steps, so those work on
  // the normals and not on the heights. The two flags say in which directions the texture repeats.
  if (FTextureFormat == tfNormalMap) {
    bitmap->HeightToNormalMap(FNormalMapScale, FTextureWrap == twBoth || FTextureWrap == twHorizontal,
                              FTextureWrap == twBoth || FTextureWrap == twVertical);
  }
  switch (FImageAlpha) {
    case tiaDefault:
      break;
    case tiaAlphaFromIntensity:
    case tiaLuminance:
      bitmap->AlphaFromAverage();
      break;
    case tiaSuperBlackTransparent:
      bitmap->AlphaZeroForColor(0);
      break;
    case tiaLuminanceSqrt:
      bitmap->AlphaFromAverage();
      bitmap->AlphaFromAverageSqrt();
      break;
    case tiaOpaque:
      bitmap->FillAlpha(255);
      break;
    case tiaTopLeftPointColorTransparent: {
      const uint8_t* p = bitmap->Data();
      // The first pixel's three colour bytes are packed with the first one lowest: bytes 0x10,
      // 0x20, 0x30 give 0x302010. Its alpha byte is left out of the colour.
      bitmap->AlphaZeroForColor(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16));
      break;
    }
    case tiaInverseLuminance:
      bitmap->AlphaFromAverage();
      bitmap->ComplementAlpha();
      break;
    case tiaInverseLuminanceSqrt:
      bitmap->AlphaFromAverage();
      bitmap->AlphaFromAverageSqrt();
      bitmap->ComplementAlpha();
      break;
  }
  // Brightness is applied before gamma; as gamma is not linear, swapping them would give other
  // colours. A value of 1.0 changes nothing and is skipped.
  if (FImageBrightness != 1.0f) bitmap->ScaleRGB(FImageBrightness);
  if (FImageGamma != 1.0f) bitmap->GammaRGB(FImageGamma);
  // Errors from earlier calls are dealt with before the upload, so that those found after it
  // belong to it.
  CheckOpenGLError();
  // A failed upload leaves the GL name with undefined contents; it is not retried until the texture
  // changes again, so it is reported here.
  try {
    bitmap->UploadAsTexture(target, MinFilterToGL(FMinFilter), format, FUploadedWidth, FUploadedHeight);
    // The size is asked for whole textures and not for single cube map faces, so a cube map gets
    // no compressed size here.
    if (!IsCubeFaceTarget(target)) {
      GLint size = 0;
      GL->glGetTexLevelParameteriv(target, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
      FCompressedSize = size;
    }
  } catch (const std::exception& e) {
    DebugLogError(Format("Texture %s: upload failed: %s", LogName().c_str(), e.what()));
  }
  // GL reports an error when the compressed size of an uncompressed level is asked for, so this
  // also marks the size as unknown for such a texture. The remaining errors are then drained so
  // that later checks do not find them.
  if (GL->glGetError() != GL_NO_ERROR) FCompressedSize = -1;
  DrainGLErrors();
  FImage->ReleaseBitmap();
}

// Border clamping needs both the setting and the extension. Otherwise edge clamping is preferred,
// as plain GL_CLAMP can blend the border colour into the edge when filtering.
GLenum TKVRTexture::ClampMode() const {
  if (BorderClamp && KVRGLExtensions.ARB_texture_border_clamp) return GL_CLAMP_TO_BORDER_ARB;
  if (KVRGLExtensions.VERSION_1_2 || KVRGLExtensions.EXT_texture_edge_clamp) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP;
}

void TKVRTexture::SetWrap(GLenum target) {
  const GLenum clamp = ClampMode();
  // twBoth repeats along S and T, twHorizontal along S only, twVertical along T only, and twNone
  // clamps both.
  const bool repeatS = FTextureWrap == twBoth || FTextureWrap == twHorizontal;
  const bool repeatT = FTextureWrap == twBoth || FTextureWrap == twVertical;
  GL->glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(repeatS ? GL_REPEAT : clamp));
  GL->glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(repeatT ? GL_REPEAT : clamp));
}

// The calls act on the texture bound to target, so it must be bound first. A handler replaces
// everything here, including the pixel store settings the upload depends on.
void TKVRTexture::SetupParameters(GLenum target) {
  if (OnSetupParameters) {
    OnSetupParameters(this, target);
    return;
  }
  GL->glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // Describes tightly packed rows starting at the first pixel. Other code may have left different
  // values, which would make the upload read the wrong bytes.
  GL->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  GL->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  GL->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  GL->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Float textures are clamped whatever the wrap setting says. Only tfRGBAFloat16 with the ATI
  // extension keeps its chosen filters; the others use nearest. The return also skips anisotropy
  // and mipmap control.
  if (HasFloatFormat()) {
    GL->glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL->glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool filtered = FTextureFormat == tfRGBAFloat16 && KVRGLExtensions.ATI_texture_float;
    GL->glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                        static_cast<GLint>(filtered ? MinFilterToGL(FMinFilter) : GL_NEAREST));
    GL->glTexParameteri(target, GL_TEXTURE_MAG_FILTER,
                        static_cast<GLint>(filtered ? MagFilterToGL(FMagFilter) : GL_NEAREST));
    return;
  }
  SetWrap(target);
  GL->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(MinFilterToGL(FMinFilter)));
  GL->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagFilterToGL(FMagFilter)));
  if (KVRGLExtensions.EXT_texture_filter_anisotropic) {
    const float m = MaxTextureAnisotropy();
    if (m > 0) {
      int degree = 0;
      // Example: with the global quality at tfAnisotropic8x, a tfAlpha texture set to
      // tfAnisotropic keeps its own 2 when the hardware allows it, while a texture of another
      // format gets 8.
      if (GlobalTextureFilteringQuality == tfNone) {
        degree = AnisotropyDegree(FFilteringQuality);
      } else if (FTextureFormat == tfAlpha && static_cast<float>(AnisotropyDegree(FFilteringQuality)) <= m) {
        degree = AnisotropyDegree(FFilteringQuality);
      } else {
        degree = AnisotropyDegree(GlobalTextureFilteringQuality);
      }
      // Lowers the degree to what the hardware offers: 16 with a maximum of 8.0 becomes 8. A
      // degree of 0 sets nothing below.
      if (static_cast<float>(degree) > m) degree = static_cast<int>(std::trunc(m));
      if (degree >= 1) GL->glTexParameteri(target, KGL_TEXTURE_MAX_ANISOTROPY, degree);
    }
  }
  if (FMipmapControl && IsMipmapped()) {
    GL->glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, FMipmapControl->BaseLevel());
    GL->glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, FMipmapControl->MaxLevel());
    GL->glTexParameterf(target, GL_TEXTURE_MIN_LOD, FMipmapControl->MinLOD());
    GL->glTexParameterf(target, GL_TEXTURE_MAX_LOD, FMipmapControl->MaxLOD());
  }
}

// ---- Apply ------------------------------------------------------------------------------------------------

void TKVRTexture::LoadCubeMapMatrix(TRenderContextInfo& rci) {
  // Works on a copy, with the identity when the context has no matrix. Normalising removes the
  // scale, so for a rotation the transposes used below are inverses. The caller must have selected
  // GL_TEXTURE as matrix mode.
  TMatrix4f modelView = rci.ModelViewMatrix ? *rci.ModelViewMatrix : IdentityMatrix;
  NormalizeMatrix(modelView);
  // The camera-relative modes end with the transpose of the normalised model-view matrix.
  const auto multiplyByView = [&modelView] {
    TMatrix4f t = modelView;
    TransposeMatrixInPlace(t);
    // GL multiplies on the right, so this matrix acts on the generated coordinates first and the
    // one loaded before it acts on the result.
    GL->glMultMatrixf(&t[0].X);
  };
  switch (FMappingMode) {
    case tmmCubeMapReflection:
    case tmmCubeMapNormal:
      LoadTransposed(modelView);
      break;
    case tmmCubeMapLight0: {
      TKVRBaseSceneObject* light = GSceneLight0Lookup ? GSceneLight0Lookup(rci) : nullptr;
      // Without a light nothing is loaded, and the texture matrix stays as it was.
      if (light == nullptr) break;
      TMatrix4f m = light->GetAbsoluteMatrix();
      NormalizeMatrix(m);
      LoadTransposed(m);
      multiplyByView();
      break;
    }
    case tmmCubeMapCamera: {
      const TAffineVector up{rci.CameraUp.X, rci.CameraUp.Y, rci.CameraUp.Z};
      const TAffineVector dir{rci.CameraDirection.X, rci.CameraDirection.Y, rci.CameraDirection.Z};
      // The rows are the camera's side, its reversed direction and its up vector. Example: up (0,
      // 1, 0) and direction (0, 0, -1) give the side (-1, 0, 0) and a second row of (0, 0, 1).
      const TAffineVector side = AffineVectorCrossProduct(up, dir);
      const TMatrix4f m{{{side.X, side.Y, side.Z, 0}, {-dir.X, -dir.Y, -dir.Z, 0}, {up.X, up.Y, up.Z, 0}, {0, 0, 0, 1}}};
      LoadTransposed(m);
      multiplyByView();
      break;
    }
    default:
      break;
  }
}

// At most one source is used, in this order: the handler, the texture's own matrix, the cube map
// matrix, the library material's matrix. When none applies the matrix is left alone, so it must
// already have been reset. The matrix mode ends as GL_MODELVIEW in each branch.
void TKVRTexture::LoadTextureMatrix(TRenderContextInfo& rci, bool cubeMap, const TMatrix4f* libMaterialMatrix) {
  if (OnLoadTextureMatrix) {
    GL->glMatrixMode(GL_TEXTURE);
    OnLoadTextureMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
  } else if (UseTextureMatrix) {
    GL->glMatrixMode(GL_TEXTURE);
    GL->glLoadMatrixf(&TextureMatrix[0].X);
    GL->glMatrixMode(GL_MODELVIEW);
  } else if (cubeMap) {
    GL->glMatrixMode(GL_TEXTURE);
    LoadCubeMapMatrix(rci);
    GL->glMatrixMode(GL_MODELVIEW);
  } else if (libMaterialMatrix != nullptr) {
    GL->glMatrixMode(GL_TEXTURE);
    GL->glLoadMatrixf(&(*libMaterialMatrix)[0].X);
    GL->glMatrixMode(GL_MODELVIEW);
  }
}

// Works on the first unit through the state cache, which UnApply later asks for what was enabled.
// A disabled texture switches the 2D and rectangle capabilities off, so one left on by earlier
// drawing does not show.
void TKVRTexture::Apply(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  if (FDisabled) {
    states.Disable(capTexture2D);
    states.Disable(capTextureRect);
  } else {
    const GLenum target = NativeTarget();
    if (target == GL_TEXTURE_2D || target == GL_TEXTURE_RECTANGLE_ARB) {
      states.Enable(target == GL_TEXTURE_2D ? capTexture2D : capTextureRect);
      states.SetTextureBinding(0, target, GetHandle());
      // No library matrix is passed here; on the first unit the library material loads its own and
      // resets it when it is unapplied.
      LoadTextureMatrix(rci, false, nullptr);
    } else if (KVRGLExtensions.ARB_texture_cube_map) {
      states.Enable(capTextureCubeMap);
      states.SetTextureBinding(0, GL_TEXTURE_CUBE_MAP_ARB, GetHandle());
      LoadTextureMatrix(rci, true, nullptr);
    }
    GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(TextureModeToGL(FTextureMode)));
    GL->glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, FEnvColor->GetAsAddress());
    ApplyCoordinateGeneration(rci, 0);
  }
  UseMainTexUnit();
}

void TKVRTexture::UnApply(TRenderContextInfo& rci) {
  if (FDisabled) return;
  TKVRStateCache& states = *rci.GLStates;
  if (states.IsEnabled(capTextureCubeMap)) {
    states.Disable(capTextureCubeMap);
    ResetTextureMatrixDirect();
  } else {
    // On the 2D path the matrix is reset only if this texture loaded one. The cube map path above
    // resets it in any case, since Apply may have loaded the cube map matrix.
    if (OnLoadTextureMatrix || UseTextureMatrix) ResetTextureMatrixDirect();
    if (states.IsEnabled(capTexture2D)) {
      states.Disable(capTexture2D);
    } else {
      states.Disable(capTextureRect);
    }
  }
  UnApplyCoordinateGeneration(rci, 0);
}

// Units count from 1 here: n = 2 selects GL_TEXTURE1_ARB and binding slot 1 of the cache. The
// first unit is active again at the end, as the other methods expect.
void TKVRTexture::ApplyOnUnit(int n, TRenderContextInfo& rci, const TMatrix4f* libMaterialMatrix) {
  if (FDisabled) return;
  GL->glActiveTextureARB(GL_TEXTURE0_ARB + n - 1);
  const GLenum target = NativeTarget();
  if (target == GL_TEXTURE_2D || target == GL_TEXTURE_RECTANGLE_ARB) {
    // The capability is set directly in GL and not through the cache. UnApplyOnUnit switches it
    // off in the same way, so the cache's view of the first unit is not disturbed.
    GL->glEnable(target);
    rci.GLStates->SetTextureBinding(n - 1, target, GetHandle());
    LoadTextureMatrix(rci, false, libMaterialMatrix);
  } else if (KVRGLExtensions.ARB_texture_cube_map) {
    GL->glEnable(GL_TEXTURE_CUBE_MAP_ARB);
    rci.GLStates->SetTextureBinding(n - 1, GL_TEXTURE_CUBE_MAP_ARB, GetHandle());
    LoadTextureMatrix(rci, true, nullptr);
  }
  GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(TextureModeToGL(FTextureMode)));
  GL->glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, FEnvColor->GetAsAddress());
  ApplyCoordinateGeneration(rci, n);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

// Uses the texture's present target and disabled flag, so neither may change after ApplyOnUnit;
// otherwise the unit stays enabled. The unit is selected first because generation, matrix and
// capability belong to the active unit.
void TKVRTexture::UnApplyOnUnit(int n, TRenderContextInfo& rci) {
  if (FDisabled) return;
  GL->glActiveTextureARB(GL_TEXTURE0_ARB + n - 1);
  UnApplyCoordinateGeneration(rci, n);
  ResetTextureMatrixDirect();
  GL->glDisable(NativeTarget());
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
}

void TKVRTexture::ApplyCoordinateGeneration(TRenderContextInfo& rci, int unit) {
  // Unit 0 is what Apply passes. The cache keeps a mapping mode for that path only; ApplyOnUnit
  // passes 1 or more and leaves it alone.
  if (unit == 0) rci.GLStates->SetTextureMappingMode(FMappingMode);
  if (OnApplyCoordinateGeneration) {
    OnApplyCoordinateGeneration();
    return;
  }
  static constexpr GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
  // Generation of the first count coordinates in the mode, with their planes (plane 0: none).
  const auto generate = [this](int count, GLenum mode, GLenum plane) {
    for (int i = 0; i < count; ++i) {
      GL->glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, static_cast<GLint>(mode));
      if (plane != 0) GL->glTexGenfv(coords[i], plane, MappingCoordinates(i).AsAddress());
    }
    // GL_TEXTURE_GEN_S, T, R and Q are consecutive, so adding i picks the capability of the
    // matching coordinate.
    for (int i = 0; i < count; ++i) GL->glEnable(GL_TEXTURE_GEN_S + i);
  };
  switch (FMappingMode) {
    case tmmUser:
      break;
    case tmmObjectLinear:
      generate(2, GL_OBJECT_LINEAR, GL_OBJECT_PLANE);
      break;
    case tmmEyeLinear:
      // GL transforms eye planes by the inverse of the model-view matrix current at this call, so
      // the result depends on the matrix in place when the texture is applied. Object planes are
      // taken as they are.
      generate(2, GL_EYE_LINEAR, GL_EYE_PLANE);
      break;
    case tmmSphere:
      generate(2, GL_SPHERE_MAP, 0);
      break;
    case tmmCubeMapReflection:
    case tmmCubeMapCamera:
      // Three coordinates form the direction that looks up the cube map. Without the extension no
      // generation is started, as GL would not know the mode.
      if (KVRGLExtensions.ARB_texture_cube_map) generate(3, GL_REFLECTION_MAP_ARB, 0);
      break;
    case tmmCubeMapNormal:
    case tmmCubeMapLight0:
      if (KVRGLExtensions.ARB_texture_cube_map) generate(3, GL_NORMAL_MAP_ARB, 0);
      break;
    case tmmEyePlane:
      generate(4, GL_EYE_LINEAR, GL_EYE_PLANE);
      break;
  }
}

// Switches off all four coordinates whichever the mode had started. With tmmUser nothing is
// switched off, so a handler that starts generation in that mode needs its counterpart to stop it.
void TKVRTexture::UnApplyCoordinateGeneration(TRenderContextInfo& rci, int unit) {
  if (unit == 0) rci.GLStates->SetTextureMappingMode(tmmUser);
  if (OnUnApplyCoordinateGeneration) {
    OnUnApplyCoordinateGeneration();
  } else if (FMappingMode != tmmUser) {
    for (GLenum c : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) GL->glDisable(c);
  }
}

// ---- Component stream ----------------------------------------------------------------------------------

namespace {

// The value is left out of the stream when it equals the fallback, so the fallback must be the
// value a new texture has; otherwise a skipped property would come back different. A name not in
// the table raises EReadError.
template <class E, size_t N, class F>
void DefineEnum(TFiler& filer, const char* name, const std::string_view (&names)[N], E value, E fallback, F set) {
  filer.DefineProperty(
      name,
      [&names, set = std::move(set)](TReader& reader) {
        const int i = EnumNameToOrdinal(names, reader.ReadIdent(), -1);
        if (i < 0) throw EReadError(std::string(rtlmsg::SInvalidProperty));
        set(static_cast<E>(i));
      },
      [&names, value](TWriter& writer) { writer.WriteIdent(names[static_cast<int>(value)]); }, value != fallback);
}

void DefineString(TFiler& filer, const std::string& name, const std::string& value, bool stored,
                  std::function<void(const std::string&)> set) {
  filer.DefineProperty(
      name, [set = std::move(set)](TReader& reader) { set(reader.ReadString()); },
      [value](TWriter& writer) { writer.WriteString(value); }, stored);
}

// A picture as a binary value: the graphic class name as a short string, then the picture file.
void DefinePicture(TFiler& filer, const std::string& name, const TKVRGraphic* graphic,
                   std::function<void(std::unique_ptr<TKVRGraphic>)> set) {
  filer.DefineBinaryProperty(
      name + ".Data",
      [set = std::move(set)](TStream& s) {
        // The name has one length byte before it and no terminator; the picture's own file data
        // starts right after it. An unknown class raises, since the data cannot be read without
        // it.
        uint8_t length = 0;
        s.ReadBuffer(&length, 1);
        std::string className(length, '\0');
        if (length > 0) s.ReadBuffer(className.data(), length);
        const TKVRGraphicClass* c = FindGraphicClassByName(className);
        if (c == nullptr) throw EReadError("Unknown picture class " + className);
        std::unique_ptr<TKVRGraphic> g = c->Create();
        g->LoadFromStream(s);
        set(std::move(g));
      },
      [graphic](TStream& s) {
        const std::string className = graphic->Class().Name;
        const uint8_t length = static_cast<uint8_t>(className.size());
        s.WriteBuffer(&length, 1);
        s.WriteBuffer(className.data(), length);
        graphic->SaveToStream(s);
      },
      graphic != nullptr && !graphic->Empty());
}

}  // namespace

void TKVRTexture::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  // The image is looked up when a value is read: ImageClassName, read first, may replace it.
  DefineString(filer, "ImageClassName", GetImageClassName(), GetImageClassName() != TKVRPersistentImage::ClassInfo.Name,
               [this](const std::string& name) { SetImageClassName(name); });
  TKVRTextureImage* image = FImage.get();
  // Each image property is tied to one kind of image. When the texture holds another kind, the
  // value is still read from the stream but dropped.
  const auto blank = [this] { return dynamic_cast<TKVRBlankImage*>(FImage.get()); };
  auto* b = dynamic_cast<TKVRBlankImage*>(image);
  DefinePublishedInteger(filer, "Image.Width", b ? b->GetWidth() : 256, b && b->GetWidth() != 256, [blank](int32_t v) {
    if (TKVRBlankImage* i = blank()) i->SetWidth(v);
  });
  DefinePublishedInteger(filer, "Image.Height", b ? b->GetHeight() : 256, b && b->GetHeight() != 256,
                         [blank](int32_t v) {
                           if (TKVRBlankImage* i = blank()) i->SetHeight(v);
                         });
  auto* pic = dynamic_cast<TKVRPicFileImage*>(image);
  DefineString(filer, "Image.PictureFileName", pic ? pic->PictureFileName() : "", pic && !pic->PictureFileName().empty(),
               [this](const std::string& v) {
                 if (auto* i = dynamic_cast<TKVRPicFileImage*>(FImage.get())) i->SetPictureFileName(v);
               });
  auto* dds = dynamic_cast<TKVRDDSImage*>(image);
  DefineString(filer, "Image.DDSFileName", dds ? dds->DDSFileName() : "", dds && !dds->DDSFileName().empty(),
               [this](const std::string& v) {
                 if (auto* i = dynamic_cast<TKVRDDSImage*>(FImage.get())) i->SetDDSFileName(v);
               });
  DefinePublishedBool(filer, "Image.IgnoreDDSDetailLevel", dds && dds->IgnoreDDSDetailLevel,
                      dds && dds->IgnoreDDSDetailLevel, [this](bool v) {
                        if (auto* i = dynamic_cast<TKVRDDSImage*>(FImage.get())) i->IgnoreDDSDetailLevel = v;
                      });
  auto* persistent = dynamic_cast<TKVRPersistentImage*>(image);
  DefinePicture(filer, "Image.Picture", persistent ? persistent->Picture() : nullptr,
                [this](std::unique_ptr<TKVRGraphic> g) {
                  if (auto* i = dynamic_cast<TKVRPersistentImage*>(FImage.get())) i->SetPicture(std::move(g));
                });
  auto* cube = dynamic_cast<TKVRCubeMapImage*>(image);
  for (int face = 0; face < TKVRCubeMapImage::FaceCount; ++face) {
    DefinePicture(filer, std::string("Image.") + KFaceKeys[face], cube ? cube->GetPictureByIndex(face) : nullptr,
                  [this, face](std::unique_ptr<TKVRGraphic> g) {
                    // The picture is freed when this call returns, so the cube map image must copy
                    // it and not keep the pointer. SetPicture above is given ownership instead.
                    if (auto* i = dynamic_cast<TKVRCubeMapImage*>(FImage.get())) i->SetPictureByIndex(face, g.get());
                  });
  }
  DefineEnum(filer, "ImageAlpha", KVRTextureImageAlphaNames, FImageAlpha, tiaDefault,
             [this](TKVRTextureImageAlpha v) { SetImageAlpha(v); });
  DefinePublishedFloat(filer, "ImageBrightness", FImageBrightness, FImageBrightness != 1.0f,
                       [this](float v) { SetImageBrightness(v); });
  DefinePublishedFloat(filer, "ImageGamma", FImageGamma, FImageGamma != 1.0f, [this](float v) { SetImageGamma(v); });
  DefineEnum(filer, "MagFilter", KVRMagFilterNames, FMagFilter, maLinear, [this](TKVRMagFilter v) { SetMagFilter(v); });
  DefineEnum(filer, "MinFilter", KVRMinFilterNames, FMinFilter, miLinearMipmapLinear,
             [this](TKVRMinFilter v) { SetMinFilter(v); });
  DefineEnum(filer, "TextureMode", KVRTextureModeNames, FTextureMode, tmDecal,
             [this](TKVRTextureMode v) { SetTextureMode(v); });
  DefineEnum(filer, "TextureWrap", KVRTextureWrapNames, FTextureWrap, twBoth,
             [this](TKVRTextureWrap v) { SetTextureWrap(v); });
  DefineEnum(filer, "TextureFormat", KVRTextureFormatNames, FTextureFormat, tfDefault,
             [this](TKVRTextureFormat v) { SetTextureFormat(v); });
  DefineEnum(filer, "Compression", KVRTextureCompressionNames, FCompression, tcDefault,
             [this](TKVRTextureCompression v) { SetCompression(v); });
  DefineEnum(filer, "FilteringQuality", KVRTextureFilteringQualityNames, FFilteringQuality, tfIsotropic,
             [this](TKVRTextureFilteringQuality v) { SetFilteringQuality(v); });
  // Stored when the texture is enabled, so a stream without this property stands for a disabled
  // one.
  DefinePublishedBool(filer, "Disabled", FDisabled, !FDisabled, [this](bool v) { SetDisabled(v); });
  DefineEnum(filer, "MappingMode", KVRTextureMappingModeNames, FMappingMode, tmmUser,
             [this](TKVRTextureMappingMode v) { SetMappingMode(v); });
  static constexpr const char* planes[4] = {"MappingSCoordinates", "MappingTCoordinates", "MappingRCoordinates",
                                            "MappingQCoordinates"};
  for (int i = 0; i < 4; ++i) {
    TVector4f axis{0, 0, 0, 0};
    axis[i] = 1;
    // An unused plane is compared through the default axis, so writing does not create the
    // coordinates object that MappingCoordinates would make.
    const TVector4f value = FMap[i] ? FMap[i]->AsVector() : axis;
    DefinePublishedVector(filer, std::string(planes[i]) + ".Coordinates", value,
                          std::memcmp(&value, &axis, sizeof value) != 0,
                          [this, i](const TVector4f& v) { MappingCoordinates(i).SetVector4(v.X, v.Y, v.Z, v.W); });
  }
  const TVector4f env = FEnvColor->Color();
  DefinePublishedVector(filer, "EnvColor.Color", env, env.X != 0 || env.Y != 0 || env.Z != 0 || env.W != 0,
                        [this](const TVector4f& v) {
                          FEnvColor->SetColor(v);
                          MarkParametersChanged();
                        });
  DefinePublishedFloat(filer, "NormalMapScale", FNormalMapScale, FNormalMapScale != 0.125f,
                       [this](float v) { SetNormalMapScale(v); });
  const bool mip = MipmapControlEnabled();
  // Has to be defined before the four values below: on reading it makes the control, and without
  // one their setters do nothing.
  DefinePublishedBool(filer, "MipmapControlEnabled", mip, mip, [this](bool v) { SetMipmapControlEnabled(v); });
  DefinePublishedInteger(filer, "MipmapControlBaseLevel", MipmapControlBaseLevel(), mip,
                         [this](int32_t v) { SetMipmapControlBaseLevel(v); });
  DefinePublishedInteger(filer, "MipmapControlMaxLevel", MipmapControlMaxLevel(), mip,
                         [this](int32_t v) { SetMipmapControlMaxLevel(v); });
  DefinePublishedFloat(filer, "MipmapControlMinLOD", MipmapControlMinLOD(), mip,
                       [this](float v) { SetMipmapControlMinLOD(v); });
  DefinePublishedFloat(filer, "MipmapControlMaxLOD", MipmapControlMaxLOD(), mip,
                       [this](float v) { SetMipmapControlMaxLOD(v); });
}

// ---- Structured text ---------------------------------------------------------------------------------------

bool TKVRTexture::SaveToParserStruct(TKVRParserStruct* node) {
  if (node == nullptr) return false;
  node->WriteSingle("ImageBrightness", FImageBrightness);
  node->WriteSingle("ImageGamma", FImageGamma);
  node->WriteBoolean("Disabled", FDisabled);
  WriteEnum(node, "Compression", KVRTextureCompressionNames, FCompression);
  WriteEnum(node, "FilteringQuality", KVRTextureFilteringQualityNames, FFilteringQuality);
  const auto* cube = dynamic_cast<const TKVRCubeMapImage*>(FImage.get());
  // Face names are written only when the image is a cube map and the mode asks for one, because
  // LoadFromParserStruct chooses its branch by the mode alone.
  if (cube != nullptr && IsCubeMapMappingMode(FMappingMode)) {
    for (int face = 0; face < TKVRCubeMapImage::FaceCount; ++face) {
      node->WriteString(KFaceKeys[face], cube->FaceFileName(face));
    }
  } else {
    node->WriteString("Image", FImage->GetImageFileName());
  }
  WriteEnum(node, "ImageAlpha", KVRTextureImageAlphaNames, FImageAlpha);
  WriteEnum(node, "MagFilter", KVRMagFilterNames, FMagFilter);
  WriteEnum(node, "MinFilter", KVRMinFilterNames, FMinFilter);
  WriteEnum(node, "MappingMode", KVRTextureMappingModeNames, FMappingMode);
  WriteEnum(node, "TextureFormat", KVRTextureFormatNames, FTextureFormat);
  WriteEnum(node, "TextureMode", KVRTextureModeNames, FTextureMode);
  WriteEnum(node, "TextureWrap", KVRTextureWrapNames, FTextureWrap);
  node->WriteVector("MappingSCoordinates", MappingSCoordinates().AsVector(), 4);
  node->WriteVector("MappingTCoordinates", MappingTCoordinates().AsVector(), 4);
  if (FMipmapControl) {
    TKVRParserStruct* m = node->ForceChild("MipmapControl");
    m->WriteInteger("BaseLevel", FMipmapControl->BaseLevel());
    m->WriteInteger("MaxLevel", FMipmapControl->MaxLevel());
    m->WriteSingle("MinLOD", FMipmapControl->MinLOD());
    m->WriteSingle("MaxLOD", FMipmapControl->MaxLOD());
  }
  return true;
}

bool TKVRTexture::LoadFromParserStruct(const TKVRParserStruct* node) {
  // A missing texture node disables the texture and returns false; its image and other settings
  // stay.
  if (node == nullptr) {
    SetDisabled(true);
    return false;
  }
  // A missing brightness or gamma goes back to 1, while a missing flag or enum below keeps the
  // value the texture has.
  SetImageBrightness(node->ReadSingle("ImageBrightness", 1.0f));
  SetImageGamma(node->ReadSingle("ImageGamma", 1.0f));
  SetDisabled(node->ReadBoolean("Disabled", FDisabled));
  SetCompression(ReadEnum(node, "Compression", KVRTextureCompressionNames, FCompression));
  SetFilteringQuality(ReadEnum(node, "FilteringQuality", KVRTextureFilteringQualityNames, FFilteringQuality));
  // Must be read before the image, as the mode decides whether six face names or one image name
  // are looked for.
  SetMappingMode(ReadEnum(node, "MappingMode", KVRTextureMappingModeNames, FMappingMode));
  if (IsCubeMapMappingMode(FMappingMode)) {
    SetImageClassName(TKVRCubeMapImage::ClassInfo.Name);
    auto* cube = dynamic_cast<TKVRCubeMapImage*>(FImage.get());
    for (int face = 0; cube != nullptr && face < TKVRCubeMapImage::FaceCount; ++face) {
      const std::string name = node->ReadString(KFaceKeys[face], {});
      // The face name comes from a file: only a confined name is opened (a refused one is logged
      // and its face stays empty).
      std::string resolved;
      if (!name.empty() && ConfineFileName(name, resolved) && FileStreamExists(resolved)) {
        // A damaged face file leaves the face empty; the cube map then uploads nothing.
        try {
          std::unique_ptr<TKVRGraphic> picture = LoadPicture(resolved);
          cube->SetPictureByIndex(face, picture.get());
        } catch (const EInvalidGraphic& e) {
          DebugLogError(Format("Cube map face %s: %s", name.c_str(), e.what()));
          cube->SetPictureByIndex(face, nullptr);
        }
      }
      // The name is recorded even when its file was not found, so saving the texture again does
      // not lose it.
      cube->SetFaceFileName(face, name);
    }
  } else {
    const std::string name = node->ReadString("Image", {});
    if (IsDDSFileName(name)) {
      SetImageClassName(TKVRDDSImage::ClassInfo.Name);
      if (auto* dds = dynamic_cast<TKVRDDSImage*>(FImage.get())) {
        // Set before the image file is loaded below.
        dds->IgnoreDDSDetailLevel = node->ReadBoolean("IgnoreDDSDetailLevel", false);
      }
    }
    // The image name comes from a file: only a confined name is opened. A refused name (logged)
    // also drops an image named earlier, so nothing loads it later.
    std::string resolved;
    if (!name.empty() && !ConfineFileName(name, resolved)) {
      NewImage(TKVRPersistentImage::ClassInfo);
      MarkImageChanged();
      SetDisabled(true);
    } else if (FileStreamExists(resolved)) {
      // A persistent image is replaced by a picture file image, the kind that refers to its
      // picture by file name. An image of another class, such as the DDS one chosen above, loads
      // the file itself.
      if (&FImage->ImageClass() == &TKVRPersistentImage::ClassInfo) SetImageClassName(TKVRPicFileImage::ClassInfo.Name);
      FImage->LoadFromFile(resolved);
    } else {
      // Reached when the file does not exist or no name was given: the texture is switched off and
      // keeps its current image.
      SetDisabled(true);
    }
  }
  SetImageAlpha(ReadEnum(node, "ImageAlpha", KVRTextureImageAlphaNames, FImageAlpha));
  SetMagFilter(ReadEnum(node, "MagFilter", KVRMagFilterNames, FMagFilter));
  SetMinFilter(ReadEnum(node, "MinFilter", KVRMinFilterNames, FMinFilter));
  SetTextureFormat(ReadEnum(node, "TextureFormat", KVRTextureFormatNames, FTextureFormat));
  SetTextureMode(ReadEnum(node, "TextureMode", KVRTextureModeNames, FTextureMode));
  SetTextureWrap(ReadEnum(node, "TextureWrap", KVRTextureWrapNames, FTextureWrap));
  MappingSCoordinates().SetAsVector(node->ReadVector("MappingSCoordinates", TVector4f{1, 1, 1, 0}, 4));
  MappingTCoordinates().SetAsVector(node->ReadVector("MappingTCoordinates", TVector4f{1, 1, 1, 0}, 4));
  if (node->PathExists("MipmapControl")) {
    // Makes the control when there is none, so the pointer used below is not null. A key missing
    // from the node keeps the control's present value.
    SetMipmapControlEnabled(true);
    const TKVRParserStruct* m = node->FindChild("MipmapControl");
    FMipmapControl->SetBaseLevel(m->ReadInteger("BaseLevel", FMipmapControl->BaseLevel()));
    FMipmapControl->SetMaxLevel(m->ReadInteger("MaxLevel", FMipmapControl->MaxLevel()));
    FMipmapControl->SetMinLOD(m->ReadSingle("MinLOD", FMipmapControl->MinLOD()));
    FMipmapControl->SetMaxLOD(m->ReadSingle("MaxLOD", FMipmapControl->MaxLOD()));
  } else {
    // A node without this child removes a control the texture had, so the loaded texture matches
    // the file.
    SetMipmapControlEnabled(false);
  }
  return true;
}

}  // namespace kvr
