#pragma once
// The platform-neutral side of OpenGL rendering contexts and of the GL objects made on them.
//
// TKVRContext is the abstract rendering context: pixel-format wishes, activation on the calling thread
// and the group of contexts sharing GL objects with it. Platform classes (headless EGL, windowed Qt)
// supply the Platform* operations. TKVRContextHandle and its descendants wrap one GL object name each
// and remember the context it was made on, so the name is freed there, or handed to a sharing context
// when its own context goes away.
//
// Platform classes must call ReleasePlatformContext in their own destructor: the base destructor
// cannot reach the platform operations any more.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

class EKVRContext : public Exception {
public:
  using Exception::Exception;
};
class EKVRShader : public EKVRContext {
public:
  using EKVRContext::EKVRContext;
};
class EOpenGLError : public Exception {
public:
  using Exception::Exception;
};

enum TKVRAntiAliasing { aaDefault, aaNone, aa2x, aa2xHQ, aa4x, aa4xHQ };
enum TKVRBufferLayoutFlag { bufDoubleBuffered, bufStereo };
// A set of TKVRBufferLayoutFlag, bit n for member n.
using TKVRBufferLayout = uint8_t;
constexpr TKVRBufferLayout BufferLayoutBit(TKVRBufferLayoutFlag f) { return static_cast<TKVRBufferLayout>(1u << f); }
enum TKVRRenderTextureFormat { rtfRGB, rtfRGBA };
enum TKVRRenderTextureTarget { rttCubeMap, rtt1D, rtt2D };
enum TKVRPixelFormatKind { pfkNone, pfkAccelerated, pfkGeneric };

class TKVRContextManager;
class TKVRContextHandle;

class TKVRContext {
public:
  TKVRContext();
  virtual ~TKVRContext();
  TKVRContext(const TKVRContext&) = delete;
  TKVRContext& operator=(const TKVRContext&) = delete;

  // Wishes; each setter raises EKVRContext "Cannot alter an active context" while active.
  int WantedColorBits() const { return FColorBits; }
  int WantedAlphaBits() const { return FAlphaBits; }
  int WantedDepthBits() const { return FDepthBits; }
  int WantedStencilBits() const { return FStencilBits; }
  int WantedAccumBits() const { return FAccumBits; }
  int WantedAuxBuffers() const { return FAuxBuffers; }
  TKVRAntiAliasing WantedAntiAliasing() const { return FAntiAliasing; }
  TKVRBufferLayout BufferLayout() const { return FLayout; }
  bool RenderTexture() const { return FRenderTexture; }
  bool RenderDepthTexture() const { return FRenderDepthTexture; }
  bool RenderTextureMipMap() const { return FRenderTextureMipMap; }
  TKVRRenderTextureFormat RenderTextureFormat() const { return FRenderTextureFormat; }
  TKVRRenderTextureTarget RenderTextureTarget() const { return FRenderTextureTarget; }
  void SetWantedColorBits(int v);
  void SetWantedAlphaBits(int v);
  void SetWantedDepthBits(int v);
  void SetWantedStencilBits(int v);
  void SetWantedAccumBits(int v);
  void SetWantedAuxBuffers(int v);
  void SetWantedAntiAliasing(TKVRAntiAliasing v);
  void SetBufferLayout(TKVRBufferLayout v);
  void SetRenderTexture(bool v);
  void SetRenderDepthTexture(bool v);
  void SetRenderTextureMipMap(bool v);
  void SetRenderTextureFormat(TKVRRenderTextureFormat v);
  void SetRenderTextureTarget(TKVRRenderTextureTarget v);

  TKVRContextManager* Manager = nullptr;
  TKVRPixelFormatKind PixelFormatKind = pfkNone;

  // Raise EKVRContext "Context already created" when a platform context exists.
  void CreateOnDevice(void* outputDevice);
  void CreateOffscreen(void* outputDevice, int width, int height, int bufferCount);
  void ShareObjectsWith(TKVRContext* other);
  void SpreadSharingList();
  TKVRContext* FirstSharingPartner() const;
  // Hands the owned GL names to a sharing context (or frees them) and destroys the platform context.
  void ReleasePlatformContext();

  void Activate();
  void Deactivate();
  bool IsActivated() const { return FActivationCount > 0; }
  void SetActivated(bool wanted);

  // This context and every context sharing GL objects with it.
  const std::vector<TKVRContext*>& SharedContexts() const { return FShared; }
  const std::vector<TKVRContextHandle*>& OwnedHandles() const { return FOwnedHandles; }

  // Platform operations.
  virtual void BindOffscreenTexture() = 0;
  virtual void ReleaseOffscreenTexture() = 0;
  // 0..5 for +X, -X, +Y, -Y, +Z, -Z.
  virtual void SelectOffscreenCubeFace(int face) = 0;
  virtual void PlatformCreate(void* outputDevice) = 0;
  virtual void PlatformCreateOffscreen(void* outputDevice, int width, int height, int bufferCount) = 0;
  virtual bool PlatformShare(TKVRContext* other) = 0;
  virtual void PlatformDestroy() = 0;
  virtual void PlatformMakeCurrent() = 0;
  virtual void PlatformReleaseCurrent() = 0;
  virtual bool HasPlatformContext() const = 0;
  virtual void PresentFrame() = 0;
  virtual void* OutputDevice() const = 0;

private:
  void CheckNotActive() const;
  void EnterOwnSharedList();
  friend class TKVRContextHandle;

  int FColorBits = 32, FAlphaBits = 0, FDepthBits = 0, FStencilBits = 0, FAccumBits = 0, FAuxBuffers = 0;
  TKVRAntiAliasing FAntiAliasing = aaDefault;
  TKVRBufferLayout FLayout = 0;
  int FActivationCount = 0;
  std::vector<TKVRContextHandle*> FOwnedHandles;
  bool FRenderTexture = false, FRenderDepthTexture = false, FRenderTextureMipMap = false;
  TKVRRenderTextureFormat FRenderTextureFormat = rtfRGB;
  TKVRRenderTextureTarget FRenderTextureTarget = rtt2D;
  std::vector<TKVRContext*> FShared;
  bool FCountedInManager = false;
};

// A context class: makes a new context of the class.
using TKVRContextClass = std::unique_ptr<TKVRContext> (*)();

// The process-wide registry of living contexts; its list is locked.
class TKVRContextManager {
public:
  TKVRContextManager() = default;
  ~TKVRContextManager() = default;
  // A new context of the first registered class, with Manager set; nullptr when none is registered.
  std::unique_ptr<TKVRContext> NewContext();
  // Both raise EKVRContext "Invalid context registration" for a present (add) or absent (remove) one.
  void AddContext(TKVRContext* ctx);
  void RemoveContext(TKVRContext* ctx);
  int ContextCount() const;
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // Sets the terminating flag; the manager is freed at once when no context is registered, else when
  // the last one leaves.
  void Shutdown();
  bool Terminating() const { return FTerminating; }

  // Contexts that currently hold a platform context, and notifications run when that count falls to 0.
  int PlatformContextCount() const;
  void ContextCreatedByPlatform();
  void ContextDestroyedByPlatform();
  void QueueReleaseNotification(std::function<void()> notification);

private:
  mutable std::recursive_mutex FLock;
  std::vector<TKVRContext*> FList;
  bool FTerminating = false;
  int FPlatformCount = 0;
  std::vector<std::function<void()>> FNotifications;
};

// The one manager; nullptr after it was shut down and freed.
TKVRContextManager* KVRContextRegistry();
void AddKVRContextClass(TKVRContextClass cls);
const std::vector<TKVRContextClass>& KVRContextClasses();

// The context current on the calling thread, or nullptr.
TKVRContext* CurrentKVRContext();

// On (and never turned off in the system): GL errors are drained, not raised.
extern bool SilenceGLErrors;
// The engine may skip some GL release calls while it tears contexts down; ReleasePlatformContext turns
// it off again.
extern bool SkipGLReleaseCalls;
bool GetSkipGLReleaseCalls();
void SetSkipGLReleaseCalls(bool value);

// Reads glGetError; on an error reads up to seven more, then raises EOpenGLError with the GLU text of
// the first unless SilenceGLErrors is on.
void CheckOpenGLError();
// Reads glGetError until no error, at most seven reads.
void DrainGLErrors();
// Back to fixed-function rendering.
void UseNoGLSLProgram();

class TKVRContextHandle {
public:
  TKVRContextHandle() = default;
  virtual ~TKVRContextHandle();
  TKVRContextHandle(const TKVRContextHandle&) = delete;
  TKVRContextHandle& operator=(const TKVRContextHandle&) = delete;

  GLuint Handle() const { return FHandle; }
  TKVRContext* OwnerContext() const { return FOwnerContext; }
  virtual const char* ClassName() const = 0;

  // On the thread's current context: a new name, registered with that context. Nothing without one.
  void AllocateHandle();
  // Frees the name on its context (activating that context for the call when needed).
  void DestroyHandle();
  // A name without a context and without registration, for GL objects that live for one call.
  void AllocateUnregistered();
  void DestroyUnregistered();

  // A new allocated handle of the class; EKVRContext "Auto-allocation failed" when the flag is set and
  // no name was obtained.
  template <class T>
  static std::unique_ptr<T> MakeAllocated(bool failIfNotAllocated) {
    auto h = std::make_unique<T>();
    h->AllocateHandle();
    if (failIfNotAllocated && h->Handle() == 0) throw EKVRContext("Auto-allocation failed");
    return h;
  }

protected:
  virtual GLuint NewGLName() = 0;
  virtual void DeleteGLName() = 0;
  // Takes the handle off its context's list without freeing the name.
  void Unregister();
  GLuint FHandle = 0;

private:
  friend class TKVRContext;
  TKVRContext* FOwnerContext = nullptr;
};

// A handle whose name comes from events.
class TKVRVirtualHandle : public TKVRContextHandle {
public:
  ~TKVRVirtualHandle() override;
  const char* ClassName() const override { return "TKVRVirtualHandle"; }
  std::function<void(TKVRVirtualHandle* sender, GLuint& name)> OnNewName;
  std::function<void(TKVRVirtualHandle* sender, GLuint& name)> OnDeleteName;

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;
};

class TKVRListHandle : public TKVRContextHandle {
public:
  ~TKVRListHandle() override;
  const char* ClassName() const override { return "TKVRListHandle"; }

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;
};

class TKVRTextureHandle : public TKVRContextHandle {
public:
  ~TKVRTextureHandle() override;
  const char* ClassName() const override { return "TKVRTextureHandle"; }

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;
};

class TKVROcclusionQueryHandle : public TKVRContextHandle {
public:
  ~TKVROcclusionQueryHandle() override;
  const char* ClassName() const override { return "TKVROcclusionQueryHandle"; }
  bool Counting = false;
  void StartCounting();
  void StopCounting();
  GLuint SamplesPassed();

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;
};

class TKVRGLSLHandle : public TKVRContextHandle {
public:
  ~TKVRGLSLHandle() override;
  // The object's info log, trimmed to the length GL reports.
  std::string ObjectLog();

protected:
  void DeleteGLName() override;
};

class TKVRShaderHandle : public TKVRGLSLHandle {
public:
  explicit TKVRShaderHandle(GLenum shaderType = 0) : ShaderType(shaderType) {}
  ~TKVRShaderHandle() override;
  const char* ClassName() const override { return "TKVRShaderHandle"; }
  GLenum ShaderType;
  void SetSourceText(const std::string& text);
  bool Compile();

protected:
  GLuint NewGLName() override;
};

class TKVRVertexShaderHandle : public TKVRShaderHandle {
public:
  TKVRVertexShaderHandle() : TKVRShaderHandle(GL_VERTEX_SHADER_ARB) {}
  ~TKVRVertexShaderHandle() override;
  const char* ClassName() const override { return "TKVRVertexShaderHandle"; }
};

class TKVRFragmentShaderHandle : public TKVRShaderHandle {
public:
  TKVRFragmentShaderHandle() : TKVRShaderHandle(GL_FRAGMENT_SHADER_ARB) {}
  ~TKVRFragmentShaderHandle() override;
  const char* ClassName() const override { return "TKVRFragmentShaderHandle"; }
};

// Makes a shader handle of a class (TKVRVertexShaderHandle, TKVRFragmentShaderHandle, ...).
using TKVRShaderHandleFactory = std::function<std::unique_ptr<TKVRShaderHandle>()>;
template <class T>
TKVRShaderHandleFactory ShaderHandleClass() {
  return [] { return std::unique_ptr<TKVRShaderHandle>(new T()); };
}

class TKVRProgramHandle : public TKVRGLSLHandle {
public:
  ~TKVRProgramHandle() override;
  const char* ClassName() const override { return "TKVRProgramHandle"; }

  // Compiles a shader of the class and attaches it; EKVRShader on failure (class name, ": ", log) or
  // when warnings count and the log mentions one.
  void CompileAndAttach(const TKVRShaderHandleFactory& shaderClass, const std::string& source,
                        bool treatWarningsAsErrors);
  void CompileAndAttachUnregistered(const TKVRShaderHandleFactory& shaderClass, const std::string& source,
                                    bool treatWarningsAsErrors);
  void AttachShader(TKVRShaderHandle* shader);
  bool LinkProgram();
  bool Validate();
  GLint GetAttribLocation(const std::string& name);
  GLint GetUniformLocation(const std::string& name);
  void UseProgramObject();

  void SetUniform1f(const std::string& name, GLfloat v);
  void SetUniform1f(GLint location, GLfloat v);
  void SetUniform1i(const std::string& name, GLint v);
  void SetUniform1i(GLint location, GLint v);
  void SetUniform2f(const std::string& name, GLfloat v0, GLfloat v1);
  void SetUniform2f(GLint location, GLfloat v0, GLfloat v1);
  // The vector and matrix forms take the components of TAffineVector, TVector4f and TMatrix4f (row by
  // row, as they lie in memory).
  void SetUniform3f(const std::string& name, const GLfloat v[3]);
  void SetUniform3f(GLint location, const GLfloat v[3]);
  void SetUniform4f(const std::string& name, const GLfloat v[4]);
  void SetUniform4f(GLint location, const GLfloat v[4]);
  void SetUniformMatrix4fv(const std::string& name, const GLfloat m[16]);
  void SetUniformMatrix4fv(GLint location, const GLfloat m[16]);
  void SetUniform1fv(GLint location, GLsizei count, const GLfloat* values);

protected:
  GLuint NewGLName() override;

private:
  void CompileAndAttachImpl(const TKVRShaderHandleFactory& shaderClass, const std::string& source,
                            bool treatWarningsAsErrors, bool registered);
};

class TKVRRBOHandle : public TKVRContextHandle {
public:
  ~TKVRRBOHandle() override;
  const char* ClassName() const override { return "TKVRRBOHandle"; }
  GLenum InternalFormat() const { return FInternalFormat; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TKVRAntiAliasing SampleMode() const { return FSampleMode; }
  bool StorageValid() const { return FStorageValid; }
  // A different value marks the storage invalid.
  void SetInternalFormat(GLenum v);
  void SetWidth(int v);
  void SetHeight(int v);
  void SetSampleMode(TKVRAntiAliasing v);
  // Allocates the name when needed and gives the render buffer its storage; returns the name.
  GLuint PrepareStorage();
  // Forgets the name without deleting it (for teardown on drivers that fail at it).
  void ForgetName();

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;

private:
  GLenum FInternalFormat = GL_DEPTH_COMPONENT24;
  int FWidth = 512, FHeight = 512;
  TKVRAntiAliasing FSampleMode = aaNone;
  bool FStorageValid = false;
};

// The display driver's sub-version-and-build number, used to pick render-buffer storage on the NVIDIA
// driver. Supplied by the hardware report; 0 until it is installed.
extern std::function<int()> AdapterSubVersionBuild;

class TKVRFBOHandle : public TKVRContextHandle {
public:
  ~TKVRFBOHandle() override;
  const char* ClassName() const override { return "TKVRFBOHandle"; }
  bool Bound() const { return FBound; }
  TKVRRBOHandle* RenderBuffer() const { return FRenderBuffer; }
  bool RenderBufferIsExternal() const { return FExternal; }
  bool DepthTexture() const { return FDepthTexture; }

  // Bind makes this the frame buffer drawn into and remembers the one it replaced; Unbind binds
  // that one again. The frame buffer of a window or an off-screen context need not be 0 (an
  // off-screen Qt context draws into a frame buffer object of its own).
  void Bind();
  void Unbind();
  void SetDrawBuffer(GLenum mode);
  void SetReadBuffer(GLenum mode);
  void SetDrawBuffers(GLsizei count, const GLenum* buffers);
  void AttachRenderBufferObject(GLenum attachment, TKVRRBOHandle* renderBuffer);
  // A new render buffer of that format and size attached at the point; this FBO keeps it.
  TKVRRBOHandle* CreateRenderBuffer(GLenum attachment, GLenum format, int width, int height);
  void AttachTexture1D(GLenum attachment, GLenum target, GLuint texture, GLint level);
  void AttachTexture2D(GLenum attachment, GLenum target, GLuint texture, GLint level);
  void AttachTexture3D(GLenum attachment, GLenum target, GLuint texture, GLint level, GLint zOffset);
  void AttachTexture(GLenum target, GLuint texture, int width, int height, TKVRRBOHandle* renderBuffer,
                     bool depthTexture);
  void AttachDepthAndColorTextures(GLenum target, GLuint depthTexture, GLuint colorTexture, int width,
                                   int height, TKVRRBOHandle* renderBuffer);
  // Reads the status; an incomplete one goes to the error log with its text.
  void CheckStatus();
  void FreeRenderBuffer();
  // Forgets the names without deleting them.
  void ForgetNames();

protected:
  GLuint NewGLName() override;
  void DeleteGLName() override;

private:
  void PrepareAttach(int width, int height, TKVRRBOHandle* renderBuffer, bool depthTexture);
  void AttachByTarget(GLenum attachment, GLenum target, GLuint texture);
  bool FBound = false;
  GLuint FPrevious = 0;
  TKVRRBOHandle* FRenderBuffer = nullptr;
  bool FExternal = false;
  bool FDepthTexture = false;
};

// The text of an incomplete frame-buffer status ("Incomplete attachment", ...).
const char* FramebufferStatusText(GLenum status);

}  // namespace kvr
