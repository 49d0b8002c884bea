// The reader's byte path: random bytes through the frame collection and the
// queue, then the simulator side's decoding, the decoder and the key dispatch
// with the example configuration, and a reply for every frame.
#include "fuzz_env.h"

#include "core/plugin.h"
#include "core/tavu.h"
#include "link/event_word.h"
#include "link/frame_queue.h"
#include "link/serial.h"
#include "core/reply_source.h"
#include "panel/display.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::ifstream in(TAVU_EXAMPLE_CONFIG);
    std::stringstream ss;
    ss << in.rdbuf();
    fuzz_boot(ss.str() + "\n[mode]\nlog = off\n[operation]\nreload_key =\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    frame_collector fc;
    fc.pos = 0;
    for (size_t i = 0; i < size; i++) {
        if (!frame_collect(&fc, data[i]))
            continue;
        if (fc.pos < 0 || fc.pos > FRAME_MAX)
            std::abort();
        tavu_board *board = &tavu_live()->boards[0];
        send_to_sim(&board->queue, fc.bytes, fc.pos);
        char reply[REPLY_CAPACITY];
        int n = reply_compose(board, reply, sizeof reply);
        if (n < 12 || n > REPLY_CAPACITY || reply[n - 1] != 0x03 || reply[n - 12] != 0x02)
            std::abort();
        main_callback(0.05f, 0.05f, 0, tavu_live());
    }
    main_callback(0.05f, 0.05f, 0, tavu_live());
    return 0;
}
