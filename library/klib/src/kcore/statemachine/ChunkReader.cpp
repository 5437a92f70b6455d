/*
 * Parses tab-indented text, in which keyword lines open chunks, and builds states, transitions,
 * choices and links in a StateMachine. Parse passes each keyword to HandleChunk, which reads the
 * argument lines and often runs a nested reader on the chunk's contents. Nested readers take their
 * characters from the root reader and report open chunks up to it, so the root's stack depth is
 * the indent expected next. A line with less indent is put back and closes chunks until it fits.
 * Parents collect a nested reader's result once its Parse returns.
 */
#include "kcore/statemachine/ChunkReader.h"

#include <cstdlib>
#include <cstring>

#include "kcore/file/File.h"
#include "kcore/statemachine/StateMachine.h"

namespace KCORE {

namespace {

// The index is the chunk id, so the order must follow the enum: the constructor below and Keyword
// both depend on it.
const char* const kKeywords[kChunkCount] = {
    "Version",     "StateMachine", "State",          "InitialState",  "FinalState",
    "SubMachineState", "Class",    "DefaultClass",   "Transition",    "Choice",
    "TaggedValue", "FileReference", "LinkEntryPoint", "LinkEntryPointChoice", "LinkExitPointChoice",
    "LinkExitPoint",
};

}  // namespace

ChunkHandlerAsciiCommon::ChunkHandlerAsciiCommon() : table_(61) {
  for (int id = 0; id < kChunkCount; ++id) table_.FindOrInsert(kKeywords[id], id);
}

int ChunkHandlerAsciiCommon::Lookup(const char* keyword) const {
  // A null or unlisted keyword gives kChunkUnknown. Parse still pushes that id, which keeps the
  // depth in step with the indent.
  const int* id = keyword ? table_.Find(keyword) : nullptr;
  return id ? *id : kChunkUnknown;
}

const char* ChunkHandlerAsciiCommon::Keyword(int id) { return id >= 0 && id < kChunkCount ? kKeywords[id] : ""; }

int ChunkReader::ReadInt() {
  String line;
  ReadLine(line);
  // strtol gives 0 for a line that does not start with a number and ignores what follows the
  // digits: "12 x" reads as 12.
  return static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
}

// ---------------------------------------------------------------------------

ChunkReaderAscii::ChunkReaderAscii(ChunkReaderAscii* parent, File* file) : ChunkReader(parent), file_(file) {}

ChunkReaderAscii* ChunkReaderAscii::Root() {
  ChunkReaderAscii* r = this;
  while (r->parent_) r = r->Parent();
  return r;
}

std::size_t ChunkReaderAscii::Read(void* buffer, std::size_t count) {
  ChunkReaderAscii* root = Root();
  // Nested readers forward to the root, so all share one file position, push-back buffer and end
  // flag.
  if (root != this) return root->Read(buffer, count);
  auto* out = static_cast<char*>(buffer);
  // Pushed-back characters are served first, from the top of the buffer, even after the file has
  // ended.
  std::size_t done = 0;
  while (done < count && pushBackCount_) out[done++] = pushBack_[--pushBackCount_];
  if (done < count && file_ && !eof_) {
    const std::size_t got = static_cast<std::size_t>(file_->Read(out + done, count - done));
    if (got < count - done) eof_ = true;
    done += got;
  }
  return done;
}

int ChunkReaderAscii::ReadChar() {
  char c;
  // The unsigned conversion keeps byte 0xFF as 255, apart from the -1 that marks the end.
  return Read(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

void ChunkReaderAscii::PushBack(const char* chars, std::size_t count) {
  ChunkReaderAscii* root = Root();
  // Stored last to first, because Read takes from the top: "ab" is pushed as b, a and read again
  // as a, b. ReadLine puts back only what it has just read, fewer than kPushBackSize characters.
  for (std::size_t i = count; i-- > 0 && root->pushBackCount_ < kPushBackSize;) {
    root->pushBack_[root->pushBackCount_++] = chars[i];
  }
}

// Returns the next line without its indent, or false if the line is indented less than the open
// chunks require, is empty, or the input has ended. Tabs beyond the expected depth stay in the
// text.
bool ChunkReaderAscii::ReadLine(String& out) {
  out.Clear();
  ChunkReaderAscii* root = Root();
  const std::size_t depth = root->stack_.Size();
  // Deeper nesting than the push-back buffer holds ends the chunk.
  if (depth >= kPushBackSize) return false;
  char indent[kPushBackSize];
  for (std::size_t i = 0; i < depth; ++i) {
    const int c = ReadChar();
    if (c < 0) {
      PushBack(indent, i);
      return false;
    }
    indent[i] = static_cast<char>(c);
    if (c != '\t') {
      // Puts back the tabs and the character that broke the indent, so the same line can be tried
      // again at a lower depth.
      PushBack(indent, i + 1);
      return false;
    }
  }
  for (;;) {
    const int c = ReadChar();
    if (c < 0 || c == '\n') break;
    const char ch = static_cast<char>(c);
    out.Append(&ch, 1);
  }
  // Files saved with CR LF line ends read as those with LF.
  if (!out.IsEmpty() && out[out.Length() - 1] == '\r') out = out.SubString(0, out.Length() - 1);
  return !out.IsEmpty();
}

// The id goes on this reader's stack and on those of its ancestors. The own stack tells Parse when
// this reader is done; the root's gives the indent. PopChunk must undo both.
void ChunkReaderAscii::PushChunk(int id) {
  stack_.PushBack(id);
  if (parent_) parent_->PushChunk(id);
}

int ChunkReaderAscii::PopChunk() {
  if (stack_.IsEmpty()) return kChunkUnknown;
  const int id = stack_.Back();
  stack_.PopBack();
  if (parent_) parent_->PopChunk();
  return id;
}

// Take "State", then "Idle" and "Class" with one tab, "Foo" with two, then another "State". The
// root pushes State and reads Idle; a nested reader pushes Class and reads Foo. The second State
// lacks tabs, so the nested reader pops Class, fails again with its own stack empty and returns.
// The root then pops State and reads the line at depth 0.
void ChunkReaderAscii::Parse() {
  String line;
  for (;;) {
    if (ReadLine(line)) {
      const int id = Lookup(line.c_str());
      PushChunk(id);
      HandleChunk(id);
    } else if (stack_.IsEmpty()) {
      return;
    } else {
      EndChunk(PopChunk());
    }
  }
}

// ---------------------------------------------------------------------------

void ChunkReaderStateMachineBase::AddTaggedValue(const char* name, const char* value) {
  // Without an object the value is dropped, though its lines have been read.
  if (StateMachineObject* object = GetObject()) object->SetTaggedValue(name, value);
}

void ChunkReaderStateMachineBase::AddFileReference(const char* path) {
  if (StateMachineObject* object = GetObject()) object->SetFileReference(path);
}

void ChunkReaderStateMachineBase::HandleChunk(int id) {
  String first, second;
  switch (id) {
    case kChunkState:
    case kChunkInitialState:
    case kChunkFinalState:
    case kChunkSubMachineState: {
      ReadLine(first);
      // GetStateMachine picks where the state belongs: inside a composite state that is its
      // sub-machine, otherwise the current machine.
      ChunkReaderState reader(this, GetStateMachine(), id, first);
      reader.Parse();
      SetChild(reader.GetResult());
      break;
    }
    case kChunkClass:
      ReadLine(first);
      SetClass(first.c_str());
      break;
    case kChunkDefaultClass:
      // DefaultClass has no argument line and is passed on as a null class name.
      SetClass(nullptr);
      break;
    case kChunkTransition: {
      ReadLine(first);
      // Transitions join states of the machine their owner belongs to.
      ChunkReaderTransition reader(this, machine_, first);
      reader.Parse();
      // Added only now, because the target, choice and class come from chunks nested in the
      // transition.
      AddTransition(first.c_str(), reader.GetTarget(), reader.GetChoice(), reader.GetClassName(),
                    reader.GetTaggedValues(), reader.GetFileReferences());
      break;
    }
    case kChunkTaggedValue:
      ReadLine(first);
      // If this line is missing or less indented, second stays empty and the tag is set with an
      // empty value.
      ReadLine(second);
      AddTaggedValue(first.c_str(), second.c_str());
      break;
    case kChunkFileReference:
      ReadLine(first);
      AddFileReference(first.c_str());
      break;
    default:
      break;
  }
}

void ChunkReaderStateMachine::HandleChunk(int id) {
  // Entry links are handled only at this level; the base class ignores these ids.
  if (id == kChunkLinkEntryPoint || id == kChunkLinkEntryPointChoice) {
    ChunkReaderEntryExitPoint link(this, machine_);
    link.Run(id);
    return;
  }
  ChunkReaderStateMachineBase::HandleChunk(id);
}

// ---------------------------------------------------------------------------

namespace {

void FinishTransition(Transition* transition, Choice* choice, const ChunkTaggedValues& tagged,
                      const ChunkFileReferences& files) {
  // Accepts the null of a transition that could not be added; the collected values are then
  // dropped.
  if (!transition) return;
  if (choice) transition->SetChoice(choice);
  for (const auto& value : tagged) transition->SetTaggedValue(value.first.c_str(), value.second.c_str());
  for (const String& path : files) transition->SetFileReference(path.c_str());
}

}  // namespace

StateBase* ChunkReaderState::GetResult() const {
  // Prefers the state this chunk created and otherwise looks for an existing one by name. Null
  // means there is neither.
  if (state_) return state_;
  return machine_ ? machine_->FindState(name_.c_str()) : nullptr;
}

// The class line is what creates the state, and the chunk's keyword selects the kind. Initial and
// final states ignore the class name.
void ChunkReaderState::SetClass(const char* className) {
  if (!machine_) return;
  switch (keyword_) {
    case kChunkInitialState:
      state_ = machine_->CreateInitialState(name_.c_str());
      break;
    case kChunkFinalState:
      state_ = machine_->CreateFinalState(name_.c_str());
      break;
    case kChunkSubMachineState:
      state_ = machine_->CreateSubMachineState(name_.c_str(), className);
      // Kept so that states nested further down in this chunk are created inside the new
      // sub-machine.
      subMachine_ = state_ ? state_->GetSubMachine(0) : nullptr;
      break;
    default:
      state_ = machine_->CreateState(name_.c_str(), className);
      break;
  }
}

StateMachine* ChunkReaderState::GetStateMachine() {
  if (subMachine_) return subMachine_;
  // A chunk without a class that names an existing composite state fills it.
  if (!state_) {
    if (StateMachine* sub = SubMachineOf(GetResult())) return sub;
  }
  return machine_;
}

// Null until a class line has created the state, so tagged values before it, or in a chunk that
// only names an existing state, are not applied.
StateMachineObject* ChunkReaderState::GetObject() { return state_; }

void ChunkReaderState::AddTransition(const char* name, StateBase* target, Choice* choice, const char* className,
                                     const ChunkTaggedValues& tagged, const ChunkFileReferences& files) {
  // A chunk that names an existing state without a class adds to that state,
  // so that a file can declare every state before it joins them.
  StateBase* state = GetResult();
  if (!state) return;
  FinishTransition(state->AddTransition(name, target, className), choice, tagged, files);
}

// ---------------------------------------------------------------------------

void ChunkReaderTransition::HandleChunk(int id) {
  if (id == kChunkChoice) {
    String name;
    ReadLine(name);
    // A choice may hold transitions with choices of their own, so this can recurse. It is read to
    // its end before the outer transition is added.
    ChunkReaderChoice reader(this, machine_, name);
    reader.Parse();
    choice_ = reader.GetChoice();
    return;
  }
  ChunkReaderStateMachineBase::HandleChunk(id);
}

// Only records the class: the transition does not exist until its owner adds it after Parse.
void ChunkReaderTransition::SetClass(const char* className) {
  if (className) {
    className_ = String(className);
  } else {
    defaultClass_ = true;
  }
}

void ChunkReaderTransition::AddTaggedValue(const char* name, const char* value) {
  // Collected here and applied by FinishTransition once the transition exists.
  tagged_.emplace_back(String(name), String(value));
}

void ChunkReaderTransition::AddFileReference(const char* path) { files_.emplace_back(path); }

// ---------------------------------------------------------------------------

ChunkReaderChoice::ChunkReaderChoice(ChunkReaderAscii* parent, StateMachine* machine, const String& name)
    : ChunkReaderStateMachineBase(parent, nullptr, machine), name_(name) {
  // Finds an existing choice, so a chunk without a class line can add transitions to it. A class
  // line replaces this pointer with the result of CreateChoice.
  choice_ = machine ? machine->FindChoice(name.c_str()) : nullptr;
}

void ChunkReaderChoice::SetClass(const char* className) {
  if (machine_) choice_ = machine_->CreateChoice(name_.c_str(), className);
}

StateMachineObject* ChunkReaderChoice::GetObject() { return choice_; }

void ChunkReaderChoice::AddTransition(const char* name, StateBase* target, Choice* choice, const char* className,
                                      const ChunkTaggedValues& tagged, const ChunkFileReferences& files) {
  // With neither an existing nor a created choice, the transition is dropped.
  if (!choice_) return;
  FinishTransition(choice_->AddTransition(name, target, className), choice, tagged, files);
}

// ---------------------------------------------------------------------------

void ChunkReaderEntryExitPoint::Run(int id) {
  String a, b, c;
  ReadLine(a);
  ReadLine(b);
  // LinkExitPoint has two argument lines, the other three kinds have three. Reading the wrong
  // number would leave a line to be taken for a keyword.
  if (id != kChunkLinkExitPoint) ReadLine(c);
  // Stays null when an entry link cannot be resolved. Parse below still runs, so the nested chunks
  // are consumed and the outer readers stay in step.
  reached_ = nullptr;
  Transition* outer = nullptr;
  switch (id) {
    case kChunkLinkEntryPoint:
    case kChunkLinkEntryPointChoice: {
      if (!machine_) break;
      if (id == kChunkLinkEntryPoint) {
        StateBase* state = machine_->FindState(a.c_str());
        outer = state ? state->FindTransition(b.c_str()) : nullptr;
      } else {
        Choice* choice = machine_->FindChoice(a.c_str());
        outer = choice ? choice->FindTransition(b.c_str()) : nullptr;
      }
      // An entry link leads into the sub-machine of the transition's target, and nested links are
      // resolved from there, one level deeper.
      reached_ = outer ? SubMachineOf(outer->GetTarget()) : nullptr;
      if (reached_) reached_->LinkEntryPoint(outer, c.c_str());
      break;
    }
    case kChunkLinkExitPoint:
    case kChunkLinkExitPointChoice: {
      if (!machine_) break;
      // The choice's name of the choice form is read and has no part in the link.
      const String& transitionName = id == kChunkLinkExitPoint ? a : b;
      const String& exitName = id == kChunkLinkExitPoint ? b : c;
      // Exit links join a transition of the state that contains this machine, so a machine without
      // a parent state gets no link.
      StateBase* parent = machine_->GetParentState();
      outer = parent ? parent->FindTransition(transitionName.c_str()) : nullptr;
      if (outer) machine_->LinkExitPoint(outer, exitName.c_str());
      // Nested links go on from the same machine, whether or not the transition was found.
      reached_ = machine_;
      break;
    }
    default:
      break;
  }
  Parse();
}

void ChunkReaderEntryExitPoint::HandleChunk(int id) {
  // The range test needs the four link ids to be adjacent in the enum, with LinkEntryPoint first
  // and LinkExitPoint last.
  if (id < kChunkLinkEntryPoint || id > kChunkLinkExitPoint) return;
  ChunkReaderEntryExitPoint nested(this, reached_);
  nested.Run(id);
}

// ---------------------------------------------------------------------------

bool StateMachine::LoadFromChunkFile(StateMachine* machine, const char* path) {
  KCORE::File file;
  if (!machine || !file.Open(path, FileFlags::Read | FileFlags::MayFail)) return false;
  ChunkReaderStateMachine reader(&file, machine);
  reader.Parse();
  file.Close();
  return true;
}

// Runs the same parse on text in memory, and true again says nothing about unresolved names.
bool StateMachine::LoadFromChunkText(StateMachine* machine, const char* text, std::size_t size) {
  KCORE::File file;
  if (!machine || !file.OpenMemory(text, size, FileFlags::Read)) return false;
  ChunkReaderStateMachine reader(&file, machine);
  reader.Parse();
  file.Close();
  return true;
}

}  // namespace KCORE
