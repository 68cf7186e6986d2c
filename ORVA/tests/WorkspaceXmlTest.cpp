// The saved tab layout read from workspace XML as a user or an older program left it, damaged
// parts included; attributes written and replaced in the document's own memory.
#include "ORVA/WorkspaceXml.h"

#include <gtest/gtest.h>

#include <rapidxml/rapidxml_print.hpp>

#include <iterator>
#include <string>
#include <vector>

namespace {

struct Parsed {
    std::vector<char> text;
    rapidxml::xml_document<char> document;
    explicit Parsed(const std::string& xml) : text(xml.begin(), xml.end()) {
        text.push_back('\0');
        document.parse<0>(text.data());
    }
    WorkspaceXml::Node* Root() { return document.first_node(); }
};

std::string Describe(const WorkspaceXml::SavedLayout& layout) {
    std::string text = std::to_string(layout.alignment);
    for (const auto& group : layout.groups) {
        text += " |";
        for (const auto& tab : group)
            text += " " + tab.name + (tab.series.empty() ? "" : "(" + tab.series + ")");
    }
    return text;
}

} // namespace

TEST(WorkspaceXmlTest, TabLayoutIsReadAsFarAsItIsSound) {
    struct Case {
        const char* xml;
        const char* layout;
    };
    const Case cases[] = {
        {"<TabbedView Alignment=\"2\"><Group0><Tab0 Name=\"Tracelens\"/></Group0>"
         "<Group1><Tab3 Name=\"Layerscope\"/></Group1></TabbedView>",
         "2 | Tracelens | Layerscope"},
        // The series as attribute wins over the child a graph view may have written.
        {"<TabbedView Alignment=\"1\"><Group0><Tab0 Name=\"Plotdeck\" Series=\"A\">"
         "<Series>B</Series></Tab0><Tab1 Name=\"Plotdeck\"><Series>C</Series></Tab1>"
         "<Tab2 Name=\"Plotdeck\"/></Group0></TabbedView>",
         "1 | Plotdeck(A) Plotdeck(C) Plotdeck"},
        // No or unreadable alignment is a single group; only children named like groups count,
        // and only tabs with a name; an empty group stays a group.
        {"<TabbedView><Group0><Tab0 Name=\"Tracelens\"/></Group0></TabbedView>", "0 | Tracelens"},
        {"<TabbedView Alignment=\"vertical\"><Other><Tab0 Name=\"Logger\"/></Other>"
         "<MyGroup7><Tab0/><Tab1 Title=\"x\"/>text<Tab2 Name=\"\"/></MyGroup7><Group9/>"
         "</TabbedView>",
         "0 |  |"},
        {"<TabbedView Alignment=\"99999999999999999999\"/>", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Parsed parsed(c.xml);
        EXPECT_EQ(Describe(WorkspaceXml::ReadTabbedViews(parsed.Root())), c.layout);
    }
    EXPECT_EQ(Describe(WorkspaceXml::ReadTabbedViews(nullptr)), "0");
}

TEST(WorkspaceXmlTest, StartupModulesAreThoseWithAPositiveNumber) {
    Parsed parsed("<StartupModules><Tracelens>1</Tracelens><Logger>0</Logger>"
                  "<Layerscope>yes</Layerscope><Plotdeck>-3</Plotdeck><Keelpad>12</Keelpad>"
                  "<Empty/></StartupModules>");
    EXPECT_EQ(WorkspaceXml::ReadStartupModules(parsed.Root()),
              (std::vector<std::string>{"Tracelens", "Keelpad"}));
    EXPECT_TRUE(WorkspaceXml::ReadStartupModules(nullptr).empty());
}

TEST(WorkspaceXmlTest, AttributesAreReplacedAndOutliveTheirSource) {
    Parsed parsed("<Tab0 Name=\"Old\"/>");
    {
        std::string name = "Layerscope";
        std::string series = "SCELL_RSRP";
        WorkspaceXml::SetAttribute(parsed.document, parsed.Root(), "Name", name);
        WorkspaceXml::SetAttribute(parsed.document, parsed.Root(), "Series", series);
        name.assign(name.size(), 'x'); // the document holds copies
        series.clear();
    }
    std::string text;
    rapidxml::print(std::back_inserter(text), parsed.document, rapidxml::print_no_indenting);
    EXPECT_EQ(text, "<Tab0 Name=\"Layerscope\" Series=\"SCELL_RSRP\"/>");
    std::string value;
    EXPECT_TRUE(WorkspaceXml::GetAttribute(parsed.Root(), "Series", value));
    EXPECT_EQ(value, "SCELL_RSRP");
    EXPECT_FALSE(WorkspaceXml::GetAttribute(parsed.Root(), "Seri", value));
    EXPECT_EQ(WorkspaceXml::GetSeries(parsed.Root()), "SCELL_RSRP");
}
