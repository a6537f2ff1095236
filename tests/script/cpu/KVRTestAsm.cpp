/*
 * Turns assembly text into raw machine code by running the system's as and ld on temporary files,
 * then loads it into guest memory at the address it was linked for.
 */
#include "KVRTestAsm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/KVRTestSupport.h"

namespace kvr::test {

std::vector<uint8_t> Assemble(const std::string& AText, uint32_t AOrigin) {
  TempDir dir;
  const std::string src = dir.Write("p.s", ".intel_syntax noprefix\n.text\n" + AText + "\n").string();
  const std::string obj = (dir.Path() / "p.o").string(), bin = (dir.Path() / "p.bin").string();
  const std::string err = (dir.Path() / "err").string();
  char origin[32];
  std::snprintf(origin, sizeof origin, "0x%X", AOrigin);
  // Linking with -Ttext resolves absolute references against the origin, and the binary format
  // leaves no headers; ld appends to the error file, keeping what as wrote.
  const std::string cmd = "as --32 -o '" + obj + "' '" + src + "' 2>'" + err + "' && ld -m elf_i386 -e 0 -Ttext=" +
                          origin + " --oformat binary -o '" + bin + "' '" + obj + "' 2>>'" + err + "'";
  if (std::system(cmd.c_str()) != 0) {
    throw std::runtime_error("assembler failed: " + ReadFileBytes(err));
  }
  const std::string b = ReadFileBytes(bin);
  return std::vector<uint8_t>(b.begin(), b.end());
}

TGuestAddr LoadAsm(TKVRCodeMemory& ACode, const std::string& AText, uint32_t* ASize) {
  // Assemble once to learn the size, then again for the address the block receives.
  const std::vector<uint8_t> probe = Assemble(AText, GuestLayout::CodeBase);
  // The text must assemble to the same length at any origin, because this count also sizes the
  // copy from the second result.
  const uint32_t size = uint32_t(probe.size());
  const TGuestAddr at = ACode.AllocCode(size);
  const std::vector<uint8_t> bytes = Assemble(AText, at);
  ACode.Memory().WriteBytes(at, bytes.data(), size);
  ACode.ProtectCode(at, size, TKVRCodeMemory::ExecutableProtection);
  if (ASize) *ASize = size;
  return at;
}

}  // namespace kvr::test
