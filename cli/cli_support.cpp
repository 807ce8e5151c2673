// SPDX-License-Identifier: Apache-2.0
#include "cli/cli_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <regex>

#include "app/download_request.h"
#include "app/settings_cause.h"
#include "cli/commands.h"
#include "cli/endpoint_list.h"
#include "platform/decimal.h"
#include "platform/paths.h"
#include "port/serial_settings.h"
#include "port/usb_selection.h"
#include "protocol/prepared_download.h"

namespace glyphon::cli {
namespace {

// How long a command may take to end after the first interrupt asked it to cancel.
constexpr unsigned kCancelGraceSeconds = 3;
// How long a command that prints its results before it ends may take to do so.
constexpr unsigned kReportGraceSeconds = 2;
// Signals this close to the first are the same request: timeout(1) sends its signal to the
// program and to its process group, so the program gets it twice at once.
constexpr long kSameRequestNanoseconds = 1000L * 1000 * 1000;

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gMustEnd = 0;
volatile std::sig_atomic_t gReportsAtEnd = 0;
timespec gFirstInterrupt{};

// Only async-signal-safe calls: the process ends here, from a signal handler.
void EndNow() {
    static const char kText[] = "\nInterrupted.\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(kExitInterrupted);
}

// The command must end before its work does. One that reports its results first is told so
// and given a short while; any other, or one that does not end in that while, ends here.
void RequireEnd() {
    if (gReportsAtEnd == 0 || gMustEnd != 0) {
        EndNow();
    }
    gMustEnd = 1;
    alarm(kReportGraceSeconds);
}

bool SoonAfterFirst() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (static_cast<long long>(now.tv_sec) - gFirstInterrupt.tv_sec) * 1000000000LL +
        (now.tv_nsec - gFirstInterrupt.tv_nsec);
    return elapsed < kSameRequestNanoseconds;
}

// The first interrupt asks to cancel and starts the grace time; a later one (not the same
// request sent twice) requires the end.
void OnInterrupt(int) {
    if (gInterrupted == 0) {
        clock_gettime(CLOCK_MONOTONIC, &gFirstInterrupt);
        gInterrupted = 1;
        alarm(kCancelGraceSeconds);
        return;
    }
    if (!SoonAfterFirst()) {
        RequireEnd();
    }
}

void OnCancelOverdue(int) {
    RequireEnd();
}

// The printer address of a LAN command: the one given, else $GLYPHON_ENDPOINT, checked.
std::optional<std::string> LanEndpoint(const std::string& given) {
    std::string problem;
    if (!given.empty()) {
        std::optional<std::string> endpoint = EndpointFromText(given, problem);
        if (!endpoint) {
            std::cerr << "The endpoint " << problem << ".\n";
        }
        return endpoint;
    }
    const char* fromEnvironment = std::getenv("GLYPHON_ENDPOINT");
    if (fromEnvironment == nullptr) {
        std::cerr << "No printer address for LAN: give --endpoint A.B.C.D,PORT or --endpoints "
                     "FILE, or set GLYPHON_ENDPOINT.\n";
        return std::nullopt;
    }
    const std::string endpoint = fromEnvironment;
    if (endpoint.empty()) {
        std::cerr << "GLYPHON_ENDPOINT is set but empty: set it to the printer's A.B.C.D,PORT, "
                     "or unset it and give --endpoint.\n";
        return std::nullopt;
    }
    std::optional<std::string> checked = EndpointFromText(endpoint, problem);
    if (!checked) {
        std::cerr << "GLYPHON_ENDPOINT " << problem << ".\n";
    }
    return checked;
}

}  // namespace

void RefuseEmptyValues(CLI::App& app) {
    const CLI::Validator nonEmpty(
        [](const std::string& value) {
            return value.empty() ? std::string(
                                       "an empty value is refused; give one or leave the "
                                       "option out")
                                 : std::string();
        },
        "", "NonEmpty");
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_size_max() > 0) {  // flags take no value
            option->check(nonEmpty);
        }
    }
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        RefuseEmptyValues(*command);
    }
}

std::string FailureLine(const std::string& resultText, const std::string& cause) {
    return cause.empty() ? resultText : resultText + " (" + cause + ")";
}

bool IsEndpointText(const std::string& text) {
    static const std::regex pattern(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}),(\d{1,5}))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        return false;
    }
    for (int i = 1; i <= 4; ++i) {
        if (ReadLeadingDecimal(match[i].str(), DecimalForm::DigitsOnly).value > 255) {
            return false;
        }
    }
    const uint64_t port = ReadLeadingDecimal(match[5].str(), DecimalForm::DigitsOnly).value;
    return port >= 1 && port <= 65535;
}

std::optional<std::string> SettingsPathFor(const std::string& iniPath) {
    if (!iniPath.empty()) {
        return iniPath;
    }
    if (const char* named = std::getenv("GLYPHON_INI"); named != nullptr && *named == '\0') {
        std::cerr << "GLYPHON_INI is set but empty: set it to the settings file's path, or unset "
                     "it (or give --ini FILE).\n";
        return std::nullopt;
    }
    return DefaultSettingsPath();
}

std::optional<std::string> CheckedUsbVendor(const std::string& settingsPath) {
    UsbVendor vendor = ReadUsbVendor(settingsPath);
    if (!vendor.problem.empty()) {
        std::cerr << vendor.problem
                  << ": refused rather than taking a USB printer of any vendor.\n";
        return std::nullopt;
    }
    return std::move(vendor.digits);
}

namespace {
// True when the settings file lists a printer; else says so on stderr.
bool ListsPrinters(const std::string& path, const std::vector<std::string>& models) {
    if (models.empty()) {
        std::cerr << kSettingsErrorText << "\n(" << NoPrinterCause(path) << ")\n";
        return false;
    }
    return true;
}
}  // namespace

bool CheckPrinterModel(const std::string& path, const std::string& model) {
    const std::vector<std::string> models = ReadPrinterList(path);
    if (!ListsPrinters(path, models)) {
        return false;
    }
    if (std::find(models.begin(), models.end(), model) != models.end()) {
        return true;
    }
    std::cerr << "Unknown printer model \"" << model << "\". " << path << " lists:";
    for (const std::string& listed : models) {
        std::cerr << " \"" << listed << "\"";
    }
    std::cerr << "\n";
    return false;
}

std::optional<AppSettings> LoadSettings(const PrinterOptions& options, bool needPrinter) {
    const std::optional<std::string> found = SettingsPathFor(options.iniPath);
    if (!found) {
        return std::nullopt;
    }
    const std::string& path = *found;
    AppSettings settings = StartSettings(path);
    if (needPrinter) {
        if (!CheckPrinterModel(path, options.printerModel)) {
            return std::nullopt;
        }
        settings.printerModel = options.printerModel;
    } else if (!ListsPrinters(path, ReadPrinterList(path))) {
        return std::nullopt;
    }
    if (!IsOfferedDevice(options.deviceName) || options.deviceName == "FILE") {
        std::cerr << "Unknown device \"" << options.deviceName
                  << "\": choose USB, LAN, COM1, COM2 or LPT1.\n";
        return std::nullopt;
    }
    settings.deviceName = options.deviceName;
    if (PortKindForDevice(options.deviceName) == PortKind::Usb && !CheckedUsbVendor(path)) {
        return std::nullopt;
    }
    if (IsNetworkDevice(options.deviceName)) {
        const std::optional<std::string> endpoint = LanEndpoint(options.endpoint);
        if (!endpoint) {
            return std::nullopt;
        }
        settings.networkEndpoint = *endpoint;
    } else {
        std::string problem;
        if (!options.endpoint.empty() && !EndpointFromText(options.endpoint, problem)) {
            std::cerr << "The endpoint " << problem << ".\n";
            return std::nullopt;
        }
        settings.networkEndpoint.clear();  // no network: no address to fall back on
    }
    if (options.serialSettings) {
        if (!ParseSerialSettings(*options.serialSettings)) {
            std::cerr << "The serial settings \"" << *options.serialSettings
                      << "\" are not of the form BAUD,PARITY,DATA,STOP,FLOW (such as "
                         "9600,N,8,1,0).\n";
            return std::nullopt;
        }
        settings.serialSettings = *options.serialSettings;
    }
    return settings;
}

namespace {
bool gStandardInputClosed = false;
}  // namespace

void GuardStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        gStandardInputClosed = gStandardInputClosed || fd == STDIN_FILENO;
        // The lowest free descriptor is this one, the streams below it being open already.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool StandardInputWasClosed() {
    return gStandardInputClosed;
}

void CatchInterrupts(bool reportsAtEnd) {
    gReportsAtEnd = reportsAtEnd ? 1 : 0;
    // The handlers share their state, so none runs inside another.
    sigset_t all{};
    sigemptyset(&all);
    for (const int signal : {SIGINT, SIGTERM, SIGALRM}) {
        sigaddset(&all, signal);
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = all;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = OnCancelOverdue;
    overdue.sa_mask = all;
    sigaction(SIGALRM, &overdue, nullptr);
}

bool Interrupted() {
    return gInterrupted != 0;
}

bool MustEndNow() {
    return gMustEnd != 0;
}

void EndAfterResults() {
    std::cout.flush();
    std::cerr << "Interrupted.\n";
    std::cerr.flush();
    // The sessions still running are left as they are: the process ends under them.
    _exit(kExitInterrupted);
}

std::string UnfinishedCause(DownloadStage stage) {
    switch (stage) {
        case DownloadStage::BeforeData:
            return "the program ended before the data was sent";
        case DownloadStage::DataUnderway:
            return "the program ended while the data was under way";
        case DownloadStage::AllDataSent:
        case DownloadStage::PrinterAnswered:
            break;
    }
    return "the program ended after all data was sent: the printer may have stored the file";
}

}  // namespace glyphon::cli
