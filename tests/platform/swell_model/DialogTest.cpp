// Dialogs, controls and message boxes of the window model, headless.
#include "swell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Head of the dialog resource list: each SWELL_DialogRegHelper below is given its address, and
// every lookup by id starts here; passing null instead makes SWELL_DialogBox fail with -1.
SWELL_DialogResourceIndex* gHead = nullptr;

constexpr int kDlg = 500, kScaledDlg = 501, kChildDlg = 502;
constexpr int kCombo = 10, kCheck = 11, kApply = 12;

// The empty first entry is skipped: BuildDlg passes kControls + 1 with the count minus one. The
// "__SWELL_SLIDER" entry is a kind the tests expect to be dropped, and the label and the group
// share id -1. Text, id, x, y, width and height are what the geometry test reads back.
const SWELL_DlgResourceEntry kControls[] = {
  {},
  {SWELL_CTL_GROUP, 0, "Audio Settings", -1, 5, 10, 300, 230, 0},
  {SWELL_CTL_LABEL, -1, "Driver Type", -1, 20, 32, 60, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kCombo, 20, 50, 150, 100, 3},
  {SWELL_CTL_CHECKBOX, 0, "Mono", kCheck, 125, 128, 56, 100, 0},
  {"__SWELL_SLIDER", 0, "unknown kind", 99, 0, 0, 10, 10, 0},
  {SWELL_CTL_BUTTON, 0, "Apply", kApply, 132, 383, 50, 20, 0},
  {SWELL_CTL_BUTTON, 1, "OK", IDOK, 192, 383, 50, 20, 0},
  {SWELL_CTL_BUTTON, 0, "Cancel", IDCANCEL, 252, 383, 50, 20, 0},
};

// Generates every real entry of kControls into hwnd at scale 1 with no offset; the last argument
// is true unless the resource flags carry SWELL_DLG_WS_NOAUTOSIZE.
void BuildDlg(HWND hwnd, int flags)
{
  SWELL_MakeSetCurParms(1.f, 1.f, 0.f, 0.f, hwnd, false, !(flags & SWELL_DLG_WS_NOAUTOSIZE));
  SWELL_GenerateDialogFromList(kControls + 1, static_cast<int>(std::size(kControls)) - 1);
}

// Scales x by 2 and y by 0.5, then offsets by (3, 4), and generates only the group entry. For
// example, the group at x 5 lands at 5 * 2 + 3 = 13, and its width of 300 becomes 600.
void BuildScaled(HWND hwnd, int)
{
  SWELL_MakeSetCurParms(2.f, 0.5f, 3.f, 4.f, hwnd, false, true);
  SWELL_GenerateDialogFromList(kControls + 1, 1);
}

// Registered at static initialisation, before any test runs. The scaled dialog's size of 100 by 51
// is multiplied by its resource scale of 1.5, and the child one is refused by SWELL_DialogBox.
SWELL_DialogRegHelper gRegDlg(&gHead, BuildDlg, kDlg, 0xc, "Preferences", 320, 420, 1.0);
SWELL_DialogRegHelper gRegScaled(&gHead, BuildScaled, kScaledDlg, 0, "Scaled", 100, 51, 1.5);
SWELL_DialogRegHelper gRegChild(&gHead, BuildDlg, kChildDlg, SWELL_DLG_WS_CHILD, "Child", 10, 10, 1.0);

// What a dialog procedure saw, and what it should do.
struct ProcLog
{
  // Every message TestProc received, in order. The next two vectors run in parallel: the
  // WM_COMMAND wParam and lParam of each command.
  std::vector<UINT> msgs;
  std::vector<WPARAM> commands;
  std::vector<LPARAM> commandSources;
  // When true, WM_CLOSE returns 1, which counts as handled and stops the Cancel command an
  // unhandled close produces.
  bool handleClose = false;
  bool destroyOnClose = false;
  // When nonzero, EndDialog is called with this value during WM_INITDIALOG, so a modal run ends
  // before the driver is ever called.
  INT_PTR endOnInit = 0;
  bool ranAfterEndDialog = false;
  bool aliveAfterEndDialog = false;
};
// TestProc is a plain function pointer with no context, so the fixture points this at its own log
// in SetUp and clears it in TearDown; a test may swap it for a while, as the stubborn-procedure
// case does.
ProcLog* gLog = nullptr;

// Logs each message, then acts as the ProcLog flags say; only OK and Cancel commands end the
// dialog, and other commands are logged and return 1.
INT_PTR TestProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  gLog->msgs.push_back(msg);
  switch (msg)
  {
    case WM_INITDIALOG:
      if (gLog->endOnInit) EndDialog(hwnd, gLog->endOnInit);
      return 1;
    case WM_CLOSE:
      if (gLog->destroyOnClose) DestroyWindow(hwnd);
      return gLog->handleClose ? 1 : 0;
    case WM_COMMAND:
      gLog->commands.push_back(wp);
      gLog->commandSources.push_back(lp);
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
      {
        EndDialog(hwnd, LOWORD(wp));
        // The handler goes on after EndDialog, with the dialog still there.
        gLog->aliveAfterEndDialog = IsWindow(hwnd) && SendMessage(GetDlgItem(hwnd, kCombo), CB_GETCOUNT, 0, 0) >= 0;
        gLog->ranAfterEndDialog = true;
      }
      return 1;
    default: return 0;
  }
}

class DialogTest : public ::testing::Test
{
protected:
  void SetUp() override { gLog = &log; }
  void TearDown() override
  {
    // Cleared so that a later test's modal run starts without a driver; dlg may already have been
    // destroyed by the test, hence the IsWindow check.
    SWELL_SetModalDriver({});
    if (IsWindow(dlg)) DestroyWindow(dlg);
    gLog = nullptr;
  }
  HWND Open(int id = kDlg)
  {
    // Kept in dlg so that Send, Add and TearDown all act on the most recently opened dialog.
    dlg = SWELL_CreateDialog(gHead, id, nullptr, TestProc, 0);
    return dlg;
  }
  LRESULT Send(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessage(GetDlgItem(dlg, id), msg, wp, lp); }
  // Returns the new item's index, or CB_ERR.
  LRESULT Add(const char* text) { return Send(kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }

  ProcLog log;
  HWND dlg = nullptr;
};

TEST_F(DialogTest, GeneratesControlsFromTheListWithTheirKindsTextsAndPlaces)
{
  ASSERT_TRUE(Open());
  EXPECT_EQ(log.msgs, std::vector<UINT>{WM_INITDIALOG});
  char title[64];
  GetWindowText(dlg, title, sizeof(title));
  EXPECT_STREQ(title, "Preferences");
  RECT client{};
  ASSERT_TRUE(GetClientRect(dlg, &client));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 420);

  RECT dr{};
  GetWindowRect(dlg, &dr);
  // Control rectangles are in screen coordinates, and the client area starts below the title bar.
  // Subtracting this origin gives each control's place inside the client area, which must equal
  // the list's numbers at scale 1.
  const int ox = dr.left, oy = dr.top + SWELL_TITLEBAR_HEIGHT;
  struct Expect
  {
    int id;
    const char* text;
    int x, y, w, h;
  };
  const Expect expected[] = {
    {kCombo, "", 20, 50, 150, 100}, {kCheck, "Mono", 125, 128, 56, 100},    {kApply, "Apply", 132, 383, 50, 20},
    {IDOK, "OK", 192, 383, 50, 20}, {IDCANCEL, "Cancel", 252, 383, 50, 20},
  };
  for (const Expect& e : expected)
  {
    SCOPED_TRACE(e.id);
    HWND c = GetDlgItem(dlg, e.id);
    ASSERT_TRUE(c);
    EXPECT_EQ(GetParent(c), dlg);
    char text[64];
    GetWindowText(c, text, sizeof(text));
    EXPECT_STREQ(text, e.text);
    RECT r{};
    GetWindowRect(c, &r);
    EXPECT_EQ(r.left - ox, e.x);
    EXPECT_EQ(r.top - oy, e.y);
    EXPECT_EQ(r.right - r.left, e.w);
    EXPECT_EQ(r.bottom - r.top, e.h);
  }
  // The unknown kind was skipped; the label and the group have id -1.
  EXPECT_EQ(GetDlgItem(dlg, 99), nullptr);
  // Either of the two -1 controls will do; only existence is checked.
  EXPECT_TRUE(GetDlgItem(dlg, -1));
  // Combo and check box kinds answer their own messages only.
  EXPECT_EQ(Add("x"), 0);
  // A button ignores combo messages and answers 0, both to adding and to counting.
  EXPECT_EQ(Send(kApply, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
  EXPECT_EQ(Send(kApply, CB_GETCOUNT), 0);
  // Creating a dialog does not show it.
  EXPECT_FALSE(IsWindowVisible(dlg));
}

TEST_F(DialogTest, AppliesResourceScaleAndControlScaleAndOffset)
{
  ASSERT_TRUE(Open(kScaledDlg));
  RECT client{};
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, 150); // 100 * 1.5
  // The size is multiplied by the resource scale and then truncated, not rounded.
  EXPECT_EQ(client.bottom, 76); // 51 * 1.5 = 76.5, truncated
  RECT dr{}, r{};
  GetWindowRect(dlg, &dr);
  HWND group = GetDlgItem(dlg, -1);
  ASSERT_TRUE(group);
  GetWindowRect(group, &r);
  EXPECT_EQ(r.left - dr.left, 5 * 2 + 3);
  // y is 10 * 0.5 + 4 = 9; the height on the next lines is 230 * 0.5 = 115, and the width is 300 *
  // 2 = 600.
  EXPECT_EQ(r.top - dr.top - SWELL_TITLEBAR_HEIGHT, 10 / 2 + 4);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 115);
}

TEST_F(DialogTest, ComboListMessages)
{
  ASSERT_TRUE(Open());
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Add("32"), 0);
  EXPECT_EQ(Add("Built-in Output"), 1);
  EXPECT_EQ(Add("built-in output"), 2);
  EXPECT_EQ(Add("64"), 3);
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), CB_ERR) << "adding keeps no selection";
  EXPECT_EQ(Send(kCombo, CB_GETCOUNT), 4);
  // A null text pointer is refused, and the count stays at 4.
  EXPECT_EQ(Send(kCombo, CB_ADDSTRING, 0, 0), CB_ERR);

  // Selection: out of range (either side) leaves no selection.
  EXPECT_EQ(Send(kCombo, CB_SETCURSEL, 3), 3);
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), 3);
  // With 4 items, index 4 is one past the end: it returns CB_ERR and also clears the earlier
  // selection of 3.
  EXPECT_EQ(Send(kCombo, CB_SETCURSEL, 4), CB_ERR);
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), CB_ERR);
  Send(kCombo, CB_SETCURSEL, 1);
  EXPECT_EQ(Send(kCombo, CB_SETCURSEL, static_cast<WPARAM>(-1)), CB_ERR);
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), CB_ERR);
  EXPECT_TRUE(log.commands.empty()) << "selecting by message notifies nobody";

  // Exact find: whole text, letter case ignored, first match after wParam.
  struct Find
  {
    WPARAM start;
    const char* text;
    LRESULT index;
  };
  // The search starts after wParam and wraps to the front; -1, or a start past the end such as 99,
  // searches from item 0. From 2, the search tries item 3, then wraps to 0 and 1 and finds 1. From
  // 3 there is nothing after it, so it wraps and finds "32" at 0.
  const Find finds[] = {
    {static_cast<WPARAM>(-1), "BUILT-IN OUTPUT", 1},
    {static_cast<WPARAM>(-1), "built-in", CB_ERR},
    {static_cast<WPARAM>(-1), "64", 3},
    {static_cast<WPARAM>(-1), "6", CB_ERR},
    {1, "Built-in Output", 2},
    {2, "Built-in Output", 1}, // wraps around
    {3, "32", 0},
    {99, "32", 0},
  };
  for (const Find& f : finds)
    EXPECT_EQ(Send(kCombo, CB_FINDSTRINGEXACT, f.start, reinterpret_cast<LPARAM>(f.text)), f.index)
      << f.text << " from " << static_cast<INT_PTR>(f.start);

  char buf[100];
  // Returns the copied length without the terminator: 15 for "Built-in Output".
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf)), 15);
  EXPECT_STREQ(buf, "Built-in Output");
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(buf)), CB_ERR);
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buf)), CB_ERR);

  Send(kCombo, CB_SETCURSEL, 0);
  // Resetting removes both the items and the selection, so later finds see an empty list.
  EXPECT_EQ(Send(kCombo, CB_RESETCONTENT), CB_OKAY);
  EXPECT_EQ(Send(kCombo, CB_GETCOUNT), 0);
  EXPECT_EQ(Send(kCombo, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(kCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("32")), CB_ERR);
}

TEST_F(DialogTest, ItemTextIsCutToTheCallersHundredByteField)
{
  ASSERT_TRUE(Open());
  const std::string longName(150, 'n');
  Add(longName.c_str());
  Add(std::string(99, 'e').c_str());
  // Filled with '#' so that any write past the 100-byte limit shows up. The 150-byte item comes
  // back as 99 characters plus the terminator, and bytes 100 to 119 stay untouched.
  char field[120];
  std::memset(field, '#', sizeof(field));
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(field)), 99);
  EXPECT_EQ(std::string(field), longName.substr(0, 99));
  for (size_t i = 100; i < sizeof(field); ++i) ASSERT_EQ(field[i], '#') << "wrote past 100 bytes at " << i;
  // The length reported is the cut one, 99, not the 150 bytes stored.
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXTLEN, 0), 99);
  // An item of exactly 99 bytes fits the field whole.
  EXPECT_EQ(Send(kCombo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(field)), 99);
  EXPECT_EQ(std::string(field), std::string(99, 'e'));
  // Finding compares the whole stored text, not the cut one.
  EXPECT_EQ(Send(kCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(longName.c_str())), 0);
}

TEST_F(DialogTest, UserActionsSendTheNotificationsOfARealClick)
{
  ASSERT_TRUE(Open());
  HWND combo = GetDlgItem(dlg, kCombo), check = GetDlgItem(dlg, kCheck);
  Add("a");
  Add("b");
  // Unlike CB_SETCURSEL, this selects and then sends CBN_SELCHANGE with the combo as source; index
  // 2 is past the end and does neither.
  SWELL_Test_SelectComboItem(combo, 1);
  SWELL_Test_SelectComboItem(combo, 2); // no such item: nothing happens
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);

  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Setting the check by message sends no command, so only the select and the two clicks below are
  // logged: 3 commands.
  SendMessage(check, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SWELL_Test_ClickButton(check);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SWELL_Test_ClickButton(check);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);

  ASSERT_EQ(log.commands.size(), 3u);
  EXPECT_EQ(log.commands[0], MAKEWPARAM(kCombo, CBN_SELCHANGE));
  EXPECT_EQ(log.commandSources[0], reinterpret_cast<LPARAM>(combo));
  EXPECT_EQ(log.commands[1], MAKEWPARAM(kCheck, BN_CLICKED));
  EXPECT_EQ(HIWORD(log.commands[1]), BN_CLICKED);
  EXPECT_EQ(log.commandSources[1], reinterpret_cast<LPARAM>(check));

  // A disabled control takes no user action.
  EXPECT_FALSE(EnableWindow(check, false));
  EXPECT_FALSE(IsWindowEnabled(check));
  SWELL_Test_ClickButton(check);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(log.commands.size(), 3u);
  EXPECT_TRUE(EnableWindow(check, true));
}

TEST_F(DialogTest, UnhandledCloseActsAsCancelHandledCloseDoesNot)
{
  ASSERT_TRUE(Open());
  log.handleClose = true;
  // Handled close: TestProc returns 1, so no Cancel command follows.
  SWELL_Test_CloseWindow(dlg);
  EXPECT_TRUE(log.commands.empty());

  log.handleClose = false;
  // Unhandled close: a WM_COMMAND for IDCANCEL arrives from the Cancel button, and TestProc
  // answers it with EndDialog.
  SWELL_Test_CloseWindow(dlg);
  ASSERT_EQ(log.commands.size(), 1u);
  EXPECT_EQ(LOWORD(log.commands[0]), IDCANCEL);
  EXPECT_EQ(log.commandSources[0], reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
  // EndDialog on a modeless dialog only hides it.
  ShowWindow(dlg, 2);
  EXPECT_TRUE(IsWindowVisible(dlg));
  SWELL_Test_CloseWindow(dlg);
  EXPECT_TRUE(IsWindow(dlg));
  EXPECT_FALSE(IsWindowVisible(dlg));
}

TEST_F(DialogTest, DestroyedHandlesAreSafeToPassAgain)
{
  ASSERT_TRUE(Open());
  HWND combo = GetDlgItem(dlg, kCombo);
  log.destroyOnClose = true;
  // The window dies while WM_CLOSE is still being processed, so the close must neither deliver a
  // Cancel command nor send a second WM_DESTROY.
  SWELL_Test_CloseWindow(dlg); // destroyed inside its own WM_CLOSE, like the main window
  EXPECT_EQ(std::count(log.msgs.begin(), log.msgs.end(), WM_DESTROY), 1);
  EXPECT_TRUE(log.commands.empty()) << "no IDCANCEL to a destroyed window";

  // Every call on a dead dialog or on a dead child fails or returns 0, and the test actions do
  // nothing.
  for (HWND h : {dlg, combo})
  {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessage(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(SendMessage(h, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_FALSE(SetWindowText(h, "x"));
    EXPECT_FALSE(EndDialog(h, 1));
    EXPECT_FALSE(ShowWindow(h, 2));
    EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 10, 10, 0));
    EXPECT_EQ(GetDlgItem(h, kCombo), nullptr);
    SWELL_Test_ClickButton(h);
    SWELL_Test_SelectComboItem(h, 0);
  }
  const size_t msgsBefore = log.msgs.size();
  HWND old = dlg;
  ASSERT_TRUE(Open());
  EXPECT_NE(dlg, old) << "handles are never reused";
  // The new dialog adds only its WM_INITDIALOG to the log; the old handle stays dead.
  EXPECT_EQ(log.msgs.size(), msgsBefore + 1);
}

TEST_F(DialogTest, ModalRunReturnsTheEndDialogValueAfterTheHandlerReturns)
{
  int driven = 0;
  // Called once per modal window, while it is visible and counted in the modal depth. Clicking OK
  // runs TestProc's EndDialog, and SWELL_DialogBox returns IDOK only after that handler and the
  // destruction have finished.
  SWELL_SetModalDriver([&](HWND modal) {
    ++driven;
    EXPECT_EQ(SWELL_GetModalDepth(), 1);
    EXPECT_TRUE(IsWindowVisible(modal));
    SWELL_Test_ClickButton(GetDlgItem(modal, IDOK));
  });
  EXPECT_EQ(SWELL_DialogBox(gHead, kDlg, nullptr, TestProc, 0), IDOK);
  EXPECT_EQ(driven, 1);
  EXPECT_TRUE(log.ranAfterEndDialog);
  EXPECT_TRUE(log.aliveAfterEndDialog);
  EXPECT_EQ(log.msgs.back(), WM_DESTROY);
  EXPECT_EQ(SWELL_GetModalDepth(), 0);
}

TEST_F(DialogTest, ModalRunWithoutDriverEndsAsTheUserClosingIt)
{
  // With no driver the run closes the dialog itself: an unhandled WM_CLOSE becomes Cancel, which
  // calls EndDialog, and WM_DESTROY follows.
  EXPECT_EQ(SWELL_DialogBox(gHead, kDlg, nullptr, TestProc, 0), IDCANCEL);
  EXPECT_EQ(log.msgs, (std::vector<UINT>{WM_INITDIALOG, WM_CLOSE, WM_COMMAND, WM_DESTROY}));

  // A procedure that ignores the close still gets out, as Cancel.
  ProcLog stubborn;
  stubborn.handleClose = true;
  gLog = &stubborn;
  // Even when WM_CLOSE is handled and the procedure calls no EndDialog, the run still ends as
  // IDCANCEL rather than hanging.
  EXPECT_EQ(SWELL_DialogBox(gHead, kDlg, nullptr, TestProc, 0), IDCANCEL);
  gLog = &log;
}

TEST_F(DialogTest, ModalRunRefusesMissingAndChildResourcesAndHonoursEndDuringInit)
{
  // A missing id, a child resource and a null list all fail with -1 before any message is sent.
  EXPECT_EQ(SWELL_DialogBox(gHead, 12345, nullptr, TestProc, 0), -1);
  EXPECT_EQ(SWELL_DialogBox(gHead, kChildDlg, nullptr, TestProc, 0), -1);
  EXPECT_EQ(SWELL_DialogBox(nullptr, kDlg, nullptr, TestProc, 0), -1);
  EXPECT_TRUE(log.msgs.empty());
  EXPECT_EQ(SWELL_CreateDialog(gHead, 12345, nullptr, TestProc, 0), nullptr);

  bool driven = false;
  SWELL_SetModalDriver([&](HWND) { driven = true; });
  log.endOnInit = 42;
  // EndDialog during WM_INITDIALOG ends the run with that value before the driver is called.
  EXPECT_EQ(SWELL_DialogBox(gHead, kDlg, nullptr, TestProc, 0), 42);
  EXPECT_FALSE(driven);
}

TEST_F(DialogTest, MessageBoxesInsideAModalDialog)
{
  // Headless without a driver an alert answers at once.
  EXPECT_EQ(MessageBox(nullptr, "text", "Tarnvel", MB_OK), IDOK);

  std::vector<std::string> seen;
  // The driver is called again for each message box opened inside the dialog, at depth 2. The
  // box's text is read from its SWELL_MSGBOX_TEXT_ID control; the dialog has no such control, so
  // its text reads as empty.
  SWELL_SetModalDriver([&](HWND modal) {
    char title[64], text[64];
    GetWindowText(modal, title, sizeof(title));
    GetWindowText(GetDlgItem(modal, SWELL_MSGBOX_TEXT_ID), text, sizeof(text));
    seen.push_back(std::string(title) + "|" + text + "|" + std::to_string(SWELL_GetModalDepth()));
    if (std::string(title) == "Preferences")
    {
      EXPECT_EQ(MessageBox(modal, "Apply?", "Question", MB_OKCANCEL), IDCANCEL);
      EXPECT_EQ(MessageBox(modal, "Sure?", "Yes or no", MB_YESNO), IDYES);
      SWELL_Test_ClickButton(GetDlgItem(modal, IDOK));
    }
    else if (std::string(title) == "Question")
      SWELL_Test_ClickButton(GetDlgItem(modal, IDCANCEL));
    else
      SWELL_Test_ClickButton(GetDlgItem(modal, IDYES));
  });
  EXPECT_EQ(SWELL_DialogBox(gHead, kDlg, nullptr, TestProc, 0), IDOK);
  EXPECT_EQ(seen, (std::vector<std::string>{"Preferences||1", "Question|Apply?|2", "Yes or no|Sure?|2"}));

  // Boxes the driver leaves open end with their close answer.
  SWELL_SetModalDriver([](HWND) {});
  EXPECT_EQ(MessageBox(nullptr, "a", "b", MB_OK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, "a", "b", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "a", "b", MB_YESNO), IDNO);
}

TEST_F(DialogTest, GeometryKeepsTheTitleBarOutsideTheClientArea)
{
  ASSERT_TRUE(Open());
  // The size given includes the title bar, so the client area ends up at 750 by 400.
  ASSERT_TRUE(SetWindowPos(dlg, nullptr, 0, 0, 750, 400 + SWELL_TITLEBAR_HEIGHT, SWP_NOMOVE | SWP_NOZORDER));
  RECT r{}, c{};
  GetWindowRect(dlg, &r);
  GetClientRect(dlg, &c);
  EXPECT_EQ(c.right, 750);
  EXPECT_EQ(c.bottom, 400);
  EXPECT_EQ(r.bottom - r.top, 422);
  // SWP_NOSIZE moves without resizing, so right is 30 + 750 = 780.
  ASSERT_TRUE(SetWindowPos(dlg, nullptr, 30, 40, 0, 0, SWP_NOSIZE));
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right, 780);
  int sw = 0, sh = 0;
  SWELL_GetScreenSize(&sw, &sh);
  EXPECT_GT(sw, 0);
  EXPECT_GT(sh, 0);
}

// Records every mouse event in log through Fmt, and counts the times it is detached; IsDirty
// always answers true and GetFrame false.
class RecordingView : public SWELL_ViewProvider
{
public:
  bool IsDirty() override { return true; }
  bool GetFrame(SWELL_ViewFrame*) override { return false; }
  void OnMouseDown(int x, int y, int mods) override { log += Fmt("down", x, y, 0, 0, mods); }
  void OnMouseDrag(int x, int y, int dx, int dy, int mods) override { log += Fmt("drag", x, y, dx, dy, mods); }
  void OnMouseUp(int x, int y, int mods) override { log += Fmt("up", x, y, 0, 0, mods); }
  void OnMouseWheel(int x, int y, int mods, float d) override
  {
    log += Fmt("wheel", x, y, static_cast<int>(d), 0, mods);
  }
  void OnViewDetached() override { ++detached; }
  // Formats one event as "what x,y a,b mods;", for example "down 10,20 0,0 5;".
  static std::string Fmt(const char* what, int x, int y, int a, int b, int mods)
  {
    return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(a) + "," +
           std::to_string(b) + " " + std::to_string(mods) + ";";
  }
  std::string log;
  int detached = 0;
};

TEST_F(DialogTest, ViewSlotDeliversMouseInputAndLetsGoOfItsProvider)
{
  ASSERT_TRUE(Open());
  RecordingView a, b;
  ASSERT_TRUE(SWELL_SetWindowView(dlg, &a, 30));
  EXPECT_EQ(SWELL_GetWindowView(dlg), &a);
  const int mods = SWELL_MOUSE_LBUTTON | SWELL_MOUSE_SHIFT;
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Down, 10, 20, mods);
  // Drag deltas are measured from the previous position: (10,20) to (12,15) gives 2,-5, and the
  // next drag gives 1,0.
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Drag, 12, 15, mods);
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Drag, 13, 15, mods);
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Up, 13, 15, SWELL_MOUSE_CTRL);
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Wheel, 1, 2, 0, 1.f);
  EXPECT_EQ(a.log, "down 10,20 0,0 5;drag 12,15 2,-5 5;drag 13,15 1,0 5;up 13,15 0,0 8;wheel 1,2 1,0 0;");

  // Replacing the view detaches the old provider once, and destroying the window detaches the
  // current one; after that, the dead handle refuses a view, drops mouse input and reports none.
  ASSERT_TRUE(SWELL_SetWindowView(dlg, &b, 30));
  EXPECT_EQ(a.detached, 1);
  DestroyWindow(dlg);
  EXPECT_EQ(b.detached, 1);
  EXPECT_FALSE(SWELL_SetWindowView(dlg, &a, 30));
  SWELL_UserMouse(dlg, SWELL_MouseEventKind::Down, 0, 0, 0);
  EXPECT_EQ(SWELL_GetWindowView(dlg), nullptr);
}

} // namespace
