// The data-presentation settings and their keys in the settings file.
#include "Cores/decoding/FormatData.h"

#include "Cores/services/XmlConfig.h"

#include <string>

// Keeps one process-wide settings object and moves its seven stored fields between memory and the
// settings file. Instance tries the atomic pointer without a lock and takes the mutex only to
// create the object, whose constructor loads the fields. DestroyInstance clears the pointer,
// writes the fields back and deletes the object under the same mutex. That mutex covers creation
// and deletion, not access to the fields.
std::unique_ptr<CFormatData> CFormatData::ms_pOwner;
std::atomic<CFormatData*> CFormatData::ms_pInstance{nullptr};
std::mutex CFormatData::ms_instanceLock;

namespace {

const std::string kSection = "Tracelens\\DataFormat\\";

std::string Key(const char* name) {
    return kSection + name;
}

} // namespace

CFormatData* CFormatData::Instance() {
    CFormatData* instance = ms_pInstance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(ms_instanceLock);
    // Another thread may have created the object while this one waited. Relaxed order is enough
    // here because the mutex already orders the two threads.
    instance = ms_pInstance.load(std::memory_order_relaxed);
    if (!instance) {
        ms_pOwner.reset(new CFormatData());
        instance = ms_pOwner.get();
        ms_pInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void CFormatData::DestroyInstance() {
    std::lock_guard<std::mutex> lock(ms_instanceLock);
    // Cleared before the deletion, so that a new Instance call goes to the mutex and waits.
    // Pointers handed out earlier must no longer be in use.
    ms_pInstance.store(nullptr, std::memory_order_release);
    if (!ms_pOwner)
        return;
    // The mutex is held here and is not recursive, so nothing called from SetParameters may call
    // Instance of this class.
    ms_pOwner->SetParameters();
    ms_pOwner.reset();
}

CFormatData::CFormatData() {
    ReadParemeters();
}

void CFormatData::ReadParemeters() {
    CXmlConfig* config = CXmlConfig::Instance();
    if (!config)
        return;
    m_nRawDataFor = config->GetAttributeInt(Key("RawDataFor"), 0);
    m_nRawDataPresentation = config->GetAttributeInt(Key("RawDataPresentation"), 1);
    m_nTimeStampFormat = config->GetAttributeInt(Key("TimeStampFormat"), 2);
    m_nRawMsgPresentation = config->GetAttributeInt(Key("RawMsgPresentation"), 0);
    m_nStrucruePresentaion = config->GetAttributeInt(Key("StrucruePresentaion"), 0);
    m_nLeadingZeros = config->GetAttributeBool(Key("LeadingZeros"), true) ? 1 : 0;
    m_nTimeStampTxtFormat = config->GetAttributeInt(Key("TimeStampTxtFormat"), 0);
}

void CFormatData::SetParameters() {
    if (CXmlConfig* config = CXmlConfig::Instance()) {
        config->SetAttribute(Key("RawDataFor"), std::to_string(m_nRawDataFor));
        config->SetAttribute(Key("RawDataPresentation"), std::to_string(m_nRawDataPresentation));
        config->SetAttribute(Key("TimeStampFormat"), std::to_string(m_nTimeStampFormat));
        config->SetAttribute(Key("RawMsgPresentation"), std::to_string(m_nRawMsgPresentation));
        config->SetAttribute(Key("StrucruePresentaion"), std::to_string(m_nStrucruePresentaion));
        config->SetAttribute(Key("LeadingZeros"), m_nLeadingZeros ? "true" : "false");
        config->SetAttribute(Key("TimeStampTxtFormat"), std::to_string(m_nTimeStampTxtFormat));
        config->FlushData();
    }
    // A value other than 0 or 1 leaves the letter as it was.
    if (m_nRawDataPresentation == 0)
        m_nRawDataConversion = 'u';
    else if (m_nRawDataPresentation == 1)
        m_nRawDataConversion = 'X';
}
