-- The fourteen algorithms of the interpreter benchmark, as algorithms.game.txt
-- has them for playform. Usage: lua5.4 algorithms.lua NAME; prints the result
-- and, on standard error, "time_ms N" for the run.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function add_pair(a, b) return a + b end

local function tree_make(d)
  if d > 0 then return {tree_make(d - 1), tree_make(d - 1)} end
  return {0, 0}
end

local function tree_check(t, d)
  if d > 0 then return tree_check(t[1], d - 1) + tree_check(t[2], d - 1) + 1 end
  return 1
end

local function tree3_make(d)
  if d > 0 then return {tree3_make(d - 1), tree3_make(d - 1), d} end
  return {0, 0, 0}
end

local function tree3_check(t, d)
  if d > 0 then return tree3_check(t[1], d - 1) + tree3_check(t[2], d - 1) + t[3] end
  return 1
end

local function tern_make(d)
  if d > 0 then return {tern_make(d - 1), tern_make(d - 1), tern_make(d - 1)} end
  return {0, 0, 0}
end

local function tern_check(t, d)
  if d > 0 then return tern_check(t[1], d - 1) + tern_check(t[2], d - 1) + tern_check(t[3], d - 1) + 1 end
  return 1
end

local algorithms = {
  fib_main = function() return fib(27) end,
  count_main = function()
    local i, s = 0, 0
    while i < 10000000 do
      s = s + i * 3 - 1
      i = i + 1
    end
    return s
  end,
  string_main = function()
    local s, i = "", 0
    while i < 100000 do
      s = s .. "x"
      i = i + 1
    end
    return #s
  end,
  array_main = function()
    local a, i = {}, 0
    while i < 1000000 do
      a[i] = i
      i = i + 1
    end
    local s = 0
    i = 0
    while i < 1000000 do
      s = s + a[i]
      i = i + 1
    end
    return s
  end,
  call_main = function()
    local i, s = 0, 0
    while i < 1000000 do
      s = add_pair(s, i)
      i = i + 1
    end
    return s
  end,
  object_main = function()
    local o, i = {x = 0, y = 0, z = 0}, 0
    while i < 1000000 do
      o.x = o.x + 1
      o.y = o.y + o.x
      o.z = o.y - o.x
      i = i + 1
    end
    return o.z
  end,
  builtin_main = function()
    local i, s = 0, 0
    while i < 1000000 do
      s = s + math.max(i, 500000)
      i = i + 1
    end
    return s
  end,
  text_pieces_main = function()
    local n, i = 0, 0
    while i < 100000 do
      local t, j = "", 0
      while j < 16 do
        t = t .. "abc"
        j = j + 1
      end
      n = n + #t
      i = i + 1
    end
    return n
  end,
  text_join_main = function()
    local n, i, p = 0, 0, "ab"
    while i < 100000 do
      local t, j = "", 0
      while j < 16 do
        t = t .. p .. ","
        j = j + 1
      end
      n = n + #t
      i = i + 1
    end
    return n
  end,
  text_calls_main = function()
    local n, i = 0, 0
    while i < 2000 do
      local t, j = "", 0
      while j < 100 do
        t = t .. tostring(j) .. ","
        j = j + 1
      end
      n = n + #t
      i = i + 1
    end
    return n
  end,
  small_arrays_main = function()
    local n, i = 0, 0
    while i < 8 do
      n = n + tree_check(tree_make(14), 14)
      i = i + 1
    end
    return n
  end,
  array_trios_main = function()
    local n, i = 0, 0
    while i < 8 do
      n = n + tree3_check(tree3_make(14), 14)
      i = i + 1
    end
    return n
  end,
  array_ternary_main = function()
    local n, i = 0, 0
    while i < 10 do
      n = n + tern_check(tern_make(9), 9)
      i = i + 1
    end
    return n
  end,
  array_list_main = function()
    local n, r = 0, 0
    while r < 20 do
      local l, i = {}, 0
      while i < 10000 do
        l[i + 1] = {i, i * 2}
        i = i + 1
      end
      i = 0
      while i < 10000 do
        local q = l[i + 1]
        n = n + q[1] + q[2]
        i = i + 1
      end
      r = r + 1
    end
    return n
  end,
}

-- record_sort, entity_arrays and number_ternary, as the game text has them.
local function rec_less(a, b)
  if a[1] < b[1] then return 1 end
  if a[1] > b[1] then return 0 end
  if a[2] < b[2] then return 1 end
  return 0
end

algorithms.record_sort_main = function()
  local n, l, i = 1500, {}, 0
  while i < n do
    l[i] = {(i * 7919 + 13) % 1000, i}
    i = i + 1
  end
  i = 1
  while i < n do
    local r, j = l[i], i - 1
    while j >= 0 and rec_less(r, l[j]) ~= 0 do
      l[j + 1] = l[j]
      j = j - 1
    end
    l[j + 1] = r
    i = i + 1
  end
  local s = 0
  i = 0
  while i < n do
    s = s + l[i][2] * i
    i = i + 1
  end
  return s
end

algorithms.entity_arrays_main = function()
  local self = {ent_x = {}, ent_y = {}, ent_vx = {}, ent_vy = {}}
  local i = 0
  while i < 240 do
    self.ent_x[i] = i * 5
    self.ent_y[i] = i * 3
    self.ent_vx[i] = i % 7 - 3
    self.ent_vy[i] = i % 5 - 2
    i = i + 1
  end
  local f = 0
  while f < 1024 do
    i = 0
    while i < 240 do
      self.ent_x[i] = self.ent_x[i] + self.ent_vx[i]
      if self.ent_x[i] < 0 or self.ent_x[i] > 1000 then self.ent_vx[i] = 0 - self.ent_vx[i] end
      self.ent_y[i] = self.ent_y[i] + self.ent_vy[i]
      if self.ent_y[i] < 0 or self.ent_y[i] > 1000 then self.ent_vy[i] = 0 - self.ent_vy[i] end
      i = i + 1
    end
    f = f + 1
  end
  f = 0
  i = 0
  while i < 240 do
    f = f + self.ent_x[i] + self.ent_y[i]
    i = i + 1
  end
  return f
end

local function numtern_make(d)
  if d > 0 then return {numtern_make(d - 1), numtern_make(d - 1), numtern_make(d - 1)} end
  return 2
end

local function numtern_count(t)
  if type(t) == "table" then return numtern_count(t[1]) + numtern_count(t[2]) + numtern_count(t[3]) end
  return t
end

algorithms.number_ternary_main = function()
  local n, i = 0, 0
  while i < 10 do
    n = n + numtern_count(numtern_make(9))
    i = i + 1
  end
  return n
end

local run = algorithms[arg[1]]
if not run then
  io.stderr:write("unknown algorithm " .. tostring(arg[1]) .. "\n")
  os.exit(2)
end
local started = os.clock()
local result = run()
io.stderr:write(string.format("time_ms %.3f\n", (os.clock() - started) * 1000))
print(result)
