#pragma once
// The link server's discovery responder: answers the companion app's discovery datagrams on
// the multicast group and port of the hand-over (which it therefore cannot run beside), and
// reopens its sockets after every reply it sends.
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "lumo_thread_pool.h"
#include "zlumo_link_net.h"

class LumoLinkDeviceDiscover {
public:
    static LumoLinkDeviceDiscover* get_instance();
    // Stops the thread and deletes the singleton, when there is one.
    static void destroy_device_discover();
    virtual ~LumoLinkDeviceDiscover();

    void discovery_set_device_id(const std::string& device_id);
    void discovery_set_appid(const std::string& app_id);
    // Starts the discovery thread once; true when it runs.
    bool start_device_discovery();

    bool check_network_status(const std::string& name);
    bool network_present();
    bool get_local_mac(int fd);
    std::string get_local_device_ip(const std::string& name);
    bool discovery_multcast_create_socket();
    void discovery_multcast_close_socket();
    void discovery_multcast_receive_msg();
    bool discovery_unicast_create_udp_socket();
    void discovery_unicast_close_socket(int fd);
    bool discovery_unicast_udp_send_msg(const sockaddr_in& peer);
    static void* thread_function(void* self);
    static uint16_t big_little_enian_uint16(uint16_t value);
    static bool check_cpu_little_endian() { return true; }

private:
    LumoLinkDeviceDiscover();
    LumoLinkDeviceDiscover(const LumoLinkDeviceDiscover&) = delete;
    LumoLinkDeviceDiscover& operator=(const LumoLinkDeviceDiscover&) = delete;
    void run();

    static std::mutex& instance_lock();
    static LumoLinkDeviceDiscover* m_discovery_multcast_ctrl;

    // Guards the two ids, set by the caller and read by the thread.
    std::mutex m_settings_lock;
    std::string m_device_id, m_app_id;
    unsigned char m_mac_addr[6];
    std::string m_multicast_ip;
    uint16_t m_multicast_port;
    ip_mreq m_multcast_req{};
    int m_multcast_socket_fd = -1;
    int m_udp_socket_fd = -1;
    std::mutex m_ip_lock;
    zlumo::SourceRateLimit m_limit{zlumo::kDiscoveryBurst};
    zlumo::RefusalLog m_refusals;

    std::mutex m_control_lock;
    zlumo::LinkStopSignal m_stop;
    zlumo::JoinableThread m_thread;
};
