"""Reads a test run's results file (an XML property database) for the
program's test-race scripts: one dict a car, its table's name under
"TestRun.Cars." as "table"."""
import xml.etree.ElementTree as ET


def read_cars(path):
    root = ET.parse(path).getroot()
    cars = []
    for table in root.iter("PropertyTable"):
        name = table.get("path", "")
        if not name.startswith("TestRun.Cars."):
            continue
        values = {p.get("name"): (p.findtext("Value") or "") for p in table.iter("Property")}
        values["table"] = name[len("TestRun.Cars."):]
        cars.append(values)
    return cars
