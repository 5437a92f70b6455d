-- The menu frame's behaviour: screens made on demand, the order they were
-- pushed in, their "init" announced on the frame after the preload, and the
-- background's tweens.

-- The screen movies of this frame: symbols named by their paths.
local screenSymbols = {
  ["titlescreen.swf"] = true,
  ["prerace.swf"] = true,
  ["pause.swf"] = true,
  ["options.swf"] = true,
  ["postrace.swf"] = true,
  ["results.swf"] = true,
  ["editorpause.swf"] = true,
  ["editorsave.swf"] = true,
}

local pending = {}
local order = {}
local tweens = {}
local frameSeconds = 1 / 30

-- Makes the screen's clip (hidden until the program shows its content) and
-- answers a loader: "content.component" is the screen's content and
-- "contentLoaderInfo" announces "init" on the next frame.
function root:preloadComponent(path)
  if not screenSymbols[path] then
    kit.trace("mastermenu: no screen movie " .. tostring(path))
    return nil
  end
  local name = "screen_" .. kit.replace(path, ".", "_")
  root.screens:removeChildByName(name)
  local clip = root.screens:attachMovie(path, name)
  clip.component.visible = false
  local loader = kit.object{content = kit.object{component = clip.component}, contentLoaderInfo = clip}
  function loader:unloadAndStop()
    root.screens:removeChildByName(name)
  end
  pending[#pending + 1] = clip
  return loader
end

function root:pushComponent(path)
  order[#order + 1] = path
end

function root:popComponent()
  if #order > 0 then order[#order] = nil end
end

-- target: a display object; params: x, y, alpha and ease ("linear.easenone").
function root:tweenTo(target, seconds, params)
  if target == nil or params == nil then return end
  local tween = {target = target, from = target.alpha, to = params.alpha, spent = 0, seconds = seconds}
  if tween.seconds == nil or tween.seconds <= 0 then
    target.alpha = tween.to
    return
  end
  tweens[#tweens + 1] = tween
end

root:addEventListener("enterFrame", function()
  if #pending > 0 then
    local announce = pending
    pending = {}
    for _, clip in ipairs(announce) do clip:dispatchEvent("init") end
  end
  local running = {}
  for _, tween in ipairs(tweens) do
    tween.spent = tween.spent + frameSeconds
    local f = math.min(tween.spent / tween.seconds, 1)
    tween.target.alpha = tween.from + (tween.to - tween.from) * f
    if f < 1 then running[#running + 1] = tween end
  end
  tweens = running
end)
