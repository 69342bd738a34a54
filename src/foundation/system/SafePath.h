// The rule that keeps script-given file names inside the folder they are resolved against.
#pragma once

// True when a relative name climbs above its starting folder through ".." components
// ("../x", "a/../../x"); "a/../b" stays inside. Both "/" and "\" separate components.
// Save-area paths are built by plain concatenation, so every relative name that reaches one
// (ini files, zip entries, csv files, ...) must pass this test first.
bool Path_ClimbsOut(const char* relativeName);
