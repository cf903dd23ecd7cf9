// A run shows no window: its progress windows live on a desktop of a window station of its own,
// which Wine keeps without a desktop process (none to start, none to hold the caller's pipes, none
// to take the display a dialog needs later).
#pragma once

// From now on EnterRunDesktop moves threads to the hidden desktop (the program, not a test in process).
void UseHiddenDesktopForRuns();
// On the calling thread, before it makes a window: the hidden desktop when asked for. A failure
// leaves the thread on its own desktop, where its windows work as well.
void EnterRunDesktop();
