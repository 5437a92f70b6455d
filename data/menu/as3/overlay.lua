-- Behaviour of the overlay movie (its tweens in popups/tween.lua, shared
-- with the popups): a moving loading bar and the chat's log lines.

local bar = root.loading.bar
root:addEventListener("enterFrame", function()
  if root.loading.visible then
    bar.x = bar.x + 6
    if bar.x > 864 then bar.x = 624 end
  end
end)

-- The chat: the program hands it finished lines (names escaped); the window
-- and the passive log show the last ten.
local chat = root.ingameChat
chat.chatHistory = kit.array()
function chat:addLogLine(line)
  local lines = chat.chatHistory
  lines:push(line)
  while lines.length > 10 do lines:splice(0, 1) end
  local text = ""
  for i = 0, lines.length - 1 do
    if i > 0 then text = text .. "<br>" end
    text = text .. lines[i]
  end
  chat.chatWindow.history.htmlText = text
  chat.chatLogArea.lines.htmlText = text
end
