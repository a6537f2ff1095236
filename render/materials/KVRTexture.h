#pragma once
// TKVRTexture: the texture of a material. It owns an image source (KVRTextureImages.h), turns it into
// an OpenGL texture object when first needed or after a change, sets the texture parameters (filters,
// wrapping, anisotropy, mipmap limits) and binds it for drawing on texture unit 0 or a further unit,
// with the texture environment, the texture matrix and the coordinate generation of its mapping mode.
// Everything runs on the thread of the current GL context.
#include <GL/gl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/maths/KVRVectorTypes.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRParserStruct;
class TKVRTextureHandle;
class TKVRBaseSceneObject;
struct TRenderContextInfo;

enum TKVRTextureMode { tmDecal, tmModulate, tmBlend, tmReplace };
enum TKVRTextureWrap { twBoth, twNone, twVertical, twHorizontal };
enum TKVRMinFilter {
  miNearest, miLinear, miNearestMipmapNearest, miLinearMipmapNearest, miNearestMipmapLinear, miLinearMipmapLinear
};
enum TKVRMagFilter { maNearest, maLinear };
enum TKVRTextureFormat {
  tfDefault, tfRGB, tfRGBA, tfRGB16, tfRGBA16, tfAlpha, tfLuminance, tfLuminanceAlpha, tfIntensity, tfDepth,
  tfDepth16, tfDepth24, tfNormalMap, tfRGBAFloat16, tfRGBAFloat32
};
// Scoped: the script compiler's type categories also have a tcNone.
enum class TKVRTextureCompression { tcDefault, tcNone, tcStandard, tcHighQuality, tcHighSpeed };
enum TKVRTextureFilteringQuality {
  tfNone, tfIsotropic, tfAnisotropic, tfAnisotropic4x, tfAnisotropic8x, tfAnisotropic16x
};
enum TKVRTextureMappingMode {
  tmmUser, tmmObjectLinear, tmmEyeLinear, tmmSphere, tmmCubeMapReflection, tmmCubeMapNormal, tmmCubeMapLight0,
  tmmEyePlane, tmmCubeMapCamera
};
enum TKVRTextureImageAlpha {
  tiaDefault, tiaAlphaFromIntensity, tiaSuperBlackTransparent, tiaLuminance, tiaLuminanceSqrt, tiaOpaque,
  tiaTopLeftPointColorTransparent, tiaInverseLuminance, tiaInverseLuminanceSqrt
};

// The value names as the structured text stores them, in value order.
extern const std::string_view KVRTextureModeNames[4];
extern const std::string_view KVRTextureWrapNames[4];
extern const std::string_view KVRMinFilterNames[6];
extern const std::string_view KVRMagFilterNames[2];
extern const std::string_view KVRTextureFormatNames[15];
extern const std::string_view KVRTextureCompressionNames[5];
extern const std::string_view KVRTextureFilteringQualityNames[6];
extern const std::string_view KVRTextureMappingModeNames[9];
extern const std::string_view KVRTextureImageAlphaNames[9];

bool IsCubeMapMappingMode(TKVRTextureMappingMode mode);
GLenum TextureModeToGL(TKVRTextureMode mode);
GLenum MinFilterToGL(TKVRMinFilter filter);
GLenum MagFilterToGL(TKVRMagFilter filter);
// The anisotropy degree of a quality: 1, 2, 4, 8, 16 from tfIsotropic on; 0 for tfNone.
int AnisotropyDegree(TKVRTextureFilteringQuality quality);

// Process-wide settings of the rendering thread.
// The format of tfDefault textures (tfDefault here means tfRGBA).
extern TKVRTextureFormat FallbackTextureFormat;
// The compression of tcDefault textures (tcDefault here means tcNone).
extern TKVRTextureCompression FallbackTextureCompression;
// When not tfNone it overrides every texture's own FilteringQuality.
extern TKVRTextureFilteringQuality GlobalTextureFilteringQuality;
// The driver's maximum anisotropy, read from the driver at its first use (1 without the extension);
// a value below 0 makes the next use read it again.
float MaxTextureAnisotropy();
void SetMaxTextureAnisotropy(float value);

// What a texture tells the object that owns it beyond its change notice. Materials implement it, and
// extra texture units, which hand the mapping notice to their material and give it a change notice
// before each of the texture's own.
class TKVRTextureOwner {
public:
  virtual ~TKVRTextureOwner() = default;
  // The material must rebuild what depends on the texture mapping.
  virtual void NotifyTexMapChange(TObject* sender) = 0;
  // True for an extra texture unit item.
  virtual bool IsTextureUnitItem() const { return false; }
  // An extra texture unit's material gets a change notice.
  virtual void NotifyMaterialChange(TObject* sender) { (void)sender; }
};

class TKVRTexture;

// The mipmap limits of a texture; each change marks the texture's parameters changed.
class TKVRMipmapControl : public TPersistent {
public:
  explicit TKVRMipmapControl(TKVRTexture* owner) : FOwner(owner) {}
  TPersistent* GetOwner() const override;
  int32_t BaseLevel() const { return FBaseLevel; }
  int32_t MaxLevel() const { return FMaxLevel; }
  float MinLOD() const { return FMinLOD; }
  float MaxLOD() const { return FMaxLOD; }
  void SetBaseLevel(int32_t value);
  void SetMaxLevel(int32_t value);
  void SetMinLOD(float value);
  void SetMaxLOD(float value);
  void Assign(const TPersistent* source) override;

private:
  void Changed();
  template <class T>
  void Store(T& field, T value) {
    if (field == value) return;
    field = value;
    Changed();
  }
  TKVRTexture* FOwner;
  int32_t FBaseLevel = 0;
  int32_t FMaxLevel = 1000;
  float FMinLOD = -1000.0f;
  float FMaxLOD = 1000.0f;
};

// The scene's light in slot 0 for tmmCubeMapLight0, or null; the scene graph installs the lookup.
using TKVRSceneLight0Lookup = TKVRBaseSceneObject* (*)(const TRenderContextInfo& rci);
void SetSceneLight0Lookup(TKVRSceneLight0Lookup lookup);

class TKVRTexture : public TKVRUpdateAbleObject, public TKVRTextureImageOwner {
public:
  using TTextureEvent = std::function<void(TKVRTexture* sender, GLenum target)>;
  using TTextureNotifyEvent = std::function<void()>;

  explicit TKVRTexture(TPersistent* owner);
  ~TKVRTexture() override;

  void Assign(const TPersistent* source) override;
  // A picture into the image: a persistent image keeps a copy; other images cannot take one
  // (EConvertError).
  void AssignGraphic(const TKVRGraphic& graphic);
  void NotifyChange(TObject* sender) override;
  // Pending changes.
  void MarkImageChanged();
  void MarkParametersChanged();
  bool ImageChangePending() const { return FImageChanged; }
  bool ParametersChangePending() const { return FParametersChanged; }

  // ---- Properties ----
  TKVRTextureMode TextureMode() const { return FTextureMode; }
  void SetTextureMode(TKVRTextureMode value);
  TKVRTextureWrap TextureWrap() const { return FTextureWrap; }
  void SetTextureWrap(TKVRTextureWrap value);
  // Clamped sides use GL_CLAMP_TO_BORDER when the driver has it.
  bool BorderClamp = false;
  TKVRTextureFormat TextureFormat() const { return FTextureFormat; }
  void SetTextureFormat(TKVRTextureFormat value);
  TKVRTextureCompression Compression() const { return FCompression; }
  void SetCompression(TKVRTextureCompression value);
  TKVRMinFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TKVRMinFilter value);
  TKVRMagFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TKVRMagFilter value);
  TKVRTextureFilteringQuality FilteringQuality() const { return FFilteringQuality; }
  void SetFilteringQuality(TKVRTextureFilteringQuality value);
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool value);
  bool Enabled() const { return !FDisabled; }
  void SetEnabled(bool value) { SetDisabled(!value); }
  TKVRTextureImageAlpha ImageAlpha() const { return FImageAlpha; }
  void SetImageAlpha(TKVRTextureImageAlpha value);
  float ImageBrightness() const { return FImageBrightness; }
  void SetImageBrightness(float value);
  float ImageGamma() const { return FImageGamma; }
  void SetImageGamma(float value);
  float NormalMapScale() const { return FNormalMapScale; }
  void SetNormalMapScale(float value);
  TKVRTextureMappingMode MappingMode() const { return FMappingMode; }
  void SetMappingMode(TKVRTextureMappingMode value);
  // The generation planes of the linear modes, made on first access.
  TKVRCoordinates4& MappingSCoordinates() { return MappingCoordinates(0); }
  TKVRCoordinates4& MappingTCoordinates() { return MappingCoordinates(1); }
  TKVRCoordinates4& MappingRCoordinates() { return MappingCoordinates(2); }
  TKVRCoordinates4& MappingQCoordinates() { return MappingCoordinates(3); }
  // S, T, R, Q by index 0..3.
  TKVRCoordinates4& MappingCoordinates(int index);
  void SetMappingSCoordinates(const TKVRCoordinates4& value) { MappingSCoordinates().Assign(&value); }
  void SetMappingTCoordinates(const TKVRCoordinates4& value) { MappingTCoordinates().Assign(&value); }
  void SetMappingRCoordinates(const TKVRCoordinates4& value) { MappingRCoordinates().Assign(&value); }
  void SetMappingQCoordinates(const TKVRCoordinates4& value) { MappingQCoordinates().Assign(&value); }
  TKVRColor& EnvColor() { return *FEnvColor; }
  void SetEnvColor(const TKVRColor& value);
  bool UseTextureMatrix = false;
  TMatrix4f TextureMatrix = IdentityMatrix;

  // The image source, owned; replaced only through SetImage and SetImageClassName.
  TKVRTextureImage* Image() const { return FImage.get(); }
  // Null puts a new persistent image in place; an image of another class replaces the current one
  // by one of its class; then the image is assigned from the given one.
  void SetImage(const TKVRTextureImage* image);
  std::string GetImageClassName() const { return FImage->ImageClass().Name; }
  // A registered image class of another name replaces the image; an unknown name keeps it.
  void SetImageClassName(const std::string& name);

  // Mipmap limits; the shortcuts read the defaults and ignore writes while the control is off.
  TKVRMipmapControl* MipmapControl() const { return FMipmapControl.get(); }
  bool MipmapControlEnabled() const { return FMipmapControl != nullptr; }
  void SetMipmapControlEnabled(bool value);
  int32_t MipmapControlBaseLevel() const;
  int32_t MipmapControlMaxLevel() const;
  float MipmapControlMinLOD() const;
  float MipmapControlMaxLOD() const;
  void SetMipmapControlBaseLevel(int32_t value);
  void SetMipmapControlMaxLevel(int32_t value);
  void SetMipmapControlMinLOD(float value);
  void SetMipmapControlMaxLOD(float value);

  // Set after an upload.
  int32_t CompressedSize() const { return FCompressedSize; }
  int32_t UploadedWidth() const { return FUploadedWidth; }
  int32_t UploadedHeight() const { return FUploadedHeight; }

  // Events: the image needs a file (the texture's images forward theirs here), and replacements of
  // the upload, the parameter set-up, the coordinate generation and the texture matrix (called with
  // the matrix mode GL_TEXTURE).
  TTextureNeededEvent OnTextureNeeded;
  TTextureEvent OnUploadImage;
  TTextureEvent OnSetupParameters;
  TTextureNotifyEvent OnApplyCoordinateGeneration;
  TTextureNotifyEvent OnUnApplyCoordinateGeneration;
  TTextureNotifyEvent OnLoadTextureMatrix;

  // ---- GL ----
  // The GL name, creating, uploading and parameterising first when there is none or a change is
  // pending.
  virtual GLuint GetHandle();
  bool IsHandleAllocated() const;
  // Frees the GL name; the next use re-creates everything from the image.
  void DestroyHandles();
  virtual void UploadImage(GLenum target);
  virtual void SetupParameters(GLenum target);

  bool IsMipmapped() const { return FMinFilter != miNearest && FMinFilter != miLinear; }
  bool HasFloatFormat() const { return FTextureFormat == tfRGBAFloat16 || FTextureFormat == tfRGBAFloat32; }
  bool HasDepthFormat() const {
    return FTextureFormat == tfDepth || FTextureFormat == tfDepth16 || FTextureFormat == tfDepth24;
  }
  bool HasDDSData();
  // The internal format of an upload; sets the compression hint when it compresses.
  GLenum OpenGLTextureFormat();

  // Texture unit 0, through the render context's state cache.
  void Apply(TRenderContextInfo& rci);
  void UnApply(TRenderContextInfo& rci);
  // Texture unit n - 1 (n from 1). libMaterialMatrix: the library material's texture matrix, or null
  // when there is none or it is the identity.
  void ApplyOnUnit(int n, TRenderContextInfo& rci, const TMatrix4f* libMaterialMatrix = nullptr);
  void UnApplyOnUnit(int n, TRenderContextInfo& rci);
  void ApplyOnSecondUnit(TRenderContextInfo& rci, const TMatrix4f* libMaterialMatrix = nullptr) {
    ApplyOnUnit(2, rci, libMaterialMatrix);
  }
  void UnApplyOnSecondUnit(TRenderContextInfo& rci) { UnApplyOnUnit(2, rci); }
  // unit 0 also tells the state cache the mapping mode.
  void ApplyCoordinateGeneration(TRenderContextInfo& rci, int unit);
  void UnApplyCoordinateGeneration(TRenderContextInfo& rci, int unit);

  // The component-stream form (the properties of a material's texture in a form): every property
  // that differs from its default, with the image's own under "Image." (its class first, as
  // ImageClassName). Pictures are binary "Data" values: the graphic class name as a short string,
  // then the picture file.
  void DefineProperties(TFiler& filer) override;

  // The Texture node of the material library file. Reading a null node disables the texture and
  // answers false; writing one answers false.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node);

  // TKVRTextureImageOwner.
  void ImageChanged() override { MarkImageChanged(); }
  GLenum DDSMinFilter() const override { return MinFilterToGL(FMinFilter); }
  GLenum DDSInternalFormat() const override;

private:
  GLuint AllocateHandle(GLenum target);
  GLenum NativeTarget() const { return FImage->ImageTarget(); }
  GLenum ClampMode() const;
  void SetWrap(GLenum target);
  void LoadTextureMatrix(TRenderContextInfo& rci, bool cubeMap, const TMatrix4f* libMaterialMatrix);
  void LoadCubeMapMatrix(TRenderContextInfo& rci);
  void NewImage(const TKVRTextureImageClass& imageClass);
  // The texture's name in logs: its image's file, else the image kind.
  std::string LogName() const;
  TKVRTextureOwner* TextureOwner() const;

  std::unique_ptr<TKVRTextureHandle> FHandle;
  std::unique_ptr<TKVRTextureImage> FImage;
  std::unique_ptr<TKVRColor> FEnvColor;
  std::unique_ptr<TKVRCoordinates4> FMap[4];
  std::unique_ptr<TKVRMipmapControl> FMipmapControl;
  TKVRTextureMode FTextureMode = tmDecal;
  TKVRTextureWrap FTextureWrap = twBoth;
  TKVRTextureFormat FTextureFormat = tfDefault;
  TKVRTextureCompression FCompression = TKVRTextureCompression::tcDefault;
  TKVRMinFilter FMinFilter = miLinearMipmapLinear;
  TKVRMagFilter FMagFilter = maLinear;
  TKVRTextureFilteringQuality FFilteringQuality = tfIsotropic;
  TKVRTextureImageAlpha FImageAlpha = tiaDefault;
  TKVRTextureMappingMode FMappingMode = tmmUser;
  float FImageBrightness = 1.0f;
  float FImageGamma = 1.0f;
  float FNormalMapScale = 0.125f;
  bool FDisabled = true;
  bool FImageChanged = true;
  bool FParametersChanged = true;
  int32_t FCompressedSize = 0;
  int32_t FUploadedWidth = 0;
  int32_t FUploadedHeight = 0;
};

}  // namespace kvr
