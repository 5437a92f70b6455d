#!/usr/bin/env python3
"""Writes the chunk form (.bsm) of a game-flow XML model.

    flow2bsm.py <gameflow.xml> <gameflow.bsm>

The XML model holds states, choices and sub-machines by id, each state's
class as its stereotype, tagged values, and transitions from one object to
another (entry and exit points of sub-machine states join the levels). The
chunk form declares every state of a machine first, then each state's
transitions (a choice inside the first transition that reaches it), then
the entry links of the sub-machines with their exit links nested inside.
The output is written whole (a new file renamed over the old).
"""
import os
import sys
import xml.etree.ElementTree as ET

STATE_KINDS = {"State2", "InitialPseudoState", "FinalState2", "SubmachineState2"}


class FlowError(Exception):
    pass


class Obj:
    def __init__(self, kind, oid, name):
        self.kind, self.id, self.name = kind, oid, name
        self.cls = None
        self.tags = []
        self.children = []
        self.parent = None
        self.submachine = None
        self.outgoing = []


def read_model(path):
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as error:
        raise FlowError("%s: %s" % (path, error))
    if root.tag != "Models":
        raise FlowError("%s: the root element is not <Models>" % path)
    objects, stereotypes, transitions = {}, {}, []

    def read(element, parent):
        for child in element:
            if child.tag != "Model":
                continue
            kind = child.get("modelType", "")
            if kind == "ModelRelationshipContainer":
                nested = child.find("ChildModels")
                if nested is not None:
                    read(nested, parent)
                continue
            oid = child.get("id")
            if kind == "Stereotype":
                stereotypes[oid] = child.get("name", "")
                continue
            if kind == "Transition2":
                props = child.find("ModelProperties")
                refs = {}
                tags = []
                for p in (props if props is not None else []):
                    if p.tag == "ModelRefProperty":
                        ref = p.find("ModelRef")
                        refs[p.get("name")] = ref.get("id") if ref is not None else None
                    elif p.tag == "ModelProperty" and p.get("name") == "taggedValues":
                        tags = read_tags(p)
                transitions.append((child.get("name", ""), refs.get("from"), refs.get("to"), tags))
                continue
            if kind not in STATE_KINDS | {"Choice", "EntryPoint", "ExitPoint", "StateMachine"}:
                continue
            if not oid or oid in objects:
                raise FlowError("%s: a model has no id or repeats the id %r" % (path, oid))
            obj = Obj(kind, oid, child.get("name", ""))
            obj.parent = parent
            objects[oid] = obj
            if parent is not None:
                parent.children.append(obj)
            props = child.find("ModelProperties")
            for p in (props if props is not None else []):
                if p.tag == "ModelRefsProperty" and p.get("name") == "stereotypes":
                    ref = p.find("ModelRef")
                    obj.cls = ref.get("id") if ref is not None else None
                elif p.tag == "ModelRefProperty" and p.get("name") == "submachine":
                    ref = p.find("ModelRef")
                    obj.submachine = ref.get("id") if ref is not None else None
                elif p.tag == "ModelProperty" and p.get("name") == "taggedValues":
                    obj.tags = read_tags(p)
            nested = child.find("ChildModels")
            if nested is not None:
                read(nested, obj)

    def read_tags(p):
        tags = []
        for m in p.iter("Model"):
            if m.get("modelType") == "TaggedValue":
                value = m.find("./ModelProperties/TextModelProperty/StringValue")
                tags.append((m.get("name", ""), value.get("value", "") if value is not None else ""))
        return tags

    top = Obj("StateMachine", "ROOT", "")
    read(root, top)
    for obj in objects.values():
        if obj.cls is not None:
            if obj.cls not in stereotypes:
                raise FlowError("%s: %r names the unknown stereotype %r" % (path, obj.name, obj.cls))
            obj.cls = stereotypes[obj.cls]
        if obj.kind == "SubmachineState2":
            sub = objects.get(obj.submachine)
            if sub is None or sub.kind != "StateMachine":
                raise FlowError("%s: the sub-machine state %r has no sub-machine" % (path, obj.name))
            obj.submachine = sub
    for name, frm, to, tags in transitions:
        source, target = objects.get(frm), objects.get(to)
        if source is None or target is None:
            raise FlowError("%s: the transition %r joins unknown objects %r -> %r" % (path, name, frm, to))
        source.outgoing.append((name, target, tags))
    return top


def machine_objects(machine):
    return [o for o in machine.children if o.kind in STATE_KINDS or o.kind == "Choice"]


class Writer:
    def __init__(self):
        self.lines = []
        self.declared_choices = set()
        self.links = {}  # sub-machine state id -> list of (keyword, source, transition, entry)

    def put(self, depth, text):
        if "\n" in text or "\r" in text:
            raise FlowError("a name or value holds a line break: %r" % text)
        self.lines.append("\t" * depth + text)

    def tags(self, depth, tags):
        for name, value in tags:
            self.put(depth, "TaggedValue")
            self.put(depth + 1, name)
            self.put(depth + 1, value)

    def declare(self, machine, depth):
        for obj in machine_objects(machine):
            keyword = {"State2": "State", "InitialPseudoState": "InitialState", "FinalState2": "FinalState",
                       "SubmachineState2": "SubMachineState"}.get(obj.kind)
            if keyword is None:
                continue
            self.put(depth, keyword)
            self.put(depth + 1, obj.name)
            if obj.kind in ("State2", "SubmachineState2") and obj.cls:
                self.put(depth + 1, "Class")
                self.put(depth + 2, obj.cls)
            else:
                self.put(depth + 1, "DefaultClass")
            self.tags(depth + 1, obj.tags)
            if obj.kind == "SubmachineState2":
                self.declare(obj.submachine, depth + 1)

    def transition(self, depth, source, name, target, tags):
        self.put(depth, "Transition")
        self.put(depth + 1, name)
        self.put(depth + 1, "DefaultClass")
        self.tags(depth + 1, tags)
        if target.kind in STATE_KINDS:
            self.put(depth + 1, "State")
            self.put(depth + 2, target.name)
        elif target.kind == "EntryPoint":
            composite = target.parent
            self.put(depth + 1, "State")
            self.put(depth + 2, composite.name)
            keyword = "LinkEntryPointChoice" if source.kind == "Choice" else "LinkEntryPoint"
            self.links.setdefault(composite.id, []).append((keyword, source.name, name, target.name))
        elif target.kind == "Choice":
            self.put(depth + 1, "Choice")
            self.put(depth + 2, target.name)
            if target.id not in self.declared_choices:
                self.declared_choices.add(target.id)
                self.put(depth + 2, "Class" if target.cls else "DefaultClass")
                if target.cls:
                    self.put(depth + 3, target.cls)
                self.tags(depth + 2, target.tags)
                for n, t, g in target.outgoing:
                    self.transition(depth + 2, target, n, t, g)
        else:
            raise FlowError("the transition %r of %r leads to a %s" % (name, source.name, target.kind))

    def transitions(self, machine, depth):
        for obj in machine_objects(machine):
            if obj.kind == "Choice":
                continue
            outgoing = list(obj.outgoing)
            if obj.kind == "SubmachineState2":
                for point in obj.children:
                    if point.kind == "ExitPoint":
                        outgoing += point.outgoing
            inner = obj.kind == "SubmachineState2"
            if not outgoing and not inner:
                continue
            self.put(depth, "State")
            self.put(depth + 1, obj.name)
            for name, target, tags in outgoing:
                self.transition(depth + 1, obj, name, target, tags)
            if inner:
                self.transitions(obj.submachine, depth + 1)

    def link_block(self, machine, depth):
        for obj in machine_objects(machine):
            if obj.kind != "SubmachineState2":
                continue
            entries = self.links.get(obj.id, [])
            if not entries:
                raise FlowError("the sub-machine state %r is entered through no entry point" % obj.name)
            for index, (keyword, source, name, entry) in enumerate(entries):
                self.put(depth, keyword)
                self.put(depth + 1, source)
                self.put(depth + 1, name)
                self.put(depth + 1, entry)
                if index:
                    continue
                # The exit links and the inner machine's own links work in the
                # machine the first entry link reaches.
                for point in obj.children:
                    if point.kind != "ExitPoint":
                        continue
                    for outer, _, _ in point.outgoing:
                        self.put(depth + 1, "LinkExitPoint")
                        self.put(depth + 2, outer)
                        self.put(depth + 2, point.name)
                self.link_block(obj.submachine, depth + 1)


def convert(source, target):
    top = read_model(source)
    writer = Writer()
    writer.put(0, "Version")
    writer.put(1, "1")
    writer.put(0, "StateMachine")
    writer.declare(top, 1)
    writer.transitions(top, 1)
    writer.link_block(top, 0)
    text = "\n".join(writer.lines) + "\n"
    temporary = target + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.replace(temporary, target)
    print(target)


def main(argv):
    if len(argv) != 3:
        print("usage: flow2bsm.py <gameflow.xml> <gameflow.bsm>", file=sys.stderr)
        return 2
    try:
        convert(argv[1], argv[2])
    except FlowError as error:
        print("flow2bsm: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
