/*
 * Menus live in a table keyed by serial handles, and each item owns its submenu while that submenu
 * records the menu holding it as owner. Lookups by command id walk the tree depth-first; lookups
 * by position look only at the given menu. Every change to menu content, and setting the current
 * menu, tells the view through MenusChanged. The file also builds menus from entry lists and from
 * a linked index of creator functions. The current and default modal-window menus are stored
 * unchecked and are checked for liveness when read.
 */
#include "swell_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

SWELL_MenuResourceIndex* SWELL_curmodule_menuresource_head = nullptr;

namespace swell {
namespace {

// A function-local static, so the table is built on first use whatever the order of static
// initialisation.
std::unordered_map<HMENU, std::unique_ptr<Menu>>& Menus()
{
  static std::unordered_map<HMENU, std::unique_ptr<Menu>> menus;
  return menus;
}

uintptr_t gNextMenu = 0;
HMENU gCurrentMenu = nullptr;
HMENU gDefaultModalMenu = nullptr;

// The counter is shifted left by 4: the first handle is 0x10 and the second 0x20, and a handle is
// never null.
HMENU NewMenu(HMENU owner)
{
  // Serial handles, never reused, so stale handles are refused.
  HMENU h = reinterpret_cast<HMENU>(++gNextMenu << 4);
  auto m = std::make_unique<Menu>();
  m->owner = owner;
  Menus().emplace(h, std::move(m));
  return h;
}

void MenusChanged()
{
  if (Backend* b = GetBackend()) b->MenusChanged();
}

// Submenus are erased before their parent. Null or unknown handles are ignored, so items without a
// submenu need no check.
void DestroyTree(HMENU h)
{
  Menu* m = FindMenu(h);
  if (!m) return;
  for (MenuItem& item : m->items) DestroyTree(item.sub);
  Menus().erase(h);
}

// Ids, text, state and data are copied as they are, and each submenu is duplicated with the new
// menu as its owner. An unknown source gives null.
HMENU CopyTree(HMENU src, HMENU owner)
{
  Menu* s = FindMenu(src);
  if (!s) return nullptr;
  HMENU h = NewMenu(owner);
  std::vector<MenuItem> items = s->items;
  for (MenuItem& item : items) item.sub = item.sub ? CopyTree(item.sub, h) : nullptr;
  FindMenu(h)->items = std::move(items);
  return h;
}

// The menu (itself or nested) holding the item with command id `id`.
bool FindByCommand(HMENU h, int id, HMENU* where, size_t* index)
{
  Menu* m = FindMenu(h);
  if (!m) return false;
  for (size_t i = 0; i < m->items.size(); ++i)
  {
    const MenuItem& item = m->items[i];
    // Submenu items and separators never match, so looking up command 0 will not find a separator.
    // The first match in item order wins, and a submenu is searched before the siblings that
    // follow it.
    if (!item.sub && item.type != MFT_SEPARATOR && item.id == id)
    {
      *where = h;
      *index = i;
      return true;
    }
    if (item.sub && FindByCommand(item.sub, id, where, index)) return true;
  }
  return false;
}

bool Locate(HMENU menu, int idOrPos, bool byPosition, HMENU* where, size_t* index)
{
  Menu* m = FindMenu(menu);
  if (!m) return false;
  // When searching by command, `where` may be a nested menu and not `menu` itself.
  if (!byPosition) return FindByCommand(menu, idOrPos, where, index);
  if (idOrPos < 0 || static_cast<size_t>(idOrPos) >= m->items.size()) return false;
  *where = menu;
  *index = static_cast<size_t>(idOrPos);
  return true;
}

bool IsSelfOrAncestor(HMENU menu, HMENU candidate)
{
  // Follows owner links up from `menu`. Attaching `candidate` anywhere on this chain would make a
  // cycle.
  for (HMENU h = menu; h; h = FindMenu(h) ? FindMenu(h)->owner : nullptr)
    if (h == candidate) return true;
  return false;
}

} // namespace

Menu* FindMenu(HMENU menu)
{
  auto& menus = Menus();
  auto it = menu ? menus.find(menu) : menus.end();
  return it == menus.end() ? nullptr : it->second.get();
}

} // namespace swell

using namespace swell;

HMENU CreatePopupMenu() { return NewMenu(nullptr); }

// Attached submenus are refused; they go when their parent item is deleted or their root is
// destroyed.
bool DestroyMenu(HMENU menu)
{
  Menu* m = FindMenu(menu);
  if (!m || m->owner) return false;
  DestroyTree(menu);
  MenusChanged();
  return true;
}

// The copy has no owner, so DestroyMenu accepts it.
HMENU SWELL_DuplicateMenu(HMENU menu) { return CopyTree(menu, nullptr); }

int GetMenuItemCount(HMENU menu)
{
  Menu* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

HMENU GetSubMenu(HMENU menu, int pos)
{
  Menu* m = FindMenu(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[pos].sub;
}

// Gives -1 for a bad position or a submenu item, and 0 for a separator.
int GetMenuItemID(HMENU menu, int pos)
{
  Menu* m = FindMenu(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return -1;
  const MenuItem& item = m->items[pos];
  if (item.sub) return -1;
  return item.type == MFT_SEPARATOR ? 0 : item.id;
}

bool GetMenuItemInfo(HMENU menu, int idOrPos, bool byPosition, MENUITEMINFO* mi)
{
  HMENU where = nullptr;
  size_t index = 0;
  if (!mi || !Locate(menu, idOrPos, byPosition, &where, &index)) return false;
  const MenuItem& item = FindMenu(where)->items[index];
  if (mi->fMask & MIIM_TYPE)
  {
    mi->fType = item.type;
    // Text is cut to cch-1 bytes plus a terminator, and cch becomes the number of bytes copied.
    // For "Open File" with cch 5, "Open" is copied and cch becomes 4. Without a buffer, cch
    // reports the full length.
    if (mi->dwTypeData && mi->cch > 0)
    {
      const size_t n = std::min<size_t>(item.text.size(), mi->cch - 1);
      std::memcpy(mi->dwTypeData, item.text.data(), n);
      mi->dwTypeData[n] = '\0';
      mi->cch = static_cast<UINT>(n);
    }
    else
      mi->cch = static_cast<UINT>(item.text.size());
  }
  if (mi->fMask & MIIM_STATE) mi->fState = item.state;
  if (mi->fMask & MIIM_ID) mi->wID = static_cast<UINT>(item.id);
  if (mi->fMask & MIIM_SUBMENU) mi->hSubMenu = item.sub;
  if (mi->fMask & MIIM_DATA) mi->dwItemData = item.data;
  return true;
}

bool InsertMenuItem(HMENU menu, int pos, bool byPosition, const MENUITEMINFO* mi)
{
  Menu* m = FindMenu(menu);
  if (!m || !mi) return false;
  HMENU where = menu;
  // The default is to append. A position out of range, including -1, also appends. By command, the
  // item goes before the match, in whichever menu holds it.
  size_t index = m->items.size();
  if (!byPosition)
  {
    if (!FindByCommand(menu, pos, &where, &index)) return false;
  }
  else if (pos >= 0 && static_cast<size_t>(pos) < m->items.size())
    index = static_cast<size_t>(pos);

  MenuItem item;
  if (mi->fMask & MIIM_TYPE)
  {
    // Any type without the separator bit becomes a string item.
    item.type = (mi->fType & MFT_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
    if (item.type == MFT_STRING && mi->dwTypeData) item.text = mi->dwTypeData;
  }
  if (mi->fMask & MIIM_ID) item.id = static_cast<int>(mi->wID);
  if (mi->fMask & MIIM_STATE) item.state = mi->fState;
  if (mi->fMask & MIIM_DATA) item.data = mi->dwItemData;
  if ((mi->fMask & MIIM_SUBMENU) && mi->hSubMenu)
  {
    Menu* sub = FindMenu(mi->hSubMenu);
    // One owner per submenu, and no cycles.
    if (!sub || sub->owner || IsSelfOrAncestor(where, mi->hSubMenu)) return false;
    sub->owner = where;
    item.sub = mi->hSubMenu;
  }
  // Looked up again because `where` may be a nested menu found by command.
  auto& items = FindMenu(where)->items;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  MenusChanged();
  return true;
}

bool DeleteMenu(HMENU menu, int idOrPos, UINT flags)
{
  HMENU where = nullptr;
  size_t index = 0;
  if (!Locate(menu, idOrPos, (flags & MF_BYPOSITION) != 0, &where, &index)) return false;
  auto& items = FindMenu(where)->items;
  // The handle is taken before the erase destroys the item.
  HMENU sub = items[index].sub;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  DestroyTree(sub);
  MenusChanged();
  return true;
}

void SWELL_GenerateMenuFromList(HMENU menu, const void* list, int count)
{
  if (!FindMenu(menu) || !list) return;
  const auto* e = static_cast<const SWELL_MenuGen_Entry*>(list);
  const size_t prefixLen = std::strlen(SWELL_MENUGEN_POPUP_PREFIX);
  std::vector<HMENU> stack{menu};
  for (int i = 0; i < count; ++i, ++e)
  {
    if (!e->name) continue;
    MENUITEMINFO mi{};
    mi.cbSize = sizeof(mi);
    // A popup entry opens a new submenu that later entries fill until the matching end marker. An
    // unmatched end marker never pops the root. Entries with a null name are skipped.
    if (!std::strncmp(e->name, SWELL_MENUGEN_POPUP_PREFIX, prefixLen))
    {
      HMENU sub = CreatePopupMenu();
      mi.fMask = MIIM_TYPE | MIIM_SUBMENU;
      mi.dwTypeData = const_cast<char*>(e->name + prefixLen);
      mi.hSubMenu = sub;
      InsertMenuItem(stack.back(), -1, true, &mi);
      stack.push_back(sub);
    }
    else if (!std::strcmp(e->name, SWELL_MENUGEN_ENDPOPUP))
    {
      if (stack.size() > 1) stack.pop_back();
    }
    else
    {
      const bool separator = !e->name[0] || !std::strcmp(e->name, "-");
      mi.fMask = MIIM_TYPE | MIIM_ID;
      mi.fType = separator ? MFT_SEPARATOR : MFT_STRING;
      mi.dwTypeData = const_cast<char*>(e->name);
      mi.wID = separator ? 0 : static_cast<UINT>(e->id);
      InsertMenuItem(stack.back(), -1, true, &mi);
    }
  }
}

// Prepends this helper's own record to the list, so the helper must outlive any walk of that list.
SWELL_MenuGenHelper::SWELL_MenuGenHelper(SWELL_MenuResourceIndex** head, void (*createFunc)(HMENU), int resid)
{
  m_rec.resid = resid;
  m_rec.createFunc = createFunc;
  m_rec.next = nullptr;
  if (head)
  {
    m_rec.next = *head;
    *head = &m_rec;
  }
}

HMENU SWELL_LoadMenu(SWELL_MenuResourceIndex* head, int resid)
{
  // The first record with a matching resid wins. Because helpers prepend, this is the one
  // registered last. Each call builds a fresh top-level menu.
  for (SWELL_MenuResourceIndex* r = head; r; r = r->next)
  {
    if (r->resid != resid) continue;
    HMENU menu = CreatePopupMenu();
    if (r->createFunc) r->createFunc(menu);
    return menu;
  }
  return nullptr;
}

// The stored handle is not checked when set, so a destroyed menu reads back as null.
HMENU SWELL_GetCurrentMenu() { return FindMenu(gCurrentMenu) ? gCurrentMenu : nullptr; }

void SWELL_SetCurrentMenu(HMENU menu)
{
  gCurrentMenu = menu;
  MenusChanged();
}

// Unlike the current menu, this setter does not notify the view.
void SWELL_SetDefaultModalWindowMenu(HMENU menu) { gDefaultModalMenu = menu; }

HMENU SWELL_GetDefaultModalWindowMenu() { return FindMenu(gDefaultModalMenu) ? gDefaultModalMenu : nullptr; }
