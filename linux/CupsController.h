#pragma once
// Printer control through the local CUPS scheduler (libcups, default server of
// the client settings, so CUPS_SERVER in tests). Each pass of the device
// checker types every destination as a local (16) or other (45) printer,
// weighs it with the rights list and opens it to all users or closes it to all
// but root ("requesting-user-name-allowed"). The print-job interception finds
// the job to scan, pauses and resumes its queue, and cancels blocked jobs.
//
// No state between calls: a printer's last applied state lives in the options
// store under "#v:printer_<serial>" (volatile). Every call may block on the
// scheduler; none takes a lock of its own except the context's print-jobs lock
// (per compared job).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class KvxContext;
class OptionsStore;
class RightsList;

class CupsController {
public:
    static constexpr uint32_t kLocalPrinterType = 16;
    static constexpr uint32_t kOtherPrinterType = 45;

    // Applies the rights to every destination; appends each printer's device
    // text to `deviceTexts`. Always true.
    bool applyPrinterRights(RightsList& rights, OptionsStore& options, std::vector<std::string>& deviceTexts);

    // The active job to scan: with `spoolPath` (a file "d<job>-<doc>" directly
    // in CupsConfig::spoolLocation) that job, else the first active job not
    // yet in the context's print jobs. True when a job was chosen, is not
    // already being scanned and names its printer. `jobId` is -1 otherwise.
    bool getJobAttributes(KvxContext& context, int& jobId, std::string& printerName, std::string& title,
                          const std::string& spoolPath = std::string());

    // Resumes (`enable`) or pauses the printer's queue; true when the
    // scheduler accepted. A refused resume is tried again (three tries).
    bool setPrinterEnabled(bool enable, const std::string& printerName);

    // True when the scheduler cancelled the job.
    bool cancelJob(int jobId, const std::string& printerName);

    // The pieces of one pass, public for tests.

    // The device URI without user name, password or password query items.
    static std::string stripUriCredentials(const std::string& uri);
    // Local printer (16) for "usb:", "parallel:", "serial:", "canon:",
    // "epson:" and "cntdbmu:" URIs (case-sensitive), else 45.
    static uint32_t printerType(const std::string& deviceUri);
    // The option key (without "#v:") of a printer's applied state.
    static std::string printerStateKey(const std::string& serial);
    // The job id of a spool file "<spool>/d<digits>-<digits>", or -1.
    static int jobIdFromSpoolPath(const std::string& path, const std::string& spoolLocation);
    // Copies a printer description from `in` to `out` line by line (LF, CR
    // or CR LF end a line; each is written with LF), replacing a "*Default"
    // line whose value differs from the marked choice of its keyword.
    // `markedChoice` gives the choice for a keyword, empty when none is
    // marked. `changed` tells whether a line was replaced. False on a write
    // error.
    static bool copyPpdDefaults(FILE* in, FILE* out, const std::function<std::string(const std::string&)>& markedChoice,
                                bool& changed);
};
