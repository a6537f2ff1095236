// File names, dates and the file layer's existence test; names that leave the folder are refused.
ConsoleWriteln(ExtractFileName('maps\sub\a.b.c'));
ConsoleWriteln(ExtractFileName('x/y/name.tar.gz'));
ConsoleWriteln(ExtractFileName('a.b'));
ConsoleWriteln(ExtractFileName('plain'));
ConsoleWriteln(ExtractFileName('a.b.c.d'));
ConsoleWriteln(ExtractFileExt('a.b.c'));
ConsoleWriteln('[' + ExtractFileExt('noext') + ']');
ConsoleWriteln(ExtractFilePath('dir\sub\f.txt'));
// 2020-05-17 13:45:30 as a pd file date-time
var pd: integer;
pd := 40 * 33554432 + 5 * 2097152 + 17 * 65536 + 13 * 2048 + 45 * 32 + 15;
ConsoleWriteln(DateTimeFormat('yyyy-mm-dd hh:nn:ss', pd));
ConsoleWriteln('[' + DateTimeFormat('yyyy-mm-dd', 0) + ']');
ConsoleWriteln(IntToStr(StrLength(DateTimeNow('yyyymmdd'))));
ConsoleWriteln(IntToStr(FileAge('missing.file')));
ConsoleWriteln(IntToStr(FileAge('../outside.txt')));
ConsoleWriteln(IntToStr(FileAge('/etc/hostname')));
ConsoleWriteln(BoolToStr(FileAge('present.txt') > 0));
ConsoleWriteln(BoolToStr(IsFileExists('present.txt')));
ConsoleWriteln(BoolToStr(IsFileExists('missing.file')));
ConsoleWriteln(BoolToStr(IsFileExists('../outside.txt')));
