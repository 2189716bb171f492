// Stands in for the log module in these tests: LogPrintf records each formatted line.
#pragma once

#include <string>
#include <vector>

// The lines LogPrintf has written since the last ClearLoggedLines.
const std::vector<std::string>& LoggedLines();
void ClearLoggedLines();
