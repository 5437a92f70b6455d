// The least a property database load has to build, written lean, as a floor
// for the project's load: per property an interned name, a path of part ids
// found through a path table, a block {path, type, flags, parent, value} in
// a block map, the parent table's child list, the database's tracking set
// and the converted value. Flat open-addressed tables and a bump allocator;
// no locks, reference counts, change queue, listeners, ordering of children
// or yields, all of which the project's property system also keeps.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace BENCH {

// Load turns each table's dotted path into interned name ids, those into one Path per id sequence,
// and each Path into one Block, so blocks are found by comparing path pointers instead of text.
// ReadProperty adds one more part to the table's path and fills that property's block. Names,
// paths and blocks sit in bump-allocated chunks that go with the store, while child lists, strings
// and arrays are separate heap allocations that the destructor releases. Text that is kept is
// copied, so the document need not outlive Load.
class LeanPropertyStore {
 public:
  LeanPropertyStore() { root_ = BlockAt(PathOf(nullptr, 0), kTable, nullptr); }
  ~LeanPropertyStore() {
    // The chunks are freed only after this body, as members, so the blocks can still be read here.
    // tracked_ holds the same pointers as blocks_ and must not be walked for deletion too.
    for (std::size_t i = 0; i < blocks_.keys.size(); ++i) {
      if (!blocks_.keys[i]) continue;
      Block* b = blocks_.values[i];
      delete b->children;
      if (b->type == kString) std::free(b->extra);
      if (b->type == kUint32) delete static_cast<std::vector<uint32_t>*>(b->extra);
    }
  }
  LeanPropertyStore(const LeanPropertyStore&) = delete;
  LeanPropertyStore& operator=(const LeanPropertyStore&) = delete;

  // Reads the tables of a document parsed in place (the benchmark's types).
  void Load(rapidxml::xml_document<char>& document) {
    auto* database = document.first_node("PropertyDatabase");
    if (!database) return;
    for (auto* t = database->first_node("PropertyTable"); t; t = t->next_sibling("PropertyTable")) {
      auto* attribute = t->first_attribute("path");
      if (!attribute) continue;
      const std::string_view text(attribute->value(), attribute->value_size());
      // One slot more than a Path holds: a table fills at most twelve, and ReadProperty writes the
      // property's name into the slot after them.
      uint32_t parts[13];
      uint32_t count = 0;
      Block* parent = root_;
      // Each prefix gets its own table block under the previous one: "A.B" makes "A", then "A.B".
      // Empty parts are skipped, so "A..B" gives the same path, and an empty text leaves the root
      // as parent.
      for (std::size_t s = 0; s <= text.size() && count < 12;) {
        std::size_t e = text.find('.', s);
        if (e == std::string_view::npos) e = text.size();
        if (e > s) {
          parts[count++] = Intern(text.data() + s, e - s);
          parent = BlockAt(PathOf(parts, count), kTable, parent);
        }
        s = e + 1;
      }
      for (auto* p = t->first_node("Property"); p; p = p->next_sibling("Property")) ReadProperty(*p, parts, count, parent);
    }
  }

  std::size_t BlockCount() const { return blocks_.count; }

 private:
  enum : uint32_t { kInt = 2, kUint32 = 5, kFloat = 7, kString = 10, kVector3 = 14, kTable = 17 };
  struct Name {
    const char* text;
    uint32_t length;
    uint32_t id;
  };
  struct Path {
    uint32_t parts[12];
    uint32_t count;
    uint32_t id;
  };
  struct Block {
    Path* path;
    uint32_t type;
    uint32_t flags;
    Block* parent;
    std::vector<Block*>* children;
    alignas(8) unsigned char value[16];
    // Owned heap data whose kind follows from type: a malloc'd string for kString, a new'd vector
    // for kUint32, otherwise null.
    void* extra;
  };
  // Keys are non-zero hashes; a value is checked by the caller's test.
  template <class V>
  struct Flat {
    // The size has to stay a power of two, because slots are picked with size - 1 as a mask.
    std::vector<uint64_t> keys = std::vector<uint64_t>(1024, 0);
    std::vector<V> values = std::vector<V>(1024);
    std::size_t count = 0;
    template <class Same, class Make>
    V& Get(uint64_t hash, Same same, Make make) {
      // Zero marks an empty slot, so the lowest bit is forced on: a hash of 0 is stored as 1.
      hash |= 1;
      // Keeps the table at most 70% full, so probing always meets an empty slot. With 1024 slots
      // and 716 entries, 717 * 10 exceeds 7168 and the table doubles. Growing moves the values, so
      // a returned reference holds only until the next Get.
      if ((count + 1) * 10 > keys.size() * 7) Grow();
      const std::size_t mask = keys.size() - 1;
      for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        if (keys[s] == 0) {
          keys[s] = hash;
          values[s] = make();
          ++count;
          return values[s];
        }
        if (keys[s] == hash && same(values[s])) return values[s];
      }
    }
    void Grow() {
      std::vector<uint64_t> oldKeys(keys.size() * 2, 0);
      std::vector<V> oldValues(keys.size() * 2);
      // After the swaps the members are the larger empty arrays and the locals hold the old
      // entries. These are known to be distinct, so reinserting needs no equality test.
      oldKeys.swap(keys);
      oldValues.swap(values);
      const std::size_t mask = keys.size() - 1;
      for (std::size_t i = 0; i < oldKeys.size(); ++i) {
        if (!oldKeys[i]) continue;
        std::size_t s = oldKeys[i] & mask;
        while (keys[s]) s = (s + 1) & mask;
        keys[s] = oldKeys[i];
        values[s] = oldValues[i];
      }
    }
  };

  static uint64_t Hash(const void* data, std::size_t n) {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    // Folds high bits into the low ones, which are the bits the mask keeps.
    return h ^ (h >> 29);
  }
  void* Take(std::size_t n) {
    // Rounds up to a multiple of 16, so 20 bytes take 32 and the cursor keeps its alignment. When
    // a chunk runs out its tail is left unused; earlier chunks never move, so pointers into them
    // stay valid.
    n = (n + 15) & ~std::size_t{15};
    if (n > left_) {
      chunks_.emplace_back(new char[1 << 20]);
      cursor_ = chunks_.back().get();
      left_ = 1 << 20;
    }
    void* taken = cursor_;
    cursor_ += n;
    left_ -= n;
    return taken;
  }
  uint32_t Intern(const char* text, std::size_t n) {
    return names_
        .Get(Hash(text, n), [&](const Name& x) { return x.length == n && std::memcmp(x.text, text, n) == 0; },
             [&] {
               auto* copy = static_cast<char*>(Take(n + 1));
               std::memcpy(copy, text, n);
               copy[n] = 0;
               return Name{copy, static_cast<uint32_t>(n), nextName_++};
             })
        .id;
  }
  Path* PathOf(const uint32_t* parts, uint32_t count) {
    return paths_.Get(
        Hash(parts, count * sizeof(uint32_t)),
        [&](Path* p) { return p->count == count && std::memcmp(p->parts, parts, count * sizeof(uint32_t)) == 0; },
        [&] {
          auto* p = static_cast<Path*>(Take(sizeof(Path)));
          if (count) std::memcpy(p->parts, parts, count * sizeof(uint32_t));
          p->count = count;
          p->id = nextPath_++;
          return p;
        });
  }
  Block* BlockAt(Path* path, uint32_t type, Block* parent) {
    return blocks_.Get(uint64_t{path->id} * 0x9E3779B97F4A7C15ull, [&](Block* b) { return b->path == path; }, [&] {
      auto* b = static_cast<Block*>(Take(sizeof(Block)));
      *b = Block{path, type, 0x84, parent, nullptr, {}, nullptr};
      // This runs only when the path is new, so a block enters its parent's child list once,
      // however often the path is looked up.
      if (parent) {
        if (!parent->children) parent->children = new std::vector<Block*>();
        parent->children->push_back(b);
      }
      return b;
    });
  }
  void ReadProperty(rapidxml::xml_node<char>& property, uint32_t* parts, uint32_t count, Block* parent) {
    auto* name = property.first_attribute("name");
    auto* type = property.first_attribute("type");
    if (!name || !type || count >= 12 || type->value_size() < 10) return;
    parts[count] = Intern(name->value(), name->value_size());
    // The tenth character alone selects the type, hence the length check above; any letter not
    // listed is read as a list of unsigned integers.
    const char kind = type->value()[9];
    const uint32_t code = kind == 'I' ? kInt : kind == 'F' ? kFloat : kind == 'V' ? kVector3 : kind == 'P' ? kString : kUint32;
    Block* b = BlockAt(PathOf(parts, count + 1), code, parent);
    tracked_.Get(reinterpret_cast<uintptr_t>(b) * 0x9E3779B97F4A7C15ull, [&](Block* x) { return x == b; },
                 [&] { return b; });
    auto* value = property.first_node("Value");
    // A property without a Value still has its block, listed and tracked, with zeroed bytes.
    if (!value) return;
    const char* s = value->value();
    const char* end = s + value->value_size();
    switch (code) {
      case kInt: {
        int x = 0;
        std::from_chars(s, end, x);
        std::memcpy(b->value, &x, sizeof x);
        break;
      }
      case kFloat: {
        float x = 0;
        std::from_chars(s, end, x);
        std::memcpy(b->value, &x, sizeof x);
        break;
      }
      case kVector3: {
        float x[3] = {};
        for (float& f : x) {
          while (s < end && *s == ' ') ++s;
          // from_chars does not skip leading spaces itself and returns where it stopped, which is
          // where the next component starts. Text that does not parse leaves the component at 0:
          // "1 x" gives 1, 0, 0.
          s = std::from_chars(s, end, f).ptr;
        }
        std::memcpy(b->value, x, sizeof x);
        break;
      }
      case kString: {
        auto* copy = static_cast<char*>(std::malloc(value->value_size() + 1));
        std::memcpy(copy, s, value->value_size());
        copy[value->value_size()] = 0;
        b->extra = copy;
        break;
      }
      default: {
        auto* elements = new std::vector<uint32_t>();
        // Each Value sibling adds one element, and one that does not parse adds 0, so later
        // elements keep their index.
        for (; value; value = value->next_sibling("Value")) {
          uint32_t x = 0;
          std::from_chars(value->value(), value->value() + value->value_size(), x);
          elements->push_back(x);
        }
        b->extra = elements;
        break;
      }
    }
  }

  Flat<Name> names_;
  Flat<Path*> paths_;
  Flat<Block*> blocks_;
  Flat<Block*> tracked_;
  uint32_t nextName_ = 0;
  uint32_t nextPath_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  Block* root_ = nullptr;
};

}  // namespace BENCH
