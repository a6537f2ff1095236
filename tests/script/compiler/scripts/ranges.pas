// Run with --range-checks: out-of-range accesses report and touch a zeroed scratch element.
type TItem = record
  x: integer;
  s: string;
end;
var a: array [1..10] of integer;
var items: array [0..1] of TItem;
var names: array [1..2] of string;
var guard: integer;
var ok: boolean;
var i: integer;
ok := true;
guard := 77;
for i := 1 to 10 do a[i] := i;
i := 11;
a[i] := 5;
if a[i] <> 0 then begin ConsoleWriteln('FAIL load of out-of-range element'); ok := false; end;
if (a[10] <> 10) or (guard <> 77) then begin ConsoleWriteln('FAIL store not dropped'); ok := false; end;
items[2].x := 9;
items[2].s := 'dropped';
if (items[2].x <> 0) or (items[2].s <> '') then begin ConsoleWriteln('FAIL record element'); ok := false; end;
procedure setVar(var v: string);
begin
  v := 'set';
end;
setVar(names[3]);
if (names[1] <> '') or (names[2] <> '') then begin ConsoleWriteln('FAIL var argument'); ok := false; end;
if ok then ConsoleWriteln('OK');
