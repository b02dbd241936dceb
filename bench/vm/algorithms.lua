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

-- A state machine over texts: eight actors, a chain of comparisons over their state names.
algorithms.text_states_main = function()
  local a = {"idle", "walk", "run", "jump", "fall", "idle", "walk", "run"}
  local n, step = 0, 0
  while step < 50000 do
    local k = 0
    while k < 8 do
      local s = a[k + 1]
      if s == "idle" then
        if (step + k) % 3 == 0 then a[k + 1] = "walk" end
        n = n + 1
      elseif s == "walk" then a[k + 1] = "run"; n = n + 2
      elseif s == "run" then a[k + 1] = "jump"; n = n + 3
      elseif s == "jump" then a[k + 1] = "fall"; n = n + 4
      elseif s == "fall" then a[k + 1] = "idle"; n = n + 5
      end
      if s == "jump" then n = n + 10 end
      k = k + 1
    end
    step = step + 1
  end
  return n
end

-- Lines of words until the text holds `size` characters (bytes here: the walk and the words are the same),
-- then a walk over it one character at a time, counting the words in a table.
local function text_words(size)
  local w = {"the", "quick", "brown", "fox", "jumps", "über", "the", "lazy", "dog", "café", "and", "runs"}
  local pieces, i, characters = {}, 0, 0
  while characters < size do
    local j = 0
    while j < 140 do
      local piece = w[(i * 7 + j * j) % 12 + 1]
      pieces[#pieces + 1] = piece
      pieces[#pieces + 1] = " "
      characters = characters + utf8.len(piece) + 1
      j = j + 1
    end
    pieces[#pieces + 1] = "\n"
    characters = characters + 1
    i = i + 1
  end
  local t = table.concat(pieces)
  local m, word, words = {}, "", 0
  local p, len = 1, #t
  while p <= len do
    local c = t:byte(p)
    if c == 32 or c == 10 then
      if word ~= "" then
        m[word] = (m[word] or 0) + 1
        words = words + 1
        word = ""
      end
    else
      word = word .. t:sub(p, p)
    end
    p = p + 1
  end
  local size_of = 0
  for _ in pairs(m) do size_of = size_of + 1 end
  return size_of * 100000000 + m["the"] * 100000 + words
end
algorithms.text_words_main = function() return text_words(73000) end
algorithms.text_walk_10k_main = function() return text_words(10000) end
algorithms.text_walk_20k_main = function() return text_words(20000) end
algorithms.text_walk_40k_main = function() return text_words(40000) end
algorithms.text_walk_80k_main = function() return text_words(80000) end

-- Score and time texts: numbers formatted, padded and joined as a game's display does.
algorithms.text_scores_main = function()
  local n, i = 0, 0
  while i < 20000 do
    local frames = i * 13
    local minutes = frames // 3600
    local seconds = (frames // 60) % 60
    local hundredths = (frames % 60) * 100 // 60
    local line = "SCORE " .. string.format("%7.0f", (i * 7919) % 1000000) .. "  TIME " .. tostring(minutes) .. ":"
    local t = tostring(seconds)
    line = line .. string.rep("0", 2 - #t) .. t .. "."
    t = tostring(hundredths)
    line = line .. string.rep("0", 2 - #t) .. t
    line = line .. "  SPEED " .. string.format("%6.2f", i * 0.37)
    n = n + #line + line:byte(i % #line + 1)
    i = i + 1
  end
  return n
end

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

-- door_states, score_sort and walk_sum, as the game text has them.
algorithms.door_states_main = function()
  local d = {"shut", "opening", "open", "closing", "locked", "shut"}
  local n, t = 0, 0
  while t < 40000 do
    local i = 0
    while i < 6 do
      local s = d[i + 1]
      local nx = s
      if s == "shut" then
        if (t + i) % 4 == 0 then nx = "opening" elseif (t * i) % 7 == 3 then nx = "locked" end
        n = n + 1
      elseif s == "opening" then nx = "open"; n = n + 3
      elseif s == "open" then
        if (t + i) % 5 == 1 then nx = "clos" .. "ing" end
        n = n + 7
      elseif s == "closing" then nx = "shut"; n = n + 11
      elseif s == "locked" then
        if (t + 9 - i) % 9 == 0 then nx = "shut" end
        n = n + 13
      end
      if nx ~= s then n = n + 2 end
      d[i + 1] = nx
      i = i + 1
    end
    t = t + 1
  end
  return n
end

local function score_before(a, b)
  local x, y = a[2], b[2]
  if x > y then return 1 end
  if x < y then return 0 end
  x, y = a[1], b[1]
  if x < y then return 1 end
  return 0
end

algorithms.score_sort_main = function()
  local names = {"ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal"}
  local n, l, i = 1000, {}, 0
  while i < n do
    l[i] = {names[(i * 5) % 8 + 1], (i * 37) % 101}
    i = i + 1
  end
  i = 1
  while i < n do
    local r, j = l[i], i - 1
    while j >= 0 and score_before(r, l[j]) ~= 0 do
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
    if l[i][1] == "cat" then s = s + i end
    i = i + 1
  end
  return s
end

local function walk_sum(depth, seed)
  if depth == 0 then return seed % 7 end
  local a = walk_sum(depth - 1, (seed * 3 + 1) % 1000)
  local b = walk_sum(depth - 1, (seed + 5) % 1000)
  local c = a - b
  if c < 0 then c = 0 - c end
  return a + b + c % 3
end

algorithms.walk_sum_main = function() return walk_sum(17, 1) end

-- team_sort, text_tree and entity_step, as the game text has them.
local team_names = {[0] = "kim", "lee", "max", "ned", "oli", "pam"}
local function team_before(a, b)
  local x, y = a[1], b[1]
  if x < y then return 1 end
  if x > y then return 0 end
  if a[2] > b[2] then return 1 end
  if a[2] < b[2] then return 0 end
  if a[3] < b[3] then return 1 end
  return 0
end

algorithms.team_sort_main = function()
  local n, l, i = 640, {}, 0
  while i < n do
    l[i] = {(i * 7) % 5, (i * 13) % 17, team_names[(i * 3) % 6], i}
    i = i + 1
  end
  i = 1
  while i < n do
    local r, j = l[i], i - 1
    while j >= 0 and team_before(r, l[j]) ~= 0 do
      l[j + 1] = l[j]
      j = j - 1
    end
    l[j + 1] = r
    i = i + 1
  end
  local s = 0
  i = 0
  while i < n do
    s = (s * 31 + l[i][4]) % 999983
    i = i + 1
  end
  return s
end

local function tag_walk(depth, seed)
  local kind = "bough"
  local r = seed % 3
  if r == 0 then
    kind = "leaf"
  elseif r == 1 then
    kind = "twig"
  end
  if depth == 0 then
    if kind == "leaf" then return 1 end
    if kind == "twig" then return 2 end
    return 3
  end
  local left = tag_walk(depth - 1, (seed * 5 + 1) % 997)
  local right = tag_walk(depth - 1, (seed * 7 + 3) % 991)
  local path = kind .. "/"
  if kind == "twig" then path = path .. "t" end
  local total = left + right
  if path == "leaf/" then total = total + 1 end
  if path == "twig/t" then total = total * 2 % 100003 end
  return total
end

algorithms.text_tree_main = function() return tag_walk(15, 1) end

local function bounce(x, v)
  if x + v < 0 then return 0 - v end
  if x + v > 400 then return 0 - v end
  return v
end

algorithms.entity_step_main = function()
  local self = {st_px = {}, st_vx = {}, st_hp = {}}
  local i = 0
  while i < 176 do
    self.st_px[i] = (i * 37) % 400
    self.st_vx[i] = i % 9 - 4
    self.st_hp[i] = 100
    i = i + 1
  end
  local f = 0
  while f < 720 do
    i = 0
    while i < 176 do
      self.st_vx[i] = bounce(self.st_px[i], self.st_vx[i])
      self.st_px[i] = self.st_px[i] + self.st_vx[i]
      if self.st_px[i] < 50 then self.st_hp[i] = self.st_hp[i] - 1 end
      i = i + 1
    end
    f = f + 1
  end
  local s = 0
  i = 0
  while i < 176 do
    s = s + self.st_px[i] + self.st_hp[i] * 3
    i = i + 1
  end
  return s
end

-- particle_drift, as the game text has it.
algorithms.particle_drift_main = function()
  local px, py, vx, vy = {}, {}, {}, {}
  local i = 0
  while i < 400 do
    px[i] = i % 20 * 1.5
    py[i] = 0
    vx[i] = i % 7 * 0.5 - 1.5
    vy[i] = 0
    i = i + 1
  end
  local f = 0
  while f < 500 do
    i = 0
    while i < 400 do
      local v = vy[i] * 0.98 + 0.25
      local y = py[i] + v
      if y > 100.5 then
        y = 100.5
        v = v * -0.75
      end
      py[i] = y
      vy[i] = v
      px[i] = px[i] + vx[i] * 0.5
      i = i + 1
    end
    f = f + 1
  end
  local s = 0
  i = 0
  while i < 400 do
    s = s + py[i] + px[i]
    i = i + 1
  end
  return math.floor(s * 1000)
end

-- text_backward: a text of about 40,000 characters walked from its last
-- character to its first, summing the codes.
algorithms.text_backward_main = function()
  local pieces, characters = {}, 0
  while characters < 40000 do
    pieces[#pieces + 1] = "the quick \u{fc}ber fox "
    characters = characters + 19
  end
  local t = table.concat(pieces)
  local s, n, i = 0, 0, #t + 1
  while true do
    local j = utf8.offset(t, -1, i)
    if not j then break end
    s = s + utf8.codepoint(t, j)
    n = n + 1
    i = j
  end
  return n * 100000000 + s
end

-- text_wrap: a paragraph of about 40,000 single-byte characters wrapped into
-- lines of at most 40, twenty times (string.sub, string.byte, string.find).
algorithms.text_wrap_main = function()
  local pieces, characters = {}, 0
  local piece = "a paragraph of plain words wrapped into lines by finding spaces "
  while characters < 40000 do
    pieces[#pieces + 1] = piece
    characters = characters + #piece
  end
  local t = table.concat(pieces)
  local n, lines, s = #t, 0, 0
  for _ = 1, 20 do
    local p = 1
    while p <= n do
      local line = t:sub(p, p + 40)
      if #line <= 40 then
        lines = lines + 1
        s = s + #line
        break
      end
      local k = 41
      while line:byte(k) ~= 32 do k = k - 1 end
      local w = line:sub(1, k - 1)
      s = s + #w + (w:find(" ", 1, true) or 0)
      lines = lines + 1
      p = p + k
    end
  end
  return lines * 1000000 + s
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
