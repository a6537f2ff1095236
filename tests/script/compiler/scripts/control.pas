// Case with ranges, while, repeat, both for forms, named loops with break and continue.
var i, n, sum: integer;
var ok: boolean;
ok := true;
sum := 0;
for i := 1 to 10 do
  case i of
    1, 3..5: sum := sum + 1;
    4: sum := sum + 100;
    6..7: sum := sum + 10;
  else sum := sum + 1000;
  end;
// 1,3,4,5 -> 4; 6,7 -> 20; 2,8,9,10 -> 4000
if sum <> 4024 then begin ConsoleWriteln('FAIL case'); ok := false; end;
n := 0; i := 0;
while i < 5 do begin i := i + 1; n := n + i; end;
if n <> 15 then begin ConsoleWriteln('FAIL while'); ok := false; end;
n := 0;
repeat n := n + 2; until n >= 7;
if n <> 8 then begin ConsoleWriteln('FAIL repeat'); ok := false; end;
n := 0;
for i := 1 to 0 do n := n + 1;
if n <> 0 then begin ConsoleWriteln('FAIL empty for'); ok := false; end;
for i := 5 downto 1 do n := n + i;
if (n <> 15) or (i <> 0) then begin ConsoleWriteln('FAIL downto'); ok := false; end;
n := 0;
for (var k: integer = 0; k < 3; k := k + 1) do n := n + 1;
if n <> 3 then begin ConsoleWriteln('FAIL three-part for'); ok := false; end;
n := 0;
for (;;) do begin n := n + 1; if n = 4 then break; end;
if n <> 4 then begin ConsoleWriteln('FAIL endless for'); ok := false; end;
n := 0; i := 0;
while [outer] i < 10 do begin
  i := i + 1;
  var j: integer = 0;
  while [inner] j < 10 do begin
    j := j + 1;
    if j = 2 then continue(inner);
    if j = 4 then break(inner);
    if i = 3 then break(outer);
    n := n + 1;
  end;
end;
// i = 1, 2: j = 1, 3 counted; i = 3 leaves at j = 1
if (n <> 4) or (i <> 3) then begin ConsoleWriteln('FAIL named loops'); ok := false; end;
n := 10;
sum := 0;
for i := 1 to n do begin sum := sum + 1; n := 3; end;
if sum <> 3 then begin ConsoleWriteln('FAIL bound re-evaluated'); ok := false; end;
try n := 1; except n := 2; end;
if n <> 1 then begin ConsoleWriteln('FAIL try except'); ok := false; end;
if ok then ConsoleWriteln('OK');
