#pragma once
// Tuning parameters a resource may carry for the classic engine (section f_7): a 232-byte
// common record (decoder, endpoint detector, audio processing module) and, for the wake-up
// task, a 28-byte wake-up record, both little-endian. The text form ("key=value" lines under
// "PARAMS_COMMON_zqRAVO:" / "PARAMS_WAKEUP_zqRAVO:") is what the data tools write them from.
#include <cstdint>
#include <string>
#include <vector>

class PARAMSRes {
public:
    static constexpr int kCommonBytes = 232;
    static constexpr int kWakeupBytes = 28;

    // task 1 = wake-up, which also holds the wake-up record. Both records start zeroed.
    explicit PARAMSRes(int task);
    ~PARAMSRes();
    PARAMSRes(const PARAMSRes&) = delete;
    PARAMSRes& operator=(const PARAMSRes&) = delete;

    // Reads the binary records from a resource path. 0; -1 (after "Can't open %s") when the
    // path does not resolve, -1 when the section is too short for the records.
    int param_read(const char* path);
    // Writes the binary records to a plain file; 0 or -1.
    int param_write(const char* path);
    // Reads the text form from a plain file; 0 or -1 ("No such File!", "Config Format Error!").
    int param_read_txt(const char* path);

    // Store one field by its text-form key; 0, or -1 for a key the record does not hold.
    int set_common_param(const char* key, const char* value);
    int set_wakeup_param(const char* key, const char* value);

    // The common field as a float; -1.0 for unknown keys and for the six *_SET_FLAG_ keys.
    float get_common_param_value(const char* key) const;
    // One of the six *_SET_FLAG_ flags; 1 for any other key.
    int get_common_param_bool(const char* key) const;
    uint32_t get_apminit_param_enable() const;
    // The wake-up int field; -1 for unknown keys, for needGbgThr_ and without a wake-up record.
    int get_wakeup_param_value(const char* key) const;
    // The needGbgThr_ flag; 1 for any other key.
    int get_wakeup_param_bool(const char* key) const;

    // Text-form keys of the common record, or of the wake-up record.
    static std::vector<std::string> keys(bool wakeup);

    int task() const { return task_; }
    bool has_wakeup() const { return wakeup_ != nullptr; }

private:
    int task_;
    unsigned char* common_;
    unsigned char* wakeup_;
};
