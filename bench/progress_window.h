// The progress window the filters report to: a real window that answers both messages at once and
// never asks for an abort. It counts what it is sent and, while asked, keeps each message with its
// place among the host calls, so that the host-call floor can send them where the filter did.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// One message as the filter sent it, after `call` host calls on the logged bitmap.
struct SentMessage {
    UINT id;
    WPARAM wParam;
    LPARAM lParam;  // for an abort query, not kept (a pointer into the filter)
    int64_t call;
    bool operator==(const SentMessage&) const = default;
};

struct MessageCounts {
    int64_t progress = 0, queries = 0;
};

HWND CreateProgressWindow();
void ResetMessageCounts();
MessageCounts SentMessageCounts();
// Keeps every message from now in `messages` (null: stop keeping them).
void KeepMessages(std::vector<SentMessage>* messages);
