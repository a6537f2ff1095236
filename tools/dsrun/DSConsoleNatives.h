#pragma once
// The console natives of the command-line runner: ConsoleWrite, ConsoleWriteln, ConsoleRead,
// ConsoleReadln, ConsoleClear and ConsoleWriteToFile. Output goes to standard output and to a
// transcript that ConsoleWriteToFile saves.
namespace kvr {
class TDSManager;
void RegisterConsoleNatives(TDSManager& manager);
}  // namespace kvr
