// The framework's services behind the callback table and the hook set.
#include <csignal>
#include <map>
#include <new>

#include "refhost/PXTFLT/PxtHost.h"

namespace pxt {

namespace {

// What the entries below share. Filters and outputs are borrowed pointers, while sessions are
// owned and keyed by the clip data's address, so an entry must go before that address can be
// reused.
struct Framework {
    std::map<int32_t, HostFilter*> filters;
    std::map<const FLTCLIPDATA*, std::unique_ptr<FilterSession>> sessions;
    std::vector<OutputFile*> outputs;
    std::vector<WrittenFile> written;
    std::string error;
    bool optionsCancelled = false;
};

// Kept outside Framework because a signal handler may write this type, whereas a first call to
// State() would construct maps and strings.
volatile std::sig_atomic_t stopSignal = 0;

constexpr char kStopped[] = "stopped by a signal";

// The page's port, which refuses rows once a stop was asked for, so that drawing ends early.
class StoppablePort final : public DrawPort {
public:
    explicit StoppablePort(DrawPort& port) : port_(port) {}
    PortFormat Format() const override { return port_.Format(); }
    bool PutRows(int32_t y, int32_t count, const uint8_t* rows) override {
        return stopSignal == 0 && port_.PutRows(y, count, rows);
    }

private:
    DrawPort& port_;
};

// Built on first use, so a filter can register during static initialisation whatever the order of
// the source files.
Framework& State() {
    static Framework framework;
    return framework;
}

HostFilter* FilterFor(const FLTCLIPDATA* clip) {
    const auto found = State().filters.find(clip->GetFilterID());
    if (found == State().filters.end()) {
        ReportFilterError("the host has no export filter with ID " + std::to_string(clip->GetFilterID()));
        return nullptr;
    }
    return found->second;
}

// Runs one filter operation with the clip data's session; a session left empty is forgotten.
// Nothing thrown inside the host reaches the plug-in that called the table.
template <typename Operation>
intptr_t WithSession(FLTCLIPDATA* clip, Operation operation) {
    if (clip == nullptr)
        return 0;
    try {
        if (stopSignal != 0) {
            ReportFilterError(kStopped);
            return 0;
        }
        HostFilter* filter = FilterFor(clip);
        if (filter == nullptr)
            return 0;
        // Creates an empty slot on the first call for this clip data. Map references survive other
        // insertions, so the operation may start sessions for child clip data meanwhile.
        std::unique_ptr<FilterSession>& session = State().sessions[clip];
        const int32_t result = operation(*filter, session);
        // Looks the slot up again instead of reading `session`: if the operation deleted the clip
        // data, ~HostClipData has erased the slot and the reference dangles.
        if (!State().sessions[clip])
            State().sessions.erase(clip);
        return result;
    } catch (const std::bad_alloc&) {
        ReportFilterError("out of memory in the host's filter");
    } catch (const std::exception& e) {
        ReportFilterError(std::string("host filter failed: ") + e.what());
    }
    return 0;
}

intptr_t RunFilterEntry(FLTCLIPDATA* clip) {
    return WithSession(clip, [clip](HostFilter& f, std::unique_ptr<FilterSession>& s) { return f.Run(clip, s); });
}

intptr_t FinishFilterEntry(FLTCLIPDATA* clip) {
    return WithSession(clip, [clip](HostFilter& f, std::unique_ptr<FilterSession>& s) { return f.Finish(clip, s); });
}

intptr_t RunFilterOptionsEntry(FLTCLIPDATA* clip) {
    return WithSession(clip, [clip](HostFilter& f, std::unique_ptr<FilterSession>&) { return f.Options(clip); });
}

// A new clip data for the same request: a copy of every property of the parent.
intptr_t CreateChildClipDataEntry(FLTCLIPDATA* parent) {
    if (parent == nullptr)
        return 0;
    // Not parent->Clone(), which makes a plain FLTCLIPDATA whose destructor would leave its
    // session in the map. The child starts without a session, since CopyFrom takes properties
    // only.
    auto* child = new (std::nothrow) HostClipData;
    if (child == nullptr)
        return 0;
    child->CopyFrom(parent);
    // Converted to the base pointer first, because the integer must hold the FLTCLIPDATA address
    // that the table's entries take.
    return reinterpret_cast<intptr_t>(static_cast<FLTCLIPDATA*>(child));
}

PXTLIBSCB MakeTable() {
    PXTLIBSCB table{};
    table.entries[PXTLIB_RunFilter] = RunFilterEntry;
    table.entries[PXTLIB_FinishFilter] = FinishFilterEntry;
    table.entries[PXTLIB_RunFilterOptions] = RunFilterOptionsEntry;
    table.entries[PXTLIB_CreateChildClipData] = CreateChildClipDataEntry;
    return table;
}

void DrawPageEntry(void* port, int32_t page, int32_t objectsSelected, IOrvaneCmn_Doc* doc,
                   ZebUtl::ITaskProgress* progress) {
    if (port == nullptr || doc == nullptr) {
        ReportFilterError("the page was to be drawn without a port or a document");
        return;
    }
    try {
        // The wrapper lives on this stack frame, so the document may use the port only until
        // DrawPage returns. The cast needs `port` to have started as a DrawPort pointer, not one
        // to a derived class.
        StoppablePort stoppable(*static_cast<DrawPort*>(port));
        doc->DrawPage(&stoppable, page, objectsSelected, progress);
    } catch (const std::exception& e) {
        ReportFilterError(std::string("drawing the page failed: ") + e.what());
    }
}

// Returns 1 once an output is found, even if Append failed; that failure stays in the output and
// surfaces when Commit returns false. With two outputs on one clip data, the one registered first
// gets the bytes.
int32_t WriteHookEntry(FLTCLIPDATA* clip, const uint8_t* bytes, int32_t count, int32_t percent) {
    for (OutputFile* output : State().outputs) {
        if (output->clip() == clip) {
            output->Append(bytes, count, percent);
            return 1;
        }
    }
    ReportFilterError("output bytes arrived for a request that has no output file");
    return 0;
}

}  // namespace

int32_t HostFilter::Finish(FLTCLIPDATA*, std::unique_ptr<FilterSession>& session) {
    session.reset();
    return 1;
}

int32_t HostFilter::Options(FLTCLIPDATA*) { return 1; }

// Covers requests that end without FinishFilter, including those where WithSession refused it
// after a stop. Erasing an absent key does nothing.
HostClipData::~HostClipData() { State().sessions.erase(this); }

PXTLIBSCB* CallbackTable() {
    static PXTLIBSCB table = MakeTable();
    return &table;
}

DRAWPAGEFN DrawPageFunction() { return DrawPageEntry; }

tag_HOOKSET HookSet() {
    tag_HOOKSET hooks{};
    hooks.WriteHook = WriteHookEntry;
    return hooks;
}

// Stores the bare pointer, so the filter must outlive its registration; a second call with the
// same ID replaces the first.
void RegisterFilter(int32_t id, HostFilter* filter) {
    if (filter == nullptr)
        State().filters.erase(id);
    else
        State().filters[id] = filter;
}

void ReportFilterError(const std::string& message) {
    if (State().error.empty())
        State().error = message;
}

std::string FilterError() { return State().error; }

void ReportOptionsCancelled(const std::string& message) {
    // Set even when an earlier error keeps this message from being stored.
    State().optionsCancelled = true;
    ReportFilterError(message);
}

bool OptionsCancelled() { return State().optionsCancelled; }

void RecordWrittenFile(const WrittenFile& file) { State().written.push_back(file); }

std::vector<WrittenFile> WrittenFiles() { return State().written; }

// Touches nothing but the flag, as a handler must. If signal 2 arrives and then 15, the value
// stays 2.
void RequestStop(int signal) noexcept {
    if (stopSignal == 0)
        stopSignal = signal;
}

int StopSignal() noexcept { return stopSignal; }

// Leaves stopSignal alone, so after a stop later requests are refused too. Sessions, filters and
// registered outputs also carry over.
void BeginRequest() {
    State().written.clear();
    State().error.clear();
    State().optionsCancelled = false;
}

// Outputs register here so that WriteHook finds the one attached to its clip data; the file
// itself is OutputFile.cpp's.
OutputFile::OutputFile(const char16_t* path, const FLTCLIPDATA* clip) : path_(path), clip_(clip) {
    State().outputs.push_back(this);
}

OutputFile::OutputFile(StandardOutput, const FLTCLIPDATA* clip)
    : path_(u"standard output"), clip_(clip), standardOutput_(true) {
    State().outputs.push_back(this);
}

OutputFile::~OutputFile() {
    // Runs after a failed Commit as well, where Discard finds the descriptor and temporary name
    // already cleared.
    if (!committed_)
        Discard();
    std::erase(State().outputs, this);
}

}  // namespace pxt
