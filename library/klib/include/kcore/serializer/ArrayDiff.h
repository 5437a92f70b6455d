#pragma once
// Array differences: the operations that turn the previous contents of an
// array into new ones, the search that finds them and their application.
// Operations append to an output; a source index counts over the previous
// array followed by the output produced so far, so a copy may run into the
// elements it appends itself. The editor link's "ArrayDiff" kind and the
// lockstep stream share the search and the application.

#include <cstdint>
#include <type_traits>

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

// Element equality of the search: the element type's own.
struct ArrayDiffExact {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a == b;
  }
};
// The lockstep stream's: curves whose modes, key counts and continuity words
// agree and whose key floats differ by less than 1e-4 each are the same
// element, so a curve nudged by rounding goes as a copy of the one the
// receiver holds (which it keeps). Other types compare exactly.
struct ArrayDiffCurveTolerance {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a == b;
  }
  bool operator()(const HermiteCurve& a, const HermiteCurve& b) const {
    if (a.preMode != b.preMode || a.postMode != b.postMode || a.keys.Size() != b.keys.Size()) return false;
    for (std::size_t i = 0; i < a.keys.Size(); ++i) {
      const HermiteKey& x = a.keys[i];
      const HermiteKey& y = b.keys[i];
      if (x.continuity != y.continuity || !Near(x.time, y.time) || !Near(x.value, y.value) ||
          !Near(x.inTangent, y.inTangent) || !Near(x.outTangent, y.outTangent))
        return false;
    }
    return true;
  }
  // Single precision throughout; a NaN is near nothing.
  static bool Near(float x, float y) {
    const float d = x - y;
    return (d < 0.0f ? -d : d) < 9.9999997e-05f;
  }
};

// The operations that turn `previous` into `next`. The dictionary is the
// previous array followed by the new elements already encoded. For each new
// element in turn: absent from the dictionary, it starts or extends a literal
// run, or becomes a repeated literal when it repeats at least twice; present,
// the longest prefix of what follows that lies wholly inside the dictionary
// (earliest position first) goes as a copy, or the element's first
// occurrence as a repeated copy when the run of equal elements is longer
// (a tie goes to the copy). With costs, a merge pass then joins neighbouring
// operations into one literal run wherever that takes fewer bits. Literal
// sources are indices into `next`.
template <class T, class Equal = ArrayDiffExact>
void ArrayDiffSearch(const T* previous, std::size_t previousCount, const T* next, std::size_t nextCount,
                     Array<ArrayDiffOperation>& operations, const ArrayDiffCosts* costs, Equal same = Equal()) {
  using Op = ArrayDiffOperation;
  operations.Clear();
  auto dictionary = [&](std::size_t i) -> const T& {
    return i < previousCount ? previous[i] : next[i - previousCount];
  };
  std::size_t c = 0;
  bool pending = false;
  std::size_t pendingStart = 0;
  auto emitPending = [&] {
    if (!pending) return;
    operations.PushBack({Op::kLiteral, uint32_t(c - pendingStart), uint32_t(pendingStart)});
    pending = false;
  };
  while (c < nextCount) {
    const std::size_t end = previousCount + c;
    std::size_t first = end;
    for (std::size_t i = 0; i < end; ++i) {
      if (same(dictionary(i), next[c])) {
        first = i;
        break;
      }
    }
    std::size_t run = 1;
    while (c + run < nextCount && same(next[c + run], next[c])) ++run;
    if (first == end) {
      if (run < 2) {
        if (!pending) {
          pending = true;
          pendingStart = c;
        }
        ++c;
      } else {
        emitPending();
        operations.PushBack({Op::kRepeatLiteral, uint32_t(run), uint32_t(c)});
        c += run;
      }
      continue;
    }
    emitPending();
    // Grow the matched prefix one element at a time, each longer prefix
    // sought from the current match onwards, inside the dictionary.
    std::size_t at = first;
    std::size_t length = 1;
    while (c + length < nextCount && at + length < end) {
      std::size_t found = end;
      for (std::size_t s = at; s + length + 1 <= end; ++s) {
        std::size_t k = 0;
        while (k <= length && same(dictionary(s + k), next[c + k])) ++k;
        if (k > length) {
          found = s;
          break;
        }
      }
      if (found == end) break;
      at = found;
      ++length;
    }
    if (run > length) {
      operations.PushBack({Op::kRepeatCopy, uint32_t(run), uint32_t(first)});
      c += run;
    } else {
      operations.PushBack({Op::kCopy, uint32_t(length), uint32_t(at)});
      c += length;
    }
  }
  emitPending();
  if (!costs || operations.Size() < 2) return;

  const uint64_t head = costs->kindBits + costs->countBits;
  auto cost = [&](const Op& op) -> uint64_t {
    switch (op.kind) {
      case Op::kLiteral: return head + uint64_t(op.count) * costs->elementBits;
      case Op::kRepeatLiteral: return head + costs->elementBits;
      default: return head + costs->sourceBits;
    }
  };
  // prev absorbs its successors while a literal of all their elements is
  // cheaper; a merged run is the new elements it stands for.
  std::size_t prev = 0;
  std::size_t prevStart = 0;  // its first element in `next`
  while (prev + 1 < operations.Size()) {
    const std::size_t cur = prev + 1;
    const bool hasNext = cur + 1 < operations.Size();
    std::size_t merge = 0;
    if (hasNext && operations[cur + 1].kind == Op::kLiteral) {
      const uint64_t count = uint64_t(operations[prev].count) + operations[cur].count + operations[cur + 1].count;
      if (count * costs->elementBits + head < cost(operations[prev]) + cost(operations[cur]) + cost(operations[cur + 1]))
        merge = 2;
    } else {
      const uint64_t count = uint64_t(operations[prev].count) + operations[cur].count;
      if (count * costs->elementBits + head < cost(operations[prev]) + cost(operations[cur])) merge = 1;
    }
    if (merge == 0) {
      prevStart += operations[prev].count;
      prev = cur;
      continue;
    }
    uint32_t count = operations[prev].count;
    for (std::size_t k = 0; k < merge; ++k) count += operations[cur + k].count;
    operations[prev] = {Op::kLiteral, count, uint32_t(prevStart)};
    for (std::size_t k = 0; k < merge; ++k) operations.EraseAt(cur);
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
    if constexpr (UsesLockStepRules<Stream>()) {
      // Longer than the count field or the reader's stores: refused.
      if (count > maxCount_ || count > kMaxCarried) {
        DebugPrint("Serializer", "array of %zu elements refused: at most %u\n", count, maxCount_);
        RefuseWrite(s);
        return;
      }
    }
    if (count > maxCount_) {
      DebugPrint("Serializer", "array of %zu elements cut to its maximum count %u\n", count, maxCount_);
      count = maxCount_;
    }
    ArrayDiffCosts costs;
    costs.countBits = indexBits_;
    costs.sourceBits = indexBits_ + 1;
    costs.elementBits = uint32_t(elementBits_);
    ArrayDiffSearch(previous_.IsEmpty() ? nullptr : &previous_[0], previous_.Size(),
                    count ? &value[0] : nullptr, count, operations_, elementBits_ >= 0 ? &costs : nullptr,
                    std::conditional_t<UsesLockStepRules<Stream>(), ArrayDiffCurveTolerance, ArrayDiffExact>());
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

  // By name: at most 255 elements.
  ArrayDiff() = default;
  explicit ArrayDiff(uint32_t maxCount) : maxCount_(maxCount) {}
  // Elements coded by a clone of `element` (the prototype stays the
  // caller's). Clones and a receiver built by name code with "Default".
  ArrayDiff(const Base& element, uint32_t maxCount) : maxCount_(maxCount), element_(element.Clone()) {}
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
    } else if constexpr (!UsesLockStepRules<Stream>()) {                  \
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
      if (!element_) element_ = new Default<Stream>();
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

  uint32_t maxCount_ = 255;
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
