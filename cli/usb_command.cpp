// SPDX-License-Identifier: Apache-2.0
// glyphon-cli usb: the attached USB printers, their path texts, and which of them a selection
// text picks, so that an operator can see why "USB" fails to open and copy a path to use
// instead.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "port/port_session.h"
#include "port/usb_backend.h"
#include "port/usb_selection.h"

namespace glyphon::cli {
namespace {

// Shows, for each attached USB printer, how a selection text matches it, then gives one verdict
// for the whole list. AddUsbCommand registers the subcommand and binds its options to a shared
// UsbOptions; once parsing has filled that, the callback passes it to RunUsb and stores the
// returned exit code. RunUsb settles the settings path and the vendor before it lists devices, so
// refused arguments end the run with no list. The note for each printer comes from UsbMatchCount,
// the closing verdict from SelectUsbDevicePaths.
struct UsbOptions {
    std::string iniPath;
    std::string selection = kUsbDeviceToken;
};

const char* AccessNote(UsbAccess access) {
    switch (access) {
        case UsbAccess::Ok:
            return "";
        case UsbAccess::Denied:
            return kPermissionDeniedText;
        case UsbAccess::Busy:
            return kInUseText;
        case UsbAccess::Failed:
            return "cannot be opened";
    }
    // Reached only by a value outside the four enumerators. With no default label above, a
    // compiler can still warn when an enumerator is added without a text.
    return "";
}

int RunUsb(const UsbOptions& options) {
    const std::optional<std::string> settingsPath = SettingsPathFor(options.iniPath);
    if (!settingsPath) {
        return kExitBadArguments;
    }
    const std::optional<std::string> checked = CheckedUsbVendor(*settingsPath);
    if (!checked) {
        return kExitBadArguments;
    }
    // Refers into the optional, so checked has to stay alive and unchanged for as long as vendor
    // is used.
    const std::string& vendor = *checked;
    const UsbMatchRules rules = MakeUsbMatchRules(options.selection, vendor);
    const std::vector<UsbPrinterInfo> printers = SystemUsbBackend().ListPrinters();

    // An empty vendor is a valid answer and differs from no value at all, which has already
    // returned kExitBadArguments.
    if (vendor.empty()) {
        std::cout << "Vendor digits: none (\"ZEF\" selects every USB printer)\n";
    } else {
        std::cout << "Vendor digits: " << vendor << "\n";
    }
    std::cout << "Selection text: \"" << options.selection << "\"\n";
    if (printers.empty()) {
        std::cout << "No USB printer found.\n";
        return kExitOk;
    }
    for (const UsbPrinterInfo& printer : printers) {
        const std::string path = UsbDevicePath(printer);
        const int matches = UsbMatchCount(rules, path);
        std::cout << path << "\n  ";
        // Access is tested before the count, so a printer that is denied, busy or failed is never
        // reported as picked. A busy printer with one match reads "not selectable", then the
        // in-use text, then the note that the selection text would pick it.
        if (printer.access != UsbAccess::Ok) {
            std::cout << "not selectable: " << AccessNote(printer.access);
            if (matches > 0) {
                std::cout << " (the selection text would pick it)";
            }
        } else if (matches == 0) {
            std::cout << "not picked";
        } else if (matches == 1) {
            std::cout << "picked";
        } else {
            std::cout << "picked " << matches << " times";
        }
        std::cout << "\n";
    }
    const std::vector<std::string> picked = SelectUsbDevicePaths(printers, rules);
    // No match and several matches share the else branch; neither changes the exit code, which
    // stays kExitOk.
    if (picked.size() == 1) {
        std::cout << "The selection text opens " << picked.front() << "\n";
    } else {
        std::cout << "The selection text picks " << picked.size()
                  << " times: USB opens only when it picks exactly one printer (else "
                     "\"OPEN ERROR\"). A path above, given as the selection text, opens that "
                     "printer alone.\n";
    }
    return kExitOk;
}

}  // namespace

void AddUsbCommand(CLI::App& app, int& exitCode) {
    // The callback runs during parsing, after this function has returned. Its copy of the shared
    // pointer keeps the bound option strings alive until then, while exitCode is held by reference
    // and must outlive the parse.
    auto options = std::make_shared<UsbOptions>();
    CLI::App* command = app.add_subcommand(
        "usb", "List the attached USB printers and which of them a selection text picks");
    command->footer(
        "Examples:\n"
        "  glyphon-cli usb\n"
        "  glyphon-cli usb --select PRODUCTID=255,SERIALNO=AB12\n"
        "The vendor comes from $GLYPHON_USB_VENDOR, else from Vendor= (four hex digits) in\n"
        "section [USB] of the settings file; without either, \"ZEF\" picks every USB printer.\n"
        "A vendor that is not four hex digits (or the variable set but empty) is refused.\n"
        "A path shown here, given as the selection text, picks that printer alone.\n"
        "Exit 0 (the list is shown), 2 for refused arguments.");
    command->add_option("--ini", options->iniPath,
                        "Settings file (default: see glyphon-cli --help)");
    command->add_option("--select", options->selection,
                        "Selection text (default: \"ZEF\", the one the program uses for USB)");
    command->callback([options, &exitCode] { exitCode = RunUsb(*options); });
}

}  // namespace glyphon::cli
