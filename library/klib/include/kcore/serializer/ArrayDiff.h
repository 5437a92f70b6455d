#pragma once
// Array differences: the operations that turn the previous contents of an
// array into new ones, the search that finds them and their application.
// Operations append to an output; a source index counts over the previous
// array followed by the output produced so far, so a copy may run into the
// elements it appends itself. The editor link's "ArrayDiff" kind and the
// lockstep stream share the search and the application.

#include <cstdint>

#include "kcore/debug/Debug.h"
#include "kcore/serializer/PropertySerializers.h"

namespace KCORE {

struct ArrayDiffOperation {
  enum Kind : uint32_t { kLiteral = 0, kRepeatLiteral = 1, kCopy = 2, kRepeatCopy = 3 };
  uint32_t kind = kLiteral;
  uint32_t count = 0;
  // Copies: the index into the work sequence. Literals: the index of the
  // first element they carry (in the new array when searching, in the
  // carried elements when applying).
  uint32_t source = 0;
};

// Bit costs of the wire form; with them the search sends short matches as
// literals when that is cheaper.
struct ArrayDiffCosts {
  uint32_t kindBits = 2;
  uint32_t countBits = 0;
  uint32_t sourceBits = 0;
  uint32_t elementBits = 0;
};

// The operations that turn `previous` into `next`: from the first new
// element onwards the longest run equal to a run of the work sequence goes
// as a copy, or as a repeated copy when one element repeats; elements
// without a match go as literal runs, equal neighbours as a repeated literal.
template <class T>
void ArrayDiffSearch(const T* previous, std::size_t previousCount, const T* next, std::size_t nextCount,
                     Array<ArrayDiffOperation>& operations, const ArrayDiffCosts* costs) {
  operations.Clear();
  auto work = [&](std::size_t i) -> const T& { return i < previousCount ? previous[i] : next[i - previousCount]; };
  const uint64_t opBits = costs ? costs->kindBits + costs->countBits : 0;
  std::size_t j = 0;
  while (j < nextCount) {
    uint32_t bestKind = ArrayDiffOperation::kCopy;
    std::size_t bestLength = 0;
    std::size_t bestSource = 0;
    const std::size_t workLength = previousCount + j;
    for (std::size_t s = 0; s < workLength && bestLength < nextCount - j; ++s) {
      if (!(work(s) == next[j])) continue;
      std::size_t copy = 1;
      while (j + copy < nextCount && work(s + copy) == next[j + copy]) ++copy;
      std::size_t repeat = 1;
      while (j + repeat < nextCount && next[j + repeat] == work(s)) ++repeat;
      if (copy > bestLength) {
        bestKind = ArrayDiffOperation::kCopy;
        bestLength = copy;
        bestSource = s;
      }
      if (repeat > bestLength) {
        bestKind = ArrayDiffOperation::kRepeatCopy;
        bestLength = repeat;
        bestSource = s;
      }
    }
    const bool inLiteral = !operations.IsEmpty() && operations.Back().kind == ArrayDiffOperation::kLiteral;
    if (bestLength > 0 && costs) {
      const uint64_t matchCost = opBits + costs->sourceBits;
      const uint64_t literalCost = uint64_t(bestLength) * costs->elementBits + (inLiteral ? 0 : opBits);
      if (matchCost >= literalCost) bestLength = 0;
    }
    if (bestLength > 0) {
      operations.PushBack({bestKind, uint32_t(bestLength), uint32_t(bestSource)});
      j += bestLength;
      continue;
    }
    std::size_t same = 1;
    while (j + same < nextCount && next[j + same] == next[j]) ++same;
    bool repeat = same >= 2;
    if (repeat && costs) repeat = opBits + costs->elementBits < uint64_t(same) * costs->elementBits + (inLiteral ? 0 : opBits);
    if (repeat) {
      operations.PushBack({ArrayDiffOperation::kRepeatLiteral, uint32_t(same), uint32_t(j)});
      j += same;
    } else if (inLiteral) {
      ++operations.Back().count;
      ++j;
    } else {
      operations.PushBack({ArrayDiffOperation::kLiteral, 1, uint32_t(j)});
      ++j;
    }
  }
}

// Applies operations to `previous`: `work` becomes the previous array
// followed by the output. Literal sources index `carried`. False, with
// `work` in an unspecified state, when an operation reaches outside the
// carried elements or the work sequence, or the work would pass `maxWork`.
template <class T>
bool ArrayDiffApply(const T* previous, std::size_t previousCount, const ArrayDiffOperation* operations,
                    std::size_t operationCount, const T* carried, std::size_t carriedCount, Array<T>& work,
                    std::size_t maxWork) {
  if (previousCount > maxWork) return false;
  work.Clear();
  work.Reserve(maxWork);
  for (std::size_t i = 0; i < previousCount; ++i) work.PushBack(previous[i]);
  for (std::size_t o = 0; o < operationCount; ++o) {
    const ArrayDiffOperation& op = operations[o];
    if (op.count > maxWork - work.Size()) return false;
    switch (op.kind) {
      case ArrayDiffOperation::kLiteral:
        if (op.source > carriedCount || op.count > carriedCount - op.source) return false;
        for (uint32_t k = 0; k < op.count; ++k) work.PushBack(carried[op.source + k]);
        break;
      case ArrayDiffOperation::kRepeatLiteral:
        if (op.source >= carriedCount) return false;
        for (uint32_t k = 0; k < op.count; ++k) work.PushBack(carried[op.source]);
        break;
      case ArrayDiffOperation::kCopy:
        for (uint32_t k = 0; k < op.count; ++k) {
          const std::size_t from = std::size_t(op.source) + k;
          if (from >= work.Size()) return false;
          const T element = work[from];
          work.PushBack(element);
        }
        break;
      case ArrayDiffOperation::kRepeatCopy: {
        if (op.source >= work.Size()) return false;
        const T element = work[op.source];
        for (uint32_t k = 0; k < op.count; ++k) work.PushBack(element);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

namespace PropertySerializers {

// The element work of "ArrayDiff" for one element type: the previous
// contents and the wire form of a difference.
template <class T, class Stream>
class ArrayDiffInternal : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr std::size_t kMaxOperations = 256;
  static constexpr std::size_t kMaxCarried = 256;
  static constexpr std::size_t kMaxWork = 512;

  // The element serialiser stays its owner's.
  ArrayDiffInternal(Base* element, uint32_t maxCount) : element_(element), maxCount_(maxCount) {
    indexBits_ = BitLength(maxCount);
    if (indexBits_ == 0) indexBits_ = 1;
    elementBits_ = element->GetValueBits(static_cast<const T*>(nullptr));
  }
  const char* GetName() const override { return "ArrayDiffInternal"; }
  Base* Clone() const override { return new ArrayDiffInternal(element_, maxCount_); }
  uint32_t GetIndexBits() const { return indexBits_; }
  const KCORE::Array<T>& GetPrevious() const { return previous_; }

  void WriteArray(const KCORE::Array<T>& value, Stream& s) override {
    std::size_t count = value.Size();
    if (count > maxCount_) {
      DebugPrint("Serializer", "array of %zu elements cut to its maximum count %u\n", count, maxCount_);
      count = maxCount_;
    }
    ArrayDiffCosts costs;
    costs.countBits = indexBits_;
    costs.sourceBits = indexBits_ + 1;
    costs.elementBits = uint32_t(elementBits_);
    ArrayDiffSearch(previous_.IsEmpty() ? nullptr : &previous_[0], previous_.Size(),
                    count ? &value[0] : nullptr, count, operations_, elementBits_ >= 0 ? &costs : nullptr);
    s.WriteBits(uint32_t(operations_.Size()), indexBits_);
    for (std::size_t o = 0; o < operations_.Size(); ++o) {
      const ArrayDiffOperation& op = operations_[o];
      s.WriteBits(op.kind, 2);
      s.WriteBits(op.count, indexBits_);
      switch (op.kind) {
        case ArrayDiffOperation::kLiteral:
          for (uint32_t k = 0; k < op.count; ++k) element_->WriteValue(value[op.source + k], s);
          break;
        case ArrayDiffOperation::kRepeatLiteral:
          element_->WriteValue(value[op.source], s);
          break;
        default:
          s.WriteBits(op.source, indexBits_ + 1);
          break;
      }
    }
    previous_.Resize(count);
    for (std::size_t i = 0; i < count; ++i) previous_[i] = value[i];
  }

  void ReadArray(KCORE::Array<T>& value, Stream& s) override {
    const uint32_t operationCount = s.ReadBits(indexBits_);
    if (operationCount > kMaxOperations) {
      s.SetReadError();
      return;
    }
    operations_.Clear();
    carried_.Clear();
    for (uint32_t o = 0; o < operationCount && !s.HasReadError(); ++o) {
      ArrayDiffOperation op;
      op.kind = s.ReadBits(2);
      op.count = s.ReadBits(indexBits_);
      switch (op.kind) {
        case ArrayDiffOperation::kLiteral:
        case ArrayDiffOperation::kRepeatLiteral: {
          const uint32_t carry = op.kind == ArrayDiffOperation::kLiteral ? op.count : 1;
          if (carry > kMaxCarried - carried_.Size()) {
            s.SetReadError();
            return;
          }
          op.source = uint32_t(carried_.Size());
          for (uint32_t k = 0; k < carry && !s.HasReadError(); ++k) {
            carried_.PushBack(T());
            element_->ReadValue(carried_.Back(), s);
          }
          break;
        }
        default:
          op.source = s.ReadBits(indexBits_ + 1);
          break;
      }
      operations_.PushBack(op);
    }
    if (s.HasReadError()) return;
    const std::size_t maxWork = previous_.Size() + maxCount_ < kMaxWork ? previous_.Size() + maxCount_ : kMaxWork;
    if (!ArrayDiffApply(previous_.IsEmpty() ? nullptr : &previous_[0], previous_.Size(),
                        operations_.IsEmpty() ? nullptr : &operations_[0], operations_.Size(),
                        carried_.IsEmpty() ? nullptr : &carried_[0], carried_.Size(), work_, maxWork)) {
      s.SetReadError();
      return;
    }
    const std::size_t start = previous_.Size();
    const std::size_t count = work_.Size() - start;
    previous_.Resize(count);
    for (std::size_t i = 0; i < count; ++i) previous_[i] = work_[start + i];
    value.Resize(count);
    for (std::size_t i = 0; i < count; ++i) value[i] = previous_[i];
  }

 private:
  Base* element_;
  uint32_t maxCount_;
  uint32_t indexBits_ = 1;
  int elementBits_ = -1;
  KCORE::Array<T> previous_;
  KCORE::Array<T> carried_;
  KCORE::Array<T> work_;
  KCORE::Array<ArrayDiffOperation> operations_;
};

template <class Stream>
class ArrayDiff : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "ArrayDiff";
  // The work sequence of a reader holds at most 512 elements: the previous
  // array and the output, each at most this long.
  static constexpr uint32_t kMaxCount = 256;

  ArrayDiff() = default;
  explicit ArrayDiff(uint32_t maxCount) : maxCount_(maxCount) {}
  ~ArrayDiff() override { Reset(); }
  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new ArrayDiff(maxCount_); }
  uint32_t GetMaxCount() const { return maxCount_; }

#define KCORE_DEFINE(T)                                                   \
  void WriteArray(const KCORE::Array<T>& v, Stream& s) override {        \
    if (auto* internal = Internal<T>()) internal->WriteArray(v, s);       \
  }                                                                       \
  void ReadArray(KCORE::Array<T>& v, Stream& s) override {               \
    if (auto* internal = Internal<T>()) {                                 \
      internal->ReadArray(v, s);                                          \
    } else {                                                              \
      s.SetReadError();                                                   \
    }                                                                     \
  }
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE

  void ReadParameters(Stream& s, typename Base::Factory&) override {
    maxCount_ = s.ReadBits(32);
    if (maxCount_ > kMaxCount) s.SetReadError();
    Reset();
  }
  void WriteParameters(Stream& s) const override { s.WriteBits(maxCount_, 32); }

 private:
  template <class T>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }
  // The internal serialiser of the element type met first; null for an
  // array of another element type later.
  template <class T>
  ArrayDiffInternal<T, Stream>* Internal() {
    if (!internal_) {
      element_ = new Default<Stream>();
      internal_ = new ArrayDiffInternal<T, Stream>(element_, maxCount_);
      elementType_ = TypeTag<T>();
    }
    if (elementType_ != TypeTag<T>()) return nullptr;
    return static_cast<ArrayDiffInternal<T, Stream>*>(internal_);
  }
  void Reset() {
    delete internal_;
    delete element_;
    internal_ = nullptr;
    element_ = nullptr;
    elementType_ = nullptr;
  }

  uint32_t maxCount_ = 0;
  Base* internal_ = nullptr;
  Base* element_ = nullptr;
  const void* elementType_ = nullptr;
};

// Registers the twelve kinds in their fixed order.
template <class Stream>
void RegisterSerializerKinds(typename PropertySerializer<Stream>::Factory& factory) {
  factory.template Register<Default<Stream>>("Default");
  factory.template Register<IntRange<Stream>>("IntRange");
  factory.template Register<FloatRange<Stream>>("FloatRange");
  factory.template Register<DeltaCompressedFloatRange<Stream>>("DeltaCompressedFloatRange");
  factory.template Register<DeltaCompressedIntRange<Stream>>("DeltaCompressedIntRange");
  factory.template Register<Vector2<Stream>>("Vector2");
  factory.template Register<Vector3<Stream>>("Vector3");
  factory.template Register<Vector4<Stream>>("Vector4");
  factory.template Register<Quaternion<Stream>>("Quaternion");
  factory.template Register<Array<Stream>>("Array");
  factory.template Register<ArrayDiff<Stream>>("ArrayDiff");
  factory.template Register<FunctionSerializer<Stream>>("FunctionSerializer");
}

}  // namespace PropertySerializers
}  // namespace KCORE
