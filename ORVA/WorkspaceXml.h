// The workspace section of the settings file as XML: attributes on its nodes, and the saved tab
// layout read into plain values. The callers hold the settings lock.
#pragma once

#include "Cores/services/XmlConfig.h"

#include <string>
#include <vector>

namespace WorkspaceXml {

using Node = CXmlConfig::Node;

// Replaces the attribute of that name, else appends it; texts are copied into the document.
void SetAttribute(CXmlConfig::Document& document, Node* node, const char* name,
                  const std::string& value);
// False when the node has no such attribute.
bool GetAttribute(const Node* node, const char* name, std::string& value);
// A graph tab's series: its attribute, else the value of its child of that name.
std::string GetSeries(const Node* tab);

struct SavedTab {
    std::string name;
    std::string series;
};

struct SavedLayout {
    int alignment = 0; // 0 single group, 1 vertical groups, 2 horizontal groups
    std::vector<std::vector<SavedTab>> groups;
};

// The node Workspace\TabbedView (null: nothing saved). Children whose name contains "Group",
// in order; their tabs in order, those without a "Name" left out.
SavedLayout ReadTabbedViews(const Node* tabbedView);

// The children of Workspace\StartupModules whose value is an integer above 0.
std::vector<std::string> ReadStartupModules(const Node* startupModules);

} // namespace WorkspaceXml
