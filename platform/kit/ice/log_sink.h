// Where the kit's warnings go: a resource it could not get (a socket, a descriptor), told once,
// or a gatherer callback that threw; each as one line of text. The program that hosts the kit sets
// the sink (its log); without one the lines go nowhere.
//
// Thread affinity: any thread. The sink is called on the thread that warns (the gatherer's
// worker), so it must be safe to call from any thread.
#pragma once

#include <string>

namespace kit::ice {

// Receives one line, without a line end.
using LogSink = void (*)(const std::string& line);

// Sets the sink (null: none).
void SetLogSink(LogSink sink);

// Hands line to the sink, if one is set.
void LogWarning(const std::string& line);

}  // namespace kit::ice
