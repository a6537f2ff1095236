/*
 * Tests contexts, the GL object handles they own, error reading, shader compiling and frame buffer
 * set-up against a recorded list of calls instead of a driver. The fake context writes its make,
 * release and destroy marks into the same trace as the recorded GL entries, so a test can compare
 * the order of platform switches and GL calls in one list. The fixture hands out object names from
 * 1 in each test, which is why literal names appear in the expected calls. Tests queue GL results
 * beforehand and often clear the trace just before the step they examine. Several switches in kvr
 * are global, so a test that changes one has to put it back or rely on the fixture to do so.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "GLTraceRecorder.h"
#include "core/platform/KVRDebug.h"
#include "render/gl/KVRContext.h"

namespace {

using kvrtest::Trace;
using TCallList = std::vector<std::string>;

// A platform class whose operations only leave marks in the GL trace.
class TFakeContext : public kvr::TKVRContext {
public:
  explicit TFakeContext(std::string name) : FName(std::move(name)) {}
  // The release has to happen here: once the base destructor runs, virtual calls no longer reach
  // this class's overrides.
  ~TFakeContext() override {
    if (HasPlatformContext()) ReleasePlatformContext();
  }
  // The whole of the fake's platform state. A test clears it by hand to act out a context that
  // lost its platform side.
  bool Created = false;
  bool ShareAnswer = true;
  bool FailMakeCurrent = false;
  void BindOffscreenTexture() override {}
  void ReleaseOffscreenTexture() override {}
  void SelectOffscreenCubeFace(int) override {}
  void PlatformCreate(void*) override { Created = true; }
  void PlatformCreateOffscreen(void*, int, int, int) override { Created = true; }
  bool PlatformShare(kvr::TKVRContext*) override { return ShareAnswer; }
  void PlatformDestroy() override {
    Created = false;
    Trace().Calls.push_back("destroy:" + FName);
  }
  void PlatformMakeCurrent() override {
    // The mark comes before the throw, so a refused attempt still shows in the trace.
    Trace().Calls.push_back("make:" + FName);
    if (FailMakeCurrent) throw kvr::EKVRContext("driver refused");
  }
  void PlatformReleaseCurrent() override { Trace().Calls.push_back("release:" + FName); }
  bool HasPlatformContext() const override { return Created; }
  void PresentFrame() override {}
  void* OutputDevice() const override { return nullptr; }

private:
  std::string FName;
};

// Names handed out by the recording glGen* entries: 1, 2, 3, ...
GLuint gNextName = 1;
// Answers every glGetIntegerv query except the frame buffer binding, so it acts as the driver's
// sample limit in the render buffer cases.
GLint gMaxSamples = 4;
// Answers every object parameter query except the log length; 0 makes a compile count as failed.
GLint gCompileStatus = 1;
const char* gInfoLog = "";

class Contexts : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    // The base class goes first, because the entries assigned below are changes to the Table it
    // provides.
    RecordingGLTest::SetUp();
    gNextName = 1;
    // One counter serves all kinds of object, so names never repeat across kinds within a test: a
    // frame buffer 1 is followed by a render buffer 2. Each call leaves one mark, however many
    // names it gives.
    auto gen = [](GLsizei n, GLuint* names) {
      for (GLsizei i = 0; i < n; ++i) names[i] = gNextName++;
      Trace().Calls.push_back("gen");
    };
    Table.glGenTextures = gen;
    Table.glGenRenderbuffersEXT = gen;
    Table.glGenFramebuffersEXT = gen;
    Table.glGenQueriesARB = gen;
    Table.glGenLists = [](GLsizei) -> GLuint {
      Trace().Calls.push_back("gen");
      return gNextName++;
    };
    // Shader creation is recorded with its type in decimal, while program creation below leaves no
    // mark.
    Table.glCreateShaderObjectARB = [](GLenum type) -> GLhandleARB {
      Trace().Calls.push_back("createShader(" + std::to_string(type) + ")");
      return gNextName++;
    };
    Table.glCreateProgramObjectARB = []() -> GLhandleARB { return gNextName++; };
    // Reports frame buffer 0 as bound, so code that saves and restores the binding is expected to
    // end on 0.
    Table.glGetIntegerv = [](GLenum pname, GLint* v) {
      Trace().Calls.push_back("glGetIntegerv(" + std::to_string(pname) + ")");
      *v = pname == GL_FRAMEBUFFER_BINDING_EXT ? 0 : gMaxSamples;
    };
    Table.glGetObjectParameterivARB = [](GLhandleARB, GLenum pname, GLint* v) {
      *v = pname == GL_OBJECT_INFO_LOG_LENGTH_ARB ? static_cast<GLint>(std::strlen(gInfoLog) + 1) : gCompileStatus;
    };
    // Copies at most max - 1 characters and ends with a zero: with max = 4, the log "0:3(1)" gives
    // "0:3" and a length of 3. The length query above counts that closing zero.
    Table.glGetInfoLogARB = [](GLhandleARB, GLsizei max, GLsizei* len, GLcharARB* out) {
      const GLsizei n = std::min<GLsizei>(max - 1, static_cast<GLsizei>(std::strlen(gInfoLog)));
      std::memcpy(out, gInfoLog, static_cast<size_t>(n));
      out[n] = '\0';
      *len = n;
    };
    // Errors are silenced by default; a test that wants an exception from a GL error turns this
    // off itself.
    kvr::SilenceGLErrors = true;
    kvr::SkipGLReleaseCalls = false;
  }
  void TearDown() override {
    kvr::SilenceGLErrors = true;
    RecordingGLTest::TearDown();
  }
  static void Create(TFakeContext& c) { c.CreateOffscreen(nullptr, 8, 8, 1); }
  // Counts calls that start with the prefix, so "glDelete" covers every kind of deletion and a
  // full call text counts just that call.
  static size_t CountOf(const std::string& prefix) {
    size_t n = 0;
    for (const auto& c : Trace().Calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

// A context is either current or not: two Activate calls make it current once, and one Deactivate
// ends it. The exact trace also shows that the first call, without a platform context, left no
// mark.
TEST_F(Contexts, ActivationsDoNotNest) {
  TFakeContext a("a");
  a.Activate();
  EXPECT_EQ(kvr::CurrentKVRContext(), nullptr) << "no platform context: nothing happens";
  Create(a);
  a.Activate();
  a.Activate();
  EXPECT_EQ(kvr::CurrentKVRContext(), &a);
  a.Deactivate();
  EXPECT_EQ(kvr::CurrentKVRContext(), nullptr);
  EXPECT_FALSE(a.IsActivated());
  EXPECT_EQ(Trace().Calls, (TCallList{"make:a", "release:a"}));

  // A failing make-current is swallowed: the context still counts as current.
  a.FailMakeCurrent = true;
  EXPECT_NO_THROW(a.Activate());
  EXPECT_EQ(kvr::CurrentKVRContext(), &a);
  a.FailMakeCurrent = false;
  a.Deactivate();

  // SkipGLReleaseCalls keeps the last Deactivate from releasing the platform context.
  Trace().Calls.clear();
  a.Activate();
  kvr::SkipGLReleaseCalls = true;
  a.Deactivate();
  kvr::SkipGLReleaseCalls = false;
  // The platform release is skipped, yet the context no longer counts as current, as the next
  // check shows.
  EXPECT_EQ(Trace().Calls, (TCallList{"make:a"}));
  EXPECT_EQ(kvr::CurrentKVRContext(), nullptr);
}

TEST_F(Contexts, SecondActivationTakesOverTheThread) {
  TFakeContext a("a"), b("b");
  Create(a);
  Create(b);
  a.Activate();
  // Here b takes over without a being deactivated, so a keeps its activated mark although it is
  // not the current context.
  b.Activate();
  EXPECT_EQ(kvr::CurrentKVRContext(), &b);
  a.Deactivate();  // not current: nothing
  EXPECT_EQ(kvr::CurrentKVRContext(), &b);
  EXPECT_TRUE(a.IsActivated());
  // Activating the counted but displaced context makes it current again.
  a.Activate();
  EXPECT_EQ(kvr::CurrentKVRContext(), &a);
  a.Deactivate();
  // Deactivate does nothing on a context that is not current, and b was displaced by a, so its
  // mark is cleared directly.
  b.SetActivated(false);
  EXPECT_FALSE(b.IsActivated());
}

TEST_F(Contexts, WishesCannotChangeWhileActive) {
  TFakeContext a("a");
  Create(a);
  // The list is run twice, once on the active context where each setter must throw, and once after
  // Deactivate where each must pass.
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"color", [&] { a.SetWantedColorBits(16); }},
      {"alpha", [&] { a.SetWantedAlphaBits(8); }},
      {"depth", [&] { a.SetWantedDepthBits(24); }},
      {"stencil", [&] { a.SetWantedStencilBits(8); }},
      {"accum", [&] { a.SetWantedAccumBits(8); }},
      {"aux", [&] { a.SetWantedAuxBuffers(1); }},
      {"antialiasing", [&] { a.SetWantedAntiAliasing(kvr::aa4x); }},
      {"layout", [&] { a.SetBufferLayout(kvr::BufferLayoutBit(kvr::bufStereo)); }},
      {"render texture", [&] { a.SetRenderTexture(true); }},
      {"depth texture", [&] { a.SetRenderDepthTexture(true); }},
      {"mipmap", [&] { a.SetRenderTextureMipMap(true); }},
      {"format", [&] { a.SetRenderTextureFormat(kvr::rtfRGBA); }},
      {"target", [&] { a.SetRenderTextureTarget(kvr::rttCubeMap); }},
  };
  a.Activate();
  for (const auto& [name, set] : setters) {
    try {
      set();
      ADD_FAILURE() << name << " changed on an active context";
    } catch (const kvr::EKVRContext& e) {
      EXPECT_EQ(e.Message(), "Cannot alter an active context") << name;
    }
  }
  // A refused setter leaves the old value: the depth wish is still 0 here and becomes 24 only in
  // the second pass.
  EXPECT_EQ(a.WantedDepthBits(), 0);
  a.Deactivate();
  for (const auto& [name, set] : setters) EXPECT_NO_THROW(set()) << name;
  EXPECT_EQ(a.WantedDepthBits(), 24);
  EXPECT_EQ(a.RenderTextureTarget(), kvr::rttCubeMap);
}

TEST_F(Contexts, CreationAndRegistrationErrors) {
  TFakeContext a("a");
  Create(a);
  try {
    a.CreateOnDevice(nullptr);
    ADD_FAILURE() << "second creation accepted";
  } catch (const kvr::EKVRContext& e) {
    EXPECT_EQ(e.Message(), "Context already created");
  }
  auto* registry = kvr::KVRContextRegistry();
  ASSERT_NE(registry, nullptr);
  // Creating the context has already registered it, so adding it by hand is a duplicate and
  // throws.
  EXPECT_THROW(registry->AddContext(&a), kvr::EKVRContext);
  registry->RemoveContext(&a);
  try {
    registry->RemoveContext(&a);
    ADD_FAILURE() << "second removal accepted";
  } catch (const kvr::EKVRContext& e) {
    EXPECT_EQ(e.Message(), "Invalid context registration");
  }
  // Puts the registration back, so that the rest of the test and the destructor of a find it as it
  // was.
  registry->AddContext(&a);

  // The last Deactivate of a context that lost its platform context.
  a.Activate();
  // With the platform side gone, Deactivate has nothing to release and must report it. The
  // destructor then skips its own release, as Created is false.
  a.Created = false;
  try {
    a.Deactivate();
    ADD_FAILURE() << "no error";
  } catch (const kvr::EKVRContext& e) {
    EXPECT_EQ(e.Message(), "Context not created");
  }
}

TEST_F(Contexts, ManagerWithoutClassesGivesNoContext) {
  // Classes cannot be unregistered; run alone (as the test runner does) the list starts empty.
  if (!kvr::KVRContextClasses().empty()) GTEST_SKIP() << "a context class was registered earlier in this process";
  EXPECT_EQ(kvr::KVRContextRegistry()->NewContext(), nullptr);
  kvr::AddKVRContextClass([]() -> std::unique_ptr<kvr::TKVRContext> { return std::make_unique<TFakeContext>("n"); });
  // Counted after the class is registered, so the difference of one comes from the new context
  // alone.
  const int before = kvr::KVRContextRegistry()->ContextCount();
  auto ctx = kvr::KVRContextRegistry()->NewContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->Manager, kvr::KVRContextRegistry());
  EXPECT_EQ(kvr::KVRContextRegistry()->ContextCount(), before + 1);
  ctx.reset();
  EXPECT_EQ(kvr::KVRContextRegistry()->ContextCount(), before);
}

// Without a current context, AllocateHandle quietly leaves the name at 0. MakeAllocated raises
// when its argument is true and otherwise returns a handle whose name is 0.
TEST_F(Contexts, AllocationNeedsACurrentContext) {
  kvr::TKVRTextureHandle h;
  h.AllocateHandle();
  EXPECT_EQ(h.Handle(), 0u);
  EXPECT_TRUE(Trace().Calls.empty());
  try {
    kvr::TKVRContextHandle::MakeAllocated<kvr::TKVRTextureHandle>(true);
    ADD_FAILURE() << "no error";
  } catch (const kvr::EKVRContext& e) {
    EXPECT_EQ(e.Message(), "Auto-allocation failed");
  }
  EXPECT_EQ(kvr::TKVRContextHandle::MakeAllocated<kvr::TKVRTextureHandle>(false)->Handle(), 0u);
}

TEST_F(Contexts, HandlesMoveToASharingContextAndDieWithTheLast) {
  auto a = std::make_unique<TFakeContext>("a");
  TFakeContext b("b");
  Create(*a);
  Create(b);
  // Sharing is mutual: both contexts end up with the same list, each including itself.
  a->ShareObjectsWith(&b);
  EXPECT_EQ(a->SharedContexts(), (std::vector<kvr::TKVRContext*>{a.get(), &b}));
  EXPECT_EQ(b.SharedContexts(), a->SharedContexts());
  a->Activate();
  kvr::TKVRTextureHandle tex;
  kvr::TKVRListHandle list;
  tex.AllocateHandle();
  list.AllocateHandle();
  EXPECT_EQ(tex.Handle(), 1u);
  EXPECT_EQ(list.Handle(), 2u);
  EXPECT_EQ(tex.OwnerContext(), a.get());
  a->Deactivate();

  Trace().Calls.clear();
  // Destroying a moves its handles to b with their names unchanged and deletes nothing, because b
  // still shares the objects.
  a.reset();
  EXPECT_EQ(tex.Handle(), 1u);
  EXPECT_EQ(list.Handle(), 2u);
  EXPECT_EQ(tex.OwnerContext(), &b);
  EXPECT_EQ(list.OwnerContext(), &b);
  // The order is reversed: a owned the texture and then the list, and its handles are moved from
  // the last to the first.
  EXPECT_EQ(b.OwnedHandles(), (std::vector<kvr::TKVRContextHandle*>{&list, &tex}));
  EXPECT_EQ(b.SharedContexts(), (std::vector<kvr::TKVRContext*>{&b}));
  EXPECT_EQ(CountOf("glDelete"), 0u);

  // No sharing context is left to take the handles, so this time the GL objects are deleted and
  // the names return to 0.
  b.ReleasePlatformContext();
  EXPECT_EQ(tex.Handle(), 0u);
  EXPECT_EQ(tex.OwnerContext(), nullptr);
  EXPECT_EQ(list.Handle(), 0u);
  // Last first: the texture joined b last, so it goes first.
  EXPECT_EQ(CountOf("glDeleteTextures"), 1u);
  EXPECT_EQ(CountOf("glDeleteLists(0x2,1)"), 1u);
  EXPECT_TRUE(b.OwnedHandles().empty());
}

TEST_F(Contexts, SharingRefusedByThePlatformChangesNothing) {
  TFakeContext a("a"), b("b"), c("c");
  Create(a);
  Create(b);
  a.ShareAnswer = false;
  a.ShareObjectsWith(&b);
  // A refusal leaves a with itself as the only entry.
  EXPECT_EQ(a.SharedContexts().size(), 1u);
  a.ShareAnswer = true;
  a.ShareObjectsWith(&c);  // c has no platform context yet, but a has: the platform decides
  EXPECT_EQ(a.FirstSharingPartner(), &c);
  TFakeContext d("d");
  d.ShareObjectsWith(&a);  // d itself has no platform context: nothing
  EXPECT_TRUE(d.SharedContexts().empty());
}

TEST_F(Contexts, FreeingAHandleActivatesItsContextAndRestoresTheFormer) {
  TFakeContext a("a"), b("b");
  Create(a);
  Create(b);
  a.Activate();
  auto tex = kvr::TKVRContextHandle::MakeAllocated<kvr::TKVRTextureHandle>(true);
  a.Deactivate();
  b.Activate();
  Trace().Calls.clear();
  tex->DestroyHandle();
  // The owning context must be current for the deletion, so b is released and made current again
  // around it. The error state is read both before and after the delete call.
  EXPECT_EQ(Trace().Calls, (TCallList{"release:b", "make:a", "glGetError()", "glDeleteTextures(1,p)",
                                      "glGetError()", "release:a", "make:b"}));
  EXPECT_EQ(kvr::CurrentKVRContext(), &b);
  EXPECT_EQ(tex->Handle(), 0u);

  // The same when the deletion raises.
  b.Deactivate();
  a.Activate();
  tex->AllocateHandle();
  a.Deactivate();
  b.Activate();
  kvr::SilenceGLErrors = false;
  // The first 0 answers the read before the deletion, the error answers the one after it, and the
  // last 0 ends the draining of further errors.
  Trace().Results["glGetError"] = {0, GL_INVALID_VALUE, 0};
  EXPECT_THROW(tex->DestroyHandle(), kvr::EOpenGLError);
  // The exception must not leave the contexts swapped, nor the handle in the list of a.
  EXPECT_EQ(kvr::CurrentKVRContext(), &b);
  EXPECT_FALSE(a.IsActivated());
  EXPECT_TRUE(a.OwnedHandles().empty());
}

TEST_F(Contexts, ErrorReadsAreBounded) {
  kvr::SilenceGLErrors = false;
  Trace().PointerResults["gluErrorString"] = {"invalid value"};
  // The first error is the one reported; the reads go on to the 0, which makes three, and the text
  // is fetched after that.
  Trace().Results["glGetError"] = {GL_INVALID_VALUE, GL_INVALID_ENUM, 0};
  try {
    kvr::CheckOpenGLError();
    ADD_FAILURE() << "no error";
  } catch (const kvr::EOpenGLError& e) {
    EXPECT_EQ(e.Message(), "invalid value");
  }
  EXPECT_EQ(CountOf("glGetError"), 3u);
  EXPECT_EQ(Trace().Calls.back(), "gluErrorString(0x501)");

  Trace().Calls.clear();
  // Twenty queued errors stand for a driver that keeps reporting them. Without a limit on the
  // reads, such a driver would hold the loop for ever.
  Trace().Results["glGetError"] = std::deque<long long>(20, GL_OUT_OF_MEMORY);
  EXPECT_THROW(kvr::CheckOpenGLError(), kvr::EOpenGLError);
  EXPECT_EQ(CountOf("glGetError"), 8u) << "the first and at most seven further";

  Trace().Calls.clear();
  kvr::DrainGLErrors();
  // Eight of the twenty errors were read above, so twelve are left and the drain stops at its own
  // limit of seven, not at a 0.
  EXPECT_EQ(CountOf("glGetError"), 7u);

  kvr::SilenceGLErrors = true;
  Trace().Results["glGetError"] = {GL_INVALID_VALUE};
  EXPECT_NO_THROW(kvr::CheckOpenGLError());
}

TEST_F(Contexts, CompileAndAttach) {
  TFakeContext a("a");
  Create(a);
  a.Activate();
  kvr::TKVRProgramHandle program;
  program.AllocateHandle();
  ASSERT_EQ(program.Handle(), 1u);

  struct Case {
    const char* name;
    GLint status;
    const char* log;
    // Decides whether a warning in the log of a successful compile is treated as a failure.
    bool warningsCount;
    const char* error;  // nullptr: attached
  };
  const Case cases[] = {
      {"clean", 1, "", true, nullptr},
      {"warning ignored", 1, "0:3(1): Warning: unused", false, nullptr},
      {"warning counts, any case", 1, "0:3(1): WARNING: unused", true,
       "TKVRVertexShaderHandle: 0:3(1): WARNING: unused"},
      {"compile failure", 0, "0:1(2): error: syntax", false, "TKVRVertexShaderHandle: 0:1(2): error: syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCompileStatus = c.status;
    gInfoLog = c.log;
    Trace().Calls.clear();
    // The counter holds the name the next shader will get, so the expected calls can be built in
    // advance.
    const GLuint shaderName = gNextName;
    // The name is written in decimal after 0x, which matches the trace only below 10. The program
    // has name 1 and the four cases use 2 to 5.
    const std::string attach = "glAttachObjectARB(0x1,0x" + std::to_string(shaderName) + ")";
    const std::string del = "glDeleteObjectARB(0x" + std::to_string(shaderName) + ")";
    try {
      program.CompileAndAttach(kvr::ShaderHandleClass<kvr::TKVRVertexShaderHandle>(), "void main(){}",
                               c.warningsCount);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(CountOf(attach), 1u);
    } catch (const kvr::EKVRShader& e) {
      ASSERT_NE(c.error, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.error);
      EXPECT_EQ(CountOf(attach), 0u);
    }
    EXPECT_EQ(CountOf("createShader(35633)"), 1u);  // GL_VERTEX_SHADER_ARB
    EXPECT_EQ(CountOf(del), 1u) << "the shader name is always freed";
  }
  // Only the program remains: no shader handle stays in the context's list, whether it was
  // attached or refused.
  EXPECT_EQ(a.OwnedHandles().size(), 1u);
  a.Deactivate();

  // Without a current context only the unregistered form can make the shader.
  gCompileStatus = 1;
  gInfoLog = "";
  try {
    program.CompileAndAttach(kvr::ShaderHandleClass<kvr::TKVRFragmentShaderHandle>(), "x", false);
    ADD_FAILURE() << "no error";
  } catch (const kvr::EKVRContext& e) {
    EXPECT_EQ(e.Message(), "Auto-allocation failed");
  }
  Trace().Calls.clear();
  program.CompileAndAttachUnregistered(kvr::ShaderHandleClass<kvr::TKVRFragmentShaderHandle>(), "x", true);
  EXPECT_EQ(CountOf("createShader(35632)"), 1u);
  EXPECT_EQ(CountOf("glAttachObjectARB"), 1u);
  EXPECT_EQ(CountOf("glDeleteObjectARB"), 1u);
}

// The storage call depends on the wanted mode, the driver's sample limit and its extensions. A
// count above the limit drops to a lower one, and without a usable count the plain call is made.
TEST_F(Contexts, RenderBufferStorageBySampleModeAndDriver) {
  struct Case {
    const char* name;
    kvr::TKVRAntiAliasing mode;
    GLint maxSamples;
    bool coverage;
    bool blit;
    kvr::TKVRGPUVendor vendor;
    int build;
    const char* storage;
  };
  // Target, 24-bit depth format and size of a handle whose format and size were never set.
  const char* plain = "glRenderbufferStorageEXT(0x8D41,0x81A6,512,512)";
  // With 4x and a limit of 3 the request falls to 2 samples; 2x with a limit of 1 falls to plain
  // storage. For the NVidia rows the outcome changes between builds 131090 and 131091.
  const Case cases[] = {
      {"none", kvr::aaNone, 4, true, true, kvr::gvATI, 0, plain},
      {"default means no multisampling", kvr::aaDefault, 4, true, true, kvr::gvATI, 0, plain},
      {"2x", kvr::aa2x, 4, false, true, kvr::gvATI, 0, "glRenderbufferStorageMultisampleEXT(0x8D41,2,0x81A6,512,512)"},
      {"2x limit 1", kvr::aa2x, 1, false, true, kvr::gvATI, 0, plain},
      {"4x", kvr::aa4x, 4, false, true, kvr::gvATI, 0, "glRenderbufferStorageMultisampleEXT(0x8D41,4,0x81A6,512,512)"},
      {"4x limit 3", kvr::aa4x, 3, false, true, kvr::gvATI, 0, "glRenderbufferStorageMultisampleEXT(0x8D41,2,0x81A6,512,512)"},
      {"4xHQ limit 2 coverage", kvr::aa4xHQ, 2, true, true, kvr::gvATI, 0,
       "glRenderbufferStorageMultisampleCoverageNV(0x8D41,2,2,0x81A6,512,512)"},
      {"4xHQ coverage", kvr::aa4xHQ, 8, true, true, kvr::gvATI, 0,
       "glRenderbufferStorageMultisampleCoverageNV(0x8D41,4,4,0x81A6,512,512)"},
      {"2xHQ without coverage", kvr::aa2xHQ, 8, false, true, kvr::gvATI, 0,
       "glRenderbufferStorageMultisampleEXT(0x8D41,2,0x81A6,512,512)"},
      {"no blit", kvr::aa4x, 4, false, false, kvr::gvATI, 0, plain},
      {"nvidia new driver", kvr::aa4x, 4, false, true, kvr::gvNVidia, 131091, plain},
      {"nvidia old driver", kvr::aa4x, 4, false, true, kvr::gvNVidia, 131090,
       "glRenderbufferStorageMultisampleEXT(0x8D41,4,0x81A6,512,512)"},
  };
  TFakeContext a("a");
  Create(a);
  a.Activate();
  // Static, so that the lambda can read it without a capture and each case changes the answer by
  // assignment.
  static int build = 0;
  kvr::AdapterSubVersionBuild = [] { return build; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvr::KVRGLExtensions.EXT_framebuffer_multisample = true;
    kvr::KVRGLExtensions.EXT_framebuffer_blit = c.blit;
    kvr::KVRGLExtensions.NV_framebuffer_multisample_coverage = c.coverage;
    kvr::SetGPUVendor(c.vendor);
    build = c.build;
    gMaxSamples = c.maxSamples;
    kvr::TKVRRBOHandle rb;
    rb.SetSampleMode(c.mode);
    Trace().Calls.clear();
    const GLuint name = rb.PrepareStorage();
    EXPECT_NE(name, 0u);
    EXPECT_TRUE(rb.StorageValid());
    ASSERT_FALSE(Trace().Calls.empty());
    EXPECT_EQ(Trace().Calls.back(), c.storage);
    // The prefix matches the plain, multisample and coverage calls alike, so this rules out a
    // second storage call of another form.
    EXPECT_EQ(CountOf("glRenderbufferStorage"), 1u);
    // Prepared storage is not made again; a change of size invalidates it.
    Trace().Calls.clear();
    rb.PrepareStorage();
    EXPECT_TRUE(Trace().Calls.empty());
    // Setting the width it already has keeps the storage valid; only a real change, here to 256,
    // invalidates it.
    rb.SetWidth(512);
    EXPECT_TRUE(rb.StorageValid());
    rb.SetWidth(256);
    EXPECT_FALSE(rb.StorageValid());
  }
  // Vendor and build are global, so they are set back for the tests that follow in this process.
  kvr::SetGPUVendor(kvr::gvNotRead);
  kvr::AdapterSubVersionBuild = [] { return 0; };
  a.Deactivate();
}

TEST_F(Contexts, FrameBufferAttachments) {
  TFakeContext a("a");
  Create(a);
  a.Activate();
  // With this off, the frame buffer's own render buffers are expected to use the plain storage
  // call.
  kvr::KVRGLExtensions.EXT_framebuffer_multisample = false;
  // Static because a member function of a local class cannot use the automatic variables around
  // it. It therefore has to be cleared before use.
  static std::vector<std::string> logged;
  logged.clear();
  // The error log's window is where an incomplete frame buffer shows.
  struct TLogWindow : kvr::TKVRDebugWindow {
    int LineCount() const override { return static_cast<int>(logged.size()); }
    void AddLine(const std::string& text, kvr::TMsgStyleKind) override { logged.push_back(text); }
    void SelectLastLine() override {}
    void ClearLines() override {}
    void SetWindowVisible(bool) override {}
    void SetCaption(const std::string&) override {}
  };
  kvr::SetDebugWindowFactory([](void*) -> std::unique_ptr<kvr::TKVRDebugWindow> { return std::make_unique<TLogWindow>(); });
  kvr::CreateDebugWindow(nullptr);

  {
    kvr::TKVRFBOHandle fbo;
    Trace().Calls.clear();
    Trace().Results["glCheckFramebufferStatusEXT"] = {GL_FRAMEBUFFER_COMPLETE_EXT};
    // The last argument makes the texture the depth attachment (0x8D00). There is then no colour
    // attachment, so draw and read buffers are set to none, and no render buffer is made.
    fbo.AttachTexture(GL_TEXTURE_2D, 7, 64, 32, nullptr, true);
    EXPECT_EQ(Trace().Calls,
              (TCallList{"gen", "glGetIntegerv(36006)", "glBindFramebufferEXT(0x8D40,0x1)", "glFramebufferTexture2DEXT(0x8D40,0x8D00,0xDE1,0x7,0)",
                         "glDrawBuffer(0x0)", "glReadBuffer(0x0)", "glCheckFramebufferStatusEXT(0x8D40)",
                         "glBindFramebufferEXT(0x8D40,0x0)"}));
    EXPECT_EQ(fbo.RenderBuffer(), nullptr);
    EXPECT_TRUE(logged.empty());

    Trace().Calls.clear();
    Trace().Results["glCheckFramebufferStatusEXT"] = {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT};
    // Now the texture is the colour attachment (0x8CE0) and a depth render buffer of the same 64 x
    // 32 is made for it. The one "gen" is for that buffer, as the frame buffer keeps name 1.
    fbo.AttachTexture(GL_TEXTURE_1D, 9, 64, 32, nullptr, false);
    EXPECT_EQ(Trace().Calls,
              (TCallList{"glGetIntegerv(36006)", "glBindFramebufferEXT(0x8D40,0x1)", "gen", "glBindRenderbufferEXT(0x8D41,0x2)",
                         "glRenderbufferStorageEXT(0x8D41,0x81A6,64,32)",
                         "glFramebufferRenderbufferEXT(0x8D40,0x8D00,0x8D41,0x2)",
                         "glFramebufferTexture1DEXT(0x8D40,0x8CE0,0xDE0,0x9,0)",
                         "glCheckFramebufferStatusEXT(0x8D40)", "glBindFramebufferEXT(0x8D40,0x0)"}));
    ASSERT_NE(fbo.RenderBuffer(), nullptr);
    EXPECT_FALSE(fbo.RenderBufferIsExternal());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Incomplete attachment"), std::string::npos) << logged[0];

    // An external render buffer takes the size and is not freed with the frame buffer.
    kvr::TKVRRBOHandle external;
    Trace().Calls.clear();
    fbo.AttachDepthAndColorTextures(GL_TEXTURE_3D, 4, 5, 16, 8, &external);
    EXPECT_EQ(fbo.RenderBuffer(), &external);
    EXPECT_EQ(external.Width(), 16);
    EXPECT_EQ(external.Height(), 8);
    EXPECT_EQ(CountOf("glDeleteRenderbuffersEXT(1,p)"), 1u) << "the own render buffer was freed";
    EXPECT_EQ(CountOf("glFramebufferTexture3DEXT(0x8D40,0x8D00,0x806F,0x4,0,0)"), 1u);
    EXPECT_EQ(CountOf("glFramebufferTexture3DEXT(0x8D40,0x8CE0,0x806F,0x5,0,0)"), 1u);

    Trace().Calls.clear();
    fbo.DestroyHandle();
    EXPECT_EQ(CountOf("glDeleteFramebuffersEXT"), 1u);
    EXPECT_EQ(CountOf("glDeleteRenderbuffersEXT"), 0u);
    // Name 3 follows the frame buffer's 1 and the own render buffer's 2. It survives because only
    // buffers the frame buffer made itself are freed with it.
    EXPECT_EQ(external.Handle(), 3u);
    EXPECT_EQ(fbo.RenderBuffer(), nullptr);
  }
  // The block has ended while the context is still current, so the external buffer has also left
  // the list.
  EXPECT_EQ(a.OwnedHandles().size(), 0u);
  kvr::FreeDebugWindow();
  a.Deactivate();
}

TEST_F(Contexts, FrameBufferOwnRenderBufferMadeFirstIsFreedSafelyWithTheContext) {
  auto a = std::make_unique<TFakeContext>("a");
  Create(*a);
  a->Activate();
  kvr::KVRGLExtensions.EXT_framebuffer_multisample = false;
  // Made on the heap so that the handle outlives its context and is deleted by hand after it.
  auto* fbo = new kvr::TKVRFBOHandle();
  // The list is freed from its end, so the frame buffer, named second, is deleted first and takes
  // away an entry the walk has yet to reach. Each name must still be deleted exactly once.
  fbo->CreateRenderBuffer(GL_DEPTH_ATTACHMENT_EXT, GL_DEPTH_COMPONENT24, 4, 4);  // render buffer first
  fbo->AllocateHandle();
  ASSERT_EQ(a->OwnedHandles().size(), 2u);
  a->Deactivate();
  Trace().Calls.clear();
  a.reset();  // deleting the frame buffer frees its render buffer object while the list is walked
  EXPECT_EQ(CountOf("glDeleteFramebuffersEXT"), 1u);
  EXPECT_EQ(CountOf("glDeleteRenderbuffersEXT"), 1u);
  EXPECT_EQ(fbo->Handle(), 0u);
  delete fbo;
}

// A frame buffer freed before it got a name still frees the render buffer it made (and its name).
TEST_F(Contexts, FrameBufferWithoutANameFreesItsRenderBuffer) {
  TFakeContext a("a");
  Create(a);
  a.Activate();
  kvr::KVRGLExtensions.EXT_framebuffer_multisample = false;
  {
    kvr::TKVRFBOHandle fbo;
    fbo.CreateRenderBuffer(GL_DEPTH_ATTACHMENT_EXT, GL_DEPTH_COMPONENT24, 4, 4);
    // The frame buffer itself never gets a name, so its clean-up cannot depend on having one.
    ASSERT_EQ(fbo.Handle(), 0u);
    ASSERT_EQ(a.OwnedHandles().size(), 1u);  // the render buffer's name
    Trace().Calls.clear();
  }
  EXPECT_EQ(CountOf("glDeleteRenderbuffersEXT"), 1u);
  EXPECT_TRUE(a.OwnedHandles().empty());
  a.Deactivate();
}

TEST_F(Contexts, SkippedReleaseCallsAndForgottenNames) {
  TFakeContext a("a");
  Create(a);
  a.Activate();
  kvr::KVRGLExtensions.EXT_framebuffer_multisample = false;
  // One status for each of the two AttachTexture calls below; each also makes a render buffer of
  // its own.
  Trace().Results["glCheckFramebufferStatusEXT"] = {GL_FRAMEBUFFER_COMPLETE_EXT, GL_FRAMEBUFFER_COMPLETE_EXT};
  kvr::TKVRFBOHandle fbo;
  fbo.AttachTexture(GL_TEXTURE_2D, 7, 8, 8, nullptr, false);
  kvr::TKVRFBOHandle other;
  other.AttachTexture(GL_TEXTURE_2D, 8, 8, 8, nullptr, false);
  Trace().Calls.clear();
  kvr::SetSkipGLReleaseCalls(true);
  fbo.DestroyHandle();
  EXPECT_EQ(CountOf("glDeleteFramebuffersEXT"), 0u);
  EXPECT_EQ(CountOf("glDeleteRenderbuffersEXT"), 0u);
  // Both deletions still read and check errors: frame buffer, its render buffer (two each).
  EXPECT_EQ(CountOf("glGetError"), 4u) << "the rest of the step still runs";
  kvr::SetSkipGLReleaseCalls(false);

  // Drops the names without any GL call, for the frame buffer and its own render buffer alike,
  // which is why the owned list is empty afterwards.
  other.ForgetNames();
  EXPECT_EQ(other.Handle(), 0u);
  EXPECT_EQ(CountOf("glDelete"), 0u);
  EXPECT_TRUE(a.OwnedHandles().empty()) << "forgotten names leave the context's list";

  kvr::SetSkipGLReleaseCalls(true);
  a.ReleasePlatformContext();
  EXPECT_FALSE(kvr::GetSkipGLReleaseCalls()) << "releasing a context turns the switch off";
  EXPECT_EQ(a.PixelFormatKind, kvr::pfkNone);
}

TEST_F(Contexts, ReleasingRestoresTheFormerCurrentContext) {
  TFakeContext a("a"), b("b");
  Create(a);
  Create(b);
  b.Activate();
  Trace().Calls.clear();
  a.ReleasePlatformContext();
  // With no handles to free, the trace is pure switching: b steps aside, a is made current for its
  // release and destroyed, and b returns.
  EXPECT_EQ(Trace().Calls, (TCallList{"release:b", "make:a", "release:a", "destroy:a", "make:b"}));
  EXPECT_EQ(kvr::CurrentKVRContext(), &b);
  EXPECT_FALSE(a.HasPlatformContext());
  // Not even a itself stays in its sharing list once the platform context is gone.
  EXPECT_TRUE(a.SharedContexts().empty());
  b.Deactivate();
}

}  // namespace
