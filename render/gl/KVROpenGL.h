/*
 * Binds GL and GLU at run time through tables of function pointers that are generated, together
 * with the code that fills them, from a few macro lists. Start-up has an order: LoadGLLibraries
 * first, for the GLU pointers, then ReadGLImplementationProperties with a context current, for the
 * GL pointers and the flags; after that, calls through GL reach the driver. The driver table, the
 * flags and the cached driver facts are shared by the whole process, so they describe one driver
 * at a time rather than each context. Nothing here takes a lock.
 */
#pragma once
// The OpenGL binding: one dispatch table of GL and GLU entry points, resolved by name through the
// current context's resolver (EGL headless, Qt in windows), the driver's extension and version flags,
// and two cached driver facts (the GPU vendor and the GL version number).
//
// Every GL call of the renderer goes through kvr::GL, so tests can install a recording table with
// SetGLDispatch. The GL headers are used for types and constants only; nothing links against libGL.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include "core/text/KVRShaderPreprocess.h"

#include <functional>
#include <string>

namespace kvr {

// Constants the renderer uses that the system headers name differently or not at all.
inline constexpr GLenum KVR_GL_DEPTH_CLAMP_NV = 0x864F;

// X(return type, name, parameter list). Add an entry here to make a new GL call available.
#define KVR_GL_ENTRY_POINTS(X)                                                                       \
  X(void, glAlphaFunc, (GLenum func, GLclampf ref))                                                  \
  X(void, glBegin, (GLenum mode))                                                                    \
  X(void, glBindTexture, (GLenum target, GLuint texture))                                            \
  X(void, glBitmap, (GLsizei w, GLsizei h, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove, \
                     const GLubyte* bitmap))                                                         \
  X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor))                                             \
  X(void, glCallList, (GLuint list))                                                                 \
  X(void, glClear, (GLbitfield mask))                                                                \
  X(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a))                            \
  X(void, glClearDepth, (GLclampd depth))                                                            \
  X(void, glClearStencil, (GLint s))                                                                 \
  X(void, glClipPlane, (GLenum plane, const GLdouble* equation))                                    \
  X(void, glGetClipPlane, (GLenum plane, GLdouble* equation))                                       \
  X(void, glColor3f, (GLfloat r, GLfloat g, GLfloat b))                                              \
  X(void, glColor3fv, (const GLfloat* v))                                                            \
  X(void, glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                   \
  X(void, glColor4fv, (const GLfloat* v))                                                            \
  X(void, glColor4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a))                                  \
  X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                         \
  X(void, glColorMaterial, (GLenum face, GLenum mode))                                               \
  X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const void* ptr))                \
  X(void, glCopyTexImage1D,                                                                          \
    (GLenum target, GLint level, GLenum ifmt, GLint x, GLint y, GLsizei w, GLint border))            \
  X(void, glCopyTexImage2D,                                                                          \
    (GLenum target, GLint level, GLenum ifmt, GLint x, GLint y, GLsizei w, GLsizei h, GLint border)) \
  X(void, glCopyTexSubImage2D,                                                                       \
    (GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h))        \
  X(void, glCullFace, (GLenum mode))                                                                 \
  X(void, glDeleteLists, (GLuint list, GLsizei range))                                               \
  X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                     \
  X(void, glDepthFunc, (GLenum func))                                                                \
  X(void, glDepthMask, (GLboolean flag))                                                             \
  X(void, glDepthRange, (GLclampd zNear, GLclampd zFar))                                             \
  X(void, glDisable, (GLenum cap))                                                                   \
  X(void, glDisableClientState, (GLenum array))                                                      \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                                   \
  X(void, glDrawBuffer, (GLenum mode))                                                               \
  X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))            \
  X(void, glDrawPixels, (GLsizei w, GLsizei h, GLenum format, GLenum type, const void* pixels))      \
  X(void, glEnable, (GLenum cap))                                                                    \
  X(void, glEnableClientState, (GLenum array))                                                       \
  X(void, glEnd, ())                                                                                 \
  X(void, glEndList, ())                                                                             \
  X(void, glEvalCoord1f, (GLfloat u))                                                                \
  X(void, glFinish, ())                                                                              \
  X(void, glFlush, ())                                                                               \
  X(void, glFogf, (GLenum pname, GLfloat param))                                                     \
  X(void, glFogfv, (GLenum pname, const GLfloat* params))                                            \
  X(void, glFogi, (GLenum pname, GLint param))                                                       \
  X(void, glFrontFace, (GLenum mode))                                                                \
  X(void, glFrustum, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f))       \
  X(GLuint, glGenLists, (GLsizei range))                                                             \
  X(void, glGenTextures, (GLsizei n, GLuint* textures))                                              \
  X(void, glGetBooleanv, (GLenum pname, GLboolean* params))                                          \
  X(void, glGetDoublev, (GLenum pname, GLdouble* params))                                            \
  X(GLenum, glGetError, ())                                                                          \
  X(void, glGetFloatv, (GLenum pname, GLfloat* params))                                              \
  X(void, glGetIntegerv, (GLenum pname, GLint* params))                                              \
  X(const GLubyte*, glGetString, (GLenum name))                                                      \
  X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels))     \
  X(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint* params))       \
  X(void, glHint, (GLenum target, GLenum mode))                                                      \
  X(GLboolean, glIsEnabled, (GLenum cap))                                                            \
  X(GLboolean, glIsList, (GLuint list))                                                              \
  X(void, glMap1f, (GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order,               \
                     const GLfloat* points))                                                        \
  X(GLboolean, glIsTexture, (GLuint texture))                                                        \
  X(void, glLightf, (GLenum light, GLenum pname, GLfloat param))                                     \
  X(void, glLightfv, (GLenum light, GLenum pname, const GLfloat* params))                            \
  X(void, glLighti, (GLenum light, GLenum pname, GLint param))                                       \
  X(void, glLightModelf, (GLenum pname, GLfloat param))                                              \
  X(void, glLightModelfv, (GLenum pname, const GLfloat* params))                                     \
  X(void, glLightModeli, (GLenum pname, GLint param))                                                \
  X(void, glLineStipple, (GLint factor, GLushort pattern))                                           \
  X(void, glLineWidth, (GLfloat width))                                                              \
  X(void, glLoadIdentity, ())                                                                        \
  X(void, glLoadMatrixf, (const GLfloat* m))                                                         \
  X(void, glLogicOp, (GLenum opcode))                                                                \
  X(void, glMaterialf, (GLenum face, GLenum pname, GLfloat param))                                   \
  X(void, glMaterialfv, (GLenum face, GLenum pname, const GLfloat* params))                          \
  X(void, glMateriali, (GLenum face, GLenum pname, GLint param))                                     \
  X(void, glMatrixMode, (GLenum mode))                                                               \
  X(void, glMultMatrixf, (const GLfloat* m))                                                         \
  X(void, glNewList, (GLuint list, GLenum mode))                                                     \
  X(void, glNormal3f, (GLfloat x, GLfloat y, GLfloat z))                                             \
  X(void, glNormal3fv, (const GLfloat* v))                                                           \
  X(void, glNormalPointer, (GLenum type, GLsizei stride, const void* ptr))                           \
  X(void, glOrtho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f))         \
  X(void, glPixelStorei, (GLenum pname, GLint param))                                                \
  X(void, glPixelTransferf, (GLenum pname, GLfloat param))                                           \
  X(void, glPointSize, (GLfloat size))                                                               \
  X(void, glPolygonMode, (GLenum face, GLenum mode))                                                 \
  X(void, glPolygonOffset, (GLfloat factor, GLfloat units))                                          \
  X(void, glPopAttrib, ())                                                                           \
  X(void, glPopMatrix, ())                                                                           \
  X(void, glPushAttrib, (GLbitfield mask))                                                           \
  X(void, glPushMatrix, ())                                                                          \
  X(void, glRasterPos2f, (GLfloat x, GLfloat y))                                                     \
  X(void, glReadBuffer, (GLenum mode))                                                               \
  X(void, glReadPixels,                                                                              \
    (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels))              \
  X(void, glRotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z))                               \
  X(void, glScalef, (GLfloat x, GLfloat y, GLfloat z))                                               \
  X(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h))                                       \
  X(void, glShadeModel, (GLenum mode))                                                               \
  X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask))                                      \
  X(void, glStencilMask, (GLuint mask))                                                              \
  X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass))                                    \
  X(void, glTexCoord2f, (GLfloat s, GLfloat t))                                                      \
  X(void, glTexCoord2fv, (const GLfloat* v))                                                         \
  X(void, glTexCoord3f, (GLfloat s, GLfloat t, GLfloat r))                                           \
  X(void, glTexCoord3fv, (const GLfloat* v))                                                         \
  X(void, glTexCoord4f, (GLfloat s, GLfloat t, GLfloat r, GLfloat q))                                \
  X(void, glTexCoord4fv, (const GLfloat* v))                                                         \
  X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* ptr))             \
  X(void, glTexEnvf, (GLenum target, GLenum pname, GLfloat param))                                   \
  X(void, glTexEnvfv, (GLenum target, GLenum pname, const GLfloat* params))                          \
  X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param))                                     \
  X(void, glTexGenf, (GLenum coord, GLenum pname, GLfloat param))                                    \
  X(void, glTexGenfv, (GLenum coord, GLenum pname, const GLfloat* params))                           \
  X(void, glTexGeni, (GLenum coord, GLenum pname, GLint param))                                      \
  X(void, glTexGeniv, (GLenum coord, GLenum pname, const GLint* params))                             \
  X(void, glTexImage1D, (GLenum target, GLint level, GLint ifmt, GLsizei w, GLint border,            \
                         GLenum format, GLenum type, const void* pixels))                            \
  X(void, glTexImage2D, (GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h,               \
                         GLint border, GLenum format, GLenum type, const void* pixels))              \
  X(void, glTexImage3D, (GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLsizei d,    \
                         GLint border, GLenum format, GLenum type, const void* pixels))              \
  X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param))                             \
  X(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat* params))                    \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                               \
  X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xo, GLint yo, GLsizei w, GLsizei h,    \
                            GLenum format, GLenum type, const void* pixels))                         \
  X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z))                                           \
  X(void, glVertex2f, (GLfloat x, GLfloat y))                                                        \
  X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z))                                             \
  X(void, glVertex3fv, (const GLfloat* v))                                                           \
  X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const void* ptr))               \
  X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h))                                      \
  X(void, glActiveTextureARB, (GLenum texture))                                                      \
  X(void, glClientActiveTextureARB, (GLenum texture))                                                \
  X(void, glLoadTransposeMatrixfARB, (const GLfloat* m))                                            \
  X(void, glMultiTexCoord2fARB, (GLenum target, GLfloat s, GLfloat t))                               \
  X(void, glMultiTexCoord2fvARB, (GLenum target, const GLfloat* v))                                  \
  X(void, glMultiTexCoord3fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r))                    \
  X(void, glMultiTexCoord3fvARB, (GLenum target, const GLfloat* v))                                  \
  X(void, glMultiTexCoord4fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q))         \
  X(void, glMultiTexCoord4fvARB, (GLenum target, const GLfloat* v))                                  \
  X(void, glGenQueriesARB, (GLsizei n, GLuint* ids))                                                 \
  X(void, glDeleteQueriesARB, (GLsizei n, const GLuint* ids))                                        \
  X(void, glBeginQueryARB, (GLenum target, GLuint id))                                               \
  X(void, glEndQueryARB, (GLenum target))                                                            \
  X(void, glGetQueryObjectuivARB, (GLuint id, GLenum pname, GLuint* params))                         \
  X(void, glDeleteObjectARB, (GLhandleARB obj))                                                      \
  X(GLhandleARB, glCreateShaderObjectARB, (GLenum shaderType))                                       \
  X(GLhandleARB, glCreateProgramObjectARB, ())                                                       \
  X(void, glShaderSourceARB,                                                                         \
    (GLhandleARB shader, GLsizei count, const GLcharARB** string, const GLint* length))              \
  X(void, glCompileShaderARB, (GLhandleARB shader))                                                  \
  X(void, glGetObjectParameterivARB, (GLhandleARB obj, GLenum pname, GLint* params))                 \
  X(void, glGetInfoLogARB, (GLhandleARB obj, GLsizei maxLength, GLsizei* length, GLcharARB* log))    \
  X(void, glAttachObjectARB, (GLhandleARB container, GLhandleARB obj))                               \
  X(void, glLinkProgramARB, (GLhandleARB program))                                                   \
  X(void, glValidateProgramARB, (GLhandleARB program))                                               \
  X(void, glUseProgramObjectARB, (GLhandleARB program))                                              \
  X(GLint, glGetAttribLocationARB, (GLhandleARB program, const GLcharARB* name))                     \
  X(GLint, glGetUniformLocationARB, (GLhandleARB program, const GLcharARB* name))                    \
  X(void, glGetUniformfvARB, (GLhandleARB program, GLint location, GLfloat* params))                \
  X(void, glGetUniformivARB, (GLhandleARB program, GLint location, GLint* params))                  \
  X(void, glUniform1fARB, (GLint location, GLfloat v0))                                              \
  X(void, glUniform1iARB, (GLint location, GLint v0))                                                \
  X(void, glUniform2fARB, (GLint location, GLfloat v0, GLfloat v1))                                  \
  X(void, glUniform3fARB, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                      \
  X(void, glUniform4fARB, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))          \
  X(void, glUniform1fvARB, (GLint location, GLsizei count, const GLfloat* value))                    \
  X(void, glUniformMatrix4fvARB,                                                                     \
    (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))                      \
  X(void, glGenRenderbuffersEXT, (GLsizei n, GLuint* renderbuffers))                                 \
  X(void, glDeleteRenderbuffersEXT, (GLsizei n, const GLuint* renderbuffers))                        \
  X(void, glBindRenderbufferEXT, (GLenum target, GLuint renderbuffer))                               \
  X(void, glRenderbufferStorageEXT, (GLenum target, GLenum ifmt, GLsizei w, GLsizei h))              \
  X(void, glRenderbufferStorageMultisampleEXT,                                                       \
    (GLenum target, GLsizei samples, GLenum ifmt, GLsizei w, GLsizei h))                             \
  X(void, glRenderbufferStorageMultisampleCoverageNV,                                                \
    (GLenum target, GLsizei coverageSamples, GLsizei colorSamples, GLenum ifmt, GLsizei w,           \
     GLsizei h))                                                                                     \
  X(void, glGenFramebuffersEXT, (GLsizei n, GLuint* framebuffers))                                   \
  X(void, glDeleteFramebuffersEXT, (GLsizei n, const GLuint* framebuffers))                          \
  X(void, glBindFramebufferEXT, (GLenum target, GLuint framebuffer))                                 \
  X(void, glFramebufferRenderbufferEXT,                                                              \
    (GLenum target, GLenum attachment, GLenum rbTarget, GLuint renderbuffer))                        \
  X(void, glFramebufferTexture1DEXT,                                                                 \
    (GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint level))               \
  X(void, glFramebufferTexture2DEXT,                                                                 \
    (GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint level))               \
  X(void, glFramebufferTexture3DEXT, (GLenum target, GLenum attachment, GLenum texTarget,            \
                                      GLuint texture, GLint level, GLint zoffset))                   \
  X(GLenum, glCheckFramebufferStatusEXT, (GLenum target))                                            \
  X(void, glGenerateMipmapEXT, (GLenum target))                                                      \
  X(void, glBlitFramebufferEXT, (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0,   \
                                 GLint dx1, GLint dy1, GLbitfield mask, GLenum filter))              \
  X(void, glDrawBuffersARB, (GLsizei n, const GLenum* bufs))                                         \
  X(void, glCompressedTexImage2DARB, (GLenum target, GLint level, GLenum ifmt, GLsizei w, GLsizei h, \
                                      GLint border, GLsizei size, const void* data))                 \
  X(void, glGenBuffersARB, (GLsizei n, GLuint* buffers))                                             \
  X(void, glDeleteBuffersARB, (GLsizei n, const GLuint* buffers))                                    \
  X(void, glBindBufferARB, (GLenum target, GLuint buffer))                                           \
  X(void, glBufferDataARB, (GLenum target, GLsizeiptrARB size, const void* data, GLenum usage))      \
  X(void, glBlendColorEXT, (GLclampf r, GLclampf g, GLclampf b, GLclampf a))                         \
  X(void, glBlendEquationEXT, (GLenum mode))                                                         \
  X(void, glLockArraysEXT, (GLint first, GLsizei count))                                             \
  X(void, glUnlockArraysEXT, ())

// GLU, taken from the GLU library by LoadGLLibraries.
#define KVR_GLU_ENTRY_POINTS(X)                                                                      \
  X(const GLubyte*, gluErrorString, (GLenum error))                                                  \
  X(const GLubyte*, gluGetString, (GLenum name))                                                     \
  X(void, gluPerspective, (GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar))           \
  X(void, gluOrtho2D, (GLdouble l, GLdouble r, GLdouble b, GLdouble t))                              \
  X(void, gluLookAt, (GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz,  \
                      GLdouble ux, GLdouble uy, GLdouble uz))                                        \
  X(void, gluPickMatrix, (GLdouble x, GLdouble y, GLdouble w, GLdouble h, GLint* viewport))          \
  X(GLint, gluProject, (GLdouble ox, GLdouble oy, GLdouble oz, const GLdouble* model,                \
                        const GLdouble* proj, const GLint* view, GLdouble* wx, GLdouble* wy,         \
                        GLdouble* wz))                                                               \
  X(GLint, gluUnProject, (GLdouble wx, GLdouble wy, GLdouble wz, const GLdouble* model,              \
                          const GLdouble* proj, const GLint* view, GLdouble* ox, GLdouble* oy,       \
                          GLdouble* oz))                                                             \
  X(GLint, gluBuild2DMipmaps, (GLenum target, GLint ifmt, GLsizei w, GLsizei h, GLenum format,       \
                               GLenum type, const void* data))                                       \
  X(GLint, gluScaleImage, (GLenum format, GLsizei wi, GLsizei hi, GLenum ti, const void* di,         \
                           GLsizei wo, GLsizei ho, GLenum to, GLvoid* dout))                         \
  X(GLUtesselator*, gluNewTess, ())                                                                  \
  X(void, gluDeleteTess, (GLUtesselator * tess))                                                     \
  X(void, gluTessBeginPolygon, (GLUtesselator * tess, GLvoid* data))                                 \
  X(void, gluTessBeginContour, (GLUtesselator * tess))                                               \
  X(void, gluTessVertex, (GLUtesselator * tess, GLdouble* location, GLvoid* data))                   \
  X(void, gluTessEndContour, (GLUtesselator * tess))                                                 \
  X(void, gluTessEndPolygon, (GLUtesselator * tess))                                                 \
  X(void, gluTessProperty, (GLUtesselator * tess, GLenum which, GLdouble data))                      \
  X(void, gluTessNormal, (GLUtesselator * tess, GLdouble x, GLdouble y, GLdouble z))                 \
  X(void, gluTessCallback, (GLUtesselator * tess, GLenum which, _GLUfuncptr fn)) \
  X(GLUnurbs*, gluNewNurbsRenderer, ())                                                              \
  X(void, gluDeleteNurbsRenderer, (GLUnurbs * nurb))                                                 \
  X(void, gluNurbsProperty, (GLUnurbs * nurb, GLenum property, GLfloat value))                       \
  X(void, gluBeginCurve, (GLUnurbs * nurb))                                                          \
  X(void, gluNurbsCurve, (GLUnurbs * nurb, GLint knotCount, GLfloat* knots, GLint stride,            \
                          GLfloat* control, GLint order, GLenum type))                               \
  X(void, gluEndCurve, (GLUnurbs * nurb))

// The table of entry points. A missing entry point is null.
struct TKVRGLDispatch {
// Turns a list entry into a pointer member with the name of the GL function. The entry for glClear
// becomes a member that takes a GLbitfield and returns void, called as GL->glClear(mask). The
// parentheses around APIENTRYP and the name make it a pointer to a function with the platform's
// calling convention; without them the line would declare a function that returns a pointer.
// Member scope keeps these names apart from the functions declared in the GL headers. A loader
// header that defines GL names as macros, as GLEW does, must not be mixed in, because it would
// rewrite the member names.
#define KVR_GL_DECLARE_ENTRY(ret, name, params) ret(APIENTRYP name) params = nullptr;
  // Both lists expand into one table, so a new line in a list is enough: the member appears here
  // and the expansions in KVROpenGL.cpp fill it. The list decides the source. Entries of
  // KVR_GL_ENTRY_POINTS are asked of the context's resolver, those of KVR_GLU_ENTRY_POINTS of the
  // loaded GLU library, so a name in the wrong list may stay null. A second table starts with null
  // members, and a test that installs one must set each entry its code path calls. With EGL a
  // non-null pointer does not prove that the driver supports the call; the extension flags tell
  // that.
  KVR_GL_ENTRY_POINTS(KVR_GL_DECLARE_ENTRY)
  KVR_GLU_ENTRY_POINTS(KVR_GL_DECLARE_ENTRY)
#undef KVR_GL_DECLARE_ENTRY
};

// The table every GL call of the renderer goes through; it is never null.
extern TKVRGLDispatch* GL;
// The table filled from the driver.
TKVRGLDispatch& KVRDriverGLDispatch();
// Installs another table (a recording one in tests); nullptr puts the driver table back.
void SetGLDispatch(TKVRGLDispatch* table);

// Looks up an entry point by name in the current context, nullptr when there is none. Each platform
// context supplies one: the headless EGL context, the windowed Qt context.
using TKVRGLProcResolver = std::function<void*(const char* name)>;

// Loads the GL and GLU libraries once and takes the GLU entry points into the driver table. When either
// library fails to load, both are released and the answer is false.
bool LoadGLLibraries();
// Ends the use of GLU for the whole process: the GLU members of the driver table become null, then
// the handles are closed, GLU before the GL library it builds on. Loads are not counted, so one
// call here undoes any number of successful LoadGLLibraries calls. Delete tessellators and NURBS
// renderers first, because gluDeleteTess and gluDeleteNurbsRenderer are among the entries that are
// cleared. With nothing loaded the null handles are skipped; LoadGLLibraries relies on this when
// one of its two libraries fails to open. Afterwards IsMesaGL answers false until the next load.
void UnloadGLLibraries();
// The GL library exports glResizeBuffersMESA.
bool IsMesaGL();

// The driver's extension and version flags. GL flags come from GL_EXTENSIONS, the window-system flags
// from the context platform's extension string.
struct TKVRGLExtensionFlags {
  // Each flag means "at least this version", so they are cumulative. For "1.3.0"
  // ParseVersionDigits gives 1 and 3, which sets VERSION_1_0 to VERSION_1_3 and leaves VERSION_1_4
  // and VERSION_1_5 false; "2.1" sets all six, since a major number above 1 is enough whatever the
  // minor is. A null or unreadable version string counts as 0.0 and clears them all. The flags say
  // nothing about extensions: VERSION_1_5 does not turn on ARB_vertex_buffer_object, although
  // buffer objects are core from 1.5, because that flag is set from the extension string alone.
  bool VERSION_1_0 = false, VERSION_1_1 = false, VERSION_1_2 = false, VERSION_1_3 = false,
       VERSION_1_4 = false, VERSION_1_5 = false;
  // Set by ReadGLImplementationProperties; ReadGLExtensionFlags leaves them as they were. The
  // version comes from gluGetString in the driver table, so LoadGLLibraries has to run first:
  // while that pointer is null the version counts as 0.0 and all three become false. When GLU is
  // loaded after the read, they stay false until a read is forced, the vendor string differs or
  // ForgetGLImplementationProperties has been called, since a cached answer returns before the GLU
  // part. A version text of "1.3" sets all three, while "1.2" leaves GLUVERSION_1_3 false.
  bool GLUVERSION_1_1 = false, GLUVERSION_1_2 = false, GLUVERSION_1_3 = false;
// Each name is both the member and, with GL_ put in front, the text searched for: ARB_shadow is
// looked up as GL_ARB_shadow. A new name is therefore declared and read without other edits,
// provided it is spelled like the extension minus that prefix and stands in the list once, since a
// repeat would declare the member twice. ARB_multisample gets a further test in
// ReadGLExtensionFlags that overrides the listed one. The flags need a context that still answers
// glGetString(GL_EXTENSIONS); a core profile returns null there, and null turns all of them off.
#define KVR_GL_EXTENSION_FLAGS(X)                                                                    \
  X(ARB_depth_texture) X(ARB_draw_buffers) X(ARB_fragment_program) X(ARB_fragment_shader)            \
  X(ARB_multisample) X(ARB_multitexture) X(ARB_occlusion_query) X(ARB_point_parameters)              \
  X(ARB_point_sprite) X(ARB_shader_objects) X(ARB_shading_language_100) X(ARB_shadow)               \
  X(ARB_shadow_ambient)                                                                              \
  X(ARB_texture_border_clamp) X(ARB_texture_compression) X(ARB_texture_cube_map)                    \
  X(ARB_transpose_matrix) X(ATI_texture_float)                                                       \
  X(ARB_texture_env_combine) X(ARB_texture_env_crossbar) X(ARB_texture_env_dot3) X(ARB_texture_float) \
  X(NV_texture_env_combine4)                                                                         \
  X(ARB_texture_non_power_of_two) X(ARB_texture_rectangle) X(ARB_vertex_buffer_object)              \
  X(ARB_vertex_program) X(ARB_vertex_shader) X(EXT_bgra) X(EXT_blend_color) X(EXT_blend_minmax)      \
  X(EXT_compiled_vertex_array) X(EXT_draw_range_elements) X(EXT_fog_coord)                          \
  X(EXT_framebuffer_blit) X(EXT_framebuffer_multisample) X(EXT_framebuffer_object)                  \
  X(EXT_packed_depth_stencil) X(EXT_separate_specular_color) X(EXT_stencil_two_side)                \
  X(EXT_stencil_wrap) X(EXT_texture3D) X(EXT_texture_compression_s3tc) X(EXT_texture_edge_clamp)    \
  X(EXT_texture_env_combine) X(EXT_texture_filter_anisotropic) X(EXT_texture_lod_bias)              \
  X(EXT_texture_rectangle) X(NV_depth_clamp) X(NV_framebuffer_multisample_coverage)                 \
  X(NV_texture_rectangle) X(SGIS_generate_mipmap) X(SGIS_texture_edge_clamp)
// These names carry their full prefix, because the text is searched for exactly as written, with
// nothing added in front. The string searched is the one the caller passes as wsExtensions, and
// null clears the group. A platform whose string lists no WGL names, such as EGL with its EGL_
// names, therefore has them all false. WGL_ARB_multisample contains the text GL_ARB_multisample,
// which is why ReadGLExtensionFlags accepts the GL name just after a space or at the very start of
// the GL list.
#define KVR_WS_EXTENSION_FLAGS(X)                                                                    \
  X(WGL_ARB_extensions_string) X(WGL_ARB_multisample) X(WGL_ARB_pbuffer) X(WGL_ARB_pixel_format)     \
  X(WGL_ARB_render_texture) X(WGL_EXT_swap_control) X(WGL_ATI_pixel_format_float)                   \
  X(WGL_NV_float_buffer)
// Gives each flag a false default, so that before the first successful read no extension is
// reported as present. The default matters because ReadGLImplementationProperties, given an empty
// resolver or one without glGetString, returns false before it touches the flags: on a first
// attempt they stay false, on a later one they keep the values of the previous read, so callers
// need to look at its result. This helper is undefined after use, while the two lists stay defined
// because KVROpenGL.cpp expands them again with macros that assign instead of declare.
#define KVR_GL_DECLARE_FLAG(name) bool name = false;
  // The two lists share one struct and so one set of names; the WGL_ prefix keeps
  // WGL_ARB_multisample apart from ARB_multisample. An expansion here needs its partner in
  // ReadGLExtensionFlags: a third list declared here without a reader there would compile, and its
  // flags would stay false for good. The reader assigns each listed flag on every run, true or
  // false. An extension that the previous driver had and the new one lacks therefore goes back to
  // false, and the struct needs no reset before a read.
  KVR_GL_EXTENSION_FLAGS(KVR_GL_DECLARE_FLAG)
  KVR_WS_EXTENSION_FLAGS(KVR_GL_DECLARE_FLAG)
#undef KVR_GL_DECLARE_FLAG
};
// One set for the process, describing the driver as of the last full read. A second context with
// the same vendor string keeps these values unless the read is forced, so pass force when its
// pixel format or version may differ. SetGLDispatch does not change them: with a recording table
// installed they still describe the real driver. A test that needs a particular set can call
// ReadGLExtensionFlags with its own strings, for instance "GL_ARB_shadow GL_EXT_bgra" and "1.4",
// which turns on those two extensions and VERSION_1_0 to VERSION_1_4 and clears the other GL
// flags.
extern TKVRGLExtensionFlags KVRGLExtensions;

// Sets the GL flags from an extension string and a version string (either may be null), and the
// window-system flags from the platform's extension string.
void ReadGLExtensionFlags(const char* glExtensions, const char* glVersion, const char* wsExtensions);
// The first occurrence of name in the list is followed by a space or ends the list.
bool CheckExtension(const char* list, const char* name);
// Major and minor digits around the first '.' with a digit on both sides; 0 and 0 when there is none.
void ParseVersionDigits(const char* version, int& major, int& minor);

// Resolves every GL entry point of the driver table by name and reads the extension and version flags.
// Runs once a context is current, and again when the pixel format changed (force) or the vendor string
// differs from the one read last time. Answers whether glGetString could be resolved.
bool ReadGLImplementationProperties(const TKVRGLProcResolver& resolve, const char* wsExtensions,
                                    bool force = false);
// Forgets the last vendor string so that the next ReadGLImplementationProperties reloads.
void ForgetGLImplementationProperties();

// TKVRGPUVendor is the one vendor enumeration of the shader preprocessing (core/text).
// gvNVidia when the lower-cased GL_VENDOR contains "nvidia", else gvATI; read once and kept.
TKVRGPUVendor GetGPUVendor();
// Works on the given text alone and leaves the kept vendor as it is. "NVIDIA Corporation" is
// lower-cased, contains "nvidia" and gives gvNVidia; other text, an empty string and null give
// gvATI, so gvATI stands for everything else rather than for a proven match. gvNotRead is not
// among the answers. GetGPUVendor therefore keeps whatever its first read yields, even when the
// driver string was unavailable, and that first call belongs after the entry points are resolved
// and a context is current. A test that swaps the dispatch table should call
// SetGPUVendor(gvNotRead) before and after, because the kept value outlives the table.
TKVRGPUVendor GPUVendorOfString(const char* vendor);
// Replaces the kept vendor (gvNotRead makes the next GetGPUVendor read the driver again).
void SetGPUVendor(TKVRGPUVendor vendor);

// Every decimal digit of GL_VERSION read as one integer (2.1.2 gives 212), -1 without a digit; kept.
int GetGLVersionNumber();
// Digits are joined across the whole text, including what follows the version itself: "2.1 Mesa
// 20.0.8" yields 2, 1, 2, 0, 0, 8 and so 212008. Where major and minor are needed,
// ParseVersionDigits gives 2 and 1 for the same text. Once the number has nine digits, further
// ones are ignored, so a long build number cannot overflow it. "0" gives 0, while null or text
// without a digit gives -1. That is also the mark for "not read yet", so unlike the vendor a
// failed read is not kept by GetGLVersionNumber.
int GLVersionNumberOfString(const char* version);
// Replaces the kept number (-1 makes the next GetGLVersionNumber read the driver again).
void SetGLVersionNumber(int number);

// The x87 control word the engine runs with: all exceptions masked, extended precision, nearest.
inline constexpr unsigned short KVR_FPU_CONTROL_WORD = 0x133F;
// In 0x133F the low six bits, 0x3F, mask the six x87 exceptions, the two bits of 0x0300 select
// extended precision, and the clear bits of 0x0C00 select rounding to nearest. The word belongs to
// the calling thread's register state, so this call does nothing for threads that are already
// running. KVROpenGL.cpp calls it once during static initialization; call it again after a library
// has changed the word. SSE arithmetic, the usual kind for float and double on x86-64, has its own
// control register and is not affected. On other processors the function does nothing.
void SetEngineFPUControlWord();
// Reads the calling thread's word with fnstcw, which does not wait for pending x87 exceptions, and
// changes nothing. On processors other than x86 the answer is 0, so 0 means "no such register"
// there. Use it to save the state around foreign code or to see whether that code changed it.
// Compare the defined fields rather than the whole word, because reserved bits may read back
// differently from what was loaded: with the mask 0x0F3F, which covers exceptions, precision and
// rounding, the engine's 0x133F becomes 0x033F, and the processor's initial 0x037F gives the same
// 0x033F.
unsigned short GetFPUControlWord();

}  // namespace kvr
