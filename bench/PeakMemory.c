/* Preloaded into a command and every process it starts (make bench): at its exit each process
 * appends "<program> <peak resident KiB>" to the file VOROD_PEAK_FILE names. The peak is the
 * process's own (VmHWM of its own address space), so a parent's memory never counts for the
 * child it spawned, nor a child's for its parent, as getrusage's maximum would. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long OwnPeakKib(void) {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    if (status == NULL)
        return -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

static void ProgramName(char* name, size_t size) {
    FILE* comm = fopen("/proc/self/comm", "r");
    name[0] = '\0';
    if (comm == NULL)
        return;
    if (fgets(name, (int)size, comm) != NULL)
        name[strcspn(name, "\n")] = '\0';
    fclose(comm);
}

__attribute__((destructor)) static void ReportPeak(void) {
    const char* path = getenv("VOROD_PEAK_FILE");
    char name[64], line[128];
    int fd, length;
    if (path == NULL || *path == '\0')
        return;
    ProgramName(name, sizeof name);
    length = snprintf(line, sizeof line, "%s %ld\n", name[0] != '\0' ? name : "?", OwnPeakKib());
    /* One write of one short line to a file opened for appending: lines of processes that end
     * at once never mix. */
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) != length)
        fprintf(stderr, "bench peak memory: cannot write %s\n", path);
    close(fd);
}
