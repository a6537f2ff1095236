/*
 * Switches the fifteen mt pointers between ready-made tables of functions, so a drawing call needs
 * no test of the mode. A mode routine first resolves the block of unit 1, then SelectMode either
 * installs the table or, inside a deferral bracket, records the mode for
 * ApplyDeferredTexCoordMode. The list table alone depends on data that can change under it, the
 * units in gUnits. Mode, list, bracket depth, saved modes and block are globals without a lock,
 * which ties all calls to one thread.
 */
#include "render/gl/KVRXOpenGL.h"

namespace kvr {

namespace {

constexpr GLenum kUnit0 = GL_TEXTURE0_ARB;
constexpr GLenum kUnit1 = GL_TEXTURE1_ARB;

// Names the table the mt pointers hold. SelectMode skips the installation when the mode is equal,
// so the two must change together.
TMapTexCoordMode gMode = mtcmNull;
std::vector<GLenum> gUnits;
int gDeferCount = 0;
TMapTexCoordMode gDeferredMode = mtcmUndefined;
std::vector<TMapTexCoordMode> gSavedModes;
bool gSecondUnitBlocked = false;

// Calls on the server side select the unit with glActiveTextureARB, array calls with
// glClientActiveTextureARB; both end on unit 0.
template <void (*Select)(GLenum), class F>
void OnSecond(F&& call) {
  // The way back to unit 0 matters: the Main_ entries select no unit and would otherwise act on
  // unit 1.
  Select(kUnit1);
  call();
  Select(kUnit0);
}
template <void (*Select)(GLenum), class F>
void OnBoth(F&& call) {
  call();
  Select(kUnit1);
  call();
  Select(kUnit0);
}
template <void (*Select)(GLenum), class F>
void OnList(F&& call) {
  // An empty list makes no call, and a unit listed twice gets it twice. The list may end on any
  // unit, hence the final selection of unit 0.
  for (GLenum unit : gUnits) {
    Select(unit);
    call();
  }
  Select(kUnit0);
}
void SelectServer(GLenum unit) { GL->glActiveTextureARB(unit); }
void SelectClient(GLenum unit) { GL->glClientActiveTextureARB(unit); }

// Texture coordinates: plain call on unit 0, glMultiTexCoord...ARB for the other units.
#define KVR_MT_COORD(name, params, ...)                                      \
  void Main_##name params { GL->gl##name(__VA_ARGS__); }                      \
  void Second_##name params { GL->glMulti##name##ARB(kUnit1, __VA_ARGS__); }  \
  void Dual_##name params {                                                  \
    GL->gl##name(__VA_ARGS__);                                               \
    GL->glMulti##name##ARB(kUnit1, __VA_ARGS__);                             \
  }                                                                          \
  void List_##name params {                                                  \
    for (GLenum unit : gUnits) GL->glMulti##name##ARB(unit, __VA_ARGS__);    \
  }
// glMultiTexCoord names its unit itself, so these entries leave the active unit alone and may be
// called between glBegin and glEnd, where glActiveTextureARB is not allowed.
KVR_MT_COORD(TexCoord2f, (GLfloat s, GLfloat t), s, t)
KVR_MT_COORD(TexCoord2fv, (const GLfloat* v), v)
KVR_MT_COORD(TexCoord3f, (GLfloat s, GLfloat t, GLfloat r), s, t, r)
KVR_MT_COORD(TexCoord3fv, (const GLfloat* v), v)
KVR_MT_COORD(TexCoord4f, (GLfloat s, GLfloat t, GLfloat r, GLfloat q), s, t, r, q)
KVR_MT_COORD(TexCoord4fv, (const GLfloat* v), v)
#undef KVR_MT_COORD

// Unit state: the same call repeated with the unit selected in between.
#define KVR_MT_UNIT(name, select, params, ...)                                                    \
  void Main_##name params { GL->gl##name(__VA_ARGS__); }                                           \
  void Second_##name params { OnSecond<select>([&] { GL->gl##name(__VA_ARGS__); }); }               \
  void Dual_##name params { OnBoth<select>([&] { GL->gl##name(__VA_ARGS__); }); }                   \
  void List_##name params { OnList<select>([&] { GL->gl##name(__VA_ARGS__); }); }
KVR_MT_UNIT(TexGenf, SelectServer, (GLenum c, GLenum p, GLfloat v), c, p, v)
KVR_MT_UNIT(TexGenfv, SelectServer, (GLenum c, GLenum p, const GLfloat* v), c, p, v)
KVR_MT_UNIT(TexGeni, SelectServer, (GLenum c, GLenum p, GLint v), c, p, v)
KVR_MT_UNIT(TexGeniv, SelectServer, (GLenum c, GLenum p, const GLint* v), c, p, v)
KVR_MT_UNIT(Enable, SelectServer, (GLenum cap), cap)
KVR_MT_UNIT(Disable, SelectServer, (GLenum cap), cap)
KVR_MT_UNIT(TexCoordPointer, SelectClient, (GLint n, GLenum t, GLsizei s, const void* p), n, t, s, p)
KVR_MT_UNIT(EnableClientState, SelectClient, (GLenum a), a)
KVR_MT_UNIT(DisableClientState, SelectClient, (GLenum a), a)
#undef KVR_MT_UNIT

struct TEntries {
  // The tables are filled by position, so this order must match kNullEntries and KVR_MT_ENTRIES.
  // Swapping members of one type, such as Enable and Disable, would compile and misroute the
  // calls.
  decltype(mtTexCoord2f) TexCoord2f;
  decltype(mtTexCoord2fv) TexCoord2fv;
  decltype(mtTexCoord3f) TexCoord3f;
  decltype(mtTexCoord3fv) TexCoord3fv;
  decltype(mtTexCoord4f) TexCoord4f;
  decltype(mtTexCoord4fv) TexCoord4fv;
  decltype(mtTexGenf) TexGenf;
  decltype(mtTexGenfv) TexGenfv;
  decltype(mtTexGeni) TexGeni;
  decltype(mtTexGeniv) TexGeniv;
  decltype(mtTexCoordPointer) TexCoordPointer;
  decltype(mtEnableClientState) EnableClientState;
  decltype(mtDisableClientState) DisableClientState;
  decltype(mtEnable) Enable;
  decltype(mtDisable) Disable;
};

// These entries touch no GL, so they can be called before a context exists. As constants they also
// set the mt pointers before any dynamic initialisation runs.
constexpr TEntries kNullEntries = {
    [](GLfloat, GLfloat) {},
    [](const GLfloat*) {},
    [](GLfloat, GLfloat, GLfloat) {},
    [](const GLfloat*) {},
    [](GLfloat, GLfloat, GLfloat, GLfloat) {},
    [](const GLfloat*) {},
    [](GLenum, GLenum, GLfloat) {},
    [](GLenum, GLenum, const GLfloat*) {},
    [](GLenum, GLenum, GLint) {},
    [](GLenum, GLenum, const GLint*) {},
    [](GLint, GLenum, GLsizei, const void*) {},
    [](GLenum) {},
    [](GLenum) {},
    [](GLenum) {},
    [](GLenum) {},
};

#define KVR_MT_ENTRIES(prefix)                                                                   \
  constexpr TEntries k##prefix##Entries = {                                                        \
      prefix##_TexCoord2f, prefix##_TexCoord2fv, prefix##_TexCoord3f,  prefix##_TexCoord3fv,      \
      prefix##_TexCoord4f, prefix##_TexCoord4fv, prefix##_TexGenf,     prefix##_TexGenfv,         \
      prefix##_TexGeni,    prefix##_TexGeniv,    prefix##_TexCoordPointer,                        \
      prefix##_EnableClientState, prefix##_DisableClientState, prefix##_Enable, prefix##_Disable};
KVR_MT_ENTRIES(Main)
KVR_MT_ENTRIES(Second)
KVR_MT_ENTRIES(Dual)
KVR_MT_ENTRIES(List)
#undef KVR_MT_ENTRIES

void Install(const TEntries& e) {
  mtTexCoord2f = e.TexCoord2f;
  mtTexCoord2fv = e.TexCoord2fv;
  mtTexCoord3f = e.TexCoord3f;
  mtTexCoord3fv = e.TexCoord3fv;
  mtTexCoord4f = e.TexCoord4f;
  mtTexCoord4fv = e.TexCoord4fv;
  mtTexGenf = e.TexGenf;
  mtTexGenfv = e.TexGenfv;
  mtTexGeni = e.TexGeni;
  mtTexGeniv = e.TexGeniv;
  mtTexCoordPointer = e.TexCoordPointer;
  mtEnableClientState = e.EnableClientState;
  mtDisableClientState = e.DisableClientState;
  mtEnable = e.Enable;
  mtDisable = e.Disable;
}

const TEntries& EntriesOf(TMapTexCoordMode mode) {
  switch (mode) {
    case mtcmMain:
      return kMainEntries;
    case mtcmSecond:
      return kSecondEntries;
    case mtcmDual:
      return kDualEntries;
    case mtcmArbitrary:
      return kListEntries;
    default:
      return kNullEntries;
  }
}

// Selects a mode whose unit-1 blocking has been resolved already.
void SelectMode(TMapTexCoordMode mode) {
  // In a bracket the last selection wins, and the entries go on following gMode.
  if (gDeferCount > 0) {
    gDeferredMode = mode;
    return;
  }
  // Skipping works for mtcmArbitrary with a new list too, because the List_ entries read gUnits at
  // each call.
  if (mode == gMode) return;
  gMode = mode;
  Install(EntriesOf(mode));
}

}  // namespace

// Unit start-up: every mapped call does nothing until a renderer selects a mode.
void (*mtTexCoord2f)(GLfloat, GLfloat) = kNullEntries.TexCoord2f;
void (*mtTexCoord2fv)(const GLfloat*) = kNullEntries.TexCoord2fv;
void (*mtTexCoord3f)(GLfloat, GLfloat, GLfloat) = kNullEntries.TexCoord3f;
void (*mtTexCoord3fv)(const GLfloat*) = kNullEntries.TexCoord3fv;
void (*mtTexCoord4f)(GLfloat, GLfloat, GLfloat, GLfloat) = kNullEntries.TexCoord4f;
void (*mtTexCoord4fv)(const GLfloat*) = kNullEntries.TexCoord4fv;
void (*mtTexGenf)(GLenum, GLenum, GLfloat) = kNullEntries.TexGenf;
void (*mtTexGenfv)(GLenum, GLenum, const GLfloat*) = kNullEntries.TexGenfv;
void (*mtTexGeni)(GLenum, GLenum, GLint) = kNullEntries.TexGeni;
void (*mtTexGeniv)(GLenum, GLenum, const GLint*) = kNullEntries.TexGeniv;
void (*mtTexCoordPointer)(GLint, GLenum, GLsizei, const void*) = kNullEntries.TexCoordPointer;
void (*mtEnableClientState)(GLenum) = kNullEntries.EnableClientState;
void (*mtDisableClientState)(GLenum) = kNullEntries.DisableClientState;
void (*mtEnable)(GLenum) = kNullEntries.Enable;
void (*mtDisable)(GLenum) = kNullEntries.Disable;

TMapTexCoordMode CurrentTexCoordMode() { return gMode; }
const std::vector<GLenum>& TexCoordUnitList() { return gUnits; }

void UseNoTexCoords() { SelectMode(mtcmNull); }
void UseMainTexUnit() { SelectMode(mtcmMain); }

// The block is resolved now, not when a bracket closes: selected while blocked, the recorded mode
// stays mtcmNull even if unit 1 is unblocked before the end.
void UseSecondTexUnit() {
  if (gSecondUnitBlocked)
    UseNoTexCoords();
  else
    SelectMode(mtcmSecond);
}

void UseBothTexUnits() {
  if (gSecondUnitBlocked)
    UseMainTexUnit();
  else
    SelectMode(mtcmDual);
}

void UseTexUnitList(const std::vector<GLenum>& units) {
  // The list is stored at once, even inside a deferral bracket.
  std::vector<GLenum> kept;
  // Built apart from gUnits, because units may be the very list that TexCoordUnitList returns.
  kept.reserve(units.size());
  for (GLenum unit : units) {
    if (gSecondUnitBlocked && unit == kUnit1) continue;
    kept.push_back(unit);
  }
  gUnits.swap(kept);
  SelectMode(mtcmArbitrary);
}

void UseTexUnitMask(uint32_t mask) {
  std::vector<GLenum> units;
  // Mask 5 gives units 0 and 2. Mask 0 gives an empty list in mode mtcmArbitrary, not mtcmNull.
  for (unsigned k = 0; k < 8; ++k) {
    if (mask & (1u << k)) units.push_back(kUnit0 + k);
  }
  UseTexUnitList(units);
}

// Adding mask 4 in mode mtcmMain gives 4 | 1 = 5, so the mode becomes mtcmArbitrary with units 0
// and 2.
void AddTexUnitMask(uint32_t mask) { UseTexUnitMask(mask | TexUnitMask()); }

uint32_t TexUnitMask() {
  switch (gDeferCount > 0 ? gDeferredMode : gMode) {
    case mtcmMain:
      return 1;
    case mtcmDual:
      return 3;
    case mtcmSecond:
      return 2;
    case mtcmArbitrary: {
      uint32_t mask = 0;
      for (GLenum unit : gUnits) {
        const GLenum k = unit - kUnit0;
        // A unit below kUnit0 wraps to a huge k, and a shift by 32 or more is undefined, so such
        // units are left out of the mask.
        if (unit >= kUnit0 && k < 32) mask |= 1u << k;
      }
      return mask;
    }
    default:
      return 0;
  }
}

void UseTexCoordMode(TMapTexCoordMode mode) {
  switch (mode) {
    case mtcmNull:
      UseNoTexCoords();
      break;
    case mtcmMain:
      UseMainTexUnit();
      break;
    case mtcmDual:
      UseBothTexUnits();
      break;
    case mtcmSecond:
      UseSecondTexUnit();
      break;
    case mtcmArbitrary:
      // The list was filtered when it was stored; the block is not applied to it again here.
      SelectMode(mtcmArbitrary);
      break;
    case mtcmUndefined:
      break;
  }
}

void DeferTexCoordModes() {
  // Starting from the current mode makes a bracket without any selection end with no change. A
  // nested bracket keeps the mode recorded so far.
  if (gDeferCount == 0) gDeferredMode = gMode;
  ++gDeferCount;
}

void ApplyDeferredTexCoordMode() {
  if (gDeferCount <= 0) return;
  // The count drops first, so at 0 SelectMode installs the mode instead of recording it again.
  // With two nested brackets the first call just goes from 2 to 1.
  if (--gDeferCount == 0 && gDeferredMode != gMode && gDeferredMode != mtcmUndefined) {
    SelectMode(gDeferredMode);
  }
}

// The unit list is not saved with the mode, so a restored mtcmArbitrary uses whatever list is
// stored by then.
void SaveTexCoordMode() { gSavedModes.push_back(gMode); }

void RestoreTexCoordMode() {
  if (gSavedModes.empty()) return;
  const TMapTexCoordMode mode = gSavedModes.back();
  gSavedModes.pop_back();
  // Going through the mode routines applies the present block: a saved mtcmDual comes back as
  // mtcmMain while unit 1 is blocked. Inside a bracket the mode is merely recorded.
  UseTexCoordMode(mode);
}

// Nothing but the flag changes. If mtcmDual is in force, unit 1 stays addressed until a later mode
// routine selects otherwise.
void BlockSecondTexUnit() { gSecondUnitBlocked = true; }
void UnblockSecondTexUnit() { gSecondUnitBlocked = false; }
bool SecondTexUnitBlocked() { return gSecondUnitBlocked; }

}  // namespace kvr
