// SPDX-License-Identifier: Apache-2.0
#include "cli/cli_support.h"

#include <algorithm>
#include <cstdlib>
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

// The printer address of a LAN command: the one given, else $GLYPHON_ENDPOINT, checked.
std::optional<std::string> LanEndpoint(const std::string& given) {
    // EndpointFromText fills `problem` with a phrase that starts with the quoted text, so the
    // messages below only add a lead and a full stop: The endpoint "1.2.3" is not of the form
    // A.B.C.D,PORT.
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

// Call it after every option and subcommand has been added: it walks what is registered at that
// moment, and an option added later would still take an empty value.
void RefuseEmptyValues(CLI::App& app) {
    // CLI11 reads a validator's returned text as the error, and an empty text as a pass.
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
    // The filter matters: without one, get_subcommands returns only the subcommands already
    // parsed, which before parsing is none.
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
    // Group 0 is the whole match, so the four address numbers are groups 1 to 4. The pattern
    // allows up to 999, which is why 256 has to be caught here.
    for (int i = 1; i <= 4; ++i) {
        if (ReadLeadingDecimal(match[i].str(), DecimalForm::DigitsOnly).value > 255) {
            return false;
        }
    }
    // Five digits reach 99999, so 0 and 65536 to 99999 match the pattern and are refused only by
    // this range.
    const uint64_t port = ReadLeadingDecimal(match[5].str(), DecimalForm::DigitsOnly).value;
    return port >= 1 && port <= 65535;
}

std::optional<std::string> SettingsPathFor(const std::string& iniPath) {
    // Tested before the environment, so an empty $GLYPHON_INI does not matter when --ini names a
    // file.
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

// Test the optional itself, not the text in it: an engaged but empty result means that no vendor
// is set, and is a success.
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
    // An empty list is reported as a settings error first; otherwise the message below would end
    // at "lists:" with no names after it.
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

// The checks run in a fixed order (settings file, printer, device, endpoint, serial settings) and
// the first refusal ends them, so one run reports one mistake.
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
    // FILE is refused by name, whatever IsOfferedDevice says of it: the commands that load
    // settings here work with a printer.
    if (!IsOfferedDevice(options.deviceName) || options.deviceName == "FILE") {
        std::cerr << "Unknown device \"" << options.deviceName
                  << "\": choose USB, LAN, COM1, COM2 or LPT1.\n";
        return std::nullopt;
    }
    settings.deviceName = options.deviceName;
    // Only the check counts here and the digits are dropped. An unset vendor still passes, because
    // the optional then holds an empty string.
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
        // An endpoint that this device will not use must still be well formed; its converted text
        // is then discarded.
        if (!options.endpoint.empty() && !EndpointFromText(options.endpoint, problem)) {
            std::cerr << "The endpoint " << problem << ".\n";
            return std::nullopt;
        }
        settings.networkEndpoint.clear();  // no network: no address to fall back on
    }
    if (options.serialSettings) {
        // Parsing serves only as a test, for every device and not just the COM ports; the settings
        // keep the text as given.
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

std::string UnfinishedCause(DownloadStage stage) {
    switch (stage) {
        case DownloadStage::BeforeData:
            return "the program ended before the data was sent";
        case DownloadStage::DataUnderway:
            return "the program ended while the data was under way";
        // Both stages leave the switch for the last return: once all data is out, the program can
        // no longer rule out that the file was stored.
        case DownloadStage::AllDataSent:
        case DownloadStage::PrinterAnswered:
            break;
    }
    return "the program ended after all data was sent: the printer may have stored the file";
}

}  // namespace glyphon::cli
