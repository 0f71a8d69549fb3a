/* Preloaded into dcs-export by the fault sweep: fails the k-th call of one kind of system service
 * made while main runs, the way the system fails it (errno set, a stream's error flag raised,
 * a failed close still releases the descriptor).
 *
 *   VOROD_FAULT_KIND   open, write, fsync, close, rename, unlink (files and folders), read or
 *                      malloc
 *   VOROD_FAULT_AT     the call to fail, from 1; 0 or unset fails none
 *   VOROD_FAULT_COUNT  a file that receives, at exit, how many calls of the kind were made
 *   VOROD_FAULT_SIGNAL a signal number: the chosen call is not failed but the process sends
 *                      itself that signal just before it (SIGKILL: killed at that call), and
 *                      the call goes on if the process lives
 *   VOROD_FAULT_UNDER  a folder (its real path): only syncs of it and of files in it count
 *
 * Programs the run starts (Ghostscript) run clean: the shim leaves their environment.
 *
 * The standard descriptors (and stdin, stdout, stderr) are never counted or failed: a program
 * that cannot write its error message has nothing left to say, which is no fault of its own.
 * Calls glibc makes inside itself (stdio on its descriptors, the loader) do not pass through
 * here; the stdio entry points do, so both levels are covered. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind { kNone, kOpen, kWrite, kFsync, kClose, kRename, kUnlink, kRead, kMalloc };

static enum Kind watched = kNone;
static long failAt = 0;
static long seen = 0;
static int armed = 0; /* only while main runs */
static int raised = 0; /* VOROD_FAULT_SIGNAL */
static const char* under = NULL; /* VOROD_FAULT_UNDER */
/* VOROD_FAULT_COUNT and VOROD_FAULT_UNDER, kept once the environment has lost them */
static char countPath[4096];
static char underPath[4096];

static const struct {
    const char* name;
    enum Kind kind;
} kKinds[] = {{"open", kOpen},     {"write", kWrite}, {"fsync", kFsync}, {"close", kClose},
              {"rename", kRename}, {"unlink", kUnlink}, {"read", kRead}, {"malloc", kMalloc}};

/* Whether this call of `kind` is the one to fail; with a signal to send instead, it is sent and
 * the call is not failed. */
static int Fails(enum Kind kind) {
    if (!armed || kind != watched || ++seen != failAt)
        return 0;
    if (raised == 0)
        return 1;
    kill(getpid(), raised);
    return 0;
}

static int IsStandardFd(int fd) { return fd >= 0 && fd <= 2; }
static int IsStandardStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

/* A stdio call failed as a device error fails it: the stream remembers it (ferror). */
static void MarkStreamError(FILE* f) {
    f->_flags |= 0x0020; /* _IO_ERR_SEEN */
    errno = EIO;
}

/* The next definition of `name`, looked up once. */
#define REAL(name)                                                    \
    ({                                                                \
        static __typeof__(&name) real_;                               \
        if (real_ == NULL)                                            \
            real_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name);       \
        real_;                                                        \
    })

/* ---- main, and the count at exit ---- */

static void WriteCount(void) {
    armed = 0;
    if (countPath[0] == '\0')
        return;
    const int fd = REAL(open)(countPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%ld\n", seen);
    if (REAL(write)(fd, text, (size_t)n) != n) {
        /* the sweep reads a missing count as a failed run */
    }
    REAL(close)(fd);
}

__attribute__((destructor)) static void AtExit(void) { WriteCount(); }

typedef int (*MainFn)(int, char**, char**);
static MainFn realMain;

static int ArmedMain(int argc, char** argv, char** envp) {
    const char* kind = getenv("VOROD_FAULT_KIND");
    const char* at = getenv("VOROD_FAULT_AT");
    for (size_t i = 0; kind != NULL && i < sizeof kKinds / sizeof kKinds[0]; ++i) {
        if (strcmp(kind, kKinds[i].name) == 0)
            watched = kKinds[i].kind;
    }
    failAt = at != NULL ? strtol(at, NULL, 10) : 0;
    const char* signal = getenv("VOROD_FAULT_SIGNAL");
    raised = signal != NULL ? (int)strtol(signal, NULL, 10) : 0;
    const char* folder = getenv("VOROD_FAULT_UNDER");
    if (folder != NULL) {
        snprintf(underPath, sizeof underPath, "%s", folder);
        under = underPath;
    }
    const char* count = getenv("VOROD_FAULT_COUNT");
    if (count != NULL)
        snprintf(countPath, sizeof countPath, "%s", count);
    /* The run's helpers are no part of what is failed. */
    unsetenv("LD_PRELOAD");
    unsetenv("VOROD_FAULT_KIND");
    unsetenv("VOROD_FAULT_AT");
    unsetenv("VOROD_FAULT_COUNT");
    unsetenv("VOROD_FAULT_SIGNAL");
    unsetenv("VOROD_FAULT_UNDER");
    armed = 1;
    const int result = realMain(argc, argv, envp);
    armed = 0;
    return result;
}

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd) {
    realMain = main;
    return REAL(__libc_start_main)(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

/* ---- open ---- */

static mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (Fails(kOpen)) {
        errno = EIO;
        return -1;
    }
    return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (Fails(kOpen)) {
        errno = EIO;
        return -1;
    }
    return REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (Fails(kOpen)) {
        errno = EIO;
        return -1;
    }
    return REAL(openat)(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
    if (Fails(kOpen)) {
        errno = EIO;
        return -1;
    }
    return REAL(creat)(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    if (Fails(kOpen)) {
        errno = EIO;
        return NULL;
    }
    return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (Fails(kOpen)) {
        errno = EIO;
        return NULL;
    }
    return REAL(fopen64)(path, mode);
}

FILE* fdopen(int fd, const char* mode) {
    if (Fails(kOpen)) {
        errno = EIO;
        return NULL;
    }
    return REAL(fdopen)(fd, mode);
}

/* ---- write ---- */

ssize_t write(int fd, const void* bytes, size_t count) {
    if (!IsStandardFd(fd) && Fails(kWrite)) {
        errno = ENOSPC;
        return -1;
    }
    return REAL(write)(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
    if (!IsStandardFd(fd) && Fails(kWrite)) {
        errno = ENOSPC;
        return -1;
    }
    return REAL(pwrite)(fd, bytes, count, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (!IsStandardFd(fd) && Fails(kWrite)) {
        errno = ENOSPC;
        return -1;
    }
    return REAL(writev)(fd, parts, count);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* f) {
    if (!IsStandardStream(f) && Fails(kWrite)) {
        MarkStreamError(f);
        return 0;
    }
    return REAL(fwrite)(bytes, size, count, f);
}

int fputs(const char* text, FILE* f) {
    if (!IsStandardStream(f) && Fails(kWrite)) {
        MarkStreamError(f);
        return EOF;
    }
    return REAL(fputs)(text, f);
}

int fflush(FILE* f) {
    if (f != NULL && !IsStandardStream(f) && Fails(kWrite)) {
        MarkStreamError(f);
        return EOF;
    }
    return REAL(fflush)(f);
}

/* ---- fsync ---- */

/* Whether `fd` is open on the watched folder or on a file in it (any, when none is watched). */
static int IsUnder(int fd) {
    if (under == NULL)
        return 1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    const size_t length = strlen(under);
    return strncmp(path, under, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

int fsync(int fd) {
    if (IsUnder(fd) && Fails(kFsync)) {
        errno = EIO;
        return -1;
    }
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    if (IsUnder(fd) && Fails(kFsync)) {
        errno = EIO;
        return -1;
    }
    return REAL(fdatasync)(fd);
}

/* ---- close: the descriptor or stream is released even when the close fails ---- */

int close(int fd) {
    if (!IsStandardFd(fd) && Fails(kClose)) {
        REAL(close)(fd);
        errno = EIO;
        return -1;
    }
    return REAL(close)(fd);
}

int fclose(FILE* f) {
    if (!IsStandardStream(f) && Fails(kClose)) {
        REAL(fclose)(f);
        errno = EIO;
        return EOF;
    }
    return REAL(fclose)(f);
}

/* ---- rename ---- */

int rename(const char* from, const char* to) {
    if (Fails(kRename)) {
        errno = EIO;
        return -1;
    }
    return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (Fails(kRename)) {
        errno = EIO;
        return -1;
    }
    return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (Fails(kRename)) {
        errno = EIO;
        return -1;
    }
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

/* ---- unlink: of files and of folders ---- */

int unlink(const char* path) {
    if (Fails(kUnlink)) {
        errno = EIO;
        return -1;
    }
    return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (Fails(kUnlink)) {
        errno = EIO;
        return -1;
    }
    return REAL(unlinkat)(dir, path, flags);
}

int rmdir(const char* path) {
    if (Fails(kUnlink)) {
        errno = EIO;
        return -1;
    }
    return REAL(rmdir)(path);
}

int remove(const char* path) {
    if (Fails(kUnlink)) {
        errno = EIO;
        return -1;
    }
    return REAL(remove)(path);
}

/* ---- read ---- */

ssize_t read(int fd, void* buffer, size_t count) {
    if (!IsStandardFd(fd) && Fails(kRead)) {
        errno = EIO;
        return -1;
    }
    return REAL(read)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
    if (!IsStandardFd(fd) && Fails(kRead)) {
        errno = EIO;
        return -1;
    }
    return REAL(pread)(fd, buffer, count, at);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* f) {
    if (!IsStandardStream(f) && Fails(kRead)) {
        MarkStreamError(f);
        return 0;
    }
    return REAL(fread)(buffer, size, count, f);
}

char* fgets(char* line, int size, FILE* f) {
    if (!IsStandardStream(f) && Fails(kRead)) {
        MarkStreamError(f);
        return NULL;
    }
    return REAL(fgets)(line, size, f);
}

int fgetc(FILE* f) {
    if (!IsStandardStream(f) && Fails(kRead)) {
        MarkStreamError(f);
        return EOF;
    }
    return REAL(fgetc)(f);
}

int getc(FILE* f) {
    if (!IsStandardStream(f) && Fails(kRead)) {
        MarkStreamError(f);
        return EOF;
    }
    return REAL(getc)(f);
}

/* ---- malloc: glibc's own entry points, as dlsym itself allocates ---- */

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) {
    if (Fails(kMalloc)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (Fails(kMalloc)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    if (Fails(kMalloc)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, size);
}
