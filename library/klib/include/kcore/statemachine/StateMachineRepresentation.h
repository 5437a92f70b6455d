/*
 * Holds an XML description in memory as a graph of typed objects and builds a StateMachine from
 * it. Parse reads elements into objects filed by id, and Build then starts at the root and fills
 * the machine, with a depth passed along for nested ones. The kind number and not the C++ type
 * tells objects apart, since several kinds derive from the plain state. Parse has to succeed
 * before Build, as the root is null until a model has been read.
 */
#pragma once
// The XML model of a state machine: every model object of the file by id,
// with its kind, name, stereotype (the class name), children, tagged values,
// file references and, for states, the outgoing transitions. The builder
// turns the model's root into a StateMachine.

#include <cstddef>
#include <utility>
#include <vector>

#include "kcore/container/HashMap.h"
#include "kcore/text/String.h"

class TiXmlElement;

namespace KCORE {

class StateMachine;

class StateMachineRepresentation {
 public:
  // GetKind of the classes below answers the values 1 to 10, one class each. kNone and kContainer
  // have no object class of their own.
  enum Kind : int {
    kNone = 0,
    kStereotype = 1,
    kStateMachine = 2,
    kState = 3,
    kInitialState = 4,
    kFinalState = 5,
    kEntryPoint = 6,
    kExitPoint = 7,
    kSubmachineState = 8,
    kChoice = 9,
    kTransition = 10,
    kContainer = 11,
  };

  class ObjectTransition;

  class Object {
   public:
    // Only the id is needed to create an object; parent and stereotype start null and the name is
    // filled in later. Code that meets an object during reading must therefore expect it to be
    // incomplete.
    Object(StateMachineRepresentation* representation, const String& id);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    virtual int GetKind() const = 0;
    virtual void SetModelRefProperty(const TiXmlElement* element);
    virtual void SetModelRefsProperty(const TiXmlElement* element);
    virtual void SetModelProperty(const TiXmlElement* element);
    virtual void SetModelsProperty(const TiXmlElement* element);
    // Does nothing for stereotypes, machines and transitions. ObjectState overrides it, and
    // through it each state-like kind, choices included, collects its outgoing transitions.
    virtual void AddOutgoingTransition(ObjectTransition* /*transition*/) {}

    const String& GetId() const { return id_; }
    const String& GetName() const { return name_; }
    Object* GetParent() const { return parent_; }
    Object* GetStereotype() const { return stereotype_; }
    // The stereotype's name, or null without one.
    const char* GetClassName() const;
    HashMap<Object*>& GetChildren() { return children_; }
    const std::vector<std::pair<String, String>>& GetTaggedValues() const { return tagged_; }
    const std::vector<String>& GetReferences() const { return references_; }

   private:
    friend class StateMachineRepresentation;
    StateMachineRepresentation* representation_;
    String id_;
    String name_;
    Object* parent_ = nullptr;
    Object* stereotype_ = nullptr;
    HashMap<Object*> children_;
    // A list of pairs and not a map, so repeated names are kept and the order of insertion is
    // preserved.
    std::vector<std::pair<String, String>> tagged_;
    std::vector<String> references_;
  };

  class ObjectStereotype : public Object {
   public:
    using Object::Object;
    int GetKind() const override { return kStereotype; }
  };

  class ObjectStateMachine : public Object {
   public:
    using Object::Object;
    int GetKind() const override { return kStateMachine; }
  };

  class ObjectState : public Object {
   public:
    using Object::Object;
    int GetKind() const override { return kState; }
    void AddOutgoingTransition(ObjectTransition* transition) override { outgoing_.push_back(transition); }
    const std::vector<ObjectTransition*>& GetOutgoing() const { return outgoing_; }

   private:
    // Pointers in the order they were added, with no check for duplicates. The transitions are
    // objects of the model themselves and are not owned here.
    std::vector<ObjectTransition*> outgoing_;
  };

  class ObjectInitialState : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kInitialState; }
  };

  class ObjectFinalState : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kFinalState; }
  };

  class ObjectEntryPoint : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kEntryPoint; }
  };

  class ObjectExitPoint : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kExitPoint; }
  };

  class ObjectSubmachineState : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kSubmachineState; }
    // The one way to set subMachine_, which has neither a setter nor a friend. It stays null for a
    // state whose reference was not read.
    void SetModelRefProperty(const TiXmlElement* element) override;
    Object* GetSubMachine() const { return subMachine_; }

   private:
    Object* subMachine_ = nullptr;
  };

  // Derives from ObjectState to share the outgoing list, so a cast to ObjectState also succeeds
  // for a choice. Test GetKind where the difference matters.
  class ObjectChoice : public ObjectState {
   public:
    using ObjectState::ObjectState;
    int GetKind() const override { return kChoice; }
  };

  class ObjectTransition : public Object {
   public:
    using Object::Object;
    int GetKind() const override { return kTransition; }
    void SetModelRefProperty(const TiXmlElement* element) override;
    const String& GetFromId() const { return fromId_; }
    const String& GetToId() const { return toId_; }
    Object* GetSource() const { return source_; }
    Object* GetTarget() const { return target_; }

   private:
    // Needed in addition to the friend line in Object, because friendship is not inherited. It
    // lets the representation turn the two ids into the source and target pointers, which are null
    // before that.
    friend class StateMachineRepresentation;
    String fromId_;
    String toId_;
    Object* source_ = nullptr;
    Object* target_ = nullptr;
  };

  StateMachineRepresentation();
  StateMachineRepresentation(const StateMachineRepresentation&) = delete;
  StateMachineRepresentation& operator=(const StateMachineRepresentation&) = delete;
  ~StateMachineRepresentation();

  // Reads a document; false when it does not parse or has no "Models" root.
  bool Parse(const char* text);
  // Fills the machine from the model's root.
  void Build(StateMachine* machine);

  Object* Find(const char* id) const;
  Object* FindOrCreate(const String& id, int kind);
  Object* GetRoot() const { return root_; }
  std::size_t Size() const { return objects_.Size(); }
  static int KindOf(const char* modelType);

 private:
  void ReadModels(const TiXmlElement* element, Object* parent);
  void ReadObject(const TiXmlElement* element, int kind, Object* parent);
  void BuildMachine(Object* model, StateMachine* machine, int depth);

  HashMap<Object*> objects_;
  Object* root_ = nullptr;
  // An object met again while it is still in this list would contain itself, and building it would
  // nest without end.
  std::vector<const Object*> building_;  // the sub-machines being built, outermost first
  std::size_t built_ = 0;
};

}  // namespace KCORE
