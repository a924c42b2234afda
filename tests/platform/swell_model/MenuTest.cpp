// Menus of the window model: list form, resources, copies, insert and delete.
#include "swell.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Head of the menu resource list; gRegMenu registers resource 40004 into it at static
// initialisation.
SWELL_MenuResourceIndex* gMenuHead = nullptr;

// A popup-prefixed entry opens a submenu that takes the following entries until its
// SWELL_MENUGEN_ENDPOPUP; "-" makes a separator. The two closing entries at the end close More and
// then Help.
const SWELL_MenuGen_Entry kMenuList[] = {
  {SWELL_MENUGEN_POPUP_PREFIX "&File", 0},
  {"Preferences...", 40006},
  {"-", 0},
  {"&Quit", 40007},
  {SWELL_MENUGEN_ENDPOPUP, 0},
  {SWELL_MENUGEN_POPUP_PREFIX "&Help", 0},
  {"&About", 40005},
  {SWELL_MENUGEN_POPUP_PREFIX "More", 0},
  {"Deep", 40100},
  {SWELL_MENUGEN_ENDPOPUP, 0},
  {SWELL_MENUGEN_ENDPOPUP, 0},
};

void BuildMenu(HMENU menu) { SWELL_GenerateMenuFromList(menu, kMenuList, static_cast<int>(std::size(kMenuList))); }
SWELL_MenuGenHelper gRegMenu(&gMenuHead, BuildMenu, 40004);

std::string Text(HMENU menu, int pos, UINT cch = 1024)
{
  char buf[1024];
  MENUITEMINFO mi{};
  mi.cbSize = sizeof(mi);
  mi.fMask = MIIM_TYPE;
  mi.dwTypeData = buf;
  mi.cch = cch;
  return GetMenuItemInfo(menu, pos, true, &mi) ? std::string(buf) : std::string("<none>");
}

// The whole tree as one line: "text=id" items, submenus in brackets.
std::string Dump(HMENU menu)
{
  std::string s;
  for (int i = 0; i < GetMenuItemCount(menu); ++i)
  {
    if (i) s += ",";
    // Separators are recognised by a command id of 0; items with a submenu report -1 instead.
    if (HMENU sub = GetSubMenu(menu, i))
      s += Text(menu, i) + "[" + Dump(sub) + "]";
    else if (GetMenuItemID(menu, i) == 0)
      s += "-";
    else
      s += Text(menu, i) + "=" + std::to_string(GetMenuItemID(menu, i));
  }
  return s;
}

class MenuTest : public ::testing::Test
{
protected:
  // Each test gets a fresh copy from the resource, so changes to menu never leak into the next
  // test.
  void SetUp() override { menu = SWELL_LoadMenu(gMenuHead, 40004); }
  void TearDown() override { DestroyMenu(menu); }
  HMENU menu = nullptr;
};

TEST_F(MenuTest, ListFormBuildsNestedSubmenusWithSeparators)
{
  ASSERT_TRUE(menu);
  EXPECT_EQ(Dump(menu), "&File[Preferences...=40006,-,&Quit=40007],&Help[&About=40005,More[Deep=40100]]");
  // An item with a submenu reports -1, and so does position 7, which is past the two top items.
  EXPECT_EQ(GetMenuItemID(menu, 0), -1) << "an item with a submenu has no command";
  EXPECT_EQ(GetMenuItemID(menu, 7), -1);
  EXPECT_EQ(GetSubMenu(menu, 5), nullptr);
  EXPECT_EQ(SWELL_LoadMenu(gMenuHead, 1), nullptr);
  // A cch of 3 leaves room for two characters and the terminator.
  EXPECT_EQ(Text(menu, 0, 3), "&F") << "text cut to the buffer";

  MENUITEMINFO mi{};
  mi.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE;
  // Lookup by command searches nested submenus too; with no buffer given, cch returns the length
  // of "Deep", which is 4.
  ASSERT_TRUE(GetMenuItemInfo(menu, 40100, false, &mi)) << "by command, nested";
  EXPECT_EQ(mi.wID, 40100u);
  EXPECT_EQ(mi.cch, 4u) << "text length without a buffer";
  EXPECT_EQ(mi.hSubMenu, nullptr);
  EXPECT_FALSE(GetMenuItemInfo(menu, 9999, false, &mi));
}

TEST_F(MenuTest, DuplicateIsADeepCopy)
{
  HMENU copy = SWELL_DuplicateMenu(menu);
  ASSERT_TRUE(copy);
  EXPECT_EQ(Dump(copy), Dump(menu));
  EXPECT_NE(GetSubMenu(copy, 0), GetSubMenu(menu, 0));
  // Deleting by command reaches into the copy's nested More and leaves it empty; the original menu
  // keeps its item.
  ASSERT_TRUE(DeleteMenu(copy, 40100, MF_BYCOMMAND));
  ASSERT_TRUE(DeleteMenu(copy, 0, MF_BYPOSITION));
  EXPECT_EQ(Dump(copy), "&Help[&About=40005,More[]]");
  EXPECT_EQ(Dump(menu), "&File[Preferences...=40006,-,&Quit=40007],&Help[&About=40005,More[Deep=40100]]");
  EXPECT_TRUE(DestroyMenu(copy));
  // A destroyed menu reports -1 items, and copying it fails.
  EXPECT_EQ(GetMenuItemCount(copy), -1);
  EXPECT_EQ(SWELL_DuplicateMenu(copy), nullptr);
}

TEST_F(MenuTest, InsertAndDeleteByPositionAndByNestedCommand)
{
  // The frame's launch step: insert a copy of a submenu, strip it, remove it.
  HMENU bar = CreatePopupMenu();
  MENUITEMINFO app{};
  app.fMask = MIIM_TYPE | MIIM_ID;
  app.dwTypeData = const_cast<char*>("Tarnvel");
  app.wID = 1;
  ASSERT_TRUE(InsertMenuItem(bar, 0, true, &app));

  MENUITEMINFO mi{};
  mi.fMask = MIIM_TYPE | MIIM_STATE | MIIM_SUBMENU;
  mi.dwTypeData = const_cast<char*>("&File");
  mi.hSubMenu = SWELL_DuplicateMenu(GetSubMenu(menu, 0));
  ASSERT_TRUE(InsertMenuItem(bar, 1, true, &mi));
  EXPECT_EQ(Dump(bar), "Tarnvel=1,&File[Preferences...=40006,-,&Quit=40007]");

  HMENU file = GetSubMenu(bar, 1);
  EXPECT_TRUE(DeleteMenu(bar, 40007, MF_BYCOMMAND)) << "found in the submenu";
  // Flags of 0 act as by-command; the repeat fails because 40006 is gone.
  EXPECT_TRUE(DeleteMenu(bar, 40006, 0));
  EXPECT_FALSE(DeleteMenu(bar, 40006, 0));
  // Strips the trailing separators left after both commands were deleted, so File ends up empty.
  while (GetMenuItemCount(file) > 0 && GetMenuItemID(file, GetMenuItemCount(file) - 1) == 0)
    DeleteMenu(file, GetMenuItemCount(file) - 1, MF_BYPOSITION);
  EXPECT_EQ(GetMenuItemCount(file), 0);
  // Deleting the item also destroys its submenu, so the file handle goes dead.
  EXPECT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
  EXPECT_EQ(GetMenuItemCount(file), -1) << "the deleted item's submenu went with it";
  EXPECT_FALSE(DeleteMenu(bar, 1, MF_BYPOSITION));
  EXPECT_FALSE(DeleteMenu(bar, -1, MF_BYPOSITION));
  EXPECT_EQ(Dump(bar), "Tarnvel=1");

  // Past the end appends; by command inserts before that item, nested.
  MENUITEMINFO sep{};
  sep.fMask = MIIM_TYPE;
  sep.fType = MFT_SEPARATOR;
  // Position 99 is past the end, so the separator is appended.
  ASSERT_TRUE(InsertMenuItem(bar, 99, true, &sep));
  app.wID = 2;
  app.dwTypeData = const_cast<char*>("Before Deep");
  // By command, the new item goes in just before 40100 inside the nested More; an unknown command
  // inserts nothing.
  ASSERT_TRUE(InsertMenuItem(menu, 40100, false, &app));
  EXPECT_FALSE(InsertMenuItem(menu, 4242, false, &app));
  EXPECT_EQ(Dump(bar), "Tarnvel=1,-");
  EXPECT_EQ(Dump(GetSubMenu(GetSubMenu(menu, 1), 1)), "Before Deep=2,Deep=40100");
  DestroyMenu(bar);
}

TEST_F(MenuTest, SubmenusHaveOneOwnerAndNoCycles)
{
  HMENU help = GetSubMenu(menu, 1);
  MENUITEMINFO mi{};
  mi.fMask = MIIM_TYPE | MIIM_SUBMENU;
  mi.dwTypeData = const_cast<char*>("x");
  mi.hSubMenu = help;
  HMENU other = CreatePopupMenu();
  // A submenu already held by an item can't be inserted elsewhere, and can't be destroyed while it
  // is held.
  EXPECT_FALSE(InsertMenuItem(other, 0, true, &mi)) << "already held by another item";
  EXPECT_FALSE(DestroyMenu(help)) << "held by an item";
  mi.hSubMenu = menu;
  EXPECT_FALSE(InsertMenuItem(help, 0, true, &mi)) << "a menu inside itself";
  mi.hSubMenu = other;
  EXPECT_TRUE(InsertMenuItem(help, 0, true, &mi));
  // A pointer that is not a menu handle is refused, and reports -1 items.
  mi.hSubMenu = reinterpret_cast<HMENU>(0x12345670);
  EXPECT_FALSE(InsertMenuItem(menu, 0, true, &mi)) << "not a menu";
  EXPECT_EQ(GetMenuItemCount(reinterpret_cast<HMENU>(0x12345670)), -1);
}

TEST_F(MenuTest, WindowMenuAndApplicationMenuBar)
{
  EXPECT_EQ(SWELL_GetCurrentMenu(), nullptr);
  SWELL_SetCurrentMenu(menu);
  EXPECT_EQ(SWELL_GetCurrentMenu(), menu);
  HMENU copy = SWELL_DuplicateMenu(menu);
  SWELL_SetDefaultModalWindowMenu(copy);
  EXPECT_EQ(SWELL_GetDefaultModalWindowMenu(), copy);
  SWELL_SetCurrentMenu(nullptr);
  DestroyMenu(copy);
  // Once its menu is destroyed, the default modal window menu reads back as null.
  EXPECT_EQ(SWELL_GetDefaultModalWindowMenu(), nullptr) << "a destroyed menu is not handed out";
}

} // namespace
