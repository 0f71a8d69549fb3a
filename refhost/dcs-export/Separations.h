// The full-resolution separations of the chosen pages of a PDF or PostScript file, made by
// several Ghostscript processes at once while the pages before them are written. A page's
// separation is the same whoever makes it and whenever, and the sets are written one after
// another in page order, so every output's bytes are the same for any number of jobs.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ZebUtl.h"
#include "refhost/page/GhostscriptPage.h"

namespace dcsexport {

// How many pages are separated at once by default: one a core this process may run on, as many
// as the memory available holds (Ghostscript takes about 40 MB separating an A4 page at 1200
// dpi), at least one.
int DefaultJobs();

class Separations {
public:
    // Separates the pages `surveyed` (in the order they are written) with the CMYK profile file
    // `profile` ("": the default), at most `jobs` at once and never more than `jobs` pages ahead
    // of the one taken last, each within `timeLimitSeconds`.
    Separations(std::vector<const refhost::GhostscriptPage*> surveyed, std::string profile, int jobs,
                int timeLimitSeconds);
    // Pages not begun are not separated; the running ones are waited for.
    ~Separations();
    Separations(const Separations&) = delete;
    Separations& operator=(const Separations&) = delete;

    // Page `place` (0 first) separated, once it is; `progress` (may be null) hears its separation's
    // percent while it is waited for. Taken in order, each once. Null with the reason.
    std::unique_ptr<refhost::GhostscriptPage> Take(size_t place, ZebUtl::ITaskProgress* progress, std::string& why);

private:
    struct Slot;
    void Work();
    void Stop();

    std::vector<const refhost::GhostscriptPage*> surveyed_;
    std::string profile_;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t jobs_;
    int timeLimit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;   // the next page to begin
    size_t taken_ = 0;  // pages taken so far
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace dcsexport
