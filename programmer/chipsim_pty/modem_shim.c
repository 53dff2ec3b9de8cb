/* Modem lines for pseudo-terminals, for tests of the reset sequence over a real tty path.
 *
 * A pseudo-terminal has no DTR or RTS: the kernel refuses TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC
 * on it. Preloaded into the host process, this library answers exactly those four requests on
 * pseudo-terminal slaves, keeps the lines' state per device, appends every change to the file
 * named by KELVO_MODEM_LOG and, when KELVO_MODEM_SOCKET_DIR is set, hands every change to the
 * simulated chip serving that device, whose lines' state it adopts (see modem_line_message.h).
 * Every other ioctl, and these four on any other file, go to the system unchanged. */

#define _GNU_SOURCE
#include "modem_line_message.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

enum { PTY_SLAVE_FIRST_MAJOR = 136, PTY_SLAVE_LAST_MAJOR = 143, MAX_DEVICES = 64 };

struct device {
    char path[64];
    int lines; /* TIOCM_DTR | TIOCM_RTS as last set */
};

static struct device devices[MAX_DEVICES];
static int device_count;
static pthread_mutex_t devices_lock = PTHREAD_MUTEX_INITIALIZER;

typedef int (*ioctl_function)(int, unsigned long, ...);

static ioctl_function system_ioctl(void) {
    static ioctl_function next;
    if (!next)
        next = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

/* Fills `path` with the device of `fd` when it is a pseudo-terminal slave. */
static int pty_slave_path(int fd, char* path, size_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < PTY_SLAVE_FIRST_MAJOR ||
        major(st.st_rdev) > PTY_SLAVE_LAST_MAJOR)
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return 1;
}

static struct device* device_for(const char* path) {
    for (int i = 0; i < device_count; ++i)
        if (strcmp(devices[i].path, path) == 0)
            return &devices[i];
    if (device_count == MAX_DEVICES)
        return NULL;
    struct device* d = &devices[device_count++];
    snprintf(d->path, sizeof d->path, "%s", path);
    d->lines = 0;
    return d;
}

static void record(const struct device* d, const char* line, int asserted) {
    const char* file = getenv(KELVO_MODEM_LOG_ENV);
    if (!file || !*file)
        return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[128];
    const int n = snprintf(text, sizeof text, "%s %s %d\n", d->path, line, asserted);
    if (write(fd, text, (size_t)n) != n) {
        /* a lost record shows up as a missing line in the test that reads it */
    }
    close(fd);
}

/* Connects to the chip's server of `d`, whose first byte is the lines' state at the chip, and
 * adopts that state: the chip's lines are the truth, whatever an earlier session on a terminal of
 * the same number left here. Returns the socket, -2 when no server is configured, -1 with errno
 * when the configured server can't be reached. */
static int connect_server(struct device* d) {
    const char* dir = getenv(KELVO_MODEM_SOCKET_DIR_ENV);
    if (!dir || !*dir)
        return -2;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const char* name = strrchr(d->path, '/');
    if (snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", dir,
                 name ? name + 1 : d->path) >= (int)sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    unsigned char state = 0;
    if (connect(s, (struct sockaddr*)&address, sizeof address) != 0 || recv(s, &state, 1, 0) != 1) {
        close(s);
        errno = EIO; /* the chip is gone: as with a pulled adapter, the line can't be set */
        return -1;
    }
    d->lines = ((state & KELVO_MODEM_STATE_DTR) ? TIOCM_DTR : 0) |
               ((state & KELVO_MODEM_STATE_RTS) ? TIOCM_RTS : 0);
    return s;
}

/* 0 once the server has applied the change (or there is none); -1 with errno otherwise. */
static int tell_server(int server, unsigned char line, int asserted) {
    if (server < 0)
        return 0;
    const struct kelvo_modem_message message = {line, (unsigned char)(asserted ? 1 : 0)};
    unsigned char ack = 0;
    if (send(server, &message, sizeof message, MSG_NOSIGNAL) != (ssize_t)sizeof message ||
        recv(server, &ack, 1, 0) != 1 || ack != KELVO_MODEM_ACK) {
        errno = EIO;
        return -1;
    }
    return 0;
}

/* Moves `d` to the line state `wanted`; DTR first, so a request that changes both lines presents
 * the new boot selection when the reset line moves. */
static int set_lines(struct device* d, int server, int wanted) {
    static const struct {
        int bit;
        unsigned char line;
        const char* name;
    } order[] = {{TIOCM_DTR, KELVO_MODEM_LINE_DTR, "DTR"},
                 {TIOCM_RTS, KELVO_MODEM_LINE_RTS, "RTS"}};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        const int asserted = (wanted & order[i].bit) != 0;
        if (((d->lines & order[i].bit) != 0) == asserted)
            continue;
        if (tell_server(server, order[i].line, asserted) != 0)
            return -1;
        d->lines = asserted ? (d->lines | order[i].bit) : (d->lines & ~order[i].bit);
        record(d, order[i].name, asserted);
    }
    return 0;
}

static int answer(int fd, unsigned long request, int* bits) {
    char path[64];
    if (!pty_slave_path(fd, path, sizeof path))
        return system_ioctl()(fd, request, bits);
    if (!bits) {
        errno = EFAULT;
        return -1;
    }
    pthread_mutex_lock(&devices_lock);
    struct device* d = device_for(path);
    const int server = d ? connect_server(d) : -1;
    int result = 0;
    if (!d) {
        errno = ENOMEM;
        result = -1;
    } else if (server == -1) {
        result = -1;
    } else if (request == TIOCMGET) {
        *bits = d->lines;
    } else {
        const int lines = TIOCM_DTR | TIOCM_RTS;
        int wanted = d->lines;
        if (request == TIOCMSET)
            wanted = *bits & lines;
        else if (request == TIOCMBIS)
            wanted |= *bits & lines;
        else
            wanted &= ~(*bits & lines);
        result = set_lines(d, server, wanted);
    }
    if (server >= 0)
        close(server);
    pthread_mutex_unlock(&devices_lock);
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        return answer(fd, request, (int*)argument);
    return system_ioctl()(fd, request, argument);
}
