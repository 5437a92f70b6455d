#pragma once
// Chained hash map. The bucket of a key is its hash modulo the bucket count;
// a new node goes to the head of its bucket's chain and iteration runs bucket
// 0 upwards, each chain from its head. The map starts with the bucket count
// its user chooses and, unless built with BucketPolicy::Fixed, grows to the
// next count of a table of primes once an insert would pass 70 % load (a
// rehash keeps each old chain's order). Keys are
// engine strings by default (hashed with KCORE::HashString) or 32-bit values
// (KCORE::HashU32, or KCORE::Crc32 of the key bytes with Crc32KeyHash).

#include "kcore/container/Hash.h"
#include "kcore/text/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace KCORE {

template <class K>
struct DefaultKeyHash;

template <>
struct DefaultKeyHash<String> {
  std::uint32_t operator()(const String& key) const noexcept { return HashString(key.c_str(), key.Length()); }
  std::uint32_t operator()(const char* key) const noexcept { return HashString(key); }
};

template <>
struct DefaultKeyHash<std::uint32_t> {
  std::uint32_t operator()(std::uint32_t key) const noexcept { return HashU32(key); }
};

// Hash of a 32-bit key as the CRC of its four bytes, lowest first.
struct Crc32KeyHash {
  std::uint32_t operator()(std::uint32_t key) const noexcept {
    const unsigned char bytes[4] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                                    static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
    return Crc32(bytes, 4);
  }
};

enum class BucketPolicy { Grow, Fixed };

namespace detail {
// Bucket counts a growing map moves through, each about twice the last.
inline constexpr std::uint32_t kHashMapPrimes[] = {
    11u,       23u,       53u,        97u,        193u,       389u,       769u,       1543u,
    3079u,     6151u,     12289u,     24593u,     49157u,     98317u,     196613u,    393241u,
    786433u,   1572869u,  3145739u,   6291469u,   12582917u,  25165843u,  50331653u, 100663319u,
    201326611u, 402653189u, 805306457u, 1610612741u, 4294967291u};
// The first table prime above the count that holds the entries within 70 %
// load, or the count when none is.
inline std::size_t NextHashMapPrime(std::size_t count, std::size_t entries) noexcept {
  for (std::uint32_t p : kHashMapPrimes) {
    if (p > count && entries * 10 <= static_cast<std::size_t>(p) * 7) return p;
  }
  return count;
}
inline bool KeyEquals(const String& a, const char* b) noexcept { return a == b; }
inline bool KeyEquals(const String& a, const String& b) noexcept { return a == b; }
template <class K>
bool KeyEquals(const K& a, const K& b) noexcept {
  return a == b;
}
}  // namespace detail

template <class V, class K = String, class Hasher = DefaultKeyHash<K>>
class HashMap {
 public:
  struct Node {
    Node* next;
    K key;
    V value;
    // The key's full hash, so growth and lookups skip rehashing and most
    // key compares.
    std::uint32_t hash;
  };

  template <bool Const>
  class Iterator {
   public:
    using NodeType = std::conditional_t<Const, const Node, Node>;
    using MapType = std::conditional_t<Const, const HashMap, HashMap>;
    Iterator(MapType* map, std::size_t bucket, NodeType* node) : map_(map), bucket_(bucket), node_(node) {}
    NodeType& operator*() const { return *node_; }
    NodeType* operator->() const { return node_; }
    Iterator& operator++() {
      node_ = node_->next;
      if (!node_) Advance(bucket_ + 1);
      return *this;
    }
    bool operator==(const Iterator& o) const { return node_ == o.node_; }
    bool operator!=(const Iterator& o) const { return node_ != o.node_; }

   private:
    friend class HashMap;
    void Advance(std::size_t from) {
      for (bucket_ = from; bucket_ < map_->bucketCount_; ++bucket_) {
        if ((node_ = map_->buckets_[bucket_])) return;
      }
      node_ = nullptr;
    }
    MapType* map_;
    std::size_t bucket_;
    NodeType* node_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  explicit HashMap(std::size_t bucketCount = 64, BucketPolicy policy = BucketPolicy::Grow)
      : bucketCount_(bucketCount ? bucketCount : 1), fixed_(policy == BucketPolicy::Fixed) {
    buckets_ = new Node*[bucketCount_]();
  }
  HashMap(const HashMap& other) : HashMap(other.bucketCount_, other.Policy()) { CopyFrom(other); }
  HashMap(HashMap&& other) noexcept
      : buckets_(std::exchange(other.buckets_, nullptr)),
        bucketCount_(other.bucketCount_),
        size_(std::exchange(other.size_, 0)),
        fixed_(other.fixed_) {}
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      Clear();
      fixed_ = other.fixed_;
      if (bucketCount_ != other.bucketCount_) {
        delete[] buckets_;
        bucketCount_ = other.bucketCount_;
        buckets_ = new Node*[bucketCount_]();
      }
      CopyFrom(other);
    }
    return *this;
  }
  HashMap& operator=(HashMap&& other) noexcept {
    if (this != &other) {
      Clear();
      delete[] buckets_;
      buckets_ = std::exchange(other.buckets_, nullptr);
      bucketCount_ = other.bucketCount_;
      size_ = std::exchange(other.size_, 0);
      fixed_ = other.fixed_;
    }
    return *this;
  }
  ~HashMap() {
    Clear();
    delete[] buckets_;
  }

  std::size_t Size() const noexcept { return size_; }
  bool IsEmpty() const noexcept { return size_ == 0; }
  std::size_t BucketCount() const noexcept { return bucketCount_; }
  BucketPolicy Policy() const noexcept { return fixed_ ? BucketPolicy::Fixed : BucketPolicy::Grow; }

  template <class Q>
  std::size_t BucketOf(const Q& key) const noexcept {
    return IndexOf(Hasher()(key));
  }

  // The node of the key, or null.
  template <class Q>
  Node* FindNode(const Q& key) const noexcept {
    if (!buckets_) return nullptr;
    const std::uint32_t hash = Hasher()(key);
    for (Node* n = buckets_[IndexOf(hash)]; n; n = n->next) {
      if (n->hash == hash && detail::KeyEquals(n->key, key)) return n;
    }
    return nullptr;
  }
  // The value of the key, or null.
  template <class Q>
  V* Find(const Q& key) noexcept {
    Node* n = FindNode(key);
    return n ? &n->value : nullptr;
  }
  template <class Q>
  const V* Find(const Q& key) const noexcept {
    const Node* n = FindNode(key);
    return n ? &n->value : nullptr;
  }
  V* Find(const char* key) noexcept
    requires std::is_same_v<K, String>
  {
    return Find<const char*>(key);
  }
  template <class Q>
  bool Contains(const Q& key) const noexcept {
    return FindNode(key) != nullptr;
  }

  // Returns the entry of the key. When the key is present its value stays
  // and *inserted is false; otherwise a node with value goes to the head of
  // the key's chain and *inserted is true.
  template <class Q>
  V& FindOrInsert(const Q& key, V value, bool* inserted = nullptr) {
    return FindOrInsertNode(key, std::move(value), inserted)->value;
  }
  template <class Q>
  Node* FindOrInsertNode(const Q& key, V value, bool* inserted = nullptr) {
    if (!buckets_) buckets_ = new Node*[bucketCount_]();
    const std::uint32_t hash = Hasher()(key);
    for (Node* n = buckets_[IndexOf(hash)]; n; n = n->next) {
      if (n->hash == hash && detail::KeyEquals(n->key, key)) {
        if (inserted) *inserted = false;
        return n;
      }
    }
    // 70 % load: grow before the new node goes in.
    if (!fixed_ && (size_ + 1) * 10 > bucketCount_ * 7) Rehash(detail::NextHashMapPrime(bucketCount_, size_ + 1));
    Node*& head = buckets_[IndexOf(hash)];
    head = new Node{head, K(key), std::move(value), hash};
    ++size_;
    if (inserted) *inserted = true;
    return head;
  }
  // Sets the key's value, inserting when absent.
  template <class Q>
  V& Set(const Q& key, V value) {
    bool inserted = false;
    Node* n = FindOrInsertNode(key, value, &inserted);
    if (!inserted) n->value = std::move(value);
    return n->value;
  }

  template <class Q>
  bool Erase(const Q& key) {
    if (!buckets_) return false;
    const std::uint32_t hash = Hasher()(key);
    for (Node** link = &buckets_[IndexOf(hash)]; *link; link = &(*link)->next) {
      if ((*link)->hash == hash && detail::KeyEquals((*link)->key, key)) {
        Node* doomed = *link;
        *link = doomed->next;
        delete doomed;
        --size_;
        return true;
      }
    }
    return false;
  }

  // Frees every node; the buckets stay.
  void Clear() noexcept {
    if (!buckets_) return;
    for (std::size_t b = 0; b < bucketCount_; ++b) {
      for (Node* n = buckets_[b]; n;) {
        Node* next = n->next;
        delete n;
        n = next;
      }
      buckets_[b] = nullptr;
    }
    size_ = 0;
  }

  // Calls f(key, value) for every entry in iteration order.
  template <class F>
  void ForEach(F&& f) {
    for (Node& n : *this) f(static_cast<const K&>(n.key), n.value);
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const Node& n : *this) f(n.key, n.value);
  }

  iterator begin() {
    iterator it(this, 0, nullptr);
    if (buckets_) it.Advance(0);
    return it;
  }
  iterator end() { return iterator(this, bucketCount_, nullptr); }
  const_iterator begin() const {
    const_iterator it(this, 0, nullptr);
    if (buckets_) it.Advance(0);
    return it;
  }
  const_iterator end() const { return const_iterator(this, bucketCount_, nullptr); }

 private:
  std::size_t IndexOf(std::uint32_t hash) const noexcept {
    // 32-bit division: every bucket count fits and it is the cheaper one.
    return bucketCount_ <= 0xFFFFFFFFu ? hash % static_cast<std::uint32_t>(bucketCount_) : hash;
  }

  // Moves every node to a new bucket array; the nodes of one old chain keep
  // their order in their new chains.
  void Rehash(std::size_t newCount) {
    if (newCount == bucketCount_) return;
    Node** fresh = new Node*[newCount]();
    Node** tails = new Node*[newCount]();
    Node** old = buckets_;
    const std::size_t oldCount = bucketCount_;
    buckets_ = fresh;
    bucketCount_ = newCount;
    for (std::size_t b = 0; b < oldCount; ++b) {
      for (Node* n = old[b]; n;) {
        Node* next = n->next;
        const std::size_t index = IndexOf(n->hash);
        n->next = nullptr;
        if (tails[index]) {
          tails[index]->next = n;
        } else {
          fresh[index] = n;
        }
        tails[index] = n;
        n = next;
      }
    }
    delete[] tails;
    delete[] old;
  }

  // Keeps each chain's order.
  void CopyFrom(const HashMap& other) {
    for (std::size_t b = 0; b < bucketCount_; ++b) {
      Node** tail = &buckets_[b];
      for (const Node* n = other.buckets_ ? other.buckets_[b] : nullptr; n; n = n->next) {
        *tail = new Node{nullptr, n->key, n->value, n->hash};
        tail = &(*tail)->next;
        ++size_;
      }
    }
  }

  Node** buckets_ = nullptr;
  std::size_t bucketCount_;
  std::size_t size_ = 0;
  bool fixed_ = false;
};

// String-keyed map of 32-bit values.
using StringHashMap = HashMap<std::uint32_t, String>;
// 32-bit keyed maps.
template <class V, class Hasher = DefaultKeyHash<std::uint32_t>>
using IntHashMap = HashMap<V, std::uint32_t, Hasher>;

}  // namespace KCORE
