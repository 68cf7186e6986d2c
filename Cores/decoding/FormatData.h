// The process-wide data-presentation settings: how raw bytes, time stamps and hexadecimal
// arguments are written, loaded from the settings file on first use and written back at the end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class CFormatData {
public:
    // The one instance, created from the settings file on first use.
    static CFormatData* Instance();
    // Writes the instance to the settings file and deletes it; the next Instance reads anew.
    static void DestroyInstance();

    CFormatData(const CFormatData&) = default;
    CFormatData& operator=(const CFormatData&) = default;
    virtual ~CFormatData() = default;

    void ReadParemeters();
    // Writes the seven stored fields, flushes the file, then derives the conversion letter.
    void SetParameters();

    int m_nRawDataFor = 0;          // element size of raw data: 1 << value bytes
    int m_nRawDataPresentation = 1; // 0 decimal, 1 hexadecimal raw bytes
    int m_nTimeStampFormat = 2;
    int m_nRawMsgPresentation = 0;
    int m_nStrucruePresentaion = 0;
    int m_nLeadingZeros = 1; // hexadecimal arguments with all their digits
    int m_nTimeStampTxtFormat = 0;
    int m_nRawDataConversion = 'X'; // conversion letter of the raw-data formatter; not stored

protected:
    CFormatData();

private:
    static std::unique_ptr<CFormatData> ms_pOwner; // guarded by ms_instanceLock
    static std::atomic<CFormatData*> ms_pInstance; // the same object, for lock-free readers
    static std::mutex ms_instanceLock;
};
