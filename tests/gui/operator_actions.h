// SPDX-License-Identifier: Apache-2.0
// What the operator does to a dialog, by control identifier, and the event pump that lets the
// window react. Each test program implements these on its backend's window system (Qt or
// Win32), so that the tests that use only these run on both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace glyphon {
class Dialog;
}

namespace glyphon::test {

class VirtualTime;

// Shows a created dialog and makes it the active window, so that focus moves as it would.
void ShowActive(Dialog& dialog);
// Processes events until `done` holds or `timeoutMs` of real time have passed; returns `done`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void Pump(int ms);
// The same for work on virtual time watched by a window's poll in real time: processes events,
// then moves `time` on by `stepMs`, over and over, until `done` holds or `timeoutMs` of real
// time have passed; returns `done`.
bool PumpUntil(VirtualTime& time, const std::function<bool()>& done, int timeoutMs = 20000,
               int64_t stepMs = 100);

// A mouse click on the push button `id` (the focus moves to it as with a real one); like a real
// one it does nothing on a disabled button.
void ClickButton(Dialog& dialog, int id);
// Chooses the item with `text` in a drop-down list as the operator does; false when absent or
// when the list is disabled.
bool ChooseItem(Dialog& dialog, int id, const std::string& text);
// A key the dialog manager handles, pressed while control `id` has the focus.
enum class DialogKey { Enter, Escape };
void PressDialogKey(Dialog& dialog, int id, DialogKey key);
// A click on the window's close box.
void CloseWindow(Dialog& dialog);
// Whether the dialog's window carries an icon (in its title bar and the task bar).
bool HasWindowIcon(const Dialog& dialog);

}  // namespace glyphon::test
