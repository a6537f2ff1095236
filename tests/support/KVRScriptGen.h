// Generated well-typed scripts for the script tests and the execution layer's fuzz target. The
// generator mixes integer, byte, word and float arithmetic, shifts, divisions, array indexing,
// nested loops, case statements and calls of functions with locals, so that blocks mix translated
// instructions with hand-overs to the interpreter in many orders. Every loop runs a bounded
// number of times and functions call only functions declared before them, so every generated
// script ends; a division by a variable may fault.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace kvr::test {

class TScriptGen {
public:
  // APick(lo, hi) gives a number from lo to hi. A source that runs dry should answer the middle
  // of the range: the generator's recursions and retries then all end.
  explicit TScriptGen(std::function<int(int, int)> APick) : FPick(std::move(APick)) {}
  // Choices from a seeded generator.
  explicit TScriptGen(uint32_t ASeed)
      : TScriptGen([rng = std::make_shared<std::mt19937>(ASeed)](int ALo, int AHi) {
          return std::uniform_int_distribution<int>(ALo, AHi)(*rng);
        }) {}

  std::string Program() {
    std::string s = "var g0, g1, g2, g3, g4, g5: integer;\nvar b0, b1: byte;\nvar w0: word;\nvar f0, f1: float;\n"
                    "var arr: array [0..15] of integer;\nvar l0, l1, l2: integer;\nvar n: integer;\n";
    s += "g0 := " + Lit() + "; g1 := " + Lit() + "; g2 := " + Lit() + "; g3 := " + Lit() + ";\n";
    s += "f0 := " + std::to_string(Pick(-50, 50)) + ".25; f1 := 3.5;\n";
    for (FFuncs = 0; FFuncs < 3; ++FFuncs) {
      FInFunc = true;
      s += "function fn" + std::to_string(FFuncs) + "(p: integer; q: integer): integer;\nbegin\n  var t: integer = p xor " +
           Lit() + ";\n";
      for (int k = Pick(2, 5); k-- > 0;) s += Stmt(1);
      s += "  result := " + IntExpr(2) + ";\nend;\n";
      FInFunc = false;
    }
    for (int k = Pick(6, 14); k-- > 0;) s += Stmt(0);
    for (const char* v : {"g0", "g1", "g2", "g3", "g4", "g5", "b0", "b1", "w0", "n"})
      s += std::string("ConsoleWriteln(IntToStr(") + v + "));\n";
    s += "ConsoleWriteln(FloatToStr(f0)); ConsoleWriteln(FloatToStr(f1));\n";
    s += "for l0 := 0 to 15 do ConsoleWriteln(IntToStr(arr[l0]));\n";
    return s;
  }

private:
  std::function<int(int, int)> FPick;
  int FFuncs = 0;
  bool FInFunc = false;
  int FLoopDepth = 0;

  int Pick(int ALo, int AHi) { return FPick(ALo, AHi); }
  bool Chance(int APercent) { return Pick(1, 100) <= APercent; }

  std::string Lit() {
    static const char* edges[] = {"0", "1", "-1", "2147483647", "-2147483647", "255", "65535", "65536", "-128", "7"};
    if (Chance(30)) return edges[Pick(0, 9)];
    return std::to_string(Pick(-100000, 100000));
  }
  std::string IntVar() {
    static const char* globals[] = {"g0", "g1", "g2", "g3", "g4", "g5", "b0", "b1", "w0", "n"};
    if (FInFunc && Chance(40)) return Chance(50) ? (Chance(50) ? "p" : "q") : "t";
    if (FLoopDepth > 0 && Chance(15)) return "l" + std::to_string(Pick(0, FLoopDepth - 1));
    if (Chance(10)) return "arr[" + IntVar() + " and 15]";
    return globals[Pick(0, 9)];
  }
  std::string Target() {
    static const char* globals[] = {"g0", "g1", "g2", "g3", "g4", "g5", "b0", "b1", "w0", "n"};
    if (FInFunc && Chance(50)) return Chance(50) ? "t" : "p";
    if (Chance(20)) return "arr[(" + IntExpr(1) + ") and 15]";
    return globals[Pick(0, 9)];
  }
  std::string IntExpr(int ADepth) {
    if (ADepth <= 0 || Chance(25)) return Chance(60) ? IntVar() : Lit();
    const std::string a = IntExpr(ADepth - 1), b = IntExpr(ADepth - 1);
    switch (Pick(0, 13)) {
      case 0: return "(" + a + " + " + b + ")";
      case 1: return "(" + a + " - " + b + ")";
      case 2: return "(" + a + " * " + b + ")";
      case 3: return "(" + a + " and " + b + ")";
      case 4: return "(" + a + " or " + b + ")";
      case 5: return "(" + a + " xor " + b + ")";
      case 6: return "(" + a + " shl " + std::to_string(Pick(0, 31)) + ")";
      case 7: return "(" + a + " shr " + std::to_string(Pick(0, 31)) + ")";
      case 8: return "(" + a + " shl (" + b + " and 31))";
      case 9: return "(" + a + " div ((" + b + " and 1023) + 1))";
      case 10: return "(" + a + " mod ((" + b + " and 255) + 1))";
      case 11: return "(-" + a + ")";
      case 12:
        if (FFuncs > 0 && !FInFunc) return "fn" + std::to_string(Pick(0, FFuncs - 1)) + "(" + a + ", " + b + ")";
        if (FInFunc && FFuncs > 0) return "fn" + std::to_string(Pick(0, FFuncs - 1)) + "(" + a + ", " + b + ")";
        return "(" + a + " + 1)";
      default:  // now and then a division that may fault: both modes must fault alike
        if (Chance(8)) return "(" + a + " div " + IntVar() + ")";
        return "(" + a + " xor " + b + ")";
    }
  }
  std::string FloatExpr(int ADepth) {
    if (ADepth <= 0 || Chance(30)) {
      switch (Pick(0, 3)) {
        case 0: return "f0";
        case 1: return "f1";
        case 2: return IntVar();
        default: return std::to_string(Pick(-9, 9)) + ".5";
      }
    }
    const std::string a = FloatExpr(ADepth - 1), b = FloatExpr(ADepth - 1);
    switch (Pick(0, 3)) {
      case 0: return "(" + a + " + " + b + ")";
      case 1: return "(" + a + " - " + b + ")";
      case 2: return "(" + a + " * " + b + ")";
      default: return "(" + a + " / 4)";
    }
  }
  std::string Cond() {
    static const char* rel[] = {"<", "<=", ">", ">=", "=", "<>"};
    std::string c = "(" + IntExpr(2) + " " + rel[Pick(0, 5)] + " " + IntExpr(2) + ")";
    if (Chance(20)) c = "(" + FloatExpr(1) + " " + rel[Pick(0, 5)] + " " + FloatExpr(1) + ")";
    if (Chance(25)) c = "(" + c + (Chance(50) ? " and " : " or ") + Cond() + ")";
    if (Chance(10)) c = "(not " + c + ")";
    return c;
  }
  std::string Stmt(int ADepth) {
    const std::string ind(size_t(ADepth) * 2, ' ');
    const int k = ADepth >= 3 ? 0 : Pick(0, 9);
    switch (k) {
      case 4:
      case 5: {
        std::string s = ind + "if " + Cond() + " then begin\n" + Stmt(ADepth + 1) + ind + "end";
        if (Chance(50)) s += " else begin\n" + Stmt(ADepth + 1) + ind + "end";
        return s + ";\n";
      }
      case 6: {
        if (FLoopDepth >= 3 || FInFunc) break;  // the loop counters are globals a call must not reset
        const std::string v = "l" + std::to_string(FLoopDepth);
        ++FLoopDepth;
        std::string s = ind + "for " + v + " := " + std::to_string(Pick(-2, 2)) + (Chance(70) ? " to " : " downto ") +
                        std::to_string(Pick(-3, 9)) + " do begin\n";
        for (int j = Pick(1, 3); j-- > 0;) s += Stmt(ADepth + 1);
        --FLoopDepth;
        return s + ind + "end;\n";
      }
      case 7: {
        std::string s = ind + "case " + IntExpr(1) + " and 7 of\n";
        s += ind + "  0, 2: " + Assign("") + ind + "  3..5: " + Assign("");
        return s + ind + "else " + Assign("") + ind + "end;\n";
      }
      case 8:
        return ind + (Chance(50) ? "f0" : "f1") + " := " + FloatExpr(3) + ";\n";
      case 9:
        if (!FInFunc && FLoopDepth == 0) {
          // A bounded while loop on n, which nothing inside reassigns.
          std::string s = ind + "n := " + std::to_string(Pick(0, 6)) + ";\n" + ind + "while n > 0 do begin\n";
          s += Assign(ind + "  ") + ind + "  n := n - 1;\n" + ind + "end;\n";
          return s;
        }
        break;
      default:
        break;
    }
    return Assign(ind);
  }
  std::string Assign(const std::string& AInd) {
    std::string t = Target();
    while (t == "n") t = Target();  // n counts the while loops down
    return AInd + t + " := " + IntExpr(3) + ";\n";
  }
};

}  // namespace kvr::test
