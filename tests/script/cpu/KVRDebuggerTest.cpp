// Debugger hooks and the watcher reading frames and static links from guest memory.
#include <gtest/gtest.h>

#include <cstring>

#include "script/compiler/DSTypes.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRDebugger.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptBinding.h"
#include "KVRTestModes.h"

namespace kvr {
namespace {

TKVRGuestMemory& Mem() { return TKVRGuestMemory::Instance(); }

// A main program p with locals x (line 1), m: array [1..2] of array [0..4] of integer (line 2),
// r: record a, b, c (line 3) and y (line 10), and a nested procedure q with parameter a, whose
// frames are laid out by hand in guest memory as the linker and the calling convention do.
class Watcher : public test::TKVRModeTest {
protected:
  void SetUp() override {
    TKVRModeTest::SetUp();
    X = P.AddParameter("x", 0, 0, 1, 0, DSIntegerType());
    TDSTypeBase* row = P.CreateArrayType("", 0, DSIntegerType(), 4, 0);
    M = P.AddParameter("m", 0, 0, 2, 0, P.CreateArrayType("", 0, row, 2, 1));
    auto* rec = static_cast<TDSTypeCompileBase*>(P.CreateClassType("TRec", 0, 0, 3));
    for (const char* f : {"a", "b", "c"}) rec->AddParameter(f, 0, 0, 0, 0, DSIntegerType());
    rec->Prepare();
    R = P.AddParameter("r", 0, 0, 3, 0, rec);
    Y = P.AddParameter("y", 0, 0, 10, 0, DSIntegerType());
    P.CreateConstant("k", 0, int32_t(5), DSIntegerType());
    Q = static_cast<TDSProgram*>(P.CreateFunction("q", nullptr, dsfkProcedure));
    ASSERT_NE(Q, nullptr);
    A = Q->AddParameter("a", sfParameter, 0, 0, 0, DSIntegerType());
    ASSERT_TRUE(X && M && R && Y && A) << !!X << !!M << !!R << !!Y << !!A;
    X->Address = -4;
    M->Address = -44;
    R->Address = -56;
    Y->Address = -60;
    A->Address = 12;  // level 1, no hidden result: [ebp + 8 + 4]

    Buf = Mem().Alloc(0x200);
    F1 = Buf + 0x100;
    F2 = Buf + 0x40;
    Mem().Write<int32_t>(F1 - 4, 42);
    for (int i = 1; i <= 2; ++i)
      for (int j = 0; j <= 4; ++j) Mem().Write<int32_t>(F1 - 44 + uint32_t(((i - 1) * 5 + j) * 4), i * 10 + j);
    for (int f = 0; f < 3; ++f) Mem().Write<int32_t>(F1 - 56 + uint32_t(4 * f), f + 1);
    Mem().Write<uint32_t>(F2 + 8, F1);  // the frame link of q
    Mem().Write<int32_t>(F2 + 12, 77);
    PBlock = TKVRGuestServices::Instance().BlockIdentity(P.RootBlock());
    QBlock = TKVRGuestServices::Instance().BlockIdentity(Q->RootBlock());
  }
  void TearDown() override {
    TKVRGuestServices::Instance().ForgetBlock(P.RootBlock());
    TKVRGuestServices::Instance().ForgetBlock(Q->RootBlock());
    Mem().Free(Buf);
    TKVRModeTest::TearDown();
  }
  std::string Text(const TDSWatcher& w, const char* expr) {
    TDSBaseObject* sym = nullptr;
    TDSValue v;
    if (!w.GetValue(expr, sym, v)) return "<none>";
    return DSValueToText(v);
  }

  TDSProgram P{"p", nullptr, dsfkProcedure, nullptr, nullptr, 0};
  TDSProgram* Q = nullptr;
  TDSVariable *X = nullptr, *M = nullptr, *R = nullptr, *Y = nullptr, *A = nullptr;
  TGuestAddr Buf = 0, F1 = 0, F2 = 0;
  uint32_t PBlock = 0, QBlock = 0;
};

TEST_P(Watcher, ReadsLocalsElementsRecordsAndConstants) {
  const TDSWatcher w(F1, PBlock, 5, 0);
  EXPECT_EQ(w.GetProgram(), &P);
  struct TCase {
    const char* Expr;
    const char* Value;
  } cases[] = {
      {"x", "42"},          {"m[1][3]", "13"}, {"m[1,3]", "13"}, {"m[2][0]", "20"}, {"m[2]", "{20..24}"},
      {"m", "{10..14}{20..24}"}, {"r", "{1;2;3}"}, {"r.b", "2"},  {"k", "5"},
      {"y", "<none>"},       // declared below the current line
      {"nosuch", "<none>"},  {"x.a", "<none>"}, {"m[1", "<none>"},
  };
  for (const TCase& tc : cases) EXPECT_EQ(Text(w, tc.Expr), tc.Value) << tc.Expr;
  TDSBaseObject* sym = nullptr;
  TDSValue v;
  EXPECT_TRUE(w.GetValue("r.c", sym, v));
  EXPECT_EQ(sym->Name(), "c");
  EXPECT_FALSE(w.GetValue("y", sym, v));
  EXPECT_EQ(sym, nullptr);
  EXPECT_EQ(std::get<std::string>(v), "");
}

TEST_P(Watcher, ReachesEnclosingFramesThroughTheLinkAndWrites) {
  const TDSWatcher inQ(F2, QBlock, 5, 0);
  EXPECT_EQ(inQ.GetProgram(), Q);
  EXPECT_EQ(inQ.GetAddress(A), F2 + 12);
  EXPECT_EQ(inQ.GetAddress(X), F1 - 4);
  EXPECT_EQ(Text(inQ, "a"), "77");
  EXPECT_EQ(Text(inQ, "x"), "42");
  const TDSWatcher inP(F1, PBlock, 5, 0);
  EXPECT_EQ(inP.GetAddress(A), 0u);  // a deeper level has no frame here
  EXPECT_TRUE(inQ.SetValue("x", int32_t(7)));
  EXPECT_EQ(Mem().Read<int32_t>(F1 - 4), 7);
  EXPECT_TRUE(inP.SetValue("r.c", std::string("9")));
  EXPECT_EQ(Text(inP, "r"), "{1;2;9}");
  EXPECT_FALSE(inP.SetValue("m", int32_t(1)));  // arrays are not written
  EXPECT_FALSE(inP.SetValue("nosuch", int32_t(1)));
  const TDSWatcher unknown(F1, 0xFFFFFF, 5, 0);
  EXPECT_EQ(unknown.GetProgram(), nullptr);
  EXPECT_EQ(Text(unknown, "x"), "<none>");
}

struct TRecorder : IDSDebugger {
  std::vector<std::string> Calls;
  void Note(const char* what, TDSWatcher& w) {
    TDSBaseObject* s = nullptr;
    TDSValue v;
    const bool got = w.GetValue("x", s, v);
    Calls.push_back(std::string(what) + " " + std::to_string(w.Line) + ":" + std::to_string(w.Column) + " x=" +
                    (got ? DSValueToText(v) : "-"));
  }
  void OnEnter(TDSWatcher& w) override { Note("enter", w); }
  void OnStatement(TDSWatcher& w) override { Note("statement", w); }
  void OnLeave(TDSWatcher& w) override { Note("leave", w); }
};

TEST_P(Watcher, HooksReachTheDebuggerOnlyWhenOneIsSet) {
  const TKVRDebugHookGates& g = DebugHookGates();
  // push column; push line; push ebp; push block; call hook — as the emitters do.
  auto program = [&](uint32_t ABlock) {
    std::vector<uint8_t> b = {0x55, 0x8B, 0xEC};  // push ebp; mov ebp, esp ... then ebp := F1
    b.push_back(0xBD);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(F1 >> (8 * i)));
    auto call = [&](TGuestAddr) {
      b.push_back(0xE8);
      for (int i = 0; i < 4; ++i) b.push_back(0);
      return b.size();
    };
    std::vector<std::pair<size_t, TGuestAddr>> fix;
    auto pushBlock = [&] {
      b.push_back(0x68);
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(ABlock >> (8 * i)));
    };
    b.push_back(0x55);  // push ebp (frame)
    pushBlock();
    fix.emplace_back(call(g.Enter), g.Enter);
    b.insert(b.end(), {0x6A, 4, 0x6A, 6, 0x55});  // column 4, line 6, frame
    pushBlock();
    fix.emplace_back(call(g.Statement), g.Statement);
    b.push_back(0x55);
    pushBlock();
    fix.emplace_back(call(g.Leave), g.Leave);
    b.insert(b.end(), {0x5D, 0xC3});  // pop ebp; ret
    const TGuestAddr at = TKVRCodeMemory::Instance().AllocCode(uint32_t(b.size()));
    for (auto [end, gate] : fix) {
      const uint32_t rel = gate - (at + uint32_t(end));
      std::memcpy(&b[end - 4], &rel, 4);
    }
    Mem().WriteBytes(at, b.data(), uint32_t(b.size()));
    TKVRCodeMemory::Instance().ProtectCode(at, uint32_t(b.size()), TKVRCodeMemory::ExecutableProtection);
    return at;
  };
  const TGuestAddr code = program(PBlock);
  TKVRCpu cpu;
  SetDebugger(nullptr);
  const uint32_t esp = cpu.R[ESP];
  cpu.Call(code);
  EXPECT_EQ(cpu.R[ESP], esp);
  TRecorder rec;
  SetDebugger(&rec);
  EXPECT_EQ(GetDebugger(), &rec);
  cpu.Call(code);
  SetDebugger(nullptr);
  // Enter and leave have line and column 0, so x (declared on line 1) is not yet visible there.
  const std::vector<std::string> expected = {"enter 0:0 x=-", "statement 6:4 x=42", "leave 0:0 x=-"};
  EXPECT_EQ(rec.Calls, expected);
  EXPECT_EQ(cpu.R[ESP], esp);
}

KVR_RUN_IN_BOTH_MODES(Watcher);

TEST(MemoryPolicy, SetDEPPolicyReportsFalse) { EXPECT_FALSE(SetDEPPolicy()); }

}  // namespace
}  // namespace kvr
