// The graph viewer's options: a sheet of two pages, General (point limit, UE time reset
// threshold and what to do when the UE time goes back) and Plug-in (which plug-in serves a
// series that more than one declares).
#pragma once

#include "ORVA/ThemedDialog.h"

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class CPluginManager;

class CPropPageGeneral : public QWidget {
    Q_OBJECT
public:
    static const char* const kOperations[3];
    explicit CPropPageGeneral(QWidget* parent = nullptr);
    void OnSetActive();
    void Apply();
    bool IsModified() const { return m_modified; }

    QLineEdit* PointLimit() const { return m_limit; }
    QLineEdit* Threshold() const { return m_threshold; }
    QComboBox* Operation() const { return m_operation; }

private:
    QLineEdit* m_limit;
    QLineEdit* m_threshold;
    QComboBox* m_operation;
    bool m_modified = false;
};

class CPropPagePluginSelector : public QWidget {
    Q_OBJECT
public:
    explicit CPropPagePluginSelector(CPluginManager* host, QWidget* parent = nullptr);
    void OnSetActive();
    // The chosen plug-ins take effect for the series whose choice changed.
    void Apply();
    // The defaults stay in force; the choice counts as settled.
    void Cancel();

    QTreeWidget* Grid() const { return m_grid; }
    // Chooses file for the series' row, as the drop list does.
    bool Choose(const std::string& serie, const std::string& file);
    QString Description() const;

private:
    void Describe(QTreeWidgetItem* item);

    CPluginManager* m_host;
    QTreeWidget* m_grid;
    QTextEdit* m_description;
    std::vector<std::string> m_modified;
    bool m_filled = false;
};

class CPlotdeckPropSheet : public CThemedDialog {
    Q_OBJECT
public:
    static constexpr int kPages = 2;
    explicit CPlotdeckPropSheet(QWidget* parent = nullptr, CPluginManager* host = nullptr);
    ~CPlotdeckPropSheet() override;

    // Only an existing page is taken.
    bool SetActivePage(int index);
    int GetActiveIndex() const { return m_active; }
    CPropPageGeneral* General() const { return m_general; }
    CPropPagePluginSelector* Plugins() const { return m_plugins; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void Apply();

private:
    QListWidget* m_nav;
    QStackedWidget* m_stack;
    CPropPageGeneral* m_general;
    CPropPagePluginSelector* m_plugins;
    int m_active = 0;
};
