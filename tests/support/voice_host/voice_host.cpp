// The stand-in voice client: host lifetime, loader, recorder, scripting and the tracked allocator.
#include "voice_host_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace voice_host {

namespace fs = std::filesystem;

// ----- the active host -----

namespace {
// The one host that the table's plain C functions reach. It is read and written only through
// activeHostState and setActiveHostState, and the constructor and destructor below hold
// activeHostMutex exclusively while they change it.
VoiceHost::State* g_activeState = nullptr;

// The mutex and the default handler are function-local statics, so both are built on first use
// whatever order other files' static objects start up in.
std::mutex& defaultHandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

VoiceHost::ProblemHandler& defaultHandler() {
    static VoiceHost::ProblemHandler handler;
    return handler;
}
}  // namespace

// Exclusive here while a host registers or deregisters itself, so that step cannot overlap a
// holder of the shared side.
std::shared_mutex& activeHostMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

VoiceHost::State* activeHostState() { return g_activeState; }

void setActiveHostState(VoiceHost::State* state) { g_activeState = state; }

// Copies the host's handler under state.mutex and falls back to the process default under its own
// mutex. It calls the handler with no lock held, so the handler may call back into the host. When
// both handlers are empty, each problem goes to stderr and is flushed at once, so the text
// survives a crash that follows.
void reportProblems(VoiceHost::State& state, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    VoiceHost::ProblemHandler handler;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        handler = state.problemHandler;
    }
    if (!handler) {
        std::lock_guard<std::mutex> lock(defaultHandlerMutex());
        handler = defaultHandler();
    }
    for (const std::string& problem : problems) {
        if (handler) {
            handler(problem);
        } else {
            std::fprintf(stderr, "voice_host: %s\n", problem.c_str());
            std::fflush(stderr);
        }
    }
}

// ----- Call -----

const Text& Call::arg(const std::string& name) const {
    // Linear search in parameter order; if a name appears twice, the first one wins.
    for (const auto& a : args) {
        if (a.first == name) return a.second;
    }
    throw std::out_of_range("entry " + entry + " has no argument '" + name + "'");
}

bool Call::has(const std::string& name) const {
    return std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.first == name; });
}

// ----- State -----

VoiceHost::State::~State() {
    // Frees every tracked block, released or not. While recording is on, released pieces stay in
    // pieces, reserved, until this point.
    for (auto& piece : pieces) std::free(piece.second.block);
}

// A zero size still takes one byte, so malloc returns a distinct block; the record keeps the
// requested size 0. The block is zeroed, so an empty text reads as "". If recording the piece
// throws, the block is taken out of pieces and freed before rethrowing, so no untracked block is
// left behind.
void* VoiceHost::State::allocate(std::size_t size, const std::string& what) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    std::memset(block, 0, size == 0 ? 1 : size);
    try {
        pieces[block] = Piece{block, size, what, false};
        callPieces.push_back(block);
    } catch (...) {
        pieces.erase(block);
        std::free(block);
        throw;
    }
    return block;
}

// Copies size + 1 bytes to include the NUL; "" gives a one-byte block holding just the terminator.
char* VoiceHost::State::allocateText(const std::string& text, const std::string& what) {
    char* block = static_cast<char*>(allocate(text.size() + 1, what));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

// The address is formatted before the lookup so both fault texts can name it. An unknown pointer
// or a second release goes to releaseFaults (read by memoryProblems) and to problem, and leaves
// memory untouched.
void VoiceHost::State::release(void* pointer) {
    auto it = pieces.find(pointer);
    char address[32];
    std::snprintf(address, sizeof address, "%p", pointer);
    if (it == pieces.end()) {
        std::string fault = std::string("release of a pointer never handed out (") + address + ")";
        releaseFaults.push_back(fault);
        problem(fault);
        return;
    }
    Piece& piece = it->second;
    if (piece.released) {
        std::string fault = "double release of " + piece.what + " (" + address + ")";
        releaseFaults.push_back(fault);
        problem(fault);
        return;
    }
    // With recording off, the block is freed and forgotten at once. malloc may then return the
    // same address, so a later double release of it lands on the new piece.
    if (!recordCalls) {
        std::free(piece.block);
        pieces.erase(it);
        return;
    }
    // With recording on, the piece stays in pieces, only marked as released.
    piece.released = true;
    // Keep the block reserved so its address cannot come back; poison it to expose reads after release.
    std::memset(piece.block, 0xDD, piece.size == 0 ? 1 : piece.size);
}

// Every block from allocate is also pushed onto callPieces, so this frees and forgets each block
// allocated since the last drop, released or not. Those blocks then appear in neither
// memoryProblems nor outstandingAllocations.
void VoiceHost::State::dropCallPieces() {
    for (void* block : callPieces) {
        pieces.erase(block);
        std::free(block);
    }
    callPieces.clear();
}

// Copied into problems, the history that problems() returns, and moved into pendingProblems, a
// separate list.
void VoiceHost::State::problem(std::string text) {
    problems.push_back(text);
    pendingProblems.push_back(std::move(text));
}

// Queued codes come first, oldest first, each used once; after them comes the setResult code, and
// then 0, the simulated behaviour. Example: setResult(6, 5) and queueResult(6, 7) make the first
// call return 7 and every later one 5.
HostErrorCode VoiceHost::State::scriptedResult(int slot) {
    auto q = queued.find(slot);
    if (q != queued.end() && !q->second.empty()) {
        HostErrorCode code = q->second.front();
        q->second.pop_front();
        return code;
    }
    auto r = results.find(slot);
    return r == results.end() ? 0 : r->second;
}

// A pointer into world.connections, or null for an unknown id; it stays valid only while that map
// entry exists.
SimConnection* VoiceHost::State::connection(uint64_t sch) {
    auto it = world.connections.find(sch);
    return it == world.connections.end() ? nullptr : &it->second;
}

// A null buffer or maxLen 0 writes nothing. Example with maxLen 4 and text "ab": normally "ab\0";
// in fill mode "abx\0"; in unterminated mode "abxx" with no NUL. Longer texts are cut to maxLen -
// 1 bytes, or to maxLen bytes in unterminated mode.
void VoiceHost::State::writeBuffer(char* buffer, std::size_t maxLen, const std::string& text) const {
    if (buffer == nullptr || maxLen == 0) return;
    std::string out = text;
    if (unterminatedBuffers) {
        out.resize(maxLen, 'x');
        std::memcpy(buffer, out.data(), maxLen);
        return;
    }
    if (fillBuffers) {
        out.resize(maxLen - 1, 'x');
    } else if (out.size() > maxLen - 1) {
        out.resize(maxLen - 1);
    }
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = '\0';
}

// ----- Plugin -----

namespace {

// The platform loader's last error as text. On Windows it is the code plus the system message,
// with trailing line breaks removed; elsewhere it is dlerror(), or "unknown error" when dlerror
// has nothing.
std::string loaderError() {
#if defined(_WIN32)
    DWORD code = GetLastError();
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string message = "error " + std::to_string(code) + ": " + text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
#else
    const char* text = dlerror();
    return text ? text : "unknown error";
#endif
}

// The file name without folder and extension, e.g. "/x/libfoo.so" gives "libfoo"; "plugin" when
// the stem is empty.
std::string idFromPath(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "plugin" : stem;
}

}  // namespace

Plugin::Plugin(VoiceHost& host, std::string path) : m_host(host), m_path(std::move(path)), m_id(idFromPath(m_path)) {
#if defined(_WIN32)
    m_handle = reinterpret_cast<void*>(LoadLibraryA(m_path.c_str()));
#else
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // one plug-in's symbols from resolving another's.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (m_handle == nullptr) throw std::runtime_error("cannot load plug-in " + m_path + ": " + loaderError());

    // A missing required export closes the library and clears m_handle before throwing, because a
    // constructor that throws never runs ~Plugin.
    auto resolve = [&](auto& field, const char* name, bool required) {
        field = function<std::remove_reference_t<decltype(field)>>(name);
        if (required && field == nullptr) {
            std::string message = "plug-in " + m_path + " does not export " + name;
#if defined(_WIN32)
            FreeLibrary(reinterpret_cast<HMODULE>(m_handle));
#else
            dlclose(m_handle);
#endif
            m_handle = nullptr;
            throw std::runtime_error(message);
        }
    };
    resolve(m_exports.name, "vxmplugin_name", true);
    resolve(m_exports.version, "vxmplugin_version", true);
    resolve(m_exports.apiVersion, "vxmplugin_apiVersion", true);
    resolve(m_exports.author, "vxmplugin_author", true);
    resolve(m_exports.description, "vxmplugin_description", true);
    resolve(m_exports.setFunctionPointers, "vxmplugin_setFunctionPointers", true);
    resolve(m_exports.registerPluginID, "vxmplugin_registerPluginID", true);
    resolve(m_exports.init, "vxmplugin_init", true);
    resolve(m_exports.shutdown, "vxmplugin_shutdown", true);
    // The four optional exports may stay null; setFunctionPointers checks setFunctionPointersExtra
    // before calling it.
    resolve(m_exports.requestAutoload, "vxmplugin_requestAutoload", false);
    resolve(m_exports.offersConfigure, "vxmplugin_offersConfigure", false);
    resolve(m_exports.configure, "vxmplugin_configure", false);
    resolve(m_exports.setFunctionPointersExtra, "vxmplugin_setFunctionPointersExtra", false);
}

// Shutdown runs first, while the library is still loaded; it does nothing unless init was called
// and shutdown has not already run.
Plugin::~Plugin() {
    shutdown();
    if (m_handle != nullptr) {
#if defined(_WIN32)
        FreeLibrary(reinterpret_cast<HMODULE>(m_handle));
#else
        dlclose(m_handle);
#endif
    }
}

void* Plugin::symbol(const char* name) const {
    // A null handle or null name gives null instead of reaching the platform loader.
    if (m_handle == nullptr || name == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_handle), name));
#else
    return dlsym(m_handle, name);
#endif
}

void Plugin::setFunctionPointers() {
    m_exports.setFunctionPointers(m_host.table());
    // The extra function is handed over only when the library exports setFunctionPointersExtra,
    // and always after the table.
    if (m_exports.setFunctionPointersExtra) m_exports.setFunctionPointersExtra(m_host.flushPrivateChannelCreationFunction());
}

void Plugin::registerPluginID(const std::string& id) { m_exports.registerPluginID(id.c_str()); }

int Plugin::init() {
    // Set before calling init, so shutdown still runs later when init fails or throws.
    m_initCalled = true;
    return m_exports.init();
}

// The client's order: table, id, init. Init's result is returned unchanged.
int Plugin::start() {
    setFunctionPointers();
    registerPluginID(m_id);
    return init();
}

void Plugin::shutdown() {
    // m_shutdown is set before calling out, so a second call, such as the one from ~Plugin after
    // an explicit shutdown, does nothing.
    if (m_initCalled && !m_shutdown) {
        m_shutdown = true;
        m_exports.shutdown();
    }
}

// ----- VoiceHost -----

namespace {

// The name combines the process id, a per-process counter and a random number, so hosts in
// parallel processes and successive hosts in one process get different folders. create_directory
// returns false when the name is taken or cannot be made, which moves on to the next attempt; 100
// failures throw.
std::string makeTempRoot() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("voice_host_" + std::to_string(pid) + "_" + std::to_string(counter++) + "_" +
                                     std::to_string(random() % 1000000));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate.string();
    }
    throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

// Appends the platform's preferred separator unless it is already last; an empty path becomes the
// separator alone.
std::string withSeparator(const fs::path& path) {
    std::string text = path.string();
    char separator = static_cast<char>(fs::path::preferred_separator);
    if (text.empty() || text.back() != separator) text += separator;
    return text;
}

}  // namespace

// The folders are made before claiming the active slot. When another host is active, the new
// folder is removed before throwing, since the destructor does not run after a throwing
// constructor.
VoiceHost::VoiceHost() : m_state(std::make_unique<State>()) {
    m_state->world = defaultWorld();
    m_state->tempRoot = makeTempRoot();
    fs::path config = fs::path(m_state->tempRoot) / "config";
    fs::path plugins = fs::path(m_state->tempRoot) / "plugins";
    fs::create_directories(config);
    fs::create_directories(plugins);
    m_state->configFolder = withSeparator(config);
    m_state->pluginFolder = withSeparator(plugins);

    std::unique_lock<std::shared_mutex> lock(activeHostMutex());
    if (activeHostState() != nullptr) {
        std::error_code ignored;
        fs::remove_all(m_state->tempRoot, ignored);
        throw std::logic_error("another VoiceHost is active: only one can serve the table at a time");
    }
    setActiveHostState(m_state.get());
}

VoiceHost::~VoiceHost() {
    // Plug-ins are shut down while this host is still active, so the calls they make during
    // shutdown reach it. The temporary folder is removed last, and removal errors are ignored.
    unloadAll();
    {
        // Waits for calls in progress; later ones find no host.
        std::unique_lock<std::shared_mutex> lock(activeHostMutex());
        // Clears the slot only if it still points at this host.
        if (activeHostState() == m_state.get()) setActiveHostState(nullptr);
    }
    std::error_code ignored;
    fs::remove_all(m_state->tempRoot, ignored);
}

Plugin& VoiceHost::load(const std::string& path) {
    // Uses new directly because Plugin's constructor is private and only VoiceHost is its friend;
    // make_unique could not reach it.
    m_plugins.push_back(std::unique_ptr<Plugin>(new Plugin(*this, path)));
    return *m_plugins.back();
}

void VoiceHost::unloadAll() {
    // Every plug-in is shut down, newest first, before any library is closed. The pops then
    // destroy them newest first, and their destructors' shutdown does nothing.
    for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it) (*it)->shutdown();
    while (!m_plugins.empty()) m_plugins.pop_back();
}

HostFunctionTable VoiceHost::table() const { return buildTable(); }

FlushPrivateChannelCreationFn VoiceHost::flushPrivateChannelCreationFunction() const { return flushPrivateFunction(); }

std::vector<Call> VoiceHost::calls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A copy under the lock, so callers can read it while plug-ins keep calling.
    return m_state->calls;
}

std::vector<Call> VoiceHost::calls(int slotNumber) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<Call> result;
    for (const Call& call : m_state->calls) {
        if (call.slot == slotNumber) result.push_back(call);
    }
    return result;
}

std::size_t VoiceHost::callCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls.size();
}

void VoiceHost::clearCalls() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->calls.clear();
}

// Searches from the newest call. For a given slot, the latest call carrying "returnCode" decides,
// even if its value is null. For -1, null codes are skipped, so with "a" then null recorded, slot
// -1 gives "a" while that slot gives std::nullopt.
Text VoiceHost::lastReturnCode(int slotNumber) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto it = m_state->calls.rbegin(); it != m_state->calls.rend(); ++it) {
        if ((slotNumber < 0 || it->slot == slotNumber) && it->has("returnCode")) {
            if (slotNumber >= 0 || it->arg("returnCode")) return it->arg("returnCode");
        }
    }
    return std::nullopt;
}

std::optional<Call> VoiceHost::waitForCall(int slotNumber, std::chrono::milliseconds timeout,
                                           const std::function<bool(const Call&)>& match) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    std::optional<Call> found;
    auto search = [&] {
        for (const Call& call : m_state->calls) {
            if (call.slot == slotNumber && (!match || match(call))) {
                found = call;
                return true;
            }
        }
        return false;
    };
    // wait_for with a predicate checks calls already recorded before blocking, then rechecks after
    // each wake on callAdded. found holds the oldest match, or stays std::nullopt on timeout.
    m_state->callAdded.wait_for(lock, timeout, search);
    return found;
}

void VoiceHost::setCallObserver(CallObserver observer) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->observer = std::move(observer);
}

void VoiceHost::setRecording(bool record) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->recordCalls = record;
}

void VoiceHost::setResult(int slotNumber, HostErrorCode code) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // 0 erases the entry rather than storing it; scriptedResult then falls back to 0 anyway.
    if (code == 0) {
        m_state->results.erase(slotNumber);
    } else {
        m_state->results[slotNumber] = code;
    }
}

void VoiceHost::queueResult(int slotNumber, HostErrorCode code) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Appends to that slot's queue; scriptedResult takes codes from the front, one per call.
    m_state->queued[slotNumber].push_back(code);
}

void VoiceHost::trapSlot(int slotNumber, bool trap) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Set semantics: trapping twice or untrapping an untrapped slot changes nothing.
    if (trap) {
        m_state->trapped.insert(slotNumber);
    } else {
        m_state->trapped.erase(slotNumber);
    }
}

void VoiceHost::setFillBuffers(bool fill) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->fillBuffers = fill;
}

void VoiceHost::setUnterminatedBuffers(bool unterminated) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->unterminatedBuffers = unterminated;
}

void VoiceHost::setNullOutput(int slotNumber, bool null) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (null) {
        m_state->nullOutputs.insert(slotNumber);
    } else {
        m_state->nullOutputs.erase(slotNumber);
    }
}

void VoiceHost::setEchoLog(bool echo) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->echoLog = echo;
}

World VoiceHost::world() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->world;
}

// change runs holding m_state->mutex, a non-recursive std::mutex, so change must not call a
// VoiceHost method that takes it.
void VoiceHost::edit(const std::function<void(World&)>& change) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    change(m_state->world);
}

std::string VoiceHost::configFolder() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->configFolder;
}

void VoiceHost::setConfigFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->configFolder = folder;
}

// Read without the lock: nothing in this file changes pluginFolder after the constructor.
std::string VoiceHost::pluginFolder() const { return m_state->pluginFolder; }

std::string VoiceHost::memoryProblems() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::ostringstream out;
    // Release faults come first, in the order seen, then one line per piece still unreleased.
    for (const std::string& fault : m_state->releaseFaults) out << fault << "\n";
    for (const auto& piece : m_state->pieces) {
        if (!piece.second.released) out << "never released: " << piece.second.what << "\n";
    }
    return out.str();
}

std::size_t VoiceHost::outstandingAllocations() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Counts tracked pieces not yet released; released pieces kept reserved do not count.
    return static_cast<std::size_t>(std::count_if(m_state->pieces.begin(), m_state->pieces.end(),
                                                  [](const auto& piece) { return !piece.second.released; }));
}

std::vector<std::string> VoiceHost::problems() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->problems;
}

void VoiceHost::setDefaultProblemHandler(ProblemHandler handler) {
    // Shared by every host and guarded by its own mutex, because no host may exist when it is set.
    std::lock_guard<std::mutex> lock(defaultHandlerMutex());
    defaultHandler() = std::move(handler);
}

void VoiceHost::setProblemHandler(ProblemHandler handler) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->problemHandler = std::move(handler);
}

// ----- the default world -----

World VoiceHost::defaultWorld() {
    // Variable indices follow the property tables below: for a channel, 0 is the name, 8 the order
    // and 11 the default flag; for a client, 0 is the unique id, 1 the nickname and 32 the
    // database id. For example, "Sub" is channel 3 with parent 2 and order 0.
    World world;
    SimConnection connection;
    connection.ownClient = 1;
    auto channel = [](uint64_t parent, const std::string& name, uint64_t order) {
        SimChannel c;
        c.parent = parent;
        c.variables[0] = name;
        c.variables[8] = std::to_string(order);
        return c;
    };
    connection.channels[1] = channel(0, "Lobby", 0);
    connection.channels[1].variables[11] = "1";  // the default channel
    connection.channels[2] = channel(0, "Games", 1);
    connection.channels[3] = channel(2, "Sub", 0);
    auto client = [](uint64_t inChannel, const std::string& nickname, const std::string& uid, uint64_t dbid) {
        SimClient c;
        c.channel = inChannel;
        c.variables[0] = uid;
        c.variables[1] = nickname;
        c.variables[32] = std::to_string(dbid);
        return c;
    };
    connection.clients[1] = client(1, "Me", "meUID=", 11);
    connection.clients[2] = client(2, "Alice", "aliceUID=", 12);
    connection.serverVariables[0] = "serverUID=";
    connection.serverVariables[1] = "Test Server";
    world.connections[1] = connection;
    world.currentConnection = 1;

    world.bookmarks.push_back(SimBookmark{"Home", false, "bm-home", {}});
    SimBookmark folder{"Friends", true, "", {}};
    folder.children.push_back(SimBookmark{"Alice's", false, "bm-alice", {}});
    world.bookmarks.push_back(folder);
    // Each of the five profile kinds gets the same one-name list with default index 0.
    for (SimProfiles& profiles : world.profiles) {
        profiles.names = {"Default"};
        profiles.defaultIndex = 0;
    }

    world.errorTexts = {
        {0, "ok"},
        {ERR_UNKNOWN_COMMAND, "command not found"},
        {kNoClient, "invalid client id"},
        {kNoChannel, "invalid channel id"},
        {kNotFound, "not found"},
        {ERR_PARAM_INVALID, "invalid parameter"},
        {ERR_PARAM_NOT_FOUND, "parameter not found"},
        {ERR_PARAM_CONVERT, "convert error"},
        {kNoConnection, "invalid server connection handler id"},
        {kNotConnected, "not connected"},
    };

    // Property name to variable index. Entries 176 to 178 look names up here, and the indices
    // match the variables set above, so "client_nickname" gives 1, which reads "Me" for client 1.
    world.clientProperties = {
        {"client_unique_identifier", 0}, {"client_nickname", 1},         {"client_flag_talking", 4},
        {"client_input_muted", 5},       {"client_output_muted", 6},     {"client_input_hardware", 8},
        {"client_output_hardware", 9},   {"client_is_muted", 16},        {"client_is_recording", 17},
        {"client_database_id", 32},      {"client_channel_group_id", 33}, {"client_servergroups", 34},
        {"client_away", 38},             {"client_away_message", 39},    {"client_type", 40},
        {"client_talk_power", 42},       {"client_is_talker", 46},       {"client_is_priority_speaker", 51},
        {"client_icon_id", 56},          {"client_is_channel_commander", 57}, {"client_country", 58},
    };
    world.channelProperties = {
        {"channel_name", 0},          {"channel_topic", 1},
        {"channel_description", 2},   {"channel_codec", 4},
        {"channel_codec_quality", 5}, {"channel_maxclients", 6},
        {"channel_maxfamilyclients", 7}, {"channel_order", 8},
        {"channel_flag_permanent", 9}, {"channel_flag_semi_permanent", 10},
        {"channel_flag_default", 11}, {"channel_flag_password", 12},
        {"channel_flag_are_subscribed", 26}, {"channel_needed_talk_power", 28},
        {"channel_icon_id", 31},
    };
    world.serverProperties = {{"server_unique_identifier", 0}, {"server_name", 1}, {"server_welcomemessage", 2}};
    // The permission's id and the needed value reported for it, each keyed by the same name.
    world.permissionIds = {{"b_client_priority_speaker", 178}};
    world.neededPermissions = {{"b_client_priority_speaker", 75}};
    world.playbackConfig = {{"volume_modifier", "0"}, {"volume_factor_wave", "0"}};
    return world;
}

}  // namespace voice_host
