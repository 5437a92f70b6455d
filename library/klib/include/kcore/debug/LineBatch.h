#pragma once
// Debug lines: batches of coloured line vertices handed to a drawing
// implementation once per frame. Without a graphics device the dummy
// implementation draws nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KCORE {

struct LineVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(LineVertex) == 16, "line vertices are 16 bytes");

// Vertices in pairs: one line per pair.
class LineBatch {
 public:
  void Reserve(size_t vertexCount) { vertices_.reserve(vertexCount); }
  // Empties the batch and stores the mode word.
  void Clear(uint32_t mode) {
    vertices_.clear();
    mode_ = mode;
  }
  uint32_t GetMode() const { return mode_; }
  void AddLine(const float from[3], const float to[3], uint32_t colour);
  // The twelve edges of a box: `axes` holds the box's three unit axes (the
  // rows of its orientation), `halfSize` its half extent along each.
  void AddOrientedBox(const float centre[3], const float axes[3][3], const float halfSize[3], uint32_t colour);
  const std::vector<LineVertex>& GetVertices() const { return vertices_; }
  size_t GetLineCount() const { return vertices_.size() / 2; }

 private:
  std::vector<LineVertex> vertices_;
  uint32_t mode_ = 0;
};

class LineBatchImp {
 public:
  virtual ~LineBatchImp() = default;
  virtual void Draw(void* argument, const std::vector<LineBatch*>& batches) = 0;
};

class LineBatchImpDummy : public LineBatchImp {
 public:
  void Draw(void*, const std::vector<LineBatch*>&) override {}
};

// The process-wide list of batches and the implementation that draws them.
class LineBatchManager {
 public:
  LineBatchManager();
  ~LineBatchManager();
  LineBatchManager(const LineBatchManager&) = delete;
  LineBatchManager& operator=(const LineBatchManager&) = delete;

  // Created on the first call, deleted when the last user releases it.
  static LineBatchManager* Create();
  static void Release();
  static LineBatchManager* Get();

  // Takes ownership; deletes the current implementation. Null installs a
  // new dummy.
  void SetImplementation(LineBatchImp* implementation);
  LineBatchImp* GetImplementation() const { return implementation_; }

  // The manager does not own the batches.
  void AddBatch(LineBatch* batch);
  void RemoveBatch(LineBatch* batch);
  const std::vector<LineBatch*>& GetBatches() const { return batches_; }

  void Flush(void* argument);

 private:
  LineBatchImp* implementation_;
  std::vector<LineBatch*> batches_;
};

}  // namespace KCORE
