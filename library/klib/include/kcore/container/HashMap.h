#pragma once
// Chained hash map. The bucket of a key is its hash modulo the bucket count
// (fixed at construction); a new node goes to the head of its bucket's chain
// and iteration runs bucket 0 upwards, each chain from its head. Keys are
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

namespace detail {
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

  explicit HashMap(std::size_t bucketCount = 64) : bucketCount_(bucketCount ? bucketCount : 1) {
    buckets_ = new Node*[bucketCount_]();
  }
  HashMap(const HashMap& other) : HashMap(other.bucketCount_) { CopyFrom(other); }
  HashMap(HashMap&& other) noexcept
      : buckets_(std::exchange(other.buckets_, nullptr)),
        bucketCount_(other.bucketCount_),
        size_(std::exchange(other.size_, 0)) {}
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      Clear();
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

  template <class Q>
  std::size_t BucketOf(const Q& key) const noexcept {
    return static_cast<std::size_t>(Hasher()(key)) % bucketCount_;
  }

  // The node of the key, or null.
  template <class Q>
  Node* FindNode(const Q& key) const noexcept {
    if (!buckets_) return nullptr;
    for (Node* n = buckets_[BucketOf(key)]; n; n = n->next) {
      if (detail::KeyEquals(n->key, key)) return n;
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
    Node*& head = buckets_[BucketOf(key)];
    for (Node* n = head; n; n = n->next) {
      if (detail::KeyEquals(n->key, key)) {
        if (inserted) *inserted = false;
        return n;
      }
    }
    head = new Node{head, K(key), std::move(value)};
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
    for (Node** link = &buckets_[BucketOf(key)]; *link; link = &(*link)->next) {
      if (detail::KeyEquals((*link)->key, key)) {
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
  // Keeps each chain's order.
  void CopyFrom(const HashMap& other) {
    for (std::size_t b = 0; b < bucketCount_; ++b) {
      Node** tail = &buckets_[b];
      for (const Node* n = other.buckets_ ? other.buckets_[b] : nullptr; n; n = n->next) {
        *tail = new Node{nullptr, n->key, n->value};
        tail = &(*tail)->next;
        ++size_;
      }
    }
  }

  Node** buckets_ = nullptr;
  std::size_t bucketCount_;
  std::size_t size_ = 0;
};

// String-keyed map of 32-bit values.
using StringHashMap = HashMap<std::uint32_t, String>;
// 32-bit keyed maps.
template <class V, class Hasher = DefaultKeyHash<std::uint32_t>>
using IntHashMap = HashMap<V, std::uint32_t, Hasher>;

}  // namespace KCORE
