#include "tests/e2e/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace e2e {
namespace {

// How long the server may take to say that it is ready.
constexpr int kStartTimeoutMs = 30000;
// How long the server may take to end on SIGTERM before it is killed.
constexpr int kStopTimeoutMs = 5000;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The CARDINAL and ATOM values of a window's property.
std::vector<uint32_t> Values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                             xcb_atom_t type) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, property, type, 0, 64);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  std::vector<uint32_t> values;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  }
  return values;
}

}  // namespace

bool VirtualDisplay::Available() {
  return access(kBinary, X_OK) == 0;
}

VirtualDisplay::VirtualDisplay() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    return;
  }
  m_pid = fork();
  if (m_pid == 0) {
    // The server writes its display number to descriptor 3 once it accepts connections.
    dup2(ready[1], 3);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execl(kBinary, kBinary, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  pollfd watch{ready[0], POLLIN, 0};
  while (m_pid > 0 && poll(&watch, 1, kStartTimeoutMs) == 1) {
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c == '\n') {
      break;
    }
    number += c;
  }
  close(ready[0]);
  if (!number.empty()) {
    m_name = ":" + number;
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (m_pid <= 0) {
    return;
  }
  kill(m_pid, SIGTERM);
  for (int waited = 0; waited < kStopTimeoutMs; waited += 10) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      return;
    }
    usleep(10000);
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
}

int VirtualDisplay::CloseWindowsOf(pid_t pid) const {
  if (m_name.empty()) {
    return 0;
  }
  xcb_connection_t* connection = xcb_connect(m_name.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return 0;
  }
  const xcb_atom_t wmPid = Atom(connection, "_NET_WM_PID");
  const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
  int sent = 0;
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      const xcb_window_t window = children[i];
      const std::vector<uint32_t> owner = Values(connection, window, wmPid, XCB_ATOM_CARDINAL);
      const std::vector<uint32_t> asks = Values(connection, window, protocols, XCB_ATOM_ATOM);
      if (owner.empty() || owner[0] != static_cast<uint32_t>(pid) ||
          std::find(asks.begin(), asks.end(), deleteWindow) == asks.end()) {
        continue;
      }
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = window;
      event.type = protocols;
      event.data.data32[0] = deleteWindow;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&event));
      ++sent;
    }
  }
  xcb_flush(connection);
  xcb_disconnect(connection);
  return sent;
}

}  // namespace e2e
