// The series property dialog: one group per series of a chart with its colour and, for series
// drawn with markers, its marker shape. Changes reach the chart on OK only.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <QColor>

#include <functional>
#include <map>
#include <string>

class CGraph1;
class QComboBox;
class QPushButton;
class QTreeWidget;

class CColorPickerDialog : public CThemedDialog {
    Q_OBJECT
public:
    struct SEntry {
        COLORREF colour = 0;
        unsigned shape = 0;
        int kind = 1; // 0 points, 3 points plus line, 1 anything else
        bool colourModified = false;
        bool shapeModified = false;
    };
    // Asks for a colour starting at the given one; false when the user cancels.
    using ColourChooser = std::function<bool(QColor& colour, QWidget* parent)>;
    static void SetColourChooser(ColourChooser chooser);
    static const char* const kShapeNames[4];

    explicit CColorPickerDialog(QWidget* parent = nullptr);
    // Fills the table from the cell's series, in ascending id order.
    void Setup(CGraph1* graph, int row, int column);
    bool OnInitDialog() override;
    void OnOK() override;
    void ToggleExpand();
    // What the "Color" button of a group does.
    void PickColour(const std::string& serie);

    const std::map<std::string, SEntry>& Table() const { return m_table; }
    QTreeWidget* Grid() const { return m_grid; }
    QPushButton* ExpandButton() const { return m_expand; }
    QComboBox* ShapeCombo(const std::string& serie) const;

private:
    CGraph1* m_graph = nullptr;
    int m_row = 0;
    int m_column = 0;
    std::map<std::string, SEntry> m_table;
    std::map<std::string, QComboBox*> m_shapes;
    std::map<std::string, QPushButton*> m_colours;
    QTreeWidget* m_grid;
    QPushButton* m_expand;
    bool m_expanded = false;
};
