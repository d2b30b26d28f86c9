// Parameter resources: the binary f_7 records and the text form they are written from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "params_res.h"

// Stores the input in a per-process file, then for tasks 0 and 1 reads that same file first as
// binary records and then as text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-ravo-params-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (int task : {0, 1}) {
        PARAMSRes binary(task);
        if (binary.param_read(path.c_str()) == 0) {
            binary.get_common_param_value("VAD_INIT_max_speech_len_");
            binary.get_wakeup_param_value("wakeup_mode_");
        }
        // A second object, so the text parse does not start from members the binary read filled;
        // its getter runs whatever the parse returns.
        PARAMSRes text(task);
        text.param_read_txt(path.c_str());
        text.get_apminit_param_enable();
    }
    return 0;
}
