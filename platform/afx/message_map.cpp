#include "platform/afx/message_map.h"

namespace afx {

const MessageEntry* FindEntry(const MessageMap* map, UINT message, WPARAM wParam) {
  for (; map != nullptr; map = map->base) {
    for (const MessageEntry& entry : map->entries) {
      if (entry.message != message) {
        continue;
      }
      if (message != WM_COMMAND || (entry.id == LOWORD(wParam) && entry.code == HIWORD(wParam))) {
        return &entry;
      }
    }
  }
  return nullptr;
}

}  // namespace afx
