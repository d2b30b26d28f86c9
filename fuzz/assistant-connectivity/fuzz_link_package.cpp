// Bytes from a link server client, received the way the transport receives them (reads of at
// most 1023 bytes into a 1024-byte slot buffer) and cut into packages after every read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lumo_link_applayer.h"

using Package = lumoLink::LumoLinkAppLayerPackageProcess;

// Each pass of the outer loop stands for one read. The inner loop then takes every whole package
// out of the buffer, and bytes left unfinished stay at its front for the next read to complete.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumoLinkapplayer::ClientData client;
    size_t offset = 0;
    while (offset < size) {
        // With a 1024-byte buffer the first read takes at most 1023 bytes. If they hold no whole
        // package, the next read gets the 1 byte left, and the one after finds no space.
        size_t space = sizeof(client.buffer) - static_cast<size_t>(client.length);
        if (space > 1023) space = 1023;
        if (space == 0) return 0;  // the transport closes such a connection
        size_t chunk = size - offset < space ? size - offset : space;
        memcpy(client.buffer + client.length, data + offset, chunk);
        client.length += static_cast<int>(chunk);
        offset += chunk;
        std::string text;
        while (client.length > 0) {
            Package::Status status = Package::check_package(client.buffer, static_cast<size_t>(client.length));
            if (status == Package::Status::kIncomplete) break;
            if (status == Package::Status::kTooLong) return 0;
            size_t consumed = 0;
            uint32_t command = 0;
            if (status == Package::Status::kBad ||
                !Package::unpack_received_package_buffer(client.buffer, static_cast<size_t>(client.length), consumed,
                                                         text, command)) {
                // After a bad package there is no known start for the next one, so everything
                // gathered is dropped and feeding resumes with the next chunk.
                client.length = 0;
                break;
            }
            // The lower bound makes each pass shorten the buffer; the upper one keeps the
            // subtraction below from wrapping to a huge size.
            if (consumed < Package::kHeaderBytes || consumed > static_cast<size_t>(client.length)) __builtin_trap();
            // The ranges overlap when more bytes remain than were consumed, hence memmove.
            memmove(client.buffer, client.buffer + consumed, static_cast<size_t>(client.length) - consumed);
            client.length -= static_cast<int>(consumed);
            unsigned char reply[Package::kMaxPackage];
            Package::pack_send_package_buffer(reply, sizeof(reply), text, command == Package::kHeartBeat ? 1002 : 0);
        }
    }
    return 0;
}
