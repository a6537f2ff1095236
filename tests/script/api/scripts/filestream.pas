// The manager's file stream: integers written, read back, and read past the end.
OpenFileStreamForWrite('out\stream.bin');
FileStreamWriteInteger(42);
FileStreamWriteInteger(-7);
CloseFileStream;
ConsoleWriteln(IntToStr(FileStreamReadInteger));
OpenFileStreamForRead('out\stream.bin');
ConsoleWriteln(IntToStr(FileStreamReadInteger));
ConsoleWriteln(IntToStr(FileStreamReadInteger));
ConsoleWriteln(IntToStr(FileStreamReadInteger));
OpenFileStreamForRead('missing.bin');
ConsoleWriteln(IntToStr(FileStreamReadInteger));
OpenFileStreamForWrite('../escape.bin');
FileStreamWriteInteger(1);
CloseFileStream;
ConsoleWriteln(BoolToStr(IsFileExists('out\stream.bin')));
