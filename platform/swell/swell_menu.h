#pragma once
// Menus: a tree of items (text, command id, state, submenu). User-interface
// thread only.

#include "swell_types.h"

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;

constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_SEPARATOR = 0x0800;

constexpr UINT MFS_ENABLED = 0x0000;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_CHECKED = 0x0008;

struct MENUITEMINFO
{
  UINT cbSize;
  UINT fMask;
  UINT fType; // MFT_STRING or MFT_SEPARATOR
  UINT fState; // MFS_*
  UINT wID;
  HMENU hSubMenu; // inserting hands the submenu over to the menu
  HBITMAP hbmpChecked; // unused
  HBITMAP hbmpUnchecked; // unused
  ULONG_PTR dwItemData;
  char* dwTypeData; // text: read when inserting; filled (cut to cch - 1) when reading
  UINT cch; // reading: buffer size in; text length out
};

// Menus and submenus. A menu handle is valid until DestroyMenu (or until the
// item that holds it as submenu is deleted); stale handles are refused.
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu); // with all its submenus; refuses a menu held by an item
HMENU SWELL_DuplicateMenu(HMENU menu); // deep copy, or null
int GetMenuItemCount(HMENU menu); // -1 for an invalid handle
HMENU GetSubMenu(HMENU menu, int pos); // null when the item has none
// The item's command id; 0 for a separator, -1 for an item with a submenu or
// a position out of range.
int GetMenuItemID(HMENU menu, int pos);
// By position, or by command id (nested submenus searched too).
bool GetMenuItemInfo(HMENU menu, int idOrPos, bool byPosition, MENUITEMINFO* mi);
// Inserts before the item at `pos` (appends when pos is past the end or
// negative), or before the item with command id `pos`. A submenu that already
// belongs to another item, or to this menu's own ancestry, is refused.
bool InsertMenuItem(HMENU menu, int pos, bool byPosition, const MENUITEMINFO* mi);
// flags MF_BYPOSITION, else by command id (nested submenus searched too). The
// deleted item's submenu is destroyed.
bool DeleteMenu(HMENU menu, int idOrPos, UINT flags);

// Menu resources in list form. An entry whose text begins with
// SWELL_MENUGEN_POPUP_PREFIX opens a submenu named by the rest of the text;
// SWELL_MENUGEN_ENDPOPUP closes it; "" or "-" is a separator; any other entry
// is an item with that text and id ("&" marks the mnemonic letter).
#define SWELL_MENUGEN_POPUP_PREFIX "/.BO^O:"
#define SWELL_MENUGEN_ENDPOPUP "EN%%%^:"
struct SWELL_MenuGen_Entry
{
  const char* name;
  int id;
};
// Builders: appends the `count` entries of `list` to `menu`.
void SWELL_GenerateMenuFromList(HMENU menu, const void* list, int count);

struct SWELL_MenuResourceIndex
{
  int resid;
  void (*createFunc)(HMENU);
  SWELL_MenuResourceIndex* next;
};
// The module's menu resources; zero-initialised.
extern SWELL_MenuResourceIndex* SWELL_curmodule_menuresource_head;

// Static initialisation: links one menu resource (builder, id) at the head of
// `*head`.
class SWELL_MenuGenHelper
{
public:
  SWELL_MenuGenHelper(SWELL_MenuResourceIndex** head, void (*createFunc)(HMENU), int resid);
  SWELL_MenuGenHelper(const SWELL_MenuGenHelper&) = delete;
  SWELL_MenuGenHelper& operator=(const SWELL_MenuGenHelper&) = delete;

  SWELL_MenuResourceIndex m_rec;
};

// A new menu built from resource `resid`, owned by the caller; null when
// missing.
HMENU SWELL_LoadMenu(SWELL_MenuResourceIndex* head, int resid);

// The application's menu bar: set by the application before it runs, read by
// its launch step. Not owned by the layer.
HMENU SWELL_GetCurrentMenu();
void SWELL_SetCurrentMenu(HMENU menu);

// The menu bar shown while a modal window is up (kept; the GTK view shows
// menus inside their windows, so it has no visible effect there).
void SWELL_SetDefaultModalWindowMenu(HMENU menu);
HMENU SWELL_GetDefaultModalWindowMenu();
