-- The container operations of bench/containers-vs-lua over Lua tables; the
-- same sequence as containers.game.txt, key for key. Run as
-- lua5.4 containers.lua NAME: the checksum on standard output, the time of
-- the run in milliseconds on standard error ("time_ms N").
local N = 100000

-- The one key generator of both sides: distinct for every i below 1000003.
local function key(i) return (i * 7919) % 1000003 end
local function text_key(i) return "k" .. tostring(key(i)) end

local function fill_num(m)
  local i = 0
  while i < N do
    local k = key(i)
    if m[k] == nil then m[k] = i end
    i = i + 1
  end
end

local function fill_text(m)
  local i = 0
  while i < N do
    local k = text_key(i)
    if m[k] == nil then m[k] = i end
    i = i + 1
  end
end

local function fill_list(t)
  local i = 0
  while i < N do
    t[i + 1] = key(i)
    i = i + 1
  end
end

-- 1 for an empty table, else 0 (the delete checksum).
local function left(m) return next(m) == nil and 1 or 0 end

local function find(m, keyOf)
  local s, i = 0, N // 2
  while i < N // 2 + N do
    if m[keyOf(i)] ~= nil then s = s + 1 end
    i = i + 1
  end
  return s
end

local function delete(m, keyOf)
  local i = 0
  while i < N do
    m[keyOf(i)] = nil
    i = i + 1
  end
  return left(m)
end

local operations = {
  empty = function()
    local i = 0
    while i < N do i = i + 1 end
    return i
  end,
  map_insert_num = function() local m = {}; fill_num(m); return m[key(N - 1)] end,
  map_find_num = function() local m = {}; fill_num(m); return find(m, key) end,
  map_delete_num = function() local m = {}; fill_num(m); return delete(m, key) end,
  map_insert_text = function() local m = {}; fill_text(m); return m[text_key(N - 1)] end,
  map_find_text = function() local m = {}; fill_text(m); return find(m, text_key) end,
  map_delete_text = function() local m = {}; fill_text(m); return delete(m, text_key) end,
  map_iterate_text = function()
    local m = {}
    fill_text(m)
    local c = 0
    local k = next(m)
    while k ~= nil do
      c = c + 1
      k = next(m, k)
    end
    return c
  end,
  list_append = function() local t = {}; fill_list(t); return #t end,
  list_read = function()
    local t = {}
    fill_list(t)
    local s, i = 0, 0
    while i < N do
      s = s + t[i + 1]
      i = i + 1
    end
    return s
  end,
  list_find_index = function()
    local t = {}
    fill_list(t)
    local s, j = 0, 0
    while j < 1000 do
      local v = key(j * 100)
      local k, n = 1, #t
      while k <= n do
        if t[k] == v then
          s = s + (k - 1)
          break
        end
        k = k + 1
      end
      j = j + 1
    end
    return s
  end,
  list_delete = function()
    local t = {}
    fill_list(t)
    local j = 0
    while j < 10000 do
      table.remove(t, (j * 7919) % (N - j) + 1)
      j = j + 1
    end
    return #t + t[1] + t[#t // 2 + 1]
  end,
}

local run = operations[arg[1]]
if not run then
  io.stderr:write("unknown operation " .. tostring(arg[1]) .. "\n")
  os.exit(2)
end
local started = os.clock()
local result = run()
io.stderr:write(string.format("time_ms %.3f\n", (os.clock() - started) * 1000))
print(result)
