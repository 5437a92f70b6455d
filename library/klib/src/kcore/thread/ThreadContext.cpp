/*
 * Gives each thread its own context, built on first use and destroyed when the thread ends.
 */
#include "kcore/thread/ThreadContext.h"

namespace KCORE {

ThreadContext::~ThreadContext() {
  if (randomGenerator != nullptr && releaseRandomGenerator != nullptr)
    releaseRandomGenerator(randomGenerator);
}

ThreadContext* GetThreadContext() {
  thread_local ThreadContext context;
  return &context;
}

}  // namespace KCORE
