// Menu items by position.
#include "Cores/common/Menu.h"

// Stores a menu as a tree in which an item owns its popup through a unique_ptr. Copies are
// therefore deep, while moves just hand over the item list. Insertions of commands, separators and
// popups meet in Insert, which settles out-of-range positions, and the chaining forms append by
// passing -1.
CMenu::CMenu(const CMenu& other) {
    *this = other;
}

CMenu& CMenu::operator=(const CMenu& other) {
    if (this == &other)
        return *this;
    // The copy is complete before the old items are destroyed, so assigning a menu from one of its
    // own submenus works, and an exception midway leaves this menu unchanged.
    std::vector<Item> items;
    items.reserve(other.m_items.size());
    for (const Item& item : other.m_items)
        items.push_back(
            {item.id, item.text, item.popup ? std::make_unique<CMenu>(*item.popup) : nullptr});
    m_items = std::move(items);
    return *this;
}

uint32_t CMenu::GetMenuItemID(int position) const {
    if (position < 0 || position >= GetMenuItemCount())
        return 0;
    const Item& item = m_items[static_cast<size_t>(position)];
    return item.popup ? kPopupId : item.id;
}

std::string CMenu::GetMenuString(int position) const {
    if (position < 0 || position >= GetMenuItemCount())
        return {};
    // A text of 1500 characters comes back as its first 1024; ItemTexts returns it in full.
    return m_items[static_cast<size_t>(position)].text.substr(0, kMaxTextLength);
}

CMenu* CMenu::GetSubMenu(int position) {
    if (position < 0 || position >= GetMenuItemCount())
        return nullptr;
    // The popup lives on the heap, so this pointer survives insertions that move the items, until
    // its own item is removed or the menu's contents are replaced.
    return m_items[static_cast<size_t>(position)].popup.get();
}

const CMenu* CMenu::GetSubMenu(int position) const {
    return const_cast<CMenu*>(this)->GetSubMenu(position);
}

void CMenu::Insert(int position, Item item) {
    // In a menu of three items, position 1 shifts the later two back, while 3 and -1 both append.
    if (position < 0 || position >= GetMenuItemCount())
        m_items.push_back(std::move(item));
    else
        m_items.insert(m_items.begin() + position, std::move(item));
}

void CMenu::InsertCommand(int position, uint32_t id, const std::string& text) {
    Insert(position, {id, text, nullptr});
}

void CMenu::InsertSeparator(int position) {
    Insert(position, {0, {}, nullptr});
}

void CMenu::InsertPopup(int position, const std::string& text, CMenu popup) {
    Insert(position, {kPopupId, text, std::make_unique<CMenu>(std::move(popup))});
}

void CMenu::RemoveItem(int position) {
    // Removing a popup item deletes its whole submenu, and later items move down by one position.
    if (position >= 0 && position < GetMenuItemCount())
        m_items.erase(m_items.begin() + position);
}

CMenu& CMenu::Command(uint32_t id, const std::string& text) {
    InsertCommand(-1, id, text);
    return *this;
}

CMenu& CMenu::Separator() {
    InsertSeparator(-1);
    return *this;
}

CMenu& CMenu::Popup(const std::string& text, CMenu popup) {
    InsertPopup(-1, text, std::move(popup));
    return *this;
}

std::vector<std::string> CMenu::ItemTexts() const {
    std::vector<std::string> texts;
    for (const Item& item : m_items)
        texts.push_back(item.text);
    return texts;
}
