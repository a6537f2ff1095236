// The general natives called through their gates as generated code calls them, their
// registration (declaration texts, the constant pi, the shared variables) and the scripts' own
// random generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <limits>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/DSTypes.h"
#include "script/compiler/DSUnit.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptRoles.h"
#include "script/runtime/XLocaleTables.h"
#include "tests/support/KVRGateCall.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Guest memory is one instance for the whole process, so a block, permission or variable that one
// test changes is still changed for the next test unless it is put back.
TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// The unit every test calls into, registered once.
TDSUnit& Unit() {
  // The lambda runs on the first call, and the unit is never deleted. Functions and variables
  // therefore keep their addresses for every later test, and the natives are registered into this
  // unit a single time.
  static TDSUnit* unit = [] {
    auto* u = new TDSUnit("misc", nullptr);
    RegisterScriptMiscFunctions(*u);
    return u;
  }();
  return *unit;
}

// A float argument travels as its 32 raw bits in a slot, so 1.0f becomes 0x3F800000. Copying the
// bytes keeps NaN and infinity intact, where a numeric cast to an integer would change the value.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Calls a native by name through its gate with a small trampoline (push the slots, call, return).
class TGateCaller {
public:
  // Touching the unit here puts the natives into the native table before the first lookup by name,
  // whichever test happens to run first.
  TGateCaller() { Unit(); }
  // FStrings holds one owned count per entry. Freeing a block does not look at what lies in it, so
  // a string reference left in a result variable has to be listed in FStrings as well, which Text
  // does.
  ~TGateCaller() {
    for (TGuestAddr s : FStrings) GuestStrings::Release(Mem(), s);
    for (TGuestAddr a : FBlocks) Mem().Free(a);
  }
  // Slots are given in declaration order, and the raw 32-bit result is returned; the typed helpers
  // below decide how much of it counts. An unknown name throws, which ends the test instead of
  // calling through a null entry.
  uint32_t Call(const char* AName, std::vector<uint32_t> ASlots) {
    const TKVRNativeEntry* e = TKVRNativeTable::Instance().Find(AName);
    if (!e) throw std::runtime_error(std::string("no native ") + AName);
    const uint32_t r = test::CallGate(FCpu, e->Gate, std::move(ASlots));
    // The native removes its own arguments. If a call passes one slot too few or too many for the
    // declaration, the stack pointer ends 4 bytes away from the top, and this check names the
    // native.
    EXPECT_EQ(FCpu.R[ESP], FCpu.StackTop) << AName << " left slots on the stack";
    return r;
  }
  int32_t Int(const char* AName, std::vector<uint32_t> ASlots) { return int32_t(Call(AName, ASlots)); }
  // A Boolean result occupies the low byte only. The other three bytes may hold leftovers, so
  // without the mask a result such as 0xABCDEF00 would be read as true.
  bool Bool(const char* AName, std::vector<uint32_t> ASlots) { return (Call(AName, ASlots) & 0xFF) != 0; }
  uint8_t Byte(const char* AName, std::vector<uint32_t> ASlots) { return uint8_t(Call(AName, ASlots)); }
  // A float result does not come back in the integer result but on the floating-point stack. It
  // has to be popped once per call, so a native returning Float is called through here even when
  // the value is ignored; otherwise the value would stay in FCpu for later calls.
  float Float(const char* AName, std::vector<uint32_t> ASlots) {
    Call(AName, ASlots);
    // Narrowing to float brings the popped value to the precision of the expected constants, so
    // that exact comparison with a float is meaningful.
    return float(FCpu.PopFloatResult());
  }
  // A function returning a string takes a hidden first argument, the address of the variable that
  // receives the reference. The variable starts as 0, the empty string, and the declared arguments
  // follow behind it.
  std::string Text(const char* AName, std::vector<uint32_t> ASlots) {
    const TGuestAddr dest = Var<uint32_t>(0);
    ASlots.insert(ASlots.begin(), dest);
    Call(AName, ASlots);
    const TGuestAddr ref = Mem().Read<uint32_t>(dest);
    // The reference written by the native carries a count that now belongs to the caller. Listing
    // it here gives it back in the destructor, so the live string count does not creep up from
    // test to test.
    FStrings.push_back(ref);
    return GuestStrings::Text(Mem(), ref);
  }
  // A guest string argument.
  uint32_t S(std::string_view AText) {
    // The count made here stays with the caller object until its destructor, so the string
    // outlives the call it is passed to and may be passed to several.
    const TGuestAddr s = GuestStrings::Make(Mem(), AText);
    FStrings.push_back(s);
    return s;
  }
  // A guest variable holding AValue.
  template <class T> TGuestAddr Var(T AValue) {
    // Eight bytes are taken whatever the type, enough for the 64-bit values that the Int64 natives
    // read through a pointer. A type wider than that would write past the block. The address stays
    // valid until the caller object is destroyed.
    const TGuestAddr a = Mem().Alloc(8);
    FBlocks.push_back(a);
    Mem().Write<T>(a, AValue);
    return a;
  }
  template <class T> T Get(TGuestAddr A) { return Mem().Read<T>(A); }

private:
  // One processor state serves all calls of a test, so a slot or a floating-point value left
  // behind by one call would be met by the next.
  TKVRCpu FCpu;
  std::vector<TGuestAddr> FStrings;
  std::vector<TGuestAddr> FBlocks;
};

uint32_t F(float f) { return Bits(f); }
// A negative number becomes its two's complement slot: -1 is passed as 0xFFFFFFFF.
uint32_t I(int32_t i) { return uint32_t(i); }
// NaN compares unequal even to itself, so a NaN result has to be checked with std::isnan;
// EXPECT_EQ against this constant would fail.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---- registration ---------------------------------------------------------------------------

const char* const kDeclarations[] = {
    "function ExtractFileName(const afile: String): String",
    "function ExtractFileExt(const afile: String): String",
    "function ExtractFilePath(const afile: String): String",
    "function IsFileExists(const afile: String): Boolean",
    "function FileAge(const filename: String): Integer",
    "function DateTimeNow(const format: String): String",
    "function DateTimeFormat(const format: String; const datetime: Integer): String",
    "procedure Sleep(const milisecvalue: Integer)",
    "procedure Trace(const msg: String)",
    "procedure SafeTrace(const msg: String)",
    "procedure Log(const msg: String)",
    "procedure SafeLog(const msg: String)",
    "procedure LogEx(const msg: String)",
    "procedure SafeLogEx(const msg: String)",
    "procedure ErrorLog(const msg: String)",
    "procedure SafeErrorLog(const msg: String)",
    "procedure TimeLog(const msg: String)",
    "procedure SafeTimeLog(const msg: String)",
    "procedure LogOpen(const msg: String)",
    "procedure SafeLogOpen(const msg: String)",
    "procedure LogClose()",
    "procedure SafeLogClose()",
    "procedure TimeLogReset()",
    "procedure LogClear()",
    "procedure LogCreateWnd()",
    "procedure LogReleaseWnd()",
    "function IsLogWndCreated: Boolean",
    "procedure LogDisabled(dis: Boolean)",
    "function IsLogDisabled: Boolean",
    "procedure LogGlobalDisabled(dis: Boolean)",
    "function IsLogGlobalDisabled: Boolean",
    "procedure LogVisible(vis: Boolean)",
    "function IsLogVisible: Boolean",
    "function IsGameObjectByHandle(gohandle: Integer): Boolean",
    "function IsGroupByHandle(grhandle: Integer): Boolean",
    "function IsPlayerByHandle(plhandle: Integer): Boolean",
    "function IsElementByHandle(index: Integer): Boolean",
    "function GetObjectClassNameByHandle(ahandle: Integer): String",
    "function SameText(const s1: String; const s2: String): Boolean",
    "function StrPos(const substr: String; const source: String): Integer",
    "function StrPosEx(const substr: String; const source: String; posfrom: Integer): Integer",
    "function StrExists(const source: String; const substr: String): Boolean",
    "function SubStr(const source: String; aindex, acount: Integer): String",
    "function StrReplace(const instr, whatstr, tostr: String): String",
    "function StrLength(const str: String): Integer",
    "function StrToUpperCase(const str: String): String",
    "function StrToLowerCase(const str: String): String",
    "function StrTrim(const str: String): String",
    "function Chr(const val: Byte): Char",
    "function Ord(const val: String): Byte",
    "function UIntToStr(const n: pointer): string",
    "function Int64ToStr(const n: pointer): string",
    "function UInt64ToStr(const n: pointer): string",
    "function IntToStr(val: Integer): String",
    "function BoolToStr(val: Boolean): String",
    "function FloatToStr(val: Float): String",
    "function StrToInt(const val: String): Integer",
    "function StrToBool(const val: String): Boolean",
    "function StrToFloat(const val: String): Float",
    "function Round(const val: Float): Integer",
    "function Trunc(const val: Float): Integer",
    "function Floor(const val: Float): Integer",
    "function Ceil(const val: Float): Integer",
    "function MathCeil(const val: Float): Integer",
    "function Abs(const val: Float): Float",
    "function Max(const a, b: Integer): Integer",
    "function Min(const a, b: Integer): Integer",
    "function MaxFloat(const a, b: Float): Float",
    "function MinFloat(const a, b: Float): Float",
    "procedure Inc(var a: Integer; b: Integer)",
    "procedure Dec(var a: Integer; b: Integer)",
    "function Lerp(const a, b, t: Float): Float",
    "function Clamp(const val, min, max: Float): Float",
    "function ClampInt(const val, min, max: Integer): Integer",
    "function IsInRange(const val, min, max: Float): Boolean",
    "function IsInRangeInt(const val, min, max: Integer): Boolean",
    "function Pow(const base, exponent: Float): Float",
    "function Ln(const val: Float): Float",
    "function Exp(const val: Float): Float",
    "function RandomExt(): Float",
    "function GetRandomKey: Integer",
    "procedure SetRandomKey(key: Integer)",
    "procedure GetRandomExtKey64(var key0: Integer; var key1: Integer)",
    "procedure SetRandomExtKey64(const key0, key1: Integer)",
    "function Sqrt(const val: Float): Float",
    "function Sqr(const val: Float): Float",
    "function Sin(const val: Float): Float",
    "function Cos(const val: Float): Float",
    "function Tan(const val: Float): Float",
    "function ArcSin(const val: Float): Float",
    "function ArcCos(const val: Float): Float",
    "function ArcTan(const val: Float): Float",
    "function VectorAngle(x1, y1, z1: Float; x2, y2, z2: Float): Float",
    "function VectorDot(x1, y1, z1: Float; x2, y2, z2: Float): Float",
    "procedure VectorCross(x1, y1, z1: Float; x2, y2, z2: Float; var rx, ry, rz: Float)",
    "function VectorDistance(x1, y1, z1: Float; x2, y2, z2: Float): Float",
    "function VectorLength(x1, y1, z1: Float): Float",
    "procedure VectorRotateX(var x1, y1, z1: Float; angle: Float)",
    "procedure VectorRotateY(var x1, y1, z1: Float; angle: Float)",
    "procedure VectorRotateZ(var x1, y1, z1: Float; angle: Float)",
    "procedure VectorRotateAxis(var x, y, z: Float; axisx, axisy, axisz: Float; angle: Float)",
    "procedure VectorNormalize(var x, y, z: Float)",
    "procedure VectorReflect(var vx, vy, vz: Float; nx, ny, nz: Float)",
    "function PointInSector(cx, cy: Float; sx1, sy1: Float; sx2, sy2: Float; px, py: Float): Boolean",
    "procedure PointLineClosestPoint(const px, py, pz, lpx, ply, lpz, ldx, ldy, ldz: Float; var x, y, z: Float)",
    "function GetAngleToPosition(const x, y, z, tx, ty, tz, nulldirx, nulldiry, nulldirz: Float): Float",
    "function Random: Float",
    "function GetBuildVersion: String",
    "function GetMapVersion: String",
    "function GetCoreVersion: Integer",
    "function GetMapCoreVersion: Integer",
    "function GetCirclesCountAroundCircle(const insideradius, outsideradius: Float): Integer",
    "procedure WideStringLoadWideLocaleTableItem(argres: Integer; const skey: String)",
    "procedure WideStringLoadStringLocaleTableItem(argres: Integer; const skey: String)",
    "procedure WideStringLoadWideLocaleTableListItemByIndex(argres, ind: Integer; const skey: String)",
    "procedure WideStringLoadStringLocaleTableListItemByIndex(argres, ind: Integer; const skey: String)",
    "procedure WideStringLoadWideLocaleTableListItemByID(argres: Integer; const sid, skey: String)",
    "procedure WideStringLoadStringLocaleTableListItemByID(argres: Integer; const sid, skey: String)",
    "procedure WideStringLoadToString(var str: String; argres: Integer)",
    "procedure WideStringLoadToStringCoded(var str: String; argres: Integer)",
    "procedure WideStringAssignString(argres: Integer; const str: String)",
    "procedure WideStringAssignStringCoded(argres: Integer; const str: String)",
    "procedure WideStringAssign(argres: Integer; arg1: Integer)",
    "procedure WideStringAdd(argres: Integer; arg1: Integer; arg2: Integer)",
    "procedure WideStringEmpty(argres: Integer)",
    "procedure WideStringReplace(argres: Integer; argsource: Integer; argwhat: Integer; argwith: Integer)",
    "function WideStringLength(arg: Integer): Integer",
    "procedure SetgDbgInt0(arg: Integer)", "function GetgDbgInt0: Integer",
    "procedure SetgDbgFloat0(arg: Float)", "function GetgDbgFloat0: Float",
    "procedure SetgDbgBool0(arg: Boolean)", "function GetgDbgBool0: Boolean",
    "procedure DScriptSetgDbgString0(arg: String)", "function DScriptGetgDbgString0: String",
    "procedure SetgDbgInt1(arg: Integer)", "function GetgDbgInt1: Integer",
    "procedure SetgDbgFloat1(arg: Float)", "function GetgDbgFloat1: Float",
    "procedure SetgDbgBool1(arg: Boolean)", "function GetgDbgBool1: Boolean",
    "procedure SetgDbgString1(arg: String)", "function GetgDbgString1: String",
    "procedure SetgDbgInt2(arg: Integer)", "function GetgDbgInt2: Integer",
    "procedure SetgDbgFloat2(arg: Float)", "function GetgDbgFloat2: Float",
    "procedure SetgDbgBool2(arg: Boolean)", "function GetgDbgBool2: Boolean",
    "procedure SetgDbgString2(arg: String)", "function GetgDbgString2: String",
    "procedure SetgDbgInt3(arg: Integer)", "function GetgDbgInt3: Integer",
    "procedure SetgDbgFloat3(arg: Float)", "function GetgDbgFloat3: Float",
    "procedure SetgDbgBool3(arg: Boolean)", "function GetgDbgBool3: Boolean",
    "procedure SetgDbgString3(arg: String)", "function GetgDbgString3: String",
    "procedure SetgDbgInt4(arg: Integer)", "function GetgDbgInt4: Integer",
    "procedure SetgDbgFloat4(arg: Float)", "function GetgDbgFloat4: Float",
    "procedure SetgDbgBool4(arg: Boolean)", "function GetgDbgBool4: Boolean",
    "procedure SetgDbgString4(arg: String)", "function GetgDbgString4: String",
    "function IsDelimiterCharExists(const value: String; const delimiter: Char): Boolean",
    "function GetDelimiterStringCount(const value: String; const delimiter, quotechar: Char): Integer",
    "function GetDelimiterStringByIndex(const value: String; const delimiter, quotechar: Char; index: Integer): String",
    "procedure OpenFileStreamForRead(const afilename: String)",
    "procedure OpenFileStreamForWrite(const afilename: String)",
    "procedure CloseFileStream",
    "procedure FileStreamWriteInteger(const avalue: Integer)",
    "function FileStreamReadInteger: Integer",
    "procedure SavePresetStatsToBMP(const amapfilename, abmpfilename: String)",
    "function GetTriangleCircleCenter(const x1, y1, x2, y2, x3, y3: Float; var xc, yc: Float): Boolean",
    "function GetTriangleCircleCenterTouchSides(const x1, y1, x2, y2, x3, y3: Float; var xc, yc: Float): Boolean",
    "function IsPointInHex(const px, py, x0, y0, x1, y1, x2, y2, x3, y3, x4, y4, x5, y5: Float): Boolean",
    "function GetTriangleArea(const x0, y0, x1, y1, x2, y2: Float): Float",
    "procedure CopyFileStream(const srcfilename, dstfilename: String)",
    "procedure DeleteFileStream(const filename: String)",
    "procedure MoveFileStream(const srcfilename, dstfilename: String)",
    "procedure RenameFileStream(const oldfilename, newfilename: String)",
    "function RegExprCreate(const expression: String): Integer",
    "procedure RegExprFree(const reghnd: Integer)",
    "procedure RegExprExpression(const reghnd: Integer; const expression: String)",
    "function RegExprExec(const reghnd: Integer; const input: String): Boolean",
    "function RegExprExecPos(const reghnd: Integer; const input: String; offset: Integer): Boolean",
    "function RegExprExecNext(const reghnd: Integer): Boolean",
    "function RegExprMatchCount(const reghnd: Integer): Integer",
    "function RegExprMatchPos(const reghnd, idx: Integer): Integer",
    "function RegExprMatchLen(const reghnd, idx: Integer): Integer",
    "function RegExprMatch(const reghnd, idx: Integer): String",
    "procedure SetLogFileEnabled(val: Boolean)",
    "function GetLogFileEnabled: Boolean",
    "function GetDetectClassName(const hnd: Integer): String",
    "function GetDetectClassInstance(const hnd: Integer): Boolean",
    "function OpenFileRead(const filename: String): Integer",
    "function OpenFileWrite(const filename: String): Integer",
    "procedure CloseFile(const fs: Integer)",
    "function SizeFile(const fs: Integer): Integer",
    "procedure WriteInteger(const fs: Integer; const val: Integer)",
    "procedure WriteFloat(const fs: Integer; const val: Float)",
    "procedure WriteBoolean(const fs: Integer; const val: Boolean)",
    "procedure WriteString(const fs: Integer; const val: String)",
    "procedure WriteByte(const fs: Integer; const val: Byte)",
    "procedure WriteBuffer(const fs: Integer; const val: Pointer; const size: Integer)",
    "procedure ReadInteger(const fs: Integer; var val: Integer)",
    "procedure ReadFloat(const fs: Integer; var val: Float)",
    "procedure ReadBoolean(const fs: Integer; var val: Boolean)",
    "procedure ReadString(const fs: Integer; var val: String)",
    "procedure ReadByte(const fs: Integer; var val: Byte)",
    "procedure ReadBuffer(const fs: Integer; var val: Pointer; const size: Integer)",
    "procedure SeekInteger(const fs: Integer)",
    "procedure SeekFloat(const fs: Integer)",
    "procedure SeekBoolean(const fs: Integer)",
    "procedure SeekString(const fs: Integer)",
    "procedure SeekByte(const fs: Integer)",
    "procedure SeekBuffer(const fs, size: Integer)",
    "function CreateBitmap: Integer",
    "function CreateBitmapTGA: Integer",
    "procedure FreeBitmap(const bitmap: Integer)",
    "procedure LoadBitmap(const bitmap: Integer; const filename: String)",
    "procedure SaveBitmap(const bitmap: Integer; const filename: String)",
    "procedure SetBitmapSize(const bitmap, width, height: Integer)",
    "procedure GetBitmapSize(const bitmap: Integer; var width, height: Integer)",
    "procedure SetBitmapFormat(const bitmap, numbit: Integer)",
    "function GetBitmapFormat(const bitmap: Integer): Integer",
    "procedure SetBitmapPixel(const bitmap, x, y: Integer; const r, g, b, a: Float)",
    "procedure GetBitmapPixel(const bitmap, x, y: Integer; var r, g, b, a: Float)",
    "procedure GetHardwareCPUInfo(var cpuvendor: string; var mmx, sse, sse2, sse3, sse4, htt, amdmmx, _3dnow, _3dnow2: boolean; var numlogproc, numcores, maxmhz, curmhz: integer)",
    "procedure GetHardwareRAMInfo(var totalphys, availphys, totalvirt, availvirt: integer)",
    "function GetApplicationFileName: string",
    "function WindowsRegistryReadString(root: integer; const key, name: string): string",
};

// Position i of the unit is compared with position i of the list above, so a native that is
// inserted, removed or moved in the registration needs the same change in the list.
TEST(ScriptMisc, EveryNativeIsRegisteredInOrderWithItsDeclaration) {
  TDSUnit& u = Unit();
  constexpr int n = int(std::size(kDeclarations));
  // The count is fixed at compile time. Adding or dropping a declaration stops the build here
  // until the number is changed too, which catches an accidental edit of the long list.
  static_assert(n == 235);
  // This has to be fatal: the loop below indexes both the unit and the list up to n.
  ASSERT_EQ(u.GetFunctionCount(), n);
  for (int i = 0; i < n; ++i) {
    TDSFunction* f = u.GetFunction(i);
    ASSERT_NE(f, nullptr);
    const TKVRNativeEntry* e = TKVRNativeTable::Instance().Find(f->Name());
    ASSERT_NE(e, nullptr) << f->Name();
    // The texts are compared character by character, so spacing, the case of type names and the
    // grouping of parameters are part of the expectation.
    EXPECT_EQ(e->Declaration, kDeclarations[i]) << "function " << i;
    // This compares pointers, not contents: the function refers to the signature stored in the
    // table entry, so that entry must stay where it is as long as the function is used.
    EXPECT_EQ(f->NativeSignature, &e->Signature) << f->Name();
  }
}

TEST(ScriptMisc, ConstantPiAndTheSharedVariables) {
  TDSUnit& u = Unit();
  TDSConstant* pi = u.FindConstant("PI");
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(pi->AsFloat(), 3.14159265358979f);

  struct TCase {
    const char* Name;
    TDSTypeBase* Type;
  };
  std::vector<TCase> expected;
  // The two arrays run in parallel: the type at position f belongs to the eight registers of
  // family f.
  const char* families[] = {"IntRegister", "BoolRegister", "FloatRegister", "StringRegister"};
  TDSTypeBase* types[] = {DSIntegerType(), DSBooleanType(), DSFloatType(), DSStringType()};
  std::vector<std::string> names;
  // The names are built family by family, which is also the expected order in the unit. Index 13,
  // for example, is family 13 / 8 = 1 and number 13 % 8 = 5, so BoolRegister5.
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 8; ++i) names.push_back(families[f] + std::to_string(i));
  names.push_back("IntStateMachineResult");
  names.push_back("IntSafeSleepTime");
  // 4 families of 8 registers make 32, and the two single integers at the end make 34.
  ASSERT_EQ(u.GetVariableCount(), 34);
  for (int i = 0; i < 34; ++i) {
    TDSVariable* v = u.GetVariable(i);
    EXPECT_EQ(v->Name(), names[i]);
    EXPECT_EQ(v->DataType, i < 32 ? types[i / 8] : DSIntegerType()) << names[i];
    EXPECT_EQ(v->Address, ScriptMiscVariableAddress(names[i])) << names[i];
    // All four bytes are read whatever the type. Zero stands for 0, False, 0.0 and the empty
    // string alike, so one comparison covers the four families. The safe sleep time starts at 1,
    // and a test that changes it has to write 1 back, because the storage is shared.
    EXPECT_EQ(Mem().Read<int32_t>(TGuestAddr(v->Address)), names[i] == "IntSafeSleepTime" ? 1 : 0) << names[i];
  }
  // An unknown name gives address 0; the registers are numbered 0 to 7.
  EXPECT_EQ(ScriptMiscVariableAddress("intregister9"), 0u);

  // A second registration (a new manager) binds the same storage.
  TDSUnit again("again", nullptr);
  RegisterScriptMiscVariables(again);
  EXPECT_EQ(again.GetVariable(5)->Address, u.GetVariable(5)->Address);

  // The string registers are released at program end.
  const int64_t live = GuestStrings::LiveCount();
  const TGuestAddr cell = ScriptMiscVariableAddress("StringRegister3");
  // Make gives the string one count and storing it in the variable adds a second. The release on
  // the next line takes back the first, so clearing the variable must free the string.
  GuestStrings::Assign(Mem(), cell, GuestStrings::Make(Mem(), "kept"));
  GuestStrings::Release(Mem(), Mem().Read<uint32_t>(cell));  // the variable holds the only count now
  EXPECT_EQ(GuestStrings::LiveCount(), live + 1);
  ReleaseScriptMiscStrings();
  // The variable must be zeroed as well as released. A reference left behind would point to a
  // freed string, and the next assignment would release it a second time.
  EXPECT_EQ(Mem().Read<uint32_t>(cell), 0u);
  EXPECT_EQ(GuestStrings::LiveCount(), live);
}

// ---- text -----------------------------------------------------------------------------------------

TEST(ScriptMisc, TextSearchAndCopy) {
  TGateCaller c;
  // Texts go into the slots before the integers, which fits StrPosEx with its start position last.
  // Positions count from 1 and case is ignored: "LO" is found in "hello" at 4. The start position
  // itself is included, so "l" from 4 gives 4 and from 5 gives 0. Not found, an empty search text
  // and a start of 0 all give 0.
  struct TIntCase {
    const char* Name;
    std::vector<std::string> Texts;
    std::vector<int32_t> Ints;
    int32_t Expected;
  } ints[] = {
      {"StrPos", {"LO", "hello"}, {}, 4},
      {"StrPos", {"x", "hello"}, {}, 0},
      {"StrPos", {"", "abc"}, {}, 0},
      {"StrPosEx", {"l", "hello"}, {4}, 4},
      {"StrPosEx", {"l", "hello"}, {5}, 0},
      {"StrPosEx", {"H", "hah"}, {2}, 3},
      {"StrPosEx", {"h", "hah"}, {0}, 0},
      {"StrLength", {"abc"}, {}, 3},
      {"StrLength", {""}, {}, 0},
  };
  for (const TIntCase& k : ints) {
    std::vector<uint32_t> slots;
    for (const std::string& t : k.Texts) slots.push_back(c.S(t));
    for (int32_t i : k.Ints) slots.push_back(I(i));
    EXPECT_EQ(c.Int(k.Name, slots), k.Expected) << k.Name << " " << k.Texts[0];
  }
  EXPECT_TRUE(c.Bool("SameText", {c.S("Hello"), c.S("hELLO")}));
  EXPECT_FALSE(c.Bool("SameText", {c.S("a"), c.S("b")}));
  // StrExists takes the source first and the search text second, the reverse of StrPos.
  EXPECT_TRUE(c.Bool("StrExists", {c.S("Hello World"), c.S("WORLD")}));
  EXPECT_FALSE(c.Bool("StrExists", {c.S("abc"), c.S("d")}));

  // The index counts from 1 and the count is cut at the end of the text: index 2 with count 10 on
  // "abc" gives "bc". An index past the end gives empty text, and index 0 is treated like 1,
  // giving "ab".
  EXPECT_EQ(c.Text("SubStr", {c.S("abcdef"), 3, 2}), "cd");
  EXPECT_EQ(c.Text("SubStr", {c.S("abc"), 2, 10}), "bc");
  EXPECT_EQ(c.Text("SubStr", {c.S("abc"), 5, 1}), "");
  EXPECT_EQ(c.Text("SubStr", {c.S("abc"), 0, 2}), "ab");
  // Every occurrence is replaced and case is ignored, so both "X" and "x" become "-".
  EXPECT_EQ(c.Text("StrReplace", {c.S("aXbxc"), c.S("x"), c.S("-")}), "a-b-c");
  // An empty search text matches nothing, and the source comes back unchanged.
  EXPECT_EQ(c.Text("StrReplace", {c.S("abc"), c.S(""), c.S("-")}), "abc");
  // Only the ASCII letters change. The two bytes of the UTF-8 letter at the end pass through
  // untouched, so the text stays valid UTF-8.
  EXPECT_EQ(c.Text("StrToUpperCase", {c.S("abC1\xC3\xA9")}), "ABC1\xC3\xA9");
  EXPECT_EQ(c.Text("StrToLowerCase", {c.S("AbC")}), "abc");
  // Tabs and line ends at both ends are removed along with blanks, while the blank between the
  // letters stays.
  EXPECT_EQ(c.Text("StrTrim", {c.S("\t  a b \r\n")}), "a b");
}

TEST(ScriptMisc, CharacterCodesAndDelimitedItems) {
  TGateCaller c;
  EXPECT_EQ(c.Call("Chr", {65}) & 0xFF, 0x41u);
  EXPECT_EQ(c.Call("Chr", {0x1C8}) & 0xFF, 0xC8u);  // only the low byte of the slot is the value
  // Empty text has no first character and gives 0. Longer text gives the code of its first byte,
  // as an unsigned value: 0xC8 is 200 and not -56.
  EXPECT_EQ(c.Byte("Ord", {c.S("")}), 0);
  EXPECT_EQ(c.Byte("Ord", {c.S("AB")}), 65);
  EXPECT_EQ(c.Byte("Ord", {c.S("\xC8")}), 200);

  EXPECT_TRUE(c.Bool("IsDelimiterCharExists", {c.S("a,b"), ','}));
  EXPECT_FALSE(c.Bool("IsDelimiterCharExists", {c.S("ab"), ','}));
  EXPECT_FALSE(c.Bool("IsDelimiterCharExists", {c.S("   a"), ' '}));  // leading blanks do not count
  EXPECT_TRUE(c.Bool("IsDelimiterCharExists", {c.S("  a b"), ' '}));

  // A blank separates items as well as the given delimiter, so "a b" holds two items and the blank
  // after the comma in "a, b;c" adds none. Quotes keep "x y" together and are removed. A delimiter
  // at the end opens one more, empty item, while empty text has no items at all.
  struct TCase {
    const char* Text;
    int32_t Count;
    std::vector<std::string> Items;
  } cases[] = {
      {"a, b;c", 2, {"a", "b;c"}},
      {"\"x y\",z", 2, {"x y", "z"}},
      {"a b", 2, {"a", "b"}},
      {"a,", 2, {"a", ""}},
      {"", 0, {}},
  };
  for (const TCase& k : cases) {
    EXPECT_EQ(c.Int("GetDelimiterStringCount", {c.S(k.Text), ',', '"'}), k.Count) << k.Text;
    for (size_t i = 0; i < k.Items.size(); ++i)
      EXPECT_EQ(c.Text("GetDelimiterStringByIndex", {c.S(k.Text), ',', '"', uint32_t(i)}), k.Items[i]) << k.Text;
    // Items are numbered from 0, so the count itself is the first index past the end. It gives
    // empty text, and so does -1 below.
    EXPECT_EQ(c.Text("GetDelimiterStringByIndex", {c.S(k.Text), ',', '"', uint32_t(k.Items.size())}), "") << k.Text;
    EXPECT_EQ(c.Text("GetDelimiterStringByIndex", {c.S(k.Text), ',', '"', I(-1)}), "") << k.Text;
  }
}

// ---- conversions ------------------------------------------------------------------------------------

TEST(ScriptMisc, NumbersToText) {
  TGateCaller c;
  // These three natives take the address of the number instead of its value, so the number has to
  // lie in a guest variable.
  EXPECT_EQ(c.Text("UIntToStr", {c.Var<uint32_t>(0xFFFFFFFFu)}), "4294967295");
  EXPECT_EQ(c.Text("Int64ToStr", {c.Var<int64_t>(-5)}), "-5");
  EXPECT_EQ(c.Text("Int64ToStr", {c.Var<int64_t>(std::numeric_limits<int64_t>::min())}), "-9223372036854775808");
  // The 64 bits are printed as a signed number: all bits set gives "-1", and values below 2^63
  // such as 4294967296 print as they are.
  EXPECT_EQ(c.Text("UInt64ToStr", {c.Var<uint64_t>(~0ull)}), "-1");
  EXPECT_EQ(c.Text("UInt64ToStr", {c.Var<int64_t>(4294967296LL)}), "4294967296");
  // An address the script may not read gives empty text instead of a fault.
  EXPECT_EQ(c.Text("UIntToStr", {0x100}), "");
  EXPECT_EQ(c.Text("Int64ToStr", {GuestLayout::GateBase}), "");

  // The smallest 32-bit integer is written as a difference because 2147483648 itself does not fit
  // an int literal.
  EXPECT_EQ(c.Text("IntToStr", {I(-2147483647 - 1)}), "-2147483648");
  EXPECT_EQ(c.Text("IntToStr", {0}), "0");
  EXPECT_EQ(c.Text("BoolToStr", {1}), "True");
  EXPECT_EQ(c.Text("BoolToStr", {0}), "False");

  // The float is widened first and then printed with up to 15 significant digits, which is why
  // 0.1f shows its rounding error as 0.100000001490116. Trailing zeros are dropped, and a large
  // exponent is written without a plus sign.
  struct TCase {
    float Value;
    const char* Text;
  } floats[] = {
      {0.1f, "0.100000001490116"}, {1.5f, "1.5"}, {-2.0f, "-2"}, {0.0f, "0"},
      {1e20f, "1.00000002004088E20"}, {3.14159265f, "3.14159274101257"}, {1.0f / 3, "0.333333343267441"},
  };
  for (const TCase& k : floats) EXPECT_EQ(c.Text("FloatToStr", {F(k.Value)}), k.Text) << k.Text;
  // The point stays "." whatever the process settings say.
  const char saved = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(c.Text("FloatToStr", {F(1.5f)}), "1.5");
  EXPECT_EQ(c.Float("StrToFloat", {c.S("2.25")}), 2.25f);
  FormatSettings().DecimalSeparator = saved;
}

TEST(ScriptMisc, TextToNumbersGivesZeroForBadText) {
  TGateCaller c;
  // Leading blanks are accepted and a dollar sign starts hexadecimal: $1F is 16 + 15 = 31. The
  // whole text must be a number, so "12a" gives 0 and not 12. 99999999999 does not fit 32 bits and
  // also gives 0.
  struct TIntCase {
    const char* Text;
    int32_t Value;
  } ints[] = {{"123", 123}, {" -7", -7}, {"$1F", 31}, {"12a", 0}, {"", 0}, {"99999999999", 0}};
  for (const TIntCase& k : ints) EXPECT_EQ(c.Int("StrToInt", {c.S(k.Text)}), k.Value) << k.Text;
  // The words true and false are accepted in any case shown here, and a number counts as true
  // unless it is zero. Other words, "yes" included, give False.
  struct TBoolCase {
    const char* Text;
    bool Value;
  } bools[] = {{"true", true}, {"FALSE", false}, {"0", false}, {"5", true}, {"yes", false}, {"", false}};
  for (const TBoolCase& k : bools) EXPECT_EQ(c.Bool("StrToBool", {c.S(k.Text)}), k.Value) << k.Text;
  // Blanks around the number and an exponent are accepted, so " 2e3 " is 2000. A comma is not a
  // decimal point: "1,5" is bad text and gives 0, not 1.
  struct TFloatCase {
    const char* Text;
    float Value;
  } floats[] = {{"1.5", 1.5f}, {"1,5", 0}, {" 2e3 ", 2000}, {"abc", 0}, {"-0.25", -0.25f}, {"", 0}};
  for (const TFloatCase& k : floats) EXPECT_EQ(c.Float("StrToFloat", {c.S(k.Text)}), k.Value) << k.Text;
}

// ---- rounding and arithmetic ---------------------------------------------------------------------------

TEST(ScriptMisc, RoundingToIntegers) {
  TGateCaller c;
  // Round takes a half to the even neighbour: 2.5 gives 2 and 3.5 gives 4. NaN and values outside
  // the 32-bit range give 0x80000000, the value an x86 conversion stores for them. Trunc goes
  // towards zero and Floor downwards, which differ for -1.5: -1 against -2.
  struct TCase {
    const char* Name;
    float Value;
    int32_t Expected;
  } cases[] = {
      {"Round", 2.5f, 2},     {"Round", 3.5f, 4},     {"Round", -2.5f, -2},  {"Round", 1.25f, 1},
      {"Round", 1e10f, int32_t(0x80000000)},           {"Round", kNaN, int32_t(0x80000000)},
      {"Trunc", -1.5f, -1},   {"Trunc", 1.99f, 1},    {"Floor", -1.5f, -2},  {"Floor", 1.5f, 1},
      {"Ceil", -1.5f, -1},    {"Ceil", 1.5f, 2},      {"MathCeil", 1.000001f, 2}, {"MathCeil", -0.5f, 0},
  };
  for (const TCase& k : cases) EXPECT_EQ(c.Int(k.Name, {F(k.Value)}), k.Expected) << k.Name << " " << k.Value;
}

TEST(ScriptMisc, Arithmetic) {
  TGateCaller c;
  EXPECT_EQ(c.Float("Abs", {F(-3.5f)}), 3.5f);
  // The comparison is signed. As an unsigned slot -4 would be 0xFFFFFFFC and would win over 3.
  EXPECT_EQ(c.Int("Max", {3, I(-4)}), 3);
  EXPECT_EQ(c.Int("Min", {3, I(-4)}), -4);
  EXPECT_EQ(c.Float("MaxFloat", {F(1), F(2)}), 2);
  EXPECT_EQ(c.Float("MaxFloat", {F(2), F(1)}), 2);
  EXPECT_EQ(c.Float("MaxFloat", {F(kNaN), F(1)}), 1);  // a > b fails: b
  EXPECT_EQ(c.Float("MinFloat", {F(1), F(2)}), 1);
  EXPECT_TRUE(std::isnan(c.Float("MinFloat", {F(kNaN), F(1)})));  // a >= b fails: a

  // Inc and Dec get the address of the variable and change it in place, so the result is read back
  // from guest memory and not from the call.
  const TGuestAddr a = c.Var<int32_t>(5);
  c.Call("Inc", {a, 3});
  EXPECT_EQ(c.Get<int32_t>(a), 8);
  c.Call("Dec", {a, 10});
  EXPECT_EQ(c.Get<int32_t>(a), -2);
  // Overflow wraps around silently: one more than the largest integer is the smallest.
  const TGuestAddr big = c.Var<int32_t>(2147483647);
  c.Call("Inc", {big, 1});
  EXPECT_EQ(c.Get<int32_t>(big), -2147483647 - 1);

  // 2 + (6 - 2) * 0.25 = 3. The factor is not limited to 0..1, so 1.5 goes on past the end: 0 + 10
  // * 1.5 = 15.
  EXPECT_EQ(c.Float("Lerp", {F(2), F(6), F(0.25f)}), 3);
  EXPECT_EQ(c.Float("Lerp", {F(0), F(10), F(1.5f)}), 15);
  // The values are whole numbers so that the same rows serve Clamp and, after a cast that loses
  // nothing, ClampInt.
  struct TClamp {
    float V, Lo, Hi, R;
  } clamps[] = {{5, 0, 3, 3}, {-1, 0, 3, 0}, {2, 0, 3, 2}};
  for (const TClamp& k : clamps) {
    EXPECT_EQ(c.Float("Clamp", {F(k.V), F(k.Lo), F(k.Hi)}), k.R);
    EXPECT_EQ(c.Int("ClampInt", {I(int32_t(k.V)), I(int32_t(k.Lo)), I(int32_t(k.Hi))}), int32_t(k.R));
  }
  // Both ends belong to the range, for the float and for the integer version.
  EXPECT_TRUE(c.Bool("IsInRange", {F(3), F(3), F(4)}));
  EXPECT_TRUE(c.Bool("IsInRange", {F(4), F(3), F(4)}));
  EXPECT_FALSE(c.Bool("IsInRange", {F(4.5f), F(3), F(4)}));
  EXPECT_FALSE(c.Bool("IsInRangeInt", {0, 1, 2}));
  EXPECT_TRUE(c.Bool("IsInRangeInt", {2, 1, 2}));
  EXPECT_FALSE(c.Bool("IsInRangeInt", {I(-1), 1, 2}));

  // The rows cover the special cases: an exponent of 0 gives 1 even for a NaN base, 0 to a
  // negative power is infinity, and a negative base works with a whole exponent (-2 cubed is -8).
  // With a fractional exponent the result is NaN, as checked below.
  struct TPow {
    float Base, Exponent, Result;
  } pows[] = {{0, 2, 0}, {2, 0, 1}, {-2, 3, -8}, {2, -1, 0.5f}, {4, 0.5f, 2}, {0, -1, kInf}, {kNaN, 0, 1}};
  for (const TPow& k : pows)
    EXPECT_EQ(c.Float("Pow", {F(k.Base), F(k.Exponent)}), k.Result) << k.Base << "^" << k.Exponent;
  EXPECT_TRUE(std::isnan(c.Float("Pow", {F(-8), F(0.5f)})));

  EXPECT_EQ(c.Float("Ln", {F(1)}), 0);
  // Values outside the domain give the IEEE results, minus infinity for 0 and NaN for negative
  // numbers, and do not raise an error in the script.
  EXPECT_EQ(c.Float("Ln", {F(0)}), -kInf);
  EXPECT_TRUE(std::isnan(c.Float("Ln", {F(-1)})));
  EXPECT_EQ(c.Float("Exp", {F(0)}), 1);
  EXPECT_EQ(c.Float("Exp", {F(1)}), 2.71828182845904523f);
}

TEST(ScriptMisc, RootsAndTrigonometry) {
  TGateCaller c;
  const float pi = 3.14159265358979323846f;
  // These natives work in radians, unlike the vector rotations and angles further down, which use
  // degrees.
  struct TCase {
    const char* Name;
    float Value, Expected;
  } cases[] = {
      {"Sqrt", 9, 3},        {"Sqr", -3, 9},         {"Sin", 0, 0},           {"Cos", 0, 1},
      {"Tan", 0, 0},         {"ArcSin", 1, pi / 2},  {"ArcSin", -1, -pi / 2}, {"ArcSin", 0.5f, pi / 6},
      {"ArcCos", 1, 0},      {"ArcCos", -1, pi},     {"ArcCos", 0, pi / 2},   {"ArcTan", 1, pi / 4},
      {"Sin", pi / 2, 1},    {"Cos", pi, -1},
  };
  // A tolerance is needed because pi as a float is already rounded, so the sine or cosine of the
  // rounded angle is not exactly a whole number.
  for (const TCase& k : cases) EXPECT_NEAR(c.Float(k.Name, {F(k.Value)}), k.Expected, 1e-6) << k.Name << " " << k.Value;
  EXPECT_TRUE(std::isnan(c.Float("ArcSin", {F(2)})));
  EXPECT_TRUE(std::isnan(c.Float("ArcCos", {F(-2)})));
  EXPECT_TRUE(std::isnan(c.Float("Sqrt", {F(-1)})));
}

// ---- random numbers ------------------------------------------------------------------------------------

TEST(ScriptMisc, ScriptRandomGeneratorFollowsItsRecurrence) {
  TGateCaller c;
  // Start state 11217489: 11217489 * 64525 + 1013904223 = 724822381948 = 168 * 2^32 + 3267876220.
  SetScriptRandomState(ScriptRandomInitialState);
  EXPECT_EQ(c.Float("RandomExt", {}), float(3267876220.0 / 4294967296.0));
  // The key is the low 32 bits of the state read as a signed integer, so 3267876220 comes back as
  // -1027091076.
  EXPECT_EQ(c.Int("GetRandomKey", {}), int32_t(3267876220u));
  // 3267876220 * 64525 + 1013904223 = 210860726999723 = 49094 * 2^32 + 3602569899.
  EXPECT_EQ(c.Float("RandomExt", {}), float(3602569899.0 / 4294967296.0));
  // The state itself is 64 bits wide and keeps the positive value. Read through GetRandomKey, the
  // same state would be negative.
  EXPECT_EQ(ScriptRandomState(), 3602569899LL);

  // The same key replays the same sequence.
  c.Call("SetRandomKey", {12345});
  // Two values are drawn so that the replay compares the state after the first step too, not just
  // the first output.
  const float a1 = c.Float("RandomExt", {}), a2 = c.Float("RandomExt", {});
  c.Call("SetRandomKey", {12345});
  EXPECT_EQ(c.Float("RandomExt", {}), a1);
  EXPECT_EQ(c.Float("RandomExt", {}), a2);

  // A negative state: -100000 * 64525 + 1013904223 = -5438595777; the remainder keeps the sign:
  // -5438595777 + 2^32 = -1143628481.
  c.Call("SetRandomKey", {I(-100000)});
  // The state is divided by 2^32 without taking its absolute value, so a negative state gives a
  // negative result, here about -0.27.
  EXPECT_EQ(c.Float("RandomExt", {}), float(-1143628481.0 / 4294967296.0));
  EXPECT_EQ(c.Int("GetRandomKey", {}), -1143628481);
  // The variables start at 7, a value neither half should have, so a half that is not written
  // shows up.
  const TGuestAddr k0 = c.Var<int32_t>(7), k1 = c.Var<int32_t>(7);
  c.Call("GetRandomExtKey64", {k0, k1});
  EXPECT_EQ(c.Get<int32_t>(k0), -1);  // the high half of a negative state
  EXPECT_EQ(c.Get<int32_t>(k1), -1143628481);

  // Both halves set the state: 5 * 64525 + 1013904223 = 1014226848; 2^32 * 64525 is 0 mod 2^32.
  c.Call("SetRandomExtKey64", {0, 5});
  EXPECT_EQ(c.Float("RandomExt", {}), float(1014226848.0 / 4294967296.0));
  // The first key is the high half of the state, so (1, 0) is 2^32. The next value then equals the
  // one that follows state 0, because the high half vanishes in the remainder.
  c.Call("SetRandomExtKey64", {1, 0});
  EXPECT_EQ(ScriptRandomState(), 4294967296LL);
  EXPECT_EQ(c.Float("RandomExt", {}), float(1013904223.0 / 4294967296.0));
  // The low half has its top bit set, which tests how the halves are joined. If it were
  // sign-extended before being added, the high half would come out as 0x12345677.
  c.Call("SetRandomExtKey64", {I(0x12345678), I(0x9ABCDEF0u)});
  c.Call("GetRandomExtKey64", {k0, k1});
  EXPECT_EQ(uint32_t(c.Get<int32_t>(k0)), 0x12345678u);
  EXPECT_EQ(uint32_t(c.Get<int32_t>(k1)), 0x9ABCDEF0u);
}

TEST(ScriptMisc, RandomUsesTheProcessGenerator) {
  TGateCaller c;
  // The seed belongs to the whole process, so it is set to a known value before the first number
  // is drawn.
  SetRandSeed(0);
  // seed 0 -> 0 * 134775813 + 1 = 1; 1 / 2^32.
  EXPECT_EQ(c.Float("Random", {}), float(1.0 / 4294967296.0));
  EXPECT_EQ(RandSeed(), 1u);
  const int64_t before = ScriptRandomState();
  // The value is not needed, but the call goes through Float so that it is taken off the
  // floating-point stack.
  c.Float("Random", {});
  EXPECT_EQ(ScriptRandomState(), before);  // the scripts' generator is separate
}

// ---- vectors and geometry -------------------------------------------------------------------------------

TEST(ScriptMisc, VectorProducts) {
  TGateCaller c;
  // The result is in degrees and depends on direction only: (1, 1, 1) and (2, 2, 2) are 0 apart in
  // spite of their lengths. Opposite vectors give 180, the largest angle.
  struct TAngle {
    float A[3], B[3], Degrees;
  } angles[] = {{{1, 0, 0}, {0, 1, 0}, 90}, {{1, 1, 1}, {2, 2, 2}, 0}, {{1, 0, 0}, {-1, 0, 0}, 180},
                {{1, 0, 0}, {1, 1, 0}, 45}};
  for (const TAngle& k : angles)
    EXPECT_NEAR(c.Float("VectorAngle", {F(k.A[0]), F(k.A[1]), F(k.A[2]), F(k.B[0]), F(k.B[1]), F(k.B[2])}), k.Degrees,
                1e-4);
  // 1 * 4 + 2 * 5 + 3 * 6 = 32.
  EXPECT_EQ(c.Float("VectorDot", {F(1), F(2), F(3), F(4), F(5), F(6)}), 32);
  const TGuestAddr rx = c.Var<float>(0), ry = c.Var<float>(0), rz = c.Var<float>(0);
  // The expected result is (2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4) = (-3, 6, -3). Swapping
  // the two vectors would turn all the signs around.
  c.Call("VectorCross", {F(1), F(2), F(3), F(4), F(5), F(6), rx, ry, rz});
  EXPECT_EQ(c.Get<float>(rx), -3);
  EXPECT_EQ(c.Get<float>(ry), 6);
  EXPECT_EQ(c.Get<float>(rz), -3);
  // The differences are 3, 4 and 0, so the distance is 5. The length below is the root of 9 + 16 +
  // 144 = 169.
  EXPECT_EQ(c.Float("VectorDistance", {F(1), F(2), F(3), F(4), F(6), F(3)}), 5);
  EXPECT_EQ(c.Float("VectorLength", {F(3), F(4), F(12)}), 13);
}

TEST(ScriptMisc, VectorRotationsNormalisingAndReflection) {
  TGateCaller c;
  // Angles are in degrees. A quarter turn about z takes (x, y) to (y, -x), so (1, 2, 3) becomes
  // (2, -1, 3), and the turn about a free axis goes the same way. That axis need not have length
  // 1: (0, 0, 2) acts like (0, 0, 1). Reflection is v - 2 (v . n) n; with n = (0, 2, 0) and v =
  // (1, -1, 0) the product is -2 and y becomes -1 + 8 = 7.
  struct TCase {
    const char* Name;
    float In[3];
    std::vector<float> Extra;  // axis, then the angle
    float Out[3];
  } cases[] = {
      {"VectorRotateX", {1, 2, 3}, {90}, {1, 3, -2}},
      {"VectorRotateY", {1, 2, 3}, {90}, {3, 2, -1}},
      {"VectorRotateZ", {1, 2, 3}, {90}, {2, -1, 3}},
      {"VectorRotateZ", {1, 0, 0}, {180}, {-1, 0, 0}},
      {"VectorRotateAxis", {1, 0, 0}, {0, 0, 2, 90}, {0, -1, 0}},
      {"VectorRotateAxis", {0, 1, 0}, {1, 0, 0, 90}, {0, 0, -1}},
      {"VectorRotateAxis", {1, 2, 3}, {0, 0, 1, 0}, {1, 2, 3}},
      {"VectorNormalize", {3, 0, 4}, {}, {0.6f, 0, 0.8f}},
      {"VectorNormalize", {0, 0, 0}, {}, {0, 0, 0}},
      {"VectorNormalize", {0.0005f, 0, 0}, {}, {0.0005f, 0, 0}},  // squared length at most 0.000001
      {"VectorReflect", {1, -1, 0}, {0, 1, 0}, {1, 1, 0}},
      {"VectorReflect", {1, -1, 0}, {0, 2, 0}, {1, 7, 0}},  // the normal is not normalised
  };
  for (const TCase& k : cases) {
    const TGuestAddr x = c.Var<float>(k.In[0]), y = c.Var<float>(k.In[1]), z = c.Var<float>(k.In[2]);
    // The addresses of the three coordinates come first, as in the declarations, and the natives
    // overwrite them in place. Fresh variables for every row keep the rows independent.
    std::vector<uint32_t> slots{x, y, z};
    for (float e : k.Extra) slots.push_back(F(e));
    c.Call(k.Name, slots);
    EXPECT_NEAR(c.Get<float>(x), k.Out[0], 1e-6) << k.Name;
    EXPECT_NEAR(c.Get<float>(y), k.Out[1], 1e-6) << k.Name;
    EXPECT_NEAR(c.Get<float>(z), k.Out[2], 1e-6) << k.Name;
  }
}

TEST(ScriptMisc, PlaneGeometry) {
  TGateCaller c;
  // The centre is (0, 0) and the edges run through (1, 0) and (0, 1), so the sector is the first
  // quadrant. (2, 0) lies on an edge and counts as outside. (0.1, 5) is inside although it is
  // farther away than the edge points: the sector has no radius.
  struct TSector {
    float Px, Py;
    bool Inside;
  } sectors[] = {{1, 1, true}, {1, -1, false}, {-1, 1, false}, {2, 0, false}, {0.1f, 5, true}};
  for (const TSector& k : sectors)
    EXPECT_EQ(c.Bool("PointInSector", {F(0), F(0), F(1), F(0), F(0), F(1), F(k.Px), F(k.Py)}), k.Inside)
        << k.Px << "," << k.Py;

  const TGuestAddr x = c.Var<float>(9), y = c.Var<float>(9), z = c.Var<float>(9);
  // The line starts at the origin with direction (2, 0, 0). The point (1, 5, 0) projects to (1 *
  // 2) / (2 * 2) = 0.5 of the direction, so to (1, 0, 0). The division by the squared length is
  // what lets the direction have any length but zero.
  c.Call("PointLineClosestPoint", {F(1), F(5), F(0), F(0), F(0), F(0), F(2), F(0), F(0), x, y, z});
  EXPECT_EQ(c.Get<float>(x), 1);
  EXPECT_EQ(c.Get<float>(y), 0);
  EXPECT_EQ(c.Get<float>(z), 0);

  // The null direction is +x. Angles run over the full circle and are not signed: a target at +z
  // is at 270 and not -90, and one at -z is at 90.
  struct TAngle {
    float Tx, Ty, Tz, Degrees;
  } angles[] = {{5, 0, 0, 0}, {0, 0, 5, 270}, {0, 0, -5, 90}, {-3, 0, 0, 180}};
  for (const TAngle& k : angles)
    EXPECT_NEAR(c.Float("GetAngleToPosition", {F(0), F(0), F(0), F(k.Tx), F(k.Ty), F(k.Tz), F(1), F(0), F(0)}),
                k.Degrees, 1e-4)
        << k.Tx << "," << k.Tz;

  // c = o / (o + i); floor(2 pi / arccos(1 - 2 c^2)): (3, 1) -> arccos(0.875) = 0.5054 -> 12.43;
  // (1, 0.5) -> arccos(7/9) = 0.6797 -> 9.24.
  // Equal radii give c = 1/2, arccos(1/2) = pi / 3 and exactly 6, which computing in extended
  // precision keeps (in double the quotient comes out just below 6).
  struct TCircles {
    float Inside, Outside;
    int32_t Count;
  } circles[] = {{3, 1, 12}, {1, 0.5f, 9}, {1, 1, 6}, {7, 7, 6}, {0.001f, 0.001f, 6}, {1e6f, 1e6f, 6}, {0, 1, 2}};
  // The count depends on the ratio of the radii alone, so equal radii give 6 at any of the sizes
  // tried. With an inner radius of 0, c is 1 and arccos(-1) = pi, which gives 2, the smallest
  // count in the table.
  for (const TCircles& k : circles)
    EXPECT_EQ(c.Int("GetCirclesCountAroundCircle", {F(k.Inside), F(k.Outside)}), k.Count) << k.Inside << "," << k.Outside;

  const TGuestAddr xc = c.Var<float>(7), yc = c.Var<float>(7);
  // For a right triangle the centre lies in the middle of the long side: (1, 1), (5, 1), (1, 3)
  // gives (3, 2). For the touching circle, the perpendiculars to the sides at the outer points (0,
  // 2) and (2, 0) meet at (2, 2). Points on one line have no such circle: the result is False and
  // both variables are set to 0.
  struct TCenter {
    const char* Name;
    float P[6];
    bool Found;
    float X, Y;
  } centers[] = {
      {"GetTriangleCircleCenter", {0, 0, 2, 0, 0, 2}, true, 1, 1},
      {"GetTriangleCircleCenter", {1, 1, 5, 1, 1, 3}, true, 3, 2},
      {"GetTriangleCircleCenter", {0, 0, 1, 1, 2, 2}, false, 0, 0},
      {"GetTriangleCircleCenterTouchSides", {0, 2, 0, 0, 2, 0}, true, 2, 2},
      {"GetTriangleCircleCenterTouchSides", {0, 1, 0, 0, 0, 3}, false, 0, 0},
  };
  for (const TCenter& k : centers) {
    // Both variables are reset before each row, so a value left from the row before cannot pass
    // for one just written. This matters most for the rows that expect 0.
    Mem().Write<float>(xc, 7);
    Mem().Write<float>(yc, 7);
    std::vector<uint32_t> slots;
    for (float p : k.P) slots.push_back(F(p));
    slots.push_back(xc);
    slots.push_back(yc);
    EXPECT_EQ(c.Bool(k.Name, slots), k.Found) << k.Name << " " << k.P[0];
    EXPECT_NEAR(c.Get<float>(xc), k.X, 1e-6) << k.Name;
    EXPECT_NEAR(c.Get<float>(yc), k.Y, 1e-6) << k.Name;
  }

  // This is the square root of 3, which makes the corners a regular hexagon of radius 2, listed
  // counter-clockwise from (2, 0).
  const float h = 1.7320508f;
  const float hex[12] = {2, 0, 1, h, -1, h, -2, 0, -1, -h, 1, -h};
  // (1.9, 1.5) lies within the bounding box but outside the slanted edge, which at y = 1.5 is at x
  // = 2 - 1.5 / 1.732 = 1.13. A test against the box alone would accept it.
  struct THex {
    float Px, Py;
    bool Inside;
  } hexes[] = {{0, 0, true}, {-1.5f, 0.5f, true}, {1.9f, 1.5f, false}, {3, 0, false}, {0, -2, false}};
  for (const THex& k : hexes) {
    std::vector<uint32_t> slots{F(k.Px), F(k.Py)};
    for (float v : hex) slots.push_back(F(v));
    EXPECT_EQ(c.Bool("IsPointInHex", slots), k.Inside) << k.Px << "," << k.Py;
  }

  // The area does not depend on the order of the corners: the same triangle listed the other way
  // round below gives 6 as well, not -6. Points on one line give 0.
  EXPECT_EQ(c.Float("GetTriangleArea", {F(0), F(0), F(4), F(0), F(0), F(3)}), 6);
  EXPECT_EQ(c.Float("GetTriangleArea", {F(0), F(0), F(0), F(3), F(4), F(0)}), 6);
  EXPECT_EQ(c.Float("GetTriangleArea", {F(0), F(0), F(1), F(1), F(2), F(2)}), 0);
}

// ---- handles, versions, debug values ----------------------------------------------------------------------

TEST(ScriptMisc, HandlesAndVersionsAskTheHost) {
  TGateCaller c;
  // With no callbacks set the natives fall back to False, empty text and 0. The core version is 1
  // even so; it does not need a host.
  SetScriptMiscHost({});
  EXPECT_FALSE(c.Bool("IsGameObjectByHandle", {7}));
  EXPECT_EQ(c.Text("GetObjectClassNameByHandle", {7}), "");
  EXPECT_EQ(c.Text("GetBuildVersion", {}), "");
  EXPECT_EQ(c.Text("GetMapVersion", {}), "");
  EXPECT_EQ(c.Int("GetMapCoreVersion", {}), 0);
  EXPECT_EQ(c.Int("GetCoreVersion", {}), 1);
  EXPECT_FALSE(c.Bool("GetDetectClassInstance", {7}));

  TXDScriptMiscHost host;
  host.IsGameObject = [](int32_t h) { return h == 7; };
  // -32769 does not fit 16 bits. A handle cut down to 16 bits on its way would arrive as 32767 and
  // fail here.
  host.IsGroup = [](int32_t h) { return h == -32769; };
  host.IsPlayer = [](int32_t h) { return h == 8; };
  host.IsGuiElement = [](int32_t h) { return h == -1; };
  // This callback answers for any handle, so the empty texts expected for 0 and -5 below show that
  // it was not asked.
  host.ObjectClassName = [](int32_t) { return std::string("TGameObject"); };
  // This is the one detection callback set here, so GetDetectClassInstance has to take its answer
  // from it: a name means True and empty text means False.
  host.DetectClassName = [](int32_t h) { return h == 9 ? std::string("TPlayer") : std::string(); };
  host.BuildVersion = [] { return std::string("1.2.3"); };
  host.MapVersion = [] { return std::string("7"); };
  host.MapCoreVersion = [] { return int32_t(4); };
  SetScriptMiscHost(host);
  struct TCase {
    const char* Name;
    int32_t Handle;
    bool Expected;
  } cases[] = {{"IsGameObjectByHandle", 7, true},  {"IsGameObjectByHandle", 8, false}, {"IsGroupByHandle", -32769, true},
               {"IsGroupByHandle", 7, false},      {"IsPlayerByHandle", 8, true},      {"IsElementByHandle", -1, true},
               {"IsElementByHandle", 7, false},    {"GetDetectClassInstance", 9, true}, {"GetDetectClassInstance", 7, false}};
  for (const TCase& k : cases) EXPECT_EQ(c.Bool(k.Name, {I(k.Handle)}), k.Expected) << k.Name << " " << k.Handle;
  EXPECT_EQ(c.Text("GetObjectClassNameByHandle", {7}), "TGameObject");
  EXPECT_EQ(c.Text("GetObjectClassNameByHandle", {0}), "");   // only positive handles are asked
  EXPECT_EQ(c.Text("GetObjectClassNameByHandle", {I(-5)}), "");
  EXPECT_EQ(c.Text("GetDetectClassName", {9}), "TPlayer");
  EXPECT_EQ(c.Text("GetBuildVersion", {}), "1.2.3");
  EXPECT_EQ(c.Text("GetMapVersion", {}), "7");
  EXPECT_EQ(c.Int("GetMapCoreVersion", {}), 4);
  // The host is shared by the whole process, and the lambdas above must not answer for later
  // tests.
  SetScriptMiscHost({});
}

TEST(ScriptMisc, DebugValuesAreKeptPerSlot) {
  TGateCaller c;
  // All slots are written before the first is read, so two slots sharing storage would show up as
  // a wrong value. Only the string natives of slot 0 carry the DScript prefix.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    const std::string pre = i == 0 ? "DScript" : "";
    c.Call(("SetgDbgInt" + n).c_str(), {I(10 + i)});
    c.Call(("SetgDbgFloat" + n).c_str(), {F(0.5f + i)});
    c.Call(("SetgDbgBool" + n).c_str(), {uint32_t(i % 2)});
    c.Call((pre + "SetgDbgString" + n).c_str(), {c.S("s" + n)});
  }
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    const std::string pre = i == 0 ? "DScript" : "";
    EXPECT_EQ(c.Int(("GetgDbgInt" + n).c_str(), {}), 10 + i);
    EXPECT_EQ(c.Float(("GetgDbgFloat" + n).c_str(), {}), 0.5f + i);
    EXPECT_EQ(c.Bool(("GetgDbgBool" + n).c_str(), {}), i % 2 == 1);
    EXPECT_EQ(c.Text((pre + "GetgDbgString" + n).c_str(), {}), "s" + n);
    // The C++ side reads the same slots that the script wrote.
    EXPECT_EQ(ScriptDebugInt(i), 10 + i);
    EXPECT_EQ(ScriptDebugString(i), "s" + n);
  }
  // Slot numbers outside 0 to 4 give 0 or empty text and do not read beyond the slots.
  EXPECT_EQ(ScriptDebugInt(5), 0);
  EXPECT_EQ(ScriptDebugString(-1), "");
}

TEST(ScriptMisc, TheManagerRegistersTheUnitAndAnswersHandlesFromItsTable) {
  TXDMScript* m = GetDMScript();
  ASSERT_NE(m, nullptr);
  for (const char* d : kDeclarations) {
    TKVRNativeSignature s;
    // The declaration is parsed just to get its name; the manager must then know a function of
    // that name.
    ASSERT_TRUE(ParseNativeDeclaration(d, s));
    EXPECT_NE(m->FindFunction(s.Name), nullptr) << s.Name;
  }
  EXPECT_NE(m->FindVariable("IntSafeSleepTime"), nullptr);
  TGateCaller c;
  EXPECT_TRUE(c.Bool("IsElementByHandle", {I(-2)}));  // a reserved GUI handle
  EXPECT_FALSE(c.Bool("IsGameObjectByHandle", {0x12345}));
  EXPECT_FALSE(c.Bool("IsGroupByHandle", {I(-1)}));
  EXPECT_EQ(c.Text("GetObjectClassNameByHandle", {0x12345}), "");
  // The manager goes first and the host is emptied after it, so the next test starts without a
  // manager and with the fallback answers.
  FreeDMScript();
  SetScriptMiscHost({});
}

// Gates are never freed, so registering the unit again (a new manager, another scope) must reuse
// them rather than fill the gate table, and the new functions must call the same routines.
TEST(ScriptMisc, RegisteringAgainReusesTheGates) {
  // The manager is created before the gates are counted, so that whatever it registers is already
  // in the number.
  GetDMScript();
  const uint32_t gates = TKVRNativeTable::Instance().Count();
  const TDSFunction* first = GetDMScript()->FindFunction("IntToStr");
  ASSERT_NE(first, nullptr);
  // The address is copied because the function object belongs to the manager, and the pointer to
  // it must not be used after the manager is freed.
  const TDSAddress address = first->Address;
  FreeDMScript();
  // Asking for the manager again builds a new one, whose function must lead to the same gate as
  // before.
  EXPECT_EQ(GetDMScript()->FindFunction("IntToStr")->Address, address);
  TDSUnit other("other", nullptr);
  RegisterScriptMiscFunctions(other);
  EXPECT_EQ(other.FindFunction("IntToStr")->Address, address);
  // One more manager and one more unit have been registered by now, and neither may have added a
  // gate.
  EXPECT_EQ(TKVRNativeTable::Instance().Count(), gates);
  TGateCaller c;
  EXPECT_EQ(c.Text("IntToStr", {I(-7)}), "-7");
  FreeDMScript();
  SetScriptMiscHost({});
}


// ---- log pauses, stream buffers and handles of the wrong kind ------------------------------------

std::vector<int32_t> GSleeps;
// This stands in for the real pause: the length is noted and no time passes.
void RecordSleep(int32_t ms) { GSleeps.push_back(ms); }

TEST(ScriptMisc, SafeLogNativesPauseForTheSafeSleepTime) {
  TGateCaller c;
  TXDScriptMiscHost host = ScriptMiscHost();
  // The copy taken before the change is put back at the end. Changing a copy of the current host
  // leaves its other callbacks in place while the test runs.
  const TXDScriptMiscHost saved = host;
  host.Sleep = &RecordSleep;
  SetScriptMiscHost(host);
  const TGuestAddr safe = ScriptMiscVariableAddress("IntSafeSleepTime");
  EXPECT_EQ(Mem().Read<int32_t>(safe), 1) << "the default pause";
  // 3 differs from the default 1, so a recorded pause of 3 must have been read from the variable
  // at the time of the call.
  Mem().Write<int32_t>(safe, 3);
  GSleeps.clear();
  // The safe variants pause once for the variable's value and the plain ones not at all. SafeTrace
  // does not pause either, in spite of its name.
  const struct {
    const char* Native;
    bool Message;
    std::vector<int32_t> Sleeps;
  } cases[] = {
      {"Log", true, {}},          {"SafeLog", true, {3}},      {"SafeErrorLog", true, {3}},
      {"SafeTimeLog", true, {3}}, {"SafeLogOpen", true, {3}},  {"SafeLogClose", false, {3}},
      {"SafeLogEx", true, {3}},   {"SafeTrace", true, {}},     {"ErrorLog", true, {}},
  };
  for (const auto& k : cases) {
    GSleeps.clear();
    // LogClose variants take no parameter. Passing them a message slot would leave it on the
    // stack, and the check in Call would fail.
    if (k.Message) c.Call(k.Native, {c.S("line")});
    else c.Call(k.Native, {});
    EXPECT_EQ(GSleeps, k.Sleeps) << k.Native;
  }
  GSleeps.clear();
  c.Call("Sleep", {I(-5)});
  c.Call("Sleep", {I(7)});
  EXPECT_EQ(GSleeps, (std::vector<int32_t>{0, 7})) << "a negative sleep sleeps 0";
  // The variable outlives this test, and both this test and the one on shared variables expect to
  // find 1 in it.
  Mem().Write<int32_t>(safe, 1);
  SetScriptMiscHost(saved);
}

using test::TWorkFolder;

TEST(ScriptMisc, StreamBuffersMustLieInGuestMemory) {
  TWorkFolder work;
  TGateCaller c;
  // 3 pages of guest memory; the middle one is then taken from the script.
  const TGuestAddr block = Mem().Alloc(4 * GuestLayout::PageSize);
  // The address is rounded up to a page boundary, since permissions apply to whole pages. The
  // fourth page makes room for this: if the block starts 16 bytes past a boundary, PageSize - 16
  // bytes are skipped and three full pages still end 16 bytes before the block does.
  const TGuestAddr page = (block + GuestLayout::PageSize - 1) & ~(GuestLayout::PageSize - 1);
  // The pattern differs from byte to byte, so data read back from a wrong offset is noticed.
  for (uint32_t i = 0; i < 3 * GuestLayout::PageSize; ++i) Mem().Write<uint8_t>(page + i, uint8_t(i * 7));

  const int32_t out = c.Int("OpenFileWrite", {c.S("buf.bin")});
  ASSERT_NE(out, 0);
  c.Call("WriteBuffer", {I(out), page, 16});                        // written
  c.Call("WriteBuffer", {I(out), 0x100, 16});                       // never mapped
  c.Call("WriteBuffer", {I(out), page, I(-4)});                     // negative size
  // 0xFFFFFFF0 + 64 wraps to 0x30 in 32 bits, so a bounds check that adds in 32 bits would see a
  // small end address and let it pass.
  c.Call("WriteBuffer", {I(out), 0xFFFFFFF0u, 64});                 // past the end of the space
  Mem().SetGuestPerm(page + GuestLayout::PageSize, GuestLayout::PageSize, 0);
  // The first and last page of this range are open. Checking just its two ends would accept it, so
  // the whole range has to be checked before anything is written.
  c.Call("WriteBuffer", {I(out), page, 3 * GuestLayout::PageSize});  // spans the closed page
  // The first write alone counts. A refused write adds no bytes, not even the part that could have
  // been read.
  EXPECT_EQ(c.Int("SizeFile", {I(out)}), 16);
  c.Call("CloseFile", {I(out)});
  EXPECT_EQ(test::ReadFileBytes(work.Dir.Path() / "buf.bin").size(), 16u);

  const int32_t in = c.Int("OpenFileRead", {c.S("buf.bin")});
  ASSERT_NE(in, 0);
  // The block is twice the size of the file. The later check of byte 16 relies on a fresh block
  // being zero, since nothing in the test writes there.
  const TGuestAddr target = Mem().Alloc(32);
  const TGuestAddr ptrVar = c.Var<uint32_t>(target);
  // Here the variable itself is readable but the address stored in it is not. The parameter is a
  // pointer variable, so the check has to follow the stored pointer.
  const TGuestAddr badVar = c.Var<uint32_t>(0x200);
  const TGuestAddr closedVar = c.Var<uint32_t>(page + GuestLayout::PageSize);
  c.Call("ReadBuffer", {I(in), badVar, 4});     // the pointer names unmapped memory
  c.Call("ReadBuffer", {I(in), closedVar, 4});  // the pointer names memory the script may not write
  EXPECT_EQ(c.Int("SizeFile", {I(in)}), 16);
  // The 16 bytes must arrive from the start of the file, which shows that the two refused reads
  // did not move the position. Asking for 20 copies the 16 there are.
  c.Call("ReadBuffer", {I(in), ptrVar, 20});  // into the memory the variable points to; 16 bytes there
  EXPECT_EQ(Mem().Read<uint32_t>(ptrVar), target) << "the pointer variable itself is unchanged";
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Mem().Read<uint8_t>(target + i), uint8_t(i * 7)) << i;
  EXPECT_EQ(Mem().Read<uint8_t>(target + 16), 0) << "past the end nothing is read";
  c.Call("CloseFile", {I(in)});
  // The permission is given back before the block is freed; otherwise a later allocation could
  // receive a page the script cannot use.
  Mem().SetGuestPerm(page + GuestLayout::PageSize, GuestLayout::PageSize, GuestPermRead | GuestPermWrite);
  Mem().Free(target);
  Mem().Free(block);
}

TEST(ScriptMisc, HandlesOfAnotherKindDoNothing) {
  TWorkFolder work;
  TGateCaller c;
  // One object of each kind is alive at the same time, so a handle passed to the wrong native does
  // name something, just not what that native works on.
  const int32_t bitmap = c.Int("CreateBitmap", {});
  const int32_t re = c.Int("RegExprCreate", {c.S("a")});
  const int32_t stream = c.Int("OpenFileWrite", {c.S("s.bin")});
  ASSERT_NE(bitmap, 0);
  ASSERT_NE(re, 0);
  ASSERT_NE(stream, 0);
  // A bitmap, an expression and a stream handle passed where another kind is expected.
  c.Call("WriteInteger", {I(bitmap), 5});
  c.Call("CloseFile", {I(re)});
  EXPECT_EQ(c.Int("SizeFile", {I(bitmap)}), 0);
  EXPECT_FALSE(c.Bool("RegExprExec", {I(stream), c.S("a")}));
  EXPECT_FALSE(c.Bool("RegExprExec", {I(bitmap), c.S("a")}));
  c.Call("SetBitmapSize", {I(re), 4, 4});
  // Freeing through the wrong kind must leave the object alone. That shows further down, where the
  // stream, the expression and the bitmap are each used again.
  c.Call("FreeBitmap", {I(stream)});
  c.Call("RegExprFree", {I(bitmap)});
  EXPECT_EQ(c.Int("GetBitmapFormat", {I(stream)}), 0);
  // Each still works as itself.
  c.Call("WriteInteger", {I(stream), 5});
  // Exactly one integer of 4 bytes is in the stream: the earlier write through the bitmap's handle
  // went nowhere.
  EXPECT_EQ(c.Int("SizeFile", {I(stream)}), 4);
  EXPECT_TRUE(c.Bool("RegExprExec", {I(re), c.S("xa")}));
  c.Call("SetBitmapSize", {I(bitmap), 3, 2});
  const TGuestAddr w = c.Var<int32_t>(0), h = c.Var<int32_t>(0);
  c.Call("GetBitmapSize", {I(bitmap), w, h});
  EXPECT_EQ(c.Get<int32_t>(w), 3);
  EXPECT_EQ(c.Get<int32_t>(h), 2);
  c.Call("CloseFile", {I(stream)});
  EXPECT_EQ(c.Int("SizeFile", {I(stream)}), 0) << "a closed stream's handle names nothing";
  c.Call("FreeBitmap", {I(bitmap)});
  c.Call("RegExprFree", {I(re)});
  // Handles of freed objects behave like foreign ones: the calls give 0 and False.
  EXPECT_EQ(c.Int("GetBitmapFormat", {I(bitmap)}), 0);
  EXPECT_FALSE(c.Bool("RegExprExec", {I(re), c.S("a")}));
}

// A statistics file of the map generator: width, height, then zone and preset per pixel.
std::string StatsFile(int32_t w, int32_t h, const std::vector<int32_t>& pairs) {
  std::string s;
  // The integers are appended as they lie in memory, 4 bytes each, in the byte order of the
  // machine that runs the test.
  const auto put = [&](int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  put(w);
  put(h);
  // The number of pairs is not checked against width times height, which allows files that are too
  // short for their size to be built on purpose.
  for (int32_t v : pairs) put(v);
  return s;
}
// Colours exist for zone 1 and presets up to 2; for the rest the function returns false and leaves
// the colour as it was. The channels are packed from the low byte: preset 0 gives 10 + 20 * 256 +
// 30 * 65536 = 0x1E140A, and its low byte is the first byte of the pixel.
bool FakePresetColor(int32_t zone, int32_t preset, int32_t& colour) {
  if (zone != 1 || preset > 2) return false;
  colour = 10 * (preset + 1) + 20 * 256 + 30 * 65536;
  return true;
}

TEST(ScriptMisc, PresetStatisticsBecomeAPicture) {
  TWorkFolder work;
  TGateCaller c;
  TXDScriptMiscHost host = ScriptMiscHost();
  const TXDScriptMiscHost saved = host;
  host.PresetColor = &FakePresetColor;
  SetScriptMiscHost(host);
  // 2 x 2; columns first: (0,0) zone 1 preset 0, (0,1) missing preset, (1,0) negative zone,
  // (1,1) zone 1 preset 2.
  work.Dir.Write("stats.bin", StatsFile(2, 2, {1, 0, 1, 9, -1, 0, 1, 2}));
  c.Call("SavePresetStatsToBMP", {c.S("stats.bin"), c.S("stats.bmp")});
  TKVRBMPGraphic bmp;
  const std::string bytes = test::ReadFileBytes(work.Dir.Path() / "stats.bmp");
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing left the position at the end, so without going back to the start the reader would find
  // nothing to load.
  s.SetPosition(0);
  ASSERT_NO_THROW(bmp.LoadFromStream(s));
  ASSERT_EQ(bmp.Width(), 2);
  const auto px = [&](int x, int y) {  // y from the top
    // The reader counts rows from the bottom. With a height of 2, the top row y = 0 is row 1.
    const uint8_t* p = bmp.Pixel(x, 1 - y);
    return std::vector<int>(p, p + 3);
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(px(0, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(px(1, 0), (std::vector<int>{0, 0, 0}));
  // Preset 2 gives 10 * (2 + 1) = 30 in the first byte. The two black pixels above are the missing
  // preset and the negative zone.
  EXPECT_EQ(px(1, 1), (std::vector<int>{30, 20, 30}));
  // Sizes the file cannot hold, above the bound, or negative save nothing.
  for (const std::string& damaged : {StatsFile(3, 3, {1, 0}), StatsFile(16385, 1, {}), StatsFile(-1, 2, {}),
                                     std::string("\x02\x00", 2)}) {
    // The last text holds two bytes, too few for even the width, so there the header itself cannot
    // be read. Its length is given explicitly because a plain literal would end at the zero byte.
    work.Dir.Write("bad.bin", damaged);
    c.Call("SavePresetStatsToBMP", {c.S("bad.bin"), c.S("bad.bmp")});
    EXPECT_FALSE(std::filesystem::exists(work.Dir.Path() / "bad.bmp"));
  }
  SetScriptMiscHost(saved);
}

// Locale texts of a resource set, as the wide-string natives see them.
class TFakeLocaleTexts : public TXScriptLocaleTexts {
public:
  // Each lookup puts its own mark in front of the arguments it was given, so the text in a slot
  // tells which lookup the native used and with which index, ID and key.
  std::u16string WideText(const std::string& k) override { return u"w:" + Utf8ToUtf16(k); }
  std::string LocaleText(const std::string& k) override { return "l:" + k; }
  std::u16string WideListTextByIndex(int32_t i, const std::string& k) override {
    return u"wi" + Utf8ToUtf16(std::to_string(i) + ":" + k);
  }
  std::string LocaleListTextByIndex(int32_t i, const std::string& k) override { return "li" + std::to_string(i) + ":" + k; }
  std::u16string WideListTextByID(const std::string& id, const std::string& k) override {
    return u"wd" + Utf8ToUtf16(id + ":" + k);
  }
  std::string LocaleListTextByID(const std::string& id, const std::string& k) override { return "ld" + id + ":" + k; }
};

TEST(ScriptMisc, WideSlotsLoadTheResourceSetsTables) {
  TGateCaller c;
  TFakeLocaleTexts texts;
  // The natives keep a pointer to this local object, so it has to be taken back before the test
  // ends.
  SetScriptLocaleTexts(&texts);
  c.Call("WideStringLoadWideLocaleTableItem", {1, c.S("k")});
  // The UTF-8 bytes C3 A9 pass through the 8-bit lookup and must become the single character
  // U+00E9 in the slot, not two characters.
  c.Call("WideStringLoadStringLocaleTableItem", {2, c.S("k\xc3\xa9")});
  c.Call("WideStringLoadWideLocaleTableListItemByIndex", {3, 4, c.S("k")});
  c.Call("WideStringLoadStringLocaleTableListItemByIndex", {4, 5, c.S("k")});
  c.Call("WideStringLoadWideLocaleTableListItemByID", {5, c.S("de"), c.S("k")});
  c.Call("WideStringLoadStringLocaleTableListItemByID", {I(-9), c.S("fr"), c.S("k")});
  SetScriptLocaleTexts(nullptr);
  EXPECT_EQ(ScriptWideSlot(1), u"w:k");
  EXPECT_EQ(ScriptWideSlot(2), u"l:k\u00e9") << "the 8-bit text converted to wide characters";
  EXPECT_EQ(ScriptWideSlot(3), u"wi4:k");
  EXPECT_EQ(ScriptWideSlot(4), u"li5:k");
  EXPECT_EQ(ScriptWideSlot(5), u"wdde:k");
  EXPECT_EQ(ScriptWideSlot(0), u"ldfr:k") << "slot -9 is slot 0";
  c.Call("WideStringLoadWideLocaleTableItem", {1, c.S("k")});
  EXPECT_EQ(ScriptWideSlot(1), u"") << "no tables, empty text";
  // The slots are global, so they are emptied here and the texts of this test do not reach a later
  // one.
  ReleaseScriptWideSlots();
  EXPECT_EQ(ScriptWideSlot(0), u"");
}

TEST(ScriptMisc, LogLinesReachTheLogFileWithTagsAndIndentation) {
  test::TempDir dir;
  TGateCaller c;
  // The log goes to a temporary folder. Closing any file already open makes the next line start a
  // new one there, and resetting the depth removes indentation left by earlier tests.
  SetLogFileFolderOverride(dir.Path().string());
  CloseLogFile();
  DebugResetDepth();
  c.Call("SetLogFileEnabled", {1});
  EXPECT_TRUE(c.Bool("GetLogFileEnabled", {}));
  c.Call("Log", {c.S("first")});
  // The opening line is written at the current depth and the lines after it are indented by two
  // blanks, until LogClose brings the depth back.
  c.Call("LogOpen", {c.S("outer")});
  c.Call("ErrorLog", {c.S("inside")});
  c.Call("LogClose", {});
  c.Call("LogClose", {});  // no block open: the indentation stays 0
  // Trace does not write to the log file. It takes no line number either: the expected text goes
  // from 4 to 5 across it.
  c.Call("Trace", {c.S("never")});
  c.Call("TimeLogReset", {});
  c.Call("TimeLog", {c.S("timed")});
  c.Call("SetLogFileEnabled", {0});
  c.Call("Log", {c.S("not written")});
  // The path is taken while the file is open and the folder override still applies; both are
  // undone right after. The file is closed before it is read, so that its lines are complete.
  const std::string path = CurrentLogFilePath();
  CloseLogFile();
  SetLogFileFolderOverride("");
  std::string text = test::ReadFileBytes(path);
  // The elapsed times vary from run to run, so each 11-character stamp becomes "[t]". The
  // replacement does not contain the searched text, so the loop comes to an end.
  for (size_t at; (at = text.find("[00:00:0")) != std::string::npos;) text.replace(at, 11, "[t]");
  EXPECT_EQ(text,
            "LOG|  0 |first\r\nBLOCK|  1 |{    ----- outer -----\r\nERR|  2 |  inside\r\nNORMAL|  3 |}\r\n"
            "NORMAL|  4 |}\r\nTIM|  5 |[t] TOTAL[t] timed\r\n")
      << path;
}

class TFakeResourceSet : public TXScriptResourceSet {
public:
  // The getters hand out plain pointers, null until the test fills the member, while the set goes
  // on owning the tables.
  TXLocaleTable* GetLocaleTable() override { return Locale.get(); }
  TXLocaleTableList* GetLocaleTableList() override { return LocaleList.get(); }
  TXWideTable* GetWideTable() override { return Wide.get(); }
  TXWideTableList* GetWideTableList() override { return WideList.get(); }
  std::unique_ptr<TXLocaleTable> Locale;
  std::unique_ptr<TXLocaleTableList> LocaleList;
  std::unique_ptr<TXWideTable> Wide;
  std::unique_ptr<TXWideTableList> WideList;
};

TEST(ScriptMisc, ResourceSetTextsComeFromItsTables) {
  TFakeResourceSet set;
  // The adapter is made while the set is still empty and yet finds the tables added later, so it
  // asks the set at each lookup and keeps no table of its own. The set has to outlive it.
  TXResourceSetLocaleTexts texts(set);
  // No tables at all: empty texts.
  EXPECT_EQ(texts.WideText("k"), u"");
  EXPECT_EQ(texts.LocaleText("k"), "");
  EXPECT_EQ(texts.WideListTextByIndex(0, "k"), u"");
  EXPECT_EQ(texts.LocaleListTextByID("a", "k"), "");
  set.Locale = std::make_unique<TXLocaleTable>();
  set.Locale->SetText("k", "single");
  set.LocaleList = std::make_unique<TXLocaleTableList>();
  // Add returns a table that belongs to the list, so it is filled through the pointer and not
  // deleted here.
  TXLocaleTable* menu = set.LocaleList->Add();
  menu->ID = "menu";
  menu->SetText("quit", "Exit");
  // The tag names a table by its ID and a text by its key, here "quit" of the same table, so the
  // expanded text is "[Exit]" with the outer brackets kept.
  menu->SetText("ref", "[%include(menu;quit)%]");
  set.Wide = std::make_unique<TXWideTable>();
  set.Wide->Entries().SetText("k", u"wide \u263a");
  set.WideList = std::make_unique<TXWideTableList>();
  TXWideTable* w = set.WideList->Add();
  w->ID = "de";
  w->Entries().SetText("k", u"gr\u00fc\u00df");
  EXPECT_EQ(texts.LocaleText("k"), "single");
  EXPECT_EQ(texts.WideText("k"), u"wide \u263a");
  EXPECT_EQ(texts.LocaleListTextByIndex(0, "quit"), "Exit");
  EXPECT_EQ(texts.LocaleListTextByID("menu", "ref"), "[%include(menu;quit)%]") << "no tags: not expanded";
  // The switch works on texts that are already stored: the tag is expanded when a text is looked
  // up, by ID or by index, and the stored text stays as it was set.
  set.LocaleList->UseTags = true;
  EXPECT_EQ(texts.LocaleListTextByID("menu", "ref"), "[Exit]");
  EXPECT_EQ(texts.LocaleListTextByIndex(0, "ref"), "[Exit]");
  EXPECT_EQ(texts.WideListTextByIndex(0, "k"), u"gr\u00fc\u00df");
  EXPECT_EQ(texts.WideListTextByID("de", "k"), u"gr\u00fc\u00df");
  // An unknown ID gives empty text, and so does an index past the last table, as the next line
  // shows with index 3 in a list of one.
  EXPECT_EQ(texts.WideListTextByID("fr", "k"), u"");
  EXPECT_EQ(texts.LocaleListTextByIndex(3, "quit"), "");
}
}  // namespace
}  // namespace kvr
