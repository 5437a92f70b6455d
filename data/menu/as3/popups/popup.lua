-- Behaviour shared by the popup movies: the program fills the popup with
-- root:initPopup(texts, labels) and places it with root:tweenTo. The
-- popup's clips lie around the root's origin, which the program puts at the
-- centre of the stage. Buttons without a label are hidden; the hint under
-- each shows the key or pad button of its action in the wording of the
-- device used last ("$POPUP_KEY_n").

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
