// The save dialog of the "Save Zip Log-File" command.
#pragma once

#include <string>

class QWidget;

// The archive path the user chose; empty when cancelled. The default name is the local time.
std::string ChooseExportTarget(QWidget* owner);

// Tests and scripted runs answer the dialog: a set answer is returned once instead of showing it.
void SetExportTargetAnswer(const std::string& path);
