-- The screenshot movie's list: five rows, the first selected until the
-- player moves.
local items = kit.array()
for _, label in ipairs({"Career", "Quick Race", "Garage", "Options", "Credits"}) do
  items:push(kit.object{label = label})
end
root.menu.list.dataProvider = items
root.menu.list.selectedIndex = 0
