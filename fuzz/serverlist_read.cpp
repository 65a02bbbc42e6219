// Any bytes as a server list document: the reader never fails or overruns, keeps to its row
// limit and its field sizes, and gives rows only for a readable array.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hud.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (log_set_quiet(1), true);
    (void)quiet;
    std::vector<ServerRow> rows;
    ServerListRead result;
    serverlist_read(reinterpret_cast<const char*>(data), size, &rows, &result);
    if (!result.ok && (!rows.empty() || !result.error[0]))
        __builtin_trap();
    if (rows.size() > size_t(serverlist_max_rows))
        __builtin_trap();
    for (const ServerRow& row : rows) {
        // Every text is terminated inside its field and holds no control character.
        for (const char* text : {row.name, row.map, row.game_mode, row.identifier, row.country})
            for (const char* c = text; *c; c++)
                if ((unsigned char)*c < 0x20)
                    __builtin_trap();
        if (strnlen(row.name, sizeof row.name) == sizeof row.name ||
            strnlen(row.country, sizeof row.country) == sizeof row.country)
            __builtin_trap();
    }
    return 0;
}
