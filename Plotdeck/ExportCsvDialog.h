// The CSV export dialog: the chart's series with check boxes and the output folder, remembered
// in Plotdeck\SeriesCSVPath.
#pragma once

#include "ORVA/ThemedDialog.h"

#include <functional>
#include <string>
#include <vector>

class CListColor;
class QLineEdit;
class CPlotdeckView;

class CExportToCSVDialog : public CThemedDialog {
    Q_OBJECT
public:
    // Asks for a folder starting at the one given; empty when the user cancels.
    using FolderChooser = std::function<std::string(QWidget* parent, const std::string& start)>;
    static void SetFolderChooser(FolderChooser chooser);

    CExportToCSVDialog(std::vector<std::string> names, CPlotdeckView* view,
                       QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    void Browse();

    CListColor* List() const { return m_list; }
    QLineEdit* Folder() const { return m_folder; }

private:
    std::vector<std::string> m_names;
    CPlotdeckView* m_view;
    CListColor* m_list;
    QLineEdit* m_folder;
};
