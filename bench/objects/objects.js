// The object-model programs of bench/objects-vs-node, as JS for
// node --jitless; objects.game.txt holds the same as game code. Run as
// node objects.js NAME: prints the result, and "time_ms N" to standard error.
'use strict';
const N = 1000000;

function member() {
  const o = { x: 0 };
  for (let i = 0; i < N; i++) o.x = o.x + 1;
  return o.x;
}

function method() {
  function A() {}
  A.prototype.get = function () { return this.v; };
  function B() {}
  B.prototype = new A();
  function C() { this.v = 1; }
  C.prototype = new B();
  const o = new C();
  let s = 0;
  for (let i = 0; i < N; i++) s = s + o.get();
  return s;
}

function call() {
  const o = { add: function (a, b) { return a + b; } };
  let s = 0;
  for (let i = 0; i < N; i++) s = o.add(s, 1);
  return s;
}

function literal() {
  let s = 0;
  for (let i = 0; i < N; i++) { const o = { a: i, b: 1 }; s = s + o.b; }
  return s;
}

function closure() {
  let step = 1;
  const f = function () { return step; };
  let s = 0;
  for (let i = 0; i < N; i++) s = s + f();
  return s;
}

// charCodeAt over every unit of a text of n characters (ASCII and Cyrillic).
function charcode(n) {
  let t = 'abcdef\u0436\u0437\u0438\u0439';
  while (t.length < n) t = t + t;
  t = t.slice(0, n);
  let s = 0;
  for (let i = 0; i < n; i++) s = s + t.charCodeAt(i);
  return s;
}
const charcode10k = () => charcode(10000);
const charcode100k = () => charcode(100000);

// A text of 10,000 words split at its spaces and joined again.
function splitjoin() {
  let t = 'abc def ghi jkl mno pqr stu vwx yz0 123 ';
  while (t.length < 40000) t = t + t;
  t = t.slice(0, 39999);
  const words = t.split(' ');
  return words.join('-').length;
}

function push() {
  const a = [];
  for (let i = 0; i < N; i++) a.push(i);
  let s = 0;
  for (let i = 0; i < N; i++) s = s + a[i];
  return s;
}

function sort() {
  const a = [];
  for (let i = 0; i < 100000; i++) a.push((i * 7919) % 100003);
  a.sort(function (x, y) { return x - y; });
  return a[12345];
}

const programs = { member, method, call, literal, closure, push, sort, charcode10k, charcode100k, splitjoin };
const name = process.argv[2];
if (!programs[name]) { console.error('objects.js: no program ' + name); process.exit(2); }
const started = process.hrtime.bigint();
const result = programs[name]();
const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
console.log(String(result));
console.error('time_ms ' + elapsed.toFixed(3));
