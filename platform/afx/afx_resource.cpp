#include "platform/afx/afx_resource.h"

#include <atomic>

namespace {

std::atomic<HINSTANCE> g_resourceHandle{nullptr};

}  // namespace

HINSTANCE AfxGetResourceHandle() {
  HINSTANCE module = g_resourceHandle.load();
  return module != nullptr ? module : GetProgramResourceModule();
}

void AfxSetResourceHandle(HINSTANCE module) {
  g_resourceHandle.store(module);
}
