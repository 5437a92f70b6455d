#pragma once
// The pool of debris pieces: 4,096 ready-built entries (a model instance and
// a dynamic object each) handed out in order and taken back oldest first,
// the debris sets by key, and the objects that broke since the last tick.

#include <cstdint>
#include <memory>
#include <vector>

#include "kvisual/object/DynamicObject.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {

class DynamicObjectPool {
 public:
  static constexpr uint32_t kEntries = 4096;
  static constexpr uint32_t kKeepFree = 128;
  static constexpr uint32_t kBuckets = 1024;

  struct Entry {
    ModelInstance instance;
    DynamicObject object;
  };

  // A bounded queue of entry references; a push into a full ring drops the oldest.
  struct Ring {
    Entry* items[kEntries] = {};
    uint32_t count = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    void Push(Entry* entry);
    Entry* Pop();
    bool Empty() const { return head == tail; }
  };

  struct Key {
    uint32_t words[2];
    bool operator==(const Key& o) const { return words[0] == o.words[0] && words[1] == o.words[1]; }
  };

  // What the pool asks of the scene: add a spawned piece to the visibility
  // set and the world, and take one out (deferred).
  struct SceneHooks {
    void (*add)(DynamicObject* object) = nullptr;
    void (*remove)(DynamicObject* object) = nullptr;
  };

  DynamicObjectPool();
  ~DynamicObjectPool();
  DynamicObjectPool(const DynamicObjectPool&) = delete;
  DynamicObjectPool& operator=(const DynamicObjectPool&) = delete;

  // The shared pool: Acquire creates it on the first use, Release destroys it
  // on the last.
  static DynamicObjectPool* Acquire();
  static void Release();
  static DynamicObjectPool* Get();

  DebrisSet* GetDebrisSet(const Key& key, const DynamicObject& object, uint32_t count, const uint32_t* tags,
                          DynamicObject* const* templates);
  void ReleaseDebrisSet(const Key& key);
  size_t GetDebrisSetCount() const { return setCount_; }
  void QueueBroken(DynamicObject* object);
  void ProcessBroken(const KENGINE::FrameRecord* frame);
  void SpawnPiece(DynamicObject& broken, const DebrisPiece& piece, const KENGINE::FrameRecord* frame);
  void KeepFree();
  void RecycleAll();
  void Clear();

  void SetSceneHooks(const SceneHooks& hooks) { scene_ = hooks; }
  uint32_t GetFreeCount() const { return free_->count; }
  uint32_t GetLiveCount() const { return live_->count; }
  size_t GetBrokenCount() const { return broken_.size(); }
  // The live entries' objects, oldest first.
  std::vector<DynamicObject*> GetLiveObjects() const;

 private:
  struct Node {
    Node* next;
    Key key;
    DebrisSet* set;
  };
  static uint32_t Bucket(const Key& key);
  void FreeSets();

  std::vector<Node*> buckets_;
  size_t setCount_ = 0;
  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<Ring> live_;
  std::unique_ptr<Ring> free_;
  std::vector<DynamicObject*> broken_;
  SceneHooks scene_;
};

}  // namespace KVISUAL
