/*
 * Test code only, never part of the program: an LD_PRELOAD library for running the
 * Windows build under Wine against a pseudo-terminal standing in for COM1.
 *
 * Wine's serial driver asks the device for its modem lines and interrupt counters
 * (TIOCMGET, TIOCGICOUNT and their kin) and gives a WaitCommEvent up as soon as one of
 * those requests fails. A pty has no modem lines, so every such request fails there and
 * no receive event would ever be reported. This library answers them, for pty slaves
 * only and only where the real request failed, as a serial port with a cable to a
 * powered peer would: DSR, CTS and carrier on, counters at zero, transmitter empty.
 * Every other request, and every request on any other descriptor, goes through as it is.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* Unix98 pty slaves: majors 136 to 143 (/dev/pts/N). */
static int is_pty_slave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    unsigned int device_major = major(st.st_rdev);
    return device_major >= 136 && device_major <= 143;
}

static int answer_as_serial_port(unsigned long request, void* arg) {
    switch (request) {
        case TIOCMGET:
            *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
            return 1;
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
            return 1;
#ifdef TIOCGICOUNT
        case TIOCGICOUNT:
            memset(arg, 0, sizeof(struct serial_icounter_struct));
            return 1;
#endif
#ifdef TIOCSERGETLSR
        case TIOCSERGETLSR:
            *(unsigned int*)arg = TIOCSER_TEMT;
            return 1;
#endif
        default:
            return 0;
    }
}

typedef int (*ioctl_function)(int, unsigned long, ...);

/* The real call first; only where it failed on a pty slave does the answer come from
   here. */
static int serve(ioctl_function real, int fd, unsigned long request, void* arg) {
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int result = real(fd, request, arg);
    if (result != -1) return result;
    int error = errno;
    if (arg && is_pty_slave(fd) && answer_as_serial_port(request, arg)) return 0;
    errno = error;
    return result;
}

/* Every entry the Wine loaders call: the 64-bit one calls ioctl; the 32-bit one, built
   with 64-bit time, calls glibc's __ioctl_time64 instead. Each finds the real one of its
   own name next in line. */
#define WRAP_IOCTL(name)                                                            \
    int name(int fd, unsigned long request, ...);                                   \
    int name(int fd, unsigned long request, ...) {                                  \
        static ioctl_function real;                                                 \
        va_list args;                                                               \
        va_start(args, request);                                                    \
        void* arg = va_arg(args, void*);                                            \
        va_end(args);                                                               \
        if (!real) real = (ioctl_function)dlsym(RTLD_NEXT, #name);                  \
        return serve(real, fd, request, arg);                                       \
    }

WRAP_IOCTL(ioctl)
#if defined(__i386__)
WRAP_IOCTL(__ioctl_time64)
#endif
