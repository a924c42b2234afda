#pragma once
// Windows-style basic types, handles and message numbers of the window layer.

#include <cstdint>

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef INT_PTR LRESULT;
typedef UINT_PTR WPARAM; // word parameter: unsigned, pointer width
typedef INT_PTR LPARAM; // long parameter: signed, pointer width
typedef unsigned int UINT;
typedef void* HBITMAP;

// Opaque handles. A window handle is never reused, so a handle of a destroyed
// window stays invalid for good; no caller may dereference one.
struct HWND__;
typedef HWND__* HWND;
struct HMENU__;
typedef HMENU__* HMENU;

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

struct RECT
{
  int left, top, right, bottom;
};

constexpr unsigned short LOWORD(UINT_PTR v) { return static_cast<unsigned short>(v & 0xffff); }
constexpr unsigned short HIWORD(UINT_PTR v) { return static_cast<unsigned short>((v >> 16) & 0xffff); }
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi)
{
  return static_cast<WPARAM>((lo & 0xffffu) | ((hi & 0xffffu) << 16));
}

// Window messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C; // lParam: const char*
constexpr UINT WM_GETTEXT = 0x000D; // wParam: buffer size, lParam: char*
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111; // LOWORD(wParam) id, HIWORD(wParam) notification, lParam control
constexpr UINT WM_TIMER = 0x0113; // wParam: timer id (SetTimer)

// Drop-down list messages.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;
// CB_GETLBTEXT writes at most this many bytes, terminator included: the
// callers' buffers are 100-byte fields, so longer item texts are cut to 99
// characters.
constexpr int SWELL_CB_TEXT_MAX = 100;

// Button messages.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// Notification codes (high word of a WM_COMMAND wParam).
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;

// Dialog results and message-box types.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr UINT MB_OK = 0;
constexpr UINT MB_OKCANCEL = 1;
constexpr UINT MB_YESNO = 4;

// Show commands: 0 hides; every other value shows the window and brings it
// to the front (the frame passes 2 for "key window, in front").
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
