#include "kscript/host/ScriptHost.h"

namespace KSCRIPT {

// The host's script globals. "#" lines are comments in the engine's script
// language, so both LOG definitions compile and the second, empty one stays.
const char* const kScriptHostChunk = R"LUA(-- Script host globals.
local rawget, rawset, setfenv, getfenv = rawget, rawset, setfenv, getfenv
local setmetatable, getmetatable, pairs, type = setmetatable, getmetatable, pairs, type

Queue = {}

function Queue.new()
  local queue = { _queue = {} }
  queue.__index = Queue
  setmetatable(queue, queue)
  return queue
end

function Queue:Clear()
  self._queue = {}
end

function Queue:Push(func, param)
  table.insert(self._queue, { func = func, param = param })
end

function Queue:PushFirst(func, param)
  table.insert(self._queue, 1, { func = func, param = param })
end

function Queue:Pop()
  if table.getn(self._queue) > 0 then
    return table.remove(self._queue, 1)
  end
end

function Queue:Empty()
  if table.getn(self._queue) == 0 then
    return true
  end
  return nil
end

function Queue:Size()
  return table.getn(self._queue)
end

function Queue:CallFirst()
  if self:Empty() then
    return
  end
  local entry = rawget(self._queue, 1)
  if type(entry.func) ~= "function" then
    return
  end
  return entry.func(unpack(entry.param or {}))
end

Sandboxes = {}
Sandbox = {}

function Sandbox.GetSandbox(name, environment)
  local box = Sandboxes[name]
  if box then
    return box
  end
  box = {
    __name = name,
    __globals = {},
    __environment = environment or {},
    _parent = getfenv(0),
  }
  box.__index = function(t, key)
    local value = rawget(__environment, key)
    if value ~= nil and value ~= false then
      return value
    end
    return _parent[key]
  end
  box.__newindex = function(t, key, value)
    rawset(__environment, key, value)
  end
  box.__environment.getglobals = function()
    return Sandbox.GetEnvironment(box)
  end
  setfenv(box.__index, box)
  setfenv(box.__newindex, box)
  setmetatable(box.__globals, box)
  setmetatable(box, { __index = Sandbox })
  Sandboxes[name] = box
  return box
end

function Sandbox.RemoveSandbox(box)
  if box.__name then
    Sandboxes[box.__name] = nil
  end
end

function Sandbox:GetEnvironment()
  return self.__environment
end

function Sandbox:SetEnvironment(environment)
  local meta = getmetatable(self)
  setmetatable(self, nil)
  self.__environment = environment or {}
  setmetatable(self, meta)
end

function Sandbox:SetSandbox(func)
  setfenv(func, self.__globals)
end

function Sandbox:ClearGlobals()
  local meta = getmetatable(self)
  setmetatable(self, nil)
  self.__environment = {}
  setmetatable(self, meta)
end

function Sandbox:DoFile(filename)
  dofile(filename)
end

function Sandbox:DoString(text)
  scope = self.__globals
  local chunk, message = loadstring(text)
  if chunk then
    setfenv(chunk, scope)
    local ok, err = pcall(chunk)
    if not ok then
      error(err)
    end
    return true
  end
  error(message)
end

TRUE = 1
FALSE = 0

#ifdef _USE_DEBUGLOG_
function LOG(...)
  DEBUGLOG(string.format(...))
end
#else
function LOG(...)
end
#endif

function ERROR(...)
  error(string.format(...))
end

function enum(start, values)
  local number, list = start, values
  if type(start) == "table" then
    number, list = 0, start
  end
  local result = {}
  for _, value in pairs(list) do
    result[value] = number
    number = number + 1
  end
  return result
end
)LUA";

}  // namespace KSCRIPT
