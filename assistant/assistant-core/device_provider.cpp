/*
 * Keeps the process-wide registry of devices, at most one per name, and builds the status,
 * interface and event documents from them. One global lock guards creation and removal of the
 * registry, and the registry's own mutex guards its device map. Device methods run under that
 * mutex, so they must not call back into the registry.
 */
#include <map>
#include <mutex>

#include "ZLumoDevice.h"
#include "devices.h"
#include "json_text.h"
#include "lumo_json.h"

namespace zlumo {

// The registered devices by name; deletes those it still holds.
struct DeviceInternalProvider {
    std::map<int, Device*> devices;
    ~DeviceInternalProvider() { clear(); }
    void clear() {
        for (auto& entry : devices) delete entry.second;
        devices.clear();
    }
};

namespace {

// Creation and deletion of the registry; any thread may ask for it.
std::mutex g_registry_lock;
DeviceProvider* g_registry = nullptr;

}  // namespace

DeviceProvider::DeviceProvider() : m_devices(new DeviceInternalProvider) {}

DeviceProvider::~DeviceProvider() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the mutex lets a call that already holds it finish first. The map is left empty,
        // so the clear in the struct's own destructor finds nothing to delete twice.
        m_devices->clear();
    }
    delete m_devices;
}

DeviceProvider* DeviceProvider::get_instance() {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (!g_registry) g_registry = new DeviceProvider;
    return g_registry;
}

// Unhooks the registry under the lock but deletes it outside, so device destructors do not run
// with the global lock held. Pointers obtained earlier are dead afterwards; the next get_instance
// starts an empty registry.
void DeviceProvider::destroy() {
    DeviceProvider* registry;
    {
        std::lock_guard<std::mutex> lock(g_registry_lock);
        registry = g_registry;
        g_registry = nullptr;
    }
    delete registry;
}

bool DeviceProvider::add_device(DeviceName name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device* device = make_builtin_device(name);
    // Asked only for names without a built-in device. It runs under the registry's mutex, so
    // calling the registry from there would deadlock.
    if (!device && m_creater) device = m_creater->create_device(name);
    if (!device) return false;
    // For a name already present the new object is deleted, the old one keeps its state, and the
    // result is still true.
    if (!m_devices->devices.emplace(static_cast<int>(name), device).second) delete device;
    return true;
}

void DeviceProvider::remove_device(DeviceName name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices->devices.find(static_cast<int>(name));
    if (it == m_devices->devices.end()) return;
    delete it->second;
    m_devices->devices.erase(it);
}

void DeviceProvider::set_device_creater(DeviceCreater* creater) { m_creater = creater; }

void DeviceProvider::add_device_status(DeviceName name, const DeviceStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices->devices.find(static_cast<int>(name));
    // A status for an unregistered device is dropped silently.
    if (it != m_devices->devices.end()) it->second->insert_status(status);
}

void DeviceProvider::get_device_status(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value document;
    for (auto& entry : m_devices->devices) {
        std::string fragment;
        entry.second->get_status(fragment);
        Json::Value value;
        // A device whose fragment is not JSON is left out: the HTTP device gives empty text and so
        // never shows up here, though get_device_interface lists it.
        if (parse_json_text(fragment, value)) document[entry.second->get_name()] = value;
    }
    // With nothing collected the caller's string is left as it was, not cleared.
    if (!document.empty()) out = styled_text(document);
}

void DeviceProvider::get_device_interface(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_devices->devices.empty()) return;
    Json::Value document;
    for (auto& entry : m_devices->devices) document[entry.second->get_name()] = Json::Value(Json::objectValue);
    out = styled_text(document);
}

void DeviceProvider::get_device_event(DeviceName name, const DeviceEvent& event, std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices->devices.find(static_cast<int>(name));
    // For an unregistered name the output stays untouched, so the caller should pass in an empty
    // string to tell the difference.
    if (it != m_devices->devices.end()) it->second->parse_event(event, out);
}

}  // namespace zlumo
