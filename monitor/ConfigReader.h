// Reads the monitoring service's configuration file (TOML) into a MonitorConfig and checks every
// value. A refusal names the file, the line, the key and what was expected, as in
// "monitor.toml:12: cameras[1].areas[0].right: 400 is outside the 160 x 120 image"; keys that the
// service does not know are refused too, so that a misspelt key is not silently ignored. Areas are
// checked against the picture where the file alone gives its size (a virtual camera without
// rotation or zoom); for a real camera the service checks them once the camera is open.
#ifndef IMGPROC_MONITOR_CONFIGREADER_H
#define IMGPROC_MONITOR_CONFIGREADER_H

#include <string>

#include "MonitorConfig.h"

class ConfigReader {
public:
    // The file, read without blocking and with a bound on its size; false with the reason.
    static bool Load(const std::string& path, MonitorConfig* config, std::string* error);
    // The text of a file of that name.
    static bool Parse(const std::string& text, const std::string& name, MonitorConfig* config, std::string* error);
    // The password of the broker's password file (its first line), read as the configuration is;
    // false with the reason, which never holds the password.
    static bool ReadPassword(const std::string& path, std::string* password, std::string* error);
};

#endif
