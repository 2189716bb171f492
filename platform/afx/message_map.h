// Message maps: each window class lists the messages it handles; a class's map chains to its
// base class's map, and dispatch walks the chain from the most derived class upwards.
// Thread affinity: a map is built once, on first use, and never changes: FindEntry may run on any
// thread; dispatch (platform/afx/wnd.h) runs on the UI thread.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/afx/messages.h"

class CWnd;

namespace afx {

using MessageHandler = LRESULT (*)(CWnd* window, WPARAM wParam, LPARAM lParam);

struct MessageEntry {
  UINT message;
  UINT code;  // notification code of a WM_COMMAND entry
  UINT id;    // control id of a WM_COMMAND entry
  MessageHandler handler;
};

struct MessageMap {
  const MessageMap* base;
  std::vector<MessageEntry> entries;
};

// The first entry of map or its bases that handles message (with wParam for WM_COMMAND).
const MessageEntry* FindEntry(const MessageMap* map, UINT message, WPARAM wParam);

}  // namespace afx

#define DECLARE_MESSAGE_MAP()                        \
 public:                                             \
  static const afx::MessageMap* GetThisMessageMap(); \
  const afx::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)             \
  const afx::MessageMap* theClass::GetMessageMap() const { \
    return GetThisMessageMap();                            \
  }                                                        \
  const afx::MessageMap* theClass::GetThisMessageMap() {   \
    using ThisClass [[maybe_unused]] = theClass;           \
    static const afx::MessageMap map {                     \
      baseClass::GetThisMessageMap(), {
#define END_MESSAGE_MAP() \
  }                       \
  }                       \
  ;                       \
  return &map;            \
  }

#define ON_MESSAGE(message, memberFn)                                             \
  afx::MessageEntry{message, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT { \
                      return (static_cast<ThisClass*>(w)->*memberFn)(wp, lp);     \
                    }},

#define ON_COMMAND(id, memberFn)                                                         \
  afx::MessageEntry{WM_COMMAND, BN_CLICKED, id, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
                      (static_cast<ThisClass*>(w)->*memberFn)();                         \
                      return 0;                                                          \
                    }},

#define ON_BN_CLICKED(id, memberFn) ON_COMMAND(id, memberFn)

#define ON_WM_PAINT()                                                        \
  afx::MessageEntry{WM_PAINT, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
                      static_cast<ThisClass*>(w)->OnPaint();                 \
                      return 0;                                              \
                    }},

#define ON_WM_QUERYDRAGICON()                                                            \
  afx::MessageEntry{                                                                     \
      WM_QUERYDRAGICON, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                   \
        return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnQueryDragIcon()); \
      }},
