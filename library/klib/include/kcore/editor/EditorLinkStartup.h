#pragma once
// The program's editor link as start-up and the frame see it, without the
// serialiser templates: made when the start-up record names a remote
// database address, updated every frame, destroyed before the property pools.

namespace KCORE {

class EditorCommunicatorConnectionClient;
class ResourceHandlerDatabase;

// Sets the quit callback and 131,072-byte stream buffers, points the
// handler's database sources at the editor and connects to the address.
// Null (with a debug message) when the editor cannot be reached.
EditorCommunicatorConnectionClient* StartEditorLink(const char* address, ResourceHandlerDatabase* handler,
                                                    void (*quitCallback)());
// One update on the main thread; false once the link is closed.
bool UpdateEditorLink(EditorCommunicatorConnectionClient* link);
// Disconnects and deletes the link (null does nothing).
void StopEditorLink(EditorCommunicatorConnectionClient* link, ResourceHandlerDatabase* handler);

}  // namespace KCORE
