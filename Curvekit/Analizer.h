// The analyser base (time stamps, the current message's points), the signal analyser with its five
// series, and the registry that colours series and labelled values from a 64-colour palette.
#pragma once

#include "Curvekit/PluginInstance.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Curvekit {

extern const std::array<uint32_t, 64> kPalette;

class SerieNameRegistry {
public:
    struct Group {
        int counter = 0;
        std::map<std::u16string, int, std::less<>> names;
        std::map<int, int> keys; // value key -> colour index, shared by the group's series
    };

    void Register(std::u16string_view name, std::u16string_view unit);
    // The series' index in its group and the group; null when the series is not registered.
    Group* Lookup(std::u16string_view name, int& index);
    uint32_t ColourFor(std::u16string_view name, int key);

private:
    std::map<std::u16string, std::u16string, std::less<>> m_units;
    std::map<std::u16string, Group, std::less<>> m_groups;
};

class IAnalizer {
public:
    explicit IAnalizer(PluginInstance& instance) : m_instance(instance) {}
    virtual ~IAnalizer() = default;
    virtual void SetPCTime(double seconds) { m_pcTime = seconds; }
    virtual void SetUETime(uint32_t raw) { m_ueTime = ConvertUETime(raw); }
    virtual void SetIndex(uint64_t index) { m_index = index; }
    virtual void DefineSeries() {}
    virtual void Idle() {}
    virtual void EndMessage() {}
    virtual void GetDescriptionText(std::u16string& text) { (void)text; }
    virtual void AnalizeData(uint32_t type, const uint8_t* data, int32_t length) {
        (void)type, (void)data, (void)length;
    }
    virtual void Reset() {}

    // Seconds of a raw target time stamp (frame, subframe and a half-subframe fraction).
    static double ConvertUETime(uint32_t raw);

    std::vector<GraphPointMFC>& Points() { return m_points; }
    std::vector<DMessage>& DItems() { return m_dItems; }
    // Empties the message's lists, keeping their storage for the next message.
    void ClearMessage() {
        m_points.clear();
        m_dItems.clear();
    }
    double PCTime() const { return m_pcTime; }
    double UETime() const { return m_ueTime; }
    uint64_t Index() const { return m_index; }

protected:
    void AddPoint(std::u16string_view serie, double x, double y);
    void AddLabelPoint(std::u16string_view serie, int key, std::u16string_view label, double x,
                       double y);

    PluginInstance& m_instance;
    double m_pcTime = 0;
    double m_ueTime = 0;
    uint64_t m_index = 0;
    std::vector<GraphPointMFC> m_points;
    std::vector<DMessage> m_dItems;
};

class SignalAnalizer : public IAnalizer {
public:
    static constexpr double kStartTime = 1567296000.0;

    explicit SignalAnalizer(PluginInstance& instance) : IAnalizer(instance) {}
    void DefineSeries() override;
    void AnalizeData(uint32_t type, const uint8_t* data, int32_t length) override;
    void Reset() override;

    // The transmit power in dBm of a raw value in quarter units, one decimal.
    static float TxPowerValue(int32_t raw);
    static std::u16string_view PsmStateName(int32_t state);
    static std::u16string_view HwTaskName(int32_t task);

private:
    double Separate(double& last) const;
    void PsmStep(int32_t value);
    void HwTaskStep(int32_t task);

    double m_signalLast = kStartTime;
    double m_psmLast = kStartTime;
    double m_hwTaskLast = kStartTime;
    int32_t m_lastHwTask = -1;
    int32_t m_lastPsmState = 255;
};

} // namespace Curvekit
