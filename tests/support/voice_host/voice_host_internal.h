// Inner state of the stand-in voice client, shared by the host and its table entries.
#pragma once

#include "voice_host.h"

#include <condition_variable>
#include <deque>
#include <set>
#include <shared_mutex>

namespace voice_host {

struct VoiceHost::State {
    mutable std::mutex mutex;
    mutable std::condition_variable callAdded;

    std::vector<Call> calls;
    std::map<int, HostErrorCode> results;
    std::map<int, std::deque<HostErrorCode>> queued;
    std::set<int> trapped;
    bool fillBuffers = false;
    bool unterminatedBuffers = false;
    std::set<int> nullOutputs;
    bool echoLog = false;
    bool recordCalls = true;
    World world;

    // The tracked allocator: every piece handed out, released or not (blocks are freed with the state).
    struct Piece {
        void* block = nullptr;
        std::size_t size = 0;
        std::string what;
        bool released = false;
    };
    std::map<const void*, Piece> pieces;
    std::vector<std::string> releaseFaults;  // double and unknown releases
    // Pieces allocated by the entry running now: taken back when it fails, since a failed entry hands
    // out nothing.
    std::vector<void*> callPieces;

    std::vector<std::string> problems;
    std::vector<std::string> pendingProblems;  // reported once the lock is dropped
    ProblemHandler problemHandler;
    CallObserver observer;

    std::string tempRoot;
    std::string configFolder;
    std::string pluginFolder;

    ~State();

    // All of these expect the caller to hold the mutex.
    void* allocate(std::size_t size, const std::string& what);
    char* allocateText(const std::string& text, const std::string& what);
    void release(void* pointer);
    void dropCallPieces();
    void problem(std::string text);
    HostErrorCode scriptedResult(int slot);
    SimConnection* connection(uint64_t sch);
    // Writes text into a caller's buffer of maxLen bytes, NUL included (padded in fill mode).
    void writeBuffer(char* buffer, std::size_t maxLen, const std::string& text) const;
    // In null-output mode for the slot: sets the out-parameter to null and returns true.
    template <typename T>
    bool handsOutNull(int slot, T** out) const {
        if (!nullOutputs.count(slot)) return false;
        *out = nullptr;
        return true;
    }
};

// The one active host, reached by the table's plain C functions. Entries hold the lock shared while
// they run; the host takes it exclusively to come and go, so it never vanishes under a call.
std::shared_mutex& activeHostMutex();
VoiceHost::State* activeHostState();  // under activeHostMutex()
void setActiveHostState(VoiceHost::State* state);

// Builds the table of the active host's entries (entries.cpp).
HostFunctionTable buildTable();
FlushPrivateChannelCreationFn flushPrivateFunction();

// Reports problems (outside every lock) to the handler or stderr.
void reportProblems(VoiceHost::State& state, const std::vector<std::string>& problems);

}  // namespace voice_host
