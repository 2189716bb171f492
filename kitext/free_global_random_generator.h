// Frees the kit's process-wide random generator and its holder.
#pragma once

// Call once, at the very end (the dialog's destructor does). A later use of the kit's random
// functions starts a new generator.
void FreeGlobalRandomGenerator();
