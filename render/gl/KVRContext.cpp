/*
 * Tracks which GL context is current on each thread, which contexts share objects, and which
 * context must delete each GL name. A handle allocated through AllocateHandle enters the current
 * context's FOwnedHandles; DestroyHandle later takes it out and deletes the name in a context that
 * can see it. When a context releases its platform context, its handles pass to a sharing partner
 * or are deleted. The manager lists the contexts, counts the platform ones and runs queued
 * notifications when that count reaches zero. The concrete handle classes supply NewGLName and
 * DeleteGLName and wrap the GL calls for their kind of object.
 */
#include "render/gl/KVRContext.h"

#include "core/platform/KVRDebug.h"
#include "render/gl/KVRScopeExit.h"

#include <algorithm>
#include <cctype>

namespace kvr {

namespace {

// One per thread, because GL itself keeps the current context per thread.
thread_local TKVRContext* vCurrentContext = nullptr;

// The manager deletes itself after Shutdown once its list is empty and sets this to null, which is
// why the contexts test it before use.
TKVRContextManager* gRegistry = new TKVRContextManager();
// Created by the first AddKVRContextClass call, so registration from another static initializer
// does not depend on initialization order.
std::vector<TKVRContextClass>* gContextClasses = nullptr;

template <class T>
void EraseFirst(std::vector<T*>& list, T* item) {
  // Removes one occurrence at most; an absent item changes nothing.
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

template <class T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}


}  // namespace

bool SilenceGLErrors = true;
// While true, render buffer and frame buffer names are not deleted in GL and Deactivate leaves out
// the platform release call. ReleasePlatformContext sets it back to false when it ends.
bool SkipGLReleaseCalls = false;
std::function<int()> AdapterSubVersionBuild = [] { return 0; };

bool GetSkipGLReleaseCalls() { return SkipGLReleaseCalls; }
void SetSkipGLReleaseCalls(bool value) { SkipGLReleaseCalls = value; }

TKVRContext* CurrentKVRContext() { return vCurrentContext; }

TKVRContextManager* KVRContextRegistry() { return gRegistry; }

void AddKVRContextClass(TKVRContextClass cls) {
  if (!gContextClasses) gContextClasses = new std::vector<TKVRContextClass>();
  gContextClasses->push_back(cls);
}

const std::vector<TKVRContextClass>& KVRContextClasses() {
  // Gives callers an empty list to refer to while no class is registered.
  static const std::vector<TKVRContextClass> kNone;
  return gContextClasses ? *gContextClasses : kNone;
}

// Reports the first pending error and discards up to seven more, so that old errors are not blamed
// on later calls. The errors are consumed even when SilenceGLErrors suppresses the exception.
void CheckOpenGLError() {
  const GLenum first = GL->glGetError();
  if (first == GL_NO_ERROR) return;
  // The loop is bounded because glGetError may keep returning an error when no context is current.
  for (int i = 0; i < 7 && GL->glGetError() != GL_NO_ERROR; ++i) {
  }
  if (SilenceGLErrors) return;
  const GLubyte* text = GL->gluErrorString ? GL->gluErrorString(first) : nullptr;
  throw EOpenGLError(text ? reinterpret_cast<const char*>(text) : "OpenGL error");
}

void DrainGLErrors() {
  for (int i = 0; i < 7; ++i) {
    if (GL->glGetError() == GL_NO_ERROR) return;
  }
}

void UseNoGLSLProgram() { GL->glUseProgramObjectARB(0); }

// ---------------------------------------------------------------------------------------------------
// TKVRContext
// ---------------------------------------------------------------------------------------------------

TKVRContext::TKVRContext() {
  if (gRegistry) gRegistry->AddContext(this);
}

TKVRContext::~TKVRContext() {
  // The platform class has released its platform context in its own destructor; what is left here
  // must not point at this object any more.
  if (vCurrentContext == this) vCurrentContext = nullptr;
  // Handles can outlive their context, so their back pointers are cleared before this memory goes
  // away.
  for (TKVRContextHandle* h : FOwnedHandles) h->FOwnerContext = nullptr;
  FOwnedHandles.clear();
  // This context must leave its own list before the loop: otherwise the loop would reach this
  // object and erase from the very vector it is walking.
  EraseFirst(FShared, static_cast<TKVRContext*>(this));
  for (TKVRContext* other : FShared) EraseFirst(other->FShared, static_cast<TKVRContext*>(this));
  FShared.clear();
  // Still set only if ReleasePlatformContext did not already count this context out.
  if (FCountedInManager && gRegistry) gRegistry->ContextDestroyedByPlatform();
  if (gRegistry) {
    try {
      // This can delete the manager, when it is shutting down and this was the last context, so
      // gRegistry is not used afterwards.
      gRegistry->RemoveContext(this);
    } catch (const EKVRContext&) {
      // Not registered (the manager was recreated or never knew it): nothing to undo.
    }
  }
}

void TKVRContext::CheckNotActive() const {
  if (IsActivated()) throw EKVRContext("Cannot alter an active context");
}

// Generates the setters for the wanted properties. The equality test comes first, so assigning the
// present value is accepted even on an active context; only a real change throws there.
#define KVR_CONTEXT_SETTER(name, type, field) \
  void TKVRContext::name(type v) {            \
    if (field == v) return;                   \
    CheckNotActive();                         \
    field = v;                                \
  }
KVR_CONTEXT_SETTER(SetWantedColorBits, int, FColorBits)
KVR_CONTEXT_SETTER(SetWantedAlphaBits, int, FAlphaBits)
KVR_CONTEXT_SETTER(SetWantedDepthBits, int, FDepthBits)
KVR_CONTEXT_SETTER(SetWantedStencilBits, int, FStencilBits)
KVR_CONTEXT_SETTER(SetWantedAccumBits, int, FAccumBits)
KVR_CONTEXT_SETTER(SetWantedAuxBuffers, int, FAuxBuffers)
KVR_CONTEXT_SETTER(SetWantedAntiAliasing, TKVRAntiAliasing, FAntiAliasing)
KVR_CONTEXT_SETTER(SetBufferLayout, TKVRBufferLayout, FLayout)
KVR_CONTEXT_SETTER(SetRenderTexture, bool, FRenderTexture)
KVR_CONTEXT_SETTER(SetRenderDepthTexture, bool, FRenderDepthTexture)
KVR_CONTEXT_SETTER(SetRenderTextureMipMap, bool, FRenderTextureMipMap)
KVR_CONTEXT_SETTER(SetRenderTextureFormat, TKVRRenderTextureFormat, FRenderTextureFormat)
KVR_CONTEXT_SETTER(SetRenderTextureTarget, TKVRRenderTextureTarget, FRenderTextureTarget)
#undef KVR_CONTEXT_SETTER

void TKVRContext::EnterOwnSharedList() {
  // A context with a platform context is a member of its own sharing list. The flag keeps it from
  // being counted twice in the manager.
  if (!Contains(FShared, static_cast<const TKVRContext*>(this))) FShared.push_back(this);
  if (!FCountedInManager && gRegistry) {
    gRegistry->ContextCreatedByPlatform();
    FCountedInManager = true;
  }
}

// The sharing list and the manager's count are touched only after PlatformCreate returns, so an
// exception from it leaves both unchanged.
void TKVRContext::CreateOnDevice(void* outputDevice) {
  if (HasPlatformContext()) throw EKVRContext("Context already created");
  PixelFormatKind = pfkNone;
  PlatformCreate(outputDevice);
  EnterOwnSharedList();
}

void TKVRContext::CreateOffscreen(void* outputDevice, int width, int height, int bufferCount) {
  if (HasPlatformContext()) throw EKVRContext("Context already created");
  PixelFormatKind = pfkNone;
  PlatformCreateOffscreen(outputDevice, width, height, bufferCount);
  EnterOwnSharedList();
}

// Does nothing for a null or already listed partner, or when this context has no platform context;
// a refusal by PlatformShare leaves the lists as they were. Example: A with list [A] shares with
// B, the list becomes [A, B], and B receives a copy of it.
void TKVRContext::ShareObjectsWith(TKVRContext* other) {
  if (!other || !HasPlatformContext() || Contains(FShared, static_cast<const TKVRContext*>(other))) return;
  if (!PlatformShare(other)) return;
  FShared.push_back(other);
  SpreadSharingList();
}

// Overwrites each partner's list with a copy of this one; the lists are not merged.
void TKVRContext::SpreadSharingList() {
  for (TKVRContext* other : FShared) {
    if (other != this) other->FShared = FShared;
  }
}

TKVRContext* TKVRContext::FirstSharingPartner() const {
  for (TKVRContext* other : FShared) {
    if (other != this) return other;
  }
  return nullptr;
}

// Gives up the platform context in a fixed order: make this context current, hand over or delete
// its handles, count it out, leave the sharing group, deactivate, and only then destroy. Another
// context that was current is set aside first and activated again at the end.
void TKVRContext::ReleasePlatformContext() {
  TKVRContext* former = nullptr;
  if (vCurrentContext && vCurrentContext != this) {
    former = vCurrentContext;
    former->Deactivate();
  }
  {
    TKVRScopeExit restore([&] {
      if (former) former->Activate();
      SkipGLReleaseCalls = false;
      PixelFormatKind = pfkNone;
    });
    // The deletions below act on whichever context is current, so it has to be this one.
    Activate();
    TKVRContext* partner = FirstSharingPartner();
    // Last first. The live list is walked, because freeing one name may free another handle object
    // (a frame buffer's own render buffer), which then leaves the list by itself.
    while (!FOwnedHandles.empty()) {
      TKVRContextHandle* h = FOwnedHandles.back();
      // Taken off the list before any deletion, so that a nested removal during DeleteGLName
      // cannot invalidate the entry being handled.
      FOwnedHandles.pop_back();
      if (partner) {
        // Names shared with the partner stay valid there, so only the ownership moves and no GL
        // call is made.
        partner->FOwnedHandles.push_back(h);
        h->FOwnerContext = partner;
      } else {
        h->FOwnerContext = nullptr;
        // DeleteGLName still needs FHandle, so it is zeroed only on scope exit.
        TKVRScopeExit cleared([h] { h->FHandle = 0; });
        h->DeleteGLName();
      }
    }
    // If this is the last platform context, the queued notifications run here, before
    // PlatformDestroy. Clearing the flag keeps the destructor from counting again.
    if (FCountedInManager && gRegistry) gRegistry->ContextDestroyedByPlatform();
    FCountedInManager = false;
    // The shortened list is spread before it is cleared. Example: with [A, B, C], releasing A
    // leaves [B, C], which B and C each receive, and then A's own list is emptied.
    EraseFirst(FShared, static_cast<TKVRContext*>(this));
    SpreadSharingList();
    FShared.clear();
    // Must precede PlatformDestroy, because Deactivate throws when the last activation ends
    // without a platform context.
    SetActivated(false);
    PlatformDestroy();
  }
}

// Makes this context current on the calling thread. The count is set to 1 rather than raised, so
// repeated calls need only one Deactivate; without a platform context nothing happens.
void TKVRContext::Activate() {
  if (!HasPlatformContext()) return;
  if (FActivationCount == 0 || vCurrentContext != this) {
    // A context still counted but made non-current by another one's activation becomes current
    // again, so that work meant for it never runs on the other context.
    try {
      PlatformMakeCurrent();
    } catch (...) {
    }
    vCurrentContext = this;
    FActivationCount = 1;
  }
}

// Ignored unless this context is current on the calling thread, so a context displaced by another
// cannot release that other one.
void TKVRContext::Deactivate() {
  if (vCurrentContext != this || FActivationCount <= 0) return;
  if (--FActivationCount == 0) {
    if (!HasPlatformContext()) throw EKVRContext("Context not created");
    // Even when the platform call is skipped, the context stops being the current one in this
    // bookkeeping.
    if (!SkipGLReleaseCalls) PlatformReleaseCurrent();
    vCurrentContext = nullptr;
  }
}

void TKVRContext::SetActivated(bool wanted) {
  // Activations do not nest, and a context that is not current cannot be deactivated: stop when a
  // step changes nothing.
  while (IsActivated() != wanted) {
    const int before = FActivationCount;
    const TKVRContext* current = vCurrentContext;
    if (wanted)
      Activate();
    else
      Deactivate();
    if (FActivationCount == before && vCurrentContext == current) {
      // Example: this context still has a count of 1 but another is current. Deactivate returns
      // without a change, so the count is dropped here and the other context stays current.
      if (!wanted) FActivationCount = 0;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// TKVRContextManager
// ---------------------------------------------------------------------------------------------------

std::unique_ptr<TKVRContext> TKVRContextManager::NewContext() {
  // The class registered first is used. The result is null when none is registered or when the
  // factory returns null, so callers must test it.
  const auto& classes = KVRContextClasses();
  if (classes.empty()) return nullptr;
  std::unique_ptr<TKVRContext> ctx = classes.front()();
  if (ctx) ctx->Manager = this;
  return ctx;
}

void TKVRContextManager::AddContext(TKVRContext* ctx) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (Contains(FList, ctx)) throw EKVRContext("Invalid context registration");
  FList.push_back(ctx);
}

// Throws for a context that is not listed. After Shutdown, removing the last context also deletes
// the manager.
void TKVRContextManager::RemoveContext(TKVRContext* ctx) {
  bool freeNow = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!Contains(FList, ctx)) throw EKVRContext("Invalid context registration");
    EraseFirst(FList, ctx);
    freeNow = FTerminating && FList.empty();
  }
  // Done after the lock is released, since the mutex is a member and must not be destroyed while
  // held. gRegistry is nulled first so that nobody finds the dying manager through it.
  if (freeNow && gRegistry == this) {
    gRegistry = nullptr;
    delete this;
  }
}

int TKVRContextManager::ContextCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FList.size());
}

// Deletes the manager at once if no context is listed; otherwise the last RemoveContext does it.
// Callers must not use their pointer to the manager after this call.
void TKVRContextManager::Shutdown() {
  bool freeNow = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FTerminating = true;
    freeNow = FList.empty();
  }
  if (freeNow && gRegistry == this) {
    gRegistry = nullptr;
    delete this;
  }
}

int TKVRContextManager::PlatformContextCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FPlatformCount;
}

void TKVRContextManager::ContextCreatedByPlatform() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  ++FPlatformCount;
}

// Lowers the count, but not below zero, and runs the queued notifications when it is zero
// afterwards. Going from 2 to 1 runs nothing; going from 1 to 0 runs them in the order they were
// queued.
void TKVRContextManager::ContextDestroyedByPlatform() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FPlatformCount > 0) --FPlatformCount;
    // Swapped out under the lock but called outside it, so a notification can queue another
    // without changing the vector being walked.
    if (FPlatformCount == 0) due.swap(FNotifications);
  }
  for (auto& n : due) n();
}

// The notification is not run here even if the count is already zero; it waits for a later
// ContextDestroyedByPlatform call that finds the count at zero.
void TKVRContextManager::QueueReleaseNotification(std::function<void()> notification) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FNotifications.push_back(std::move(notification));
}

// ---------------------------------------------------------------------------------------------------
// TKVRContextHandle
// ---------------------------------------------------------------------------------------------------

TKVRContextHandle::~TKVRContextHandle() {
  // Every concrete class runs DestroyHandle in its own destructor, where its DeleteGLName still
  // applies; here only the registration can be left.
  Unregister();
}

// Ends the ownership only: the GL name in FHandle is neither deleted nor cleared.
void TKVRContextHandle::Unregister() {
  if (FOwnerContext) EraseFirst(FOwnerContext->FOwnedHandles, this);
  FOwnerContext = nullptr;
}

// Leaves FHandle at 0 when no context is current or NewGLName yields no name, so callers must
// check Handle() afterwards. An existing name is kept, and only a nonzero name is registered with
// the context.
void TKVRContextHandle::AllocateHandle() {
  if (FHandle != 0 || !vCurrentContext) return;
  FHandle = NewGLName();
  if (FHandle != 0) {
    FOwnerContext = vCurrentContext;
    FOwnerContext->FOwnedHandles.push_back(this);
  }
}

// Deletes the name in a context that knows it. The owner is copied before Unregister clears it,
// and FHandle stays set until the deletion is over, because DeleteGLName reads it.
void TKVRContextHandle::DestroyHandle() {
  if (FHandle == 0) return;
  TKVRContext* owner = FOwnerContext;
  Unregister();
  TKVRContext* current = vCurrentContext;
  TKVRScopeExit clear([&] {
    FHandle = 0;
    FOwnerContext = nullptr;
  });
  // No switch is needed when the current context is the owner or shares objects with it. A handle
  // without an owner is deleted in whatever context is current.
  if (!owner || owner == current || (current && Contains(current->SharedContexts(), owner))) {
    DeleteGLName();
    return;
  }
  // The owner is unrelated to the current context, so it is made current for the deletion and the
  // former one is activated again on scope exit. That restore runs before the clearing declared
  // above it.
  if (current) current->Deactivate();
  owner->Activate();
  TKVRScopeExit restore([&] {
    owner->Deactivate();
    if (current) current->Activate();
  });
  DeleteGLName();
}

// The handle enters no context's list, so releasing a context will not delete the name. The caller
// must pair this with DestroyUnregistered.
void TKVRContextHandle::AllocateUnregistered() { FHandle = NewGLName(); }

// Switches no context: one that knows the name must already be current. A second call finds
// FHandle at 0 and returns.
void TKVRContextHandle::DestroyUnregistered() {
  if (FHandle == 0) return;
  DeleteGLName();
  FHandle = 0;
  FOwnerContext = nullptr;
}

// Destructors run DestroyHandle where the class's own DeleteGLName is in force. An error raised on the
// way out of a destructor cannot be reported to anyone; it is dropped.
#define KVR_HANDLE_DESTRUCTOR(cls) \
  cls::~cls() {                    \
    try {                          \
      DestroyHandle();             \
    } catch (...) {                \
    }                              \
  }

// TKVRVirtualHandle
KVR_HANDLE_DESTRUCTOR(TKVRVirtualHandle)
GLuint TKVRVirtualHandle::NewGLName() {
  // Without an OnNewName callback the name stays 0, which AllocateHandle treats as no allocation.
  GLuint name = 0;
  if (OnNewName) OnNewName(this, name);
  return name;
}
void TKVRVirtualHandle::DeleteGLName() {
  // Older errors are drained first, so the check below reports only what the deletion itself
  // raised.
  DrainGLErrors();
  if (OnDeleteName) OnDeleteName(this, FHandle);
  CheckOpenGLError();
}

// TKVRListHandle
KVR_HANDLE_DESTRUCTOR(TKVRListHandle)
GLuint TKVRListHandle::NewGLName() { return GL->glGenLists(1); }
void TKVRListHandle::DeleteGLName() {
  DrainGLErrors();
  GL->glDeleteLists(FHandle, 1);
  CheckOpenGLError();
}

// TKVRTextureHandle
KVR_HANDLE_DESTRUCTOR(TKVRTextureHandle)
GLuint TKVRTextureHandle::NewGLName() {
  GLuint name = 0;
  GL->glGenTextures(1, &name);
  return name;
}
void TKVRTextureHandle::DeleteGLName() {
  // Reads away one pending error flag before the deletion.
  GL->glGetError();
  GL->glDeleteTextures(1, &FHandle);
  CheckOpenGLError();
}

// TKVROcclusionQueryHandle
KVR_HANDLE_DESTRUCTOR(TKVROcclusionQueryHandle)
GLuint TKVROcclusionQueryHandle::NewGLName() {
  GLuint name = 0;
  GL->glGenQueriesARB(1, &name);
  return name;
}
void TKVROcclusionQueryHandle::DeleteGLName() {
  GL->glGetError();
  GL->glDeleteQueriesARB(1, &FHandle);
  CheckOpenGLError();
}
void TKVROcclusionQueryHandle::StartCounting() {
  // Only one samples-passed query can be active at a time in a context, so StartCounting and
  // StopCounting must be paired.
  GL->glBeginQueryARB(GL_SAMPLES_PASSED_ARB, FHandle);
  Counting = true;
}
void TKVROcclusionQueryHandle::StopCounting() {
  Counting = false;
  GL->glEndQueryARB(GL_SAMPLES_PASSED_ARB);
}
GLuint TKVROcclusionQueryHandle::SamplesPassed() {
  GLuint result = 0;
  // Asking for the result itself makes GL wait until the query is finished, so this can stall the
  // caller.
  GL->glGetQueryObjectuivARB(FHandle, GL_QUERY_RESULT_ARB, &result);
  return result;
}

// TKVRGLSLHandle
KVR_HANDLE_DESTRUCTOR(TKVRGLSLHandle)
void TKVRGLSLHandle::DeleteGLName() {
  DrainGLErrors();
  GL->glDeleteObjectARB(FHandle);
  CheckOpenGLError();
}
// The reported length includes the terminating null while the written count does not. For the log
// "ok", length is 3, written is 2, and the string is cut back to 2 characters.
std::string TKVRGLSLHandle::ObjectLog() {
  GLint length = 0;
  GL->glGetObjectParameterivARB(FHandle, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 0) return std::string();
  std::string log(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  GL->glGetInfoLogARB(FHandle, length, &written, log.data());
  log.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, length)));
  return log;
}

// TKVRShaderHandle and its two classes
KVR_HANDLE_DESTRUCTOR(TKVRShaderHandle)
KVR_HANDLE_DESTRUCTOR(TKVRVertexShaderHandle)
KVR_HANDLE_DESTRUCTOR(TKVRFragmentShaderHandle)
GLuint TKVRShaderHandle::NewGLName() { return GL->glCreateShaderObjectARB(ShaderType); }
void TKVRShaderHandle::SetSourceText(const std::string& text) {
  const GLcharARB* source = text.c_str();
  // The null length array tells GL to read up to the terminating null character.
  GL->glShaderSourceARB(FHandle, 1, &source, nullptr);
}
bool TKVRShaderHandle::Compile() {
  GL->glCompileShaderARB(FHandle);
  GLint status = 0;
  GL->glGetObjectParameterivARB(FHandle, GL_OBJECT_COMPILE_STATUS_ARB, &status);
  return status != 0;
}

// TKVRProgramHandle
KVR_HANDLE_DESTRUCTOR(TKVRProgramHandle)
GLuint TKVRProgramHandle::NewGLName() { return GL->glCreateProgramObjectARB(); }

// Compiles one shader in a temporary handle, attaches it to this program and frees the handle on
// every path. A compile failure throws EKVRShader with the class name and log, as does a warning
// when treatWarningsAsErrors is set. The program must already have its name.
void TKVRProgramHandle::CompileAndAttachImpl(const TKVRShaderHandleFactory& shaderClass,
                                             const std::string& source, bool treatWarningsAsErrors,
                                             bool registered) {
  std::unique_ptr<TKVRShaderHandle> shader = shaderClass();
  if (registered) {
    shader->AllocateHandle();
    if (shader->Handle() == 0) throw EKVRContext("Auto-allocation failed");
  } else {
    shader->AllocateUnregistered();
  }
  // Freeing the handle object deletes the shader name; an unregistered one is destroyed first.
  auto freeShader = [&] {
    if (shader && !registered) shader->DestroyUnregistered();
    shader.reset();
  };
  // Covers the throwing paths. After a successful attach the shader pointer is already reset, so
  // this does nothing.
  TKVRScopeExit onExit([&] {
    try {
      freeShader();
    } catch (...) {
    }
  });
  if (shader->Handle() == 0) throw EKVRShader(std::string("Couldn't allocate ") + shader->ClassName());
  shader->SetSourceText(source);
  const bool compiled = shader->Compile();
  std::string log;
  bool warned = false;
  if (compiled && treatWarningsAsErrors) {
    log = shader->ObjectLog();
    std::string lower = log;
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF. Lowering the case lets "WARNING" and "Warning" both match.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    warned = lower.find("warning") != std::string::npos;
  }
  if (compiled && !warned) {
    AttachShader(shader.get());
    freeShader();  // GL keeps the attached shader alive
    CheckOpenGLError();
    return;
  }
  // A warning's log was fetched above; after a failed compile it has not been read yet.
  if (!warned) log = shader->ObjectLog();
  throw EKVRShader(std::string(shader->ClassName()) + ": " + log);
}

void TKVRProgramHandle::CompileAndAttach(const TKVRShaderHandleFactory& shaderClass, const std::string& source,
                                         bool treatWarningsAsErrors) {
  CompileAndAttachImpl(shaderClass, source, treatWarningsAsErrors, true);
}

// For use where the temporary shader should not enter the current context's handle list. Unlike
// the registered form, it does not test for a current context first.
void TKVRProgramHandle::CompileAndAttachUnregistered(const TKVRShaderHandleFactory& shaderClass,
                                                     const std::string& source, bool treatWarningsAsErrors) {
  CompileAndAttachImpl(shaderClass, source, treatWarningsAsErrors, false);
}

void TKVRProgramHandle::AttachShader(TKVRShaderHandle* shader) { GL->glAttachObjectARB(FHandle, shader->Handle()); }

// Call after the shaders are attached; uniform locations are defined only once a link has
// succeeded.
bool TKVRProgramHandle::LinkProgram() {
  GL->glLinkProgramARB(FHandle);
  GLint status = 0;
  GL->glGetObjectParameterivARB(FHandle, GL_OBJECT_LINK_STATUS_ARB, &status);
  return status != 0;
}

// Checks the program against the GL state at the time of the call, so the answer can change with
// that state.
bool TKVRProgramHandle::Validate() {
  GL->glValidateProgramARB(FHandle);
  GLint status = 0;
  GL->glGetObjectParameterivARB(FHandle, GL_OBJECT_VALIDATE_STATUS_ARB, &status);
  return status != 0;
}

GLint TKVRProgramHandle::GetAttribLocation(const std::string& name) {
  return GL->glGetAttribLocationARB(FHandle, name.c_str());
}
// Returns -1 for a name that is not an active uniform, and GL silently ignores a uniform set at
// -1. A misspelled or optimized-out name therefore raises no error in the setters below.
GLint TKVRProgramHandle::GetUniformLocation(const std::string& name) {
  return GL->glGetUniformLocationARB(FHandle, name.c_str());
}
void TKVRProgramHandle::UseProgramObject() { GL->glUseProgramObjectARB(FHandle); }

// The uniform setters write to the program in use, while the overloads by name look up the
// location in FHandle. Call UseProgramObject first so that both mean the same program.
void TKVRProgramHandle::SetUniform1f(GLint location, GLfloat v) { GL->glUniform1fARB(location, v); }
void TKVRProgramHandle::SetUniform1f(const std::string& name, GLfloat v) { SetUniform1f(GetUniformLocation(name), v); }
void TKVRProgramHandle::SetUniform1i(GLint location, GLint v) { GL->glUniform1iARB(location, v); }
void TKVRProgramHandle::SetUniform1i(const std::string& name, GLint v) { SetUniform1i(GetUniformLocation(name), v); }
void TKVRProgramHandle::SetUniform2f(GLint location, GLfloat v0, GLfloat v1) { GL->glUniform2fARB(location, v0, v1); }
void TKVRProgramHandle::SetUniform2f(const std::string& name, GLfloat v0, GLfloat v1) {
  SetUniform2f(GetUniformLocation(name), v0, v1);
}
void TKVRProgramHandle::SetUniform3f(GLint location, const GLfloat v[3]) {
  GL->glUniform3fARB(location, v[0], v[1], v[2]);
}
void TKVRProgramHandle::SetUniform3f(const std::string& name, const GLfloat v[3]) {
  SetUniform3f(GetUniformLocation(name), v);
}
void TKVRProgramHandle::SetUniform4f(GLint location, const GLfloat v[4]) {
  GL->glUniform4fARB(location, v[0], v[1], v[2], v[3]);
}
void TKVRProgramHandle::SetUniform4f(const std::string& name, const GLfloat v[4]) {
  SetUniform4f(GetUniformLocation(name), v);
}
void TKVRProgramHandle::SetUniformMatrix4fv(GLint location, const GLfloat m[16]) {
  // GL_FALSE means no transposition: the 16 values are taken column by column.
  GL->glUniformMatrix4fvARB(location, 1, GL_FALSE, m);
}
void TKVRProgramHandle::SetUniformMatrix4fv(const std::string& name, const GLfloat m[16]) {
  SetUniformMatrix4fv(GetUniformLocation(name), m);
}
void TKVRProgramHandle::SetUniform1fv(GLint location, GLsizei count, const GLfloat* values) {
  GL->glUniform1fvARB(location, count, values);
}

// TKVRRBOHandle
KVR_HANDLE_DESTRUCTOR(TKVRRBOHandle)
GLuint TKVRRBOHandle::NewGLName() {
  GLuint name = 0;
  GL->glGenRenderbuffersEXT(1, &name);
  return name;
}
void TKVRRBOHandle::DeleteGLName() {
  GL->glGetError();
  if (!SkipGLReleaseCalls) GL->glDeleteRenderbuffersEXT(1, &FHandle);
  // Marked invalid even when the GL deletion is skipped, so a newly allocated name gets its
  // storage defined again.
  FStorageValid = false;
  CheckOpenGLError();
}
// This setter and the three below only record the value. A real change invalidates the storage,
// which PrepareStorage then defines again; setting the same value costs nothing.
void TKVRRBOHandle::SetInternalFormat(GLenum v) {
  if (v != FInternalFormat) FStorageValid = false;
  FInternalFormat = v;
}
void TKVRRBOHandle::SetWidth(int v) {
  if (v != FWidth) FStorageValid = false;
  FWidth = v;
}
void TKVRRBOHandle::SetHeight(int v) {
  if (v != FHeight) FStorageValid = false;
  FHeight = v;
}
void TKVRRBOHandle::SetSampleMode(TKVRAntiAliasing v) {
  if (v != FSampleMode) FStorageValid = false;
  FSampleMode = v;
}

// Allocates the name if needed and defines storage only when it is out of date. Returns 0 if no
// name could be had. The render buffer stays bound afterwards when storage was defined.
GLuint TKVRRBOHandle::PrepareStorage() {
  if (FHandle == 0) AllocateHandle();
  if (FHandle == 0 || FStorageValid) return FHandle;
  GL->glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, FHandle);
  const auto& ext = KVRGLExtensions;
  // aaDefault asks for no multisampling: it takes plain storage like aaNone.
  const bool plain = FSampleMode == aaNone || FSampleMode == aaDefault || !ext.EXT_framebuffer_multisample ||
                     !ext.EXT_framebuffer_blit ||
                     (GetGPUVendor() == gvNVidia && AdapterSubVersionBuild() > 131090);
  auto plainStorage = [&] { GL->glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, FInternalFormat, FWidth, FHeight); };
  if (plain) {
    plainStorage();
  } else {
    GLint maxSamples = 0;
    GL->glGetIntegerv(GL_MAX_SAMPLES_EXT, &maxSamples);
    const bool hq = FSampleMode == aa2xHQ || FSampleMode == aa4xHQ;
    int samples = 0;
    // With a limit of 8, aa4x gets 4 samples and aa2x gets 2; with a limit of 2, aa4x falls back
    // to 2. A limit below 2 leaves 0, which takes plain storage.
    if (maxSamples >= 2) samples = (FSampleMode == aa4x || FSampleMode == aa4xHQ) && maxSamples >= 4 ? 4 : 2;
    if (samples == 0) {
      plainStorage();
    } else if (hq && ext.NV_framebuffer_multisample_coverage) {
      GL->glRenderbufferStorageMultisampleCoverageNV(GL_RENDERBUFFER_EXT, samples, samples, FInternalFormat,
                                                     FWidth, FHeight);
    } else {
      GL->glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, samples, FInternalFormat, FWidth, FHeight);
    }
  }
  FStorageValid = true;
  return FHandle;
}

// Drops the name without deleting it in GL. With FHandle at 0, the later destructor makes no GL
// call either.
void TKVRRBOHandle::ForgetName() {
  GL->glGetError();
  // The forgotten name leaves its context's list, so the context never reaches this object again.
  Unregister();
  FHandle = 0;
  FStorageValid = false;
  CheckOpenGLError();
}

// TKVRFBOHandle
// The render buffer object it made is its own also while it has no name of its own (one made
// before AllocateHandle, or a name the driver did not give): freeing the name frees it, and so
// does the destructor when there was no name to free.
TKVRFBOHandle::~TKVRFBOHandle() {
  try {
    DestroyHandle();
    FreeRenderBuffer();
  } catch (...) {
  }
}
GLuint TKVRFBOHandle::NewGLName() {
  GLuint name = 0;
  GL->glGenFramebuffersEXT(1, &name);
  return name;
}

void TKVRFBOHandle::DeleteGLName() {
  GL->glGetError();
  // The frame buffer's own render buffer goes first, and its destructor takes it off its context's
  // list. An external one is merely let go.
  FreeRenderBuffer();
  if (!SkipGLReleaseCalls) GL->glDeleteFramebuffersEXT(1, &FHandle);
  CheckOpenGLError();
  FHandle = 0;
  FRenderBuffer = nullptr;
  FBound = FExternal = FDepthTexture = false;
}

void TKVRFBOHandle::Bind() {
  GLint current = 0;
  GL->glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &current);
  // Binding twice must not record this frame buffer as its own predecessor. Example: with 5 bound
  // and FHandle 7, the first Bind stores 5, a second keeps it, and Unbind returns to 5.
  if (GLuint(current) != FHandle) FPrevious = GLuint(current);
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, FHandle);
  FBound = true;
}

// FPrevious is reset, so another Unbind without a Bind selects the default frame buffer, 0.
void TKVRFBOHandle::Unbind() {
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, FPrevious);
  FPrevious = 0;
  FBound = false;
}

// Draw and read buffer selection belongs to the bound frame buffer, so Bind must come first.
void TKVRFBOHandle::SetDrawBuffer(GLenum mode) { GL->glDrawBuffer(mode); }
void TKVRFBOHandle::SetReadBuffer(GLenum mode) { GL->glReadBuffer(mode); }
void TKVRFBOHandle::SetDrawBuffers(GLsizei count, const GLenum* buffers) { GL->glDrawBuffersARB(count, buffers); }

// Attaches to the bound frame buffer, which need not be this one unless Bind was called. Storage
// is prepared first because an attachment without valid storage makes the frame buffer incomplete.
void TKVRFBOHandle::AttachRenderBufferObject(GLenum attachment, TKVRRBOHandle* renderBuffer) {
  if (!renderBuffer) return;
  if (!renderBuffer->StorageValid()) renderBuffer->PrepareStorage();
  GL->glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, attachment, GL_RENDERBUFFER_EXT, renderBuffer->Handle());
}

// Replaces any render buffer held so far. The returned object belongs to this handle, which
// deletes it, so callers must not.
TKVRRBOHandle* TKVRFBOHandle::CreateRenderBuffer(GLenum attachment, GLenum format, int width, int height) {
  FreeRenderBuffer();
  auto* rb = new TKVRRBOHandle();
  rb->SetInternalFormat(format);
  rb->SetWidth(width);
  rb->SetHeight(height);
  FRenderBuffer = rb;
  FExternal = false;
  AttachRenderBufferObject(attachment, rb);
  return rb;
}

void TKVRFBOHandle::AttachTexture1D(GLenum attachment, GLenum target, GLuint texture, GLint level) {
  GL->glFramebufferTexture1DEXT(GL_FRAMEBUFFER_EXT, attachment, target, texture, level);
}
void TKVRFBOHandle::AttachTexture2D(GLenum attachment, GLenum target, GLuint texture, GLint level) {
  GL->glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, target, texture, level);
}
void TKVRFBOHandle::AttachTexture3D(GLenum attachment, GLenum target, GLuint texture, GLint level, GLint zOffset) {
  GL->glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, attachment, target, texture, level, zOffset);
}

void TKVRFBOHandle::AttachByTarget(GLenum attachment, GLenum target, GLuint texture) {
  // Level 0 is attached, and slice 0 for a 3D texture. Every other target takes the 2D call, which
  // also serves cube map faces.
  if (target == GL_TEXTURE_1D)
    AttachTexture1D(attachment, target, texture, 0);
  else if (target == GL_TEXTURE_3D)
    AttachTexture3D(attachment, target, texture, 0, 0);
  else
    AttachTexture2D(attachment, target, texture, 0);
}

// Shared first half of the attach methods; it leaves the frame buffer bound, and they unbind it. A
// given render buffer is resized but stays the caller's. Without one, a 24-bit depth buffer is
// created, unless the texture itself supplies the depth.
void TKVRFBOHandle::PrepareAttach(int width, int height, TKVRRBOHandle* renderBuffer, bool depthTexture) {
  if (FHandle == 0) AllocateHandle();
  FreeRenderBuffer();
  FDepthTexture = depthTexture;
  Bind();
  if (renderBuffer) {
    FRenderBuffer = renderBuffer;
    FExternal = true;
    renderBuffer->SetWidth(width);
    renderBuffer->SetHeight(height);
    AttachRenderBufferObject(GL_DEPTH_ATTACHMENT_EXT, renderBuffer);
  } else if (!depthTexture) {
    CreateRenderBuffer(GL_DEPTH_ATTACHMENT_EXT, GL_DEPTH_COMPONENT24, width, height);
  }
}

void TKVRFBOHandle::AttachTexture(GLenum target, GLuint texture, int width, int height, TKVRRBOHandle* renderBuffer,
                                  bool depthTexture) {
  PrepareAttach(width, height, renderBuffer, depthTexture);
  AttachByTarget(FDepthTexture ? GL_DEPTH_ATTACHMENT_EXT : GL_COLOR_ATTACHMENT0_EXT, target, texture);
  // With no color attachment, the draw and read buffers must be off, or GL may report the frame
  // buffer as incomplete.
  if (FDepthTexture) {
    SetDrawBuffer(GL_NONE);
    SetReadBuffer(GL_NONE);
  }
  CheckStatus();
  Unbind();
}

void TKVRFBOHandle::AttachDepthAndColorTextures(GLenum target, GLuint depthTexture, GLuint colorTexture, int width,
                                                int height, TKVRRBOHandle* renderBuffer) {
  PrepareAttach(width, height, renderBuffer, false);
  // PrepareAttach has already put a render buffer on the depth attachment point; attaching the
  // texture there replaces it.
  AttachByTarget(GL_DEPTH_ATTACHMENT_EXT, target, depthTexture);
  AttachByTarget(GL_COLOR_ATTACHMENT0_EXT, target, colorTexture);
  CheckStatus();
  Unbind();
}

const char* FramebufferStatusText(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
      return "Incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
      return "Missing attachment";
    case 0x8CD8:  // GL_FRAMEBUFFER_INCOMPLETE_DUPLICATE_ATTACHMENT_EXT
      return "Duplicate attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
      return "Incomplete dimensions";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
      return "Incomplete formats";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
      return "Incomplete draw buffer";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
      return "Incomplete read buffer";
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
      return "Framebuffer unsupported";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE_EXT:
      return "Incomplete multisample buffer";
    // Also reached for the 0 that GL returns when the status query itself fails.
    default:
      return "Framebuffer object status is invalid";
  }
}

// An incomplete frame buffer is only logged; the attach methods carry on and unbind as usual.
void TKVRFBOHandle::CheckStatus() {
  const GLenum status = GL->glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  if (status != GL_FRAMEBUFFER_COMPLETE_EXT) DebugLogError(FramebufferStatusText(status));
}

// Deletes the render buffer only if this handle made it. Both fields are reset, so repeated calls
// do nothing.
void TKVRFBOHandle::FreeRenderBuffer() {
  if (FRenderBuffer && !FExternal) delete FRenderBuffer;
  FRenderBuffer = nullptr;
  FExternal = false;
}

// Lets go of the names without deleting them in GL. The own render buffer must forget its name
// before it is deleted, or its destructor would free the name; an external one is left untouched.
void TKVRFBOHandle::ForgetNames() {
  GL->glGetError();
  if (FRenderBuffer && !FExternal) {
    FRenderBuffer->ForgetName();
    delete FRenderBuffer;
  }
  CheckOpenGLError();
  // Off the list, this handle is no longer reached when the context releases its names.
  Unregister();
  FHandle = 0;
  FRenderBuffer = nullptr;
  FBound = FExternal = FDepthTexture = false;
}

}  // namespace kvr
