// Runs a piece of test code inside a named network namespace (one made by "ip netns add", found
// under /run/netns): on a thread of its own that joins the namespace, so that the sockets it opens
// and the processes it forks live there, while the rest of the test process stays where it is.
#pragma once

#include <functional>
#include <string>

namespace kestrel::testing {

// Calls fn on a thread inside the namespace `name` and waits for it. Returns false, and says why
// in *error, when the namespace cannot be joined (fn is not called then).
bool RunInNetns(const std::string& name, const std::function<void()>& fn,
                std::string* error = nullptr);

}  // namespace kestrel::testing
