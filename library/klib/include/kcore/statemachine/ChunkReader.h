#pragma once
// Readers of tab-indented keyword chunk files. A chunk is a keyword line;
// its data lines and nested chunks follow one tab deeper. A line with fewer
// tabs than the open chunks ends the innermost chunk; a line with no text at
// all ends every chunk and the file.

#include <cstddef>
#include <utility>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/container/HashMap.h"
#include "kcore/text/String.h"

namespace KCORE {

class File;
class StateMachine;
class StateMachineObject;
class StateBase;
class Choice;

enum ChunkId : int {
  kChunkUnknown = -1,
  kChunkVersion = 0,
  kChunkStateMachine = 1,
  kChunkState = 2,
  kChunkInitialState = 3,
  kChunkFinalState = 4,
  kChunkSubMachineState = 5,
  kChunkClass = 6,
  kChunkDefaultClass = 7,
  kChunkTransition = 8,
  kChunkChoice = 9,
  kChunkTaggedValue = 10,
  kChunkFileReference = 11,
  kChunkLinkEntryPoint = 12,
  kChunkLinkEntryPointChoice = 13,
  kChunkLinkExitPointChoice = 14,
  kChunkLinkExitPoint = 15,
  kChunkCount = 16,
};

// The keyword table shared by the text readers.
class ChunkHandlerAsciiCommon {
 public:
  ChunkHandlerAsciiCommon();
  int Lookup(const char* keyword) const;
  static const char* Keyword(int id);

 private:
  HashMap<int> table_;
};

class ChunkReader {
 public:
  explicit ChunkReader(ChunkReader* parent) : parent_(parent) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  virtual ~ChunkReader() = default;

  virtual void Parse() = 0;
  // The next line of the current chunk; false (and an empty line) when the
  // chunk has ended.
  virtual bool ReadLine(String& out) = 0;
  virtual int ReadInt();
  virtual void HandleChunk(int id) = 0;
  virtual void EndChunk(int /*id*/) {}
  virtual void PushChunk(int id) = 0;
  virtual int PopChunk() = 0;
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;

  ChunkReader* GetParent() const { return parent_; }

 protected:
  ChunkReader* parent_;
};

class ChunkReaderAscii : public ChunkReader, public ChunkHandlerAsciiCommon {
 public:
  static constexpr std::size_t kPushBackSize = 256;

  // The root reader reads the file; nested readers read through their parent.
  ChunkReaderAscii(ChunkReaderAscii* parent, File* file);

  void Parse() override;
  bool ReadLine(String& out) override;
  void HandleChunk(int /*id*/) override {}
  void PushChunk(int id) override;
  int PopChunk() override;
  std::size_t Read(void* buffer, std::size_t count) override;

 protected:
  ChunkReaderAscii* Root();
  ChunkReaderAscii* Parent() const { return static_cast<ChunkReaderAscii*>(parent_); }

 private:
  int ReadChar();
  void PushBack(const char* chars, std::size_t count);

  Array<int> stack_;
  File* file_;
  char pushBack_[kPushBackSize];
  std::size_t pushBackCount_ = 0;
  bool eof_ = false;
};

using ChunkTaggedValues = std::vector<std::pair<String, String>>;
using ChunkFileReferences = std::vector<String>;

class ChunkReaderStateMachineBase : public ChunkReaderAscii {
 public:
  ChunkReaderStateMachineBase(ChunkReaderAscii* parent, File* file, StateMachine* machine)
      : ChunkReaderAscii(parent, file), machine_(machine) {}

  void HandleChunk(int id) override;

  virtual void AddTransition(const char* /*name*/, StateBase* /*target*/, Choice* /*choice*/,
                             const char* /*className*/, const ChunkTaggedValues& /*tagged*/,
                             const ChunkFileReferences& /*files*/) {}
  virtual void SetChild(StateBase* /*state*/) {}
  virtual void SetClass(const char* /*className*/) {}
  virtual void AddTaggedValue(const char* name, const char* value);
  virtual void AddFileReference(const char* path);
  virtual StateMachine* GetStateMachine() { return machine_; }
  virtual StateMachineObject* GetObject() = 0;

 protected:
  StateMachine* machine_;
};

// The whole file.
class ChunkReaderStateMachine : public ChunkReaderStateMachineBase {
 public:
  ChunkReaderStateMachine(File* file, StateMachine* machine) : ChunkReaderStateMachineBase(nullptr, file, machine) {}
  void HandleChunk(int id) override;
  StateMachineObject* GetObject() override { return nullptr; }
};

// A "State", "InitialState", "FinalState" or "SubMachineState" chunk.
class ChunkReaderState : public ChunkReaderStateMachineBase {
 public:
  ChunkReaderState(ChunkReaderAscii* parent, StateMachine* machine, int keyword, const String& name)
      : ChunkReaderStateMachineBase(parent, nullptr, machine), name_(name), keyword_(keyword) {}

  void AddTransition(const char* name, StateBase* target, Choice* choice, const char* className,
                     const ChunkTaggedValues& tagged, const ChunkFileReferences& files) override;
  void SetClass(const char* className) override;
  StateMachine* GetStateMachine() override;
  StateMachineObject* GetObject() override;

  // The state the chunk created, else the machine's state of its name.
  StateBase* GetResult() const;

 private:
  String name_;
  StateBase* state_ = nullptr;
  StateMachine* subMachine_ = nullptr;
  int keyword_;
};

// A "Transition" chunk: gathers the transition's parts for its owner.
class ChunkReaderTransition : public ChunkReaderStateMachineBase {
 public:
  ChunkReaderTransition(ChunkReaderAscii* parent, StateMachine* machine, const String& name)
      : ChunkReaderStateMachineBase(parent, nullptr, machine), name_(name) {}

  void HandleChunk(int id) override;
  void SetChild(StateBase* state) override { target_ = state; }
  void SetClass(const char* className) override;
  void AddTaggedValue(const char* name, const char* value) override;
  void AddFileReference(const char* path) override;
  StateMachineObject* GetObject() override { return nullptr; }

  const String& GetName() const { return name_; }
  StateBase* GetTarget() const { return target_; }
  Choice* GetChoice() const { return choice_; }
  // Null after "DefaultClass"; the empty text without any class chunk.
  const char* GetClassName() const { return defaultClass_ ? nullptr : className_.c_str(); }
  const ChunkTaggedValues& GetTaggedValues() const { return tagged_; }
  const ChunkFileReferences& GetFileReferences() const { return files_; }

 private:
  String name_;
  bool defaultClass_ = false;
  String className_;
  StateBase* target_ = nullptr;
  Choice* choice_ = nullptr;
  ChunkTaggedValues tagged_;
  ChunkFileReferences files_;
};

// A "Choice" chunk inside a transition.
class ChunkReaderChoice : public ChunkReaderStateMachineBase {
 public:
  ChunkReaderChoice(ChunkReaderAscii* parent, StateMachine* machine, const String& name);

  void AddTransition(const char* name, StateBase* target, Choice* choice, const char* className,
                     const ChunkTaggedValues& tagged, const ChunkFileReferences& files) override;
  void SetClass(const char* className) override;
  StateMachineObject* GetObject() override;
  Choice* GetChoice() const { return choice_; }

 private:
  String name_;
  Choice* choice_ = nullptr;
};

// A link chunk: links entry and exit points between nesting levels.
class ChunkReaderEntryExitPoint : public ChunkReaderAscii {
 public:
  ChunkReaderEntryExitPoint(ChunkReaderAscii* parent, StateMachine* machine)
      : ChunkReaderAscii(parent, nullptr), machine_(machine) {}

  // Reads the data lines of the link chunk, links, then reads nested links.
  void Run(int id);
  void HandleChunk(int id) override;

 private:
  StateMachine* machine_;
  StateMachine* reached_ = nullptr;
};

}  // namespace KCORE
