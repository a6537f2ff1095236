#pragma once
// Mapped texture coordinates: fifteen replaceable entry points for texture coordinates, coordinate
// generation, coordinate arrays and texture enables. Each sends its call to no unit, to unit 0, to
// unit 1, to both, or to a list of units, as the current mode says, so that one drawing routine serves
// single- and multi-texture materials. All of it runs on the rendering thread.
//
// The entries assume unit 0 is the active and the client-active unit when they are called, and leave
// it so.
#include <cstdint>
#include <vector>

#include "render/gl/KVROpenGL.h"

namespace kvr {

enum TMapTexCoordMode { mtcmUndefined, mtcmNull, mtcmMain, mtcmDual, mtcmSecond, mtcmArbitrary };

extern void (*mtTexCoord2f)(GLfloat s, GLfloat t);
extern void (*mtTexCoord2fv)(const GLfloat* v);
extern void (*mtTexCoord3f)(GLfloat s, GLfloat t, GLfloat r);
extern void (*mtTexCoord3fv)(const GLfloat* v);
extern void (*mtTexCoord4f)(GLfloat s, GLfloat t, GLfloat r, GLfloat q);
extern void (*mtTexCoord4fv)(const GLfloat* v);
extern void (*mtTexGenf)(GLenum coord, GLenum pname, GLfloat param);
extern void (*mtTexGenfv)(GLenum coord, GLenum pname, const GLfloat* params);
extern void (*mtTexGeni)(GLenum coord, GLenum pname, GLint param);
extern void (*mtTexGeniv)(GLenum coord, GLenum pname, const GLint* params);
extern void (*mtTexCoordPointer)(GLint size, GLenum type, GLsizei stride, const void* ptr);
extern void (*mtEnableClientState)(GLenum array);
extern void (*mtDisableClientState)(GLenum array);
extern void (*mtEnable)(GLenum cap);
extern void (*mtDisable)(GLenum cap);

// The current mode (the one the entries follow, not a deferred one).
TMapTexCoordMode CurrentTexCoordMode();
// The units the mtcmArbitrary entries address, as GL_TEXTURE0_ARB + k.
const std::vector<GLenum>& TexCoordUnitList();

void UseNoTexCoords();
void UseMainTexUnit();
// Unit 1 only; no units while unit 1 is blocked.
void UseSecondTexUnit();
// Units 0 and 1; unit 0 only while unit 1 is blocked.
void UseBothTexUnits();
// Every listed unit, in list order (GL_TEXTURE1_ARB is left out while unit 1 is blocked).
void UseTexUnitList(const std::vector<GLenum>& units);
// UseTexUnitList with GL_TEXTURE0_ARB + k for every set bit k of the low 8 bits, in increasing k.
void UseTexUnitMask(uint32_t mask);
void AddTexUnitMask(uint32_t mask);
// The units the current mode addresses (the deferred mode inside a deferral bracket) as a bit mask.
uint32_t TexUnitMask();
// The routine of the mode; mtcmArbitrary keeps the current unit list, mtcmUndefined does nothing.
void UseTexCoordMode(TMapTexCoordMode mode);

// A counting bracket: inside it the mode routines only record their mode, and closing the outermost
// bracket applies the recorded mode when it differs from the current one.
void DeferTexCoordModes();
void ApplyDeferredTexCoordMode();

// Pushes the current mode; RestoreTexCoordMode applies the top mode and pops it.
void SaveTexCoordMode();
void RestoreTexCoordMode();

// Unit 1 is left out of the next mode selections while blocked.
void BlockSecondTexUnit();
void UnblockSecondTexUnit();
bool SecondTexUnitBlocked();

}  // namespace kvr
