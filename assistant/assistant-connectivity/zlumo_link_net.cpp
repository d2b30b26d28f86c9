#include "zlumo_link_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "lumo_global.h"
#include "zlumo_link_util.h"

namespace zlumo {

InterfaceAddress query_interface_ipv4(const std::string& name, std::string& address) {
    address.clear();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InterfaceAddress::kNoSocket;
    ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    InterfaceAddress result = InterfaceAddress::kNoAddress;
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
            address = text;
            result = InterfaceAddress::kFound;
        }
    }
    close(fd);
    return result;
}

bool query_interface_mac(int fd, const char* name, unsigned char mac[6]) {
    ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return false;
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return true;
}

std::string not_connected_address() {
    std::string address;
    Global::get_instance()->get_parameter(ZLUMO_LINK_NOT_CONNECTED_IP, address);
    return address.empty() ? std::string(kDefaultNotConnectedAddress) : address;
}

LinkStopSignal::LinkStopSignal() { m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

LinkStopSignal::~LinkStopSignal() {
    if (m_fd >= 0) close(m_fd);
}

void LinkStopSignal::raise() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_raised = true;
    }
    m_wake.notify_all();
    if (m_fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(m_fd, &one, sizeof(one));
        (void)ignored;
    }
}

void LinkStopSignal::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_raised = false;
    if (m_fd >= 0) {
        uint64_t count;
        ssize_t ignored = read(m_fd, &count, sizeof(count));
        (void)ignored;
    }
}

bool LinkStopSignal::sleep_for(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // steady_clock: a wall-clock step never lengthens or shortens the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_wake.wait_until(lock, until, [this] { return m_raised.load(); });
    return m_raised.load();
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace zlumo
