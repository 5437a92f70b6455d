-- Behaviour shared by the popup movies: the program fills the popup with
-- root:initPopup(texts, labels) and places it with root:tweenTo. The
-- popup's clips lie around the root's origin, which the program puts at the
-- centre of the stage. Buttons without a label are hidden; the hint under
-- each shows the key or pad button of its action in the wording of the
-- device used last ("$POPUP_KEY_n").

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

function root:initPopup(texts, labels)
  -- A bare request (the quit advertisement) keeps the movie's own text.
  if root.body ~= nil and texts.length > 0 then
    root.body.text = texts[0]
  end
  -- Buttons with a caption show theirs; plain areas (the logos', the
  -- advertisement's) stay as they are.
  for i = 0, 3 do
    local button = root["btn" .. i]
    if button ~= nil and button.label ~= nil then
      local label = i < labels.length and labels[i] or ""
      button.visible = label ~= ""
      button.label.text = label
    end
  end
end

-- A popup laid out over the whole stage tells the program its size (the
-- program scales the quit advertisement to fit the screen).
if root.bg ~= nil then
  root.contentWidth = 1024
  root.contentHeight = 720
end
