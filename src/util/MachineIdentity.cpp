#include "util/MachineIdentity.h"

#include <dbus/dbus.h>

#include <cctype>
#include <cstring>

#include "util/Process.h"

namespace {
// The first line of output is read into a buffer of this many bytes.
const size_t kSerialBuffer = 255;
}  // namespace

std::string getMachineId() {
    // The "try" form reports a missing id file as an error instead of
    // treating it as a fatal check failure.
    DBusError error;
    dbus_error_init(&error);
    char* id = dbus_try_get_local_machine_id(&error);
    dbus_error_free(&error);
    if (!id) return std::string();
    std::string result(id);
    dbus_free(id);
    for (char& c : result) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string getSystemSerial(const std::string& dmidecodePath) {
    std::string output;
    int status = Process::runCommand({dmidecodePath, "-s", "system-serial-number"}, &output, kSerialBuffer - 1);
    if (status != 0) return std::string();
    size_t end = output.find('\n');
    if (end != std::string::npos) output.resize(end + 1);
    output.resize(strnlen(output.c_str(), output.size()));
    while (!output.empty() && isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
    if (output == "None" || output == "0") return std::string();
    return output;
}
