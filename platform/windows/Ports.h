#pragma once
// COM port names on Windows. Internal to the Windows files of platform/.
#include <string>
#include <vector>

namespace platform::winports {

// The number of "COM7", "com7" or "\\.\COM7"; 0 for anything else (COM0, a
// name with more after the digits, another kind of device).
int ComNumber(const std::string& name);

// The name CreateFileW needs: COM10 and above exist only in the device
// namespace, so "COMn" becomes "\\.\COMn"; any other text is left as it is.
std::string DeviceName(const std::string& name);

// Numbers of the COM ports that exist now, ascending, without repeats: the
// serial ports the drivers registered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// and the COM names among the DOS device names (virtual ports that never
// register there).
std::vector<int> ExistingComPorts();

// Whether a device's hardware id names interface `interfaceNumber` of a USB
// device with these ids: "USB\VID_04D9&PID_8008&MI_00", with or without a
// "&REV_xxxx" part, in any case. A device that is not composite has no MI_
// part; its only interface is 0.
bool HardwareIdMatches(const std::string& hardwareId, unsigned vendorId, unsigned productId, int interfaceNumber);

// The friendly name Device Manager shows for COM n ("USB Serial Device
// (COM5)"); empty when no present device has that port name.
std::string FriendlyNameOf(int portNumber);

}  // namespace platform::winports
