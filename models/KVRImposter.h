// Impostors: a distant object drawn as a camera-facing textured quad. The static builder renders
// each object once from many directions into one texture, a grid of square samples whose
// directions lie on coronas (rings of samples at given elevations); drawing shows the sample that
// best matches the view. Samples render through a frame buffer object into the texture, or, without
// frame buffer objects, in the pixel buffer's off-screen context from which each sample's centre
// square is copied into its cell; with neither nothing is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRBaseSceneObject;
class TKVRLibMaterial;
class TKVRTextureHandle;
class TKVRFBOHandle;
class TKVRRenderPoint;
class TKVRMemoryViewer;
class TKVRBitmap32;
class TAffineVectorList;
struct TRenderContextInfo;
class TKVRImposterBuilder;
class TKVRStaticImposterBuilder;

enum TImposterOption { impoBlended, impoAlphaTest, impoPerspectiveCorrection, impoRotated };
using TImposterOptions = uint8_t;
constexpr TImposterOptions ImposterOptionBit(TImposterOption o) { return static_cast<TImposterOptions>(1u << o); }
// Where the object's origin lies on the quad; its vertical offset factor is 0, -1 and +1.
enum TImposterReference { irCenter, irTop, irBottom };
enum TSIBLigthing { siblNoLighting, siblStaticLighting, siblLocalLighting };

class TImposter;
// The texture extents of a cell: left, right, bottom, top.
struct TImposterExtents {
  float Left = 0, Right = 1, Bottom = 0, Top = 1;
};
using TLoadingImposterEvent =
    std::function<TKVRBitmap32*(TObject* sender, TKVRBaseSceneObject* object, TKVRLibMaterial* material, TImposter* destination)>;
using TImposterLoadedEvent =
    std::function<void(TObject* sender, TKVRBaseSceneObject* object, TKVRLibMaterial* material, TImposter* destination)>;

class TImposter : public TObject {
 public:
  explicit TImposter(TKVRImposterBuilder* builder);
  // Unregisters from the builder and frees the texture, the batch lists and the FBO.
  ~TImposter() override;

  // The texture name and its filters (only when there is no name yet).
  virtual void PrepareTexture();
  virtual void BeginRender(TRenderContextInfo& rci);
  // One quad at the position for the camera vector (camera position - object position).
  virtual void Render(TRenderContextInfo& rci, const TVector4f& objectPosition, const TVector4f& cameraVector,
                      float size);
  virtual void EndRender(TRenderContextInfo& rci);
  void RenderOnce(TRenderContextInfo& rci, const TVector4f& objectPosition, const TVector4f& cameraVector, float size);

  // Batches: BeginBatch sizes the lists and sets the states, AddQuad or AddRotatedQuad writes the
  // four vertices of object number index, DrawBatch draws count objects in one call.
  void BeginBatch(TRenderContextInfo& rci, int count);
  virtual void AddQuad(const TVector4f& position, const TVector4f& cameraVector, int index, float sizeFactor);
  virtual void AddRotatedQuad(TRenderContextInfo& rci, const TMatrix4f& absoluteMatrix, int index);
  void DrawBatch(TRenderContextInfo& rci, int count);

  // The texture name and the FBO are freed (rebuilt at the next preparation).
  void ReleaseTexture();
  void SetFBOUsed(bool used);
  GLuint TextureName() const;
  TKVRFBOHandle* FBO() const { return FFBO.get(); }
  TKVRImposterBuilder* Builder() const { return FBuilder; }

  int32_t RequestCount = 0;
  TKVRBaseSceneObject* ImpostoredObject = nullptr;
  TKVRLibMaterial* ImpostoredMaterial = nullptr;
  float AspectRatio = 1;
  bool Modulate = false;
  // Set by the LOD actor: the radius of the object and its drawing for a build.
  std::function<float(TImposter*)> RadiusCallback;
  std::function<void(TRenderContextInfo&, TImposter*)> RenderCallback;
  float Size = 0;
  TVector4f BuildOffset{0, 0, 0, 1};
  bool MipmapsGenerated = false;

  // What the last build saw of the scene's lighting.
  TVector4f RecordedAmbient{};
  TVector4f RecordedLightPosition{};  // the first light's absolute position (W 1)
  TVector4f RecordedLightCoordinates{};
  TVector4f RecordedLightDiffuse{}, RecordedLightSpecular{};

 protected:
  friend class TKVRImposterBuilder;
  friend class TKVRStaticImposterBuilder;
  // The quad's vertices at position + f x corner, with the texture extents.
  void RenderQuad(const TImposterExtents& extents, const TVector4f& position, float sizeFactor);
  void WriteQuad(const TImposterExtents& extents, const TVector4f& position, float sizeFactor, int index);
  // States and corners of steps 1 to 7 of a draw; the size factor of perspective correction.
  void SetupDraw(TRenderContextInfo& rci);
  void RestoreDraw(TRenderContextInfo& rci);
  void ApplyLocalLighting(TRenderContextInfo& rci);
  void RestoreLocalLighting(TRenderContextInfo& rci);

  TKVRImposterBuilder* FBuilder;
  std::unique_ptr<TKVRTextureHandle> FTexture;
  std::unique_ptr<TKVRFBOHandle> FFBO;
  std::unique_ptr<TAffineVectorList> FBatchPositions, FBatchTexCoords, FBatchNormals;
  TAffineVector FCorners[4]{};
  TAffineVector FNormal{0, 0, 1};
  float FSizeFactor = 1;
  bool FLocalLit = false;
  bool FHadLight = false;
  // Saved states of a draw.
  bool FSavedLighting = false, FSavedCull = false, FSavedTexture2D = false, FSavedAlphaTest = false,
       FSavedBlend = false;
  int FSavedAlphaFunc = 0;
  float FSavedAlphaRef = 0;
  int FSavedBlendSrc = 0, FSavedBlendDst = 0;
  TVector4f FSavedColor{1, 1, 1, 1};
};

class TStaticImposter : public TImposter {
 public:
  using TImposter::TImposter;
  void Render(TRenderContextInfo& rci, const TVector4f& objectPosition, const TVector4f& cameraVector,
              float size) override;
  void AddQuad(const TVector4f& position, const TVector4f& cameraVector, int index, float sizeFactor) override;
  void AddRotatedQuad(TRenderContextInfo& rci, const TMatrix4f& absoluteMatrix, int index) override;

 private:
  TKVRStaticImposterBuilder* Static() const;
};

class TKVRImposterBuilder : public TKVRUpdateAbleComponent {
 public:
  explicit TKVRImposterBuilder(TComponent* owner = nullptr);
  // Detaches and frees every impostor.
  ~TKVRImposterBuilder() override;

  // Releases the texture name and FBO of every impostor so that all are rebuilt, then passes on.
  void NotifyChange(TObject* sender) override;
  virtual TImposter* CreateImposter(TKVRBaseSceneObject* object);
  // The render point's callback: builds every impostor with an object and no texture name yet.
  void PrepareImposters(TObject* sender, TRenderContextInfo& rci);
  virtual void BuildImposter(TRenderContextInfo& rci, TImposter* destination) = 0;
  virtual void LoadImposterBitmap(TImposter* destination, TKVRBitmap32& bitmap);

  // The impostor of the object and material (a new one when missing), one more request.
  TImposter* RequestImposterFor(TKVRBaseSceneObject* object, TKVRLibMaterial* material = nullptr);
  TImposter* FindImposterFor(TKVRBaseSceneObject* object, TKVRLibMaterial* material = nullptr) const;
  // Detaches and frees every impostor.
  void ClearImposters();
  const std::vector<TImposter*>& ImposterRegister() const { return FImposters; }

  // With siblStaticLighting: false when the scene's ambient colour or its first light moved or
  // changed beyond the limits since the impostor's build.
  bool IsTextureValid(TRenderContextInfo& rci, TImposter* imposter, float colorLimit, float lightLimit) const;
  // GL_RGBA8, or a compressed format when the builder asks for compression and loads bitmaps.
  GLenum GetTextureFormat() const;

  TKVRRenderPoint* RenderPoint() const { return FRenderPoint; }
  void SetRenderPoint(TKVRRenderPoint* value);
  TKVRMemoryViewer* PixelBuffer() const { return FPixelBuffer; }
  // Linked for removal: a freed pixel buffer clears the reference.
  void SetPixelBuffer(TKVRMemoryViewer* value);
  const TVector4f& BackColor() const { return FBackColor; }
  void SetBackColor(const TVector4f& value) { FBackColor = value; }
  const TVector4f& BuildOffset() const { return FBuildOffset; }
  void SetBuildOffset(const TVector4f& value) { FBuildOffset = value; }
  TImposterOptions ImposterOptions = ImposterOptionBit(impoAlphaTest);
  TImposterReference ImposterReference() const { return FImposterReference; }
  void SetImposterReference(TImposterReference value);
  float AlphaTreshold = 0.5f;
  TLoadingImposterEvent OnLoadingImposter;
  TImposterLoadedEvent OnImposterLoaded;
  bool FBOEnable() const { return FFBOEnable; }
  // True becomes false without frame buffer objects; every impostor loses its texture name and gets
  // or loses its FBO.
  void SetFBOEnable(bool value);
  TKVRMagFilter MagFilter = maLinear;
  TKVRMinFilter MinFilter = miLinear;
  TKVRTextureCompression Compression = TKVRTextureCompression::tcDefault;
  float MinDistance() const { return FMinDistance; }
  float MinDistance2() const { return FMinDistance2; }
  void SetMinDistance(float value) {
    FMinDistance = value;
    FMinDistance2 = value * value;
  }
  TSIBLigthing Lighting() const { return FLighting; }
  void SetLighting(TSIBLigthing value);
  // The vertical offset factor of the reference.
  float ReferenceFactor() const;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void PrepareImposterTexture(TImposter* imposter);
  std::vector<TImposter*> FImposters;

 private:
  friend class TImposter;
  void RenderPointFreed(TObject* sender);
  TKVRRenderPoint* FRenderPoint = nullptr;
  TKVRMemoryViewer* FPixelBuffer = nullptr;
  TVector4f FBackColor{0, 0, 0, 0};
  TVector4f FBuildOffset{0, 0, 0, 1};
  TImposterReference FImposterReference = irCenter;
  bool FFBOEnable = true;
  float FMinDistance = 0, FMinDistance2 = 0;
  TSIBLigthing FLighting = siblStaticLighting;
};

class TKVRStaticImposterBuilderCoronas;

class TKVRStaticImposterBuilderCorona {
 public:
  explicit TKVRStaticImposterBuilderCorona(TKVRStaticImposterBuilderCoronas* owner) : FOwner(owner) {}
  int32_t Samples() const { return FSamples; }
  // Values below 1 become 1.
  void SetSamples(int32_t value);
  float Elevation() const { return FElevation; }
  // Degrees, clamped to -89..89.
  void SetElevation(float value);
  int32_t SampleBaseIndex = 0;
  // The tangent range (min, max] of elevations this corona serves.
  float MinTan = 0, MaxTan = 0;
  std::string DisplayName() const;

 private:
  friend class TKVRStaticImposterBuilderCoronas;
  TKVRStaticImposterBuilderCoronas* FOwner;
  int32_t FSamples = 8;
  float FElevation = 0;
};

class TKVRStaticImposterBuilderCoronas {
 public:
  explicit TKVRStaticImposterBuilderCoronas(TKVRStaticImposterBuilder* builder) : FBuilder(builder) {}
  TKVRStaticImposterBuilderCorona* AddCorona(float elevation, int32_t samples);
  int Count() const { return static_cast<int>(FItems.size()); }
  TKVRStaticImposterBuilderCorona* Items(int index) const { return FItems[index].get(); }
  void Clear();
  void Assign(const TKVRStaticImposterBuilderCoronas& source);
  int32_t SampleCount() const;
  void PrepareSampleBaseIndices();
  // Sorts the coronas by ascending elevation and gives each its tangent range; the border between
  // neighbours is the tangent of their mean elevation.
  void PrepareTangentRanges();
  TKVRStaticImposterBuilderCorona* CoronaForTangent(float tangent) const;
  void BeginUpdate() { ++FUpdateCount; }
  // Closing the outermost bracket notifies the builder.
  void EndUpdate();
  void Changed();

 private:
  TKVRStaticImposterBuilder* FBuilder;
  std::vector<std::unique_ptr<TKVRStaticImposterBuilderCorona>> FItems;
  int FUpdateCount = 0;
};

class TKVRStaticImposterBuilder : public TKVRImposterBuilder {
 public:
  explicit TKVRStaticImposterBuilder(TComponent* owner = nullptr);
  ~TKVRStaticImposterBuilder() override;

  TImposter* CreateImposter(TKVRBaseSceneObject* object) override;
  // Renders every sample of the impostor into its texture.
  void BuildImposter(TRenderContextInfo& rci, TImposter* destination) override { RenderSamples(rci, destination); }
  void RenderSamples(TRenderContextInfo& rci, TImposter* destination);
  void LoadImposterBitmap(TImposter* destination, TKVRBitmap32& bitmap) override;

  TKVRStaticImposterBuilderCoronas& Coronas() { return *FCoronas; }
  void SetCoronas(const TKVRStaticImposterBuilderCoronas& value);
  int32_t SampleSize() const { return FSampleSize; }
  // Rounded up to a power of two and clamped to 8..1024.
  void SetSampleSize(int32_t value);
  float SamplingRatioBias() const { return FSamplingRatioBias; }
  // Clamped to 0.1..10.
  void SetSamplingRatioBias(float value);
  float SamplesAlphaScale() const { return FSamplesAlphaScale; }
  void SetSamplesAlphaScale(float value);

  // The smallest power-of-two texture that holds every sample (0 x 0 when none fits).
  void ComputeTextureSize();
  int32_t TextureWidth() const { return FTextureWidth; }
  int32_t TextureHeight() const { return FTextureHeight; }
  int32_t SamplesPerAxisX() const { return FSamplesPerAxisX; }
  int32_t SamplesPerAxisY() const { return FSamplesPerAxisY; }
  // "W x H", followed by the share the samples use when they leave part of the texture empty.
  std::string TextureSizeInfo();
  float TextureFillRatio();
  // Tangent ranges, base indices, samples per axis; the impostor's size and build offset.
  void SetupImposter(TImposter* imposter);
  // The sample number a camera vector (camera - object) shows; heading turns the object about Y.
  int SampleFor(const TVector4f& cameraVector, float heading = 0) const;
  TImposterExtents CellExtents(int sample) const;

 private:
  float ImposterRadius(TImposter* imposter) const;
  // The pixel buffer with its off-screen context (made on first use); none without one.
  TKVRMemoryViewer* UsablePixelBuffer(TRenderContextInfo& rci);
  std::unique_ptr<TKVRStaticImposterBuilderCoronas> FCoronas;
  int32_t FSampleSize = 16;
  float FSamplingRatioBias = 1, FInvSamplingRatioBias = 1;
  float FSamplesAlphaScale = 1;
  int32_t FTextureWidth = 0, FTextureHeight = 0;
  int32_t FSamplesPerAxisX = 0, FSamplesPerAxisY = 0;
  float FInvSamplesPerAxisX = 0, FInvSamplesPerAxisY = 0;
};

}  // namespace kvr
