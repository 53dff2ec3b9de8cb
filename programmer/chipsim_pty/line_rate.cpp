#include "chipsim_pty/line_rate.h"

// termios2 carries the rate as a number, so rates without a B-constant read back exactly. It can't
// share a file with <termios.h>, whose struct termios has the same name.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int line_rate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    return static_cast<int>(settings.c_ospeed);
}
