// The device bit mask type of the command and sender interfaces.
#pragma once

class CSerialzeData {
public:
    // A bit mask of devices: device d is the bit 1 << (d + 1).
    enum eDirection : int {};
};
