#pragma once
// A link server byte stream: the 24-byte package header with the given fields, then the
// payload (which need not match the header's length field).
#include <cstdint>
#include <string>

#include "lumo_link_applayer.h"

namespace linkwriter {

inline std::string link_package(uint32_t length_field, uint32_t command, const std::string& payload,
                                uint16_t version = 3, uint16_t magic = 0x9988) {
    unsigned char header[24];
    lumoLink::LumoLinkAppLayerPackageProcess::Header h;
    h.magic = magic;
    h.version = version;
    h.length = length_field;
    h.command = command;
    lumoLink::LumoLinkAppLayerPackageProcess::pack_header(header, h);
    return std::string(reinterpret_cast<char*>(header), 24) + payload;
}

}  // namespace linkwriter
