// SPDX-License-Identifier: Apache-2.0
// The common control classes the dialogs use (list view, progress bar, IP address control and
// the standard ones), registered once per program before the first dialog is made.
#pragma once

namespace glyphon {

void RegisterCommonControls();

}  // namespace glyphon
