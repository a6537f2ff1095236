// Functions, recursion, nested functions with static links, var parameters, string results.
var ok: boolean;
ok := true;
function fib(n: integer): integer;
begin
  if n < 2 then result := n else result := fib(n - 1) + fib(n - 2);
end;
if fib(20) <> 6765 then begin ConsoleWriteln('FAIL fib'); ok := false; end;
procedure swap(var a: integer; var b: integer);
begin
  var t: integer = a;
  a := b; b := t;
end;
var x, y: integer;
x := 1; y := 2; swap(x, y);
if (x <> 2) or (y <> 1) then begin ConsoleWriteln('FAIL var params'); ok := false; end;
function outer(n: integer): integer;
begin
  var acc: integer = 0;
  procedure addTo(k: integer);
  begin
    acc := acc + k * n;
  end;
  addTo(1); addTo(2);
  result := acc;
end;
if outer(10) <> 30 then begin ConsoleWriteln('FAIL static link'); ok := false; end;
function twice(s: string): string;
begin
  s := s + s;
  result := s;
end;
var s: string;
s := 'ab';
if twice(s) <> 'abab' then begin ConsoleWriteln('FAIL string result'); ok := false; end;
if s <> 'ab' then begin ConsoleWriteln('FAIL by-value string unchanged'); ok := false; end;
function early(n: integer): string;
begin
  var t: string = 'x';
  result := t;
  if n > 0 then exit;
  result := 'never';
end;
if early(1) <> 'x' then begin ConsoleWriteln('FAIL exit'); ok := false; end;
function firstArg(a: integer; b: integer): integer;
begin
  result := a * 10 + b;
end;
if firstArg(1, 2) <> 12 then begin ConsoleWriteln('FAIL argument order'); ok := false; end;
type TCounter = record
  n: integer;
  procedure bump(k: integer);
  begin
    n := n + k;
  end;
  function get: integer;
  begin
    result := self.n;
  end;
end;
var counter: TCounter;
counter.bump(3);
counter.bump(4);
if counter.get <> 7 then begin ConsoleWriteln('FAIL methods'); ok := false; end;
if ok then ConsoleWriteln('OK');
