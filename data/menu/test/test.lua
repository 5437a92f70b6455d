-- Behaviour of the kit's test movie: answers the engine's calls and reports
-- what happens through kit.call.
local menu = root.menu

function root:SetRpm(rpm)
  root.rpm.text = kit.format("{0} rpm", rpm)
  return root.rpm.text
end

-- Hands every argument back to the engine, and its answer back to the caller.
function root:Echo(...)
  return kit.call("Echo", ...)
end

-- Calls the engine's function installed as root.native, as a method.
function root:CallNative(x)
  return root:native(x)
end

function root:FillList(text)
  local items = kit.array()
  for _, word in ipairs(kit.split(text, "\t")) do items:push(kit.object{label = word}) end
  menu.list.dataProvider = items
  menu.stepper.dataProvider = items
  return items.length
end

-- Classes of the movie: a constructor at a dotted path from the root,
-- called on each new instance (the engine's CreateObject("test.Point", x, y)).
root.test = kit.object{}
function root.test.Point(self, x, y)
  self.x = x
  self.y = y
end
function root.test.Broken(self)
  error("this class cannot be made")
end

function root:Spin()
  local n = 0
  while true do n = n + 1 end
end

function root:Grab()
  return string.rep("x", 64 * 1024 * 1024)
end

function root:Sandbox()
  return kit.object{io = io, os = os, debug = debug, loadstring = loadstring, dofile = dofile,
                    require = require, pcall = pcall, coroutine = coroutine, match = string.match,
                    gsub = string.gsub, gmatch = string.gmatch, dump = string.dump}
end

function root:Dice()
  math.randomseed(7)
  local a = {}
  for i = 1, 4 do a[i] = math.random(6) end
  return table.concat(a, ",")
end

-- Pattern characters are plain text to find; replace and split are plain too.
function root:Plain()
  local a, b = string.find("a.b(c", "(c")
  return kit.format("{0} {1} {2} {3}", a, b, kit.replace("x.y.z", ".", "::"), #kit.split("a\t\tb\t", "\t"))
end

function root:Html(name)
  root.title.htmlText = kit.format("<b>{0}</b> joined", kit.escape(name))
  return root.title.htmlText
end

menu.list:addEventListener("itemClick", function(e) kit.call("OnItemClick", e.index, e.item.label) end)
menu.list:addEventListener("indexChange", function(e) kit.call("OnIndexChange", e.index) end)
menu.stepper:addEventListener("indexChange", function(e) kit.call("OnStepperChange", e.index) end)
menu.slider:addEventListener("valueChange", function(e) kit.call("OnValueChange", e.value) end)
for _, name in ipairs({"list", "stepper", "slider"}) do
  menu[name]:addEventListener("focusIn", function(e) kit.call("OnFocus", e.target.name, "in") end)
  menu[name]:addEventListener("focusOut", function(e) kit.call("OnFocus", e.target.name, "out") end)
end

-- Back (Escape, or the pad's back button) goes back; every other key is
-- left to the controls and the engine.
root:addEventListener("input", function(e)
  if e.value == "keyDown" and e.nav == "escape" then
    kit.call("OnBack")
    e.handled = true
  end
end)

root:addEventListener("init", function() kit.call("OnInit") end)

root.blink:addEventListener("rollOver", function() kit.call("OnHover", "over") end)
root.blink:addEventListener("rollOut", function() kit.call("OnHover", "out") end)
root.chat:addEventListener("change", function(e) kit.call("OnChat", e.target.text) end)

kit.call("OnScreenInit", root.title.text)
