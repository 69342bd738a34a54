// What the collector thread still has to do for the main thread, for those that give it time.
#pragma once

// Whether work asked of the collector thread is not done yet: the next table of a large
// remembered set, or blocks for the hand-over list. False when the thread is not running.
bool GC_ThreadWorkPending();
