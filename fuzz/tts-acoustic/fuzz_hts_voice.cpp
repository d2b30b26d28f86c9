// A decision-tree voice section of a speech-model file, loaded as the engine loads it, then
// searched and looked up as the back end does for every phone and state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "etts_data_writer.h"
#include "hts_lib.h"

namespace {

// The input becomes the third section of a generated data file, which is opened from memory and
// loaded through its section table. If a library results, exercise searches its trees of eight
// kinds with each label here and passes every leaf found to the lookup for that kind. The memory
// stack has to be initialised before loading, and g_mem_stack_handle points to it until the work
// is done.
const char* const kLabels[] = {"x^y-p0+z=a", "x^y-p1+z=a", "sil^a-p3+b/A:1_2/B:3", "a/T:9"};

void exercise(const HTSLIB* lib, tag_mem_stack_array* stack) {
    const _ModelSet& ms = lib->m_ModelSet;
    const _TreeSet& ts = lib->m_TreeSet;
    THTS hts{};
    hts.p_mem_stack_handle = stack;
    // The size must match the m_nLF0Dim of 255 set below, which tells the lookup how much room
    // these arrays have.
    float lf0_mean[255], lf0_var[255];
    float remainder = 0.0f;
    for (const char* label : kLabels) {
        for (int kind = 0; kind < 8; ++kind) {
            for (int s = 0; s < ts.m_pTrees[kind]; ++s) {
                int leaf = -1;
                // A nonzero return means there is no usable leaf, so the lookups run only after a
                // successful search.
                if (SearchExpandedTree(label, ts.m_pTreeNodes, ts.m_pTreeBuffer[kind][s], ts.m_pNodeNum[kind][s], &leaf))
                    continue;
                TSTATECONTENT st{};
                st.m_nState = s;
                st.m_pLF0Mean = lf0_mean;
                st.m_pLF0Variance = lf0_var;
                st.m_nLF0Dim = 255;
                MCPIndex index{leaf, nullptr, &st};
                TSENCONTENT sentence{};
                // All three fields can share the leaf, since each pass through the switch makes
                // only the lookup of its own kind.
                sentence.m_nGVLf0PDF = sentence.m_nGVLspPDF = sentence.m_nGVBapPDF = leaf;
                switch (kind) {
                    case DUR:
                        st.m_nDurPDF = leaf;
                        // Reuses the state field as loop counter, replacing the tree number, so
                        // one duration leaf is tried for every state of the model set. The
                        // remainder is carried from call to call and across labels.
                        for (st.m_nState = 0; st.m_nState < ms.m_nState; ++st.m_nState)
                            FindDurPDF_buffer(&st, &ms, 1.0f, &remainder);
                        break;
                    case LF0:
                        st.m_pLF0PDF = leaf;
                        FindLF0PDF_buffer(s, &st, &ms, 0.5f);
                        break;
                    case MCP:
                        FindMcpPDF_buffer(s, &ms, &index, &hts);
                        break;
                    case BAP:
                        FindBapPDF_buffer(s, &ms, &index, &hts);
                        break;
                    case GV_LF0:
                        FindGVLf0PDF_buffer(&ms, &sentence, &hts);
                        break;
                    case GV_MCP:
                        FindGVLspPDF_buffer(&ms, &sentence, &hts);
                        break;
                    case GV_BAP:
                        FindGVBapPDF_buffer(&ms, &sentence, &hts);
                        break;
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ettstool::DataFileSpec spec;
    spec.res_type = 2;
    spec.sections = {"", "", std::string(reinterpret_cast<const char*>(data), size)};
    std::string file = ettstool::build_data_file(spec);
    // The stream reads the string's own buffer, so `file` must outlive `fp`.
    FILE* fp = fmemopen(&file[0], file.size(), "rb");
    if (!fp) return 0;
    // Zeroed memory matters for the resource: a library slot that was not filled stays null and is
    // caught by the check after loading.
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    auto* resource = static_cast<TTSRESOURCE*>(calloc(1, sizeof(TTSRESOURCE)));
    if (stack && resource && mem_stack_init_handle(stack) == 0) {
        g_mem_stack_handle = stack;
        TTS_RES_SEC* table = nullptr;
        int count = 0;
        // The order is binding: the table and count read first are what the loader takes, and the
        // slot is examined only after loading succeeds.
        if (read_section_table(fp, stack, MEM_SPEECH_INIT, &table, &count) == 0 &&
            hts_lib_initial_fromfile(fp, table, count, resource, stack, MEM_SPEECH_INIT) == 0 &&
            resource->m_hHtsLibArr[0][0])
            exercise(static_cast<const HTSLIB*>(resource->m_hHtsLibArr[0][0]), stack);
        // The stack's contents are released before the handle itself is freed below.
        mem_stack_uninit_handle(stack);
        g_mem_stack_handle = nullptr;
    }
    free(resource);
    free(stack);
    fclose(fp);
    return 0;
}
