#pragma once
// The messages winpeer's "serve" window answers.

#include "platform/win/windows.h"

// Sent: answers wParam * 2 + lParam.
constexpr UINT kPeerCompute = WM_USER + 10;
// Posted: sends kPeerReply (wParam = lParam) to the window wParam and writes "echoed <answer>".
constexpr UINT kPeerEchoBack = WM_USER + 11;
// What the peer sends or posts back.
constexpr UINT kPeerReply = WM_USER + 12;
// Posted: the peer's loop ends with exit code wParam.
constexpr UINT kPeerQuit = WM_USER + 13;
// Posted: counted; when lParam have arrived, posts kPeerReply (wParam = count) to window wParam.
constexpr UINT kPeerCountPost = WM_USER + 14;
// Sent: sends kPeerReply (wParam = lParam) to window wParam while the sender waits, and answers
// that answer + 1.
constexpr UINT kPeerNestedSend = WM_USER + 16;
// The registered message the peer reports as "broadcast <wParam>".
inline constexpr const char* kPeerBroadcastName = "WinPeer Broadcast Msg";
