// Attributes and the tab layout of the workspace section.
#include "ORVA/WorkspaceXml.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace WorkspaceXml {

namespace {

// Reads and writes attributes on rapidxml nodes and turns the saved tab layout and start-up
// modules into plain strings and numbers. Names and values are taken with their stored sizes, not
// up to a terminator. ReadTabbedViews builds on GetAttribute and GetSeries, and its results are
// copies that don't point into the document, while SetAttribute puts its texts into the document's
// own memory.
std::string NameOf(const Node* node) {
    return std::string(node->name(), node->name_size());
}

// Decimal with nothing else after it but blanks; anything else is 0, as a failed scan was.
long ReadDecimal(const std::string& text) {
    // strtol sets errno on overflow but doesn't clear it on success, so an older ERANGE would turn
    // a good number into 0.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE)
        return 0;
    return value;
}

} // namespace

void SetAttribute(CXmlConfig::Document& document, Node* node, const char* name,
                  const std::string& value) {
    // The extra byte copies the terminator too: "abc" takes 4 bytes, while the attribute's size
    // stays 3.
    char* text = document.allocate_string(value.c_str(), value.size() + 1);
    for (auto* a = node->first_attribute(); a; a = a->next_attribute())
        if (a->name_size() == std::strlen(name) &&
            std::memcmp(a->name(), name, a->name_size()) == 0) {
            a->value(text, value.size());
            return;
        }
    // A name size of 0 makes rapidxml measure the name up to its terminator.
    node->append_attribute(
        document.allocate_attribute(document.allocate_string(name), text, 0, value.size()));
}

// The first match wins; without one, value keeps what it held.
bool GetAttribute(const Node* node, const char* name, std::string& value) {
    if (!node)
        return false;
    const size_t length = std::strlen(name);
    for (auto* a = node->first_attribute(); a; a = a->next_attribute())
        if (a->name_size() == length && std::memcmp(a->name(), name, length) == 0) {
            value.assign(a->value(), a->value_size());
            return true;
        }
    return false;
}

// An attribute that is present but empty still wins over the child. A null tab gives an empty
// string.
std::string GetSeries(const Node* tab) {
    std::string series;
    if (GetAttribute(tab, "Series", series))
        return series;
    for (const Node* child = tab ? tab->first_node() : nullptr; child;
         child = child->next_sibling())
        if (child->type() == rapidxml::node_element && NameOf(child) == "Series")
            return std::string(child->value(), child->value_size());
    return std::string();
}

SavedLayout ReadTabbedViews(const Node* tabbedView) {
    SavedLayout layout;
    if (!tabbedView)
        return layout;
    std::string alignment;
    if (GetAttribute(tabbedView, "Alignment", alignment))
        layout.alignment = static_cast<int>(ReadDecimal(alignment));
    for (const Node* group = tabbedView->first_node(); group; group = group->next_sibling()) {
        // "Group" may stand anywhere in the name, so "TabGroup2" counts; text and comment nodes
        // are passed over.
        if (group->type() != rapidxml::node_element ||
            NameOf(group).find("Group") == std::string::npos)
            continue;
        std::vector<SavedTab> tabs;
        for (const Node* tab = group->first_node(); tab; tab = tab->next_sibling()) {
            SavedTab saved;
            if (tab->type() != rapidxml::node_element || !GetAttribute(tab, "Name", saved.name))
                continue;
            saved.series = GetSeries(tab);
            tabs.push_back(std::move(saved));
        }
        // A group without a named tab is kept as an empty entry, so the later groups keep their
        // positions.
        layout.groups.push_back(std::move(tabs));
    }
    return layout;
}

// With children A = 1, B = 0 and C = "x" the result is just "A".
std::vector<std::string> ReadStartupModules(const Node* startupModules) {
    std::vector<std::string> names;
    for (const Node* child = startupModules ? startupModules->first_node() : nullptr; child;
         child = child->next_sibling())
        if (child->type() == rapidxml::node_element &&
            ReadDecimal(std::string(child->value(), child->value_size())) > 0)
            names.push_back(NameOf(child));
    return names;
}

} // namespace WorkspaceXml
