// Disk files inside the folder are copied, renamed, moved and deleted; names outside change nothing.
var fs: integer;
// On the disk itself (the file layer remembers files it has found).
function Exists(const name: string): boolean;
begin
  result := FileAge(name) <> -1;
end;
fs := OpenFileWrite('work\a.txt');
WriteInteger(fs, 1234);
CloseFile(fs);
CopyFileStream('work\a.txt', 'work\b.txt');
ConsoleWriteln(BoolToStr(Exists('work\b.txt')));
RenameFileStream('work\b.txt', 'work\c.txt');
ConsoleWriteln(BoolToStr(Exists('work\b.txt')) + ' ' + BoolToStr(Exists('work\c.txt')));
RenameFileStream('work\c.txt', 'work\a.txt');
ConsoleWriteln(BoolToStr(Exists('work\c.txt')));
MoveFileStream('work\c.txt', 'work\d.txt');
ConsoleWriteln(BoolToStr(Exists('work\c.txt')) + ' ' + BoolToStr(Exists('work\d.txt')));
fs := OpenFileRead('work\d.txt');
ConsoleWriteln(IntToStr(SizeFile(fs)));
CloseFile(fs);
DeleteFileStream('work\d.txt');
ConsoleWriteln(BoolToStr(Exists('work\d.txt')));
DeleteFileStream('../outside.txt');
CopyFileStream('../outside.txt', 'work\stolen.txt');
CopyFileStream('work\a.txt', '../outside.txt');
MoveFileStream('../outside.txt', 'work\moved.txt');
RenameFileStream('work\a.txt', '../renamed.txt');
ConsoleWriteln(BoolToStr(Exists('work\stolen.txt')) + ' ' + BoolToStr(Exists('work\moved.txt')) + ' ' + BoolToStr(Exists('work\a.txt')));
