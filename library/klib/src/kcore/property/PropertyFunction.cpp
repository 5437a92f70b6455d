/*
 * Serves one callable property: Bind creates or takes over the function block at a path and
 * installs a delegate, and Release takes it out again. The handle owns one reference on the block
 * while bound.
 */
#include "kcore/property/PropertyFunction.h"

#include "kcore/property/PropertyPool.h"

namespace KCORE {

bool PropertyFunctionHandle::Bind(const PropertyPath& path, const PropertyDelegate& delegate,
                                  const uint8_t* argumentTypes, int argumentCount) {
  Release();
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool) return false;
  PropertyBlockFunction* block = pool->CreateFunction(path, nullptr, 0);
  if (!block) return false;
  PropertyFunctionValue& value = block->GetValue();
  if (!value.delegate.IsEmpty()) {
    // Somebody else serves this function.
    pool->Release(block);
    return false;
  }
  value.delegate = delegate;
  if (argumentTypes) {
    for (int i = 0; i < PropertyFunctionValue::kMaxArguments; ++i) {
      value.argumentTypes[i] = i < argumentCount ? argumentTypes[i] : 0;
    }
  }
  block_ = block;
  delegate_ = delegate;
  return true;
}

void PropertyFunctionHandle::Release() {
  if (!block_) return;
  PropertyBlockFunction* block = block_;
  block_ = nullptr;
  // Cleared only while it is still this handle's delegate. The block's reference goes last, since
  // that may destroy the block.
  if (block->GetValue().delegate == delegate_) block->GetValue().delegate = PropertyDelegate();
  delegate_ = PropertyDelegate();
  block->Release();
}

}  // namespace KCORE
