// The host's shell services for the platform built-ins: the system clipboard and opening URLs in
// the desktop's browser when a window exists; without one the runner keeps its own.
#pragma once

void Clipboard_InstallHost(bool haveWindow);
