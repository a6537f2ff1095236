// Processor and memory information, the program's path and registry text.
var vendor: string;
var mmx, sse, sse2, sse3, sse4, htt, amdmmx, tdn, tdn2: boolean;
var numlogproc, numcores, maxmhz, curmhz: integer;
var tp, ap, tv, av: integer;
GetHardwareCPUInfo(vendor, mmx, sse, sse2, sse3, sse4, htt, amdmmx, tdn, tdn2, numlogproc, numcores, maxmhz, curmhz);
ConsoleWriteln('vendor=' + vendor);
ConsoleWriteln('flags=' + BoolToStr(mmx) + ' ' + BoolToStr(sse) + ' ' + BoolToStr(sse2) + ' ' + BoolToStr(sse3) + ' ' + BoolToStr(sse4) + ' ' + BoolToStr(htt));
ConsoleWriteln('counts=' + BoolToStr((numlogproc >= 1) and (numcores >= 1)) + ' ' + BoolToStr(maxmhz >= 0));
GetHardwareRAMInfo(tp, ap, tv, av);
ConsoleWriteln('memory=' + BoolToStr(tp > 0) + ' ' + BoolToStr((ap > 0) and (ap <= tp)) + ' ' + IntToStr(tv) + ' ' + BoolToStr((av > 0) and (av <= tv)));
ConsoleWriteln('program=' + ExtractFileName(GetApplicationFileName));
ConsoleWriteln('registry=[' + WindowsRegistryReadString($80000002, '\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers', '/some/program') + ']');
ConsoleWriteln('missing=[' + WindowsRegistryReadString($80000001, 'Software\None', 'x') + ']');
