#include "log.h"

int main(int, char**)
{
    log_set_threshold(LOG_INFO);
    log_info("Game started!");
    return 0;
}
