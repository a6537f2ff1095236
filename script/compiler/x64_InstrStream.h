#pragma once
// Encodes one command list into one block of x86 machine code in code memory: resolves symbolic
// argument parts (sizes, frame sizes, variable addresses), encodes each command from its template,
// records every field that depends on a code address, places the block, binds the code addresses
// of functions and labels and patches the recorded fields. Each jump and call has the one size
// its template gives, so one encoding pass suffices.
#include <cstdint>
#include <vector>

#include "script/compiler/x64_Command.h"
#include "script/compiler/x64_Instruction.h"

namespace kvr {

class TX64CodeMemory;

struct TX64FixUp {
  uint32_t Position;
  ReferenceKind Kind;  // 1, 2 or 3
  OperandSizeCode Size;
  IX64Symbol* Symbol;
  int32_t StoredValue;
};

struct TX64Bind {
  uint32_t Position;
  uint8_t Kind;  // always 3
  IX64Symbol* Symbol;
};

struct TX64AssembledBlock {
  uint32_t Code = 0;  // guest address
  uint32_t Size = 0;
  bool Executable = false;
  uint32_t OldProtection = 0;
};

class TX64_InstrStream : public TX64_Commands {
public:
  // Encodes the stream's commands into a block of this code memory. On success the caller owns
  // the block and the stream is empty; on failure nothing stays allocated.
  bool Assemble(TX64CodeMemory& memory, TX64AssembledBlock& out);

  // The same in two steps for a caller that streams its commands instead of adding them: Encode
  // resolves a copy of one command's symbolic parts (every size and address it names must be
  // known by then) and appends its bytes; Place then does what Assemble does after encoding.
  bool Encode(const CommandRecord& command);
  bool Encode(const std::string& mnemonic, const InstrArgument& first = InstrArgument{},
              const InstrArgument& second = InstrArgument{});
  bool Place(TX64CodeMemory& memory, TX64AssembledBlock& out);
  // Room for this many code bytes before the storage has to grow.
  void ReserveBytes(uint32_t count) { FCode.reserve(count); }

  void EmitByte(uint8_t value);
  void AddFixUp(ReferenceKind kind, OperandSizeCode size, int32_t storedValue, IX64Symbol* symbol);
  // Accepted for a label or a function only.
  bool AddBind(IX64Symbol* symbol);

  uint32_t Length() const { return uint32_t(FCode.size()); }
  uint32_t Capacity() const { return FCapacity; }
  const std::vector<uint8_t>& Bytes() const { return FCode; }
  int FixUpCount() const { return int(FFixUps.size()); }
  int BindCount() const { return int(FBinds.size()); }

private:
  bool ResolveReferences();
  bool ResolveArgument(InstrArgument& arg);
  bool EncodeCommand(const CommandRecord& command);
  void EmitField(int32_t value, uint16_t sizeFlag, ReferenceKind kind, IX64Symbol* symbol);
  void Reset();

  std::vector<uint8_t> FCode;
  uint32_t FCapacity = 0;
  std::vector<TX64FixUp> FFixUps;
  std::vector<TX64Bind> FBinds;
  EncodedInstruction FCurrent;
};

}  // namespace kvr
