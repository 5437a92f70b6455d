#pragma once
// The order in which components receive each hook: null-terminated lists of
// path patterns ('*' stands for characters within one level). A component
// runs at the position of the pattern it matches; components matching none
// run after the listed ones.

#include <cstddef>

namespace KENGINE {
class GameClientServerBase;
}

namespace UpdateOrder {

extern const char* const kClientInit[];
extern const char* const kServerInit[];
extern const char* const kBeginFrame[];
extern const char* const kUpdate[];  // Update and UpdatePredict
extern const char* const kEndFrame[];
extern const char* const kSyncFrame[];
extern const char* const kRender[];

struct List {
  const char* name;
  const char* const* patterns;
};
// The seven lists in the order the application sets them.
extern const List kLists[7];

// Sets the lists in the application's order: the client's init order, the
// server's, then the client's BeginFrame, Update, EndFrame, SyncFrame and
// Render orders (the server keeps its registration order for its hooks).
void Apply(KENGINE::GameClientServerBase& client, KENGINE::GameClientServerBase& server);

std::size_t Count(const char* const* patterns);
std::size_t TotalCount();

}  // namespace UpdateOrder
