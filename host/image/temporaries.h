// The temporary files outputs are written to: names no other run can take, a registry of the ones
// this process has open, the folders outputs go to, and what killed runs left behind.
#pragma once

#include "system_names.h"

#include <string>

// ".LEAF.korvo-tmp-" for an output's last part: what every temporary of that output begins with.
std::string TemporaryPrefix(const std::string& leaf);
// This process's name for a temporary of the absolute target (fresh: another random part).
std::string TemporaryName(const std::string& absoluteTarget, bool fresh);

// A lock far past any byte written: held by the writer while it lives, seen by every Wine server
// and machine that shares the file system (Wine keeps it as a POSIX lock).
bool LockAsWriter(void* handle);

// Removes the temporaries of the target's name left by runs that are gone: older than this
// process and unlocked. A temporary being written by a live run is left alone.
void RemoveStaleTemporaries(const std::string& absoluteTarget);

// Before a temporary is made, its system name goes into the list bin/flthost keeps for the run
// (FLTHOST_SIGNALS.temporaries), so that a program killed between making the file and marking it
// for removal leaves nothing the script cannot find.
void ListTemporary(const std::wstring& name);

// The registry of temporaries this process has open, by system name.
void RegisterTemporary(const std::wstring& name);
void UnregisterTemporary(const std::wstring& name);

// The folder's identity when it was first seen in this run; empty text when it is still that folder,
// else the sentence saying what happened to it.
std::string CheckOutputFolder(const std::string& absoluteFolder);
