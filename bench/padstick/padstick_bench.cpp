// A report of a cached device is on the client's window thread for every HID report the system
// delivers; identification and the name list run once per device and per start.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "padstick.h"
#include "platform_simulated.h"

namespace {

using namespace padstick;

const std::string kPath = "\\\\?\\HID#VID_0079&PID_0006#7&3A1B2C&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";

void reportKey(const char*, const char*, int32_t) {}
HostErrorCode writeLog(const char*, int32_t, const char*, uint64_t) { return 0; }

void BM_ReportOfCachedDevice(benchmark::State& state) {
    SimulatedPlatform sim;
    devicePlatform = &sim;
    hostFunctions = HostFunctionTable{};
    hostFunctions.reportHotkeyEvent = reportKey;
    hostFunctions.writeLogLine = writeLog;
    SimulatedPlatform::Device device;
    device.handle = 1;
    device.name = std::u16string(kPath.begin(), kPath.end());
    sim.addDevice(device);
    const WindowHandle window = sim.addWindow("raw", sim.ownProcessId());
    subclassClientWindow(window);
    bool down = false;
    for (auto _ : state) {
        // Every other report changes button 1, as a held key does twice per press.
        if (state.range(0) && (down = !down))
            sim.press(1, 1);
        else
            sim.release(1, 1);
        benchmark::DoNotOptimize(sim.dispatch(window, kMessageInput, 0, sim.inputFor(1)));
    }
    unhookClientWindow();
    DeviceCache.clear();
    devicePlatform = nullptr;
}
BENCHMARK(BM_ReportOfCachedDevice)->Arg(0)->Arg(1);

void BM_IdentifyDevice(benchmark::State& state) {
    SimulatedPlatform sim;
    devicePlatform = &sim;
    hostFunctions = HostFunctionTable{};
    for (auto _ : state) {
        DeviceRecord record;
        benchmark::DoNotOptimize(identifyDevice(kPath, record));
    }
    devicePlatform = nullptr;
}
BENCHMARK(BM_IdentifyDevice);

void BM_ReadSystemUsbIds(benchmark::State& state) {
    std::ifstream file("/usr/share/misc/usb.ids", std::ios::binary);
    if (!file) {
        state.SkipWithError("/usr/share/misc/usb.ids is missing");
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string contents = text.str();
    for (auto _ : state) {
        std::istringstream in(contents);
        VendorNames.clear();
        ProductNames.clear();
        readNameDatabase(in);
        benchmark::DoNotOptimize(VendorNames.size());
    }
}
BENCHMARK(BM_ReadSystemUsbIds)->Unit(benchmark::kMillisecond);

}  // namespace
