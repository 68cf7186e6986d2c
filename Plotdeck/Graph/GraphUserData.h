// The graph viewer's records on charts, axes, series and points. No Qt.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <cstdint>
#include <string>

// Chart group whose charts zoom their time axes together.
constexpr int kChartGroupLinked = 1122;

struct CChartUserData : CChartChartUserData {
    CChartUserData(int r = 0, int c = 0, int g = -1) : row(r), column(c), group(g) {}
    int row;
    int column;
    int group;
};

struct CAxisUserData : CChartAxisUserData {
    CAxisUserData(int r = 0, int c = 0, int p = 0) : row(r), column(c), position(p) {}
    int row;
    int column;
    int position;
};

struct CSerieUserData : SChartSerieUserData {
    double timeOffset = 0;
};

// The trace message a point came from and its tooltip text.
struct CPointUserData : SChartPointUserData {
    CPointUserData() = default;
    CPointUserData(uint64_t number, std::string t) : messageNumber(number), text(std::move(t)) {}
    uint64_t messageNumber = 0;
    std::string text; // UTF-8
};
