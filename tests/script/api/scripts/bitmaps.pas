// Bitmaps in each format: pixels through the format's canvas, saved as BMP and Targa and read back.
var bm, back, w, h, i, bits: integer;
var r, g, b, a: float;
procedure Show(bmp, x, y: integer);
begin
  r := -1; g := -1; b := -1; a := -1;
  GetBitmapPixel(bmp, x, y, r, g, b, a);
  ConsoleWriteln('  ' + IntToStr(Round(r * 255)) + ' ' + IntToStr(Round(g * 255)) + ' ' + IntToStr(Round(b * 255)) + ' ' + IntToStr(Round(a * 255)));
end;
procedure Paint(bmp: integer);
begin
  SetBitmapPixel(bmp, 0, 0, 1, 0, 0, 1);
  SetBitmapPixel(bmp, 1, 0, 0.2, 0.6, 0.9, 0.5);
  SetBitmapPixel(bmp, 0, 1, 0.5, 0.5, 0.5, 0);
  SetBitmapPixel(bmp, 1, 1, 0.1, 0.1, 0.1, 0.25);
  SetBitmapPixel(bmp, 2, 0, 1, 1, 1, 1);
end;
procedure ShowAll(bmp: integer);
begin
  Show(bmp, 0, 0);
  Show(bmp, 1, 0);
  Show(bmp, 0, 1);
  Show(bmp, 1, 1);
end;
for i := 0 to 7 do
begin
  case i of
    0: bits := 1;
    1: bits := 4;
    2: bits := 8;
    3: bits := 15;
    4: bits := 16;
    5: bits := 24;
    6: bits := 32;
  else bits := 12;
  end;
  bm := CreateBitmap;
  SetBitmapSize(bm, 2, 2);
  SetBitmapFormat(bm, 24);
  SetBitmapFormat(bm, bits);
  ConsoleWriteln('format ' + IntToStr(bits) + ': ' + IntToStr(GetBitmapFormat(bm)));
  Paint(bm);
  ShowAll(bm);
  SaveBitmap(bm, 'out\bm' + IntToStr(bits) + '.bmp');
  back := CreateBitmap;
  LoadBitmap(back, 'out\bm' + IntToStr(bits) + '.bmp');
  GetBitmapSize(back, w, h);
  ConsoleWriteln(' bmp ' + IntToStr(w) + 'x' + IntToStr(h) + ' ' + IntToStr(GetBitmapFormat(back)));
  ShowAll(back);
  FreeBitmap(back);
  FreeBitmap(bm);
end;
for i := 0 to 1 do
begin
  if i = 0 then bits := 24 else bits := 32;
  bm := CreateBitmapTGA;
  SetBitmapSize(bm, 2, 2);
  SetBitmapFormat(bm, bits);
  Paint(bm);
  SaveBitmap(bm, 'out\tga' + IntToStr(bits) + '.tga');
  back := CreateBitmapTGA;
  LoadBitmap(back, 'out\tga' + IntToStr(bits) + '.tga');
  GetBitmapSize(back, w, h);
  ConsoleWriteln('tga ' + IntToStr(w) + 'x' + IntToStr(h) + ' ' + IntToStr(GetBitmapFormat(back)));
  ShowAll(back);
  FreeBitmap(back);
  FreeBitmap(bm);
end;
// A Targa image of a format the writer cannot write saves nothing.
bm := CreateBitmapTGA;
SetBitmapSize(bm, 1, 1);
SetBitmapFormat(bm, 16);
SaveBitmap(bm, 'out\tga16.tga');
ConsoleWriteln(BoolToStr(IsFileExists('out\tga16.tga')));
// Sizes above the bound, pixels outside, forged and freed handles: nothing changes.
SetBitmapSize(bm, 16385, 2);
SetBitmapSize(bm, -1, 2);
GetBitmapSize(bm, w, h);
ConsoleWriteln(IntToStr(w) + 'x' + IntToStr(h));
SetBitmapPixel(bm, 5, 0, 1, 1, 1, 1);
Show(bm, 5, 0);
FreeBitmap(bm);
w := 3;
GetBitmapSize(bm, w, h);
SetBitmapSize(123456789, 4, 4);
SaveBitmap(123456789, 'out\forged.bmp');
ConsoleWriteln(IntToStr(w) + ' ' + IntToStr(GetBitmapFormat(bm)) + ' ' + BoolToStr(IsFileExists('out\forged.bmp')));
bm := CreateBitmap;
SaveBitmap(bm, '../escape.bmp');
LoadBitmap(bm, '/etc/hostname');
FreeBitmap(bm);
