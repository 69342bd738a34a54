// The host's side of the studio classes: their device answers (URLs, review prompt, screen
// scale, orientation, audio category, bundle identifier, the game view's layout), the standard
// user defaults' file in the per-user data folder, and the studio clock and main queue driven
// from the frame loop. Installed at start-up as the dialog host is.
#pragma once

// Registers the studio classes and installs the answers; `haveWindow` chooses the desktop's
// answers over the headless ones (which answer what tests set).
void Studio_InstallHost(bool haveWindow);
// Writes the user defaults and stops the studio's queues.
void Studio_UninstallHost();
// Once a display frame: the studio clock catches up with real time and the main queue runs.
void Studio_HostFrame();
