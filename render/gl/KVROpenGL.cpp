/*
 * Fills the driver dispatch table and answers questions about the driver behind it. Control
 * normally runs from LoadGLLibraries, which supplies the GLU pointers, to
 * ReadGLImplementationProperties, which needs a current context and supplies the GL pointers and
 * the flags. The vendor and the version number are read lazily through GL, so they come from
 * whichever table is installed at the first query. The state is process-wide and has no locking.
 */
#include "render/gl/KVROpenGL.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <string>

namespace kvr {

namespace {

TKVRGLDispatch gDriverTable;

// The library names are the system's own sonames, so that a development symlink is not needed.
constexpr const char* kGLLibraryName = "libGL.so.1";
constexpr const char* kGLULibraryName = "libGLU.so.1";

// When LoadGLLibraries returns, both handles are set or both are null; a partial load is rolled
// back.
void* gGLLibrary = nullptr;
void* gGLULibrary = nullptr;

bool gPropertiesRead = false;
std::string gLastVendorString;

TKVRGPUVendor gGPUVendor = gvNotRead;
int gGLVersionNumber = -1;

// Goes through GL rather than the driver table, so an installed recording table can answer.
const char* GLString(GLenum name) {
  if (!GL->glGetString) return nullptr;
  return reinterpret_cast<const char*>(GL->glGetString(name));
}

// An ARB or EXT entry point missing under its extension name is taken from the core name, which
// later drivers export for the same function.
void* ResolveWithCoreFallback(const TKVRGLProcResolver& resolve, const char* name) {
  void* p = resolve(name);
  if (p) return p;
  const size_t n = std::strlen(name);
  static const char* const kSuffixes[] = {"ARB", "EXT"};
  for (const char* suffix : kSuffixes) {
    const size_t s = std::strlen(suffix);
    // The length test comes first so that name + n - s cannot point before the string. For
    // glBlendColorEXT n is 15 and s is 3, so the second lookup asks for the first 12 characters,
    // glBlendColor.
    if (n > s && std::strcmp(name + n - s, suffix) == 0) {
      return resolve(std::string(name, n - s).c_str());
    }
  }
  return nullptr;
}

bool AtLeast(int major, int minor, int wantMajor, int wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Runs during static initialization. It depends on a compile-time constant alone, so the order
// against other translation units does not matter.
struct TFPUStartup {
  TFPUStartup() { SetEngineFPUControlWord(); }
} gFPUStartup;

}  // namespace

TKVRGLDispatch* GL = &gDriverTable;
TKVRGLExtensionFlags KVRGLExtensions;

TKVRGLDispatch& KVRDriverGLDispatch() { return gDriverTable; }

void SetGLDispatch(TKVRGLDispatch* table) { GL = table ? table : &gDriverTable; }

bool LoadGLLibraries() {
  if (gGLLibrary && gGLULibrary) return true;
  if (!gGLLibrary) gGLLibrary = dlopen(kGLLibraryName, RTLD_NOW | RTLD_GLOBAL);
  if (!gGLULibrary) gGLULibrary = dlopen(kGLULibraryName, RTLD_NOW | RTLD_GLOBAL);
  // Closes whichever library did open, so that a later call starts from nothing.
  if (!gGLLibrary || !gGLULibrary) {
    UnloadGLLibraries();
    return false;
  }
#define KVR_GLU_RESOLVE(ret, name, params) \
  gDriverTable.name = reinterpret_cast<ret(APIENTRYP) params>(dlsym(gGLULibrary, #name));
  KVR_GLU_ENTRY_POINTS(KVR_GLU_RESOLVE)
#undef KVR_GLU_RESOLVE
  return true;
}

void UnloadGLLibraries() {
// Cleared before dlclose so that no GLU pointer is left aimed at unmapped code.
#define KVR_GLU_CLEAR(ret, name, params) gDriverTable.name = nullptr;
  KVR_GLU_ENTRY_POINTS(KVR_GLU_CLEAR)
#undef KVR_GLU_CLEAR
  if (gGLULibrary) dlclose(gGLULibrary);
  if (gGLLibrary) dlclose(gGLLibrary);
  gGLULibrary = gGLLibrary = nullptr;
}

bool IsMesaGL() { return gGLLibrary && dlsym(gGLLibrary, "glResizeBuffersMESA") != nullptr; }

bool CheckExtension(const char* list, const char* name) {
  // strstr finds an empty name at the start of every list, hence the test on *name.
  if (!list || !name || !*name) return false;
  const char* p = std::strstr(list, name);
  if (!p) return false;
  // GL_ARB_shadow searched in a list holding just GL_ARB_shadow_ambient meets '_' here and gives
  // false.
  const char after = p[std::strlen(name)];
  return after == ' ' || after == '\0';
}

void ParseVersionDigits(const char* version, int& major, int& minor) {
  major = minor = 0;
  if (!version) return;
  for (const char* p = version; *p; ++p) {
    // p > version guards p[-1], and p[1] is at worst the terminator. "1.4.20" gives 1 and 4 at its
    // first '.'.
    if (*p == '.' && p > version && std::isdigit(static_cast<unsigned char>(p[-1])) &&
        std::isdigit(static_cast<unsigned char>(p[1]))) {
      major = p[-1] - '0';
      minor = p[1] - '0';
      return;
    }
  }
}

void ReadGLExtensionFlags(const char* glExtensions, const char* glVersion, const char* wsExtensions) {
  TKVRGLExtensionFlags& f = KVRGLExtensions;
  int major = 0, minor = 0;
  ParseVersionDigits(glVersion, major, minor);
  f.VERSION_1_0 = AtLeast(major, minor, 1, 0);
  f.VERSION_1_1 = AtLeast(major, minor, 1, 1);
  f.VERSION_1_2 = AtLeast(major, minor, 1, 2);
  f.VERSION_1_3 = AtLeast(major, minor, 1, 3);
  f.VERSION_1_4 = AtLeast(major, minor, 1, 4);
  f.VERSION_1_5 = AtLeast(major, minor, 1, 5);
// ARB_multisample is in this list too; its value is replaced below, so that test must stay after
// the expansion.
#define KVR_GL_READ_FLAG(name) f.name = CheckExtension(glExtensions, "GL_" #name);
  KVR_GL_EXTENSION_FLAGS(KVR_GL_READ_FLAG)
#undef KVR_GL_READ_FLAG
  // Searched with a leading space so that WGL_ARB_multisample does not count as the GL extension.
  f.ARB_multisample = CheckExtension(glExtensions, " GL_ARB_multisample") ||
                      (glExtensions && std::strncmp(glExtensions, "GL_ARB_multisample", 18) == 0 &&
                       (glExtensions[18] == ' ' || glExtensions[18] == '\0'));
#define KVR_WS_READ_FLAG(name) f.name = wsExtensions && std::strstr(wsExtensions, #name) != nullptr;
  KVR_WS_EXTENSION_FLAGS(KVR_WS_READ_FLAG)
#undef KVR_WS_READ_FLAG
}

bool ReadGLImplementationProperties(const TKVRGLProcResolver& resolve, const char* wsExtensions,
                                    bool force) {
  if (!resolve) return false;
  auto getString = reinterpret_cast<const GLubyte*(APIENTRYP)(GLenum)>(resolve("glGetString"));
  if (!getString) return false;
  const GLubyte* vendorText = getString(GL_VENDOR);
  const std::string vendor = vendorText ? reinterpret_cast<const char*>(vendorText) : "";
  // The vendor text came straight from the resolver, so this early return leaves the table and the
  // flags untouched.
  if (gPropertiesRead && !force && vendor == gLastVendorString) return true;

#define KVR_GL_RESOLVE(ret, name, params) \
  gDriverTable.name = reinterpret_cast<ret(APIENTRYP) params>(ResolveWithCoreFallback(resolve, #name));
  KVR_GL_ENTRY_POINTS(KVR_GL_RESOLVE)
#undef KVR_GL_RESOLVE

  TKVRGLDispatch* saved = GL;
  // GLString reads through GL. The driver table is put in for the moment so that a recording table
  // cannot supply the driver's flags.
  GL = &gDriverTable;
  ReadGLExtensionFlags(GLString(GL_EXTENSIONS), GLString(GL_VERSION), wsExtensions);
  int gluMajor = 0, gluMinor = 0;
  if (gDriverTable.gluGetString) {
    ParseVersionDigits(reinterpret_cast<const char*>(gDriverTable.gluGetString(GLU_VERSION)), gluMajor,
                       gluMinor);
  }
  KVRGLExtensions.GLUVERSION_1_1 = AtLeast(gluMajor, gluMinor, 1, 1);
  KVRGLExtensions.GLUVERSION_1_2 = AtLeast(gluMajor, gluMinor, 1, 2);
  KVRGLExtensions.GLUVERSION_1_3 = AtLeast(gluMajor, gluMinor, 1, 3);
  GL = saved;

  gLastVendorString = vendor;
  gPropertiesRead = true;
  return true;
}

void ForgetGLImplementationProperties() {
  gPropertiesRead = false;
  gLastVendorString.clear();
}

TKVRGPUVendor GPUVendorOfString(const char* vendor) {
  std::string s = vendor ? vendor : "";
  // tolower is undefined for negative char values, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find("nvidia") != std::string::npos ? gvNVidia : gvATI;
}

TKVRGPUVendor GetGPUVendor() {
  if (gGPUVendor == gvNotRead) gGPUVendor = GPUVendorOfString(GLString(GL_VENDOR));
  return gGPUVendor;
}

void SetGPUVendor(TKVRGPUVendor vendor) { gGPUVendor = vendor; }

int GLVersionNumberOfString(const char* version) {
  if (!version) return -1;
  long long n = 0;
  bool any = false;
  for (const char* p = version; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      any = true;
      // Driver strings may carry long build numbers; stop growing rather than overflow.
      if (n < 100000000) n = n * 10 + (*p - '0');
    }
  }
  // n stays below 1000000000, so the cast to int loses nothing.
  return any ? static_cast<int>(n) : -1;
}

int GetGLVersionNumber() {
  // An unreadable string gives -1 again, so the next call makes another attempt.
  if (gGLVersionNumber == -1) gGLVersionNumber = GLVersionNumberOfString(GLString(GL_VERSION));
  return gGLVersionNumber;
}

void SetGLVersionNumber(int number) { gGLVersionNumber = number; }

void SetEngineFPUControlWord() {
#if defined(__x86_64__) || defined(__i386__)
  // fldcw takes a memory operand, hence the local copy.
  const unsigned short cw = KVR_FPU_CONTROL_WORD;
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

unsigned short GetFPUControlWord() {
  unsigned short cw = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
  return cw;
}

}  // namespace kvr
