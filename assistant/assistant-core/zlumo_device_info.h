#pragma once
// One device's information as the push channel's status sync sends it; filled by the main
// object from the device-information command.
#include <cstdint>
#include <string>

#include <json/json.h>

struct ZLumoDeviceInfo {
    std::string device_id;
    std::string type;
    std::string name;
    std::string device_version;
    std::string software_version;
    std::string sys_version;
    std::string mac;
    std::string sn;
    std::string cuid;
    std::string ip;
    std::string owner_userid;
    std::string userid;
    std::string capability;
    int32_t volume = 0;
    bool mute = false;
    bool charging = false;
    int32_t charge_level = 0;
    bool online_status = false;
    Json::Value device_status;  // null until set
    std::string ssid;
    int64_t curr_time = 0;  // milliseconds since 1970
};
