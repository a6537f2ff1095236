#pragma once
// The fields of the system's binary streams (maps, replays, game state): length-prefixed strings,
// 32-bit integers and marker strings that bracket a section. A missing stream makes every routine
// do nothing and give its neutral value; lengths are bounded by what remains of the stream.
#include <cstdint>
#include <string>

namespace kvr {

class TStream;

void WriteStreamString(TStream* Stream, const std::string& Text);
// Empty when the length cannot be read; a negative length, or one larger than what remains,
// reads nothing further and gives an empty text.
void ReadStreamString(TStream* Stream, std::string& Text);
void WriteStreamWideString(TStream* Stream, const std::u16string& Text);
void ReadStreamWideString(TStream* Stream, std::u16string& Text);
void WriteStreamInteger(TStream* Stream, int32_t Value);
// 0 for no stream or fewer than four bytes left.
int32_t ReadStreamInteger(TStream* Stream);
// Moves forward by the block's length, at most to the end of the stream and never backwards.
void SkipStreamBlock(TStream* Stream);
bool MatchStreamTag(TStream* Stream, const std::string& Tag, bool Consume);
bool SeekStreamTag(TStream* Stream, const std::string& Tag);

bool IsDigitsOnly(const std::string& Text);
int64_t MakeInt64(int32_t High, int32_t Low);
void SplitInt64(int64_t Value, int32_t& High, int32_t& Low);
int32_t JoinWords(uint16_t Low, uint16_t High);
uint16_t GetWordOf(int32_t Value, int Index);
uint16_t JoinBytes(uint8_t Low, uint8_t High);
uint8_t GetByteOf(uint16_t Value, int Index);

}  // namespace kvr
