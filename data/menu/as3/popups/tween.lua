-- Tweens shared by the overlay and the popup movies: root:tweenTo moves a
-- clip's alpha and scales to the given ones over the seconds (at once for
-- 0; a new tween of a clip replaces its running one), advanced every frame.

local FRAME = 1 / 30
local tweens = {}

local function ease(name, t)
  if name == "back.easeout" then
    local s = 1.70158
    t = t - 1
    return t * t * ((s + 1) * t + s) + 1
  end
  return t
end

local function apply(tween, t)
  local k = ease(tween.ease, t)
  for _, key in ipairs({"alpha", "scaleX", "scaleY"}) do
    local a, b = tween.from[key], tween.to[key]
    if a ~= nil and b ~= nil then
      local v = a + (b - a) * k
      if key == "alpha" then v = math.max(0, math.min(1, v)) end
      tween.target[key] = v
    end
  end
end

-- Moves target's alpha and scales to the given ones over the seconds (at
-- once for 0); a new tween of a target replaces its running one.
function root:tweenTo(target, seconds, to)
  local tween = {target = target, time = 0, seconds = seconds or 0, ease = to.ease,
                 from = {alpha = target.alpha, scaleX = target.scaleX, scaleY = target.scaleY},
                 to = {alpha = to.alpha, scaleX = to.scaleX, scaleY = to.scaleY}}
  for i = #tweens, 1, -1 do
    if tweens[i].target == target then table.remove(tweens, i) end
  end
  if tween.seconds <= 0 then
    apply(tween, 1)
    return
  end
  tweens[#tweens + 1] = tween
end

root:addEventListener("enterFrame", function()
  local i = 1
  while i <= #tweens do
    local tween = tweens[i]
    tween.time = tween.time + FRAME
    local t = math.min(1, tween.time / tween.seconds)
    apply(tween, t)
    if t >= 1 then table.remove(tweens, i) else i = i + 1 end
  end
end)
