// make_config <run folder>: writes the default config.ini into the run folder when it has
// none. The file is written by config_write, so it has the program's own format; its volume
// is one a player hears.
#include <cstdio>
#include <string>

#include "config.h"
#include "file.h"
#include "log.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_config <run folder>\n");
        return 2;
    }
    std::string path = std::string(argv[1]) + "/config.ini";
    if (file_exists(path.c_str()))
        return 0;
    log_set_threshold(LOG_INFO);
    config_defaults(&settings);
    config_read_path(path.c_str()); // no file: the tables with their defaults
    settings.volume = first_run_volume;
    if (!config_write_path(path.c_str())) {
        fprintf(stderr, "make_config: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
