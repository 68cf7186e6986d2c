/*
 * Edits the colours and marker shapes of a chart's series on a copy, and writes back just the
 * entries that were changed. Setup fills the table from the chart and must run before
 * OnInitDialog, which builds the grid rows from it. The colour buttons and shape boxes then alter
 * the table and set its modified flags, and OnOK finds the series again by name and applies what
 * is flagged. The colour prompt is a replaceable function shared by all instances of the dialog.
 */
#include "Plotdeck/ColorPickerDialog.h"

#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/Graph1.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
QColor ToQColor(COLORREF c) {
    return QColor(static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)),
                  static_cast<int>(GetBValue(c)));
}
// COLORREF keeps red in the lowest byte, so pure red is 0x0000FF here, unlike the 0xRRGGBB order
// of QRgb. Alpha is dropped.
COLORREF ToColorRef(const QColor& c) {
    return RGB(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()),
               static_cast<unsigned>(c.blue()));
}

// The marker of a shape drawn 16 x 16 as the chart draws it.
QPixmap ShapeImage(int shape) {
    QPixmap image(16, 16);
    // A new QPixmap has undefined content, so the background must be filled before the marker is
    // drawn.
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    switch (shape) {
    case 0:
        p.drawEllipse(2, 2, 11, 11);
        break;
    case 1:
        p.drawRect(2, 2, 11, 11);
        break;
    case 2:
        p.drawPolygon(QPolygon({QPoint(8, 2), QPoint(14, 13), QPoint(2, 13)}));
        break;
    // Takes shape 3 and any other value; OnInitDialog asks for 0 to 3.
    default:
        p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(14, 8), QPoint(8, 14), QPoint(1, 8)}));
    }
    return image;
}

QIcon Swatch(COLORREF c) {
    QPixmap image(16, 16);
    image.fill(ToQColor(c));
    return QIcon(image);
}

// Returns a reference to the one stored function, so that SetColourChooser can replace what
// PickColour calls. The default is created on first use.
CColorPickerDialog::ColourChooser& Chooser() {
    static CColorPickerDialog::ColourChooser chooser = [](QColor& colour, QWidget* parent) {
        const QColor picked = QColorDialog::getColor(colour, parent);
        // QColorDialog reports a cancel as an invalid colour; the caller's colour is then left as
        // it was.
        if (!picked.isValid())
            return false;
        colour = picked;
        return true;
    };
    return chooser;
}
} // namespace

// The position is the shape number: it must match the cases of ShapeImage, and the chosen index
// goes unchanged to SetPointType.
const char* const CColorPickerDialog::kShapeNames[4] = {"Ellipse", "Rectangle", "Triangle",
                                                        "Diamond"};

void CColorPickerDialog::SetColourChooser(ColourChooser chooser) {
    Chooser() = std::move(chooser);
}

// The expand button starts with the collapse text because OnInitDialog opens all groups. The
// widgets are children of the dialog, which deletes them.
CColorPickerDialog::CColorPickerDialog(QWidget* parent)
    : CThemedDialog(9003, parent), m_grid(new QTreeWidget(this)),
      m_expand(new QPushButton(QStringLiteral("Collapse All"), this)) {
    setWindowTitle(QStringLiteral("Pick color for series"));
    auto* layout = new QVBoxLayout(this);
    m_grid->setColumnCount(2);
    m_grid->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    m_grid->header()->hide();
    layout->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    QObject::connect(m_expand, &QPushButton::clicked, this, [this] { ToggleExpand(); });
    QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    buttons->addWidget(m_expand);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// Keeps the graph pointer without owning it, so the graph must still exist when OnOK runs.
void CColorPickerDialog::Setup(CGraph1* graph, int row, int column) {
    m_graph = graph;
    m_row = row;
    m_column = column;
    // Cleared before the chart is looked up, so a cell without a chart gives an empty dialog and
    // not the series and flags of an earlier one.
    m_table.clear();
    CChartCtrl* chart = graph ? graph->GetChart(row, column) : nullptr;
    if (!chart)
        return;
    for (const auto& [id, serie] : chart->Series()) {
        SEntry entry;
        entry.colour = serie->GetColor();
        if (auto* points = dynamic_cast<CChartPointsSerie*>(serie.get())) {
            entry.kind = 0;
            entry.shape = static_cast<unsigned>(points->GetPointType());
        } else if (auto* both = dynamic_cast<CChartPointsPlusLineSerie*>(serie.get())) {
            entry.kind = 3;
            entry.shape = static_cast<unsigned>(both->GetPointType());
        }
        // The name is the key: of two series with the same name, the one visited later replaces
        // the other in the table.
        m_table[serie->GetName()] = entry;
    }
}

bool CColorPickerDialog::OnInitDialog() {
    m_grid->clear();
    // Both maps point to widgets of the rows just cleared, so they have to be emptied together
    // with the grid.
    m_shapes.clear();
    m_colours.clear();
    for (const auto& [name, entry] : m_table) {
        auto* group = new QTreeWidgetItem(m_grid, {QString::fromStdString(name)});
        group->setForeground(0, QColor(0, 0, 0));
        auto* colour = new QTreeWidgetItem(group, {QStringLiteral("Color")});
        auto* button = new QPushButton(Swatch(entry.colour), QStringLiteral("Other..."), m_grid);
        // The handler holds its own copy of the name, because it runs long after this loop has
        // ended.
        QObject::connect(button, &QPushButton::clicked, this, [this, n = name] { PickColour(n); });
        m_grid->setItemWidget(colour, 1, button);
        m_colours[name] = button;
        if (entry.kind == 0 || entry.kind == 3) {
            auto* shape = new QTreeWidgetItem(group, {QStringLiteral("Point Shape")});
            auto* combo = new QComboBox(m_grid);
            combo->setIconSize(QSize(16, 16));
            for (int i = 0; i < 4; ++i)
                combo->addItem(QIcon(ShapeImage(i)), QString::fromUtf8(kShapeNames[i]));
            // Set before the signal is connected, so showing the current shape does not count as a
            // change. A shape of 4 or more selects nothing, and it stays as it is unless the user
            // picks one of the four.
            combo->setCurrentIndex(entry.shape < 4 ? static_cast<int>(entry.shape) : -1);
            QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, n = name](int i) {
                if (i >= 0) {
                    m_table[n].shape = static_cast<unsigned>(i);
                    m_table[n].shapeModified = true;
                }
            });
            m_grid->setItemWidget(shape, 1, combo);
            m_shapes[name] = combo;
        }
    }
    m_grid->expandAll();
    m_expanded = true;
    return true;
}

// A cancelled prompt changes nothing. An accepted one sets the flag even when the colour is the
// same as before.
void CColorPickerDialog::PickColour(const std::string& serie) {
    auto found = m_table.find(serie);
    if (found == m_table.end())
        return;
    QColor colour = ToQColor(found->second.colour);
    if (!Chooser()(colour, this))
        return;
    found->second.colour = ToColorRef(colour);
    found->second.colourModified = true;
    // The lookup adds a null entry when the series has no button yet, hence the test before the
    // icon is set.
    if (QPushButton* button = m_colours[serie])
        button->setIcon(Swatch(found->second.colour));
}

// Null for an unknown series, for one without markers, and before OnInitDialog has built the
// boxes.
QComboBox* CColorPickerDialog::ShapeCombo(const std::string& serie) const {
    auto found = m_shapes.find(serie);
    return found == m_shapes.end() ? nullptr : found->second;
}

// Follows its own flag, not the state of the groups: after the user has closed some by hand, the
// next click still collapses the rest.
void CColorPickerDialog::ToggleExpand() {
    if (m_expanded) {
        m_grid->collapseAll();
        m_expand->setText(QStringLiteral("Expand &All"));
    } else {
        m_grid->expandAll();
        m_expand->setText(QStringLiteral("Collapse &All"));
    }
    m_expanded = !m_expanded;
}

void CColorPickerDialog::OnOK() {
    CChartCtrl* chart = m_graph ? m_graph->GetChart(m_row, m_column) : nullptr;
    for (const auto& [name, entry] : m_table) {
        // Without a chart there is nothing to apply, but the dialog still closes with IDOK below.
        if (!chart)
            break;
        unsigned id = 0;
        if (entry.colourModified && m_graph->GetSerieIdByName(m_row, m_column, name, id))
            if (CChartSerie* serie = chart->GetSerie(id)) {
                serie->SetColor(entry.colour);
                // Per-point colouring is switched off here just for a picked colour; a change of
                // shape alone does not reach this call.
                serie->SetPerPointColour(false);
                chart->RefreshCtrl();
            }
        if (entry.shapeModified)
            if (CChartSerie* serie = m_graph->FindSerieByName(m_row, m_column, name)) {
                // The two marker types that Setup recognises are tried again here, as the series
                // is looked up anew by name. The flag is set by a choice in the box, so the shape
                // is between 0 and 3.
                if (auto* points = dynamic_cast<CChartPointsSerie*>(serie))
                    points->SetPointType(static_cast<int>(entry.shape));
                else if (auto* both = dynamic_cast<CChartPointsPlusLineSerie*>(serie))
                    both->SetPointType(static_cast<int>(entry.shape));
                chart->RefreshCtrl();
            }
    }
    EndDialog(IDOK);
}
