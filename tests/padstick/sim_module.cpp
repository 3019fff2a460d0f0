// The plug-in built over a device platform that the test hands in, so a test can load it like the
// client does and still drive simulated devices.
#include "padstick.h"

VXM_PLUGIN_EXPORT void padstick_useDevicePlatform(padstick::DevicePlatform* platform) { padstick::devicePlatform = platform; }
VXM_PLUGIN_EXPORT void padstick_setWindowSearchPause(int milliseconds) {
    padstick::windowSearchPause = std::chrono::milliseconds(milliseconds);
}
