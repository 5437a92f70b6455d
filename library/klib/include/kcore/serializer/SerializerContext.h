#pragma once
// Serializer contexts: the register of the properties that one side of a
// property link keeps in step with the other. A writing context announces
// local properties, withdraws them and sends their changes; a reading context
// learns the peer's properties, creates them in the current property pool
// and applies the values it receives. Properties are kept in groups, one per
// parent table; group and entry indices are positions and move in step on
// both sides, so both apply additions and removals in the same order.
//
// One message: commands (1 bit, 2-bit code, fields; ended by code 3 or a 0
// bit), the indices of the groups that carry values coded arithmetically
// with the group weights and a terminator, then per named group one bit per
// entry, a 1 followed by the entry's value.
//
// The reading side treats every message as outside input: indices, type
// codes, paths, serialiser descriptions and counts are checked, and a
// message that breaks them is dropped with an error (the link is then out
// of step and its owner closes it).

#include <cstdint>
#include <type_traits>

#include "kcore/container/Array.h"
#include "kcore/net/SymbolCompressor.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/serializer/ArrayDiff.h"
#include "kcore/serializer/PropertySerializers.h"
#include "kcore/text/String.h"

namespace KCORE {

namespace SerializerContextDetail {

// Replaces the first occurrence of `from` that is made of whole path parts
// by `to`; an empty `from` changes nothing.
String RewritePath(const String& path, const String& from, const String& to);
// True when a block of the type and array form can be made or found at the
// path without meeting a value where a table is needed, or a block of
// another type at the path.
bool CanCreateProperty(PropertyPool& pool, const PropertyPath& path, uint32_t type, bool isArray);
// Gets or creates the block (one reference for the caller). A new FUNCTION
// block takes the five argument type bytes.
PropertyBlockBase* CreatePropertyBlock(PropertyPool& pool, const PropertyPath& path, uint32_t type, bool isArray,
                                       uint32_t flags, const uint8_t* functionArguments);
// The weight of a table path under a configuration table: the entry of
// "Frequencies" whose pattern in "Paths" matches the whole path (1 to 255),
// else 1.
uint32_t LookupGroupWeight(PropertyPool& pool, const PropertyPath& configuration, const String& tablePath);
// "Terminator" under the configuration table, else 1.
uint32_t LookupTerminatorWeight(PropertyPool& pool, const PropertyPath& configuration);
// True for the type codes a link carries: 1 to 20 without TABLE.
constexpr bool IsLinkType(uint32_t code) { return code >= 1 && code <= 20 && code != PROPERTY_TABLE; }

}  // namespace SerializerContextDetail

// Writes a block's value with a serialiser, by the block's type.
template <class Stream>
void WriteBlockValue(PropertySerializer<Stream>& serializer, PropertyBlockBase& block, Stream& stream) {
  ForPropertyValueType(block.GetType(), [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    if constexpr (std::is_same_v<T, PropertyFunctionValue>) {
      serializer.WriteValue(static_cast<PropertyBlockFunction&>(block).GetValue(), stream);
    } else if (block.IsArray()) {
      serializer.WriteArray(static_cast<PropertyArrayBlock<T>&>(block).GetValue(), stream);
    } else {
      serializer.WriteValue(static_cast<PropertyBlock<T>&>(block).GetValue(), stream);
    }
  });
}

// Reads a value into a block: on success the value is stored and the block
// marked changed without the bits of `clearMask` (a placeholder stays one:
// a definition still takes it over); a FUNCTION block is called with the
// arguments read. Nothing changes when the read fails.
template <class Stream>
void ReadBlockValue(PropertySerializer<Stream>& serializer, PropertyBlockBase& block, Stream& stream,
                    uint32_t clearMask) {
  ForPropertyValueType(block.GetType(), [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    if constexpr (std::is_same_v<T, PropertyFunctionValue>) {
      auto& function = static_cast<PropertyBlockFunction&>(block);
      PropertyFunctionValue call = function.GetValue();
      serializer.ReadValue(call, stream);
      if (!stream.HasReadError()) function.Set(call.arguments);
    } else if (block.IsArray()) {
      auto& typed = static_cast<PropertyArrayBlock<T>&>(block);
      Array<T> value = typed.GetValue();
      serializer.ReadArray(value, stream);
      if (stream.HasReadError()) return;
      typed.StoreValue(value);
      block.MarkChanged(clearMask);
    } else {
      auto& typed = static_cast<PropertyBlock<T>&>(block);
      T value = typed.GetValue();
      serializer.ReadValue(value, stream);
      if (stream.HasReadError()) return;
      typed.StoreValue(value);
      block.MarkChanged(clearMask);
    }
  });
}

// Reads a value of a type and drops it.
template <class Stream>
void SkipValue(PropertySerializer<Stream>& serializer, uint32_t type, bool isArray, Stream& stream) {
  ForPropertyValueType(type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    if constexpr (std::is_same_v<T, PropertyFunctionValue>) {
      PropertyFunctionValue call;
      serializer.ReadValue(call, stream);
    } else if (isArray) {
      Array<T> value;
      serializer.ReadArray(value, stream);
    } else {
      T value{};
      serializer.ReadValue(value, stream);
    }
  });
}

template <class Stream>
struct SerializerEntry {
  PropertyBlockBase* block = nullptr;  // the context holds one reference
  uint32_t placeholder = 0;            // without a block: type code, 0x80 for an array
  PropertySerializer<Stream>* serializer = nullptr;  // owned
  PropertyPath path;                   // a placeholder's path, when it had a block

  uint32_t GetType() const { return block ? uint32_t(block->GetType()) : placeholder & 0x7F; }
  bool IsArray() const { return block ? block->IsArray() : (placeholder & 0x80) != 0; }
};

template <class Stream>
struct SerializerGroup {
  PropertyBlockBase* table = nullptr;  // the context holds one reference; null once detached
  Array<SerializerEntry<Stream>*> entries;
  uint32_t weight = 1;
};

template <class Stream>
class SerializerContextBase {
 public:
  using Serializer = PropertySerializer<Stream>;
  using Group = SerializerGroup<Stream>;
  using Entry = SerializerEntry<Stream>;
  // Group and entry indices travel in 16 bits.
  static constexpr std::size_t kMaxGroups = 0xFFFF;
  static constexpr std::size_t kMaxEntries = 0xFFFF;
  // Terminator weights beyond this would starve the group coder.
  static constexpr uint32_t kMaxTerminatorWeight = 1u << 24;
  static constexpr uint32_t kRegisteredFlag = PropertyFlags::SerializerRegistered;

  // The coder starts with the terminator alone.
  SerializerContextBase() { RebuildWeights(); }
  SerializerContextBase(const SerializerContextBase&) = delete;
  SerializerContextBase& operator=(const SerializerContextBase&) = delete;
  virtual ~SerializerContextBase() { ClearGroups(); }

  void SetStream(Stream* stream) { stream_ = stream; }
  Stream* GetStream() const { return stream_; }
  // Paths go on the wire with `target` (whole parts, first occurrence)
  // replaced by `source`, and come off it the other way round.
  void SetPathRewrite(const char* target, const char* source) {
    rewriteTarget_ = target;
    rewriteSource_ = source;
  }

  std::size_t GetGroupCount() const { return groups_.Size(); }
  const Group& GetGroup(std::size_t index) const { return *groups_[index]; }
  uint32_t GetTerminatorWeight() const { return terminatorWeight_; }

  int FindGroup(const PropertyBlockBase* table) const {
    if (!table) return -1;
    for (std::size_t g = 0; g < groups_.Size(); ++g) {
      if (groups_[g]->table == table) return int(g);
    }
    return -1;
  }
  bool FindEntry(const PropertyBlockBase* block, int* group, int* entry) const {
    const int g = FindGroup(block ? block->GetParent() : nullptr);
    if (g < 0) return false;
    const Group& found = *groups_[std::size_t(g)];
    for (std::size_t e = 0; e < found.entries.Size(); ++e) {
      if (found.entries[e]->block == block) {
        if (group) *group = g;
        if (entry) *entry = int(e);
        return true;
      }
    }
    return false;
  }
  bool HasEntry(const PropertyBlockBase* block) const { return FindEntry(block, nullptr, nullptr); }

  // Registers a block with a clone of the serialiser in the group of its
  // parent table (a new group takes the weight). Nothing happens for a
  // block that has an entry. False when nothing was registered.
  bool AddProperty(PropertyBlockBase* block, const Serializer& serializer, uint32_t weight) {
    if (!block || !block->GetParent() || HasEntry(block)) return false;
    int g = FindGroup(block->GetParent());
    if (g < 0) {
      if (groups_.Size() >= kMaxGroups) return false;
      auto* group = new Group();
      group->table = block->GetParent();
      group->table->Acquire();
      group->weight = weight;
      groups_.PushBack(group);
      groupsChanged_ = true;
      g = int(groups_.Size() - 1);
    }
    Group& group = *groups_[std::size_t(g)];
    if (group.entries.Size() >= kMaxEntries) return false;
    block->SetFlags(kRegisteredFlag);
    block->Acquire();
    auto* entry = new Entry();
    entry->block = block;
    entry->serializer = serializer.Clone();
    group.entries.PushBack(entry);
    return true;
  }

  // Removes an entry, and its group when that is left empty.
  void RemoveEntry(std::size_t g, std::size_t e) {
    Group& group = *groups_[g];
    Entry* entry = group.entries[e];
    DestroyEntry(entry);
    group.entries.EraseAt(e);
    if (group.entries.IsEmpty()) {
      if (group.table) group.table->Release();
      delete groups_[g];
      groups_.EraseAt(g);
      groupsChanged_ = true;
    }
  }

 protected:
  // Removes every entry and group, clearing the registered flag.
  void ClearGroups() {
    for (std::size_t g = 0; g < groups_.Size(); ++g) {
      Group* group = groups_[g];
      for (std::size_t e = 0; e < group->entries.Size(); ++e) {
        Entry* entry = group->entries[e];
        if (entry->block) entry->block->ClearFlags(kRegisteredFlag);
        DestroyEntry(entry);
      }
      if (group->table) group->table->Release();
      delete group;
    }
    if (!groups_.IsEmpty()) groupsChanged_ = true;
    groups_.Clear();
  }
  static void DestroyEntry(Entry* entry) {
    delete entry->serializer;
    if (entry->block) entry->block->Release();
    delete entry;
  }
  // Each group's weight in group order, then the terminator's.
  bool RebuildWeights() {
    coder_.BeginFrequencies();
    for (std::size_t g = 0; g < groups_.Size(); ++g) coder_.AddFrequency(groups_[g]->weight);
    coder_.AddFrequency(terminatorWeight_);
    return coder_.EndFrequencies();
  }
  String ToWire(const PropertyPath& path) const {
    return SerializerContextDetail::RewritePath(path.ToString(), rewriteTarget_, rewriteSource_);
  }
  String FromWire(const String& text) const {
    return SerializerContextDetail::RewritePath(text, rewriteSource_, rewriteTarget_);
  }

  Array<Group*> groups_;
  Stream* stream_ = nullptr;
  String rewriteTarget_;
  String rewriteSource_;
  SymbolCompressor coder_;
  bool groupsChanged_ = false;
  uint32_t terminatorWeight_ = 1;
};

template <class Stream>
class SerializerContextIn : public SerializerContextBase<Stream> {
 public:
  using Base = SerializerContextBase<Stream>;
  using typename Base::Entry;
  using typename Base::Group;
  using typename Base::Serializer;

  SerializerContextIn() { PropertySerializers::RegisterSerializerKinds<Stream>(factory_); }
  ~SerializerContextIn() override {
    factory_.Clear();
    visit_.Clear();
  }

  // Change bits that received values must not raise.
  void AddChangeMask(uint32_t bits) { changeSourceMask_ |= bits; }
  // Flags a received value clears on its block: a link whose reader takes a
  // received value as the block's definition clears Placeholder (a block
  // still waiting for one stays a placeholder).
  void SetValueClearsFlags(uint32_t flags) { valueClearsFlags_ = flags; }
  uint32_t GetChangeSourceMask() const { return changeSourceMask_; }
  typename Serializer::Factory& GetFactory() { return factory_; }
  const String& GetLastError() const { return lastError_; }

  // True when the block has an entry; for a table, when a group belongs to a
  // table of the same path.
  bool IsTracked(const PropertyBlockBase* block) const {
    if (!block) return false;
    if (block->GetType() == PROPERTY_TABLE) {
      for (std::size_t g = 0; g < this->groups_.Size(); ++g) {
        const PropertyBlockBase* table = this->groups_[g]->table;
        if (table && table->GetPath() == block->GetPath()) return true;
      }
      return false;
    }
    return this->HasEntry(block);
  }
  void Clear() { this->ClearGroups(); }

  // A table leaves its group; any other block's entry becomes a placeholder
  // that keeps the type and path, so later values for it are read and dropped.
  void Detach(PropertyBlockBase* block) {
    if (!block) return;
    if (block->GetType() == PROPERTY_TABLE) {
      for (std::size_t g = 0; g < this->groups_.Size(); ++g) {
        if (this->groups_[g]->table == block) {
          block->Release();
          this->groups_[g]->table = nullptr;
        }
      }
      return;
    }
    int g = 0, e = 0;
    if (!this->FindEntry(block, &g, &e)) return;
    Entry* entry = this->groups_[std::size_t(g)]->entries[std::size_t(e)];
    entry->placeholder = uint32_t(block->GetType()) | (block->IsArray() ? 0x80u : 0u);
    entry->path = block->GetPath();
    block->ClearFlags(Base::kRegisteredFlag);
    block->Release();
    entry->block = nullptr;
  }

  // Reads and applies the messages of the stream until none is left. False
  // when a message broke the format: the rest of it is dropped, the reason
  // is kept (GetLastError) and the link is out of step.
  bool Receive() {
    Stream& s = *this->stream_;
    while (!s.IsAtEnd()) {
      if (!ReceiveMessage(s)) return false;
    }
    return true;
  }
  // Reads and applies one message at the stream's read position, for a
  // stream that carries other records between the messages. False as for
  // Receive.
  bool ReceiveOne() { return ReceiveMessage(*this->stream_); }

 private:
  bool Fail(const char* reason) {
    lastError_ = reason;
    if (this->stream_) this->stream_->SetReadError();
    return false;
  }

  bool ReceiveMessage(Stream& s) {
    for (;;) {
      const uint32_t more = s.ReadBits(1);
      if (s.HasReadError()) return Fail("message ends inside its commands");
      if (more == 0) break;
      const uint32_t code = s.ReadBits(2);
      if (code == 3) {
        const uint32_t weight = s.ReadBits(32);
        if (s.HasReadError()) return Fail("message ends inside its commands");
        if (weight == 0 || weight > Base::kMaxTerminatorWeight) return Fail("terminator weight out of range");
        this->terminatorWeight_ = weight;
        break;
      }
      if (code == 2) {
        const uint32_t g = s.ReadBits(16);
        const uint32_t e = s.ReadBits(16);
        if (s.HasReadError()) return Fail("message ends inside its commands");
        if (g >= this->groups_.Size() || e >= this->groups_[g]->entries.Size())
          return Fail("removal names an unknown group or entry");
        Entry* entry = this->groups_[g]->entries[e];
        if (entry->block) entry->block->ClearFlags(Base::kRegisteredFlag);
        this->RemoveEntry(g, e);
        continue;
      }
      if (!ReadAddition(s, code == 0)) return false;
    }
    if (this->groupsChanged_) {
      this->groupsChanged_ = false;
      if (!this->RebuildWeights()) return Fail("group weights out of range");
    }
    if (s.GetReadableBits() == 0) return true;
    // Group part: ascending group indices up to the terminator.
    visit_.Clear();
    const uint32_t groupCount = uint32_t(this->groups_.Size());
    this->coder_.BeginDecode(s);
    int64_t last = -1;
    for (;;) {
      const uint32_t symbol = this->coder_.DecodeSymbol(s);
      if (symbol >= groupCount) break;
      if (int64_t(symbol) <= last) return Fail("group indices out of order");
      visit_.PushBack(symbol);
      last = symbol;
    }
    this->coder_.EndDecode(s);
    if (s.HasReadError()) return Fail("message ends inside its group part");
    // Entry part.
    for (std::size_t v = 0; v < visit_.Size(); ++v) {
      Group& group = *this->groups_[visit_[v]];
      for (std::size_t e = 0; e < group.entries.Size(); ++e) {
        const uint32_t sent = s.ReadBits(1);
        if (s.HasReadError()) return Fail("message ends inside its entries");
        if (!sent) continue;
        Entry& entry = *group.entries[e];
        if (entry.block) {
          ReadBlockValue(*entry.serializer, *entry.block, s, changeSourceMask_);
          if (valueClearsFlags_ && !s.HasReadError()) entry.block->ClearFlags(valueClearsFlags_);
        } else {
          SkipValue(*entry.serializer, entry.GetType(), entry.IsArray(), s);
        }
        if (s.HasReadError()) return Fail("value does not parse");
      }
    }
    return true;
  }

  // Commands 0 (new group, full path) and 1 (existing group, name).
  bool ReadAddition(Stream& s, bool newGroup) {
    const uint32_t type = s.ReadBits(5);
    const uint32_t padding = (8 - s.GetReadPosition() % 8) % 8;
    s.ReadBits(padding);
    String text;
    uint32_t group = 0;
    if (newGroup) {
      s.ReadText(text);
    } else {
      group = s.ReadBits(16);
      s.ReadText(text);
    }
    const uint32_t flags = s.ReadBits(32);
    const uint32_t weight = newGroup ? s.ReadBits(8) : 1;
    if (s.HasReadError()) return Fail("message ends inside an addition");
    if (!SerializerContextDetail::IsLinkType(type)) return Fail("type code out of range");
    if (weight == 0) return Fail("group weight 0");
    uint8_t arguments[PropertyFunctionValue::kMaxArguments] = {};
    if (type == PROPERTY_FUNCTION) {
      for (uint8_t& a : arguments) a = uint8_t(s.ReadBits(8));
    }
    Serializer* serializer = Serializer::ReadNamed(s, factory_);
    if (!serializer) return Fail("serialiser description does not parse or names an unknown kind");
    const bool ok = newGroup ? AddNamed(FromWireChecked(text), type, flags, arguments, *serializer, weight)
                             : AddToGroup(group, text, type, flags, arguments, *serializer);
    delete serializer;
    return ok;
  }

  PropertyPath FromWireChecked(const String& text) {
    PropertyPath path;
    if (!PathFromUntrustedText(this->FromWire(text), path)) path = PropertyPath();
    return path;
  }

  bool AddToGroup(uint32_t g, const String& name, uint32_t type, uint32_t flags, const uint8_t* arguments,
                  const Serializer& serializer) {
    if (g >= this->groups_.Size()) return Fail("addition names an unknown group");
    Group& group = *this->groups_[g];
    if (group.table) {
      if (name.IsEmpty() || std::char_traits<char>::find(name.c_str(), name.Length(), '.'))
        return Fail("property name is not one path part");
      if (group.table->GetPath().GetPartCount() >= PropertyPath::kMaxParts) return Fail("property path too long");
      PropertyPath path = group.table->GetPath();
      path.AppendPath(PropertyPath(name));
      return AddNamed(path, type, flags, arguments, serializer, 1);
    }
    if (group.entries.Size() >= Base::kMaxEntries) return Fail("too many entries in a group");
    auto* entry = new Entry();
    entry->placeholder = type | ((flags & 1) ? 0x80u : 0u);
    entry->serializer = serializer.Clone();
    group.entries.PushBack(entry);
    return true;
  }

  bool AddNamed(const PropertyPath& path, uint32_t type, uint32_t flags, const uint8_t* arguments,
                const Serializer& serializer, uint32_t weight) {
    if (path.IsEmpty()) return Fail("property path empty or too long");
    PropertyPool* pool = PropertyPool::GetCurrent();
    if (!pool) return Fail("no current property pool");
    const bool isArray = type != PROPERTY_FUNCTION && (flags & PropertyFlags::Array) != 0;
    if (!SerializerContextDetail::CanCreateProperty(*pool, path, type, isArray))
      return Fail("property path clashes with an existing block");
    PropertyBlockBase* block = SerializerContextDetail::CreatePropertyBlock(
        *pool, path, type, isArray, (flags & PropertyFlags::Persistent) | 0x82u, arguments);
    if (!block) return Fail("property could not be created");
    if (!this->HasEntry(block)) {
      if (this->FindGroup(block->GetParent()) < 0 && this->groups_.Size() >= Base::kMaxGroups) {
        block->Release();
        return Fail("too many groups");
      }
      this->AddProperty(block, serializer, weight);
    }
    block->Release();
    return true;
  }

  typename Serializer::Factory factory_;
  Array<uint32_t> visit_;
  uint32_t changeSourceMask_ = 0;
  uint32_t valueClearsFlags_ = 0;
  String lastError_;
};

template <class Stream>
class SerializerContextOut : public SerializerContextBase<Stream> {
 public:
  using Base = SerializerContextBase<Stream>;
  using typename Base::Entry;
  using typename Base::Group;
  using typename Base::Serializer;
  using Base::AddProperty;

  // Registers with the current pool and reserves a change bit there (0 when
  // all are taken: SendChanged then sends like SendAll).
  SerializerContextOut() : pool_(PropertyPool::GetCurrent()) {
    if (pool_) {
      pool_->RegisterWritingContext(this);
      changeBit_ = pool_->ReserveChangeBit();
    }
  }
  ~SerializerContextOut() override {
    Clear();
    SetConfigurationTable(PropertyPath());
    if (pool_) {
      if (changeBit_) pool_->ReleaseChangeBit(changeBit_);
      pool_->UnregisterWritingContext(this);
    }
  }

  uint32_t GetChangeBit() const { return changeBit_; }

  // Queues the block for announcement with the next message, with a clone
  // of the serialiser. False when it is tracked already.
  bool AddProperty(PropertyBlockBase* block, const Serializer& serializer) {
    if (!block || !block->GetParent() || IsTracked(block) || !SerializerContextDetail::IsLinkType(block->GetType()))
      return false;
    block->Acquire();
    pending_.PushBack({block, serializer.Clone()});
    return true;
  }
  // Drops a pending announcement, or removes the entry (and an emptied
  // group) here at once and withdraws it with the next message.
  void RemoveProperty(PropertyBlockBase* block) {
    for (std::size_t i = 0; i < pending_.Size(); ++i) {
      if (pending_[i].block == block) {
        DropPending(i);
        return;
      }
    }
    int g = 0, e = 0;
    if (!this->FindEntry(block, &g, &e)) return;
    block->ClearFlags(Base::kRegisteredFlag);
    this->RemoveEntry(std::size_t(g), std::size_t(e));
    removals_.PushBack(uint32_t(g) | (uint32_t(e) << 16));
  }
  bool IsTracked(const PropertyBlockBase* block) const {
    if (!block) return false;
    if (this->HasEntry(block)) return true;
    for (std::size_t i = 0; i < pending_.Size(); ++i) {
      if (pending_[i].block == block || pending_[i].block->GetParent() == block) return true;
    }
    if (block->GetType() == PROPERTY_TABLE) {
      for (std::size_t g = 0; g < this->groups_.Size(); ++g) {
        const PropertyBlockBase* table = this->groups_[g]->table;
        if (table && table->GetPath() == block->GetPath()) return true;
      }
    }
    return false;
  }
  void Clear() {
    while (!pending_.IsEmpty()) DropPending(pending_.Size() - 1);
    removals_.Clear();
    this->ClearGroups();
  }

  // Binds the configuration table at the path (made when missing); an empty
  // path only releases the bound one.
  void SetConfigurationTable(const PropertyPath& path) {
    configuration_ = PropertyPath();
    if (path.IsEmpty() || !pool_) return;
    if (PropertyBlockTable* table = pool_->CreateTable(path)) {
      configuration_ = path;
      pool_->Release(table);
    }
  }
  uint32_t GetGroupWeight(const PropertyPath& tablePath) const {
    if (configuration_.IsEmpty() || !pool_) return 1;
    return SerializerContextDetail::LookupGroupWeight(*pool_, configuration_, tablePath.ToString());
  }
  uint32_t GetTerminatorWeight() const {
    if (configuration_.IsEmpty() || !pool_) return 1;
    return SerializerContextDetail::LookupTerminatorWeight(*pool_, configuration_);
  }

  // Every group and every entry except FUNCTION entries.
  void SendAll() { Send(0); }
  // The groups and entries that carry the context's change bit.
  void SendChanged() { Send(changeBit_); }

 private:
  struct Pending {
    PropertyBlockBase* block;  // one reference held
    Serializer* serializer;    // owned
  };
  void DropPending(std::size_t i) {
    pending_[i].block->Release();
    delete pending_[i].serializer;
    pending_.EraseAt(i);
  }
  static void WriteZeros(Stream& s, std::size_t n) {
    while (n > 0) {
      const uint32_t k = n > 32 ? 32 : uint32_t(n);
      s.WriteBits(0, k);
      n -= k;
    }
  }
  void WriteAddition(Stream& s, const PropertyBlockBase& block, const Serializer& serializer, int group,
                     uint32_t weight) {
    s.WriteBits(1, 1);
    s.WriteBits(group < 0 ? 0u : 1u, 2);
    s.WriteBits(uint32_t(block.GetType()), 5);
    WriteZeros(s, (8 - s.GetWritePosition() % 8) % 8);
    if (group < 0) {
      s.WriteText(this->ToWire(block.GetPath()));
    } else {
      s.WriteBits(uint32_t(group), 16);
      s.WriteText(block.GetPath().GetLastPartName());
    }
    s.WriteBits(block.GetFlags(), 32);
    if (group < 0) s.WriteBits(weight, 8);
    if (block.GetType() == PROPERTY_FUNCTION) {
      const auto& value = static_cast<const PropertyBlockFunction&>(block).GetValue();
      for (uint8_t a : value.argumentTypes) s.WriteBits(a, 8);
    }
    serializer.WriteNamed(s);
  }

  void Send(uint32_t mask) {
    Stream& s = *this->stream_;
    bool wroteCommands = false;
    bool wroteGroups = false;
    for (std::size_t i = 0; i < removals_.Size(); ++i) {
      s.WriteBits(1, 1);
      s.WriteBits(2, 2);
      s.WriteBits(removals_[i] & 0xFFFF, 16);
      s.WriteBits(removals_[i] >> 16, 16);
      wroteCommands = true;
    }
    removals_.Clear();
    for (std::size_t i = 0; i < pending_.Size(); ++i) {
      PropertyBlockBase* block = pending_[i].block;
      const int g = this->FindGroup(block->GetParent());
      const uint32_t weight = g < 0 ? ClampWeight(GetGroupWeight(block->GetParent()->GetPath())) : 1;
      if (!this->AddProperty(block, *pending_[i].serializer, weight)) continue;
      // An announced property's value goes with its announcement; a
      // function's value is a call, and announcing it calls nothing.
      if (block->GetType() != PROPERTY_FUNCTION) block->SetFlags(changeBit_);
      block->GetParent()->SetFlags(changeBit_);
      WriteAddition(s, *block, *pending_[i].serializer, g, weight);
      wroteCommands = true;
    }
    while (!pending_.IsEmpty()) DropPending(pending_.Size() - 1);

    const uint32_t mark = s.GetWritePosition();
    if (wroteCommands) {
      uint32_t terminator = GetTerminatorWeight();
      if (terminator == 0 || terminator > Base::kMaxTerminatorWeight) terminator = 1;
      this->terminatorWeight_ = terminator;
      s.WriteBits(1, 1);
      s.WriteBits(3, 2);
      s.WriteBits(terminator, 32);
    } else {
      s.WriteBits(0, 1);
    }
    if (this->groupsChanged_) {
      this->groupsChanged_ = false;
      this->RebuildWeights();
    }
    selected_.Clear();
    this->coder_.BeginEncode(s);
    for (std::size_t g = 0; g < this->groups_.Size(); ++g) {
      const PropertyBlockBase* table = this->groups_[g]->table;
      if (mask == 0 || (table && (table->GetFlags() & mask) != 0)) {
        this->coder_.EncodeSymbol(s, uint32_t(g));
        selected_.PushBack(uint32_t(g));
        wroteGroups = true;
      }
    }
    if (wroteGroups || wroteCommands) {
      this->coder_.EncodeSymbol(s, uint32_t(this->groups_.Size()));
      this->coder_.EmitBitWithPending(s);
    }
    for (std::size_t k = 0; k < selected_.Size(); ++k) {
      Group& group = *this->groups_[selected_[k]];
      if (group.table) group.table->ClearFlags(changeBit_);
      int64_t cursor = -1;
      for (std::size_t e = 0; e < group.entries.Size(); ++e) {
        Entry& entry = *group.entries[e];
        if (!entry.block) continue;
        const bool carried = (entry.block->GetFlags() & mask) != 0;
        entry.block->ClearFlags(changeBit_);
        const bool send = mask == 0 ? entry.block->GetType() != PROPERTY_FUNCTION : carried;
        if (!send) continue;
        WriteZeros(s, std::size_t(int64_t(e) - cursor - 1));
        s.WriteBits(1, 1);
        cursor = int64_t(e);
        const uint32_t before = s.GetWritePosition();
        WriteBlockValue(*entry.serializer, *entry.block, s);
        if (s.GetWritePosition() == before) {
          s.SetWritePosition(before - 1);
          s.WriteBits(0, 1);
        }
      }
      WriteZeros(s, std::size_t(int64_t(group.entries.Size()) - cursor - 1));
    }
    if (!wroteGroups && !wroteCommands) s.SetWritePosition(mark);
  }
  static uint32_t ClampWeight(uint32_t w) { return w < 1 ? 1 : (w > 255 ? 255 : w); }

  PropertyPool* pool_;
  uint32_t changeBit_ = 0;
  PropertyPath configuration_;
  Array<uint32_t> removals_;
  Array<Pending> pending_;
  Array<uint32_t> selected_;
};

}  // namespace KCORE
