-- The benchmark menu's list and stepper: twelve rows of about 25
-- characters, the third selected.
local rows = kit.array()
local names = {"Career", "Quick Race", "Multiplayer", "Garage", "Options", "Controls", "Audio", "Video"}
for i = 1, 12 do
  rows:push(kit.object{label = names[(i - 1) % 8 + 1] .. " - " .. names[(i + 2) % 8 + 1] .. " " .. (1000 + i)})
end
root.list.dataProvider = rows
root.list.selectedIndex = 2
local levels = kit.array()
for _, label in ipairs({"Easy", "Normal", "Hard"}) do levels:push(kit.object{label = label}) end
root.stepper.dataProvider = levels
root.stepper.selectedIndex = 1
