// SPDX-License-Identifier: Apache-2.0
// Dialog templates as plain data: what a resource script says about a dialog (caption, font,
// size, style) and one row per control (kind, identifier, text, position and size in dialog
// units, styles). The dialog layer builds the windows from these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "res/resource_ids.h"

namespace glyphon {

enum class ControlKind : uint8_t {
    EtchedFrame,  // a sunken rectangle around other controls
    Label,        // static text; "&" marks the mnemonic of the next control
    PushButton,
    Edit,
    DropDownList,  // a combo box whose text is always one of its items
    ProgressBar,
    IpAddress,  // four fields of 0 to 255
    ListView,   // report view: rows of columns under a header
};

// Control styles: only what the templates use.
namespace ControlStyle {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kDefaultButton = 1u << 0;    // push button: Enter presses it
inline constexpr uint32_t kReadOnly = 1u << 1;         // edit
inline constexpr uint32_t kAutoHScroll = 1u << 2;      // edit: scrolls instead of stopping
inline constexpr uint32_t kAlignCenter = 1u << 3;      // label
inline constexpr uint32_t kAlignRight = 1u << 4;       // label
inline constexpr uint32_t kSorted = 1u << 5;           // drop-down list, list view
inline constexpr uint32_t kSingleSelection = 1u << 6;  // list view
inline constexpr uint32_t kBorder = 1u << 7;
inline constexpr uint32_t kDisabled = 1u << 8;
inline constexpr uint32_t kHidden = 1u << 9;
}  // namespace ControlStyle

struct ControlTemplate {
    ControlKind kind;
    int id;            // kIdStatic for a control that the code never addresses
    const char* text;  // caption; for a drop-down list its items, separated by '\n'
    int x;             // position and size in dialog units
    int y;
    int width;
    int height;
    uint32_t styles;
};

namespace DialogStyle {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSystemMenu = 1u << 0;   // close box
inline constexpr uint32_t kMinimizeBox = 1u << 1;  // the window can be minimised
}  // namespace DialogStyle

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontName;
    int fontPointSize;
    int width;  // client size in dialog units
    int height;
    int menuId;  // 0 for none
    uint32_t styles;
    std::span<const ControlTemplate> controls;
};

// The template with resource identifier `id`, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace glyphon
