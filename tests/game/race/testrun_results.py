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


def read_run(path):
    """The run's own figures: the "TestRun.Run" table (Ticks, Outcome, ...)."""
    root = ET.parse(path).getroot()
    for table in root.iter("PropertyTable"):
        if table.get("path", "") == "TestRun.Run":
            return {p.get("name"): (p.findtext("Value") or "") for p in table.iter("Property")
                    if p.get("array") != "1"}
    return {}


# The time limit after a race's first finisher when the settings give none,
# in 16 ms ticks (60 s).
RACE_TIMEOUT_TICKS = 60000 // 16


def check_ai_race_close(cars, run):
    """A race of AI cars alone closes when every car has finished, or at
    the time limit after the first finisher; the cars still racing then
    are on the course (not out), placed behind the finishers. The messages
    of what is wrong."""
    bad = []
    finished = [c for c in cars if c.get("Status") == "Finished"]
    racing = [c for c in cars if c.get("Status") != "Finished"]
    for car in racing:
        if car.get("Status") != "Racing":
            bad.append("%s: %s after %s laps" % (car.get("Name"), car.get("Status"), car.get("Laps")))
    if not finished:
        bad.append("no car finished")
        return bad
    ticks = int(run.get("Ticks", "0"))
    crossings = [int(c.get("FinishTick", "0")) for c in finished]
    # The close is seen on the client a tick or two after the server's.
    if racing:
        late = ticks - min(crossings) - RACE_TIMEOUT_TICKS
        if not 0 <= late <= 4:
            bad.append("%d cars still racing at tick %d, the first finish at tick %d: not the time limit's close"
                       % (len(racing), ticks, min(crossings)))
    elif not 0 <= ticks - max(crossings) <= 4:
        bad.append("every car finished by tick %d, the race closed at tick %d" % (max(crossings), ticks))
    by_place = sorted(cars, key=lambda c: int(c.get("Place", "0") or "99"))
    if by_place[:len(finished)] != sorted(finished, key=lambda c: int(c.get("Place", "0"))):
        bad.append("a car still racing is placed ahead of a finisher")
    return bad


# The figures of a results file that are each machine's own in a network
# race: its wall clock, and its client's ticks (the first one's engine tick
# and every tick's hash) as far as the client ran ahead of the frames.
MACHINE_OWN = ("WallSeconds", "Ratio", "RaceSeconds", "RaceRatio", "FirstTick", "TickHashes")


def read_agreed(path):
    """Every table of a results file but the part timing, each a dict of
    its values, without the machine's own figures: what every machine of a
    network race must write alike."""
    root = ET.parse(path).getroot()
    tables = {}
    for table in root.iter("PropertyTable"):
        name = table.get("path", "")
        if name == "TestRun.Parts":
            continue
        tables[name] = {p.get("name"): [v.text or "" for v in p.iter("Value")]
                        for p in table.iter("Property") if p.get("name") not in MACHINE_OWN}
    return tables


def agreed_differences(first, second):
    """The differences between two results files' agreed figures, a line
    each (empty when they agree)."""
    a, b = read_agreed(first), read_agreed(second)
    lines = []
    for name in sorted(set(a) | set(b)):
        if name not in a or name not in b:
            lines.append("%s: only in %s" % (name, first if name in a else second))
            continue
        for key in sorted(set(a[name]) | set(b[name])):
            va, vb = a[name].get(key), b[name].get(key)
            if va != vb:
                lines.append("%s.%s: %s / %s" % (name, key, ",".join(va or ["-"]), ",".join(vb or ["-"])))
    return lines


if __name__ == "__main__":
    # testrun_results.py agree <results> <results>...: the first file's
    # agreed figures against each other's; exit 1 and the differences when
    # any differs.
    import sys
    if len(sys.argv) < 4 or sys.argv[1] != "agree":
        sys.exit("usage: testrun_results.py agree <results> <results>...")
    bad = 0
    for other in sys.argv[3:]:
        for line in agreed_differences(sys.argv[2], other)[:12]:
            print("%s against %s: %s" % (other, sys.argv[2], line))
            bad = 1
    sys.exit(bad)
