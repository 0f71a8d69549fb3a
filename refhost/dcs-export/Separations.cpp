#include "refhost/dcs-export/Separations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace dcsexport {

namespace {

constexpr int64_t kBytesPerJob = int64_t{40} << 20;  // Ghostscript at 1200 dpi, with room to spare
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// The memory available for new work, in bytes, from /proc/meminfo; -1 when it does not say.
int64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        int64_t kib = -1;
        if (fields >> name >> kib && name == "MemAvailable:")
            return kib * 1024;
    }
    return -1;
}

// The percent of a separation as Ghostscript's waiting reports it, kept for the thread that
// waits for the page.
class SeparationProgress final : public ZebUtl::ITaskProgress {
public:
    void SetTitle(const char16_t*) override {}
    void SetRange(int64_t, int64_t) override {}
    int32_t IsCancelled() override { return 0; }
    void Step(int64_t) override {}
    void ReportProgress(int64_t percent, int32_t) override { percent_ = percent; }
    int64_t percent() const { return percent_; }

private:
    std::atomic<int64_t> percent_{0};
};

}  // namespace

int DefaultJobs() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int64_t memory = AvailableMemory();
    const int64_t fits = memory < 0 ? cores : memory / kBytesPerJob;
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(cores, fits)));
}

struct Separations::Slot {
    SeparationProgress progress;
    bool done = false;
    std::unique_ptr<refhost::GhostscriptPage> page;
    std::string why;
};

Separations::Separations(std::vector<const refhost::GhostscriptPage*> surveyed, std::string profile, int jobs,
                         int timeLimitSeconds)
    : surveyed_(std::move(surveyed)), profile_(std::move(profile)), jobs_(static_cast<size_t>(std::max(jobs, 1))), timeLimit_(timeLimitSeconds) {
    for (size_t i = 0; i < surveyed_.size(); ++i)
        slots_.push_back(std::make_unique<Slot>());
    const size_t workers = std::min(jobs_, surveyed_.size());
    try {
        for (size_t i = 0; i < workers; ++i)
            workers_.emplace_back(&Separations::Work, this);
    } catch (...) {
        // No thread (or no memory for one): the workers begun are stopped before the error goes on.
        Stop();
        throw;
    }
}

Separations::~Separations() { Stop(); }

void Separations::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

// Each worker separates the next page not begun, as long as it is no more than jobs_ pages ahead
// of the pages taken: those not yet written hold their separations in the run's folder.
void Separations::Work() {
    // The signals that stop a run go to the thread that writes the pages, so that they end its
    // wait for an output's lock; the workers see the stop when they wait for Ghostscript.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + jobs_; });
        if (stopping_ || next_ >= slots_.size())
            return;
        Slot& slot = *slots_[next_];
        const refhost::GhostscriptPage& surveyed = *surveyed_[next_];
        ++next_;
        lock.unlock();
        std::string why;
        std::unique_ptr<refhost::GhostscriptPage> page =
            refhost::GhostscriptPage::Open(surveyed, profile_, timeLimit_, &slot.progress, why);
        lock.lock();
        slot.page = std::move(page);
        slot.why = std::move(why);
        slot.done = true;
        changed_.notify_all();
    }
}

std::unique_ptr<refhost::GhostscriptPage> Separations::Take(size_t place, ZebUtl::ITaskProgress* progress,
                                                            std::string& why) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = *slots_.at(place);
    int64_t reported = -1;
    while (!changed_.wait_for(lock, kProgressInterval, [&slot] { return slot.done; })) {
        const int64_t percent = slot.progress.percent();
        if (progress != nullptr && percent != reported)
            progress->ReportProgress(percent, 0);
        reported = percent;
    }
    taken_ = std::max(taken_, place + 1);
    changed_.notify_all();
    why = std::move(slot.why);
    return std::move(slot.page);
}

}  // namespace dcsexport
