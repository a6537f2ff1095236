// Records and arrays holding strings; string operators and indexing. Run with --check-strings:
// every string made here is released by the end.
type TPair = record
  name: string;
  count: integer;
end;
type TBag = record
  pair: TPair;
  tags: array [1..3] of string;
end;
var ok: boolean;
ok := true;
var p, q: TPair;
p.name := 'alpha';
p.count := 3;
q := p;
q.name := q.name + '!';
if (p.name <> 'alpha') or (q.name <> 'alpha!') or (q.count <> 3) then begin ConsoleWriteln('FAIL record copy'); ok := false; end;
var bag: TBag;
bag.pair := q;
bag.tags[1] := 'x';
bag.tags[2] := bag.tags[1] + 'y';
bag.tags[3] := bag.pair.name;
if (bag.tags[2] <> 'xy') or (bag.tags[3] <> 'alpha!') then begin ConsoleWriteln('FAIL nested'); ok := false; end;
var words: array [0..4] of string;
var other: array [0..4] of string;
var i: integer;
for i := 0 to 4 do words[i] := 'w';
other := words;
words[0] := 'changed';
if other[0] <> 'w' then begin ConsoleWriteln('FAIL array copy'); ok := false; end;
function makePair(n: string): TPair;
begin
  result.name := n + n;
  result.count := 2;
end;
p := makePair('ab');
if (p.name <> 'abab') or (p.count <> 2) then begin ConsoleWriteln('FAIL record result'); ok := false; end;
function countName(r: TPair): integer;
begin
  r.name := 'local';
  result := r.count;
end;
if (countName(p) <> 2) or (p.name <> 'abab') then begin ConsoleWriteln('FAIL record by value'); ok := false; end;
var s, t: string;
s := 'hello';
t := s;
s[1] := 'j';
if (s <> 'jello') or (t <> 'hello') then begin ConsoleWriteln('FAIL char store'); ok := false; end;
if s[2] <> t[2] then begin ConsoleWriteln('FAIL char read'); ok := false; end;
var c: char;
c := t[1];
s[5] := c;
if s <> 'jellh' then begin ConsoleWriteln('FAIL char variable store'); ok := false; end;
if not ('abc' < 'abd') or ('b' <= 'a') or not (s > t) or (s = t) then begin ConsoleWriteln('FAIL string compare'); ok := false; end;
i := 0;
while i < 3 do begin
  var inner: string = 'loop';
  inner := inner + 'x';
  i := i + 1;
  if i = 2 then continue;
end;
s := '';
if s <> '' then begin ConsoleWriteln('FAIL empty string'); ok := false; end;
if ok then ConsoleWriteln('OK');
