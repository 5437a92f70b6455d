/*
 * Loads a state machine from an XML model in two stages. Parse reads the elements into a table of
 * objects keyed by id and then resolves the ends of the transitions, since an element may refer to
 * an id that appears later. Build then walks the objects from the root and creates states,
 * choices, transitions and nested machines through the StateMachine interface, so Parse has to
 * succeed first. The table owns the objects, and the pointers between them are plain references.
 * Both load functions measure the nesting depth before they parse.
 */
#include "kcore/statemachine/StateMachineRepresentation.h"

#include <tinyxml.h>

#include "kcore/debug/Debug.h"
#include "kcore/text/XmlDepth.h"

#include <cstring>
#include <string>

#include "kcore/file/File.h"
#include "kcore/statemachine/StateMachine.h"

namespace KCORE {

namespace {

// Sub-machines nest at most this deep, and one build creates at most this
// many states and choices: models whose sub-machines refer back to their
// owners, or share sub-machines level after level, stop there.
constexpr int kMaxNesting = 16;
constexpr std::size_t kMaxBuiltObjects = 65536;

// A null element and a missing attribute both give an empty string, so lookups can be chained
// without checks and Is, which needs two real strings, can take the result directly.
const char* Attr(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The "id" of the "ModelRef" child of a property element.
const char* RefId(const TiXmlElement* property) {
  return Attr(property ? property->FirstChildElement("ModelRef") : nullptr, "id");
}

}  // namespace

// ---------------------------------------------------------------------------

StateMachineRepresentation::Object::Object(StateMachineRepresentation* representation, const String& id)
    : representation_(representation), id_(id), children_(31) {}

// The name is read from the stereotype on demand, because the stereotype's own element may be read
// after this one. Without a stereotype the factories are handed null.
const char* StateMachineRepresentation::Object::GetClassName() const {
  return stereotype_ ? stereotype_->name_.c_str() : nullptr;
}

void StateMachineRepresentation::Object::SetModelRefProperty(const TiXmlElement*) {}

void StateMachineRepresentation::Object::SetModelRefsProperty(const TiXmlElement* element) {
  if (!Is(Attr(element, "name"), "stereotypes")) return;
  // The id may not have been read yet. FindOrCreate then makes an empty object, which ReadObject
  // fills in when it meets the same id. RefId looks at the first ModelRef, so further stereotypes
  // have no effect.
  stereotype_ = representation_->FindOrCreate(String(RefId(element)), kStereotype);
}

void StateMachineRepresentation::Object::SetModelProperty(const TiXmlElement* element) {
  if (!Is(Attr(element, "name"), "taggedValues")) return;
  const TiXmlElement* model = element->FirstChildElement("Model");
  const TiXmlElement* children = model ? model->FirstChildElement("ChildModels") : nullptr;
  if (!children) return;
  for (const TiXmlElement* m = children->FirstChildElement("Model"); m; m = m->NextSiblingElement("Model")) {
    if (!Is(Attr(m, "modelType"), "TaggedValue")) continue;
    // A missing level turns the chain into null, and the tagged value is then stored with an empty
    // text and not dropped.
    const TiXmlElement* chain = m->FirstChildElement("ModelProperties");
    chain = chain ? chain->FirstChildElement("TextModelProperty") : nullptr;
    chain = chain ? chain->FirstChildElement("StringValue") : nullptr;
    tagged_.emplace_back(String(Attr(m, "name")), String(Attr(chain, "value")));
  }
}

void StateMachineRepresentation::Object::SetModelsProperty(const TiXmlElement* element) {
  if (!Is(Attr(element, "name"), "references")) return;
  for (const TiXmlElement* m = element->FirstChildElement("Model"); m; m = m->NextSiblingElement("Model")) {
    if (!Is(Attr(m, "modelType"), "Reference")) continue;
    const TiXmlElement* props = m->FirstChildElement("ModelProperties");
    if (!props) continue;
    for (const TiXmlElement* p = props->FirstChildElement("StringProperty"); p;
         p = p->NextSiblingElement("StringProperty")) {
      if (Is(Attr(p, "displayName"), "Url")) references_.emplace_back(Attr(p, "value"));
    }
  }
}

void StateMachineRepresentation::ObjectSubmachineState::SetModelRefProperty(const TiXmlElement* element) {
  if (Is(Attr(element, "name"), "submachine")) {
    subMachine_ = representation_->FindOrCreate(String(RefId(element)), kStateMachine);
  }
}

void StateMachineRepresentation::ObjectTransition::SetModelRefProperty(const TiXmlElement* element) {
  // The ends are kept as ids, because a reference does not tell which kind of object to create.
  // Parse looks them up once the whole model is read.
  const char* name = Attr(element, "name");
  if (Is(name, "from")) fromId_ = String(RefId(element));
  if (Is(name, "to")) toId_ = String(RefId(element));
}

// ---------------------------------------------------------------------------

StateMachineRepresentation::StateMachineRepresentation() : objects_(997) {}

StateMachineRepresentation::~StateMachineRepresentation() {
  for (auto& node : objects_) delete node.value;
}

int StateMachineRepresentation::KindOf(const char* modelType) {
  // The position in this table is the kind that is returned, so its order must match the enum from
  // kStereotype to kContainer.
  static const char* const kTypes[] = {"",       "Stereotype",       "StateMachine", "State2",
                                       "InitialPseudoState", "FinalState2", "EntryPoint", "ExitPoint",
                                       "SubmachineState2", "Choice", "Transition2", "ModelRelationshipContainer"};
  if (!modelType) return kNone;
  for (int kind = kStereotype; kind <= kContainer; ++kind) {
    if (Is(modelType, kTypes[kind])) return kind;
  }
  return kNone;
}

StateMachineRepresentation::Object* StateMachineRepresentation::Find(const char* id) const {
  Object* const* found = id ? objects_.Find(id) : nullptr;
  return found ? *found : nullptr;
}

StateMachineRepresentation::Object* StateMachineRepresentation::FindOrCreate(const String& id, int kind) {
  // An id that is already known keeps its object and its kind; the kind passed in matters for new
  // ids alone.
  if (Object* existing = Find(id.c_str())) return existing;
  Object* object = nullptr;
  switch (kind) {
    case kStereotype: object = new ObjectStereotype(this, id); break;
    case kStateMachine: object = new ObjectStateMachine(this, id); break;
    case kState: object = new ObjectState(this, id); break;
    case kInitialState: object = new ObjectInitialState(this, id); break;
    case kFinalState: object = new ObjectFinalState(this, id); break;
    case kEntryPoint: object = new ObjectEntryPoint(this, id); break;
    case kExitPoint: object = new ObjectExitPoint(this, id); break;
    case kSubmachineState: object = new ObjectSubmachineState(this, id); break;
    case kChoice: object = new ObjectChoice(this, id); break;
    case kTransition: object = new ObjectTransition(this, id); break;
    default: return nullptr;
  }
  objects_.FindOrInsert(id, object);
  return object;
}

void StateMachineRepresentation::ReadModels(const TiXmlElement* element, Object* parent) {
  if (!element) return;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const int kind = KindOf(Attr(child, "modelType"));
    if (kind == kContainer) {
      // A container is transparent: its children are attached to the container's own parent.
      // Elements of an unknown type are skipped along with everything inside them.
      ReadModels(child->FirstChildElement("ChildModels"), parent);
    } else if (kind != kNone) {
      ReadObject(child, kind, parent);
    }
  }
}

void StateMachineRepresentation::ReadObject(const TiXmlElement* element, int kind, Object* parent) {
  Object* object = FindOrCreate(String(Attr(element, "id")), kind);
  if (!object) return;
  object->name_ = String(Attr(element, "name"));
  object->parent_ = parent;
  // Children are keyed by id, and an object is kept from becoming its own child, which would send
  // a walk over the children round in a circle.
  if (parent && parent != object) parent->children_.Set(object->id_, object);
  if (const TiXmlElement* props = element->FirstChildElement("ModelProperties")) {
    for (const TiXmlElement* p = props->FirstChildElement(); p; p = p->NextSiblingElement()) {
      const char* type = p->Value();
      if (Is(type, "ModelRefProperty")) object->SetModelRefProperty(p);
      else if (Is(type, "ModelRefsProperty")) object->SetModelRefsProperty(p);
      else if (Is(type, "ModelProperty")) object->SetModelProperty(p);
      else if (Is(type, "ModelsProperty")) object->SetModelsProperty(p);
    }
  }
  ReadModels(element->FirstChildElement("ChildModels"), object);
}

bool StateMachineRepresentation::Parse(const char* text) {
  TiXmlDocument document;
  document.Parse(text ? text : "");
  const TiXmlElement* models = document.RootElement();
  if (document.Error() || !models || !Is(models->Value(), "Models")) return false;
  // The root is made by hand as a state machine, so top-level elements become its children and
  // Build can treat it like a nested machine.
  root_ = FindOrCreate(String("ROOT"), kStateMachine);
  ReadModels(models, root_);
  for (auto& node : objects_) {
    if (node.value->GetKind() != kTransition) continue;
    auto* transition = static_cast<ObjectTransition*>(node.value);
    transition->source_ = Find(transition->fromId_.c_str());
    transition->target_ = Find(transition->toId_.c_str());
    // A transition with an unresolved end is not attached to its source, so Build does not see it.
    // BuildMachine relies on this when it uses the target without a null check.
    if (transition->source_ && transition->target_) transition->source_->AddOutgoingTransition(transition);
  }
  return true;
}

void StateMachineRepresentation::Build(StateMachine* machine) {
  // Both are reset so that a later Build has the full object allowance and an empty path.
  built_ = 0;
  building_.clear();
  if (root_ && machine) BuildMachine(root_, machine, 0);
}

namespace {

bool IsStateKind(int kind) {
  return kind == StateMachineRepresentation::kState || kind == StateMachineRepresentation::kInitialState ||
         kind == StateMachineRepresentation::kFinalState || kind == StateMachineRepresentation::kSubmachineState;
}

// An empty name becomes null, which makes the machine number the object as Unknown[n].
const char* NameOrNull(const String& name) { return name.IsEmpty() ? nullptr : name.c_str(); }

template <class T>
void Describe(T* target, const StateMachineRepresentation::Object* object) {
  for (const auto& value : object->GetTaggedValues()) target->SetTaggedValue(value.first.c_str(), value.second.c_str());
  for (const String& path : object->GetReferences()) target->SetFileReference(path.c_str());
}

}  // namespace

void StateMachineRepresentation::BuildMachine(Object* model, StateMachine* machine, int depth) {
  // The root is built at depth 0 and the last nested level at depth kMaxNesting; a deeper machine
  // stays empty.
  if (!model || !machine || depth > kMaxNesting) return;
  // The list holds the models on the path from the root to here, not those built earlier. Two
  // states can therefore share a sub-machine, which is built once for each of them.
  for (const Object* open : building_) {
    if (open == model) return;  // a sub-machine that contains itself
  }
  building_.push_back(model);
  HashMap<StateBase*> states(61);
  HashMap<Choice*> choices(16);
  std::vector<std::pair<StateBase*, Object*>> subMachines;
  struct Link {
    Transition* transition;
    Object* point;
    StateBase* owner;  // the submachine state of an exit point
    bool entry;
  };
  std::vector<Link> links;

  // 1. States and choices.
  for (auto& node : model->children_) {
    // The count runs across the whole build and not per machine, and children that create nothing,
    // such as transitions, count too.
    if (built_ >= kMaxBuiltObjects) break;
    ++built_;
    Object* child = node.value;
    const char* name = NameOrNull(child->name_);
    const char* className = child->GetClassName();
    StateBase* state = nullptr;
    switch (child->GetKind()) {
      case kState: state = machine->CreateState(name, className); break;
      case kInitialState: state = machine->CreateInitialState(name); break;
      case kFinalState: state = machine->CreateFinalState(name); break;
      case kSubmachineState:
        state = machine->CreateSubMachineState(name, className);
        if (state) subMachines.emplace_back(state, static_cast<ObjectSubmachineState*>(child)->GetSubMachine());
        break;
      case kChoice:
        if (Choice* choice = machine->CreateChoice(name, className)) {
          Describe(choice, child);
          choices.Set(child->id_, choice);
        }
        break;
      default: break;
    }
    if (state) {
      Describe(state, child);
      // Keyed by id and not by name, because names may be empty or repeated within a machine.
      states.Set(child->id_, state);
    }
  }

  // 2, 3. Outgoing transitions.
  auto createOutgoing = [&](Object* from, StateBase* state, Choice* choice, Object* exitPoint) {
    if (!state && !choice) return;
    for (ObjectTransition* t : static_cast<ObjectState*>(from)->GetOutgoing()) {
      Object* to = t->target_;
      StateBase* targetState = nullptr;
      Choice* targetChoice = nullptr;
      Object* entryPoint = nullptr;
      const int kind = to->GetKind();
      // An entry point is not a state here. The transition leads to the submachine state that
      // holds the point, and the link recorded below carries it on into the nested machine.
      if (kind == kEntryPoint) {
        entryPoint = to;
        StateBase* const* found = to->parent_ ? states.Find(to->parent_->id_) : nullptr;
        targetState = found ? *found : nullptr;
      } else if (IsStateKind(kind)) {
        StateBase* const* found = states.Find(to->id_);
        targetState = found ? *found : nullptr;
      } else if (kind == kChoice) {
        Choice* const* found = choices.Find(to->id_);
        targetChoice = found ? *found : nullptr;
      }
      const char* name = NameOrNull(t->name_);
      Transition* transition = state ? state->AddTransition(name, targetState, t->GetClassName())
                                     : choice->AddTransition(name, targetState, t->GetClassName());
      if (!transition) continue;
      // A transition into a choice has a null target state; the choice supplies the next
      // transition when this one is queued.
      if (targetChoice) transition->SetChoice(targetChoice);
      // Links are only noted here, because the states they refer to by name do not exist until the
      // nested machines are built in step 4.
      if (entryPoint) links.push_back({transition, entryPoint, nullptr, true});
      if (exitPoint) links.push_back({transition, exitPoint, state, false});
      Describe(transition, t);
    }
  };
  for (auto& node : model->children_) {
    Object* child = node.value;
    const int kind = child->GetKind();
    if (IsStateKind(kind)) {
      StateBase* const* found = states.Find(child->id_);
      StateBase* state = found ? *found : nullptr;
      createOutgoing(child, state, nullptr, nullptr);
      // Exit points are children of the submachine state in the model. Their outgoing transitions
      // are created on that state, so that it is the source which the outer machine leaves.
      if (kind == kSubmachineState) {
        for (auto& inner : child->children_) {
          if (inner.value->GetKind() == kExitPoint) createOutgoing(inner.value, state, nullptr, inner.value);
        }
      }
    } else if (kind == kChoice) {
      Choice* const* found = choices.Find(child->id_);
      createOutgoing(child, nullptr, found ? *found : nullptr, nullptr);
    }
  }

  // 4. Sub-machines.
  for (auto& sub : subMachines) BuildMachine(sub.second, sub.first->GetSubMachine(0), depth + 1);

  // 5. Links between the levels.
  for (const Link& link : links) {
    // Points are matched by name: a point finds its partner if the nested machine has a state of
    // the same name. For an entry, the outer transition links to an inner one; for an exit, the
    // inner ones link to the outer.
    if (link.entry) {
      if (StateMachine* sub = SubMachineOf(link.transition->GetTarget())) {
        sub->LinkEntryPoint(link.transition, link.point->name_.c_str());
      }
    } else if (StateMachine* sub = SubMachineOf(link.owner)) {
      sub->LinkExitPoint(link.transition, link.point->name_.c_str());
    }
  }
  building_.pop_back();
}

// ---------------------------------------------------------------------------

namespace {
// Parses a text whose depth was measured within kMaxXmlDepth and builds it.
bool BuildFromMeasuredText(StateMachine* machine, const char* text) {
  StateMachineRepresentation representation;
  if (!representation.Parse(text)) return false;
  representation.Build(machine);
  // True means that the text was parsed. Build reports nothing, so models cut short by the limits
  // also give true.
  return true;
}
}  // namespace

bool StateMachine::LoadFromXmlText(StateMachine* machine, const char* text) {
  if (!machine) return false;
  // The reader recurses per level: a deeper text is refused before parsing.
  if (MeasureXmlDepth(text ? text : "") > kMaxXmlDepth) return false;
  return BuildFromMeasuredText(machine, text);
}

bool StateMachine::LoadFromXml(StateMachine* machine, const char* path) {
  KCORE::File file;
  if (!machine || !file.Open(path, FileFlags::Read)) return false;
  std::string text(static_cast<std::size_t>(file.GetSize()), '\0');
  // Cuts the buffer to what was really read, so a short read leaves no zero bytes at the end.
  text.resize(static_cast<std::size_t>(file.Read(text.data(), text.size())));
  file.Close();
  if (MeasureXmlDepth(text) > kMaxXmlDepth) {
    DebugOut("StateMachine: '%s' is refused: its elements nest deeper than %zu levels\n", path, kMaxXmlDepth);
    return false;
  }
  return BuildFromMeasuredText(machine, text.c_str());
}

}  // namespace KCORE
