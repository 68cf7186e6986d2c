// Wheel zoom, axis hint, active chart, point tooltips and the reports to the view.
#include "Plotdeck/Graph/ChartMouseListeners.h"

#include "Platform/Format.h"
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/GraphMouseEventMessage.h"
#include "Plotdeck/Graph/GraphUserData.h"

namespace {
// Handlers identify a chart's grid cell through its CChartUserData, which is null here for a null
// chart or a record of another type; without it no message is posted and no highlight changes. The
// axis, legend and plot handlers receive their chart, while the series handler looks it up through
// the owner. Unless they return early, handlers do their own work first and then pass the event to
// ApplyActiveChart, which does its own filtering. Flags in the listeners remember whether a tip
// was activated, so that repeated moves do not restart its delay.
CChartUserData* ChartData(CChartCtrl* chart) {
    return chart ? dynamic_cast<CChartUserData*>(chart->GetUserData()) : nullptr;
}

void SetHighlight(CChartCtrl* chart, bool on) {
    // Leaving when the state already matches avoids a needless redraw.
    if (!chart || chart->IsHighlighted() == on)
        return;
    chart->SetHighlighted(on);
    chart->RefreshCtrl();
}
} // namespace

void ApplyActiveChart(IChartOwner& owner, CChartCtrl* chart, int event) {
    // Only button presses and double clicks pass; moves, releases, the wheel and leaving do not
    // change the active chart.
    if (event != kLeftDown && event != kLeftDoubleClick && event != kRightDown &&
        event != kRightDoubleClick)
        return;
    CChartUserData* data = ChartData(chart);
    if (!data)
        return;
    SetHighlight(owner.GetChart(0, 0), false);
    SetHighlight(owner.GetChart(data->row, data->column), true);
}

void CCustomMouseListener::OnMouseEventWheelAxis(CChartCtrl* chart, int event, int delta, int x,
                                                 int y, CChartAxis* axis) {
    // The pixel length of the axis is a divisor below, so an axis without extent has to be turned
    // away first.
    if (!chart || !axis || !chart->GetLeftAxis() || !chart->GetBottomAxis() || !axis->HasExtent())
        return;
    const double p = axis->IsHorizontal() ? x : y;
    // Linear mapping from pixel to axis value. With pixels 50 to 250 covering 0 to 100, a cursor
    // at 100 gives 25. An axis whose start pixel is larger than its end works too, since both
    // differences change sign.
    const double v = (p - axis->GetStartPos()) / (axis->GetEndPos() - axis->GetStartPos()) *
                         (axis->GetMax() - axis->GetMin()) +
                     axis->GetMin();
    // Opposite wheel directions use reciprocal factors, so one step each way restores the range
    // unless it was clamped. A delta of zero counts as the reciprocal direction.
    const double factor = delta > 0 ? kZoomIn : 1 / kZoomIn;
    // Both distances from v shrink or grow by the same factor, which keeps the value under the
    // cursor in place. With v 25, range 0 to 100 and a factor of 0.5, the new range is 12.5 to
    // 62.5, and 25 still lies a quarter of the way along.
    const double minimum = v - (v - axis->GetMin()) * factor;
    const double maximum = v + (axis->GetMax() - v) * factor;
    axis->SetMinMax(minimum, maximum); // the span clamp, scroll bar and chart refresh
    // Bit 1 marks a secondary axis and bit 0 a horizontal one, so a secondary horizontal axis is
    // 3. Zooming the axis at kLeft stays within its own chart; the other positions are carried
    // over to the charts of the group.
    const int position = 2 * (axis->IsSecondary() ? 1 : 0) + (axis->IsHorizontal() ? 1 : 0);
    if (position != CChartCtrl::kLeft) {
        CChartUserData* data = ChartData(chart);
        // A group of -1 means the chart is not linked to others.
        if (data && data->group != -1 && m_owner)
            for (CChartCtrl* linked : m_owner->GetChartsOfGroup(data->group)) {
                CChartAxis* other = linked ? linked->GetAxis(position) : nullptr;
                // The range is read back from the zoomed axis instead of reusing minimum and
                // maximum, so linked axes receive the limits after clamping. The zoomed axis
                // itself is skipped, as its own chart may be in the group.
                if (other && other != axis)
                    other->SetMinMax(axis->GetMin(), axis->GetMax());
            }
    }
    if (m_owner)
        ApplyActiveChart(*m_owner, chart, event);
}

void CCustomMouseListener::OnMouseEventAxis(CChartCtrl* chart, int event, int x, int y,
                                            CChartAxis*) {
    if (!chart)
        return;
    // The flag lets only the first move activate the hint; activating on each move would restart
    // the tooltip's delay and hold it back while the mouse keeps moving.
    if (event == kMouseMove && !m_hintShown) {
        chart->GetToolTip().UpdateTipText("Axis Re-scaling");
        chart->GetToolTip().SetDescription("Scroll mouse wheel");
        chart->GetToolTip().Activate(true);
        m_hintShown = true;
    } else if (event == kLeave && m_hintShown) {
        chart->GetToolTip().Activate(false);
        m_hintShown = false;
    } else if (event == kRightUp) {
        if (CChartUserData* data = ChartData(chart); data && m_owner)
            (new CAxisMouseEventMessage(event, data->row, data->column, x, y,
                                        m_owner->GetViewWindow()))
                ->Post();
    }
    if (m_owner)
        ApplyActiveChart(*m_owner, chart, event);
}

void CCustomMouseListener::OnMouseEventLegend(CChartCtrl* chart, int event, int, int) {
    if (m_owner)
        ApplyActiveChart(*m_owner, chart, event);
}

void CCustomMouseListener::OnMouseEventPlotArea(CChartCtrl* chart, int event, uint8_t, uint8_t,
                                                uint8_t, uint32_t, int x, int y) {
    // The view hears of a left press but of a right release; other plot area events only reach
    // ApplyActiveChart.
    if (event == kLeftDown || event == kRightUp) {
        if (CChartUserData* data = ChartData(chart); data && m_owner)
            (new CPlotAreaMouseEventMessage(event, data->row, data->column, x, y,
                                            m_owner->GetViewWindow()))
                ->Post();
    }
    if (m_owner)
        ApplyActiveChart(*m_owner, chart, event);
}

void CSeriesMouseListener::OnMouseEventSeries(int event, int x, int y, CChartSerie* serie,
                                              int pointIndex) {
    if (!serie || !m_owner)
        return;
    int row = 0, column = 0;
    // A series event carries no chart, so the cell is found from the series id. If that fails,
    // chart stays null, ChartData answers null and the handler returns, so chart is valid from
    // there on.
    CChartCtrl* chart = m_owner->GetSerieCell(serie->GetSerieId(), row, column)
                            ? m_owner->GetChart(row, column)
                            : nullptr;
    CChartUserData* data = ChartData(chart);
    if (!data)
        return;
    const int id = static_cast<int>(serie->GetSerieId());
    // A pointIndex of -1 means no point was hit; checking it here also keeps it from being cast to
    // a huge unsigned index.
    if ((event == kLeftDoubleClick || event == kRightUp) && pointIndex != -1) {
        auto* message = new CSerieMouseEventMessage(event, data->row, data->column, x, y,
                                                    m_owner->GetViewWindow());
        message->m_serieId = serie->GetSerieId();
        message->m_pointIndex = static_cast<unsigned>(pointIndex);
        // This local point holds a reference to its user data, so pud stays valid until the end of
        // the block.
        const SChartXYPoint point = serie->GetPoint(static_cast<unsigned>(pointIndex));
        // A point without a CPointUserData record is still reported, but its number and
        // coordinates stay as the message's constructor left them.
        if (auto* pud = dynamic_cast<CPointUserData*>(point.userData)) {
            message->m_messageNumber = pud->messageNumber;
            message->m_pointX = point.X;
            message->m_pointY = point.Y;
        }
        message->Post();
        SetHighlight(m_owner->GetChart(0, 0), false);
        // ApplyActiveChart ignores a right release, so the highlight has to be set here for that
        // event.
        SetHighlight(chart, true);
    }
    CToolTipWnd& tip = chart->GetToolTip();
    if (event == kMouseMove) {
        // m_tipShown records that the tip was activated, not that it is visible. After the tooltip
        // times out it stays true, so resting on the same point does not bring the tip back;
        // moving to another point does.
        if (m_tipShown) {
            if (pointIndex == -1) {
                tip.Activate(false);
                m_tipShown = false;
            } else if (id != m_shownSerie || pointIndex != m_shownPoint) {
                // Deactivating first hides the old tip, so the new text appears at the new
                // position after a fresh delay instead of changing in place.
                tip.Activate(false);
                const SChartXYPoint point = serie->GetPoint(static_cast<unsigned>(pointIndex));
                if (auto* pud = dynamic_cast<CPointUserData*>(point.userData)) {
                    tip.UpdateTipText(serie->GetName());
                    tip.SetDescription(Platform::FormatText(
                        "Index:%llu\n%s", static_cast<unsigned long long>(pud->messageNumber),
                        pud->text.c_str()));
                }
                tip.Activate(true);
                m_shownSerie = id;
                m_shownPoint = pointIndex;
            }
        } else if (pointIndex != -1) {
            const SChartXYPoint point = serie->GetPoint(static_cast<unsigned>(pointIndex));
            if (auto* pud = dynamic_cast<CPointUserData*>(point.userData)) {
                CChartAxis* bottom = serie->GetHorizontalAxis();
                CChartAxis* left = serie->GetVerticalAxis();
                // X uses the decimals of its axis, Y a fixed two. A missing axis gives an empty
                // text, which is replaced by a space below.
                std::string xText =
                    bottom ? bottom->GetValueText(point.X, bottom->GetDecimals()) : std::string();
                std::string yText = left ? left->GetValueText(point.Y, 2) : std::string();
                if (xText.empty())
                    xText = " ";
                if (yText.empty())
                    yText = " ";
                tip.UpdateTipText(serie->GetName());
                tip.SetDescription(
                    Platform::FormatText("Index: %llu\nX: %s\nY: %s\n%s",
                                         static_cast<unsigned long long>(pud->messageNumber),
                                         xText.c_str(), yText.c_str(), pud->text.c_str()));
            }
            tip.Activate(true);
            m_tipShown = true;
            m_shownSerie = id;
            m_shownPoint = pointIndex;
        }
    } else if (event == kLeave && m_tipShown && id == m_shownSerie) {
        // Only the series that owns the tip may close it by leaving; a late leave from the
        // previous series cannot hide the tip of the one entered since.
        tip.Activate(false);
        m_tipShown = false;
    }
    ApplyActiveChart(*m_owner, chart, event);
}
