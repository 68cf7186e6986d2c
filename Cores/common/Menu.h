// A menu as data: command items, separators and popups, addressed by position. The frame shows
// it in its menu bar; document templates copy and merge menus before that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMenu {
public:
    // GetMenuItemID of a popup item; a separator answers 0.
    static constexpr uint32_t kPopupId = 0xFFFFFFFFu;
    // Longest item text read by position.
    static constexpr size_t kMaxTextLength = 1024;

    CMenu() = default;
    CMenu(const CMenu& other);
    CMenu& operator=(const CMenu& other);
    CMenu(CMenu&&) noexcept = default;
    CMenu& operator=(CMenu&&) noexcept = default;
    ~CMenu() = default;

    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    // 0 for a separator, kPopupId for a popup, the command id otherwise; 0 outside the menu.
    uint32_t GetMenuItemID(int position) const;
    std::string GetMenuString(int position) const;
    // The popup at position, null when the item is no popup.
    CMenu* GetSubMenu(int position);
    const CMenu* GetSubMenu(int position) const;

    // A position outside 0..count (negative included) appends.
    void InsertCommand(int position, uint32_t id, const std::string& text);
    void InsertSeparator(int position);
    void InsertPopup(int position, const std::string& text, CMenu popup);
    void RemoveItem(int position);

    // Appending forms for building menus.
    CMenu& Command(uint32_t id, const std::string& text);
    CMenu& Separator();
    CMenu& Popup(const std::string& text, CMenu popup);

    // The texts of the top-level items, for logs and tests.
    std::vector<std::string> ItemTexts() const;

private:
    struct Item {
        uint32_t id = 0;
        std::string text;
        std::unique_ptr<CMenu> popup;
    };
    void Insert(int position, Item item);

    std::vector<Item> m_items;
};
