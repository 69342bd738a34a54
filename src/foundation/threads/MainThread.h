// Which thread is the main thread. Script values, objects and the collector belong to it; other
// threads touching them get a logged warning and the operation goes on.
#pragma once

// Marks the calling thread as the main thread (start-up does it; static initialisation marks the
// thread that runs it, which is the process's first thread).
void MarkMainThread();
bool IsMainThread();
// Logs "THREAD SAFETY ERROR, ..." with the message when called off the main thread.
void CheckMainThread(const char* message);
